#ifndef VELMO_DETECT_MARKERREADING_H
#define VELMO_DETECT_MARKERREADING_H

#include <vector>

#include <opencv2/core.hpp>

#include "detect/candidate.h"
#include "detect/pipeline.h"
#include "detect/refusals.h"

namespace velmo {
namespace detail {

struct Reads {
    std::vector<FoundMarker> found;  ///< in candidate order
    std::vector<Corners> rejected;   ///< in candidate order
    /// With PipelineSettings::keepRefusals: why each rejected one was, in
    /// the same order, then those the filters drop after reading.
    std::vector<Refusal> refusals;
    std::vector<Corners> dropped;  ///< read as markers and dropped by the filters
};

/**
 * Reads every candidate with the settings' reader and keeps those that
 * decode to an id with the margin and id the settings allow, corners placed
 * by Lines (line fit) or, for a grey-cell read that found them, Edges, then
 * turned into reference order. Harris, Subpix and the other Edges corners
 * follow for the markers that remain. Runs on a team sized by the expected
 * work; the result does not depend on the team.
 */
Reads readCandidates(const cv::Mat& grey, std::vector<Candidate>& candidates, const PipelineSettings& settings);

}  // namespace detail
}  // namespace velmo

#endif
