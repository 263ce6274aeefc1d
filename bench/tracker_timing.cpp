// Time per frame of velmo::Tracker against velmo::Detector on the same
// rendered 1080p videos, one thread, side by side in one run: a board of
// 130 markers swinging in view, a few scattered markers drifting across
// (entering and leaving), and the scattered ones under a fast shake.
//
//   build/bench/tracker_timing [frames]     (default 120)
//
// Prints one row per video: mean and worst frame of each, and the ratio of
// the means. Frames are rendered before the timing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "detector.h"
#include "tracker.h"
#include "video.h"

namespace {

struct Timing {
    double total = 0, worst = 0;
    long markers = 0;
    void add(double ms, size_t found) {
        total += ms;
        worst = std::max(worst, ms);
        markers += static_cast<long>(found);
    }
};

template <typename Call>
double millisecondsOf(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    velmo_test::VideoScript board;
    board.size = {1920, 1080};
    board.frames = frames;
    board.board = true, board.boardColumns = 13, board.boardRows = 10, board.side = 60;
    board.drift = {3.f, 2.f};
    board.blur = 0.8, board.noise = 3;
    velmo_test::VideoScript sparse = board;
    sparse.board = false, sparse.markers = 8, sparse.side = 70, sparse.drift = {6.f, 1.5f};
    velmo_test::VideoScript shake = sparse;
    shake.shake = 30, shake.drift = {1.f, 0.f};
    const std::vector<std::pair<std::string, velmo_test::VideoScript>> videos = {
        {"board 130", board}, {"sparse 8", sparse}, {"shake 8", shake}};

    velmo::DetectorOptions one;
    one.threads = 1;
    const velmo::Detector detector(one);
    std::printf(
        "| video | frames | markers/frame (detector, tracker) | frame-by-frame mean ms | worst ms | tracked mean ms | "
        "worst ms | ratio of means | frames searched whole |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& [name, script] : videos) {
        std::vector<velmo_test::VideoFrame> video;
        for (int f = 0; f < script.frames; ++f) video.push_back(velmo_test::renderVideoFrame(script, f));
        velmo::Tracker tracker(one);
        Timing detect, track;
        int whole = 0;
        for (const velmo_test::VideoFrame& frame : video) {
            std::vector<velmo::Detection> found;
            const double detectMs = millisecondsOf([&] { found = detector.detect(frame.image); });
            detect.add(detectMs, found.size());
            std::vector<velmo::TrackedMarker> tracked;
            const double trackMs = millisecondsOf([&] { tracked = tracker.track(frame.image, frame.time); });
            track.add(trackMs, tracked.size());
            if (std::any_of(tracked.begin(), tracked.end(),
                            [](const velmo::TrackedMarker& m) { return m.foundBy == velmo::FoundBy::FullSearch; }))
                ++whole;
        }
        const double n = script.frames;
        std::printf("| %s | %d | %.1f, %.1f | %.2f | %.2f | %.2f | %.2f | %.3f | %d |\n", name.c_str(), script.frames,
                    detect.markers / n, track.markers / n, detect.total / n, detect.worst, track.total / n, track.worst,
                    track.total / detect.total, whole);
    }
    return 0;
}
