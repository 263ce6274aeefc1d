// Corner refinement: the line fit on a candidate's contour and the gradient
// refiner, on hand-made contours and on rendered scenes.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detect/candidate.h"
#include "detect/cornerrefinement.h"
#include "markerdetector.h"
#include "scene.h"
#include "subpixelcorner.h"

namespace {

using velmo::MarkerDetector;
using velmo::SubPixelCorner;
using velmo::detail::Candidate;
namespace detail = velmo::detail;
using velmo_test::Quad;

double dist(cv::Point2f a, cv::Point2f b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A closed integer contour through `corners`, each side stepped by the
// integer vector `steps[l]` so that every contour point lies exactly on its side.
std::vector<cv::Point> steppedContour(const std::vector<cv::Point>& corners, const std::vector<cv::Point>& steps) {
    std::vector<cv::Point> contour;
    for (size_t l = 0; l < corners.size(); ++l) {
        const cv::Point end = corners[(l + 1) % corners.size()];
        for (cv::Point p = corners[l]; p != end; p += steps[l]) contour.push_back(p);
    }
    return contour;
}

Candidate candidateOf(const std::vector<cv::Point>& contour, const std::vector<cv::Point2f>& corners) {
    Candidate c;
    std::copy(corners.begin(), corners.end(), c.corners.begin());
    c.contour = contour;
    return c;
}

std::vector<cv::Point2f> toFloat(const std::vector<cv::Point>& pts) { return {pts.begin(), pts.end()}; }

void refine(Candidate& c, const cv::Mat& K = cv::Mat(), const cv::Mat& D = cv::Mat()) {
    detail::refineCornersByLines(c, K, D);
}

// The outer contour of the largest dark region of a grey image (dark < 128).
std::vector<cv::Point> darkContour(const cv::Mat& grey) {
    cv::Mat dark = grey < 128;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(dark, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    return *std::max_element(contours.begin(), contours.end(),
                             [](const auto& a, const auto& b) { return a.size() < b.size(); });
}

// The contour point nearest to each of the given points, as candidate corners.
std::vector<cv::Point2f> nearestContourPoints(const std::vector<cv::Point>& contour,
                                              const std::vector<cv::Point2f>& near) {
    std::vector<cv::Point2f> corners;
    for (const cv::Point2f& p : near) {
        auto best = std::min_element(contour.begin(), contour.end(), [&](const cv::Point& a, const cv::Point& b) {
            return dist(cv::Point2f(a), p) < dist(cv::Point2f(b), p);
        });
        corners.emplace_back(*best);
    }
    return corners;
}

// ---------------------------------------------------------------------------
// Line fit and intersection

TEST(LineFit, FormFollowsTheWiderExtent) {
    struct Case {
        const char* name;
        std::vector<cv::Point2f> points;
        bool alongX;  // fitted as y = m x + n
        float m, n;
    } cases[] = {
        {"shallow", {{0, 1}, {10, 6}, {20, 11}}, true, 0.5f, 1.f},
        {"horizontal", {{3, 7}, {9, 7}, {15, 7}}, true, 0.f, 7.f},
        {"vertical", {{4, 2}, {4, 9}, {4, 30}}, false, 0.f, 4.f},
        {"steep", {{1, 0}, {2, 4}, {3, 8}}, false, 0.25f, 1.f},
        {"equal extents", {{0, 0}, {5, 5}, {10, 10}}, false, 1.f, 0.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Point3f line = detail::fitLine(c.points);
        if (c.alongX) {
            EXPECT_EQ(line.y, -1.f);
            EXPECT_NEAR(line.x, c.m, 1e-5);
        } else {
            EXPECT_EQ(line.x, -1.f);
            EXPECT_NEAR(line.y, c.m, 1e-5);
        }
        EXPECT_NEAR(line.z, c.n, 1e-4);
    }
}

TEST(LineFit, LeastSquaresThroughScatteredPoints) {
    const std::vector<cv::Point2f> pts = {{0, 3}, {10, 2}, {20, 3}, {30, 6}};
    const cv::Point3f line = detail::fitLine(pts);
    // By hand: mean (15, 3.5); sum (x - 15)^2 = 500, sum (x - 15)(y - 3.5) = 50,
    // so the slope is 50 / 500 = 0.1 and the intercept 3.5 - 0.1 * 15 = 2.
    EXPECT_NEAR(line.x, 0.1, 1e-5);
    EXPECT_NEAR(line.z, 2.0, 1e-4);
}

TEST(LineFit, SinglePointGivesTheMinimumNormLineThroughIt) {
    const cv::Point3f line = detail::fitLine({{6, 2}});
    // x = m y + n with (m, n) the minimum-norm solution of 2 m + n = 6
    EXPECT_EQ(line.x, -1.f);
    EXPECT_NEAR(line.y, 6 * 2 / 5.0, 1e-5);
    EXPECT_NEAR(line.z, 6 * 1 / 5.0, 1e-5);
}

TEST(LineFit, CrossPointOfTwoLines) {
    // y = 0.5 x + 1 and x = -0.25 y + 9.25 meet at (8, 5)
    const cv::Point2f p = detail::crossPoint({0.5f, -1, 1}, {-1, -0.25f, 9.25f});
    EXPECT_NEAR(p.x, 8, 1e-4);
    EXPECT_NEAR(p.y, 5, 1e-4);
    // Parallel lines: the least-squares point of smallest norm, midway
    // between y = 3 and y = 7 (or x = 3 and x = 7) on the axis.
    const cv::Point2f q = detail::crossPoint({0, -1, 3}, {0, -1, 7});
    EXPECT_NEAR(q.x, 0, 1e-4);
    EXPECT_NEAR(q.y, 5, 1e-4);
    const cv::Point2f r = detail::crossPoint({-1, 0, 3}, {-1, 0, 7});
    EXPECT_NEAR(r.x, 5, 1e-4);
    EXPECT_NEAR(r.y, 0, 1e-4);
}

// ---------------------------------------------------------------------------
// refineCandidateLines on hand-made contours

// A square tilted by atan(1/2), side sqrt(2000): every side steps by a whole
// pixel vector, so the fitted lines are exact and so are the corners.
const std::vector<cv::Point> kTiltedCorners = {{30, 10}, {70, 30}, {50, 70}, {10, 50}};
const std::vector<cv::Point> kTiltedSteps = {{2, 1}, {-1, 2}, {-2, -1}, {1, -2}};

TEST(RefineCandidateLines, ExactSidesGiveTheCornersBackInBothDirectionsAndAcrossTheContourStart) {
    struct Case {
        const char* name;
        int contourShift;  // contour rotated so that index 0 lies this far past corner 0
        bool reversedContour;
        int cornerShift;  // candidate corners start at this corner
    } cases[] = {
        {"forward, index 0 on corner 0", 0, false, 0},    {"forward, index 0 inside side 0", 7, false, 0},
        {"forward, index 0 inside side 3", 55, false, 2}, {"backward, index 0 on a corner", 0, true, 0},
        {"backward, index 0 inside a side", 31, true, 1},
    };
    const std::vector<cv::Point> base = steppedContour(kTiltedCorners, kTiltedSteps);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Point> contour = base;
        if (c.reversedContour) std::reverse(contour.begin(), contour.end());
        std::rotate(contour.begin(), contour.begin() + c.contourShift, contour.end());
        std::vector<cv::Point2f> corners;
        for (int k = 0; k < 4; ++k) corners.emplace_back(kTiltedCorners[(k + c.cornerShift) % 4]);

        Candidate cand = candidateOf(contour, corners);
        refine(cand);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(cand.corners[k].x, corners[k].x, 1e-3) << "corner " << k;
            EXPECT_NEAR(cand.corners[k].y, corners[k].y, 1e-3) << "corner " << k;
        }
    }
}

TEST(RefineCandidateLines, AxisAlignedSquareWithVerticalSidesAndOtherFieldsUntouched) {
    const std::vector<cv::Point> square = {{10, 10}, {50, 10}, {50, 50}, {10, 50}};
    const std::vector<cv::Point> contour = steppedContour(square, {{1, 0}, {0, 1}, {-1, 0}, {0, -1}});
    Candidate cand = candidateOf(contour, toFloat(square));
    cand.index = 3;
    refine(cand);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(cand.corners[k].x, square[k].x, 1e-3);
        EXPECT_NEAR(cand.corners[k].y, square[k].y, 1e-3);
    }
    EXPECT_EQ(cand.index, 3);
    EXPECT_EQ(cand.contour, contour);
}

TEST(RefineCandidateLines, BentSidesMoveCornersToTheFittedLines) {
    // each side of the square bulges outward by one pixel in its middle third,
    // so the fitted lines and hence the corners lie slightly outside
    const std::vector<cv::Point> square = {{10, 10}, {70, 10}, {70, 70}, {10, 70}};
    std::vector<cv::Point> contour = steppedContour(square, {{1, 0}, {0, 1}, {-1, 0}, {0, -1}});
    for (cv::Point& p : contour) {
        const bool middleX = p.x > 30 && p.x<50, middleY = p.y> 30 && p.y < 50;
        if (p.y == 10 && middleX) p.y = 9;
        if (p.y == 70 && middleX) p.y = 71;
        if (p.x == 10 && middleY) p.x = 9;
        if (p.x == 70 && middleY) p.x = 71;
    }
    Candidate cand = candidateOf(contour, toFloat(square));
    refine(cand);
    for (int k = 0; k < 4; ++k) {
        const cv::Point2f o(cand.corners[k].x - square[k].x, cand.corners[k].y - square[k].y);
        const cv::Point2f outward(square[k].x < 40 ? -1.f : 1.f, square[k].y < 40 ? -1.f : 1.f);
        EXPECT_GT(o.x * outward.x, 0.05f) << "corner " << k;
        EXPECT_GT(o.y * outward.y, 0.05f) << "corner " << k;
        EXPECT_LT(dist(cand.corners[k], cv::Point2f(square[k])), 1.f) << "corner " << k;
    }
}

TEST(RefineCandidateLines, CandidatesWithoutFourNonEmptySidesKeepTheirCorners) {
    const std::vector<cv::Point> contour = steppedContour(kTiltedCorners, kTiltedSteps);
    const std::vector<cv::Point2f> exact = toFloat(kTiltedCorners);
    struct Case {
        const char* name;
        std::vector<cv::Point2f> corners;
        std::vector<cv::Point> contour;
    } cases[] = {
        {"two corners on one contour point", {exact[0], exact[0], exact[2], exact[3]}, contour},
        {"corners off the integer grid", {{30.5f, 10.5f}, {70.5f, 30.5f}, {50.5f, 70.5f}, {10.5f, 50.5f}}, contour},
        {"one corner on no contour point", {exact[0], exact[1], {50.5f, 70.5f}, exact[3]}, contour},
        {"empty contour", exact, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Candidate cand = candidateOf(c.contour, c.corners);
        refine(cand);
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(cand.corners[k], c.corners[k]);
    }
}

TEST(RefineCandidateLines, OnePointSideGivesTheMinimumNormLineThroughThatPoint) {
    // corner 1 sits right after corner 0 on the contour: side 0 holds only corner 0
    const std::vector<cv::Point> contour = steppedContour(kTiltedCorners, kTiltedSteps);
    const std::vector<cv::Point2f> corners = {cv::Point2f(contour[0]), cv::Point2f(contour[1]),
                                              cv::Point2f(kTiltedCorners[2]), cv::Point2f(kTiltedCorners[3])};
    Candidate cand = candidateOf(contour, corners);
    refine(cand);
    const cv::Point2f p = corners[0];  // (30, 10): extents 0 and 0, so x = m y + n
    const double m = p.x * p.y / (p.y * p.y + 1), n = p.x / (p.y * p.y + 1);
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(cand.corners[k].x) && std::isfinite(cand.corners[k].y));
    for (int k : {0, 1}) EXPECT_NEAR(-cand.corners[k].x + m * cand.corners[k].y + n, 0, 1e-3) << "corner " << k;
    // corner 3 is met only by sides with exact points
    EXPECT_LT(dist(cand.corners[3], corners[3]), 1e-3);
}

// ---------------------------------------------------------------------------
// refineCandidateLines on rendered markers

// A hard-edged (one sample per pixel) marker: a pixel is dark exactly when its
// centre lies inside the black square. The refined corners must be the
// intersections of the lines through the outermost dark pixel centres.
TEST(RefineCandidateLines, HardEdgedMarkerGivesTheLinesThroughTheOutermostDarkPixels) {
    struct Case {
        cv::Point2f centre;
        float side, angle;
    } cases[] = {{{100.3f, 90.7f}, 120.f, 0.f}, {{101.1f, 99.6f}, 110.f, 17.f}, {{98.8f, 100.2f}, 90.f, -31.f}};
    velmo_test::RenderOptions hard;
    hard.supersample = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        cv::Mat img = velmo_test::plainBackground({200, 200}, 255);
        const Quad q = velmo_test::squareQuad(c.centre, c.side, c.angle);
        velmo_test::drawMarker(img, 5, q, hard);
        const std::vector<cv::Point> contour = darkContour(img);
        const std::vector<cv::Point2f> corners = nearestContourPoints(contour, {q.begin(), q.end()});

        // the outermost dark pixels of each side: contour points near its true
        // line, away from the corners
        const std::vector<cv::Point2d> expectedCorners =
            velmo_test::sideLineCorners(std::vector<cv::Point2d>(contour.begin(), contour.end()), q);
        Candidate cand = candidateOf(contour, corners);
        refine(cand);
        for (int k = 0; k < 4; ++k) {
            const cv::Point2d& expected = expectedCorners[k];
            EXPECT_LT(cv::norm(cv::Point2d(cand.corners[k]) - expected), 0.03) << "corner " << k;
            // the outermost dark centres lie inside the true square
            EXPECT_LT(cv::norm(expected - cv::Point2d(q[k])), 1.0) << "corner " << k;
        }
    }
}

