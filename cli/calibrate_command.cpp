/*
 * Calibrates a camera from detections of a marker board and writes the camera file, a per-view
 * report and, on request, a coverage picture. addCalibrateOptions binds the command line to a
 * CalibrationSettings, which runCalibration reads later. runCalibration wraps calibrate, turning
 * OpenCV exceptions and a failing output stream into exit status 1. calibrate checks options,
 * layout and output folder first, then takes its views either from one live camera or from a
 * ViewCollector that walks through all the inputs. Both ways solve with calibrateCamera and then
 * name the views, report them, write the result and report the camera, in that order. View i of
 * the input and view i of the calibration are the same view throughout.
 */
#include "calibrate_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "board.h"
#include "calibration.h"
#include "camerafile.h"
#include "detector.h"
#include "image_guard.h"
#include "inputs.h"
#include "live_calibration.h"
#include "pose.h"
#include "pose_adapter.h"
#include "option_checks.h"
#include "printing.h"

namespace velmo_cli {

namespace {

const char* const kTool = "velmo";

// One image or frame of the board and the board markers found in it.
struct View {
    std::string name;  ///< the source, with " frame N" for a video frame
    // May hold too few markers or none: the view is kept all the same, so that its index still
    // matches the calibration's views.
    std::vector<velmo::Detection> markers;
    /// For a view with too few board markers: the ids of all markers seen in it.
    std::vector<int> allIds;
};

// "3, 7, 10-14": ids in order, runs of three or more as ranges.
std::string idRanges(std::vector<int> ids) {
    // Sorting and dropping repeats first makes a run of consecutive ids show up as neighbours that
    // differ by exactly 1. The list is taken by value, so the caller's order is untouched.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::string text;
    for (size_t i = 0; i < ids.size();) {
        // After the loop below, ids[i] to ids[j] is the longest consecutive run starting at i. For
        // 3, 4, 8, 9, 10 the first run has j = i + 1 and is written "3, 4"; the second has j = i +
        // 2 and becomes "8-10". A lone id has j == i and gets no second part.
        size_t j = i;
        while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
        if (!text.empty()) text += ", ";
        text += std::to_string(ids[i]);
        if (j >= i + 2)
            text += "-" + std::to_string(ids[j]);
        else if (j == i + 1)
            text += ", " + std::to_string(ids[j]);
        i = j + 1;
    }
    return text;
}

// What the views with too few board markers showed instead: the likely
// mistake is a layout of another board.
std::string idsSeenHint(const std::vector<View>& views, const velmo::BoardConfiguration& board) {
    std::vector<int> seen, boardIds;
    for (const View& v : views) seen.insert(seen.end(), v.allIds.begin(), v.allIds.end());
    board.getIdList(boardIds, false);
    if (seen.empty()) return "no marker of any id was found in those views";
    // Counts distinct ids, since repeats across views are removed before the loop: id 5 seen in
    // twenty views counts once. Each comparison adds 0 or 1.
    int onBoard = 0;
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (int id : seen) onBoard += std::find(boardIds.begin(), boardIds.end(), id) != boardIds.end();
    return "those views show ids " + idRanges(seen) + ", " +
           (onBoard == 0 ? std::string("none") : std::to_string(onBoard)) + " of them among the layout's ids " +
           idRanges(boardIds) + " (the layout of another board?)";
}

// Reads the views of every input; what cannot be read is told on standard
// error and counted, and the rest goes on.
class ViewCollector {
public:
    // `every` must be at least 1, because frame indices are taken modulo it; the check on --every
    // ensures that. The main detector accepts the layout's ids alone, so the size of its result is
    // the number of board markers and can be compared with `minMarkers` directly.
    ViewCollector(const velmo::BoardConfiguration& board, int every, int minMarkers)
        : every_(every), minMarkers_(minMarkers) {
        velmo::DetectorOptions options;
        board.getIdList(options.allowedIds, false);
        detector_ = std::make_unique<velmo::Detector>(options);
    }

    void collect(const Source& source) {
        switch (source.kind) {
            case SourceKind::Image:
                collectImage(source.name);
                break;
            case SourceKind::Video:
                collectVideo(source.name);
                break;
            // Reached when a camera is given beside other inputs; a camera as the sole input goes
            // to calibrateLive before a collector exists.
            case SourceKind::Camera:
                fail(source.name, "a camera is calibrated alone: give camera:N as the only input");
                break;
            case SourceKind::Unusable:
                fail(source.name, source.error);
                break;
        }
    }

