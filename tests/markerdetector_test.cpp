// MarkerDetector building blocks: settings and presets, binarization,
// quadrilateral candidates and the canonical view.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detect/candidate.h"
#include "detect/quadrilaterals.h"
#include "cverror.h"
#include "markerdetector.h"
#include "scene.h"
#include "velmofidmarkers.h"

namespace {

using velmo::Marker;
using velmo::MarkerDetector;
namespace detail = velmo::detail;

using velmo_test::expectCvError;

// Size and type are compared first because cv::norm throws when they differ. A maximum difference
// of 0 then means that no element differs, and two empty images of one type count as the same.
bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

// Twice the signed area of a closed polygon; positive when it runs clockwise
// as seen in the image (y down).
template <typename Polygon>
double orientedArea(const Polygon& poly) {
    // This is the shoelace sum. The unit square (0,0), (1,0), (1,1), (0,1) adds 0 + 1 + 1 + 0 = 2,
    // twice its area, and is positive because the points run clockwise with y down.
    double sum = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const auto& a = poly[i];
        // The modulo joins the last point back to the first. An empty polygon skips the loop and
        // gives 0.
        const auto& b = poly[(i + 1) % poly.size()];
        sum += double(a.x) * b.y - double(b.x) * a.y;
    }
    return sum;
}

// The OpenCV drawing calls take an InputArray, which a braced list of points cannot initialise, so
// this turns the list into a vector first.
std::vector<cv::Point> polygon(std::initializer_list<cv::Point> points) { return points; }

