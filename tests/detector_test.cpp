// velmo::Detector, the application interface: the classic options give the
// classic detector's results; the defaults find small markers at any
// resolution and read near pairs; results, debug output, filters, errors,
// silence and concurrent use.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detect/candidatereading.h"
#include "cverror.h"
#include "detector.h"
#include "markerdetector.h"
#include "scene.h"
#include "views.h"
#include "threadcount.h"

namespace {

using velmo::CornerMethod;
using velmo::Detection;
using velmo::DetectionDebug;
using velmo::Detector;
using velmo::DetectorOptions;
using velmo::MarkerDetector;
using velmo::ThresholdMethod;

using Scene = velmo_test::NamedScene;

// The scenes of the detection digest, and one of small markers with white
// margins on grey, where the two near-pair rules disagree.
std::vector<Scene> testScenes() {
    std::vector<Scene> s = velmo_test::digestScenes();
    velmo_test::RenderOptions grey;
    grey.quietZoneCells = 1;
    cv::Mat small = velmo_test::plainBackground({640, 480}, 200);
    for (int k = 0; k < 8; ++k)
        velmo_test::drawMarker(small, 100 + k, velmo_test::squareQuad({80.f + 70 * k, 240.f}, 30.f + 3 * k, 7.f * k),
                               grey);
    s.push_back({"small-on-grey", small});
    return s;
}

std::vector<cv::Point2f> cornersOf(const Detection& d) { return {d.corners.begin(), d.corners.end()}; }

std::vector<int> idsOf(const std::vector<Detection>& found) {
    std::vector<int> ids;
    for (const Detection& d : found) ids.push_back(d.id);
    return ids;
}

// Returns a pointer into found, so it is valid only while that vector lives unchanged. The first
// match wins, and an absent id gives null, which callers must check before use.
const Detection* findId(const std::vector<Detection>& found, int id) {
    for (const Detection& d : found)
        if (d.id == id) return &d;
    return nullptr;
}

// Corner k is compared with true corner k, so this checks the corner order as well as the
// position: a perfect outline of a 30 px square that starts at the next corner gives an error of
// 30, not 0.
double largestCornerError(const Detection& d, const velmo_test::Quad& truth) {
    double worst = 0;
    for (int k = 0; k < 4; ++k) worst = std::max(worst, double(cv::norm(d.corners[k] - truth[k])));
    return worst;
}

// ---------------------------------------------------------------------------
// The classic options reproduce MarkerDetector

struct ClassicSetting {
    const char* name;
    // Must make the same change on both sides. A setting applied to only one of them would compare
    // two different configurations.
    std::function<void(MarkerDetector&, DetectorOptions&)> apply;
};

TEST(DetectorClassic, SameIdsCornersBinaryAndRejectsAsMarkerDetector) {
    const ClassicSetting settings[] = {
        {"defaults", [](MarkerDetector&, DetectorOptions&) {}},
        {"none",
         [](MarkerDetector& m, DetectorOptions& o) {
             m.setCornerRefinementMethod(MarkerDetector::NONE), o.cornerMethod = CornerMethod::None;
         }},
        {"harris",
         [](MarkerDetector& m, DetectorOptions& o) {
             m.setCornerRefinementMethod(MarkerDetector::HARRIS), o.cornerMethod = CornerMethod::Harris;
         }},
        {"subpix",
         [](MarkerDetector& m, DetectorOptions& o) {
             m.setCornerRefinementMethod(MarkerDetector::SUBPIX), o.cornerMethod = CornerMethod::Subpix;
         }},
        {"view28", [](MarkerDetector& m, DetectorOptions& o) { m.setWarpSize(28), o.viewSize = 28; }},
        {"adaptive13/5",
         [](MarkerDetector& m, DetectorOptions& o) {
             m.setThresholdParams(13, 5), o.thresholdBlockSize = 13, o.thresholdConstant = 5;
         }},
        {"fixed100",
         [](MarkerDetector& m, DetectorOptions& o) {
             m.setThresholdMethod(MarkerDetector::FIXED_THRES), m.setThresholdParams(100, 0);
             o.thresholdMethod = ThresholdMethod::Fixed, o.thresholdConstant = 100;
         }},
        {"canny",
         [](MarkerDetector& m, DetectorOptions& o) {
             m.setThresholdMethod(MarkerDetector::CANNY), o.thresholdMethod = ThresholdMethod::Canny;
         }},
        {"sizes0.02-0.9",
         [](MarkerDetector& m, DetectorOptions& o) {
             m.setMinMaxSize(0.02f, 0.9f), o.minMarkerSide = 0.02, o.maxMarkerSide = 0.9;
         }},
    };
    size_t markersCompared = 0;
    for (const Scene& scene : testScenes()) {
        cv::Mat bgr;
        cv::cvtColor(scene.image, bgr, cv::COLOR_GRAY2BGR);
        for (const ClassicSetting& setting : settings)
            for (const cv::Mat& input : {scene.image, bgr}) {
                SCOPED_TRACE(scene.name + " " + setting.name + (input.channels() == 3 ? " bgr" : " grey"));
                MarkerDetector classic;
                DetectorOptions options = DetectorOptions::classic();
                setting.apply(classic, options);
                std::vector<velmo::Marker> markers;
                classic.detect(input, markers);
                DetectionDebug debug;
                const std::vector<Detection> found = Detector(options).detect(input, debug);

                ASSERT_EQ(found.size(), markers.size());
                for (size_t i = 0; i < found.size(); ++i) {
                    EXPECT_EQ(found[i].id, markers[i].id);
                    EXPECT_EQ(cornersOf(found[i]), std::vector<cv::Point2f>(markers[i].begin(), markers[i].end()));
                }
                markersCompared += found.size();
                EXPECT_EQ(cv::norm(debug.binary, classic.getThresholdedImage(), cv::NORM_INF), 0);
                ASSERT_EQ(debug.rejected.size(), classic.getCandidates().size());
                for (size_t i = 0; i < debug.rejected.size(); ++i)
                    EXPECT_EQ(std::vector<cv::Point2f>(debug.rejected[i].begin(), debug.rejected[i].end()),
                              classic.getCandidates()[i]);
            }
    }
    EXPECT_GT(markersCompared, 500u);
}

// ---------------------------------------------------------------------------
// Defaults for applications

// A small printed marker with a one-cell white margin on a grey surface: the
// outline of the margin lies within 10 px of the marker's, and the larger
// one, which reads as nothing, is what the classic rule keeps.
TEST(DetectorNearPairs, SmallMarkerWithWhiteMarginOnGreyIsReadNotGuessed) {
    // A cell is a seventh of the side: 4.3 px at side 30 and 5.6 px at side 39. The corners of the
    // margin's outline lie a cell's diagonal away, 6.1 to 7.9 px, so all four sides stay under the
    // 10 px limit.
    for (float side : {30.f, 33.f, 36.f, 39.f}) {
        SCOPED_TRACE("side " + std::to_string(side));
        cv::Mat image = velmo_test::plainBackground({640, 480}, 200);
        const velmo_test::Quad quad = velmo_test::squareQuad({320, 240}, side, 0);
        velmo_test::drawMarker(image, 455, quad);  // one-cell white margin by default

        const std::vector<Detection> found = Detector().detect(image);
        // Has to stop the test on failure, because found[0] is read next.
        ASSERT_EQ(idsOf(found), std::vector<int>{455});
        EXPECT_LT(largestCornerError(found[0], quad), 1.5);

        EXPECT_TRUE(Detector(DetectorOptions::classic()).detect(image).empty());
        std::vector<velmo::Marker> markers;
        MarkerDetector().detect(image, markers);
        EXPECT_TRUE(markers.empty());
        // Differs from the defaults in readNearPairs alone, so the empty result shows that reading
        // both outlines of the pair is what finds the marker, and not some other default.
        DetectorOptions guessed;
        guessed.readNearPairs = false;
        EXPECT_TRUE(Detector(guessed).detect(image).empty());
    }
}

// Markers from 12 pixels up to nearly the image's height, each alone and
// slightly turned, at three resolutions with the default options.
TEST(DetectorDefaults, FindsMarkersFrom12PixelsToTheImageSize) {
    const cv::Size resolutions[] = {{640, 480}, {1920, 1080}, {3840, 2160}};
    velmo_test::RenderOptions render;
    render.supersample = 4;
    const Detector detector;
    for (const cv::Size size : resolutions) {
        // Marker and its one-cell margins (9 cells) within the height, turned by 3 degrees.
        const float largest = std::floor(size.height * 7.f / 9.f / 1.06f);
        // For a height of 480, largest is 480 * 7 / 9 / 1.06 = 352.2, cut to 352. The 1.06 leaves
        // room for the turn: a square turned by 3 degrees spans cos 3 + sin 3 = 1.051 times its
        // side.
        for (float side : {12.f, 14.f, 18.f, 25.f, 40.f, 80.f, 160.f, 400.f, largest}) {
            // Drops side 400 at 640x480, where the limit is 352. At the two larger resolutions
            // every listed side fits.
            if (side > largest) continue;
            for (float angle : {0.f, 3.f, 20.f}) {
                // At 20 degrees a square spans 1.28 times its side, so the largest marker with its
                // margins, about 453 px at height 480, would need 580 px and be cut off by the
                // image.
                if (angle > 3 && side == largest) continue;
                SCOPED_TRACE(std::to_string(size.width) + " side " + std::to_string(side) + " angle " +
                             std::to_string(angle));
                cv::Mat image = velmo_test::plainBackground(size, 128);
                // The fractions 0.3 and 0.2 keep the centre off the pixel grid, so the true
                // corners do not fall on whole pixels by construction.
                const velmo_test::Quad quad =
                    velmo_test::squareQuad({size.width / 2.f + 0.3f, size.height / 2.f + 0.2f}, side, angle);
                velmo_test::drawMarker(image, 613, quad, render);
                const std::vector<Detection> found = detector.detect(image);
                EXPECT_EQ(idsOf(found), std::vector<int>{613});
                // Goes on with the next case instead of ending the test, so one failure does not
                // hide the other sizes and angles. It also guards found[0] below.
                if (found.size() != 1) continue;
                EXPECT_LT(largestCornerError(found[0], quad), 1.5);
                // One floor for all sizes, taken from the smallest marker: 2.5 * 12 = 30 px, where
                // the full outline of a 12 px square is 48 px.
                EXPECT_GE(found[0].contourLength, 2.5 * 12);
            }
        }
    }
}

TEST(DetectorDefaults, NothingOnClutter) {
    const Detector detector;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        const cv::Mat clutter = velmo_test::clutteredBackground({1280, 720}, seed);
        // The seed is printed because it alone tells the scenes apart and is enough to rebuild the
        // one that failed.
        EXPECT_TRUE(detector.detect(clutter).empty()) << "seed " << seed;
    }
}