    const std::vector<View>& views() const { return views_; }
    cv::Size imageSize() const { return size_; }
    int failures() const { return failures_; }

private:
    // Each call raises the count that makes the run end with status 1, even if the remaining views
    // give a calibration.
    void fail(const std::string& name, const std::string& reason) {
        ++failures_;
        std::cerr << std::string(kTool) + ": " + name + ": " + reason + "\n";
    }

    // Detects the markers of one image and stores them as a view. The first image to arrive fixes
    // the size for the whole run, whether or not it shows a marker; later ones of another size are
    // counted as failures and skipped.
    void add(const std::string& name, const cv::Mat& image) {
        if (size_.empty()) size_ = image.size();
        if (image.size() != size_) {
            std::ostringstream reason;
            reason << "left out: " << image.cols << " x " << image.rows << " pixels, the first view has " << size_.width
                   << " x " << size_.height << " (one calibration is for one image size)";
            fail(name, reason.str());
            return;
        }
        // A single-channel image is shared, not copied. That is enough even though collectVideo
        // reuses its frame buffer, because the views keep detections and no pixels.
        cv::Mat grey;
        if (image.channels() == 1)
            grey = image;
        else
            cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        // The default edge corners lie on the printed edge, where the layout's corners are.
        views_.push_back(View{name, detector_->detect(grey), {}});
        // A view short of board markers is looked at again for any id, to say what it shows.
        if (views_.back().markers.size() < static_cast<size_t>(minMarkers_))
            for (const velmo::Detection& d : anyId_.detect(grey)) views_.back().allIds.push_back(d.id);
    }

    // The pixel limit is checked on the file before imread, so that an oversized image is refused
    // without being decoded into memory.
    void collectImage(const std::string& path) {
        const std::string oversize = velmo_app::oversizeReason(path, velmo_app::kDefaultMaxImagePixels);
        if (!oversize.empty()) return fail(path, "the image is larger than the limit; " + oversize);
        const std::string cut = velmo_app::cutShortReason(path);
        if (!cut.empty()) return fail(path, "cannot read the image: " + cut);
        // Stays empty if imread throws as well as if it returns nothing, so the one test after the
        // try block covers both.
        cv::Mat image;
        try {
            image = cv::imread(path, cv::IMREAD_COLOR);
        } catch (const cv::Exception&) {
        }
        if (image.empty()) return fail(path, "cannot read the image");
        add(path, image);
    }

    // Adds every Nth frame, starting with the first: with every_ = 10 these are frames 0, 10, 20
    // and so on. Views added before a later failure stay in the collection.
    void collectVideo(const std::string& path) {
        cv::VideoCapture capture;
        try {
            capture.open(path);
        } catch (const std::exception&) {  // a capture that throws is one that did not open
        }
        if (!capture.isOpened()) return fail(path, "cannot open as an image or a video");
        cv::Mat frame;
        long long framesRead = 0;
        for (long long index = 0;; ++index) {
            const bool wanted = index % every_ == 0;
            bool got = false;
            try {
                // grab moves on by one frame without handing out its image, which is all a skipped
                // frame needs. It must still be called, or the next read would return the wrong
                // frame.
                got = wanted ? capture.read(frame) : capture.grab();
            } catch (const std::exception&) {
            }
            // The end of the video and a throwing read both leave `got` false and end the loop.
            if (!got) break;
            // Counts skipped and empty frames too: it tells a video that opened but gave nothing
            // from one that had frames.
            ++framesRead;
            if (!wanted || frame.empty()) continue;
            // Widened before multiplying, so that the product of two ints cannot overflow.
            if (uint64_t(frame.cols) * uint64_t(frame.rows) > velmo_app::kDefaultMaxImagePixels)
                return fail(path, "the frames are larger than the pixel limit");
            add(path + " frame " + std::to_string(index), frame);
        }
        if (framesRead == 0) fail(path, "no frame could be read from the video");
    }