// A large marker near the image corner seen through a barrel-distorting lens:
// its sides are curved in the image but straight once undistorted.
struct DistortedScene {
    velmo_test::LensModel lens = velmo_test::barrelLens();
    cv::Mat image;
    Quad ideal;
    std::vector<cv::Point2f> trueCorners;  // image (distorted) corners of the black square
    std::vector<cv::Point> contour;
    std::vector<cv::Point2f> startCorners;

    DistortedScene() {
        image = velmo_test::plainBackground({640, 480}, 255);
        ideal = velmo_test::squareQuad({430.4f, 330.6f}, 200.f, 12.f);
        velmo_test::RenderOptions opt;
        opt.supersample = 4;
        velmo_test::drawMarkerDistorted(image, 5, ideal, lens, opt);
        for (const auto& p : ideal) trueCorners.emplace_back(lens.distort(p));
        contour = darkContour(image);
        startCorners = nearestContourPoints(contour, trueCorners);
    }
};

double worstError(const Candidate& c, const std::vector<cv::Point2f>& truth) {
    double worst = 0;
    for (int k = 0; k < 4; ++k) worst = std::max(worst, dist(c.corners[k], truth[k]));
    return worst;
}

TEST(RefineCandidateLines, DistortionIsRemovedBeforeFittingWhenBothCameraMatricesAreGiven) {
    const DistortedScene s;
    const cv::Mat K = s.lens.cameraMatrix(), D = s.lens.distortion();

    Candidate raw = candidateOf(s.contour, s.startCorners);
    refine(raw);
    Candidate undistorted = candidateOf(s.contour, s.startCorners);
    refine(undistorted, K, D);
    // Straight lines through curved sides miss the corners by pixels; the
    // lines fitted in the undistorted image only by the half-pixel inset of
    // the outermost dark pixel centres.
    EXPECT_GT(worstError(raw, s.trueCorners), 1.5);
    EXPECT_LT(worstError(undistorted, s.trueCorners), 0.9);

    // a camera matrix in double precision works the same
    cv::Mat K64;
    K.convertTo(K64, CV_64F);
    Candidate withK64 = candidateOf(s.contour, s.startCorners);
    refine(withK64, K64, D);
    for (int k = 0; k < 4; ++k) EXPECT_LT(dist(withK64.corners[k], undistorted.corners[k]), 1e-3);
}

