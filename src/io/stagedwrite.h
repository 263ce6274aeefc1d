// Writing a file so that it appears complete or not at all: the bytes go to
// a temporary file beside the target, every write is checked and synced, and
// the temporary file is renamed over the target only then. A full disk, a
// read-only folder or a device such as /dev/full leaves any earlier file as
// it was.
#ifndef VELMO_DETAIL_STAGEDWRITE_H
#define VELMO_DETAIL_STAGEDWRITE_H

#include <functional>
#include <stdexcept>
#include <string>

#include <opencv2/core/persistence.hpp>

namespace velmo {
namespace detail {

/// A failed staged write: the system's reason ("No space left on device") as
/// what(); `opening` when the file could not even be made (a missing or
/// read-only folder), so that nothing was written.
struct StagedWriteError : std::runtime_error {
    StagedWriteError(const std::string& reason, bool opening) : std::runtime_error(reason), opening(opening) {}
    bool opening;
};

/// Writes `bytes` to `path` as above, gzip-compressed when `compress`.
/// Throws StagedWriteError; the caller names the file.
void writeFileStaged(const std::string& path, const std::string& bytes, bool compress);

/// A storage file composed by `compose` (YAML, XML or JSON by the name's
/// extension, as cv::FileStorage writes it; gzip-compressed when the name
/// ends in .gz), written as writeFileStaged writes. Throws StagedWriteError.
void writeStorageStaged(const std::string& path, const std::function<void(cv::FileStorage&)>& compose);

}  // namespace detail
}  // namespace velmo

#endif
