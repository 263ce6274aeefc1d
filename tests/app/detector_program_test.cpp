// The detector program run in-process: options, still images, the camera
// loop over a video file, keys (scripted), the snapshot and the report; and
// the installed-style executable run headless for the still-image mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "app_test_support.h"
#include "detector_program.h"

namespace {

using namespace velmo_app_test;
using velmo_app::WINDOW_CAMERA1;

const std::string kWindow = WINDOW_CAMERA1;
// Camera mode prints this once the camera is open, so the runs with a failed camera expect their
// output without it.
const std::string kCapturing = "Capturing images.\n Hit q/Q or Esc to exit.\n";

// Records every window call; waitKey answers from a script (then -1), and
// notes whether the snapshot file already exists at that moment.
class RecordingGui : public velmo_app::Gui {
public:
    // One ordered log for window calls and, through the fixture's opener, camera openings, so
    // tests can check the order between the two.
    std::vector<std::string> calls;
    std::vector<cv::Mat> shown;
    // One key is consumed per waitKey call, so the first entry answers the wait after the first
    // shown frame.
    std::deque<int> keys;
    bool snapshotSeenDuringLoop = false;

    void namedWindow(const std::string& name, int flags) override {
        calls.push_back("namedWindow " + name + " " + std::to_string(flags));
    }
    void imshow(const std::string& name, const cv::Mat& image) override {
        calls.push_back("imshow " + name);
        // A deep copy keeps the pixels as they were at this call, even if the program draws into
        // or refills its image later.
        shown.push_back(image.clone());
    }
    int waitKey(int delayMs) override {
        calls.push_back("waitKey " + std::to_string(delayMs));
        // The |= keeps the flag set once the file has been seen. The relative name is looked up in
        // the current directory, which the fixture has moved to its scratch directory.
        snapshotSeenDuringLoop |= fileExists("Image.jpg");
        // -1 is what OpenCV returns when no key was pressed in time.
        if (keys.empty()) return -1;
        const int key = keys.front();
        keys.pop_front();
        return key;
    }
    void destroyAllWindows() override { calls.push_back("destroyAllWindows"); }
};

// A capture that hands out a fixed list of frames (empty ones included), then fails.
class ListCapture : public cv::VideoCapture {
public:
    explicit ListCapture(std::vector<cv::Mat> frames) : frames_(std::move(frames)) {}
    // The base class has no device or file open and would report false, so the program would treat
    // this capture as a missing camera.
    bool isOpened() const override { return true; }
    bool read(cv::OutputArray image) override {
        // The end of the list is a failed read, while an empty Mat in the list is a successful
        // read that leaves the image empty. That difference lets a test tell a skipped frame from
        // the end of the stream.
        if (next_ == frames_.size()) return false;
        frames_[next_++].copyTo(image);
        return true;
    }

private:
    std::vector<cv::Mat> frames_;
    size_t next_ = 0;
};

struct ProgramRun {
    int status;
    std::string out;
};

// Each test works in its own scratch directory, where the program writes "Image.jpg".
class DetectorProgram : public ::testing::Test {
protected:
    // The declaration order matters: cwd needs the path of dir when it is built, and being
    // destroyed first it leaves the directory before dir removes it.
    ScratchDir dir;
    WorkingDirectory cwd{dir.path()};
    RecordingGui gui;
    std::vector<int> openedCameras;

