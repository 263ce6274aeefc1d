// The per-candidate steps on their own: the canonical view against the
// OpenCV call it stands for, cv::warpPerspective with INTER_NEAREST, bit for
// bit (both run on the same OpenCV, so the comparison holds on any machine);
// the identification of the views against the markers placed in the scene and
// against cells of a known number of white pixels. (bench/detection_digest
// compares the whole detect output before and after a change.)
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "markerdetector.h"
#include "scene.h"
#include "velmofidmarkers.h"

namespace {

using velmo::MarkerDetector;

cv::Mat referenceWarp(const cv::Mat& in, cv::Size size, const std::vector<cv::Point2f>& points) {
    const cv::Point2f dst[4] = {{0, 0},
                                {float(size.width - 1), 0},
                                {float(size.width - 1), float(size.height - 1)},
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
    const cv::Size sizes[] = {{56, 56}, {28, 28},   {10, 10},  {13, 13}, {63, 63},
                              {65, 65}, {130, 130}, {300, 40}, {7, 90}};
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

// True when the pattern of `id` (the fixtures' own code) looks the same after
// `turns` quarter turns.
bool turnInvariant(int id, int turns) {
    const cv::Mat bits = velmo_test::codeBits(id);
    cv::Mat turned = bits.clone();
    for (int t = 0; t < ((turns % 4) + 4) % 4; ++t) cv::rotate(turned, turned, cv::ROTATE_90_CLOCKWISE);
    return identical(turned, bits);
}

// Views of real markers, exact and ever further off their corners, in many
// sizes: what is read is the marker that was placed there, in the turn that
// its corner order implies, and the view is left binarised by Otsu's
// threshold. Checked against the scene, not against a second reading.
TEST(Identification, ReadsOnlyTheMarkerItWasShownInTheTurnOfItsCorners) {
    std::vector<velmo_test::PlacedMarker> placed;
    cv::Mat scene = velmo_test::manyMarkerScene({640, 480}, 12, 3, placed);
    velmo_test::addNoise(scene, 25, 3);
    cv::RNG rng(99);
    MarkerDetector detector;
    int found = 0, cases = 0;
    for (int side : {10, 14, 28, 56, 60, 63, 100}) {
        for (const auto& p : placed)
            for (int k = 0; k < 12; ++k) {
                // corners from the reference corner k mod 4 on: the view is turned
                std::vector<cv::Point2f> q;
                for (int c = 0; c < 4; ++c) q.push_back(p.corners[(c + k) % 4]);
                const float jitter = k < 4 ? 0.f : 0.15f * k;  // from exact to far off
                for (auto& c : q) c += cv::Point2f(rng.uniform(-jitter, jitter), rng.uniform(-jitter, jitter)) * 4.f;
                cv::Mat view, otsu;
                detector.warp(scene, view, {side, side}, q);
                cv::threshold(view, otsu, 125, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
                int rot = -7;
                const int id = velmo::FiducidalMarkers::detect(view, rot);  // binarises `view` in place
                ++cases;
                ASSERT_TRUE(identical(view, otsu)) << side << " " << k;
                if (k < 4 && side >= 28 && side % 7 == 0) {  // whole cells of 4 pixels or more
                    EXPECT_NE(id, -1) << "exact corners, side " << side;
                }
                if (id == -1) continue;
                ++found;
                // A view whose cells do not fill it (side no multiple of 7)
                // taken 4 px or more off the corners can read as another id.
                if (side % 7 == 0 || jitter * 4 < 4) {
                    ASSERT_EQ(id, p.id) << side << " " << k;
                }
                // corners from reference corner k on: detect turns them back by
                // k mod 4 (corner (c + 4 - rot) mod 4 goes to c), or by a turn
                // that the marker's pattern cannot tell from it
                ASSERT_TRUE(rot == k % 4 || turnInvariant(p.id, k - rot)) << side << " " << k << ": " << rot;
            }
    }
    EXPECT_GT(found, cases / 4);  // the check covered accepted views too
    EXPECT_LT(found, cases);      // and rejected ones
}

// A cell is white when more than half of its pixels are: each of the 49
// cells of an 8-pixel grid moved to exactly half white and to one pixel
// more, in a view of whole cells and in one whose far border is 4 pixels
// wider (cells are read from the top-left corner). A border cell that turns
// white, or a data cell that changes colour (breaking its row word), makes
// the view no marker.
TEST(Identification, ACellIsWhiteWhenMoreThanHalfItsPixelsAre) {
    constexpr int kCell = 8;
    for (int extraBorder : {0, 4})
        for (int id : {0, 341, 1023}) {
            const cv::Mat cells = velmo_test::codeCells(id);
            cv::Mat view;
            cv::resize(cells, view, {7 * kCell, 7 * kCell}, 0, 0, cv::INTER_NEAREST);
            cv::copyMakeBorder(view, view, 0, extraBorder, 0, extraBorder, cv::BORDER_CONSTANT, 0);
            for (int r = 0; r < 7; ++r)
                for (int c = 0; c < 7; ++c) {
                    const bool white = cells.at<uchar>(r, c) != 0;
                    for (int pixels : {kCell * kCell / 2, kCell * kCell / 2 + 1}) {
                        SCOPED_TRACE(::testing::Message() << "id " << id << " side " << view.rows << " cell " << r
                                                          << "," << c << ": " << pixels << " white pixels");
                        cv::Mat changed = view.clone();
                        cv::Mat cell = changed(cv::Rect(c * kCell, r * kCell, kCell, kCell));
                        cell.setTo(0);
                        for (int i = 0; i < pixels; ++i) cell.at<uchar>(i / kCell, i % kCell) = 255;
                        const bool readWhite = pixels > kCell * kCell / 2;
                        int rot = -1;
                        EXPECT_EQ(velmo::FiducidalMarkers::detect(changed, rot), readWhite == white ? id : -1);
                    }
                }
        }
}

}  // namespace
