/*
 * Follows markers from frame to frame and searches the whole frame only when needed. step() counts
 * frames and chooses between fullSearch() and searchNearPredictions(); when the latter misses a
 * tracked marker it gives up before changing any track, and step() falls back to the full search.
 * Both measure sightings against expect() and store them through advance() or begin(), whose
 * corners, times and miss feed the next expect(). Markers that vanish wait in lost_, dated by
 * frame_, until they are found again or their time runs out.
 */
#include "track/tracking.h"

#include <algorithm>
#include <cmath>

#include "track/nearconfirm.h"
#include "track/regionsearch.h"

namespace velmo {
namespace detail {

namespace {

// Pixels added to every region's margin: the reach of a region's cut edge
// and a cell of the marker's surround (see searchRegions).
constexpr double kMarginPixels = 16;

// Turns the rules' values given in marker sides into pixels.
double meanSide(const Corners& c) {
    double sum = 0;
    for (int k = 0; k < 4; ++k) sum += std::sqrt(squaredLength(c[k], c[(k + 1) % 4]));
    return sum / 4;
}

// Corner k is measured against corner k, so both must be in the same order: the same quadrilateral
// started one corner later would count as far off.
double largestShift(const Corners& a, const Corners& b) {
    float largest = 0;
    for (int k = 0; k < 4; ++k) largest = std::max(largest, squaredLength(a[k], b[k]));
    return std::sqrt(largest);
}

// A binary search, so `found` must be sorted by id. The result points into `found` and holds only
// while that vector is unchanged.
const FoundMarker* findId(const std::vector<FoundMarker>& found, int id) {
    auto it =
        std::lower_bound(found.begin(), found.end(), id, [](const FoundMarker& m, int value) { return m.id < value; });
    return it != found.end() && it->id == id ? &*it : nullptr;
}

}  // namespace

Corners predictCorners(const Corners& previous, double previousTime, const Corners& last, double lastTime,
                       double time) {
    // Equal times would divide by zero below. Otherwise f is the step ahead in units of the last
    // step: a corner at x = 100 at time 0 and 104 at time 2 gives f = 0.5 and x = 106 at time 3.
    if (!(lastTime > previousTime)) return last;
    const float f = static_cast<float>((time - lastTime) / (lastTime - previousTime));
    Corners predicted;
    for (int k = 0; k < 4; ++k) predicted[k] = last[k] + (last[k] - previous[k]) * f;
    return predicted;
}

// The count starts at its limit, which makes the first step a full search. regionSettings_ waits
// for step(), which knows the frame size.
Tracking::Tracking(const PipelineSettings& settings, const TrackingRules& rules)
    : frameSettings_(settings),
      confirms_(confirmsNearPredictions(settings)),
      rules_(rules),
      framesSinceFullSearch_(rules.fullSearchEvery) {}

// The caller measures `miss`, against the prediction made before this sighting. `last` moves to
// `previous` before it is overwritten; the other way round both would hold the new corners and the
// velocity would be lost.
TrackedFound Tracking::advance(Track& track, const FoundMarker& marker, double time, bool full, double miss) {
    track.miss = miss;
    track.previous = track.last;
    track.previousTime = track.lastTime;
    track.last = marker.corners;
    track.lastTime = time;
    track.seenTwice = true;
    track.found = marker;
    ++track.age;
    return {marker, track.number, track.age, full};
}

// Both sightings are the same and seenTwice is false, so expect() keeps a new track standing at
// its first place.
TrackedFound Tracking::begin(const FoundMarker& marker, double time, bool full, std::vector<Track>& into) {
    into.push_back({marker.id, nextTrack_++, 1, marker.corners, marker.corners, time, time, false, 0, marker});
    return {marker, into.back().number, 1, full};
}

std::vector<TrackedFound> Tracking::fullSearch(const cv::Mat& frame, double time) {
    cv::Mat grey, binary, reduced, eroded;
    const PipelineResult result = runPipeline(frame, frameSettings_, {grey, binary, reduced, eroded});
    std::vector<Track> kept;
    std::vector<TrackedFound> out;
    for (const FoundMarker& m : result.markers) {
        auto it = std::find_if(tracks_.begin(), tracks_.end(), [&](const Track& t) { return t.id == m.id; });
        if (it != tracks_.end()) {
            out.push_back(advance(*it, m, time, true, largestShift(m.corners, expect(*it, time).corners)));
            kept.push_back(*it);
        } else {
            out.push_back(begin(m, time, true, kept));
        }
    }
    std::vector<Lost> stillLost;
    // With fullSearchEvery = 30, a marker lost in frame 100 stays listed through frame 129 and is
    // dropped in frame 130.
    for (const Lost& l : lost_)
        if (!findId(result.markers, l.track.id) && frame_ - l.frame < rules_.fullSearchEvery) stillLost.push_back(l);
    for (const Track& t : tracks_)
        if (!findId(result.markers, t.id)) stillLost.push_back({t, frame_});
    lost_ = std::move(stillLost);
    tracks_ = std::move(kept);
    framesSinceFullSearch_ = 0;
    poorPrediction_ = false;
    return out;
}

// The motion is carried on while it predicts better than standing still
// (a shaking camera's jumps do not); the region grows by twice the last
// miss, so that a track that moves erratically is still found.
ExpectedMarker Tracking::expect(const Track& t, double time) const {
    // After a standing prediction the miss equals the shift from `previous` to `last`. The `<=`
    // therefore lets motion start at the second sighting, and resume after one standing frame; `<`
    // would keep the track standing.
    const bool moving = t.seenTwice && t.miss <= largestShift(t.last, t.previous);
    const Corners predicted = moving ? predictCorners(t.previous, t.previousTime, t.last, t.lastTime, time) : t.last;
    // With side 40, searchMargin 0.5, a predicted shift of 10 and a last miss of 2, this is 20 + 5
    // + 4 + 16 = 45 pixels.
    const double margin =
        rules_.searchMargin * meanSide(predicted) + 0.5 * largestShift(predicted, t.last) + 2 * t.miss + kMarginPixels;
    return {predicted, margin};
}

// The track's marker confirmed at its prediction (confirmNearPrediction),
// or null: its region is to be searched.
const FoundMarker* Tracking::confirm(const cv::Mat& frame, const Track& track, const Corners& predicted,
                                     FoundMarker& confirmed) {
    if (!confirms_ || !confirmNearPrediction(frame, {track.found, predicted, track.miss, regionSettings_},
                                             frameSettings_, grey_, confirmed))
        return nullptr;
    return &confirmed;
}

// False, leaving the tracks as they were, when a tracked marker is not found.
// Each tracked marker is first confirmed at its prediction; the regions of
// the others and of the lost ones are searched.
bool Tracking::searchNearPredictions(const cv::Mat& frame, double time, std::vector<TrackedFound>& out) {
    std::vector<ExpectedMarker> searched;
    std::vector<Corners> predicted;
    // Sized once, as `matches` keeps pointers into it that growth would invalidate.
    std::vector<FoundMarker> confirmed(tracks_.size());
    std::vector<const FoundMarker*> matches;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const ExpectedMarker e = expect(tracks_[i], time);
        predicted.push_back(e.corners);
        matches.push_back(confirm(frame, tracks_[i], e.corners, confirmed[i]));
        if (!matches.back()) searched.push_back(e);
    }
    for (const Lost& l : lost_) searched.push_back(expect(l.track, time));
    std::vector<FoundMarker> found;
    if (!searched.empty())
        found = searchRegions(frame, regionsFor(searched, frame.size()), regionSettings_, frameSettings_);
    // Every track must have its match before the next loop advances the first one; this is what
    // leaves the tracks and `out` untouched on false.
    for (size_t i = 0; i < tracks_.size(); ++i) {
        if (!matches[i]) matches[i] = findId(found, tracks_[i].id);
        if (!matches[i]) return false;
    }
    bool poor = false;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        // poor: off by more than the tolerance beyond what the region allowed for
        const double off = largestShift(matches[i]->corners, predicted[i]);
        // Reads the old miss, so it must come before advance(). With side 40, tolerance 0.25 and a
        // last miss of 3 the limit is 10 + 6 = 16 pixels; beyond it the next step searches the
        // whole frame.
        if (off > rules_.poorPrediction * meanSide(predicted[i]) + 2 * tracks_[i].miss) poor = true;
        out.push_back(advance(tracks_[i], *matches[i], time, false, off));
    }
    poorPrediction_ = poor;
    takeBackLost(found, time, out);
    return true;
}

