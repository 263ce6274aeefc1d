#ifndef VELMO_DETAIL_BOARDLAYOUT_H
#define VELMO_DETAIL_BOARDLAYOUT_H

// Internal: a board layout as corner coordinates in metres.

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "board.h"

namespace velmo {
namespace detail {

struct LayoutMarker {
    int id;
    /// Top-left, top-right, bottom-right, bottom-left as printed, metres, z = 0.
    std::array<cv::Point3d, 4> corners;
};

/**
 * The board's markers in metres: a METERS board as it is (metresPerPixel
 * must be 0), a PIX board times metresPerPixel (which must be positive and
 * finite). Throws cv::Exception (cv::Error::StsBadArg, function `function`)
 * for a board without unit, a wrong scale, a marker without exactly four
 * corners, a corner off the plane z = 0 or a non-finite corner.
 */
std::vector<LayoutMarker> layoutInMetres(const BoardConfiguration& board, double metresPerPixel,
                                         const char* function);

/// Side of a layout marker (mean of its four sides), metres.
double sideOf(const LayoutMarker& m);

}  // namespace detail
}  // namespace velmo

#endif
