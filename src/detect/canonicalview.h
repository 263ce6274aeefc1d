#ifndef VELMO_DETAIL_CANONICALVIEW_H
#define VELMO_DETAIL_CANONICALVIEW_H

#include <opencv2/core.hpp>

#include "detect/candidate.h"

namespace velmo {
namespace detail {

/// Warps the quadrilateral `corners` of `in` onto an upright image of `size`
/// and the type of `in`: corners 0 to 3 go onto the centres of its top-left,
/// top-right, bottom-right and bottom-left pixels; nearest-neighbour
/// sampling, black where the view maps outside `in`. Exactly what
/// cv::warpPerspective with INTER_NEAREST gives, faster for 8-bit grey
/// sources, which may have any size; other types go through OpenCV's warp
/// and requireGeneralWarpSize. Reads `in` only, so it may run concurrently
/// on one source; `out` may be `in` itself.
void canonicalView(const cv::Mat& in, cv::Mat& out, cv::Size size, const Corners& corners);

/// The largest image side that OpenCV's general warps (cv::warpPerspective,
/// cv::remap) take: they hold source coordinates in 16 bits.
constexpr int kMaxGeneralWarpSide = 32766;

/// Throws cv::Exception code cv::Error::StsBadSize, naming `function`, when
/// `image` has a side beyond kMaxGeneralWarpSide: the check to make before
/// an image goes to OpenCV's general warp, so that the refusal comes up
/// front and says why instead of failing inside OpenCV.
void requireGeneralWarpSize(cv::Size image, const char* function);

}  // namespace detail
}  // namespace velmo

#endif
