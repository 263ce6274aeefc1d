#include "pose/calibrationsolve.h"

#include <cmath>

#include <opencv2/calib3d.hpp>

#include "pose/calibrationdeviations.h"
#include "pose/straightsides.h"

namespace velmo {
namespace detail {

namespace {

std::vector<double> valuesOf(const cv::Mat& m) {
    cv::Mat d;
    m.convertTo(d, CV_64F);
    d = d.reshape(1, 1).clone();
    return std::vector<double>(d.begin<double>(), d.end<double>());
}

double rmsOf(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const cv::Point2f d = a[i] - b[i];
        sum += d.x * d.x + d.y * d.y;
    }
    return a.empty() ? 0 : std::sqrt(sum / a.size());
}

void fillViewErrors(const CalibrationPoints& points, LensModel model, CalibrationSolution& s) {
    s.perView.clear();
    double sum = 0;
    size_t count = 0;
    for (size_t v = 0; v < points.object.size(); ++v) {
        const std::vector<cv::Point2f> p =
            projectThroughLens(points.object[v], s.rvecs[v], s.tvecs[v], s.K, s.D, model);
        const double e = rmsOf(p, points.image[v]);
        s.perView.push_back(e);
        sum += e * e * p.size();
        count += p.size();
    }
    s.rms = count ? std::sqrt(sum / count) : 0;
}

}  // namespace

CalibrationSolution solveStandard(const CalibrationPoints& points, cv::Size imageSize, int flags) {
    cv::Mat K = cv::Mat::eye(3, 3, CV_64F), D, stdIntrinsics, stdExtrinsics, perView;
    std::vector<cv::Mat> rvecs, tvecs;
    CalibrationSolution s;
    s.rms = cv::calibrateCamera(points.object, points.image, imageSize, K, D, rvecs, tvecs, stdIntrinsics,
                                stdExtrinsics, perView, flags);
    s.K = cv::Matx33d(valuesOf(K).data());
    s.D = valuesOf(D);
    // OpenCV may hand back more coefficients than the flags' model has, all 0.
    const size_t count = (flags & cv::CALIB_TILTED_MODEL)       ? 14
                         : (flags & cv::CALIB_THIN_PRISM_MODEL) ? 12
                         : (flags & cv::CALIB_RATIONAL_MODEL)   ? 8
                                                                : 5;
    if (s.D.size() > count) s.D.resize(count);
    for (size_t v = 0; v < rvecs.size(); ++v) {
        s.rvecs.push_back(cv::Vec3d(rvecs[v].reshape(1, 3)));
        s.tvecs.push_back(cv::Vec3d(tvecs[v].reshape(1, 3)));
    }
    s.perView = valuesOf(perView);
    // Not OpenCV's deviations (stdIntrinsics): its residual variance counts
    // points, not residuals (each deviation sqrt(2) too large), and the
    // pseudo-inverse of its unscaled normal matrix drops the directions the
    // views barely determine (the rational model's k1..k6 came out 100 to
    // 1000 times too certain). See calibrationdeviations.cpp.
    setStandardDeviations(points, flags, s);
    return s;
}

namespace {

CalibrationSolution fisheyeOnce(const CalibrationPoints& points, cv::Size imageSize, int flags) {
    std::vector<std::vector<cv::Point3d>> object;
    std::vector<std::vector<cv::Point2d>> image;
    for (size_t v = 0; v < points.object.size(); ++v) {
        object.emplace_back(points.object[v].begin(), points.object[v].end());
        image.emplace_back(points.image[v].begin(), points.image[v].end());
    }
    const int allFlags = flags | cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_FIX_SKEW;
    cv::Matx33d K = cv::Matx33d::eye();
    K(0, 2) = (imageSize.width - 1) * 0.5;
    K(1, 2) = (imageSize.height - 1) * 0.5;
    cv::Vec4d D(0, 0, 0, 0);
    std::vector<cv::Vec3d> rvecs, tvecs;
    const cv::TermCriteria stop(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-12);
    cv::fisheye::calibrate(object, image, imageSize, K, D, rvecs, tvecs, allFlags, stop);
    CalibrationSolution s;
    s.K = K;
    s.D = {D[0], D[1], D[2], D[3]};
    s.rvecs = rvecs;
    s.tvecs = tvecs;
    fillViewErrors(points, LensModel::Fisheye, s);
    setFisheyeDeviations(points, allFlags, s);
    return s;
}

// The detected corners are where straight lines along the markers' sides
// meet; a fisheye lens bends those sides, and the corners lie off the
// corners' images by up to a pixel, outward at the edge of the field, so
// the focal length came out small by ten standard deviations. Each round
// corrects the detected corners by the offsets at the last solution.
constexpr int kBentSideRounds = 2;

CalibrationPoints withoutBentSides(const CalibrationPoints& points, const CalibrationSolution& s, cv::Size imageSize) {
    Camera camera(s.K, s.D, imageSize);
    camera.model = LensModel::Fisheye;
    CalibrationPoints corrected = points;
    for (size_t v = 0; v < points.object.size(); ++v) {
        const std::vector<cv::Point3d> object(points.object[v].begin(), points.object[v].end());
        const std::vector<cv::Point2d> image(points.image[v].begin(), points.image[v].end());
        const std::vector<cv::Point2d> c = withoutStraightSideOffsets(image, object, s.rvecs[v], s.tvecs[v], camera);
        corrected.image[v].assign(c.begin(), c.end());
    }
    return corrected;
}

}  // namespace

CalibrationSolution solveFisheye(const CalibrationPoints& points, cv::Size imageSize, int flags) {
    CalibrationSolution s = fisheyeOnce(points, imageSize, flags);
    for (int round = 0; round < kBentSideRounds; ++round)
        s = fisheyeOnce(withoutBentSides(points, s, imageSize), imageSize, flags);
    return s;
}

std::vector<cv::Point2f> projectThroughLens(const std::vector<cv::Point3f>& object, const cv::Vec3d& rvec,
                                            const cv::Vec3d& tvec, const cv::Matx33d& K, const std::vector<double>& D,
                                            LensModel model) {
    std::vector<cv::Point2f> image;
    if (object.empty()) return image;
    if (model == LensModel::Fisheye) {
        std::vector<cv::Point3d> o(object.begin(), object.end());
        std::vector<cv::Point2d> p;
        cv::fisheye::projectPoints(o, p, rvec, tvec, K, D);
        return std::vector<cv::Point2f>(p.begin(), p.end());
    }
    cv::projectPoints(object, rvec, tvec, K, D, image);
    return image;
}

std::vector<std::string> coefficientNames(LensModel model, size_t count) {
    static const char* const standard[] = {"k1", "k2", "p1", "p2", "k3", "k4",   "k5",
                                           "k6", "s1", "s2", "s3", "s4", "tauX", "tauY"};
    std::vector<std::string> names;
    for (size_t i = 0; i < count && i < 14; ++i)
        names.push_back(model == LensModel::Fisheye ? "k" + std::to_string(i + 1) : standard[i]);
    return names;
}

}  // namespace detail
}  // namespace velmo
