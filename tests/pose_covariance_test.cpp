// The covariance that poses carry: that it is the spread the pose really
// has (by drawing corner noise many times), in the frame and order it
// claims, and that it follows the corners' noise and number.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "boardpose.h"
#include "detector.h"
#include "pose.h"
#include "pose/posecovariance.h"
#include "scene.h"
#include "tracker.h"
#include "views.h"

using velmo::Pose;

namespace {

const cv::Size kImage(640, 480);
const cv::Matx33d kK(800, 0, 319.5, 0, 800, 239.5, 0, 0, 1);
const velmo::Camera kCamera(kK, {}, kImage);

// Off centre and tilted about an oblique axis, so that a rotation in the
// camera frame and one in the marker's own frame differ, and rotation and
// translation are correlated.
Pose obliquePose(double distance) {
    Pose p;
    p.rvec = velmo_test::facingBoardRotation(35, 60, 25);
    p.tvec = cv::Vec3d(0.08, -0.05, distance);
    return p;
}

std::vector<velmo::Detection> exactDetections(const velmo::BoardConfiguration& layout, const Pose& truth) {
    std::vector<velmo::Detection> out;
    for (const velmo_test::PlacedMarker& m : velmo_test::projectBoard(layout, kK, truth.rvec, truth.tvec)) {
        velmo::Detection d;
        d.id = m.id;
        d.corners = m.corners;
        out.push_back(d);
    }
    return out;
}

// The error as Pose::covariance defines it: the true pose is
// (exp(w) R, t + d), w in the camera frame.
cv::Vec6d poseError(const Pose& estimate, const Pose& truth) {
    cv::Vec3d w;
    cv::Rodrigues(truth.rotation() * estimate.rotation().t(), w);
    const cv::Vec3d d = truth.tvec - estimate.tvec;
    return cv::Vec6d(w[0], w[1], w[2], d[0], d[1], d[2]);
}

double mahalanobis2(const cv::Vec6d& e, const cv::Matx66d& C) {
    cv::Matx66d inverse;
    EXPECT_TRUE(cv::invert(C, inverse, cv::DECOMP_CHOLESKY));
    return (e.t() * inverse * e)(0);
}

// What many draws of corner noise give: the mean squared Mahalanobis
// distance of the errors under each pose's own covariance (6 when right),
// and the sample covariance of the errors.
struct Draws {
    double meanD2 = 0;
    cv::Matx66d spread = cv::Matx66d::zeros();
    cv::Matx66d meanCovariance = cv::Matx66d::zeros();
};

template <typename Solve>
Draws draw(int n, const Pose& truth, Solve&& solve) {
    Draws out;
    for (int i = 0; i < n; ++i) {
        const Pose p = solve(i);
        const cv::Vec6d e = poseError(p, truth);
        out.meanD2 += mahalanobis2(e, p.covariance) / n;
        out.spread += e * e.t() * (1.0 / n);
        out.meanCovariance += p.covariance * (1.0 / n);
    }
    return out;
}

void expectCovariancesAgree(const Draws& d) {
    EXPECT_NEAR(d.meanD2, 6.0, 0.6);
    // Each variance within a fifth of the one seen, rotation and translation alike.
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(d.meanCovariance(k, k) / d.spread(k, k), 1.0, 0.2) << "row " << k;
}

TEST(PoseCovariance, BoardCovarianceIsTheSpreadOfItsPosesInTheCameraFrame) {
    // Corners without a side residual: independent, their noise estimated
    // from the board's own reprojection errors.
    const velmo::BoardConfiguration layout = velmo_test::gridBoard(4, 3, 0.04, 0.01, 100);
    const Pose truth = obliquePose(0.6);
    const std::vector<velmo::Detection> exact = exactDetections(layout, truth);
    cv::RNG rng(11);
    const Draws d = draw(1500, truth, [&](int) {
        std::vector<velmo::Detection> noisy = exact;
        for (velmo::Detection& m : noisy)
            for (cv::Point2f& c : m.corners)
                c += cv::Point2f(static_cast<float>(rng.gaussian(0.3)), static_cast<float>(rng.gaussian(0.3)));
        return velmo::estimateBoardPose(noisy, layout, kCamera, kImage).pose();
    });
    expectCovariancesAgree(d);
    // The same covariance with its blocks swapped, or read as a rotation
    // in the board's own frame, would not fit the errors: mean e' M^-1 e =
    // trace(M^-1 spread) far from 6.
    const auto meanD2Under = [&](const cv::Matx66d& M) { return cv::trace(M.inv(cv::DECOMP_SVD) * d.spread); };
    cv::Matx66d swapped, inBoardFrame = d.meanCovariance;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) swapped(r, c) = d.meanCovariance((r + 3) % 6, (c + 3) % 6);
    const cv::Matx33d R = truth.rotation();
    const cv::Matx33d rot = R.t() * d.meanCovariance.get_minor<3, 3>(0, 0) * R;
    const cv::Matx33d cross = R.t() * d.meanCovariance.get_minor<3, 3>(0, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            inBoardFrame(r, c) = rot(r, c);
            inBoardFrame(r, c + 3) = inBoardFrame(c + 3, r) = cross(r, c);
        }
    EXPECT_NEAR(meanD2Under(d.meanCovariance), 6.0, 0.6);
    EXPECT_GT(meanD2Under(swapped), 20.0);
    EXPECT_GT(meanD2Under(inBoardFrame), 10.0);
}

