#ifndef VELMO_DETAIL_SIDELINEFIT_H
#define VELMO_DETAIL_SIDELINEFIT_H

// The line of one side of a marker through its sub-pixel edge points, fitted
// so that something dark against the side (a label, a neighbouring square, a
// shadow) does not pull it: the line fit of the edge corners.

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

/// A line: normal . (x - point) = 0, the normal of unit length.
struct SideLine {
    cv::Point2d point, normal;
};

// Sides shorter than this (pixels) keep their balancing windows whole
// (clearHalf), as do sides of a marker this narrow across them, and are
// fitted without a consensus on their line, as are sides with fewer edge
// points: on a small or steeply tilted marker the data cells lie within a
// window's reach, and the few points' scatter is no measure of the line;
// both cost small blurred markers their reads and steep ones their poses.
constexpr double kShortestGuardedSide = 20;
constexpr size_t kLeastForConsensus = 8;

/**
 * The side's line through `pts` (edge points of a side `sideLength` pixels
 * long): total least squares with Huber weights refitted a few times from
 * least squares, points beyond four robust deviations left out; on a side
 * long enough, with enough points, where that fit looks pulled, made again
 * from the consensus of lines through pairs of points and taken where what
 * it leaves out is a one-sided shelf. Sets `rms`, the RMS distance of the
 * points kept. False for fewer than 4 points or a fit that fails.
 * `scratch` is working storage, reused between calls.
 */
bool fitSideLine(const std::vector<cv::Point2d>& pts, double sideLength, SideLine& line, double& rms,
                 std::vector<double>& scratch);

/// At most this many points are weighed by dropDimmedPoints.
constexpr size_t kMaxWeighed = 128;

/**
 * Drops the edge points of a side whose edge is dimmed by something beyond
 * or within it: a label's strokes a quarter of a cell from the side, blurred
 * into the edge's light side, move its points by up to half a pixel over as
 * much as five sevenths of the side, too many for the line fit to leave out.
 * `contrast[i]` is point i's rise across its balancing window; points under
 * 0.9 of the side's clearest (its 90th percentile) and next to another such
 * are dropped (noise dims single points, and those stay), unless that would
 * leave fewer than a quarter of them or 4. Sides of fewer than 8 or more
 * than kMaxWeighed points are kept whole.
 */
void dropDimmedPoints(const double* contrast, std::vector<cv::Point2d>& pts);

/// Where lines a and b cross, into p; false for lines (nearly) parallel or
/// a point that is not finite.
bool intersect(const SideLine& a, const SideLine& b, cv::Point2d& p);

}  // namespace detail
}  // namespace velmo

#endif
