// DetectorOptions: the classic preset and the checks of every field.
#include <cmath>
#include <string>

#include "detector.h"

namespace velmo {

namespace {

// These limits are repeated as literal numbers in the messages below, so a changed limit needs its
// message changed too.
constexpr int kMaxViewSize = 700;
constexpr int kMaxThreads = 1024;
constexpr int kMaxBlockSize = 255;
// The most cells any id set allows to correct: 25 cells apart at most.
constexpr int kMaxCorrectedCells = 12;

std::string bad(const std::string& field, const std::string& why) { return "DetectorOptions::" + field + " " + why; }

// NaN fails the first comparison and infinity the second test, so both are refused along with 0
// and negative values.
bool isPositiveFinite(double v) { return v > 0 && std::isfinite(v); }

std::string sizeProblem(const DetectorOptions& o) {
    if (!isPositiveFinite(o.minMarkerSide)) return bad("minMarkerSide", "must be a finite number above 0");
    if (!isPositiveFinite(o.maxMarkerSide)) return bad("maxMarkerSide", "must be a finite number above 0");
    // The two sides can be compared only in the same unit. The defaults, 12 (pixels) and 1 (the
    // whole image), mix units, so they skip the order check although 1 is below 12; 0.04 and 0.5
    // are both fractions and are compared.
    const bool bothPixels = o.minMarkerSide > 1 && o.maxMarkerSide > 1;
    const bool bothFractions = o.minMarkerSide <= 1 && o.maxMarkerSide <= 1;
    if ((bothPixels || bothFractions) && o.maxMarkerSide < o.minMarkerSide)
        return bad("maxMarkerSide", "must not be below minMarkerSide");
    if (!(o.minQuadSide >= 0) || !std::isfinite(o.minQuadSide))
        return bad("minQuadSide", "must be a finite number, 0 or more");
    if (!(o.minBorderDistance >= 0) || !std::isfinite(o.minBorderDistance))
        return bad("minBorderDistance", "must be a finite number, 0 or more");
    return {};
}

std::string thresholdProblem(const DetectorOptions& o) {
    switch (o.thresholdMethod) {
        case ThresholdMethod::Fixed:
            // The negated range also refuses NaN, for which both comparisons are false.
            if (!(o.thresholdConstant >= 0 && o.thresholdConstant <= 255))
                return bad("thresholdConstant", "must lie between 0 and 255 for the fixed threshold");
            break;
        case ThresholdMethod::Adaptive:
            if (!std::isfinite(o.thresholdConstant)) return bad("thresholdConstant", "must be finite");
            break;
        case ThresholdMethod::Canny:
            break;
        default:
            // An enum class can hold a cast integer that matches no enumerator; without this case
            // binarizationOf would treat it as Adaptive.
            return bad("thresholdMethod", "is not a ThresholdMethod");
    }
    // Reached for every valid method, so an even block size is refused even with Fixed or Canny,
    // which do not use it.
    if (o.thresholdBlockSize < 3 || o.thresholdBlockSize > kMaxBlockSize || o.thresholdBlockSize % 2 == 0)
        return bad("thresholdBlockSize", "must be odd, from 3 to 255");
    return {};
}

std::string readingProblem(const DetectorOptions& o) {
    switch (o.cornerMethod) {
        case CornerMethod::None:
        case CornerMethod::Harris:
        case CornerMethod::Subpix:
        case CornerMethod::Lines:
        case CornerMethod::Edges:
            break;
        default:
            return bad("cornerMethod", "is not a CornerMethod");
    }
    if (o.viewSize < 10 || o.viewSize > kMaxViewSize) return bad("viewSize", "must lie between 10 and 700");
    if (o.threads < 0 || o.threads > kMaxThreads) return bad("threads", "must lie between 0 (all cores) and 1024");
    for (int id : o.allowedIds)
        if (id < 0 || id > 1023) return bad("allowedIds", "must hold ids from 0 to 1023, got " + std::to_string(id));
    if (!(o.minMargin >= 0 && o.minMargin <= 1)) return bad("minMargin", "must lie between 0 and 1");
    if (o.maxCorrectedCells < 0 || o.maxCorrectedCells > kMaxCorrectedCells)
        return bad("maxCorrectedCells", "must lie between 0 and 12");
    return {};
}

}  // namespace

std::string checkOptions(const DetectorOptions& o) {
    // Each later group runs only while no problem is found, so the order of the groups decides
    // which bad field is named.
    std::string problem = sizeProblem(o);
    if (problem.empty()) problem = thresholdProblem(o);
    if (problem.empty()) problem = readingProblem(o);
    return problem;
}

DetectorOptions DetectorOptions::classic() {
    // Fields not set below keep their defaults, so changing the default thresholdBlockSize or
    // viewSize changes this preset too.
    DetectorOptions o;
    o.minMarkerSide = 0.04;
    o.maxMarkerSide = 0.5;
    o.minQuadSide = 10;
    o.minBorderDistance = 0.01;
    o.minMargin = 0;
    o.readFittedEdges = false;
    o.readNearPairs = false;
    // With this off, codebookFor ignores allowedIds and returns the book of every id, and
    // windowsOf gives a single full-size window.
    o.readCellsFromGrey = false;
    o.cornerMethod = CornerMethod::Lines;
    o.reportTurnAmbiguousIds = true;
    o.reportMirrorAmbiguousIds = true;
    o.requireStraightSides = false;
    return o;
}

}  // namespace velmo
