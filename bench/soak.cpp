// Soak run of detection: alternating frames through one MarkerDetector, then
// the resident memory growth per frame and the CPU time per frame.
//
//   soak [--frames N] [--width W] [--height H] [--max-growth BYTES_PER_FRAME]
//
// Defaults: 20000 frames of 320 x 240. Memory is measured from the end of a
// warm-up (the first 5 % of the frames, at least 100), when the caches of
// OpenCV and of the thread runtime are filled, to the end. With --max-growth
// the program exits 1 when the growth per frame is above the figure; without
// it, it only reports. Every frame must give the ids that a fresh detector
// finds on it (both markers of the plain frame, and at least kCrowdFound of
// the crowd): otherwise the program exits 1 at once, as a run that loses
// markers measures something else.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "markerdetector.h"
#include "scene.h"

namespace {

struct Settings {
    long frames = 20000;
    int width = 320, height = 240;
    double maxGrowth = -1;  // bytes per frame; negative: no limit
};

// What the classic detector finds of the 24 crowded markers at 320 x 240.
constexpr size_t kCrowdFound = 6;

std::vector<int> idsOf(const std::vector<velmo::Marker>& markers) {
    std::vector<int> ids;
    for (const velmo::Marker& m : markers) ids.push_back(m.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

Settings parse(int argc, char** argv) {
    Settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--frames")
            s.frames = std::atol(value);
        else if (key == "--width")
            s.width = std::atoi(value);
        else if (key == "--height")
            s.height = std::atoi(value);
        else if (key == "--max-growth")
            s.maxGrowth = std::atof(value);
        else {
            std::fprintf(stderr, "soak: unknown option %s\n", key.c_str());
            std::exit(2);
        }
    }
    if (argc % 2 == 0 || s.frames < 200 || s.width < 32 || s.height < 32) {
        std::fprintf(stderr, "usage: soak [--frames N>=200] [--width W>=32] [--height H>=32] [--max-growth B]\n");
        std::exit(2);
    }
    return s;
}

long residentBytes() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Two frames with very different numbers of candidates, so that the work
// inside detect (and any team of threads sized by it) changes every frame:
// two markers on a plain background, and a crowd of them on clutter.
cv::Mat frame(const Settings& s, int which, int& markers) {
    if (which == 1) {
        std::vector<velmo_test::PlacedMarker> placed;
        cv::Mat img = velmo_test::manyMarkerScene({s.width, s.height}, 24, 7, placed);
        markers = static_cast<int>(placed.size());
        return img;
    }
    const float side = std::min(s.width, s.height) * 0.35f;
    cv::Mat img = velmo_test::plainBackground({s.width, s.height}, 200);
    velmo_test::drawMarker(img, 100, velmo_test::squareQuad({s.width * 0.3f, s.height * 0.5f}, side, 10.f));
    velmo_test::drawMarker(img, 617, velmo_test::squareQuad({s.width * 0.72f, s.height * 0.5f}, side, -20.f));
    markers = 2;
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings s = parse(argc, argv);
    int placed[2];
    const cv::Mat frames[2] = {frame(s, 0, placed[0]), frame(s, 1, placed[1])};
    std::vector<velmo::Marker> markers;
    std::vector<int> expected[2];
    for (int f = 0; f < 2; ++f) {
        velmo::MarkerDetector().detect(frames[f], markers);
        expected[f] = idsOf(markers);
    }
    const bool defaultSize = s.width == 320 && s.height == 240;
    if (expected[0] != std::vector<int>{100, 617} || (defaultSize && expected[1].size() < kCrowdFound)) {
        std::printf("FAIL: a fresh detector finds %zu and %zu markers, not 2 and at least %zu\n", expected[0].size(),
                    expected[1].size(), kCrowdFound);
        return 1;
    }
    velmo::MarkerDetector detector;
    const long warmUp = std::max(100L, s.frames / 20);
    long found = 0, rssStart = 0;
    double cpuStart = 0;
    auto wallStart = std::chrono::steady_clock::now();
    for (long i = 0; i < s.frames; ++i) {
        if (i == warmUp) {
            rssStart = residentBytes();
            cpuStart = cpuSeconds();
            wallStart = std::chrono::steady_clock::now();
        }
        detector.detect(frames[i % 2], markers);
        found += static_cast<long>(markers.size());
        if (idsOf(markers) != expected[i % 2]) {
            std::printf("FAIL: frame %ld gave %zu markers, not the %zu of a fresh detector\n", i, markers.size(),
                        expected[i % 2].size());
            return 1;
        }
    }
    const long measured = s.frames - warmUp, rssEnd = residentBytes();
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double growth = static_cast<double>(rssEnd - rssStart) / measured;
    std::printf("frames %ld (%dx%d, alternating; %ld warm-up)\n", s.frames, s.width, s.height, warmUp);
    std::printf("RSS after warm-up %.1f MB, at end %.1f MB, growth %.1f bytes/frame\n", rssStart / 1e6, rssEnd / 1e6,
                growth);
    std::printf("CPU %.3f ms/frame, wall %.3f ms/frame (CPU/wall %.1f)\n", 1e3 * cpu / measured, 1e3 * wall / measured,
                cpu / wall);
    std::printf("markers per frame pair %.1f of %d placed\n", 2.0 * found / s.frames, placed[0] + placed[1]);
    if (s.maxGrowth >= 0 && growth > s.maxGrowth) {
        std::printf("FAIL: growth above %.1f bytes/frame\n", s.maxGrowth);
        return 1;
    }
    return 0;
}
