#ifndef VELMO_DETECT_MARKERFILTERS_H
#define VELMO_DETECT_MARKERFILTERS_H

#include <vector>

#include <opencv2/core.hpp>

#include "detect/candidate.h"

namespace velmo {
namespace detail {

/// Rotates the corners left by 4 - rotations positions, so that corner
/// (k + 4 - rotations) mod 4 lands at k; any integer is taken modulo 4.
void turnCorners(Corners& corners, int rotations);

/// In a list sorted by id (`ids`, with the `windows` that found its markers
/// and their `perimeters`), flags of each two neighbours with the same id
/// the one found by the later search window or, found by one window, the
/// one with the smaller perimeter, the first on a tie. A flagged marker
/// still takes part in the comparison with its next neighbour.
void flagDuplicateIds(const std::vector<int>& ids, const std::vector<int>& windows, const std::vector<int>& perimeters,
                      std::vector<bool>& toRemove);

/// The band along the image border, a fraction of the width and height wide
/// (truncated to whole pixels), in which no marker corner may lie.
struct BorderBand {
    int x, y;          ///< widths of the band at the left and top
    float maxX, maxY;  ///< largest coordinates still inside
};
BorderBand borderBand(cv::Size imageSize, float fraction);

/// True when any of `corners` lies inside the band (the band's inner edge
/// itself is outside it).
template <typename Points>
bool touchesBorder(const Points& corners, const BorderBand& band) {
    for (const cv::Point2f& c : corners)
        if (c.x < band.x || c.y < band.y || c.x > band.maxX || c.y > band.maxY) return true;
    return false;
}

/// True when a corner lies closer to the image border than `distance`
/// allows: at 1 or more, pixels; in (0, 1), the band of that fraction of the
/// width and height (borderBand); 0, never.
bool nearImageBorder(const Corners& corners, double distance, cv::Size size);

}  // namespace detail
}  // namespace velmo

#endif
