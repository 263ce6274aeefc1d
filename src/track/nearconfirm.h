#ifndef VELMO_TRACK_NEARCONFIRM_H
#define VELMO_TRACK_NEARCONFIRM_H

// A tracked marker confirmed at its prediction without searching for it:
// its corners found on its edges from the predicted quadrilateral (the
// Detector's edge search, which brings corners within about a third of a
// cell to the same place as from the outline's corners) and its cells read
// and judged there with the Detector's reader and border rule. Whatever is
// not clear (a read that is not exact, an edge fit that is not straight, a
// marker near the frame's edge or its size bounds, a first corner of its
// outline that cannot be told) leaves the marker to the search of its
// region, which runs the whole pipeline.

#include <opencv2/core.hpp>

#include "detect/pipeline.h"

namespace velmo {
namespace detail {

/// Whether `settings` read and place corners as confirmNearPrediction does:
/// grey cells, corners on the edges, no lens model, no least margin.
bool confirmsNearPredictions(const PipelineSettings& settings);

/// What the tracker knows of a marker: its last sighting and where it is
/// expected now.
struct ConfirmInput {
    const FoundMarker& last;   ///< as last found (corners in reference order)
    const Corners& predicted;  ///< expected corners, in the same order
    double lastMiss;           ///< pixels the last prediction was off (its largest corner)
    /// The settings of a search in an area of the frame (regionSettings).
    const PipelineSettings& areaSettings;
};

/**
 * The marker `input.last` confirmed at `input.predicted` in the 8-bit grey
 * or BGR `frame` searched with `settings` (confirmsNearPredictions): true
 * and `out` filled (corners, rotations as the Detector counts them, margin
 * of this read, the last outline length) when its edges, cells and border
 * show it there as the Detector would report it. For a BGR frame the
 * marker's area is converted into `grey` (kept frame-sized between calls,
 * so that it is allocated once), the same area of a grey frame gives the
 * same result to the bit.
 */
bool confirmNearPrediction(const cv::Mat& frame, const ConfirmInput& input, const PipelineSettings& settings,
                           cv::Mat& grey, FoundMarker& out);

/// The corner of `corners` (clockwise in the image) that the outline
/// search's polygon starts at, where the corners tell it: the topmost one
/// when it lies clearly above the others; -1 where the outline's pixels
/// decide it (a nearly level top side).
int outlineStartCorner(const Corners& corners);

}  // namespace detail
}  // namespace velmo

#endif
