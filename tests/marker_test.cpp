#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "marker.h"

using velmo::Marker;

namespace {

Marker square(float x0, float y0, float side, int id) {
    return Marker({{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}}, id);
}

// cv::Size takes the width first, so (1, 3) is three rows of one column. The ASSERTs end only this
// helper, not the calling test, and keep at<float> from reading a matrix of another type or shape.
void expectUnsetPose(const cv::Mat& m) {
    ASSERT_EQ(m.type(), CV_32FC1);
    ASSERT_EQ(m.size(), cv::Size(1, 3));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m.at<float>(i), -999999.f);
}

}  // namespace

TEST(Marker, DefaultRecordHasNoIdNoSizeNoPose) {
    Marker m;
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.id, -1);
    EXPECT_EQ(m.ssize, -1.f);
    EXPECT_FALSE(m.isValid());
    expectUnsetPose(m.Rvec);
    expectUnsetPose(m.Tvec);
}

TEST(Marker, ValidOnlyWithAnIdAndExactlyFourCorners) {
    struct Case {
        int corners;
        int id;
        bool valid;
    } cases[] = {{4, 0, true}, {4, 1023, true}, {4, -1, false}, {3, 5, false}, {5, 5, false}, {0, 5, false}};
    for (const auto& c : cases) {
        // All corners are the same point, so the result can depend on the count and the id alone.
        Marker m(std::vector<cv::Point2f>(c.corners, cv::Point2f(1, 2)), c.id);
        EXPECT_EQ(m.isValid(), c.valid) << c.corners << " corners, id " << c.id;
    }
}

TEST(Marker, GeometryOfTheUnitSquare) {
    Marker m = square(0, 0, 1, 0);
    EXPECT_FLOAT_EQ(m.getArea(), 1.f);
    EXPECT_FLOAT_EQ(m.getPerimeter(), 4.f);
    EXPECT_EQ(m.getCenter(), cv::Point2f(0.5f, 0.5f));
}

TEST(Marker, BowTieAreaIsTheSumOfTwoAbsoluteTriangles) {
    // p0-p1-p3 and p2-p1-p3 each have area 0.5 although the signed polygon area is 0.
    Marker m({{0, 0}, {1, 1}, {1, 0}, {0, 1}}, 1);
    EXPECT_FLOAT_EQ(m.getArea(), 1.f);
}

TEST(Marker, AreaAndPerimeterAreZeroWithoutFourCorners) {
    for (int n : {0, 3, 5}) {
        Marker m(std::vector<cv::Point2f>(n, cv::Point2f(3, 4)), 1);
        EXPECT_EQ(m.getArea(), 0.f) << n;
        EXPECT_EQ(m.getPerimeter(), 0.f) << n;
    }
}

TEST(Marker, SortsByAscendingId) {
    std::vector<Marker> list = {square(0, 0, 1, 7), square(0, 0, 1, 2), square(0, 0, 1, 1023), square(0, 0, 1, 0)};
    std::sort(list.begin(), list.end());
    std::vector<int> ids;
    for (const auto& m : list) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<int>{0, 2, 7, 1023}));
}

TEST(Marker, TextForm) {
    Marker m = square(1.5f, 2, 10, 42);
    std::ostringstream out;
    out << m;
    EXPECT_EQ(out.str(),
              "42=(1.5,2) (11.5,2) (11.5,12) (1.5,12) Txyz=-999999 -999999 -999999 Rxyz=-999999 -999999 -999999 ");
}

TEST(Marker, CopyConstructionCopiesThePoseAssignmentSharesIt) {
    Marker source = square(0, 0, 10, 3);
    Marker copied(source);
    Marker assigned;
    assigned = source;
    // cv::Mat assignment shares the buffer. The write must come after both copies are made and
    // must go into that buffer: giving source.Tvec a new matrix would leave assigned with the old
    // one.
    source.Tvec.at<float>(0) = 1.25f;  // an in-place write into the source's pose
    EXPECT_EQ(assigned.Tvec.at<float>(0), 1.25f);
    EXPECT_EQ(copied.Tvec.at<float>(0), -999999.f);
    EXPECT_EQ(copied.id, 3);
    EXPECT_EQ(assigned.id, 3);
    // The casts reduce both markers to their corner vectors, so the pose plays no part here.
    EXPECT_EQ(static_cast<std::vector<cv::Point2f>>(copied), static_cast<std::vector<cv::Point2f>>(source));
}

