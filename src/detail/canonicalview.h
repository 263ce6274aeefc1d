#ifndef VELMO_DETAIL_CANONICALVIEW_H
#define VELMO_DETAIL_CANONICALVIEW_H

#include <opencv2/core.hpp>

#include "candidate.h"

namespace velmo {
namespace detail {

/// Warps the quadrilateral `corners` of `in` onto an upright image of `size`
/// and the type of `in`: corners 0 to 3 go onto the centres of its top-left,
/// top-right, bottom-right and bottom-left pixels; nearest-neighbour
/// sampling, black where the view maps outside `in`. Exactly what
/// cv::warpPerspective with INTER_NEAREST gives, faster for 8-bit grey
/// sources. Reads `in` only, so it may run concurrently on one source; `out`
/// may be `in` itself.
void canonicalView(const cv::Mat& in, cv::Mat& out, cv::Size size, const Corners& corners);

}  // namespace detail
}  // namespace velmo

#endif
