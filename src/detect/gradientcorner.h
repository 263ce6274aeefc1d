#ifndef VELMO_DETECT_GRADIENTCORNER_H
#define VELMO_DETECT_GRADIENTCORNER_H

#include <vector>

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

/// How the gradient refiner steps: the side of its window (odd), the most
/// steps per corner and the squared movement below which it stops.
struct GradientSteps {
    int windowSide = 15;
    int maxSteps = 1;
    double squaredStop = 0.01;
};

/// The window's weights exp(-d^2 / side^2) per axis, d the offset from the
/// centre, as a side x side CV_32F matrix.
cv::Mat gradientWindowMask(int windowSide);

/**
 * Moves each corner to the point q that best satisfies g . (q - p) = 0 over
 * the window of pixels p around it with 3 x 3 Sobel gradients g, weighted by
 * `mask` (gradientWindowMask). Corners outside the image (NaN included) stay,
 * and so does a corner whose step leaves the window.
 */
void stepCornersOnGradients(const cv::Mat& image, std::vector<cv::Point2f>& corners, const GradientSteps& steps,
                            const cv::Mat& mask);

}  // namespace detail
}  // namespace velmo

#endif
