// MarkerDetector at the edges of its settings and inputs: size bounds that
// are not numbers, block sizes far beyond the image, threshold methods that
// are none of the three, corners thrown billions of pixels away, and images
// of 32768 pixels a side and more.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detect/candidate.h"
#include "detect/quadrilaterals.h"
#include "cverror.h"
#include "detector.h"
#include "markerdetector.h"
#include "scene.h"

namespace {

using velmo::Marker;
using velmo::MarkerDetector;
namespace detail = velmo::detail;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using velmo_test::expectCvError;

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

cv::Mat noiseImage(cv::Size size, uint32_t seed) {
    cv::Mat img(size, CV_8UC1);
    cv::RNG(seed).fill(img, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(img, img, cv::Size(), 2.0);
    return img;
}

cv::Mat adaptiveReference(const cv::Mat& grey, int block, double constant) {
    cv::Mat binary;
    cv::adaptiveThreshold(grey, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, block, constant);
    return binary;
}

// Two markers on a plain 640 x 480 background.
cv::Mat twoMarkerScene() {
    cv::Mat img = velmo_test::plainBackground(cv::Size(640, 480));
    velmo_test::drawMarker(img, 33, velmo_test::squareQuad({180, 240}, 130, 8));
    velmo_test::drawMarker(img, 610, velmo_test::squareQuad({460, 240}, 150, -12));
    return img;
}

// ---------------------------------------------------------------------------
// Size bounds

TEST(DetectionLimits, NaNSizeBoundsAreOutOfRange) {
    struct Case {
        float min, max;
        const char* message;
    } cases[] = {
        {kNaN, 0.5f, " min parameter out of range"}, {0.1f, kNaN, " max parameter out of range"},
        {kNaN, kNaN, " min parameter out of range"}, {-kNaN, 0.5f, " min parameter out of range"},
        {kInf, 0.5f, " min parameter out of range"}, {0.1f, kInf, " max parameter out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.min << ", " << c.max);
        MarkerDetector d;
        d.setMinMaxSize(0.1f, 0.6f);
        expectCvError([&] { d.setMinMaxSize(c.min, c.max); }, 1, c.message, "MarkerDetector::setMinMaxSize");
        float min = 0, max = 0;
        d.getMinMaxSize(min, max);
        EXPECT_EQ(min, 0.1f);
        EXPECT_EQ(max, 0.6f);
    }
}

// ---------------------------------------------------------------------------
// Adaptive block size

// 2 L - 1 for an image of larger side L: the window that reaches every pixel
// from every other. Anything larger acts as that.
TEST(DetectionLimits, AdaptiveBlockBeyondTheImageActsAsTheWholeImage) {
    const cv::Mat grey = noiseImage(cv::Size(120, 90), 11);
    const int wholeImage = 2 * 120 - 1;
    struct Case {
        double param1;
        int block;
    } cases[] = {
        {1e9, wholeImage},  {2147483647.0, wholeImage}, {1e300, wholeImage}, {INFINITY, wholeImage},
        {1001, wholeImage}, {241, wholeImage},          {239, 239},          {238, 239},
        {237, 237},
    };
    MarkerDetector d;
    for (const Case& c : cases) {
        cv::Mat out;
        d.thresHold(MarkerDetector::ADPT_THRES, grey, out, c.param1, 5);
        EXPECT_TRUE(sameImage(out, adaptiveReference(grey, c.block, 5))) << c.param1;
    }
}

TEST(DetectionLimits, DetectWithAHugeBlockSizeBinarizesWithTheWholeImageWindow) {
    const cv::Mat img = twoMarkerScene();
    for (unsigned level : {0u, 2u}) {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        MarkerDetector d;
        d.setThresholdParams(1e9, 7);
        d.pyrDown(level);
        std::vector<Marker> markers;
        EXPECT_NO_THROW(d.detect(img, markers));
        cv::Mat binarized = img;
        for (unsigned i = 0; i < level; ++i) cv::pyrDown(binarized, binarized);
        const int wholeImage = 2 * binarized.cols - 1;
        EXPECT_TRUE(sameImage(d.getThresholdedImage(), adaptiveReference(binarized, wholeImage, 7.0 / (1 << level))));
    }
}

// ---------------------------------------------------------------------------
// Threshold methods that are none of the three

// The binary image and the candidates are those of the frame at hand (a
// black binary image: nothing marked), never the last frame's. 3 is the one
// such value the enum can hold (its values span two bits).
TEST(DetectionLimits, UnknownThresholdMethodGivesThisFramesBlackBinaryImage) {
    const cv::Mat markers = twoMarkerScene();
    const cv::Mat white(240, 320, CV_8UC1, cv::Scalar(255));
    struct Case {
        int method;
        unsigned level;
        bool erosion;
    } cases[] = {{3, 0, false}, {3, 1, false}, {3, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "method " << c.method << " level " << c.level << " erosion " << c.erosion);
        MarkerDetector d;
        d.pyrDown(c.level);
        d.enableErosion(c.erosion);
        std::vector<Marker> found;
        d.detect(markers, found);
        ASSERT_EQ(found.size(), 2u);

        d.setThresholdMethod(static_cast<MarkerDetector::ThresholdMethods>(c.method));
        for (const cv::Mat& frame : {white, markers}) {
            d.detect(frame, found);
            EXPECT_TRUE(found.empty());
            EXPECT_TRUE(d.getCandidates().empty());
            const cv::Mat& binary = d.getThresholdedImage();
            EXPECT_EQ(binary.size(), cv::Size(frame.cols >> c.level, frame.rows >> c.level));
            EXPECT_EQ(binary.type(), CV_8UC1);
            EXPECT_EQ(cv::countNonZero(binary), 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Perimeters of corners far away

TEST(DetectionLimits, WholePixelPerimeterSaturatesBeyondInt) {
    auto square = [](float side) {
        return detail::Corners{cv::Point2f(0, 0), cv::Point2f(side, 0), cv::Point2f(side, side), cv::Point2f(0, side)};
    };
    const int intMax = std::numeric_limits<int>::max();
    struct Case {
        const char* what;
        detail::Corners corners;
        int perimeter;
    } cases[] = {
        {"side 10.7", square(10.7f), 40},
        {"side 5e8", square(5e8f), 2000000000},
        {"side 6e8", square(6e8f), intMax},
        {"corners 1e20 away", square(1e20f), intMax},
        {"one corner 3e9 away",
         {cv::Point2f(0, 0), cv::Point2f(20, 0), cv::Point2f(3e9f, 3e9f), cv::Point2f(0, 20)},
         intMax},
        {"infinite corner", {cv::Point2f(0, 0), cv::Point2f(kInf, 0), cv::Point2f(20, 20), cv::Point2f(0, 20)}, intMax},
        {"NaN corner", {cv::Point2f(0, 0), cv::Point2f(kNaN, 0), cv::Point2f(20, 20), cv::Point2f(0, 20)}, intMax},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::wholePixelPerimeter(c.corners), c.perimeter) << c.what;
}

// ---------------------------------------------------------------------------
// Images of 32768 pixels a side and more

// A marker beyond row (or column) 32767 of a long image, found where it is:
// OpenCV's warp, whose maps hold 16-bit coordinates, refused such images.
TEST(DetectionLimits, MarkersOfImagesBeyondSixteenBitCoordinatesAreFound) {
    struct Case {
        cv::Size size;
        cv::Point2f centre;
        int type;
    } cases[] = {
        {{300, 34000}, {150, 33000}, CV_8UC1},
        {{34000, 300}, {33000, 150}, CV_8UC1},
        {{300, 34000}, {150, 33000}, CV_8UC3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " type " << c.type);
        cv::Mat img = velmo_test::plainBackground(c.size);
        const velmo_test::Quad corners = velmo_test::squareQuad(c.centre, 120, 6);
        velmo_test::drawMarker(img, 517, corners);
        if (c.type == CV_8UC3) cv::cvtColor(img, img, cv::COLOR_GRAY2BGR);
        MarkerDetector d;
        d.setMinMaxSize(0.001f, 0.5f);
        std::vector<Marker> found;
        ASSERT_NO_THROW(d.detect(img, found));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].id, 517);
        for (int k = 0; k < 4; ++k) EXPECT_LT(cv::norm(found[0][k] - corners[k]), 1.0) << "corner " << k;
    }
}

// OpenCV's warp takes other types than 8-bit grey only up to 32766 pixels a
// side: refused up front, with the reason.
TEST(DetectionLimits, WarpRefusesColourImagesBeyondOpenCVsLimitUpFront) {
    const std::vector<cv::Point2f> quad = {{0, 0}, {3, 0}, {3, 3}, {0, 3}};
    MarkerDetector d;
    cv::Mat out;
    cv::Mat tall(32767, 4, CV_8UC3, cv::Scalar::all(9));
    expectCvError([&] { d.warp(tall, out, cv::Size(8, 8), quad); }, cv::Error::StsBadSize,
                  "image of 4 x 32767 pixels: OpenCV's warp takes at most 32766 pixels a side", "MarkerDetector::warp");

    cv::Mat limit(32766, 4, CV_8UC3, cv::Scalar::all(9));
    EXPECT_TRUE(d.warp(limit, out, cv::Size(8, 8), quad));
    EXPECT_EQ(out.size(), cv::Size(8, 8));

    cv::Mat grey(40000, 4, CV_8UC1, cv::Scalar(9));
    EXPECT_TRUE(d.warp(grey, out, cv::Size(8, 8), quad));
    EXPECT_EQ(cv::countNonZero(out != 9), 0);
}

// 4 x side x fraction as a float, truncated; beyond int range it saturates
// instead of converting out of range.
TEST(DetectionLimits, ContourLengthRangeSaturatesBeyondIntRange) {
    constexpr int kMaxInt = std::numeric_limits<int>::max();
    struct Case {
        cv::Size size;
        float minFraction, maxFraction;
        int min, max;
    } cases[] = {
        {{640, 480}, 0.04f, 0.5f, 102, 1280},
        {{kMaxInt, 1}, 0.5f, 1.f, kMaxInt, kMaxInt},
        {{1, kMaxInt}, 1e-9f, 1e30f, 8, kMaxInt},
        {{1 << 29, 1}, 0.5f, 1.f, 1 << 30, kMaxInt},  // 2^31 exactly: one past int range
    };
    for (const Case& c : cases) {
        const detail::ContourLengthRange r = detail::contourLengthRange(c.size, c.minFraction, c.maxFraction);
        EXPECT_EQ(r.min, c.min) << c.size;
        EXPECT_EQ(r.max, c.max) << c.size;
    }
}

}  // namespace

// Images a pixel or two high or wide (a line scan, a cropped strip) hold no
// marker: every detector and every corner method says so, none fails on the
// half-size window such an image does not have.
TEST(DetectionLimits, ImagesOfOneOrTwoPixelsAcrossHaveNoMarkers) {
    const cv::Size sizes[] = {{1, 1}, {1, 200}, {200, 1}, {2, 1}, {1, 2}, {3, 1}, {1, 3}, {2, 2}, {4000, 1}, {1, 3000}};
    std::vector<std::pair<const char*, velmo::DetectorOptions>> detectors = {
        {"default", velmo::DetectorOptions()}, {"classic", velmo::DetectorOptions::classic()}};
    for (const velmo::CornerMethod method : {velmo::CornerMethod::None, velmo::CornerMethod::Lines,
                                             velmo::CornerMethod::Edges, velmo::CornerMethod::Subpix}) {
        velmo::DetectorOptions o;
        o.cornerMethod = method;
        detectors.push_back({"corner method", o});
    }
    for (const cv::Size size : sizes) {
        for (const int type : {CV_8UC1, CV_8UC3}) {
            const cv::Mat image(size, type, cv::Scalar::all(90));
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + " channels " +
                         std::to_string(image.channels()));
            for (const auto& [name, options] : detectors) {
                SCOPED_TRACE(name);
                const velmo::Detector detector(options);
                EXPECT_TRUE(detector.detect(image).empty());
                velmo::DetectionDebug debug;
                EXPECT_TRUE(detector.detect(image, debug).empty());
            }
            velmo::MarkerDetector classic;
            std::vector<velmo::Marker> markers;
            classic.detect(image, markers);
            EXPECT_TRUE(markers.empty());
        }
    }
}
