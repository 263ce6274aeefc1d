#ifndef VELMO_DETAIL_POSECOVARIANCE_H
#define VELMO_DETAIL_POSECOVARIANCE_H

// Internal: the covariance of a pose from the noise of the corners it was
// solved from (see Pose::covariance for the frame and units).

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "camera.h"
#include "pose.h"

namespace velmo {
namespace detail {

/// What a detection measured on its edges (Detection::sideResidual and
/// edgeWidth); 0 where it did not.
struct EdgeMeasures {
    double sideResidual = 0;
    double edgeWidth = 0;
};

/// Covariance of a marker's corners, 8 x 8 (x0 y0 x1 y1 ... in the order
/// given, clockwise in the image), when each corner is where the lines fitted
/// to its two sides meet and the edge points of every side lie off the true
/// side by independent noise of standard deviation `pointSigma` pixels. The
/// points are spread along each side as the edge search spreads them (its
/// middle, up to 32 points, about one per pixel), so a line's offset and
/// slope are known to pointSigma / sqrt(n) and pointSigma / sqrt(S), S the
/// spread of the points along it; neighbouring corners share a side and are
/// correlated through it. Each side's two ends may also lie off the true
/// side where its border is narrow against the edges' width `edgeWidth`
/// (pixels, Detection::edgeWidth; 0: unmeasured, taken as a blur of about
/// 1.2 px): a blurred edge is pulled by the cells behind it (see
/// posecovariance.cpp), which shifts and turns the line.
cv::Matx<double, 8, 8> sideFitCornerCovariance(const std::array<cv::Point2d, 4>& corners, double pointSigma,
                                               double edgeWidth = 0);

/// The standard deviation of the edge points that a Detection's
/// sideResidual stands for: the residual of a line fit of n points leaves
/// n - 2 degrees of freedom, and the edge search's points are not
/// independent of their neighbours (see the covariance table in accuracy/).
double edgePointSigma(double sideResidual, const std::array<cv::Point2d, 4>& corners);

/// The offsets that the markers of one pose share: the start and the end of
/// each of four directions of sides, then one outwards at every end.
constexpr int kSharedOffsets = 9;

/// The noise of a marker's corners (x0 y0 x1 y1 ...): a covariance of its
/// own, and `shared`: column j the corners' displacement by the j-th shared
/// offset (of unit standard deviation; column 2 k + e for the start, e = 0,
/// or the end, e = 1, of the k-th direction, column 8 outwards), the same
/// offset for every marker of one pose, so that their errors add up instead
/// of averaging out. The corners' covariance is covariance + shared shared'.
struct CornerNoise {
    cv::Matx<double, 8, 8> covariance;
    cv::Matx<double, 8, kSharedOffsets> shared = cv::Matx<double, 8, kSharedOffsets>::zeros();
};

/// sideFitCornerCovariance split into the sides' own noise and most of the
/// pull of blurred narrow borders, which markers seen at the same angles
/// share (columns by the marker's own sides, k from corner k to k + 1).
CornerNoise sideFitCornerNoise(const std::array<cv::Point2d, 4>& corners, double pointSigma, double edgeWidth);

/// Covariance (Pose::covariance) of `pose`, solved by least squares on the
/// unweighted reprojection errors of `object` against image points with the
/// noise `cornerNoise`, one per four consecutive points (a marker's
/// corners): C the block-diagonal covariance of the markers' own noise plus
/// G G', G the markers' shared displacements stacked (8N x 8). With J
/// the Jacobian of the projections by (rotation, translation), H = J'J:
/// H^-1 J' C J H^-1, which is sigma^2 H^-1 for independent corners of
/// standard deviation sigma. Zero when H is singular.
cv::Matx66d poseCovariance(const std::vector<cv::Point3d>& object, const Pose& pose, const Camera& camera,
                           const std::vector<CornerNoise>& cornerNoise);

/// The corner noise of each marker (four consecutive image points) of a
/// pose: from its side residual and edge width (edgePointSigma,
/// sideFitCornerNoise) where it has a residual (above 0), its shared
/// columns by the directions of the first such marker's sides; else independent
/// corners with the standard deviation that the pose's own reprojection
/// residual gives over all points, sqrt(sum r^2 / (2N - 6)), at least
/// kLeastCornerSigma.
std::vector<CornerNoise> cornerNoises(const std::vector<cv::Point2d>& image, const std::vector<EdgeMeasures>& edges,
                                      const Pose& pose);

/// The least corner standard deviation assumed without a side residual, pixels.
constexpr double kLeastCornerSigma = 0.05;

/// Sets the covariance of every solution of `planar` (cornerNoises, poseCovariance).
void setCovariances(PlanarPose& planar, const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
                    const std::vector<EdgeMeasures>& edges, const Camera& camera);

}  // namespace detail
}  // namespace velmo

#endif
