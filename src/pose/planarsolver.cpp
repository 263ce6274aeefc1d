#include "pose/planarsolver.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>

#include "pose/lensprojection.h"
#include "pose/straightsides.h"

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
        planar.ambiguity =
            solutions[1].reprojectionError > 0 ? solutions[0].reprojectionError / solutions[1].reprojectionError : 1.0;
    return planar;
}

// The pixel errors of a pose (rvec, tvec as six parameters) through the
// lens, for OpenCV's Levenberg-Marquardt solver.
class PixelErrors : public cv::LMSolver::Callback {
public:
    PixelErrors(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image, const Camera& camera)
        : object_(object), image_(image), camera_(camera) {}

    bool compute(cv::InputArray param, cv::OutputArray err, cv::OutputArray J) const override {
        const cv::Mat p = param.getMat();
        const cv::Vec3d rvec(p.at<double>(0), p.at<double>(1), p.at<double>(2));
        const cv::Vec3d tvec(p.at<double>(3), p.at<double>(4), p.at<double>(5));
        cv::Mat jacobian;
        const std::vector<cv::Point2d> projected =
            projectThroughLens(object_, rvec, tvec, camera_, J.needed() ? &jacobian : nullptr);
        err.create(static_cast<int>(2 * object_.size()), 1, CV_64F);
        cv::Mat e = err.getMat();
        for (size_t i = 0; i < object_.size(); ++i) {
            e.at<double>(static_cast<int>(2 * i)) = projected[i].x - image_[i].x;
            e.at<double>(static_cast<int>(2 * i + 1)) = projected[i].y - image_[i].y;
        }
        if (J.needed()) jacobian.copyTo(J);
        return cv::checkRange(e);
    }

private:
    const std::vector<cv::Point3d>& object_;
    const std::vector<cv::Point2d>& image_;
    const Camera& camera_;
};

constexpr int kRefineIterations = 20;

// OpenCV's pose refinement knows the standard model only; a fisheye pose is
// refined on the same pixel errors by the general solver.
void refineThroughFisheye(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
                          const Camera& camera, cv::Mat& rvec, cv::Mat& tvec) {
    cv::Mat param(6, 1, CV_64F);
    rvec.reshape(1, 3).copyTo(param.rowRange(0, 3));
    tvec.reshape(1, 3).copyTo(param.rowRange(3, 6));
    cv::LMSolver::create(cv::makePtr<PixelErrors>(object, image, camera), kRefineIterations)->run(param);
    param.rowRange(0, 3).copyTo(rvec);
    param.rowRange(3, 6).copyTo(tvec);
}

// Both solutions of OpenCV's planar solvers (`method`); a fisheye camera's
// image points go in as normalized coordinates of an ideal camera.
void planarSolutions(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
                     const Camera& camera, int method, std::vector<cv::Mat>& rvecs, std::vector<cv::Mat>& tvecs) {
    if (camera.model == LensModel::Fisheye)
        cv::solvePnPGeneric(object, normalizedPoints(image, camera), cv::Matx33d::eye(), cv::noArray(), rvecs, tvecs,
                            false, static_cast<cv::SolvePnPMethod>(method));
    else
        cv::solvePnPGeneric(object, image, camera.matrix, camera.distortionMat(), rvecs, tvecs, false,
                            static_cast<cv::SolvePnPMethod>(method));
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

double reprojectionRms(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image, const Pose& pose,
                       const Camera& camera) {
    if (object.empty()) return 0;
    const std::vector<cv::Point2d> projected = projectThroughLens(object, pose.rvec, pose.tvec, camera);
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
    if (camera.model == LensModel::Fisheye)
        refineThroughFisheye(object, image, camera, rvec, tvec);
    else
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

namespace {

PlanarPose solveSquareOnce(const std::vector<cv::Point2d>& corners, double side, const Camera& camera) {
    const double h = side / 2;
    // OpenCV's square solver takes the corners (-h, h), (h, h), (h, -h),
    // (-h, -h): in the pose frame (y down) those are bottom-left,
    // bottom-right, top-right and top-left, so the solution comes out in the
    // pose frame directly.
    const std::vector<cv::Point3d> solverSquare = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
    const std::vector<cv::Point2d> solverImage = {corners[3], corners[2], corners[1], corners[0]};
    std::vector<cv::Mat> rvecs, tvecs;
    planarSolutions(solverSquare, solverImage, camera, cv::SOLVEPNP_IPPE_SQUARE, rvecs, tvecs);
    const std::vector<cv::Point3d> square = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
    return refineAll(square, corners, rvecs, tvecs, camera);
}

// A fisheye lens bends the sides of a marker, and corners found where
// straight lines along them meet lie off the corners' images: the
// corners are corrected by the offsets at the first pose and solved again.
PlanarPose withBentSides(const PlanarPose& first, const std::vector<cv::Point3d>& object,
                         const std::vector<cv::Point2d>& image, const Camera& camera,
                         PlanarPose (*solve)(const std::vector<cv::Point3d>&, const std::vector<cv::Point2d>&,
                                             const Camera&)) {
    if (camera.model != LensModel::Fisheye || first.empty()) return first;
    const Pose& best = first.solutions[0];
    const PlanarPose again =
        solve(object, withoutStraightSideOffsets(image, object, best.rvec, best.tvec, camera), camera);
    return again.empty() ? first : again;
}

PlanarPose squareOfObject(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
                          const Camera& camera) {
    return solveSquareOnce(image, 2 * object[1].x, camera);
}

}  // namespace

PlanarPose solveSquare(const std::vector<cv::Point2d>& corners, double side, const Camera& camera) {
    const double h = side / 2;
    const std::vector<cv::Point3d> square = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
    return withBentSides(solveSquareOnce(corners, side, camera), square, corners, camera, squareOfObject);
}

PlanarPose solvePlane(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
                      const Camera& camera) {
    std::vector<cv::Mat> rvecs, tvecs;
    planarSolutions(object, image, camera, cv::SOLVEPNP_IPPE, rvecs, tvecs);
    return refineAll(object, image, rvecs, tvecs, camera);
}

PlanarPose solveMarkerCorners(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
                              const Camera& camera) {
    return withBentSides(solvePlane(object, image, camera), object, image, camera, solvePlane);
}

}  // namespace detail
}  // namespace velmo
