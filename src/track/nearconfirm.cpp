#include "track/nearconfirm.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "codes/codebook.h"
#include "detect/candidatesearch.h"
#include "detect/cellreader.h"
#include "detect/edgecorners.h"
#include "detect/markerfilters.h"
#include "detect/quadrilaterals.h"
#include "detect/trustrules.h"

namespace velmo {
namespace detail {

namespace {

// Edge points of a printed marker's sides lie within 0.1 px of their lines
// under the blur and noise of a camera; a side that bends (a rounded glyph,
// something across the edge) leaves them further off. Such a marker is left
// to the search of its region, whose outline rule judges it.
constexpr double kMaxEdgeResidual = 0.25;
// How far the edge search may move a predicted corner, in cells, and at
// least in pixels: from that close it finds the corners that it finds from
// the outline's (0.02 px apart at most on the benchmark's videos).
constexpr double kMaxCornerShiftCells = 0.15, kMinMaxCornerShift = 1.0;
// The border rule here reads at the edge corners, the Detector's at the
// outline's: a border this much nearer its tolerance is left to the search.
constexpr double kBorderToleranceShare = 0.85;
// The outline lengths and polygon sides kept this far inside the size
// bounds, so that a marker growing or shrinking by a frame's motion stays in.
constexpr double kBoundsShare = 0.15;
// The area read around the corners: the edge search's reach and window, the
// surround of the cells and the border profiles (under a cell each), and
// some pixels.
constexpr double kReadGuardCells = 2, kReadGuardPixels = 16;
// The topmost corner starts the outline when the top side rises to it by
// kRisingLeft pixels or more from the right, or by kRisingRight from the
// left (the outline begins at its top row's left end). Of a nearly level
// top side the two corners' outline pixels decide (through the outline's
// farthest points, which nearly tie on a square's diagonals).
constexpr float kRisingLeft = 0.3f, kRisingRight = 3.0f;
// Where the corners do not tell it, the outline is found by the Detector's
// own candidate search in an area this far around the marker's corners:
// its cut edges change the thresholds within kCutEdgeReach pixels, and the
// outline lies within a cell of the edge corners. Areas start on even
// pixels, so that the halved image's means pair the whole frame's pixels.
constexpr double kCutEdgeReach = 8, kOutlineNearCorners = 2.5;
constexpr int kAlignment = 2;
// Markers of fewer pixels a side are left to the search of their regions:
// the Detector's edge search fails more often from their outlines' corners,
// and then it reports those.
constexpr double kMinSide = 40;

double meanSide(const Corners& c) {
    double sum = 0;
    for (int k = 0; k < 4; ++k) sum += std::sqrt(squaredLength(c[k], c[(k + 1) % 4]));
    return sum / 4;
}

double shortestSide(const Corners& c) {
    double shortest = 1e30;
    for (int k = 0; k < 4; ++k) shortest = std::min(shortest, static_cast<double>(segmentLength(c[k], c[(k + 1) % 4])));
    return shortest;
}

double largestShift(const Corners& a, const Corners& b) {
    float largest = 0;
    for (int k = 0; k < 4; ++k) largest = std::max(largest, squaredLength(a[k], b[k]));
    return std::sqrt(largest);
}

// Well inside the size bounds the Detector's outline search applies.
bool withinSizeBounds(const FoundMarker& last, const Corners& predicted, const PipelineSettings& s, cv::Size size) {
    const ContourLengthRange lengths = outlineLengths(s.bounds, size);
    const double points = last.contourPoints;
    return points > lengths.min * (1 + kBoundsShare) && points < lengths.max * (1 - kBoundsShare) &&
           shortestSide(predicted) > s.bounds.minPolygonSide * (1 + kBoundsShare);
}

// The part of the frame read for `corners`; empty when it is not wholly inside.
cv::Rect readArea(const Corners& corners, cv::Size size) {
    const double guard = kReadGuardCells * meanSide(corners) / 7 + kReadGuardPixels;
    float x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const cv::Point2f& c : corners) {
        x0 = std::min(x0, c.x), x1 = std::max(x1, c.x);
        y0 = std::min(y0, c.y), y1 = std::max(y1, c.y);
    }
    const cv::Rect area(cv::Point(static_cast<int>(std::floor(x0 - guard)), static_cast<int>(std::floor(y0 - guard))),
                        cv::Point(static_cast<int>(std::ceil(x1 + guard)), static_cast<int>(std::ceil(y1 + guard))));
    return (area & cv::Rect(cv::Point(), size)) == area ? area : cv::Rect();
}

// Each corner moved half a pixel diagonal towards the centre, from the
// printed corner to the centre of the outermost dark pixel, and onto that
// pixel: where the outline's corners lie, so that the edge search starts
// where the Detector's does, most often at the very same pixels.
Corners outlineCorners(Corners c) {
    const cv::Point2f centre = (c[0] + c[1] + c[2] + c[3]) * 0.25f;
    for (cv::Point2f& p : c) {
        const cv::Point2f in = centre - p;
        const float length = std::sqrt(in.dot(in));
        if (length > 0) p += in * (0.70710678f / length);
        p = cv::Point2f(std::round(p.x), std::round(p.y));
    }
    return c;
}

// Grey level at (x, y), bilinear; the point lies inside the read area.
double greyAt(const cv::Mat& grey, double x, double y) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double ax = x - x0, ay = y - y0;
    const uchar* r0 = grey.ptr<uchar>(y0) + x0;
    const uchar* r1 = grey.ptr<uchar>(y0 + 1) + x0;
    return (r0[0] * (1 - ax) + r0[1] * ax) * (1 - ay) + (r1[0] * (1 - ax) + r1[1] * ax) * ay;
}

// Nothing dark on rings around the marker, up to kClearRingCells outside
// its edge (and kClearRingPixels): something dark that near (an occluder,
// a neighbour) joins the marker's border in the Detector's binary image, so
// that its outline search finds another shape or none, which only the
// search of the region tells. The cell reader asks for less (three
// quarters of its surround light).
constexpr double kClearRingCells[] = {0.6, 1.1, 1.6};
constexpr double kClearRingMinPixels[] = {1.5, 2.5, 3.5};
constexpr int kClearSamplesPerCell = 2;

bool clearAround(const cv::Mat& grey, const Corners& corners, double threshold) {
    const cv::Point2f grid[4] = {{0, 0}, {7, 0}, {7, 7}, {0, 7}};
    const cv::Matx33d toImage(cv::getPerspectiveTransform(grid, corners.data()));
    const double cellPixels = meanSide(corners) / 7;
    for (int ring = 0; ring < 3; ++ring) {
        const double out = std::max(kClearRingCells[ring], kClearRingMinPixels[ring] / cellPixels);
        const int samples = static_cast<int>(std::ceil((7 + 2 * out) * kClearSamplesPerCell));
        for (int side = 0; side < 4; ++side)
            for (int i = 0; i <= samples; ++i) {
                const double along = -out + (7 + 2 * out) * i / samples;
                const cv::Vec3d p = side == 0   ? cv::Vec3d(along, -out, 1)
                                    : side == 1 ? cv::Vec3d(7 + out, along, 1)
                                    : side == 2 ? cv::Vec3d(7 - along, 7 + out, 1)
                                                : cv::Vec3d(-out, 7 - along, 1);
                const cv::Vec3d q = toImage * p;
                const double x = q[0] / q[2], y = q[1] / q[2];
                if (!(x >= 0 && y >= 0 && x < grey.cols - 1 && y < grey.rows - 1)) return false;
                if (greyAt(grey, x, y) <= threshold) return false;
            }
    }
    return true;
}

int alignedDown(double v) { return static_cast<int>(std::floor(v / kAlignment)) * kAlignment; }

// The Detector's candidate for the marker at the edge corners `corners`
// (clockwise), found by its candidate search (`area` settings) in a small
// area around them; false when there is not exactly one.
bool outlineOf(const cv::Mat& grey, const Corners& corners, const PipelineSettings& area, Candidate& outline) {
    const double guard = meanSide(corners) / 7 + kCutEdgeReach + 1;
    float x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const cv::Point2f& c : corners) {
        x0 = std::min(x0, c.x), x1 = std::max(x1, c.x);
        y0 = std::min(y0, c.y), y1 = std::max(y1, c.y);
    }
    const cv::Rect searched(cv::Point(alignedDown(x0 - guard), alignedDown(y0 - guard)),
                            cv::Point(alignedDown(x1 + guard) + kAlignment, alignedDown(y1 + guard) + kAlignment));
    if ((searched & cv::Rect(0, 0, grey.cols, grey.rows)) != searched) return false;
    cv::Mat part = grey(searched), binary, reduced, eroded;
    std::vector<Candidate> candidates = searchCandidates(area, {part, binary, reduced, eroded});
    const cv::Point2f offset(static_cast<float>(searched.x), static_cast<float>(searched.y));
    int matches = 0;
    for (Candidate& c : candidates) {
        for (cv::Point2f& p : c.corners) p += offset;
        if (!sameQuadrilateral(c.corners, corners, static_cast<float>(kOutlineNearCorners))) continue;
        for (cv::Point& p : c.contour) p += cv::Point(searched.x, searched.y);
        outline = std::move(c);
        ++matches;
    }
    return matches == 1;
}