    // Calls the program's entry function with a made-up program name in front. The pointers in
    // argv refer to the strings in args, so args must not change after they are collected. The
    // closing null is not part of the count passed on.
    ProgramRun run(std::vector<std::string> args, velmo_app::CameraOpener opener) {
        args.insert(args.begin(), "velmo_detector");
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        std::ostringstream out;
        // Wraps the given opener so that the camera index and the moment of opening are recorded
        // before the opener itself runs, even if that one fails.
        auto recordingOpener = [&](int id) {
            openedCameras.push_back(id);
            gui.calls.push_back("open camera " + std::to_string(id));
            return opener(id);
        };
        const int status = velmo_app::runDetectorProgram(int(args.size()), argv.data(), out, recordingOpener, gui);
        return {status, out.str()};
    }
    // For modes that must not touch a camera: an attempt to open one fails the test, and the null
    // pointer lets the program carry on to its own error exit.
    ProgramRun run(std::vector<std::string> args) {
        return run(std::move(args), [](int) -> std::unique_ptr<cv::VideoCapture> {
            ADD_FAILURE() << "no camera expected";
            return nullptr;
        });
    }
    // Camera mode reading a video file instead of the camera.
    ProgramRun runOnVideo(const std::string& video, std::vector<std::string> args = {}) {
        // The lambda holds its own copy of the path. A video that cannot be opened gives a closed
        // capture, which the program reports as a missing camera.
        return run(std::move(args), [video](int) {
            auto capture = std::make_unique<cv::VideoCapture>();
            openVideo(*capture, video);
            return capture;
        });
    }
    // The tests use PNG names, and PNG is lossless, so the program reads exactly the pixels of
    // f.image and results computed from f.image can be compared exactly.
    std::string saveImage(const Frame& f, const std::string& name) {
        const std::string path = dir.file(name);
        cv::imwrite(path, f.image);
        return path;
    }
};

// The table fixes the parsing rules. An option without a value is ignored, a number is read up to
// its first non-digit ("3x" gives 3, "abc" gives 0), and words are case-sensitive. After "-f
// a.png" the later "-c 4" has no effect, so the camera stays 0. Only "-f" with a value turns the
// display off.
TEST(DetectorOptions, ReadsOnlyAnOptionWordFollowedByAValue) {
    struct Case {
        std::vector<const char*> argv;
        int camera;
        const char* image;
        bool display;
    } cases[] = {
        {{"p"}, 0, nullptr, true},
        {{"p", "-c"}, 0, nullptr, true},
        {{"p", "-f"}, 0, nullptr, true},
        {{"p", "-c", "2"}, 2, nullptr, true},
        {{"p", "-c", "3x"}, 3, nullptr, true},
        {{"p", "-c", "abc"}, 0, nullptr, true},
        {{"p", "-f", "a.png"}, 0, "a.png", false},
        {{"p", "-fd", "a.png"}, 0, "a.png", true},
        {{"p", "-f", "a.png", "-c", "4"}, 0, "a.png", false},
        {{"p", "-F", "a.png"}, 0, nullptr, true},
        {{"p", "--f", "a.png"}, 0, nullptr, true},
        {{"p", "-x", "7"}, 0, nullptr, true},
    };
    for (const auto& c : cases) {
        // These lists have no closing null, so the parser must rely on the count alone.
        const auto opt = velmo_app::parseOptions(int(c.argv.size()), c.argv.data());
        std::string what;
        for (auto a : c.argv) what += std::string(a) + " ";
        EXPECT_EQ(opt.CAMERA_ID, c.camera) << what;
        EXPECT_EQ(opt.DISPLAY, c.display) << what;
        // EXPECT_STREQ accepts null pointers and treats null as equal only to null, so the rows
        // without an image need no separate check.
        EXPECT_STREQ(opt.IMAGE_FILE, c.image) << what;
    }
}

TEST_F(DetectorProgram, MissingImageIsReportedWithoutAnyWindow) {
    const ProgramRun r = run({"-f", dir.file("missing.png")});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "you need to select an image, sorry.\n");
    EXPECT_TRUE(gui.calls.empty());
}

TEST_F(DetectorProgram, UnreadableImageCountsAsMissing) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the program runs.
    std::ofstream(dir.file("broken.png")) << "not an image";
    // cv::imread gives an empty image both for a missing file and for one it cannot decode, hence
    // the same message as for a missing file.
    const ProgramRun r = run({"-f", dir.file("broken.png")});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "you need to select an image, sorry.\n");
}

TEST_F(DetectorProgram, MissingImageWithDisplayLeavesAfterCreatingTheWindow) {
    const ProgramRun r = run({"-fd", dir.file("missing.png")});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "you need to select an image, sorry.\n");
    // The trailing 1 is the window flag, cv::WINDOW_AUTOSIZE. No destroyAllWindows follows on this
    // exit, unlike after a successful run.
    EXPECT_EQ(gui.calls, std::vector<std::string>{"namedWindow " + kWindow + " 1"});
}

TEST_F(DetectorProgram, StillImageReportsMarkersInAscendingIdOrder) {
    const Frame f = frameWithThreeMarkers();
    const std::string path = saveImage(f, "three.png");
    const ProgramRun r = run({"-f", path});

    // The report prints detected coordinates, not drawn ones, so the expected text comes from
    // running the detector on the same pixels. The next check ties that result to the drawn
    // corners within 1.5 pixels; otherwise a detector fault would appear on both sides and go
    // unnoticed.
    const auto expected = detectLikeTheProgram(f.image);
    EXPECT_EQ(compareWithPlaced(expected, f.markers, 1.5f), "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Processing image: " + path + "\nfilename= " + path + "\n" + markerLines(expected));
    // The windows are destroyed at the end even when none was created.
    EXPECT_EQ(gui.calls, std::vector<std::string>{"destroyAllWindows"});
    EXPECT_FALSE(fileExists("Image.jpg"));
}

