#include "detect_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "decoder_noise.h"
#include "detect_options.h"
#include "detector.h"
#include "frame_clock.h"
#include "threads.h"
#include "tracker.h"
#include "inputs.h"
#include "ordered_output.h"
#include "pictures.h"
#include "printing.h"
#include "progress.h"
#include "records.h"
#include "report.h"
#include "staged_file.h"

namespace velmo_cli {

namespace {

const char* const kTool = "velmo";

// Set by the signal handler and polled by every stream loop before its next frame. The handler
// does nothing but this store, as little else is permitted inside a signal handler.
std::atomic<bool> gStopRequested{false};
extern "C" void requestStop(int) { gStopRequested = true; }

// What every job shares: the detector, the pose adapter, the output and the pictures.
struct Run {
    const DetectSettings& settings;
    velmo::Detector detector;
    const PoseAdapter& poses;
    OrderedOutput& output;
    Progress& progress;
    std::ostream* out;     // JSON Lines or CSV, or
    Recording* recording;  // the MCAP recording
    RunReport* runReport;  // the --report page, or null
    Recording* live;       // the live stream, beside any of them
    std::atomic<int> failures{0};
    std::atomic<long long> frames{0}, markers{0};

    // The format of the frames on an image channel, or "".
    std::string frameFormat() const {
        if (!recording && !live) return "";
        return !settings.recording.images.empty() ? settings.recording.images : live ? "jpeg" : "";
    }

    // `image`: the frame for the recording's image channel, when it has one;
    // `picture`, `debug` and `seconds` for the report page.
    void report(size_t job, const FrameRecord& record, const std::string& image = "",
                const cv::Mat& picture = cv::Mat(), const velmo::DetectionDebug& debug = velmo::DetectionDebug(),
                double seconds = 0) {
        if (runReport) runReport->add(job, record, picture, debug, seconds);
        if (record.error.empty()) {
            ++frames;
            markers += static_cast<long long>(record.markers.size());
        } else {
            ++failures;
            // One write per line: jobs report at the same time.
            std::cerr << std::string(kTool) + ": " + record.source +
                             (record.time ? " frame " + std::to_string(record.frame) : "") + ": " + record.error + "\n";
        }
        if (live)
            output.write(job, [this, record, image] {
                live->add(record, image);
                return std::string();
            });
        if (recording) {
            output.write(job, [this, record, image] {
                recording->add(record, image);
                if (recording->failed()) gStopRequested = true;  // nothing more can be recorded
                return std::string();                            // its finish() reports the failure
            });
            return;
        }
        std::string text = settings.format == "csv" ? csvRows(record, poses.markerPoses()) : jsonLine(record);
        output.write(job, [this, text = std::move(text)] {
            errno = 0;
            *out << text;
            out->flush();
            return out->good() ? std::string() : errno != 0 ? std::string(std::strerror(errno)) : "write error";
        });
    }

    void savePicture(const std::string& path, const cv::Mat& picture) {
        bool written = false;
        errno = 0;
        try {
            written = cv::imwrite(path, picture);
        } catch (const cv::Exception&) {
        }
        if (!written) {
            ++failures;
            std::cerr << std::string(kTool) + ": cannot write " + path +
                             (errno ? std::string(": ") + std::strerror(errno) : "") + "\n";
        }
    }

    void savePictures(const FrameRecord& r, const cv::Mat& image, const velmo::DetectionDebug& debug, bool isVideo) {
        if (!settings.annotateDir.empty())
            savePicture(picturePath(settings.annotateDir, r.source, r.frame, isVideo, ".annotated"),
                        annotatedPicture(image, r.markers, r.poses, poses));
        // The same condition makes process ask for the debug data, so it has been filled whenever
        // it is drawn here.
        if (!settings.debugDir.empty()) {
            savePicture(picturePath(settings.debugDir, r.source, r.frame, isVideo, ".binary"),
                        candidatesPicture(image, r.markers, debug));
            savePicture(picturePath(settings.debugDir, r.source, r.frame, isVideo, ".cells"),
                        cellsPicture(image, r.markers, debug));
        }
    }

