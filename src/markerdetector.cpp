#include "markerdetector.h"

#include <algorithm>
#include <iostream>

#include <opencv2/imgproc.hpp>

#include "detail/binarization.h"
#include "detail/candidate.h"
#include "detail/canonicalview.h"
#include "detail/cornerrefinement.h"
#include "detail/errors.h"
#include "detail/identification.h"
#include "detail/markercode.h"
#include "detail/parallel.h"
#include "detail/poses.h"
#include "detail/quadrilaterals.h"

namespace velmo {

namespace {

detail::Corners cornersOf(const std::vector<cv::Point2f>& points) {
    detail::Corners corners;
    std::copy(points.begin(), points.begin() + 4, corners.begin());
    return corners;
}

// Runs `operation`, letting only cv::Exception out: an allocation failure
// or any other exception of the stages or of OpenCV comes out as one
// (detail::rethrowFirst), so that a caller catching cv::Exception sees
// every failure.
template <typename Operation>
void withCvExceptionsOnly(const char* function, Operation&& operation) {
    try {
        operation();
    } catch (...) {
        detail::rethrowFirst({std::current_exception()}, {function, "unknown exception"});
        throw;  // not reached: rethrowFirst throws for a set slot
    }
}

bool isThresholdMethod(int method) {
    return method == MarkerDetector::FIXED_THRES || method == MarkerDetector::ADPT_THRES ||
           method == MarkerDetector::CANNY;
}

// The binarization's requirement, checked by detect before it converts or
// reduces anything.
void requireEightBitGrey(const cv::Mat& grey) {
    if (grey.type() != CV_8UC1) VELMO_THROW(9001, "grey.type()!=CV_8UC1", "MarkerDetector::thresHold");
}

// The candidates that detect works on: quadrilaterals of a contour length
// between the size bounds (fractions of the larger image side), of each near
// pair the larger.
std::vector<detail::Candidate> findCandidates(const cv::Mat& binary, float minSize, float maxSize) {
    std::vector<detail::Candidate> candidates =
        detail::findQuadrilaterals(binary, detail::contourLengthRange(binary.size(), minSize, maxSize));
    detail::removeSmallerOfNearPairs(candidates);
    return candidates;
}

// The candidates that `identify` accepts as markers, line-fitted first when
// `fitLines`; the corners of the others go to `rejected`, which stays empty
// when the identification fails.
std::vector<Marker> identifyMarkers(const cv::Mat& grey, std::vector<detail::Candidate>& candidates, int viewSide,
                                    MarkerDetector::MarkerIdFunction identify, bool fitLines, const cv::Mat& camMatrix,
                                    const cv::Mat& distCoeff, std::vector<std::vector<cv::Point2f>>& rejected) {
    rejected.clear();
    detail::AcceptedCandidateStep lineFit;
    if (fitLines) lineFit = [&](detail::Candidate& c) { detail::refineCornersByLines(c, camMatrix, distCoeff); };
    const detail::Identification found =
        detail::identifyCandidates(grey, candidates, viewSide, identify, lineFit, "MarkerDetector::detect");
    rejected.reserve(found.rejected.size());
    for (const detail::Corners& c : found.rejected) rejected.emplace_back(c.begin(), c.end());
    std::vector<Marker> markers(found.accepted.size());
    for (size_t i = 0; i < markers.size(); ++i) {
        const detail::Corners& c = found.accepted[i].candidate.corners;
        markers[i].assign(c.begin(), c.end());
        markers[i].id = found.accepted[i].id;
    }
    return markers;
}

std::vector<cv::Point2f> allCorners(const std::vector<Marker>& markers) {
    std::vector<cv::Point2f> corners;
    corners.reserve(4 * markers.size());
    for (const Marker& marker : markers) corners.insert(corners.end(), marker.begin(), marker.end());
    return corners;
}

void setAllCorners(std::vector<Marker>& markers, const std::vector<cv::Point2f>& corners) {
    for (size_t m = 0; m < markers.size(); ++m)
        std::copy(corners.begin() + 4 * m, corners.begin() + 4 * m + 4, markers[m].begin());
}

}  // namespace

MarkerDetector::MarkerDetector()
    : _thresMethod(ADPT_THRES),
      _thresParam1(7),
      _thresParam2(7),
      _cornerMethod(LINES),
      _minSize(0.04f),
      _maxSize(0.5f),
      _speed(0),
      _markerWarpSize(56),
      _doErosion(false),
      _borderDistThres(0.01f),
      pyrdown_level(0),
      markerIdDetector_ptrfunc(detail::identifyMarkerView) {}

MarkerDetector::~MarkerDetector() = default;

// Written as "inside (0, 1]" so that NaN, which is inside no range, fails too.
void MarkerDetector::setMinMaxSize(float min, float max) {
    if (!(min > 0 && min <= 1)) VELMO_THROW(1, " min parameter out of range", "MarkerDetector::setMinMaxSize");
    if (!(max > 0 && max <= 1)) VELMO_THROW(1, " max parameter out of range", "MarkerDetector::setMinMaxSize");
    if (min > max) VELMO_THROW(1, " min>max", "MarkerDetector::setMinMaxSize");
    _minSize = min;
    _maxSize = max;
}

void MarkerDetector::setWarpSize(int val) {
    if (val < 10) VELMO_THROW(1, " invalid canonical image size", "MarkerDetector::setWarpSize");
    _markerWarpSize = val;
}

// Presets: 0 is the most careful (erosion, sub-pixel corners, 56-pixel view);
// 1 and 2 drop the refinement and halve the view; 3 changes nothing. A value
// above 3 means 2. Erosion, once on, stays on until enableErosion(false).
void MarkerDetector::setDesiredSpeed(int val) {
    if (val < 0)
        val = 0;
    else if (val > 3)
        val = 2;
    _speed = val;
    switch (val) {
        case 0:
            _markerWarpSize = 56;
            _cornerMethod = SUBPIX;
            _doErosion = true;
            break;
        case 1:
        case 2:
            _markerWarpSize = 28;
            _cornerMethod = NONE;
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// Detection, stage by stage (each stage lives in src/detail/)

void MarkerDetector::detect(const cv::Mat& input, std::vector<Marker>& detectedMarkers, cv::Mat camMatrix,
                            cv::Mat distCoeff, float markerSizeMeters, bool setYPerpendicular) {
    withCvExceptionsOnly("MarkerDetector::detect", [&] {
        detectStages(input, detectedMarkers, camMatrix, distCoeff, markerSizeMeters, setYPerpendicular);
    });
}

void MarkerDetector::detectStages(const cv::Mat& input, std::vector<Marker>& detectedMarkers, const cv::Mat& camMatrix,
                                  const cv::Mat& distCoeff, float markerSizeMeters, bool setYPerpendicular) {
    detectedMarkers.clear();
    // Nothing to look at: an empty result, like an image without markers,
    // rather than an error from deep inside the binarization.
    if (input.empty()) {
        forgetLastImage(input);
        return;
    }
    if (input.type() != CV_8UC3) requireEightBitGrey(input);
    toGrey(input, grey);

    const int level = static_cast<int>(std::min(static_cast<unsigned>(pyrdown_level), detail::kMaxPyramidLevel));
    binarize(grey, level, thres);
    std::vector<detail::Candidate> candidates = findCandidates(thres, _minSize, _maxSize);
    if (level != 0) detail::scaleToFullResolution(candidates, level);

    detectedMarkers = identifyMarkers(grey, candidates, _markerWarpSize, markerIdDetector_ptrfunc,
                                      _cornerMethod == LINES, camMatrix, distCoeff, _candidates);
    refineOnGradients(grey, detectedMarkers);
    // Stable, so that markers with equal ids keep their candidate order.
    std::stable_sort(detectedMarkers.begin(), detectedMarkers.end());
    removeDuplicatesAndBorderMarkers(detectedMarkers, input.size());
    detail::poseMarkers(detectedMarkers, markerSizeMeters, camMatrix, distCoeff, setYPerpendicular);
}

// Only the record's matrices are used: its image size and validity are not
// looked at, so that a record calibrated at another size works as the
// matrices alone do.
void MarkerDetector::detect(const cv::Mat& input, std::vector<Marker>& detectedMarkers, CameraParameters camParams,
                            float markerSizeMeters, bool setYPerpendicular) {
    detect(input, detectedMarkers, camParams.CameraMatrix, camParams.Distorsion, markerSizeMeters, setYPerpendicular);
}

void MarkerDetector::forgetLastImage(const cv::Mat& input) {
    grey = input;
    thres.release();
    _candidates.clear();
}

void MarkerDetector::toGrey(const cv::Mat& input, cv::Mat& out) {
    if (input.type() == CV_8UC3)
        cv::cvtColor(input, out, cv::COLOR_BGR2GRAY);
    else
        out = input;  // shares the caller's pixels
}

// The binary image of `grey`, or of its pyramid level `level` with the
// threshold parameters divided down to it; `reduced` and `thres2` are scratch.
// A method that is none of the three marks nothing: the binary image is of
// this frame all the same, black, rather than the last frame's left behind.
void MarkerDetector::binarize(const cv::Mat& grey, int level, cv::Mat& binary) {
    cv::Mat toBinarize = grey;
    double param1 = _thresParam1, param2 = _thresParam2;
    if (level != 0) {
        detail::pyramidReduce(grey, level, reduced);
        toBinarize = reduced;
        const int divisor = detail::pyramidParameterDivisor(level);
        param1 /= divisor;
        param2 /= divisor;
    }
    if (isThresholdMethod(_thresMethod)) {
        thresHold(_thresMethod, toBinarize, binary, param1, param2);
    } else {
        binary.create(toBinarize.size(), CV_8UC1);
        binary.setTo(0);
    }
    if (_doErosion) detail::erodeInPlace(binary, thres2);
}

// HARRIS and SUBPIX: all corners of all markers in one call, on the
// full-resolution grey image, before sorting and filtering.
void MarkerDetector::refineOnGradients(const cv::Mat& grey, std::vector<Marker>& markers) const {
    if (markers.empty() || (_cornerMethod != HARRIS && _cornerMethod != SUBPIX)) return;
    std::vector<cv::Point2f> corners = allCorners(markers);
    detail::refineOnGradients(
        grey, _cornerMethod == HARRIS ? detail::GradientRefiner::Harris : detail::GradientRefiner::Subpix, corners);
    setAllCorners(markers, corners);
}

void MarkerDetector::removeDuplicatesAndBorderMarkers(std::vector<Marker>& markers, cv::Size imageSize) const {
    std::vector<int> ids, perimeters;
    for (const Marker& m : markers) {
        ids.push_back(m.id);
        perimeters.push_back(detail::wholePixelPerimeter(m));
    }
    std::vector<bool> toRemove(markers.size(), false);
    detail::flagDuplicateIds(ids, perimeters, toRemove);
    const detail::BorderBand band = detail::borderBand(imageSize, _borderDistThres);
    for (size_t i = 0; i < markers.size(); ++i)
        if (detail::touchesBorder(markers[i], band)) toRemove[i] = true;
    detail::removeFlagged(markers, toRemove);
}

// ---------------------------------------------------------------------------
// The stages one by one, as the classic interface offers them

void MarkerDetector::thresHold(int method, const cv::Mat& grey, cv::Mat& out, double param1, double param2) {
    if (param1 == -1) param1 = _thresParam1;
    if (param2 == -1) param2 = _thresParam2;
    requireEightBitGrey(grey);
    withCvExceptionsOnly("MarkerDetector::thresHold", [&] {
        switch (method) {
            case FIXED_THRES:
                detail::thresholdFixed(grey, out, param1);
                break;
            case ADPT_THRES:
                detail::thresholdAdaptive(grey, out, param1, param2);
                break;
            case CANNY:
                detail::cannyEdges(grey, out);
                break;
            default:  // not a method: out stays as it was
                break;
        }
    });
}

void MarkerDetector::detectRectangles(const cv::Mat& thres, std::vector<std::vector<cv::Point2f>>& MarkerCanditates) {
    withCvExceptionsOnly("MarkerDetector::detectRectangles", [&] {
        const std::vector<detail::Candidate> candidates = findCandidates(thres, _minSize, _maxSize);
        MarkerCanditates.resize(candidates.size());
        for (size_t i = 0; i < candidates.size(); ++i)
            MarkerCanditates[i].assign(candidates[i].corners.begin(), candidates[i].corners.end());
    });
}

bool MarkerDetector::warp(cv::Mat& in, cv::Mat& out, cv::Size size, std::vector<cv::Point2f> points) {
    if (points.size() != 4) VELMO_THROW(9001, "point.size()!=4", "MarkerDetector::warp");
    if (in.type() != CV_8UC1) detail::requireGeneralWarpSize(in.size(), "MarkerDetector::warp");
    withCvExceptionsOnly("MarkerDetector::warp", [&] { detail::canonicalView(in, out, size, cornersOf(points)); });
    return true;
}

void MarkerDetector::refineCandidateLines(MarkerCandidate& candidate, const cv::Mat& camMatrix,
                                          const cv::Mat& distCoeff) {
    if (candidate.size() != 4) return;
    withCvExceptionsOnly("MarkerDetector::refineCandidateLines", [&] {
        detail::Candidate plain{cornersOf(candidate), candidate.contour, candidate.idx};
        detail::refineCornersByLines(plain, camMatrix, distCoeff);
        std::copy(plain.corners.begin(), plain.corners.end(), candidate.begin());
    });
}

// ---------------------------------------------------------------------------
// Deprecated renderer entry point (kept for older callers)

void MarkerDetector::glGetProjectionMatrix(CameraParameters& CamMatrix, cv::Size orgImgSize, cv::Size size,
                                           double proj_matrix[16], double gnear, double gfar, bool invert) {
    std::cerr << "MarkerDetector::glGetProjectionMatrix . This a deprecated function. Use "
                 "CameraParameters::glGetProjectionMatrix instead. "
              << "src/markerdetector" << " " << __LINE__ << std::endl;
    CamMatrix.glGetProjectionMatrix(orgImgSize, size, proj_matrix, gnear, gfar, invert);
}

}  // namespace velmo
