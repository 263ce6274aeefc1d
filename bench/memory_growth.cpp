// Memory of a detecting process over many frames: the resident size after a
// warm-up and after N more detect calls on 640 x 480 frames of 1, 4, 10, 20
// and 40 markers in turn, whose candidate counts differ from frame to frame.
// A parallel team whose size follows the work would grow the process here.
//
//   ./build/bench/memory_growth [frames, default 3000]
//   LD_LIBRARY_PATH=<old build>/src ./build/bench/memory_growth    # an older library
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "markerdetector.h"
#include "scene.h"

namespace {

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key)
        if (key == "VmRSS:") {
            status >> value;
            break;
        }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
    std::vector<cv::Mat> scenes;
    for (int count : {1, 4, 10, 20, 40}) {
        std::vector<velmo_test::PlacedMarker> placed;
        scenes.push_back(velmo_test::manyMarkerScene({640, 480}, count, 7 + count, placed));
    }
    velmo::MarkerDetector detector;
    std::vector<velmo::Marker> markers;
    for (int i = 0; i < 200; ++i) detector.detect(scenes[i % scenes.size()], markers);
    const long start = residentKb();
    for (int i = 0; i < frames; ++i) detector.detect(scenes[i % scenes.size()], markers);
    const long end = residentKb();
    std::printf("resident %ld kB after the warm-up, %ld kB after %d more frames: %+.1f bytes per frame\n", start, end,
                frames, (end - start) * 1024.0 / frames);
    return 0;
}
