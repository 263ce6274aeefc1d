// The rules a read marker must also pass before the application detector
// reports it, and the names of what they refuse: shapes that read like a
// marker but are not one (glyphs of printed text, rings, rounded plates).
#ifndef VELMO_DETECT_TRUSTRULES_H
#define VELMO_DETECT_TRUSTRULES_H

#include "detect/candidate.h"

namespace velmo {
namespace detail {

/// Why a candidate that decoded is not reported; None when it is.
enum class Refusal {
    None,
    TurnAmbiguousId,  ///< its id repeats its code under a turn (isTurnAmbiguous)
    BulgingSide       ///< a side of its outline leaves the straight line between its corners
};

/// A short lower-case name of `refusal`, for debug output.
const char* refusalName(Refusal refusal);

/// What a read must show of a square's shape. Default: no test.
struct ShapeRules {
    /// No side bulges: over the middle of each side (its ends left out, where
    /// blur rounds a marker's corners), the outline points lie on average no
    /// further outwards from the straight line between the side's corners
    /// than max(maxSideBulge, maxSideBulgeShare x side length). A rounded
    /// glyph ("0", "O", "D", "B") bulges by 1.3 to 3 px on sides of 15 to 25
    /// px; a marker's outline is a staircase around the line (its mean near
    /// 0, at most 0.75 px on 12 px markers of halved windows) and bends
    /// outwards under barrel distortion by a few hundredths of the side.
    bool straightSides = false;
    double maxSideBulge = 0.9;        ///< pixels
    double maxSideBulgeShare = 0.08;  ///< of the side's length
};

/// What the rules refuse of a decoded candidate (corners as the outline
/// search found them, clockwise along the outline).
Refusal shapeRefusal(const Candidate& candidate, const ShapeRules& rules);

}  // namespace detail
}  // namespace velmo

#endif
