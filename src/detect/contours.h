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
 * Images of 2 000 000 pixels and more are split into bands of rows, one
 * per thread of a team of at most `maxThreads` (0: teamFor's full team, one
 * thread per 1 000 000 pixels at most): each band follows the pieces of the
 * borders that cross its edges inside its rows, the pieces are joined into
 * whole borders, and each band then scans its rows with the marks the
 * sequential scan would find there, so the result is the same for every
 * team size.
 *
 * Contours whose length lies outside `keep` are followed (their marks decide
 * where later borders start) but come back empty, in their places: the
 * candidate search needs only the others, and copying every short outline
 * of texture costs more than following it.
 */
std::vector<std::vector<cv::Point>> traceContours(const cv::Mat& binary, ContourLengthRange keep = kAnyContourLength,
                                                  int maxThreads = 0);

/// How the bands first take the borders that started above them: by the
/// start rows of the borders crossing into them (the sequential answer on
/// every image seen), or as none, so that every band reached by a border
/// from above is scanned a second time with the starts of the bands above.
enum class BandStarts { FromStartRows, NoneAbove };

/// traceContours on `bands` bands of rows (at most one per row), whatever
/// the image size, on at most teamFor's full team: the same result for
/// every count. One band is the sequential tracer.
std::vector<std::vector<cv::Point>> traceContoursInBands(const cv::Mat& binary, int bands,
                                                         ContourLengthRange keep = kAnyContourLength,
                                                         BandStarts starts = BandStarts::FromStartRows);

}  // namespace detail
}  // namespace velmo

#endif
