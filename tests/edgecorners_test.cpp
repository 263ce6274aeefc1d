// Edge-based corners on rendered markers with exact corners, against the
// gradient refiner on the same images.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detect/edgecorners.h"
#include "scene.h"
#include "subpixelcorner.h"

namespace {

using velmo_test::Quad;

// Pairs corners by index, so the right points in a turned order still count as error. The sum of
// squared distances is divided by four corners, not eight coordinates: every corner off by (0.03,
// 0.04) gives 0.05.
double rms(const std::array<cv::Point2f, 4>& a, const Quad& truth) {
    double sum = 0;
    for (int k = 0; k < 4; ++k) sum += std::pow(a[k].x - truth[k].x, 2) + std::pow(a[k].y - truth[k].y, 2);
    return std::sqrt(sum / 4);
}

// Corners pushed off the truth by up to `shift` pixels, as a contour gives them.
std::array<cv::Point2f, 4> perturbed(const Quad& q, float shift, int seed) {
    // Each axis is drawn on its own, so with a shift of 0.8 a corner can start up to about 1.13
    // pixels away along the diagonal.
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
    const Case cases[] = {{32, 0, {80.3f, 79.7f}}, {32, 23, {81.1f, 80.45f}},  {48, 45, {80.5f, 80.5f}},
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
    // Facing the camera, the side would span 600 * 0.15 / 1.0 = 90 pixels; the tilt foreshortens
    // it.
    const Quad truth = velmo_test::projectSquare(K, velmo_test::facingRotation(55, 30, 10), {0.02, -0.01, 1.0}, 0.15);
    velmo_test::drawMarker(img, 42, truth);
    // Blur comes before noise; the other way round it would smooth the noise away and make the
    // test easier.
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
    // The marker was drawn from the ideal corners through the lens, so the truth must pass through
    // the same distortion to be in image pixels.
    for (int k = 0; k < 4; ++k) truth[k] = cv::Point2f(lens.distort(cv::Point2d(ideal[k])));
    const std::array<cv::Point2f, 4> start = perturbed(truth, 0.8f, 9);

    velmo::detail::EdgeCornerOptions withLens;
    withLens.cameraMatrix = lens.cameraMatrix();
    withLens.distortion = lens.distortion();
    const velmo::detail::EdgeCorners curved = velmo::detail::refineEdgeCorners(img, start, withLens);
    const velmo::detail::EdgeCorners straight = velmo::detail::refineEdgeCorners(img, start);
    ASSERT_TRUE(curved.refined);
    EXPECT_LE(rms(curved.corners, truth), 0.1);
    // The straight fit may refuse bowed sides, which is no failure; the comparison applies only
    // when it returns a result.
    if (straight.refined) {
        EXPECT_LT(rms(curved.corners, truth), 0.5 * rms(straight.corners, truth));
    }
}

double largestError(const std::array<cv::Point2f, 4>& a, const Quad& truth) {
    double worst = 0;
    for (int k = 0; k < 4; ++k) worst = std::max(worst, double(cv::norm(a[k] - truth[k])));
    return worst;
}

// What lies against a marker's side in real images. `along(s, o)` is the
// point at fraction s of the bottom side, o pixels outwards (negative: into
// the border).
struct Intrusion {
    const char* name;
    void (*draw)(cv::Mat& img, const std::function<cv::Point2f(float, float)>& along);
};

void brightenSpot(cv::Mat& img, cv::Point2f centre, double sigma, double peak) {
    cv::Mat grey;
    img.convertTo(grey, CV_32F);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x) {
            const double d2 = std::pow(x - centre.x, 2) + std::pow(y - centre.y, 2);
            grey.at<float>(y, x) += static_cast<float>(peak * std::exp(-d2 / (2 * sigma * sigma)));
        }
    grey.convertTo(img, CV_8U);
}

const Intrusion kIntrusions[] = {
    // a dark printed label, 2 px deep, against the middle of the side
    {"label", [](cv::Mat& img, const std::function<cv::Point2f(float, float)>& along) {
         velmo_test::drawQuad(img, {along(0.35f, 0), along(0.65f, 0), along(0.65f, 2), along(0.35f, 2)}, 30);
     }},
    // a black square touching a quarter of the side
    {"neighbouring square", [](cv::Mat& img, const std::function<cv::Point2f(float, float)>& along) {
         velmo_test::drawQuad(img, {along(0.3f, 0), along(0.55f, 0), along(0.55f, 16), along(0.3f, 16)}, 0);
     }},
    // a grey object in front of the side (a fingertip)
    {"occlusion", [](cv::Mat& img, const std::function<cv::Point2f(float, float)>& along) {
         const cv::Point2f c = along(0.5f, 4) * 16;
         const cv::Point centre(cvRound(c.x), cvRound(c.y));  // in 1/16 px
         cv::circle(img, centre, 7 * 16 + 8, cv::Scalar(140), cv::FILLED, cv::LINE_AA, 4);
     }},
    // a specular highlight on the border, 2 px inside the side
    {"highlight", [](cv::Mat& img, const std::function<cv::Point2f(float, float)>& along) {
         brightenSpot(img, along(0.4f, -2), 4, 140);
     }},
};

// A 64 px marker with a narrow quiet zone, and a frame on its bottom side
// (clockwise from corner 2 to corner 3) to draw things against it:
// along(s, o) is the point a fraction s along the side, o pixels outwards.
struct MarkerWithASide {
    cv::Mat img = velmo_test::plainBackground({160, 160}, 200);
    Quad truth = velmo_test::squareQuad({80.3f, 79.6f}, 64, 7);
    MarkerWithASide() {
        velmo_test::RenderOptions narrow;
        narrow.quietZoneCells = 0.5f;
        velmo_test::drawMarker(img, 123, truth, narrow);
    }
    cv::Point2f along(float s, float o) const {
        const cv::Point2f a = truth[2], b = truth[3];
        const cv::Point2f dir = (b - a) / cv::norm(b - a), outward(dir.y, -dir.x);
        return a + s * (b - a) + o * outward;
    }
};

// The outliers the robust line fit is there for: each spoils a stretch of
// one side's edge points, and a plain least-squares fit through them moves
// the two corners of that side by 0.06 to 0.25 px. The weighted fit leaves
// them out and places every corner within 0.03 px.
TEST(EdgeCorners, RobustFitIgnoresWhatLiesAgainstASide) {
    for (const Intrusion& intrusion : kIntrusions) {
        SCOPED_TRACE(intrusion.name);
        MarkerWithASide m;
        intrusion.draw(m.img, [&](float s, float o) { return m.along(s, o); });
        cv::Mat& img = m.img;
        const Quad& truth = m.truth;
        for (int seed : {1, 2}) {
            const velmo::detail::EdgeCorners e = velmo::detail::refineEdgeCorners(img, perturbed(truth, 0.8f, seed));
            ASSERT_TRUE(e.refined);
            EXPECT_LE(largestError(e.corners, truth), 0.03) << "start " << seed;
        }
    }
}

TEST(EdgeCorners, LeaveCornersAloneWhereNoEdgeFits) {
    const cv::Mat plain = velmo_test::plainBackground({100, 100}, 128);
    const std::array<cv::Point2f, 4> q = {{{20, 20}, {70, 20}, {70, 70}, {20, 70}}};
    const velmo::detail::EdgeCorners e = velmo::detail::refineEdgeCorners(plain, q);
    EXPECT_FALSE(e.refined);
    // Exact equality: on refusal the input corners come back unchanged, not merely close.
    EXPECT_EQ(e.corners, q);
    const std::array<cv::Point2f, 4> counterClockwise = {q[0], q[3], q[2], q[1]};
    EXPECT_FALSE(velmo::detail::refineEdgeCorners(plain, counterClockwise).refined);
    // An empty image must be answered with an unrefined result; an exception would fail the test.
    EXPECT_FALSE(velmo::detail::refineEdgeCorners(cv::Mat(), q).refined);
}

}  // namespace