// The fixed seed makes the image the same on each run. The blur turns single-pixel noise into
// patches, so that thresholding leaves areas which erosion shrinks but does not wipe out.
cv::Mat noiseImage(cv::Size size, uint32_t seed) {
    cv::Mat img(size, CV_8UC1);
    cv::RNG(seed).fill(img, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(img, img, cv::Size(), 2.0);
    return img;
}

std::vector<cv::Point2f> asVector(const detail::Corners& c) { return {c.begin(), c.end()}; }

// The candidates that detect works on, with the detector's size bounds.
std::vector<detail::Candidate> candidatesOf(const MarkerDetector& d, const cv::Mat& binary) {
    float minSize = 0, maxSize = 0;
    d.getMinMaxSize(minSize, maxSize);
    // The size bounds are fractions of the image size, and contourLengthRange turns them into
    // numbers of contour points. On a 512-pixel square image 99/512 becomes 4 * 99 = 396.
    auto candidates = detail::findQuadrilaterals(binary, detail::contourLengthRange(binary.size(), minSize, maxSize));
    detail::removeSmallerOfNearPairs(candidates);
    return candidates;
}

// Settings without accessors, seen in what detect does. The probes work on
// copies and leave the detector as it was.

// Whether detect erodes its binary image.
bool erodes(const MarkerDetector& d) {
    MarkerDetector probe = d;
    // Without pyramid steps the detector's binary image keeps the size of the grey one and can be
    // compared with it pixel by pixel.
    probe.pyrDown(0);
    probe.setThresholdMethod(MarkerDetector::FIXED_THRES);
    probe.setThresholdParams(128, 0);
    const cv::Mat grey = noiseImage(cv::Size(64, 48), 11);
    std::vector<Marker> markers;
    probe.detect(grey, markers);
    cv::Mat plain, eroded;
    // With the last two arguments left out, thresHold uses the parameters stored in the detector,
    // here the threshold 128 set above, as detect does.
    probe.thresHold(MarkerDetector::FIXED_THRES, grey, plain);
    // An empty kernel means 3 x 3, and the default border value keeps pixels outside the image
    // from eroding the ones at its edge.
    cv::erode(plain, eroded, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    EXPECT_FALSE(sameImage(plain, eroded)) << "the probe image must show erosion";
    if (sameImage(probe.getThresholdedImage(), eroded)) return true;
    // A result that matches neither image is reported as a failure here, since the false returned
    // below would otherwise read as a plain "no erosion".
    EXPECT_TRUE(sameImage(probe.getThresholdedImage(), plain)) << "neither eroded nor plain";
    return false;
}

// The pyramid level: how often detect halves a 256-pixel image before binarizing it.
int pyramidLevel(const MarkerDetector& d) {
    MarkerDetector probe = d;
    std::vector<Marker> markers;
    probe.detect(noiseImage(cv::Size(256, 256), 12), markers);
    int level = 0;
    // Counts the doublings needed to get back to 256. A binary image 32 pixels wide goes 32, 64,
    // 128, 256, so the level is 3. The side is a power of two so that halving stays exact.
    for (int side = probe.getThresholdedImage().cols; side < 256; side *= 2) ++level;
    return level;
}

// The ids detect reports on a scene of six markers, and the number of
// candidates the identification function turned down.
struct Identified {
    std::vector<int> ids;
    size_t rejected;
};
Identified identified(const MarkerDetector& d) {
    std::vector<velmo_test::PlacedMarker> placed;
    // The size, marker count and seed must stay the same as in the Defaults test, which builds
    // this scene again to learn the ids that were placed.
    const cv::Mat scene = velmo_test::manyMarkerScene(cv::Size(640, 480), 6, 13, placed);
    MarkerDetector probe = d;
    // Full resolution makes the result independent of the pyramid level set in d, for example the
    // 3 in PlainSettersStoreTheirValues.
    probe.pyrDown(0);
    std::vector<Marker> markers;
    probe.detect(scene, markers);
    // getCandidates is read after detect has run, because that call fills it with the
    // quadrilaterals that were not accepted as markers.
    Identified result{{}, probe.getCandidates().size()};
    for (const Marker& m : markers) result.ids.push_back(m.id);
    return result;
}

std::vector<int> sortedIds(const std::vector<velmo_test::PlacedMarker>& placed) {
    std::vector<int> ids;
    for (const auto& p : placed) ids.push_back(p.id);
    // The ids are later compared position by position with those from detect, so the test also
    // requires detect to report them in ascending order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// ---------------------------------------------------------------------------
// Settings

TEST(DetectorSettings, Defaults) {
    MarkerDetector d;
    EXPECT_EQ(d.getThresholdMethod(), MarkerDetector::ADPT_THRES);
    double p1 = 0, p2 = 0;
    d.getThresholdParams(p1, p2);
    EXPECT_EQ(p1, 7);
    EXPECT_EQ(p2, 7);
    EXPECT_EQ(d.getCornerRefinementMethod(), MarkerDetector::LINES);
    float mn = 0, mx = 0;
    d.getMinMaxSize(mn, mx);
    EXPECT_EQ(mn, 0.04f);
    EXPECT_EQ(mx, 0.5f);
    EXPECT_EQ(d.getWarpSize(), 56);
    EXPECT_EQ(d.getDesiredSpeed(), 0);
    EXPECT_TRUE(d.getCandidates().empty());
    EXPECT_TRUE(d.getThresholdedImage().empty());
    EXPECT_FALSE(erodes(d));
    EXPECT_EQ(pyramidLevel(d), 0);
    // The default identification is FiducidalMarkers::detect: every marker
    // of the scene is found. (The default border margin of 1 % is checked
    // by the detection tests.)
    std::vector<velmo_test::PlacedMarker> placed;
    // The returned image is dropped. Only the list of placed markers is needed, and the same
    // arguments give the same scene as in identified.
    velmo_test::manyMarkerScene(cv::Size(640, 480), 6, 13, placed);
    EXPECT_EQ(identified(d).ids, sortedIds(placed));
}

// A return value of -1 tells detect that the candidate is no marker. The second argument is left
// untouched.
int rejectAll(const cv::Mat&, int&) { return -1; }

TEST(DetectorSettings, PlainSettersStoreTheirValues) {
    MarkerDetector d;
    // The values set here all differ from the defaults checked above, so a setter that stored
    // nothing would be noticed.
    d.setThresholdMethod(MarkerDetector::CANNY);
    d.setThresholdParams(13.5, -2);
    d.setCornerRefinementMethod(MarkerDetector::HARRIS);
    d.enableErosion(true);
    d.pyrDown(3);
    d.setMakerDetectorFunction(rejectAll);
    double p1 = 0, p2 = 0;
    d.getThresholdParams(p1, p2);
    EXPECT_EQ(d.getThresholdMethod(), MarkerDetector::CANNY);
    EXPECT_EQ(p1, 13.5);
    EXPECT_EQ(p2, -2);
    EXPECT_EQ(d.getCornerRefinementMethod(), MarkerDetector::HARRIS);
    EXPECT_TRUE(erodes(d));
    EXPECT_EQ(pyramidLevel(d), 3);
    MarkerDetector lines = d;  // the probe scene needs the adaptive threshold
    lines.setThresholdMethod(MarkerDetector::ADPT_THRES);
    lines.setThresholdParams(7, 7);
    // Erosion is switched off as well, so that apart from the pyramid level, which the probe
    // resets itself, only the rejecting function and the corner method differ from the defaults.
    lines.enableErosion(false);
    const Identified withRejectAll = identified(lines);
    EXPECT_TRUE(withRejectAll.ids.empty());
    // The scene holds six markers, and other quadrilaterals in it may be turned down too, so six
    // is a lower limit and not an exact count.
    EXPECT_GE(withRejectAll.rejected, 6u);
    d.enableErosion(false);
    EXPECT_FALSE(erodes(d));
}

TEST(DetectorSettings, MinMaxSizeValidation) {
    // Both bounds must be above 0 and at most 1, and they may be equal. The pair 1.5 and 0.5
    // breaks the range and the order, and the range error is the one expected.
    struct Case {
        float min, max;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {0.3f, 0.3f, nullptr},
        {0.01f, 1.f, nullptr},
        {0.f, 0.5f, " min parameter out of range"},
        {-0.1f, 0.5f, " min parameter out of range"},
        {1.5f, 0.5f, " min parameter out of range"},  // the range comes before the order
        {0.5f, 1.5f, " max parameter out of range"},
        {0.1f, 0.f, " max parameter out of range"},
        {0.6f, 0.5f, " min>max"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.min << ", " << c.max);
        MarkerDetector d;
        // Known bounds are set first, so the checks below can show that a rejected call changes
        // neither of them, not even the one that was valid.
        d.setMinMaxSize(0.1f, 0.2f);
        if (c.error) {
            expectCvError([&] { d.setMinMaxSize(c.min, c.max); }, 1, c.error, "MarkerDetector::setMinMaxSize");
        } else {
            d.setMinMaxSize(c.min, c.max);
        }
        float mn = 0, mx = 0;
        d.getMinMaxSize(mn, mx);
        EXPECT_EQ(mn, c.error ? 0.1f : c.min);
        EXPECT_EQ(mx, c.error ? 0.2f : c.max);
    }
}

TEST(DetectorSettings, WarpSizeValidation) {
    MarkerDetector d;
    // The value 9 is one below the smallest accepted size, 10. After the three rejected calls the
    // default of 56 must still be in place.
    for (int bad : {9, 0, -56})
        expectCvError([&] { d.setWarpSize(bad); }, 1, " invalid canonical image size", "MarkerDetector::setWarpSize");
    EXPECT_EQ(d.getWarpSize(), 56);
    for (int good : {10, 33, 200}) {
        d.setWarpSize(good);
        EXPECT_EQ(d.getWarpSize(), good);
    }
}

TEST(DetectorSettings, SpeedPresets) {
    struct Case {
        // val is what the test passes in and stored is what getDesiredSpeed returns afterwards: -5
        // is stored as 0 and 7 as 2, while 3 is kept as it is.
        int val, stored, warp;
        MarkerDetector::CornerRefinementMethod method;
        bool erosion;
    } cases[] = {
        // The detector starts with warp 40, HARRIS and no erosion.
        {0, 0, 56, MarkerDetector::SUBPIX, true}, {-5, 0, 56, MarkerDetector::SUBPIX, true},
        {1, 1, 28, MarkerDetector::NONE, false},  {2, 2, 28, MarkerDetector::NONE, false},
        {7, 2, 28, MarkerDetector::NONE, false},  {3, 3, 40, MarkerDetector::HARRIS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.val);
        MarkerDetector d;
        // These starting values differ from what presets 0, 1 and 2 set. That makes it visible
        // that speed 3 changes only the stored speed and leaves the warp size and the corner
        // method alone.
        d.setWarpSize(40);
        d.setCornerRefinementMethod(MarkerDetector::HARRIS);
        d.setDesiredSpeed(c.val);
        EXPECT_EQ(d.getDesiredSpeed(), c.stored);
        EXPECT_EQ(d.getWarpSize(), c.warp);
        EXPECT_EQ(d.getCornerRefinementMethod(), c.method);
        EXPECT_EQ(erodes(d), c.erosion);
    }
}

// Preset 0 turns erosion on and the other presets do not turn it off. A caller who wants it off
// again has to call enableErosion(false).
TEST(DetectorSettings, ErosionFromSpeedZeroSurvivesLaterPresets) {
    for (int later : {1, 2, 3}) {
        MarkerDetector d;
        d.setDesiredSpeed(0);
        d.setDesiredSpeed(later);
        EXPECT_TRUE(erodes(d)) << later;
    }
    MarkerDetector d;
    d.setDesiredSpeed(0);
    d.setDesiredSpeed(2);
    // Unlike erosion, the warp size and the corner method do follow the later preset.
    EXPECT_EQ(d.getWarpSize(), 28);
    EXPECT_EQ(d.getCornerRefinementMethod(), MarkerDetector::NONE);
}

// ---------------------------------------------------------------------------
// Binarization

TEST(Binarization, AdaptiveBlockSizeIsOddAndAtLeastThree) {
    const cv::Mat grey = noiseImage(cv::Size(120, 90), 3);
    struct Case {
        // The parameter is cut to a whole number, raised to at least 3 and made odd by adding one
        // if it is even: 8.6 becomes 8 and then 9, 21.9 becomes 21, and -3 becomes 3.
        // cv::adaptiveThreshold accepts only odd block sizes above 1.
        double param1;
        int block;
    } cases[] = {{7, 7}, {8, 9}, {8.6, 9}, {3.5, 3}, {2, 3}, {4, 5}, {-3, 3}, {3, 3}, {21.9, 21}};
    MarkerDetector d;
    for (const Case& c : cases) {
        cv::Mat expected, out;
        cv::adaptiveThreshold(grey, expected, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, c.block, 4);
        d.thresHold(MarkerDetector::ADPT_THRES, grey, out, c.param1, 4);
        EXPECT_TRUE(sameImage(out, expected)) << c.param1;
    }
}

TEST(Binarization, MinusOneSelectsTheDetectorsParameters) {
    const cv::Mat grey = noiseImage(cv::Size(100, 80), 4);
    MarkerDetector d;
    cv::Mat out, expected;
    d.thresHold(MarkerDetector::ADPT_THRES, grey, out);
    cv::adaptiveThreshold(grey, expected, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 7, 7);
    EXPECT_TRUE(sameImage(out, expected));

    // New values are stored so that the second half can tell the detector's current parameters
    // from the default pair of 7 and 7. Passing -1 explicitly must act like leaving the arguments
    // out.
    d.setThresholdParams(11, 2);
    d.thresHold(MarkerDetector::ADPT_THRES, grey, out, -1, -1);
    cv::adaptiveThreshold(grey, expected, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 11, 2);
    EXPECT_TRUE(sameImage(out, expected));
}

TEST(Binarization, FixedThresholdKeepsTheBoundaryValueDark) {
    const cv::Mat grey = (cv::Mat_<uchar>(1, 4) << 0, 100, 101, 255);
    MarkerDetector d;
    cv::Mat out;
    // Values up to and including 100 become 255 and larger ones 0, so dark areas turn white. The
    // second parameter has no effect with this method, which the odd value 12345 shows.
    d.thresHold(MarkerDetector::FIXED_THRES, grey, out, 100, 12345);
    const cv::Mat expected = (cv::Mat_<uchar>(1, 4) << 255, 255, 0, 0);
    EXPECT_TRUE(sameImage(out, expected)) << out;
}

TEST(Binarization, CannyIgnoresBothParameters) {
    std::vector<velmo_test::PlacedMarker> placed;
    const cv::Mat grey = velmo_test::manyMarkerScene(cv::Size(320, 240), 4, 5, placed);
    cv::Mat expected;
    cv::Canny(grey, expected, 10, 220, 3, false);
    // If the expected edge image were blank, a method that found nothing would pass the
    // comparisons below.
    ASSERT_GT(cv::countNonZero(expected), 0);
    MarkerDetector d;
    for (auto params : {std::pair<double, double>{-1, -1}, {3, 3}, {200, 0.5}, {1e6, -40}}) {
        cv::Mat out;
        d.thresHold(MarkerDetector::CANNY, grey, out, params.first, params.second);
        EXPECT_TRUE(sameImage(out, expected)) << params.first;
    }
}

TEST(Binarization, UnknownMethodLeavesTheOutputAlone) {
    const cv::Mat grey = noiseImage(cv::Size(40, 30), 5);
    MarkerDetector d;
    for (int method : {3, -1, 99}) {
        cv::Mat out(7, 9, CV_8UC1, cv::Scalar(42));
        // The second header keeps the buffer alive. It cannot be freed and handed out again at the
        // same address, so the pointer comparison below shows that out was not reallocated.
        const cv::Mat before = out;  // shares the buffer
        d.thresHold(method, grey, out);
        EXPECT_EQ(out.data, before.data);
        // cv::Size is width by height, while the constructor above takes 7 rows and 9 columns.
        EXPECT_EQ(out.size(), cv::Size(9, 7));
        EXPECT_EQ(cv::countNonZero(out != 42), 0);
    }
}

TEST(Binarization, RejectsEveryTypeButEightBitGrey) {
    MarkerDetector d;
    for (int type : {CV_8UC3, CV_8UC2, CV_8UC4, CV_16UC1, CV_16SC1, CV_32FC1, CV_64FC1}) {
        const cv::Mat grey(20, 20, type, cv::Scalar::all(10));
        // The type is checked before the method. The unknown method 7 therefore raises the error
        // here, although with a grey image an unknown method returns quietly.
        for (int method : {0, 1, 2, 7}) {
            cv::Mat out(3, 3, CV_8UC1, cv::Scalar(9));
            expectCvError([&] { d.thresHold(method, grey, out); }, 9001, "grey.type()!=CV_8UC1",
                          "MarkerDetector::thresHold");
            EXPECT_EQ(out.size(), cv::Size(3, 3));
            EXPECT_EQ(cv::countNonZero(out != 9), 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Quadrilateral candidates

TEST(Candidates, PerimeterTruncatesAfterEverySide) {
    struct Case {
        std::vector<cv::Point2f> polygon;
        int perimeter;
    } cases[] = {
        {{{0, 0}, {3, 0}, {3, 4}}, 12},
        {{{0, 0}, {1.5f, 0}, {1.5f, 1.5f}, {0, 1.5f}}, 4},  // 1, 2, 3, 4 (true 6)
        {{{0, 0}, {50, 0}, {50, 50}, {0, 50}}, 200},
        {{{0, 0}, {10, 1}, {11, 11}, {1, 10}}, 40},  // four sides of 10.05
        {{}, 0},
    };
    // The closing side counts as well, so the 3-4-5 triangle gives 12. Cutting the sum after each
    // side loses more than cutting it once at the end, as the second case shows.
    for (const Case& c : cases) EXPECT_EQ(detail::wholePixelPerimeter(c.polygon), c.perimeter);
}

TEST(Candidates, BlankImageEmptiesTheOutput) {
    MarkerDetector d;
    // The output starts with three old quadrilaterals, so the test fails if results are added to
    // the list instead of replacing it.
    std::vector<std::vector<cv::Point2f>> out(3, std::vector<cv::Point2f>(4));
    d.detectRectangles(cv::Mat::zeros(240, 320, CV_8UC1), out);
    EXPECT_TRUE(out.empty());
}

// The outline of a white ring: findContours gives the outer border one
// orientation and the hole the other, so both branches of the corner
// ordering are taken.
TEST(Candidates, CornersRunClockwiseAndContoursFollowThem) {
    cv::Mat binary = cv::Mat::zeros(480, 640, CV_8UC1);
    cv::fillConvexPoly(binary, polygon({{100, 120}, {300, 90}, {320, 300}, {110, 280}}), 255);
    cv::fillConvexPoly(binary, polygon({{140, 150}, {270, 135}, {285, 260}, {145, 250}}), 0);
    std::vector<std::vector<cv::Point>> contours;
    // The contours are taken from a copy because some OpenCV releases write into the image given
    // to findContours, and binary is used again below. The mode and the order must agree with the
    // detector's own search, as c.index is looked up in this list.
    cv::findContours(binary.clone(), contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    ASSERT_EQ(contours.size(), 2u);
    ASSERT_LT(orientedArea(contours[0]) * orientedArea(contours[1]), 0) << "the two outlines run opposite ways";

    MarkerDetector d;
    const auto candidates = candidatesOf(d, binary);
    ASSERT_EQ(candidates.size(), 2u);
    for (const auto& c : candidates) {
        SCOPED_TRACE(c.index);
        EXPECT_GT(orientedArea(c.corners), 0);
        // The index is checked with ASSERT because it selects an element of contours in the next
        // step.
        ASSERT_TRUE(c.index == 0 || c.index == 1);
        std::vector<cv::Point> expected = contours[c.index];
        // The two outlines run in opposite directions, so one of them has to be reversed. The
        // comparison then demands the same points in the same order, with the same starting point.
        if (orientedArea(expected) < 0) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(c.contour, expected);
        for (const cv::Point2f& p : c.corners) {  // vertices of the contour itself
            // Converting to cv::Point rounds the coordinates, so a fractional x would pass the
            // search below unnoticed without this check.
            EXPECT_EQ(p.x, std::round(p.x));
            EXPECT_NE(std::find(expected.begin(), expected.end(), cv::Point(p)), expected.end());
        }
    }
    std::vector<std::vector<cv::Point2f>> corners;
    d.detectRectangles(binary, corners);
    ASSERT_EQ(corners.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(corners[i], asVector(candidates[i].corners));
}

TEST(Candidates, NearOutlinesKeepTheLongerOne) {
    // A thin ring: its outer and inner outlines start at the same vertex and
    // lie about two pixels apart.
    cv::Mat binary = cv::Mat::zeros(480, 640, CV_8UC1);
    cv::rectangle(binary, cv::Rect(100, 100, 200, 200), 255, cv::FILLED);
    cv::rectangle(binary, cv::Rect(102, 102, 196, 196), 0, cv::FILLED);
    MarkerDetector d;
    const auto candidates = candidatesOf(d, binary);
    ASSERT_EQ(candidates.size(), 1u);
    // A rectangle at 100 with side 200 covers pixels 100 to 299, which is why the far corners lie
    // at 299 and not at 300.
    const std::vector<cv::Point2f> outer = {{100, 100}, {299, 100}, {299, 299}, {100, 299}};
    EXPECT_EQ(asVector(candidates[0].corners), outer);

    // A wide ring: the outlines are far apart and both stay.
    cv::rectangle(binary, cv::Rect(102, 102, 196, 196), 255, cv::FILLED);
    // The line above fills the old hole again. The new hole covers 130 to 269 and leaves a band 30
    // pixels wide between the outlines.
    cv::rectangle(binary, cv::Rect(130, 130, 140, 140), 0, cv::FILLED);
    EXPECT_EQ(candidatesOf(d, binary).size(), 2u);
}

TEST(Candidates, NearOutlinesOfEqualPerimeterKeepTheLaterOne) {
    // A one-pixel ring of a turned square whose two outlines have the same
    // whole-pixel perimeter (248) and lie one pixel apart.
    cv::Mat binary = cv::Mat::zeros(300, 300, CV_8UC1);
    cv::fillConvexPoly(binary, polygon({{112, 173}, {127, 112}, {188, 127}, {173, 188}}), 255);
    cv::fillConvexPoly(binary, polygon({{113, 172}, {128, 113}, {187, 128}, {172, 187}}), 0);
    MarkerDetector d;
    d.setMinMaxSize(0.04f, 0.5f);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binary.clone(), contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    ASSERT_EQ(contours.size(), 2u);
    std::vector<int> perimeters;
    for (const auto& c : contours) {
        std::vector<cv::Point> approx;
        // The test derives the four corners itself to confirm that the two perimeters tie. The
        // tolerance grows with the outline, so 200 contour points allow a deviation of 10 pixels.
        cv::approxPolyDP(c, approx, c.size() * 0.05, true);
        ASSERT_EQ(approx.size(), 4u);
        perimeters.push_back(detail::wholePixelPerimeter(std::vector<cv::Point2f>(approx.begin(), approx.end())));
    }
    ASSERT_EQ(perimeters[0], perimeters[1]);

    const auto candidates = candidatesOf(d, binary);
    ASSERT_EQ(candidates.size(), 1u);
    // Index 1 is the second outline in the order of findContours. With equal perimeters the
    // earlier one is dropped.
    EXPECT_EQ(candidates[0].index, 1);
}

TEST(Candidates, SizeAndShapeLimits) {
    // On a 512-pixel image the bounds 99/512 and 101/512 are exact: a contour
    // limit of 396 and 404 points. A filled w x h rectangle has 2(w-1)+2(h-1).
    struct Case {
        const char* what;
        // fillPoly paints the vertices too, so corners at 50 and 149 give 100 pixels a side and 4
        // * 99 = 396 outline points. That equals the limit and is rejected, so both length limits
        // are exclusive.
        std::vector<cv::Point> white;
        float min, max;
        size_t expected;
    } cases[] = {
        {"396 points, at the lower bound", polygon({{50, 50}, {149, 50}, {149, 149}, {50, 149}}), 99 / 512.f, 0.5f, 0},
        {"398 points, above it", polygon({{50, 50}, {150, 50}, {150, 149}, {50, 149}}), 99 / 512.f, 0.5f, 1},
        {"404 points, at the upper bound", polygon({{50, 50}, {151, 50}, {151, 151}, {50, 151}}), 0.01f, 101 / 512.f,
         0},
        {"402 points, below it", polygon({{50, 50}, {151, 50}, {151, 150}, {50, 150}}), 0.01f, 101 / 512.f, 1},
        {"shortest side 10", polygon({{50, 50}, {60, 50}, {60, 60}, {50, 60}}), 0.01f, 0.5f, 0},
        {"shortest side 11", polygon({{50, 50}, {61, 50}, {61, 61}, {50, 61}}), 0.01f, 0.5f, 1},
        {"concave arrowhead", polygon({{50, 50}, {200, 120}, {50, 190}, {110, 120}}), 0.01f, 0.5f, 0},
        {"triangle", polygon({{50, 50}, {200, 120}, {50, 190}}), 0.01f, 0.5f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat binary = cv::Mat::zeros(512, 512, CV_8UC1);
        // fillPoly is used here because the arrowhead is concave, which fillConvexPoly does not
        // support.
        cv::fillPoly(binary, std::vector<std::vector<cv::Point>>{c.white}, 255);
        MarkerDetector d;
        // For the two small squares the lower limit is only 0.01 * 512 * 4, about 20 points. Their
        // outlines of 40 and 44 points pass it, so the length of the side decides.
        d.setMinMaxSize(c.min, c.max);
        EXPECT_EQ(candidatesOf(d, binary).size(), c.expected);
    }
}

TEST(Candidates, ThinRingsKeepOnlyTheirOuterOutlines) {
    // 576 thin rings, 1152 outlines, enough for the near-outline test to run
    // in parallel (the thread counts are compared in the detection tests).
    std::vector<std::vector<cv::Point2f>> outer;
    const cv::Mat binary = velmo_test::thinRings(outer);
    ASSERT_EQ(outer.size(), 576u);
    MarkerDetector d;
    d.setMinMaxSize(0.01f, 0.5f);
    std::vector<std::vector<cv::Point2f>> found;
    d.detectRectangles(binary, found);
    // The equal count and the membership test belong together: membership alone would accept
    // missing rings, and the count alone would accept inner outlines.
    EXPECT_EQ(found.size(), outer.size());
    for (const auto& q : found) EXPECT_NE(std::find(outer.begin(), outer.end(), q), outer.end());
}

// ---------------------------------------------------------------------------
// Canonical view

TEST(CanonicalView, AxisAlignedSquareIsAShiftedBlock) {
    cv::Mat in = noiseImage(cv::Size(100, 90), 6);
    MarkerDetector d;
    cv::Mat out;
    // The corners are pixel centres. From 10 to 65 there are 55 steps, as many as between the
    // first and last of 56 pixels, so the mapping is a plain shift by 10 and no pixel values are
    // blended.
    EXPECT_TRUE(d.warp(in, out, cv::Size(56, 56), {{10, 10}, {65, 10}, {65, 65}, {10, 65}}));
    EXPECT_TRUE(sameImage(out, in(cv::Rect(10, 10, 56, 56))));
}

TEST(CanonicalView, KeepsTypeAndSizeAndBlackensTheOutside) {
    cv::Mat in(60, 80, CV_8UC3, cv::Scalar(10, 20, 30));
    MarkerDetector d;
    cv::Mat out;
    // A 40 x 20 view of the rectangle x 50..89, y 0..19: the right ten columns fall outside.
    d.warp(in, out, cv::Size(40, 20), {{50, 0}, {89, 0}, {89, 19}, {50, 19}});
    ASSERT_EQ(out.type(), CV_8UC3);
    ASSERT_EQ(out.size(), cv::Size(40, 20));
    // View column k shows image column 50 + k. Column 29 is image column 79, the last one of the
    // 80, and column 30 would need column 80, so it stays black.
    EXPECT_EQ(out.at<cv::Vec3b>(5, 29), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(out.at<cv::Vec3b>(5, 30), cv::Vec3b(0, 0, 0));
}

TEST(CanonicalView, NeedsExactlyFourPoints) {
    cv::Mat in = noiseImage(cv::Size(50, 50), 7);
    MarkerDetector d;
    for (size_t n : {0u, 3u, 5u}) {
        cv::Mat out(5, 5, CV_8UC1, cv::Scalar(77));
        // The error has to come before the output is allocated. A 56 x 56 view would not fit the 5
        // x 5 buffer, so the pointer would change if warp had already prepared its result.
        const uchar* data = out.data;
        std::vector<cv::Point2f> points(n, cv::Point2f(1, 2));
        expectCvError([&] { d.warp(in, out, cv::Size(56, 56), points); }, 9001, "point.size()!=4",
                      "MarkerDetector::warp");
        EXPECT_EQ(out.data, data);
        EXPECT_EQ(cv::countNonZero(out != 77), 0);
    }
}

}  // namespace
