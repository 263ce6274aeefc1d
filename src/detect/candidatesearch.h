#ifndef VELMO_DETECT_CANDIDATESEARCH_H
#define VELMO_DETECT_CANDIDATESEARCH_H

#include <vector>

#include <opencv2/core.hpp>

#include "detect/candidate.h"
#include "detect/contours.h"
#include "detect/pipeline.h"

namespace velmo {
namespace detail {

/// The outline lengths, strictly between min and max, of markers within
/// `bounds` in an image of `size` (see CandidateBounds).
ContourLengthRange outlineLengths(const CandidateBounds& bounds, cv::Size size);

/// The quadrilaterals of one window's binary image, in its own pixels: the
/// window's size bounds and polygon rules (of an image of `fullSize`), and
/// near pairs settled when the settings say so per window.
std::vector<Candidate> quadrilateralsOf(const cv::Mat& binary, const PipelineSettings& settings,
                                        const SearchWindow& window, cv::Size fullSize, int threads);

/**
 * The candidates of every search window of `settings` in full-size pixels,
 * an outline found in several windows once, near pairs settled as the
 * settings say. `images` receives the first window's binary image and, with
 * a pyramid, its reduced image. Windows run side by side when the threads
 * allow, each its own search.
 */
std::vector<Candidate> searchCandidates(const PipelineSettings& settings, const PipelineImages& images);

}  // namespace detail
}  // namespace velmo

#endif
