// Writing a file so that it appears complete or not at all: the bytes go to
// a temporary file beside the target, every write is checked and synced, and
// the temporary file is renamed over the target only then. A full disk, a
// read-only folder or a device such as /dev/full leaves any earlier file as
// it was.
#ifndef VELMO_DETAIL_STAGEDWRITE_H
#define VELMO_DETAIL_STAGEDWRITE_H

#include <string>

namespace velmo {
namespace detail {

/// Writes `bytes` to `path` as above, gzip-compressed when `compress`.
/// Throws std::runtime_error with the system's reason ("No space left on
/// device"); the caller names the file.
void writeFileStaged(const std::string& path, const std::string& bytes, bool compress);

}  // namespace detail
}  // namespace velmo

#endif
