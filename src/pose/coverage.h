// How well the views of a calibration cover the image. Internal to the library.
#ifndef VELMO_POSE_COVERAGE_H
#define VELMO_POSE_COVERAGE_H

#include <vector>

#include <opencv2/core.hpp>

#include "calibration.h"

namespace velmo {
namespace detail {

/// The used views: their corners (four per marker, in marker order) and poses.
struct CoverageInput {
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<Pose> poses;
};

/// Columns and rows of the coverage grid.
const cv::Size kCoverageGrid(5, 4);

CalibrationCoverage describeCoverage(const CoverageInput& input, cv::Size imageSize);

}  // namespace detail
}  // namespace velmo

#endif
