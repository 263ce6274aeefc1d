/*
 * Turns a marker's four corners into candidate poses with covariances and holds the geometry
 * helpers around them. estimateMarkerPose scales the camera to the image, solves the square,
 * attaches covariances and, given an earlier pose, lets choosePreviousPose set the index that
 * PlanarPose::pose later reads. Conversions between the two marker frames change only the
 * rotation.
 */
#include "pose.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>

#include "support/errors.h"
#include "pose/lensprojection.h"
#include "pose/planarsolver.h"
#include "pose/posecovariance.h"

namespace velmo {

cv::Matx33d Pose::rotation() const {
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    return R;
}

cv::Matx44d Pose::matrix() const {
    const cv::Matx33d R = rotation();
    return cv::Matx44d(R(0, 0), R(0, 1), R(0, 2), tvec[0], R(1, 0), R(1, 1), R(1, 2), tvec[1], R(2, 0), R(2, 1),
                       R(2, 2), tvec[2], 0, 0, 0, 1);
}

// Swapping x and y alone would be a reflection; negating z as well brings the determinant to +1,
// so cv::Rodrigues can express the result.
cv::Matx33d classicFrameToPoseFrame() { return cv::Matx33d(0, 1, 0, 1, 0, 0, 0, 0, -1); }

namespace {

// Translation, error and covariance carry over: the frames share an origin, and the covariance
// describes rotations applied to the left of R, which a factor on the right leaves alone.
Pose withRotation(const Pose& p, const cv::Matx33d& R) {
    Pose out = p;
    cv::Rodrigues(R, out.rvec);
    return out;
}

}  // namespace

Pose toClassicFrame(const Pose& pose) { return withRotation(pose, pose.rotation() * classicFrameToPoseFrame()); }

Pose fromClassicFrame(const Pose& classic) {
    return withRotation(classic, classic.rotation() * classicFrameToPoseFrame());
}

double rotationDistanceDeg(const Pose& a, const Pose& b) {
    const cv::Matx33d d = a.rotation().t() * b.rotation();
    // The trace is 1 + 2 cos(angle), so a trace of 1 gives 90 degrees. Rounding can push the
    // cosine past 1, where acos returns NaN.
    const double c = std::clamp((cv::trace(d) - 1) / 2, -1.0, 1.0);
    return std::acos(c) * 180 / CV_PI;
}

const Pose& PlanarPose::pose() const {
    if (solutions.empty()) VELMO_THROW(cv::Error::StsError, "no pose: nothing was solved", "velmo::PlanarPose::pose");
    return solutions[std::clamp(chosen, 0, static_cast<int>(solutions.size()) - 1)];
}

void choosePreviousPose(PlanarPose& planar, const PreviousPose& previous) {
    planar.chosen = 0;
    if (planar.solutions.size() < 2) return;
    const Pose& best = planar.solutions[0];
    const Pose& other = planar.solutions[1];
    const bool otherNearer = rotationDistanceDeg(other, previous.pose) < rotationDistanceDeg(best, previous.pose);
    // With errors of 0.4 and 1.2 pixels and tolerance 1, the second solution wins if nearer (1.2
    // <= 1.4); equal distances keep the first.
    if (otherNearer && other.reprojectionError <= best.reprojectionError + previous.tolerance) planar.chosen = 1;
}

std::array<cv::Point2f, 4> outsetCorners(const std::array<cv::Point2f, 4>& corners, double outward) {
    cv::Point2d centre(0, 0);
    for (const cv::Point2f& c : corners) centre += cv::Point2d(c) * 0.25;
    cv::Vec3d sides[4];
    for (int k = 0; k < 4; ++k) {
        const cv::Point2d a = corners[k], b = corners[(k + 1) % 4];
        // The cross product of two homogeneous points is the line through them; dividing by its
        // normal's length turns line[2] into pixels.
        cv::Vec3d line = cv::Vec3d(a.x, a.y, 1).cross(cv::Vec3d(b.x, b.y, 1));
        const double length = std::hypot(line[0], line[1]);
        if (!(length > 0)) return corners;
        line /= length;
        // Signed distance negative inside the quadrilateral.
        if (line[0] * centre.x + line[1] * centre.y + line[2] > 0) line = -line;
        // The side x - 10 = 0 moved out by 0.5 becomes x - 10.5 = 0.
        line[2] -= outward;
        sides[k] = line;
    }
    std::array<cv::Point2f, 4> moved;
    for (int k = 0; k < 4; ++k) {
        // Side k joins corners k and k + 1, so corner 0 is where sides 3 and 0 meet.
        const cv::Vec3d p = sides[(k + 3) % 4].cross(sides[k]);
        if (!(std::abs(p[2]) > 1e-12)) return corners;
        moved[k] = cv::Point2f(static_cast<float>(p[0] / p[2]), static_cast<float>(p[1] / p[2]));
    }
    return moved;
}

std::vector<cv::Point2d> projectPoints(const std::vector<cv::Point3d>& points, const Pose& pose, const Camera& camera) {
    return detail::projectThroughLens(points, pose.rvec, pose.tvec, camera);
}

MarkerPose estimateMarkerPose(const Detection& marker, double markerSide, const Camera& camera, cv::Size imageSize,
                              const PreviousPose* previous) {
    const char* fn = "velmo::estimateMarkerPose";
    if (!(markerSide > 0) || !std::isfinite(markerSide))
        VELMO_THROW(cv::Error::StsBadArg, "markerSide must be positive and finite", fn);
    const Camera cam = camera.forImage(imageSize);
    const std::vector<cv::Point2d> corners(marker.corners.begin(), marker.corners.end());
    for (const cv::Point2d& p : corners)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            VELMO_THROW(cv::Error::StsBadArg, "marker corners must be finite", fn);

    MarkerPose result;
    result.id = marker.id;
    // Assigns only the PlanarPose part, so the id set above stays.
    static_cast<PlanarPose&>(result) = detail::solveSquare(corners, markerSide, cam);
    const double h = markerSide / 2;
    const std::vector<cv::Point3d> square = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
    detail::setCovariances(result, square, corners, {{marker.sideResidual, marker.edgeWidth}}, cam);
    if (previous) choosePreviousPose(result, *previous);
    return result;
}

std::vector<MarkerPose> estimateMarkerPoses(const std::vector<Detection>& markers, double markerSide,
                                            const Camera& camera, cv::Size imageSize) {
    // Scaling before the loop applies the image size check even to an empty list.
    const Camera cam = camera.forImage(imageSize);
    std::vector<MarkerPose> poses;
    poses.reserve(markers.size());
    for (const Detection& d : markers) poses.push_back(estimateMarkerPose(d, markerSide, cam, imageSize));
    return poses;
}

}  // namespace velmo
