// Time per frame of velmo::Detector (defaults), of the classic
// MarkerDetector and of AprilTag 3 (tag36h11, its default settings) on the
// same images, on one thread and on four, with the ratios. The three run in
// turn on each image, one frame each, `repetitions` times (default 31), and
// each time is the median of its runs: all three see the same machine load.
// AprilTag reads none of these markers (its own codes differ) but searches
// and samples every square of them as it would its own; its time per frame
// is what such a frame costs it.
//
// Scenes: those of bench/stage_costs (dense 1920x1080 of about 130 markers,
// sparse 1920x1080 and 640x480), a sparse 3840x2160 one and a photograph
// of /usr/share/backgrounds with 24 markers drawn on it (left out when the
// file is not there). Only what every tree of the detector has is used, so
// that the same source built against an older checkout times the old
// detector beside the new one (bench/stage_costs_compare.sh).
//
//   build/bench/peer_timing [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <apriltag/apriltag.h>
#include <apriltag/tag36h11.h>
#include <opencv2/core/utility.hpp>

#include "bench_scenes.h"
#include "detector.h"
#include "markerdetector.h"
#include "scene.h"
#include "threads.h"

namespace {

struct Scene {
    std::string name;
    cv::Mat grey;
    bool openClassicBounds;  // markers below the classic size bound
};

std::vector<Scene> scenes() {
    std::vector<velmo_test::PlacedMarker> placed;
    std::vector<Scene> all{{"dense 1920x1080", velmo_test::manyMarkerScene({1920, 1080}, 130, 3, placed), true},
                           {"sparse 1920x1080", velmo_test::manyMarkerScene({1920, 1080}, 10, 1, placed), false},
                           {"sparse 640x480", velmo_test::manyMarkerScene({640, 480}, 10, 1, placed), false},
                           {"sparse 3840x2160", velmo_test::manyMarkerScene({3840, 2160}, 10, 1, placed), false}};
    const cv::Mat photo = velmo_bench::photographScene();
    if (!photo.empty()) all.push_back({"photograph 1920x1080", photo, false});
    return all;
}

// AprilTag's detector with one family and its default settings but the threads.
class AprilTag {
public:
    explicit AprilTag(int threads) : family_(tag36h11_create()), detector_(apriltag_detector_create()) {
        apriltag_detector_add_family(detector_, family_);
        detector_->nthreads = threads;
    }
    ~AprilTag() {
        apriltag_detector_destroy(detector_);
        tag36h11_destroy(family_);
    }
    AprilTag(const AprilTag&) = delete;
    AprilTag& operator=(const AprilTag&) = delete;

    int detect(const cv::Mat& grey) const {
        image_u8_t image{grey.cols, grey.rows, static_cast<int32_t>(grey.step[0]), grey.data};
        zarray_t* found = apriltag_detector_detect(detector_, &image);
        const int n = zarray_size(found);
        apriltag_detections_destroy(found);
        return n;
    }

private:
    apriltag_family_t* family_;
    apriltag_detector_t* detector_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double elapsedMs(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

struct Row {
    std::string scene;
    int threads;
    size_t markers, classicMarkers;
    double detector, classic, apriltag;
};

Row measure(const Scene& scene, int threads, int repetitions) {
    velmo::setThreadCount(threads);
    cv::setNumThreads(threads);
    const velmo::Detector detector;
    velmo::MarkerDetector classic;
    if (scene.openClassicBounds) classic.setMinMaxSize(0.01f, 0.5f);
    const AprilTag apriltag(threads);
    std::vector<velmo::Marker> classicMarkers;
    Row row{scene.name, threads, detector.detect(scene.grey).size(), 0, 0, 0, 0};
    classic.detect(scene.grey, classicMarkers);
    row.classicMarkers = classicMarkers.size();
    apriltag.detect(scene.grey);  // its first call sets up its tables
    std::vector<double> d, c, a;
    for (int r = 0; r < repetitions; ++r) {
        d.push_back(elapsedMs([&] { detector.detect(scene.grey); }));
        c.push_back(elapsedMs([&] { classic.detect(scene.grey, classicMarkers); }));
        a.push_back(elapsedMs([&] { apriltag.detect(scene.grey); }));
    }
    row.detector = median(d);
    row.classic = median(c);
    row.apriltag = median(a);
    return row;
}

void print(const std::vector<Row>& rows) {
    std::printf(
        "| scene | threads | Detector markers | classic markers | Detector ms | classic ms | AprilTag 3 ms | "
        "Detector / AprilTag | classic / AprilTag | Detector / classic |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& r : rows)
        std::printf("| %s | %d | %zu | %zu | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f |\n", r.scene.c_str(), r.threads,
                    r.markers, r.classicMarkers, r.detector, r.classic, r.apriltag, r.detector / r.apriltag,
                    r.classic / r.apriltag, r.detector / r.classic);
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    std::vector<Row> rows;
    for (const Scene& scene : scenes())
        for (int threads : {1, 4}) rows.push_back(measure(scene, threads, repetitions));
    print(rows);
    return 0;
}
