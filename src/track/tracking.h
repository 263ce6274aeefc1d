#ifndef VELMO_TRACK_TRACKING_H
#define VELMO_TRACK_TRACKING_H

// Markers followed through a stream of frames: each tracked marker's
// quadrilateral predicted from its last two sightings, confirmed at the
// prediction (confirmNearPrediction) or else searched for in a region
// around it (searchRegions), and the whole frame searched
// at a fixed interval, when a tracked marker is not found near its
// prediction, and after a poor prediction. A marker lost is still looked for
// where its track predicts it, for as many frames as lie between full searches, so that a marker that
// was hidden for a moment comes back without waiting for one.

#include <vector>

#include <opencv2/core.hpp>

#include "detect/pipeline.h"
#include "track/regionsearch.h"

namespace velmo {
namespace detail {

struct TrackingRules {
    int fullSearchEvery = 30;      ///< frames from one whole-frame search to the next, 1 or more
    double searchMargin = 0.5;     ///< region margin around a prediction, in marker sides (plus motion, miss, guard)
    double poorPrediction = 0.25;  ///< off by more than this, in marker sides, beyond twice the last miss: poor
};

/// One marker of a frame.
struct TrackedFound {
    FoundMarker marker;
    int track;        ///< the track's number, from 0 in the order tracks began
    int age;          ///< frames the track has been reported in, this one included (1: new)
    bool fullSearch;  ///< found by a search of the whole frame, not near its prediction
};

/// Corners expected at `time` from sightings `previous` at `previousTime`
/// and `last` at `lastTime` (constant velocity of every corner); `last` when
/// the times do not tell a velocity.
Corners predictCorners(const Corners& previous, double previousTime, const Corners& last, double lastTime, double time);

class Tracking {
public:
    Tracking(const PipelineSettings& settings, const TrackingRules& rules);

    /// The markers of the next frame (8-bit grey or BGR, not empty) at
    /// `time` (checked by the caller to be finite and not before the last
    /// frame's), sorted by id.
    std::vector<TrackedFound> step(const cv::Mat& frame, double time);
    /// Ends every track; the next frame is searched whole.
    void dropTracks();

private:
    struct Track {
        int id, number, age;
        Corners previous, last;
        double previousTime, lastTime;
        bool seenTwice;
        /// How far, pixels, the last prediction was off (its largest corner).
        double miss = 0;
        /// The marker as last found.
        FoundMarker found{};
    };
    /// Where `track` is expected at `time`, and how far around to search.
    ExpectedMarker expect(const Track& track, double time) const;

    std::vector<TrackedFound> fullSearch(const cv::Mat& frame, double time);
    bool searchNearPredictions(const cv::Mat& frame, double time, std::vector<TrackedFound>& out);
    const FoundMarker* confirm(const cv::Mat& frame, const Track& track, const Corners& predicted,
                               FoundMarker& confirmed);
    TrackedFound advance(Track& track, const FoundMarker& marker, double time, bool full, double miss);
    TrackedFound begin(const FoundMarker& marker, double time, bool full, std::vector<Track>& into);
    void takeBackLost(const std::vector<FoundMarker>& found, double time, std::vector<TrackedFound>& out);

    /// A marker lost: its track as last seen, and the frame it was lost in.
    struct Lost {
        Track track;
        long frame;
    };

    PipelineSettings frameSettings_, regionSettings_;
    bool confirms_;  // tracked markers are confirmed at their predictions before their regions are searched
    TrackingRules rules_;
    cv::Size frameSize_;
    std::vector<Track> tracks_;  // sorted by id
    std::vector<Lost> lost_;
    int framesSinceFullSearch_;
    bool poorPrediction_ = false;
    int nextTrack_ = 0;
    long frame_ = 0;  // frames stepped
    // Scratch, kept to spare allocations: a BGR frame's grey area.
    cv::Mat grey_;
};

}  // namespace detail
}  // namespace velmo

#endif
