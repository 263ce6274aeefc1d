// Corner accuracy of each corner-refinement method on synthetic scenes.
//
// Renders anti-aliased markers at known geometric corners (the outer corners
// of the black square), runs the detector with each method and compares the
// reported corners with the true ones, marker by marker (matched by id,
// corner by corner in reference order). Prints a Markdown table:
//   RMS    root mean square of the corner error over all corners, px
//   max    largest corner error, px
//   normal mean signed offset along the outward normals of the two edges
//          that meet at a corner, px (negative: inside the black square)
//   sd     standard deviation of those signed offsets, px: the scatter that
//          remains once the constant offset is taken out
//   found  markers found / markers placed
//
// Usage: corner_accuracy [images per condition, default 20]
//        corner_accuracy --quick   4 images per condition, the run the tests
//                                  check against accuracy/bounds/corner_accuracy.txt
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "markerdetector.h"
#include "scene.h"

namespace {

using velmo::MarkerDetector;
using velmo_test::PlacedMarker;

struct Condition {
    const char* name;
    double blurSigma;   // px
    double noiseSigma;  // grey levels
};

struct Method {
    const char* name;
    MarkerDetector::CornerRefinementMethod method;
};

struct Stats {
    double sumSq = 0, max = 0, sumNormal = 0, sumNormalSq = 0;
    long corners = 0, normals = 0;
    int found = 0, placed = 0;

    void add(const std::vector<cv::Point2f>& got, const velmo_test::Quad& truth) {
        for (int k = 0; k < 4; ++k) {
            const cv::Point2d e = cv::Point2d(got[k]) - cv::Point2d(truth[k]);
            const double err = std::hypot(e.x, e.y);
            sumSq += err * err;
            max = std::max(max, err);
            ++corners;
            // outward normals of the edges into and out of corner k; the
            // corners run clockwise in the image (y down)
            for (int edge : {(k + 3) % 4, k}) {
                const cv::Point2d a = truth[edge], b = truth[(edge + 1) % 4];
                const cv::Point2d d = (b - a) * (1.0 / std::hypot(b.x - a.x, b.y - a.y));
                const double offset = e.x * d.y - e.y * d.x;
                sumNormal += offset;
                sumNormalSq += offset * offset;
                ++normals;
            }
        }
    }
};

cv::Mat renderScene(const Condition& c, int index, std::vector<PlacedMarker>& placed) {
    const uint32_t seed = 1000u + static_cast<uint32_t>(index);
    // alternate between many smaller and fewer larger markers
    const int count = index % 2 == 0 ? 12 : 6;
    cv::Mat img = velmo_test::manyMarkerScene({800, 600}, count, seed, placed);
    velmo_test::blurImage(img, c.blurSigma);
    if (c.noiseSigma > 0) velmo_test::addNoise(img, c.noiseSigma, seed * 31u + 7u);
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int images = quick ? 4 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const Condition conditions[] = {
        {"clean", 0, 0}, {"blur 1.0", 1.0, 0}, {"blur 2.0", 2.0, 0}, {"noise 8", 0, 8}, {"blur 1.0 + noise 8", 1.0, 8},
    };
    const Method methods[] = {{"LINES", MarkerDetector::LINES},
                              {"SUBPIX", MarkerDetector::SUBPIX},
                              {"HARRIS", MarkerDetector::HARRIS},
                              {"NONE", MarkerDetector::NONE}};

    std::printf("| scene | method | RMS px | max px | normal px | sd px | found |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Condition& c : conditions) {
        std::vector<cv::Mat> scenes;
        std::vector<std::vector<PlacedMarker>> truths;
        for (int i = 0; i < images; ++i) {
            truths.emplace_back();
            scenes.push_back(renderScene(c, i, truths.back()));
        }
        for (const Method& m : methods) {
            MarkerDetector detector;
            detector.setCornerRefinementMethod(m.method);
            Stats s;
            for (int i = 0; i < images; ++i) {
                std::vector<velmo::Marker> markers;
                detector.detect(scenes[i], markers);
                std::map<int, const velmo::Marker*> byId;
                for (const auto& mk : markers) byId[mk.id] = &mk;
                for (const PlacedMarker& p : truths[i]) {
                    ++s.placed;
                    auto it = byId.find(p.id);
                    if (it == byId.end()) continue;
                    ++s.found;
                    s.add(*it->second, p.corners);
                }
            }
            const double meanNormal = s.normals ? s.sumNormal / s.normals : 0.0;
            const double sdNormal =
                s.normals ? std::sqrt(std::max(0.0, s.sumNormalSq / s.normals - meanNormal * meanNormal)) : 0.0;
            std::printf("| %s | %s | %.3f | %.3f | %+.3f | %.3f | %d/%d |\n", c.name, m.name,
                        s.corners ? std::sqrt(s.sumSq / s.corners) : 0.0, s.max, meanNormal, sdNormal, s.found,
                        s.placed);
        }
    }
    return 0;
}
