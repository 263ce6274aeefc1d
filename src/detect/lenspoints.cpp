/*
 * Converts points between image and ideal pixels with OpenCV's lens model, both directions using
 * the same stored camera.
 */
#include "detect/lenspoints.h"

#include <opencv2/calib3d.hpp>

namespace velmo {
namespace detail {

LensPoints::LensPoints(const cv::Mat& K, const cv::Mat& D) : enabled_(!K.empty() && !D.empty()) {
    if (!enabled_) return;
    CV_Assert(K.rows == 3 && K.cols == 3);
    // distort reads K_ with at<double>, so any input depth must become CV_64F here.
    K.convertTo(K_, CV_64F);
    D.convertTo(D_, CV_64F);
}

void LensPoints::undistort(std::vector<cv::Point2d>& pts) const {
    if (!enabled_ || pts.empty()) return;
    std::vector<cv::Point2d> out;
    // K_ as the last argument gives pixels; without it the results would be normalised
    // coordinates.
    cv::undistortPoints(pts, out, K_, D_, cv::noArray(), K_);
    pts.swap(out);
}

cv::Point2d LensPoints::distort(cv::Point2d ideal) const {
    if (!enabled_) return ideal;
    const double fx = K_.at<double>(0, 0), fy = K_.at<double>(1, 1);
    const double cx = K_.at<double>(0, 2), cy = K_.at<double>(1, 2);
    // Back-projects to depth 1: ideal (cx + fx, cy) gives (1, 0, 1), which projectPoints then
    // distorts.
    const std::vector<cv::Point3d> ray = {{(ideal.x - cx) / fx, (ideal.y - cy) / fy, 1}};
    std::vector<cv::Point2d> image;
    cv::projectPoints(ray, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K_, D_, image);
    return image[0];
}

}  // namespace detail
}  // namespace velmo
