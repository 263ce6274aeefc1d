/*
 * Gives every marker in the list the same camera and size.
 */
#include "poses.h"

namespace velmo {
namespace detail {

void poseMarkers(std::vector<Marker>& markers, float markerSizeMeters, const cv::Mat& camMatrix,
                 const cv::Mat& distCoeff, bool setYPerpendicular) {
    // Written as a negation so that a NaN size also returns here; `markerSizeMeters <= 0` would
    // let it through.
    if (camMatrix.rows == 0 || !(markerSizeMeters > 0)) return;
    for (Marker& marker : markers)
        marker.calculateExtrinsics(markerSizeMeters, camMatrix, distCoeff, setYPerpendicular);
}

}  // namespace detail
}  // namespace velmo
