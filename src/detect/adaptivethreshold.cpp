#include "detect/adaptivethreshold.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "support/parallel.h"

namespace velmo {
namespace detail {

namespace {

// One pixel's comparison costs well under a nanosecond: a thread is worth
// waking for a band of this many.
constexpr double kMinPixelsPerThread = 400000;

// The box filter's mean of a window sum s over N pixels, for the window
// sizes OpenCV sums in 16 bits (N <= 256): ((s + delta) * scale) >> 23 with
// OpenCV's constants. For odd block sizes it is the exact nearest integer
// of s / N (no ties, N being odd), which also holds for OpenCV's float and
// double paths up to kMaxFusedBlockSize.
struct MeanRule {
    int area;
    unsigned scale, delta;  // the 16-bit rule's constants

    explicit MeanRule(int blockSize) : area(blockSize * blockSize) {
        constexpr int kShift = 23;
        double scaled = double(1 << kShift) / area;
        scale = static_cast<unsigned>(std::floor(scaled));
        scaled -= scale;
        delta = static_cast<unsigned>(area / 2);
        if (scaled < 0.5)
            ++delta;
        else
            ++scale;
    }
    bool sixteenBit() const { return area <= 256; }
    int operator()(unsigned sum) const {
        if (sixteenBit()) return static_cast<int>(((sum + delta) * scale) >> 23);
        return static_cast<int>((2 * sum + area) / (2 * area));
    }
};

// The row of index y with rows beyond the image replicated from its edge.
inline const uchar* replicatedRow(const cv::Mat& grey, int y) {
    return grey.ptr<uchar>(std::min(std::max(y, 0), grey.rows - 1));
}

// The threshold of rows [begin, end) of `grey` into `binary`. `Sum` holds
// one column's window sum (ushort for windows of at most 256 pixels).
template <typename Sum>
class Band {
public:
    Band(const cv::Mat& grey, cv::Mat& binary, int blockSize, int offset, RowKernel kernel)
        : grey_(grey),
          binary_(binary),
          radius_(blockSize / 2),
          width_(grey.cols),
          offset_(offset),
          rule_(blockSize),
          kernel_(kernel),
          columns_(static_cast<size_t>(grey.cols + 2 * radius_), 0) {}

    void run(int begin, int end) {
        for (int k = begin - radius_; k <= begin + radius_; ++k) addRow(replicatedRow(grey_, k), +1);
        for (int y = begin; y < end; ++y) {
            if (y > begin) moveRow(replicatedRow(grey_, y + radius_), replicatedRow(grey_, y - radius_ - 1));
            replicateEdges();
            thresholdRow(grey_.ptr<uchar>(y), binary_.ptr<uchar>(y));
        }
    }

private:
    // Column sums live at columns_[radius_ .. radius_ + width_).
    void addRow(const uchar* row, int sign) {
        Sum* c = columns_.data() + radius_;
        for (int x = 0; x < width_; ++x) c[x] = static_cast<Sum>(sign > 0 ? c[x] + row[x] : c[x] - row[x]);
    }

    // The window moves down a row: `entering` is added, `leaving` taken off.
    void moveRow(const uchar* entering, const uchar* leaving) {
        Sum* c = columns_.data() + radius_;
        int x = 0;
#if CV_SIMD128
        if (kernel_ == RowKernel::Vector && sizeof(Sum) == 2) {
            for (; x + 8 <= width_; x += 8) {
                ushort* cx = reinterpret_cast<ushort*>(c + x);
                const cv::v_uint16x8 in = cv::v_load_expand(entering + x), out = cv::v_load_expand(leaving + x);
                cv::v_store(cx, cv::v_sub_wrap(cv::v_add_wrap(cv::v_load(cx), in), out));
            }
        }
#endif
        for (; x < width_; ++x) c[x] = static_cast<Sum>(c[x] + entering[x] - leaving[x]);
    }

    void replicateEdges() {
        std::fill(columns_.begin(), columns_.begin() + radius_, columns_[radius_]);
        std::fill(columns_.end() - radius_, columns_.end(), columns_[radius_ + width_ - 1]);
    }

    void thresholdRow(const uchar* src, uchar* dst) const {
        int x = 0;
#if CV_SIMD128
        if (kernel_ == RowKernel::Vector && sizeof(Sum) == 2) x = thresholdVectorOfSize(src, dst);
#endif
        const int size = 2 * radius_ + 1;
        if (x >= width_) return;
        unsigned sum = 0;
        for (int k = 0; k < size; ++k) sum += columns_[x + k];
        for (;; ++x) {
            dst[x] = src[x] + offset_ <= rule_(sum) ? 255 : 0;
            if (x + 1 >= width_) break;
            sum += columns_[x + size];
            sum -= columns_[x];
        }
    }

#if CV_SIMD128
    // The window sizes of 16-bit sums with their size known to the compiler,
    // which unrolls the sum of the window's columns.
    int thresholdVectorOfSize(const uchar* src, uchar* dst) const {
        switch (2 * radius_ + 1) {
            case 3:
                return thresholdVector<3>(src, dst);
            case 5:
                return thresholdVector<5>(src, dst);
            case 7:
                return thresholdVector<7>(src, dst);
            case 9:
                return thresholdVector<9>(src, dst);
            case 11:
                return thresholdVector<11>(src, dst);
            case 13:
                return thresholdVector<13>(src, dst);
            default:
                return thresholdVector<15>(src, dst);
        }
    }

