// Standard deviations of the intrinsics of a calibration, from the Jacobian
// of every residual at the solution. Internal to the library.
#ifndef VELMO_POSE_CALIBRATIONDEVIATIONS_H
#define VELMO_POSE_CALIBRATIONDEVIATIONS_H

#include <vector>

#include <opencv2/core.hpp>

#include "pose/calibrationsolve.h"

namespace velmo {
namespace detail {

/// Sets s.covariance and s.stdDeviations of fx, fy, cx, cy and each
/// coefficient of s.D for a solution of cv::calibrateCamera with `flags`:
/// 0 for a parameter the flags fix (and for fx under
/// CALIB_FIX_ASPECT_RATIO, which follows fy), infinity for one the views
/// leave undetermined.
void setStandardDeviations(const CalibrationPoints& points, int flags, CalibrationSolution& s);

/// The same for a solution of cv::fisheye::calibrate with `flags` (skew
/// fixed): fx, fy, cx, cy, k1..k4.
void setFisheyeDeviations(const CalibrationPoints& points, int flags, CalibrationSolution& s);

}  // namespace detail
}  // namespace velmo

#endif
