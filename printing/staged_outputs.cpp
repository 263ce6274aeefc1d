#include "staged_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

namespace velmo_tools {

namespace {

std::runtime_error cannotWrite(const std::string& path, const std::string& reason) {
    return std::runtime_error("cannot write " + path + ": " + reason);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension including ".gz" of a compressed layout, so that writers that
// choose their format by name write the same format to the temporary file.
std::string extensionOf(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    if (name.compare(dot, std::string::npos, ".gz") == 0) {
        const size_t inner = name.rfind('.', dot - 1);
        if (inner != std::string::npos && inner > 0) dot = inner;
    }
    return name.substr(dot);
}

void writeAll(int fd, const std::string& bytes, const std::string& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw cannotWrite(path, n < 0 ? std::strerror(errno) : "nothing written");
        done += static_cast<size_t>(n);
    }
}

// fsync makes a full disk show up here rather than after the rename.
void syncAndClose(int fd, const std::string& path) {
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const int syncErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!synced) throw cannotWrite(path, std::strerror(syncErrno));
    if (!closed) throw cannotWrite(path, std::strerror(errno));
}

}  // namespace

StagedOutputs::~StagedOutputs() {
    for (const Staged& s : staged_) std::remove(s.temp.c_str());
}

// Throws std::runtime_error with the reason only; callers name the file.
std::string StagedOutputs::createTemp(const std::string& path, int& fd) {
    const std::string ext = extensionOf(fileNameOf(path));
    std::string name = folderOf(path) + "/." + fileNameOf(path) + ".tmp-XXXXXX" + ext;
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    fd = ::mkstemps(buffer.data(), static_cast<int>(ext.size()));
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    name.assign(buffer.data());
    // Staged before anything is written, so a failure below removes it.
    staged_.push_back({name, path});
    // mkstemps makes the file private; the output gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return name;
}

void StagedOutputs::addBytes(const std::string& path, const std::string& bytes) {
    int fd = -1;
    try {
        createTemp(path, fd);
    } catch (const std::runtime_error& e) {
        throw cannotWrite(path, e.what());
    }
    try {
        writeAll(fd, bytes, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    syncAndClose(fd, path);
}

void StagedOutputs::addImage(const std::string& path, const cv::Mat& image) {
    const std::string ext = extensionOf(fileNameOf(path));
    std::vector<uchar> encoded;
    bool ok = false;
    std::string reason = "no image format for the extension '" + ext + "'";
    try {
        ok = !ext.empty() && cv::imencode(ext, image, encoded);
    } catch (const cv::Exception& e) {
        reason = e.err;
    }
    if (!ok) throw cannotWrite(path, reason);
    addBytes(path, std::string(encoded.begin(), encoded.end()));
}

void StagedOutputs::addWrittenFile(const std::string& path, const std::string& what,
                                   const std::function<void(const std::string&)>& writer,
                                   const std::function<void(const std::string&)>& check) {
    int fd = -1;
    std::string temp;
    try {
        temp = createTemp(path, fd);
        ::close(fd);
        writer(temp);
        check(temp);
    } catch (const cv::Exception& e) {
        throw std::runtime_error("cannot write " + what + " " + path + ": " + e.err);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot write " + what + " " + path + ": " + e.what());
    }
    const int rfd = ::open(temp.c_str(), O_RDONLY);
    if (rfd >= 0) syncAndClose(rfd, path);
}

void StagedOutputs::commit() {
    for (const Staged& s : staged_)
        if (std::rename(s.temp.c_str(), s.target.c_str()) != 0) throw cannotWrite(s.target, std::strerror(errno));
    staged_.clear();
}

}  // namespace velmo_tools
