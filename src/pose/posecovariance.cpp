#include "pose/posecovariance.h"

#include <algorithm>
#include <cmath>

#include "detect/quadshape.h"
#include "pose/lensprojection.h"

namespace velmo {
namespace detail {

namespace {

using Corners = std::array<cv::Point2d, 4>;

// Correction of the point noise measured by the side residual: see
// edgePointSigma and the covariance table (accuracy/pose_covariance).
constexpr double kPointNoiseFactor = 1.1;

// A blurred edge next to a border of few pixels is placed off the printed
// edge by the cells behind it (a light cell pulls it, a dark one does not),
// and near a corner by the neighbouring side: offsets that change from cell
// to cell along the side, so that the line fitted to it comes out shifted
// and turned, which its residual cannot show. The pull comes from the blur
// of the border's inner edge reaching into the window that balances each
// edge point (half a cell inwards). Measured at the ends of the fitted
// sides of noise-free renders (accuracy/pose_covariance --sides --csv: 20
// to 120 px, tilts 0 to 70 degrees, blur 0.4 to 1.2 px), the RMS of an
// end's offset follows the gap g between the window's inner end and the
// border's inner edge, in edge widths ((width across - window) /
// Detection::edgeWidth), and the corner's angle a at that end as
//   kEndPull exp(-(g / kEndPullGap)^2) (1 - kObtuseEnd cos a):
// at a square corner 0.15 px at g = 1.5, 0.08 at 2, 0.03 at 2.6, 0.01 at
// 3.2 (where the offsets that every side has, which its residual shows,
// take over), whatever the blur, tilt or size that gave g; twice as much
// at an obtuse corner (125 degrees) as at an acute one (55).
constexpr double kEndPull = 0.33;
constexpr double kEndPullGap = 1.73;
constexpr double kObtuseEnd = 0.48;
// The pull is mostly outwards (its mean is 0.4 to 0.8 of its RMS where it
// matters: a marker looks larger, more so towards its obtuse corners), and
// much of the rest is the same in every marker seen at the same angles
// (the corners of a board's markers are off alike, side by side: three
// quarters of the pull's variance in the renders, mean included), so that
// the errors of a board's markers add up in its pose instead of averaging
// out. So of an end's pull p, a part kOutwardPull p is one outward offset
// common to all ends of a pose's markers, and of the rest, of variance
// (1 - kOutwardPull^2) p^2, the share kAlikeShare is the same for the sides
// of its markers that run the same way in the image, the others are each
// side's own.
constexpr double kOutwardPull = 0.6;
constexpr double kAlikeShare = 0.6;
// The edge width assumed where a detection does not give one: that of a
// blur of about 1.2 px, the most the coverage table blurs.
constexpr double kUnmeasuredEdgeWidth = 1.1;

// How the edge search spreads its points along a side of length `length`
// whose marker is `across` pixels wide across it: it leaves out the ends,
// where the neighbouring side crosses its profiles, and takes about one
// point per pixel of the rest, 4 to 32; each point balances the rise over
// a window of half a cell either side of it.
struct SideSampling {
    int points;
    double span;  // length of side the points cover
    double window;  // half-width of the window that balances each edge point
};

SideSampling sideSampling(double length, double across) {
    const double half = std::clamp(0.5 * across / 7, 0.85, 3.0);
    const double skip = std::max(half + 1.5, 0.08 * length);
    const double span = std::max(length - 2 * skip, 0.25 * length);
    return {std::clamp(static_cast<int>(span), 4, 32), span, half};
}

SideSampling sideSampling(const Corners& q, int k) {
    const double across = std::min(cv::norm(q[(k + 3) % 4] - q[k]), cv::norm(q[(k + 2) % 4] - q[(k + 1) % 4]));
    return sideSampling(cv::norm(q[(k + 1) % 4] - q[k]), across);
}

// The width of the border across side k, pixels: a seventh of the
// quadrilateral's height over the side, from the neighbouring sides.
double borderWidthAcross(const Corners& q, int k) {
    const cv::Point2d d = q[(k + 1) % 4] - q[k];
    const cv::Point2d normal = cv::Point2d(d.y, -d.x) / std::max(cv::norm(d), 1e-9);
    const double before = std::abs(normal.dot(q[(k + 3) % 4] - q[k]));
    const double after = std::abs(normal.dot(q[(k + 2) % 4] - q[(k + 1) % 4]));
    return 0.5 * (before + after) / 7;
}

// The unit direction of side k, from corner k to k + 1.
cv::Point2d sideDirection(const Corners& q, int k) {
    const cv::Point2d d = q[(k + 1) % 4] - q[k];
    return d / std::max(cv::norm(d), 1e-12);
}

// Rows of the corner displacement by the line errors: line k moves by
// e_k(s) = u_k + v_k s along its outward normal, s measured from the
// side's middle towards its end; corner k is where sides k - 1 and k meet.
cv::Matx<double, 8, 8> cornersByLineErrors(const Corners& q) {
    cv::Matx<double, 8, 8> A = cv::Matx<double, 8, 8>::zeros();
    std::array<cv::Vec2d, 4> normal;
    std::array<double, 4> halfLength;
    for (int k = 0; k < 4; ++k) {
        const cv::Point2d d = q[(k + 1) % 4] - q[k];
        const double length = std::max(cv::norm(d), 1e-9);
        normal[k] = cv::Vec2d(d.y, -d.x) / length;  // outward for a clockwise quadrilateral, y down
        halfLength[k] = length / 2;
    }
    for (int k = 0; k < 4; ++k) {
        const int before = (k + 3) % 4;
        const cv::Matx22d M(normal[before][0], normal[before][1], normal[k][0], normal[k][1]);
        cv::Matx22d Minv;
        if (cv::invert(M, Minv, cv::DECOMP_LU) == 0) continue;
        // n_before . dc = u_before + v_before * (+L/2); n_k . dc = u_k + v_k * (-L/2)
        for (int r = 0; r < 2; ++r) {
            A(2 * k + r, 2 * before) = Minv(r, 0);
            A(2 * k + r, 2 * before + 1) = Minv(r, 0) * halfLength[before];
            A(2 * k + r, 2 * k) = Minv(r, 1);
            A(2 * k + r, 2 * k + 1) = -Minv(r, 1) * halfLength[k];
        }
    }
    return A;
}

}  // namespace

CornerNoise sideFitCornerNoise(const Corners& corners, double pointSigma, double edgeWidth) {
    const cv::Matx<double, 8, 8> A = cornersByLineErrors(corners);
    cv::Matx<double, 8, 8> D = cv::Matx<double, 8, 8>::zeros();
    cv::Matx<double, 8, kSharedOffsets> lineShared = cv::Matx<double, 8, kSharedOffsets>::zeros();
    const double variance = pointSigma * pointSigma;
    const double width = edgeWidth > 0 ? edgeWidth : kUnmeasuredEdgeWidth;
    const double rest = 1 - kOutwardPull * kOutwardPull;
    const double own = rest * (1 - kAlikeShare), shared = std::sqrt(rest * kAlikeShare);
    for (int k = 0; k < 4; ++k) {
        const SideSampling s = sideSampling(corners, k);
        const double n = s.points;
        // Evenly spread points: sum of squared distances from their middle.
        const double spread = s.span * s.span * (n * n - 1) / (12 * n);
        const double gap = std::max(borderWidthAcross(corners, k) - s.window, 0.0) / width / kEndPullGap;
        const double pull = kEndPull * std::exp(-gap * gap);
        // The pull at the side's start (corner k) and end (corner k + 1).
        const double start = pull * (1 - kObtuseEnd * cornerCosine(corners, k));
        const double end = pull * (1 - kObtuseEnd * cornerCosine(corners, (k + 1) % 4));
        // Independent end offsets a, b: the line's offset (a + b) / 2 at its
        // middle, its slope (b - a) / L.
        const double length = std::max(cv::norm(corners[(k + 1) % 4] - corners[k]), 1e-9);
        const double startVar = own * start * start, endVar = own * end * end;
        D(2 * k, 2 * k) = variance / n + (startVar + endVar) / 4;
        D(2 * k + 1, 2 * k + 1) = variance / spread + (startVar + endVar) / (length * length);
        D(2 * k, 2 * k + 1) = D(2 * k + 1, 2 * k) = (endVar - startVar) / (2 * length);
        // The shared offsets of the start and of the end, one column each.
        lineShared(2 * k, 2 * k) = shared * start / 2;
        lineShared(2 * k + 1, 2 * k) = -shared * start / length;
        lineShared(2 * k, 2 * k + 1) = shared * end / 2;
        lineShared(2 * k + 1, 2 * k + 1) = shared * end / length;
        lineShared(2 * k, 8) = kOutwardPull * (start + end) / 2;
        lineShared(2 * k + 1, 8) = kOutwardPull * (end - start) / length;
    }
    return {A * D * A.t(), A * lineShared};
}

cv::Matx<double, 8, 8> sideFitCornerCovariance(const Corners& corners, double pointSigma, double edgeWidth) {
    const CornerNoise noise = sideFitCornerNoise(corners, pointSigma, edgeWidth);
    return noise.covariance + noise.shared * noise.shared.t();
}

double edgePointSigma(double sideResidual, const Corners& corners) {
    double points = 0;
    for (int k = 0; k < 4; ++k) points += sideSampling(corners, k).points / 4.0;
    return kPointNoiseFactor * sideResidual * std::sqrt(points / std::max(points - 2, 1.0));
}

cv::Matx66d poseCovariance(const std::vector<cv::Point3d>& object, const Pose& pose, const Camera& camera,
                           const std::vector<CornerNoise>& cornerNoise) {
    CV_Assert(object.size() == 4 * cornerNoise.size());
    // The points turned into the camera's axes and projected at rotation 0:
    // the Jacobian by the rotation vector is then that of a small rotation
    // about the camera's axes, applied after the pose's rotation.
    const cv::Matx33d R = pose.rotation();
    std::vector<cv::Point3d> turned;
    turned.reserve(object.size());
    for (const cv::Point3d& p : object) turned.push_back(cv::Point3d(R * cv::Vec3d(p.x, p.y, p.z)));
    cv::Mat J;
    projectThroughLens(turned, cv::Vec3d(0, 0, 0), pose.tvec, camera, &J);
    J.convertTo(J, CV_64F);
    cv::Matx66d H = cv::Matx66d::zeros(), middle = cv::Matx66d::zeros();
    cv::Matx<double, 6, kSharedOffsets> shared = cv::Matx<double, 6, kSharedOffsets>::zeros();
    for (size_t m = 0; m < cornerNoise.size(); ++m) {
        cv::Matx<double, 8, 6> Jm;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 6; ++c) Jm(r, c) = J.at<double>(static_cast<int>(8 * m) + r, c);
        H += Jm.t() * Jm;
        middle += Jm.t() * cornerNoise[m].covariance * Jm;
        shared += Jm.t() * cornerNoise[m].shared;
    }
    middle += shared * shared.t();
    cv::Matx66d Hinv;
    if (cv::invert(H, Hinv, cv::DECOMP_SVD) == 0 || !cv::checkRange(Hinv)) return cv::Matx66d::zeros();
    const cv::Matx66d C = Hinv * middle * Hinv;
    return 0.5 * (C + C.t());
}

std::vector<CornerNoise> cornerNoises(const std::vector<cv::Point2d>& image, const std::vector<EdgeMeasures>& edges,
                                      const Pose& pose) {
    CV_Assert(image.size() == 4 * edges.size());
    const double points = static_cast<double>(image.size());
    const double dof = std::max(2 * points - 6, 1.0);
    const double residualSigma = std::sqrt(points * pose.reprojectionError * pose.reprojectionError / dof);
    const double fallback = std::max(residualSigma, kLeastCornerSigma);
    std::vector<CornerNoise> noises;
    noises.reserve(edges.size());
    std::array<cv::Point2d, 4> directions;  // of the first marker's sides
    for (size_t m = 0; m < edges.size(); ++m) {
        const Corners q = {image[4 * m], image[4 * m + 1], image[4 * m + 2], image[4 * m + 3]};
        const double residual = edges[m].sideResidual, width = edges[m].edgeWidth;
        if (!(residual > 0 && std::isfinite(residual))) {
            noises.push_back({cv::Matx<double, 8, 8>::eye() * (fallback * fallback), {}});
            continue;
        }
        const CornerNoise own = sideFitCornerNoise(q, edgePointSigma(residual, q), std::isfinite(width) ? width : 0);
        if (m == 0)
            for (int k = 0; k < 4; ++k) directions[k] = sideDirection(q, k);
        // Each side's shared offsets go with the first marker's side that
        // runs most nearly the same way.
        CornerNoise noise{own.covariance, {}};
        for (int r = 0; r < 8; ++r) noise.shared(r, 8) = own.shared(r, 8);
        for (int k = 0; k < 4; ++k) {
            int like = 0;
            for (int c = 1; c < 4; ++c)
                if (sideDirection(q, k).dot(directions[c]) > sideDirection(q, k).dot(directions[like])) like = c;
            for (int r = 0; r < 8; ++r)
                for (int e = 0; e < 2; ++e) noise.shared(r, 2 * like + e) += own.shared(r, 2 * k + e);
        }
        noises.push_back(noise);
    }
    return noises;
}

void setCovariances(PlanarPose& planar, const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
                    const std::vector<EdgeMeasures>& edges, const Camera& camera) {
    for (Pose& pose : planar.solutions)
        pose.covariance = poseCovariance(object, pose, camera, cornerNoises(image, edges, pose));
}

}  // namespace detail
}  // namespace velmo
