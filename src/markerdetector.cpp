#include "markerdetector.h"

#include "velmofidmarkers.h"

namespace velmo {

MarkerDetector::MarkerDetector()
    : _thresMethod(ADPT_THRES),
      _thresParam1(7),
      _thresParam2(7),
      _cornerMethod(LINES),
      _minSize(0.04f),
      _maxSize(0.5f),
      _speed(0),
      _markerWarpSize(56),
      _doErosion(false),
      _borderDistThres(0.01f),
      pyrdown_level(0),
      markerIdDetector_ptrfunc(FiducidalMarkers::detect) {}

MarkerDetector::~MarkerDetector() = default;

void MarkerDetector::setMinMaxSize(float min, float max) {
    if (min <= 0 || min > 1)
        throw cv::Exception(1, " min parameter out of range", "MarkerDetector::setMinMaxSize", __FILE__, __LINE__);
    if (max <= 0 || max > 1)
        throw cv::Exception(1, " max parameter out of range", "MarkerDetector::setMinMaxSize", __FILE__, __LINE__);
    if (min > max) throw cv::Exception(1, " min>max", "MarkerDetector::setMinMaxSize", __FILE__, __LINE__);
    _minSize = min;
    _maxSize = max;
}

void MarkerDetector::setWarpSize(int val) {
    if (val < 10)
        throw cv::Exception(1, " invalid canonical image size", "MarkerDetector::setWarpSize", __FILE__, __LINE__);
    _markerWarpSize = val;
}

// Presets: 0 is the most careful (erosion, sub-pixel corners, 56-pixel view);
// 1 and 2 drop the refinement and halve the view; 3 changes nothing. A value
// above 3 means 2. Erosion, once on, stays on until enableErosion(false).
void MarkerDetector::setDesiredSpeed(int val) {
    if (val < 0)
        val = 0;
    else if (val > 3)
        val = 2;
    _speed = val;
    switch (val) {
        case 0:
            _markerWarpSize = 56;
            _cornerMethod = SUBPIX;
            _doErosion = true;
            break;
        case 1:
        case 2:
            _markerWarpSize = 28;
            _cornerMethod = NONE;
            break;
        default:
            break;
    }
}

}  // namespace velmo

// ---------------------------------------------------------------------------
// Corner refinement: line fitting on the candidate's contour (LINES) and the
// gradient refiner (HARRIS).
// ---------------------------------------------------------------------------

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "subpixelcorner.h"

