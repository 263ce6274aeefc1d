/*
 * Words a recorded refusal for debug output. Kinds that carry an id are answered at once from the
 * record; a candidate without one is explained by the cell reader's verdict, and where that names
 * no fault, by a search of the codebook for the closest code.
 */
#include "detect/refusals.h"

#include <bitset>
#include <cstdio>

namespace velmo {
namespace detail {

namespace {

std::string twoDecimals(double v) {
    char text[32];
    // Rounding can make a margin look equal to its bound: 0.298 under 0.30 prints as 0.30 for
    // both.
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

std::string verdictReason(CellVerdict verdict) {
    switch (verdict) {
        case CellVerdict::OutsideImage:
            return "part of it lies outside the image";
        case CellVerdict::LowContrast:
            return "too little contrast between its light and dark cells";
        case CellVerdict::BorderNotDark:
            return "border not dark all round (not one cell thick)";
        case CellVerdict::SurroundNotLight:
            return "surround not light";
        case CellVerdict::DataNotLight:
            return "no light cells (a dark blob)";
        case CellVerdict::SurroundDarkerThanBorder:
            return "surround darker than its border";
        case CellVerdict::Marker:
            break;
    }
    // Empty means the cells passed as a marker, which sends refusalReason on to nearestCode.
    return "";
}

// The id whose code, in some quarter turn, differs from `cells` in the fewest cells.
std::string nearestCode(CellBits cells, const Codebook& codebook) {
    // The data cells are 5 x 5, so at most 25 can differ and 26 loses to the first code compared;
    // best stays -1 only for a codebook without ids.
    int best = -1, fewest = 26;
    for (int id : codebook.ids()) {
        CellBits code = codeBits(id);
        for (int turn = 0; turn < 4; ++turn, code = turnClockwise(code)) {
            // XOR leaves a set bit for each cell that disagrees, and the count is the distance.
            const int differ = static_cast<int>(std::bitset<32>(code ^ cells).count());
            // Strictly fewer, so on a tie the id listed first in the codebook is kept.
            if (differ < fewest) {
                fewest = differ;
                best = id;
            }
        }
    }
    if (best < 0) return "no code within reach";
    return "no code within reach: nearest id " + std::to_string(best) + ", " + std::to_string(fewest) +
           (fewest == 1 ? " cell differs" : " cells differ");
}

}  // namespace

std::string refusalReason(const Refusal& r, const Codebook* codebook, double minMargin) {
    switch (r.kind) {
        case RefusalKind::MarginLow:
            return "id " + std::to_string(r.id) + " read with margin " + twoDecimals(r.margin) + ", under the bound " +
                   twoDecimals(minMargin);
        case RefusalKind::IdNotAllowed:
            return "id " + std::to_string(r.id) + " not allowed";
        case RefusalKind::Duplicate:
            return "id " + std::to_string(r.id) + " also read from a larger candidate";
        case RefusalKind::NearBorder:
            return "id " + std::to_string(r.id) + " too near the image border";
        case RefusalKind::TurnAmbiguousId:
            return "id " + std::to_string(r.id) + " repeats its code under a turn (its orientation cannot be told)";
        case RefusalKind::MirrorAmbiguousId:
            return "id " + std::to_string(r.id) + " is its own mirror image (whether it is mirrored cannot be told)";
        case RefusalKind::BulgingSide:
            return "id " + std::to_string(r.id) + " read, but a side of its outline bulges";
        case RefusalKind::BorderNotOneCell:
            return "id " + std::to_string(r.id) + " read, but its border is not one cell thick";
        // Leaves the switch for the explanation below, as no id was recorded to name.
        case RefusalKind::NotDecoded:
            break;
    }
    // The verdict and cells are set only for a read from cells, so this test must come before
    // either is used.
    if (!r.fromCells || !codebook) return "its view decodes to no id";
    const std::string verdict = verdictReason(r.verdict);
    return verdict.empty() ? nearestCode(r.cells, *codebook) : verdict;
}

}  // namespace detail
}  // namespace velmo
