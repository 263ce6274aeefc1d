// velmo_detector: finds markers in one image or in the frames of a camera.
//   velmo_detector [-c <camera index> | -f <image> | -fd <image>]
//
// Before anything is decoded or shown, the program refuses an image whose
// header announces more pixels than VELMO_MAX_IMAGE_PIXELS (default 2^27),
// and a window mode without a display. Any error of the image or window
// library is reported on standard error, ending the run as other errors do.
#include <unistd.h>

#include <iostream>

#include "io/regularfile.h"
#include "detector_program.h"
#include "image_guard.h"

namespace {

const char* const kProgram = "velmo_detector";
constexpr int kFailure = -1;  // the status of the program's other failures

// The reason not to start, or "".
std::string refusal(int argc, const char* const argv[]) {
    const velmo_app::DetectorOptions opt = velmo_app::parseOptions(argc, argv);
    if (opt.IMAGE_FILE != nullptr) {
        // A FIFO or device would block or never end in the decoder; a missing
        // file is the program's own "select an image" case.
        try {
            ::close(velmo::detail::openRegularFile(opt.IMAGE_FILE));
        } catch (const velmo::detail::FileOpenError& e) {
            if (e.notRegular) return std::string("cannot read ") + opt.IMAGE_FILE + ": " + e.what();
        }
        const std::string oversize =
            velmo_app::oversizeReason(opt.IMAGE_FILE, velmo_app::maxImagePixelsFromEnvironment());
        if (!oversize.empty()) return oversize + " (set VELMO_MAX_IMAGE_PIXELS to raise the limit)";
        const std::string cut = velmo_app::cutShortReason(opt.IMAGE_FILE);
        if (!cut.empty()) return std::string("cannot read ") + opt.IMAGE_FILE + ": " + cut;
    }
    if (opt.DISPLAY && !velmo_app::displayAvailable())
        return std::string("no display to show the window on (DISPLAY is not set or cannot be reached); ") +
               "use -f <image> to process an image without a window";
    return "";
}

// What the failing run was doing, for the error message.
std::string task(int argc, const char* const argv[]) {
    const velmo_app::DetectorOptions opt = velmo_app::parseOptions(argc, argv);
    if (opt.IMAGE_FILE != nullptr) return std::string("cannot process ") + opt.IMAGE_FILE + ": ";
    return "camera " + std::to_string(opt.CAMERA_ID) + ": ";
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string reason = refusal(argc, argv);
        if (!reason.empty()) {
            std::cerr << kProgram << ": " << reason << '\n';
            return kFailure;
        }
        velmo_app::Gui gui;
        return velmo_app::runDetectorProgram(argc, argv, std::cout, velmo_app::openCameraByIndex, gui);
    } catch (const cv::Exception& e) {
        std::cerr << kProgram << ": " << task(argc, argv) << e.err << '\n';
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": " << task(argc, argv) << e.what() << '\n';
    }
    return kFailure;
}