TEST(DetectorResults, RotationsMarginAndContourLengthDescribeTheRead) {
    std::vector<velmo_test::PlacedMarker> placed;
    const cv::Mat image = velmo_test::markerGridScene({640, 480}, {5, 6, 7, 8}, 90, {0, 1, 2, 3}, 3, placed);
    const std::vector<Detection> found = Detector().detect(image);
    ASSERT_EQ(found.size(), 4u);
    for (const velmo_test::PlacedMarker& p : placed) {
        const Detection* d = findId(found, p.id);
        ASSERT_NE(d, nullptr);
        EXPECT_LT(largestCornerError(*d, p.corners), 1.0);
        // The view is read from the outline's first corner, the topmost one;
        // rotations names which corner, in reference order, that is.
        int topmost = 0;
        for (int k = 1; k < 4; ++k)
            if (p.corners[k].y < p.corners[topmost].y) topmost = k;
        EXPECT_EQ(d->rotations, topmost);
        EXPECT_GT(d->margin, 0.5);  // clean synthetic cells
        EXPECT_LE(d->margin, 1.0);
        EXPECT_NEAR(d->contourLength, 4 * 90, 0.15 * 4 * 90);
    }
}

// A marker printed turned by t clockwise quarter turns is read from a view
// whose top-left is the outline's topmost corner: t more quarter turns
// bring that view upright, one fewer when the marker also leans
// anticlockwise (its reference corner's clockwise neighbour is then the
// topmost). Every reading path: grey cells, canonical views, classic rules.
TEST(DetectorResults, RotationsFollowThePlacedQuarterTurns) {
    struct Reading {
        const char* name;
        DetectorOptions options;
    };
    DetectorOptions views;
    views.readCellsFromGrey = false;
    const Reading readings[] = {
        {"grey cells", DetectorOptions()}, {"views", views}, {"classic", DetectorOptions::classic()}};
    for (const Reading& reading : readings)
        for (float lean : {0.f, 12.f, -12.f}) {
            cv::Mat image = velmo_test::plainBackground({640, 200}, 200);
            for (int turns = 0; turns < 4; ++turns) {
                const velmo_test::Quad upright = velmo_test::squareQuad({95.f + 150 * turns, 100.f}, 80, lean);
                velmo_test::drawMarker(image, 40 + turns, velmo_test::rotateCorners(upright, turns));
            }
            const std::vector<Detection> found = Detector(reading.options).detect(image);
            ASSERT_EQ(idsOf(found), (std::vector<int>{40, 41, 42, 43})) << reading.name << ", lean " << lean;
            for (int turns = 0; turns < 4; ++turns)
                EXPECT_EQ(found[turns].rotations, (4 - turns + (lean < 0 ? 1 : 0)) % 4)
                    << reading.name << ", lean " << lean << ", " << turns << " quarter turns";
        }
}

