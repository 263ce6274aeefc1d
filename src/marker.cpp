#include "marker.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "cameraparameters.h"
#include "errors.h"
#include "support/errors.h"

namespace velmo {

namespace {
// Sentinel of every pose element of a record without a pose.
constexpr float kNoPose = -999999.0f;

cv::Mat unsetPose() { return cv::Mat(3, 1, CV_32FC1, cv::Scalar(kNoPose)); }
}  // namespace

Marker::Marker() : id(-1), ssize(-1), Rvec(unsetPose()), Tvec(unsetPose()) {}

Marker::Marker(const Marker& M) : std::vector<cv::Point2f>(M), id(M.id), ssize(M.ssize) {
    M.Rvec.copyTo(Rvec);
    M.Tvec.copyTo(Tvec);
}

Marker::Marker(const std::vector<cv::Point2f>& corners, int _id)
    : std::vector<cv::Point2f>(corners), id(_id), ssize(-1), Rvec(unsetPose()), Tvec(unsetPose()) {}

bool Marker::isValid() const { return id != -1 && size() == 4; }

cv::Point2f Marker::getCenter() const {
    cv::Point2f sum(0, 0);
    for (const auto& p : *this) {
        sum.x += p.x;
        sum.y += p.y;
    }
    return cv::Point2f(sum.x / size(), sum.y / size());
}

float Marker::getArea() const {
    if (size() != 4) return 0;
    const Marker& p = *this;
    cv::Point2f a = p[1] - p[0], b = p[3] - p[0];
    float area1 = std::fabs(a.x * b.y - a.y * b.x);
    cv::Point2f c = p[1] - p[2], d = p[3] - p[2];
    float area2 = std::fabs(c.x * d.y - c.y * d.x);
    return (area1 + area2) / 2.f;
}

float Marker::getPerimeter() const {
    if (size() != 4) return 0;
    float sum = 0;
    for (int i = 0; i < 4; ++i) sum += static_cast<float>(cv::norm((*this)[i] - (*this)[(i + 1) % 4]));
    return sum;
}

bool operator<(const Marker& M1, const Marker& M2) { return M1.id < M2.id; }

namespace {

// Up to three values of a pose vector as floats, in storage order; fewer when
// the vector holds fewer (none when empty), whatever its type and shape.
void printPoseValues(std::ostream& str, const cv::Mat& v) {
    if (v.empty()) return;
    cv::Mat values;
    (v.isContinuous() ? v : v.clone()).reshape(1, 1).convertTo(values, CV_32F);
    for (int i = 0; i < 3 && i < values.cols; ++i) str << values.at<float>(0, i) << " ";
}

// Drawing converts corners to int pixels and sums four of them for the label;
// beyond this no image reaches, and the sums stay inside int.
constexpr float kMaxDrawCoordinate = 1 << 28;

bool drawable(const Marker& m) {
    for (const cv::Point2f& p : m)
        if (!(std::abs(p.x) <= kMaxDrawCoordinate && std::abs(p.y) <= kMaxDrawCoordinate)) return false;
    return true;
}

}  // namespace

std::ostream& operator<<(std::ostream& str, const Marker& M) {
    str << M.id << "=";
    for (size_t i = 0; i < 4 && i < M.size(); ++i) str << "(" << M[i].x << "," << M[i].y << ") ";
    str << "Txyz=";
    printPoseValues(str, M.Tvec);
    str << "Rxyz=";
    printPoseValues(str, M.Rvec);
    return str;
}

void Marker::draw(cv::Mat& in, cv::Scalar color, int lineWidth, bool writeId) const {
    if (size() != 4 || !drawable(*this)) return;
    const Marker& p = *this;
    for (int i = 0; i < 4; ++i) cv::line(in, p[i], p[(i + 1) % 4], color, lineWidth, cv::LINE_AA, 0);

    // The marks on corners 0, 1 and 2 show the corner order.
    const cv::Scalar markColors[3] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}};
    const cv::Point2f half(2, 2);
    for (int i = 0; i < 3; ++i) cv::rectangle(in, p[i] - half, p[i] + half, markColors[i], lineWidth, cv::LINE_AA, 0);

    if (!writeId) return;
    char text[100];
    std::snprintf(text, sizeof(text), "id=%d", id);
    // The running sum is truncated after every corner, as the text origin
    // has always been computed; it differs from the rounded mean by design.
    cv::Point origin(0, 0);
    for (const auto& corner : p) {
        origin.x = static_cast<int>(origin.x + corner.x);
        origin.y = static_cast<int>(origin.y + corner.y);
    }
    origin.x = static_cast<int>(origin.x / 4.);
    origin.y = static_cast<int>(origin.y / 4.);
    cv::Scalar textColor(255 - color[0], 255 - color[1], 255 - color[2], 255);
    cv::putText(in, text, origin, cv::FONT_HERSHEY_SIMPLEX, 0.5, textColor, 2, cv::LINE_8, false);
}