TEST_F(DetectorProgram, StillImageWithoutMarkersReportsOnlyTheFile) {
    // Both frames go through the same file name, the second replacing the first. The dark square
    // shows that a dark quadrilateral without a code adds no marker lines.
    for (const Frame& f : {frameWithoutMarkers(), frameWithCodelessSquare()}) {
        const std::string path = saveImage(f, "none.png");
        const ProgramRun r = run({"-f", path});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Processing image: " + path + "\nfilename= " + path + "\n");
    }
}

TEST_F(DetectorProgram, StillImageWithDisplayShowsTheMarkersDrawnForUpToThreeSeconds) {
    const Frame f = frameWithTwoMarkers();
    const std::string path = saveImage(f, "two.png");
    const ProgramRun r = run({"-fd", path});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Processing image: " + path + "\nfilename= " + path + "\n" + markerLines(detectLikeTheProgram(f.image)));
    EXPECT_EQ(gui.calls, (std::vector<std::string>{"namedWindow " + kWindow + " 1", "imshow " + kWindow, "waitKey 3000",
                                                   "destroyAllWindows"}));
    ASSERT_EQ(gui.shown.size(), 1u);
    cv::Mat expected = f.image.clone();
    // Repeats the drawing with the same colour (red in BGR), width and id flag; a difference of
    // exactly 0 then requires the shown image to match pixel for pixel.
    for (const auto& m : detectLikeTheProgram(f.image)) m.draw(expected, cv::Scalar(0, 0, 255), 1, true);
    EXPECT_EQ(meanAbsDiff(gui.shown[0], expected), 0.0);
    // Guards the comparison above, which would also hold if no marker had been found and nothing
    // drawn in either image. An undrawn grey frame scores 0 here.
    EXPECT_GT(maxRedness(gui.shown[0]), 200);
}

TEST_F(DetectorProgram, WithoutAnOptionAndValueItUsesCameraZero) {
    const std::vector<std::vector<std::string>> argLists = {{},          {"-c"},       {"-f"}, {"-c", "abc"},
                                                            {"-q", "5"}, {"image.png"}};
    for (const auto& args : argLists) {
        // The fixture is shared by the rounds of this loop, so the records of the previous round
        // must go first.
        openedCameras.clear();
        gui.calls.clear();
        // A default-constructed capture is not open, which stands for a camera that exists as an
        // object but cannot be used. The next test covers the null pointer.
        const ProgramRun r = run(args, [](int) { return std::make_unique<cv::VideoCapture>(); });
        EXPECT_EQ(openedCameras, std::vector<int>{0}) << ::testing::PrintToString(args);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.out, "you need to connect a camera, sorry.\n");
        // the window is created before the camera is tried
        EXPECT_EQ(gui.calls, (std::vector<std::string>{"namedWindow " + kWindow + " 1", "open camera 0"}));
    }
}

TEST_F(DetectorProgram, CameraIndexComesFromTheCOption) {
    const ProgramRun r = run({"-c", "2"}, [](int) { return nullptr; });
    EXPECT_EQ(openedCameras, std::vector<int>{2});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "you need to connect a camera, sorry.\n");
}

