// The detector program's window, driven as a person would: under a virtual X
// server (run by ctest through xvfb-run), the window is found by its title
// with xdotool, photographed with xwd, and given keys with xdotool.
// The camera loop runs in app_window_driver, which reads a video file where
// the program would open the camera and logs each window call; the
// still-image mode also runs in the real executable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app_test_support.h"
#include "detector_program.h"

namespace {

using namespace velmo_app_test;
using namespace std::chrono_literals;

const std::string kWindow = velmo_app::WINDOW_CAMERA1;
const std::string kWindowPattern = "^\\(W1\\) Camera 1 \\(Marker Detector\\)$";  // xdotool takes a regex
const std::string kCapturing = "Capturing images.\n Hit q/Q or Esc to exit.\n";
constexpr auto kPatience = 60s;  // generous: sanitizer builds on a loaded machine are slow

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The id of the program's window, or "" when none appears in time.
std::string findWindow() {
    std::string id;
    pollUntil(
        [&] {
            const RunResult r = runToEnd({"xdotool", "search", "--name", kWindowPattern});
            std::istringstream lines(r.out);
            return r.status == 0 && std::getline(lines, id) && !id.empty();
        },
        kPatience);
    return id;
}

bool pressKey(const std::string& window, const std::string& key) {
    return runToEnd({"xdotool", "windowfocus", "--sync", window}).status == 0 &&
           runToEnd({"xdotool", "key", key}).status == 0;
}

uint32_t bigEndian32(const unsigned char* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

int lowestBit(uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1u)) mask >>= 1, ++shift;
    return shift;
}

// Reads an xwd file of a TrueColor window (ZPixmap, 24 or 32 bits per pixel) into BGR.
cv::Mat readXwd(const std::string& path) {
    const std::string data = readFile(path);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (data.size() < 100) return {};
    auto field = [&](int i) { return bigEndian32(bytes + 4 * i); };
    const uint32_t headerSize = field(0), format = field(2), width = field(4), height = field(5);
    const uint32_t byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12);
    const uint32_t masks[3] = {field(14), field(15), field(16)};  // red, green, blue
    const uint32_t colours = field(19);
    const size_t offset = headerSize + size_t(colours) * 12;
    if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) ||
        data.size() < offset + size_t(bytesPerLine) * height)
        return {};
    cv::Mat image(int(height), int(width), CV_8UC3);
    const int pixelBytes = int(bitsPerPixel / 8);
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) {
            const unsigned char* p = bytes + offset + r * bytesPerLine + c * pixelBytes;
            uint32_t v = 0;
            for (int b = 0; b < pixelBytes; ++b)
                v |= uint32_t(p[b]) << (byteOrder == 0 ? 8 * b : 8 * (pixelBytes - 1 - b));
            cv::Vec3b& out = image.at<cv::Vec3b>(int(r), int(c));
            for (int k = 0; k < 3; ++k) out[2 - k] = uchar((v & masks[k]) >> lowestBit(masks[k]));
        }
    return image;
}

cv::Mat screenshot(const std::string& window, const std::string& file) {
    if (runToEnd({"xwd", "-id", window, "-silent", "-out", file}).status != 0) return {};
    return readXwd(file);
}

// Where `image` lies inside `shot` (the window also has tool and status bars).
cv::Rect locate(const cv::Mat& shot, const cv::Mat& image) {
    if (shot.cols < image.cols || shot.rows < image.rows) return {};
    cv::Mat score;
    cv::matchTemplate(shot, image, score, cv::TM_SQDIFF);
    cv::Point best;
    cv::minMaxLoc(score, nullptr, nullptr, &best, nullptr);
    return cv::Rect(best, image.size());
}

// Red on the middle of every side of every marker, and nowhere far from them.
void expectRedOutlines(const cv::Mat& shown, const std::vector<velmo_test::PlacedMarker>& markers) {
    cv::Mat nearMarker(shown.size(), CV_8UC1, cv::Scalar(0));
    for (const auto& m : markers) {
        std::vector<cv::Point> poly;
        for (int k = 0; k < 4; ++k) {
            const cv::Point2f mid = (m.corners[k] + m.corners[(k + 1) % 4]) * 0.5f;
            const cv::Rect around(cv::Point(mid) - cv::Point(3, 3), cv::Size(7, 7));
            EXPECT_GT(maxRedness(shown(around & cv::Rect(cv::Point(), shown.size()))), 150)
                << "no red outline on side " << k << " of marker " << m.id;
            poly.push_back(m.corners[k]);
        }
        cv::fillConvexPoly(nearMarker, poly, cv::Scalar(255));
    }
    cv::dilate(nearMarker, nearMarker, cv::Mat(), cv::Point(-1, -1), 12);
    cv::Mat far = shown.clone();
    far.setTo(cv::Scalar::all(0), nearMarker);
    EXPECT_LT(maxRedness(far), 40) << "red drawn away from the markers";
}