// ---------------------------------------------------------------------------
// Pose estimation
// ---------------------------------------------------------------------------

void Marker::calculateExtrinsics(float markerSize, const CameraParameters& CP, bool setYPerpendicular) {
    if (!CP.isValid())
        VELMO_THROW(errors::BadMarkerArgument,
                    "!CP.isValid(): invalid camera parameters. It is not possible to calculate extrinsics",
                    "Marker::calculateExtrinsics");
    calculateExtrinsics(markerSize, CP.CameraMatrix, CP.Distorsion, setYPerpendicular);
}

void Marker::calculateExtrinsics(float markerSizeMeters, cv::Mat camMatrix, cv::Mat distCoeff, bool setYPerpendicular) {
    // Every check, and the solver, run before the record changes.
    if (!isValid())
        VELMO_THROW(errors::BadMarkerArgument, "!isValid(): invalid marker. It is not possible to calculate extrinsics",
                    "Marker::calculateExtrinsics");
    if (markerSizeMeters <= 0)
        VELMO_THROW(errors::BadMarkerArgument, "markerSize<=0: invalid markerSize", "Marker::calculateExtrinsics");
    if (camMatrix.rows == 0 || camMatrix.cols == 0)
        VELMO_THROW(errors::BadMarkerArgument, "CameraMatrix is empty", "Marker::calculateExtrinsics");

    const double halfSize = markerSizeMeters / 2.0;
    const float h = static_cast<float>(halfSize);
    cv::Mat objpoints = (cv::Mat_<float>(4, 3) << -h, -h, 0, -h, h, 0, h, h, 0, h, -h, 0);
    cv::Mat imgpoints(4, 2, CV_32F);
    for (int i = 0; i < 4; ++i) {
        imgpoints.at<float>(i, 0) = (*this)[i].x;
        imgpoints.at<float>(i, 1) = (*this)[i].y;
    }
    cv::Mat raux, taux;
    cv::solvePnP(objpoints, imgpoints, camMatrix, distCoeff, raux, taux, false, cv::SOLVEPNP_ITERATIVE);

    cv::Mat rotation;
    raux.convertTo(rotation, CV_32F, 1, 0);
    if (setYPerpendicular) rotateXAxis(rotation);
    // A 3x1 CV_32F pose is written in place, so records sharing it through
    // assignment see the new pose.
    rotation.copyTo(Rvec);
    taux.convertTo(Tvec, CV_32F, 1, 0);
    ssize = markerSizeMeters;
    // One write per line, so that lines of markers posed in several threads
    // at once do not interleave; the text and format are those of std::cout.
    std::ostringstream line;
    line.copyfmt(std::cout);
    line << *this << '\n';
    std::cout << line.str() << std::flush;
}

void Marker::rotateXAxis(cv::Mat& rotation) {
    cv::Mat R(3, 3, CV_32F);
    cv::Rodrigues(rotation, R);
    // +90 degrees about the marker's own X axis (right multiplication): the
    // new Y axis is the old Z axis. Single precision leaves cos a at -4.37e-08.
    const float angleRad = static_cast<float>(CV_PI / 2.0);
    const float c = std::cos(angleRad), s = std::sin(angleRad);
    cv::Mat RX = cv::Mat::eye(3, 3, CV_32F);
    RX.at<float>(1, 1) = c;
    RX.at<float>(1, 2) = -s;
    RX.at<float>(2, 1) = s;
    RX.at<float>(2, 2) = c;
    R = R * RX;
    cv::Rodrigues(R, rotation);
}

void print(cv::Point3f p, std::string cad) { std::cout << cad << " " << p.x << " " << p.y << " " << p.z << std::endl; }

// ---------------------------------------------------------------------------
// Pose export for renderers
// ---------------------------------------------------------------------------

