#ifndef VELMO_DETAIL_CONTOURS_H
#define VELMO_DETAIL_CONTOURS_H

#include <vector>

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

/**
 * The outlines of the non-zero regions of an 8-bit one-channel image and of
 * their holes: exactly what cv::findContours(binary, contours, RETR_LIST,
 * CHAIN_APPROX_NONE) returns (same contours, same points from the same
 * start, same order), by the same border following: the image is read as
 * 0 / 1 inside a zero frame, scanned row by row, each new border followed
 * with eight-neighbour steps and its pixels marked, and the list handed
 * back last found first. Runs of equal pixels are skipped sixteen at a time
 * and the pixel marks live in a scratch copy, so `binary` is only read.
 * Other image types and an empty image go to cv::findContours itself.
 */
std::vector<std::vector<cv::Point>> traceContours(const cv::Mat& binary);

}  // namespace detail
}  // namespace velmo

#endif
