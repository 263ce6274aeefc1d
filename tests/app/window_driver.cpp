// Runs the detector program with OpenCV's real window, reading a video file
// where the program would open the camera. After the file's last frame the
// capture hands out that frame again (up to a limit), so the loop runs until a
// key ends it. Every window call and each waitKey result go to a log file,
// one line each, which the window tests poll.
//   app_window_driver <video> <log> [program arguments...]
// With VELMO_DRIVER_HOLD_MS=N in the environment, each wait of the program
// longer than a frame's (over 100 ms, the still image's) lasts up to N ms
// instead, and a key still ends it at once: a test's key then cannot come
// too late. The log keeps the delay the program asked for.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "detector_program.h"

namespace {

constexpr int kMaxRepeats = 30000;  // ends a forgotten run after a few minutes

class RepeatLastFrameCapture : public cv::VideoCapture {
public:
    explicit RepeatLastFrameCapture(const std::string& video) { velmo_app_test::openVideo(*this, video); }
    bool read(cv::OutputArray image) override {
        cv::Mat next;
        if (cv::VideoCapture::read(next)) {
            last_ = next;
        } else if (last_.empty() || ++repeats_ > kMaxRepeats) {
            return false;
        }
        last_.copyTo(image);
        return true;
    }

private:
    cv::Mat last_;
    int repeats_ = 0;
};

constexpr int kFrameWaitMs = 100;

class LoggingGui : public velmo_app::Gui {
public:
    LoggingGui(const std::string& path, int holdMs) : log_(path), holdMs_(holdMs) {}
    void namedWindow(const std::string& name, int flags) override {
        Gui::namedWindow(name, flags);
        log_ << "namedWindow " << name << " " << flags << std::endl;
    }
    void imshow(const std::string& name, const cv::Mat& image) override {
        Gui::imshow(name, image);
        log_ << "imshow " << name << std::endl;
    }
    int waitKey(int delayMs) override {
        const int key = Gui::waitKey(holdMs_ > 0 && delayMs > kFrameWaitMs ? holdMs_ : delayMs);
        log_ << "waitKey " << delayMs << " " << key << std::endl;
        return key;
    }
    void destroyAllWindows() override {
        Gui::destroyAllWindows();
        log_ << "destroyAllWindows" << std::endl;
    }

private:
    std::ofstream log_;
    int holdMs_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: app_window_driver <video> <log> [program arguments...]\n";
        return 2;
    }
    const std::string video = argv[1];
    const char* hold = std::getenv("VELMO_DRIVER_HOLD_MS");
    LoggingGui gui(argv[2], hold ? std::atoi(hold) : 0);
    std::vector<const char*> programArgs = {"velmo_detector"};
    for (int i = 3; i < argc; ++i) programArgs.push_back(argv[i]);
    programArgs.push_back(nullptr);
    auto openVideo = [&](int) -> std::unique_ptr<cv::VideoCapture> {
        return std::make_unique<RepeatLastFrameCapture>(video);
    };
    return velmo_app::runDetectorProgram(int(programArgs.size()) - 1, programArgs.data(), std::cout, openVideo, gui);
}
