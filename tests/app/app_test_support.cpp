/*
 * Builds grey scenes with drawn markers, passes them through MJPG files and the detector, and
 * compares what comes out with what was drawn. Process runs combine three pieces: a scratch
 * directory holds the output files, a child process writes them, and they are read back once the
 * child is gone. Temporary directories, the working directory and child processes are tied to
 * object lifetimes, so destruction order matters to callers.
 */
#include "app_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "markerdetector.h"

namespace velmo_app_test {

using velmo_test::PlacedMarker;
using velmo_test::squareQuad;

namespace {

// The scene is drawn in one channel and then converted, so blue, green and red are equal in each
// pixel and maxRedness gives 0 until something coloured is drawn.
Frame frameOf(const std::vector<PlacedMarker>& markers) {
    cv::Mat grey = velmo_test::plainBackground(cv::Size(640, 480), 200);
    for (const auto& m : markers) velmo_test::drawMarker(grey, m.id, m.corners);
    Frame f;
    cv::cvtColor(grey, f.image, cv::COLOR_GRAY2BGR);
    f.markers = markers;
    return f;
}

}  // namespace

Frame frameWithTwoMarkers() {
    return frameOf({{3, squareQuad({160, 140}, 110, 0)}, {17, squareQuad({460, 320}, 120, 25)}});
}

Frame frameWithThreeMarkers() {
    return frameOf({{5, squareQuad({190, 310}, 130, -15)},
                    {200, squareQuad({460, 140}, 100, 30)},
                    {999, squareQuad({490, 370}, 90, 5)}});
}

Frame frameWithoutMarkers() { return frameOf({}); }

// frameOf({}) supplies the 640 x 480 size and the empty marker list; its image is then replaced by
// one with a dark square (20 on 200).
Frame frameWithCodelessSquare() {
    Frame f = frameOf({});
    cv::Mat grey(f.image.size(), CV_8UC1, cv::Scalar(200));
    velmo_test::drawQuad(grey, squareQuad({320, 240}, 120, 10), 20);
    cv::cvtColor(grey, f.image, cv::COLOR_GRAY2BGR);
    return f;
}

// The first frame fixes the video size, and an empty list throws std::out_of_range from at(0). The
// file is completed when the writer is destroyed on return.
void writeVideo(const std::string& path, const std::vector<cv::Mat>& frames, double fps) {
    cv::VideoWriter writer(path, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps,
                           frames.at(0).size(), true);
    if (!writer.isOpened()) throw std::runtime_error("cannot write video " + path);
    for (const auto& f : frames) writer.write(f);
}

bool openVideo(cv::VideoCapture& capture, const std::string& path) { return capture.open(path, cv::CAP_OPENCV_MJPEG); }

std::vector<cv::Mat> readVideo(const std::string& path) {
    cv::VideoCapture capture;
    if (!openVideo(capture, path)) throw std::runtime_error("cannot read video " + path);
    std::vector<cv::Mat> frames;
    cv::Mat f;
    while (capture.read(f)) frames.push_back(f.clone());
    return frames;
}

std::string markerLines(const std::vector<velmo::Marker>& markers) {
    std::ostringstream s;
    for (const auto& m : markers) {
        s << "id= " << m.id << "\n";
        for (int c = 0; c < 4; ++c) s << "[" << m[c].x << ", " << m[c].y << "]\n";
    }
    return s.str();
}

// A new detector per call keeps one image from influencing the result for the next.
std::vector<velmo::Marker> detectLikeTheProgram(const cv::Mat& bgr) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    velmo::MarkerDetector detector;
    std::vector<velmo::Marker> markers;
    detector.detect(grey, markers);
    return markers;
}

