// Recall by marker side of the classic detector (MarkerDetector, defaults)
// and of the application detector (velmo::Detector, default options) on
// synthetic scenes: one marker per image, a random id, position and turn,
// drawn with a one-cell white margin on a cluttered background, on a plain
// grey one, and blurred and noisy on clutter. A marker counts as found when
// its id is reported with every corner within 3 pixels of the truth; any
// other id reported counts as a false marker. Prints a Markdown table.
//
//   build/accuracy/detector_recall [trials per side and background, default 40]
//   build/accuracy/detector_recall --quick   10 trials, the run the tests check
//                                            against accuracy/bounds/detector_recall.txt
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detector.h"
#include "markerdetector.h"
#include "scene.h"
#include "views.h"

namespace {

const cv::Size kImage(1280, 720);

enum class Background { Clutter, Grey, BlurredNoisyClutter };
const char* const kBackgroundNames[] = {"clutter", "grey 200", "clutter, blur 1 px, noise 6"};

struct Tally {
    int found = 0, trials = 0, falseMarkers = 0;
};

struct Trial {
    cv::Mat image;
    int id;
    velmo_test::Quad corners;
};

// A turn at which the marker and its margins (9 cells) fit into the image.
float fittingAngle(cv::RNG& rng, float side) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const float angle = rng.uniform(0.f, 360.f);
        const float a = angle * float(CV_PI) / 180;
        const float extent = side * 9 / 7 * (std::abs(std::cos(a)) + std::abs(std::sin(a)));
        if (extent < kImage.height - 8) return angle;
    }
    return 0;
}

Trial makeTrial(cv::RNG& rng, float side, Background background, const std::vector<cv::Mat>& clutter) {
    Trial t;
    t.image = background == Background::Grey ? velmo_test::plainBackground(kImage, 200)
                                             : clutter[rng.uniform(0, int(clutter.size()))].clone();
    // The Detector's defaults refuse ids whose code repeats under a turn or
    // is its own mirror image: the next id up is drawn in their place (the
    // scenes stay the same otherwise).
    t.id = velmo_test::nearestReportedId(rng.uniform(0, 1024));
    const float angle = fittingAngle(rng, side);
    const float a = angle * float(CV_PI) / 180;
    const float half = side * 9 / 14 * (std::abs(std::cos(a)) + std::abs(std::sin(a))) + 3;
    const cv::Point2f centre(rng.uniform(half, kImage.width - half),
                             rng.uniform(half, std::max(half + 1, kImage.height - half)));
    t.corners = velmo_test::squareQuad(centre, side, angle);
    velmo_test::RenderOptions render;
    render.supersample = 4;
    velmo_test::drawMarker(t.image, t.id, t.corners, render);
    if (background == Background::BlurredNoisyClutter) {
        velmo_test::blurImage(t.image, 1.0);
        velmo_test::addNoise(t.image, 6, rng.next());
    }
    return t;
}

template <typename Points>
bool matches(const Points& corners, const velmo_test::Quad& truth) {
    for (int k = 0; k < 4; ++k)
        if (cv::norm(cv::Point2f(corners[k]) - truth[k]) > 3) return false;
    return true;
}

std::string describe(const velmo::Detection& d) {
    return "margin " + std::to_string(d.margin) + ", contour " + std::to_string(d.contourLength);
}
template <typename Other>
std::string describe(const Other&) {
    return "";
}

template <typename Result>
void count(const std::vector<Result>& found, const Trial& t, Tally& tally) {
    ++tally.trials;
    for (const Result& r : found) {
        if (r.id == t.id && matches(r.corners, t.corners)) {
            ++tally.found;
        } else if (r.id != t.id) {
            ++tally.falseMarkers;
            std::fprintf(stderr, "false marker %d at (%.0f, %.0f) (marker %d drawn at (%.0f, %.0f)) %s\n", r.id,
                         r.corners[0].x, r.corners[0].y, t.id, t.corners[0].x, t.corners[0].y, describe(r).c_str());
        }
    }
}

struct Classic {
    int id;
    std::vector<cv::Point2f> corners;
};

std::vector<Classic> detectClassic(const cv::Mat& image) {
    velmo::MarkerDetector detector;
    std::vector<velmo::Marker> markers;
    detector.detect(image, markers);
    std::vector<Classic> out;
    for (const velmo::Marker& m : markers) out.push_back({m.id, std::vector<cv::Point2f>(m.begin(), m.end())});
    return out;
}

std::string percent(const Tally& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f %%", 100.0 * t.found / std::max(1, t.trials));
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int trials = quick ? 10 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    std::vector<cv::Mat> clutter;
    for (uint32_t seed = 1; seed <= 6; ++seed) clutter.push_back(velmo_test::clutteredBackground(kImage, seed));
    const float sides[] = {12, 14, 16, 20, 24, 32, 40, 48, 64, 96, 128, 200, 300, 400};
    const velmo::Detector detector;

    std::printf("Recall by marker side, %dx%d, %d markers per side and background\n\n", kImage.width, kImage.height,
                trials);
    std::printf("| side (px) |");
    for (const char* name : kBackgroundNames) std::printf(" classic, %s | Detector, %s |", name, name);
    std::printf("\n|---:|");
    for (size_t b = 0; b < 3; ++b) std::printf("---:|---:|");
    std::printf("\n");
    Tally classicFalse, detectorFalse;
    for (float side : sides) {
        std::printf("| %.0f |", side);
        for (int b = 0; b < 3; ++b) {
            cv::RNG rng(1000 * static_cast<uint64_t>(side) + b);
            Tally classic, modern;
            for (int i = 0; i < trials; ++i) {
                const Trial t = makeTrial(rng, side, static_cast<Background>(b), clutter);
                count(detectClassic(t.image), t, classic);
                count(detector.detect(t.image), t, modern);
            }
            classicFalse.falseMarkers += classic.falseMarkers;
            detectorFalse.falseMarkers += modern.falseMarkers;
            std::printf(" %s | %s |", percent(classic).c_str(), percent(modern).c_str());
        }
        std::printf("\n");
    }
    std::printf("\nFalse markers (an id that was not drawn): classic %d, Detector %d\n", classicFalse.falseMarkers,
                detectorFalse.falseMarkers);
    return 0;
}