TEST(Marker, DrawLeavesTheImageAloneWithoutFourCorners) {
    for (int n : {3, 5}) {
        cv::Mat img(60, 60, CV_8UC3, cv::Scalar::all(0));
        Marker m(std::vector<cv::Point2f>(n, cv::Point2f(30, 30)), 1);
        // For n = 5 the corners run from (10, 10) to (42, 30), all inside the image, so any stroke
        // would show.
        for (int i = 0; i < n; ++i) m[i] = cv::Point2f(10.f + 8 * i, 10.f + 5 * i);
        m.draw(img, cv::Scalar(0, 0, 255), 1, true);
        EXPECT_EQ(cv::countNonZero(img.reshape(1)), 0) << n;
    }
}

TEST(Marker, DrawShowsSidesCornerOrderAndIdInTheComplementaryColour) {
    cv::Mat img(200, 200, CV_8UC3, cv::Scalar::all(0));
    Marker m = square(40, 40, 120, 7);
    m.draw(img, cv::Scalar(0, 0, 255), 1, true);
    // Anti-aliased strokes: test the dominant channel (0 blue, 1 green, 2 red).
    auto strongIn = [&](int y, int x, int channel) {
        // The tested channel must exceed 150 and the other two must not, so white or cyan pixels
        // fail. at takes the row before the column, hence y first.
        cv::Vec3b v = img.at<cv::Vec3b>(y, x);
        for (int c = 0; c < 3; ++c)
            if ((c == channel) != (v[c] > 150)) return false;
        return true;
    };
    EXPECT_TRUE(strongIn(40, 100, 2));   // top side, red
    EXPECT_TRUE(strongIn(100, 160, 2));  // right side, red
    // A mark reaches two pixels out from its corner, so 38 = 40 - 2 lies on the mark but off the
    // sides.
    EXPECT_TRUE(strongIn(38, 38, 2));    // mark of corner 0, red
    EXPECT_TRUE(strongIn(38, 162, 1));   // mark of corner 1, green
    EXPECT_TRUE(strongIn(162, 162, 0));  // mark of corner 2, blue
    EXPECT_FALSE(strongIn(162, 38, 0));  // corner 3 has no mark
    const cv::Vec3b cyan(255, 255, 0);
    cv::Mat isCyan;
    cv::inRange(img, cyan, cyan, isCyan);
    cv::Rect text = cv::boundingRect(isCyan);
    EXPECT_GT(text.area(), 50);
    // the text's bottom-left origin is the centre (100, 100)
    EXPECT_NEAR(text.x, 100, 2);
    // y + height is one past the last text row, so a baseline at row 100 gives about 101.
    EXPECT_NEAR(text.y + text.height, 101, 2);
}

TEST(Marker, IdOriginTruncatesTheRunningSumWhileLinesRoundTheCorners) {
    Marker m({{10.6f, 10.6f}, {20.6f, 10.6f}, {20.6f, 20.6f}, {10.6f, 20.6f}}, 3);
    cv::Mat drawn(40, 40, CV_8UC3, cv::Scalar::all(0));
    m.draw(drawn, cv::Scalar(0, 0, 255), 1, true);

    // The sides run through the rounded corners (11, 11) to (21, 21): the
    // left side in column 11, the bottom side in row 21 (truncated corners
    // would put them in column and row 10 and 20).
    auto red = [&](int y, int x) {
        const cv::Vec3b v = drawn.at<cv::Vec3b>(y, x);
        return v[2] > 150 && v[1] < 100 && v[0] < 100;
    };
    for (int k = 14; k <= 18; ++k) {
        EXPECT_TRUE(red(k, 11) && !red(k, 10) && !red(k, 12)) << "left side, row " << k;
        EXPECT_TRUE(red(21, k) && !red(20, k) && !red(22, k)) << "bottom side, column " << k;
    }
    // The id's text (exactly cyan, drawn without anti-aliasing) starts where
    // text at origin (15, 15) starts, not at the rounded mean (16, 16): the
    // glyphs' offset from their origin measured on the same text drawn alone.
    const cv::Scalar cyan(255, 255, 0);
    cv::Mat alone(200, 200, CV_8UC3, cv::Scalar::all(0));
    cv::putText(alone, "id=3", cv::Point(100, 100), cv::FONT_HERSHEY_SIMPLEX, 0.5, cyan, 2);
    auto cyanBox = [&](const cv::Mat& img) {
        cv::Mat mask;
        cv::inRange(img, cyan, cyan, mask);
        return cv::boundingRect(mask);
    };
    const cv::Rect reference = cyanBox(alone), text = cyanBox(drawn);
    ASSERT_GT(reference.area(), 0);
    EXPECT_EQ(text.tl() - cv::Point(15, 15), reference.tl() - cv::Point(100, 100));
    EXPECT_EQ(text.br().y - 15, reference.br().y - 100);
}
