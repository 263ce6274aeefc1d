// Prints a digest of everything MarkerDetector::detect returns and keeps -
// markers (ids, corner bits, poses), getCandidates and the binary image, and
// every canonical view handed to the identification function - for a fixed
// set of synthetic scenes under many settings: corner methods, thresholds,
// pyramid levels, erosion, warp sizes, speed presets, grey and colour input,
// with and without camera data. One line per scene and setting.
//
// Used to prove that a change to the detection code keeps its results
// identical bit for bit: print the digest with the library before and after
// the change, on the same machine, and compare.
//
//   ./build/bench/detection_digest > after.txt
//   LD_LIBRARY_PATH=<old build>/src ./build/bench/detection_digest > before.txt
//   diff before.txt after.txt
//
// The figures depend on OpenCV and the LAPACK in use, so a digest is only
// compared with one made on the same machine.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "markerdetector.h"
#include "digest_hash.h"
#include "scene.h"
#include "threadcount.h"
#include "velmofidmarkers.h"

namespace {

using velmo::MarkerDetector;

using velmo_bench::Hash;

// Views seen by the identification function, combined independently of the
// order in which the threads deliver them.
std::atomic<uint64_t> viewSum{0}, viewXor{0};

int recordingIdentifier(const cv::Mat& in, int& nRotations) {
    Hash h;
    h.mat(in);
    viewSum += h.h;
    viewXor ^= h.h * 0x9e3779b97f4a7c15ull;
    return velmo::FiducidalMarkers::detect(in, nRotations);
}

struct Scene {
    std::string name;
    cv::Mat grey;
    cv::Mat camMatrix = {}, distCoeff = {};  // of the lens that drew it, else a mild made-up one
};

void addCamera(Scene& s) {
    if (!s.camMatrix.empty()) return;
    velmo_test::LensModel lens{700, 700, s.grey.cols / 2.0, s.grey.rows / 2.0};
    lens.k1 = -0.05, lens.k2 = 0.01;
    s.camMatrix = lens.cameraMatrix();
    s.distCoeff = lens.distortion();
}

std::vector<Scene> scenes() {
    std::vector<Scene> s;
    for (const velmo_test::NamedScene& scene : velmo_test::digestScenes()) s.push_back({scene.name, scene.image});
    {
        velmo_test::LensModel lens{500, 500, 320, 240};
        lens.k1 = -0.3, lens.k2 = 0.08, lens.p1 = 0.001, lens.p2 = -0.001;
        cv::Mat img = velmo_test::plainBackground({640, 480}, 200);
        velmo_test::drawMarkerDistorted(img, 77, velmo_test::squareQuad({200, 180}, 150, 12), lens);
        velmo_test::drawMarkerDistorted(img, 300, velmo_test::squareQuad({450, 300}, 120, -25), lens);
        s.push_back({"lens", img, lens.cameraMatrix(), lens.distortion()});
    }
    for (Scene& scene : s) addCamera(scene);
    return s;
}

struct Setting {
    std::string name;
    int corner, thres;
    double p1, p2;
    int pyr;
    bool erosion;
    int warp;
    int speed = -1;  // -1: no preset
};

std::vector<Setting> settings() {
    std::vector<Setting> v;
    const struct {
        const char* name;
        int method;
        double p1, p2;
    } thresholds[] = {{"adpt7/7", MarkerDetector::ADPT_THRES, 7, 7},
                      {"adpt11/5", MarkerDetector::ADPT_THRES, 11, 5},
                      {"fixed128", MarkerDetector::FIXED_THRES, 128, -1},
                      {"canny", MarkerDetector::CANNY, -1, -1}};
    for (int corner : {0, 1, 2, 3})
        for (const auto& t : thresholds)
            for (int pyr : {0, 1, 2})
                for (bool erosion : {false, true})
                    for (int warp : {56, 28, 63, 100}) {
                        // The full product for the default threshold, fewer warp
                        // sizes for the others.
                        if (t.method != MarkerDetector::ADPT_THRES && warp != 56 && warp != 63) continue;
                        const std::string name = "c" + std::to_string(corner) + "/" + t.name + "/p" +
                                                 std::to_string(pyr) + (erosion ? "/e" : "/-") + "/w" +
                                                 std::to_string(warp);
                        v.push_back({name, corner, t.method, t.p1, t.p2, pyr, erosion, warp});
                    }
    for (int speed : {0, 1, 2, 3}) {
        Setting s{"speed" + std::to_string(speed), 3, 1, 7, 7, 0, false, 56};
        s.speed = speed;
        v.push_back(s);
    }
    return v;
}

void configure(MarkerDetector& d, const Setting& s) {
    d.setCornerRefinementMethod(static_cast<MarkerDetector::CornerRefinementMethod>(s.corner));
    d.setThresholdMethod(static_cast<MarkerDetector::ThresholdMethods>(s.thres));
    d.setThresholdParams(s.p1, s.p2);
    d.pyrDown(s.pyr);
    d.enableErosion(s.erosion);
    d.setWarpSize(s.warp);
    if (s.speed >= 0) d.setDesiredSpeed(s.speed);
    d.setMakerDetectorFunction(recordingIdentifier);
}

// One detect call and the digest of all it produced.
std::string digest(MarkerDetector& d, const cv::Mat& input, const Scene& scene, bool camera) {
    viewSum = 0, viewXor = 0;
    std::vector<velmo::Marker> markers;
    if (camera)
        d.detect(input, markers, scene.camMatrix, scene.distCoeff, 0.05f);
    else
        d.detect(input, markers);
    Hash hm, hc, ht;
    for (const velmo::Marker& m : markers) {
        hm.value(m.id), hm.value(m.ssize);
        hm.points(m);
        hm.mat(m.Rvec), hm.mat(m.Tvec);
    }
    for (const auto& c : d.getCandidates()) hc.points(c);
    ht.mat(d.getThresholdedImage());
    char line[256];
    std::snprintf(line, sizeof line, "m%zu:%016llx c%zu:%016llx t:%016llx v:%016llx/%016llx", markers.size(),
                  (unsigned long long)hm.h, d.getCandidates().size(), (unsigned long long)hc.h,
                  (unsigned long long)ht.h, (unsigned long long)viewSum.load(), (unsigned long long)viewXor.load());
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    // Optional thread count, to show that it does not change the digest.
    const velmo_test::ThreadCount threads(argc > 1 ? std::atoi(argv[1]) : velmo_test::maxThreads());
    for (const Scene& scene : scenes()) {
        cv::Mat bgr;
        cv::cvtColor(scene.grey, bgr, cv::COLOR_GRAY2BGR);
        for (const Setting& s : settings()) {
            MarkerDetector d;
            configure(d, s);
            std::printf("%s %s grey %s\n", scene.name.c_str(), s.name.c_str(),
                        digest(d, scene.grey, scene, false).c_str());
            // Colour input, and the camera data of the lens, on a subset.
            if (s.warp == 56 && !s.erosion)
                std::printf("%s %s bgr %s\n", scene.name.c_str(), s.name.c_str(), digest(d, bgr, scene, false).c_str());
            if (s.warp == 56)
                std::printf("%s %s camera %s\n", scene.name.c_str(), s.name.c_str(),
                            digest(d, scene.grey, scene, true).c_str());
        }
    }
    return 0;
}
