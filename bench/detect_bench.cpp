// Times MarkerDetector::detect (default settings) on synthetic scenes of
// about ten markers on clutter, against the OpenCV passes that any such
// pipeline has to make on the same image: the grey conversion of a colour
// input, the adaptive threshold and the contour search. Beside it
// velmo::Detector, with the classic options (same work, same results) and
// with its defaults (smaller markers sought, near pairs read, bilinear view).
// Each size runs with one thread and with all cores, on a grey and on a
// colour input; at the end a table gives the times (the fastest of the
// repetitions) and the ratio of the classic detector to the passes.
//
//   build/bench/detect_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//                            [--benchmark_filter=1920x1080]
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "detector.h"
#include "markerdetector.h"
#include "scene.h"
#include "threads.h"

namespace {

struct Scene {
    cv::Mat grey, bgr;
};

const Scene& sceneOf(cv::Size size) {
    static std::map<int, Scene> scenes;
    Scene& s = scenes[size.width];
    if (s.grey.empty()) {
        std::vector<velmo_test::PlacedMarker> placed;
        s.grey = velmo_test::manyMarkerScene(size, 10, 1, placed);
        cv::cvtColor(s.grey, s.bgr, cv::COLOR_GRAY2BGR);
    }
    return s;
}

// Both OpenMP (the detector's loops) and OpenCV's own pool (inside its calls),
// for the scope of the object.
struct UseThreads {
    explicit UseThreads(int n) : openmp(n) { cv::setNumThreads(n); }
    velmo_test::ThreadCount openmp;
};

void detectBench(benchmark::State& state, cv::Size size, bool colour, int threads) {
    const cv::Mat& input = colour ? sceneOf(size).bgr : sceneOf(size).grey;
    const UseThreads scope(threads);
    velmo::MarkerDetector detector;
    std::vector<velmo::Marker> markers;
    for (auto _ : state) {
        detector.detect(input, markers);
        benchmark::DoNotOptimize(markers.data());
    }
    state.counters["markers"] = static_cast<double>(markers.size());
}

// The application detector; its own thread option is left at 0 (all of
// OpenMP's team), so that both detectors run on the same threads.
void detectorBench(benchmark::State& state, cv::Size size, bool colour, int threads, bool classicOptions) {
    const cv::Mat& input = colour ? sceneOf(size).bgr : sceneOf(size).grey;
    const UseThreads scope(threads);
    const velmo::Detector detector(classicOptions ? velmo::DetectorOptions::classic() : velmo::DetectorOptions());
    std::vector<velmo::Detection> found;
    for (auto _ : state) {
        found = detector.detect(input);
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["markers"] = static_cast<double>(found.size());
}

void passesBench(benchmark::State& state, cv::Size size, bool colour, int threads) {
    const cv::Mat& input = colour ? sceneOf(size).bgr : sceneOf(size).grey;
    const UseThreads scope(threads);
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

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

std::string caseName(cv::Size size, bool colour, int threads) {
    return std::to_string(size.width) + "x" + std::to_string(size.height) + (colour ? "/bgr" : "/grey") + "/threads:" +
           std::to_string(threads);
}

// Keeps the real time per iteration of every run for the summary table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            // The fastest repetition, the least disturbed by other processes.
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "min") {
                auto it = times_.emplace(run.run_name.function_name, run.GetAdjustedRealTime()).first;
                it->second = std::min(it->second, run.GetAdjustedRealTime());
            }
        ConsoleReporter::ReportRuns(runs);
    }

    void printTable(const std::vector<std::string>& cases) const {
        std::printf("\n| image | input | threads | detect (ms) | Detector, classic options (ms) | Detector, defaults (ms) "
                    "| unavoidable passes (ms) | ratio |\n");
        std::printf("|---|---|---|---:|---:|---:|---:|---:|\n");
        for (const std::string& c : cases) {
            const auto d = times_.find("detect/" + c), p = times_.find("passes/" + c);
            if (d == times_.end() || p == times_.end()) continue;
            const size_t a = c.find('/'), b = c.find('/', a + 1);
            std::printf("| %s | %s | %s | %.2f | %s | %s | %.2f | %.2f |\n", c.substr(0, a).c_str(),
                        c.substr(a + 1, b - a - 1).c_str(), c.substr(c.find(':') + 1).c_str(), d->second,
                        timeOf("detector-classic/" + c).c_str(), timeOf("detector/" + c).c_str(), p->second,
                        d->second / p->second);
        }
    }

private:
    std::string timeOf(const std::string& name) const {
        const auto t = times_.find(name);
        if (t == times_.end()) return "-";
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", t->second);
        return buf;
    }

    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    const int allCores = velmo_test::processorCount();
    std::vector<std::string> cases;
    for (cv::Size size : {cv::Size(640, 480), cv::Size(1280, 720), cv::Size(1920, 1080), cv::Size(3840, 2160)})
        for (bool colour : {false, true})
            for (int threads : {1, allCores}) {
                const std::string name = caseName(size, colour, threads);
                cases.push_back(name);
                benchmark::RegisterBenchmark(("detect/" + name).c_str(), detectBench, size, colour, threads)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->ComputeStatistics("min", fastest);
                for (bool classicOptions : {true, false})
                    benchmark::RegisterBenchmark(
                        ((classicOptions ? "detector-classic/" : "detector/") + name).c_str(), detectorBench, size,
                        colour, threads, classicOptions)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime()
                        ->ComputeStatistics("min", fastest);
                benchmark::RegisterBenchmark(("passes/" + name).c_str(), passesBench, size, colour, threads)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->ComputeStatistics("min", fastest);
            }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printTable(cases);
    std::printf("\n%d cores; ratio = detect / (grey conversion for colour input + adaptive threshold + contour search)\n",
                allCores);
    benchmark::Shutdown();
    return 0;
}
