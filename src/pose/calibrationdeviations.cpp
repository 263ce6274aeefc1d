#include "pose/calibrationdeviations.h"

#include <cmath>
#include <limits>

#include <opencv2/calib3d.hpp>

namespace velmo {
namespace detail {

namespace {

// One free intrinsic: its place among fx, fy, cx, cy, coefficients, and
// its column of the projection's Jacobian (plus, for fy under a fixed
// aspect ratio, `aspect` times the fx column, as fx follows fy).
struct FreeParameter {
    int parameter, column;
    int tiedColumn = -1;
    double aspect = 0;
};

// The rows of one view's Jacobian that the intrinsics leave after its pose
// has taken up what it can: the intrinsic columns minus their projection
// onto the span of the pose columns. Stacked over the views these rows give
// the intrinsics' information with the poses eliminated, without forming
// the (badly conditioned) normal matrix of all parameters.
cv::Mat withoutPose(const cv::Mat& intrinsic, cv::Mat pose) {
    for (int c = 0; c < pose.cols; ++c) {
        const double n = cv::norm(pose.col(c));
        if (n > 0) pose.col(c) /= n;
    }
    const cv::SVD svd(pose);
    return intrinsic - svd.u * (svd.u.t() * intrinsic);
}

// sigma^2 (A^T A)^-1, A the stacked rows of withoutPose, sigma^2 the
// residual variance over the degrees of freedom. The columns are scaled to
// unit length and every singular value of A is kept, so a direction that
// the views barely determine gets its large variance (a pseudo-inverse of
// the unscaled normal matrix drops it); one they do not determine at all
// gives infinite variances to the parameters it moves.
cv::Mat covarianceOf(cv::Mat A, double sumSquares, int dof) {
    const double infinite = std::numeric_limits<double>::infinity();
    cv::Mat covariance(A.cols, A.cols, CV_64F, cv::Scalar(infinite));
    if (dof <= 0 || A.rows < A.cols || A.cols == 0) return covariance;
    std::vector<double> scale(A.cols, 0.0);
    for (int c = 0; c < A.cols; ++c) {
        const double n = cv::norm(A.col(c));
        if (n > 0) A.col(c) /= n, scale[c] = 1 / n;
    }
    const cv::SVD svd(A, cv::SVD::MODIFY_A);
    const double largest = svd.w.at<double>(0), variance = sumSquares / dof;
    std::vector<bool> undetermined(A.cols, false);
    cv::Mat inverse = cv::Mat::zeros(A.cols, A.cols, CV_64F);
    for (int k = 0; k < svd.w.rows; ++k) {
        const double w = svd.w.at<double>(k);
        const cv::Mat v = svd.vt.row(k);
        if (w > largest * 1e-14) {
            inverse += v.t() * v / (w * w);
            continue;
        }
        for (int c = 0; c < A.cols; ++c) undetermined[c] = undetermined[c] || std::abs(v.at<double>(c)) > 1e-9;
    }
    for (int i = 0; i < A.cols; ++i)
        for (int j = 0; j < A.cols; ++j) {
            if (scale[i] == 0 || scale[j] == 0 || undetermined[i] || undetermined[j]) continue;
            covariance.at<double>(i, j) = variance * inverse.at<double>(i, j) * scale[i] * scale[j];
        }
    return covariance;
}

// Accumulates one view: its intrinsic rows without the pose into `stacked`
// and its squared residuals into `sumSquares`.
void addView(const cv::Mat& jacobian, const std::vector<FreeParameter>& free, cv::Range poseColumns,
             const std::vector<cv::Point2d>& projected, const std::vector<cv::Point2f>& image, cv::Mat& stacked,
             double& sumSquares) {
    cv::Mat intrinsic(jacobian.rows, static_cast<int>(free.size()), CV_64F);
    for (size_t f = 0; f < free.size(); ++f) {
        cv::Mat column = jacobian.col(free[f].column).clone();
        if (free[f].tiedColumn >= 0) column += free[f].aspect * jacobian.col(free[f].tiedColumn);
        column.copyTo(intrinsic.col(static_cast<int>(f)));
    }
    stacked.push_back(withoutPose(intrinsic, jacobian.colRange(poseColumns).clone()));
    for (size_t i = 0; i < projected.size(); ++i) {
        const cv::Point2d d = projected[i] - cv::Point2d(image[i]);
        sumSquares += d.dot(d);
    }
}

// The covariance of the free parameters placed among all `count`
// (0 where a fixed parameter is), and the deviations from its diagonal.
void placeCovariance(const std::vector<FreeParameter>& free, const cv::Mat& covariance, size_t count,
                     CalibrationSolution& s) {
    const int n = static_cast<int>(count);
    s.covariance = cv::Mat::zeros(n, n, CV_64F);
    for (size_t i = 0; i < free.size(); ++i)
        for (size_t j = 0; j < free.size(); ++j)
            s.covariance.at<double>(free[i].parameter, free[j].parameter) =
                covariance.at<double>(static_cast<int>(i), static_cast<int>(j));
    s.stdDeviations.assign(count, 0.0);
    for (int p = 0; p < n; ++p) s.stdDeviations[p] = std::sqrt(s.covariance.at<double>(p, p));
}

// The free intrinsics of cv::calibrateCamera with `flags` and `count`
// coefficients; projectPoints' Jacobian has rvec, tvec, fx, fy, cx, cy, then
// the coefficients.
std::vector<FreeParameter> standardFree(int flags, size_t count, double aspect) {
    std::vector<FreeParameter> free;
    if (!(flags & cv::CALIB_FIX_FOCAL_LENGTH)) {
        if (flags & cv::CALIB_FIX_ASPECT_RATIO)
            free.push_back({1, 7, 6, aspect});
        else
            free.push_back({0, 6}), free.push_back({1, 7});
    }
    if (!(flags & cv::CALIB_FIX_PRINCIPAL_POINT)) free.push_back({2, 8}), free.push_back({3, 9});
    const int fixedK[] = {cv::CALIB_FIX_K1, cv::CALIB_FIX_K2, 0, 0, cv::CALIB_FIX_K3, cv::CALIB_FIX_K4,
                          cv::CALIB_FIX_K5, cv::CALIB_FIX_K6};
    for (size_t i = 0; i < count; ++i) {
        bool fixed = false;
        if (i < 8) fixed = (flags & fixedK[i]) != 0;
        if (i == 2 || i == 3) fixed = (flags & (cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_TANGENT_DIST)) != 0;
        if (i >= 8 && i < 12) fixed = (flags & cv::CALIB_FIX_S1_S2_S3_S4) != 0;
        if (i >= 12) fixed = (flags & cv::CALIB_FIX_TAUX_TAUY) != 0;
        if (!fixed) free.push_back({4 + static_cast<int>(i), 10 + static_cast<int>(i)});
    }
    return free;
}

}  // namespace

void setStandardDeviations(const CalibrationPoints& points, int flags, CalibrationSolution& s) {
    const double aspect = s.K(0, 0) / s.K(1, 1);
    const std::vector<FreeParameter> free = standardFree(flags, s.D.size(), aspect);
    cv::Mat stacked(0, static_cast<int>(free.size()), CV_64F);
    double sumSquares = 0;
    for (size_t v = 0; v < points.object.size(); ++v) {
        const std::vector<cv::Point3d> object(points.object[v].begin(), points.object[v].end());
        std::vector<cv::Point2d> projected;
        cv::Mat jacobian;
        cv::projectPoints(object, s.rvecs[v], s.tvecs[v], s.K, s.D, projected, jacobian);
        addView(jacobian, free, cv::Range(0, 6), projected, points.image[v], stacked, sumSquares);
    }
    const int dof = stacked.rows - static_cast<int>(free.size() + 6 * points.object.size());
    placeCovariance(free, covarianceOf(stacked, sumSquares, dof), 4 + s.D.size(), s);
}

void setFisheyeDeviations(const CalibrationPoints& points, int flags, CalibrationSolution& s) {
    // fisheye::projectPoints' Jacobian: fx fy cx cy k1..k4, rvec, tvec, skew.
    std::vector<FreeParameter> free;
    for (int c = 0; c < 8; ++c) {
        const bool fixedCentre = (c == 2 || c == 3) && (flags & cv::fisheye::CALIB_FIX_PRINCIPAL_POINT);
        const bool fixedK = c >= 4 && (flags & (cv::fisheye::CALIB_FIX_K1 << (c - 4)));
        if (!fixedCentre && !fixedK) free.push_back({c, c});
    }
    cv::Mat stacked(0, static_cast<int>(free.size()), CV_64F);
    double sumSquares = 0;
    for (size_t v = 0; v < points.object.size(); ++v) {
        const std::vector<cv::Point3d> object(points.object[v].begin(), points.object[v].end());
        std::vector<cv::Point2d> projected;
        cv::Mat jacobian;
        cv::fisheye::projectPoints(object, projected, s.rvecs[v], s.tvecs[v], s.K, s.D, 0.0, jacobian);
        addView(jacobian, free, cv::Range(8, 14), projected, points.image[v], stacked, sumSquares);
    }
    const int dof = stacked.rows - static_cast<int>(free.size() + 6 * points.object.size());
    placeCovariance(free, covarianceOf(stacked, sumSquares, dof), 8, s);
}

}  // namespace detail
}  // namespace velmo
