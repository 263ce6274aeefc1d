#include "track/regionsearch.h"

#include <algorithm>
#include <cmath>

#include "detect/candidatesearch.h"
#include "detect/markerfilters.h"

namespace velmo {
namespace detail {

namespace {

// Region edges on multiples of this: the halved window's 2 x 2 means then
// pair the same pixels as on the whole frame.
constexpr int kAlignment = 2;
// A region's cut edge changes the adaptive thresholds (of the halved image
// too: 7 x 7 halved pixels are 14 full ones) within this many pixels.
constexpr double kCutEdgeReach = 8;

int alignedDown(double v) { return static_cast<int>(std::floor(v / kAlignment)) * kAlignment; }

double meanSide(const Corners& c) {
    double sum = 0;
    for (int k = 0; k < 4; ++k) sum += std::sqrt(squaredLength(c[k], c[(k + 1) % 4]));
    return sum / 4;
}

cv::Rect regionOf(const ExpectedMarker& e, cv::Size frameSize) {
    float x0 = e.corners[0].x, x1 = x0, y0 = e.corners[0].y, y1 = y0;
    for (const cv::Point2f& c : e.corners) {
        x0 = std::min(x0, c.x), x1 = std::max(x1, c.x);
        y0 = std::min(y0, c.y), y1 = std::max(y1, c.y);
    }
    const int left = std::max(0, alignedDown(x0 - e.margin)), top = std::max(0, alignedDown(y0 - e.margin));
    int right = std::min(frameSize.width, alignedDown(x1 + e.margin) + kAlignment);
    int bottom = std::min(frameSize.height, alignedDown(y1 + e.margin) + kAlignment);
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

// The region's edges that are cut out of the frame, not the frame's own.
bool wellInside(const Corners& corners, const cv::Rect& region, cv::Size frameSize) {
    const double guard = meanSide(corners) / 7 + kCutEdgeReach;
    for (const cv::Point2f& c : corners) {
        if (region.x > 0 && c.x - guard < region.x) return false;
        if (region.y > 0 && c.y - guard < region.y) return false;
        if (region.br().x < frameSize.width && c.x + guard > region.br().x - 1) return false;
        if (region.br().y < frameSize.height && c.y + guard > region.br().y - 1) return false;
    }
    return true;
}

// Of one id found twice the larger perimeter stays, as on a whole frame.
void keepOnePerId(std::vector<FoundMarker>& found) {
    std::stable_sort(found.begin(), found.end(), [](const FoundMarker& a, const FoundMarker& b) {
        if (a.id != b.id) return a.id < b.id;
        return wholePixelPerimeter(a.corners) > wholePixelPerimeter(b.corners);
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const FoundMarker& a, const FoundMarker& b) { return a.id == b.id; }),
                found.end());
}

}  // namespace

PipelineSettings regionSettings(const PipelineSettings& frame, cv::Size frameSize) {
    PipelineSettings s = frame;
    const ContourLengthRange lengths = outlineLengths(frame.bounds, frameSize);
    // Pixel bounds (above 1) whose truncated outline lengths are the frame's.
    s.bounds.minSide = std::max(1.0 + 1e-6, (lengths.min + 0.5) / 2.5);
    s.bounds.maxSide = std::max(1.0 + 1e-6, (lengths.max - 4 + 0.5) / 4);
    s.borderDistance = 0;
    return s;
}

std::vector<cv::Rect> regionsFor(const std::vector<ExpectedMarker>& expected, cv::Size frameSize) {
    std::vector<cv::Rect> regions;
    for (const ExpectedMarker& e : expected) {
        const cv::Rect r = regionOf(e, frameSize);
        if (r.area() > 0) regions.push_back(r);
    }
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < regions.size() && !merged; ++i)
            for (size_t j = i + 1; j < regions.size() && !merged; ++j) {
                const cv::Rect both = regions[i] | regions[j];
                if (both.area() > regions[i].area() + regions[j].area()) continue;
                regions[i] = both;
                regions.erase(regions.begin() + static_cast<long>(j));
                merged = true;
            }
    }
    return regions;
}

std::vector<FoundMarker> searchRegions(const cv::Mat& frame, const std::vector<cv::Rect>& regions,
                                       const PipelineSettings& regionSettings, const PipelineSettings& frameSettings) {
    std::vector<FoundMarker> found;
    const cv::Size frameSize = frame.size();
    for (const cv::Rect& region : regions) {
        cv::Mat grey, binary, reduced, eroded;
        PipelineResult result = runPipeline(frame(region), regionSettings, {grey, binary, reduced, eroded});
        const cv::Point2f offset(static_cast<float>(region.x), static_cast<float>(region.y));
        for (FoundMarker& m : result.markers) {
            for (cv::Point2f& c : m.corners) c += offset;
            if (!wellInside(m.corners, region, frameSize)) continue;
            if (nearImageBorder(m.corners, frameSettings.borderDistance, frameSize)) continue;
            found.push_back(m);
        }
    }
    keepOnePerId(found);
    return found;
}

}  // namespace detail
}  // namespace velmo
