// Decoding of read data cells against a list of ids, with correction of
// misread cells up to what the list's separation allows.
#ifndef VELMO_DETAIL_CODEBOOK_H
#define VELMO_DETAIL_CODEBOOK_H

#include <algorithm>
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

/// `bits` as seen in a mirror: each row reversed (cell (y, x) to (y, 4 - x)).
/// Every mirror image of a code is this one turned.
CellBits mirrorCells(CellBits bits);

/// CellBits of a 5 x 5 bit matrix, or of the data area of a 7 x 7 cell
/// matrix (its border is not looked at); any non-zero element is white.
/// Throws cv::Exception for another size or a type other than CV_8UC1.
CellBits cellBitsOf(const cv::Mat& cells);

/// What a decode found.
/// Fewest differing data cells between id a and any quarter turn of id b.
int pairDistance(int a, int b);

/// Fewest differing data cells between an id and its own quarter and half turns.
int selfDistance(int id);

/// Fewest differing data cells between id a and any turn of the mirror
/// image of id b (a == b: how far an id lies from its own mirror images).
int mirrorDistance(int a, int b);

/// True for an id whose code repeats under a quarter or half turn: its
/// reference corner, and any pose from it, cannot be told.
inline bool isTurnAmbiguous(int id) { return selfDistance(id) == 0; }

/// True for an id whose code is its own mirror image in some turn: a view of
/// it in a mirror reads as the id itself, with the corners in the wrong
/// order, so neither whether it was seen in a mirror nor a pose can be told.
inline bool isMirrorAmbiguous(int id) { return mirrorDistance(id, id) == 0; }

/// What a codebook makes of a read that matches the mirror image of a code
/// of its list (a marker seen in a mirror, through a selfie camera or in a
/// transposed image) better than any code itself.
enum class MirrorRule {
    Ignore,  ///< mirror images are not looked at: the read decodes as it would
    Refuse,  ///< no id
    Read     ///< the id of the mirrored code, flagged CodeMatch::mirrored
};

struct CodeMatch {
    int id = -1;             ///< -1 when nothing matched
    int rotations = 0;       ///< clockwise quarter turns that bring the read cells into reference orientation
    int correctedCells = 0;  ///< data cells that were read wrong and corrected
    CellBits corrected = 0;  ///< those cells, in the orientation of the read cells
    /// The read is the mirror image of the id's code: `rotations` turn it
    /// into the mirrored code (mirrorCells of the code), and the printed
    /// corners run the other way round (see MirrorRule::Read).
    bool mirrored = false;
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
    /// Throws as idSetDistance does. With MirrorRule::Read, corrections are
    /// also bounded by mirrorSeparation, so that a corrected read can never
    /// choose between a code and a mirror image; with Refuse they are not
    /// (a read nearer to a mirror image is refused, one as near is read).
    explicit Codebook(const std::vector<int>& ids, MirrorRule mirrors = MirrorRule::Ignore);

    /// The ids of velmo::separatedIds(distance, IdSeparation::TurnsOnly), built once per process.
    static const Codebook& separated(int distance);

    int separation() const { return separation_; }
    int correctable() const {
        const int d = mirrors_ == MirrorRule::Read ? std::min(separation_, mirrorSeparation_) : separation_;
        return d > 1 ? (d - 1) / 2 : 0;
    }
    /// Fewest differing cells between a code of the list and any turn of
    /// any mirrored code of the list, its own included; 26 when empty or
    /// with MirrorRule::Ignore (not computed).
    int mirrorSeparation() const { return mirrorSeparation_; }
    MirrorRule mirrors() const { return mirrors_; }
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
    MirrorRule mirrors_;
    std::vector<CellBits> mirroredCodes_;    // mirrorCells(codes_[i]), with a MirrorRule other than Ignore
    std::vector<ExactMatch> mirroredExact_;  // as exact_, for mirroredCodes_
    int mirrorSeparation_ = 26;

    static std::vector<ExactMatch> exactTable(const std::vector<CellBits>& codes);
    CodeMatch match(const std::vector<ExactMatch>& table, const std::vector<CellBits>& codes, CellBits read,
                    int allowed) const;
};

}  // namespace detail
}  // namespace velmo

#endif
