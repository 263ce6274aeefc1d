// The reading stage of the detection pipeline on its own, with a view reader
// whose id function is the test's, as the classic detector's is the caller's.
#include <algorithm>
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "codes/markercode.h"
#include "detect/binarization.h"
#include "detect/markerfilters.h"
#include "detect/markerreading.h"
#include "detect/quadrilaterals.h"
#include "scene.h"

namespace {

namespace detail = velmo::detail;

std::vector<detail::Candidate> candidatesOf(const cv::Mat& grey) {
    cv::Mat binary;
    detail::thresholdAdaptive(grey, binary, 7, 7);
    auto candidates = detail::findQuadrilaterals(binary, detail::contourLengthRange(binary.size(), 0.02f, 0.5f));
    detail::removeSmallerOfNearPairs(candidates);
    return candidates;
}

// Every candidate is read once and either kept or rejected, both lists in
// candidate order, whatever the team; kept ones have their corners turned
// into reference order (a turn of the candidate's own), rejected ones keep
// them as found; the id function may carry state of its own.
TEST(ReadingStage, SplitsTheCandidatesInOrderOnEveryTeamAndTurnsTheKeptOnes) {
    std::vector<velmo_test::PlacedMarker> placed;
    const cv::Mat scene = velmo_test::manyMarkerScene({1280, 720}, 30, 5, placed);
    const std::vector<detail::Candidate> original = candidatesOf(scene);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::vector<detail::Candidate> candidates = original;
        std::atomic<int> calls{0};
        detail::PipelineSettings s;
        s.corners = detail::CornerPlacement::None;
        s.threads = threads;
        s.reader.identify = [&](const cv::Mat& view, int& rotations) {
            ++calls;
            return detail::identifyMarkerView(view, rotations);
        };
        const detail::Reads found = detail::readCandidates(scene, candidates, s);
        EXPECT_EQ(calls, static_cast<int>(original.size()));
        ASSERT_EQ(found.found.size(), placed.size());
        ASSERT_EQ(found.found.size() + found.rejected.size(), original.size());

        size_t a = 0, r = 0;
        for (size_t i = 0; i < original.size(); ++i) {
            if (r < found.rejected.size() && found.rejected[r] == original[i].corners) {
                ++r;
                continue;
            }
            ASSERT_LT(a, found.found.size());
            const detail::FoundMarker& m = found.found[a++];
            detail::Corners turned = original[i].corners;
            detail::turnCorners(turned, m.rotations);
            EXPECT_EQ(turned, m.corners) << i;
            EXPECT_EQ(m.contourPoints, static_cast<int>(original[i].contour.size()));
            EXPECT_TRUE(std::any_of(placed.begin(), placed.end(), [&](const auto& p) { return p.id == m.id; }));
        }
        EXPECT_EQ(a, found.found.size());
        EXPECT_EQ(r, found.rejected.size());
    }
}

TEST(IdentificationStage, TurnCornersTakesAnyCountModuloFour) {
    const detail::Corners abcd = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    struct Case {
        int rotations;
        detail::Corners expected;
    } cases[] = {
        {0, abcd},
        {4, abcd},
        {-4, abcd},
        {1, {{abcd[3], abcd[0], abcd[1], abcd[2]}}},
        {-3, {{abcd[3], abcd[0], abcd[1], abcd[2]}}},
        {2, {{abcd[2], abcd[3], abcd[0], abcd[1]}}},
        {7, {{abcd[1], abcd[2], abcd[3], abcd[0]}}},
    };
    for (const Case& c : cases) {
        detail::Corners corners = abcd;
        detail::turnCorners(corners, c.rotations);
        EXPECT_EQ(corners, c.expected) << c.rotations;
    }
}

}  // namespace