// Lost markers found where they were last seen begin new tracks.
void Tracking::takeBackLost(const std::vector<FoundMarker>& found, double time, std::vector<TrackedFound>& out) {
    std::vector<Lost> stillLost;
    for (const Lost& l : lost_) {
        const FoundMarker* m = findId(found, l.track.id);
        if (!m) {
            if (frame_ - l.frame < rules_.fullSearchEvery) stillLost.push_back(l);
            continue;
        }
        if (std::any_of(tracks_.begin(), tracks_.end(), [&](const Track& t) { return t.id == l.track.id; })) continue;
        out.push_back(begin(*m, time, false, tracks_));
    }
    lost_ = std::move(stillLost);
    // begin() appended the returned markers at the end, so the order by id is restored here.
    std::sort(tracks_.begin(), tracks_.end(), [](const Track& a, const Track& b) { return a.id < b.id; });
    std::sort(out.begin(), out.end(),
              [](const TrackedFound& a, const TrackedFound& b) { return a.marker.id < b.marker.id; });
}

// The track counter runs on, so numbers given before are not given again.
void Tracking::dropTracks() {
    tracks_.clear();
    lost_.clear();
    framesSinceFullSearch_ = rules_.fullSearchEvery;
}

std::vector<TrackedFound> Tracking::step(const cv::Mat& frame, double time) {
    if (frame.size() != frameSize_) {
        frameSize_ = frame.size();
        regionSettings_ = regionSettings(frameSettings_, frameSize_);
        dropTracks();
    }
    ++framesSinceFullSearch_;
    ++frame_;
    if (framesSinceFullSearch_ >= rules_.fullSearchEvery || poorPrediction_) return fullSearch(frame, time);
    std::vector<TrackedFound> out;
    // With nothing tracked or lost the frame is not searched at all, and a new marker waits for
    // the next full search.
    if ((!tracks_.empty() || !lost_.empty()) && !searchNearPredictions(frame, time, out))
        return fullSearch(frame, time);
    return out;
}

}  // namespace detail
}  // namespace velmo
