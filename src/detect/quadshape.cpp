/*
 * Derives lengths, angles and turns of a quadrilateral from its side vectors, corner indices
 * wrapping modulo 4. shiftAllowed builds on cornerCosine.
 */
#include "detect/quadshape.h"

#include <algorithm>
#include <cmath>

namespace velmo {
namespace detail {

double extentAcross(const std::array<cv::Point2d, 4>& q, int k) {
    const cv::Point2d a = q[k], d = q[(k + 1) % 4] - a;
    const double length = std::hypot(d.x, d.y);
    if (length < 1e-9) return 0;
    auto distance = [&](cv::Point2d p) { return std::abs(d.x * (p.y - a.y) - d.y * (p.x - a.x)) / length; };
    return std::min(distance(q[(k + 2) % 4]), distance(q[(k + 3) % 4]));
}

double cornerCosine(const std::array<cv::Point2d, 4>& q, int k) {
    const cv::Point2d u = q[(k + 1) % 4] - q[k], v = q[(k + 3) % 4] - q[k];
    return u.dot(v) / std::max(1e-12, std::hypot(u.x, u.y) * std::hypot(v.x, v.y));
}

double shiftAllowed(const std::array<cv::Point2d, 4>& q, int k, double shift) {
    const double halfSine = std::sqrt(std::max(0.0, 0.5 * (1 - cornerCosine(q, k))));  // sin(angle / 2)
    // At 60 degrees the cosine is 0.5 and the half sine 0.5, so shift grows by 0.707 / 0.5 = 1.41;
    // the floor of 0.2 caps the growth near 3.5.
    return halfSine < std::sqrt(0.5) ? shift * std::sqrt(0.5) / std::max(halfSine, 0.2) : shift;
}

bool convexClockwise(const std::array<cv::Point2d, 4>& q) {
    for (int k = 0; k < 4; ++k) {
        const cv::Point2d a = q[(k + 1) % 4] - q[k], b = q[(k + 2) % 4] - q[(k + 1) % 4];
        // Zero fails too, so three corners in line or two neighbours that coincide are refused.
        if (a.x * b.y - a.y * b.x <= 0) return false;
    }
    return true;
}

}  // namespace detail
}  // namespace velmo
