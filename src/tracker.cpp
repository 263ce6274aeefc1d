// velmo::Tracker: its options translated into the Detector's pipeline
// settings and the tracking rules, and the tracked markers into records.
#include "tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "detect/detectorsettings.h"
#include "support/errors.h"
#include "track/tracking.h"

namespace velmo {

namespace {

constexpr const char* kTrack = "velmo::Tracker::track";

// Filled by position: the last two are both doubles, so swapping them would still compile.
detail::TrackingRules rulesOf(const TrackerOptions& o) { return {o.fullSearchEvery, o.searchMargin, o.poorPrediction}; }

TrackedMarker recordOf(const detail::TrackedFound& f) {
    TrackedMarker m;
    static_cast<Detection&>(m) = detail::detectionOf(f.marker);
    m.track = f.track;
    m.age = f.age;
    m.foundBy = f.fullSearch ? FoundBy::FullSearch : FoundBy::NearPrediction;
    return m;
}

}  // namespace

// Returns the problem as text, or an empty string when the options can be used. A fullSearchEvery
// of 1 searches every frame whole.
std::string checkTrackerOptions(const TrackerOptions& o) {
    if (o.fullSearchEvery < 1 || o.fullSearchEvery > 1000000)
        return "fullSearchEvery must be 1 to 1000000, got " + std::to_string(o.fullSearchEvery);
    // Written as a negated range so that NaN, which fails every comparison, is rejected too.
    if (!(o.searchMargin >= 0 && o.searchMargin <= 10))
        return "searchMargin must be 0 to 10 marker sides, got " + std::to_string(o.searchMargin);
    if (!(o.poorPrediction > 0 && o.poorPrediction <= 10))
        return "poorPrediction must be above 0 and at most 10 marker sides, got " + std::to_string(o.poorPrediction);
    return {};
}

// The state behind a Tracker. The constructor fills it by position, so the order of the fields
// matters there.
struct Tracker::Impl {
    DetectorOptions detectorOptions;
    TrackerOptions trackerOptions;
    detail::Tracking tracking;
    // Minus infinity lets the first frame have any finite time.
    double lastTime = -std::numeric_limits<double>::infinity();
    std::map<int, Pose> lastPoses;  // by track, of the last poses call
    // Boards with different ids keep separate histories; two boards with the same ids share one.
    std::map<std::vector<int>, Pose> lastBoardPoses;  // by the board's ids, of the last boardPose calls
};

// Both sets of options are checked before anything is built from them, and the first problem found
// is thrown.
Tracker::Tracker(const DetectorOptions& detectorOptions, const TrackerOptions& trackerOptions) {
    const char* where = "velmo::Tracker::Tracker";
    std::string problem = checkOptions(detectorOptions);
    if (!problem.empty()) VELMO_THROW(cv::Error::StsOutOfRange, problem, where);
    problem = checkTrackerOptions(trackerOptions);
    if (!problem.empty()) VELMO_THROW(cv::Error::StsOutOfRange, problem, where);
    detail::PipelineSettings settings = detail::detectorSettings(detectorOptions);
    // Set before the settings are passed to Tracking, whose constructor takes them over.
    settings.function = kTrack;
    impl_.reset(new Impl{detectorOptions,
                         trackerOptions,
                         detail::Tracking(settings, rulesOf(trackerOptions)),
                         -std::numeric_limits<double>::infinity(),
                         {},
                         {}});
}
// Defaulted here, where Impl is complete, because destroying the unique_ptr needs its full
// definition.
Tracker::~Tracker() = default;
Tracker::Tracker(Tracker&&) noexcept = default;
Tracker& Tracker::operator=(Tracker&&) noexcept = default;

namespace {
// Moving a Tracker leaves its pointer null, so the methods reach their state through this check
// and throw instead of dereferencing null. Impl is deduced from the argument, so this free
// function need not name Tracker::Impl.
template <typename Impl>
Impl& implOf(const std::unique_ptr<Impl>& impl) {
    if (!impl)
        VELMO_THROW(cv::Error::StsError, "this Tracker was moved from; assign it a Tracker first", "velmo::Tracker");
    return *impl;
}
}  // namespace

const DetectorOptions& Tracker::detectorOptions() const { return implOf(impl_).detectorOptions; }
const TrackerOptions& Tracker::trackerOptions() const { return implOf(impl_).trackerOptions; }

// Also forgets the last time, so a new stream may start at an earlier one. The options stay, and
// track numbers continue.
void Tracker::reset() {
    Impl& impl = implOf(impl_);
    impl.tracking.dropTracks();
    impl.lastTime = -std::numeric_limits<double>::infinity();
    impl.lastPoses.clear();
    impl.lastBoardPoses.clear();
}

namespace {

// The marker's normal in the camera frame.
cv::Vec3d normalOf(const Pose& pose) { return pose.rotation() * cv::Vec3d(0, 0, 1); }

// The index of the solution whose normal is nearer `previous`'s: the two
// planar solutions differ in which way the plane tilts, and their in-plane
// turn, which jitters with noise, says nothing about that.
int nearerSolution(const PlanarPose& planar, const Pose& previous) {
    // With fewer than two solutions there is no choice, and index 0 is returned without reading
    // the list.
    if (planar.solutions.size() < 2) return 0;
    const cv::Vec3d n = normalOf(previous);
    // Both normals have unit length, so the larger dot product means the smaller angle. With dots
    // of 0.80 and 0.95 solution 1 is taken; a tie goes to solution 0.
    return normalOf(planar.solutions[1]).dot(n) > normalOf(planar.solutions[0]).dot(n) ? 1 : 0;
}

// Keeps the solution of `planar` nearer `previous` while it fits within
// `tolerance` of the best; true when the image made it switch.
bool keepSteady(PlanarPose& planar, const Pose& previous, double tolerance) {
    // Without exactly two solutions `chosen` stays as the estimate left it, and no switch is
    // reported.
    if (planar.solutions.size() != 2) return false;
    const int nearer = nearerSolution(planar, previous);
    // Solution 0 is the yardstick. With errors 0.30 and 0.45 and the second one nearer, a
    // tolerance of 0.2 keeps it (0.45 against 0.50), while 0.1 falls back to solution 0 and
    // reports a switch.
    const bool fits = planar.solutions[nearer].reprojectionError <= planar.solutions[0].reprojectionError + tolerance;
    planar.chosen = fits ? nearer : 0;
    return !fits;
}

// NaN fails the comparison and infinity fails isfinite, so both are refused.
void checkTolerance(double tolerance, const char* where) {
    if (!(tolerance >= 0 && std::isfinite(tolerance)))
        VELMO_THROW(cv::Error::StsOutOfRange,
                    "tolerance must be 0 or more pixels and finite, got " + std::to_string(tolerance), where);
}

}  // namespace

std::vector<TrackedMarkerPose> Tracker::poses(const std::vector<TrackedMarker>& markers, double markerSide,
                                              const Camera& camera, cv::Size imageSize, double tolerance) {
    Impl& impl = implOf(impl_);
    checkTolerance(tolerance, "velmo::Tracker::poses");
    std::vector<TrackedMarkerPose> out;
    // Gathers this call's poses apart from lastPoses, which is still being read and stays as it
    // was if an estimate throws.
    std::map<int, Pose> kept;
    for (const TrackedMarker& m : markers) {
        TrackedMarkerPose p;
        const auto before = impl.lastPoses.find(m.track);
        static_cast<MarkerPose&>(p) = estimateMarkerPose(m, markerSide, camera, imageSize);
        if (before != impl.lastPoses.end()) p.switched = keepSteady(p, before->second, tolerance);
        p.track = m.track;
        // Stored after keepSteady(), so the next call compares with the solution actually
        // reported.
        if (!p.empty()) kept[m.track] = p.pose();
        out.push_back(std::move(p));
    }
    // Replaces the whole history: a track left out of `markers` for one call, or without a pose,
    // starts without a previous pose next time.
    impl.lastPoses = std::move(kept);
    return out;
}

TrackedBoardPose Tracker::boardPose(const std::vector<TrackedMarker>& markers, const BoardConfiguration& board,
                                    const Camera& camera, cv::Size imageSize, const BoardPoseOptions& options,
                                    double tolerance) {
    Impl& impl = implOf(impl_);
    checkTolerance(tolerance, "velmo::Tracker::boardPose");
    const std::vector<Detection> detections(markers.begin(), markers.end());
    TrackedBoardPose p;
    static_cast<BoardPose&>(p) = estimateBoardPose(detections, board, camera, imageSize, options);
    std::vector<int> ids;
    board.getIdList(ids, false);
    // Sorted so that the order in which a board lists its ids does not change the key.
    std::sort(ids.begin(), ids.end());
    if (p.empty()) {
        // Without a pose the board's history ends, and its next pose is taken as estimated. Other
        // boards' entries are not touched.
        impl.lastBoardPoses.erase(ids);
        return p;
    }
    const auto before = impl.lastBoardPoses.find(ids);
    if (before != impl.lastBoardPoses.end()) p.switched = keepSteady(p, before->second, tolerance);
    // keepSteady() may have changed the chosen solution, so the error is taken again from the pose
    // now reported.
    p.rmsError = p.pose().reprojectionError;
    impl.lastBoardPoses[ids] = p.pose();
    return p;
}

std::vector<TrackedMarker> Tracker::track(const cv::Mat& image, double time) {
    Impl& impl = implOf(impl_);
    // Must come before the order check: NaN compares false with everything and would pass it.
    if (!std::isfinite(time))
        VELMO_THROW(cv::Error::StsOutOfRange, "time must be finite, got " + std::to_string(time), kTrack);
    // An equal time is accepted; predictCorners() copes with two sightings at the same time.
    if (time < impl.lastTime)
        VELMO_THROW(cv::Error::StsOutOfRange,
                    "time must not be before the previous frame's (" + std::to_string(impl.lastTime) + "), got " +
                        std::to_string(time),
                    kTrack);
    if (!image.empty() && image.type() != CV_8UC1 && image.type() != CV_8UC3)
        VELMO_THROW(cv::Error::StsUnsupportedFormat,
                    "image must be 8-bit grey (CV_8UC1) or BGR (CV_8UC3), got " + cv::typeToString(image.type()),
                    kTrack);
    // Recorded only after all checks, so a refused call leaves the tracker as it was.
    impl.lastTime = time;
    // An empty image ends the tracks but still counts in time: later frames may not go back before
    // it, unlike after reset().
    if (image.empty()) {
        impl.tracking.dropTracks();
        return {};
    }
    std::vector<TrackedMarker> out;
    for (const detail::TrackedFound& f : impl.tracking.step(image, time)) out.push_back(recordOf(f));
    return out;
}

}  // namespace velmo
