#include "pose.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>

#include "planarsolver.h"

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

cv::Matx33d classicFrameToPoseFrame() { return cv::Matx33d(0, 1, 0, 1, 0, 0, 0, 0, -1); }

namespace {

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
    const double c = std::clamp((cv::trace(d) - 1) / 2, -1.0, 1.0);
    return std::acos(c) * 180 / CV_PI;
}

const Pose& PlanarPose::pose() const {
    if (solutions.empty())
        throw cv::Exception(cv::Error::StsError, "no pose: nothing was solved", "velmo::PlanarPose::pose", __FILE__,
                            __LINE__);
    return solutions[std::clamp(chosen, 0, static_cast<int>(solutions.size()) - 1)];
}

void choosePreviousPose(PlanarPose& planar, const PreviousPose& previous) {
    planar.chosen = 0;
    if (planar.solutions.size() < 2) return;
    const Pose& best = planar.solutions[0];
    const Pose& other = planar.solutions[1];
    const bool otherNearer = rotationDistanceDeg(other, previous.pose) < rotationDistanceDeg(best, previous.pose);
    if (otherNearer && other.reprojectionError <= best.reprojectionError + previous.tolerance) planar.chosen = 1;
}

std::vector<cv::Point2d> projectPoints(const std::vector<cv::Point3d>& points, const Pose& pose,
                                       const Camera& camera) {
    std::vector<cv::Point2d> image;
    if (points.empty()) return image;
    cv::projectPoints(points, pose.rvec, pose.tvec, camera.matrix, camera.distortionMat(), image);
    return image;
}

MarkerPose estimateMarkerPose(const Detection& marker, double markerSide, const Camera& camera, cv::Size imageSize,
                              const PreviousPose* previous) {
    const char* fn = "velmo::estimateMarkerPose";
    if (!(markerSide > 0) || !std::isfinite(markerSide))
        throw cv::Exception(cv::Error::StsBadArg, "markerSide must be positive and finite", fn, __FILE__, __LINE__);
    const Camera cam = camera.forImage(imageSize);
    const std::vector<cv::Point2d> corners(marker.corners.begin(), marker.corners.end());
    for (const cv::Point2d& p : corners)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            throw cv::Exception(cv::Error::StsBadArg, "marker corners must be finite", fn, __FILE__, __LINE__);

    MarkerPose result;
    result.id = marker.id;
    static_cast<PlanarPose&>(result) = solveSquare(corners, markerSide, cam);
    if (previous) choosePreviousPose(result, *previous);
    return result;
}

std::vector<MarkerPose> estimateMarkerPoses(const std::vector<Detection>& markers, double markerSide,
                                            const Camera& camera, cv::Size imageSize) {
    const Camera cam = camera.forImage(imageSize);
    std::vector<MarkerPose> poses;
    poses.reserve(markers.size());
    for (const Detection& d : markers) poses.push_back(estimateMarkerPose(d, markerSide, cam, imageSize));
    return poses;
}

}  // namespace velmo
