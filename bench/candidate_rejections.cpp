// How many outlines and candidates each test of the application detector
// (velmo::Detector, default options) removes, cheapest first, on a dense,
// a sparse, a clutter and a photograph scene:
//
//   search    the contours of both windows' binary images: outside the
//             length bounds, too little area for their length, not four
//             convex sides; then those found in both windows read once
//   quick     the surround not lighter than the border (one sample per
//             border cell and the surround ring: before any cell is read)
//   cells     the cell reader's verdict on the first read; of the light
//             border cells, those in a dark surround get no edge search
//   decoded   an id read (first read, edge search and second read, or the
//             view of a small one), and reported after the trust rules and
//             the filters (one per id, none at the image border)
//   every candidate read: the cell reader's verdicts without the quick
//             test, as the reading was before it (the marker rows agree:
//             what the quick test takes away is refused either way)
//
//   build/bench/candidate_rejections
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_scenes.h"
#include "codes/codebook.h"
#include "detect/binarization.h"
#include "detect/candidatereading.h"
#include "detect/candidatesearch.h"
#include "detect/cellreader.h"
#include "detect/contours.h"
#include "detect/detectorsettings.h"
#include "detect/pipeline.h"
#include "detect/polygonsimplify.h"
#include "detect/quadrilaterals.h"
#include "detector.h"
#include "scene.h"

namespace {

namespace detail = velmo::detail;

struct Scene {
    std::string name;
    cv::Mat grey;
};

std::vector<Scene> scenes() {
    std::vector<velmo_test::PlacedMarker> placed;
    std::vector<Scene> all{{"dense 1920x1080", velmo_test::manyMarkerScene({1920, 1080}, 130, 3, placed)},
                           {"sparse 1920x1080", velmo_test::manyMarkerScene({1920, 1080}, 10, 1, placed)},
                           {"clutter 1920x1080", velmo_test::clutteredBackground({1920, 1080}, 5)}};
    const cv::Mat photo = velmo_bench::photographScene();
    if (!photo.empty()) all.push_back({"photograph 1920x1080", photo});
    return all;
}

// The settings velmo::Detector makes of its default options.
detail::PipelineSettings detectorDefaults() {
    velmo::DetectorOptions o;
    o.threads = 1;
    return detail::detectorSettings(o);
}

using Counts = std::map<std::string, long>;

// The outline tests of one window's binary image, in its own pixels, as
// the candidate search applies them.
void countOutlines(const cv::Mat& binary, const detail::PipelineSettings& s, int level, cv::Size fullSize, Counts& n) {
    const detail::ContourLengthRange full = detail::outlineLengths(s.bounds, fullSize);
    const detail::ContourLengthRange lengths{full.min >> level, full.max >> level};
    const float minSide = static_cast<float>(std::ldexp(s.bounds.minPolygonSide, -level));
    const std::string w = level == 0 ? "full-size window" : "half-size window";
    for (const std::vector<cv::Point>& contour : detail::traceContours(binary)) {
        ++n[w + ": contours"];
        const int points = static_cast<int>(contour.size());
        if (points <= lengths.min || points >= lengths.max) {
            ++n[w + ": length outside the size bounds"];
            continue;
        }
        const double square = points / 4.0;
        if (double(detail::twiceEnclosedArea(contour, binary.size())) < 2 * s.bounds.minAreaShare * square * square) {
            ++n[w + ": too little area for its length"];
            continue;
        }
        std::vector<cv::Point> polygon;
        detail::simplifyClosedContour(contour, points * 0.05, polygon);
        if (!detail::isPlausibleQuadrilateral(polygon, minSide)) {
            ++n[w + ": not four convex sides"];
            continue;
        }
        ++n[w + ": candidates"];
    }
}

Counts count(const cv::Mat& grey, const detail::PipelineSettings& s) {
    Counts n;
    cv::Mat g = grey, binary, reduced, eroded;
    const std::vector<detail::Candidate> candidates = detail::searchCandidates(s, {g, binary, reduced, eroded});
    countOutlines(binary, s, 0, grey.size(), n);
    cv::Mat half, halfBinary;
    cv::resize(grey, half, cv::Size(grey.cols / 2, grey.rows / 2), 0, 0, cv::INTER_AREA);
    detail::thresholdAdaptive(half, halfBinary, s.windows[1].binarization.threshold, s.windows[1].binarization.constant,
                              1);
    countOutlines(halfBinary, s, 1, grey.size(), n);
    n["candidates read (both windows, one outline once)"] = static_cast<long>(candidates.size());
    for (const detail::Candidate& c : candidates) {
        // What the cells and the edge search would say without the quick test.
        const detail::CellReading full = detail::readCells(grey, c.corners);
        ++n[std::string("every candidate read: ") + detail::verdictName(full.verdict)];
        if (detail::surroundLighterThanBorder(grey, c.corners) < 0.5) {
            ++n["quick: surround not lighter than border"];
            continue;
        }
        const detail::CellReading first = detail::readCells(grey, c.corners);
        std::string verdict = std::string("cells: ") + detail::verdictName(first.verdict);
        if (first.verdict == detail::CellVerdict::BorderNotDark)
            verdict += first.lightSurroundShare < 0.5 ? ", dark surround: no edge search" : ", edge search";
        ++n[verdict];
        const detail::CellRead read =
            detail::readCandidateCells(grey, c.corners, *s.reader.codebook, s.reader.maxCorrectedCells);
        if (read.id >= 0) ++n["decoded (cells)"];
    }
    n["reported"] = static_cast<long>(velmo::Detector().detect(grey).size());
    return n;
}

// The rows, in the order of the tests.
std::vector<std::string> rowNames() {
    std::vector<std::string> rows;
    for (const char* w : {"full-size window", "half-size window"})
        for (const char* t : {"contours", "length outside the size bounds", "too little area for its length",
                              "not four convex sides", "candidates"})
            rows.push_back(std::string(w) + ": " + t);
    rows.push_back("candidates read (both windows, one outline once)");
    rows.push_back("quick: surround not lighter than border");
    using V = detail::CellVerdict;
    for (V v : {V::OutsideImage, V::LowContrast}) rows.push_back(std::string("cells: ") + detail::verdictName(v));
    rows.push_back("cells: border not dark, dark surround: no edge search");
    rows.push_back("cells: border not dark, edge search");
    for (V v : {V::SurroundNotLight, V::DataNotLight, V::Marker})
        rows.push_back(std::string("cells: ") + detail::verdictName(v));
    rows.push_back("decoded (cells)");
    rows.push_back("reported");
    for (V v : {V::OutsideImage, V::LowContrast, V::BorderNotDark, V::SurroundNotLight, V::DataNotLight, V::Marker})
        rows.push_back(std::string("every candidate read: ") + detail::verdictName(v));
    return rows;
}

}  // namespace

int main() {
    const detail::PipelineSettings s = detectorDefaults();
    const std::vector<Scene> all = scenes();
    std::printf("| test |");
    for (const Scene& scene : all) std::printf(" %s |", scene.name.c_str());
    std::printf("\n|---|");
    for (size_t i = 0; i < all.size(); ++i) std::printf("---:|");
    std::printf("\n");
    std::vector<Counts> counts;
    for (const Scene& scene : all) counts.push_back(count(scene.grey, s));
    for (const std::string& row : rowNames()) {
        std::printf("| %s |", row.c_str());
        for (const Counts& c : counts) {
            const auto it = c.find(row);
            std::printf(" %ld |", it == c.end() ? 0L : it->second);
        }
        std::printf("\n");
    }
    return 0;
}