namespace {

// Something dark touching one side over part of its length, only a pixel or
// so deep: a printed label, the edge of a neighbouring square, a shadow.
// Its edge points lie a pixel off the side's line, near enough to pass a
// cut at a few deviations of a fit that they have already pulled.
struct NearOutlier {
    const char* name;
    float from, to;  // stretch of the bottom side, fractions
    float depth;     // pixels outwards
    uchar level;
    double blur;     // px
};

const NearOutlier kNearOutliers[] = {
    {"label 1 px, middle", 0.35f, 0.65f, 1.0f, 40, 0},
    {"label 1.25 px, middle", 0.35f, 0.65f, 1.25f, 40, 0},
    {"label 1.5 px, middle", 0.35f, 0.65f, 1.5f, 40, 0},
    {"label 1.25 px, at a corner", 0.0f, 0.3f, 1.25f, 40, 0},
    {"label 1.5 px, at a corner, blur 1", 0.0f, 0.3f, 1.5f, 40, 1.0},
    {"neighbour 1 px, at the other corner", 0.7f, 1.0f, 1.0f, 0, 0},
    {"shadow 1.5 px, a third of the side, blur 1", 0.15f, 0.5f, 1.5f, 90, 1.0},
};

}  // namespace

// Near outliers: a weighted fit started from least squares let such a
// stretch move the side's corners by 0.24 to 0.97 px; started from the
// consensus on the side's line it leaves the stretch out (0.003 px; 0.06
// with the blur, which rounds the corner itself).
TEST(EdgeCorners, NearOutliersAgainstASideDoNotPullTheCorners) {
    for (const NearOutlier& c : kNearOutliers) {
        SCOPED_TRACE(c.name);
        MarkerWithASide m;
        cv::Mat& img = m.img;
        const Quad& truth = m.truth;
        auto along = [&](float s, float o) { return m.along(s, o); };
        velmo_test::drawQuad(img, {along(c.from, 0), along(c.to, 0), along(c.to, c.depth), along(c.from, c.depth)},
                             c.level, 16);
        velmo_test::blurImage(img, c.blur);
        for (int seed : {1, 2, 3}) {
            const velmo::detail::EdgeCorners e = velmo::detail::refineEdgeCorners(img, perturbed(truth, 0.8f, seed));
            ASSERT_TRUE(e.refined);
            EXPECT_LE(largestError(e.corners, truth), 0.1) << "start " << seed;
        }
    }
}

