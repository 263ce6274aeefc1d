// The C++ side of the Python tests: detection results of the library called
// from C++, printed exactly (hexadecimal floats), and the synthetic scenes and
// videos the tests detect in.
//
//   velmo_py_reference detect IMAGE [key=value ...]   Detector results, one line per marker:
//                                                     id rotations x0 y0 .. x3 y3 margin contour_length
//     keys: classic=1 corner=NONE|HARRIS|SUBPIX|LINES threshold=FIXED|ADAPTIVE|CANNY
//           min=PX max=PX block=N constant=C view=N threads=N
//   velmo_py_reference classic IMAGE                  MarkerDetector results: id x0 y0 .. x3 y3
//   velmo_py_reference scene OUT W H COUNT SEED       writes a cluttered scene of about COUNT markers
//   velmo_py_reference video OUT W H FRAMES           writes an MJPG video of markers moving frame by frame
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "detector.h"
#include "markerdetector.h"
#include "scene.h"

namespace {

velmo::DetectorOptions parseOptions(int argc, char** argv, int first) {
    std::map<std::string, std::string> kv;
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        const size_t eq = a.find('=');
        if (eq == std::string::npos) throw std::runtime_error("expected key=value: " + a);
        kv[a.substr(0, eq)] = a.substr(eq + 1);
    }
    velmo::DetectorOptions o = kv.count("classic") ? velmo::DetectorOptions::classic() : velmo::DetectorOptions();
    const std::map<std::string, velmo::CornerMethod> corners{{"NONE", velmo::CornerMethod::None},
                                                             {"HARRIS", velmo::CornerMethod::Harris},
                                                             {"SUBPIX", velmo::CornerMethod::Subpix},
                                                             {"LINES", velmo::CornerMethod::Lines}};
    const std::map<std::string, velmo::ThresholdMethod> thresholds{{"FIXED", velmo::ThresholdMethod::Fixed},
                                                                   {"ADAPTIVE", velmo::ThresholdMethod::Adaptive},
                                                                   {"CANNY", velmo::ThresholdMethod::Canny}};
    if (kv.count("corner")) o.cornerMethod = corners.at(kv["corner"]);
    if (kv.count("threshold")) o.thresholdMethod = thresholds.at(kv["threshold"]);
    if (kv.count("min")) o.minMarkerSide = std::stod(kv["min"]);
    if (kv.count("max")) o.maxMarkerSide = std::stod(kv["max"]);
    if (kv.count("block")) o.thresholdBlockSize = std::stoi(kv["block"]);
    if (kv.count("constant")) o.thresholdConstant = std::stod(kv["constant"]);
    if (kv.count("view")) o.viewSize = std::stoi(kv["view"]);
    if (kv.count("threads")) o.threads = std::stoi(kv["threads"]);
    return o;
}

cv::Mat readImage(const char* path) {
    cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
    if (image.empty()) throw std::runtime_error(std::string("cannot read ") + path);
    return image;
}

int detect(int argc, char** argv) {
    const velmo::Detector detector(parseOptions(argc, argv, 3));
    for (const velmo::Detection& d : detector.detect(readImage(argv[2]))) {
        std::printf("%d %d", d.id, d.rotations);
        for (const cv::Point2f& p : d.corners) std::printf(" %a %a", static_cast<double>(p.x), static_cast<double>(p.y));
        std::printf(" %a %a\n", d.margin, d.contourLength);
    }
    return 0;
}

int classic(char** argv) {
    velmo::MarkerDetector detector;
    std::vector<velmo::Marker> markers;
    detector.detect(readImage(argv[2]), markers);
    for (const velmo::Marker& m : markers) {
        std::printf("%d", m.id);
        for (const cv::Point2f& p : m) std::printf(" %a %a", static_cast<double>(p.x), static_cast<double>(p.y));
        std::printf("\n");
    }
    return 0;
}

int scene(char** argv) {
    std::vector<velmo_test::PlacedMarker> placed;
    const cv::Mat image = velmo_test::manyMarkerScene(cv::Size(std::atoi(argv[3]), std::atoi(argv[4])),
                                                      std::atoi(argv[5]), static_cast<uint32_t>(std::atoi(argv[6])), placed);
    if (!cv::imwrite(argv[2], image)) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    for (const auto& p : placed) std::printf("%d\n", p.id);
    return 0;
}

// Three markers that move a few pixels per frame over a plain background.
int video(char** argv) {
    const cv::Size size(std::atoi(argv[3]), std::atoi(argv[4]));
    const int frames = std::atoi(argv[5]);
    cv::VideoWriter writer(argv[2], cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, size, false);
    if (!writer.isOpened()) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    const float side = size.height / 4.f;
    for (int f = 0; f < frames; ++f) {
        cv::Mat img = velmo_test::plainBackground(size, 220);
        for (int k = 0; k < 3; ++k) {
            const cv::Point2f centre((k + 0.5f) * size.width / 3.f, size.height / 2.f + 3.f * f - 10.f * k);
            velmo_test::drawMarker(img, 100 + 37 * k, velmo_test::squareQuad(centre, side, 4.f * f + 10.f * k));
        }
        writer.write(img);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 2 ? argv[1] : "";
        if (mode == "detect") return detect(argc, argv);
        if (mode == "classic") return classic(argv);
        if (mode == "scene" && argc == 7) return scene(argv);
        if (mode == "video" && argc == 6) return video(argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmo_py_reference: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: velmo_py_reference detect|classic|scene|video ...\n");
    return 2;
}
