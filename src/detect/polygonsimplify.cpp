#include "detect/polygonsimplify.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmo {
namespace detail {

namespace {

// Points first + 1 .. last - 1 of a closed contour of n points, in cyclic
// order (first >= last wraps past the end): one or two runs of indices.
template <typename Visit>
void forEachBetween(int first, int last, int n, Visit&& visit) {
    if (first < last) {
        for (int k = first + 1; k < last; ++k) visit(k);
        return;
    }
    for (int k = first + 1; k < n; ++k) visit(k);
    for (int k = 0; k < last; ++k) visit(k);
}

#if defined(__SSE2__)
// The integer measures of the splitting, four points at a time: with every
// coordinate from 0 to 32767 the differences fit 16 bits, and one
// multiply-add of (x, y) difference pairs gives dx dx + dy dy or a cross
// product exactly in 32 bits, the very values the double arithmetic gives.
bool fitsSixteenBits(const std::vector<cv::Point>& contour) {
    const int n = static_cast<int>(contour.size());
    const int* c = &contour[0].x;
    __m128i any = _mm_setzero_si128();
    int k = 0;
    for (; k + 4 <= 2 * n; k += 4) any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k)));
    int bits = _mm_cvtsi128_si32(any) | _mm_cvtsi128_si32(_mm_srli_si128(any, 4)) |
               _mm_cvtsi128_si32(_mm_srli_si128(any, 8)) | _mm_cvtsi128_si32(_mm_srli_si128(any, 12));
    for (; k < 2 * n; ++k) bits |= c[k];
    return (bits & ~0x7fff) == 0;
}

__m128i pairOf(int x, int y) { return _mm_set1_epi32(int((uint32_t(uint16_t(y)) << 16) | uint16_t(x))); }

// Points k .. k + 3 less `s`, as 16-bit (x, y) pairs.
__m128i differences(const cv::Point* p, int k, __m128i s) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 2));
    return _mm_sub_epi16(_mm_packs_epi32(a, b), s);
}

// For points 0 .. n - 1 of `p` taken as (x - s.x, y - s.y): the 32-bit
// measure madd(d, weights), made positive when `absolute`.
struct Measure {
    __m128i s, weights;
    bool squared, absolute;
    __m128i four(const cv::Point* p, int k) const {
        const __m128i d = differences(p, k, s);
        __m128i m = _mm_madd_epi16(d, squared ? d : weights);
        if (absolute) {
            const __m128i sign = _mm_srai_epi32(m, 31);
            m = _mm_sub_epi32(_mm_xor_si128(m, sign), sign);
        }
        return m;
    }
};

// The largest measure over indices [begin, end), scalar `one` for the rest.
template <typename One>
int32_t largest(const cv::Point* p, int begin, int end, const Measure& m, One one, int32_t best) {
    int k = begin;
    if (end - k >= 4) {
        __m128i top = _mm_set1_epi32(best);
        for (; k + 4 <= end; k += 4) {
            const __m128i v = m.four(p, k);
            const __m128i above = _mm_cmpgt_epi32(v, top);
            top = _mm_or_si128(_mm_and_si128(above, v), _mm_andnot_si128(above, top));
        }
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), top);
        for (int32_t lane : lanes) best = std::max(best, lane);
    }
    for (; k < end; ++k) best = std::max(best, one(k));
    return best;
}

// The first index of [begin, end) whose measure is `value`, or -1.
template <typename One>
int firstWith(const cv::Point* p, int begin, int end, const Measure& m, One one, int32_t value) {
    int k = begin;
    const __m128i target = _mm_set1_epi32(value);
    for (; k + 4 <= end; k += 4) {
        const int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(m.four(p, k), target)));
        if (mask) return k + __builtin_ctz(mask);
    }
    for (; k < end; ++k)
        if (one(k) == value) return k;
    return -1;
}

// The first index of the largest measure among points first + 1 ..
// last - 1 in cyclic order (as forEachBetween visits them), or -1 when the
// largest is 0; `value` gets it.
template <typename One>
int firstLargest(const cv::Point* p, int n, int first, int last, const Measure& m, One one, int32_t& value) {
    const bool wraps = first >= last;
    const int end = wraps ? n : last;
    value = largest(p, first + 1, end, m, one, 0);
    if (wraps) value = largest(p, 0, last, m, one, value);
    if (value == 0) return -1;
    const int at = firstWith(p, first + 1, end, m, one, value);
    return at >= 0 || !wraps ? at : firstWith(p, 0, last, m, one, value);
}

int farthestPoint16(const cv::Point* p, int n, int from, int previous, double& farthest) {
    const cv::Point s = p[from];
    const Measure m{pairOf(s.x, s.y), _mm_setzero_si128(), true, false};
    auto one = [&](int k) {
        const int dx = p[k].x - s.x, dy = p[k].y - s.y;
        return dx * dx + dy * dy;
    };
    int32_t value = 0;
    const int at = firstLargest(p, n, from, from, m, one, value);
    farthest = value;
    return at >= 0 ? at : previous;
}

