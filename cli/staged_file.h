// The records file of `velmo detect -o`: written under a temporary name
// beside it and renamed into place once every write is checked and synced,
// so that a failed run leaves an earlier file as it was and no partial
// record. A device such as /dev/full is written in place.
#ifndef VELMO_CLI_STAGED_FILE_H
#define VELMO_CLI_STAGED_FILE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace velmo_cli {

// The records file of -o: a temporary file beside it until commit(), which
// checks every write, syncs and renames it into place.
class StagedFile {
public:
    StagedFile(const std::string& path, std::string& problem) : path_(path) {
        struct stat status;
        inPlace_ = ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
        if (!inPlace_) {
            const size_t slash = path.find_last_of('/');
            const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
            std::string name = folder + "/." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp-XXXXXX";
            std::vector<char> buffer(name.begin(), name.end());
            buffer.push_back('\0');
            const int fd = ::mkstemp(buffer.data());
            if (fd < 0) {
                problem = std::strerror(errno);
                return;
            }
            ::fchmod(fd, 0644);
            ::close(fd);
            temp_ = buffer.data();
        }
        errno = 0;
        file_.open(inPlace_ ? path_ : temp_, std::ios::binary | std::ios::trunc);
        if (!file_) problem = errno != 0 ? std::strerror(errno) : "cannot open";
    }
    ~StagedFile() {
        if (!temp_.empty()) std::remove(temp_.c_str());
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    std::ostream& stream() { return file_; }

    /// "" when the file is complete and in place, else the reason.
    std::string commit() {
        errno = 0;
        file_.flush();
        const int flushErrno = errno;
        file_.close();
        if (!file_)
            return flushErrno != 0 ? std::strerror(flushErrno) : errno != 0 ? std::strerror(errno) : "write error";
        if (inPlace_) return "";
        const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && (::fsync(fd) == 0 || errno == EINVAL);
        const int syncErrno = errno;
        if (fd >= 0) ::close(fd);
        if (!synced) return std::strerror(syncErrno);
        if (std::rename(temp_.c_str(), path_.c_str()) != 0) return std::strerror(errno);
        temp_.clear();
        return "";
    }

private:
    std::string path_, temp_;
    bool inPlace_ = false;
    std::ofstream file_;
};

}  // namespace velmo_cli

#endif