// The settings of the search for a marker's outline whose last one had
// `lastOutline` points: the outlines of its cells and of the inside of its
// border, all shorter, are left out, which spares their polygons. A
// shorter outline is the smaller of a near pair with the marker's, which the
// Detector drops, or the marker's own after a fall in size that a
// confirmation does not follow.
constexpr double kShortestOutlineShare = 0.7;

PipelineSettings outlineSearch(const PipelineSettings& area, int lastOutline) {
    PipelineSettings s = area;
    const int shortest = static_cast<int>(kShortestOutlineShare * lastOutline);
    // outlineLengths counts 2.5 outline points per pixel of the smallest side.
    if (shortest > outlineLengths(area.bounds, {1, 1}).min) s.bounds.minSide = (shortest + 0.5) / 2.5;
    return s;
}

// The corner of `corners` (reference order) nearest `point`.
int nearestCorner(const Corners& corners, const cv::Point2f& point) {
    int nearest = 0;
    for (int k = 1; k < 4; ++k)
        if (squaredLength(corners[k], point) < squaredLength(corners[nearest], point)) nearest = k;
    return nearest;
}

// The corner the Detector's outline of the marker starts at, where the
// corners do not tell it: its outline is searched for, and must pass the
// Detector's shape rule. -1 when it is not found or does not pass.
int searchedStartCorner(const cv::Mat& grey, const Corners& corners, int lastOutline, const PipelineSettings& s,
                        const PipelineSettings& area) {
    Candidate outline;
    if (!outlineOf(grey, corners, outlineSearch(area, lastOutline), outline) ||
        shapeRefusal(outline, s.shape) != TrustRefusal::None)
        return -1;
    return nearestCorner(corners, outline.corners[0]);
}

