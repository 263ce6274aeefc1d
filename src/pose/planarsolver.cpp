#include "pose/planarsolver.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>

namespace velmo {
namespace detail {

namespace {

// Refined solutions closer than this are one solution reached twice.
constexpr double kSameRotationDeg = 1e-3;

bool isFinite(const cv::Vec3d& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Sorts, drops a duplicate and states the ambiguity of refined solutions.
PlanarPose collect(std::vector<Pose> solutions) {
    solutions.erase(std::remove_if(solutions.begin(), solutions.end(),
                                   [](const Pose& p) {
                                       return !isFinite(p.rvec) || !isFinite(p.tvec) ||
                                              !std::isfinite(p.reprojectionError);
                                   }),
                    solutions.end());
    std::sort(solutions.begin(), solutions.end(),
              [](const Pose& a, const Pose& b) { return a.reprojectionError < b.reprojectionError; });
    if (solutions.size() == 2 && rotationDistanceDeg(solutions[0], solutions[1]) < kSameRotationDeg)
        solutions.pop_back();
    PlanarPose planar;
    planar.solutions = solutions;
    if (solutions.size() == 2)
        planar.ambiguity = solutions[1].reprojectionError > 0
                               ? solutions[0].reprojectionError / solutions[1].reprojectionError
                               : 1.0;
    return planar;
}

PlanarPose refineAll(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
                     const std::vector<cv::Mat>& rvecs, const std::vector<cv::Mat>& tvecs, const Camera& camera) {
    std::vector<Pose> starts, solutions;
    for (size_t i = 0; i < rvecs.size() && i < tvecs.size(); ++i) {
        Pose start;
        start.rvec = cv::Vec3d(rvecs[i].reshape(1, 3));
        start.tvec = cv::Vec3d(tvecs[i].reshape(1, 3));
        if (!isFinite(start.rvec) || !isFinite(start.tvec)) continue;
        starts.push_back(start);
        solutions.push_back(refinePose(object, image, start, camera));
    }
    // Under strong perspective the flipped solution need not be a minimum
    // of its own, and its refinement ends at the other one. The flip is
    // still what the corners allow: it is kept as the solver gave it.
    if (solutions.size() == 2 && rotationDistanceDeg(solutions[0], solutions[1]) < kSameRotationDeg) {
        for (Pose& start : starts) start.reprojectionError = reprojectionRms(object, image, start, camera);
        const int flipped = starts[0].reprojectionError <= starts[1].reprojectionError ? 1 : 0;
        solutions[flipped] = starts[flipped];
    }
    return collect(solutions);
}

}  // namespace

double reprojectionRms(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
                       const Pose& pose, const Camera& camera) {
    if (object.empty()) return 0;
    const std::vector<cv::Point2d> projected = projectPoints(object, pose, camera);
    double sum = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        const cv::Point2d d = projected[i] - image[i];
        sum += d.dot(d);
    }
    return std::sqrt(sum / image.size());
}

Pose refinePose(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image, const Pose& start,
                const Camera& camera) {
    cv::Mat rvec(start.rvec), tvec(start.tvec);
    rvec = rvec.clone();
    tvec = tvec.clone();
    cv::solvePnPRefineLM(object, image, camera.matrix, camera.distortionMat(), rvec, tvec);
    Pose refined;
    // The refinement may leave a rotation vector of many turns; the same
    // rotation is given with its angle in [0, pi].
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    cv::Rodrigues(R, refined.rvec);
    refined.tvec = cv::Vec3d(tvec);
    refined.reprojectionError = reprojectionRms(object, image, refined, camera);
    // The refinement never makes a solution worse than its start.
    Pose original = start;
    original.reprojectionError = reprojectionRms(object, image, start, camera);
    if (!isFinite(refined.rvec) || !isFinite(refined.tvec) ||
        !(refined.reprojectionError <= original.reprojectionError))
        return original;
    return refined;
}

PlanarPose solveSquare(const std::vector<cv::Point2d>& corners, double side, const Camera& camera) {
    const double h = side / 2;
    // OpenCV's square solver takes the corners (-h, h), (h, h), (h, -h),
    // (-h, -h): in the pose frame (y down) those are bottom-left,
    // bottom-right, top-right and top-left, so the solution comes out in the
    // pose frame directly.
    const std::vector<cv::Point3d> solverSquare = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
    const std::vector<cv::Point2d> solverImage = {corners[3], corners[2], corners[1], corners[0]};
    std::vector<cv::Mat> rvecs, tvecs;
    cv::solvePnPGeneric(solverSquare, solverImage, camera.matrix, camera.distortionMat(), rvecs, tvecs, false,
                        cv::SOLVEPNP_IPPE_SQUARE);
    const std::vector<cv::Point3d> square = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
    return refineAll(square, corners, rvecs, tvecs, camera);
}

PlanarPose solvePlane(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
                      const Camera& camera) {
    std::vector<cv::Mat> rvecs, tvecs;
    cv::solvePnPGeneric(object, image, camera.matrix, camera.distortionMat(), rvecs, tvecs, false,
                        cv::SOLVEPNP_IPPE);
    return refineAll(object, image, rvecs, tvecs, camera);
}

}  // namespace detail
}  // namespace velmo