// The margin is the weakest of the 49 cells' distances from half white.
TEST(DetectorResults, ReadMarginIsTheWeakestCellsDistanceFromHalfWhite) {
    cv::Mat view;
    // 56 pixels are 7 cells of 8. INTER_NEAREST blends nothing at the cell edges, so each cell
    // stays purely black or purely white and the margin is exactly 1.
    cv::resize(velmo_test::codeCells(300), view, cv::Size(56, 56), 0, 0, cv::INTER_NEAREST);
    EXPECT_EQ(velmo::detail::readMargin(view), 1.0);
    cv::Mat threeQuarters = view.clone();
    // The share of white becomes 48 / 64 = 0.75, which is 0.25 from one half. The margin is scaled
    // so that a pure cell, 0.5 away, gives 1, hence 0.5 here. One spoiled cell among 49 is enough
    // to set the result.
    threeQuarters(cv::Rect(0, 0, 8, 6)).setTo(255);  // 48 of the 64 pixels of a black border cell
    EXPECT_EQ(velmo::detail::readMargin(threeQuarters), 0.5);
    cv::Mat half = view.clone();
    // Both halves are written, 32 pixels black and 32 white, so the cell is at 0.5 whichever value
    // the code gave it, and the margin falls to 0.
    half(cv::Rect(24, 24, 8, 4)).setTo(0);
    half(cv::Rect(24, 28, 8, 4)).setTo(255);  // the centre cell half white, whatever it was
    EXPECT_EQ(velmo::detail::readMargin(half), 0.0);
    cv::Mat wider;  // a view of 60 pixels reads 8-pixel cells from the top-left, like the identification
    // The 4 added pixels lie on the right and at the bottom, outside the 7 * 8 = 56 that are read.
    // Dividing 60 by 7 instead would shift the cells and mix the grey of 128 into them.
    cv::copyMakeBorder(threeQuarters, wider, 0, 4, 0, 4, cv::BORDER_CONSTANT, cv::Scalar(128));
    EXPECT_EQ(velmo::detail::readMargin(wider), 0.5);
}

