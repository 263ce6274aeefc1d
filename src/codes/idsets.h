#ifndef VELMO_CODES_IDSETS_H
#define VELMO_CODES_IDSETS_H

#include <vector>

namespace velmo {
namespace detail {

/// The turn-only separated id set of `distance` (see velmo::separatedIds), or with
/// `mirrorSafe` the mirror-safe one (separatedIds' default), found once per
/// distance, kind and process; throws cv::Exception (StsOutOfRange) for a
/// distance outside 1 to 25.
const std::vector<int>& separatedIdSet(int distance, bool mirrorSafe = false);

/// The distance the ids keep (see velmo::idSetDistance); throws
/// cv::Exception (StsBadArg) for an id outside 0 to 1023 or listed twice.
int idSetDistance(const std::vector<int>& ids);

/// See velmo::idSetMirrorDistance; throws as idSetDistance does.
int idSetMirrorDistance(const std::vector<int>& ids);

}  // namespace detail
}  // namespace velmo

#endif
