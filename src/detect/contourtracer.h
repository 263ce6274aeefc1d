#ifndef VELMO_DETECT_CONTOURTRACER_H
#define VELMO_DETECT_CONTOURTRACER_H

#include <vector>

#include <opencv2/core.hpp>

#include "detect/contours.h"

namespace velmo {
namespace detail {

/// traceContours of a non-empty CV_8UC1 image on the calling thread: one
/// scan of the framed image, each new border followed as it is met.
std::vector<std::vector<cv::Point>> traceContoursOnOneThread(const cv::Mat& binary, ContourLengthRange keep);

}  // namespace detail
}  // namespace velmo

#endif
