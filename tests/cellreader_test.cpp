// The cell reader on rendered candidates: markers small and blurred, read
// through their true or their contour corners, and the shapes that must
// not pass as markers.
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detect/cellreader.h"
#include "codes/codebook.h"
#include "idsets.h"
#include "scene.h"
#include "velmofidmarkers.h"

namespace {

using velmo::detail::CellVerdict;
using velmo::detail::readCells;
using velmo_test::Quad;

std::array<cv::Point2f, 4> toArray(const Quad& q) { return {q[0], q[1], q[2], q[3]}; }

// The quad moved `inset` pixels towards its centre, as contour corners lie.
Quad insetQuad(const Quad& q, float inset) {
    const cv::Point2f c = 0.25f * (q[0] + q[1] + q[2] + q[3]);
    Quad r;
    for (int k = 0; k < 4; ++k) {
        const cv::Point2f d = q[k] - c;
        r[k] = q[k] - inset * std::sqrt(2.f) * d / std::sqrt(d.dot(d));
    }
    return r;
}

TEST(CellReader, ReadsSmallAndBlurredMarkersThroughTrueOrContourCorners) {
    struct Case {
        float side, angle, blur, noise, inset;
        int wrongCells;  // at most, before correction
    };
    const Case cases[] = {
        {60, 0, 0, 0, 0, 0},        {14, 0, 0, 0, 0, 0},        {14, 17, 0.8f, 0, 0.5f, 0},
        {16, 30, 1.0f, 4, 0.5f, 0}, {32, 45, 2.0f, 8, 0.5f, 0}, {24, 8, 1.5f, 0, 0.5f, 1},
    };
    const velmo::detail::Codebook& separated = velmo::detail::Codebook::separated(3);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const int id = separated.ids()[100 * i + 7];
        SCOPED_TRACE(testing::Message() << "side " << c.side << " blur " << c.blur);
        cv::Mat img = velmo_test::plainBackground({120, 120}, 160);
        const Quad q = velmo_test::squareQuad({60.3f, 59.6f}, c.side, c.angle);
        velmo_test::drawMarker(img, id, q);
        velmo_test::blurImage(img, c.blur);
        if (c.noise > 0) velmo_test::addNoise(img, c.noise, 7);
        const auto r = readCells(img, toArray(insetQuad(q, c.inset)));
        ASSERT_EQ(r.verdict, CellVerdict::Marker) << velmo::detail::verdictName(r.verdict);
        const int wrong = cv::countNonZero(r.cells != velmo_test::codeCells(id) / 255);
        EXPECT_LE(wrong, c.wrongCells);
        if (wrong == 0) {
            EXPECT_GT(r.margin, 0.0);
        }
        const velmo::detail::CodeMatch m = separated.decode(r.cells, 1);
        EXPECT_EQ(m.id, id);
        EXPECT_EQ(m.rotations, 0);
        EXPECT_EQ(m.correctedCells, wrong);
        EXPECT_TRUE(velmo::detail::correctedCellsAreWeak(r, m.corrected));
    }
}

TEST(CellReader, ACorrectionIsRefusedWhenTheCellWasPrintedWrong) {
    const velmo::detail::Codebook& separated = velmo::detail::Codebook::separated(3);
    const int id = separated.ids()[321];
    cv::Mat img = velmo_test::plainBackground({100, 100}, 170);
    const Quad q = velmo_test::squareQuad({50.2f, 49.7f}, 42, 12);
    velmo_test::drawPattern(img, velmo_test::nearMissCells(id, 1, 99), q);
    const auto r = readCells(img, toArray(q));
    ASSERT_EQ(r.verdict, CellVerdict::Marker);
    const velmo::detail::CodeMatch m = separated.decode(r.cells, 1);
    ASSERT_EQ(m.id, id);  // the decode alone would take it for the marker
    EXPECT_EQ(m.correctedCells, 1);
    EXPECT_FALSE(velmo::detail::correctedCellsAreWeak(r, m.corrected));
}

// On a chessboard the neighbouring markers touch each marker's corners: the
// surround test must let that pass.
TEST(CellReader, ReadsEveryMarkerOfAChessboard) {
    velmo::BoardConfiguration layout;
    const cv::Mat board = velmo::FiducidalMarkers::createBoardImage_ChessBoard({5, 4}, 70, layout, false);
    cv::Mat img(board.rows + 40, board.cols + 40, CV_8UC1, cv::Scalar(255));
    board.copyTo(img(cv::Rect(20, 20, board.cols, board.rows)));
    ASSERT_EQ(layout.size(), 10u);
    // The board's ids are drawn at random and may include 1023, which no
    // separated set holds: decode against every id.
    std::vector<int> ids(1024);
    std::iota(ids.begin(), ids.end(), 0);
    const velmo::detail::Codebook all(ids);
    for (const velmo::MarkerInfo& m : layout) {
        std::array<cv::Point2f, 4> corners;  // layout corners are pixel corners of the board image
        for (int k = 0; k < 4; ++k) corners[k] = cv::Point2f(m[k].x + 19.5f, m[k].y + 19.5f);
        const auto r = readCells(img, corners);
        ASSERT_EQ(r.verdict, CellVerdict::Marker) << m.id << ": " << velmo::detail::verdictName(r.verdict);
        EXPECT_EQ(all.decode(r.cells, 0).id, m.id);
    }
}

