// The solvers behind velmo::calibrateCamera: OpenCV's standard model and its
// fisheye model, both giving the standard deviation of every intrinsic
// parameter and each view's error. Internal to the library.
#ifndef VELMO_POSE_CALIBRATIONSOLVE_H
#define VELMO_POSE_CALIBRATIONSOLVE_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "camera.h"

namespace velmo {
namespace detail {

/// Point correspondences of the views taking part, one entry per view.
struct CalibrationPoints {
    std::vector<std::vector<cv::Point3f>> object;
    std::vector<std::vector<cv::Point2f>> image;
};

struct CalibrationSolution {
    double rms = 0;
    cv::Matx33d K;
    std::vector<double> D;
    std::vector<cv::Vec3d> rvecs, tvecs;
    /// RMS error of each view, pixels.
    std::vector<double> perView;
    /// Standard deviations of fx, fy, cx, cy and then of each coefficient of D.
    std::vector<double> stdDeviations;
    /// Their covariance, in the same order.
    cv::Mat covariance;
};

/// cv::calibrateCameraExtended with `flags`, starting from fx = fy (so that
/// CALIB_FIX_ASPECT_RATIO keeps square pixels) and the image centre; the
/// covariance from setStandardDeviations (calibrationdeviations.h).
CalibrationSolution solveStandard(const CalibrationPoints& points, cv::Size imageSize, int flags);

/// cv::fisheye::calibrate with `flags` (cv::fisheye::CALIB_* values; the
/// extrinsics are recomputed and the skew fixed always), the standard
/// covariance from setFisheyeDeviations (calibrationdeviations.h).
CalibrationSolution solveFisheye(const CalibrationPoints& points, cv::Size imageSize, int flags);

/// Projects `object` through the lens of `model` (K, D) posed by rvec, tvec.
std::vector<cv::Point2f> projectThroughLens(const std::vector<cv::Point3f>& object, const cv::Vec3d& rvec,
                                            const cv::Vec3d& tvec, const cv::Matx33d& K, const std::vector<double>& D,
                                            LensModel model);

/// Names of the distortion coefficients of a camera of `model` with `count` of them.
std::vector<std::string> coefficientNames(LensModel model, size_t count);

}  // namespace detail
}  // namespace velmo

#endif
