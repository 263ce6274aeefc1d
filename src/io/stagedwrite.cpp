#include "io/stagedwrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

namespace {

StagedWriteError systemError(bool opening = false) { return StagedWriteError(std::strerror(errno), opening); }

void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw systemError();
        if (n == 0) throw StagedWriteError("nothing written", false);
        done += static_cast<size_t>(n);
    }
}

std::string compressed(const std::string& bytes) {
    // A gzip stream (window bits 15 + 16), as gzopen writes it.
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw StagedWriteError("cannot compress", true);
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (result != Z_STREAM_END) throw StagedWriteError("cannot compress", true);
    return out;
}

// A device or FIFO named as the target (/dev/full, /dev/stdout) is written
// in place: it cannot be replaced by a rename.
bool isSpecialFile(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

void writeInPlace(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw systemError(true);
    try {
        writeAll(fd, bytes);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw systemError();
}

}  // namespace

void writeFileStaged(const std::string& path, const std::string& text, bool compress) {
    const std::string bytes = compress ? compressed(text) : text;
    if (isSpecialFile(path)) return writeInPlace(path, bytes);
    struct stat status;
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        throw StagedWriteError(std::strerror(EISDIR), true);
    // A file that may not be written is not replaced either.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) throw systemError(true);
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = folder + "/." + name + ".tmp-XXXXXX";
    std::vector<char> buffer(temp.begin(), temp.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0) throw systemError(true);
    temp.assign(buffer.data());
    bool open = true;
    try {
        writeAll(fd, bytes);
        if (::fsync(fd) != 0 && errno != EINVAL) throw systemError();
        // mkstemp makes the file 0600: an existing target keeps its mode, a
        // new one is readable by all as a plain open would usually make it.
        struct stat target;
        ::fchmod(fd, ::stat(path.c_str(), &target) == 0 ? (target.st_mode & 07777) : 0644);
        open = false;
        if (::close(fd) != 0) throw systemError();
    } catch (...) {
        if (open) ::close(fd);
        std::remove(temp.c_str());
        throw;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const StagedWriteError e = systemError();
        std::remove(temp.c_str());
        throw e;
    }
}

void writeStorageStaged(const std::string& path, const std::function<void(cv::FileStorage&)>& compose) {
    const bool compress = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
    cv::FileStorage fs;
    try {
        // In memory the name only chooses the format, as it would for the file.
        fs.open(compress ? path.substr(0, path.size() - 3) : path, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    } catch (const cv::Exception& e) {
        throw StagedWriteError(e.err, true);
    }
    if (!fs.isOpened()) throw StagedWriteError("cannot compose the file", true);
    compose(fs);
    writeFileStaged(path, fs.releaseAndGetString(), compress);
}

}  // namespace detail
}  // namespace velmo
