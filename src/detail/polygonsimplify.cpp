#include "polygonsimplify.h"

#include <cmath>
#include <utility>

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
    const cv::Point* p = contour.data();
    const double eps = epsilon * epsilon;

    // Two far points: from point 0 the farthest, from it the farthest, and
    // once more.
    int from = 0, offset = 0;
    double farthest = 0;
    for (int pass = 0; pass < 3; ++pass) {
        from = (from + offset) % n;
        const int at = farthestPoint(p, n, from, (from + offset) % n, farthest);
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
            forEachBetween(first, last, n, [&](int k) {
                const double d = std::fabs((p[k].y - s.y) * dx - (p[k].x - s.x) * dy);
                if (d > best) {
                    best = d;
                    split = k;
                }
            });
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