    int every_;
    std::unique_ptr<velmo::Detector> detector_;
    std::vector<View> views_;
    int minMarkers_;
    // Default options, without the board's id list, so it can report markers of another board.
    velmo::Detector anyId_;
    // Empty until the first image arrives, which add uses as the sign to set it.
    cv::Size size_;
    int failures_ = 0;
};

// Formats in a stream of its own, so that std::fixed and the precision do not stick to the
// report's stream and change the numbers printed after it.
std::string fixed(double v, int digits) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(digits) << v;
    return s.str();
}

std::string idList(const std::vector<int>& ids) {
    std::string text;
    for (int id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

// Needs `c.views` to have an entry for each of `views`, in the same order.
void reportViews(const std::vector<View>& views, const velmo::Calibration& c, std::ostream& out) {
    for (size_t i = 0; i < views.size(); ++i) {
        const velmo::CalibrationView& v = c.views[i];
        out << views[i].name << ": ";
        if (v.used) {
            // Each marker gives four corners: 48 corners are reported as 12 markers.
            out << v.corners / 4 << " markers, RMS " << fixed(v.rmsError, 3) << " px";
            if (!v.rejectedIds.empty()) out << ", left out as outliers: " << idList(v.rejectedIds);
        } else {
            out << "not used, " << v.dropReason;
        }
        out << '\n';
    }
}

int usedViews(const velmo::Calibration& c) {
    int used = 0;
    for (const velmo::CalibrationView& v : c.views) used += v.used;
    return used;
}

// Says "wrote", so it must run after writeResult has returned.
void reportCamera(const std::string& path, const velmo::Calibration& c, std::ostream& out) {
    const cv::Matx33d& K = c.camera.matrix;
    out << "RMS reprojection error " << fixed(c.rmsError, 3) << " px; " << usedViews(c) << " of " << c.views.size()
        << " views used\n"
        << "wrote " << path << ": " << c.camera.imageSize.width << " x " << c.camera.imageSize.height << ", fx "
        << fixed(K(0, 0), 2) << " fy " << fixed(K(1, 1), 2) << " cx " << fixed(K(0, 2), 2) << " cy "
        << fixed(K(1, 2), 2) << ", " << c.camera.distortion.size() << " distortion coefficients\n";
    for (const velmo::CalibrationParameter& p : c.parameters)
        out << "  " << p.name << " " << p.value << (p.stdDev > 0 ? " +- " + std::to_string(p.stdDev) : " (fixed)")
            << '\n';
    const velmo::CalibrationCoverage& v = c.coverage;
    out << "coverage: corners per cell of a " << v.grid.width << " x " << v.grid.height << " grid:\n";
    for (int r = 0; r < v.grid.height; ++r) {
        out << " ";
        // The cells are stored row by row: in a grid 8 wide, row 2, column 3 is element 2 * 8 + 3
        // = 19. The width has to be set again for each number, as a stream drops it after one
        // output.
        for (int col = 0; col < v.grid.width; ++col) out << std::setw(6) << v.cornersPerCell[r * v.grid.width + col];
        out << '\n';
    }
    // The sizes are shares of the image width, so 0.05 prints as 5.0 %.
    out << "  marker sizes " << fixed(100 * v.minMarkerSize, 1) << " to " << fixed(100 * v.maxMarkerSize, 1)
        << " % of the image width, tilts " << fixed(v.minTilt, 1) << " to " << fixed(v.maxTilt, 1) << " degrees\n"
        << "  " << v.advice << '\n';
}

// The calibration options of the command line.
velmo::CalibrationOptions optionsOf(const CalibrationSettings& s) {
    velmo::CalibrationOptions o;
    // OpenCV's fisheye calibration has its own set of flags with other bit values. This branch
    // therefore returns before the pinhole flags are added, and refuses options that it has no use
    // for here instead of ignoring them.
    if (s.model == "fisheye") {
        o.model = velmo::LensModel::Fisheye;
        if (s.fixK3 || s.fixAspect || s.zeroTangent)
            throw velmo_tools::UsageError(
                "--fix-k3, --fix-aspect and --zero-tangent are for the pinhole and rational models");
        if (s.fixPrincipalPoint) o.flags |= cv::fisheye::CALIB_FIX_PRINCIPAL_POINT;
        return o;
    }
    if (s.model == "rational") o.flags |= cv::CALIB_RATIONAL_MODEL;
    if (s.fixK3) o.flags |= cv::CALIB_FIX_K3;
    if (s.fixAspect) o.flags |= cv::CALIB_FIX_ASPECT_RATIO;
    if (s.zeroTangent) o.flags |= cv::CALIB_ZERO_TANGENT_DIST;
    if (s.fixPrincipalPoint) o.flags |= cv::CALIB_FIX_PRINCIPAL_POINT;
    return o;
}

// The opencv layout is given the whole calibration, including the view names, so callers fill
// those in first. The other formats get the camera alone.
void writeResult(const CalibrationSettings& s, const velmo::Calibration& c) {
    if (s.format == "opencv") {
        velmo::saveCalibration(s.output, c);
    } else {
        velmo::CameraEntry entry;
        entry.camera = c.camera;
        velmo::writeCameraFile(s.output, {entry}, velmo::cameraFileFormatNamed(s.format));
    }
    // imwrite can report failure by returning false; that is turned into an exception so that it
    // reaches the same handler in runCalibration as the other write errors.
    if (!s.coverage.empty() && !cv::imwrite(s.coverage, velmo::drawCoverage(c)))
        throw cv::Exception(cv::Error::StsError, "cannot write the coverage picture " + s.coverage, "velmo calibrate",
                            __FILE__, __LINE__);
}

// The views chosen from a camera's frames as they add coverage.
int calibrateLive(const CalibrationSettings& s, const Source& camera, const velmo::BoardConfiguration& board,
                  const velmo::CalibrationOptions& options, std::ostream& out) {
    LiveViews live;
    try {
        live = collectLiveViews(camera.camera, camera.name, board, options, out);
    } catch (const std::runtime_error& e) {
        // Covers std::runtime_error from the collection. A cv::Exception is not one of these and
        // passes on to runCalibration, as do those of the solver below.
        std::cerr << kTool << ": " << e.what() << "; nothing written\n";
        return 1;
    }
    if (live.cancelled) {
        std::cerr << kTool << ": quit before solving; nothing written\n";
        return 1;
    }
    std::vector<View> views;
    // Names and detections come as two parallel lists; joining them lets reportViews serve live
    // and file input alike.
    for (size_t i = 0; i < live.views.size(); ++i) views.push_back(View{live.names[i], live.views[i], {}});
    velmo::Calibration c = velmo::calibrateCamera(live.views, board, live.imageSize, options);
    for (size_t i = 0; i < c.views.size(); ++i) c.views[i].name = views[i].name;
    reportViews(views, c, out);
    writeResult(s, c);
    reportCamera(s.output, c, out);
    return 0;
}

int calibrate(const CalibrationSettings& s, std::ostream& out) {
    // Optional so that the board can be constructed inside the try block and still be used after
    // it.
    std::optional<velmo::BoardConfiguration> board;
    velmo::CalibrationOptions options;
    std::vector<Source> sources;
    try {
        options = optionsOf(s);
        board.emplace(s.layoutFile);
        // Has to follow the assignment from optionsOf, which replaces the whole options object and
        // would wipe the scale.
        options.metresPerPixel = layoutScale(*board, s.layoutFile, s.boardScale, "--board-scale");
        sources = expandInputs(s.inputs);
    } catch (const velmo_tools::UsageError& e) {
        return velmo_tools::reportUsageError(kTool, e);
    } catch (const cv::Exception& e) {
        std::cerr << kTool << ": " << velmo_tools::failureReason(e) << '\n';
        return 1;
    }
    // Told before the views are read, which may take long for a video.
    const std::filesystem::path folder = std::filesystem::path(s.output).parent_path();
    // A bare file name such as "cam.yml" has an empty parent path and means the current folder;
    // is_directory would be false for the empty path, so it is not asked.
    if (!folder.empty() && !std::filesystem::is_directory(folder)) {
        std::cerr << kTool << ": cannot write " << s.output << ": no folder " << folder.string() << '\n';
        return 1;
    }
    if (sources.size() == 1 && sources[0].kind == SourceKind::Camera)
        return calibrateLive(s, sources[0], *board, options, out);
    ViewCollector collector(*board, s.every, options.minMarkersPerView);
    for (const Source& source : sources) collector.collect(source);
    // True when no input gave a single image. Views without markers do count here and go on to the
    // solver.
    if (collector.views().empty()) {
        std::cerr << kTool << ": no view of the board could be read; nothing written\n";
        return 1;
    }
    std::vector<std::vector<velmo::Detection>> detections;
    for (const View& v : collector.views()) detections.push_back(v.markers);
    std::optional<velmo::Calibration> calibrated;
    try {
        calibrated = velmo::calibrateCamera(detections, *board, collector.imageSize(), options);
    } catch (const cv::Exception& e) {
        // The hint about seen ids is added if at least one view fell short of the minimum, as
        // those are the views whose allIds were collected.
        size_t usable = 0;
        for (const View& v : collector.views()) usable += v.markers.size() >= size_t(options.minMarkersPerView);
        std::cerr << kTool << ": " << velmo_tools::failureReason(e)
                  << (usable < collector.views().size() ? "; " + idsSeenHint(collector.views(), *board) : "")
                  << "; nothing written\n";
        return 1;
    }
    velmo::Calibration& c = *calibrated;
    // The solver is handed detections without names, so these are filled in before the calibration
    // is written.
    for (size_t i = 0; i < c.views.size(); ++i) c.views[i].name = collector.views()[i].name;
    reportViews(collector.views(), c, out);
    writeResult(s, c);
    reportCamera(s.output, c, out);
    // A skipped input or frame gives status 1 although the camera file has been written from the
    // rest.
    return collector.failures() > 0 ? 1 : 0;
}

}  // namespace

// The options keep references to the fields of `s`, so it must outlive the parsing. Defaults shown
// in the help are captured from `s` during this call and must already be set in it.
void addCalibrateOptions(CLI::App& cmd, CalibrationSettings& s) {
    cmd.add_option("INPUT", s.inputs,
                   "images, folders (their images, recursively, in sorted order) or videos of "
                   "the printed board, all of one image size; or camera:N alone, whose "
                   "frames are kept as they add coverage")
        ->required();
    cmd.add_option("-L,--layout", s.layoutFile, "the board's layout file, as velmo board writes it (required)")
        ->required();
    cmd.add_option("-o,--output", s.output,
                   "camera file to write, XML for .xml and YAML otherwise (.yml), in the layout of OpenCV's "
                   "calibration sample (required)")
        ->required();
    cmd.add_option("--board-scale", s.boardScale,
                   "metres per pixel of a layout in pixels: the printed marker side in metres divided by its side "
                   "in pixels; required for such a layout, refused for one in metres (default: none)")
        ->check(positiveNumber());
    cmd.add_option("--every", s.every, "use every Nth frame of a video")
        ->check(wholeNumber(1, 1 << 30))
        ->capture_default_str();
    cmd.add_option("--model", s.model, "lens model: pinhole (5 coefficients), rational (8) or fisheye (4, equidistant)")
        ->check(CLI::IsMember({"pinhole", "rational", "fisheye"}))
        ->capture_default_str();
    cmd.add_flag("--fix-k3", s.fixK3, "keep k3 at 0");
    cmd.add_flag("--fix-aspect", s.fixAspect, "keep fx = fy (square pixels)");
    cmd.add_flag("--zero-tangent", s.zeroTangent, "keep the tangential coefficients p1, p2 at 0");
    cmd.add_flag("--fix-principal-point", s.fixPrincipalPoint, "keep the principal point at the image centre");
    // The names accepted here are the ones writeResult tells apart or passes to
    // cameraFileFormatNamed; a new format has to be added in both places.
    cmd.add_option("--format", s.format,
                   "layout of the output file: opencv (with the views, errors and deviations), "
                   "ros, kalibr or colmap")
        ->check(CLI::IsMember({"opencv", "ros", "kalibr", "colmap"}))
        ->capture_default_str();
    cmd.add_option("--coverage", s.coverage, "also write a picture of where the views put the corners (PNG)");
}

int runCalibration(const CalibrationSettings& s, std::ostream& out) {
    // Starts as failure, so that an exception caught below leaves it at 1.
    int status = 1;
    try {
        status = calibrate(s, out);
    } catch (const cv::Exception& e) {
        std::cerr << kTool << ": " << velmo_tools::failureReason(e) << "; nothing written\n";
    }
    // The report is the run's result too: a full disk or a closed pipe fails
    // the run with the reason (the camera file, written before, stays).
    errno = 0;
    // Buffered text may fail to be written only now. For std::cout the C stream underneath is
    // flushed and its error flag checked as well, since text can still wait there; other streams
    // are judged by their own state. errno is cleared beforehand so that an old value is not given
    // as the reason.
    out.flush();
    if (out.good() && (&out != &std::cout || (std::fflush(stdout) == 0 && !std::ferror(stdout)))) return status;
    std::cerr << kTool << ": cannot write standard output: " << (errno != 0 ? std::strerror(errno) : "write error")
              << '\n';
    return 1;
}

}  // namespace velmo_cli
