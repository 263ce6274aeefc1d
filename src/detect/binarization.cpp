/*
 * Turns grey images into binary ones by fixed threshold, adaptive threshold or Canny edges, with
 * erosion and halving as separate steps. No state is kept between calls; results go into the
 * caller's images.
 */
#include "detect/binarization.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "detect/adaptivethreshold.h"

namespace velmo {
namespace detail {

void thresholdFixed(const cv::Mat& grey, cv::Mat& binary, double threshold) {
    cv::threshold(grey, binary, threshold, 255, cv::THRESH_BINARY_INV);
}

void thresholdAdaptive(const cv::Mat& grey, cv::Mat& binary, double blockSize, double constant, int maxThreads) {
    adaptiveMeanThresholdInv(grey, binary, adaptiveBlockSizeFor(blockSize, grey.size()), constant, maxThreads);
}

int adaptiveBlockSize(double blockSize) {
    // Negated so that NaN, which fails the comparison, also gives 3.
    if (!(blockSize >= 3)) return 3;
    // The cap is even, so adding one below still fits in int.
    const double whole = std::trunc(std::min(blockSize, double(std::numeric_limits<int>::max() - 1)));
    const int size = static_cast<int>(whole);
    return size % 2 == 0 ? size + 1 : size;
}

int adaptiveBlockSizeFor(double blockSize, cv::Size image) {
    constexpr int kLargestBoxSide = 46339;  // 46339^2 < 2^31 <= 46341^2
    // Capping before doubling avoids overflow: 23170 gives 46339, and a 640 x 480 image gives
    // 1279.
    const int wholeImage = 2 * std::min(std::max(image.width, image.height), kLargestBoxSide / 2 + 1) - 1;
    // Both sizes are odd, so the smaller is too; an empty image's -1 becomes 3.
    return std::max(3, std::min(adaptiveBlockSize(blockSize), wholeImage));
}

void cannyEdges(const cv::Mat& grey, cv::Mat& binary) { cv::Canny(grey, binary, 10, 220, 3, false); }

void erodeInPlace(cv::Mat& binary, cv::Mat& eroded) {
    cv::erode(binary, eroded, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    std::swap(binary, eroded);  // no copy back needed
}

void pyramidReduce(const cv::Mat& grey, int level, cv::Mat& reduced) {
    // Shares grey's pixels; a fresh `half` each round keeps pyrDown from overwriting them.
    reduced = grey;
    for (int i = 0; i < level; ++i) {
        cv::Mat half;
        cv::pyrDown(reduced, half, cv::Size(), cv::BORDER_DEFAULT);
        reduced = half;
    }
}

int pyramidParameterDivisor(int level) { return static_cast<int>(std::pow(2.0f, static_cast<float>(level))); }

}  // namespace detail
}  // namespace velmo
