#ifndef VELMO_DETECT_BANDFRAME_H
#define VELMO_DETECT_BANDFRAME_H

// The records of the banded tracer (bandedcontours.cpp) and the following
// and joining of the pieces of borders that cross from band to band
// (bandpieces.cpp).

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "detect/borderfollowing.h"

namespace velmo {
namespace detail {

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
inline void frameBand(const cv::Mat& binary, Band& band) { frameRows(binary, band.firstRow, band.endRow, band.image); }

/// Band `b` follows, from each step that enters it from the band above or
/// below, the piece of border inside its rows up to the step that leaves.
void followEnteringPieces(Frame& frame, int b);

/// The piece of band `band` that the step from offset `from` to `to` of
/// its image enters, or -1.
int enteredPiece(Frame& frame, int band, int from, int to);

/// Joins the pieces, leaving step to entering step, into the cycles of the
/// crossing borders (Frame::join).
void joinPieces(Frame& frame);

/// The points of a crossing border, from its start, put together from its pieces.
std::vector<cv::Point> crossingPoints(const Frame& frame, const Start& start);

}  // namespace detail
}  // namespace velmo

#endif
