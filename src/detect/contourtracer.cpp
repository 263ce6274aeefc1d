#include "detect/contourtracer.h"

#include <algorithm>

#include "detect/borderfollowing.h"

namespace velmo {
namespace detail {

namespace {

class Tracer {
public:
    Tracer(const cv::Mat& binary, cv::Mat& scratch, ContourLengthRange keep)
        : rows_(binary.rows), cols_(binary.cols), keep_(keep), scratch_(scratch) {
        frameRows(binary, 1, rows_ + 1, scratch_);  // the whole image
        step_ = static_cast<int>(scratch_.step[0]);
        for (int s = 0; s < 8; ++s) delta_[s] = delta_[s + 8] = kStep[s].y * step_ + kStep[s].x;
    }

    std::vector<std::vector<cv::Point>> run() {
        std::vector<std::vector<cv::Point>> found;
        for (int y = 1; y <= rows_; ++y) {
            schar* row = reinterpret_cast<schar*>(scratch_.ptr(y));
            // Following marks pixels of this row too, so each search starts
            // from what the row holds after the border before.
            for (int x = nextStart(row, 1, cols_); x <= cols_; x = nextStart(row, x + 1, cols_)) {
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
    // Follows the border that starts at `start` (image point `pt`), marking
    // its pixels and appending every point it steps on.
    void follow(schar* start, cv::Point pt, bool hole, std::vector<cv::Point>& contour) const {
        schar* const i0 = start;
        schar* i1;
        int s = firstNeighbour(i0, delta_, hole, i1);
        if (s == (hole ? 0 : 4)) {  // a lone pixel
            *i0 = kRightEdge;
            contour.push_back(pt);
            return;
        }
        schar* i3 = i0;
        schar* i4;
        int x = pt.x, y = pt.y;
        for (;;) {
            bool rightEdge;
            s = nextStep(i3, delta_, s, i4, rightEdge);
            markPixel(*i3, rightEdge);
            appendAndStep(contour, x, y, s);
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

std::vector<std::vector<cv::Point>> traceContoursOnOneThread(const cv::Mat& binary, ContourLengthRange keep) {
    // Kept per thread from call to call: a fresh frame-sized buffer costs
    // the system's page faults and zeroing on every frame.
    thread_local cv::Mat scratch;
    return Tracer(binary, scratch, keep).run();
}

}  // namespace detail
}  // namespace velmo
