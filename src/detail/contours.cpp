#include "contours.h"

#include <algorithm>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace velmo {
namespace detail {

namespace {

// Pixel states of the scratch image: background, a region pixel not yet on
// a followed border, one on a border, and one on a border with background
// to its right (the step after it turned past the right neighbour).
constexpr schar kBackground = 0, kRegion = 1, kVisited = 2, kRightEdge = static_cast<schar>(2 | -128);

// Steps 0..7: right, up-right, up, up-left, left, down-left, down, down-right.
const cv::Point kStep[8] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};

class Tracer {
public:
    Tracer(const cv::Mat& binary, cv::Mat& scratch, ContourLengthRange keep)
        : rows_(binary.rows), cols_(binary.cols), keep_(keep), scratch_(scratch) {
        // A zero frame of one pixel, and every non-zero pixel made 1.
        scratch_.create(rows_ + 2, cols_ + 2, CV_8UC1);
        scratch_.row(0).setTo(0);
        scratch_.row(rows_ + 1).setTo(0);
        scratch_.col(0).setTo(0);
        scratch_.col(cols_ + 1).setTo(0);
        cv::Mat inside = scratch_(cv::Rect(1, 1, cols_, rows_));
        cv::min(binary, 1, inside);
        step_ = static_cast<int>(scratch_.step[0]);
        for (int s = 0; s < 8; ++s) delta_[s] = delta_[s + 8] = kStep[s].y * step_ + kStep[s].x;
    }

    std::vector<std::vector<cv::Point>> run() {
        std::vector<std::vector<cv::Point>> found;
        for (int y = 1; y <= rows_; ++y) {
            schar* row = reinterpret_cast<schar*>(scratch_.ptr(y));
            // Following marks pixels of this row too, so each search starts
            // from what the row holds after the border before.
            for (int x = nextStart(row, 1); x <= cols_; x = nextStart(row, x + 1)) {
                const bool hole = row[x] == kBackground;
                const int startX = hole ? x - 1 : x;
                points_.clear();
                follow(row + startX, cv::Point(startX - 1, y - 1), hole, points_);
                // Gathered in one reused buffer, then copied at their final
                // size: cheaper than growing every contour.
                const int length = static_cast<int>(points_.size());
                if (length > keep_.min && length < keep_.max)
                    found.emplace_back(points_.begin(), points_.end());
                else
                    found.emplace_back();
            }
        }
        std::reverse(found.begin(), found.end());
        return found;
    }

private:
    // The first x from `x` on where a border starts, or cols_ + 1: an
    // unmarked region pixel after background (an outer border), or
    // background after a region pixel whose right side no followed border
    // has passed (a hole). Sixteen pixels are tested at a time, so the many
    // edges of borders already followed cost no branch each.
    int nextStart(const schar* row, int x) const {
#if CV_SIMD128
        const cv::v_int8x16 zero = cv::v_setzero_s8(), region = cv::v_setall_s8(kRegion);
        for (; x + 16 <= cols_ + 1; x += 16) {
            const cv::v_int8x16 pixel = cv::v_load(row + x), left = cv::v_load(row + x - 1);
            const cv::v_int8x16 starts = ((pixel == region) & (left == zero)) | ((pixel == zero) & (left > zero));
            if (cv::v_check_any(starts)) return x + cv::v_scan_forward(starts);
        }
#endif
        for (; x <= cols_; ++x) {
            const schar pixel = row[x], left = row[x - 1];
            if ((pixel == kRegion && left == kBackground) || (pixel == kBackground && left > kBackground)) break;
        }
        return x;
    }

    // Follows the border that starts at `start` (image point `pt`), marking
    // its pixels and appending every point it steps on.
    void follow(schar* start, cv::Point pt, bool hole, std::vector<cv::Point>& contour) const {
        schar* const i0 = start;
        int s = hole ? 0 : 4;
        const int sEnd0 = s;
        schar* i1;
        do {
            s = (s - 1) & 7;
            i1 = i0 + delta_[s];
        } while (*i1 == 0 && s != sEnd0);

        if (s == sEnd0) {  // a lone pixel
            *i0 = kRightEdge;
            contour.push_back(pt);
            return;
        }
        schar* i3 = i0;
        schar* i4;
        for (;;) {
            const int sEnd = s;
            for (;;) {
                i4 = i3 + delta_[++s];
                if (*i4 != 0) break;
            }
            s &= 7;
            if (static_cast<unsigned>(s - 1) < static_cast<unsigned>(sEnd))
                *i3 = kRightEdge;
            else if (*i3 == kRegion)
                *i3 = kVisited;
            contour.push_back(pt);
            pt += kStep[s];
            if (i4 == i0 && i3 == i1) break;
            i3 = i4;
            s = (s + 4) & 7;
        }
    }

    const int rows_, cols_;
    const ContourLengthRange keep_;
    cv::Mat& scratch_;
    std::vector<cv::Point> points_;
    int step_ = 0;
    int delta_[16];
};

}  // namespace

std::vector<std::vector<cv::Point>> traceContours(const cv::Mat& binary, ContourLengthRange keep) {
    if (binary.type() == CV_8UC1 && !binary.empty()) {
        // Kept per thread from call to call: a fresh frame-sized buffer costs
        // the system's page faults and zeroing on every frame.
        thread_local cv::Mat scratch;
        return Tracer(binary, scratch, keep).run();
    }
    std::vector<std::vector<cv::Point>> contours;  // OpenCV's answer, or its error, for anything else
    cv::findContours(binary, contours, cv::noArray(), cv::RETR_LIST, cv::CHAIN_APPROX_NONE, cv::Point(0, 0));
    for (auto& contour : contours) {
        const int length = static_cast<int>(contour.size());
        if (length <= keep.min || length >= keep.max) contour.clear();
    }
    return contours;
}

}  // namespace detail
}  // namespace velmo
