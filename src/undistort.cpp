/*
 * Resamples an image to remove lens distortion, using the camera obtained for that image's size.
 */
#include <opencv2/calib3d.hpp>

#include "camera.h"
#include "support/errors.h"

namespace velmo {

cv::Mat undistortImage(const cv::Mat& image, const Camera& camera) {
    if (image.empty()) VELMO_THROW(cv::Error::StsBadArg, "the image is empty", "velmo::undistortImage");
    const Camera cam = camera.forImage(image.size());
    cv::Mat out;
    // The fisheye call repeats cam.matrix as the output camera matrix because its default is
    // identity, whereas cv::undistort defaults to the input matrix.
    if (cam.model == LensModel::Fisheye)
        cv::fisheye::undistortImage(image, out, cam.matrix, cam.distortion, cam.matrix);
    else
        cv::undistort(image, out, cam.matrix, cam.distortionMat());
    return out;
}

}  // namespace velmo