// The read exact, of the marker's id and mirroring, in the orientation of
// the corners, and its border one cell thick.
bool readsAsBefore(const cv::Mat& grey, const Corners& corners, const FoundMarker& last, const PipelineSettings& s,
                   double& margin) {
    const CellReading reading = readCells(grey, corners);
    if (reading.verdict != CellVerdict::Marker || !clearAround(grey, corners, reading.threshold)) return false;
    const CodeMatch match = s.reader.codebook->decode(reading.cells, 0);
    if (match.id != last.id || match.rotations != 0 || match.mirrored != last.mirrored) return false;
    if (s.shape.oneCellBorder) {
        ShapeRules border = s.shape;
        border.straightSides = false;  // the outline's rule: kMaxEdgeResidual stands for it here
        border.borderTolerance *= kBorderToleranceShare;
        if (readRefusal(Candidate{corners, {}, -1}, {grey, corners, cellBitsOf(reading.cells)}, border) !=
            TrustRefusal::None)
            return false;
    }
    margin = reading.margin;
    return true;
}

}  // namespace

bool confirmsNearPredictions(const PipelineSettings& s) {
    return s.reader.kind == Reader::Kind::GreyCells && s.reader.codebook && s.corners == CornerPlacement::Edges &&
           s.cameraMatrix.empty() && s.minMargin <= 0;
}

int outlineStartCorner(const Corners& c) {
    int top = 0;
    for (int k = 1; k < 4; ++k)
        if (c[k].y < c[top].y) top = k;
    int next = top == 0 ? 1 : 0;
    for (int k = 0; k < 4; ++k)
        if (k != top && c[k].y < c[next].y) next = k;
    const float rise = c[next].y - c[top].y;
    if (rise >= (c[top].x < c[next].x ? kRisingLeft : kRisingRight)) return top;
    return -1;
}

bool confirmNearPrediction(const cv::Mat& frame, const ConfirmInput& input, const PipelineSettings& s, cv::Mat& grey,
                           FoundMarker& out) {
    const Corners& predicted = input.predicted;
    // A marker whose last prediction missed by more than a confirmation
    // allows (a shaking camera) is searched for straight away, before the
    // edge search is spent on it.
    const double allowedShift = std::max(kMinMaxCornerShift, kMaxCornerShiftCells * meanSide(predicted) / 7);
    // An id whose code repeats under a turn starts its corners where the
    // outline's polygon and the decode happen to put it: only a search tells.
    if (isTurnAmbiguous(input.last.id) || meanSide(predicted) < kMinSide || input.lastMiss > allowedShift ||
        !withinSizeBounds(input.last, predicted, s, frame.size()))
        return false;
    const cv::Rect area = readArea(predicted, frame.size());
    if (area.empty()) return false;
    const cv::Mat* image = &frame;
    if (frame.type() != CV_8UC1) {
        // Only the area is converted, in place in a frame-sized image, so
        // that every step sees the coordinates and pixels that it sees on
        // a grey frame (the rest of `grey` is not read).
        grey.create(frame.size(), CV_8UC1);
        cv::Mat inPlace = grey(area);
        cv::cvtColor(frame(area), inPlace, cv::COLOR_BGR2GRAY);
        image = &grey;
    }
    const EdgeCorners edges = refineEdgeCorners(*image, outlineCorners(predicted));
    if (!edges.refined || edges.residualRms > kMaxEdgeResidual) return false;
    const Corners& corners = edges.corners;
    if (largestShift(corners, predicted) > allowedShift) return false;
    double margin = 0;
    if (!readsAsBefore(*image, corners, input.last, s, margin)) return false;
    if (nearImageBorder(corners, s.borderDistance, frame.size())) return false;
    int start = outlineStartCorner(corners);
    if (start < 0) start = searchedStartCorner(*image, corners, input.last.contourPoints, s, input.areaSettings);
    if (start < 0) return false;
    out = input.last;
    out.corners = corners;
    out.rotations = start;
    out.margin = margin;
    out.onEdges = true;
    return true;
}

}  // namespace detail
}  // namespace velmo