TEST(RefineCandidateLines, OnlyCameraMatrixOrOnlyDistortionMeansNoUndistortion) {
    const DistortedScene s;
    Candidate raw = candidateOf(s.contour, s.startCorners);
    refine(raw);
    for (const auto& [K, D] : {std::pair<cv::Mat, cv::Mat>{s.lens.cameraMatrix(), cv::Mat()},
                               std::pair<cv::Mat, cv::Mat>{cv::Mat(), s.lens.distortion()}}) {
        Candidate c = candidateOf(s.contour, s.startCorners);
        refine(c, K, D);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(c.corners[k], raw.corners[k]);
    }
}

TEST(DistortPoints, AppliesTheLensModelToPixelPoints) {
    const velmo_test::LensModel lens = velmo_test::barrelLens();
    const std::vector<cv::Point2f> in = {{320, 240}, {10, 20}, {600, 400}, {100.5f, 470.25f}};
    const std::vector<cv::Point2f> out = detail::distortPoints(in, lens.cameraMatrix(), lens.distortion());
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const cv::Point2d expected = lens.distort(in[i]);
        EXPECT_NEAR(out[i].x, expected.x, 2e-3) << i;
        EXPECT_NEAR(out[i].y, expected.y, 2e-3) << i;
    }
}

// ---------------------------------------------------------------------------
// SubPixelCorner

