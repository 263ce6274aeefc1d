#include <algorithm>

#include "detect/bandframe.h"

namespace velmo {
namespace detail {

namespace {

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
}  // namespace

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

void followEnteringPieces(Frame& frame, int b) {
    Band& band = frame.bands[b];
    PieceFollower follower(frame, band);
    if (b > 0) follower.enterFrom(1, -1, frame.boundaries[b - 1].down);
    if (b < static_cast<int>(frame.bands.size()) - 1)
        follower.enterFrom(band.endRow - band.firstRow, 1, frame.boundaries[b].up);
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

}  // namespace detail
}  // namespace velmo