TEST(PoseCovariance, MarkerCovarianceFollowsItsCorrelatedSideFitNoise) {
    // Corners that lie where lines fitted to noisy edge points meet: noise
    // drawn from the side-fit model for the detection's side residual.
    const velmo::BoardConfiguration layout = velmo_test::gridBoard(1, 1, 0.1, 0, 7);
    const Pose truth = obliquePose(0.7);
    const velmo::Detection exact = exactDetections(layout, truth)[0];
    const double residual = 0.08;
    std::array<cv::Point2d, 4> q;
    for (int k = 0; k < 4; ++k) q[k] = exact.corners[k];
    const cv::Matx<double, 8, 8> C =
        velmo::detail::sideFitCornerCovariance(q, velmo::detail::edgePointSigma(residual, q));
    // Noise of covariance C: V' diag(sqrt(values)) z, C = V' diag(values) V.
    cv::Mat values, vectors;
    cv::eigen(cv::Mat(C), values, vectors);
    cv::Mat root = cv::Mat(vectors.t());
    for (int k = 0; k < 8; ++k) root.col(k) *= std::sqrt(std::max(values.at<double>(k), 0.0));
    cv::RNG rng(5);
    const Draws d = draw(3000, truth, [&](int) {
        cv::Mat z(8, 1, CV_64F);
        rng.fill(z, cv::RNG::NORMAL, 0, 1);
        const cv::Mat noise = root * z;
        velmo::Detection m = exact;
        m.sideResidual = residual;
        for (int k = 0; k < 4; ++k)
            m.corners[k] += cv::Point2f(static_cast<float>(noise.at<double>(2 * k)),
                                        static_cast<float>(noise.at<double>(2 * k + 1)));
        return velmo::estimateMarkerPose(m, 0.1, kCamera, kImage).pose();
    });
    expectCovariancesAgree(d);
}

double trace3(const cv::Matx66d& C, int first) {
    return C(first, first) + C(first + 1, first + 1) + C(first + 2, first + 2);
}

void expectSymmetricPositiveDefinite(const cv::Matx66d& C) {
    EXPECT_EQ(cv::norm(C - C.t()), 0.0);
    cv::Mat values;
    cv::eigen(cv::Mat(C), values);
    EXPECT_GT(values.at<double>(5), 0.0);
}