// An anti-aliased black square on white with corners `q`.
cv::Mat squareImage(cv::Size size, const Quad& q) {
    cv::Mat img = velmo_test::plainBackground(size, 255);
    velmo_test::drawQuad(img, q, 0, 16);
    return img;
}

const Quad kSquare = velmo_test::squareQuad({40.3f, 40.6f}, 40.f, 0.f);  // corner 0 at (20.3, 20.6)

TEST(SubPixelCorner, StepsTowardTheTrueCornerOneStepPerCall) {
    const cv::Mat img = squareImage({80, 80}, kSquare);
    const cv::Point2f truth = kSquare[0];
    std::vector<cv::Point2f> corners = {truth + cv::Point2f(1.6f, -1.2f)};
    const double start = dist(corners[0], truth);

    SubPixelCorner refiner;
    refiner.RefineCorner(img, corners);
    const cv::Point2f once = corners[0];
    EXPECT_LT(dist(once, truth), start);

    for (int i = 0; i < 30; ++i) refiner.RefineCorner(img, corners);
    const cv::Point2f converged = corners[0];
    EXPECT_LT(dist(converged, truth), 0.15);
    // one call did not run to convergence: it took a single step
    EXPECT_GT(dist(once, converged), 0.02);

    // a fresh object repeats the first step exactly
    std::vector<cv::Point2f> again = {truth + cv::Point2f(1.6f, -1.2f)};
    SubPixelCorner().RefineCorner(img, again);
    EXPECT_EQ(again[0], once);
}

