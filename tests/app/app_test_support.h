// Helpers for the detector program's tests: synthetic frames with markers at
// known corners, MJPG/AVI videos of them, the expected report text, child
// processes with captured output, and scratch directories.
#ifndef VELMO_APP_TEST_SUPPORT_H
#define VELMO_APP_TEST_SUPPORT_H

#include <chrono>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "marker.h"
#include "scene.h"

namespace velmo_app_test {

/// A BGR test frame and the markers drawn into it.
struct Frame {
    cv::Mat image;
    std::vector<velmo_test::PlacedMarker> markers;
};

/// Two frames with different markers (ids 3, 17 and ids 5, 200, 999) and two
/// without (a plain one and one with a dark square that holds no code).
Frame frameWithTwoMarkers();
Frame frameWithThreeMarkers();
Frame frameWithoutMarkers();
Frame frameWithCodelessSquare();

/// Writes `frames` as an MJPG video in an AVI container.
void writeVideo(const std::string& path, const std::vector<cv::Mat>& frames, double fps = 10);
/// Opens a video written by writeVideo, with the reader writeVideo pairs with.
bool openVideo(cv::VideoCapture& capture, const std::string& path);
/// Every frame of a video, decoded as the program will see them.
std::vector<cv::Mat> readVideo(const std::string& path);

/// The marker list of the report for `markers`: per marker "id= <id>" and
/// its four "[x, y]" corner lines.
std::string markerLines(const std::vector<velmo::Marker>& markers);
/// The markers a default detector finds in a BGR image, as the program runs it.
std::vector<velmo::Marker> detectLikeTheProgram(const cv::Mat& bgr);

/// Checks that `markers` are exactly `placed` (same ids, ascending) with each
/// corner within `tolerance` pixels of the drawn one. Empty string when they
/// agree, otherwise what differs.
std::string compareWithPlaced(const std::vector<velmo::Marker>& markers, std::vector<velmo_test::PlacedMarker> placed,
                              float tolerance);

/// Largest of R - max(G, B) over a BGR image region: high where something red is drawn.
int maxRedness(const cv::Mat& bgr);
/// Mean absolute difference of two images of the same size and type.
double meanAbsDiff(const cv::Mat& a, const cv::Mat& b);

/// A fresh empty directory under the system's temporary directory, removed
/// with its files by the destructor.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/// Makes `dir` the working directory for the object's lifetime.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir);
    ~WorkingDirectory();

private:
    std::string previous_;
};

bool fileExists(const std::string& path);
std::string readFile(const std::string& path);

/// A child process whose standard output and error go to files.
class Child {
public:
    /// Starts argv[0] (looked up in PATH) in `workDir`. Each entry of
    /// `envChanges` is "NAME=VALUE" to set or "NAME" to remove a variable in
    /// the child's environment.
    Child(const std::vector<std::string>& argv, const std::string& workDir, const std::string& stdoutFile,
          const std::string& stderrFile, const std::vector<std::string>& envChanges = {});
    ~Child();  // kills the child if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// True once the child has ended (reaps it).
    bool finished();
    /// Waits up to `timeout` for the end; false if it still runs.
    bool waitFor(std::chrono::milliseconds timeout);
    /// Exit status as the shell sees it (0-255), or 128 + signal.
    int exitStatus() const { return status_; }

private:
    int pid_ = -1;
    int status_ = -1;
};

struct RunResult {
    int status = -1;  ///< exit status as the shell sees it; -1 on time-out (the child is then killed)
    std::string out;  ///< standard output
    std::string err;  ///< standard error
};

/// Runs a program to its end, for at most `timeout`.
RunResult runToEnd(const std::vector<std::string>& argv, const std::string& workDir = ".",
                   const std::vector<std::string>& envChanges = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

void sleepMs(int ms);

/// Polls `condition` every 20 ms until it holds or `timeout` passes.
template <typename Condition>
bool pollUntil(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        sleepMs(20);
    }
    return true;
}
}  // namespace velmo_app_test

#endif
