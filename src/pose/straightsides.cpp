/*
 * Predicts how far a lens that bends a square's sides shifts corners found by intersecting fitted
 * lines. Each side is sampled in 3D, projected through the lens and fitted with a line;
 * neighbouring lines are intersected and the projected corner is subtracted. The offsets depend on
 * the pose, so a changed pose needs them computed again.
 */
#include "pose/straightsides.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "pose/lensprojection.h"

namespace velmo {
namespace detail {

namespace {

// The edge points the detector fits lines to lie along the middle of each
// side, clear of the corners by about a twelfth of it.
constexpr double kSideStart = 0.08;
constexpr int kSideSamples = 17;

// The line a x + b y = c through the points, total least squares.
cv::Vec3d fittedLine(const std::vector<cv::Point2d>& points) {
    cv::Vec4f l;
    std::vector<cv::Point2f> p(points.begin(), points.end());
    cv::fitLine(p, l, cv::DIST_L2, 0, 1e-6, 1e-6);
    // The fit gives a unit direction, then a point on the line; the direction turned by 90 degrees
    // is the normal (a, b).
    const double a = -l[1], b = l[0];
    return cv::Vec3d(a, b, a * l[2] + b * l[3]);
}

bool meet(const cv::Vec3d& u, const cv::Vec3d& v, cv::Point2d& at) {
    const double det = u[0] * v[1] - u[1] * v[0];
    // For unit normals det is the sine of the angle between the lines; the negated test also
    // refuses NaN.
    if (!(std::abs(det) > 1e-12)) return false;
    at = cv::Point2d((u[2] * v[1] - u[1] * v[2]) / det, (u[0] * v[2] - u[2] * v[0]) / det);
    return std::isfinite(at.x) && std::isfinite(at.y);
}

}  // namespace

std::vector<cv::Point2d> straightSideOffsets(const std::vector<cv::Point3d>& object, const cv::Vec3d& rvec,
                                             const cv::Vec3d& tvec, const Camera& camera) {
    std::vector<cv::Point2d> offsets(object.size(), cv::Point2d(0, 0));
    const std::vector<cv::Point2d> corners = projectThroughLens(object, rvec, tvec, camera);
    for (size_t q = 0; q + 4 <= object.size(); q += 4) {
        cv::Vec3d sides[4];
        for (int k = 0; k < 4; ++k) {
            const cv::Point3d a = object[q + k], b = object[q + (k + 1) % 4];
            std::vector<cv::Point3d> along;
            // Both ends count: i = 0 lies at 0.08 of the side, i = 8 at 0.5, i = 16 at 0.92.
            for (int i = 0; i < kSideSamples; ++i)
                along.push_back(a + (b - a) * (kSideStart + (1 - 2 * kSideStart) * i / (kSideSamples - 1)));
            sides[k] = fittedLine(projectThroughLens(along, rvec, tvec, camera));
        }
        // Corner k ends side k - 1 and starts side k, so corner 0 joins sides 3 and 0. Without a
        // meeting point its offset stays 0.
        for (int k = 0; k < 4; ++k) {
            cv::Point2d at;
            if (meet(sides[(k + 3) % 4], sides[k], at)) offsets[q + k] = at - corners[q + k];
        }
    }
    return offsets;
}

std::vector<cv::Point2d> withoutStraightSideOffsets(const std::vector<cv::Point2d>& image,
                                                    const std::vector<cv::Point3d>& object, const cv::Vec3d& rvec,
                                                    const cv::Vec3d& tvec, const Camera& camera) {
    const std::vector<cv::Point2d> offsets = straightSideOffsets(object, rvec, tvec, camera);
    std::vector<cv::Point2d> corrected = image;
    for (size_t i = 0; i < corrected.size() && i < offsets.size(); ++i) corrected[i] -= offsets[i];
    return corrected;
}

}  // namespace detail
}  // namespace velmo
