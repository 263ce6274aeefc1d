// MarkerDetector: its settings translated into the detection pipeline's,
// the pipeline's markers into Marker records with poses, and the stages it
// offers one by one.
#include "markerdetector.h"

#include <algorithm>
#include <iostream>

#include "codes/markercode.h"
#include "detect/binarization.h"
#include "detect/candidate.h"
#include "detect/candidatesearch.h"
#include "detect/canonicalview.h"
#include "detect/cornerrefinement.h"
#include "detect/pipeline.h"
#include "errors.h"
#include "support/errors.h"
#include "support/parallel.h"

namespace velmo {

namespace {

constexpr const char* kDetect = "MarkerDetector::detect";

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

// The binarization's requirement, checked by detect before it converts or
// reduces anything.
void requireEightBitGrey(const cv::Mat& grey) {
    if (grey.type() != CV_8UC1)
        VELMO_THROW(errors::BadImageOrPoints, "grey.type()!=CV_8UC1", "MarkerDetector::thresHold");
}

// What the detector's settings are, gathered for the translation.
struct ClassicSettings {
    int thresholdMethod;
    double param1, param2;
    int cornerMethod;
    float minSize, maxSize;
    int warpSize;
    bool erosion;
    float borderDistance;
    int level;
    MarkerDetector::MarkerIdFunction identify;
};

// On a pyramid level the threshold parameters shrink by its divisor; a
// parameter that comes out as -1 then means the detector's own, as it does
// when given to thresHold.
detail::Binarization binarizationOf(const ClassicSettings& c) {
    detail::Binarization b;
    double param1 = c.param1, param2 = c.param2;
    if (c.level != 0) {
        const int divisor = detail::pyramidParameterDivisor(c.level);
        param1 /= divisor;
        param2 /= divisor;
        if (param1 == -1) param1 = c.param1;
        if (param2 == -1) param2 = c.param2;
    }
    switch (c.thresholdMethod) {
        case MarkerDetector::FIXED_THRES:
            b.method = detail::Binarization::Method::Fixed;
            break;
        case MarkerDetector::ADPT_THRES:
            b.method = detail::Binarization::Method::Adaptive;
            break;
        case MarkerDetector::CANNY:
            b.method = detail::Binarization::Method::Canny;
            break;
        default:  // none of the three marks nothing: a black image of this frame
            b.method = detail::Binarization::Method::Blank;
            break;
    }
    b.threshold = param1;
    b.constant = param2;
    b.erode = c.erosion;
    return b;
}

detail::CornerPlacement placementOf(int method) {
    switch (method) {
        case MarkerDetector::HARRIS:
            return detail::CornerPlacement::Harris;
        case MarkerDetector::SUBPIX:
            return detail::CornerPlacement::Subpix;
        case MarkerDetector::LINES:
            return detail::CornerPlacement::Lines;
        default:
            return detail::CornerPlacement::None;
    }
}

// The classic rules: one window (the pyramid level, bounds as fractions of
// its image), of near pairs the larger kept before reading, the canonical
// view read by the identification function, the border band a fraction.
detail::PipelineSettings settingsOf(const ClassicSettings& c, const cv::Mat& camMatrix, const cv::Mat& distCoeff) {
    detail::PipelineSettings s;
    s.windows = {{binarizationOf(c), detail::Reduction::Pyramid, c.level}};
    s.bounds.minSide = c.minSize;
    s.bounds.maxSide = c.maxSize;
    s.nearPairs = detail::NearPairRule::LargerPerWindow;
    s.reader.kind = detail::Reader::Kind::View;
    s.reader.identify = c.identify;
    s.reader.viewSize = c.warpSize;
    s.corners = placementOf(c.cornerMethod);
    s.borderDistance = c.borderDistance;
    s.cameraMatrix = camMatrix;
    s.distortion = distCoeff;
    s.function = kDetect;
    return s;
}

std::vector<Marker> markersOf(const std::vector<detail::FoundMarker>& found) {
    std::vector<Marker> markers(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        markers[i].assign(found[i].corners.begin(), found[i].corners.end());
        markers[i].id = found[i].id;
    }
    return markers;
}

// The pose of each marker in turn, when there is a camera matrix and a
// positive marker size. An error reaches the caller with the markers before
// it posed.
void poseMarkers(std::vector<Marker>& markers, float markerSizeMeters, const cv::Mat& camMatrix,
                 const cv::Mat& distCoeff, bool setYPerpendicular) {
    if (camMatrix.rows == 0 || !(markerSizeMeters > 0)) return;
    for (Marker& marker : markers)
        marker.calculateExtrinsics(markerSizeMeters, camMatrix, distCoeff, setYPerpendicular);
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
    if (!(min > 0 && min <= 1))
        VELMO_THROW(errors::BadSetting, " min parameter out of range", "MarkerDetector::setMinMaxSize");
    if (!(max > 0 && max <= 1))
        VELMO_THROW(errors::BadSetting, " max parameter out of range", "MarkerDetector::setMinMaxSize");
    if (min > max) VELMO_THROW(errors::BadSetting, " min>max", "MarkerDetector::setMinMaxSize");
    _minSize = min;
    _maxSize = max;
}

void MarkerDetector::setWarpSize(int val) {
    if (val < 10) VELMO_THROW(errors::BadSetting, " invalid canonical image size", "MarkerDetector::setWarpSize");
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
// Detection

void MarkerDetector::detect(const cv::Mat& input, std::vector<Marker>& detectedMarkers, cv::Mat camMatrix,
                            cv::Mat distCoeff, float markerSizeMeters, bool setYPerpendicular) {
    withCvExceptionsOnly(kDetect, [&] {
        detectStages(input, detectedMarkers, camMatrix, distCoeff, markerSizeMeters, setYPerpendicular);
    });
}

void MarkerDetector::detectStages(const cv::Mat& input, std::vector<Marker>& detectedMarkers, const cv::Mat& camMatrix,
                                  const cv::Mat& distCoeff, float markerSizeMeters, bool setYPerpendicular) {
    detectedMarkers.clear();
    _candidates.clear();
    // Nothing to look at: an empty result, like an image without markers,
    // rather than an error from deep inside the binarization.
    if (input.empty()) {
        grey = input;
        thres.release();
        return;
    }
    if (input.type() != CV_8UC3) requireEightBitGrey(input);
    const int level = static_cast<int>(std::min(static_cast<unsigned>(pyrdown_level), detail::kMaxPyramidLevel));
    const ClassicSettings settings{
        _thresMethod, _thresParam1,     _thresParam2, _cornerMethod,           _minSize, _maxSize, _markerWarpSize,
        _doErosion,   _borderDistThres, level,        markerIdDetector_ptrfunc};
    detail::PipelineResult found =
        detail::runPipeline(input, settingsOf(settings, camMatrix, distCoeff), {grey, thres, reduced, thres2});
    _candidates.reserve(found.rejected.size());
    for (const detail::Corners& c : found.rejected) _candidates.emplace_back(c.begin(), c.end());
    detectedMarkers = markersOf(found.markers);
    poseMarkers(detectedMarkers, markerSizeMeters, camMatrix, distCoeff, setYPerpendicular);
}

// Only the record's matrices are used: its image size and validity are not
// looked at, so that a record calibrated at another size works as the
// matrices alone do.
void MarkerDetector::detect(const cv::Mat& input, std::vector<Marker>& detectedMarkers, CameraParameters camParams,
                            float markerSizeMeters, bool setYPerpendicular) {
    detect(input, detectedMarkers, camParams.CameraMatrix, camParams.Distorsion, markerSizeMeters, setYPerpendicular);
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
        ClassicSettings c{};
        c.minSize = _minSize;
        c.maxSize = _maxSize;
        const detail::PipelineSettings s = settingsOf(c, cv::Mat(), cv::Mat());
        const std::vector<detail::Candidate> candidates =
            detail::quadrilateralsOf(thres, s, s.windows[0], thres.size(), s.threads);
        MarkerCanditates.resize(candidates.size());
        for (size_t i = 0; i < candidates.size(); ++i)
            MarkerCanditates[i].assign(candidates[i].corners.begin(), candidates[i].corners.end());
    });
}

bool MarkerDetector::warp(cv::Mat& in, cv::Mat& out, cv::Size size, std::vector<cv::Point2f> points) {
    if (points.size() != 4) VELMO_THROW(errors::BadImageOrPoints, "point.size()!=4", "MarkerDetector::warp");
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
              << "src/markerdetector"
              << " " << __LINE__ << std::endl;
    CamMatrix.glGetProjectionMatrix(orgImgSize, size, proj_matrix, gnear, gfar, invert);
}

}  // namespace velmo