    // Detection (through `tracker`, a stream's, when tracking), poses and
    // pictures of one image or frame; a library error becomes the record's error.
    void process(size_t job, FrameRecord& r, const cv::Mat& image, bool isVideo, velmo::Tracker* tracker = nullptr) {
        r.size = image.size();
        std::string encoded;
        const auto start = std::chrono::steady_clock::now();
        velmo::DetectionDebug debug;
        try {
            cv::Mat grey;
            if (image.channels() == 1)
                grey = image;
            else
                cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
            const bool wantDebug = !settings.debugDir.empty() || runReport;
            if (tracker) {
                r.tracks = tracker->track(grey, *r.time);
                r.markers.assign(r.tracks.begin(), r.tracks.end());
            } else {
                r.markers = wantDebug ? detector.detect(grey, debug) : detector.detect(grey);
            }
            if (poses.active())
                r.poses = tracker ? poses.estimateTracked(image, r.tracks, *tracker) : poses.estimate(image, r.markers);
            savePictures(r, image, debug, isVideo);
            if (!frameFormat().empty()) encoded = encodedFrame(image, frameFormat());
        } catch (const cv::Exception& e) {
            r.markers.clear();
            r.tracks.clear();
            r.error = velmo_tools::failureReason(e);
        } catch (const std::exception& e) {  // e.g. out of memory on a huge frame
            r.markers.clear();
            r.tracks.clear();
            r.error = e.what();
        }
        report(job, r, encoded, image, debug,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        progress.done();
    }

    // Whether anything but detection looks at the frame's pixels: pictures,
    // the report page, a recording's or stream's image channel.
    bool picturesWanted() const {
        return !settings.annotateDir.empty() || !settings.debugDir.empty() || runReport || !frameFormat().empty();
    }

    // A grey file is decoded grey, skipping the colour expansion and the grey
    // conversion back (the same pixels for less work: bench/cli_throughput.sh);
    // expanded only when a picture is drawn from it, as the colour decoder would.
    cv::Mat readImage(const std::string& path) const {
        if (!velmo_app::storedAsEightBitGrey(path)) return cv::imread(path, cv::IMREAD_COLOR);
        cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
        if (grey.empty() || !picturesWanted()) return grey;
        cv::Mat colour;
        cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
        return colour;
    }

    void processImage(size_t job, const Source& source) {
        FrameRecord r;
        r.source = source.name;
        const std::string oversize = velmo_app::oversizeReason(source.name, settings.maxPixels);
        cv::Mat image;
        if (!oversize.empty()) {
            r.error = "the image is larger than the limit; " + oversize + " (--max-pixels raises it)";
        } else if (const std::string cut = velmo_app::cutShortReason(source.name); !cut.empty()) {
            r.error = "cannot read the image: " + cut;
        } else {
            try {
                image = readImage(source.name);
                if (image.empty()) r.error = "cannot read the image (damaged, cut short, or in a format not read here)";
            } catch (const cv::Exception& e) {
                r.error = "cannot read the image: " + velmo_tools::failureReason(e);
            } catch (const std::exception& e) {
                r.error = std::string("cannot read the image: ") + e.what();
            }
        }
        if (!r.error.empty()) {
            report(job, r);
            progress.done();
            return;
        }
        process(job, r, image, false);
    }

    // Returns null when the source does not open, whether OpenCV threw or just reported it;
    // otherwise the caller owns the capture.
    std::unique_ptr<cv::VideoCapture> open(const Source& source) {
        auto capture = std::make_unique<cv::VideoCapture>();
        try {
            if (source.kind == SourceKind::Camera)
                capture->open(source.camera);
            else
                capture->open(source.name);
        } catch (const std::exception&) {  // a capture that throws is one that did not open
        }
        if (!capture->isOpened()) return nullptr;
        return capture;
    }

    void processStream(size_t job, const Source& source) {
        const bool camera = source.kind == SourceKind::Camera;
        std::unique_ptr<cv::VideoCapture> capture = open(source);
        if (!capture) {
            FrameRecord r;
            r.source = source.name;
            r.error = camera ? "cannot open the camera" : "cannot open as an image or a video";
            report(job, r);
            return;
        }
        // The container's frame size, checked before the first frame is decoded.
        const double width = capture->get(cv::CAP_PROP_FRAME_WIDTH), height = capture->get(cv::CAP_PROP_FRAME_HEIGHT);
        if (width > 0 && height > 0 && width * height > static_cast<double>(settings.maxPixels)) {
            FrameRecord r;
            r.source = source.name;
            r.error = "the frames are " + std::to_string(static_cast<long long>(width)) + " x " +
                      std::to_string(static_cast<long long>(height)) +
                      " pixels, larger than the pixel limit (--max-pixels raises it)";
            report(job, r);
            return;
        }
        // The container's frame count (0 when it does not say).
        const long long announced =
            camera ? 0 : std::max(0LL, static_cast<long long>(capture->get(cv::CAP_PROP_FRAME_COUNT)));
        if (camera)
            progress.openEnded();
        else if (announced > 0)
            progress.addToTotal((announced + settings.every - 1) / settings.every);
        const auto start = std::chrono::steady_clock::now();
        // One tracker per stream, fed its frames in order.
        std::optional<velmo::Tracker> tracker;
        if (settings.track) {
            velmo::TrackerOptions trackerOptions;
            trackerOptions.fullSearchEvery = settings.fullEvery;
            tracker.emplace(detector.options(), trackerOptions);
        }
        double lastTime = 0;
        FrameClock clock(capture->get(cv::CAP_PROP_FPS));
        cv::Mat frame;
        long long framesRead = 0;
        for (long long index = 0; !gStopRequested; ++index) {
            const bool wanted = index % settings.every == 0;
            bool got = false;
            try {
                got = wanted ? capture->read(frame) : capture->grab();
            } catch (const std::exception&) {  // a read that throws ends the stream like a failed one
            }
            if (!got) break;
            ++framesRead;
            if (!wanted || frame.empty()) continue;
            FrameRecord r;
            r.source = source.name;
            r.frame = index;
            r.time = camera ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                            : clock.secondsOf(index, capture->get(cv::CAP_PROP_POS_MSEC));
            const uint64_t pixels = uint64_t(frame.cols) * uint64_t(frame.rows);
            if (pixels > settings.maxPixels) {
                r.error = "the frame is larger than the pixel limit (--max-pixels raises it)";
                report(job, r);
                return;
            }
            // A container whose positions step back does not stop the tracker.
            if (tracker) r.time = lastTime = std::max(*r.time, lastTime);
            // Played live, a video comes at its frame rate, as from a camera.
            if (live && !camera)
                std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(*r.time)));
            process(job, r, frame, true, tracker ? &*tracker : nullptr);
        }
        // A stream that opens but gives nothing would otherwise leave no trace.
        if (framesRead == 0 && !gStopRequested) {
            FrameRecord r;
            r.source = source.name;
            r.error = camera ? "the camera gave no frame" : "no frame could be read from the video";
            report(job, r);
        } else if (framesRead < announced && !gStopRequested) {
            // The decoders end a cut file quietly, as if it were complete.
            FrameRecord r;
            r.source = source.name;
            r.error = "the video ends after " + std::to_string(framesRead) + " of its " + std::to_string(announced) +
                      " frames: the file is cut short or damaged";
            report(job, r);
        }
    }