namespace {

// A pose is set when both matrices hold three floats none of which is the
// no-pose sentinel. A matrix of another shape or type counts as no pose
// rather than being read out of bounds.
bool hasPose(const cv::Mat& Rvec, const cv::Mat& Tvec) {
    for (const cv::Mat* m : {&Rvec, &Tvec}) {
        if (m->type() != CV_32FC1 || m->total() != 3 || !m->isContinuous()) return false;
        for (int i = 0; i < 3; ++i)
            if (m->ptr<float>(0)[i] == kNoPose) return false;
    }
    return true;
}

void requirePose(const cv::Mat& Rvec, const cv::Mat& Tvec) {
    if (!hasPose(Rvec, Tvec))
        VELMO_THROW(errors::PoseNotSet, "extrinsic parameters are not set", "Marker::getModelViewMatrix");
}

}  // namespace

void Marker::glGetModelViewMatrix(double modelview_matrix[16]) const {
    requirePose(Rvec, Tvec);
    cv::Mat Rot(3, 3, CV_32F);
    cv::Rodrigues(Rvec, Rot);
    const float* t = Tvec.ptr<float>(0);
    // [R t; 0 0 0 1] with its third row negated, column-major.
    for (int c = 0; c < 3; ++c) {
        modelview_matrix[4 * c + 0] = Rot.at<float>(0, c);
        modelview_matrix[4 * c + 1] = Rot.at<float>(1, c);
        modelview_matrix[4 * c + 2] = -Rot.at<float>(2, c);
        modelview_matrix[4 * c + 3] = 0.0;
    }
    modelview_matrix[12] = t[0];
    modelview_matrix[13] = t[1];
    modelview_matrix[14] = -t[2];
    modelview_matrix[15] = 1.0;
}

void Marker::OgreGetPoseParameters(double position[3], double orientation[4]) const {
    requirePose(Rvec, Tvec);
    const float* t = Tvec.ptr<float>(0);
    position[0] = -t[0];
    position[1] = -t[1];
    position[2] = t[2];

    cv::Mat R(3, 3, CV_32F);
    cv::Rodrigues(Rvec, R);
    // Columns 0 and 1 of R with x and y negated (in single precision), and
    // their cross product: the pose turned half a turn about the camera's Z axis.
    double stAxes[3][3];
    for (int c = 0; c < 2; ++c) {
        stAxes[c][0] = -R.at<float>(0, c);
        stAxes[c][1] = -R.at<float>(1, c);
        stAxes[c][2] = R.at<float>(2, c);
    }
    stAxes[2][0] = stAxes[0][1] * stAxes[1][2] - stAxes[0][2] * stAxes[1][1];
    stAxes[2][1] = stAxes[0][2] * stAxes[1][0] - stAxes[0][0] * stAxes[1][2];
    stAxes[2][2] = stAxes[0][0] * stAxes[1][1] - stAxes[0][1] * stAxes[1][0];
    double axes[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) axes[r][c] = stAxes[c][r];

    // Quaternion of a rotation matrix: the trace method, falling back to the
    // largest diagonal element when the trace is not positive.
    const double fTrace = axes[0][0] + axes[1][1] + axes[2][2];
    if (fTrace > 0.0) {
        double fRoot = std::sqrt(fTrace + 1.0);
        orientation[0] = 0.5 * fRoot;
        fRoot = 0.5 / fRoot;
        orientation[1] = (axes[2][1] - axes[1][2]) * fRoot;
        orientation[2] = (axes[0][2] - axes[2][0]) * fRoot;
        orientation[3] = (axes[1][0] - axes[0][1]) * fRoot;
        return;
    }
    static const int s_iNext[3] = {1, 2, 0};
    int i = 0;
    if (axes[1][1] > axes[0][0]) i = 1;
    if (axes[2][2] > axes[i][i]) i = 2;
    const int j = s_iNext[i], k = s_iNext[j];
    double fRoot = std::sqrt(axes[i][i] - axes[j][j] - axes[k][k] + 1.0);
    double* apkQuat[3] = {&orientation[1], &orientation[2], &orientation[3]};
    *apkQuat[i] = 0.5 * fRoot;
    fRoot = 0.5 / fRoot;
    orientation[0] = (axes[k][j] - axes[j][k]) * fRoot;
    *apkQuat[j] = (axes[j][i] + axes[i][j]) * fRoot;
    *apkQuat[k] = (axes[k][i] + axes[i][k]) * fRoot;
}

}  // namespace velmo