// ---------------------------------------------------------------------------
// Filters and debug output

// The border band in pixels: a marker whose nearest corner lies d - 1 px
// from an edge is dropped, one at d or d + 1 px is kept, on every edge.
// Whole-pixel corners (CornerMethod::None) sit exactly where placed: a
// pixel-aligned marker's outermost black pixel centres.
TEST(DetectorFilters, BorderBandDropsMarkersCloserThanTheDistanceToAnyEdge) {
    const int side = 56, size = 100;
    enum Edge { Left, Top, Right, Bottom };
    for (double d : {2.0, 5.0})
        for (Edge edge : {Left, Top, Right, Bottom})
            for (int offset : {-1, 0, 1}) {
                const int gap = static_cast<int>(d) + offset;  // pixels between the edge and the corner's pixel centre
                const int far = size - 1 - gap - (side - 1);   // left or top of a marker that gap from the far edge
                const int left = edge == Left ? gap : edge == Right ? far : 22;
                const int top = edge == Top ? gap : edge == Bottom ? far : 22;
                cv::Mat image = velmo_test::plainBackground({size, size}, 255);
                velmo_test::drawMarker(image, 77, velmo_test::pixelAlignedQuad(left, top, side));
                DetectorOptions o;
                o.cornerMethod = CornerMethod::None;
                o.minBorderDistance = d;
                DetectorOptions noBand = o;
                noBand.minBorderDistance = 0;
                SCOPED_TRACE(testing::Message()
                             << "distance " << d << ", edge " << edge << ", corner " << gap << " px in");
                ASSERT_EQ(Detector(noBand).detect(image).size(), 1u);
                EXPECT_EQ(Detector(o).detect(image).size(), offset < 0 ? 0u : 1u);
            }
}

