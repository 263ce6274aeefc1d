#include "detect/trustrules.h"

#include <algorithm>
#include <array>
#include <cmath>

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
    const cv::Point2f d1 = candidate.corners[1] - candidate.corners[0], d2 = candidate.corners[2] - candidate.corners[1];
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

}  // namespace

const char* refusalName(Refusal refusal) {
    switch (refusal) {
        case Refusal::None:
            return "none";
        case Refusal::TurnAmbiguousId:
            return "id repeats under a turn";
        case Refusal::BulgingSide:
            return "side not straight";
    }
    return "unknown";
}

Refusal shapeRefusal(const Candidate& candidate, const ShapeRules& rules) {
    if (!rules.straightSides) return Refusal::None;
    for (const Side& side : sidesOf(candidate))
        if (side.bulge > std::max(rules.maxSideBulge, rules.maxSideBulgeShare * side.length))
            return Refusal::BulgingSide;
    return Refusal::None;
}

}  // namespace detail
}  // namespace velmo
