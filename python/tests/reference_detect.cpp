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
//
// Poses (exact hexadecimal floats; the camera is a file read by velmo::Camera::fromFile):
//   velmo_py_reference markerview OUT ID SIDE TILT AXIS TURN TX TY TZ
//                         a 640x480 view of one marker of SIDE metres at a known pose (f = 800 px,
//                         centre (319.5, 239.5)); prints the true rvec and tvec
//   velmo_py_reference boardview OUT LAYOUT TILT AXIS TURN TX TY TZ
//                         the same camera's view of a 5 x 4 board of 4 cm markers (ids 200..219); writes the layout
//   velmo_py_reference pose IMAGE CAMERA SIDE      per marker: id chosen ambiguity, then per solution rvec tvec error
//   velmo_py_reference boardpose IMAGE CAMERA LAYOUT   estimateBoardPose, then detectBoard: found ids and the pose
//   velmo_py_reference camera FILE                 matrix, distortion and image size of Camera::fromFile
//   velmo_py_reference calibviews DIR              12 views (800x600, barrel lens) of a 7 x 5 board, and its layout
//   velmo_py_reference calibrate DIR               calibrateCamera on those views (the default edge corners)
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "boardpose.h"
#include "calibration.h"
#include "detector.h"
#include "markerdetector.h"
#include "pose.h"
#include "scene.h"
#include "views.h"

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
        for (const cv::Point2f& p : d.corners)
            std::printf(" %a %a", static_cast<double>(p.x), static_cast<double>(p.y));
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
    const cv::Mat image =
        velmo_test::manyMarkerScene(cv::Size(std::atoi(argv[3]), std::atoi(argv[4])), std::atoi(argv[5]),
                                    static_cast<uint32_t>(std::atoi(argv[6])), placed);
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
            velmo_test::drawMarker(img, 101 + 37 * k, velmo_test::squareQuad(centre, side, 4.f * f + 10.f * k));
        }
        writer.write(img);
    }
    return 0;
}

// ----- poses -----------------------------------------------------------------------

const cv::Size kViewSize(640, 480);
const cv::Matx33d kViewK(800, 0, 319.5, 0, 800, 239.5, 0, 0, 1);

void printVec(const cv::Vec3d& v) { std::printf(" %a %a %a", v[0], v[1], v[2]); }

void printPose(const velmo::Pose& p) {
    printVec(p.rvec);
    printVec(p.tvec);
    std::printf(" %a", p.reprojectionError);
}

void printPlanar(const velmo::PlanarPose& p) {
    std::printf(" %d %a %zu", p.chosen, p.ambiguity, p.solutions.size());
    for (const velmo::Pose& s : p.solutions) printPose(s);
}

cv::Vec3d vecArg(char** argv, int first) {
    return {std::atof(argv[first]), std::atof(argv[first + 1]), std::atof(argv[first + 2])};
}

void writeImage(const char* path, const cv::Mat& image) {
    if (!cv::imwrite(path, image)) throw std::runtime_error(std::string("cannot write ") + path);
}

int markerView(char** argv) {
    const cv::Vec3d r = velmo_test::facingRotation(std::atof(argv[5]), std::atof(argv[6]), std::atof(argv[7]));
    const cv::Vec3d t = vecArg(argv, 8);
    cv::Mat img = velmo_test::plainBackground(kViewSize, 200);
    velmo_test::drawMarker(img, std::atoi(argv[3]), velmo_test::projectSquare(kViewK, r, t, std::atof(argv[4])));
    writeImage(argv[2], img);
    printVec(r);
    printVec(t);
    std::printf("\n");
    return 0;
}

int boardView(char** argv) {
    const velmo::BoardConfiguration board = velmo_test::gridBoard(5, 4, 0.04, 0.01, 200);
    const cv::Vec3d r = velmo_test::facingBoardRotation(std::atof(argv[4]), std::atof(argv[5]), std::atof(argv[6]));
    const cv::Vec3d t = vecArg(argv, 7);
    writeImage(argv[2], velmo_test::drawPlacedMarkers(kViewSize, velmo_test::projectBoard(board, kViewK, r, t)));
    board.saveToFile(argv[3]);
    printVec(r);
    printVec(t);
    std::printf("\n");
    return 0;
}