// `placed` is a copy, so sorting it leaves the caller's list alone. `markers` is not sorted, so a
// detector result out of id order shows up as id differences.
std::string compareWithPlaced(const std::vector<velmo::Marker>& markers, std::vector<PlacedMarker> placed,
                              float tolerance) {
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::ostringstream diff;
    // Unequal counts end the comparison here, because the loop below indexes both lists with the
    // same i.
    if (markers.size() != placed.size()) {
        diff << "found " << markers.size() << " markers, drawn " << placed.size() << ";";
        return diff.str();
    }
    for (size_t i = 0; i < markers.size(); ++i) {
        if (markers[i].id != placed[i].id)
            diff << " marker " << i << ": id " << markers[i].id << " != " << placed[i].id;
        if (markers[i].size() != 4) {
            diff << " marker " << i << " has " << markers[i].size() << " corners";
            continue;
        }
        for (int c = 0; c < 4; ++c) {
            // The distance is Euclidean: with tolerance 1.5 an offset of (1, 1) passes at 1.41,
            // while (1.5, 0.5) fails at 1.58. Corners are paired by index, so a marker with
            // rotated corner order fails too.
            const double d = cv::norm(markers[i][c] - placed[i].corners[c]);
            if (d > tolerance) diff << " id " << placed[i].id << " corner " << c << " off by " << d << " px;";
        }
    }
    return diff.str();
}

int maxRedness(const cv::Mat& bgr) {
    CV_Assert(bgr.type() == CV_8UC3);
    // -255 is the lowest possible value (red 0 beside a 255), and it is also the result for an
    // empty image.
    int best = -255;
    for (int r = 0; r < bgr.rows; ++r)
        for (int c = 0; c < bgr.cols; ++c) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(r, c);
            best = std::max(best, int(p[2]) - std::max(int(p[0]), int(p[1])));
        }
    return best;
}

double meanAbsDiff(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    const cv::Scalar m = cv::mean(d);
    // cv::mean leaves unused channels at 0, so the sum works for one to four channels. A BGR pair
    // differing by 3 in blue alone gives 3 / 3 = 1.
    return (m[0] + m[1] + m[2] + m[3]) / a.channels();
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmo-app-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so path_ may be taken from the buffer only
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

WorkingDirectory::WorkingDirectory(const std::string& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

WorkingDirectory::~WorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

// A file that cannot be opened gives an empty string, just like an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Child::Child(const std::vector<std::string>& argv, const std::string& workDir, const std::string& stdoutFile,
             const std::string& stderrFile, const std::vector<std::string>& envChanges) {
    // The pointers borrow the strings of argv, and execvp needs the closing null.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Child: only async-signal-safe calls plus exec from here on.
        for (const auto& change : envChanges) {
            const size_t eq = change.find('=');
            if (eq == std::string::npos)
                unsetenv(change.c_str());
            else
                setenv(change.substr(0, eq).c_str(), change.substr(eq + 1).c_str(), 1);
        }
        // The output files are opened before chdir, so relative names refer to the parent's
        // working directory, whereas a relative program path is resolved from workDir.
        const int out = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || chdir(workDir.c_str()) != 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, STDIN_FILENO);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. 127 means the
        // exec failed, 126 above that the setup failed.
        _exit(127);
    }
}

Child::~Child() {
    // A child already reaped must not be signalled, since its pid may belong to another process by
    // now.
    if (!finished()) {
        kill(pid_, SIGKILL);
        int ignored;
        waitpid(pid_, &ignored, 0);
    }
}

bool Child::finished() {
    // A child can be reaped only once, so the stored status answers later calls. Exit code 3 is
    // kept as 3, death by SIGKILL (9) as 137.
    if (status_ >= 0) return true;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}

bool Child::waitFor(std::chrono::milliseconds timeout) {
    return pollUntil([this] { return finished(); }, timeout);
}

RunResult runToEnd(const std::vector<std::string>& argv, const std::string& workDir,
                   const std::vector<std::string>& envChanges, std::chrono::milliseconds timeout) {
    ScratchDir logs;
    RunResult result;
    {
        // The inner block destroys the child, killing it after a time-out, before its files are
        // read; status then stays -1.
        Child child(argv, workDir, logs.file("out"), logs.file("err"), envChanges);
        if (child.waitFor(timeout)) result.status = child.exitStatus();
    }
    result.out = readFile(logs.file("out"));
    result.err = readFile(logs.file("err"));
    return result;
}

}  // namespace velmo_app_test
