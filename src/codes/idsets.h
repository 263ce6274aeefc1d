#ifndef VELMO_CODES_IDSETS_H
#define VELMO_CODES_IDSETS_H

#include <vector>

namespace velmo {
namespace detail {

/// The separated id set of `distance` (see velmo::separatedIds), found once
/// per distance and process; throws cv::Exception (StsOutOfRange) for a
/// distance outside 1 to 25.
const std::vector<int>& separatedIdSet(int distance);

/// The distance the ids keep (see velmo::idSetDistance); throws
/// cv::Exception (StsBadArg) for an id outside 0 to 1023 or listed twice.
int idSetDistance(const std::vector<int>& ids);

}  // namespace detail
}  // namespace velmo

#endif
