/*
 * Straightens one image or video with a camera read from a file. The run loads the camera, then
 * takes the image or the video path by the input's extension alone. Both paths report trouble by
 * throwing a Failure, which the run turns into one line on standard error and status 1. The
 * success line goes to `out` last, once the output has been written.
 */
#include "undistort_command.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "camera.h"
#include "image_guard.h"
#include "inputs.h"

namespace velmo_cli {

namespace {

const char* const kTool = "velmo";

// Not derived from std::exception, so the catch blocks around the capture calls could not swallow
// one; runUndistort catches it.
struct Failure {
    std::string reason;
};

std::string lowerExtension(const std::string& path) {
    std::string e = std::filesystem::path(path).extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

// The codec a video of the output's container is written with.
int videoCodecFor(const std::string& path) {
    const std::string e = lowerExtension(path);
    if (e == ".avi" || e == ".mkv") return cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    if (e == ".mp4" || e == ".m4v" || e == ".mov") return cv::VideoWriter::fourcc('m', 'p', '4', 'v');
    throw Failure{"cannot write a video as " + path + ": give it the extension .avi, .mkv, .mp4, .m4v or .mov"};
}

void writeImage(const std::string& path, const cv::Mat& image) {
    bool written = false;
    // imwrite throws for an extension it has no encoder for and returns false for a file it cannot
    // write; both end in the same Failure.
    try {
        written = cv::imwrite(path, image);
    } catch (const cv::Exception&) {
    }
    if (!written) throw Failure{"cannot write the image " + path};
}

void undistortImageFile(const UndistortSettings& s, const velmo::Camera& camera, std::ostream& out) {
    // Checked before imread, so an oversized picture is refused without being decoded.
    const std::string oversize = velmo_app::oversizeReason(s.input, velmo_app::kDefaultMaxImagePixels);
    if (!oversize.empty()) throw Failure{s.input + ": the image is larger than the limit; " + oversize};
    cv::Mat image;
    try {
        // Keeps the file's channels and bit depth, so alpha or 16-bit data is not reduced before
        // undistortion.
        image = cv::imread(s.input, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
    }
    if (image.empty()) throw Failure{s.input + ": cannot read the image"};
    writeImage(s.output, velmo::undistortImage(image, camera));
    out << "wrote " << s.output << ": " << image.cols << " x " << image.rows << '\n';
}

void undistortVideoFile(const UndistortSettings& s, const velmo::Camera& camera, std::ostream& out) {
    // Settled first, so an unsuitable output extension fails before the input is opened.
    const int codec = videoCodecFor(s.output);
    cv::VideoCapture capture;
    try {
        capture.open(s.input);
    } catch (const std::exception&) {  // a capture that throws is one that did not open
    }
    if (!capture.isOpened()) throw Failure{s.input + ": cannot open as an image or a video"};
    // A reported rate of 0, below 0 or NaN fails the comparison and becomes 30.
    const double fps = capture.get(cv::CAP_PROP_FPS) > 0 ? capture.get(cv::CAP_PROP_FPS) : 30.0;
    cv::VideoWriter writer;
    cv::Mat frame;
    cv::Size size;
    long long frames = 0;
    for (;;) {
        bool got = false;
        // A read that throws counts as the end of the video; the frames written before it stay.
        try {
            got = capture.read(frame);
        } catch (const std::exception&) {
        }
        if (!got || frame.empty()) break;
        // Widened before multiplying, since the product of two ints could overflow. Checked on
        // every frame, not just the first.
        if (uint64_t(frame.cols) * uint64_t(frame.rows) > velmo_app::kDefaultMaxImagePixels)
            throw Failure{s.input + ": the frames are larger than the pixel limit"};
        const cv::Mat straight = velmo::undistortImage(frame, camera);
        // Opened on the first frame, because the size and the colour flag come from the
        // undistorted picture; a video without frames therefore creates no output.
        if (!writer.isOpened() && !writer.open(s.output, codec, fps, straight.size(), straight.channels() == 3))
            throw Failure{"cannot write the video " + s.output};
        writer.write(straight);
        size = straight.size();
        ++frames;
    }
    if (frames == 0) throw Failure{s.input + ": no frame could be read from the video"};
    writer.release();
    out << "wrote " << s.output << ": " << frames << " frames of " << size.width << " x " << size.height << '\n';
}

}  // namespace

void addUndistortOptions(CLI::App& cmd, UndistortSettings& s) {
    cmd.add_option("--camera", s.cameraFile,
                   "the camera file (OpenCV, ROS camera_info, Kalibr camchain or COLMAP cameras.txt; required)")
        ->required();
    cmd.add_option("INPUT", s.input, "an image or a video")->required();
    cmd.add_option("OUTPUT", s.output,
                   "the undistorted image (any image format), or video for a video input (.avi, .mkv, .mp4, "
                   ".m4v or .mov)")
        ->required();
}

int runUndistort(const UndistortSettings& s, std::ostream& out) {
    try {
        const velmo::Camera camera = velmo::Camera::fromFile(s.cameraFile);
        if (hasImageExtension(s.input))
            undistortImageFile(s, camera, out);
        else
            undistortVideoFile(s, camera, out);
        return 0;
    } catch (const Failure& f) {
        std::cerr << kTool << ": " << f.reason << '\n';
    } catch (const cv::Exception& e) {
        // err is the bare message, without the source position that what() adds.
        std::cerr << kTool << ": " << e.err << '\n';
    }
    return 1;
}

}  // namespace velmo_cli