int countLines(const std::string& log, const std::string& line) {
    std::istringstream lines(log);
    int n = 0;
    for (std::string l; std::getline(lines, l);) n += l == line;
    return n;
}

class WindowTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string log() const { return readFile(dir.file("window.log")); }
    bool logReaches(const std::string& line, int count = 1) {
        return pollUntil([&] { return countLines(log(), line) >= count; }, kPatience);
    }
    std::unique_ptr<Child> startDriver(const std::string& video, const std::vector<std::string>& args = {},
                                       const std::vector<std::string>& envChanges = {}) {
        std::vector<std::string> argv = {VELMO_WINDOW_DRIVER, video, dir.file("window.log")};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Child>(argv, dir.path(), dir.file("out"), dir.file("err"), envChanges);
    }
};

// The key code of the last waitKey call in a window log, -2 if none.
int lastKey(const std::string& log) {
    std::istringstream lines(log);
    int key = -2;
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("waitKey ", 0) == 0) key = std::stoi(l.substr(l.rfind(' ') + 1));
    return key;
}

struct QuitKey {
    const char* name;     // xdotool key name
    std::set<int> codes;  // what the window may report for it
};

class CameraLoopKeys : public WindowTest, public ::testing::WithParamInterface<QuitKey> {};

// The loop shows the frames with the markers drawn; a key other than the quit
// keys goes on, the quit key ends it and the report follows.
TEST_P(CameraLoopKeys, WindowShowsTheMarkersAndOnlyQuitKeysEndTheLoop) {
    const QuitKey key = GetParam();
    const std::string video = dir.file("clip.avi");
    writeVideo(video, {frameWithTwoMarkers().image, frameWithThreeMarkers().image});
    const cv::Mat last = readVideo(video).back();
    const auto driver = startDriver(video);

    const std::string window = findWindow();
    ASSERT_FALSE(window.empty()) << "no window appeared; stderr: " << readFile(dir.file("err"));
    EXPECT_EQ(trim(runToEnd({"xdotool", "getwindowname", window}).out), kWindow);
    ASSERT_TRUE(logReaches("imshow " + kWindow, 5)) << log();

    const cv::Mat shot = screenshot(window, dir.file("shot.xwd"));
    ASSERT_FALSE(shot.empty()) << "no screenshot";
    const cv::Rect where = locate(shot, last);
    ASSERT_FALSE(where.empty()) << "window smaller than the frame";
    const cv::Mat shown = shot(where);
    cv::Mat expected = last.clone();
    for (const auto& m : detectLikeTheProgram(last)) m.draw(expected, cv::Scalar(0, 0, 255), 1, true);
    EXPECT_LT(meanAbsDiff(shown, expected), 1.0) << "the window does not show the annotated frame";
    expectRedOutlines(shown, frameWithThreeMarkers().markers);

    ASSERT_TRUE(pressKey(window, "x"));
    ASSERT_TRUE(logReaches("waitKey 10 120")) << "key x never arrived";
    const int shownBefore = countLines(log(), "imshow " + kWindow);
    ASSERT_TRUE(logReaches("imshow " + kWindow, shownBefore + 3)) << "the loop stopped after x";
    EXPECT_FALSE(driver->finished());

    ASSERT_TRUE(pressKey(window, key.name));
    ASSERT_TRUE(driver->waitFor(kPatience)) << "the loop did not end on " << key.name;
    EXPECT_EQ(driver->exitStatus(), 0) << readFile(dir.file("err"));
    EXPECT_EQ(key.codes.count(lastKey(log())), 1u) << log();
    EXPECT_EQ(readFile(dir.file("out")),
              kCapturing + "filename= Image.jpg\n" + markerLines(detectLikeTheProgram(last)));
    const cv::Mat snapshot = cv::imread(dir.file("Image.jpg"), cv::IMREAD_COLOR);
    ASSERT_FALSE(snapshot.empty());
    EXPECT_LT(meanAbsDiff(snapshot, last), 2.0);
    EXPECT_LT(maxRedness(snapshot), 40);
}

