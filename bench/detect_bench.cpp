// Times MarkerDetector::detect (default settings) on synthetic scenes of
// about ten markers on clutter, against the OpenCV passes that any such
// pipeline has to make on the same image (the grey conversion of a colour
// input, cv::adaptiveThreshold and cv::findContours), and each detection
// stage on its own. Every case reports the wall time per frame and beside
// it the processor time of the whole process per frame (all threads), so
// that threads which spin instead of sleeping show. detect runs on 1, 2, 4
// and all threads, velmo::Detector beside it with the classic options and
// with its defaults; at the end tables give the fastest repetition of each.
//
//   build/bench/detect_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//                            [--benchmark_filter=1920x1080]
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "detect/adaptivethreshold.h"
#include "detect/canonicalview.h"
#include "detect/contours.h"
#include "detect/cornerrefinement.h"
#include "codes/markercode.h"
#include "detect/markerreading.h"
#include "detect/quadrilaterals.h"
#include "detector.h"
#include "markerdetector.h"
#include "scene.h"
#include "threadcount.h"
#include "threads.h"
#include "velmofidmarkers.h"

namespace {

namespace detail = velmo::detail;

struct Scene {
    cv::Mat grey, bgr;
    std::vector<int> ids;  // placed, sorted
};

const Scene& sceneOf(cv::Size size) {
    static std::map<int, Scene> scenes;
    Scene& s = scenes[size.width];
    if (s.grey.empty()) {
        std::vector<velmo_test::PlacedMarker> placed;
        s.grey = velmo_test::manyMarkerScene(size, 10, 1, placed);
        cv::cvtColor(s.grey, s.bgr, cv::COLOR_GRAY2BGR);
        for (const velmo_test::PlacedMarker& p : placed) s.ids.push_back(p.id);
        std::sort(s.ids.begin(), s.ids.end());
    }
    return s;
}

// A timing of a detector that lost markers (or found others) measures
// something else: the run is marked failed.
template <typename Found>
void requireEveryMarker(benchmark::State& state, const std::vector<Found>& found, const std::vector<int>& placed) {
    std::vector<int> ids;
    for (const Found& f : found) ids.push_back(f.id);
    std::sort(ids.begin(), ids.end());
    if (ids != placed)
        state.SkipWithError(
            ("found " + std::to_string(ids.size()) + " markers, not the " + std::to_string(placed.size()) + " placed")
                .c_str());
}

// Both the detector's own threads and OpenCV's pool (inside its calls).
void useThreads(int n) {
    velmo::setThreadCount(n);
    cv::setNumThreads(n);
}

void detectBench(benchmark::State& state, cv::Size size, bool colour, int threads) {
    const cv::Mat& input = colour ? sceneOf(size).bgr : sceneOf(size).grey;
    useThreads(threads);
    velmo::MarkerDetector detector;
    std::vector<velmo::Marker> markers;
    for (auto _ : state) {
        detector.detect(input, markers);
        benchmark::DoNotOptimize(markers.data());
    }
    state.counters["markers"] = static_cast<double>(markers.size());
    requireEveryMarker(state, markers, sceneOf(size).ids);
}

// The application detector, with the classic options (same work, same
// results as detect) and with its defaults (smaller markers sought, near
// pairs read); its own thread option is left at 0, the team set above.
void detectorBench(benchmark::State& state, cv::Size size, bool colour, int threads, bool classicOptions) {
    const cv::Mat& input = colour ? sceneOf(size).bgr : sceneOf(size).grey;
    useThreads(threads);
    const velmo::Detector detector(classicOptions ? velmo::DetectorOptions::classic() : velmo::DetectorOptions());
    std::vector<velmo::Detection> found;
    for (auto _ : state) {
        found = detector.detect(input);
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["markers"] = static_cast<double>(found.size());
    requireEveryMarker(state, found, sceneOf(size).ids);
}

void passesBench(benchmark::State& state, cv::Size size, bool colour, int threads) {
    const cv::Mat& input = colour ? sceneOf(size).bgr : sceneOf(size).grey;
    useThreads(threads);
    cv::Mat grey, binary;
    std::vector<std::vector<cv::Point>> contours;
    for (auto _ : state) {
        if (colour)
            cv::cvtColor(input, grey, cv::COLOR_BGR2GRAY);
        else
            grey = input;
        cv::adaptiveThreshold(grey, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 7, 7);
        cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
        benchmark::DoNotOptimize(contours.data());
    }
}

// What each stage of a default detect call gets from the stages before it.
struct StageInputs {
    cv::Mat grey, binary;
    detail::ContourLengthRange lengths{};
    std::vector<detail::Candidate> candidates;  // after the near-pair rule
    std::vector<detail::Candidate> accepted;    // identified, before the line fit
};

// The classic reading: canonical views identified by the marker code, no
// corner placement.
const detail::PipelineSettings& viewReading() {
    static const detail::PipelineSettings s = [] {
        detail::PipelineSettings settings;
        settings.reader.identify = detail::identifyMarkerView;
        settings.corners = detail::CornerPlacement::None;
        return settings;
    }();
    return s;
}

const StageInputs& stageInputsOf(cv::Size size) {
    static std::map<int, StageInputs> all;
    StageInputs& s = all[size.width];
    if (s.grey.empty()) {
        s.grey = sceneOf(size).grey;
        detail::adaptiveMeanThresholdInv(s.grey, s.binary, 7, 7);
        s.lengths = detail::contourLengthRange(s.binary.size(), 0.04f, 0.5f);
        s.candidates = detail::findQuadrilaterals(s.binary, s.lengths);
        detail::removeSmallerOfNearPairs(s.candidates);
        std::vector<detail::Candidate> copy = s.candidates;
        const detail::Reads reads = detail::readCandidates(s.grey, copy, viewReading());
        for (size_t i = 0, r = 0; i < copy.size(); ++i)  // the kept ones are those not rejected, in order
            if (r < reads.rejected.size() && reads.rejected[r] == copy[i].corners)
                ++r;
            else
                s.accepted.push_back(copy[i]);
    }
    return s;
}

enum class Stage { Grey, Threshold, Contours, Polygons, Views, Identification, Refinement };
const char* const kStageNames[] = {"grey",  "threshold",      "contours",  "polygons",
                                   "views", "identification", "refinement"};

// One stage of the default detector, on its own. "polygons" is the whole
// candidate search (contours, length bound, polygon test, near pairs) and
// "identification" views and identification together, so the polygon and
// identification shares are these minus the rows before them.
void stageBench(benchmark::State& state, cv::Size size, Stage stage, int threads) {
    const StageInputs& in = stageInputsOf(size);
    useThreads(threads);
    cv::Mat grey, binary, view;
    const cv::Mat& bgr = sceneOf(size).bgr;
    for (auto _ : state) {
        switch (stage) {
            case Stage::Grey:
                cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
                break;
            case Stage::Threshold:
                detail::adaptiveMeanThresholdInv(in.grey, binary, 7, 7);
                break;
            case Stage::Contours:
                benchmark::DoNotOptimize(detail::traceContours(in.binary).data());
                break;
            case Stage::Polygons: {
                std::vector<detail::Candidate> c = detail::findQuadrilaterals(in.binary, in.lengths);
                detail::removeSmallerOfNearPairs(c);
                benchmark::DoNotOptimize(c.data());
                break;
            }
            case Stage::Views:
                for (const detail::Candidate& c : in.candidates)
                    detail::canonicalView(in.grey, view, cv::Size(56, 56), c.corners);
                break;
            case Stage::Identification: {
                std::vector<detail::Candidate> c = in.candidates;
                benchmark::DoNotOptimize(detail::readCandidates(in.grey, c, viewReading()).found.data());
                break;
            }
            case Stage::Refinement:
                for (detail::Candidate c : in.accepted) detail::refineCornersByLines(c, cv::Mat(), cv::Mat());
                break;
        }
        benchmark::ClobberMemory();
    }
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

std::string sizeName(cv::Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

std::string caseName(cv::Size size, bool colour, int threads) {
    return sizeName(size) + (colour ? "/bgr" : "/grey") + "/threads:" + std::to_string(threads);
}

// Keeps the wall and processor time per iteration of every case.
class TableReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double wall = 1e300, cpu = 1e300;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            // The fastest repetition, the least disturbed by other processes.
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "min") {
                Times& t = times_[run.run_name.function_name];
                t.wall = std::min(t.wall, run.GetAdjustedRealTime());
                t.cpu = std::min(t.cpu, run.GetAdjustedCPUTime());
            }
        ConsoleReporter::ReportRuns(runs);
    }

    const Times* find(const std::string& name) const {
        const auto it = times_.find(name);
        return it == times_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Times> times_;
};

void printDetectTable(const TableReporter& r, const std::vector<std::string>& cases) {
    std::printf(
        "\n| image | input | threads | detect wall (ms) | detect CPU (ms) | passes wall (ms) | detect / passes "
        "| speed-up over 1 thread |\n|---|---|---:|---:|---:|---:|---:|---:|\n");
    for (const std::string& c : cases) {
        const TableReporter::Times* d = r.find("detect/" + c);
        if (!d) continue;
        const size_t a = c.find('/'), b = c.find('/', a + 1);
        const TableReporter::Times* one = r.find("detect/" + c.substr(0, b) + "/threads:1");
        const TableReporter::Times* p = r.find("passes/" + c);
        char passes[32] = "", ratio[32] = "";
        if (p)
            std::snprintf(passes, sizeof passes, "%.2f", p->wall),
                std::snprintf(ratio, sizeof ratio, "%.2f", d->wall / p->wall);
        std::printf("| %s | %s | %s | %.2f | %.2f | %s | %s | %.2f |\n", c.substr(0, a).c_str(),
                    c.substr(a + 1, b - a - 1).c_str(), c.substr(c.find(':') + 1).c_str(), d->wall, d->cpu, passes,
                    ratio, one ? one->wall / d->wall : 0.0);
    }
}

void printStageTable(const TableReporter& r, const std::vector<cv::Size>& sizes, const std::vector<int>& threads) {
    std::printf("\n| grey image | threads |");
    for (const char* stage : kStageNames) std::printf(" %s wall / CPU (ms) |", stage);
    std::printf("\n|---|---:|");
    for (size_t i = 0; i < sizeof kStageNames / sizeof kStageNames[0]; ++i) std::printf("---:|");
    std::printf("\n");
    for (cv::Size size : sizes)
        for (int t : threads) {
            std::printf("| %s | %d |", sizeName(size).c_str(), t);
            for (const char* stage : kStageNames) {
                const TableReporter::Times* s =
                    r.find(std::string("stage/") + stage + "/" + sizeName(size) + "/threads:" + std::to_string(t));
                if (s)
                    std::printf(" %.3f / %.3f |", s->wall, s->cpu);
                else
                    std::printf(" |");
            }
            std::printf("\n");
        }
}

template <typename... Args>
void add(const std::string& name, Args&&... args) {
    benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->ComputeStatistics("min", fastest);
}

}  // namespace

int main(int argc, char** argv) {
    const int allCores = velmo_test::processorCount();
    std::vector<int> threadCounts = {1, 2, 4};
    if (allCores > 4) threadCounts.push_back(allCores);
    const std::vector<cv::Size> sizes = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};
    std::vector<std::string> cases;
    for (cv::Size size : sizes)
        for (bool colour : {false, true})
            for (int threads : threadCounts) {
                const std::string name = caseName(size, colour, threads);
                cases.push_back(name);
                add("detect/" + name, detectBench, size, colour, threads);
                add("detector-classic/" + name, detectorBench, size, colour, threads, true);
                add("detector/" + name, detectorBench, size, colour, threads, false);
                if (threads == 1 || threads == allCores) add("passes/" + name, passesBench, size, colour, threads);
            }
    const std::vector<cv::Size> stageSizes = {{640, 480}, {1920, 1080}, {3840, 2160}};
    const std::vector<int>& stageThreads = threadCounts;
    for (cv::Size size : stageSizes)
        for (int threads : stageThreads)
            for (int s = 0; s <= static_cast<int>(Stage::Refinement); ++s)
                add(std::string("stage/") + kStageNames[s] + "/" + sizeName(size) +
                        "/threads:" + std::to_string(threads),
                    stageBench, size, static_cast<Stage>(s), threads);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printDetectTable(reporter, cases);
    printStageTable(reporter, stageSizes, stageThreads);
    std::printf(
        "\n%d cores; passes = grey conversion for colour input + cv::adaptiveThreshold + cv::findContours; "
        "CPU = processor time of the whole process per frame\n",
        allCores);
    benchmark::Shutdown();
    return 0;
}
