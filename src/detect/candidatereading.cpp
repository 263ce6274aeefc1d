#include "detect/candidatereading.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detect/canonicalview.h"
#include "detect/cellreader.h"
#include "detect/edgecorners.h"

namespace velmo {
namespace detail {

namespace {

constexpr int kGridCells = 7;

// A border cell read light in a surround mostly dark is no marker seen a
// little off (blurred, or corners a pixel out, whose surround stays light)
// but the inside of one or of some dark shape: the outline of a marker's
// light data cells, most often, whose surround is the marker's border. The
// edge search moves corners by well under a cell, which does not bring a
// light surround around them, and its second read is not made. (Markers
// that second read finds start at 0.69 light; such insides are nearly all
// below 0.1.) On a dense frame this skips most of the edge searches.
constexpr double kMinLightSurroundForEdgeSearch = 0.5;

// Before the cells are read: a candidate whose surround is not mostly
// lighter than its border (surroundLighterThanBorder) is no marker. On the
// scenes of the accuracy tables every marker found shows 0.875 or more,
// while two thirds of all candidates, nearly all of them the outlines of
// markers' light data cells, show under 0.5: they cost a fifth of a read.
constexpr double kMinSurroundLighterThanBorder = 0.5;

int whitePixels(const cv::Mat& view, int row, int col, int cell) {
    int white = 0;
    for (int y = row * cell; y < (row + 1) * cell; ++y) {
        const uchar* p = view.ptr<uchar>(y) + col * cell;
        for (int x = 0; x < cell; ++x) white += (p[x] != 0);
    }
    return white;
}

// Each corner moved half a pixel diagonal (0.5 in x and in y for an upright
// square) away from the centre: from the outermost dark pixel's centre to
// the printed corner.
Corners edgeCorners(const Corners& corners) {
    const cv::Point2f centre = (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25f;
    Corners edge = corners;
    for (cv::Point2f& c : edge) {
        const cv::Point2f out = c - centre;
        const float length = std::sqrt(out.dot(out));
        if (length > 0) c += out * (0.70710678f / length);
    }
    return edge;
}

// The whole part of x, rounded down, as std::floor gives it, for |x| below
// 1e9 (well inside int).
int floorOf(double x) {
    const int t = static_cast<int>(x);
    return t > x ? t - 1 : t;
}

// Grey level at (x, y), |x| and |y| below 1e9, bilinear; pixels outside the
// image count as black. The four pixels are read directly when all lie
// inside, as nearly all do.
uchar bilinearAt(const cv::Mat& grey, double x, double y) {
    const int x0 = floorOf(x), y0 = floorOf(y);
    const double ax = x - x0, ay = y - y0;
    if (x0 >= 0 && y0 >= 0 && x0 + 1 < grey.cols && y0 + 1 < grey.rows) {
        const uchar* r0 = grey.ptr<uchar>(y0) + x0;
        const uchar* r1 = r0 + grey.step[0];
        const double top = r0[0] * (1 - ax) + r0[1] * ax;
        const double bottom = r1[0] * (1 - ax) + r1[1] * ax;
        return cv::saturate_cast<uchar>(top * (1 - ay) + bottom * ay);
    }
    auto at = [&](int c, int r) -> double {
        return (c < 0 || r < 0 || c >= grey.cols || r >= grey.rows) ? 0.0 : grey.ptr<uchar>(r)[c];
    };
    const double top = at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax;
    const double bottom = at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax;
    return cv::saturate_cast<uchar>(top * (1 - ay) + bottom * ay);
}

// Where view pixel `p` of a view of `side` pixels looks, in cells from the
// marker's edge (0 to 7): the pixels of each view cell spread over the
// central half of their marker cell, so that the blur of the cell's edges,
// which at two pixels per cell is most of it, does not enter the count.
double cellPosition(int p, int side) {
    const int cell = side / kGridCells;
    const int c = p / cell;
    if (c >= kGridCells) return (p + 0.5) * kGridCells / side;  // beyond the read cells
    return c + 0.25 + 0.5 * ((p % cell) + 0.5) / cell;
}

// The view of the cell centres, sampled here rather than by
// cv::warpPerspective: the map is not one homography, and for a view this
// small OpenCV's parallel loop costs more than the sampling.
void centralCellView(const cv::Mat& grey, cv::Mat& view, int side, const Corners& corners) {
    const Corners edge = edgeCorners(corners);
    const float n = static_cast<float>(kGridCells);
    const cv::Point2f cells[4] = {{0, 0}, {n, 0}, {n, n}, {0, n}};
    const cv::Matx33d toImage = cv::Matx33d(cv::getPerspectiveTransform(cells, edge.data()));
    // The homography's products with each view column's and row's cell
    // position, taken once: the same sums in the same order per pixel.
    std::vector<cv::Vec3d> byColumn(side), byRow(side);
    for (int p = 0; p < side; ++p) {
        const double t = cellPosition(p, side);
        byColumn[p] = {toImage(0, 0) * t, toImage(1, 0) * t, toImage(2, 0) * t};
        byRow[p] = {toImage(0, 1) * t, toImage(1, 1) * t, toImage(2, 1) * t};
    }
    view.create(side, side, CV_8UC1);
    for (int v = 0; v < side; ++v) {
        uchar* row = view.ptr<uchar>(v);
        const cv::Vec3d& r = byRow[v];
        for (int u = 0; u < side; ++u) {
            const cv::Vec3d& c = byColumn[u];
            const double w = c[2] + r[2] + toImage(2, 2);
            const double x = (c[0] + r[0] + toImage(0, 2)) / w;
            const double y = (c[1] + r[1] + toImage(1, 2)) / w;
            row[u] = std::isfinite(x) && std::isfinite(y) && std::abs(x) < 1e9 && std::abs(y) < 1e9
                         ? bilinearAt(grey, x, y)
                         : 0;
        }
    }
}

// The weakest margin of the cells not corrected: a corrected cell is known
// to be misread, the rest say how clearly the marker reads.
double uncorrectedMargin(const CellReading& reading, CellBits corrected) {
    if (corrected == 0) return reading.margin;
    double weakest = 1;
    for (int r = 0; r < kGridCells; ++r)
        for (int c = 0; c < kGridCells; ++c) {
            const bool data = r > 0 && c > 0 && r < kGridCells - 1 && c < kGridCells - 1;
            if (data && (corrected >> (5 * (r - 1) + (c - 1)) & 1u)) continue;
            weakest = std::min(weakest, static_cast<double>(reading.cellMargins.at<float>(r, c)));
        }
    return weakest;
}

CellBits weakDataCells(const CellReading& reading) {
    CellBits weak = 0;
    if (reading.cellMargins.empty()) return weak;
    for (int i = 0; i < 25; ++i)
        if (reading.cellMargins.at<float>(1 + i / 5, 1 + i % 5) < 0.35f) weak |= CellBits(1) << i;
    return weak;
}

bool decodeReading(const CellReading& reading, const Codebook& codebook, int maxCorrected, CellRead& read) {
    read.cells = cellBitsOf(reading.cells);
    read.weakCells = weakDataCells(reading);
    if (reading.verdict != CellVerdict::Marker) return false;
    const CodeMatch match = codebook.decode(reading.cells, maxCorrected);
    if (match.id < 0) return false;
    if (match.correctedCells > 0 && !correctedCellsAreWeak(reading, match.corrected)) return false;
    read.id = match.id;
    read.rotations = match.rotations;
    read.correctedCells = match.correctedCells;
    read.mirrored = match.mirrored;
    read.margin = uncorrectedMargin(reading, match.corrected);
    return true;
}

}  // namespace

bool agreesWithCells(const CellRead& read, int id) {
    CellBits code = codeBits(id);
    for (int r = 0; r < 4; ++r, code = turnClockwise(code)) {
        const CellBits wrong = code ^ read.cells;
        if ((wrong & ~read.weakCells) == 0 && (wrong & (wrong - 1)) == 0) return true;
    }
    return false;
}

CellRead readCandidateCells(const cv::Mat& grey, const Corners& corners, const Codebook& codebook, int maxCorrected) {
    CellRead read;
    if (surroundLighterThanBorder(grey, corners) < kMinSurroundLighterThanBorder) {
        read.verdict = CellVerdict::SurroundDarkerThanBorder;
        return read;
    }
    const CellReading first = readCells(grey, corners);
    read.verdict = first.verdict;
    if (decodeReading(first, codebook, 0, read)) return read;
    // Only what looks like a marker is worth the edge search.
    if (first.verdict != CellVerdict::Marker && first.verdict != CellVerdict::BorderNotDark) return read;
    read.looksLikeMarker = true;
    if (first.verdict == CellVerdict::BorderNotDark && first.lightSurroundShare < kMinLightSurroundForEdgeSearch)
        return read;
    const EdgeCorners edges = refineEdgeCorners(grey, corners);
    if (!edges.refined) {
        if (maxCorrected > 0) decodeReading(first, codebook, maxCorrected, read);
        return read;
    }
    if (decodeReading(readCells(grey, edges.corners), codebook, maxCorrected, read)) {
        read.edgeCorners = edges.corners;
        read.edgeRefined = true;
        read.edgeResidual = edges.residualRms;
        read.edgeWidth = edges.edgeWidth;
    }
    return read;
}

CandidateRead readCandidate(const cv::Mat& grey, const Corners& corners, int viewSide, ViewSampling sampling,
                            const IdFunction& identify, cv::Mat& view) {
    if (sampling == ViewSampling::Nearest)
        canonicalView(grey, view, cv::Size(viewSide, viewSide), corners);
    else
        centralCellView(grey, view, viewSide, corners);
    CandidateRead read;
    int rotations = 0;
    // identifyMarkerView binarises a grey view in place, so afterwards it
    // holds the cells exactly as the identification counted them.
    read.id = identify(view, rotations);
    if (read.id == -1) return read;
    read.rotations = rotations;
    read.margin = readMargin(view);
    return read;
}

double readMargin(const cv::Mat& binaryView) {
    const int cell = binaryView.rows / kGridCells;
    if (cell == 0) return 0;
    const int area = cell * cell;
    int weakest = area;  // |2 white - area|, from 0 (undecided) to area (one colour)
    for (int row = 0; row < kGridCells; ++row)
        for (int col = 0; col < kGridCells; ++col)
            weakest = std::min(weakest, std::abs(2 * whitePixels(binaryView, row, col, cell) - area));
    return static_cast<double>(weakest) / area;
}

}  // namespace detail
}  // namespace velmo
