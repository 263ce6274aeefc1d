// velmo::Detector: its options translated into the detection pipeline's
// settings, and the pipeline's markers into Detection records.
#include "detector.h"

#include <algorithm>
#include <string>

#include "codes/codebook.h"
#include "codes/markercode.h"
#include "detect/detectorsettings.h"
#include "detect/pipeline.h"
#include "support/errors.h"

namespace velmo {

namespace {

constexpr const char* kDetect = "velmo::Detector::detect";
// Of (contour points / 4)^2: a square seen at 80 degrees encloses about 0.5.
constexpr double kMinOutlineAreaShare = 0.25;

// Every id, 1023 included: with ids this close only exact codes are read.
// One book per mirror rule, built once.
std::shared_ptr<const detail::Codebook> everyId(detail::MirrorRule mirrors) {
    static const auto book = [](detail::MirrorRule rule) {
        std::vector<int> ids(1024);
        for (int id = 0; id < 1024; ++id) ids[id] = id;
        return std::make_shared<const detail::Codebook>(ids, rule);
    };
    static const std::shared_ptr<const detail::Codebook> books[] = {
        book(detail::MirrorRule::Ignore), book(detail::MirrorRule::Refuse), book(detail::MirrorRule::Read)};
    return books[static_cast<int>(mirrors)];
}

detail::MirrorRule mirrorRuleOf(const DetectorOptions& o) {
    return o.readMirrored ? detail::MirrorRule::Read : detail::MirrorRule::Refuse;
}

// The ids the reader decodes against, each once; their separation, from
// each other and from their mirror images, bounds the cells it may correct.
std::shared_ptr<const detail::Codebook> codebookFor(const DetectorOptions& o) {
    if (!o.readCellsFromGrey) return everyId(detail::MirrorRule::Ignore);
    if (o.allowedIds.empty()) return everyId(mirrorRuleOf(o));
    std::vector<int> ids = o.allowedIds;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return std::make_shared<const detail::Codebook>(ids, mirrorRuleOf(o));
}

detail::Binarization binarizationOf(const DetectorOptions& o) {
    detail::Binarization b;
    switch (o.thresholdMethod) {
        case ThresholdMethod::Fixed:
            b.method = detail::Binarization::Method::Fixed;
            b.threshold = o.thresholdConstant;
            break;
        case ThresholdMethod::Canny:
            b.method = detail::Binarization::Method::Canny;
            break;
        default:
            b.method = detail::Binarization::Method::Adaptive;
            b.threshold = o.thresholdBlockSize;
            b.constant = o.thresholdConstant;
            break;
    }
    return b;
}

// The grey-cell reader also searches a window twice as wide, in which the
// border of a blurred or unevenly lit marker stays one dark ring: the same
// block on the image halved, which costs a quarter of the full-size search.
std::vector<detail::SearchWindow> windowsOf(const DetectorOptions& o) {
    const detail::Binarization b = binarizationOf(o);
    if (o.thresholdMethod != ThresholdMethod::Adaptive || !o.readCellsFromGrey)
        return {{b, detail::Reduction::None, 0}};
    return {{b, detail::Reduction::None, 0}, {b, detail::Reduction::HalfMeans, 1}};
}

detail::CornerPlacement placementOf(CornerMethod method) {
    switch (method) {
        case CornerMethod::None:
            return detail::CornerPlacement::None;
        case CornerMethod::Harris:
            return detail::CornerPlacement::Harris;
        case CornerMethod::Subpix:
            return detail::CornerPlacement::Subpix;
        case CornerMethod::Lines:
            return detail::CornerPlacement::Lines;
        default:
            return detail::CornerPlacement::Edges;
    }
}

detail::PipelineSettings settingsOf(const DetectorOptions& o) {
    detail::PipelineSettings s;
    s.windows = windowsOf(o);
    s.bounds = {o.minMarkerSide, o.maxMarkerSide, o.minQuadSide, o.readCellsFromGrey ? kMinOutlineAreaShare : 0};
    s.nearPairs = o.readNearPairs ? detail::NearPairRule::ReadBoth : detail::NearPairRule::LargerOfAll;
    s.reader.kind = o.readCellsFromGrey ? detail::Reader::Kind::GreyCells : detail::Reader::Kind::View;
    s.reader.identify = detail::identifyMarkerView;
    s.reader.viewSize = o.viewSize;
    s.reader.fittedSmall = o.readFittedEdges;
    s.reader.codebook = codebookFor(o);
    s.reader.maxCorrectedCells = o.maxCorrectedCells;
    s.minMargin = o.minMargin;
    s.allowedIds = o.allowedIds;
    s.refuseTurnAmbiguous = !o.reportTurnAmbiguousIds;
    s.refuseMirrorAmbiguous = !o.reportMirrorAmbiguousIds;
    s.shape.straightSides = o.requireStraightSides && o.readCellsFromGrey;
    s.shape.oneCellBorder = s.shape.straightSides;
    s.corners = placementOf(o.cornerMethod);
    s.borderDistance = o.minBorderDistance;
    s.threads = o.threads;
    s.function = kDetect;
    return s;
}

// Rejected as the classic detector rejects: the type is checked before
// anything is converted.
void requireSupportedImage(const cv::Mat& image) {
    if (image.type() == CV_8UC1 || image.type() == CV_8UC3) return;
    VELMO_THROW(cv::Error::StsUnsupportedFormat,
                "image must be 8-bit grey (CV_8UC1) or BGR (CV_8UC3), got " + cv::typeToString(image.type()), kDetect);
}

std::vector<Detection> detectionsOf(const std::vector<detail::FoundMarker>& found) {
    std::vector<Detection> detections;
    detections.reserve(found.size());
    for (const detail::FoundMarker& f : found) detections.push_back(detail::detectionOf(f));
    return detections;
}

}  // namespace

namespace detail {

PipelineSettings detectorSettings(const DetectorOptions& options) { return settingsOf(options); }

Detection detectionOf(const FoundMarker& found) {
    Detection d;
    d.id = found.id;
    d.corners = found.corners;
    d.rotations = found.rotations;
    d.margin = found.margin;
    d.contourLength = found.contourPoints;
    d.turnAmbiguous = isTurnAmbiguous(d.id);
    d.mirrorAmbiguous = isMirrorAmbiguous(d.id);
    d.mirrored = found.mirrored;
    d.sideResidual = found.sideResidual;
    d.edgeWidth = found.edgeWidth;
    // From the mirrored code's reference corner, clockwise in the image,
    // to the printed reference corner and the printed corners' order:
    // the mirrored code's top-left is the printed top-right.
    if (d.mirrored) d.corners = {d.corners[1], d.corners[0], d.corners[3], d.corners[2]};
    return d;
}

}  // namespace detail

struct Detector::Impl {
    DetectorOptions options;
    detail::PipelineSettings settings;  // immutable; the codebook is shared by copies
};

namespace {

std::vector<Detection> detectWith(const cv::Mat& image, const detail::PipelineSettings& settings,
                                  DetectionDebug* debug) {
    if (debug) *debug = DetectionDebug();
    if (image.empty()) return {};
    requireSupportedImage(image);
    cv::Mat grey, binary, reduced, eroded;
    detail::PipelineResult result;
    if (debug) {
        detail::PipelineSettings withReasons = settings;
        withReasons.keepRefusals = true;
        result = detail::runPipeline(image, withReasons, {grey, binary, reduced, eroded});
    } else {
        result = detail::runPipeline(image, settings, {grey, binary, reduced, eroded});
    }
    if (debug) {
        debug->binary = std::move(binary);
        debug->rejected = std::move(result.rejected);
        for (detail::PipelineResult::Refused& r : result.refused)
            debug->refused.push_back({r.corners, std::move(r.reason)});
    }
    return detectionsOf(result.markers);
}

template <typename Impl>
const Impl& implOf(const std::unique_ptr<Impl>& impl) {
    if (!impl)
        VELMO_THROW(cv::Error::StsError, "this Detector was moved from; assign it a Detector first", "velmo::Detector");
    return *impl;
}

}  // namespace

Detector::Detector(const DetectorOptions& options) {
    const std::string problem = checkOptions(options);
    if (!problem.empty()) VELMO_THROW(cv::Error::StsOutOfRange, problem, "velmo::Detector::Detector");
    impl_.reset(new Impl{options, settingsOf(options)});
}
Detector::~Detector() = default;
Detector::Detector(const Detector& other) : impl_(new Impl(implOf(other.impl_))) {}
Detector& Detector::operator=(const Detector& other) {
    if (this != &other) impl_.reset(new Impl(implOf(other.impl_)));
    return *this;
}
Detector::Detector(Detector&&) noexcept = default;
Detector& Detector::operator=(Detector&&) noexcept = default;

const DetectorOptions& Detector::options() const { return implOf(impl_).options; }

std::vector<Detection> Detector::detect(const cv::Mat& image) const {
    return detectWith(image, implOf(impl_).settings, nullptr);
}

std::vector<Detection> Detector::detect(const cv::Mat& image, DetectionDebug& debug) const {
    return detectWith(image, implOf(impl_).settings, &debug);
}

}  // namespace velmo
