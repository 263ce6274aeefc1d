// The fast paths of the per-candidate steps against the OpenCV calls they
// stand for, bit for bit: the canonical view against cv::warpPerspective with
// INTER_NEAREST, and the identification against a plain copy that counts
// cells with cv::countNonZero. Both sides run on the same OpenCV, so the
// comparison holds on any machine. (bench/detection_digest compares the
// whole detect output before and after a change.)
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "markerdetector.h"
#include "scene.h"
#include "velmofidmarkers.h"

namespace {

using velmo::MarkerDetector;

cv::Mat referenceWarp(const cv::Mat& in, cv::Size size, const std::vector<cv::Point2f>& points) {
    const cv::Point2f dst[4] = {{0, 0}, {float(size.width - 1), 0}, {float(size.width - 1), float(size.height - 1)},
                                {0, float(size.height - 1)}};
    cv::Mat out;
    cv::warpPerspective(in, out, cv::getPerspectiveTransform(points.data(), dst), size, cv::INTER_NEAREST,
                        cv::BORDER_CONSTANT, cv::Scalar());
    return out;
}

bool identical(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Quadrilaterals of every kind the warp may meet: inside, across the border,
// far outside, tiny, huge, degenerate and with coordinates far beyond short.
std::vector<std::vector<cv::Point2f>> testQuads(cv::Size image, int count) {
    cv::RNG rng(12345);
    std::vector<std::vector<cv::Point2f>> quads;
    const float w = float(image.width), h = float(image.height);
    for (int i = 0; i < count; ++i) {
        const int kind = i % 6;
        const float scale = kind == 0 ? 0.2f : kind == 1 ? 1.5f : kind == 2 ? 0.02f : kind == 3 ? 40.f : 0.5f;
        const cv::Point2f c(rng.uniform(-0.2f * w, 1.2f * w), rng.uniform(-0.2f * h, 1.2f * h));
        const float side = scale * std::min(w, h);
        const float a = rng.uniform(0.f, float(CV_2PI));
        std::vector<cv::Point2f> q;
        for (int k = 0; k < 4; ++k) {
            const float t = a + k * float(CV_PI / 2);
            q.emplace_back(c.x + side * std::cos(t) + rng.uniform(-0.2f, 0.2f) * side,
                           c.y + side * std::sin(t) + rng.uniform(-0.2f, 0.2f) * side);
        }
        if (kind == 5) q[2] = (q[1] + q[3]) * 0.5f;  // three collinear corners
        quads.push_back(q);
    }
    // Axis-aligned scalings by halves and quarters put many source positions
    // exactly on rounding ties, where the last bit of the arithmetic decides.
    for (float step : {0.5f, 0.25f, 1.5f, 2.5f})
        for (float origin : {10.f, 10.5f, 10.25f}) {
            const float e = origin + 55 * step;
            quads.push_back({{origin, origin}, {e, origin}, {e, e}, {origin, e}});
        }
    quads.push_back({{10, 10}, {65, 10}, {65, 65}, {10, 65}});
    quads.push_back({{5, 5}, {5, 5}, {5, 5}, {5, 5}});
    quads.push_back({{-1e6f, -1e6f}, {1e6f, -1e6f}, {1e6f, 1e6f}, {-1e6f, 1e6f}});
    quads.push_back({{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}});
    return quads;
}

TEST(CanonicalViewEquivalence, WarpEqualsWarpPerspectiveNearest) {
    cv::Mat image(480, 640, CV_8UC1);
    cv::randu(image, 0, 256);
    const cv::Mat roi = image(cv::Rect(13, 7, 500, 400));  // a source with row padding
    const auto quads = testQuads(image.size(), 600);
    MarkerDetector detector;
    // View sides below 16 rows and above 64 columns change OpenCV's block layout.
    const cv::Size sizes[] = {{56, 56}, {28, 28}, {10, 10}, {13, 13}, {63, 63}, {65, 65}, {130, 130}, {300, 40}, {7, 90}};
    for (const cv::Mat& src : {image, roi})
        for (const cv::Size size : sizes)
            for (const auto& q : quads) {
                cv::Mat in = src, view;
                ASSERT_TRUE(detector.warp(in, view, size, q));
                ASSERT_TRUE(identical(view, referenceWarp(src, size, q)))
                    << size << " " << q[0] << q[1] << q[2] << q[3];
            }
}

TEST(CanonicalViewEquivalence, WarpIntoItsOwnSourceAndOtherTypes) {
    cv::Mat image(120, 160, CV_8UC1);
    cv::randu(image, 0, 256);
    const std::vector<cv::Point2f> q = {{20.3f, 11.7f}, {140.2f, 25.1f}, {120.6f, 110.4f}, {15.5f, 90.2f}};
    const cv::Mat expected = referenceWarp(image, {56, 56}, q);
    cv::Mat same = image.clone();
    MarkerDetector().warp(same, same, {56, 56}, q);
    EXPECT_TRUE(identical(same, expected));

    cv::Mat colour;
    cv::cvtColor(image, colour, cv::COLOR_GRAY2BGR);
    cv::Mat view;
    MarkerDetector().warp(colour, view, {56, 56}, q);
    EXPECT_TRUE(identical(view, referenceWarp(colour, {56, 56}, q)));
}

// The identification as it reads cells with cv::countNonZero.
int referenceIdentify(const cv::Mat& in, int& nRotations, cv::Mat& binarised) {
    binarised = in.clone();
    cv::threshold(binarised, binarised, 125, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const int s = binarised.rows / 7;
    auto white = [&](int r, int c) { return cv::countNonZero(binarised(cv::Rect(c * s, r * s, s, s))) > s * s / 2; };
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; x += (y == 0 || y == 6) ? 1 : 6)
            if (white(y, x)) return -1;
    cv::Mat bits = cv::Mat::zeros(5, 5, CV_8UC1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) bits.at<uchar>(y, x) = white(y + 1, x + 1) ? 1 : 0;
    static const int words[4] = {16, 23, 9, 14};
    auto distance = [&](const cv::Mat& b) {
        int total = 0;
        for (int y = 0; y < 5; ++y) {
            int best = 5;
            for (int w : words) {
                int d = 0;
                for (int x = 0; x < 5; ++x) d += b.at<uchar>(y, x) != ((w >> (4 - x)) & 1);
                best = std::min(best, d);
            }
            total += best;
        }
        return total;
    };
    int bestDist = distance(bits), best = 0;
    cv::Mat r = bits.clone(), bestBits = bits.clone();
    for (int i = 1; i < 4; ++i) {
        cv::rotate(r, r, cv::ROTATE_90_CLOCKWISE);
        const int d = distance(r);
        if (d < bestDist) bestDist = d, best = i, bestBits = r.clone();
    }
    nRotations = best;
    if (bestDist != 0) return -1;
    int id = 0;
    for (int y = 0; y < 5; ++y) id = (((id << 1) | bestBits.at<uchar>(y, 1)) << 1) | bestBits.at<uchar>(y, 3);
    return id;
}

TEST(CanonicalViewEquivalence, IdentificationEqualsCountNonZeroCells) {
    // Views of real markers, of damaged ones and of clutter, in many sizes.
    std::vector<velmo_test::PlacedMarker> placed;
    cv::Mat scene = velmo_test::manyMarkerScene({640, 480}, 12, 3, placed);
    velmo_test::addNoise(scene, 25, 3);
    cv::RNG rng(99);
    MarkerDetector detector;
    int found = 0, cases = 0;
    for (int side : {10, 14, 28, 56, 60, 63, 100}) {
        for (const auto& p : placed)
            for (int k = 0; k < 12; ++k) {
                std::vector<cv::Point2f> q(p.corners.begin(), p.corners.end());
                const float jitter = k == 0 ? 0.f : 0.15f * k;  // from exact to far off
                for (auto& c : q) c += cv::Point2f(rng.uniform(-jitter, jitter), rng.uniform(-jitter, jitter)) * 4.f;
                cv::Mat view;
                detector.warp(scene, view, {side, side}, q);
                cv::Mat expectedView;
                int expectedRot = -7, rot = -7;
                const int expected = referenceIdentify(view, expectedRot, expectedView);
                const int id = velmo::FiducidalMarkers::detect(view, rot);  // binarises `view` in place
                ++cases;
                found += id != -1;
                ASSERT_EQ(id, expected) << side << " " << k;
                ASSERT_EQ(rot, expectedRot) << side << " " << k;
                ASSERT_TRUE(identical(view, expectedView));
            }
    }
    EXPECT_GT(found, cases / 4);  // the comparison covered accepted views too
    EXPECT_LT(found, cases);
}

}  // namespace
