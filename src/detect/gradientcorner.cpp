#include "detect/gradientcorner.h"

#include <cfloat>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace velmo {
namespace detail {

// Separable weights exp(-d^2 / winSize^2), d the offset from the window centre.
cv::Mat gradientWindowMask(int winSize) {
    const double coeff = 1.0 / (winSize * winSize);
    const int half = winSize / 2;
    std::vector<float> w(winSize);
    for (int k = 0; k < winSize; ++k) {
        const int d = k - half;
        w[k] = static_cast<float>(std::exp(-d * d * coeff));
    }
    cv::Mat mask(winSize, winSize, CV_32F);
    for (int i = 0; i < winSize; ++i) {
        float* row = mask.ptr<float>(i);
        for (int j = 0; j < winSize; ++j) row[j] = w[i] * w[j];
    }
    return mask;
}

namespace {

// The 3 x 3 Sobel derivatives at column j of the middle of three rows. On the
// 15 x 15 interior of the patch, whose neighbourhoods never reach the patch
// border, they equal cv::Sobel with aperture 3 (exactly so for 8-bit images),
// at a small fraction of its per-call cost on so small a patch.
inline float sobelX(const float* up, const float* mid, const float* down, int j) {
    return (up[j + 1] + 2 * mid[j + 1] + down[j + 1]) - (up[j - 1] + 2 * mid[j - 1] + down[j - 1]);
}

inline float sobelY(const float* up, const float* down, int j) {
    return (down[j - 1] + 2 * down[j] + down[j + 1]) - (up[j - 1] + 2 * up[j] + up[j + 1]);
}

float squaredDistance(cv::Point2f a, cv::Point2f b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    return dx * dx + dy * dy;
}

}  // namespace

void stepCornersOnGradients(const cv::Mat& image, std::vector<cv::Point2f>& corners, const GradientSteps& steps,
                            const cv::Mat& mask) {
    if (image.empty()) return;
    const int _winSize = steps.windowSide, _max_iters = steps.maxSteps;
    const double eps = steps.squaredStop;
    const int h = 1;  // the 3 x 3 aperture of sobelX and sobelY
    const int c = _winSize / 2;
    const int patchSide = _winSize + 2 * h;
    cv::Mat patch, patchF;  // reused for every corner
    for (cv::Point2f& corner : corners) {
        cv::Point2f estimate = corner;
        // Written so that a NaN coordinate, which fails every comparison, is outside too.
        if (!(estimate.x >= 0 && estimate.y >= 0 && estimate.y <= image.rows && estimate.x <= image.cols)) continue;

        int step = 0;
        double dist;
        do {
            const cv::Point2f current = estimate;
            cv::getRectSubPix(image, cv::Size(patchSide, patchSide), current, patch, -1);
            patch.convertTo(patchF, CV_32F);

            double A = 0, B = 0, C = 0, E = 0, F = 0;
            for (int i = h; i <= _winSize; ++i) {
                const float* up = patchF.ptr<float>(i - 1);
                const float* mid = patchF.ptr<float>(i);
                const float* down = patchF.ptr<float>(i + 1);
                const int ly = i - c - h;
                const float* maskRow = mask.ptr<float>(ly + c);
                for (int j = h; j <= _winSize; ++j) {
                    const int lx = j - c - h;
                    const double val = maskRow[lx + c];
                    const float gx = sobelX(up, mid, down, j), gy = sobelY(up, down, j);
                    const double dxx = static_cast<double>(gx * gx) * val;
                    const double dyy = static_cast<double>(gy * gy) * val;
                    const double dxy = static_cast<double>(gx * gy) * val;
                    A += dxx;
                    B += dxy;
                    E += dyy;
                    C += lx * dxx + ly * dxy;
                    F += lx * dxy + ly * dyy;
                }
            }

            const double det = A * E - B * B;
            if (std::fabs(det) > DBL_EPSILON * DBL_EPSILON) {
                const double scale = 1.0 / det;
                estimate.x = static_cast<float>(current.x + (C * E - B * F) * scale);
                estimate.y = static_cast<float>(current.y + (A * F - B * C) * scale);
            } else {
                estimate = current;
            }
            dist = static_cast<double>(squaredDistance(estimate, current));
        } while (++step < _max_iters && dist > eps);

        // A step this long left the corner's neighbourhood: keep the input.
        if (std::fabs(corner.x - estimate.x) > _winSize || std::fabs(corner.y - estimate.y) > _winSize)
            estimate = corner;
        corner = estimate;
    }
}

}  // namespace detail
}  // namespace velmo
