// ROS camera_info YAML, as camera_calibration_parsers and the ROS camera
// calibrator write it.
#include "io/camerafiles.h"

namespace velmo {
namespace io {

namespace {

// A ROS matrix: {rows, cols, data}.
cv::Mat rosMatrix(const storage::Node* node, const std::string& key) {
    // Returns a matrix of doubles that owns its data, or an empty one when the data are empty;
    // callers decide whether empty is allowed.
    if (!node || node->kind != storage::Node::Map) throw LayoutError("no " + key + " {rows, cols, data}");
    const double rows = numberOf(node->find("rows"), key + " rows");
    const double cols = numberOf(node->find("cols"), key + " cols");
    std::vector<double> data = numbersOf(node->find("data"), key + " data");
    // The range is tested first and in negated form, so NaN is refused and the casts below stay
    // within int. The product must then equal the count: 3 x 4 needs 12 values.
    if (!(rows >= 0 && rows <= 64 && cols >= 0 && cols <= 64) || rows * cols != static_cast<double>(data.size()))
        throw LayoutError(key + " data do not match rows x cols");
    if (data.empty()) return cv::Mat();
    // clone() is needed because the wrapped vector dies on return.
    return cv::Mat(static_cast<int>(rows), static_cast<int>(cols), CV_64F, data.data()).clone();
}

LensModel modelNamed(const std::string& name, size_t count) {
    if (name == "equidistant" || name == "fisheye") return LensModel::Fisheye;
    if (name == "plumb_bob" || name == "rational_polynomial") return LensModel::Standard;
    (void)count;
    throw LayoutError("distortion_model \"" + name + "\" is not plumb_bob, rational_polynomial or equidistant");
}

// Elements are read as double, so m must be CV_64F. They go out row by row: with 4 columns, i = 5
// is row 1, column 1. An empty matrix never enters the loop, so there is no division by zero
// columns.
std::string matrixText(const std::string& key, const cv::Mat& m) {
    std::string t =
        key + ":\n  rows: " + std::to_string(m.rows) + "\n  cols: " + std::to_string(m.cols) + "\n  data: [";
    for (int i = 0; i < static_cast<int>(m.total()); ++i)
        t += (i ? ", " : "") + numberText(m.at<double>(i / m.cols, i % m.cols));
    return t + "]\n";
}

}  // namespace

// A camera_matrix settles the question by its form; camera_name or projection_matrix count only
// when it is absent.
bool looksLikeRos(const storage::Node& root) {
    const storage::Node* m = root.find("camera_matrix");
    // OpenCV's matrices carry a dt, ROS's do not.
    return (m && m->kind == storage::Node::Map && !m->find("dt")) ||
           (!m && (root.find("camera_name") || root.find("projection_matrix")));
}

std::vector<CameraEntry> readRos(const storage::Node& root) {
    CameraEntry e;
    const storage::Node* name = root.find("camera_name");
    // A camera_name without a value leaves the name empty, and writeRos then writes "camera".
    if (name && name->kind != storage::Node::None) e.name = name->text;
    Camera& c = e.camera;
    const double w = numberOf(root.find("image_width"), "image_width");
    const double h = numberOf(root.find("image_height"), "image_height");
    // The negated range refuses NaN too, before the casts to int.
    if (!(w >= 1 && w <= 1e6 && h >= 1 && h <= 1e6)) throw LayoutError("image_width or image_height out of range");
    c.imageSize = cv::Size(static_cast<int>(w), static_cast<int>(h));
    const cv::Mat K = rosMatrix(root.find("camera_matrix"), "camera_matrix");
    // Must come before the next step, which reads nine doubles from the pointer without knowing
    // the matrix's size.
    if (K.empty() || K.rows != 3 || K.cols != 3) throw LayoutError("camera_matrix is not 3x3");
    // cv::Matx33d copies the values row by row, which fits because a cloned matrix is stored
    // without gaps.
    c.matrix = cv::Matx33d(K.ptr<double>());
    // The ROS writers of some releases spell the key "distortion_coefficents".
    const storage::Node* d = root.find("distortion_coefficients");
    if (!d) d = root.find("distortion_coefficents");
    const cv::Mat D = rosMatrix(d, "distortion_coefficients");
    // A 0 x 0 matrix is accepted and means a lens without distortion.
    if (!D.empty()) c.distortion.assign(D.ptr<double>(), D.ptr<double>() + D.total());
    const storage::Node* model = root.find("distortion_model");
    // Files without the key are taken as the standard lens; an unknown name throws.
    c.model = model ? modelNamed(model->text, c.distortion.size()) : LensModel::Standard;
    // Optional matrices are kept by key, so that writeRos can write them again in place of its
    // defaults.
    for (const char* key : {"rectification_matrix", "projection_matrix"})
        if (root.find(key)) e.matrices.emplace_back(key, rosMatrix(root.find(key), key));
    return {e};
}

std::string writeRos(const CameraEntry& e) {
    const Camera& c = e.camera;
    std::vector<double> k = c.distortion;
    std::string model = "plumb_bob";
    if (c.model == LensModel::Fisheye) {
        model = "equidistant";
    } else if (k.size() <= 5) {
        // plumb_bob is written with five values: {k1, k2, p1, p2} gains k3 = 0, and an empty list
        // becomes five zeros.
        k.resize(5, 0.0);
    } else if (k.size() == 8) {
        model = "rational_polynomial";
    } else {
        throw LayoutError("ROS has no distortion model of " + std::to_string(k.size()) + " coefficients");
    }
    std::string t = "image_width: " + std::to_string(c.imageSize.width) + "\n";
    t += "image_height: " + std::to_string(c.imageSize.height) + "\n";
    t += "camera_name: " + (e.name.empty() ? std::string("camera") : e.name) + "\n";
    t += matrixText("camera_matrix", cv::Mat(c.matrix));
    t += "distortion_model: " + model + "\n";
    // This header only wraps k, which outlives the call.
    t += matrixText("distortion_coefficients", cv::Mat(1, static_cast<int>(k.size()), CV_64F, k.data()));
    // Defaults for a camera without stored matrices: no rotation, and a projection made of the
    // camera matrix with a zero fourth column.
    cv::Mat R = cv::Mat::eye(3, 3, CV_64F), P = cv::Mat::zeros(3, 4, CV_64F);
    // colRange shares P's memory. Since size and type already match, copyTo writes into it instead
    // of allocating a new matrix.
    cv::Mat(c.matrix).copyTo(P.colRange(0, 3));
    for (const auto& m : e.matrices) {
        // A stored matrix replaces the default only if its size fits, 3 x 3 here and 3 x 4 below.
        // convertTo yields the doubles that matrixText reads.
        if (m.first == "rectification_matrix" && m.second.size() == R.size()) m.second.convertTo(R, CV_64F);
        if (m.first == "projection_matrix" && m.second.size() == P.size()) m.second.convertTo(P, CV_64F);
    }
    return t + matrixText("rectification_matrix", R) + matrixText("projection_matrix", P);
}

}  // namespace io
}  // namespace velmo
