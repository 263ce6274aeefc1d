#include "detect/contours.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "support/parallel.h"

namespace velmo {
namespace detail {

namespace {

// Pixel states of the scratch image: background, a region pixel not yet on
// a followed border, one on a border, and one on a border with background
// to its right (the step after it turned past the right neighbour).
constexpr schar kBackground = 0, kRegion = 1, kVisited = 2, kRightEdge = static_cast<schar>(2 | -128);

// Steps 0..7: right, up-right, up, up-left, left, down-left, down, down-right.
const cv::Point kStep[8] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};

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

// Pixels per band at least: the bands do about 1.2 (two) to 1.5 (four)
// times the work of one follower. With each band kept on one core from the
// threshold on, 1920 x 1080 gains from two bands (contours 0.95 -> 0.69 ms);
// 1280 x 720 in two came out slower (0.44 -> 0.51 ms).
constexpr double kMinPixelsPerBand = 1000000;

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
void copyAsZeroOne(const cv::Mat& from, cv::Mat& to) {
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
void frameRows(const cv::Mat& binary, int firstRow, int endRow, cv::Mat& image) {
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


// Bands of rows on several threads, with the sequential result. Following
// is a fixed function of the step state (the pixel and the one before it)
// that reads only zero / non-zero, and it can be undone, so the steps form
// cycles and a border is the cycle of its start state. The scan's start
// decisions need the marks of every border found before them; in the rows
// of one band those are the marks of the borders that started above the
// band and of those it started itself. So:
// 1. every band follows, from each step that enters it from the band above
//    or below, the piece of border inside its rows up to the step that
//    leaves them (pieces of every border that crosses a band boundary);
// 2. the pieces are joined, leaving step to entering step, into cycles: the
//    borders that cross boundaries;
// 3. every band marks the pieces in its rows of the crossing borders that
//    started above it, and scans its rows like the sequential scan: a
//    border that stays in the band is followed there; one that leaves it is
//    a crossing border, whose pieces in the band are marked at once;
// 4. band after band, the borders taken as started above (an outer border
//    starts in its top row, a hole in the row below its top) are checked
//    against the starts of the bands above; a band that took another set is
//    scanned again with the right one, which is then the sequential scan of
//    its rows.
// Each band works in an image of its own: its rows, where it keeps the
// marks, and the 0 / 1 rows just above and below, which it only reads.
// A border leaving a band through a step that starts no piece (not seen in
// any image, but not ruled out) sends the whole image to the sequential
// scan.

// One step of a piece: offset of its pixel in the band's image, times two,
// plus one when its search passed the right neighbour.
inline void markStep(schar* marks, int code) { markPixel(marks[code >> 1], code & 1); }

struct Piece {
    int begin, end;        // its steps in the band's list
    int exitFrom, exitTo;  // offsets of the pixels of the step that leaves the band
    int top;               // smallest offset of its pixels
    int64_t area;          // twice the signed area its steps add to their border's polygon
};

// A border the scan of a band started.
struct Start {
    int cycle;                      // a crossing border, or -1 for one inside the band
    int headLength;                 // steps from the start to where it leaves the band
    int nextPiece;                  // the piece after that
    std::vector<cv::Point> points;  // of a border inside the band, if kept
};

struct Band {
    int firstRow, endRow;  // rows of the framed image
    cv::Mat image;         // framed rows firstRow - 1 .. endRow
    std::vector<int> steps;
    std::vector<Piece> pieces;
    std::vector<int> byCycle;  // its pieces, ordered by crossing border
    std::vector<Start> starts;
    bool unknownExit;  // a border left the band through a step that starts no piece
};

// The pieces entering through the boundary between two bands, by pixel
// column x and column offset dx of the pixel before: at x * 3 + dx + 1.
struct Boundary {
    std::vector<int> down, up;  // into the band below / above (piece index in it), or -1
};

// The crossing borders: pieces by global number (band by band).
struct Join {
    std::vector<int> first;  // global number of each band's first piece
    std::vector<int> next, previous, cycle;
    std::vector<int> cycleLength, startRow;
};

struct Frame {
    std::vector<Band> bands;
    std::vector<Boundary> boundaries;  // below each band but the last
    Join join;
    int step = 0;  // of every band's image
    int delta[16];
};

// The band's image: its rows of `binary` as 0 / 1 in a zero frame.
void frameBand(const cv::Mat& binary, Band& band) { frameRows(binary, band.firstRow, band.endRow, band.image); }

class PieceFollower {
public:
    PieceFollower(const Frame& frame, Band& band)
        : level_(reinterpret_cast<const schar*>(band.image.data)),
          step_(frame.step),
          end_((band.endRow - band.firstRow + 1) * frame.step),
          delta_(frame.delta),
          band_(band) {}

    // The pieces entering through the band's image row `row` from the row
    // `row + dy`: into `entering`, by column.
    void enterFrom(int row, int dy, std::vector<int>& entering) {
        const int cols = step_ - 2;
        entering.assign(static_cast<size_t>(step_) * 3, -1);
        for (int x = 1; x <= cols; ++x) {
            const int pixel = row * step_ + x;
            if (level_[pixel] == 0) continue;
            for (int dx = -1; dx <= 1; ++dx) {
                // The direction of the pixel before: up-left, up, up-right or
                // down-left, down, down-right.
                const int s = dy < 0 ? 2 - dx : 6 + dx;
                if (level_[pixel + delta_[s]] == 0) continue;
                // Most border steps have background next to the pixel
                // before, where the search starts; the others are followed
                // when a piece leads to them.
                if (level_[pixel + delta_[s + 1]] != 0) continue;
                entering[x * 3 + dx + 1] = enter(pixel, s);
            }
        }
    }

    // Follows from `pixel`, reached from its neighbour in direction `s`,
    // until the step that leaves the band; returns the piece's index.
    int enter(int pixel, int s) {
        Piece piece{static_cast<int>(band_.steps.size()), 0, 0, 0, pixel, 0};
        const schar* i3 = level_ + pixel;
        cv::Point pt(pixel % step_, pixel / step_ + band_.firstRow - 1);
        for (;;) {
            const schar* i4;
            bool rightEdge;
            s = nextStep(i3, delta_, s, i4, rightEdge);
            const int from = static_cast<int>(i3 - level_), to = static_cast<int>(i4 - level_);
            band_.steps.push_back(from * 2 + rightEdge);
            piece.area += int64_t(pt.x) * kStep[s].y - int64_t(kStep[s].x) * pt.y;
            pt += kStep[s];
            piece.top = std::min(piece.top, from);
            if (to < step_ || to >= end_) {
                piece.exitFrom = from;
                piece.exitTo = to;
                break;
            }
            i3 = i4;
            s = (s + 4) & 7;
        }
        piece.end = static_cast<int>(band_.steps.size());
        band_.pieces.push_back(piece);
        return static_cast<int>(band_.pieces.size()) - 1;
    }

private:
    const schar* const level_;
    const int step_, end_;
    const int* const delta_;
    Band& band_;
};

// Where the step from `from` to `to` (offsets in band `band`'s image, `to`
// outside its rows) enters the next band: the slot of the entering table,
// the band, and the offset of `to` in that band's image.
struct Entry {
    int* slot;
    int band, pixel;
};

Entry entryOf(Frame& frame, int band, int from, int to) {
    const int step = frame.step;
    const int x = to % step, dx = from % step - x;
    if (to >= step) {  // into the band below, its first row
        return {&frame.boundaries[band].down[x * 3 + dx + 1], band + 1, step + x};
    }
    const Band& above = frame.bands[band - 1];
    return {&frame.boundaries[band - 1].up[x * 3 + dx + 1], band - 1, (above.endRow - above.firstRow) * step + x};
}

// The piece that this step enters, by global number, or -1.
int enteredPiece(Frame& frame, int band, int from, int to) {
    const Entry entry = entryOf(frame, band, from, to);
    return *entry.slot < 0 ? -1 : frame.join.first[entry.band] + *entry.slot;
}

// Pieces for the steps leaving a band that enter no piece yet, followed
// now: a border may take a step across solid pixels, where the entering
// pass starts none.
void followMissingPieces(Frame& frame) {
    std::vector<std::pair<int, int>> work;  // band, piece
    for (int b = 0; b < static_cast<int>(frame.bands.size()); ++b)
        for (int i = 0; i < static_cast<int>(frame.bands[b].pieces.size()); ++i) work.emplace_back(b, i);
    for (size_t k = 0; k < work.size(); ++k) {
        const Piece piece = frame.bands[work[k].first].pieces[work[k].second];  // a copy: the lists grow
        const Entry entry = entryOf(frame, work[k].first, piece.exitFrom, piece.exitTo);
        if (*entry.slot >= 0) continue;
        int s = 0;
        while (frame.delta[s] != piece.exitFrom - piece.exitTo) ++s;
        *entry.slot = PieceFollower(frame, frame.bands[entry.band]).enter(entry.pixel, s);
        work.emplace_back(entry.band, *entry.slot);
    }
}

// Joins the pieces into crossing borders.
void joinPieces(Frame& frame) {
    followMissingPieces(frame);
    Join& join = frame.join;
    const int bandCount = static_cast<int>(frame.bands.size());
    join.first.assign(bandCount + 1, 0);
    for (int b = 0; b < bandCount; ++b)
        join.first[b + 1] = join.first[b] + static_cast<int>(frame.bands[b].pieces.size());
    const int total = join.first[bandCount];
    join.next.assign(total, -1);
    join.previous.assign(total, -1);
    join.cycle.assign(total, -1);
    std::vector<const Piece*> pieces(total);
    std::vector<int> firstRow(total);
    for (int b = 0; b < bandCount; ++b)
        for (size_t i = 0; i < frame.bands[b].pieces.size(); ++i) {
            const Piece& piece = frame.bands[b].pieces[i];
            const int g = join.first[b] + static_cast<int>(i);
            const int next = enteredPiece(frame, b, piece.exitFrom, piece.exitTo);
            pieces[g] = &piece;
            firstRow[g] = frame.bands[b].firstRow;
            join.next[g] = next;
            join.previous[next] = g;  // one piece enters each: the steps can be undone
        }
    join.cycleLength.clear();
    join.startRow.clear();
    for (int g = 0; g < total; ++g) {
        if (join.cycle[g] >= 0) continue;
        const int id = static_cast<int>(join.cycleLength.size());
        int length = 0, top = std::numeric_limits<int>::max();
        int64_t area = 0;
        for (int h = g; join.cycle[h] < 0; h = join.next[h]) {
            join.cycle[h] = id;
            length += pieces[h]->end - pieces[h]->begin;
            top = std::min(top, pieces[h]->top / frame.step + firstRow[h] - 1);
            area += pieces[h]->area;
        }
        join.cycleLength.push_back(length);
        // An outer border (turning one way) starts in its top row, a hole
        // (turning the other) in the row below.
        join.startRow.push_back(top + (area > 0 ? 1 : 0));
    }
}

// Which crossing borders a band takes as started above it: those whose
// start row lies above it, or (a second scan) those the bands above started.
struct StartedAbove {
    const std::vector<char>* started;  // by crossing border, or null for the start rows
    int firstRow;

    bool operator()(const Join& join, int cycle) const {
        return started ? (*started)[cycle] != 0 : join.startRow[cycle] < firstRow;
    }
};

// What a band takes first.
StartedAbove firstGuess(const Band& band, BandStarts starts) {
    return {nullptr, starts == BandStarts::FromStartRows ? band.firstRow : 0};
}

class BandScan {
public:
    BandScan(Frame& frame, int band, ContourLengthRange keep)
        : frame_(frame),
          band_(frame.bands[band]),
          marks_(reinterpret_cast<schar*>(band_.image.data)),
          cols_(band_.image.cols - 2),
          step_(frame.step),
          index_(band),
          first_(frame.join.first[band]),
          keep_(keep) {}

    // The band's image must hold the 0 / 1 image.
    void run(StartedAbove above) {
        band_.starts.clear();
        band_.unknownExit = false;
        for (size_t i = 0; i < band_.pieces.size(); ++i)
            if (above(frame_.join, frame_.join.cycle[first_ + i])) markPiece(band_.pieces[i]);
        const int rows = band_.endRow - band_.firstRow;
        for (int y = 1; y <= rows; ++y) {
            const schar* row = marks_ + y * step_;
            for (int x = nextStart(row, 1, cols_); x <= cols_; x = nextStart(row, x + 1, cols_)) {
                const bool hole = row[x] == kBackground;
                const int startX = hole ? x - 1 : x;
                start(y * step_ + startX, cv::Point(startX - 1, y + band_.firstRow - 2), hole);
            }
        }
    }

private:
    void markPiece(const Piece& piece) {
        for (int k = piece.begin; k < piece.end; ++k) markStep(marks_, band_.steps[k]);
    }

    // Follows the border that starts at offset `pixel` (image point `pt`)
    // like the sequential tracer, marking its pixels, until it closes or
    // leaves the band; a border that leaves is a crossing one, and all its
    // pieces in the band are marked.
    void start(int pixel, cv::Point pt, bool hole) {
        points_.clear();
        const int* const delta = frame_.delta;
        const int end = (band_.endRow - band_.firstRow + 1) * step_;
        const schar* const i0 = marks_ + pixel;
        const schar* i1;
        int s = firstNeighbour(i0, delta, hole, i1);
        if (s == (hole ? 0 : 4)) {  // a lone pixel
            marks_[pixel] = kRightEdge;
            points_.push_back(pt);
        } else {
            const schar* i3 = i0;
            const schar* i4;
            int x = pt.x, y = pt.y;
            for (;;) {
                bool rightEdge;
                s = nextStep(i3, delta, s, i4, rightEdge);
                markPixel(marks_[i3 - marks_], rightEdge);
                appendAndStep(points_, x, y, s);
                if (i4 == i0 && i3 == i1) break;
                const int to = static_cast<int>(i4 - marks_);
                if (to < step_ || to >= end) {
                    leave(static_cast<int>(i3 - marks_), to);
                    return;
                }
                i3 = i4;
                s = (s + 4) & 7;
            }
        }
        const int length = static_cast<int>(points_.size());
        band_.starts.push_back({-1, 0, -1, {}});
        if (length > keep_.min && length < keep_.max) band_.starts.back().points.assign(points_.begin(), points_.end());
    }

    void leave(int from, int to) {
        const int next = enteredPiece(frame_, index_, from, to);
        if (next < 0) {
            band_.unknownExit = true;
            return;
        }
        const int cycle = frame_.join.cycle[next];
        band_.starts.push_back({cycle, static_cast<int>(points_.size()), next, {}});
        if (band_.byCycle.size() != band_.pieces.size()) sortByCycle();
        const auto less = [&](int piece, int c) { return frame_.join.cycle[first_ + piece] < c; };
        for (auto p = std::lower_bound(band_.byCycle.begin(), band_.byCycle.end(), cycle, less);
             p != band_.byCycle.end() && frame_.join.cycle[first_ + *p] == cycle; ++p)
            markPiece(band_.pieces[*p]);
    }

    void sortByCycle() {
        band_.byCycle.resize(band_.pieces.size());
        for (size_t i = 0; i < band_.byCycle.size(); ++i) band_.byCycle[i] = static_cast<int>(i);
        std::sort(band_.byCycle.begin(), band_.byCycle.end(), [&](int l, int r) {
            return frame_.join.cycle[first_ + l] < frame_.join.cycle[first_ + r];
        });
    }

    Frame& frame_;
    Band& band_;
    schar* const marks_;
    const int cols_, step_;
    const int index_, first_;
    const ContourLengthRange keep_;
    std::vector<cv::Point> points_;
};

// Step 4: every band whose borders from above were taken wrongly scanned
// again with those the bands above started.
void checkBands(const cv::Mat& binary, Frame& frame, ContourLengthRange keep, BandStarts starts) {
    std::vector<char> started(frame.join.cycleLength.size(), 0);
    for (int b = 0; b < static_cast<int>(frame.bands.size()); ++b) {
        Band& band = frame.bands[b];
        const StartedAbove guess = firstGuess(band, starts);
        bool right = true;
        for (size_t i = 0; i < band.pieces.size() && right; ++i) {
            const int cycle = frame.join.cycle[frame.join.first[b] + i];
            right = guess(frame.join, cycle) == (started[cycle] != 0);
        }
        if (!right) {
            frameBand(binary, band);
            BandScan(frame, b, keep).run({&started, band.firstRow});
        }
        for (const Start& s : band.starts)
            if (s.cycle >= 0) started[s.cycle] = 1;
    }
}

// The points of a crossing border from its start: the rest of the piece it
// started in, the pieces after it, then the beginning of that piece.
std::vector<cv::Point> crossingPoints(const Frame& frame, const Start& start) {
    const Join& join = frame.join;
    std::vector<cv::Point> points(join.cycleLength[start.cycle]);
    cv::Point* out = points.data();
    const int step = frame.step;
    auto bandOf = [&](int g) {
        return static_cast<int>(std::upper_bound(join.first.begin(), join.first.end(), g) - join.first.begin()) - 1;
    };
    auto pieceOf = [&](int g) -> const Piece& {
        const int b = bandOf(g);
        return frame.bands[b].pieces[g - join.first[b]];
    };
    // Steps [from, to) of piece g.
    auto append = [&](int g, int from, int to) {
        if (from == to) return;
        const int b = bandOf(g);
        const Band& band = frame.bands[b];
        const int* steps = band.steps.data() + band.pieces[g - join.first[b]].begin;
        // One division for the first pixel; the others are a step apart.
        int offset = steps[from] >> 1;
        int x = offset % step - 1, y = offset / step + band.firstRow - 2;
        *out++ = cv::Point(x, y);
        for (int k = from + 1; k < to; ++k) {
            const int next = steps[k] >> 1, move = next - offset;
            const int dy = move > 1 ? 1 : move < -1 ? -1 : 0;
            x += move - dy * step;
            y += dy;
            *out++ = cv::Point(x, y);
            offset = next;
        }
    };
    const int startPiece = join.previous[start.nextPiece];
    const int startLength = pieceOf(startPiece).end - pieceOf(startPiece).begin;
    append(startPiece, startLength - start.headLength, startLength);
    for (int g = start.nextPiece; g != startPiece; g = join.next[g]) append(g, 0, pieceOf(g).end - pieceOf(g).begin);
    append(startPiece, 0, startLength - start.headLength);
    return points;
}

// `count` bands of rows over `binary`, their lists emptied.
void setBands(const cv::Mat& binary, int count, Frame& frame) {
    frame.step = binary.cols + 2;
    for (int s = 0; s < 8; ++s) frame.delta[s] = frame.delta[s + 8] = kStep[s].y * frame.step + kStep[s].x;
    frame.bands.resize(count);
    frame.boundaries.resize(count - 1);
    for (int b = 0; b < count; ++b) {
        const Block rows = staticBlock(binary.rows, count, b);
        Band& band = frame.bands[b];
        band.firstRow = rows.begin + 1;
        band.endRow = rows.end + 1;
        band.steps.clear();
        band.pieces.clear();
        band.byCycle.clear();
        band.starts.clear();
    }
}

// Kept points of crossing borders worth a thread of their own when the
// contours are handed out.
constexpr double kMinCrossingPointsPerThread = 20000;

// Every band's borders in the order of their starts, last found first: the
// crossing ones put together from their pieces on a team when many are kept.
std::vector<std::vector<cv::Point>> collectContours(Frame& frame, ContourLengthRange keep, int team,
                                                    const FailureReport& report) {
    std::vector<const Start*> crossing;  // kept ones
    std::vector<int> slots;
    std::vector<std::vector<cv::Point>> found;
    double crossingPointCount = 0;
    for (Band& band : frame.bands)
        for (Start& start : band.starts) {
            const int length = start.cycle < 0 ? -1 : frame.join.cycleLength[start.cycle];
            if (start.cycle >= 0 && length > keep.min && length < keep.max) {
                crossing.push_back(&start);
                slots.push_back(static_cast<int>(found.size()));
                crossingPointCount += length;
            }
            found.push_back(std::move(start.points));
        }
    forEachInBlocks<char>(static_cast<int>(crossing.size()),
                          teamFor(crossingPointCount, kMinCrossingPointsPerThread, team), report,
                          [&](int i, char&) { found[slots[i]] = crossingPoints(frame, *crossing[i]); });
    std::reverse(found.begin(), found.end());
    return found;
}

}  // namespace

std::vector<std::vector<cv::Point>> traceContoursInBands(const cv::Mat& binary, int bandCount, ContourLengthRange keep,
                                                         BandStarts starts) {
    const int bands = std::max(1, std::min(binary.rows, bandCount));
    if (binary.type() != CV_8UC1 || binary.empty() || bands == 1) return traceContours(binary, keep, 1);
    // At most the full team, each member a block of bands.
    const int team = teamFor(bands, 1);
    // Kept per thread from call to call: fresh frame-sized buffers cost the
    // system's page faults and zeroing on every frame. (A reference, so
    // that the bands' threads use this thread's buffers.)
    thread_local Frame perThread;
    Frame& frame = perThread;
    setBands(binary, bands, frame);
    const FailureReport report{"detail::traceContours", "unknown exception in the contour search"};
    forEachInBlocks<char>(bands, team, report, [&](int b, char&) {
        Band& band = frame.bands[b];
        frameBand(binary, band);
        PieceFollower follower(frame, band);
        if (b > 0) follower.enterFrom(1, -1, frame.boundaries[b - 1].down);
        if (b < bands - 1) follower.enterFrom(band.endRow - band.firstRow, 1, frame.boundaries[b].up);
    });
    joinPieces(frame);
    forEachInBlocks<char>(bands, team, report, [&](int b, char&) {
        BandScan(frame, b, keep).run(firstGuess(frame.bands[b], starts));
    });
    checkBands(binary, frame, keep, starts);
    for (const Band& band : frame.bands)
        if (band.unknownExit) return traceContours(binary, keep, 1);
    return collectContours(frame, keep, team, report);
}

std::vector<std::vector<cv::Point>> traceContours(const cv::Mat& binary, ContourLengthRange keep, int maxThreads) {
    if (binary.type() == CV_8UC1 && !binary.empty()) {
        const int team = std::min(binary.rows, teamFor(double(binary.total()), kMinPixelsPerBand, maxThreads));
        if (team > 1) return traceContoursInBands(binary, team, keep);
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