namespace {

// A marker seen at a steep tilt, blurred by 1 px, with what a printed board
// puts around it. Corner k of the marker's cell frame (0,0), (7,0), (7,7),
// (0,7) is truth[k]; a label is printed under the bottom side (v = 7).
struct SteepView {
    const char* name;
    double tilt, tiltAxis;  // degrees
    double distance;        // metres, of a 4 cm marker (0.6: about 60 px, 1.4: about 25 px)
    bool label;             // glyph rings a quarter of a cell below the bottom side
    bool contourStart;      // start where an outline's corners lie: inside acute corners
    double bound;           // px, on every corner's error
};

const SteepView kSteepViews[] = {
    {"flat, label", 0, 0, 0.6, true, false, 0.1},
    {"60 about the diagonal", 60, 45, 0.6, false, false, 0.1},
    {"60 about the diagonal, label", 60, 45, 0.6, true, false, 0.1},
    {"60 about the other diagonal, label", 60, 135, 0.6, true, false, 0.1},
    {"60 about the x axis, label", 60, 0, 0.6, true, false, 0.1},
    {"60 about the diagonal, 25 px, from the outline's corners", 60, 45, 1.4, false, true, 0.5},
};

cv::Mat renderSteepView(const SteepView& v, Quad& truth) {
    const cv::Matx33d K(900, 0, 160, 0, 900, 120, 0, 0, 1);
    truth = velmo_test::projectSquare(K, velmo_test::facingRotation(v.tilt, v.tiltAxis, 10), {0.001, -0.002, v.distance}, 0.04);
    cv::Mat img = velmo_test::plainBackground({320, 240}, 255);
    velmo_test::RenderOptions opt;
    opt.supersample = 16;
    velmo_test::drawMarker(img, 77, truth, opt);
    if (v.label) {
        const cv::Point2f cells[4] = {{0, 0}, {7, 0}, {7, 7}, {0, 7}};
        const cv::Matx33d H = cv::getPerspectiveTransform(cells, truth.data());
        auto at = [&](float u, float w) {
            const cv::Vec3d p = H * cv::Vec3d(u, w, 1);
            return cv::Point2f(static_cast<float>(p[0] / p[2]), static_cast<float>(p[1] / p[2]));
        };
        const float thickness = static_cast<float>(0.1 * cv::norm(truth[2] - truth[3]) / 7);
        for (float u = 2.0f; u < 4.9f; u += 0.75f)  // four glyphs "0" from two cells to five
            velmo_test::drawRing(img, {at(u, 7.25f), at(u + 0.55f, 7.25f), at(u + 0.55f, 7.75f), at(u, 7.75f)},
                                 std::max(thickness, 0.6f), 0, 255);
    }
    velmo_test::blurImage(img, 1.0);
    return img;
}

// The corners an outline gives: inside the true ones along the bisectors,
// by 2.3 px at corners under 70 degrees (blur rounds them off), 0.5 px at
// the others.
std::array<cv::Point2f, 4> outlineCorners(const Quad& q) {
    std::array<cv::Point2f, 4> out;
    for (int k = 0; k < 4; ++k) {
        const cv::Point2f u = q[(k + 1) % 4] - q[k], w = q[(k + 3) % 4] - q[k];
        const cv::Point2f un = u / cv::norm(u), wn = w / cv::norm(w), bisector = (un + wn) / cv::norm(un + wn);
        const bool acute = un.dot(wn) > std::cos(70 * CV_PI / 180);
        out[k] = q[k] + (acute ? 2.3f : 0.5f) * bisector;
    }
    return out;
}

}  // namespace

// At 60 degrees about a diagonal the square is a rhombus whose sides keep
// their lengths while it narrows across them, and its corners of 53 degrees
// are rounded off by the blur; a label a quarter of a cell below a side
// dims that side's light side. They moved corners by 0.12 to 0.54 px (0.04
// to 0.08 now), and a small marker's corners could not move as far as the
// outline's acute corners lie inside them (left 2.3 px off; 0.4 px now).
TEST(EdgeCorners, SteepTiltsAndLabelsDoNotMoveTheCorners) {
    for (const SteepView& v : kSteepViews) {
        SCOPED_TRACE(v.name);
        Quad truth;
        const cv::Mat img = renderSteepView(v, truth);
        for (int seed : {1, 2}) {
            const std::array<cv::Point2f, 4> start = v.contourStart ? outlineCorners(truth) : perturbed(truth, 0.8f, seed);
            const velmo::detail::EdgeCorners e = velmo::detail::refineEdgeCorners(img, start);
            ASSERT_TRUE(e.refined);
            EXPECT_LE(largestError(e.corners, truth), v.bound) << "start " << seed;
        }
    }
}
