// Reading the 7 x 7 cells of a candidate quadrilateral from the grey image.
#ifndef VELMO_DETAIL_CELLREADER_H
#define VELMO_DETAIL_CELLREADER_H

#include <array>
#include <cstdint>

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

/// Why a candidate is or is not a marker, as the cell reader sees it.
enum class CellVerdict {
    Marker,            ///< dark border, light surround, clear cells: decode it
    OutsideImage,      ///< some cell lies outside the image
    LowContrast,       ///< light and dark cells less apart than minContrast
    BorderNotDark,     ///< a border cell reads light (a thin ring, a frame, a wrong quad)
    SurroundNotLight,  ///< the ring just outside is not light (a plate, the inside of a ring)
    DataNotLight,      ///< the lightest cells are far darker than the surround (a blob)
    /// Seen before the cells are read (surroundLighterThanBorder): the
    /// surround no lighter than the border (the inside of a marker or of a dark shape)
    SurroundDarkerThanBorder
};

const char* verdictName(CellVerdict verdict);

struct CellReaderOptions {
    /// Samples per cell along each axis, spread evenly over the central
    /// `sampleSpan` of the cell (fraction of the cell side). Default 3 over 0.5.
    int samplesPerCell = 3;
    double sampleSpan = 0.5;
    /// Smallest difference between the light and the dark cell levels, grey levels. Default 12.
    double minContrast = 12;
    /// Where the surround is sampled: this many cells outside the edge. Default 0.6.
    double surroundOffset = 0.6;
    /// Smallest share of surround samples that must read light. Default 0.75: a
    /// chessboard square's dark neighbours touch only the corners.
    double minLightSurround = 0.75;
    /// The light cells must reach this share of the way from the dark level to
    /// the surround's level. Default 0.35.
    double minDataLightness = 0.35;
    /// Share of the difference from the mean of its four neighbours added to
    /// each cell mean before it is judged: undoes the spread of blur into
    /// neighbouring cells. 0 turns it off. Default 0.5.
    double neighbourCorrection = 0.5;
    /// Border cells allowed to read light. Default 0.
    int maxLightBorderCells = 0;
};

struct CellReading {
    CellVerdict verdict = CellVerdict::OutsideImage;
    cv::Mat cells;             ///< 7 x 7 CV_8UC1, 1 = light cell (border included)
    cv::Mat means;             ///< 7 x 7 CV_32F, each cell's sample mean after the neighbour correction
    double threshold = 0;      ///< split between dark and light (Otsu over all cell and surround samples)
    double darkLevel = 0;      ///< mean of the dark cells (of `means`, so after the neighbour correction)
    double lightLevel = 0;     ///< mean of the light cells (likewise)
    double surroundLevel = 0;  ///< mean of the surround samples inside the image
    /// Share of the surround samples inside the image that read light (1 with none inside).
    double lightSurroundShare = 0;
    /// The weakest cell's distance from the threshold, as a fraction of half
    /// the light-dark contrast: 1 for cells at their class levels, 0 on the threshold.
    double margin = 0;
    /// 7 x 7 CV_32F, each cell's distance from the threshold in the same unit.
    cv::Mat cellMargins;
};

/**
 * True when every data cell set in `corrected` (bit 5 y + x for data cell
 * (y, x), in the orientation the cells were read in) has a margin below
 * `maxMargin`: a cell misread through blur or noise lies near the threshold,
 * while a cell printed wrong (a near-miss pattern, another code) is as clear
 * as the others, and correcting it would make a false marker.
 */
bool correctedCellsAreWeak(const CellReading& reading, uint32_t corrected, double maxMargin = 0.35);

/**
 * Samples each cell of the quadrilateral `corners` (the marker's outer
 * corners in image pixels, clockwise, pixel centres at integer coordinates)
 * at sub-pixel points mapped through the quadrilateral's homography, with
 * bilinear interpolation of the 8-bit grey image, and judges the result. The
 * threshold comes from the candidate's own cells, so the reading holds under
 * uneven light and blur. Corners need not be exact: half a pixel inside the
 * true edge (contour corners) reads the same.
 */
CellReading readCells(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners,
                      const CellReaderOptions& options = CellReaderOptions());

/**
 * A quick look at a candidate before readCells, at one sample per border
 * cell (its centre) and at the surround samples readCells takes: the share
 * of the surround samples inside the image that are lighter than the mean
 * of the border samples. A marker shows a light surround around its dark
 * border, near 1; the outline of a marker's light data cells, the most
 * common candidate of a dense frame, has the marker's dark border for its
 * surround and light cells in its own border ring, near 0. 1 when a border
 * centre or every surround sample lies outside the image: readCells decides.
 */
double surroundLighterThanBorder(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners,
                                 const CellReaderOptions& options = CellReaderOptions());

}  // namespace detail
}  // namespace velmo

#endif