    void processSource(size_t job, const Source& source) {
        if (recording || live) {
            std::optional<uint64_t> opened;
            if (source.kind == SourceKind::Camera)
                opened = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
            output.write(job, [this, opened] {
                for (Recording* r : {recording, live})
                    if (r) r->beginSource(opened);
                return std::string();
            });
        }
        switch (source.kind) {
            case SourceKind::Image:
                processImage(job, source);
                break;
            case SourceKind::Video:
            case SourceKind::Camera:
                processStream(job, source);
                break;
            case SourceKind::Unusable: {
                FrameRecord r;
                r.source = source.name;
                r.error = source.error;
                report(job, r);
                break;
            }
        }
        output.finish(job);
    }
};

// Folders for pictures exist before any job writes to them.
std::string makeFolder(const std::string& folder) {
    // An empty name means that the option was not given, and an empty result means success. The
    // return value of create_directories is not used because it is false for a folder that already
    // exists.
    if (folder.empty()) return "";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) return "cannot make the folder " + folder + ": " + ec.message();
    return "";
}

int detectAll(std::string& writeFailure, const DetectSettings& s, const velmo::DetectorOptions& options,
              const PoseAdapter& poses, const std::vector<Source>& sources, int jobs, std::ostream* out,
              Recording* recording, Recording* live) {
    const auto start = std::chrono::steady_clock::now();
    const bool terminal = ::isatty(STDERR_FILENO);
    const DecoderNoiseGuard quietDecoders;
    std::unique_ptr<RunReport> runReport;
    if (!s.reportDir.empty()) runReport = std::make_unique<RunReport>(s.reportDir);
    // A camera runs until Ctrl-C, which then ends the run normally.
    if (hasCamera(sources) || live) std::signal(SIGINT, requestStop);
    if (out && s.format == "csv") *out << csvHeader(poses.markerPoses());
    OrderedOutput output(sources.size());
    std::optional<Progress> progress;
    progress.emplace(!s.quiet && terminal, imageCount(sources));
    Run run{s, velmo::Detector(options), poses, output, *progress, out, recording, runReport.get(), live};

    std::atomic<size_t> next{0};
    const size_t ahead = 4 * static_cast<size_t>(jobs);
    auto worker = [&] {
        // The library's parallel loops take their team size from the calling
        // thread: each job keeps to its share of the cores.
        velmo::setThreadCount(options.threads);
        for (size_t job = next++; job < sources.size(); job = next++) {
            output.waitForTurn(job, ahead);
            run.processSource(job, sources[job]);
        }
    };
    std::vector<std::thread> workers;
    for (int i = 1; i < jobs; ++i) workers.emplace_back(worker);
    worker();
    for (std::thread& t : workers) t.join();
    writeFailure = output.failure();
    progress.reset();  // its last line before the summary

    RunTotals totals;
    totals.inputs = static_cast<long long>(sources.size());
    totals.frames = run.frames;
    totals.markers = run.markers;
    totals.errors = run.failures;
    totals.jobs = jobs;
    totals.threads = options.threads;
    totals.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (runReport) {
        const std::string problem = runReport->write(totals);
        if (!problem.empty()) {
            std::cerr << kTool << ": " << problem << '\n';
            ++run.failures;
            totals.errors = run.failures;
        }
    }
    if (!s.quiet) std::cerr << std::string(kTool) + ": " + summaryText(totals) + "\n";
    return run.failures > 0 ? 1 : 0;
}