// Frames with markers, then frames without, then the end of the stream.
TEST_F(DetectorProgram, CameraLoopKeepsTheLastFrameWithMarkers) {
    const std::string video = dir.file("clip.avi");
    writeVideo(video, {frameWithTwoMarkers().image, frameWithThreeMarkers().image, frameWithoutMarkers().image,
                       frameWithCodelessSquare().image});
    // MJPG compression changes the pixels, so expected markers and images are taken from the
    // decoded frames and not from the drawn ones.
    const std::vector<cv::Mat> decoded = readVideo(video);
    ASSERT_EQ(decoded.size(), 4u);
    const auto lastMarkers = detectLikeTheProgram(decoded[1]);
    // These checks concern the test's own input: if compression had spoilt a marker or produced a
    // false one, the test stops here instead of blaming the program.
    ASSERT_EQ(compareWithPlaced(lastMarkers, frameWithThreeMarkers().markers, 1.5f), "");
    ASSERT_TRUE(detectLikeTheProgram(decoded[2]).empty());
    ASSERT_TRUE(detectLikeTheProgram(decoded[3]).empty());

    const ProgramRun r = runOnVideo(video);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kCapturing + "filename= Image.jpg\n" + markerLines(lastMarkers));
    // every frame shown, with a 10 ms key wait; markers drawn only where found
    ASSERT_EQ(gui.shown.size(), 4u);
    EXPECT_EQ(std::count(gui.calls.begin(), gui.calls.end(), "waitKey 10"), 4);
    EXPECT_GT(maxRedness(gui.shown[0]), 200);
    EXPECT_GT(maxRedness(gui.shown[1]), 200);
    // Frames without markers must reach the window unchanged, so the difference from the decoded
    // frame is exactly 0.
    EXPECT_EQ(meanAbsDiff(gui.shown[2], decoded[2]), 0.0);
    EXPECT_EQ(meanAbsDiff(gui.shown[3], decoded[3]), 0.0);
    EXPECT_EQ(gui.calls.back(), "destroyAllWindows");

    // written at exit only: the second frame, undrawn
    EXPECT_FALSE(gui.snapshotSeenDuringLoop);
    const cv::Mat snapshot = cv::imread("Image.jpg", cv::IMREAD_COLOR);
    ASSERT_FALSE(snapshot.empty());
    // Image.jpg is compressed again, so a small difference is allowed. The lower bound against the
    // first frame shows that the limit of 2.0 can tell the frames apart.
    EXPECT_LT(meanAbsDiff(snapshot, decoded[1]), 2.0);
    EXPECT_GT(meanAbsDiff(snapshot, decoded[0]), 10.0);
    // Outlines give more than 200 in the shown frames; a value below 40 leaves room for JPEG
    // colour noise but not for drawn outlines.
    EXPECT_LT(maxRedness(snapshot), 40);
}

// With no marker in the whole stream there is no last frame to keep, so both the report and the
// snapshot are left out.
TEST_F(DetectorProgram, CameraLoopWithoutMarkersWritesNothing) {
    const std::string video = dir.file("empty.avi");
    writeVideo(video, {frameWithoutMarkers().image, frameWithCodelessSquare().image});
    const ProgramRun r = runOnVideo(video);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kCapturing);
    EXPECT_EQ(gui.shown.size(), 2u);
    EXPECT_FALSE(fileExists("Image.jpg"));
}

TEST_F(DetectorProgram, QuitKeysEndTheLoopAndOtherKeysDoNot) {
    const std::string video = dir.file("clip.avi");
    writeVideo(video, {frameWithTwoMarkers().image, frameWithThreeMarkers().image, frameWithoutMarkers().image});
    const std::vector<cv::Mat> decoded = readVideo(video);
    struct Case {
        int key;
        size_t framesShown;
        // 113, 81 and 27 are q, Q and Esc; 32 is the space bar. A quit key answers the first wait,
        // so one frame is shown and frame 0 is reported. With another key the three frames run
        // through, and frame 1 is reported because frame 2 has no markers.
        int framesReported;  // which frame's markers end up in the report
    } cases[] = {{113, 1, 0}, {81, 1, 0}, {27, 1, 0}, {'x', 3, 1}, {'w', 3, 1}, {32, 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key));
        // A snapshot left by the previous case could otherwise pass for the one this case should
        // write.
        std::remove("Image.jpg");
        // Assigning a new object clears calls, shown images, leftover keys and the snapshot flag
        // together.
        gui = RecordingGui();
        gui.keys = {c.key};
        const ProgramRun r = runOnVideo(video);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(gui.shown.size(), c.framesShown);
        EXPECT_EQ(r.out,
                  kCapturing + "filename= Image.jpg\n" + markerLines(detectLikeTheProgram(decoded[c.framesReported])));
        EXPECT_LT(meanAbsDiff(cv::imread("Image.jpg", cv::IMREAD_COLOR), decoded[c.framesReported]), 2.0);
    }
}

