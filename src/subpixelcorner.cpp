#include "subpixelcorner.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace velmo {

SubPixelCorner::SubPixelCorner()
    : _winSize(15),
      _apertureSize(3),
      _term(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 10, 0.1),
      eps(0),
      _max_iters(1),
      enable(true) {}

// Normalises the criteria and derives the squared movement threshold and the
// step count. The step count is capped at one: each RefineCorner call moves a
// corner by exactly one Newton-like step.
void SubPixelCorner::checkTerm() {
    switch (_term.type) {
        case cv::TermCriteria::COUNT:
            _term.epsilon = 0;
            break;
        case cv::TermCriteria::EPS:
            _term.maxCount = 1;
            break;
        case cv::TermCriteria::COUNT + cv::TermCriteria::EPS:
            break;
        default:
            _term.maxCount = 1;
            _term.epsilon = 0.1;
            _term.type = cv::TermCriteria::COUNT + cv::TermCriteria::EPS;
            break;
    }
    eps = std::max(_term.epsilon, 0.0);
    eps = eps * eps;
    _max_iters = std::max(_term.maxCount, 1);
    _max_iters = std::min(_max_iters, 1);
}

double SubPixelCorner::pointDist(cv::Point2f estimate_corner, cv::Point2f curr_corner) {
    const float dx = curr_corner.x - estimate_corner.x;
    const float dy = curr_corner.y - estimate_corner.y;
    return static_cast<double>(dx * dx + dy * dy);
}

// Separable weights exp(-d^2 / winSize^2), d the offset from the window centre.
void SubPixelCorner::generateMask() {
    const double coeff = 1.0 / (_winSize * _winSize);
    const int half = _winSize / 2;
    std::vector<float> w(_winSize);
    for (int k = 0; k < _winSize; ++k) {
        const int d = k - half;
        w[k] = static_cast<float>(std::exp(-d * d * coeff));
    }
    mask.create(_winSize, _winSize, CV_32F);
    for (int i = 0; i < _winSize; ++i) {
        float* row = mask.ptr<float>(i);
        for (int j = 0; j < _winSize; ++j) row[j] = w[i] * w[j];
    }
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

}  // namespace

void SubPixelCorner::RefineCorner(cv::Mat image, std::vector<cv::Point2f>& corners) {
    if (!enable || image.empty()) return;
    checkTerm();
    generateMask();

    const int h = _apertureSize / 2;  // the aperture is fixed at 3, as sobelX and sobelY assume
    const int c = _winSize / 2;
    const int patchSide = _winSize + 2 * h;
    cv::Mat patch, patchF;  // reused for every corner
    for (cv::Point2f& corner : corners) {
        cv::Point2f estimate = corner;
        // Written so that a NaN coordinate, which fails every comparison, is outside too.
        if (!(estimate.x >= 0 && estimate.y >= 0 && estimate.y <= image.rows && estimate.x <= image.cols)) continue;

        int steps = 0;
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
            dist = pointDist(estimate, current);
        } while (++steps < _max_iters && dist > eps);

        // A step this long left the corner's neighbourhood: keep the input.
        if (std::fabs(corner.x - estimate.x) > _winSize || std::fabs(corner.y - estimate.y) > _winSize)
            estimate = corner;
        corner = estimate;
    }
}

}  // namespace velmo