TEST(DetectorFilters, AllowedIdsAndMinimumMarginDropMarkersIntoTheRejected) {
    std::vector<velmo_test::PlacedMarker> placed;
    cv::Mat image = velmo_test::manyMarkerScene({640, 480}, 10, 2, placed);
    // Blur and noise spread the margins. On a clean image they could all be equal, and a limit set
    // at the median would then drop nothing.
    velmo_test::blurImage(image, 1.2);
    velmo_test::addNoise(image, 10, 3);
    DetectionDebug debugAll;
    const std::vector<Detection> all = Detector().detect(image, debugAll);
    // The ids at positions 1 and 3 and the median margin are taken from this list, so it must be
    // long enough for them.
    ASSERT_GE(all.size(), 6u);

    DetectorOptions some;
    // 1023 is the highest id the options accept. Here it is allowed but not expected in the image,
    // so it must add nothing to the result.
    some.allowedIds = {all[1].id, all[3].id, 1023};
    DetectionDebug debugSome;
    const std::vector<Detection> allowed = Detector(some).detect(image, debugSome);
    // Compares lists and not sets: the filter must leave the remaining markers in the order of the
    // unfiltered call.
    EXPECT_EQ(idsOf(allowed), (std::vector<int>{all[1].id, all[3].id}));
    // Markers dropped by the filter have to show up among the rejected. If 10 were found, 2 stay
    // and at least 8 more are rejected than without the filter.
    EXPECT_GE(debugSome.rejected.size(), debugAll.rejected.size() + all.size() - 2);

    std::vector<double> margins;
    for (const Detection& d : all) margins.push_back(d.margin);
    std::sort(margins.begin(), margins.end());
    DetectorOptions strict;
    // The upper median: of 10 sorted margins this is the sixth. Taking it from the results
    // themselves ensures that some markers lie at or above the limit, however strong the noise is.
    strict.minMargin = margins[margins.size() / 2];
    const std::vector<Detection> kept = Detector(strict).detect(image);
    for (const Detection& d : kept) EXPECT_GE(d.margin, strict.minMargin);
    // Every marker read clearly enough stays. (A candidate dropped for its
    // margin may leave room for a clearer read of the same id nearby, so the
    // list may hold a marker the unfiltered call decided otherwise.)
    const std::vector<int> keptIds = idsOf(kept);
    for (const Detection& d : all) {
        if (d.margin >= strict.minMargin) {
            // Exactly one, so a marker that is lost and an id that is reported twice both fail.
            EXPECT_TRUE(std::count(keptIds.begin(), keptIds.end(), d.id) == 1) << "id " << d.id;
        }
    }
    EXPECT_LT(kept.size(), all.size());
}

TEST(DetectorDebug, FilledOnlyWhenAskedAndReplacedOnEveryCall) {
    std::vector<velmo_test::PlacedMarker> placed;
    const cv::Mat image = velmo_test::manyMarkerScene({640, 480}, 10, 1, placed);
    const Detector detector;
    DetectionDebug debug;
    const std::vector<Detection> withDebug = detector.detect(image, debug);
    EXPECT_EQ(debug.binary.size(), image.size());
    EXPECT_EQ(debug.binary.type(), CV_8UC1);
    EXPECT_FALSE(debug.rejected.empty());
    // Asking for debug output must not change the outcome, so the same image is detected without
    // it and the corners are compared exactly.
    const std::vector<Detection> plain = detector.detect(image);
    ASSERT_EQ(plain.size(), withDebug.size());
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(cornersOf(plain[i]), cornersOf(withDebug[i]));

    // Reuses the struct that the first call filled. Even a call with nothing to detect has to
    // clear it, or the caller would take the old image's output for this one's.
    detector.detect(cv::Mat(), debug);
    EXPECT_TRUE(debug.binary.empty());
    EXPECT_TRUE(debug.rejected.empty());
}

// ---------------------------------------------------------------------------
// Images, options and errors

TEST(DetectorImages, EmptyGivesNothingColourEqualsGreyOtherTypesThrowNamingTheImage) {
    const Detector detector;
    EXPECT_TRUE(detector.detect(cv::Mat()).empty());

    std::vector<velmo_test::PlacedMarker> placed;
    const cv::Mat grey = velmo_test::manyMarkerScene({640, 480}, 10, 3, placed);
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    const std::vector<Detection> fromGrey = detector.detect(grey), fromBgr = detector.detect(bgr);
    ASSERT_FALSE(fromGrey.empty());
    ASSERT_EQ(idsOf(fromGrey), idsOf(fromBgr));
    // A region of a larger image (rows padded, not starting at the image's
    // first pixel) gives what a copy of it gives, bit for bit.
    for (const cv::Mat& region : {grey(cv::Rect(13, 7, 500, 440)), bgr(cv::Rect(13, 7, 500, 440))}) {
        ASSERT_FALSE(region.isContinuous());
        const std::vector<Detection> inPlace = detector.detect(region), copied = detector.detect(region.clone());
        ASSERT_GE(inPlace.size(), 4u);
        ASSERT_EQ(idsOf(inPlace), idsOf(copied));
        for (size_t i = 0; i < inPlace.size(); ++i) {
            EXPECT_EQ(cornersOf(inPlace[i]), cornersOf(copied[i]));
            EXPECT_EQ(inPlace[i].margin, copied[i].margin);
        }
    }

    for (int type : {CV_8UC4, CV_8UC2, CV_16UC1, CV_32FC1, CV_8SC1}) {
        SCOPED_TRACE(cv::typeToString(type));
        try {
            detector.detect(cv::Mat(48, 64, type, cv::Scalar::all(0)));
            ADD_FAILURE() << "no exception";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsUnsupportedFormat);
            EXPECT_NE(e.err.find("image must be 8-bit grey"), std::string::npos) << e.err;
            EXPECT_NE(e.err.find(cv::typeToString(type)), std::string::npos) << e.err;
        }
    }
}