TEST_F(DetectorProgram, EmptyFramesAreSkippedSilently) {
    const Frame f = frameWithTwoMarkers();
    const ProgramRun r = run({}, [&](int) {
        // Empty frames stand before and after the real one. Only the real one may lead to an
        // imshow and a waitKey, and the trailing ones must not displace it as the last frame with
        // markers.
        return std::make_unique<ListCapture>(std::vector<cv::Mat>{cv::Mat(), f.image, cv::Mat(), cv::Mat()});
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kCapturing + "filename= Image.jpg\n" + markerLines(detectLikeTheProgram(f.image)));
    EXPECT_EQ(gui.calls, (std::vector<std::string>{"namedWindow " + kWindow + " 1", "open camera 0",
                                                   "imshow " + kWindow, "waitKey 10", "destroyAllWindows"}));
}

// The executable itself, without any display: the still-image mode needs none.
class DetectorExecutable : public ::testing::Test {
protected:
    ScratchDir dir;
    RunResult run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {VELMO_DETECTOR_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        // Names without "=" remove the variables, so the run has no display to connect to. The
        // child starts in the scratch directory, which is where a stray Image.jpg would appear.
        return runToEnd(argv, dir.path(), {"DISPLAY", "WAYLAND_DISPLAY"});
    }
};

TEST_F(DetectorExecutable, StillImageOutputAndExitStatus) {
    const Frame f = frameWithThreeMarkers();
    const std::string path = dir.file("three.png");
    cv::imwrite(path, f.image);
    const std::string none = dir.file("none.png");
    cv::imwrite(none, frameWithoutMarkers().image);
    const std::string missing = dir.file("missing.png");

    RunResult r = run({"-f", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Processing image: " + path + "\nfilename= " + path + "\n" + markerLines(detectLikeTheProgram(f.image)));
    r = run({"-f", none});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Processing image: " + none + "\nfilename= " + none + "\n");
    r = run({"-f", missing});
    // The in-process tests see -1; an exit status keeps the low 8 bits, so the same value arrives
    // here as 255.
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.out, "you need to select an image, sorry.\n");
    EXPECT_FALSE(fileExists(dir.file("Image.jpg")));
}

}  // namespace

// The committed example image is what the generator renders, and the
// program finds every marker the generator placed.
TEST(ExampleImage, IsReproducibleAndItsMarkersAreFound) {
    ScratchDir dir;
    // The generator writes the image to the given path and prints the placed markers to standard
    // output, which is parsed below.
    const RunResult generated = runToEnd({VELMO_MAKE_EXAMPLE, dir.file("markers.png")});
    ASSERT_EQ(generated.status, 0) << generated.err;
    const cv::Mat committed = cv::imread(VELMO_EXAMPLE_IMAGE, cv::IMREAD_COLOR);
    const cv::Mat fresh = cv::imread(dir.file("markers.png"), cv::IMREAD_COLOR);
    ASSERT_FALSE(committed.empty());
    // Sizes must agree before the comparison, since cv::absdiff throws on images of different
    // size.
    ASSERT_EQ(committed.size(), fresh.size());
    EXPECT_LT(meanAbsDiff(committed, fresh), 0.5) << "regenerate the example image (see README)";

    std::vector<velmo_test::PlacedMarker> placed;
    std::istringstream lines(generated.out);
    // A line holds nine numbers: the id, then x and y for each of four corners.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        velmo_test::PlacedMarker m{};
        fields >> m.id;
        for (auto& p : m.corners) fields >> p.x >> p.y;
        // A failed extraction leaves the stream in a failed state, so one check after the last
        // read covers the whole line.
        ASSERT_TRUE(fields) << line;
        placed.push_back(m);
    }
    ASSERT_EQ(placed.size(), 6u);

    const RunResult r = runToEnd({VELMO_DETECTOR_EXE, "-f", VELMO_EXAMPLE_IMAGE}, dir.path(), {"DISPLAY"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<velmo::Marker> reported;
    std::istringstream report(r.out);
    std::string line;
    std::getline(report, line);
    EXPECT_EQ(line, std::string("Processing image: ") + VELMO_EXAMPLE_IMAGE);
    std::getline(report, line);
    EXPECT_EQ(line, std::string("filename= ") + VELMO_EXAMPLE_IMAGE);
    // The rest of the report is read in groups: an id line, then its corner lines.
    while (std::getline(report, line)) {
        velmo::Marker m;
        ASSERT_EQ(std::sscanf(line.c_str(), "id= %d", &m.id), 1) << line;
        // If the report ends early, the marker keeps fewer than four corners and compareWithPlaced
        // names the wrong count.
        for (int c = 0; c < 4 && std::getline(report, line); ++c) {
            cv::Point2f p;
            ASSERT_EQ(std::sscanf(line.c_str(), "[%f, %f]", &p.x, &p.y), 2) << line;
            m.push_back(p);
        }
        reported.push_back(m);
    }
    // The corners come back from printed text, whose rounding is tiny beside the 1.5 pixel
    // tolerance. The reported order matters, as only the placed list is sorted by id.
    EXPECT_EQ(compareWithPlaced(reported, placed, 1.5f), "") << r.out;
}
