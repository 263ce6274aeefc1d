// The corner-refinement stages of detection, on rendered scenes with known
// geometric corners.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "markerdetector.h"
#include "scene.h"
#include "subpixelcorner.h"

namespace {

using velmo::Marker;
using velmo::MarkerDetector;
using velmo_test::Quad;

// A new detector for each call keeps one method's settings out of the next run. With K and D left
// empty, detection runs without camera data.
std::vector<Marker> detectWith(const cv::Mat& img, MarkerDetector::CornerRefinementMethod method,
                               const cv::Mat& K = cv::Mat(), const cv::Mat& D = cv::Mat()) {
    MarkerDetector detector;
    detector.setCornerRefinementMethod(method);
    std::vector<Marker> markers;
    detector.detect(img, markers, K, D);
    return markers;
}

double dist(cv::Point2f a, cv::Point2f b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Intersections of the lines through the outermost dark pixel centres of the
// square `q` in `img`: dark pixels (value < 128) with a light 4-neighbour,
// within 2 px of a side and away from its ends.
std::vector<cv::Point2d> outermostDarkPixelCorners(const cv::Mat& img, const Quad& q) {
    std::vector<cv::Point2d> edgePixels;
    // The outermost rows and columns are skipped because each pixel's four neighbours are read.
    for (int r = 1; r < img.rows - 1; ++r)
        for (int c = 1; c < img.cols - 1; ++c) {
            if (img.at<uchar>(r, c) >= 128) continue;
            if (img.at<uchar>(r - 1, c) >= 128 || img.at<uchar>(r + 1, c) >= 128 || img.at<uchar>(r, c - 1) >= 128 ||
                img.at<uchar>(r, c + 1) >= 128)
                edgePixels.emplace_back(c, r);
        }
    return velmo_test::sideLineCorners(edgePixels, q);
}

TEST(RefinementStages, DefaultLinesFitReproducesTheOutermostDarkPixelLines) {
    struct Case {
        cv::Point2f centre;
        float side, angle;
    } cases[] = {{{320.3f, 240.7f}, 160.f, 0.f}, {{318.6f, 242.2f}, 150.f, 23.f}, {{321.1f, 239.4f}, 120.f, -38.f}};
    velmo_test::RenderOptions hard;  // one sample per pixel: dark exactly where the centre is inside
    hard.supersample = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        cv::Mat img = velmo_test::plainBackground({640, 480}, 255);
        const Quad q = velmo_test::squareQuad(c.centre, c.side, c.angle);
        velmo_test::drawMarker(img, 321, q, hard);

        MarkerDetector detector;  // LINES by default
        std::vector<Marker> markers;
        detector.detect(img, markers);
        ASSERT_EQ(markers.size(), 1u);
        ASSERT_EQ(markers[0].id, 321);
        const std::vector<cv::Point2d> expected = outermostDarkPixelCorners(img, q);
        for (int k = 0; k < 4; ++k) {
            EXPECT_LT(cv::norm(cv::Point2d(markers[0][k]) - expected[k]), 0.05) << "corner " << k;
            // Ties the reference itself to the geometry, so that detector and reference cannot
            // agree on a wrong line. An edge at x = 240.3 has its outermost dark centre at 241,
            // 0.7 px inside; 0.7 px on both axes moves the corner by 0.99 px, still under 1.
            EXPECT_LT(cv::norm(expected[k] - cv::Point2d(q[k])), 1.0) << "corner " << k;
        }
    }
}

TEST(RefinementStages, SubpixLandsOnTheGeometricCornersOfALargeCleanMarker) {
    cv::Mat img = velmo_test::plainBackground({640, 480}, 255);
    const Quad q = velmo_test::squareQuad({321.37f, 238.81f}, 300.f, 9.f);
    velmo_test::drawMarker(img, 600, q);
    const std::vector<Marker> markers = detectWith(img, MarkerDetector::SUBPIX);
    ASSERT_EQ(markers.size(), 1u);
    // cornerSubPix sits slightly inside an L-shaped corner of a sharp edge
    // (about 0.2 px); the contour corners it starts from are 0.4 to 0.9 px off
    for (int k = 0; k < 4; ++k) EXPECT_LT(dist(markers[0][k], q[k]), 0.3) << "corner " << k;
}

// A scene of several markers, none near the border.
cv::Mat severalMarkers(std::vector<velmo_test::PlacedMarker>& placed) {
    // `placed` receives the ids and true corners of the drawn markers, which the tests use as
    // ground truth.
    cv::Mat img = velmo_test::manyMarkerScene({640, 480}, 6, 3, placed);
    velmo_test::blurImage(img, 0.7);
    return img;
}

// Against the rendered corners: the whole-pixel corners lie up to 1.2 px
// off, the gradient refiners bring every corner of every marker (turned
// and tilted, slightly blurred) within 0.3 px and most of the way.
TEST(RefinementStages, HarrisAndSubpixRefineTheUnrefinedCornersOfEveryMarker) {
    std::vector<velmo_test::PlacedMarker> placed;
    const cv::Mat img = severalMarkers(placed);
    std::map<int, Quad> truth;
    for (const velmo_test::PlacedMarker& p : placed) truth[p.id] = p.corners;
    // The corner of `truth` nearest each corner of `m` (the classic corner
    // order starts anywhere), and the largest and mean distances.
    auto errors = [&](const std::vector<Marker>& markers, double& mean) {
        double worst = 0, sum = 0;
        for (const Marker& m : markers)
            for (int c = 0; c < 4; ++c) {
                double nearest = 1e9;
                for (const cv::Point2f& t : truth.at(m.id)) nearest = std::min(nearest, dist(m[c], t));
                worst = std::max(worst, nearest);
                sum += nearest;
            }
        mean = sum / (4 * markers.size());
        return worst;
    };
    const std::vector<Marker> raw = detectWith(img, MarkerDetector::NONE);
    ASSERT_EQ(raw.size(), placed.size());
    double rawMean = 0;
    EXPECT_GT(errors(raw, rawMean), 0.8);
    for (MarkerDetector::CornerRefinementMethod method : {MarkerDetector::HARRIS, MarkerDetector::SUBPIX}) {
        SCOPED_TRACE(method);
        const std::vector<Marker> refined = detectWith(img, method);
        ASSERT_EQ(refined.size(), raw.size());
        for (size_t m = 0; m < refined.size(); ++m) EXPECT_EQ(refined[m].id, raw[m].id);
        double mean = 0;
        EXPECT_LT(errors(refined, mean), 0.3);
        EXPECT_LT(mean, 0.35 * rawMean);
    }
}

// Signed offset of `got` from corner k of `truth` along the outward normals of
// the two edges meeting there (corners clockwise in the image), averaged.
double normalOffset(cv::Point2f got, const Quad& truth, int k) {
    // In image axes, with y down and corners clockwise, an edge of direction d has the outward
    // normal (d.y, -d.x), so e.x * d.y - e.y * d.x is positive outside the square. At a top left
    // corner (0, 0) the edges run up (0, -1) and right (1, 0); a point at (0.5, 0.5) scores -0.5
    // on both, average -0.5.
    double sum = 0;
    for (int edge : {(k + 3) % 4, k}) {
        const cv::Point2d a = truth[edge], b = truth[(edge + 1) % 4], d = (b - a) * (1.0 / cv::norm(b - a));
        const cv::Point2d e = cv::Point2d(got) - cv::Point2d(truth[k]);
        sum += e.x * d.y - e.y * d.x;
    }
    return sum / 2;
}

TEST(RefinementStages, EachMethodKeepsIdsAndCornerOrderAndPlacesCornersAsExpected) {
    std::vector<velmo_test::PlacedMarker> placed;
    const cv::Mat img = severalMarkers(placed);
    std::map<int, Quad> truth;
    // Keyed by id, so ids must be unique within the scene or a later marker would overwrite an
    // earlier one.
    for (const auto& p : placed) truth[p.id] = p.corners;
    for (auto method : {MarkerDetector::NONE, MarkerDetector::LINES, MarkerDetector::SUBPIX, MarkerDetector::HARRIS}) {
        SCOPED_TRACE(method);
        const std::vector<Marker> markers = detectWith(img, method);
        ASSERT_EQ(markers.size(), placed.size());
        double sumSq = 0, sumNormal = 0;
        for (const Marker& m : markers) {
            // Comes before the lookups below because operator[] would insert an empty entry for an
            // unknown id instead of failing.
            ASSERT_EQ(truth.count(m.id), 1u);
            for (int c = 0; c < 4; ++c) {
                const double e = dist(m[c], truth[m.id][c]);
                EXPECT_LT(e, 1.5) << "marker " << m.id << " corner " << c;  // the reference corner comes first
                // The squared distance measures scatter without direction; the signed offset shows
                // whether corners lie inside or outside the true square on average.
                sumSq += e * e;
                sumNormal += normalOffset(m[c], truth[m.id], c);
                if (method == MarkerDetector::NONE) {
                    EXPECT_TRUE(m[c].x == std::round(m[c].x) && m[c].y == std::round(m[c].y));
                }
            }
        }
        const double rms = std::sqrt(sumSq / (4 * markers.size())), meanNormal = sumNormal / (4 * markers.size());
        if (method == MarkerDetector::LINES) {  // lines through the outermost dark pixel centres
            // An edge can fall anywhere between two pixel centres, so the outermost dark centre is
            // 0 to 1 px inside it, half a pixel on average over many sides.
            EXPECT_NEAR(meanNormal, -0.5, 0.15);
        }
        if (method == MarkerDetector::SUBPIX || method == MarkerDetector::HARRIS) {  // on the image gradients
            EXPECT_LT(rms, 0.35);
        }
    }
}

TEST(RefinementStages, LinesKeepsTheCornersWhenTheyLieOffTheContourAfterTwoPyramidLevels) {
    std::vector<velmo_test::PlacedMarker> placed;
    cv::Mat img = velmo_test::manyMarkerScene({1280, 960}, 4, 5, placed);
    auto detectAt = [&](MarkerDetector::CornerRefinementMethod method) {
        MarkerDetector detector;
        detector.setCornerRefinementMethod(method);
        // Two levels shrink 1280 x 960 to 320 x 240, so one pixel of the reduced image covers 4 px
        // of the original, and corners found there are coarse.
        detector.pyrDown(2);
        std::vector<Marker> markers;
        detector.detect(img, markers);
        return markers;
    };
    const std::vector<Marker> none = detectAt(MarkerDetector::NONE), lines = detectAt(MarkerDetector::LINES);
    // Without this, two empty results would pass the comparison without checking a single corner.
    ASSERT_FALSE(none.empty());
    ASSERT_EQ(lines.size(), none.size());
    for (size_t m = 0; m < none.size(); ++m)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(lines[m][c], none[m][c]);
            // Equality alone would accept the same infinity from both methods.
            EXPECT_TRUE(std::isfinite(lines[m][c].x) && std::isfinite(lines[m][c].y));
        }
}

