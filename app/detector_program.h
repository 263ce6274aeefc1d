// The detector program as a function: option handling, still-image mode,
// camera loop, window and keys, the "Image.jpg" snapshot and the printed
// report. main() only wires it to std::cout, the camera and OpenCV's
// windows; tests hand it a video file and a recording window instead.
#ifndef VELMO_DETECTOR_PROGRAM_H
#define VELMO_DETECTOR_PROGRAM_H

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace velmo_app {

/// Title of the program's only window.
extern const char* const WINDOW_CAMERA1;

/// The command line as the program reads it. Every run starts from these
/// initial values.
struct DetectorOptions {
    bool DISPLAY = true;               ///< still-image mode: show the annotated image
    int CAMERA_ID = 0;                 ///< camera index for camera mode
    const char* IMAGE_FILE = nullptr;  ///< still image path; null selects camera mode
};

/**
 * Reads "-c <index>", "-f <image>" or "-fd <image>" from argv[1] and argv[2].
 * Options count only with at least three arguments (program name included);
 * any other first word, and anything after the value, is ignored. A camera
 * index that does not begin with a number gives 0 (atoi).
 */
DetectorOptions parseOptions(int argc, const char* const argv[]);

/// Opens camera `cameraId` and returns the capture; the program tests
/// isOpened() on it. May return null, which counts as a camera that could
/// not be opened.
using CameraOpener = std::function<std::unique_ptr<cv::VideoCapture>(int cameraId)>;

/// Opens the camera of that index through cv::VideoCapture::open.
std::unique_ptr<cv::VideoCapture> openCameraByIndex(int cameraId);

/// The window operations the program uses. The base class forwards to
/// OpenCV's highgui (cv::namedWindow, cv::imshow, cv::waitKey,
/// cv::destroyAllWindows); tests override it to record or script them.
class Gui {
public:
    virtual ~Gui() = default;
    virtual void namedWindow(const std::string& name, int flags);
    virtual void imshow(const std::string& name, const cv::Mat& image);
    /// Waits up to delayMs milliseconds for a key; its code, or -1 for none.
    virtual int waitKey(int delayMs);
    virtual void destroyAllWindows();
};

/**
 * Runs the detector program: one still image ("-f" without, "-fd" with the
 * window) or the camera loop (the default), then the report on `out`.
 * Returns 0 after a normal run and -1 when the image cannot be read or the
 * camera cannot be opened. The camera loop ends on a failed read or on the
 * keys q, Q or Esc; the last frame in which markers were found is then
 * written, undrawn, to "Image.jpg" in the working directory, and its
 * markers are reported. Not reentrant with respect to that file.
 */
int runDetectorProgram(int argc, const char* const argv[], std::ostream& out, const CameraOpener& openCamera, Gui& gui);

}  // namespace velmo_app

#endif
