#include "detector.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "markerdetector.h"

namespace velmo {

namespace {

[[noreturn]] void badOption(const std::string& field, const std::string& why) {
    throw cv::Exception(cv::Error::StsOutOfRange, "DetectorOptions::" + field + " " + why, "velmo::Detector::Detector",
                        __FILE__, __LINE__);
}

void validate(const DetectorOptions& o) {
    if (!(o.minMarkerSide > 0) || !std::isfinite(o.minMarkerSide))
        badOption("minMarkerSide", "must be a finite number above 0");
    if (!(o.maxMarkerSide > 0) || !std::isfinite(o.maxMarkerSide))
        badOption("maxMarkerSide", "must be a finite number above 0");
    if (o.minMarkerSide > 1 && o.maxMarkerSide > 1 && o.maxMarkerSide < o.minMarkerSide)
        badOption("maxMarkerSide", "must not be below minMarkerSide");
    if (o.thresholdBlockSize < 3 || o.thresholdBlockSize % 2 == 0)
        badOption("thresholdBlockSize", "must be odd and at least 3");
    if (!std::isfinite(o.thresholdConstant)) badOption("thresholdConstant", "must be finite");
    if (o.viewSize < 10) badOption("viewSize", "must be at least 10");
    if (o.threads < 0) badOption("threads", "must be 0 (all cores) or more");
    for (int id : o.allowedIds)
        if (id < 0 || id > 1023) badOption("allowedIds", "must hold ids from 0 to 1023");
    if (!(o.minMargin >= 0 && o.minMargin <= 1)) badOption("minMargin", "must lie between 0 and 1");
}

// A side bound as the fraction of the larger image side the classic size test takes.
float sideFraction(double side, int largerSide) {
    const double f = side > 1 ? side / largerSide : side;
    return static_cast<float>(std::clamp(f, 1e-6, 1.0));
}

MarkerDetector::ThresholdMethods classicThreshold(ThresholdMethod m) {
    switch (m) {
        case ThresholdMethod::Fixed: return MarkerDetector::FIXED_THRES;
        case ThresholdMethod::Canny: return MarkerDetector::CANNY;
        default: return MarkerDetector::ADPT_THRES;
    }
}

MarkerDetector::CornerRefinementMethod classicCorners(CornerMethod m) {
    switch (m) {
        case CornerMethod::None: return MarkerDetector::NONE;
        case CornerMethod::Harris: return MarkerDetector::HARRIS;
        case CornerMethod::Subpix: return MarkerDetector::SUBPIX;
        default: return MarkerDetector::LINES;
    }
}

}  // namespace

DetectorOptions DetectorOptions::classic() {
    DetectorOptions o;
    o.minMarkerSide = 0.04;
    o.maxMarkerSide = 0.5;
    o.readNearPairs = false;
    return o;
}

struct Detector::Impl {
    DetectorOptions options;
};

Detector::Detector(const DetectorOptions& options) : impl_(new Impl{options}) { validate(options); }
Detector::~Detector() = default;
Detector::Detector(const Detector& other) : impl_(new Impl(*other.impl_)) {}
Detector& Detector::operator=(const Detector& other) {
    if (this != &other) impl_.reset(new Impl(*other.impl_));
    return *this;
}
Detector::Detector(Detector&&) noexcept = default;
Detector& Detector::operator=(Detector&&) noexcept = default;

const DetectorOptions& Detector::options() const { return impl_->options; }

std::vector<Detection> Detector::detect(const cv::Mat& image) const {
    DetectionDebug unused;
    return detect(image, unused);
}

// Interim implementation over the classic detector, one per call so that
// calls from several threads share nothing.
std::vector<Detection> Detector::detect(const cv::Mat& image, DetectionDebug& debug) const {
    const DetectorOptions& o = impl_->options;
    MarkerDetector classic;
    classic.setThresholdMethod(classicThreshold(o.thresholdMethod));
    classic.setThresholdParams(o.thresholdBlockSize, o.thresholdConstant);
    classic.setCornerRefinementMethod(classicCorners(o.cornerMethod));
    classic.setWarpSize(o.viewSize);
    const int larger = std::max(1, std::max(image.cols, image.rows));
    const float minF = sideFraction(o.minMarkerSide, larger), maxF = sideFraction(o.maxMarkerSide, larger);
    std::vector<Detection> found;
    if (minF > maxF) return found;
    classic.setMinMaxSize(minF, maxF);

    std::vector<Marker> markers;
    classic.detect(image, markers);
    debug.binary = classic.getThresholdedImage().clone();
    debug.rejected.clear();
    for (const std::vector<cv::Point2f>& c : classic.getCandidates())
        if (c.size() == 4) debug.rejected.push_back({c[0], c[1], c[2], c[3]});

    for (const Marker& m : markers) {
        if (!o.allowedIds.empty() && std::find(o.allowedIds.begin(), o.allowedIds.end(), m.id) == o.allowedIds.end())
            continue;
        Detection d;
        d.id = m.id;
        std::copy(m.begin(), m.end(), d.corners.begin());
        d.contourLength = m.getPerimeter();
        found.push_back(d);
    }
    return found;
}

}  // namespace velmo
