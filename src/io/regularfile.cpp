/*
 * Opens and reads regular files while turning away everything else that a path can name.
 * openRegularFile opens first and then inspects the descriptor; regularFileProblem and
 * readRegularFile both go through it, so they share its refusals. The descriptor is closed on the
 * error paths, and otherwise belongs to the caller.
 */
#include "io/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmo {
namespace detail {

namespace {

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

int openRegularFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO without a writer returns at once instead of
    // waiting; the descriptor is refused below before anything is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Copied at once, because building the exception's strings may change errno.
        const int error = errno;
        // open() reports ENXIO for a UNIX domain socket, so there is no descriptor for fstat to
        // classify.
        if (error == ENXIO) throw FileOpenError("a FIFO or socket, not a regular file", false, true);
        throw FileOpenError(error == ENOENT ? "no such file" : std::strerror(error), error == ENOENT, false);
    }
    struct stat status;
    // Asks about the opened descriptor and not the path, so the answer holds even if the path is
    // renamed meanwhile.
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        throw FileOpenError(std::strerror(error), false, false);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        const std::string kind = kindOf(status.st_mode);
        throw FileOpenError(kind == "not a regular file" ? kind : kind + ", not a regular file", false, true);
    }
    // The flag has served its purpose once the file is known to be regular; clearing it gives the
    // caller ordinary blocking reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::string regularFileProblem(const std::string& path) {
    try {
        ::close(openRegularFile(path));
        return "";
    } catch (const FileOpenError& e) {
        return e.what();
    }
}

std::string readRegularFile(const std::string& path, std::size_t maxBytes) {
    const int fd = openRegularFile(path);
    std::string bytes;
    char chunk[65536];
    // Runs on while the size equals maxBytes, so that a longer file yields at least one byte more.
    while (bytes.size() <= maxBytes) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw std::runtime_error(std::string("read error: ") + std::strerror(error));
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    // A chunk can overshoot: with maxBytes 100 and a 500-byte file, the 500 bytes read are cut to
    // 101.
    if (bytes.size() > maxBytes + 1) bytes.resize(maxBytes + 1);
    return bytes;
}

}  // namespace detail
}  // namespace velmo
