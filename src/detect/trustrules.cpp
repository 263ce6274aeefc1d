#include "detect/trustrules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace velmo {
namespace detail {

namespace {

// The outline point nearest to `corner`: the outline search takes its
// corners from the outline, up to a scaling of reduced windows.
size_t nearestPoint(const std::vector<cv::Point>& outline, const cv::Point2f& corner) {
    size_t best = 0;
    float bestDistance = squaredLength(cv::Point2f(outline[0]), corner);
    for (size_t i = 1; i < outline.size(); ++i) {
        const float d = squaredLength(cv::Point2f(outline[i]), corner);
        if (d < bestDistance) bestDistance = d, best = i;
    }
    return best;
}

// Each end of a side that the test leaves out: a blurred or small marker's
// outline rounds its corners, and a glyph bulges most in a side's middle.
constexpr float kCornerShare = 0.2f;

struct Side {
    double bulge = 0;  // pixels, the mean distance of its middle's outline points outwards (negative inwards)
    double length = 0;
};

// The four sides, from corner k to corner k + 1 along the outline.
std::array<Side, 4> sidesOf(const Candidate& candidate) {
    std::array<Side, 4> sides{};
    const std::vector<cv::Point>& outline = candidate.contour;
    if (outline.size() < 4) return sides;
    size_t at[4];
    for (int k = 0; k < 4; ++k) at[k] = nearestPoint(outline, candidate.corners[k]);
    const size_t n = outline.size();
    // The normal (b - a) turned a quarter: outwards when the corners run
    // clockwise in the image (y down), as the outline search gives them.
    const cv::Point2f d1 = candidate.corners[1] - candidate.corners[0],
                      d2 = candidate.corners[2] - candidate.corners[1];
    const double outwards = d1.x * d2.y - d1.y * d2.x > 0 ? 1 : -1;
    for (int k = 0; k < 4; ++k) {
        const cv::Point2f a(outline[at[k]]), b(outline[at[(k + 1) % 4]]);
        const float length = segmentLength(a, b);
        if (length < 1) continue;
        const cv::Point2f normal((b.y - a.y) / length, (a.x - b.x) / length);
        Side& side = sides[k];
        side.length = length;
        const cv::Point2f along = (b - a) * (1 / length);
        double sum = 0;
        int count = 0;
        for (size_t i = at[k]; i != at[(k + 1) % 4]; i = (i + 1) % n) {
            const cv::Point2f p = cv::Point2f(outline[i]) - a;
            const float t = p.dot(along) / length;
            if (t < kCornerShare || t > 1 - kCornerShare) continue;
            sum += p.dot(normal);
            ++count;
        }
        if (count > 0) side.bulge = sum / count * outwards;
    }
    return sides;
}

constexpr int kGrid = 7;
// Across the border, in cells from its outer edge: from 0.7 outside (the
// quiet zone) to the middle of the data cell.
constexpr double kProfileFrom = -0.7, kProfileTo = 1.5, kProfileStep = 0.05;
constexpr int kProfileSamples = static_cast<int>((kProfileTo - kProfileFrom) / kProfileStep) + 1;

// Grey level at (x, y), bilinear; NaN outside the image.
double greyAt(const cv::Mat& grey, double x, double y) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    if (!(x0 >= 0 && y0 >= 0 && x0 + 1 < grey.cols && y0 + 1 < grey.rows)) return std::nan("");
    const double ax = x - x0, ay = y - y0;
    const uchar* r0 = grey.ptr<uchar>(y0) + x0;
    const uchar* r1 = grey.ptr<uchar>(y0 + 1) + x0;
    return (r0[0] * (1 - ax) + r0[1] * ax) * (1 - ay) + (r1[0] * (1 - ax) + r1[1] * ax) * ay;
}

// The distance between the outer and the inner half-way crossing of one
// profile, in cells; NaN when either is missing.
double crossingDistance(const double (&g)[kProfileSamples]) {
    auto at = [](int i) { return kProfileFrom + kProfileStep * i; };
    const int borderFrom = static_cast<int>((0.2 - kProfileFrom) / kProfileStep);
    const int borderTo = static_cast<int>((0.8 - kProfileFrom) / kProfileStep);
    double outside = 0, inside = 0, dark = 1e9;
    int nOut = 0, nIn = 0;
    for (int i = 0; i < kProfileSamples; ++i) {
        if (std::isnan(g[i])) return std::nan("");
        if (at(i) <= -0.4) outside += g[i], ++nOut;
        if (at(i) >= 1.3) inside += g[i], ++nIn;
        if (i >= borderFrom && i <= borderTo) dark = std::min(dark, g[i]);
    }
    outside /= nOut;
    inside /= nIn;
    const double outerLevel = (outside + dark) / 2, innerLevel = (inside + dark) / 2;
    double outer = std::nan(""), inner = std::nan("");
    for (int i = 1; i <= borderTo && std::isnan(outer); ++i)
        if (g[i] < outerLevel) outer = at(i - 1) + kProfileStep * (g[i - 1] - outerLevel) / (g[i - 1] - g[i]);
    for (int i = borderFrom + 1; i < kProfileSamples && std::isnan(inner); ++i)
        if (g[i] > innerLevel && g[i - 1] <= innerLevel)
            inner = at(i - 1) + kProfileStep * (innerLevel - g[i - 1]) / (g[i] - g[i - 1]);
    return inner - outer;
}

}  // namespace

