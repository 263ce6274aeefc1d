// Marker, SubPixelCorner and pose output on records and arguments outside
// what detection produces: NaN and huge corners, empty images, pose vectors
// of other shapes and types, and poses computed in several threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <sstream>
#include <thread>

#include <opencv2/core.hpp>

#include "cameraparameters.h"
#include "marker.h"
#include "subpixelcorner.h"

using velmo::Marker;

namespace {

// The corners run clockwise as seen in the image, starting at the top left. The id 42 is part of
// the text that the print and pose tests expect.
Marker squareMarker(float left, float top, float side) {
    Marker m;
    m.id = 42;
    m.assign({{left, top}, {left + side, top}, {left + side, top + side}, {left, top + side}});
    return m;
}

// NaN compares unequal even to itself, so results that should stay NaN are tested with std::isnan
// and not with EXPECT_EQ.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(MarkerDraw, CornersBeyondAnyImageDrawNothing) {
    // The value 3e8 still fits a 32-bit int while 1e20 does not, so both kinds of huge finite
    // corner are covered beside NaN and infinity.
    const float cases[][2] = {
        {kNaN, 10}, {10, kNaN}, {1e20f, 10}, {-1e20f, 10}, {std::numeric_limits<float>::infinity(), 10}, {3e8f, 3e8f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c[0]) + ", " + std::to_string(c[1]));
        Marker m = squareMarker(10, 10, 20);
        // The other three corners stay inside the image at 10 to 30, so a side or mark drawn
        // before the bad corner is noticed would show up in the count.
        m[2] = cv::Point2f(c[0], c[1]);
        cv::Mat image(64, 64, CV_8UC3, cv::Scalar::all(0));
        m.draw(image, cv::Scalar(0, 0, 255), 1, true);
        EXPECT_EQ(cv::countNonZero(image.reshape(1)), 0);
    }
    // A marker partly outside a small image is still drawn.
    cv::Mat image(64, 64, CV_8UC3, cv::Scalar::all(0));
    squareMarker(40, 40, 1e5f).draw(image, cv::Scalar(0, 0, 255), 1, true);
    EXPECT_GT(cv::countNonZero(image.reshape(1)), 0);
}

TEST(MarkerText, PoseVectorsOfAnyShapeAndTypePrintTheirValues) {
    // Each value is followed by one space, also the last, and an empty vector prints nothing after
    // its label.
    const struct {
        const char* what;
        cv::Mat tvec;
        std::string printed;
    } cases[] = {
        {"empty", cv::Mat(), "Txyz=Rxyz="},
        {"1x1", (cv::Mat_<float>(1, 1) << 2.5f), "Txyz=2.5 Rxyz="},
        {"8-bit", (cv::Mat_<uchar>(3, 1) << 1, 2, 3), "Txyz=1 2 3 Rxyz="},
        {"double row", (cv::Mat_<double>(1, 3) << 0.5, -1, 4), "Txyz=0.5 -1 4 Rxyz="},
        {"three channels", cv::Mat(1, 1, CV_32FC3, cv::Scalar(7, 8, 9)), "Txyz=7 8 9 Rxyz="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Marker m = squareMarker(1, 2, 3);
        m.Tvec = c.tvec;
        m.Rvec = cv::Mat();
        std::ostringstream out;
        out << m;
        EXPECT_EQ(out.str(), "42=(1,2) (4,2) (4,5) (1,5) " + c.printed);
    }
}

TEST(SubPixelCornerRefine, NaNCornersAndEmptyImagesChangeNothing) {
    cv::Mat image(40, 40, CV_8UC1, cv::Scalar(255));
    // The dark square covers pixels 10 to 29. With pixel centres on whole numbers its edge lies
    // between 9 and 10, which gives the corner (9.5, 9.5) used below.
    image(cv::Rect(10, 10, 20, 20)) = 0;
    velmo::SubPixelCorner refiner;
    // Beside them a corner of the square is refined as usual.
    std::vector<cv::Point2f> corners = {{kNaN, 10}, {10, kNaN}, {kNaN, kNaN}, {10.4f, 9.7f}};
    refiner.RefineCorner(image, corners);
    EXPECT_TRUE(std::isnan(corners[0].x) && corners[0].y == 10);
    EXPECT_TRUE(corners[1].x == 10 && std::isnan(corners[1].y));
    EXPECT_TRUE(std::isnan(corners[2].x) && std::isnan(corners[2].y));
    const cv::Point2f squareCorner(9.5f, 9.5f);
    // The start is about 0.92 pixels from the true corner. The test only asks for a smaller
    // distance, not for an exact position.
    EXPECT_LT(cv::norm(corners[3] - squareCorner), cv::norm(cv::Point2f(10.4f, 9.7f) - squareCorner));
    std::vector<cv::Point2f> atOrigin = {{0, 0}, {0.5f, 0.5f}};
    refiner.RefineCorner(cv::Mat(), atOrigin);
    EXPECT_EQ(atOrigin, (std::vector<cv::Point2f>{{0, 0}, {0.5f, 0.5f}}));
}

TEST(MarkerPose, LinesFromConcurrentPosesNeverInterleave) {
    const cv::Mat camera = (cv::Mat_<float>(3, 3) << 500, 0, 320, 0, 500, 240, 0, 0, 1);
    const cv::Mat distortion = cv::Mat::zeros(1, 5, CV_32F);
    constexpr int kThreads = 8, kPoses = 200;
    // The capture redirects stdout for the whole process, so it starts before the first thread and
    // is read only after all of them have joined.
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread poses its own marker and shares only the two input matrices. The index t
            // is captured by value because the loop goes on changing it.
            Marker m = squareMarker(100 + 10 * t, 100, 50 + t);
            for (int i = 0; i < kPoses; ++i) m.calculateExtrinsics(0.05f, camera, distortion);
        });
    for (auto& th : threads) th.join();
    const std::string out = testing::internal::GetCapturedStdout();
    // The pattern must match the whole line, so two merged lines fail. The number class has no
    // letter but e, so a pose printed as nan fails too.
    const std::regex line(R"(42=(\([-0-9.e+]+,[-0-9.e+]+\) ){4}Txyz=([-0-9.e+]+ ){3}Rxyz=([-0-9.e+]+ ){3})");
    std::istringstream lines(out);
    std::string l;
    int count = 0;
    while (std::getline(lines, l)) {
        ++count;
        ASSERT_TRUE(std::regex_match(l, line)) << "line " << count << ": " << l;
    }
    EXPECT_EQ(count, kThreads * kPoses);
}
