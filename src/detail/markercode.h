#ifndef VELMO_DETAIL_MARKERCODE_H
#define VELMO_DETAIL_MARKERCODE_H

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

/// The marker code's identification of a canonical view, as
/// FiducidalMarkers::detect: for the detector's default without the board
/// generation that shares that class.
int identifyMarkerView(const cv::Mat& view, int& nRotations);

}  // namespace detail
}  // namespace velmo

#endif