TEST(PoseCovariance, ShrinksWithLessNoiseAndMoreCorners) {
    const Pose truth = obliquePose(0.5);
    velmo::Detection marker = exactDetections(velmo_test::gridBoard(1, 1, 0.1, 0, 7), truth)[0];
    marker.sideResidual = 0.2;
    const cv::Matx66d noisy = velmo::estimateMarkerPose(marker, 0.1, kCamera, kImage).pose().covariance;
    marker.sideResidual = 0.1;
    const cv::Matx66d quiet = velmo::estimateMarkerPose(marker, 0.1, kCamera, kImage).pose().covariance;
    expectSymmetricPositiveDefinite(noisy);
    expectSymmetricPositiveDefinite(quiet);
    // Half the noise, a quarter of the variance (the border term of a
    // 160 px marker is negligible).
    EXPECT_NEAR(trace3(quiet, 0) / trace3(noisy, 0), 0.25, 0.02);
    EXPECT_NEAR(trace3(quiet, 3) / trace3(noisy, 3), 0.25, 0.02);

    // A board of 12 markers against one of its markers, the same side residual each.
    const velmo::BoardConfiguration one = velmo_test::gridBoard(1, 1, 0.04, 0, 100);
    const velmo::BoardConfiguration twelve = velmo_test::gridBoard(4, 3, 0.04, 0.01, 100);
    std::vector<velmo::Detection> all = exactDetections(twelve, truth);
    for (velmo::Detection& d : all) d.sideResidual = 0.1;
    const velmo::BoardPose many = velmo::estimateBoardPose(all, twelve, kCamera, kImage);
    const velmo::BoardPose few = velmo::estimateBoardPose({all[0]}, one, kCamera, kImage);
    ASSERT_FALSE(many.empty());
    ASSERT_FALSE(few.empty());
    expectSymmetricPositiveDefinite(many.pose().covariance);
    EXPECT_LT(trace3(many.pose().covariance, 0), 0.1 * trace3(few.pose().covariance, 0));
    EXPECT_LT(trace3(many.pose().covariance, 3), 0.5 * trace3(few.pose().covariance, 3));
}

TEST(PoseCovariance, DetectionsMeasureTheirCornerNoise) {
    velmo_test::RenderOptions render;
    render.black = 30;
    render.white = 220;
    const Pose truth = obliquePose(0.9);
    const auto placed = velmo_test::projectBoard(velmo_test::gridBoard(1, 1, 0.1, 0, 42), kK, truth.rvec, truth.tvec);
    const cv::Mat clean = velmo_test::drawPlacedMarkers(kImage, placed, 220, render);
    cv::Mat noisy = clean.clone();
    velmo_test::addNoise(noisy, 8, 3);
    const auto edgesOf = [](const cv::Mat& img, const velmo::DetectorOptions& o) {
        const std::vector<velmo::Detection> found = velmo::Detector(o).detect(img);
        return found.size() == 1 ? found[0].sideResidual : -1.0;
    };
    const double quiet = edgesOf(clean, {}), loud = edgesOf(noisy, {});
    EXPECT_GT(quiet, 0.0);
    EXPECT_GT(loud, 3 * quiet);
    EXPECT_EQ(edgesOf(clean, velmo::DetectorOptions::classic()), 0.0);

    // The tracker's markers and poses carry it too, on frames searched whole
    // and near the prediction alike: the covariance of the detection's pose
    // (near the prediction the corners may differ by a few thousandths of a
    // pixel, which moves the covariance by about a thousandth).
    const std::vector<velmo::Detection> detected = velmo::Detector().detect(noisy);
    ASSERT_EQ(detected.size(), 1u);
    const velmo::MarkerPose single = velmo::estimateMarkerPose(detected[0], 0.1, kCamera, kImage);
    velmo::Tracker tracker;
    for (double time : {0.0, 0.04}) {
        const std::vector<velmo::TrackedMarker> tracked = tracker.track(noisy, time);
        ASSERT_EQ(tracked.size(), 1u);
        EXPECT_NEAR(tracked[0].sideResidual, detected[0].sideResidual, 1e-4 * detected[0].sideResidual);
        const cv::Matx66d C = tracker.poses(tracked, 0.1, kCamera, kImage)[0].pose().covariance;
        EXPECT_LT(cv::norm(C - single.pose().covariance), 1e-2 * cv::norm(single.pose().covariance)) << time;
    }
    EXPECT_GT(trace3(single.pose().covariance, 3), 0.0);
}