// --format mcap: the recording is complete under its name only when every
// write succeeded.
int record(const DetectSettings& s, const velmo::DetectorOptions& options, const PoseAdapter& poses,
           const std::vector<Source>& sources, int jobs, Recording* live) {
    if (s.output == "-" && ::isatty(STDOUT_FILENO)) {
        std::cerr << kTool << ": --format mcap writes a binary file; -o FILE names it\n";
        return 2;
    }
    // A file-size limit fails the write (and the run) instead of killing the tool half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    std::optional<Recording> recording;
    try {
        recording.emplace(s.output, s.recording, poses);
    } catch (const McapWriteError& e) {
        std::cerr << kTool << ": " << e.what() << '\n';
        return 1;
    }
    std::string unused;  // the recording reports its own write failures
    const int status = detectAll(unused, s, options, poses, sources, jobs, nullptr, &*recording, live);
    const std::string problem = recording->finish();
    if (!problem.empty()) {
        std::cerr << kTool << ": " << problem << '\n';
        return 1;
    }
    return status;
}

}  // namespace

std::string detectVersionText() {
    return "velmo " + std::string(VELMO_VERSION) + "\nrecord schema " + std::to_string(kRecordSchemaVersion);
}

namespace {

// The records to their output (standard output, a file or a recording), and to `live`.
int detectTo(const DetectSettings& s, const velmo::DetectorOptions& options, const PoseAdapter& poses,
             const std::vector<Source>& sources, int jobs, Recording* live) {
    if (s.format == "mcap") return record(s, options, poses, sources, jobs, live);
    if (s.output == "-") {
        std::string failure;
        const int status = detectAll(failure, s, options, poses, sources, jobs, &std::cout, nullptr, live);
        // A full disk or a closed pipe shows here at the latest: the run
        // fails with the reason rather than ending as if all were written.
        errno = 0;
        std::cout.flush();
        if (failure.empty() && (!std::cout.good() || std::fflush(stdout) != 0 || std::ferror(stdout)))
            failure = errno != 0 ? std::strerror(errno) : "write error";
        if (!failure.empty()) {
            std::cerr << kTool << ": cannot write standard output: " << failure << '\n';
            return 1;
        }
        return status;
    }
    // The records go to a temporary file beside the output, renamed into
    // place when every one is written: a failed run leaves an earlier file as
    // it was and no partial record (a device such as /dev/full is written in place).
    std::string problem;
    StagedFile staged(s.output, problem);
    if (!problem.empty()) {
        std::cerr << kTool << ": cannot write " << s.output << ": " << problem << '\n';
        return 1;
    }
    std::string failure;
    const int status = detectAll(failure, s, options, poses, sources, jobs, &staged.stream(), nullptr, live);
    problem = failure.empty() ? staged.commit() : failure;
    if (!problem.empty()) {
        std::cerr << kTool << ": cannot write " << s.output << ": " << problem << '\n';
        return 1;
    }
    return status;
}

}  // namespace

