// traceContours on bands of rows, on several threads, with the one-thread
// tracer's result.
#include <algorithm>
#include <cstdint>

#include "detect/bandframe.h"
#include "detect/contours.h"
#include "detect/contourtracer.h"
#include "support/parallel.h"

namespace velmo {
namespace detail {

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

namespace {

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
        std::sort(band_.byCycle.begin(), band_.byCycle.end(),
                  [&](int l, int r) { return frame_.join.cycle[first_ + l] < frame_.join.cycle[first_ + r]; });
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
    if (binary.type() != CV_8UC1 || binary.empty() || bands == 1) return traceContoursOnOneThread(binary, keep);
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
        frameBand(binary, frame.bands[b]);
        followEnteringPieces(frame, b);
    });
    joinPieces(frame);
    forEachInBlocks<char>(bands, team, report,
                          [&](int b, char&) { BandScan(frame, b, keep).run(firstGuess(frame.bands[b], starts)); });
    checkBands(binary, frame, keep, starts);
    for (const Band& band : frame.bands)
        if (band.unknownExit) return traceContoursOnOneThread(binary, keep);
    return collectContours(frame, keep, team, report);
}

}  // namespace detail
}  // namespace velmo