TEST(PoseCovariance, BoardMarkersShareThePullOfBlurredBorders) {
    // Small blurred markers: most of the pull of their narrow borders is
    // the same in every marker, so it does not average out over a board.
    // Corner noise drawn with that sharing must have the spread the board
    // pose's covariance claims.
    const velmo::BoardConfiguration layout = velmo_test::gridBoard(4, 3, 0.04, 0.01, 100);
    const Pose truth = obliquePose(1.0);
    std::vector<velmo::Detection> exact = exactDetections(layout, truth);
    std::vector<cv::Point2d> image;
    std::vector<velmo::detail::EdgeMeasures> edges;
    for (velmo::Detection& d : exact) {
        d.sideResidual = 0.03;
        d.edgeWidth = 1.0;
        for (const cv::Point2f& c : d.corners) image.push_back(c);
        edges.push_back({d.sideResidual, d.edgeWidth});
    }
    const std::vector<velmo::detail::CornerNoise> model = velmo::detail::cornerNoises(image, edges, truth);
    std::vector<cv::Mat> ownRoots;
    for (const velmo::detail::CornerNoise& m : model) {
        cv::Mat values, vectors;
        cv::eigen(cv::Mat(m.covariance), values, vectors);
        cv::Mat root = cv::Mat(vectors.t());
        for (int k = 0; k < 8; ++k) root.col(k) *= std::sqrt(std::max(values.at<double>(k), 0.0));
        ownRoots.push_back(root);
    }
    cv::RNG rng(17);
    const Draws d = draw(2000, truth, [&](int) {
        cv::Mat shared(velmo::detail::kSharedOffsets, 1, CV_64F), own(8, 1, CV_64F);
        rng.fill(shared, cv::RNG::NORMAL, 0, 1);
        std::vector<velmo::Detection> noisy = exact;
        for (size_t m = 0; m < noisy.size(); ++m) {
            rng.fill(own, cv::RNG::NORMAL, 0, 1);
            const cv::Mat noise = ownRoots[m] * own + cv::Mat(model[m].shared) * shared;
            for (int k = 0; k < 4; ++k)
                noisy[m].corners[k] += cv::Point2f(static_cast<float>(noise.at<double>(2 * k)),
                                                   static_cast<float>(noise.at<double>(2 * k + 1)));
        }
        return velmo::estimateBoardPose(noisy, layout, kCamera, kImage).pose();
    });
    expectCovariancesAgree(d);
}

TEST(PoseCovariance, EdgeWidthFollowsTheBlurAndWidensTheCovariance) {
    // A marker of 200 px (windows wide enough to hold the whole blurred
    // rise): the width is the blur's sigma with the pixels' own spread.
    velmo_test::RenderOptions render;
    render.black = 30;
    render.white = 220;
    const auto detectBlurred = [&](double distance, double sigma) {
        const Pose truth = obliquePose(distance);
        const auto placed = velmo_test::projectBoard(velmo_test::gridBoard(1, 1, 0.1, 0, 42), kK, truth.rvec, truth.tvec);
        cv::Mat img = velmo_test::drawPlacedMarkers(kImage, placed, 220, render);
        velmo_test::blurImage(img, sigma);
        const std::vector<velmo::Detection> found = velmo::Detector().detect(img);
        EXPECT_EQ(found.size(), 1u) << distance << " " << sigma;
        return found.empty() ? velmo::Detection() : found[0];
    };
    for (double sigma : {0.5, 0.8, 1.2}) {
        const double width = detectBlurred(0.4, sigma).edgeWidth;
        EXPECT_GE(width, sigma) << sigma;
        EXPECT_LE(width, std::sqrt(sigma * sigma + 0.3)) << sigma;
    }
    // A marker of 35 px: under blur its narrow border pulls the edges, which
    // its covariance takes in beyond what its side residual says.
    velmo::Detection sharp = detectBlurred(2.3, 0.4), blurred = detectBlurred(2.3, 1.2);
    EXPECT_GT(blurred.edgeWidth, 1.5 * sharp.edgeWidth);
    blurred.sideResidual = sharp.sideResidual = 0.03;
    blurred.corners = sharp.corners;
    const auto rotationVariance = [](const velmo::Detection& d) {
        return trace3(velmo::estimateMarkerPose(d, 0.1, kCamera, kImage).pose().covariance, 0);
    };
    EXPECT_GT(rotationVariance(blurred), 2 * rotationVariance(sharp));
}

}  // namespace
