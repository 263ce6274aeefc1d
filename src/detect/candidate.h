#ifndef VELMO_DETAIL_CANDIDATE_H
#define VELMO_DETAIL_CANDIDATE_H

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

/// Four corners of a quadrilateral, in image pixels.
using Corners = std::array<cv::Point2f, 4>;

/// A quadrilateral found in a binary image, as the detection stages pass it
/// on: its corners, the closed contour it was simplified from (running in
/// the direction of the corners) and that contour's index in the contour list.
struct Candidate {
    Corners corners{};
    std::vector<cv::Point> contour;
    int index = -1;
    int window = 0;  ///< the search window that found it, 0 the first (full-size) one
};

inline float squaredLength(const cv::Point2f& a, const cv::Point2f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

/// Single precision throughout, as the whole-pixel perimeter and the
/// near-candidate rule are defined.
inline float segmentLength(const cv::Point2f& a, const cv::Point2f& b) { return std::sqrt(squaredLength(a, b)); }

/// Perimeter of a closed polygon in whole pixels: truncated after every side,
/// so up to a pixel per side below the true length. Of two candidates or
/// markers that compete, the one with the larger value wins. A perimeter
/// beyond int, as of corners that a wild lens model throws billions of
/// pixels away, and one that is not a number count as INT_MAX.
template <typename Points>
int wholePixelPerimeter(const Points& polygon) {
    constexpr float kBeyondInt = 2147483648.f;  // 2^31
    int sum = 0;
    const size_t n = polygon.size();
    for (size_t i = 0; i < n; ++i) {
        const float total = static_cast<float>(sum) + segmentLength(polygon[i], polygon[(i + 1) % n]);
        if (!(total < kBeyondInt)) return std::numeric_limits<int>::max();
        sum = static_cast<int>(total);
    }
    return sum;
}

/// Keeps, in their order, the elements whose flag is false.
template <typename T>
void removeFlagged(std::vector<T>& items, const std::vector<bool>& toRemove) {
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (toRemove[i]) continue;
        if (kept != i) items[kept] = std::move(items[i]);  // never onto itself: that would empty a vector
        ++kept;
    }
    items.resize(kept);
}

}  // namespace detail
}  // namespace velmo

#endif
