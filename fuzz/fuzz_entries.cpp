/*
 * Turns raw bytes into calls on the library and aborts when a result breaks a rule that must hold
 * for every input. The detection targets draw their settings from the front of the input through
 * Bytes and use what remains as pixels. The file-reading targets store the bytes in a file of this
 * process and pass its path on. Where a refusal is expected, a cv::Exception is an accepted
 * outcome, in the file readers only if its message names the path. The order in which a target
 * reads its bytes is its input format, so reordering the reads changes what a saved input means.
 */
#include "fuzz_entries.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <opencv2/core.hpp>

#include "board.h"
#include "camera.h"
#include "camerafile.h"
#include "cameraparameters.h"
#include "command_line.h"
#include "detector.h"
#include "image_guard.h"
#include "markerdetector.h"
#include "printing.h"
#include "velmofidmarkers.h"

namespace velmo_fuzz {

namespace {

// Reads settings from the front of the input; past its end every value is 0,
// so that every input, however short, is a complete case.
class Bytes {
public:
    // Keeps the pointer without copying, so the data must outlive this object.
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    int u16() { return u8() | (u8() << 8); }
    /// A value in [0, 1].
    double unit() { return u8() / 255.0; }
    // Uses up a whole byte for its lowest bit.
    bool bit() { return u8() & 1; }
    const uint8_t* rest() const { return data_ + pos_; }
    size_t restSize() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    // Never passes size_, as u8() advances only while below it, so restSize() cannot wrap round.
    size_t pos_ = 0;
};

// A finding: the library broke a promise it makes for every input.
[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "fuzz: broken promise: %s\n", what);
    // abort() runs no atexit handlers, so a file stored by writeInput stays on disk for a look at
    // the failing case.
    std::abort();
}

// The image: width and height 1 to 256, a type the detector takes (8-bit grey
// or BGR) or now and then one it refuses, pixels from the rest of the input
// repeated (zero when there is none).
cv::Mat imageFrom(Bytes& in) {
    const int width = 1 + in.u8(), height = 1 + in.u8();
    // Four of the eight slots are 8-bit grey or BGR, so about half the inputs get past the type
    // check. Exhausted input picks slot 0, grey.
    const int types[] = {CV_8UC1, CV_8UC1, CV_8UC3, CV_8UC1, CV_8UC4, CV_16UC1, CV_32FC1, CV_8UC2};
    cv::Mat image(height, width, types[in.u8() % 8], cv::Scalar::all(0));
    const size_t bytes = image.total() * image.elemSize();
    // The test also keeps the modulo from dividing by zero. A freshly created Mat is continuous,
    // so one flat index reaches every byte.
    if (in.restSize() > 0)
        for (size_t i = 0; i < bytes; ++i) image.data[i] = in.rest()[i % in.restSize()];
    return image;
}

void checkMarkers(const std::vector<velmo::Marker>& markers) {
    for (const velmo::Marker& m : markers)
        if (m.id < 0 || m.id > 1023 || m.size() != 4) broken("a marker with a bad id or corner count");
}

// A file of this process holding the bytes, named with `extension`.
std::string writeInput(const uint8_t* data, size_t size, const std::string& extension) {
    // Set up once, on the first call. The process id in the name keeps fuzzers running side by
    // side from overwriting each other's input.
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("velmo-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        return d;
    }();
    // The name is the same on each call with the same extension, so a new input replaces the last
    // one.
    const std::string path = (dir / ("input" + extension)).string();
    // The unnamed stream is closed at the end of this statement, so the bytes are flushed before a
    // reader opens the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
    return path;
}

// Maps any byte to one of the four extensions; 6 gives 6 % 4 = 2, ".json".
const char* extensionFor(uint8_t b) {
    static const char* const extensions[] = {".yml", ".xml", ".json", ".yml.gz"};
    return extensions[b % 4];
}

// A plausible, filled record to read into, so that a failed read which alters it can be noticed.
velmo::CameraParameters knownCamera() {
    return velmo::CameraParameters((cv::Mat_<float>(3, 3) << 500, 0, 320, 0, 500, 240, 0, 0, 1),
                                   cv::Mat::zeros(1, 5, CV_32F), cv::Size(640, 480));
}

// Sizes are compared first because cv::norm throws on arrays of different size. A largest
// difference of 0 means equal values, with no tolerance.
bool sameCamera(const velmo::CameraParameters& a, const velmo::CameraParameters& b) {
    return a.CamSize == b.CamSize && a.CameraMatrix.size() == b.CameraMatrix.size() &&
           a.Distorsion.size() == b.Distorsion.size() && cv::norm(a.CameraMatrix, b.CameraMatrix, cv::NORM_INF) == 0 &&
           cv::norm(a.Distorsion, b.Distorsion, cv::NORM_INF) == 0;
}

}  // namespace