namespace velmo {

namespace {

bool isFinite(const cv::Point2f& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// For each corner the index of the contour point equal to it; the last match
// wins. Returns false when some corner lies on no contour point.
bool findCornerIndices(const std::vector<cv::Point>& contour, const std::vector<cv::Point2f>& corners,
                       unsigned cornerIndex[4]) {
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
void collectSide(const std::vector<cv::Point2f>& contour2f, int s, int e, int inc,
                 std::vector<cv::Point2f>& side) {
    const int n = static_cast<int>(contour2f.size());
    for (int j = s; j != e; j += inc) {
        if (inc > 0 && j == n) j = 0;
        if (inc < 0 && j == -1) j = n - 1;
        side.push_back(contour2f[j]);
        if (j == e) break;
    }
}

}  // namespace

// Refines the four corners as the intersections of lines fitted to the four
// sides of the contour. The corners stay as they were when the candidate does
// not allow a fit: not four corners, an empty contour, a corner that lies on
// no contour point (as after an even number of pyramid levels, which moves
// the corners to half pixels), two corners on one contour point (a side
// without points), or an intersection that is not finite. Malformed camera data raise OpenCV's exception.
void MarkerDetector::refineCandidateLines(MarkerCandidate& candidate, const cv::Mat& camMatrix,
                                          const cv::Mat& distCoeff) {
    if (candidate.size() != 4 || candidate.contour.empty()) return;
    const std::vector<cv::Point>& contour = candidate.contour;

    unsigned cornerIndex[4];
    if (!findCornerIndices(contour, candidate, cornerIndex)) return;  // no side could be delimited
    const int inc = cornersRunAgainstContour(cornerIndex) ? -1 : 1;
    for (int a = 0; a < 4; ++a)  // adjacent corners sharing a point would leave a side empty
        for (int b = a + 1; b < 4; ++b)
            if (cornerIndex[a] == cornerIndex[b]) return;

    std::vector<cv::Point2f> contour2f(contour.begin(), contour.end());
    const bool undistort = !camMatrix.empty() && !distCoeff.empty();
    if (undistort) cv::undistortPoints(contour2f, contour2f, camMatrix, distCoeff, cv::Mat(), camMatrix);

    std::vector<cv::Point3f> lines(4);
    std::vector<cv::Point2f> side;
    side.reserve(contour2f.size());
    for (int l = 0; l < 4; ++l) {
        side.clear();
        collectSide(contour2f, static_cast<int>(cornerIndex[l]), static_cast<int>(cornerIndex[(l + 1) % 4]),
                    inc, side);
        interpolate2Dline(side, lines[l]);
    }

    std::vector<cv::Point2f> crossPoints(4);
    for (int i = 0; i < 4; ++i) crossPoints[i] = getCrossPoint(lines[(i + 3) % 4], lines[i]);
    if (undistort) distortPoints(crossPoints, crossPoints, camMatrix, distCoeff);

    for (const cv::Point2f& p : crossPoints)
        if (!isFinite(p)) return;
    for (int i = 0; i < 4; ++i) candidate[i] = crossPoints[i];
}

// Least-squares line through at least one point: y = m x + n, (m, -1, n),
// when the points spread wider in x than in y, else x = m y + n, (-1, m, n).
void MarkerDetector::interpolate2Dline(const std::vector<cv::Point2f>& inPoints, cv::Point3f& outLine) {
    float minX = inPoints[0].x, maxX = minX, minY = inPoints[0].y, maxY = minY;
    for (const cv::Point2f& p : inPoints) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    const int n = static_cast<int>(inPoints.size());
    cv::Mat A = cv::Mat::zeros(n, 2, CV_32F), B = cv::Mat::zeros(n, 1, CV_32F), X;
    const bool alongX = maxX - minX > maxY - minY;
    for (int i = 0; i < n; ++i) {
        const cv::Point2f& p = inPoints[i];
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
    outLine = alongX ? cv::Point3f(m, -1, c) : cv::Point3f(-1, m, c);
}

// Intersection of a1 x + b1 y + c1 = 0 and a2 x + b2 y + c2 = 0. Parallel
// lines give the minimum-norm solution of the singular system.
cv::Point2f MarkerDetector::getCrossPoint(const cv::Point3f& line1, const cv::Point3f& line2) {
    cv::Matx22f A(line1.x, line1.y, line2.x, line2.y);
    cv::Matx21f B(-line1.z, -line2.z);
    cv::Mat X;
    cv::solve(cv::Mat(A), cv::Mat(B), X, cv::DECOMP_SVD);
    return cv::Point2f(X.at<float>(0, 0), X.at<float>(1, 0));
}

// Maps undistorted pixel points through the lens model back into the image.
// The camera matrix may be single or double precision.
void MarkerDetector::distortPoints(std::vector<cv::Point2f> in, std::vector<cv::Point2f>& out,
                                   const cv::Mat& camMatrix, const cv::Mat& distCoeff) {
    out.clear();
    if (in.empty()) return;
    cv::Mat Rvec = cv::Mat::zeros(3, 1, CV_32F), Tvec = Rvec.clone();
    cv::Mat_<float> K;
    camMatrix.convertTo(K, CV_32F);
    const float fx = K(0, 0), cx = K(0, 2), fy = K(1, 1), cy = K(1, 2);
    std::vector<cv::Point3f> cornersPoints3d;
    cornersPoints3d.reserve(in.size());
    for (const cv::Point2f& p : in) cornersPoints3d.emplace_back((p.x - cx) / fx, (p.y - cy) / fy, 1.f);
    cv::projectPoints(cornersPoints3d, Rvec, Tvec, camMatrix, distCoeff, out, cv::noArray(), 0);
}

// blockSize is accepted for interface compatibility and has no effect.
void MarkerDetector::findBestCornerInRegion_harris(const cv::Mat& grey, std::vector<cv::Point2f>& Corners,
                                                   int /*blockSize*/) {
    SubPixelCorner Subp;
    Subp.RefineCorner(grey, Corners);
}

}  // namespace velmo
