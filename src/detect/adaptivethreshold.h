#ifndef VELMO_DETAIL_ADAPTIVETHRESHOLD_H
#define VELMO_DETAIL_ADAPTIVETHRESHOLD_H

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

/// How the rows are computed: with 128-bit vectors where the build has them
/// (SSE2, NEON), or one pixel at a time, the fallback of other targets.
enum class RowKernel { Vector, Scalar };

/// Block sizes the one-pass threshold handles; larger ones go to OpenCV.
constexpr int kMaxFusedBlockSize = 163;

/**
 * cv::adaptiveThreshold(grey, binary, 255, ADAPTIVE_THRESH_MEAN_C,
 * THRESH_BINARY_INV, blockSize, constant), bit for bit, in one pass: white
 * where grey - mean <= -floor(constant), the mean of the blockSize x
 * blockSize window (borders replicated) rounded to the nearest integer as
 * OpenCV's box filter rounds it. Horizontal bands of rows run on up to
 * `maxThreads` threads (0: the full team, see teamFor); each band sums its
 * own window rows, so the result is the same for any number of bands.
 * Block sizes above kMaxFusedBlockSize, where OpenCV's single-precision
 * mean can differ from the exact rounding,
 * a constant beyond +-1e9 or not finite (where OpenCV's integer conversion
 * overflows), an empty image and output onto the input are handed to
 * OpenCV itself.
 * `blockSize` must be odd and at least 3.
 */
void adaptiveMeanThresholdInv(const cv::Mat& grey, cv::Mat& binary, int blockSize, double constant, int maxThreads = 0,
                              RowKernel kernel = RowKernel::Vector);

}  // namespace detail
}  // namespace velmo

#endif
