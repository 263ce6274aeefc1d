#ifndef VELMO_DETAIL_IDENTIFICATION_H
#define VELMO_DETAIL_IDENTIFICATION_H

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "candidate.h"

namespace velmo {
namespace detail {

/// Identifies a square canonical view: the id, or -1 when the view is no
/// marker, and for an id the clockwise quarter turns that bring the view
/// into reference orientation. Called concurrently from several threads.
using IdFunction = std::function<int(const cv::Mat& view, int& rotations)>;

/// Work on an accepted candidate before its corners are turned, such as the
/// line fit; called concurrently on different candidates. May be empty.
using AcceptedCandidateStep = std::function<void(Candidate& candidate)>;

/// A candidate that the id function accepted, corners turned so that the
/// marker's reference corner comes first.
struct IdentifiedCandidate {
    int id;
    Candidate candidate;
};

struct Identification {
    std::vector<IdentifiedCandidate> accepted;  ///< in candidate order
    std::vector<Corners> rejected;              ///< corners as found, in candidate order
};

/**
 * Warps every candidate of `grey` into a view of viewSide x viewSide pixels
 * (canonicalView), asks `identify` for its id, runs `onAccepted` on each
 * accepted candidate and then turns its corners (turnCorners). Runs in
 * parallel for many candidates; the result does not depend on the number of
 * threads. The first exception by candidate order reaches the caller as
 * cv::Exception naming `function`.
 */
Identification identifyCandidates(const cv::Mat& grey, std::vector<Candidate>& candidates, int viewSide,
                                  const IdFunction& identify, const AcceptedCandidateStep& onAccepted,
                                  const char* function);

/// Rotates the corners left by 4 - rotations positions, so that corner
/// (k + 4 - rotations) mod 4 lands at k; any integer is taken modulo 4.
void turnCorners(Corners& corners, int rotations);

/// In a list sorted by id (`ids`, with the `perimeters` of its markers),
/// flags of each two neighbours with the same id the one with the smaller
/// perimeter, the first on a tie. A flagged marker still takes part in the
/// comparison with its next neighbour.
void flagDuplicateIds(const std::vector<int>& ids, const std::vector<int>& perimeters, std::vector<bool>& toRemove);

/// The band along the image border, a fraction of the width and height wide
/// (truncated to whole pixels), in which no marker corner may lie.
struct BorderBand {
    int x, y;          ///< widths of the band at the left and top
    float maxX, maxY;  ///< largest coordinates still inside
};
BorderBand borderBand(cv::Size imageSize, float fraction);

/// True when any of `corners` lies inside the band (the band's inner edge
/// itself is outside it).
template <typename Points>
bool touchesBorder(const Points& corners, const BorderBand& band) {
    for (const cv::Point2f& c : corners)
        if (c.x < band.x || c.y < band.y || c.x > band.maxX || c.y > band.maxY) return true;
    return false;
}

}  // namespace detail
}  // namespace velmo

#endif
