#include "detect/quadrilaterals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <opencv2/imgproc.hpp>

#include "detect/contours.h"
#include "support/parallel.h"
#include "detect/polygonsimplify.h"

namespace velmo {
namespace detail {

namespace {

// Near-corner tests cost a few ns each: a thread is worth waking for this many.
constexpr double kMinPairsPerThread = 50000;
// The polygon test costs a few ns per contour point: a thread is worth
// waking for this many points of contours within the length bounds.
constexpr double kMinPolygonPointsPerThread = 50000;

// Length of the shortest side of a closed integer polygon.
float shortestSide(const std::vector<cv::Point>& polygon) {
    float shortest = 1e10f;
    for (size_t k = 0; k < polygon.size(); ++k) {
        const cv::Point d = polygon[k] - polygon[(k + 1) % polygon.size()];
        shortest = std::min(shortest, std::sqrt(static_cast<float>(d.x * d.x + d.y * d.y)));
    }
    return shortest;
}

// `length` truncated towards zero as a conversion to int does, but held
// within int range: 4 x side x fraction exceeds it for images wider than half
// a billion pixels, and the conversion of such a float is undefined.
int truncatedLength(float length) {
    constexpr float kBeyondInt = 2147483648.f;  // 2^31, exactly a float
    if (!(length > -kBeyondInt)) return std::isnan(length) ? 0 : std::numeric_limits<int>::min();
    if (length >= kBeyondInt) return std::numeric_limits<int>::max();
    return static_cast<int>(length);
}

// The shoelace sum in 64-bit integers.
int64_t twiceEnclosedArea(const std::vector<cv::Point>& contour) {
    int64_t sum = 0;
    const size_t n = contour.size();
    for (size_t k = 0, j = n - 1; k < n; j = k++)
        sum += int64_t(contour[j].x) * contour[k].y - int64_t(contour[k].x) * contour[j].y;
    return sum < 0 ? -sum : sum;
}

#if defined(__SSE2__)
// The same sum, four terms at a time, for coordinates from 0 to 32767 (any
// image up to that size): as 16-bit (x, y) pairs one multiply-add gives each
// term x_j y_k - y_j x_k exactly in 32 bits, summed in 64.
int64_t twiceEnclosedArea16(const std::vector<cv::Point>& contour) {
    const size_t n = contour.size();
    if (n < 5) return twiceEnclosedArea(contour);
    const cv::Point* p = contour.data();
    auto load = [&](size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)); };
    const __m128i odd = _mm_set1_epi32(int(0xFFFF0000u));  // the y of each pair
    __m128i sums = _mm_setzero_si128();
    size_t k = 1;
    for (; k + 4 <= n; k += 4) {
        const __m128i previous = _mm_packs_epi32(load(k - 1), load(k + 1));
        const __m128i current = _mm_packs_epi32(load(k), load(k + 2));
        const __m128i yx = _mm_shufflehi_epi16(_mm_shufflelo_epi16(current, 0xB1), 0xB1);
        const __m128i xMinusY = _mm_sub_epi16(_mm_xor_si128(previous, odd), odd);
        const __m128i terms = _mm_madd_epi16(xMinusY, yx);
        const __m128i sign = _mm_srai_epi32(terms, 31);
        sums = _mm_add_epi64(sums, _mm_unpacklo_epi32(terms, sign));
        sums = _mm_add_epi64(sums, _mm_unpackhi_epi32(terms, sign));
    }
    alignas(16) int64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    int64_t sum = lanes[0] + lanes[1];
    auto term = [&](size_t j, size_t i) { return int64_t(p[j].x) * p[i].y - int64_t(p[i].x) * p[j].y; };
    for (; k < n; ++k) sum += term(k - 1, k);
    sum += term(n - 1, 0);
    return sum < 0 ? -sum : sum;
}
#endif

}  // namespace

int64_t twiceEnclosedArea(const std::vector<cv::Point>& contour, cv::Size imageSize) {
#if defined(__SSE2__)
    if (imageSize.width <= 32768 && imageSize.height <= 32768) return twiceEnclosedArea16(contour);
#endif
    (void)imageSize;
    return twiceEnclosedArea(contour);
}

ContourLengthRange contourLengthRange(cv::Size binarySize, float minFraction, float maxFraction) {
    const float largerSide = static_cast<float>(std::max(binarySize.width, binarySize.height));
    return {truncatedLength(largerSide * minFraction * 4), truncatedLength(largerSide * maxFraction * 4)};
}

bool isPlausibleQuadrilateral(const std::vector<cv::Point>& polygon, float minSide) {
    return polygon.size() == 4 && cv::isContourConvex(polygon) && shortestSide(polygon) > minSide;
}

bool makeClockwise(Corners& c) {
    const double dx1 = c[1].x - c[0].x, dy1 = c[1].y - c[0].y;
    const double dx2 = c[2].x - c[0].x, dy2 = c[2].y - c[0].y;
    if (dx1 * dy2 - dy1 * dx2 >= 0) return false;
    std::swap(c[1], c[3]);
    return true;
}

// A first pair of corners 40 or more pixels apart settles it without the
// other square roots: the sum can only grow from there, so the answer is
// exactly that of the full sum.
bool nearCorners(const Corners& a, const Corners& b) {
    if (squaredLength(a[0], b[0]) >= 1600.f) return false;
    float sum = 0;
    for (int c = 0; c < 4; ++c) sum += segmentLength(a[c], b[c]);
    return sum / 4 < 10;
}

