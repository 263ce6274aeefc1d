#ifndef VELMO_DETAIL_LENSPROJECTION_H
#define VELMO_DETAIL_LENSPROJECTION_H

// Internal: projection and back-projection through a Camera's lens model,
// OpenCV's standard functions or its fisheye ones as the camera says.

#include <vector>

#include <opencv2/core.hpp>

#include "camera.h"

namespace velmo {
namespace detail {

/// Image points of `points` (frame coordinates) at the pose (rvec, tvec),
/// through the lens. With `poseJacobian`, also d(image)/d(rvec, tvec): 2N x 6.
std::vector<cv::Point2d> projectThroughLens(const std::vector<cv::Point3d>& points, const cv::Vec3d& rvec,
                                            const cv::Vec3d& tvec, const Camera& camera,
                                            cv::Mat* poseJacobian = nullptr);

/// Normalized image coordinates (x / z, y / z of the ray) of image pixels.
std::vector<cv::Point2d> normalizedPoints(const std::vector<cv::Point2d>& pixels, const Camera& camera);

/// Ideal pinhole pixels (the camera matrix applied to the normalized
/// coordinates) of image pixels, and back.
std::vector<cv::Point2d> idealPixels(const std::vector<cv::Point2d>& pixels, const Camera& camera);
std::vector<cv::Point2d> imagePixels(const std::vector<cv::Point2d>& ideal, const Camera& camera);

}  // namespace detail
}  // namespace velmo

#endif