// OpenCV's Qt window reports Shift+q as 113 (after 225 for the Shift key);
// other window back-ends report 81. Either ends the loop.
INSTANTIATE_TEST_SUITE_P(QuitKeys, CameraLoopKeys,
                         ::testing::Values(QuitKey{"q", {113}}, QuitKey{"Q", {81, 113}}, QuitKey{"Escape", {27}}),
                         [](const auto& info) { return std::to_string(info.index); });

// "-fd": the image is shown with its markers until a key (at most 3 s); the key ends the wait.
// Left alone, the wait ends after its 3 s with no key. With a key: the
// driver holds the wait open (VELMO_DRIVER_HOLD_MS) until the key comes, so
// that a slow machine cannot make it arrive after the 3 s.
TEST_F(WindowTest, StillImageWaitEndsOnAnyKey) {
    const Frame f = frameWithThreeMarkers();
    const std::string image = dir.file("three.png");
    cv::imwrite(image, f.image);
    const std::string report =
        "Processing image: " + image + "\nfilename= " + image + "\n" + markerLines(detectLikeTheProgram(f.image));
    for (const bool press : {false, true}) {
        SCOPED_TRACE(press ? "key pressed" : "no key");
        const std::vector<std::string> env = {"VELMO_DRIVER_HOLD_MS=" + std::to_string(press ? 60000 : 0)};
        const auto driver = startDriver(dir.file("no-video.avi"), {"-fd", image}, env);
        const std::string window = findWindow();
        ASSERT_FALSE(window.empty()) << readFile(dir.file("err"));
        ASSERT_TRUE(logReaches("imshow " + kWindow)) << log();
        if (press) {
            ASSERT_TRUE(pressKey(window, "x"));
        }
        ASSERT_TRUE(driver->waitFor(kPatience));
        EXPECT_EQ(driver->exitStatus(), 0);
        EXPECT_EQ(readFile(dir.file("out")), report);
        EXPECT_EQ(countLines(log(), press ? "waitKey 3000 120" : "waitKey 3000 -1"), 1) << log();
    }
    EXPECT_FALSE(fileExists(dir.file("Image.jpg")));
}

class Executable : public WindowTest {
protected:
    std::unique_ptr<Child> start(const std::vector<std::string>& args,
                                 const std::vector<std::string>& envChanges = {}) {
        std::vector<std::string> argv = {VELMO_DETECTOR_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Child>(argv, dir.path(), dir.file("out"), dir.file("err"), envChanges);
    }
};

TEST_F(Executable, StillImageWithDisplayOpensTheWindowAndReports) {
    const Frame f = frameWithTwoMarkers();
    const std::string image = dir.file("two.png");
    cv::imwrite(image, f.image);
    const auto program = start({"-fd", image});
    const std::string window = findWindow();
    ASSERT_FALSE(window.empty()) << readFile(dir.file("err"));
    EXPECT_EQ(trim(runToEnd({"xdotool", "getwindowname", window}).out), kWindow);
    pressKey(window, "space");  // ends the wait early, unless it has already timed out
    ASSERT_TRUE(program->waitFor(kPatience));
    EXPECT_EQ(program->exitStatus(), 0) << readFile(dir.file("err"));
    EXPECT_EQ(readFile(dir.file("out")), "Processing image: " + image + "\nfilename= " + image + "\n" +
                                             markerLines(detectLikeTheProgram(f.image)));
}

TEST_F(Executable, CameraModeWithoutACameraSaysSo) {
    struct stat st;
    if (stat("/dev/video0", &st) == 0) GTEST_SKIP() << "this machine has a camera";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-c"}, {"-c", "abc"}, {"-zz", "1"}, {"-f"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        // Probing for cameras loads the capture back-ends' plug-ins, whose
        // leaks are not ours: leak checking is off for this run only.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const auto program = start(args, {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0"});
        ASSERT_TRUE(program->waitFor(kPatience));
        EXPECT_EQ(program->exitStatus(), 255) << readFile(dir.file("err"));
        EXPECT_EQ(readFile(dir.file("out")), "you need to connect a camera, sorry.\n");
    }
}

}  // namespace