int detectClassic(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    velmo::MarkerDetector detector;
    // Besides ordinary settings, some bytes choose the extremes the detector
    // must refuse or bound: a threshold method outside 0 to 2, a block size
    // of 1e9, NaN size bounds and a distortion of 1e30.
    const uint8_t method = in.u8(), block = in.u8();
    detector.setThresholdMethod(static_cast<velmo::MarkerDetector::ThresholdMethods>(method % 4));
    // Below 128 the block size is odd, from 3 to 31: a byte of 20 gives 3 + 2 * 5 = 13.
    detector.setThresholdParams(block >= 128 ? 1e9 : 3 + 2 * (block % 15), in.u8() % 20);
    detector.setCornerRefinementMethod(static_cast<velmo::MarkerDetector::CornerRefinementMethod>(in.u8() % 4));
    const uint8_t minByte = in.u8(), maxByte = in.u8();
    const float minSize = minByte == 255 ? NAN : 0.01f + 0.5f * minByte / 255.f;
    // With a NaN minimum the sum is NaN too, and std::min(1.f, NaN) returns its first argument, so
    // the maximum becomes 1.
    const float maxSize = maxByte == 255 ? NAN : std::min(1.f, minSize + maxByte / 255.f);
    const uint8_t flags = in.u8();
    // Ranges: speed -1 to 4, warp size 10 to 69, pyramid 0 to 3.
    const int speed = in.u8() % 6 - 1, warp = 10 + in.u8() % 60, pyr = in.u8() % 4;
    const bool withCamera = flags & 2;
    const float f = 100 + 900 * static_cast<float>(in.unit()), cx = static_cast<float>(in.u8()),
                cy = static_cast<float>(in.u8());
    const uint8_t k1Byte = in.u8();
    const float k1 = k1Byte == 255 ? 1e30f : k1Byte / 255.f - 0.5f;
    const float k2 = static_cast<float>(in.unit() - 0.5) / 4;
    // Read last, as it takes all remaining bytes. The camera values above are drawn even when the
    // flags leave them unused, so the image starts at the same offset in every input.
    const cv::Mat image = imageFrom(in);
    // These setters may refuse their values. The three called further up are outside the try, so
    // an exception from them would leave this function.
    try {
        detector.setMinMaxSize(minSize, maxSize);
        detector.enableErosion(flags & 1);
        if (flags & 4) detector.setDesiredSpeed(speed);
        detector.setWarpSize(warp);
        detector.pyrDown(pyr);
        std::vector<velmo::Marker> markers;
        if (withCamera) {
            const cv::Mat camera = (cv::Mat_<float>(3, 3) << f, 0, cx, 0, f, cy, 0, 0, 1);
            const cv::Mat distortion = (cv::Mat_<float>(1, 5) << k1, k2, 0, 0, 0);
            detector.detect(image, markers, camera, distortion, 0.05f, flags & 8);
        } else {
            detector.detect(image, markers);
        }
        checkMarkers(markers);
    } catch (const cv::Exception&) {
    }
    return 0;
}

