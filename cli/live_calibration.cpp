/*
 * Collects calibration views from a running camera until the user asks to solve or quits, the
 * views suffice or the frames end. Each frame is turned to grey, searched for the board's markers
 * and offered to a selector, which decides whether to keep it. The selector's coverage drives both
 * the printed advice and the tinted preview. Ctrl-C reaches the loop through a global flag, so
 * only one collection can run at a time.
 */
#include "live_calibration.h"

#include <atomic>
#include <csignal>
#include <memory>
#include <stdexcept>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "image_guard.h"

namespace velmo_cli {

namespace {

// The handler does nothing but set this flag; the loop tests it between frames, so the frame in
// hand is finished first.
std::atomic<bool> gSolveRequested{false};
extern "C" void requestSolve(int) { gSolveRequested = true; }

const char* const kWindow = "velmo calibrate";

enum class Key { None, Solve, Quit };

// The frame with the markers found outlined, the grid cells without corners
// tinted red, and the advice.
cv::Mat picture(const cv::Mat& frame, const std::vector<velmo::Detection>& found,
                const velmo::CalibrationCoverage& coverage, size_t kept) {
    // The overlays need three channels, and drawing goes to a copy so that the camera frame keeps
    // its pixels.
    cv::Mat shown;
    if (frame.channels() == 1)
        cv::cvtColor(frame, shown, cv::COLOR_GRAY2BGR);
    else
        shown = frame.clone();
    const cv::Size g = coverage.grid;
    for (int r = 0; r < g.height; ++r)
        for (int c = 0; c < g.width; ++c) {
            // Cells are stored row by row. With no counts at all nothing is tinted.
            if (coverage.cornersPerCell.empty() || coverage.cornersPerCell[r * g.width + c] > 0) continue;
            // Integer division rounds down: 640 pixels in 9 columns give cells 71 wide, the last
            // starting at 568 and ending one pixel short of the edge.
            const cv::Rect cell(c * shown.cols / g.width, r * shown.rows / g.height, shown.cols / g.width,
                                shown.rows / g.height);
            cv::Mat part = shown(cell & cv::Rect(cv::Point(), shown.size()));
            // `part` shares its pixels with `shown`, so the blend lands in the picture itself.
            cv::addWeighted(part, 0.7, cv::Mat(part.size(), part.type(), cv::Scalar(0, 0, 255)), 0.3, 0, part);
        }
    for (const velmo::Detection& d : found) {
        std::vector<cv::Point> outline;
        for (const cv::Point2f& p : d.corners) outline.emplace_back(cvRound(p.x), cvRound(p.y));
        cv::polylines(shown, outline, true, cv::Scalar(0, 255, 0), 2, cv::LINE_AA);
    }
    const std::string line = std::to_string(kept) + " views: " + coverage.advice;
    // The thick black text under the thin white one keeps the line readable on light and dark
    // frames.
    cv::putText(shown, line, {10, 24}, cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 3, cv::LINE_AA);
    cv::putText(shown, line, {10, 24}, cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
    return shown;
}

Key shownAndKey(const cv::Mat& shown) {
    cv::imshow(kWindow, shown);
    // waitKey also lets the window process its events; without it the picture would not appear.
    // With no key pressed, -1 becomes 255 under the mask and matches nothing below.
    const int key = cv::waitKey(1) & 0xff;
    if (key == 'q' || key == 27) return Key::Quit;
    if (key == ' ' || key == 'c' || key == '\r' || key == '\n') return Key::Solve;
    return Key::None;
}

}  // namespace

LiveViews collectLiveViews(int index, const std::string& name, const velmo::BoardConfiguration& board,
                           const velmo::CalibrationOptions& options, std::ostream& out) {
    cv::VideoCapture capture;
    try {
        capture.open(index);
    } catch (const std::exception&) {  // a capture that throws is one that did not open
    }
    if (!capture.isOpened()) throw std::runtime_error(name + ": cannot open the camera");
    velmo::DetectorOptions detectorOptions;
    board.getIdList(detectorOptions.allowedIds, false);
    const velmo::Detector detector(detectorOptions);
    const bool display = velmo_app::displayAvailable();
    // Cleared before the handler is installed, so that a Ctrl-C from an earlier collection does
    // not end this one at once.
    gSolveRequested = false;
    const auto previous = std::signal(SIGINT, requestSolve);
    out << name << ": keeping the views that add coverage; "
        << (display ? "space, c or Enter solves, q quits" : "Ctrl-C solves") << '\n';

    LiveViews live;
    std::unique_ptr<velmo::CalibrationViewSelector> selector;
    cv::Mat frame, grey;
    for (long long frameIndex = 0; !gSolveRequested; ++frameIndex) {
        bool got = false;
        try {
            got = capture.read(frame);
        } catch (const std::exception&) {
        }
        if (!got || frame.empty()) break;
        // The image size is known only from the first frame, so the selector is made here; if it
        // is still null after the loop, no frame was read.
        if (!selector) {
            live.imageSize = frame.size();
            selector = std::make_unique<velmo::CalibrationViewSelector>(board, frame.size(), options);
        }
        // The views share one image size, so a frame of another size is skipped, though it still
        // counts in frameIndex.
        if (frame.size() != live.imageSize) continue;
        if (frame.channels() == 1)
            grey = frame;
        else
            cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        const std::vector<velmo::Detection> found = detector.detect(grey);
        if (selector->offer(found)) {
            live.names.push_back(name + " frame " + std::to_string(frameIndex));
            out << "kept view " << selector->views().size() << " (" << selector->views().back().size()
                << " markers): " << selector->coverage().advice << std::endl;
        }
        if (display) {
            const Key key = shownAndKey(picture(frame, found, selector->coverage(), selector->views().size()));
            // Both keys leave the loop, but only quitting marks the result as cancelled; the views
            // kept so far are returned in either case.
            if (key == Key::Quit) live.cancelled = true;
            if (key != Key::None) break;
        }
        if (selector->enough()) {
            out << "the views cover the image; solving\n";
            break;
        }
    }
    // Gives Ctrl-C back its earlier handling, so that it can act again once collection is over.
    std::signal(SIGINT, previous);
    if (display) cv::destroyAllWindows();
    if (!selector) throw std::runtime_error(name + ": no frame could be read from the camera");
    live.views = selector->views();
    return live;
}

}  // namespace velmo_cli
