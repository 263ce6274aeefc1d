#ifndef VELMO_DETAIL_CORNERREFINEMENT_H
#define VELMO_DETAIL_CORNERREFINEMENT_H

#include <vector>

#include <opencv2/core.hpp>

#include "detect/candidate.h"

namespace velmo {
namespace detail {

// Corner refinement, the three methods: the line fit on a candidate's own
// contour (run per candidate, on its corners in candidate order) and the two
// gradient refiners (run once on all corners of all markers).

/**
 * Replaces the four corners by the intersections of least-squares lines
 * fitted to the contour points of each side (side l runs from corner l to
 * corner l + 1). With both a camera matrix (3x3, CV_32F or CV_64F) and
 * distortion coefficients the lines are fitted to the undistorted contour and
 * the intersections distorted back. The corners stay as they were when the
 * candidate does not allow a fit: an empty contour, a corner that lies on no
 * contour point (as after an even number of pyramid levels, which moves the
 * corners to half pixels), two corners on one contour point, or an
 * intersection that is not finite. Malformed camera data raise cv::Exception.
 */
void refineCornersByLines(Candidate& candidate, const cv::Mat& camMatrix, const cv::Mat& distCoeff);

/// Least-squares line through at least one point: y = m x + n as (m, -1, n)
/// when the points spread wider in x than in y, else x = m y + n as (-1, m, n).
cv::Point3f fitLine(const std::vector<cv::Point2f>& points);

/// Intersection of a1 x + b1 y + c1 = 0 and a2 x + b2 y + c2 = 0. Parallel
/// lines give the minimum-norm solution of the singular system.
cv::Point2f crossPoint(const cv::Point3f& line1, const cv::Point3f& line2);

/// Maps undistorted pixel points through the lens model back into the
/// image. The camera matrix may be single or double precision.
std::vector<cv::Point2f> distortPoints(const std::vector<cv::Point2f>& in, const cv::Mat& camMatrix,
                                       const cv::Mat& distCoeff);

enum class GradientRefiner {
    Harris,  ///< SubPixelCorner, one step per corner
    Subpix   ///< cv::cornerSubPix, 5 x 5 half window, 3 steps or 0.05 px
};

/// Moves each of `corners` (pixels of `grey`, single channel) to where the
/// image gradients around it meet, with the chosen refiner.
void refineOnGradients(const cv::Mat& grey, GradientRefiner refiner, std::vector<cv::Point2f>& corners);

}  // namespace detail
}  // namespace velmo

#endif
