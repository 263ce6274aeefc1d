#ifndef VELMO_CAMERA_H
#define VELMO_CAMERA_H

/// \file
/// Camera: a calibrated camera's intrinsics, lens model and image size, and undistortion of images.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo {

class CameraParameters;

/// The lens model a Camera's distortion belongs to.
enum class LensModel {
    /// OpenCV's pinhole model with radial-tangential distortion (and its
    /// rational, thin prism and tilted extensions): 0, 4, 5, 8, 12 or 14
    /// coefficients, as cv::projectPoints takes them.
    Standard,
    /// OpenCV's fisheye model (equidistant projection, cv::fisheye): exactly
    /// 4 coefficients k1 k2 k3 k4.
    Fisheye,
};

/**
 * A calibrated camera for the pose functions: the camera matrix, every
 * distortion coefficient the calibration produced and the image size the
 * calibration belongs to.
 *
 *   velmo::Camera camera = velmo::Camera::fromFile("camera.yml");
 *   velmo::MarkerPose p = velmo::estimateMarkerPose(detection, 0.05, camera, image.size());
 *
 * Distortion follows OpenCV's order and counts: none, 4 (k1 k2 p1 p2),
 * 5 (+ k3), 8 (+ k4 k5 k6, rational model), 12 (+ s1..s4, thin prism) or
 * 14 (+ tauX tauY, tilted sensor). Nothing is cut: an 8-, 12- or
 * 14-coefficient file keeps all of them.
 *
 * Pixel convention: pixel (c, r) has its centre at (c, r), as in OpenCV.
 * A plain record; copies are independent. Const members may be called from
 * several threads at once.
 */
struct Camera {
    /// fx, 0, cx; 0, fy, cy; 0, 0, 1 (pixels).
    cv::Matx33d matrix = cv::Matx33d::eye();
    /// Distortion coefficients, OpenCV's order; 0, 4, 5, 8, 12 or 14 values.
    std::vector<double> distortion;
    /// Size of the images the calibration belongs to, pixels.
    cv::Size imageSize;
    /// The lens model of `distortion`. Default Standard.
    LensModel model = LensModel::Standard;

    Camera() = default;
    /// Checks the values as check() does.
    Camera(const cv::Matx33d& matrix, std::vector<double> distortion, cv::Size imageSize);

    /**
     * Reads a YAML or XML file with the keys image_width, image_height,
     * camera_matrix and distortion_coefficients (the files that OpenCV's
     * calibration sample and CameraParameters::saveToFile write; other keys
     * are ignored). JSON and ".gz" names are read too. The file is parsed
     * by the library's own bounded parsers, never by cv::FileStorage: only a
     * regular file is opened (a FIFO or device is refused, never waited on),
     * of at most 16 MiB, also when decompressed, nested at most 64 deep.
     * Throws cv::Exception (cv::Error::StsParseError) naming the file and
     * the reason: it cannot be opened or parsed, or a key is missing or bad.
     */
    static Camera fromFile(const std::string& path);

    /// The camera of a valid classic record. A six-coefficient record gets
    /// k5 = k6 = 0, the rational model OpenCV needs for more than five
    /// values. Throws cv::Exception (cv::Error::StsBadArg) for an invalid record.
    static Camera fromClassic(const CameraParameters& classic);

    /**
     * The same camera for images of `size` taken at another resolution with
     * the same field of view (a resized image): fx, cx scaled by the width
     * ratio, fy, cy by the height ratio, about pixel edges ((c + 0.5) s - 0.5),
     * distortion unchanged. The aspect ratios must agree: the width implied
     * by the new height must lie within one pixel of the new width. Throws
     * cv::Exception (cv::Error::StsBadSize) otherwise, giving both sizes: a
     * crop or another sensor mode cannot be told from a scale.
     */
    Camera scaledTo(cv::Size size) const;

    /// This camera when `size` is its image size, else scaledTo(size): what
    /// every pose function calls with the size of the image it is given.
    Camera forImage(cv::Size size) const;

    /// Throws cv::Exception (cv::Error::StsBadArg) for a camera no pose can
    /// use: fx or fy not positive and finite, a last row other than 0 0 1, a
    /// distortion count other than 0, 4, 5, 8, 12, 14, a non-finite
    /// coefficient, or an image size without area.
    void check() const;

    /// The distortion as a 1 x N CV_64F matrix (empty for none), for OpenCV calls.
    cv::Mat distortionMat() const;
};

/**
 * The image as the same camera matrix without distortion would have taken
 * it: every pixel looked up (bilinearly) where the lens put it, by
 * cv::undistort, or by cv::fisheye::undistortImage for a fisheye camera
 * (whose field then shows as far as the matrix reaches). Pixels the lens
 * saw nothing for are black. The camera is scaled to the image
 * (Camera::forImage). Any depth and channel count that cv::remap takes.
 * Throws cv::Exception (cv::Error::StsBadArg) for an empty image, and as
 * Camera::forImage for an image of another aspect ratio.
 */
cv::Mat undistortImage(const cv::Mat& image, const Camera& camera);

}  // namespace velmo

#endif
