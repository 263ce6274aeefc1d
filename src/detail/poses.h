#ifndef VELMO_DETAIL_POSES_H
#define VELMO_DETAIL_POSES_H

#include <vector>

#include <opencv2/core.hpp>

#include "marker.h"

namespace velmo {
namespace detail {

/// The pose of each marker in turn (Marker::calculateExtrinsics), when there
/// is a camera matrix and a positive marker size; else nothing changes. An
/// error reaches the caller with the markers before it posed.
void poseMarkers(std::vector<Marker>& markers, float markerSizeMeters, const cv::Mat& camMatrix,
                 const cv::Mat& distCoeff, bool setYPerpendicular);

}  // namespace detail
}  // namespace velmo

#endif
