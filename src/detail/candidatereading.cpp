#include "candidatereading.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "canonicalview.h"
#include "velmofidmarkers.h"

namespace velmo {
namespace detail {

namespace {

constexpr int kGridCells = 7;

int whitePixels(const cv::Mat& view, int row, int col, int cell) {
    int white = 0;
    for (int y = row * cell; y < (row + 1) * cell; ++y) {
        const uchar* p = view.ptr<uchar>(y) + col * cell;
        for (int x = 0; x < cell; ++x) white += (p[x] != 0);
    }
    return white;
}

// Each corner moved half a pixel diagonal (0.5 in x and in y for an upright
// square) away from the centre: from the outermost dark pixel's centre to
// the printed corner.
Corners edgeCorners(const Corners& corners) {
    const cv::Point2f centre = (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25f;
    Corners edge = corners;
    for (cv::Point2f& c : edge) {
        const cv::Point2f out = c - centre;
        const float length = std::sqrt(out.dot(out));
        if (length > 0) c += out * (0.70710678f / length);
    }
    return edge;
}

// The printed edge onto the outer edges of the view's border pixels.
void linearEdgeView(const cv::Mat& grey, cv::Mat& view, int side, const Corners& corners) {
    const Corners edge = edgeCorners(corners);
    const float far = side - 0.5f;
    const cv::Point2f target[4] = {{-0.5f, -0.5f}, {far, -0.5f}, {far, far}, {-0.5f, far}};
    const cv::Mat transform = cv::getPerspectiveTransform(edge.data(), target);
    cv::warpPerspective(grey, view, transform, cv::Size(side, side), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar());
}

}  // namespace

CandidateRead readCandidate(const cv::Mat& grey, const Corners& corners, int viewSide, ViewSampling sampling,
                            cv::Mat& view) {
    if (sampling == ViewSampling::Nearest)
        canonicalView(grey, view, cv::Size(viewSide, viewSide), corners);
    else
        linearEdgeView(grey, view, viewSide, corners);
    CandidateRead read;
    int rotations = 0;
    // A grey view is binarised in place, so afterwards it holds the cells
    // exactly as the identification counted them.
    read.id = FiducidalMarkers::detect(view, rotations);
    if (read.id < 0) return read;
    read.rotations = rotations;
    read.margin = readMargin(view);
    return read;
}

double readMargin(const cv::Mat& binaryView) {
    const int cell = binaryView.rows / kGridCells;
    if (cell == 0) return 0;
    const int area = cell * cell;
    int weakest = area;  // |2 white - area|, from 0 (undecided) to area (one colour)
    for (int row = 0; row < kGridCells; ++row)
        for (int col = 0; col < kGridCells; ++col)
            weakest = std::min(weakest, std::abs(2 * whitePixels(binaryView, row, col, cell) - area));
    return static_cast<double>(weakest) / area;
}

}  // namespace detail
}  // namespace velmo
