// The application detector's stages on a dense and on sparse scenes, per
// frame, per candidate and per found marker, on one thread and on four:
//
//   search    candidate search (binarization of both windows, contours, quads)
//   reading   readCandidates: the cell reads, the second reads and their edge searches
//   edges     the edge corners of the markers the reading left without them,
//             one after another (the pipeline shares them out over its threads)
//   cells     readCells alone on every candidate, one after another
//   edge fit  refineEdgeCorners alone on every read marker's corners (before
//             the filters keep one per id), per marker
//   detect    velmo::Detector::detect (defaults), classic MarkerDetector::detect beside it
//
// Each time is the fastest of `repetitions` runs (default 15), so that
// other processes disturb it least. The program only uses what both this
// tree and older ones have, so that the same source built against an older
// checkout times the old code beside the new in one script:
//
//   build/bench/stage_costs [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "codes/codebook.h"
#include "codes/markercode.h"
#include "detect/candidatesearch.h"
#include "detect/cellreader.h"
#include "detect/edgecorners.h"
#include "detect/markerreading.h"
#include "detect/detectorsettings.h"
#include "detect/pipeline.h"
#include "detector.h"
#include "markerdetector.h"
#include "scene.h"
#include "threads.h"

namespace {

namespace detail = velmo::detail;

struct Scene {
    std::string name;
    cv::Mat grey;
    bool openClassicBounds;  // markers below the classic size bound
};

std::vector<Scene> scenes() {
    std::vector<velmo_test::PlacedMarker> placed;
    return {{"dense 1920x1080", velmo_test::manyMarkerScene({1920, 1080}, 130, 3, placed), true},
            {"sparse 1920x1080", velmo_test::manyMarkerScene({1920, 1080}, 10, 1, placed), false},
            {"sparse 640x480", velmo_test::manyMarkerScene({640, 480}, 10, 1, placed), false}};
}

// The settings velmo::Detector makes of its default options.
detail::PipelineSettings detectorDefaults(int threads) {
    velmo::DetectorOptions o;
    o.threads = threads;
    return detail::detectorSettings(o);
}

double fastestMs(int repetitions, const std::function<void()>& work) {
    double best = 1e300;
    for (int r = 0; r < repetitions; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

struct Row {
    std::string scene;
    int threads;
    size_t candidates, markers;
    double search, reading, edges, cells, edgeFit, detect, classic;
};

Row measure(const Scene& scene, int threads, int repetitions) {
    velmo::setThreadCount(threads);
    cv::setNumThreads(threads);
    const detail::PipelineSettings s = detectorDefaults(threads);
    cv::Mat grey = scene.grey, binary, reduced, eroded;
    const detail::PipelineImages images{grey, binary, reduced, eroded};
    Row row{scene.name, threads, 0, 0, 0, 0, 0, 0, 0, 0, 0};

    std::vector<detail::Candidate> candidates;
    row.search = fastestMs(repetitions, [&] { candidates = detail::searchCandidates(s, images); });
    row.candidates = candidates.size();
    detail::Reads reads;
    row.reading = fastestMs(repetitions, [&] {
        std::vector<detail::Candidate> copy = candidates;
        reads = detail::readCandidates(scene.grey, copy, s);
    });
    detail::PipelineResult result;
    result = detail::runPipeline(scene.grey, s, images);
    row.markers = result.markers.size();
    // The markers whose corners the reading did not place on the edges.
    std::vector<detail::Corners> open;
    for (const detail::FoundMarker& f : reads.found)
        if (!f.onEdges) open.push_back(f.corners);
    if (threads == 1) {
        row.edges = fastestMs(repetitions, [&] {
            std::vector<detail::Corners> c = open;
            for (detail::Corners& q : c) {
                // In reference order the corners are still clockwise, as the edge search wants them.
                const detail::EdgeCorners e = detail::refineEdgeCorners(scene.grey, q);
                if (e.refined) q = e.corners;
            }
        });
        row.cells = fastestMs(repetitions, [&] {
            for (const detail::Candidate& c : candidates) detail::readCells(scene.grey, c.corners);
        });
        std::vector<detail::Corners> all;
        for (const detail::FoundMarker& f : reads.found) all.push_back(f.corners);
        row.edgeFit = fastestMs(repetitions,
                                [&] {
                                    for (const detail::Corners& q : all) detail::refineEdgeCorners(scene.grey, q);
                                }) /
                      std::max<size_t>(1, all.size());  // per read marker
    }
    const velmo::Detector detector;
    row.detect = fastestMs(repetitions, [&] { detector.detect(scene.grey); });
    velmo::MarkerDetector classic;
    if (scene.openClassicBounds) classic.setMinMaxSize(0.01f, 0.5f);
    std::vector<velmo::Marker> markers;
    row.classic = fastestMs(repetitions, [&] { classic.detect(scene.grey, markers); });
    return row;
}

void print(const std::vector<Row>& rows) {
    std::printf(
        "| scene | threads | candidates | markers | search ms | reading ms | reading us/candidate | edges ms "
        "| cells us/candidate | edge fit us/marker | Detector ms | Detector us/marker | classic ms | "
        "Detector / classic |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& r : rows) {
        const double nc = std::max<size_t>(1, r.candidates), nm = std::max<size_t>(1, r.markers);
        char edges[32] = "", cells[32] = "", fit[32] = "";
        if (r.threads == 1) {  // loops on the calling thread
            std::snprintf(edges, sizeof edges, "%.3f", r.edges);
            std::snprintf(cells, sizeof cells, "%.2f", 1e3 * r.cells / nc);
            std::snprintf(fit, sizeof fit, "%.2f", 1e3 * r.edgeFit);
        }
        std::printf("| %s | %d | %zu | %zu | %.3f | %.3f | %.2f | %s | %s | %s | %.3f | %.2f | %.3f | %.2f |\n",
                    r.scene.c_str(), r.threads, r.candidates, r.markers, r.search, r.reading, 1e3 * r.reading / nc,
                    edges, cells, fit, r.detect, 1e3 * r.detect / nm, r.classic, r.detect / r.classic);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::vector<Row> rows;
    for (const Scene& scene : scenes())
        for (int threads : {1, 4}) rows.push_back(measure(scene, threads, repetitions));
    print(rows);
    return 0;
}
