// What the application detector's second search window (the image halved,
// the same threshold block: a block twice as wide) finds that the first
// (full size) does not, and what it costs:
//
//   gains     single markers on a plain and on cluttered backgrounds, turned
//             and motion blurred, and tilted away from a camera: per case,
//             how often the pipeline finds the marker with the first window
//             alone and with both
//   left      for each marker only both windows find, what the first window
//             left where the marker is: an outline of marker length that
//             its polygon tests refused, a candidate that read as a marker
//             but did not decode, or nothing
//   cost      on the scenes of bench/stage_costs, one thread: the pipeline
//             with the first window alone and with both, and how many
//             outlines the first window refused (each a place where a
//             marker with a broken border might be)
//
//   build/bench/window_gains
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "detect/candidatereading.h"
#include "detect/candidatesearch.h"
#include "detect/contours.h"
#include "detect/detectorsettings.h"
#include "detect/pipeline.h"
#include "detect/quadrilaterals.h"
#include "detector.h"
#include "scene.h"
#include "threads.h"

namespace {

namespace detail = velmo::detail;

constexpr int kId = 371;

struct Settings {
    detail::PipelineSettings both, first;
};

Settings settings() {
    velmo::DetectorOptions o;
    o.threads = 1;
    Settings s{detail::detectorSettings(o), detail::detectorSettings(o)};
    s.first.windows.resize(1);
    return s;
}

bool finds(const cv::Mat& image, const detail::PipelineSettings& s) {
    cv::Mat grey = image, binary, reduced, eroded;
    const detail::PipelineImages images{grey, binary, reduced, eroded};
    const detail::PipelineResult r = detail::runPipeline(image, s, images);
    return std::any_of(r.markers.begin(), r.markers.end(), [](const detail::FoundMarker& f) { return f.id == kId; });
}

// The outlines of marker length in the first window's binary image that its
// polygon tests refuse.
std::vector<std::vector<cv::Point>> refusedOutlines(const cv::Mat& grey, const detail::PipelineSettings& first,
                                                    std::vector<detail::Candidate>& candidates) {
    cv::Mat g = grey, binary, reduced, eroded;
    candidates = detail::searchCandidates(first, {g, binary, reduced, eroded});
    const detail::ContourLengthRange lengths = detail::outlineLengths(first.bounds, grey.size());
    std::vector<std::vector<cv::Point>> contours = detail::traceContours(binary, lengths, 1);
    detail::QuadrilateralRules rules;
    rules.minSide = static_cast<float>(first.bounds.minPolygonSide);
    rules.minAreaShare = first.bounds.minAreaShare;
    detail::quadrilateralsAmong(contours, binary.size(), lengths, rules, 1);  // takes the candidates' contours
    std::vector<std::vector<cv::Point>> refused;
    for (std::vector<cv::Point>& c : contours)
        if (static_cast<int>(c.size()) > lengths.min && static_cast<int>(c.size()) < lengths.max)
            refused.push_back(std::move(c));
    return refused;
}

// What the first window left at the marker `truth`.
std::string leftAt(const cv::Mat& grey, const detail::PipelineSettings& first, const velmo_test::Quad& truth) {
    const cv::Point2f centre = (truth[0] + truth[1] + truth[2] + truth[3]) * 0.25f;
    const cv::Rect box = cv::boundingRect(std::vector<cv::Point2f>(truth.begin(), truth.end()));
    std::vector<detail::Candidate> candidates;
    const std::vector<std::vector<cv::Point>> refused = refusedOutlines(grey, first, candidates);
    for (const detail::Candidate& c : candidates) {
        const cv::Point2f m = (c.corners[0] + c.corners[1] + c.corners[2] + c.corners[3]) * 0.25f;
        if (cv::norm(m - centre) > 0.25 * std::max(box.width, box.height)) continue;
        const detail::CellRead read = detail::readCandidateCells(grey, c.corners, *first.reader.codebook, 0);
        if (read.looksLikeMarker) return "a candidate read as a marker, not decoded";
    }
    for (const std::vector<cv::Point>& c : refused) {
        const cv::Rect r = cv::boundingRect(c);
        if ((r & box).area() > r.area() / 2 && std::max(r.width, r.height) > std::max(box.width, box.height) / 3)
            return "an outline its polygon tests refused";
    }
    return "nothing";
}

// A row of the gains table: images, found with the first window alone, with both.
struct Tally {
    int images = 0, first = 0, both = 0;
};

struct Gains {
    std::map<std::string, Tally> rows;
    std::vector<std::string> order;
    std::map<std::string, int> left;
    void add(const std::string& row, const cv::Mat& image, const velmo_test::Quad& truth, const Settings& s) {
        if (!rows.count(row)) order.push_back(row);
        Tally& t = rows[row];
        const bool first = finds(image, s.first), both = finds(image, s.both);
        ++t.images;
        t.first += first;
        t.both += both;
        if (both && !first) ++left[leftAt(image, s.first, truth)];
    }
};

// Motion blur: each marker side and blur length over three turns and six
// blur directions, on a plain and on two cluttered backgrounds.
void blurredMarkers(const Settings& s, Gains& gains) {
    for (double motion : {0.0, 5.0, 7.0, 9.0, 11.0})
        for (float side : {24.f, 32.f, 40.f, 48.f, 56.f, 64.f}) {
            char row[64];
            std::snprintf(row, sizeof row, "motion %.0f px, side %.0f px", motion, side);
            for (int bg = 0; bg < 3; ++bg)
                for (float turn : {0.f, 20.f, 40.f})
                    for (double angle = 0; angle < 180; angle += 30) {
                        cv::Mat image = bg ? velmo_test::clutteredBackground({320, 240}, 5 + bg)
                                           : velmo_test::plainBackground({320, 240}, 190);
                        const velmo_test::Quad truth = velmo_test::squareQuad({160.3f, 120.6f}, side, turn);
                        velmo_test::drawMarker(image, kId, truth);
                        velmo_test::motionBlur(image, motion, angle);
                        gains.add(row, image, truth, s);
                    }
        }
}

// Tilt: a 10 cm marker that spans `side` px face-on, tilted about twelve
// axes, seen sharp by a 640 x 480 camera (f = 800 px).
void tiltedMarkers(const Settings& s, Gains& gains) {
    const cv::Matx33d K(800, 0, 319.5, 0, 800, 239.5, 0, 0, 1);
    for (double side : {30.0, 60.0, 100.0, 200.0})
        for (double tilt : {45.0, 60.0, 70.0, 75.0}) {
            char row[64];
            std::snprintf(row, sizeof row, "tilt %.0f deg, side %.0f px", tilt, side);
            for (int axis = 0; axis < 12; ++axis) {
                cv::Mat image = velmo_test::clutteredBackground({640, 480}, 11 + axis);
                const double z = 800 * 0.1 / side;
                const velmo_test::Quad truth = velmo_test::projectSquare(
                    K, velmo_test::facingRotation(tilt, 15.0 * axis, 7.0 * axis), {0.003 * axis, -0.002 * axis, z},
                    0.1);
                velmo_test::drawMarker(image, kId, truth);
                gains.add(row, image, truth, s);
            }
        }
}

void printGains(const Gains& gains) {
    std::printf("| case | images | first window alone | both windows | only both |\n|---|---:|---:|---:|---:|\n");
    for (const std::string& row : gains.order) {
        const Tally& t = gains.rows.at(row);
        std::printf("| %s | %d | %d | %d | %d |\n", row.c_str(), t.images, t.first, t.both, t.both - t.first);
    }
    std::printf("\n| what the first window left at a marker only both find | markers |\n|---|---:|\n");
    for (const auto& [what, n] : gains.left) std::printf("| %s | %d |\n", what.c_str(), n);
}

double fastestMs(int repetitions, const std::function<void()>& work) {
    double best = 1e300;
    for (int r = 0; r < repetitions; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void printCosts(const Settings& s) {
    std::vector<velmo_test::PlacedMarker> placed;
    const struct {
        const char* name;
        cv::Mat grey;
    } scenes[] = {{"dense 1920x1080", velmo_test::manyMarkerScene({1920, 1080}, 130, 3, placed)},
                  {"sparse 1920x1080", velmo_test::manyMarkerScene({1920, 1080}, 10, 1, placed)},
                  {"sparse 640x480", velmo_test::manyMarkerScene({640, 480}, 10, 1, placed)}};
    std::printf("\n| scene | first window alone ms | both windows ms | second window share | refused outlines |\n"
                "|---|---:|---:|---:|---:|\n");
    for (const auto& scene : scenes) {
        cv::Mat g = scene.grey, b, r, e;
        const detail::PipelineImages images{g, b, r, e};
        const double first = fastestMs(15, [&] { detail::runPipeline(scene.grey, s.first, images); });
        const double both = fastestMs(15, [&] { detail::runPipeline(scene.grey, s.both, images); });
        std::vector<detail::Candidate> candidates;
        const size_t refused = refusedOutlines(scene.grey, s.first, candidates).size();
        std::printf("| %s | %.3f | %.3f | %.0f %% | %zu |\n", scene.name, first, both, 100 * (both - first) / both,
                    refused);
    }
}

}  // namespace

int main() {
    cv::setNumThreads(1);
    velmo::setThreadCount(1);
    const Settings s = settings();
    Gains gains;
    blurredMarkers(s, gains);
    tiltedMarkers(s, gains);
    printGains(gains);
    printCosts(s);
    return 0;
}
