#ifndef VELMO_MARKERGEOMETRY_H
#define VELMO_MARKERGEOMETRY_H

/// \file
/// The layout of a printed marker image: MarkerGeometry.

#include <string>

#include <opencv2/core.hpp>

namespace velmo {

/**
 * The layout of a printed marker of `side` pixels, as
 * FiducidalMarkers::createMarkerImage draws it and the printing tools
 * reproduce it: a 7 x 7 grid of cells of side / 7 pixels from the top-left
 * corner, whose outer ring is the black border; the bottom and right border
 * take what is left over, so they are wider than a cell unless side is a
 * multiple of 7. The optional label "#<id>" sits in the bottom border.
 *
 *   const velmo::MarkerGeometry g(140);   // cell 20, far border 20
 *   cv::Rect firstDataCell = g.dataCell(0, 0);   // (20, 20, 20, 20)
 */
struct MarkerGeometry {
    static constexpr int kGridCells = 7;   ///< cells along a side, border included
    static constexpr int kDataCells = 5;   ///< data cells along a side
    static constexpr int kLabelGrey = 30;  ///< grey level of the label

    /// The geometry of a marker of `side` pixels (at least 7 for cells of a
    /// pixel or more).
    explicit MarkerGeometry(int side);

    int side;       ///< pixels along a side
    int cell;       ///< side / 7: pixels along a cell side
    int farBorder;  ///< side - 6 * cell: width of the bottom and right border

    /// The pixels of data cell (row, col), each 0 to 4, in the marker image.
    cv::Rect dataCell(int row, int col) const;

    /// Bottom-left corner of the label text: (0, side - side / 40).
    cv::Point labelOrigin() const;
    /// Font scale of the label: 0.15 x side / 100, in single precision.
    double labelScale() const;
    /// Font of the label: cv::FONT_HERSHEY_TRIPLEX, thickness 1.
    static int labelFont();
    /// The label of marker `id`: "#<id>".
    static std::string labelText(int id);
};

}  // namespace velmo

#endif
