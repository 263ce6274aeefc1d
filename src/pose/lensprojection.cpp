/*
 * Maps points between a camera's frame, its distorted image and an ideal pinhole image, with
 * OpenCV's fisheye or standard functions chosen by the camera's model. Undistortion runs through
 * normalizedPoints, to which idealPixels applies the camera matrix; imagePixels goes the other
 * way, building rays and handing them to projectThroughLens. Empty input gives an empty result
 * without reaching OpenCV's lens functions.
 */
#include "pose/lensprojection.h"

#include <opencv2/calib3d.hpp>

namespace velmo {
namespace detail {

namespace {

// Columns of the pose (rotation, then translation) in the Jacobians of
// cv::projectPoints and cv::fisheye::projectPoints.
constexpr int kStandardPoseColumn = 0;
// Two focal lengths, two principal point coordinates and four distortion coefficients fill columns
// 0 to 7.
constexpr int kFisheyePoseColumn = 8;

// Undistortion to convergence: the default stops after a few iterations,
// which leaves wide-angle points off by a good part of a pixel.
const cv::TermCriteria kUndistortStop(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-12);

}  // namespace

std::vector<cv::Point2d> projectThroughLens(const std::vector<cv::Point3d>& points, const cv::Vec3d& rvec,
                                            const cv::Vec3d& tvec, const Camera& camera, cv::Mat* poseJacobian) {
    std::vector<cv::Point2d> image;
    // This return leaves *poseJacobian as the caller passed it.
    if (points.empty()) return image;
    cv::Mat jacobian;
    const cv::_OutputArray jacobianOut = poseJacobian ? cv::_OutputArray(jacobian) : cv::_OutputArray();
    const bool fisheye = camera.model == LensModel::Fisheye;
    if (fisheye)
        cv::fisheye::projectPoints(points, image, rvec, tvec, camera.matrix, camera.distortion, 0, jacobianOut);
    else
        cv::projectPoints(points, rvec, tvec, camera.matrix, camera.distortionMat(), image, jacobianOut);
    if (poseJacobian) {
        // A column range shares memory with the full Jacobian; the clone gives the caller a
        // compact matrix of the six pose columns alone.
        const int first = fisheye ? kFisheyePoseColumn : kStandardPoseColumn;
        *poseJacobian = jacobian.colRange(first, first + 6).clone();
    }
    return image;
}

std::vector<cv::Point2d> normalizedPoints(const std::vector<cv::Point2d>& pixels, const Camera& camera) {
    std::vector<cv::Point2d> normalized;
    if (pixels.empty()) return normalized;
    if (camera.model == LensModel::Fisheye)
        cv::fisheye::undistortPoints(pixels, normalized, camera.matrix, camera.distortion, cv::noArray(), cv::noArray(),
                                     kUndistortStop);
    else
        cv::undistortPoints(pixels, normalized, camera.matrix, camera.distortionMat(), cv::noArray(), cv::noArray(),
                            kUndistortStop);
    return normalized;
}

std::vector<cv::Point2d> idealPixels(const std::vector<cv::Point2d>& pixels, const Camera& camera) {
    std::vector<cv::Point2d> ideal = normalizedPoints(pixels, camera);
    const cv::Matx33d& K = camera.matrix;
    // Skew, K(0, 1), is included. With no skew, a focal length of 800 and a centre of 320, x = 0.1
    // becomes 400.
    for (cv::Point2d& p : ideal) p = cv::Point2d(K(0, 0) * p.x + K(0, 1) * p.y + K(0, 2), K(1, 1) * p.y + K(1, 2));
    return ideal;
}

std::vector<cv::Point2d> imagePixels(const std::vector<cv::Point2d>& ideal, const Camera& camera) {
    const cv::Matx33d Kinv = camera.matrix.inv();
    std::vector<cv::Point3d> rays;
    for (const cv::Point2d& p : ideal) {
        const cv::Vec3d r = Kinv * cv::Vec3d(p.x, p.y, 1);
        rays.emplace_back(r[0] / r[2], r[1] / r[2], 1);
    }
    // At a zero pose the rays are already in camera coordinates, so the projection adds just the
    // distortion and the camera matrix.
    return projectThroughLens(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), camera);
}

}  // namespace detail
}  // namespace velmo
