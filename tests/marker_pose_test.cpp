#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "cverror.h"
#include "detector.h"
#include "marker.h"
#include "pose.h"
#include "scene.h"
#include "views.h"

using velmo::Pose;

namespace {

const cv::Size kImage(640, 480);
const cv::Matx33d kK(800, 0, 319.5, 0, 800, 239.5, 0, 0, 1);
const velmo::Camera kCamera(kK, {}, kImage);

Pose pose(const cv::Vec3d& r, const cv::Vec3d& t) {
    Pose p;
    p.rvec = r;
    p.tvec = t;
    return p;
}

velmo::Detection detectionAt(const velmo_test::Quad& q, int id = 9) {
    velmo::Detection d;
    d.id = id;
    d.corners = q;
    return d;
}

// Exact corners of a marker of side `side` at `truth`, in the pose frame.
velmo::Detection exactMarker(const Pose& truth, double side, int id = 9) {
    return detectionAt(
        velmo_test::projectBoard(velmo_test::gridBoard(1, 1, side, 0, id), kK, truth.rvec, truth.tvec)[0].corners, id);
}

double translationError(const Pose& a, const Pose& b) { return cv::norm(a.tvec - b.tvec) / cv::norm(b.tvec); }

cv::Vec3d normalOf(const Pose& p) {
    const cv::Matx33d R = p.rotation();
    return cv::Vec3d(R(0, 2), R(1, 2), R(2, 2));
}

double angleDeg(const cv::Vec3d& a, const cv::Vec3d& b) {
    return std::acos(std::clamp(a.dot(b) / cv::norm(a) / cv::norm(b), -1.0, 1.0)) * 180 / CV_PI;
}

}  // namespace

TEST(MarkerPose, FrameIsTheSheetsAndConvertsToTheClassicFrame) {
    // Upright and facing the camera: the pose frame is the camera frame.
    const Pose ahead = pose({0, 0, 0}, {0, 0, 0.5});
    const velmo::MarkerPose p = velmo::estimateMarkerPose(exactMarker(ahead, 0.1), 0.1, kCamera, kImage);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.id, 9);
    EXPECT_LT(cv::norm(p.pose().rvec), 1e-5);
    EXPECT_LT(cv::norm(p.pose().tvec - ahead.tvec), 1e-6);

    // The classic solver on the same corners gives the same pose in its frame.
    const Pose truth = pose(velmo_test::facingBoardRotation(35, 20, 15), {0.03, -0.02, 0.6});
    const velmo::Detection d = exactMarker(truth, 0.1);
    velmo::Marker classic(std::vector<cv::Point2f>(d.corners.begin(), d.corners.end()), 9);
    testing::internal::CaptureStdout();
    classic.calculateExtrinsics(0.1f, cv::Mat(cv::Matx33f(kK)), cv::Mat());
    testing::internal::GetCapturedStdout();
    const Pose classicPose = pose(cv::Vec3d(classic.Rvec), cv::Vec3d(classic.Tvec));
    const Pose best = velmo::estimateMarkerPose(d, 0.1, kCamera, kImage).pose();
    EXPECT_LT(velmo::rotationDistanceDeg(velmo::toClassicFrame(best), classicPose), 0.05);
    EXPECT_LT(cv::norm(best.tvec - classicPose.tvec), 1e-4);
    EXPECT_LT(velmo::rotationDistanceDeg(velmo::fromClassicFrame(velmo::toClassicFrame(best)), best), 1e-9);
    // The fixture's classic facing rotation is this frame's facing rotation.
    EXPECT_LT(velmo::rotationDistanceDeg(velmo::fromClassicFrame(pose(velmo_test::facingRotation(35, 20, 15), {})),
                                         pose(velmo_test::facingBoardRotation(35, 20, 15), {})),
              1e-9);
}

