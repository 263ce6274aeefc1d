#ifndef VELMO_DETAIL_BOARDLAYOUT_H
#define VELMO_DETAIL_BOARDLAYOUT_H

// Internal: a board layout as corner coordinates in metres.

#include <array>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

struct LayoutMarker {
    int id;
    /// Top-left, top-right, bottom-right, bottom-left as printed, metres, z = 0.
    std::array<cv::Point3d, 4> corners;
};

/// Metres per layout unit of a board whose unit is `unit` (-1 none, 0
/// pixels, 1 metres): 1 for metres (metresPerPixel must be 0), metresPerPixel
/// for pixels (positive and finite). Throws cv::Exception (StsBadArg,
/// function `function`) otherwise.
double layoutScale(int unit, double metresPerPixel, const char* function);

/// One marker of the layout, its corners times `scale`. Throws cv::Exception
/// (StsBadArg, function `function`) unless there are four finite corners on
/// the plane z = 0.
LayoutMarker layoutMarker(int id, const std::vector<cv::Point3f>& corners, double scale, const char* function);

/**
 * The markers of `board` in metres: any list of markers, each a list of
 * cv::Point3f corners with an `id`, that has an `mInfoType` unit (as a
 * board layout has), scaled by layoutScale and checked by layoutMarker.
 */
template <typename Board>
std::vector<LayoutMarker> layoutInMetres(const Board& board, double metresPerPixel, const char* function) {
    const double scale = layoutScale(board.mInfoType, metresPerPixel, function);
    std::vector<LayoutMarker> layout;
    layout.reserve(board.size());
    for (const auto& marker : board) layout.push_back(layoutMarker(marker.id, marker, scale, function));
    return layout;
}

/// Side of a layout marker (mean of its four sides), metres.
double sideOf(const LayoutMarker& m);

}  // namespace detail
}  // namespace velmo

#endif
