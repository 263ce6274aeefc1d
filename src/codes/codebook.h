// Decoding of read data cells against a list of ids, with correction of
// misread cells up to what the list's separation allows.
#ifndef VELMO_DETAIL_CODEBOOK_H
#define VELMO_DETAIL_CODEBOOK_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

/// 25 data cells as bits: cell (y, x) of the 5 x 5 data area is bit 5 y + x, 1 = white.
using CellBits = uint32_t;

/// The code of an id as CellBits (from FiducidalMarkers::getMarkerMat).
CellBits codeBits(int id);

/// `bits` turned one quarter turn clockwise (the turn of FiducidalMarkers).
CellBits turnClockwise(CellBits bits);

/// CellBits of a 5 x 5 bit matrix, or of the data area of a 7 x 7 cell
/// matrix (its border is not looked at); any non-zero element is white.
/// Throws cv::Exception for another size or a type other than CV_8UC1.
CellBits cellBitsOf(const cv::Mat& cells);

/// What a decode found.
/// Fewest differing data cells between id a and any quarter turn of id b.
int pairDistance(int a, int b);

/// Fewest differing data cells between an id and its own quarter and half turns.
int selfDistance(int id);

struct CodeMatch {
    int id = -1;             ///< -1 when nothing matched
    int rotations = 0;       ///< clockwise quarter turns that bring the read cells into reference orientation
    int correctedCells = 0;  ///< data cells that were read wrong and corrected
    CellBits corrected = 0;  ///< those cells, in the orientation of the read cells
};

/**
 * The codes of a list of ids in all four turns, and the list's separation
 * (velmo::idSetDistance). decode corrects at most
 * min(maxCorrected, (separation - 1) / 2) cells, so a correction can never
 * choose between two ids or two rotations: for a list that is not
 * separated (every id, say) only an exact match is accepted.
 * Immutable after construction: one codebook may serve several threads.
 */
class Codebook {
public:
    /// Throws as idSetDistance does.
    explicit Codebook(const std::vector<int>& ids);

    /// The ids of velmo::separatedIds(distance), built once per process.
    static const Codebook& separated(int distance);

    int separation() const { return separation_; }
    int correctable() const { return separation_ > 1 ? (separation_ - 1) / 2 : 0; }
    const std::vector<int>& ids() const { return ids_; }

    CodeMatch decode(CellBits read, int maxCorrected) const;
    /// True when the code of some id of the list, in some turn, equals
    /// `read` or `read` with one of the cells of `flippable` changed.
    bool hasCodeNear(CellBits read, CellBits flippable) const;
    /// As above for a 5 x 5 bit matrix or 7 x 7 cell matrix (see cellBitsOf).
    CodeMatch decode(const cv::Mat& cells, int maxCorrected) const { return decode(cellBitsOf(cells), maxCorrected); }

private:
    std::vector<int> ids_;
    std::vector<CellBits> codes_;  // code of ids_[i]
    struct ExactMatch {
        CellBits read;  // a read that equals code `index` after `rotations` quarter turns
        int index;
        int rotations;
    };
    std::vector<ExactMatch> exact_;  // by read, then index and rotations: the search order
    int separation_;
};

}  // namespace detail
}  // namespace velmo

#endif
