// Why a candidate that was read was not reported: recorded cheaply while
// reading, put into words only when a caller asks for the debug output.
#ifndef VELMO_DETECT_REFUSALS_H
#define VELMO_DETECT_REFUSALS_H

#include <string>

#include "codes/codebook.h"
#include "detect/cellreader.h"

namespace velmo {
namespace detail {

enum class RefusalKind {
    NotDecoded,       ///< no id (see verdict and cells)
    MarginLow,        ///< an id, read less clearly than minMargin
    IdNotAllowed,     ///< an id outside allowedIds
    Duplicate,        ///< an id another, larger candidate also read
    NearBorder,       ///< a corner in the image border band
    TurnAmbiguousId,  ///< an id whose code repeats under a turn (isTurnAmbiguous), not asked for
    MirrorAmbiguousId,  ///< an id whose code is its own mirror image (isMirrorAmbiguous), not asked for
    BulgingSide,      ///< an id, its outline's sides not straight (TrustRefusal::BulgingSide)
    BorderNotOneCell  ///< an id, its border not one cell thick (TrustRefusal::BorderNotOneCell)
};

struct Refusal {
    RefusalKind kind = RefusalKind::NotDecoded;
    bool fromCells = false;  ///< read from its cells in the grey image (else from the canonical view)
    CellVerdict verdict = CellVerdict::Marker;  ///< the cell reader's, when fromCells
    int id = -1;
    double margin = 0;
    CellBits cells = 0;  ///< the data cells read, when fromCells
};

/// The refusal in a few words, e.g. "border not dark" or "no code within
/// reach: nearest id 17, 3 cells differ"; `minMargin` is the bound a low
/// margin fell under, `codebook` the ids a read could give (none for the
/// canonical view's reader).
std::string refusalReason(const Refusal& refusal, const Codebook* codebook, double minMargin);

}  // namespace detail
}  // namespace velmo

#endif
