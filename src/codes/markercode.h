#ifndef VELMO_CODES_MARKERCODE_H
#define VELMO_CODES_MARKERCODE_H

// The marker code: 5 x 5 data cells inside a one-cell black border; each
// data row carries two bits of the id as one of four 5-bit words.

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

/// The 5 x 5 CV_8UC1 matrix of 0 and 1 (1 = white) of `id`, 0 to 1023;
/// throws cv::Exception (StsOutOfRange) naming the id otherwise.
cv::Mat markerCode(int id);

/**
 * The id of a square canonical view of 7 cells a side, or -1: the view (an
 * 8-bit grey one in place, a colour one as a grey copy) is binarised with
 * Otsu's threshold and read by identifyBinarisedView. Views that are not
 * square or smaller than 7 pixels are no marker.
 */
int identifyMarkerView(const cv::Mat& view, int& rotations);

/// The id of a binarised view (0 or not 0 per pixel): -1 unless the border
/// cells are black and the data cells, in one of their four quarter turns,
/// are an exact code; `rotations` receives that turn (the first of the
/// fewest mismatching rows' cells when none is exact).
int identifyBinarisedView(const cv::Mat& binaryView, int& rotations);

/// The 5 x 5 cell matrix turned a quarter turn clockwise.
cv::Mat turnedCells(const cv::Mat& cells);

/// Cells of the 5 x 5 matrix that differ from the nearest row word, summed
/// over its rows: 0 for a valid code.
int rowWordMismatches(const cv::Mat& cells);

}  // namespace detail
}  // namespace velmo

#endif
