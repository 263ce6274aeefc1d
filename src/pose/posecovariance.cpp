#include "pose/posecovariance.h"

#include <algorithm>
#include <cmath>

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
// and turned, which its residual cannot show. Measured at the ends of the
// fitted sides of noise-free renders (accuracy/pose_covariance --sides),
// the two ends' offsets are much alike in size and as good as independent,
// and their RMS falls with the ratio r of the border's width across the
// side to the edges' width (Detection::edgeWidth) as
// kEndOffset exp(-(r / kEndOffsetRatio)^2): 0.24 px at r = 2.75, 0.15 at
// 3.75, 0.05 at 4.75, 0.02 at 6 and nothing to speak of beyond 7, whatever
// the blur, tilt or size that gave r.
constexpr double kEndOffset = 0.61;
constexpr double kEndOffsetRatio = 3.05;
// Of that RMS, the part that is the same at every end, outwards (the mean
// offset is 0.6 to 0.65 of the RMS where the offsets matter): it makes a
// marker look larger, and a board's markers alike, so it is shared by all
// the corners of a pose rather than drawn for each side.
constexpr double kSharedEndOffset = 0.6;
// The edge width assumed where a detection does not give one: that of a
// blur of about 1.2 px, the most the coverage table blurs.
constexpr double kUnmeasuredEdgeWidth = 1.1;

// How the edge search spreads its points along a side of length `length`
// whose marker is `across` pixels wide across it: it leaves out the ends,
// where the neighbouring side crosses its profiles, and takes about one
// point per pixel of the rest, 4 to 32.
struct SideSampling {
    int points;
    double span;  // length of side the points cover
    double cell;  // width of the border across the side
};

SideSampling sideSampling(double length, double across) {
    const double half = std::clamp(0.5 * across / 7, 0.85, 3.0);
    const double skip = std::max(half + 1.5, 0.08 * length);
    const double span = std::max(length - 2 * skip, 0.25 * length);
    return {std::clamp(static_cast<int>(span), 4, 32), span, across / 7};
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
    cv::Vec<double, 8> outwards = cv::Vec<double, 8>::all(0);
    const double variance = pointSigma * pointSigma;
    const double width = edgeWidth > 0 ? edgeWidth : kUnmeasuredEdgeWidth;
    const double own = 1 - kSharedEndOffset * kSharedEndOffset;
    for (int k = 0; k < 4; ++k) {
        const SideSampling s = sideSampling(corners, k);
        const double n = s.points;
        // Evenly spread points: sum of squared distances from their middle.
        const double spread = s.span * s.span * (n * n - 1) / (12 * n);
        const double ratio = borderWidthAcross(corners, k) / width / kEndOffsetRatio;
        const double end = kEndOffset * std::exp(-ratio * ratio);
        // Independent end offsets a, b of the side's own part: offset
        // (a + b) / 2, slope (b - a) / L; the shared part moves it outwards.
        const double length = std::max(cv::norm(corners[(k + 1) % 4] - corners[k]), 1e-9);
        D(2 * k, 2 * k) = variance / n + 0.5 * own * end * end;
        D(2 * k + 1, 2 * k + 1) = variance / spread + 2 * own * end * end / (length * length);
        outwards[2 * k] = kSharedEndOffset * end;
    }
    return {A * D * A.t(), A * outwards};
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
    cv::Vec6d shared = cv::Vec6d::all(0);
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
    for (size_t m = 0; m < edges.size(); ++m) {
        const Corners q = {image[4 * m], image[4 * m + 1], image[4 * m + 2], image[4 * m + 3]};
        const double residual = edges[m].sideResidual, width = edges[m].edgeWidth;
        if (residual > 0 && std::isfinite(residual))
            noises.push_back(sideFitCornerNoise(q, edgePointSigma(residual, q), std::isfinite(width) ? width : 0));
        else
            noises.push_back({cv::Matx<double, 8, 8>::eye() * (fallback * fallback), cv::Vec<double, 8>::all(0)});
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
