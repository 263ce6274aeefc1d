// Image pixels <-> ideal (undistorted) pixels through a camera's lens, for
// the edge corners: the sides of a marker are straight only in ideal pixels.
#ifndef VELMO_DETAIL_LENSPOINTS_H
#define VELMO_DETAIL_LENSPOINTS_H

#include <vector>

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

class LensPoints {
public:
    /// K: 3 x 3 camera matrix, D: distortion coefficients as
    /// cv::undistortPoints takes them; either empty: no lens (both calls
    /// return their points unchanged).
    LensPoints(const cv::Mat& K, const cv::Mat& D);
    bool enabled() const { return enabled_; }
    /// Image pixels to ideal pixels, in place.
    void undistort(std::vector<cv::Point2d>& pts) const;
    /// An ideal pixel to the image pixel the lens puts it at.
    cv::Point2d distort(cv::Point2d ideal) const;

private:
    bool enabled_;
    cv::Mat K_, D_;
};

}  // namespace detail
}  // namespace velmo

#endif