std::array<double, 4> borderThickness(const ReadEvidence& read) {
    const cv::Point2f grid[4] = {{0, 0}, {kGrid, 0}, {kGrid, kGrid}, {0, kGrid}};
    const cv::Matx33d H(cv::getPerspectiveTransform(grid, read.corners.data()));
    std::array<double, 4> thickness;
    for (int side = 0; side < 4; ++side) {
        std::vector<double> distances;
        int profiles = 0;
        for (int k = 0; k < 5; ++k) {
            // The data cell next to the border, in data cell (row, column).
            const int row = side == 0 ? 0 : side == 1 ? k : side == 2 ? 4 : 4 - k;
            const int col = side == 0 ? k : side == 1 ? 4 : side == 2 ? 4 - k : 0;
            if (!(read.cells >> (5 * row + col) & 1u)) continue;
            double g[kProfileSamples];
            for (int i = 0; i < kProfileSamples; ++i) {
                const double d = kProfileFrom + kProfileStep * i;  // cells inwards from the outer edge
                const double along = 1.5 + k;
                const cv::Vec3d p = side == 0   ? cv::Vec3d(along, d, 1)
                                    : side == 1 ? cv::Vec3d(kGrid - d, along, 1)
                                    : side == 2 ? cv::Vec3d(kGrid - along, kGrid - d, 1)
                                                : cv::Vec3d(d, kGrid - along, 1);
                const cv::Vec3d q = H * p;
                g[i] = greyAt(read.grey, q[0] / q[2], q[1] / q[2]);
            }
            // A profile that leaves the image (a marker at the frame's edge,
            // its quiet zone cut off) says nothing of the border either way.
            if (std::any_of(std::begin(g), std::end(g), [](double v) { return std::isnan(v); })) continue;
            ++profiles;
            const double distance = crossingDistance(g);
            if (!std::isnan(distance)) distances.push_back(distance);
        }
        if (distances.empty()) {
            thickness[side] = profiles > 0 ? -1 : std::nan("");
            continue;
        }
        std::nth_element(distances.begin(), distances.begin() + distances.size() / 2, distances.end());
        thickness[side] = distances[distances.size() / 2];
    }
    return thickness;
}

TrustRefusal shapeRefusal(const Candidate& candidate, const ShapeRules& rules) {
    if (!rules.straightSides) return TrustRefusal::None;
    for (const Side& side : sidesOf(candidate))
        if (side.bulge > std::max(rules.maxSideBulge, rules.maxSideBulgeShare * side.length))
            return TrustRefusal::BulgingSide;
    return TrustRefusal::None;
}

TrustRefusal readRefusal(const Candidate& candidate, const ReadEvidence& read, const ShapeRules& rules) {
    const TrustRefusal shape = shapeRefusal(candidate, rules);
    if (shape != TrustRefusal::None || !rules.oneCellBorder) return shape;
    const std::array<double, 4> thickness = borderThickness(read);
    // Off by more than the tolerance: no side at all, and at most two
    // adjacent sides by up to twice it, as a marker printed at a side that
    // is not a multiple of 7 shows (the tool gives its bottom and right
    // border the pixels left over: 12 of 60 px, 1.4 cells).
    bool off[4];
    int offSides = 0;
    for (int k = 0; k < 4; ++k) {
        const double t = thickness[k];  // NaN passes, -1 (no inner edge) does not
        if (std::abs(t - 1) > 2 * rules.borderTolerance) return TrustRefusal::BorderNotOneCell;
        off[k] = std::abs(t - 1) > rules.borderTolerance;
        offSides += off[k];
    }
    if (offSides > 2 || (off[0] && off[2]) || (off[1] && off[3])) return TrustRefusal::BorderNotOneCell;
    return TrustRefusal::None;
}

}  // namespace detail
}  // namespace velmo