// The grid's map onto a candidate: a marker seen under strong perspective
// (every corner's own scale) reads exactly, in each of its four corner
// orders; quadrilaterals with three corners on a line or two corners in one
// place read as no marker rather than fail.
TEST(CellReader, ReadsUnderStrongPerspectiveAndRefusesDegenerateQuads) {
    cv::Mat img = velmo_test::plainBackground({640, 480}, 190);
    const cv::Matx33d K(600, 0, 320, 0, 600, 240, 0, 0, 1);
    const Quad q = velmo_test::projectSquare(K, velmo_test::facingRotation(65, 30, 10), {0.0, 0.0, 0.6}, 0.15);
    velmo_test::drawMarker(img, 611, q);
    std::vector<int> ids(1024);
    std::iota(ids.begin(), ids.end(), 0);
    const velmo::detail::Codebook all(ids);
    for (int turn = 0; turn < 4; ++turn) {
        SCOPED_TRACE(turn);
        const std::array<cv::Point2f, 4> c = {q[turn], q[(turn + 1) % 4], q[(turn + 2) % 4], q[(turn + 3) % 4]};
        const auto r = readCells(img, c);
        ASSERT_EQ(r.verdict, CellVerdict::Marker) << velmo::detail::verdictName(r.verdict);
        EXPECT_EQ(all.decode(r.cells, 0).id, 611);
    }
    const std::array<cv::Point2f, 4> degenerate[] = {
        {{{100, 100}, {200, 100}, {300, 100}, {150, 200}}},  // three corners on a line
        {{{100, 100}, {100, 100}, {200, 200}, {100, 200}}},  // two corners in one place
        {{{100, 100}, {100, 100}, {100, 100}, {100, 100}}},  // a point
    };
    for (const auto& c : degenerate) EXPECT_NE(readCells(img, c).verdict, CellVerdict::Marker);
}

TEST(CellReader, RejectsRingsBlobsPlatesAndCandidatesOffTheImage) {
    const Quad outer = velmo_test::squareQuad({60, 60}, 49, 10);
    const Quad inner = velmo_test::squareQuad({60, 60}, 45, 10);  // a ring 2 px wide
    cv::Mat ring = velmo_test::plainBackground({120, 120}, 230);
    velmo_test::drawQuad(ring, outer, 20);
    velmo_test::drawQuad(ring, inner, 230);
    EXPECT_EQ(readCells(ring, toArray(outer)).verdict, CellVerdict::BorderNotDark);
    EXPECT_NE(readCells(ring, toArray(inner)).verdict, CellVerdict::Marker);

    cv::Mat blob = velmo_test::plainBackground({120, 120}, 230);
    velmo_test::drawQuad(blob, outer, 30);
    velmo_test::addNoise(blob, 10, 3);
    EXPECT_NE(readCells(blob, toArray(outer)).verdict, CellVerdict::Marker);

    // A marker printed on a dark plate with no light margin around it.
    cv::Mat plate = velmo_test::plainBackground({120, 120}, 40);
    velmo_test::RenderOptions noQuietZone;
    noQuietZone.quietZoneCells = 0;
    velmo_test::drawMarker(plate, 12, outer, noQuietZone);
    EXPECT_EQ(readCells(plate, toArray(outer)).verdict, CellVerdict::SurroundNotLight);

    cv::Mat img = velmo_test::plainBackground({60, 60}, 200);
    const std::array<cv::Point2f, 4> off = {{{-20, -20}, {30, -20}, {30, 30}, {-20, 30}}};
    EXPECT_EQ(readCells(img, off).verdict, CellVerdict::OutsideImage);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(readCells(img, {{{nan, 0}, {10, 0}, {10, 10}, {0, 10}}}).verdict, CellVerdict::OutsideImage);
}

// The quick look before the cells are read passes markers, sharp or
// blurred, through true or contour corners, and refuses the outline of a
// marker's data cells, whose surround is the marker's dark border; off the
// image it leaves the decision to readCells.
TEST(CellReader, QuickLookPassesMarkersAndRefusesTheInsideOfOne) {
    using velmo::detail::surroundLighterThanBorder;
    struct Case {
        float side, angle, blur, inset;
    };
    for (const Case& c : {Case{60, 0, 0, 0}, Case{14, 17, 0.8f, 0.5f}, Case{32, 45, 2.0f, 0.5f}}) {
        SCOPED_TRACE(testing::Message() << "side " << c.side << " blur " << c.blur);
        cv::Mat img = velmo_test::plainBackground({120, 120}, 160);
        const Quad q = velmo_test::squareQuad({60.3f, 59.6f}, c.side, c.angle);
        velmo_test::drawMarker(img, 300, q);
        velmo_test::blurImage(img, c.blur);
        EXPECT_GE(surroundLighterThanBorder(img, toArray(insetQuad(q, c.inset))), 0.875);
        const Quad data = velmo_test::squareQuad({60.3f, 59.6f}, c.side * 5 / 7, c.angle);
        EXPECT_LT(surroundLighterThanBorder(img, toArray(data)), 0.5);
    }
    cv::Mat img = velmo_test::plainBackground({60, 60}, 200);
    EXPECT_EQ(surroundLighterThanBorder(img, {{{-20, -20}, {30, -20}, {30, 30}, {-20, 30}}}), 1.0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(surroundLighterThanBorder(img, {{{nan, 0}, {10, 0}, {10, 10}, {0, 10}}}), 1.0);
}

}  // namespace
