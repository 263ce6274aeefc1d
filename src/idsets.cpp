#include "idsets.h"

#include "codes/idsets.h"

namespace velmo {

const std::vector<int>& separatedIds(int distance) { return detail::separatedIdSet(distance); }

int idSetDistance(const std::vector<int>& ids) { return detail::idSetDistance(ids); }

const std::vector<int>& mirrorSafeIds(int distance) { return detail::separatedIdSet(distance, true); }

int idSetMirrorDistance(const std::vector<int>& ids) { return detail::idSetMirrorDistance(ids); }

}  // namespace velmo
