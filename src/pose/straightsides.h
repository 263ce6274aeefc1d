#ifndef VELMO_DETAIL_STRAIGHTSIDES_H
#define VELMO_DETAIL_STRAIGHTSIDES_H

// Internal: the offset of corners found where straight lines fitted to a
// marker's sides meet, when a lens bends those sides.

#include <vector>

#include <opencv2/core.hpp>

#include "camera.h"

namespace velmo {
namespace detail {

/**
 * `object` holds squares, four consecutive points each (corners in order
 * around the square). For each point: where the lines fitted to the lens's
 * images of the square's two sides at that corner meet, minus the lens's
 * image of the corner, at the pose (rvec, tvec). The detector's corners are
 * such meeting points (of lines fitted to the middle of each side); minus
 * these offsets they are where the lens puts the corners. 0 for a lens
 * without distortion.
 */
std::vector<cv::Point2d> straightSideOffsets(const std::vector<cv::Point3d>& object, const cv::Vec3d& rvec,
                                             const cv::Vec3d& tvec, const Camera& camera);

/// `image` minus the offsets of straightSideOffsets.
std::vector<cv::Point2d> withoutStraightSideOffsets(const std::vector<cv::Point2d>& image,
                                                    const std::vector<cv::Point3d>& object, const cv::Vec3d& rvec,
                                                    const cv::Vec3d& tvec, const Camera& camera);

}  // namespace detail
}  // namespace velmo

#endif
