#ifndef VELMO_TRACK_REGIONSEARCH_H
#define VELMO_TRACK_REGIONSEARCH_H

// The detection pipeline run on regions of a frame instead of the whole
// frame: each region is cut out, searched with the frame's own settings, and
// its markers brought back to frame pixels. A region is aligned so that
// every image the pipeline derives from it (the grey image, the image halved
// by 2 x 2 means, their adaptive thresholds) equals the same part of the
// whole frame's; a marker is kept only where that holds for everything its
// reading and corners look at, so that it comes out as a search of the
// whole frame would give it.

#include <vector>

#include <opencv2/core.hpp>

#include "detect/pipeline.h"

namespace velmo {
namespace detail {

/// Where a marker is expected: its quadrilateral and how far around it to
/// search, in frame pixels.
struct ExpectedMarker {
    Corners corners;
    double margin;
};

/// The settings of a search in a region cut from a frame of `frameSize`
/// searched with `frame`: side bounds in pixels giving the frame's outline
/// lengths, no border band (the frame's band is applied by searchRegions).
PipelineSettings regionSettings(const PipelineSettings& frame, cv::Size frameSize);

/// The regions to search for `expected` markers in a frame of `frameSize`:
/// each marker's bounding box widened by its margin, on even coordinates
/// inside the frame; regions that overlap so much that their union is no
/// larger than both apart are merged.
std::vector<cv::Rect> regionsFor(const std::vector<ExpectedMarker>& expected, cv::Size frameSize);

/// Markers found in `regions` of the 8-bit grey or BGR `frame` (searched
/// with `regionSettings`; `frameSettings` give the border band), in frame
/// pixels, sorted by id, one per id (the larger perimeter), each at least a
/// cell and 8 pixels inside its region's cut edges.
std::vector<FoundMarker> searchRegions(const cv::Mat& frame, const std::vector<cv::Rect>& regions,
                                       const PipelineSettings& regionSettings, const PipelineSettings& frameSettings);

}  // namespace detail
}  // namespace velmo

#endif
