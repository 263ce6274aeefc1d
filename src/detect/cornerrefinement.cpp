#include "detect/cornerrefinement.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "support/errors.h"
#include "detect/gradientcorner.h"

namespace velmo {
namespace detail {

namespace {

bool isFinite(const cv::Point2f& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// For each corner the index of the contour point equal to it; the last match
// wins. Returns false when some corner lies on no contour point.
bool findCornerIndices(const std::vector<cv::Point>& contour, const Corners& corners, unsigned cornerIndex[4]) {
    bool found[4] = {false, false, false, false};
    for (int k = 0; k < 4; ++k) cornerIndex[k] = 0;
    for (size_t j = 0; j < contour.size(); ++j) {
        const float x = static_cast<float>(contour[j].x), y = static_cast<float>(contour[j].y);
        for (int k = 0; k < 4; ++k)
            if (x == corners[k].x && y == corners[k].y) {
                cornerIndex[k] = static_cast<unsigned>(j);
                found[k] = true;
            }
    }
    return found[0] && found[1] && found[2] && found[3];
}

// Two corners on one contour point leave a side without points (adjacent
// corners) or make the quadrilateral degenerate (opposite corners).
bool distinct(const unsigned cornerIndex[4]) {
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            if (cornerIndex[a] == cornerIndex[b]) return false;
    return true;
}

// True when corners 0, 1, 2 do not follow each other in increasing cyclic
// order along the contour (also when any two of them coincide).
bool cornersRunAgainstContour(const unsigned cornerIndex[4]) {
    const unsigned c0 = cornerIndex[0], c1 = cornerIndex[1], c2 = cornerIndex[2];
    if (c1 > c0 && (c2 > c1 || c2 < c0)) return false;
    if (c2 > c1 && c2 < c0) return false;
    return true;
}

// Appends the contour points from index s up to, not including, index e,
// walking by inc with wrap-around. Reaching e through the wrap collects e too.
void collectSide(const std::vector<cv::Point2f>& contour2f, int s, int e, int inc, std::vector<cv::Point2f>& side) {
    const int n = static_cast<int>(contour2f.size());
    for (int j = s; j != e; j += inc) {
        if (inc > 0 && j == n) j = 0;
        if (inc < 0 && j == -1) j = n - 1;
        side.push_back(contour2f[j]);
        if (j == e) break;
    }
}

}  // namespace

void refineCornersByLines(Candidate& candidate, const cv::Mat& camMatrix, const cv::Mat& distCoeff) {
    const std::vector<cv::Point>& contour = candidate.contour;
    if (contour.empty()) return;
    unsigned cornerIndex[4];
    if (!findCornerIndices(contour, candidate.corners, cornerIndex) || !distinct(cornerIndex)) return;
    const int inc = cornersRunAgainstContour(cornerIndex) ? -1 : 1;

    std::vector<cv::Point2f> contour2f(contour.begin(), contour.end());
    const bool undistort = !camMatrix.empty() && !distCoeff.empty();
    if (undistort) cv::undistortPoints(contour2f, contour2f, camMatrix, distCoeff, cv::Mat(), camMatrix);

    cv::Point3f lines[4];
    std::vector<cv::Point2f> side;
    side.reserve(contour2f.size());
    for (int l = 0; l < 4; ++l) {
        side.clear();
        collectSide(contour2f, static_cast<int>(cornerIndex[l]), static_cast<int>(cornerIndex[(l + 1) % 4]), inc, side);
        lines[l] = fitLine(side);
    }

    std::vector<cv::Point2f> crossPoints(4);
    for (int i = 0; i < 4; ++i) crossPoints[i] = crossPoint(lines[(i + 3) % 4], lines[i]);
    if (undistort) crossPoints = distortPoints(crossPoints, camMatrix, distCoeff);

    for (const cv::Point2f& p : crossPoints)
        if (!isFinite(p)) return;
    std::copy(crossPoints.begin(), crossPoints.end(), candidate.corners.begin());
}

cv::Point3f fitLine(const std::vector<cv::Point2f>& points) {
    float minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (const cv::Point2f& p : points) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    const int n = static_cast<int>(points.size());
    cv::Mat A = cv::Mat::zeros(n, 2, CV_32F), B = cv::Mat::zeros(n, 1, CV_32F), X;
    const bool alongX = maxX - minX > maxY - minY;
    for (int i = 0; i < n; ++i) {
        const cv::Point2f& p = points[i];
        A.at<float>(i, 0) = alongX ? p.x : p.y;
        A.at<float>(i, 1) = 1;
        B.at<float>(i, 0) = alongX ? p.y : p.x;
    }
    // One point leaves the system under-determined, which cv::solve refuses;
    // the pseudo-inverse gives its minimum-norm solution, a line through the point.
    if (n == 1)
        cv::SVD(A).backSubst(B, X);
    else
        cv::solve(A, B, X, cv::DECOMP_SVD);
    const float m = X.at<float>(0, 0), c = X.at<float>(1, 0);
    return alongX ? cv::Point3f(m, -1, c) : cv::Point3f(-1, m, c);
}

cv::Point2f crossPoint(const cv::Point3f& line1, const cv::Point3f& line2) {
    cv::Matx22f A(line1.x, line1.y, line2.x, line2.y);
    cv::Matx21f B(-line1.z, -line2.z);
    cv::Mat X;
    cv::solve(cv::Mat(A), cv::Mat(B), X, cv::DECOMP_SVD);
    return cv::Point2f(X.at<float>(0, 0), X.at<float>(1, 0));
}

std::vector<cv::Point2f> distortPoints(const std::vector<cv::Point2f>& in, const cv::Mat& camMatrix,
                                       const cv::Mat& distCoeff) {
    std::vector<cv::Point2f> out;
    if (in.empty()) return out;
    cv::Mat Rvec = cv::Mat::zeros(3, 1, CV_32F), Tvec = Rvec.clone();
    cv::Mat_<float> K;
    camMatrix.convertTo(K, CV_32F);
    if (K.rows != 3 || K.cols != 3)
        VELMO_THROW(cv::Error::StsBadSize, "the camera matrix must be 3x3", "detail::distortPoints");
    const float fx = K(0, 0), cx = K(0, 2), fy = K(1, 1), cy = K(1, 2);
    std::vector<cv::Point3f> rays;
    rays.reserve(in.size());
    for (const cv::Point2f& p : in) rays.emplace_back((p.x - cx) / fx, (p.y - cy) / fy, 1.f);
    cv::projectPoints(rays, Rvec, Tvec, camMatrix, distCoeff, out, cv::noArray(), 0);
    return out;
}

void refineOnGradients(const cv::Mat& grey, GradientRefiner refiner, std::vector<cv::Point2f>& corners) {
    if (corners.empty()) return;
    if (refiner == GradientRefiner::Harris) {
        static const cv::Mat mask = gradientWindowMask(GradientSteps().windowSide);
        stepCornersOnGradients(grey, corners, GradientSteps(), mask);
        return;
    }
    cv::cornerSubPix(grey, corners, cv::Size(5, 5), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 3, 0.05));
}

}  // namespace detail
}  // namespace velmo
