#include "markergeometry.h"

#include <opencv2/imgproc.hpp>

namespace velmo {

MarkerGeometry::MarkerGeometry(int side_)
    : side(side_), cell(side_ / kGridCells), farBorder(side_ - (kGridCells - 1) * (side_ / kGridCells)) {}

cv::Rect MarkerGeometry::dataCell(int row, int col) const { return {(col + 1) * cell, (row + 1) * cell, cell, cell}; }

cv::Point MarkerGeometry::labelOrigin() const { return {0, side - side / 40}; }

// Single precision as the label has always been drawn; a double-precision
// scale would round a few large labels to another text height.
double MarkerGeometry::labelScale() const { return 0.15f * (static_cast<float>(side) / 100.f); }

int MarkerGeometry::labelFont() { return cv::FONT_HERSHEY_TRIPLEX; }

std::string MarkerGeometry::labelText(int id) { return "#" + std::to_string(id); }

}  // namespace velmo
