// Prints a digest of everything velmo::Detector::detect returns - ids,
// corner bits, rotations, margins, contour lengths, and the debug output
// (binary image, rejected candidates) - for scenes from 640x480 to 3840x2160
// (small, blurred, distorted and dense markers, clutter) under several
// option sets, each on 1, 2, 4 and all threads. One line per scene, option
// set and thread count.
//
// Used with detection_digest to prove that a change keeps the application
// detector's results identical bit for bit: print it with the library
// before and after the change on the same machine and compare.
//
//   ./build/bench/detector_digest > after.txt
//   LD_LIBRARY_PATH=<old build>/src ./build/bench/detector_digest > before.txt
//   diff before.txt after.txt
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detector.h"
#include "idsets.h"
#include "digest_hash.h"
#include "scene.h"

namespace {

using velmo_bench::Hash;

struct Named {
    std::string name;
    cv::Mat image;
};

std::vector<Named> scenes() {
    std::vector<Named> s;
    for (const velmo_test::NamedScene& scene : velmo_test::digestScenes()) s.push_back({scene.name, scene.image});
    std::vector<velmo_test::PlacedMarker> placed;
    s.push_back({"dense1920", velmo_test::manyMarkerScene({1920, 1080}, 120, 11, placed)});
    s.push_back({"few3840", velmo_test::manyMarkerScene({3840, 2160}, 8, 12, placed)});
    cv::Mat small = velmo_test::plainBackground({640, 480}, 190);
    for (int k = 0; k < 12; ++k)
        velmo_test::drawMarker(small, 3 * k + 5,
                               velmo_test::squareQuad({60.f + 48 * k, 100.f + 25 * (k % 3)}, 12.f + k, 7.f * k));
    velmo_test::blurImage(small, 0.7);
    s.push_back({"small640", small});
    cv::Mat distorted = velmo_test::plainBackground({1280, 720}, 180);
    const velmo_test::LensModel lens = velmo_test::barrelLens();
    for (int k = 0; k < 6; ++k)
        velmo_test::drawMarkerDistorted(
            distorted, 100 + k, velmo_test::squareQuad({150.f + 190 * k, 200.f + 60 * (k % 2)}, 90.f, 11.f * k), lens);
    s.push_back({"distorted1280", distorted});
    return s;
}

struct Setting {
    std::string name;
    velmo::DetectorOptions options;
};

std::vector<Setting> settings() {
    std::vector<Setting> s;
    s.push_back({"defaults", {}});
    s.push_back({"classic", velmo::DetectorOptions::classic()});
    velmo::DetectorOptions o;
    o.allowedIds = velmo::separatedIds(3);
    o.maxCorrectedCells = 1;
    o.minMargin = 0.05;
    s.push_back({"separated3", o});
    o = {};
    o.readCellsFromGrey = false;
    o.minMargin = 0.1;
    s.push_back({"views", o});
    o = {};
    o.readNearPairs = false;
    o.cornerMethod = velmo::CornerMethod::Lines;
    s.push_back({"nopairs-lines", o});
    o = {};
    o.cornerMethod = velmo::CornerMethod::Harris;
    o.minBorderDistance = 0.02;
    o.thresholdBlockSize = 11;
    s.push_back({"harris", o});
    o = velmo::DetectorOptions::classic();
    o.cornerMethod = velmo::CornerMethod::Subpix;
    o.thresholdMethod = velmo::ThresholdMethod::Fixed;
    o.thresholdConstant = 120;
    s.push_back({"classic-fixed-subpix", o});
    o = velmo::DetectorOptions::classic();
    o.thresholdMethod = velmo::ThresholdMethod::Canny;
    o.cornerMethod = velmo::CornerMethod::None;
    s.push_back({"classic-canny", o});
    o = {};
    o.cornerMethod = velmo::CornerMethod::Subpix;
    o.readFittedEdges = false;
    o.minMarkerSide = 30;
    o.maxMarkerSide = 200;
    s.push_back({"subpix-sized", o});
    return s;
}

std::string digest(const velmo::Detector& detector, const cv::Mat& image) {
    velmo::DetectionDebug debug;
    const std::vector<velmo::Detection> found = detector.detect(image, debug);
    Hash h;
    for (const velmo::Detection& d : found) {
        h.value(d.id), h.value(d.rotations), h.value(d.margin), h.value(d.contourLength);
        h.bytes(d.corners.data(), sizeof d.corners);
    }
    Hash rejected;
    for (const auto& r : debug.rejected) rejected.bytes(r.data(), sizeof r);
    Hash binary;
    binary.mat(debug.binary);
    char line[96];
    std::snprintf(line, sizeof line, "%zu %016llx rejected %zu %016llx binary %016llx", found.size(),
                  static_cast<unsigned long long>(h.h), debug.rejected.size(),
                  static_cast<unsigned long long>(rejected.h), static_cast<unsigned long long>(binary.h));
    return line;
}

}  // namespace

int main() {
    for (const Named& scene : scenes()) {
        cv::Mat bgr;
        cv::cvtColor(scene.image, bgr, cv::COLOR_GRAY2BGR);
        for (const Setting& s : settings())
            for (int threads : {1, 2, 4, 0}) {
                velmo::DetectorOptions o = s.options;
                o.threads = threads;
                const velmo::Detector detector(o);
                std::printf("%s %s t%d %s\n", scene.name.c_str(), s.name.c_str(), threads,
                            digest(detector, threads == 2 ? bgr : scene.image).c_str());
            }
    }
    return 0;
}