TEST(MarkerPose, ExactCornersGiveTheTruthFirstAndTheFlipSecond) {
    struct Case {
        double tilt, axis, turn, side;
        cv::Vec3d t;
    } cases[] = {
        {0, 0, 0, 0.1, {0.05, 0.03, 1.3}},       {2, 30, 100, 0.1, {-0.1, 0.05, 1.2}},
        {5, 120, 200, 0.05, {0.01, -0.02, 0.6}}, {10, 250, 30, 0.1, {0.0, 0.1, 0.9}},
        {30, 45, 60, 0.1, {0.1, 0.05, 0.8}},     {50, 90, -20, 0.1, {-0.05, -0.04, 0.5}},
        {75, 10, 170, 0.2, {0.1, 0.0, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tilt " << c.tilt << " t " << c.t);
        const Pose truth = pose(velmo_test::facingBoardRotation(c.tilt, c.axis, c.turn), c.t);
        const velmo::MarkerPose p = velmo::estimateMarkerPose(exactMarker(truth, c.side), c.side, kCamera, kImage);
        ASSERT_EQ(p.solutions.size(), 2u);
        EXPECT_EQ(p.chosen, 0);
        EXPECT_LT(velmo::rotationDistanceDeg(p.solutions[0], truth), 0.5);
        EXPECT_LT(translationError(p.solutions[0], truth), 0.005);
        EXPECT_LT(p.solutions[0].reprojectionError, 1e-3);
        EXPECT_GT(p.solutions[1].reprojectionError, p.solutions[0].reprojectionError);
        EXPECT_LT(p.ambiguity, 0.01);
        // The flip: the plane tilted about as much from the line of sight, to
        // the other side (its normal near the truth's mirror image about the
        // line of sight). Near face-on the flip is a small tilt of its own.
        EXPECT_GT(velmo::rotationDistanceDeg(p.solutions[1], truth), 2.0);
        const cv::Vec3d ray = truth.tvec / cv::norm(truth.tvec), n = normalOf(truth), flip = normalOf(p.solutions[1]);
        const cv::Vec3d mirrored = 2 * n.dot(ray) * ray - n;
        if (c.tilt >= 10) {
            EXPECT_LT(angleDeg(flip, mirrored), 3.0);
        }
    }
}

// Near face-on a marker's flip explains the corners to a fraction of a pixel:
// that is why noise can make it win, and why it is reported.
TEST(MarkerPose, NearFaceOnTheFlipFitsWithinAFractionOfAPixel) {
    const Pose truth = pose(velmo_test::facingBoardRotation(3, 60, 10), {0.02, 0.01, 1.2});
    const velmo::MarkerPose p = velmo::estimateMarkerPose(exactMarker(truth, 0.1), 0.1, kCamera, kImage);
    ASSERT_EQ(p.solutions.size(), 2u);
    EXPECT_LT(p.solutions[1].reprojectionError, 0.3);
    EXPECT_GT(velmo::rotationDistanceDeg(p.solutions[1], truth), 2.0);
}

TEST(MarkerPose, DetectedCornersFromSixtyPixelsUpKeepTheRotation) {
    std::vector<double> errors;
    const velmo::Detector detector;
    int views = 0;
    for (double sidePx : {60.0, 120.0})
        for (double tilt : {0.0, 5.0, 15.0, 30.0, 45.0, 60.0, 75.0})
            for (int v = 0; v < 8; ++v) {
                cv::RNG rng(100 * v + static_cast<int>(tilt) + static_cast<int>(sidePx) * 1000);
                const double distance = 800 * 0.1 / sidePx;
                const Pose truth =
                    pose(velmo_test::facingBoardRotation(tilt, rng.uniform(0., 360.), rng.uniform(0., 360.)),
                         {rng.uniform(-0.1, 0.1) * distance, rng.uniform(-0.1, 0.1) * distance, distance});
                const velmo::Detection exact = exactMarker(truth, 0.1, 40 + v);
                const cv::Mat img = velmo_test::drawPlacedMarkers(kImage, {{exact.id, exact.corners}});
                ++views;
                for (const velmo::Detection& d : detector.detect(img))
                    if (d.id == exact.id)
                        errors.push_back(velmo::rotationDistanceDeg(
                            velmo::estimateMarkerPose(d, 0.1, kCamera, kImage).pose(), truth));
            }
    ASSERT_GT(errors.size(), views * 0.9);  // strong tilts of 60 px may be missed by the detector
    std::sort(errors.begin(), errors.end());
    const double p99 = errors[static_cast<size_t>(std::ceil(0.99 * errors.size())) - 1];
    EXPECT_LT(p99, 5.0);
}

TEST(MarkerPose, PreviousPoseChoosesBetweenAmbiguousSolutions) {
    // A 50 px marker nearly face-on with noisy corners: the flip sometimes fits better.
    const Pose truth = pose(velmo_test::facingBoardRotation(12, 30, 0), {0.01, 0.0, 1.6});
    const velmo::Detection exact = exactMarker(truth, 0.1);
    const Pose previous = pose(velmo_test::facingBoardRotation(13, 35, 0), {0.01, 0.0, 1.6});
    // Whether a solution other than the one nearest the truth is used.
    auto wrongChoice = [&](const velmo::MarkerPose& p) {
        size_t nearest = 0;
        for (size_t i = 1; i < p.solutions.size(); ++i)
            if (velmo::rotationDistanceDeg(p.solutions[i], truth) <
                velmo::rotationDistanceDeg(p.solutions[nearest], truth))
                nearest = i;
        return static_cast<size_t>(p.chosen) != nearest;
    };
    int wrongAlone = 0, wrongWithPrevious = 0;
    for (int seed = 0; seed < 200; ++seed) {
        cv::RNG rng(seed);
        velmo::Detection noisy = exact;
        for (cv::Point2f& c : noisy.corners) c += cv::Point2f(rng.gaussian(0.3), rng.gaussian(0.3));
        const velmo::MarkerPose alone = velmo::estimateMarkerPose(noisy, 0.1, kCamera, kImage);
        const velmo::PreviousPose hint{previous, 1.0};
        const velmo::MarkerPose helped = velmo::estimateMarkerPose(noisy, 0.1, kCamera, kImage, &hint);
        wrongAlone += wrongChoice(alone);
        wrongWithPrevious += wrongChoice(helped);
        EXPECT_EQ(helped.solutions[0].rvec, alone.solutions[0].rvec);  // the order stays by error
    }
    EXPECT_GT(wrongAlone, 10);
    EXPECT_EQ(wrongWithPrevious, 0);

    // A previous pose that is wrong does not overrule a clear image.
    const Pose tilted = pose(velmo_test::facingBoardRotation(50, 30, 0), {0.01, 0.0, 0.5});
    const velmo::MarkerPose clear = velmo::estimateMarkerPose(exactMarker(tilted, 0.1), 0.1, kCamera, kImage);
    ASSERT_EQ(clear.solutions.size(), 2u);
    const velmo::PreviousPose wrong{clear.solutions[1], 1.0};
    const velmo::MarkerPose kept = velmo::estimateMarkerPose(exactMarker(tilted, 0.1), 0.1, kCamera, kImage, &wrong);
    EXPECT_EQ(kept.chosen, 0);
    EXPECT_LT(velmo::rotationDistanceDeg(kept.pose(), tilted), 0.5);
}

TEST(MarkerPose, OutsetCornersMoveEverySideAlongItsNormal) {
    // A square of side 40 turned by 30 degrees, and a perspective quadrilateral.
    const velmo_test::Quad square = velmo_test::squareQuad({100, 80}, 40, 30);
    const velmo_test::Quad grown = velmo_test::squareQuad({100, 80}, 41, 30);
    const std::array<cv::Point2f, 4> moved = velmo::outsetCorners(square, 0.5);
    for (int k = 0; k < 4; ++k) EXPECT_LT(cv::norm(moved[k] - grown[k]), 1e-3);
    const velmo_test::Quad quad = {{{10, 10}, {90, 20}, {80, 70}, {20, 60}}};
    const std::array<cv::Point2f, 4> back = velmo::outsetCorners(velmo::outsetCorners(quad, 2), -2);
    for (int k = 0; k < 4; ++k) EXPECT_LT(cv::norm(back[k] - quad[k]), 1e-3);
    const velmo_test::Quad flat = {{{0, 0}, {10, 0}, {20, 0}, {30, 0}}};
    EXPECT_EQ(velmo::outsetCorners(flat, 1), flat);
}

TEST(MarkerPose, BadArgumentsRefused) {
    const velmo::Detection d = exactMarker(pose({0, 0, 0}, {0, 0, 0.5}), 0.1);
    velmo::Detection notFinite = d;
    notFinite.corners[2].x = NAN;
    const struct {
        std::function<void()> call;
        const char *message, *function;
    } calls[] = {
        {[&] { velmo::estimateMarkerPose(d, 0, kCamera, kImage); }, "markerSide must be positive and finite",
         "velmo::estimateMarkerPose"},
        {[&] { velmo::estimateMarkerPose(d, -1, kCamera, kImage); }, "markerSide must be positive and finite",
         "velmo::estimateMarkerPose"},
        {[&] { velmo::estimateMarkerPose(d, INFINITY, kCamera, kImage); }, "markerSide must be positive and finite",
         "velmo::estimateMarkerPose"},
        {[&] { velmo::estimateMarkerPose(notFinite, 0.1, kCamera, kImage); }, "marker corners must be finite",
         "velmo::estimateMarkerPose"},
        {[&] { velmo::estimateMarkerPose(d, 0.1, velmo::Camera(), kImage); }, "image size 0x0 has no area",
         "velmo::Camera::check"},
    };
    for (const auto& c : calls) velmo_test::expectCvError(c.call, cv::Error::StsBadArg, c.message, c.function);
    velmo_test::expectCvError([] { velmo::PlanarPose().pose(); }, cv::Error::StsError, "no pose: nothing was solved",
                              "velmo::PlanarPose::pose");

    // Corners that no square projects to give no pose, never a crash.
    const velmo_test::Quad degenerate[] = {
        {{{100, 100}, {100, 100}, {100, 100}, {100, 100}}},
        {{{0, 0}, {10, 0}, {20, 0}, {30, 0}}},
    };
    for (const velmo_test::Quad& q : degenerate)
        EXPECT_TRUE(velmo::estimateMarkerPose(detectionAt(q), 0.1, kCamera, kImage).solutions.empty());
    // Mirrored corners are the square seen from behind: a 10 px square of
    // 0.1 m at f = 800 px, 8 m away, its face turned from the camera.
    const velmo_test::Quad front = {{{90, 100}, {100, 100}, {100, 110}, {90, 110}}};
    const velmo_test::Quad behind = {{{100, 100}, {90, 100}, {90, 110}, {100, 110}}};
    const velmo::MarkerPose seen = velmo::estimateMarkerPose(detectionAt(front), 0.1, kCamera, kImage);
    const velmo::MarkerPose mirrored = velmo::estimateMarkerPose(detectionAt(behind), 0.1, kCamera, kImage);
    ASSERT_FALSE(seen.solutions.empty());
    ASSERT_FALSE(mirrored.solutions.empty());
    auto facing = [](const Pose& p) {  // cosine between the marker's normal and the line of sight
        const cv::Matx31d n = p.rotation().col(2);
        return n.dot(cv::Matx31d(p.tvec)) / cv::norm(p.tvec);
    };
    for (const Pose* p : {&seen.solutions[0], &mirrored.solutions[0]}) {
        EXPECT_LT(p->reprojectionError, 0.1);
        EXPECT_NEAR(p->tvec[2], 8.0, 0.1);
        EXPECT_LE(cv::norm(p->rvec), CV_PI + 1e-9);
    }
    EXPECT_LT(facing(seen.solutions[0]) * facing(mirrored.solutions[0]), -0.5);
}
