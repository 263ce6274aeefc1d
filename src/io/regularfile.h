// The one way the library and its programs open a file they read: only a
// regular file is opened, and opening never waits. A FIFO is opened without
// blocking and then refused, as are devices, sockets and folders, so that a
// reader can neither hang in open() nor read an endless source.
#ifndef VELMO_DETAIL_REGULARFILE_H
#define VELMO_DETAIL_REGULARFILE_H

#include <cstddef>
#include <stdexcept>
#include <string>

namespace velmo {
namespace detail {

/// Why a file was not opened: `missing` when nothing of that name exists,
/// `notRegular` for a FIFO, device, socket or folder; what() gives the reason
/// in words ("no such file", "a FIFO, not a regular file", the system's text).
struct FileOpenError : std::runtime_error {
    FileOpenError(const std::string& reason, bool missing, bool notRegular)
        : std::runtime_error(reason), missing(missing), notRegular(notRegular) {}
    bool missing;
    bool notRegular;
};

/// A descriptor of the regular file at `path` open for reading (blocking
/// reads, close-on-exec); the caller closes it. Throws FileOpenError.
int openRegularFile(const std::string& path);

/// The reason the file at `path` cannot be read as a regular file, or ""
/// when it can: the check for readers that take a name (image and video
/// decoders), made just before they open it.
std::string regularFileProblem(const std::string& path);

/// The first `maxBytes` + 1 bytes of the regular file at `path` (one byte
/// more than the limit tells a longer file). Throws FileOpenError, and
/// std::runtime_error for a read error.
std::string readRegularFile(const std::string& path, std::size_t maxBytes);

}  // namespace detail
}  // namespace velmo

#endif
