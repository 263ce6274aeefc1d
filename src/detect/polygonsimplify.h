#ifndef VELMO_DETAIL_POLYGONSIMPLIFY_H
#define VELMO_DETAIL_POLYGONSIMPLIFY_H

#include <vector>

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

/**
 * The closed integer contour `contour` simplified to within `epsilon`
 * pixels: exactly the polygon of cv::approxPolyDP(contour, polygon,
 * epsilon, true) (OpenCV 4.6: the same vertices in the same order), by the
 * same Douglas-Peucker splitting with the same double arithmetic: the two
 * far points found by three farthest-point passes, slices split at their
 * farthest point while it lies beyond epsilon, then vertices nearly on the
 * line of their neighbours dropped. Each slice is scanned as one or two
 * runs of consecutive points, and `polygon` is filled directly: OpenCV's
 * call spends a sixth of its time converting and copying, and the candidate
 * search simplifies every contour of marker length.
 */
void simplifyClosedContour(const std::vector<cv::Point>& contour, double epsilon, std::vector<cv::Point>& polygon);

}  // namespace detail
}  // namespace velmo

#endif