int markerPoses(char** argv) {
    const cv::Mat image = readImage(argv[2]);
    const velmo::Camera camera = velmo::Camera::fromFile(argv[3]);
    const std::vector<velmo::Detection> found = velmo::Detector().detect(image);
    for (const velmo::MarkerPose& p : velmo::estimateMarkerPoses(found, std::atof(argv[4]), camera, image.size())) {
        std::printf("%d", p.id);
        printPlanar(p);
        std::printf("\n");
    }
    return 0;
}

int boardPose(char** argv) {
    const cv::Mat image = readImage(argv[2]);
    const velmo::Camera camera = velmo::Camera::fromFile(argv[3]);
    const velmo::BoardConfiguration board(argv[4]);
    const std::vector<velmo::Detection> found = velmo::Detector().detect(image);
    const velmo::BoardPose p = velmo::estimateBoardPose(found, board, camera, image.size());
    std::printf("%zu %a", p.inliers.size(), p.rmsError);
    printPlanar(p);
    std::printf("\n");
    const velmo::BoardDetection b = velmo::detectBoard(image, found, board, camera);
    std::printf("%zu %zu %a", b.markers.size(), b.foundIds.size(), b.pose.rmsError);
    printPlanar(b.pose);
    std::printf("\n");
    return 0;
}

int camera(char** argv) {
    const velmo::Camera c = velmo::Camera::fromFile(argv[2]);
    for (double v : c.matrix.val) std::printf("%a ", v);
    std::printf("\n");
    for (double v : c.distortion) std::printf("%a ", v);
    std::printf("\n%d %d\n", c.imageSize.width, c.imageSize.height);
    return 0;
}

// The lens and views of the library's own calibration test, smaller.
const cv::Size kCalibSize(800, 600);
const velmo::BoardConfiguration kCalibBoard = velmo_test::gridBoard(7, 5, 0.03, 0.006, 300);

int calibViews(char** argv) {
    velmo_test::LensModel l{700, 705, 405, 298};
    l.k1 = -0.25;
    l.k2 = 0.08;
    l.p1 = 0.001;
    l.p2 = -0.0008;
    const cv::Point2d origin(-250, -200);
    const cv::Size canvas(kCalibSize.width + 500, kCalibSize.height + 400);
    const cv::Mat map = velmo_test::lensMap(l, kCalibSize, origin);
    const cv::Matx33d K(l.fx, 0, l.cx, 0, l.fy, l.cy, 0, 0, 1);
    const std::string dir = argv[2];
    int k = 0;
    for (const velmo_test::BoardView& v : velmo_test::calibrationBoardViews()) {
        const cv::Vec3d r = velmo_test::facingBoardRotation(v.tilt, v.axis, v.turn);
        std::vector<velmo_test::PlacedMarker> placed = velmo_test::projectBoard(kCalibBoard, K, r, {v.x, v.y, v.z});
        for (velmo_test::PlacedMarker& m : placed)
            for (cv::Point2f& c : m.corners) c -= cv::Point2f(origin);
        const std::string path = dir + "/view" + std::to_string(k++) + ".png";
        writeImage(path.c_str(), velmo_test::throughLens(velmo_test::drawPlacedMarkers(canvas, placed), map));
    }
    kCalibBoard.saveToFile(dir + "/board.yml");
    return 0;
}

int calibrate(char** argv) {
    const std::string dir = argv[2];
    std::vector<std::vector<velmo::Detection>> views;
    for (int k = 0; k < 12; ++k) {
        views.push_back(velmo::Detector().detect(readImage((dir + "/view" + std::to_string(k) + ".png").c_str())));
    }
    const velmo::Calibration c =
        velmo::calibrateCamera(views, velmo::BoardConfiguration(dir + "/board.yml"), kCalibSize);
    std::printf("%a\n", c.rmsError);
    for (double v : c.camera.matrix.val) std::printf("%a ", v);
    std::printf("\n");
    for (double v : c.camera.distortion) std::printf("%a ", v);
    std::printf("\n");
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
        if (mode == "markerview" && argc == 11) return markerView(argv);
        if (mode == "boardview" && argc == 10) return boardView(argv);
        if (mode == "pose" && argc == 5) return markerPoses(argv);
        if (mode == "boardpose" && argc == 5) return boardPose(argv);
        if (mode == "camera" && argc == 3) return camera(argv);
        if (mode == "calibviews" && argc == 3) return calibViews(argv);
        if (mode == "calibrate" && argc == 3) return calibrate(argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmo_py_reference: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: velmo_py_reference "
                 "detect|classic|scene|video|markerview|boardview|pose|boardpose|camera|calibviews|calibrate ...\n");
    return 2;
}
