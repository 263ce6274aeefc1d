#include "detector_program.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "marker.h"
#include "markerdetector.h"

namespace velmo_app {

const char* const WINDOW_CAMERA1 = "(W1) Camera 1 (Marker Detector)";

namespace {

constexpr int kKeyQ = 113;      // 'q'
constexpr int kKeyShiftQ = 81;  // 'Q'
constexpr int kKeyEsc = 27;
constexpr int kStillWaitMs = 3000;              // still image: shown until a key, at most this long
constexpr int kFrameWaitMs = 10;                // camera loop: key wait per frame
const char* const kSnapshotFile = "Image.jpg";  // in the working directory

bool isQuitKey(int key) { return key == kKeyQ || key == kKeyShiftQ || key == kKeyEsc; }

// Everything one run owns; the detector lives for the whole run, so in
// camera mode it keeps its scratch images from frame to frame.
struct ProgramState {
    std::unique_ptr<cv::VideoCapture> capture;
    cv::Mat frame;     // image read from the file, or the current camera frame (BGR)
    cv::Mat snapshot;  // copy of the last camera frame with markers, undrawn
    cv::Mat grey;      // detection input
    cv::Mat display;   // frame copy with the markers drawn, shown in the window
    velmo::MarkerDetector detector;
    std::vector<velmo::Marker> reported;      // still image's markers, or the last non-empty camera list
    std::vector<velmo::Marker> frameMarkers;  // camera mode: the current frame's markers
};

// Grey conversion and detection with no camera data, so no pose is computed.
void detectMarkers(ProgramState& s, std::vector<velmo::Marker>& markers) {
    cv::cvtColor(s.frame, s.grey, cv::COLOR_BGR2GRAY);
    s.detector.detect(s.grey, markers, cv::Mat(), cv::Mat(), -1.0f, false);
}

void drawMarkers(cv::Mat& image, const std::vector<velmo::Marker>& markers) {
    for (const auto& marker : markers) marker.draw(image, cv::Scalar(0, 0, 255, 0), 1, true);
}

// Returns false when the image cannot be read.
bool runStillImage(ProgramState& s, const DetectorOptions& opt, std::ostream& out, Gui& gui) {
    s.frame = cv::imread(opt.IMAGE_FILE, cv::IMREAD_COLOR);
    if (s.frame.empty()) {
        out << "you need to select an image, sorry.\n";
        return false;
    }
    out << "Processing image: " << opt.IMAGE_FILE << std::endl;
    detectMarkers(s, s.reported);
    if (opt.DISPLAY) {
        s.frame.copyTo(s.display);
        drawMarkers(s.display, s.reported);
        gui.imshow(WINDOW_CAMERA1, s.display);
        gui.waitKey(kStillWaitMs);  // any key, or the time-out, ends the wait
    }
    return true;
}

// Returns false when the camera cannot be opened.
bool runCameraLoop(ProgramState& s, const DetectorOptions& opt, std::ostream& out, const CameraOpener& openCamera,
                   Gui& gui) {
    s.capture = openCamera(opt.CAMERA_ID);
    if (!s.capture || !s.capture->isOpened()) {
        out << "you need to connect a camera, sorry.\n";
        return false;
    }
    out << "Capturing images.\n Hit q/Q or Esc to exit.\n";
    // A failed read is the end of the stream and ends the loop like a quit key.
    while (s.capture->read(s.frame)) {
        if (s.frame.empty()) continue;
        detectMarkers(s, s.frameMarkers);
        const bool found = !s.frameMarkers.empty();
        s.frame.copyTo(s.display);
        // Frames without markers are shown undrawn and keep the snapshot and
        // the reported list of the last frame that had markers.
        if (found) {
            s.frame.copyTo(s.snapshot);
            s.reported = s.frameMarkers;
            drawMarkers(s.display, s.reported);
        }
        gui.imshow(WINDOW_CAMERA1, s.display);
        if (isQuitKey(gui.waitKey(kFrameWaitMs))) break;
    }
    return true;
}

void printMarkers(const std::vector<velmo::Marker>& markers, std::ostream& out) {
    for (const auto& marker : markers) {
        out << "id= " << marker.id << std::endl;
        for (const auto& corner : marker) out << "[" << corner.x << ", " << corner.y << "]" << std::endl;
    }
}

void report(ProgramState& s, const DetectorOptions& opt, std::ostream& out) {
    if (opt.IMAGE_FILE == nullptr && !s.snapshot.empty()) {
        out << "filename= " << kSnapshotFile << std::endl;
        cv::imwrite(kSnapshotFile, s.snapshot, std::vector<int>());  // a failed write is not reported
    } else if (opt.IMAGE_FILE != nullptr) {
        out << "filename= " << opt.IMAGE_FILE << std::endl;
    }
    printMarkers(s.reported, out);
}

}  // namespace

DetectorOptions parseOptions(int argc, const char* const argv[]) {
    DetectorOptions opt;
    if (argc <= 2) return opt;
    const char* word = argv[1];
    const char* value = argv[2];
    if (std::strcmp(word, "-c") == 0) {
        opt.CAMERA_ID = std::atoi(value);
    } else if (std::strcmp(word, "-f") == 0) {
        opt.IMAGE_FILE = value;
        opt.DISPLAY = false;
    } else if (std::strcmp(word, "-fd") == 0) {
        opt.IMAGE_FILE = value;
    }
    return opt;
}

std::unique_ptr<cv::VideoCapture> openCameraByIndex(int cameraId) {
    auto capture = std::make_unique<cv::VideoCapture>();
    capture->open(cameraId);
    return capture;
}

void Gui::namedWindow(const std::string& name, int flags) { cv::namedWindow(name, flags); }
void Gui::imshow(const std::string& name, const cv::Mat& image) { cv::imshow(name, image); }
int Gui::waitKey(int delayMs) { return cv::waitKey(delayMs); }
void Gui::destroyAllWindows() { cv::destroyAllWindows(); }

int runDetectorProgram(int argc, const char* const argv[], std::ostream& out, const CameraOpener& openCamera,
                       Gui& gui) {
    ProgramState state;
    const DetectorOptions opt = parseOptions(argc, argv);
    // In camera mode DISPLAY is always true, so the window exists there
    // before the camera is opened.
    if (opt.DISPLAY) gui.namedWindow(WINDOW_CAMERA1, cv::WINDOW_AUTOSIZE);
    const bool ok = opt.IMAGE_FILE != nullptr ? runStillImage(state, opt, out, gui)
                                              : runCameraLoop(state, opt, out, openCamera, gui);
    if (!ok) return -1;
    report(state, opt, out);
    gui.destroyAllWindows();
    if (state.capture && state.capture->isOpened()) state.capture->release();
    return 0;
}

}  // namespace velmo_app
