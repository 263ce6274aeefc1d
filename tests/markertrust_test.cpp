// What the application detector refuses to report although it reads like a
// marker: ids whose orientation or mirroring cannot be told, markers seen in a mirror
// (read as themselves only when asked), and glyphs of printed text.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "codes/codebook.h"
#include "detector.h"
#include "idsets.h"
#include "scene.h"
#include "textpage.h"

namespace {

using velmo::Detection;
using velmo::Detector;
using velmo::DetectorOptions;
using velmo::detail::CellBits;
using velmo::detail::Codebook;
using velmo::detail::MirrorRule;

std::vector<int> idsOf(const std::vector<Detection>& detections) {
    std::vector<int> ids;
    for (const Detection& d : detections) ids.push_back(d.id);
    return ids;
}

CellBits turned(CellBits bits, int quarterTurns) {
    for (int k = 0; k < quarterTurns; ++k) bits = velmo::detail::turnClockwise(bits);
    return bits;
}

// The mirror images of every code of a set, in every turn, with and without
// one misread cell, against codebooks of the set under each mirror rule.
TEST(MirrorSafeIds, MirroredCodesAreRefusedOrReadAsThemselvesInEveryTurn) {
    for (int distance : {1, 3, 5}) {
        const std::vector<int>& ids = velmo::mirrorSafeIds(distance);
        SCOPED_TRACE("distance " + std::to_string(distance));
        ASSERT_FALSE(ids.empty());
        EXPECT_GE(velmo::idSetDistance(ids), distance);
        EXPECT_GE(velmo::idSetMirrorDistance(ids), distance);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        const Codebook refusing(ids, MirrorRule::Refuse), reading(ids, MirrorRule::Read);
        const int corrected = (distance - 1) / 2;
        int refused = 0, readAsItself = 0, cases = 0;
        for (int id : ids) {
            const CellBits mirrored = velmo::detail::mirrorCells(velmo::detail::codeBits(id));
            for (int turn = 0; turn < 4; ++turn) {
                // With one cell misread where the set corrects one.
                for (int wrong = -1; wrong < (corrected > 0 ? 25 : 0); wrong += 6) {
                    CellBits read = turned(mirrored, turn);
                    if (wrong >= 0) read ^= CellBits(1) << wrong;
                    ++cases;
                    refused += refusing.decode(read, corrected).id < 0;
                    const velmo::detail::CodeMatch m = reading.decode(read, corrected);
                    readAsItself += m.id == id && m.mirrored && turned(read ^ m.corrected, m.rotations) == mirrored;
                }
                // And the code itself still reads, unmirrored.
                const velmo::detail::CodeMatch straight = reading.decode(turned(velmo::detail::codeBits(id), turn), 0);
                EXPECT_TRUE(straight.id == id && !straight.mirrored) << "id " << id;
            }
        }
        EXPECT_EQ(refused, cases);
        EXPECT_EQ(readAsItself, cases);
    }
    // The turn-only sets are not mirror-safe: that is the fault.
    EXPECT_EQ(velmo::idSetMirrorDistance(velmo::separatedIds(3, velmo::IdSeparation::TurnsOnly)), 0);
    EXPECT_THROW(velmo::mirrorSafeIds(0), cv::Exception);
}

struct MirrorCase {
    const char* name;
    int flip;  // cv::flip code; 2 for a transposed image
};

cv::Mat mirrorImage(const cv::Mat& image, int flip) {
    cv::Mat out;
    if (flip == 2)
        cv::transpose(image, out);
    else
        cv::flip(image, out, flip);
    return out;
}

cv::Point2f mirrorPoint(cv::Point2f p, cv::Size size, int flip) {
    if (flip == 2) return {p.y, p.x};
    if (flip == 1) return {size.width - 1 - p.x, p.y};
    return {p.x, size.height - 1 - p.y};
}

// Markers of a mirror-safe set seen through a mirror: refused by default,
// read as themselves, flagged, with the printed corners, when asked.
TEST(DetectorMirrors, MirroredMarkersAreRefusedByDefaultAndReadAsThemselvesWhenAsked) {
    const std::vector<int>& safe = velmo::mirrorSafeIds(3);
    std::vector<int> ids;
    for (size_t k = 0; k < 24; ++k) ids.push_back(safe[k * safe.size() / 24]);
    std::vector<velmo_test::PlacedMarker> placed;
    const cv::Mat scene = velmo_test::markerGridScene({960, 640}, ids, 70, {0, 1, 2, 3}, 5, placed);
    DetectorOptions refuse;
    refuse.allowedIds = safe;
    refuse.maxCorrectedCells = 1;
    DetectorOptions read = refuse;
    read.readMirrored = true;
    // Seen directly, both read every marker, none flagged.
    for (const DetectorOptions& o : {refuse, read}) {
        const std::vector<Detection> direct = Detector(o).detect(scene);
        ASSERT_EQ(direct.size(), ids.size());
        for (const Detection& d : direct) EXPECT_FALSE(d.mirrored);
    }
    for (const MirrorCase& c : {MirrorCase{"left-right", 1}, MirrorCase{"up-down", 0}, MirrorCase{"transposed", 2}}) {
        SCOPED_TRACE(c.name);
        const cv::Mat mirrored = mirrorImage(scene, c.flip);
        EXPECT_TRUE(Detector(refuse).detect(mirrored).empty());
        const std::vector<Detection> found = Detector(read).detect(mirrored);
        ASSERT_EQ(found.size(), ids.size());
        for (const velmo_test::PlacedMarker& p : placed) {
            const auto it = std::find_if(found.begin(), found.end(), [&](const Detection& d) { return d.id == p.id; });
            ASSERT_NE(it, found.end()) << "id " << p.id;
            EXPECT_TRUE(it->mirrored);
            for (int k = 0; k < 4; ++k) {
                const cv::Point2f expected = mirrorPoint(p.corners[k], scene.size(), c.flip);
                EXPECT_LT(cv::norm(it->corners[k] - expected), 0.5) << "id " << p.id << " corner " << k;
            }
        }
    }
}

// Id 1023 is its own half turn: dropped by default, even when listed,
// reported with the ambiguity stated when asked, kept by the classic preset.
TEST(DetectorTurnAmbiguity, Id1023IsReportedOnlyWhenAskedAndThenFlagged) {
    std::vector<velmo_test::PlacedMarker> placed;
    const cv::Mat scene = velmo_test::markerGridScene({640, 480}, {5, 1023, 342}, 90, {0, 1, 2}, 3, placed);
    DetectorOptions listed;
    listed.allowedIds = {5, 342, 1023};
    EXPECT_EQ(idsOf(Detector().detect(scene)), (std::vector<int>{5, 342}));
    EXPECT_EQ(idsOf(Detector(listed).detect(scene)), (std::vector<int>{5, 342}));
    velmo::DetectionDebug debug;
    Detector().detect(scene, debug);
    EXPECT_TRUE(std::any_of(debug.refused.begin(), debug.refused.end(), [](const velmo::DetectionDebug::Refused& r) {
        return r.reason == "id 1023 repeats its code under a turn (its orientation cannot be told)";
    }));
    DetectorOptions asked;
    asked.reportTurnAmbiguousIds = true;
    // 1023 is also its own mirror image: both ambiguities must be asked for.
    EXPECT_EQ(idsOf(Detector(asked).detect(scene)), (std::vector<int>{5, 342}));
    asked.reportMirrorAmbiguousIds = true;
    const std::vector<Detection> found = Detector(asked).detect(scene);
    ASSERT_EQ(idsOf(found), (std::vector<int>{5, 342, 1023}));
    for (const Detection& d : found) EXPECT_EQ(d.turnAmbiguous, d.id == 1023);
    for (const Detection& d : found) EXPECT_EQ(d.mirrorAmbiguous, d.id == 1023);
    EXPECT_EQ(idsOf(Detector(DetectorOptions::classic()).detect(scene)), (std::vector<int>{5, 342, 1023}));
    EXPECT_EQ(velmo::detail::isTurnAmbiguous(1023), true);
    const std::vector<int>& everyTurnSafe = velmo::separatedIds(1, velmo::IdSeparation::TurnsOnly);
    EXPECT_EQ(std::count_if(everyTurnSafe.begin(), everyTurnSafe.end(),
                            [](int id) { return velmo::detail::isTurnAmbiguous(id); }),
              0);
}

// An id whose code is its own mirror image reads, through a mirror, as
// itself with its corners in the mirrored order: the reader cannot tell, so
// such ids are dropped by default, even when listed or with readMirrored,
// and reported flagged when asked; the classic preset keeps them.
TEST(DetectorMirrorAmbiguity, SelfMirroredIdsAreReportedOnlyWhenAskedAndThenFlagged) {
    const std::vector<int> ids = {5, 341, 0, 975};  // 341, 0 and 975 are their own mirror images
    std::vector<velmo_test::PlacedMarker> placed;
    const cv::Mat scene = velmo_test::markerGridScene({640, 480}, ids, 80, {0, 1, 2, 3}, 3, placed);
    const cv::Mat mirrored = mirrorImage(scene, 1);
    DetectorOptions listed;
    listed.allowedIds = ids;
    DetectorOptions readMirrored = listed;
    readMirrored.readMirrored = true;
    for (const DetectorOptions& o : {DetectorOptions(), listed, readMirrored}) {
        EXPECT_EQ(idsOf(Detector(o).detect(scene)), (std::vector<int>{5}));
        for (const Detection& d : Detector(o).detect(mirrored)) EXPECT_FALSE(velmo::isMirrorAmbiguous(d.id)) << d.id;
    }
    velmo::DetectionDebug debug;
    Detector().detect(mirrored, debug);
    EXPECT_TRUE(std::any_of(debug.refused.begin(), debug.refused.end(), [](const velmo::DetectionDebug::Refused& r) {
        return r.reason == "id 341 is its own mirror image (whether it is mirrored cannot be told)";
    }));
    DetectorOptions asked = readMirrored;
    asked.reportMirrorAmbiguousIds = true;
    std::vector<Detection> found = Detector(asked).detect(mirrored);
    std::sort(found.begin(), found.end(), [](const Detection& a, const Detection& b) { return a.id < b.id; });
    ASSERT_EQ(idsOf(found), (std::vector<int>{0, 5, 341, 975}));
    for (const Detection& d : found) {
        SCOPED_TRACE("id " + std::to_string(d.id));
        const auto p = std::find_if(placed.begin(), placed.end(), [&](const velmo_test::PlacedMarker& m) {
            return m.id == d.id;
        });
        EXPECT_EQ(d.mirrorAmbiguous, d.id != 5);
        // Id 5 is read mirrored, its corners the printed ones; a self-mirrored
        // id is read as itself, unflagged, its corners the mirrored order.
        EXPECT_EQ(d.mirrored, d.id == 5);
        const cv::Point2f printedFirst = mirrorPoint(p->corners[0], scene.size(), 1);
        EXPECT_EQ(cv::norm(d.corners[0] - printedFirst) < 0.5, d.id == 5);
    }
    std::vector<int> classic = idsOf(Detector(DetectorOptions::classic()).detect(mirrored));
    classic.erase(std::remove_if(classic.begin(), classic.end(), [](int id) { return !velmo::isMirrorAmbiguous(id); }),
                  classic.end());
    std::sort(classic.begin(), classic.end());
    EXPECT_EQ(classic, (std::vector<int>{0, 341, 975}));
}

// The listed ids are exactly those whose mirrored code reads as the id
// itself against the codes of every id; no mirror-safe set holds one.
TEST(DetectorMirrorAmbiguity, ListedIdsAreThoseWhoseMirrorImageReadsAsThemselves) {
    std::vector<int> all(1024);
    for (int id = 0; id < 1024; ++id) all[id] = id;
    const Codebook every(all);
    std::vector<int> readAsItself;
    for (int id = 0; id < 1024; ++id)
        for (int turn = 0; turn < 4; ++turn) {
            const CellBits read = turned(velmo::detail::mirrorCells(velmo::detail::codeBits(id)), turn);
            if (every.decode(read, 0).id == id) {
                readAsItself.push_back(id);
                break;
            }
        }
    EXPECT_EQ(velmo::mirrorAmbiguousIds(), readAsItself);
    EXPECT_EQ(readAsItself.size(), 64u);
    for (int id : readAsItself) EXPECT_TRUE(velmo::isMirrorAmbiguous(id));
    EXPECT_FALSE(velmo::isMirrorAmbiguous(5));
    for (int distance : {3, 5})
        for (int id : velmo::mirrorSafeIds(distance)) EXPECT_FALSE(velmo::isMirrorAmbiguous(id)) << id;
    EXPECT_THROW(velmo::isMirrorAmbiguous(1024), cv::Exception);
    EXPECT_THROW(velmo::isMirrorAmbiguous(-1), cv::Exception);
}

// Glyphs of the Hershey fonts, 18 to 40 px, beside markers of the same
// size: every marker is found and no glyph is.
TEST(DetectorTextGhosts, GlyphsBesideMarkersGiveOnlyTheMarkers) {
    const char* glyphs[] = {"0", "O", "D", "B", "[]", "[0]"};
    const std::vector<int> markerIds = {1, 340, 680, 17};
    int images = 0;
    for (int f = 0; f < velmo_test::kHersheyFontCount; ++f)
        for (int height : {18, 26, 32, 40})
            for (int weight : {6, 4, 3}) {
                cv::Mat img = velmo_test::plainBackground({520, 200}, 225);
                int x = 20;
                for (const char* g : glyphs) {
                    velmo_test::drawText(img, g, {x, 80}, velmo_test::kHersheyFonts[f], height,
                                         std::max(1, height / weight));
                    x += 80;
                }
                for (size_t k = 0; k < markerIds.size(); ++k)
                    velmo_test::drawMarker(img, markerIds[k],
                                           velmo_test::squareQuad({60.f + 120 * k, 150.f}, height * 1.2f, 10.f * k));
                velmo_test::blurImage(img, 0.7);
                ++images;
                EXPECT_EQ(idsOf(Detector().detect(img)), (std::vector<int>{1, 17, 340, 680}))
                    << "font " << f << " height " << height << " weight " << weight;
            }
    EXPECT_EQ(images, velmo_test::kHersheyFontCount * 12);
}

// Pages of printed text, turned, in perspective, blurred and noisy: the
// pages that showed markers before (id 1023 from "0" and "[]", ids 0, 341
// and 682 from bold and boxed glyphs) show none. (Page 880 still shows id
// 341: a box drawn round a bold "I" is that marker's pattern, its border
// within 0.2 cells of one cell thick.)
TEST(DetectorTextGhosts, NoMarkerOnTextPages) {
    const Detector detector;
    for (uint32_t seed : {91u, 115u, 292u, 342u, 368u, 372u, 451u, 561u, 1054u, 1632u, 1727u, 1769u, 1821u}) {
        EXPECT_TRUE(detector.detect(velmo_test::textPage(seed)).empty()) << "page " << seed;
    }
    for (uint32_t seed = 1; seed <= 60; ++seed)
        EXPECT_TRUE(detector.detect(velmo_test::textPage(seed)).empty()) << "page " << seed;
}

}  // namespace