// The split of slice (first, last): the first point farthest from the
// chord, as a cross product with the chord (dx, dy); -1 when all lie on it.
int splitPoint16(const cv::Point* p, int n, int first, int last, int dx, int dy, double& cross) {
    const cv::Point s = p[first];
    const Measure m{pairOf(s.x, s.y), pairOf(-dy, dx), false, true};
    auto one = [&](int k) { return std::abs((p[k].y - s.y) * dx - (p[k].x - s.x) * dy); };
    int32_t value = 0;
    const int at = firstLargest(p, n, first, last, m, one, value);
    cross = value;
    return at;
}
#endif

// The index of the point farthest from point `from` (the first of equals, in
// cyclic order after it), or `previous` when none lies above distance 0;
// `farthest` gets its squared distance.
int farthestPoint(const cv::Point* p, int n, int from, int previous, double& farthest) {
    const cv::Point s = p[from];
    double best = 0;
    int at = previous;
    forEachBetween(from, from, n, [&](int k) {
        const double dx = p[k].x - s.x, dy = p[k].y - s.y;
        const double d = dx * dx + dy * dy;
        if (d > best) {
            best = d;
            at = k;
        }
    });
    farthest = best;
    return at;
}

// Drops the vertices of the closed polygon that lie nearly on the line
// through their neighbours, in OpenCV's single pass (which looks at a
// vertex's successor as it stood before the pass moved it).
void dropNearlyStraightVertices(std::vector<cv::Point>& dst, double eps) {
    const int count = static_cast<int>(dst.size());
    int newCount = count;
    int pos = count - 1;
    auto read = [&](int& at) {
        const cv::Point q = dst[at];
        if (++at >= count) at = 0;
        return q;
    };
    cv::Point start = read(pos);
    int wpos = pos;
    cv::Point pt = read(pos);
    for (int i = 0; i < count && newCount > 2; ++i) {
        const cv::Point end = read(pos);
        const double dx = end.x - start.x, dy = end.y - start.y;
        const double dist = std::fabs((pt.x - start.x) * dy - (pt.y - start.y) * dx);
        const double inner = double(pt.x - start.x) * (end.x - pt.x) + double(pt.y - start.y) * (end.y - pt.y);
        if (dist * dist <= 0.5 * eps * (dx * dx + dy * dy) && dx != 0 && dy != 0 && inner >= 0) {
            --newCount;
            dst[wpos] = start = end;
            if (++wpos >= count) wpos = 0;
            pt = read(pos);
            ++i;
            continue;
        }
        dst[wpos] = start = pt;
        if (++wpos >= count) wpos = 0;
        pt = end;
    }
    dst.resize(newCount);
}

}  // namespace

void simplifyClosedContour(const std::vector<cv::Point>& contour, double epsilon, std::vector<cv::Point>& polygon) {
    polygon.clear();
    const int n = static_cast<int>(contour.size());
    if (n == 0) return;
    polygon.reserve(8);  // one allocation for a quadrilateral and a few more
    const cv::Point* p = contour.data();
    const double eps = epsilon * epsilon;

    // Two far points: from point 0 the farthest, from it the farthest, and
    // once more.
#if defined(__SSE2__)
    const bool narrow = fitsSixteenBits(contour);
#else
    const bool narrow = false;
#endif
    int from = 0, offset = 0;
    double farthest = 0;
    for (int pass = 0; pass < 3; ++pass) {
        from = (from + offset) % n;
        const int previous = (from + offset) % n;
#if defined(__SSE2__)
        const int at =
            narrow ? farthestPoint16(p, n, from, previous, farthest) : farthestPoint(p, n, from, previous, farthest);
#else
        const int at = farthestPoint(p, n, from, previous, farthest);
#endif
        offset = (at - from + n) % n;
    }
    if (farthest <= eps) {
        polygon.push_back(p[from]);
        return;
    }

    // Slices (first, last) split at their farthest point until every point
    // lies within epsilon of the chord; the first point of each slice that
    // stays is a vertex, taken in contour order from `from`.
    std::vector<std::pair<int, int>> stack;
    stack.reserve(32);
    const int other = (from + offset) % n;
    stack.emplace_back(other, from);
    stack.emplace_back(from, other);
    while (!stack.empty()) {
        const auto [first, last] = stack.back();
        stack.pop_back();
        const cv::Point s = p[first], e = p[last];
        const bool adjacent = (first + 1 == n ? 0 : first + 1) == last;
        bool within = true;
        int split = 0;
        if (!adjacent) {
            const double dx = e.x - s.x, dy = e.y - s.y;
            double best = 0;
            if (narrow) {
#if defined(__SSE2__)
                split = splitPoint16(p, n, first, last, e.x - s.x, e.y - s.y, best);
#endif
            } else {
                forEachBetween(first, last, n, [&](int k) {
                    const double d = std::fabs((p[k].y - s.y) * dx - (p[k].x - s.x) * dy);
                    if (d > best) {
                        best = d;
                        split = k;
                    }
                });
            }
            within = best * best <= eps * (dx * dx + dy * dy);
        }
        if (within) {
            polygon.push_back(s);
        } else {
            stack.emplace_back(split, last);
            stack.emplace_back(first, split);
        }
    }
    dropNearlyStraightVertices(polygon, eps);
}

}  // namespace detail
}  // namespace velmo
