#ifndef VELMO_DETAIL_CONTOURS_H
#define VELMO_DETAIL_CONTOURS_H

#include <limits>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

/// Contour lengths, in contour points, that a candidate may have: strictly
/// between the two bounds.
struct ContourLengthRange {
    int min, max;
};

/// Every length.
constexpr ContourLengthRange kAnyContourLength{-1, std::numeric_limits<int>::max()};

/**
 * The outlines of the non-zero regions of an 8-bit one-channel image and of
 * their holes: exactly what cv::findContours(binary, contours, RETR_LIST,
 * CHAIN_APPROX_NONE) returns (same contours, same points from the same
 * start, same order), by the same border following: the image is read as
 * 0 / 1 inside a zero frame, scanned row by row, each new border followed
 * with eight-neighbour steps and its pixels marked, and the list handed
 * back last found first. The scan tests sixteen pixels at a time for the
 * start of a border and the pixel marks live in a scratch copy, so `binary`
 * is only read. Other image types and an empty image go to cv::findContours
 * itself.
 *
 * One thread: where a border starts depends on the marks of every border
 * followed before, and borders of texture run across the whole image, so
 * bands of rows scanned apart follow those borders again in every band
 * they reach (tried: no faster on 15 threads at 3840 x 2160).
 *
 * Contours whose length lies outside `keep` are followed (their marks decide
 * where later borders start) but come back empty, in their places: the
 * candidate search needs only the others, and copying every short outline
 * of texture costs more than following it.
 */
std::vector<std::vector<cv::Point>> traceContours(const cv::Mat& binary, ContourLengthRange keep = kAnyContourLength);

}  // namespace detail
}  // namespace velmo

#endif