std::vector<Candidate> findQuadrilaterals(const cv::Mat& binary, ContourLengthRange lengths,
                                          const QuadrilateralRules& rules, int maxThreads) {
    // The tracer works on its own bordered copy and leaves its input as it
    // was; it hands back the contours of other lengths empty.
    std::vector<std::vector<cv::Point>> contours = traceContours(binary, lengths, maxThreads);
    return quadrilateralsAmong(contours, binary.size(), lengths, rules, maxThreads);
}

std::vector<Candidate> quadrilateralsAmong(std::vector<std::vector<cv::Point>>& contours, cv::Size binarySize,
                                           ContourLengthRange lengths, const QuadrilateralRules& rules,
                                           int maxThreads) {
    // The length bound first: it needs no simplification. The contours
    // within it are shared out by their points, as they are what costs.
    std::vector<int> within;
    double withinPoints = 0;
    for (int i = 0; i < static_cast<int>(contours.size()); ++i) {
        const int points = static_cast<int>(contours[i].size());
        if (points == 0 || points <= lengths.min || points >= lengths.max) continue;
        within.push_back(i);
        withinPoints += points;
    }
    // The polygon test of each of them in parallel blocks, joined in order.
    std::vector<std::vector<Candidate>> perThread = forEachInBlocks<std::vector<Candidate>>(
        static_cast<int>(within.size()), teamFor(withinPoints, kMinPolygonPointsPerThread, maxThreads),
        {"detail::findQuadrilaterals", "unknown exception in the candidate search"},
        [&](int k, std::vector<Candidate>& found) {
            const int i = within[k];
            const int points = static_cast<int>(contours[i].size());
            if (rules.minAreaShare > 0) {
                const double square = points / 4.0;
                if (double(twiceEnclosedArea(contours[i], binarySize)) < 2 * rules.minAreaShare * square * square)
                    return;
            }
            std::vector<cv::Point> polygon;
            simplifyClosedContour(contours[i], double(points) * rules.epsilonFraction, polygon);
            if (!isPlausibleQuadrilateral(polygon, rules.minSide)) return;
            found.emplace_back();
            Candidate& candidate = found.back();
            for (int k = 0; k < 4; ++k) candidate.corners[k] = cv::Point2f(polygon[k]);
            candidate.index = i;
            // Each contour belongs to one candidate at most, so it can be moved.
            candidate.contour = std::move(contours[i]);
            if (makeClockwise(candidate.corners)) std::reverse(candidate.contour.begin(), candidate.contour.end());
        });
    std::vector<Candidate> candidates = joinInOrder(perThread);
    return candidates;
}

std::vector<std::pair<int, int>> nearPairs(const std::vector<Candidate>& candidates, int maxThreads) {
    const int n = static_cast<int>(candidates.size());
    using Pairs = std::vector<std::pair<int, int>>;
    std::vector<Pairs> perThread = forEachInBlocks<Pairs>(
        n, teamFor(0.5 * n * n, kMinPairsPerThread, maxThreads),
        {"detail::nearPairs", "unknown exception in the candidate search"}, [&](int i, Pairs& pairs) {
            for (int j = i + 1; j < n; ++j)
                if (nearCorners(candidates[i].corners, candidates[j].corners)) pairs.emplace_back(i, j);
        });
    return joinInOrder(perThread);
}

void removeSmallerOfNearPairs(std::vector<Candidate>& candidates, int maxThreads) {
    std::vector<bool> toRemove(candidates.size(), false);
    for (const auto& pair : nearPairs(candidates, maxThreads)) {
        if (wholePixelPerimeter(candidates[pair.first].corners) > wholePixelPerimeter(candidates[pair.second].corners))
            toRemove[pair.second] = true;
        else
            toRemove[pair.first] = true;
    }
    removeFlagged(candidates, toRemove);
}

bool sameQuadrilateral(const Corners& a, const Corners& b, float tolerance) {
    const float limit = tolerance * tolerance;
    for (int shift = 0; shift < 4; ++shift) {
        bool all = true;
        for (int k = 0; k < 4 && all; ++k) all = squaredLength(a[k], b[(k + shift) % 4]) <= limit;
        if (all) return true;
    }
    return false;
}

namespace {

float centreX(const Candidate& c) {
    return 0.25f * (c.corners[0].x + c.corners[1].x + c.corners[2].x + c.corners[3].x);
}

}  // namespace

// Same quadrilaterals have centres within the tolerance: a sweep over the
// first list sorted by centre x compares each new candidate with a few.
void appendDistinct(std::vector<Candidate>& into, std::vector<Candidate>&& more, float tolerance) {
    std::vector<std::pair<float, size_t>> byX;
    byX.reserve(into.size());
    for (size_t i = 0; i < into.size(); ++i) byX.emplace_back(centreX(into[i]), i);
    std::sort(byX.begin(), byX.end());
    const size_t before = into.size();
    for (Candidate& candidate : more) {
        const float x = centreX(candidate);
        auto it = std::lower_bound(byX.begin(), byX.end(), std::make_pair(x - tolerance, size_t(0)));
        bool seen = false;
        for (; it != byX.end() && it->first <= x + tolerance && !seen; ++it)
            seen = it->second < before && sameQuadrilateral(candidate.corners, into[it->second].corners, tolerance);
        if (!seen) into.push_back(std::move(candidate));
    }
}

void scaleToFullResolution(std::vector<Candidate>& candidates, int level) {
    const float factor = std::pow(2.0f, static_cast<float>(level));
    const float offset = static_cast<float>(level / 2.0 - 0.5);
    for (Candidate& candidate : candidates) {
        for (cv::Point2f& corner : candidate.corners) corner = corner * factor + cv::Point2f(offset, offset);
        for (cv::Point& p : candidate.contour)
            p = cv::Point(static_cast<int>(p.x * factor + offset), static_cast<int>(p.y * factor + offset));
    }
}

}  // namespace detail
}  // namespace velmo