TEST(SubPixelCorner, CornersItCannotRefineStayUnchanged) {
    const cv::Mat img = squareImage({80, 80}, kSquare);
    cv::Mat uniform = velmo_test::plainBackground({80, 80}, 128);
    cv::Mat verticalEdge = velmo_test::plainBackground({80, 80}, 255);
    verticalEdge.colRange(40, 80).setTo(0);
    verticalEdge.col(40).setTo(100);  // a soft but strictly vertical step: no y gradient anywhere

    struct Case {
        const char* name;
        cv::Mat image;
        cv::Point2f corner;
    } cases[] = {
        {"uniform region", uniform, {30.2f, 30.7f}}, {"one-directional edge", verticalEdge, {40.3f, 35.5f}},
        {"negative x", img, {-0.5f, 20.6f}},         {"negative y", img, {20.3f, -0.25f}},
        {"beyond the width", img, {80.01f, 20.6f}},  {"beyond the height", img, {20.3f, 80.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Point2f> corners = {c.corner};
        SubPixelCorner().RefineCorner(c.image, corners);
        ASSERT_EQ(corners.size(), 1u);
        EXPECT_EQ(corners[0], c.corner);
    }
}

TEST(SubPixelCorner, CornerExactlyOnTheFarEdgeIsStillRefined) {
    const Quad q = velmo_test::squareQuad({27.3f, 20.6f}, 20.f, 0.f);  // corner 1 at (37.3, 10.6)
    const cv::Mat img = squareImage({40, 40}, q);
    std::vector<cv::Point2f> corners = {{40.f, 10.f}, {40.01f, 10.f}};
    SubPixelCorner().RefineCorner(img, corners);
    EXPECT_NE(corners[0], cv::Point2f(40.f, 10.f));
    EXPECT_EQ(corners[1], cv::Point2f(40.01f, 10.f));
}

TEST(SubPixelCorner, DisabledOrEmptyChangesNothing) {
    const cv::Mat img = squareImage({80, 80}, kSquare);
    std::vector<cv::Point2f> corners = {kSquare[0] + cv::Point2f(1, 1)};
    SubPixelCorner refiner;
    refiner.enable = false;
    refiner.RefineCorner(img, corners);
    EXPECT_EQ(corners[0], kSquare[0] + cv::Point2f(1, 1));

    std::vector<cv::Point2f> none;
    SubPixelCorner().RefineCorner(img, none);
    EXPECT_TRUE(none.empty());
}

// A thin dark wedge whose tip lies far to the right: the window around a point
// in the wedge sees two nearly parallel edges whose meeting point, the step's
// target, is more than 15 px away, so the step is discarded.
TEST(SubPixelCorner, StepsLongerThanTheWindowAreDiscarded) {
    const cv::Point2d tip(70, 20);
    const double slope = 0.15;
    cv::Mat img(40, 90, CV_8UC1);
    const int s = 8;
    for (int r = 0; r < img.rows; ++r)
        for (int c = 0; c < img.cols; ++c) {
            int dark = 0;
            for (int sy = 0; sy < s; ++sy)
                for (int sx = 0; sx < s; ++sx) {
                    const double x = c - 0.5 + (sx + 0.5) / s, y = r - 0.5 + (sy + 0.5) / s;
                    dark += x < tip.x && std::abs(y - tip.y) < slope * (tip.x - x);
                }
            img.at<uchar>(r, c) = cv::saturate_cast<uchar>(255.0 * (1 - double(dark) / (s * s)));
        }
    std::vector<cv::Point2f> corners = {{40.f, 20.3f}, {65.f, 20.3f}};
    SubPixelCorner().RefineCorner(img, corners);
    EXPECT_EQ(corners[0], cv::Point2f(40.f, 20.3f));  // would have jumped ~30 px
    EXPECT_NE(corners[1], cv::Point2f(65.f, 20.3f));  // near the tip it moves
    EXPECT_LT(std::abs(corners[1].x - 65.f), 15.f);
}

TEST(SubPixelCorner, HarrisMethodRunsTheRefiner) {
    const cv::Mat img = squareImage({80, 80}, kSquare);
    const std::vector<cv::Point2f> start = {kSquare[0] + cv::Point2f(1.f, 0.5f), kSquare[1] + cv::Point2f(-0.7f, 1.f),
                                            kSquare[2], kSquare[3] + cv::Point2f(0.3f, -1.2f)};
    std::vector<cv::Point2f> corners = start;
    detail::refineOnGradients(img, detail::GradientRefiner::Harris, corners);
    // One step of the refiner towards each drawn corner; the one given
    // exactly stays within the refiner's bias of it (see above).
    for (int k = 0; k < 4; ++k) {
        if (k == 2)
            EXPECT_LT(dist(corners[k], kSquare[k]), 0.15);
        else
            EXPECT_LT(dist(corners[k], kSquare[k]), 0.6 * dist(start[k], kSquare[k])) << "corner " << k;
    }
}

}  // namespace
