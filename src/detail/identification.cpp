#include "identification.h"

#include <algorithm>

#include "canonicalview.h"
#include "parallel.h"

namespace velmo {
namespace detail {

namespace {

// A view and its identification cost ~20 us, and the line fit of a marker
// about 60 ns per contour point (measured from 640x480 to 4K, where the fits
// of ten large markers outweigh all views): a thread is worth waking for
// the work of about twelve views.
constexpr double kMicrosecondsPerCandidate = 20, kMicrosecondsPerFittedPoint = 0.06;
constexpr double kMinMicrosecondsPerThread = 12 * kMicrosecondsPerCandidate;

// The work of identifying `candidates`, in microseconds, with the line fit
// counted over every contour when accepted candidates get one.
double expectedMicroseconds(const std::vector<Candidate>& candidates, bool fitted) {
    double points = 0;
    if (fitted)
        for (const Candidate& c : candidates) points += static_cast<double>(c.contour.size());
    return kMicrosecondsPerCandidate * static_cast<double>(candidates.size()) + kMicrosecondsPerFittedPoint * points;
}

// What one thread gathers over its block, and its view buffer, reused.
struct BlockResult {
    Identification found;
    cv::Mat view;
};

}  // namespace

Identification identifyCandidates(const cv::Mat& grey, std::vector<Candidate>& candidates, int viewSide,
                                  const IdFunction& identify, const AcceptedCandidateStep& onAccepted,
                                  const char* function) {
    const int n = static_cast<int>(candidates.size());
    const cv::Size viewSize(viewSide, viewSide);
    std::vector<BlockResult> blocks = forEachInBlocks<BlockResult>(
        n, std::min(n, teamFor(expectedMicroseconds(candidates, bool(onAccepted)), kMinMicrosecondsPerThread)),
        {function, "unknown exception in the marker identification function"},
        [&](int i, BlockResult& block) {
            Candidate& candidate = candidates[i];
            canonicalView(grey, block.view, viewSize, candidate.corners);
            int rotations = 0;
            const int id = identify(block.view, rotations);
            if (id == -1) {
                block.found.rejected.push_back(candidate.corners);
                return;
            }
            if (onAccepted) onAccepted(candidate);
            block.found.accepted.push_back({id, candidate});
            turnCorners(block.found.accepted.back().candidate.corners, rotations);
        });
    Identification all;
    for (BlockResult& block : blocks) {
        all.accepted.insert(all.accepted.end(), std::make_move_iterator(block.found.accepted.begin()),
                            std::make_move_iterator(block.found.accepted.end()));
        all.rejected.insert(all.rejected.end(), block.found.rejected.begin(), block.found.rejected.end());
    }
    return all;
}

void turnCorners(Corners& corners, int rotations) {
    const int shift = ((4 - rotations) % 4 + 4) % 4;
    std::rotate(corners.begin(), corners.begin() + shift, corners.end());
}

void flagDuplicateIds(const std::vector<int>& ids, const std::vector<int>& perimeters, std::vector<bool>& toRemove) {
    for (size_t i = 0; i + 1 < ids.size(); ++i) {
        if (ids[i] != ids[i + 1]) continue;
        if (perimeters[i] > perimeters[i + 1])
            toRemove[i + 1] = true;
        else
            toRemove[i] = true;
    }
}

BorderBand borderBand(cv::Size imageSize, float fraction) {
    const int x = static_cast<int>(fraction * static_cast<float>(imageSize.width));
    const int y = static_cast<int>(fraction * static_cast<float>(imageSize.height));
    return {x, y, static_cast<float>(imageSize.width - x), static_cast<float>(imageSize.height - y)};
}

}  // namespace detail
}  // namespace velmo
