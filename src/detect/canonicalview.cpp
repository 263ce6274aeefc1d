#include "detect/canonicalview.h"

#include <algorithm>
#include <climits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <opencv2/imgproc.hpp>

#include "support/errors.h"

namespace velmo {
namespace detail {

namespace {

// cv::warpPerspective(src, dst, M, dst.size(), INTER_NEAREST, BORDER_CONSTANT,
// 0) of an 8-bit one-channel image, given the inverse map `Minv` that it
// derives from M (cv::invert). The view of every candidate is warped once per
// frame, and OpenCV's general warp (maps of short coordinates in blocks,
// then a remap per block) costs several times this direct loop, which does
// the same double arithmetic in the same order: per row of a block of bw0
// columns the row start, per pixel W, 1 / W (0 when W is 0), the source
// coordinates rounded to nearest (ties to even, the rounding of cvRound and
// of the SIMD conversion), and the pixel read when it lies inside the
// source, else 0. The block width matters because each block restarts the
// sums at its first column. OpenCV clamps the coordinates to int and then to
// short before the test; with a source smaller than 32768 pixels a side
// that changes no inside/outside decision, NaN included. Larger sources,
// which OpenCV's warp refuses (its maps hold 16-bit coordinates), are read
// at the true coordinates, the sampling the warp stands for. This file is
// compiled without contraction into fused multiply-adds, which would round
// differently.
class NearestWarp {
public:
    NearestWarp(const cv::Mat& src, const double Minv[9])
        : data_(src.ptr<uchar>()),
          step_(src.step[0]),
          M_(Minv),
          cols_(static_cast<unsigned>(src.cols)),
          rows_(static_cast<unsigned>(src.rows)) {}

    void operator()(cv::Mat& dst) const {
        constexpr int kBlock = 32;  // OpenCV's block side for the coordinate maps
        const int width = dst.cols, height = dst.rows;
        const int bh0 = std::min(kBlock / 2, height);
        const int bw0 = std::min(kBlock * kBlock / bh0, width);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; x += bw0) blockRow(dst.ptr<uchar>(y) + x, x, y, std::min(bw0, width - x));
    }

private:
    uchar sample(double fX, double fY) const {
        const int sx = cvRound(std::max(double(INT_MIN), std::min(double(INT_MAX), fX)));
        const int sy = cvRound(std::max(double(INT_MIN), std::min(double(INT_MAX), fY)));
        return pixel(sx, sy);
    }
    // The source pixel, 0 outside the source.
    uchar pixel(int sx, int sy) const {
        return static_cast<unsigned>(sx) < cols_ && static_cast<unsigned>(sy) < rows_ ? data_[sy * step_ + sx]
                                                                                      : uchar(0);
    }

    // Columns x .. x + bw - 1 of row y, one block of OpenCV's map.
    void blockRow(uchar* d, int x, int y, int bw) const {
        const double* M = M_;
        const double X0 = M[0] * x + M[1] * y + M[2];
        const double Y0 = M[3] * x + M[4] * y + M[5];
        const double W0 = M[6] * x + M[7] * y + M[8];
        int x1 = 0;
#if defined(__SSE2__)
        // Two pixels at a time; the conversion rounds to nearest like cvRound,
        // and out-of-range or NaN values become INT_MIN, which lies outside.
        const __m128d vM0 = _mm_set1_pd(M[0]), vM3 = _mm_set1_pd(M[3]), vM6 = _mm_set1_pd(M[6]);
        const __m128d vX0 = _mm_set1_pd(X0), vY0 = _mm_set1_pd(Y0), vW0 = _mm_set1_pd(W0);
        const __m128d one = _mm_set1_pd(1), zero = _mm_setzero_pd(), two = _mm_set1_pd(2);
        __m128d vx = _mm_set_pd(1, 0);
        for (; x1 + 2 <= bw; x1 += 2, vx = _mm_add_pd(vx, two)) {
            __m128d W = _mm_add_pd(vW0, _mm_mul_pd(vM6, vx));
            W = _mm_andnot_pd(_mm_cmpeq_pd(W, zero), _mm_div_pd(one, W));
            const __m128i X = _mm_cvtpd_epi32(_mm_mul_pd(_mm_add_pd(vX0, _mm_mul_pd(vM0, vx)), W));
            const __m128i Y = _mm_cvtpd_epi32(_mm_mul_pd(_mm_add_pd(vY0, _mm_mul_pd(vM3, vx)), W));
            const int sx0 = _mm_cvtsi128_si32(X), sx1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(X, 1));
            const int sy0 = _mm_cvtsi128_si32(Y), sy1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(Y, 1));
            d[x1] = pixel(sx0, sy0);
            d[x1 + 1] = pixel(sx1, sy1);
        }
#endif
        for (; x1 < bw; ++x1) {
            double W = W0 + M[6] * x1;
            W = W != 0 ? 1. / W : 0;
            d[x1] = sample((X0 + M[0] * x1) * W, (Y0 + M[3] * x1) * W);
        }
    }

    const uchar* data_;
    size_t step_;
    const double* M_;
    unsigned cols_, rows_;
};

}  // namespace

void canonicalView(const cv::Mat& in, cv::Mat& out, cv::Size size, const Corners& corners) {
    // Corners go onto the centres of the outermost pixels of the view.
    const cv::Point2f viewCorners[4] = {cv::Point2f(0, 0), cv::Point2f(float(size.width - 1), 0),
                                        cv::Point2f(float(size.width - 1), float(size.height - 1)),
                                        cv::Point2f(0, float(size.height - 1))};
    cv::Mat M = cv::getPerspectiveTransform(corners.data(), viewCorners);
    // 8-bit grey sources of any size go the direct way; OpenCV's warp takes
    // the other types, below its 16-bit coordinate limit (requireWarpable).
    const bool direct = in.type() == CV_8UC1 && !in.empty() && size.width > 0 && size.height > 0;
    if (!direct) {
        requireGeneralWarpSize(in.size(), "detail::canonicalView");
        cv::warpPerspective(in, out, M, size, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar());
        return;
    }
    // As cv::warpPerspective: the map inverted in place, the output
    // allocated, and a source that is the output itself copied first.
    cv::invert(M, M);
    cv::Mat src = in;
    out.create(size, CV_8UC1);
    if (out.data == src.data) src = src.clone();
    NearestWarp(src, M.ptr<double>())(out);
}

void requireGeneralWarpSize(cv::Size image, const char* function) {
    if (image.width <= kMaxGeneralWarpSide && image.height <= kMaxGeneralWarpSide) return;
    VELMO_THROW(cv::Error::StsBadSize,
                "image of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                    " pixels: OpenCV's warp takes at most " + std::to_string(kMaxGeneralWarpSide) + " pixels a side",
                function);
}

}  // namespace detail
}  // namespace velmo
