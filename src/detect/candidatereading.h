#ifndef VELMO_DETAIL_CANDIDATEREADING_H
#define VELMO_DETAIL_CANDIDATEREADING_H

#include <functional>

#include <opencv2/core.hpp>

#include "detect/candidate.h"
#include "detect/cellreader.h"
#include "codes/codebook.h"

namespace velmo {
namespace detail {

/// Identifies a square canonical view: the id, or -1 when the view is no
/// marker, and for an id the clockwise quarter turns that bring the view
/// into reference orientation. Called concurrently from several threads.
using IdFunction = std::function<int(const cv::Mat& view, int& rotations)>;

/// What reading one candidate gave.
struct CandidateRead {
    int id = -1;        ///< the marker id, or -1 when the candidate is no marker
    int rotations = 0;  ///< for an id: clockwise quarter turns into reference orientation
    double margin = 0;  ///< for an id: how clearly it was read, 0 to 1 (see readMargin)
};

/// How the canonical view samples the image.
enum class ViewSampling {
    /// The classic view: `corners` onto the centres of the view's corner
    /// pixels, nearest neighbour (canonicalView).
    Nearest,
    /// `corners` taken as the centres of the marker's outermost dark pixels,
    /// so the marker spans half a pixel more on every side (the printed
    /// edge); each cell of the view shows the central half of its marker
    /// cell, sampled bilinearly. Cells of markers under 16 pixels land where
    /// they are instead of up to a third of a cell off, and the blur at
    /// their edges does not tip their count.
    LinearEdge
};

/**
 * Reads the candidate at `corners` of the 8-bit grey image `grey`: its
 * canonical view of viewSide x viewSide pixels (into the caller's scratch
 * `view`), identified by `identify` (identifyMarkerView binarises the view
 * in place); for an id (anything but -1) also its rotations and the read
 * margin of the view as `identify` left it. Reads `grey` only
 * and keeps no state, so it runs concurrently on one image with one `view`
 * per thread. The one place where a candidate is read: a better reader
 * replaces it here.
 */
CandidateRead readCandidate(const cv::Mat& grey, const Corners& corners, int viewSide, ViewSampling sampling,
                            const IdFunction& identify, cv::Mat& view);

/// What reading one candidate's cells from the grey image gave.
struct CellRead {
    int id = -1;             ///< the marker id, or -1 when the candidate is no marker
    int rotations = 0;       ///< for an id: clockwise quarter turns into reference orientation
    double margin = 0;       ///< for an id: the weakest uncorrected cell's margin (CellReading::margin)
    int correctedCells = 0;  ///< for an id: data cells read wrong and corrected
    bool mirrored = false;   ///< for an id: read as a mirrored code (CodeMatch::mirrored)
    /// For an id read at the corners found on the edges (refineEdgeCorners):
    /// those corners, clockwise as given, so that they need not be found again.
    Corners edgeCorners{};
    bool edgeRefined = false;
    /// With edgeRefined: the edge fit's residual (EdgeCorners::residualRms).
    double edgeResidual = 0;
    /// With edgeRefined: the edges' width (EdgeCorners::edgeWidth).
    double edgeWidth = 0;
    /// The first read found a light surround, contrast and light data cells,
    /// the border dark or misread (CellVerdict::Marker or BorderNotDark).
    bool looksLikeMarker = false;
    /// The cell reader's verdict on the first read.
    CellVerdict verdict = CellVerdict::Marker;
    /// The data cells of the last read (CellBits, 1 = light) and those of
    /// them read close to the threshold (margin below 0.35).
    CellBits cells = 0;
    CellBits weakCells = 0;
};

/// True when `id`'s code, in some quarter turn, differs from the read cells
/// in at most one cell and only in a weak one: a second reader's id that
/// the grey cells agree with.
bool agreesWithCells(const CellRead& read, int id);

/**
 * Reads the candidate at `corners` (clockwise, as the outline gives them) of
 * the 8-bit grey image from its cells (readCells) and decodes them exactly
 * against `codebook`. When that fails on something that looks like a marker
 * (a marker verdict, or a border cell read light, as a blurred small marker
 * or corners off by a pixel give), the corners are found on the edges and
 * the cells read again, now correcting up to `maxCorrected` cells within
 * what the codebook allows, and only cells read close to the threshold
 * (correctedCellsAreWeak): a cell printed wrong reads as clearly as the
 * others and stays uncorrected. Reads `grey` only and keeps no state. Never
 * warps the image, so it takes images of any size.
 */
CellRead readCandidateCells(const cv::Mat& grey, const Corners& corners, const Codebook& codebook, int maxCorrected);

/**
 * The read margin of a binarised 7 x 7 cell view (0 or not 0 per pixel,
 * cells of rows / 7 pixels from the top-left): for each cell, how far its
 * share of white pixels lies from the half at which it changes colour, as a
 * fraction of that half (0: half white, 1: all one colour); the smallest of
 * the 49. A clean read is 1; a cell that nearly read the other way is near 0.
 */
double readMargin(const cv::Mat& binaryView);

}  // namespace detail
}  // namespace velmo

#endif