    // Sixteen pixels at a time while whole vectors fit; returns where it stopped.
    template <int size>
    int thresholdVector(const uchar* src, uchar* dst) const {
        const ushort* c = reinterpret_cast<const ushort*>(columns_.data());
        // ((s + delta) * scale) >> 23 in 16-bit lanes: with scale = high * 2^16
        // + low, the product is (s' * high + mulhi(s', low)) * 2^16 + a low
        // part that cannot carry into bit 23, and the bracket stays below 2^16.
        const cv::v_uint16x8 delta = cv::v_setall_u16(static_cast<ushort>(rule_.delta));
        const cv::v_uint16x8 high = cv::v_setall_u16(static_cast<ushort>(rule_.scale >> 16));
        const cv::v_uint16x8 low = cv::v_setall_u16(static_cast<ushort>(rule_.scale & 0xffff));
        const cv::v_int16x8 offset = cv::v_setall_s16(static_cast<short>(offset_));
        int x = 0;
        for (; x + 16 <= width_; x += 16) {
            cv::v_int16x8 white[2];
            for (int half = 0; half < 2; ++half) {
                const int x0 = x + 8 * half;
                cv::v_uint16x8 sum = cv::v_load(c + x0);
                for (int k = 1; k < size; ++k) sum = cv::v_add_wrap(sum, cv::v_load(c + x0 + k));
                const cv::v_uint16x8 s = cv::v_add_wrap(sum, delta);
                const cv::v_uint16x8 mean = cv::v_shr<7>(cv::v_add_wrap(cv::v_mul_wrap(s, high), cv::v_mul_hi(s, low)));
                const cv::v_int16x8 level =
                    cv::v_reinterpret_as_s16(cv::v_load_expand(src + x0)) + offset;  // within -256 .. 511
                white[half] = cv::v_reinterpret_as_s16(cv::v_reinterpret_as_s16(mean) >= level);
            }
            cv::v_store(reinterpret_cast<schar*>(dst + x), cv::v_pack(white[0], white[1]));
        }
        return x;
    }
#endif

    const cv::Mat& grey_;
    cv::Mat& binary_;
    const int radius_, width_, offset_;
    const MeanRule rule_;
    const RowKernel kernel_;
    std::vector<Sum> columns_;
};

template <typename Sum>
void thresholdBands(const cv::Mat& grey, cv::Mat& binary, int blockSize, int offset, int maxThreads, RowKernel kernel) {
    const int rows = grey.rows;
    const int team = std::min(rows, teamFor(double(grey.total()), kMinPixelsPerThread, maxThreads));
    forEachInBlocks<char>(team, team, {"detail::adaptiveMeanThresholdInv", "unknown exception in the threshold"},
                          [&](int band, char&) {
                              const Block rowsOfBand = staticBlock(rows, team, band);
                              Band<Sum>(grey, binary, blockSize, offset, kernel).run(rowsOfBand.begin, rowsOfBand.end);
                          });
}

}  // namespace

void adaptiveMeanThresholdInv(const cv::Mat& grey, cv::Mat& binary, int blockSize, double constant, int maxThreads,
                              RowKernel kernel) {
    const bool fused = grey.type() == CV_8UC1 && !grey.empty() && blockSize >= 3 && blockSize % 2 == 1 &&
                       blockSize <= kMaxFusedBlockSize && std::fabs(constant) < 1e9 && grey.data != binary.data;
    if (!fused) {
        cv::adaptiveThreshold(grey, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, blockSize,
                              constant);
        return;
    }
    // White where grey - mean <= -floor(constant), i.e. grey + floor(constant)
    // <= mean; beyond +-256 the answer no longer changes.
    const int offset = static_cast<int>(std::max(-256.0, std::min(256.0, std::floor(constant))));
    binary.create(grey.size(), CV_8UC1);
    if (MeanRule(blockSize).sixteenBit())
        thresholdBands<ushort>(grey, binary, blockSize, offset, maxThreads, kernel);
    else
        thresholdBands<unsigned>(grey, binary, blockSize, offset, maxThreads, kernel);
}

}  // namespace detail
}  // namespace velmo
