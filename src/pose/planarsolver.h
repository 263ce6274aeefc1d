#ifndef VELMO_DETAIL_PLANARSOLVER_H
#define VELMO_DETAIL_PLANARSOLVER_H

// Internal: the planar pose solver shared by marker and board poses.

#include <vector>

#include <opencv2/core.hpp>

#include "camera.h"
#include "pose.h"

namespace velmo {
namespace detail {

/// RMS distance, pixels, between `image` and the projections of `object` at `pose`.
double reprojectionRms(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image, const Pose& pose,
                       const Camera& camera);

/// Both poses of a square of side `side` from its corners in reference order
/// (top-left, top-right, bottom-right, bottom-left as printed), in the pose
/// frame, refined and sorted (see estimateMarkerPose); through a fisheye
/// lens corrected as solveMarkerCorners is.
PlanarPose solveSquare(const std::vector<cv::Point2d>& corners, double side, const Camera& camera);

/// Both poses of coplanar points (z = 0) in general position, by OpenCV's
/// planar solver (SOLVEPNP_IPPE), refined and sorted alike.
PlanarPose solvePlane(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
                      const Camera& camera);

/// solvePlane for the corners of square markers, four consecutive points
/// each (corners in order around the square). Through a fisheye lens the
/// image points, taken as where straight lines along the sides meet, are
/// corrected for the bending of the sides at the first pose and the pose
/// solved again (straightsides.h).
PlanarPose solveMarkerCorners(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
                              const Camera& camera);

/// One pose refined from `start` by Levenberg-Marquardt on all points.
Pose refinePose(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image, const Pose& start,
                const Camera& camera);

}  // namespace detail
}  // namespace velmo

#endif
