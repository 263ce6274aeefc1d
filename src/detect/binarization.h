#ifndef VELMO_DETAIL_BINARIZATION_H
#define VELMO_DETAIL_BINARIZATION_H

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

// Binary images are white (255) where the scene is dark or has an edge, so
// that the outline of a marker's black border is a white region's contour.

/// White where grey <= threshold.
void thresholdFixed(const cv::Mat& grey, cv::Mat& binary, double threshold);

/// White where grey is more than `constant` below the mean of its window of
/// adaptiveBlockSizeFor(blockSize, grey.size()) pixels a side, in bands on up
/// to `maxThreads` threads (0: teamFor's full team).
void thresholdAdaptive(const cv::Mat& grey, cv::Mat& binary, double blockSize, double constant, int maxThreads = 0);

/// Odd and at least 3, as cv::adaptiveThreshold requires: below 3 becomes 3,
/// an even integer part is raised by one, the fraction is dropped; NaN and
/// values beyond int stay in range.
int adaptiveBlockSize(double blockSize);

/// adaptiveBlockSize(blockSize), at most what an image of `image` pixels can
/// use: 2 L - 1 (L its larger side), the window that reaches every pixel
/// from every other, and never beyond 46339, the largest odd side whose
/// square OpenCV's box filter holds in an int. Larger blocks would only make
/// the filter's buffers grow (a block of 1e9 asks for gigabytes).
int adaptiveBlockSizeFor(double blockSize, cv::Size image);

/// White on the Canny edges (thresholds 10 and 220, aperture 3).
void cannyEdges(const cv::Mat& grey, cv::Mat& binary);

/// One pass of 3 x 3 erosion of `binary` into `eroded`, then the two are
/// exchanged: `binary` is the eroded image, `eroded` keeps the former pixels
/// as scratch for the next call.
void erodeInPlace(cv::Mat& binary, cv::Mat& eroded);

/// Halvings beyond this leave any image of at most 2^31 pixels a side at one
/// or two pixels, where no candidate can exist; the limit keeps the scale
/// factor 2^level within int.
constexpr unsigned kMaxPyramidLevel = 30;

/// `grey` halved `level` times (cv::pyrDown), into `reduced`.
void pyramidReduce(const cv::Mat& grey, int level, cv::Mat& reduced);

/// The factor by which the binarization parameters shrink on a pyramid
/// level: 2^level, computed in single precision and truncated.
int pyramidParameterDivisor(int level);

}  // namespace detail
}  // namespace velmo

#endif
