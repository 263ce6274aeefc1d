/*
 * Collects views of a calibration board frame by frame, keeping a frame when it shows enough board
 * markers and differs from the views already kept. After an accepted view the coverage is worked
 * out again, from a full calibration once three views exist, or from the marker corners alone
 * while no calibration has succeeded. That result and the number of views decide whether
 * collecting can stop.
 */
#include <algorithm>
#include <cmath>
#include <map>

#include "calibration.h"
#include "pose/coverage.h"
#include "support/errors.h"

namespace velmo {

namespace {

// A kept view that shows this share of a frame's markers, with their
// corners this near on average (part of the image width), makes the frame
// a near-duplicate.
constexpr double kSharedShare = 0.5;
constexpr double kNearWidth = 0.03;

// The map points into the given vector, which must outlive it unchanged. When an id occurs twice,
// emplace keeps the first.
std::map<int, const Detection*> byId(const std::vector<Detection>& view) {
    std::map<int, const Detection*> ids;
    for (const Detection& d : view) ids.emplace(d.id, &d);
    return ids;
}

}  // namespace

CalibrationViewSelector::CalibrationViewSelector(const BoardConfiguration& board, cv::Size imageSize,
                                                 const CalibrationOptions& options)
    : board_(board), imageSize_(imageSize), options_(options) {
    if (imageSize.width <= 0 || imageSize.height <= 0)
        VELMO_THROW(cv::Error::StsBadArg, "the image size has no area", "velmo::CalibrationViewSelector");
    updateCoverage();
}

bool CalibrationViewSelector::nearDuplicate(const std::vector<Detection>& markers) const {
    const std::map<int, const Detection*> frame = byId(markers);
    for (const std::vector<Detection>& kept : views_) {
        int shared = 0;
        double distance = 0;
        for (const Detection& d : kept) {
            const auto it = frame.find(d.id);
            if (it == frame.end()) continue;
            ++shared;
            for (int k = 0; k < 4; ++k) distance += cv::norm(d.corners[k] - it->second->corners[k]) / 4;
        }
        // For a frame of 4 markers, 1280 pixels wide, 2 shared markers averaging under 38.4 pixels
        // apart make a duplicate. With none shared, the first test fails for a non-empty frame, so
        // the division by zero is not reached.
        if (shared >= kSharedShare * markers.size() && distance / shared < kNearWidth * imageSize_.width) return true;
    }
    return false;
}

bool CalibrationViewSelector::offer(const std::vector<Detection>& view) {
    std::vector<Detection> markers;
    for (const Detection& d : view)
        if (board_.getIndexOfMarkerId(d.id) != -1) markers.push_back(d);
    if (static_cast<int>(markers.size()) < std::max(1, options_.minMarkersPerView) || nearDuplicate(markers))
        return false;
    views_.push_back(markers);
    updateCoverage();
    return true;
}

void CalibrationViewSelector::updateCoverage() {
    if (views_.size() >= 3) {
        try {
            coverage_ = calibrateCamera(views_, board_, imageSize_, options_).coverage;
            calibrated_ = true;
            return;
        } catch (const cv::Exception&) {
            // Too few poses yet, or too alike: the corners tell what they can.
        }
    }
    // When calibration fails after an earlier success, that earlier coverage stays rather than
    // giving way to the corner estimate.
    if (calibrated_) return;
    detail::CoverageInput input;
    for (const std::vector<Detection>& v : views_) {
        std::vector<cv::Point2f> corners;
        for (const Detection& d : v) corners.insert(corners.end(), d.corners.begin(), d.corners.end());
        input.corners.push_back(corners);
        input.poses.push_back(Pose());
    }
    coverage_ = detail::describeCoverage(input, imageSize_);
    if (views_.empty()) {
        coverage_.advice = "no views yet";
    }
}

// The advice is compared letter for letter, so rewording it where it is produced would keep this
// false.
bool CalibrationViewSelector::enough(int minViews) const {
    return calibrated_ && static_cast<int>(views_.size()) >= minViews &&
           coverage_.advice == "the views cover the image, sizes and tilts well";
}

}  // namespace velmo