TEST(RefinementStages, LinesFitsUndistortedSidesWhenTheCameraIsGiven) {
    const velmo_test::LensModel lens = velmo_test::barrelLens();
    cv::Mat img = velmo_test::plainBackground({640, 480}, 255);
    const Quad ideal = velmo_test::squareQuad({430.4f, 330.6f}, 200.f, 12.f);
    velmo_test::RenderOptions opt;
    opt.supersample = 4;
    velmo_test::drawMarkerDistorted(img, 77, ideal, lens, opt);

    const std::vector<Marker> plain = detectWith(img, MarkerDetector::LINES);
    const std::vector<Marker> undistorted =
        detectWith(img, MarkerDetector::LINES, lens.cameraMatrix(), lens.distortion());
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(undistorted.size(), 1u);
    double worstPlain = 0, worstUndistorted = 0;
    for (int k = 0; k < 4; ++k) {
        // The truth is the ideal corner moved by the lens, so corners must come back in the
        // coordinates of the distorted picture even though the lines are fitted to undistorted
        // points.
        const cv::Point2d truth = lens.distort(ideal[k]);
        worstPlain = std::max(worstPlain, cv::norm(cv::Point2d(plain[0][k]) - truth));
        worstUndistorted = std::max(worstUndistorted, cv::norm(cv::Point2d(undistorted[0][k]) - truth));
    }
    EXPECT_GT(worstPlain, 1.5);        // straight lines through curved sides
    // A half-pixel inset on both sides of a corner moves it about 0.71 px, which fits under this
    // bound. It applies to the worst corner, so all four must meet it, while the bound above needs
    // just one bad corner.
    EXPECT_LT(worstUndistorted, 0.9);  // only the half-pixel inset of the contour remains
}

TEST(RefinementStages, MalformedCameraDataIsReportedNotSwallowed) {
    std::vector<velmo_test::PlacedMarker> placed;
    const cv::Mat img = severalMarkers(placed);
    MarkerDetector detector;
    std::vector<Marker> markers;
    // OpenCV's own check of the camera matrix, as OpenCV words it.
    try {
        detector.detect(img, markers, cv::Mat::eye(2, 2, CV_32F), cv::Mat::zeros(1, 5, CV_32F));
        ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_NE(e.err.find("cameraMatrix"), std::string::npos) << e.err;
    }
}

}  // namespace
