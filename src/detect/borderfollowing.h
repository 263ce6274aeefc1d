#ifndef VELMO_DETECT_BORDERFOLLOWING_H
#define VELMO_DETECT_BORDERFOLLOWING_H

// The steps of border following that the one-thread tracer and the banded
// tracer share: pixel states, the first-neighbour and next-step searches,
// the mark rule, the start search and the framed 0 / 1 copy of the image.

#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace velmo {
namespace detail {

// Pixel states of the scratch image: background, a region pixel not yet on
// a followed border, one on a border, and one on a border with background
// to its right (the step after it turned past the right neighbour).
constexpr schar kBackground = 0, kRegion = 1, kVisited = 2, kRightEdge = static_cast<schar>(2 | -128);

// Steps 0..7: right, up-right, up, up-left, left, down-left, down, down-right.
static const cv::Point kStep[8] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// The search of a border's first step from its start `i0`: clockwise from
// the background beside it (left of an outer border, right of a hole) to
// the first region pixel `i1`, which the border reaches last. Returns the
// direction of `i1`, or the starting one for a lone pixel.
template <typename Pixel>
inline int firstNeighbour(Pixel* i0, const int* delta, bool hole, Pixel*& i1) {
    int s = hole ? 0 : 4;
    const int sEnd0 = s;
    do {
        s = (s - 1) & 7;
        i1 = i0 + delta[s];
    } while (*i1 == 0 && s != sEnd0);
    return s;
}

// One step of a border: from `i3`, reached from its neighbour in direction
// `s`, counterclockwise to the next region pixel `i4`; returns its
// direction. `rightEdge` tells whether the search passed the right
// neighbour (`s` was the search's first direction, sEnd).
template <typename Pixel>
inline int nextStep(Pixel* i3, const int* delta, int sEnd, Pixel*& i4, bool& rightEdge) {
    int s = sEnd;
    do i4 = i3 + delta[++s];
    while (*i4 == 0);
    s &= 7;
    rightEdge = static_cast<unsigned>(s - 1) < static_cast<unsigned>(sEnd);
    return s;
}

// A border's mark on a pixel it steps on: right edge once any of its steps
// there passed the right neighbour, else visited.
inline void markPixel(schar& state, bool rightEdge) {
    if (rightEdge)
        state = kRightEdge;
    else if (state == kRegion)
        state = kVisited;
}

// Appends the point (x, y) of a border and moves it one step in direction
// `s`. The point is kept as two plain integers by the followers: a cv::Point
// updated in place and then copied whole into the list is written in halves
// and read back at once, which stalls the store forwarding at every step
// (about a fifth of the follower's time).
inline void appendAndStep(std::vector<cv::Point>& points, int& x, int& y, int s) {
    points.emplace_back(x, y);
    x += kStep[s].x;
    y += kStep[s].y;
}

// The first x from `x` on, in a framed row of `cols` pixels, where a border
// starts, or cols + 1: an unmarked region pixel after background (an outer
// border), or background after a region pixel whose right side no followed
// border has passed (a hole). Sixteen pixels are tested at a time, so the
// many edges of borders already followed cost no branch each.
inline int nextStart(const schar* row, int x, int cols) {
#if CV_SIMD128
    const cv::v_int8x16 zero = cv::v_setzero_s8(), region = cv::v_setall_s8(kRegion);
    for (; x + 16 <= cols + 1; x += 16) {
        const cv::v_int8x16 pixel = cv::v_load(row + x), left = cv::v_load(row + x - 1);
        const cv::v_int8x16 starts = ((pixel == region) & (left == zero)) | ((pixel == zero) & (left > zero));
        if (cv::v_check_any(starts)) return x + cv::v_scan_forward(starts);
    }
#endif
    for (; x <= cols; ++x) {
        const schar pixel = row[x], left = row[x - 1];
        if ((pixel == kRegion && left == kBackground) || (pixel == kBackground && left > kBackground)) break;
    }
    return x;
}

// `to` = 1 where `from` is non-zero, else 0 (images of the same size). A
// plain loop: cv::min with a scalar goes through OpenCV's generic
// arithmetic, whose per-call and per-row set-up cost about as much as the
// copy itself on the rows of a framed image.
inline void copyAsZeroOne(const cv::Mat& from, cv::Mat& to) {
    for (int y = 0; y < from.rows; ++y) {
        const uchar* src = from.ptr<uchar>(y);
        uchar* dst = to.ptr<uchar>(y);
        int x = 0;
#if CV_SIMD128
        const cv::v_uint8x16 one = cv::v_setall_u8(1);
        for (; x + 16 <= from.cols; x += 16) cv::v_store(dst + x, cv::v_min(cv::v_load(src + x), one));
#endif
        for (; x < from.cols; ++x) dst[x] = src[x] != 0;
    }
}

// Framed rows firstRow - 1 .. endRow of `binary` into `image`: framed row r
// is image row r - 1, as 0 / 1, with zero columns left and right and zero
// rows beyond the image (framed rows 0 and binary.rows + 1).
inline void frameRows(const cv::Mat& binary, int firstRow, int endRow, cv::Mat& image) {
    const int cols = binary.cols, rows = endRow - firstRow + 2;
    image.create(rows, cols + 2, CV_8UC1);
    image.col(0).setTo(0);
    image.col(cols + 1).setTo(0);
    const int first = std::max(firstRow - 1, 1), end = std::min(endRow + 1, binary.rows + 1);
    if (first > firstRow - 1) image.row(0).setTo(0);
    if (end < endRow + 1) image.row(rows - 1).setTo(0);
    cv::Mat inside = image(cv::Rect(1, first - (firstRow - 1), cols, end - first));
    copyAsZeroOne(binary.rowRange(first - 1, end - 1), inside);
}

}  // namespace detail
}  // namespace velmo

#endif
