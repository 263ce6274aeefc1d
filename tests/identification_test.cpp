// The identification stage on its own, as a second detector would call it:
// its own id function and its own work on accepted candidates.
#include <algorithm>
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "detail/identification.h"
#include "detail/quadrilaterals.h"
#include "markerdetector.h"
#include "scene.h"
#include "threads.h"
#include "velmofidmarkers.h"

namespace {

namespace detail = velmo::detail;

std::vector<detail::Candidate> candidatesOf(const cv::Mat& grey) {
    velmo::MarkerDetector d;
    cv::Mat binary;
    d.thresHold(velmo::MarkerDetector::ADPT_THRES, grey, binary);
    auto candidates = detail::findQuadrilaterals(binary, detail::contourLengthRange(binary.size(), 0.02f, 0.5f));
    detail::removeSmallerOfNearPairs(candidates);
    return candidates;
}

// Every candidate is either accepted or rejected, both lists in candidate
// order; the step on accepted candidates runs on those only, before their
// corners are turned; the id function may carry state of its own.
TEST(IdentificationStage, SplitsTheCandidatesInOrderAndWorksOnAcceptedOnesBeforeTheTurn) {
    std::vector<velmo_test::PlacedMarker> placed;
    const cv::Mat scene = velmo_test::manyMarkerScene({1280, 720}, 30, 5, placed);
    std::vector<detail::Candidate> candidates = candidatesOf(scene);
    const std::vector<detail::Candidate> original = candidates;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        velmo_test::ThreadCount scope(threads);
        candidates = original;
        std::atomic<int> calls{0};
        const detail::IdFunction identify = [&](const cv::Mat& view, int& rotations) {
            ++calls;
            return velmo::FiducidalMarkers::detect(view, rotations);
        };
        const cv::Point2f shift(1000, 2000);
        // moves the first corner in candidate order: after the turn it shows
        // whether the step came first
        const detail::AcceptedCandidateStep moveAway = [&](detail::Candidate& c) { c.corners[0] += shift; };
        const detail::Identification found =
            detail::identifyCandidates(scene, candidates, 56, identify, moveAway, "IdentificationStage");
        EXPECT_EQ(calls, static_cast<int>(original.size()));
        ASSERT_EQ(found.accepted.size(), placed.size());
        ASSERT_EQ(found.accepted.size() + found.rejected.size(), original.size());

        size_t a = 0, r = 0;
        for (size_t i = 0; i < original.size(); ++i) {
            const bool accepted = candidates[i].corners != original[i].corners;  // moved by the step
            if (!accepted) {
                ASSERT_LT(r, found.rejected.size());
                EXPECT_EQ(found.rejected[r++], original[i].corners) << i;
                continue;
            }
            ASSERT_LT(a, found.accepted.size());
            const detail::IdentifiedCandidate& m = found.accepted[a++];
            EXPECT_EQ(m.candidate.index, original[i].index);
            // the moved corners, turned: the same four points in a rotated order
            detail::Corners moved = original[i].corners;
            moved[0] += shift;
            bool isTurn = false;
            for (int t = 0; t < 4; ++t) {
                detail::Corners turned = moved;
                detail::turnCorners(turned, t);
                isTurn = isTurn || turned == m.candidate.corners;
            }
            EXPECT_TRUE(isTurn) << i;
            EXPECT_TRUE(std::any_of(placed.begin(), placed.end(), [&](const auto& p) { return p.id == m.id; }));
        }
        EXPECT_EQ(a, found.accepted.size());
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
