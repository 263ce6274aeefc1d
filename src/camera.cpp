/*
 * Turns camera files and classic records into checked Camera values and fits them to other image
 * sizes. Reading tries the other tools' layouts first, then parses the OpenCV layout into a tree,
 * takes out the size, matrix and coefficients, and hands them to the constructor, which checks
 * them. Failures on the OpenCV path are rethrown with the file's path in the message. The fields
 * can be changed after construction, so scaling checks them again before use.
 */
#include "camera.h"

#include <cmath>
#include <cstdlib>

#include "cameraparameters.h"
#include "io/storagefile.h"
#include "support/errors.h"
#include "io/camerafiles.h"

namespace velmo {

namespace {

bool isDistortionCount(size_t n) { return n == 0 || n == 4 || n == 5 || n == 8 || n == 12 || n == 14; }

std::string sizeText(cv::Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// All values of a matrix of any shape and depth, in storage order.
std::vector<double> valuesOf(const cv::Mat& m) {
    // The converted copy is continuous, which reshape needs to change the row count. One channel
    // and one row turn a 3x3 matrix into 1x9, and a single element of five channels into 1x5.
    cv::Mat d;
    m.convertTo(d, CV_64F);
    d = d.reshape(1, 1).clone();
    return std::vector<double>(d.begin<double>(), d.end<double>());
}

constexpr const char* kFromFile = "velmo::Camera::fromFile";

// A key that is present without a value counts as missing. The result is a reference, not a copy,
// so root must stay alive while it is used.
const storage::Node& requireKey(const storage::Node& root, const std::string& key, const std::string& path) {
    const storage::Node* node = root.find(key);
    if (!node || node->kind == storage::Node::None)
        VELMO_THROW(cv::Error::StsParseError, "camera file " + path + " has no " + key, kFromFile);
    return *node;
}

// An int as cv::FileStorage reads one: an integer, or a real rounded.
int sizeValue(const storage::Node& node, const std::string& key, const std::string& path) {
    if (node.kind == storage::Node::Int) return node.integer;
    // NaN fails both comparisons, and values beyond int range fail one, so cvRound gets only
    // numbers it can represent: 639.6 becomes 640.
    if (node.kind == storage::Node::Real && node.real > -2147483648.0 && node.real < 2147483647.0)
        return cvRound(node.real);
    VELMO_THROW(cv::Error::StsParseError, "camera file " + path + ": " + key + " is not a number", kFromFile);
}

// The file's tree, parsed by the library's bounded parsers (storagefile.h),
// never by cv::FileStorage, which hangs or crashes on a few bad bytes.
storage::Node readCameraTree(const std::string& path) {
    storage::Presence presence = storage::Presence::Absent;
    storage::Node root;
    try {
        root = storage::readFile(path, presence);
    } catch (const storage::OpenError& e) {
        VELMO_THROW(cv::Error::StsParseError, "camera file " + path + " cannot be opened: " + e.what(), kFromFile);
    } catch (const storage::FileError& e) {
        VELMO_THROW(cv::Error::StsParseError, "camera file " + path + " cannot be read: " + e.what(), kFromFile);
    }
    // A missing file is reported through presence rather than by an exception, so it needs its own
    // test.
    if (presence == storage::Presence::Absent)
        VELMO_THROW(cv::Error::StsParseError, "camera file " + path + " cannot be opened: no such file", kFromFile);
    return root;
}

cv::Mat matrixValue(const storage::Node& node, const std::string& key, const std::string& path) {
    try {
        return storage::readMatrix(node);
    } catch (const storage::FileError& e) {
        VELMO_THROW(cv::Error::StsParseError, "camera file " + path + ": " + key + ": " + e.what(), kFromFile);
    }
}

}  // namespace

// The check runs while model is still Standard. Code that sets Fisheye afterwards needs another
// check() to enforce its four coefficients.
Camera::Camera(const cv::Matx33d& matrix_, std::vector<double> distortion_, cv::Size imageSize_)
    : matrix(matrix_), distortion(std::move(distortion_)), imageSize(imageSize_) {
    check();
}

void Camera::check() const {
    const char* fn = "velmo::Camera::check";
    const double fx = matrix(0, 0), fy = matrix(1, 1);
    // Written as a negated condition so that NaN, for which every comparison is false, is refused
    // too.
    if (!(fx > 0 && std::isfinite(fx) && fy > 0 && std::isfinite(fy)))
        VELMO_THROW(cv::Error::StsBadArg, "camera matrix: fx and fy must be positive and finite", fn);
    if (!std::isfinite(matrix(0, 1)) || !std::isfinite(matrix(0, 2)) || !std::isfinite(matrix(1, 2)))
        VELMO_THROW(cv::Error::StsBadArg, "camera matrix: skew and centre must be finite", fn);
    if (matrix(1, 0) != 0 || matrix(2, 0) != 0 || matrix(2, 1) != 0 || matrix(2, 2) != 1)
        VELMO_THROW(cv::Error::StsBadArg, "camera matrix: the last row must be 0 0 1 and element (1, 0) 0", fn);
    // Comes before the general count test, which would let 0 or 5 coefficients through for a
    // fisheye lens.
    if (model == LensModel::Fisheye && distortion.size() != 4)
        VELMO_THROW(cv::Error::StsBadArg,
                    "distortion: " + std::to_string(distortion.size()) +
                        " coefficients; the fisheye model takes 4 (k1 k2 k3 k4)",
                    fn);
    if (!isDistortionCount(distortion.size()))
        VELMO_THROW(
            cv::Error::StsBadArg,
            "distortion: " + std::to_string(distortion.size()) + " coefficients; OpenCV takes 0, 4, 5, 8, 12 or 14",
            fn);
    for (double k : distortion)
        if (!std::isfinite(k)) VELMO_THROW(cv::Error::StsBadArg, "distortion: a coefficient is not finite", fn);
    if (imageSize.width <= 0 || imageSize.height <= 0)
        VELMO_THROW(cv::Error::StsBadArg, "image size " + sizeText(imageSize) + " has no area", fn);
}

Camera Camera::fromFile(const std::string& path) {
    // ROS, Kalibr, COLMAP and fisheye files; the OpenCV layout is read below.
    if (std::optional<Camera> other = io::readOtherLayout(path)) return *other;
    const storage::Node root = readCameraTree(path);
    // All four keys are looked up before a value is converted, so a missing key is reported ahead
    // of a malformed one.
    for (const char* key : {"image_width", "image_height", "camera_matrix", "distortion_coefficients"})
        requireKey(root, key, path);
    const int width = sizeValue(requireKey(root, "image_width", path), "image_width", path);
    const int height = sizeValue(requireKey(root, "image_height", path), "image_height", path);
    const cv::Mat m = matrixValue(requireKey(root, "camera_matrix", path), "camera_matrix", path);
    const cv::Mat d = matrixValue(requireKey(root, "distortion_coefficients", path), "distortion_coefficients", path);
    // Matx33d reads nine doubles from a bare pointer, so the shape must be settled first; a second
    // channel would interleave other values among them.
    if (m.rows != 3 || m.cols != 3 || m.channels() != 1)
        VELMO_THROW(cv::Error::StsParseError, "camera file " + path + ": camera_matrix is not 3x3", kFromFile);
    // The constructor's check knows no file, so its bare message is wrapped with the path and
    // becomes a parse error.
    try {
        return Camera(cv::Matx33d(valuesOf(m).data()), valuesOf(d), cv::Size(width, height));
    } catch (const cv::Exception& e) {
        VELMO_THROW(cv::Error::StsParseError, "camera file " + path + ": " + e.err, kFromFile);
    }
}

Camera Camera::fromClassic(const CameraParameters& classic) {
    if (!classic.isValid() || classic.CameraMatrix.rows != 3 || classic.CameraMatrix.cols != 3)
        VELMO_THROW(cv::Error::StsBadArg, "the classic camera record is not valid", "velmo::Camera::fromClassic");
    std::vector<double> k = valuesOf(classic.Distorsion);
    // check() refuses a count of six, so the list is padded with zeros to the next accepted one,
    // eight.
    if (k.size() == 6) k.resize(8, 0.0);
    return Camera(cv::Matx33d(valuesOf(classic.CameraMatrix).data()), k, classic.CamSize);
}

Camera Camera::scaledTo(cv::Size size) const {
    check();
    if (size.width <= 0 || size.height <= 0)
        VELMO_THROW(cv::Error::StsBadSize, "image size " + sizeText(size) + " has no area", "velmo::Camera::scaledTo");
    // From 1920x1080 to 853x480 the implied width is 853.33, within a pixel, so it passes; 640x480
    // implies 853.33 as well and is refused. Converting to double first avoids integer overflow
    // and truncation.
    const double impliedWidth = static_cast<double>(imageSize.width) * size.height / imageSize.height;
    if (std::abs(impliedWidth - size.width) > 1.0)
        VELMO_THROW(cv::Error::StsBadSize,
                    "image size " + sizeText(size) + " has another aspect ratio than the camera's calibration size " +
                        sizeText(imageSize) + "; a camera calibrated for one cannot be used for the other",
                    "velmo::Camera::scaledTo");
    const double sx = static_cast<double>(size.width) / imageSize.width;
    const double sy = static_cast<double>(size.height) / imageSize.height;
    Camera c = *this;
    // Pixel edges scale, pixel centres sit half a pixel inside them.
    c.matrix(0, 0) *= sx;
    // Skew adds to the horizontal coordinate, so it follows the width ratio although it multiplies
    // y, because fy and y scale together.
    c.matrix(0, 1) *= sx;
    // Halving a 1280 pixel width takes cx from 639.5 to (639.5 + 0.5) * 0.5 - 0.5 = 319.5, still
    // the middle of the image. Plain multiplication would give 319.75.
    c.matrix(0, 2) = (matrix(0, 2) + 0.5) * sx - 0.5;
    c.matrix(1, 1) *= sy;
    c.matrix(1, 2) = (matrix(1, 2) + 0.5) * sy - 0.5;
    c.imageSize = size;
    return c;
}

Camera Camera::forImage(cv::Size size) const {
    // Equal sizes skip scaledTo and its check, so the camera is checked here before it is
    // returned.
    if (size == imageSize) {
        check();
        return *this;
    }
    return scaledTo(size);
}

cv::Mat Camera::distortionMat() const {
    if (distortion.empty()) return cv::Mat();
    // The Mat header only borrows the vector's memory, and the const_cast merely satisfies its
    // constructor. The clone owns its data, so the result can outlive the camera and writing to it
    // leaves the coefficients alone.
    return cv::Mat(1, static_cast<int>(distortion.size()), CV_64F, const_cast<double*>(distortion.data())).clone();
}

}  // namespace velmo