int detectWithDetector(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    velmo::DetectorOptions opt = in.bit() ? velmo::DetectorOptions::classic() : velmo::DetectorOptions();
    // Options from the bytes, including out-of-range ones the constructor must refuse.
    opt.minMarkerSide = in.u16() / 100.0;
    opt.maxMarkerSide = in.u16() / 100.0;
    opt.thresholdMethod = static_cast<velmo::ThresholdMethod>(in.u8() % 3);
    // Runs from -8 to 247, so negative, zero and even sizes occur as well.
    opt.thresholdBlockSize = static_cast<int>(in.u8()) - 8;
    opt.thresholdConstant = static_cast<double>(in.u8()) - 20;
    opt.cornerMethod = static_cast<velmo::CornerMethod>(in.u8() % 4);
    opt.viewSize = in.u8();
    opt.threads = in.u8() % 3;
    opt.minMargin = in.unit() - 0.2;
    opt.readNearPairs = in.bit();
    // Up to three ids from 0 to 1099; those above 1023 are ids that no detection may carry.
    for (int i = in.u8() % 4; i > 0; --i) opt.allowedIds.push_back(in.u16() % 1100);
    const cv::Mat image = imageFrom(in);
    try {
        // Constructed inside the try, since refusing bad options is a proper outcome.
        const velmo::Detector detector(opt);
        for (const velmo::Detection& d : detector.detect(image))
            if (d.id < 0 || d.id > 1023) broken("a detection with an id outside 0 to 1023");
    } catch (const cv::Exception&) {
    }
    return 0;
}

int readTextCamera(const uint8_t* data, size_t size) {
    const std::string path = writeInput(data, size, ".txt");
    velmo::CameraParameters cp = knownCamera();
    cp.readFromFile(path);  // reads any text; only an unopenable file throws
    // Must hold whatever the text says, even for an empty file: a 3 x 3 matrix and four distortion
    // values.
    if (cp.CameraMatrix.size() != cv::Size(3, 3) || cp.Distorsion.total() != 4) broken("text reader record shape");
    return 0;
}

// The first byte picks the extension and the rest is the file's content, so an input of size 0 has
// no case to run.
int readCameraFile(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string path = writeInput(data + 1, size - 1, extensionFor(data[0]));
    try {
        // check() shares the try with the reader, so an entry it refuses must also be reported
        // with the path.
        for (const velmo::CameraEntry& e : velmo::readCameraFile(path)) e.camera.check();
    } catch (const cv::Exception& e) {
        if (e.err.find(path) == std::string::npos) broken("a camera file error without the path");
    }
    return 0;
}

// Tests that a read is all or nothing: success must leave a valid record, failure the record as it
// was.
int readStoredCamera(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string path = writeInput(data + 1, size - 1, extensionFor(data[0]));
    velmo::CameraParameters cp = knownCamera();
    const velmo::CameraParameters before = cp;
    try {
        cp.readFromXMLFile(path);
        // checkRange also turns down NaN and infinite values, which the size tests do not look at.
        if (!cp.isValid() || cp.CamSize.width < 0 || cp.CamSize.height <= 0 || !cv::checkRange(cp.CameraMatrix) ||
            !cv::checkRange(cp.Distorsion))
            broken("a camera file read into an invalid record");
    } catch (const cv::Exception& e) {
        if (e.err.find(path) == std::string::npos) broken("a camera file error without the path");
        if (!sameCamera(cp, before)) broken("a failed camera read changed the record");
    }
    return 0;
}

int readBoardLayout(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string path = writeInput(data + 1, size - 1, extensionFor(data[0]));
    velmo::BoardConfiguration board;
    // Gives the board contents that are easy to recognise, one marker with id 7 and PIX units, so
    // the catch can tell whether a failed read touched them.
    board.mInfoType = velmo::BoardConfiguration::PIX;
    board.emplace_back(7);
    try {
        board.readFromFile(path);
    } catch (const cv::Exception& e) {
        if (e.err.find(path) == std::string::npos) broken("a board file error without the path");
        if (board.size() != 1 || board[0].id != 7 || board.mInfoType != velmo::BoardConfiguration::PIX)
            broken("a failed board read changed the record");
    }
    return 0;
}

// Like readCameraFile, but for the single camera that fromFile returns; one that check() then
// refuses must still give a message with the path.
int readCamera(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string path = writeInput(data + 1, size - 1, extensionFor(data[0]));
    try {
        const velmo::Camera camera = velmo::Camera::fromFile(path);
        camera.check();
    } catch (const cv::Exception& e) {
        if (e.err.find(path) == std::string::npos) broken("a camera file error without the path");
    }
    return 0;
}

