/*
 * Tells which marker ids stay distinguishable under turns and mirroring. The two ambiguity lists
 * are found by testing ids 0 to 1023 on first use and then kept, while separated sets and
 * distances are passed on from the detail functions.
 */
#include "idsets.h"

#include <string>

#include "codes/codebook.h"
#include "codes/idsets.h"
#include "support/errors.h"

namespace velmo {

int turnsToRepeat(int id) {
    if (id < 0 || id > 1023)
        VELMO_THROW(cv::Error::StsOutOfRange, "id must be 0 to 1023, got " + std::to_string(id), "velmo::turnsToRepeat");
    const detail::CellBits code = detail::codeBits(id);
    detail::CellBits turned = code;
    // `turned` accumulates one quarter turn per pass, so a code that first matches after two
    // passes returns 2. If none of the three passes matches, only the whole turn is left.
    for (int turns = 1; turns < 4; ++turns) {
        turned = detail::turnClockwise(turned);
        if (turned == code) return turns;
    }
    return 4;
}

const std::vector<int>& turnAmbiguousIds() {
    // A local static is initialised once even with concurrent callers, and the returned reference
    // stays valid. Ascending ids make the list sorted.
    static const std::vector<int> ids = [] {
        std::vector<int> found;
        for (int id = 0; id < 1024; ++id)
            if (turnsToRepeat(id) < 4) found.push_back(id);
        return found;
    }();
    return ids;
}

bool isMirrorAmbiguous(int id) {
    if (id < 0 || id > 1023)
        VELMO_THROW(cv::Error::StsOutOfRange, "id must be 0 to 1023, got " + std::to_string(id),
                    "velmo::isMirrorAmbiguous");
    return detail::isMirrorAmbiguous(id);
}

const std::vector<int>& mirrorAmbiguousIds() {
    static const std::vector<int> ids = [] {
        std::vector<int> found;
        for (int id = 0; id < 1024; ++id)
            if (detail::isMirrorAmbiguous(id)) found.push_back(id);
        return found;
    }();
    return ids;
}

const std::vector<int>& separatedIds(int distance, IdSeparation separation) {
    return detail::separatedIdSet(distance, separation == IdSeparation::MirrorSafe);
}

int idSetDistance(const std::vector<int>& ids) { return detail::idSetDistance(ids); }

const std::vector<int>& mirrorSafeIds(int distance) { return detail::separatedIdSet(distance, true); }

int idSetMirrorDistance(const std::vector<int>& ids) { return detail::idSetMirrorDistance(ids); }

}  // namespace velmo