struct BadOption {
    // The name that the error message must start with. Where two fields contradict each other, it
    // is the one that gets the blame.
    const char* field;
    std::function<void(DetectorOptions&)> spoil;
};

TEST(DetectorOptionsValidation, EachBadFieldThrowsNamingIt) {
    const double nan = std::nan("");
    const BadOption cases[] = {
        {"minMarkerSide", [](DetectorOptions& o) { o.minMarkerSide = 0; }},
        {"minMarkerSide", [](DetectorOptions& o) { o.minMarkerSide = -3; }},
        {"minMarkerSide", [nan](DetectorOptions& o) { o.minMarkerSide = nan; }},
        {"maxMarkerSide", [](DetectorOptions& o) { o.maxMarkerSide = HUGE_VAL; }},
        {"maxMarkerSide", [](DetectorOptions& o) { o.minMarkerSide = 50, o.maxMarkerSide = 40; }},
        {"maxMarkerSide", [](DetectorOptions& o) { o.minMarkerSide = 0.3, o.maxMarkerSide = 0.2; }},
        {"minQuadSide", [](DetectorOptions& o) { o.minQuadSide = -1; }},
        {"minQuadSide", [nan](DetectorOptions& o) { o.minQuadSide = nan; }},
        {"minBorderDistance", [](DetectorOptions& o) { o.minBorderDistance = -0.5; }},
        {"thresholdMethod", [](DetectorOptions& o) { o.thresholdMethod = static_cast<ThresholdMethod>(7); }},
        {"thresholdBlockSize", [](DetectorOptions& o) { o.thresholdBlockSize = 8; }},
        {"thresholdBlockSize", [](DetectorOptions& o) { o.thresholdBlockSize = 1; }},
        {"thresholdBlockSize", [](DetectorOptions& o) { o.thresholdBlockSize = 257; }},
        {"thresholdConstant", [nan](DetectorOptions& o) { o.thresholdConstant = nan; }},
        {"thresholdConstant",
         [](DetectorOptions& o) { o.thresholdMethod = ThresholdMethod::Fixed, o.thresholdConstant = 256; }},
        {"thresholdConstant",
         [](DetectorOptions& o) { o.thresholdMethod = ThresholdMethod::Fixed, o.thresholdConstant = -1; }},
        {"cornerMethod", [](DetectorOptions& o) { o.cornerMethod = static_cast<CornerMethod>(-1); }},
        {"viewSize", [](DetectorOptions& o) { o.viewSize = 9; }},
        {"viewSize", [](DetectorOptions& o) { o.viewSize = 701; }},
        {"threads", [](DetectorOptions& o) { o.threads = -1; }},
        {"threads", [](DetectorOptions& o) { o.threads = 1025; }},
        {"allowedIds",
         [](DetectorOptions& o) {
             o.allowedIds = {3, 1024};
         }},
        {"allowedIds", [](DetectorOptions& o) { o.allowedIds = {-1}; }},
        {"minMargin", [](DetectorOptions& o) { o.minMargin = 1.01; }},
        {"minMargin", [nan](DetectorOptions& o) { o.minMargin = nan; }},
    };
    for (const BadOption& c : cases) {
        DetectorOptions options;
        c.spoil(options);
        // checkOptions names the same field without throwing
        const std::string problem = velmo::checkOptions(options);
        EXPECT_EQ(problem.rfind(std::string("DetectorOptions::") + c.field + " ", 0), 0u) << problem;
        try {
            Detector detector(options);
            ADD_FAILURE() << c.field << ": no exception";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsOutOfRange);
            EXPECT_EQ(e.err.rfind(std::string("DetectorOptions::") + c.field + " ", 0), 0u) << e.err;
        }
    }
}