int readImageHeader(const uint8_t* data, size_t size) {
    const std::string path = writeInput(data, size, ".img");
    const std::optional<cv::Size> found = velmo_app::imageSizeFromHeader(path);
    if (found && (found->width < 0 || found->height < 0)) broken("an image size below zero");
    const std::string reason = velmo_app::oversizeReason(path, 1000);
    // A header of 40 x 30 makes 1200 pixels and needs a reason; 40 x 25 is exactly 1000 and does
    // not. When no size is found, either answer is accepted.
    if (found && uint64_t(found->width) * uint64_t(found->height) > 1000 && reason.empty())
        broken("an image over the limit without a reason");
    // Run only to see that it returns; its answer is not judged.
    velmo_app::cutShortReason(path);
    return 0;
}

int identifyView(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    // The second side takes a byte of its own only when the bit does not ask for a square. Sides
    // go from 0 to 79, so empty views are tried too.
    const int side = in.u8() % 80, other = in.bit() ? side : in.u8() % 80;
    const int types[] = {CV_8UC1, CV_8UC3, CV_8UC1, CV_16UC1, CV_8UC4, CV_32FC1};
    cv::Mat view(side, other, types[in.u8() % 6], cv::Scalar::all(0));
    const size_t bytes = view.total() * view.elemSize();
    if (in.restSize() > 0)
        for (size_t i = 0; i < bytes; ++i) view.data[i] = in.rest()[i % in.restSize()];
    try {
        // Starts outside 0 to 3, so an id returned without setting the rotation is caught below.
        int rotations = -1;
        const int id = velmo::FiducidalMarkers::detect(view, rotations);
        // -1 means no marker, and the rotation is then not checked.
        if (id < -1 || id > 1023 || (id >= 0 && (rotations < 0 || rotations > 3))) broken("identification result");
    } catch (const cv::Exception&) {
    }
    return 0;
}

// Splits the input at NUL bytes: "detect", NUL, "-o" becomes velmo detect -o. Two NULs in a row
// give an empty argument. The program name counts towards the limit of 64.
int parseArguments(const uint8_t* data, size_t size) {
    std::vector<std::string> args = {"velmo"};
    const char* text = reinterpret_cast<const char*>(data);
    for (size_t at = 0; at < size && args.size() < 64;) {
        const size_t end = std::find(text + at, text + size, '\0') - text;
        args.emplace_back(text + at, end - at);
        at = end + 1;
    }
    std::vector<const char*> argv;
    // Filled only after args has stopped growing, as a reallocation would leave these pointers
    // dangling.
    for (const std::string& a : args) argv.push_back(a.c_str());
    velmo_cli::CommandLine commandLine;
    std::ostringstream out, err;
    const int status = commandLine.parse(static_cast<int>(argv.size()), argv.data(), out, err);
    // A positive status is a usage error and must explain itself, 0 ends without one, and a
    // negative status means there is a command to run.
    if (status > 0 && err.str().empty()) broken("a usage error without a message");
    if (status >= 0 && status != 0 && status != velmo_cli::kUsageError) broken("an exit status of the parser");
    if (status < 0 && commandLine.detect() != nullptr) {
        try {
            // Only turns the parsed options into a Detector; no detection is run. Either kind of
            // exception is an accepted refusal.
            velmo::Detector check(velmo_cli::detectorOptions(*commandLine.detect(), 1));
        } catch (const velmo_tools::UsageError&) {
        } catch (const cv::Exception&) {
        }
    }
    return 0;
}

// Built on the first call and kept until the program ends, so the reference stays valid. A new
// target must be added here to be listed.
const std::vector<Target>& targets() {
    static const std::vector<Target> all = {
        {"detect_classic", detectClassic},      {"detect_detector", detectWithDetector},
        {"read_text_camera", readTextCamera},   {"read_stored_camera", readStoredCamera},
        {"read_camera_file", readCameraFile},   {"read_board_layout", readBoardLayout},
        {"identify_view", identifyView},        {"read_camera", readCamera},
        {"read_image_header", readImageHeader}, {"parse_arguments", parseArguments},
    };
    return all;
}

}  // namespace velmo_fuzz
