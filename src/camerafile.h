#ifndef VELMO_CAMERAFILE_H
#define VELMO_CAMERAFILE_H

/// \file
/// Camera files of other tools (OpenCV, ROS, Kalibr, COLMAP): read, written and told apart.

#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "camera.h"

namespace velmo {

/// The layouts of camera files that are read and written.
enum class CameraFileFormat {
    /// Told apart by the file's content (reading only).
    Auto,
    /// OpenCV's FileStorage YAML or XML: image_width, image_height,
    /// camera_matrix, distortion_coefficients (as OpenCV's calibration
    /// sample writes), distortion_model "fisheye" for a fisheye lens.
    OpenCV,
    /// ROS camera_info YAML (camera_calibration_parsers): image_width,
    /// image_height, camera_name, camera_matrix, distortion_model
    /// (plumb_bob, rational_polynomial, equidistant),
    /// distortion_coefficients, rectification_matrix, projection_matrix.
    Ros,
    /// Kalibr camchain YAML: cam0, cam1, ... each with camera_model pinhole,
    /// intrinsics [fu fv pu pv], distortion_model radtan or equidistant,
    /// distortion_coeffs, resolution, and the transforms between cameras.
    Kalibr,
    /// COLMAP cameras.txt: "CAMERA_ID MODEL WIDTH HEIGHT PARAMS..." lines
    /// (SIMPLE_PINHOLE, PINHOLE, SIMPLE_RADIAL, RADIAL, OPENCV, FULL_OPENCV,
    /// OPENCV_FISHEYE). COLMAP's pixel (0, 0) has its centre at (0.5, 0.5),
    /// so the principal point moves by half a pixel on the way in and out.
    Colmap,
};

/// One camera of a camera file.
struct CameraEntry {
    /// ROS camera_name, Kalibr's "cam0", "cam1", ..., COLMAP's camera id;
    /// empty for an OpenCV file.
    std::string name;
    /// The camera's intrinsics, distortion and image size as the file gives them.
    Camera camera;
    /// Matrices of the file kept as read and written back to a file of the
    /// same layout: ROS rectification_matrix and projection_matrix, Kalibr
    /// T_cn_cnm1 and T_cam_imu (4 x 4, CV_64F).
    std::vector<std::pair<std::string, cv::Mat>> matrices;
    /// Kalibr's rostopic, kept as read; empty for the other layouts.
    std::string rostopic;
    /// Kalibr's cam_overlaps (indices of the cameras whose views overlap
    /// this one's), kept as read; empty for the other layouts.
    std::vector<int> overlaps;
};

/// The layout of the file at `path`, told from its content. Throws
/// cv::Exception (cv::Error::StsParseError) naming the file when it is none
/// of them or cannot be read.
CameraFileFormat cameraFileFormat(const std::string& path);

/// The format named "opencv", "ros", "kalibr" or "colmap" (or "auto").
/// Throws cv::Exception (cv::Error::StsBadArg) for another name.
CameraFileFormat cameraFileFormatNamed(const std::string& name);

/**
 * Every camera of the file at `path`, in file order, read through the
 * library's bounded parsers (no file reaches a parser that can crash or
 * hang). Throws cv::Exception (cv::Error::StsParseError) naming the file,
 * the key or line and the reason.
 */
std::vector<CameraEntry> readCameraFile(const std::string& path, CameraFileFormat format = CameraFileFormat::Auto);

/// The camera named `name` (Kalibr "cam1", COLMAP id "2", ROS camera_name)
/// of the file, or its first camera for an empty name. Throws
/// cv::Exception (cv::Error::StsParseError) when there is none of that name.
Camera readCamera(const std::string& path, const std::string& name = "");

/**
 * Writes `cameras` in `format` (not Auto; OpenCV and ROS take one camera).
 * Numbers are written so that they read back to the same bits (COLMAP's
 * principal point apart: it moves by half a pixel). Throws cv::Exception
 * (cv::Error::StsBadArg) for a camera the layout cannot hold (for example 12
 * coefficients in ROS, or k3 in Kalibr's radtan), cv::Error::StsError when
 * the file cannot be written.
 */
void writeCameraFile(const std::string& path, const std::vector<CameraEntry>& cameras, CameraFileFormat format);

}  // namespace velmo

#endif