TEST(DetectorOptionsValidation, CheckOptionsIsEmptyForGoodOptionsAndGivesTheThrownMessage) {
    EXPECT_EQ(velmo::checkOptions(DetectorOptions()), "");
    EXPECT_EQ(velmo::checkOptions(DetectorOptions::classic()), "");
    DetectorOptions o;
    o.viewSize = 3;
    try {
        Detector detector(o);
        ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.err, velmo::checkOptions(o));
    }
}

TEST(DetectorOptionsValidation, LimitsAndMixedUnitsAreAccepted) {
    const std::function<void(DetectorOptions&)> fine[] = {
        [](DetectorOptions&) {},
        [](DetectorOptions& o) { o = DetectorOptions::classic(); },
        [](DetectorOptions& o) { o.minMarkerSide = 1, o.maxMarkerSide = 1; },
        [](DetectorOptions& o) { o.minMarkerSide = 400, o.maxMarkerSide = 0.5; },  // checked per image
        [](DetectorOptions& o) { o.minQuadSide = 0, o.minBorderDistance = 0; },
        [](DetectorOptions& o) { o.thresholdMethod = ThresholdMethod::Fixed, o.thresholdConstant = 255; },
        [](DetectorOptions& o) { o.thresholdBlockSize = 3, o.thresholdConstant = -20; },
        [](DetectorOptions& o) { o.thresholdBlockSize = 255, o.viewSize = 700, o.threads = 1024; },
        [](DetectorOptions& o) {
            o.allowedIds = {0, 1023}, o.minMargin = 1;
        },
    };
    for (const auto& change : fine) {
        DetectorOptions options;
        change(options);
        EXPECT_NO_THROW(Detector{options});
    }
    // A lower bound above the upper one on this image finds nothing, quietly.
    DetectorOptions mixed;
    mixed.minMarkerSide = 400, mixed.maxMarkerSide = 0.5;
    std::vector<velmo_test::PlacedMarker> placed;
    EXPECT_TRUE(Detector(mixed).detect(velmo_test::manyMarkerScene({640, 480}, 10, 1, placed)).empty());
}

TEST(DetectorObject, CopiesKeepOptionsAndAMovedFromDetectorThrows) {
    DetectorOptions options;
    options.minMarkerSide = 20;
    Detector a(options);
    Detector b(a);
    EXPECT_EQ(b.options().minMarkerSide, 20);
    Detector c(std::move(a));
    EXPECT_EQ(c.options().minMarkerSide, 20);
    velmo_test::expectCvError([&] { a.detect(cv::Mat(10, 10, CV_8UC1)); },  // NOLINT: use after move on purpose
                              cv::Error::StsError, "this Detector was moved from; assign it a Detector first",
                              "velmo::Detector");
    a = b;
    EXPECT_EQ(a.options().minMarkerSide, 20);
}

