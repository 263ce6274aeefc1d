// Measures of a marker's quadrilateral that the edge corners scale their
// search and their checks by.
#ifndef VELMO_DETAIL_QUADSHAPE_H
#define VELMO_DETAIL_QUADSHAPE_H

#include <array>

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

/// The marker's extent across side k (q[k] -> q[k + 1]) of the clockwise
/// quadrilateral q, pixels: the nearer of the two far corners' distances
/// from the side's line. Under a tilt that shears the square (about an axis
/// along its diagonal) the sides keep their lengths while the marker
/// narrows across them. 0 for a side of no length.
double extentAcross(const std::array<cv::Point2d, 4>& q, int k);

/// The cosine of q's angle at corner k, between its sides to corners k + 1
/// and k - 1; 0 where a side has no length.
double cornerCosine(const std::array<cv::Point2d, 4>& q, int k);

/// How far corner k of q may move, pixels, where a right-angled corner may
/// move `shift`: blur rounds an acute corner off (a square seen at 60
/// degrees about its diagonal has corners of 53), and an outline's corner
/// lies inside the true one, along the bisector, by the rounding over the
/// sine of half the angle. `shift` at 90 degrees and above, up to 3.5
/// times it at the sharpest.
double shiftAllowed(const std::array<cv::Point2d, 4>& q, int k, double shift);

/// q is clockwise in the image (y down) and convex: every turn the same way.
bool convexClockwise(const std::array<cv::Point2d, 4>& q);

}  // namespace detail
}  // namespace velmo

#endif