int runDetect(const DetectSettings& s) {
    velmo::DetectorOptions options;
    std::optional<PoseAdapter> poses;
    std::vector<Source> sources;
    int jobs = 1;
    try {
        for (const CLI::Option* o : s.recording.options)
            if (o->count() > 0 && s.format != "mcap" && s.live.address.empty())
                throw velmo_tools::UsageError(o->get_name() + " is an option of --format mcap and --foxglove");
        for (const CLI::Option* o : s.liveOptions)
            if (o->count() > 0 && s.live.address.empty())
                throw velmo_tools::UsageError(o->get_name() + " is an option of --foxglove");
        if (!s.live.address.empty()) liveAddress(s.live.address);
        options = detectorOptions(s, 1);
        velmo::Detector check(options);  // names a bad option before any input is read
        poses.emplace(poseSettings(s, options));
        sources = expandInputs(s.inputs);
        jobs = jobCount(s, sources.size());
        options = detectorOptions(s, jobs);
    } catch (const velmo_tools::UsageError& e) {
        return velmo_tools::reportUsageError(kTool, e);
    } catch (const cv::Exception& e) {
        return velmo_tools::reportUsageError(kTool, velmo_tools::UsageError(velmo_tools::failureReason(e)));
    } catch (const std::exception& e) {
        std::cerr << kTool << ": " << e.what() << '\n';
        return 1;
    }
    for (const std::string& folder : {s.annotateDir, s.debugDir, s.reportDir.empty() ? "" : s.reportDir + "/images"}) {
        const std::string problem = makeFolder(folder);
        if (!problem.empty()) {
            std::cerr << kTool << ": " << problem << '\n';
            return 1;
        }
    }
    if (s.live.address.empty()) return detectTo(s, options, *poses, sources, jobs, nullptr);
    std::signal(SIGINT, requestStop);  // also while it waits for a client
    return serveLive(s.live, s.recording, *poses, gStopRequested,
                     [&](Recording* live) { return detectTo(s, options, *poses, sources, jobs, live); });
}

}  // namespace velmo_cli
