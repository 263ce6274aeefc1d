#ifndef VELMO_TRACKER_H
#define VELMO_TRACKER_H

/// \file
/// Tracker: markers and their poses followed through a video stream.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "board.h"
#include "boardpose.h"
#include "camera.h"
#include "detector.h"
#include "pose.h"

namespace velmo {

/// How a tracked marker was found in its frame.
enum class FoundBy {
    FullSearch,     ///< by a search of the whole frame, as Detector::detect searches
    NearPrediction  ///< in the region around the quadrilateral predicted from its last frames
};

/// A marker of one frame of a stream: the Detection that a detection of the
/// whole frame gives for it (same id and corners), and its track.
struct TrackedMarker : Detection {
    /// The track's number: the same on every frame from the one the marker
    /// was first found in until the first frame it is not found in. Numbers
    /// count from 0 in the order tracks begin and are never reused by one
    /// Tracker; a marker found again after it was lost gets a new one.
    int track = -1;
    /// Frames of the track so far, this one included: 1 on the frame the
    /// track begins.
    int age = 0;
    /// Whether this frame searched the whole image or the region around the
    /// marker's prediction.
    FoundBy foundBy = FoundBy::FullSearch;
};

/// The pose of a tracked marker, its planar solution chosen to stay steady
/// from frame to frame (see Tracker::poses).
struct TrackedMarkerPose : MarkerPose {
    /// The marker's track (TrackedMarker::track).
    int track = -1;
    /// The solution chosen is not the one tilted as the track's pose of the
    /// previous frame: that one fitted the corners worse than the tolerance
    /// allows, so the pose flipped because the image demanded it.
    bool switched = false;
};

/// The pose of a board in a tracked frame, its planar solution chosen to
/// stay steady from frame to frame (see Tracker::boardPose).
struct TrackedBoardPose : BoardPose {
    /// As TrackedMarkerPose::switched: the solution chosen is not the one
    /// tilted as the board's pose of the previous call, which fitted the
    /// corners worse than the tolerance allows.
    bool switched = false;
};

/**
 * Settings of a Tracker. The Tracker constructor checks every field and
 * throws cv::Exception (cv::Error::StsOutOfRange) naming the first bad one.
 */
struct TrackerOptions {
    /// Frames from one search of the whole frame to the next, 1 to 1000000:
    /// a marker that comes into view is found within this many frames. 1
    /// searches every frame whole. Default 30 (once a second at 30 frames
    /// per second).
    int fullSearchEvery = 30;
    /// Margin of the region searched around a marker's predicted
    /// quadrilateral, in marker sides, 0 to 10; the region also grows by half
    /// the predicted motion since the last frame, by twice the amount the
    /// marker's last prediction was off, and by 16 pixels. A marker that
    /// moves further from its prediction than the margin is searched for in
    /// the whole frame. Default 0.5.
    double searchMargin = 0.5;
    /// A prediction whose corners were off by more than this many marker
    /// sides, (0, 10], beyond the miss its region allowed for (twice the
    /// last one), is poor: the next frame is searched whole. Default 0.25.
    double poorPrediction = 0.25;
};

/// What is wrong with `options`: empty when every field is valid, else a
/// sentence naming the first bad field and its range, the message that the
/// Tracker constructor throws. Never throws.
std::string checkTrackerOptions(const TrackerOptions& options);

/**
 * Follows markers through the frames of one stream (a video or a camera).
 *
 *   velmo::Tracker tracker(velmo::DetectorOptions(), velmo::TrackerOptions());
 *   for (each frame, at time t in seconds)
 *       for (const velmo::TrackedMarker& m : tracker.track(frame, t))
 *           use(m.id, m.corners, m.track);
 *
 * Each tracked marker's quadrilateral is predicted from its last two frames
 * (every corner at constant velocity in `time`, while that predicts better
 * than its last place, which a shaking camera's jumps do not) and looked
 * for there. A marker of 40 pixels a side or more that stands clear of
 * anything dark around it is confirmed at its prediction: its corners are
 * found on its edges by the Detector's edge search started from the
 * predicted ones, its cells read and decoded exactly there, and its border
 * judged as the Detector judges it (where its corners do not tell which
 * corner the Detector's outline starts at, the Detector's candidate search
 * on a small area around it does). Any other marker, and one whose
 * confirmation shows anything unclear, is searched for in a region around
 * the prediction with the Detector's own pipeline (the same thresholds,
 * reading and corners). The whole frame is searched, as
 * Detector::detect does, on the first frame, every
 * TrackerOptions::fullSearchEvery frames, after a poor prediction, and on any
 * frame in which a tracked marker is not found near its prediction: a lost
 * marker is dropped on the frame it is lost, and a new one appears within
 * fullSearchEvery frames. A marker reported near its prediction is one that
 * the Detector reports for the same frame, with the same id and rotations
 * and the same corners (a confirmed one's within a few hundredths of a
 * pixel: its edge search starts elsewhere; its margin is that of its own
 * read and its contourLength that of the last frame it was searched for in);
 * the Detector may report more (markers that came into view since the last
 * full search).
 *
 * A Tracker keeps the state of its stream: track is not const, and one
 * Tracker serves one stream on one thread at a time. Trackers of different
 * streams may run in parallel.
 */
class Tracker {
public:
    /// Throws cv::Exception (cv::Error::StsOutOfRange) naming the first bad
    /// field of either options.
    explicit Tracker(const DetectorOptions& detectorOptions = DetectorOptions(),
                     const TrackerOptions& trackerOptions = TrackerOptions());
    ~Tracker();
    /// Takes over the given tracker and its stream's tracks; the one moved
    /// from may afterwards only be assigned to or destroyed: any other call
    /// on it throws cv::Exception (cv::Error::StsError).
    Tracker(Tracker&&) noexcept;
    /// Takes over the given tracker, as the move constructor does.
    Tracker& operator=(Tracker&&) noexcept;
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    /// The detector options the tracker was made with. Throws cv::Exception
    /// (cv::Error::StsError) when it was moved from.
    const DetectorOptions& detectorOptions() const;
    /// The tracker options it was made with. Throws cv::Exception
    /// (cv::Error::StsError) when it was moved from.
    const TrackerOptions& trackerOptions() const;

