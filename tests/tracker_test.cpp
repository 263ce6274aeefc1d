// velmo::Tracker on rendered videos: on every frame its markers are the
// Detector's markers of that frame (same ids, same corners), a tracked
// marker is never lost while the Detector sees it, a new one appears within
// the full-search interval, and tracks keep their numbers; its errors.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "cverror.h"
#include "detector.h"
#include "tracker.h"
#include "video.h"
#include "views.h"

namespace {

using velmo::Detection;
using velmo::FoundBy;
using velmo::TrackedMarker;
using velmo::Tracker;
using velmo::TrackerOptions;
using velmo_test::VideoScript;

struct VideoCase {
    std::string name;
    VideoScript script;
    int fullSearchEvery;
    double minNearShare;  ///< share of reports found near their prediction, at least
    bool colour = false;  ///< frames given as BGR images
};

std::vector<VideoCase> videoCases() {
    VideoScript sparse;
    sparse.size = {960, 540};
    sparse.frames = 45;
    sparse.markers = 6;
    VideoScript board = sparse;
    board.board = true, board.boardColumns = 9, board.boardRows = 6, board.side = 45, board.frames = 40;
    VideoScript crossing = sparse;  // markers leave at one edge and enter at the other
    crossing.drift = {14.f, -3.f};
    VideoScript blinking = sparse;
    blinking.blink = true;
    VideoScript occluded = sparse;
    occluded.occluder = true, occluded.markers = 8;
    VideoScript shaking = sparse;
    shaking.shake = 25, shaking.blur = 1.2, shaking.noise = 4;
    VideoScript colour = sparse;
    colour.seed = 5, colour.frames = 30;
    // The board turns through level at frame 63, with its markers' top
    // sides level to a hundredth of a pixel: which corner starts their
    // outlines (and so their rotations) is then down to single pixels.
    VideoScript level = board;
    level.size = {800, 450}, level.boardColumns = 6, level.boardRows = 3, level.side = 60, level.frames = 80;
    level.drift = {2.f, 1.f}, level.blur = 0.8, level.noise = 3;
    return {{"sparse", sparse, 30, 0.8},
            {"board", board, 30, 0.8},
            {"crossing", crossing, 10, 0.5},
            {"blinking", blinking, 12, 0.5},
            {"occluded", occluded, 15, 0.5},
            {"shaking", shaking, 30, 0.0},
            {"sparse, BGR", colour, 30, 0.8, true},
            {"board through level", level, 30, 0.8}};
}

const Detection* findId(const std::vector<Detection>& found, int id) {
    for (const Detection& d : found)
        if (d.id == id) return &d;
    return nullptr;
}

const TrackedMarker* findId(const std::vector<TrackedMarker>& found, int id) {
    for (const TrackedMarker& d : found)
        if (d.id == id) return &d;
    return nullptr;
}

double largestOffset(const Detection& a, const Detection& b) {
    double largest = 0;
    for (int k = 0; k < 4; ++k) largest = std::max(largest, cv::norm(a.corners[k] - b.corners[k]));
    return largest;
}

TEST(TrackerVideos, AgreeWithTheDetectionOfEveryFrame) {
    const velmo::Detector detector;
    for (const VideoCase& c : videoCases()) {
        SCOPED_TRACE(c.name);
        TrackerOptions options;
        options.fullSearchEvery = c.fullSearchEvery;
        Tracker tracker(velmo::DetectorOptions(), options);
        std::vector<TrackedMarker> previous;
        std::map<int, int> seenByDetector;  // id -> frames in a row the Detector found it
        std::map<int, int> trackIds;        // track number -> marker id
        int reports = 0, near = 0, detectorFound = 0, trackerFound = 0;
        for (int f = 0; f < c.script.frames; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const velmo_test::VideoFrame frame = velmo_test::renderVideoFrame(c.script, f);
            cv::Mat image = frame.image;
            if (c.colour) cv::cvtColor(frame.image, image, cv::COLOR_GRAY2BGR);
            const std::vector<Detection> full = detector.detect(image);
            const std::vector<TrackedMarker> tracked = tracker.track(image, frame.time);
            detectorFound += static_cast<int>(full.size());
            trackerFound += static_cast<int>(tracked.size());
            bool searchedWhole = false;
            for (const TrackedMarker& m : tracked) {
                ++reports;
                if (m.foundBy == FoundBy::NearPrediction) {
                    ++near;
                } else {
                    searchedWhole = true;
                }
                const Detection* d = findId(full, m.id);
                ASSERT_TRUE(d) << "id " << m.id << " is not in the Detector's markers";
                EXPECT_LE(largestOffset(m, *d), 0.05) << "id " << m.id;
                EXPECT_EQ(m.rotations, d->rotations);
                const auto known = trackIds.emplace(m.track, m.id);
                EXPECT_EQ(known.first->second, m.id) << "track " << m.track << " changed its marker";
                const TrackedMarker* before = findId(previous, m.id);
                if (before) {
                    EXPECT_EQ(m.track, before->track) << "id " << m.id;
                    EXPECT_EQ(m.age, before->age + 1) << "id " << m.id;
                } else {
                    EXPECT_EQ(m.age, 1) << "id " << m.id;
                }
            }
            // a frame searched whole reports what the Detector reports
            if (searchedWhole) {
                EXPECT_EQ(tracked.size(), full.size());
            }
            for (const Detection& d : full) {
                int& run = seenByDetector[d.id];
                ++run;
                if (findId(previous, d.id)) {
                    EXPECT_TRUE(findId(tracked, d.id)) << "tracked id " << d.id << " lost";
                }
                if (run >= c.fullSearchEvery) {
                    EXPECT_TRUE(findId(tracked, d.id)) << "id " << d.id << " not found yet";
                }
            }
            for (auto& [id, run] : seenByDetector)
                if (!findId(full, id)) run = 0;
            previous = tracked;
        }
        EXPECT_GT(detectorFound, 0);
        EXPECT_GE(trackerFound, detectorFound * 0.9) << "tracker " << trackerFound << ", Detector " << detectorFound;
        EXPECT_GE(near, c.minNearShare * reports) << near << " of " << reports << " near their prediction";
    }
}

TEST(TrackerVideos, TrackersOfSeveralStreamsRunInParallel) {
    VideoScript script;
    script.size = {640, 480};
    script.frames = 12;
    script.markers = 4;
    std::vector<cv::Mat> frames;
    for (int f = 0; f < script.frames; ++f) frames.push_back(velmo_test::renderVideoFrame(script, f).image);
    auto run = [&](std::vector<std::vector<TrackedMarker>>& out) {
        velmo::DetectorOptions one;
        one.threads = 1;
        Tracker tracker(one);
        for (int f = 0; f < script.frames; ++f) out.push_back(tracker.track(frames[f], f / 30.0));
    };
    std::vector<std::vector<TrackedMarker>> alone, a, b;
    run(alone);
    std::thread first([&] { run(a); }), second([&] { run(b); });
    first.join();
    second.join();
    for (const auto* other : {&a, &b}) {
        ASSERT_EQ(other->size(), alone.size());
        for (size_t f = 0; f < alone.size(); ++f) {
            ASSERT_EQ((*other)[f].size(), alone[f].size());
            for (size_t i = 0; i < alone[f].size(); ++i) {
                EXPECT_EQ((*other)[f][i].id, alone[f][i].id);
                EXPECT_EQ((*other)[f][i].track, alone[f][i].track);
                EXPECT_EQ((*other)[f][i].corners[0], alone[f][i].corners[0]);
            }
        }
    }
}

// A dropped (empty) frame, a frame of another size and reset end every
// track: the markers come back on new tracks, found by a full search.
TEST(Tracker, EmptyFramesSizeChangesAndResetEndTracks) {
    VideoScript script;
    script.size = {640, 480};
    script.markers = 3;
    script.drift = {1.f, 0.f};
    const cv::Mat a = velmo_test::renderVideoFrame(script, 0).image, b = velmo_test::renderVideoFrame(script, 1).image;
    Tracker tracker;
    const std::vector<TrackedMarker> first = tracker.track(a, 0.0);
    ASSERT_FALSE(first.empty());
    const std::vector<TrackedMarker> second = tracker.track(b, 0.1);
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(second[0].track, first[0].track);
    EXPECT_TRUE(second[0].foundBy == FoundBy::NearPrediction);
    EXPECT_TRUE(tracker.track(cv::Mat(), 0.2).empty());
    int lastTrack = second.back().track;
    auto expectNewTracks = [&](const std::vector<TrackedMarker>& found) {
        ASSERT_EQ(found.size(), first.size());
        for (const TrackedMarker& m : found) {
            EXPECT_GT(m.track, lastTrack);
            EXPECT_EQ(m.age, 1);
            EXPECT_TRUE(m.foundBy == FoundBy::FullSearch);
        }
        lastTrack = found.back().track;
    };
    expectNewTracks(tracker.track(a, 0.3));
    cv::Mat larger(560, 700, CV_8UC1, cv::Scalar(190));
    a.copyTo(larger(cv::Rect(0, 0, a.cols, a.rows)));
    expectNewTracks(tracker.track(larger, 0.4));
    tracker.reset();
    expectNewTracks(tracker.track(a, 0.0));  // reset also forgets the time
}

// Markers seen in a mirror, read as themselves (readMirrored): the tracked
// markers say so and carry the corners in the printed order, as the
// Detector's, on frames searched whole and near the prediction alike.
TEST(Tracker, MirroredMarkersAreReportedAsTheDetectorReportsThem) {
    VideoScript script;
    script.size = {640, 480};
    script.markers = 4;
    script.drift = {1.5f, 0.5f};
    velmo::DetectorOptions options;
    options.readMirrored = true;
    options.allowedIds = {100, 107, 114, 121};  // the script's; most mirrored codes are other ids
    const velmo::Detector detector(options);
    Tracker tracker(options);
    int mirrored = 0, near = 0;
    for (int frame = 0; frame < 6; ++frame) {
        cv::Mat image;
        cv::flip(velmo_test::renderVideoFrame(script, frame).image, image, 1);
        const std::vector<Detection> full = detector.detect(image);
        const std::vector<TrackedMarker> tracked = tracker.track(image, 0.1 * frame);
        ASSERT_EQ(tracked.size(), full.size()) << "frame " << frame;
        for (const TrackedMarker& m : tracked) {
            const Detection* d = findId(full, m.id);
            ASSERT_NE(d, nullptr) << "frame " << frame << " id " << m.id;
            EXPECT_EQ(m.mirrored, d->mirrored);
            EXPECT_EQ(m.rotations, d->rotations);
            EXPECT_LE(largestOffset(m, *d), 0.05) << "frame " << frame << " id " << m.id;
            mirrored += m.mirrored;
            near += m.foundBy == FoundBy::NearPrediction;
        }
    }
    EXPECT_GT(mirrored, 0);
    EXPECT_GT(near, 0);
}

// A 60 px marker tilting slowly near face-on under noise: its two planar
// solutions tilt the marker either way about the line of sight and fit about
// alike, so frame by frame the reported pose jumps between them. Tracked
// poses keep the tilt of the frame before. A flip: the marker's normal turns
// by more than kFlipDeg from one frame to the next (the truth turns by 0.07).
TEST(TrackerPoses, StaySteadyWhereFrameByFrameChoiceFlips) {
    const cv::Matx33d K(800, 0, 320, 0, 800, 240, 0, 0, 1);
    const cv::Size size(640, 480);
    const velmo::Camera camera(K, {}, size);
    const double side = 0.05, distance = 0.667;  // 60 px
    constexpr double kFlipDeg = 4;
    struct Sequence {
        double tiltFrom, tiltTo, blur, noise;
        int minFlipsFrameByFrame;
    };
    for (const Sequence& q : {Sequence{2, 8, 1.2, 10, 6}, Sequence{1, 7, 1.0, 8, 2}}) {
        SCOPED_TRACE("tilt " + std::to_string(q.tiltFrom) + " to " + std::to_string(q.tiltTo));
        Tracker tracker;
        int flipsFrameByFrame = 0, flipsTracked = 0, switches = 0, frames = 0;
        cv::Vec3d lastFrameByFrame, lastTracked;
        auto turned = [](const cv::Vec3d& a, const cv::Vec3d& b) {
            return std::acos(std::min(1.0, a.dot(b))) * 180 / CV_PI > kFlipDeg;
        };
        for (int f = 0; f < 90; ++f) {
            const double tilt = q.tiltFrom + (q.tiltTo - q.tiltFrom) * f / 89;
            const cv::Vec3d tvec(0.01, -0.005, distance);
            cv::Mat image = velmo_test::plainBackground(size, 190);
            velmo_test::drawMarker(image, 42,
                                   velmo_test::projectSquare(K, velmo_test::facingRotation(tilt, 30), tvec, side));
            velmo_test::blurImage(image, q.blur);
            velmo_test::addNoise(image, q.noise, 1000 + f);
            const std::vector<TrackedMarker> found = tracker.track(image, f / 30.0);
            const std::vector<velmo::TrackedMarkerPose> poses = tracker.poses(found, side, camera, size);
            ASSERT_EQ(poses.size(), found.size());
            if (found.size() != 1) continue;
            EXPECT_EQ(poses[0].track, found[0].track);
            const cv::Vec3d byFrame =
                velmo::estimateMarkerPose(found[0], side, camera, size).pose().rotation() * cv::Vec3d(0, 0, 1);
            const cv::Vec3d tracked = poses[0].pose().rotation() * cv::Vec3d(0, 0, 1);
            if (frames++ > 0) {
                flipsFrameByFrame += turned(byFrame, lastFrameByFrame);
                flipsTracked += turned(tracked, lastTracked);
            }
            switches += poses[0].switched;
            lastFrameByFrame = byFrame, lastTracked = tracked;
        }
        std::printf(
            "tilt %.0f to %.0f deg, blur %.1f, noise %.0f: flips over %d frames: frame by frame %d, tracked %d "
            "(switches reported %d)\n",
            q.tiltFrom, q.tiltTo, q.blur, q.noise, frames, flipsFrameByFrame, flipsTracked, switches);
        EXPECT_EQ(frames, 90);
        EXPECT_GE(flipsFrameByFrame, q.minFlipsFrameByFrame);
        EXPECT_LE(flipsTracked, 1);
    }
}

// A clear tilt the other way is a flip the image demands: reported as a switch.
TEST(TrackerPoses, FlipWhenTheImageDemandsItAndSaySo) {
    const cv::Matx33d K(800, 0, 320, 0, 800, 240, 0, 0, 1);
    const cv::Size size(640, 480);
    const velmo::Camera camera(K, {}, size);
    Tracker tracker;
    std::vector<velmo::TrackedMarkerPose> poses;
    for (const double tilt : {30.0, 29.0, -30.0}) {
        cv::Mat image = velmo_test::plainBackground(size, 190);
        velmo_test::drawMarker(image, 42,
                               velmo_test::projectSquare(K, velmo_test::facingRotation(tilt), {0, 0, 0.4}, 0.05));
        poses = tracker.poses(tracker.track(image, 0), 0.05, camera, size);
        ASSERT_EQ(poses.size(), 1u);
        velmo::Pose truth;
        truth.rvec = velmo_test::facingBoardRotation(tilt);
        truth.tvec = {0, 0, 0.4};
        EXPECT_LT(velmo::rotationDistanceDeg(poses[0].pose(), truth), 2) << "tilt " << tilt;
        EXPECT_EQ(poses[0].switched, tilt < 0) << "tilt " << tilt;
    }
    velmo_test::expectCvError([&] { tracker.poses({}, 0.05, camera, size, -1); }, cv::Error::StsOutOfRange,
                              "tolerance must be 0 or more pixels and finite, got -1.000000", "velmo::Tracker::poses");
}

// A small board (2 x 2 markers, about 60 px across) tilting slowly by 12 to
// 18 degrees, its corners off by 0.3 px of noise: as for a marker, its two
// planar solutions (tilted either way about the line of sight) fit about
// alike, and frame by frame the pose jumps between them; the tracker's board
// pose keeps the tilt of the frame before. A flip: the normal turns by more
// than kFlipDeg from one frame to the next (the truth by 0.07 degrees, the
// two solutions' normals lie 20 to 33 degrees apart). A clear tilt the
// other way, in rendered views, is a switch the tracker reports.
TEST(TrackerPoses, BoardPosesStaySteadyAndSwitchWhenTheImageDemands) {
    const cv::Matx33d K(800, 0, 320, 0, 800, 240, 0, 0, 1);
    const cv::Size size(640, 480);
    const velmo::Camera camera(K, {}, size);
    const velmo::BoardConfiguration board = velmo_test::gridBoard(2, 2, 0.02, 0.005, 300);
    const auto normal = [](const velmo::Pose& p) { return p.rotation() * cv::Vec3d(0, 0, 1); };
    constexpr double kFlipDeg = 6;
    const auto turned = [](const cv::Vec3d& a, const cv::Vec3d& b) {
        return std::acos(std::min(1.0, a.dot(b))) * 180 / CV_PI > kFlipDeg;
    };
    Tracker tracker;
    cv::RNG rng(17);
    int flipsFrameByFrame = 0, flipsTracked = 0, switches = 0, frames = 0;
    cv::Vec3d lastFrameByFrame, lastTracked;
    for (int f = 0; f < 90; ++f) {
        const cv::Vec3d rvec = velmo_test::facingBoardRotation(12 + 6.0 * f / 89, 30), tvec(0.01, -0.005, 0.65);
        std::vector<TrackedMarker> found;
        for (const velmo_test::PlacedMarker& m : velmo_test::projectBoard(board, K, rvec, tvec)) {
            TrackedMarker t;
            t.id = m.id;
            t.corners = m.corners;
            for (cv::Point2f& c : t.corners)
                c += cv::Point2f(static_cast<float>(rng.gaussian(0.3)), static_cast<float>(rng.gaussian(0.3)));
            t.track = m.id;
            found.push_back(t);
        }
        const velmo::TrackedBoardPose tracked = tracker.boardPose(found, board, camera, size);
        const std::vector<Detection> detections(found.begin(), found.end());
        const velmo::BoardPose byFrame = velmo::estimateBoardPose(detections, board, camera, size);
        ASSERT_FALSE(tracked.empty());
        ASSERT_EQ(tracked.solutions.size(), 2u);
        EXPECT_EQ(tracked.rmsError, tracked.pose().reprojectionError);
        if (frames++ > 0) {
            flipsFrameByFrame += turned(normal(byFrame.pose()), lastFrameByFrame);
            flipsTracked += turned(normal(tracked.pose()), lastTracked);
        }
        switches += tracked.switched;
        lastFrameByFrame = normal(byFrame.pose()), lastTracked = normal(tracked.pose());
    }
    std::printf("board tilting 12 to 18 deg: flips over %d frames: frame by frame %d, tracked %d (switches %d)\n",
                frames, flipsFrameByFrame, flipsTracked, switches);
    EXPECT_GE(flipsFrameByFrame, 4);
    EXPECT_LE(flipsTracked, 1);

    tracker.reset();
    for (const double tilt : {30.0, 29.0, -30.0}) {
        velmo_test::RenderOptions render;
        render.white = 220;
        const cv::Vec3d rvec = velmo_test::facingBoardRotation(tilt, 30), tvec(0.01, -0.005, 0.3);
        cv::Mat image =
            velmo_test::drawPlacedMarkers(size, velmo_test::projectBoard(board, K, rvec, tvec), 190, render);
        velmo_test::blurImage(image, 0.7);
        const std::vector<TrackedMarker> found = tracker.track(image, 0);
        const velmo::TrackedBoardPose p = tracker.boardPose(found, board, camera, size);
        ASSERT_FALSE(p.empty()) << "tilt " << tilt;
        velmo::Pose truth;
        truth.rvec = velmo_test::facingBoardRotation(tilt, 30);
        EXPECT_LT(velmo::rotationDistanceDeg(p.pose(), truth), 2) << "tilt " << tilt;
        EXPECT_EQ(p.switched, tilt < 0) << "tilt " << tilt;
    }
    velmo_test::expectCvError([&] { tracker.boardPose({}, board, camera, size, {}, NAN); }, cv::Error::StsOutOfRange,
                              "tolerance must be 0 or more pixels and finite, got nan", "velmo::Tracker::boardPose");
}

TEST(Tracker, RefusesBadOptionsTimesAndImages) {
    struct Bad {
        TrackerOptions options;
        std::string message;
    };
    auto with = [](auto set) {
        TrackerOptions o;
        set(o);
        return o;
    };
    const std::vector<Bad> bad = {
        {with([](TrackerOptions& o) { o.fullSearchEvery = 0; }), "fullSearchEvery must be 1 to 1000000, got 0"},
        {with([](TrackerOptions& o) { o.searchMargin = -1; }),
         "searchMargin must be 0 to 10 marker sides, got -1.000000"},
        {with([](TrackerOptions& o) { o.searchMargin = NAN; }), "searchMargin must be 0 to 10 marker sides, got nan"},
        {with([](TrackerOptions& o) { o.poorPrediction = 0; }),
         "poorPrediction must be above 0 and at most 10 marker sides, got 0.000000"},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(velmo::checkTrackerOptions(b.options), b.message);
        velmo_test::expectCvError([&] { Tracker t(velmo::DetectorOptions(), b.options); }, cv::Error::StsOutOfRange,
                                  b.message, "velmo::Tracker::Tracker");
    }
    velmo::DetectorOptions badDetector;
    badDetector.thresholdBlockSize = 4;
    velmo_test::expectCvError([&] { Tracker t(badDetector); }, cv::Error::StsOutOfRange,
                              velmo::checkOptions(badDetector), "velmo::Tracker::Tracker");

    Tracker tracker;
    const cv::Mat grey(120, 160, CV_8UC1, cv::Scalar(200));
    tracker.track(grey, 1.0);
    velmo_test::expectCvError([&] { tracker.track(grey, 0.5); }, cv::Error::StsOutOfRange,
                              "time must not be before the previous frame's (1.000000), got 0.500000",
                              "velmo::Tracker::track");
    velmo_test::expectCvError([&] { tracker.track(grey, INFINITY); }, cv::Error::StsOutOfRange,
                              "time must be finite, got inf", "velmo::Tracker::track");
    velmo_test::expectCvError(
        [&] { tracker.track(cv::Mat(120, 160, CV_32F, cv::Scalar(0)), 2.0); }, cv::Error::StsUnsupportedFormat,
        "image must be 8-bit grey (CV_8UC1) or BGR (CV_8UC3), got CV_32FC1", "velmo::Tracker::track");
    EXPECT_NO_THROW(tracker.track(grey, 1.0));  // the same time again is allowed
}

}  // namespace
