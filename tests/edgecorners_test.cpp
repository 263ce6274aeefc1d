// Edge-based corners on rendered markers with exact corners, against the
// gradient refiner on the same images.
#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "detect/edgecorners.h"
#include "scene.h"
#include "subpixelcorner.h"

namespace {

using velmo_test::Quad;

double rms(const std::array<cv::Point2f, 4>& a, const Quad& truth) {
    double sum = 0;
    for (int k = 0; k < 4; ++k) sum += std::pow(a[k].x - truth[k].x, 2) + std::pow(a[k].y - truth[k].y, 2);
    return std::sqrt(sum / 4);
}

// Corners pushed off the truth by up to `shift` pixels, as a contour gives them.
std::array<cv::Point2f, 4> perturbed(const Quad& q, float shift, int seed) {
    cv::RNG rng(seed);
    std::array<cv::Point2f, 4> out;
    for (int k = 0; k < 4; ++k) out[k] = q[k] + cv::Point2f(rng.uniform(-shift, shift), rng.uniform(-shift, shift));
    return out;
}

TEST(EdgeCorners, FindCleanMarkerCornersWithinFiveHundredthsOfAPixelAndBeatTheGradientRefiner) {
    struct Case {
        float side, angle;
        cv::Point2f centre;
    };
    const Case cases[] = {{32, 0, {80.3f, 79.7f}},  {32, 23, {81.1f, 80.45f}}, {48, 45, {80.5f, 80.5f}},
                          {64, 7, {79.8f, 80.2f}}, {100, 61, {80.25f, 80.6f}}, {40, 88, {80.9f, 79.1f}}};
    double edgeSum = 0, gradientSum = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "side " << c.side << " angle " << c.angle);
        cv::Mat img = velmo_test::plainBackground({160, 160}, 200);
        const Quad truth = velmo_test::squareQuad(c.centre, c.side, c.angle);
        // 16 x 16 samples per pixel: with the default 8 an axis-parallel edge
        // is rendered up to 1/16 px off its true place, more than is tested here.
        velmo_test::RenderOptions fine;
        fine.supersample = 16;
        velmo_test::drawMarker(img, 300 + static_cast<int>(i), truth, fine);
        const std::array<cv::Point2f, 4> start = perturbed(truth, 0.8f, static_cast<int>(i));

        const velmo::detail::EdgeCorners e = velmo::detail::refineEdgeCorners(img, start);
        ASSERT_TRUE(e.refined);
        const double edgeRms = rms(e.corners, truth);
        EXPECT_LE(edgeRms, 0.05);

        std::vector<cv::Point2f> g(start.begin(), start.end());
        velmo::SubPixelCorner refiner;
        refiner.RefineCorner(img, g);
        const double gradientRms = rms({g[0], g[1], g[2], g[3]}, truth);
        EXPECT_LT(edgeRms, gradientRms);
        edgeSum += edgeRms;
        gradientSum += gradientRms;
    }
    EXPECT_LT(edgeSum, 0.5 * gradientSum);
}

TEST(EdgeCorners, StayCloseUnderBlurNoiseAndTilt) {
    cv::Mat img = velmo_test::plainBackground({640, 480}, 190);
    const cv::Matx33d K(600, 0, 320, 0, 600, 240, 0, 0, 1);
    const Quad truth = velmo_test::projectSquare(K, velmo_test::facingRotation(55, 30, 10), {0.02, -0.01, 1.0}, 0.15);
    velmo_test::drawMarker(img, 42, truth);
    velmo_test::blurImage(img, 1.0);
    velmo_test::addNoise(img, 8, 11);
    const velmo::detail::EdgeCorners e = velmo::detail::refineEdgeCorners(img, perturbed(truth, 0.8f, 5));
    ASSERT_TRUE(e.refined);
    EXPECT_LE(rms(e.corners, truth), 0.15);
}

// Near the corner of a strongly distorting lens the sides bow: lines fitted
// in the image miss the corners, lines fitted in undistorted pixels meet them.
TEST(EdgeCorners, WithTheLensModelFindTheCornersOfCurvedSides) {
    const velmo_test::LensModel lens = velmo_test::barrelLens();
    cv::Mat img = velmo_test::plainBackground({640, 480}, 180);
    const Quad ideal = velmo_test::squareQuad({110.4f, 95.2f}, 90, 8);
    velmo_test::drawMarkerDistorted(img, 77, ideal, lens);
    Quad truth;
    for (int k = 0; k < 4; ++k) truth[k] = cv::Point2f(lens.distort(cv::Point2d(ideal[k])));
    const std::array<cv::Point2f, 4> start = perturbed(truth, 0.8f, 9);

    velmo::detail::EdgeCornerOptions withLens;
    withLens.cameraMatrix = lens.cameraMatrix();
    withLens.distortion = lens.distortion();
    const velmo::detail::EdgeCorners curved = velmo::detail::refineEdgeCorners(img, start, withLens);
    const velmo::detail::EdgeCorners straight = velmo::detail::refineEdgeCorners(img, start);
    ASSERT_TRUE(curved.refined);
    EXPECT_LE(rms(curved.corners, truth), 0.1);
    if (straight.refined) {
        EXPECT_LT(rms(curved.corners, truth), 0.5 * rms(straight.corners, truth));
    }
}

TEST(EdgeCorners, LeaveCornersAloneWhereNoEdgeFits) {
    const cv::Mat plain = velmo_test::plainBackground({100, 100}, 128);
    const std::array<cv::Point2f, 4> q = {{{20, 20}, {70, 20}, {70, 70}, {20, 70}}};
    const velmo::detail::EdgeCorners e = velmo::detail::refineEdgeCorners(plain, q);
    EXPECT_FALSE(e.refined);
    EXPECT_EQ(e.corners, q);
    const std::array<cv::Point2f, 4> counterClockwise = {q[0], q[3], q[2], q[1]};
    EXPECT_FALSE(velmo::detail::refineEdgeCorners(plain, counterClockwise).refined);
    EXPECT_FALSE(velmo::detail::refineEdgeCorners(cv::Mat(), q).refined);
}

}  // namespace
