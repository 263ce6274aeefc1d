// The rules a read marker must also pass before the application detector
// reports it, and the names of what they refuse: shapes that read like a
// marker but are not one (glyphs of printed text, rings, rounded plates).
#ifndef VELMO_DETECT_TRUSTRULES_H
#define VELMO_DETECT_TRUSTRULES_H

#include <array>

#include <opencv2/core.hpp>

#include "codes/codebook.h"
#include "detect/candidate.h"

namespace velmo {
namespace detail {

/// Why the rules refuse a candidate that decoded; None when they do not.
/// (The debug output words them: RefusalKind in detect/refusals.h.)
enum class TrustRefusal {
    None,
    BulgingSide,      ///< a side of its outline leaves the straight line between its corners
    BorderNotOneCell  ///< its dark border is not one cell thick where light data cells show its inner edge
};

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
    /// The border is one cell thick: on each side, across the border next to
    /// each light data cell, from the light surround to the light cell, the
    /// grey level crosses half-way between light and dark twice, the
    /// crossings (the outer and the inner edge) a cell apart in the marker's
    /// own projective frame, within borderTolerance cells (median of the
    /// side's profiles) on all sides but two adjacent ones, and within twice
    /// that on those (a marker printed at a side that is not a multiple of 7
    /// has a thicker bottom and right border); a side whose light cells show
    /// no inner edge at all fails. A box around a label, a glyph's stem or a bar in a bold
    /// glyph is as thick as it was drawn. Markers of the accuracy scenes
    /// (12 px and up, blur, noise, JPEG, tilt to 70 degrees) keep within
    /// 0.34 cells; the glyphs that pass the side test are 0.36 to 0.52 off
    /// on three sides.
    bool oneCellBorder = false;
    double borderTolerance = 0.33;
};

/// A read to be judged: the grey image, the corners the cells were read at
/// (clockwise, outer corners) and the data cells read there (CellBits in
/// the orientation of the corners, 1 = light).
struct ReadEvidence {
    const cv::Mat& grey;
    const Corners& corners;
    CellBits cells;
};

/// The border's thickness in cells on each side (top: corners 0 to 1, then
/// clockwise), measured as oneCellBorder describes; NaN on a side without a
/// light data cell, -1 on a side whose light cells' profiles all lack a
/// crossing (or leave the image).
std::array<double, 4> borderThickness(const ReadEvidence& read);

/// What the rules refuse of a decoded candidate (corners as the outline
/// search found them, clockwise along the outline).
TrustRefusal shapeRefusal(const Candidate& candidate, const ShapeRules& rules);

/// What the rules refuse of a read: shapeRefusal, then the border test.
TrustRefusal readRefusal(const Candidate& candidate, const ReadEvidence& read, const ShapeRules& rules);

}  // namespace detail
}  // namespace velmo

#endif
