#ifndef VELMO_ERRORS_H
#define VELMO_ERRORS_H

/// \file
/// The library's cv::Exception codes (velmo::errors).

/// Velmo's library: markers, their detection, poses and cameras.
namespace velmo {
/**
 * The codes of the cv::Exception the library throws (cv::Exception::code).
 * The classic classes keep their historical numbers, named here; everything
 * else throws OpenCV's own codes (cv::Error::StsBadArg, StsOutOfRange,
 * StsUnsupportedFormat, StsParseError, StsError ...), with a message that
 * names the bad argument or file and the reason.
 *
 *   try { detector.setWarpSize(4); }
 *   catch (const cv::Exception& e) { if (e.code == velmo::errors::BadSetting) ... }
 */
namespace errors {

/// The library's own cv::Exception codes, those of the classic classes.
enum Code : int {
    /// A detector setting out of range (MarkerDetector::setMinMaxSize, setWarpSize).
    BadSetting = 1,
    /// An internal consistency check of the chessboard image failed.
    InternalError = 999,
    /// A board asks for more markers than the ids allow (FiducidalMarkers board images).
    TooManyMarkers = 8888,
    /// Camera matrix or distortion coefficients of the wrong size or type (CameraParameters::setParams).
    BadCameraMatrices = 9000,
    /// An image of the wrong type or a point list of the wrong length (MarkerDetector).
    BadImageOrPoints = 9001,
    /// A marker without a pose asked for its renderer matrices (Marker).
    PoseNotSet = 9003,
    /// An argument of a marker operation out of range: id, size, camera (Marker, FiducidalMarkers).
    BadMarkerArgument = 9004,
    /// A camera file that cannot be opened or read (CameraParameters::readFromFile).
    CameraFileUnreadable = 9005,
    /// A camera file that cannot be written, or an invalid record to write (CameraParameters::saveToFile).
    CameraFileUnwritable = 9006,
    /// A camera file or record that does not hold valid parameters (CameraParameters::readFromXMLFile, resize).
    BadCameraRecord = 9007,
    /// Arguments of a renderer projection matrix out of range (glGetProjectionMatrix).
    BadProjectionArgument = 9100,
    /// A marker id outside 0 to 1023 (FiducidalMarkers::getMarkerMat).
    InvalidMarkerId = 9189,
};

}  // namespace errors
}  // namespace velmo

#endif
