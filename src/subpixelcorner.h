#ifndef VELMO_SUBPIXELCORNER_H
#define VELMO_SUBPIXELCORNER_H

/// \file
/// SubPixelCorner, the gradient-based sub-pixel corner refiner.

#include <vector>

#include <opencv2/core.hpp>

namespace velmo {

/**
 * Gradient-based sub-pixel corner refiner: moves each corner to the point q
 * that best satisfies g . (q - p) = 0 over a 15 x 15 window of pixels p with
 * gradients g, weighted by a Gaussian-like mask. One step per corner.
 *
 * Not safe for concurrent use of one object (RefineCorner rewrites its work
 * members); separate objects are independent.
 */
class SubPixelCorner {
public:
    SubPixelCorner();

    /// Normalises the termination criteria; sets the squared movement
    /// threshold and the step count (always 1). Called by RefineCorner.
    void checkTerm();
    /// Squared distance between the two points.
    double pointDist(cv::Point2f estimate_corner, cv::Point2f curr_corner);
    /// Builds the 15 x 15 weight window. Called by RefineCorner.
    void generateMask();
    /// Refines `corners` (pixels) in place on a single-channel grey image,
    /// one step per corner and call. An empty image changes no corner. A
    /// corner is left as it is when it lies outside the image (a NaN
    /// coordinate counts as outside), when its neighbourhood has no gradient in two
    /// directions, or when the step would move it more than 15 px in x or y.
    void RefineCorner(cv::Mat image, std::vector<cv::Point2f>& corners);

private:
    int _winSize;
    int _apertureSize;
    cv::TermCriteria _term;
    double eps;
    cv::Mat mask;
    int _max_iters;

public:
    /// When false, RefineCorner changes nothing.
    bool enable;
};

}  // namespace velmo

#endif