    /// The markers of the stream's next frame, an 8-bit grey (CV_8UC1) or
    /// BGR (CV_8UC3) image, taken at `time` (seconds, or any unit used
    /// throughout the stream; finite, not before the previous frame's),
    /// sorted by id, at most one per id. An empty image (a dropped frame)
    /// gives an empty list and ends every track; a frame of another size
    /// than the last ends them too and is searched whole. Throws
    /// cv::Exception naming `image` (cv::Error::StsUnsupportedFormat) for
    /// another type, or `time` (cv::Error::StsOutOfRange) for a time that is
    /// not finite or before the previous frame's.
    std::vector<TrackedMarker> track(const cv::Mat& image, double time);

    /// Ends every track: the next frame is searched whole, as a first frame.
    void reset();

    /**
     * Poses of `markers`, the markers track returned for the frame just
     * tracked (of `imageSize`), each of side `markerSide` (metres, or any
     * unit), as estimateMarkerPose gives them, with one difference: of a
     * marker's two planar solutions the one whose plane normal is nearer
     * that of its track's pose of the previous call (the two differ in which
     * way the plane tilts about the line of sight) is kept while its
     * reprojection error exceeds the best's by at most `tolerance` pixels,
     * so that an ambiguous pose does not flip between frames with image
     * noise. A track's first pose
     * is the best-fitting solution. The poses are remembered per track for
     * the next call; tracks not in `markers` are forgotten. Throws as
     * estimateMarkerPose does, and cv::Exception (cv::Error::StsOutOfRange)
     * for a tolerance that is negative or not finite.
     */
    std::vector<TrackedMarkerPose> poses(const std::vector<TrackedMarker>& markers, double markerSide,
                                         const Camera& camera, cv::Size imageSize, double tolerance = 1.0);

    /**
     * Pose of `board` from `markers`, the markers track returned for the
     * frame just tracked (of `imageSize`), as estimateBoardPose gives it
     * (inliers and outliers index `markers`), with the steady choice of
     * poses: of the board's two planar solutions the one whose plane normal
     * is nearer that of the same board's pose of the previous call is kept
     * while its reprojection error exceeds the best's by at most `tolerance`
     * pixels; rmsError is the chosen solution's. The board's first pose, and
     * its first after a call that gave it no pose, is the best-fitting
     * solution. Boards are told apart by their ids, so the poses of several
     * boards may be followed through one stream; reset forgets them. Throws
     * as estimateBoardPose does, and cv::Exception
     * (cv::Error::StsOutOfRange) for a tolerance that is negative or not
     * finite.
     */
    TrackedBoardPose boardPose(const std::vector<TrackedMarker>& markers, const BoardConfiguration& board,
                               const Camera& camera, cv::Size imageSize, const BoardPoseOptions& options = {},
                               double tolerance = 1.0);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmo

#endif
