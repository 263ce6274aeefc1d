// What the grey-cell reader of velmo::Detector adds to the canonical view:
// small blurred markers read, rings refused, one weak cell corrected within
// a separated id set and never outside one, corners on the printed edges.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detect/cellreader.h"
#include "codes/codebook.h"
#include "cverror.h"
#include "detector.h"
#include "idsets.h"
#include "scene.h"

namespace {

using velmo::CornerMethod;
using velmo::Detection;
using velmo::Detector;
using velmo::DetectorOptions;

std::vector<int> idsOf(const std::vector<Detection>& found) {
    std::vector<int> ids;
    for (const Detection& d : found) ids.push_back(d.id);
    return ids;
}

double largestCornerError(const Detection& d, const velmo_test::Quad& truth) {
    double worst = 0;
    for (int k = 0; k < 4; ++k) worst = std::max(worst, double(cv::norm(d.corners[k] - truth[k])));
    return worst;
}

TEST(DetectorQuality, BlurredSmallMarkersAreFound) {
    const struct {
        float side;
        double blur;
    } cases[] = {{14, 1.0}, {18, 1.0}, {24, 1.5}, {32, 2.0}};
    for (const auto& [side, blur] : cases) {
        SCOPED_TRACE("side " + std::to_string(side) + " blur " + std::to_string(blur));
        cv::Mat image = velmo_test::plainBackground({640, 480}, 150);
        const velmo_test::Quad quad = velmo_test::squareQuad({320.4f, 240.3f}, side, 12);
        velmo_test::drawMarker(image, 371, quad);
        velmo_test::blurImage(image, blur);
        velmo_test::addNoise(image, 3, 7);
        const std::vector<Detection> found = Detector().detect(image);
        ASSERT_EQ(idsOf(found), std::vector<int>{371});
        EXPECT_LT(largestCornerError(found[0], quad), 0.5);
    }
}

// The first id of `ids` from index i on (round) that the Detector's defaults
// report: they drop ids whose code is its own mirror image.
int reportedIdFrom(const std::vector<int>& ids, size_t i) {
    while (velmo::isMirrorAmbiguous(ids[i % ids.size()])) ++i;
    return ids[i % ids.size()];
}

// Cells printed wrong (clearly, not near the threshold) are another
// pattern, not a misread marker: a decode that corrects them finds the
// nearest id, and only the weak-cell test refuses it. One and two cells
// against the sets that allow correcting them, markers of 24 to 90 px,
// upright and turned, where the first read decides and where the edge
// search reads again.
TEST(DetectorQuality, CellsPrintedWrongAreNeverCorrected) {
    for (int wrong : {1, 2}) {
        DetectorOptions o;
        o.allowedIds = velmo::separatedIds(2 * wrong + 1);
        o.maxCorrectedCells = wrong;
        cv::Mat image = velmo_test::plainBackground({800, 600}, 190);
        std::vector<int> placed;
        for (int k = 0; k < 12; ++k) {
            const int id = reportedIdFrom(o.allowedIds, (37 * k + 5) % o.allowedIds.size());
            const float side = 24.f + 6 * k;
            const cv::Point2f centre(100.f + 200 * (k % 4), 100.f + 200 * (k / 4));
            const velmo_test::Quad quad = velmo_test::squareQuad(centre, side, 9.f * k);
            velmo_test::drawPattern(image, velmo_test::nearMissCells(id, wrong, 17 + k), quad);
            placed.push_back(id);
        }
        SCOPED_TRACE(std::to_string(wrong) + " cells printed wrong");
        velmo::DetectionDebug debug;
        EXPECT_TRUE(Detector(o).detect(image, debug).empty());
        EXPECT_GE(debug.rejected.size(), placed.size());
        // The same squares printed right are found, so the scene reads.
        cv::Mat right = velmo_test::plainBackground({800, 600}, 190);
        for (int k = 0; k < 12; ++k) {
            const cv::Point2f centre(100.f + 200 * (k % 4), 100.f + 200 * (k / 4));
            velmo_test::drawMarker(right, placed[k], velmo_test::squareQuad(centre, 24.f + 6 * k, 9.f * k));
        }
        std::vector<int> sorted = placed;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(idsOf(Detector(o).detect(right)), sorted);
    }
}

// A thin dark ring stretched into a square has a dark outline and light
// cells inside: the cell reader wants a dark border and refuses it.
TEST(DetectorQuality, RingsAndFramesAreNoMarkers) {
    cv::Mat image = velmo_test::plainBackground({640, 480}, 200);
    for (int k = 0; k < 4; ++k) {
        const float thickness = 1.5f + k;
        velmo_test::drawRing(image, velmo_test::squareQuad({90.f + 150 * k, 140.f}, 40.f + 10 * k, 5.f * k), thickness,
                             20, 230);
        velmo_test::drawRing(image, velmo_test::squareQuad({90.f + 150 * k, 340.f}, 70.f, 0), thickness, 20, 230);
    }
    EXPECT_TRUE(Detector().detect(image).empty());
    DetectorOptions correcting;
    correcting.allowedIds = velmo::separatedIds(3);
    correcting.maxCorrectedCells = 1;
    EXPECT_TRUE(Detector(correcting).detect(image).empty());
}

// A patch of blurred, noisy clutter (cut from a scene of the recall
// program) with a small dark quadrilateral whose grey cells come near a code
// and whose fitted view then reads id 1 with a cell exactly half white: no
// marker.
TEST(DetectorQuality, AViewReadWithAnUndecidedCellIsNoMarker) {
    const cv::Mat patch =
        cv::imread(std::string(VELMO_TEST_DATA_DIR) + "/clutter_undecided_cell.png", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(patch.empty());
    EXPECT_TRUE(Detector().detect(patch).empty());
}

// A marker with its first white data cell printed at `level`: at 120 it
// reads dark, near the threshold, a weak misread as blur leaves it; at 0 it
// reads dark as clearly as the border.
cv::Mat withDarkenedCell(int id, uchar level) {
    cv::Mat cells = velmo_test::codeCells(id);
    for (int i = 0; i < 25; ++i) {
        uchar& cell = cells.at<uchar>(1 + i / 5, 1 + i % 5);
        if (cell == 0) continue;
        cell = level;
        break;
    }
    return cells;
}

// Between 100 and 125 the darkened white cell sits close to the threshold,
// on one side or the other depending on where the samples fall: whenever
// the exact read misses the marker, the weak cell is corrected in the
// 3-apart set, never for the list of every id.
TEST(DetectorQuality, OneWeakCellIsCorrectedWithinASeparatedSetOnly) {
    const std::vector<int>& three = velmo::separatedIds(3, velmo::IdSeparation::TurnsOnly);
    const velmo::detail::Codebook every(velmo::separatedIds(1, velmo::IdSeparation::TurnsOnly));
    DetectorOptions exact, separated, everyId;
    exact.allowedIds = separated.allowedIds = three;
    separated.maxCorrectedCells = everyId.maxCorrectedCells = 1;  // everyId: ids one cell apart, nothing corrected
    int misread = 0;
    for (size_t i = 0; i < three.size(); i += 97) {
        const int id = reportedIdFrom(three, i);
        const cv::Mat clear = withDarkenedCell(id, 0);
        if (every.decode(clear, 0).id >= 0) continue;  // the misread code must be no id at all
        const velmo_test::Quad quad = velmo_test::squareQuad({320, 240}, 70, 8);
        for (int level = 100; level <= 125; level += 5) {
            SCOPED_TRACE("id " + std::to_string(id) + " level " + std::to_string(level));
            cv::Mat image = velmo_test::plainBackground({640, 480}, 180);
            velmo_test::drawPattern(image, withDarkenedCell(id, static_cast<uchar>(level)), quad);
            if (!Detector(exact).detect(image).empty()) continue;  // read right after all
            // Misread, and weak, as the reader sees it at the true corners.
            const velmo::detail::CellReading reading =
                velmo::detail::readCells(image, {quad[0], quad[1], quad[2], quad[3]});
            const velmo::detail::CodeMatch match = velmo::detail::Codebook(three).decode(reading.cells, 1);
            if (match.id != id || !velmo::detail::correctedCellsAreWeak(reading, match.corrected, 0.3)) continue;
            ++misread;
            const std::vector<Detection> corrected = Detector(separated).detect(image);
            ASSERT_EQ(idsOf(corrected), std::vector<int>{id});
            EXPECT_LT(largestCornerError(corrected[0], quad), 0.3);
            EXPECT_TRUE(Detector(everyId).detect(image).empty());
        }
        // The same cell printed clearly dark is another pattern, not a misread.
        cv::Mat clearImage = velmo_test::plainBackground({640, 480}, 180);
        velmo_test::drawPattern(clearImage, clear, quad);
        EXPECT_TRUE(Detector(separated).detect(clearImage).empty()) << id;
    }
    EXPECT_GE(misread, 3);
}

// Edges finds the printed corners; Lines sits half a pixel inside them.
TEST(DetectorQuality, EdgeCornersLieOnThePrintedCorners) {
    for (float angle : {0.f, 17.f, 38.f}) {
        SCOPED_TRACE("angle " + std::to_string(angle));
        cv::Mat image = velmo_test::plainBackground({640, 480}, 160);
        const velmo_test::Quad quad = velmo_test::squareQuad({321.3f, 238.6f}, 64, angle);
        velmo_test::drawMarker(image, 202, quad);
        const std::vector<Detection> edges = Detector().detect(image);
        ASSERT_EQ(idsOf(edges), std::vector<int>{202});
        EXPECT_LT(largestCornerError(edges[0], quad), 0.08);

        DetectorOptions lines;
        lines.cornerMethod = CornerMethod::Lines;
        const std::vector<Detection> fitted = Detector(lines).detect(image);
        ASSERT_EQ(idsOf(fitted), std::vector<int>{202});
        EXPECT_GT(largestCornerError(fitted[0], quad), 0.3);

        DetectorOptions viewReader;  // Edges after the canonical-view reader too
        viewReader.readCellsFromGrey = false;
        const std::vector<Detection> viewed = Detector(viewReader).detect(image);
        ASSERT_EQ(idsOf(viewed), std::vector<int>{202});
        EXPECT_LT(largestCornerError(viewed[0], quad), 0.08);
    }
}

// The cell reader and the edge search sample the image themselves: no
// general warp, so no 16-bit coordinate limit.
TEST(DetectorQuality, MarkersBeyondSixteenBitCoordinatesAreRead) {
    for (const cv::Size size : {cv::Size(300, 34000), cv::Size(34000, 300)}) {
        SCOPED_TRACE(::testing::Message() << size);
        cv::Mat image = velmo_test::plainBackground(size);
        const cv::Point2f centre = size.width > size.height ? cv::Point2f(33000, 150) : cv::Point2f(150, 33000);
        const velmo_test::Quad quad = velmo_test::squareQuad(centre, 20, 6);
        velmo_test::drawMarker(image, 517, quad);
        cv::Mat bgr;
        cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
        for (const cv::Mat& input : {image, bgr}) {
            std::vector<Detection> found;
            ASSERT_NO_THROW(found = Detector().detect(input));
            ASSERT_EQ(idsOf(found), std::vector<int>{517});
            EXPECT_LT(largestCornerError(found[0], quad), 0.3);
        }
    }
}

TEST(DetectorQuality, CorrectedCellsAreBounded) {
    DetectorOptions o;
    for (int bad : {13, -1}) {
        o.maxCorrectedCells = bad;
        velmo_test::expectCvError([&] { Detector{o}; }, cv::Error::StsOutOfRange,
                                  "DetectorOptions::maxCorrectedCells must lie between 0 and 12",
                                  "velmo::Detector::Detector");
    }
    o.maxCorrectedCells = 12;
    EXPECT_NO_THROW(Detector{o});
}

}  // namespace

// A dark label printed against a side, a pixel deep over a third of it: the
// Detector's corners stay on the printed corners (the fit started from least
// squares put them 0.45 px off), and the side residual tells a clean
// marker from one whose sides are cluttered or bent; 0 for corners not
// found on the edges.
TEST(DetectorQuality, LabelAgainstASideDoesNotPullTheCornersNorTheSideResidual) {
    cv::Mat image = velmo_test::plainBackground({320, 240}, 190);
    const velmo_test::Quad quad = velmo_test::squareQuad({160.3f, 119.6f}, 70, 12);
    velmo_test::RenderOptions narrow;
    narrow.quietZoneCells = 0.5f;
    velmo_test::drawMarker(image, 345, quad, narrow);
    cv::Mat clean = image.clone();
    const cv::Point2f a = quad[2], b = quad[3], dir = (b - a) / cv::norm(b - a), outward(dir.y, -dir.x);
    auto along = [&](float s, float o) { return a + s * (b - a) + o * outward; };
    velmo_test::drawQuad(image, {along(0.3f, 0), along(0.65f, 0), along(0.65f, 1.3f), along(0.3f, 1.3f)}, 50, 16);

    for (const cv::Mat* scene : {&clean, &image}) {
        const std::vector<Detection> found = Detector().detect(*scene);
        ASSERT_EQ(idsOf(found), std::vector<int>{345});
        EXPECT_LT(largestCornerError(found[0], quad), 0.05);
        EXPECT_GT(found[0].sideResidual, 0);
        EXPECT_LT(found[0].sideResidual, 0.05);
    }
    DetectorOptions lines;
    lines.cornerMethod = CornerMethod::Lines;
    const std::vector<Detection> fitted = Detector(lines).detect(image);
    ASSERT_EQ(idsOf(fitted), std::vector<int>{345});
    EXPECT_EQ(fitted[0].sideResidual, 0);
}