// Nothing of the interface writes to the standard streams, whatever it is
// asked: every corner method, debug output, bad options, bad images.
TEST(DetectorSilence, NothingOnStandardOutputOrError) {
    std::vector<velmo_test::PlacedMarker> placed;
    const cv::Mat image = velmo_test::manyMarkerScene({640, 480}, 10, 4, placed);
    // Capturing starts after the scene is drawn, so only the detector's output counts. Each
    // capture has to be ended by its matching Get call below.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (CornerMethod m : {CornerMethod::None, CornerMethod::Harris, CornerMethod::Subpix, CornerMethod::Lines}) {
        DetectorOptions o;
        o.cornerMethod = m;
        DetectionDebug debug;
        Detector(o).detect(image, debug);
        // The second run takes the single-threaded path without debug output, so each corner
        // method is checked for silence in both ways of working.
        o.threads = 1;
        Detector(o).detect(image);
    }
    // OpenCV can print an error before throwing it, depending on build and settings, so the
    // refusals belong inside the captured section. The exceptions are swallowed because only the
    // silence is tested here.
    try {
        DetectorOptions bad;
        bad.viewSize = 0;
        // Braces again, since Detector(bad); would declare a variable named bad and check nothing.
        Detector{bad};
    } catch (const cv::Exception&) {
    }
    try {
        Detector().detect(cv::Mat(10, 10, CV_32F));
    } catch (const cv::Exception&) {
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---------------------------------------------------------------------------
// Concurrent use

// The threads of this process, as the kernel lists them.
int processThreads() {
    int count = 0;
    // Linux keeps one directory per thread here. "self" is the process that asks, so in a death
    // test's child it counts the child's threads.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) count += task.is_directory();
    return count;
}

// threads = 1 keeps every stage on the calling thread, the banded threshold
// of a large frame too; 0 may start others. Each case runs in a fresh
// process, where no earlier call has started any, with a full team of four
// (whatever the cores, VELMO_NUM_THREADS or OMP_NUM_THREADS say), so that 0
// has others to start.
TEST(DetectorConcurrency, OneThreadStartsNoOtherThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<velmo_test::PlacedMarker> placed;
    const cv::Mat image = velmo_test::manyMarkerScene({1920, 1080}, 10, 5, placed);
    for (int threads : {1, 0}) {
        auto detectAndCountThreads = [&] {
            const velmo_test::ThreadCount fullTeam(4);
            const int before = processThreads();
            DetectorOptions options;
            options.threads = threads;
            const bool found = Detector(options).detect(image).size() == placed.size();
            std::exit(found ? (processThreads() == before ? 0 : 1) : 2);
        };
        EXPECT_EXIT(detectAndCountThreads(), testing::ExitedWithCode(threads == 1 ? 0 : 1), "")
            << threads << " threads";
    }
}

// The defaults on a team: the windows side by side, the first window's
// threshold, the contour bands (from 1920x1080 on), the polygon test, the
// reading and the edge searches all split over threads; every team size
// must give what one thread gives, to the last bit.
TEST(DetectorConcurrency, DefaultsGiveTheSameDetectionsOnEveryTeamSize) {
    for (const cv::Size size : {cv::Size(1920, 1080), cv::Size(2880, 1620)}) {
        std::vector<velmo_test::PlacedMarker> placed;
        const cv::Mat image = velmo_test::manyMarkerScene(size, 12, 7, placed);
        DetectorOptions options;
        options.threads = 1;
        const std::vector<Detection> alone = Detector(options).detect(image);
        // Every marker but those whose ids the defaults refuse.
        const auto reported = std::count_if(placed.begin(), placed.end(), [](const velmo_test::PlacedMarker& p) {
            return velmo_test::reportedByDefault(p.id);
        });
        ASSERT_EQ(alone.size(), static_cast<size_t>(reported)) << size;
        for (int threads : {2, 3, 4, 7}) {
            options.threads = threads;
            const std::vector<Detection> team = Detector(options).detect(image);
            ASSERT_EQ(idsOf(team), idsOf(alone)) << size << ", " << threads << " threads";
            for (size_t i = 0; i < team.size(); ++i) {
                EXPECT_EQ(cornersOf(team[i]), cornersOf(alone[i])) << size << ", " << threads << " threads";
                EXPECT_EQ(team[i].margin, alone[i].margin);
                EXPECT_EQ(team[i].contourLength, alone[i].contourLength);
            }
        }
    }
}

TEST(DetectorConcurrency, OneDetectorOnManyThreadsGivesTheSequentialResults) {
    std::vector<cv::Mat> images;
    std::vector<velmo_test::PlacedMarker> placed;
    for (uint32_t seed = 1; seed <= 6; ++seed)
        images.push_back(velmo_test::manyMarkerScene({640, 480}, 10, seed, placed));
    for (int threadsPerCall : {0, 1}) {
        DetectorOptions options;
        options.threads = threadsPerCall;
        options.cornerMethod = threadsPerCall ? CornerMethod::Harris : CornerMethod::Lines;
        const Detector detector(options);
        std::vector<std::vector<Detection>> sequential;
        for (const cv::Mat& image : images) sequential.push_back(detector.detect(image));

        std::vector<std::vector<std::vector<Detection>>> concurrent(images.size());
        std::vector<std::thread> workers;
        for (size_t t = 0; t < images.size(); ++t)
            workers.emplace_back([&, t] {
                for (int repeat = 0; repeat < 3; ++repeat) {
                    DetectionDebug debug;
                    concurrent[t].push_back(detector.detect(images[t], debug));
                }
            });
        for (std::thread& w : workers) w.join();

        for (size_t t = 0; t < images.size(); ++t) {
            ASSERT_FALSE(sequential[t].empty());
            for (const std::vector<Detection>& result : concurrent[t]) {
                ASSERT_EQ(idsOf(result), idsOf(sequential[t]));
                for (size_t i = 0; i < result.size(); ++i) {
                    EXPECT_EQ(cornersOf(result[i]), cornersOf(sequential[t][i]));
                    EXPECT_EQ(result[i].margin, sequential[t][i].margin);
                }
            }
        }
    }
}

}  // namespace
