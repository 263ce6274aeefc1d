// Cost of corner refinement: whole frames per corner method, and the
// refiners on their own.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "detect/candidate.h"
#include "detect/cornerrefinement.h"
#include "markerdetector.h"
#include "scene.h"
#include "subpixelcorner.h"

namespace {

using velmo::MarkerDetector;
using velmo::detail::Candidate;

// The constructor draws the scene first, because that call fills placed, from which the corner
// list is then built: 12 markers of 4 corners give 48 points.
struct Frame {
    cv::Mat image;
    std::vector<velmo_test::PlacedMarker> placed;
    std::vector<cv::Point2f> corners;  // all true corners, rounded to whole pixels

    Frame() {
        image = velmo_test::manyMarkerScene({640, 480}, 12, 7, placed);
        // Rounding moves a start point up to half a pixel per axis, so 100.4 becomes 100 and the
        // refiners have a distance to recover.
        for (const auto& p : placed)
            for (const auto& c : p.corners) corners.emplace_back(std::round(c.x), std::round(c.y));
    }
};

const Frame& frame() {
    // Built once, on the first call, and shared by the benchmarks that follow; callers copy
    // whatever they change.
    static const Frame f;
    return f;
}

const char* methodName(int m) {
    // The order must follow the numeric values of CornerRefinementMethod, since the enum value is
    // the index and m is not range-checked.
    static const char* names[] = {"NONE", "HARRIS", "SUBPIX", "LINES"};
    return names[m];
}

// One 640 x 480 frame with 12 markers on a cluttered background.
void BM_DetectFrame(benchmark::State& state) {
    // Detector and result vector live outside the loop, so their construction is not timed and the
    // last iteration's markers remain for the count check below.
    MarkerDetector detector;
    detector.setCornerRefinementMethod(static_cast<MarkerDetector::CornerRefinementMethod>(state.range(0)));
    std::vector<velmo::Marker> markers;
    for (auto _ : state) {
        detector.detect(frame().image, markers);
        benchmark::DoNotOptimize(markers.data());
    }
    state.SetLabel(methodName(static_cast<int>(state.range(0))));
    state.counters["markers"] = static_cast<double>(markers.size());
    // A detector that lost markers would be timed on less work.
    if (markers.size() != frame().placed.size())
        state.SkipWithError(("found " + std::to_string(markers.size()) + " markers, not the " +
                             std::to_string(frame().placed.size()) + " placed")
                                .c_str());
}
BENCHMARK(BM_DetectFrame)
    ->Arg(MarkerDetector::NONE)
    ->Arg(MarkerDetector::LINES)
    ->Arg(MarkerDetector::SUBPIX)
    ->Arg(MarkerDetector::HARRIS)
    ->Unit(benchmark::kMillisecond);

// The HARRIS refinement of all corners after identification, alone, on the 48 corners of the frame.
void BM_SubPixelCorner48(benchmark::State& state) {
    cv::Mat grey = frame().image;
    for (auto _ : state) {
        // Refinement overwrites its input, so each iteration starts from a new copy; otherwise
        // later ones would begin at refined corners. The copy is part of the measured time.
        std::vector<cv::Point2f> corners = frame().corners;
        velmo::SubPixelCorner().RefineCorner(grey, corners);
        benchmark::DoNotOptimize(corners.data());
    }
}
BENCHMARK(BM_SubPixelCorner48)->Unit(benchmark::kMicrosecond);

// OpenCV's own refiner on the same 48 start points, for comparison with BM_SubPixelCorner48.
void BM_CornerSubPix48(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<cv::Point2f> corners = frame().corners;
        // A half window of 5 means 11 x 11 pixels, (-1, -1) means no dead zone, and a corner stops
        // after 3 iterations or a move below 0.05 px.
        cv::cornerSubPix(frame().image, corners, cv::Size(5, 5), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 3, 0.05));
        benchmark::DoNotOptimize(corners.data());
    }
}
BENCHMARK(BM_CornerSubPix48)->Unit(benchmark::kMicrosecond);

// The line fit of one candidate, a marker of side 120 px, with and without
// undistortion (state.range(0) = 1 undistorts).
void BM_RefineCandidateLines(benchmark::State& state) {
    cv::Mat img = velmo_test::plainBackground({200, 200}, 255);
    const velmo_test::Quad q = velmo_test::squareQuad({100.3f, 99.6f}, 120.f, 17.f);
    velmo_test::drawMarker(img, 5, q);
    // findContours follows non-zero pixels, so the dark marker has to become the foreground.
    cv::Mat dark = img < 128;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(dark, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    // CHAIN_APPROX_NONE keeps every outline pixel, so the most points means the longest outline.
    const auto& contour = *std::max_element(contours.begin(), contours.end(),
                                            [](const auto& a, const auto& b) { return a.size() < b.size(); });
    std::vector<cv::Point> approx;
    // At 17 degrees a side spans about 115 pixel steps, so roughly 460 points give a tolerance
    // near 23 px, well below the side length.
    cv::approxPolyDP(contour, approx, contour.size() * 0.05, true);
    Candidate start;
    for (size_t k = 0; k < 4 && k < approx.size(); ++k) start.corners[k] = cv::Point2f(approx[k]);
    start.contour = contour;

    velmo_test::LensModel lens{500, 500, 320, 240};
    lens.k1 = -0.3;
    const cv::Mat K = state.range(0) ? lens.cameraMatrix() : cv::Mat();
    const cv::Mat D = state.range(0) ? lens.distortion() : cv::Mat();
    for (auto _ : state) {
        // The copy restores the unrefined corners before each fit.
        Candidate c = start;
        velmo::detail::refineCornersByLines(c, K, D);
        benchmark::DoNotOptimize(c.corners.data());
    }
    state.SetLabel(state.range(0) ? "undistorted" : "raw contour");
}
BENCHMARK(BM_RefineCandidateLines)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
