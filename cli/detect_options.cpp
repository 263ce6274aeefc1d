/*
 * Binds the command line of a detection run to a DetectSettings and works out from it the values
 * the run needs. addDetectOptions must come first, and the settings must stay in place through
 * parsing, because the parser writes into their fields by reference. After parsing, jobCount gives
 * the number of inputs handled at once, detectorOptions divides the cores by that number, and
 * poseSettings reads the detector options so made, because the corner outset depends on the corner
 * method that ended up in them.
 */
#include "detect_options.h"

#include <algorithm>
#include <map>
#include <thread>

#include "id_sets.h"
#include "option_checks.h"

namespace velmo_cli {

namespace {

// The keys must match the names accepted by --corners in addDetectOptions; a name let through
// there but missing here would make at() in detectorOptions throw std::out_of_range.
const std::map<std::string, velmo::CornerMethod> kCornerMethods = {{"none", velmo::CornerMethod::None},
                                                                   {"harris", velmo::CornerMethod::Harris},
                                                                   {"subpix", velmo::CornerMethod::Subpix},
                                                                   {"lines", velmo::CornerMethod::Lines},
                                                                   {"edges", velmo::CornerMethod::Edges}};

}  // namespace

// hardware_concurrency may return 0 when the count is unknown; the floor of 1 keeps later
// divisions and limits meaningful.
int coreCount() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Several inputs: one job per core (each detection on one thread) unless
// --jobs says otherwise; one input: one job on all the cores.
int jobCount(const DetectSettings& s, size_t inputs) {
    // An explicit count is used as it is, even above the number of inputs or cores.
    if (s.jobs > 0) return s.jobs;
    // On 8 cores, 3 inputs give 3 jobs and 20 inputs give 8. Zero inputs take the branch for one,
    // so the result is at least 1 and can serve as a divisor in detectorOptions.
    return inputs > 1 ? static_cast<int>(std::min<size_t>(coreCount(), inputs)) : 1;
}

// `jobs` must be at least 1, because it divides the core count when --threads is 0.
velmo::DetectorOptions detectorOptions(const DetectSettings& s, int jobs) {
    velmo::DetectorOptions o = s.classic ? velmo::DetectorOptions::classic() : velmo::DetectorOptions();
    // With --classic the preset's own side stands unless --min-side was really typed; the
    // settings' default of 12 would otherwise overwrite it. The value alone cannot show this, so
    // the option's count is asked. A null pointer, from settings that never went through
    // addDetectOptions, counts as not given.
    if (!s.classic || (s.minSideOption && s.minSideOption->count() > 0)) o.minMarkerSide = s.minSide;
    if (!s.classic || (s.cornersOption && s.cornersOption->count() > 0)) o.cornerMethod = kCornerMethods.at(s.corners);
    // The division rounds down: 8 cores and 3 jobs give 2 threads each, while 8 cores and 20 jobs
    // give 0, which is raised to 1.
    o.threads = s.threads > 0 ? s.threads : std::max(1, coreCount() / jobs);
    // A bad selection throws UsageError here, after parsing, because --ids is stored as plain text
    // with no check of its own.
    o.allowedIds = parseIdSelection(s.ids);
    return o;
}

// Line-fitted corners lie on the centres of the outermost dark pixels, half
// a pixel inside the printed edge; poses want the edge, or every distance
// comes out long by about one part in the marker's side in pixels.
PoseSettings poseSettings(const DetectSettings& s, const velmo::DetectorOptions& options) {
    // Works on a copy, so the settings stay unchanged; an outset already in s.pose is overwritten
    // either way.
    PoseSettings p = s.pose;
    // Reads the method from the finished options and not from s.corners: under --classic without
    // --corners the two can differ, and the outset has to fit the corners really produced.
    p.cornerOutset = options.cornerMethod == velmo::CornerMethod::Lines ? 0.5 : 0.0;
    return p;
}

// capture_default_str takes the text for the help from the field's value at this moment, so `s`
// must already hold its defaults. Call it once per settings object, as liveOptions is appended to
// and never cleared.
void addDetectOptions(CLI::App& cmd, DetectSettings& s) {
    cmd.add_option("INPUT", s.inputs,
                   "image files, folders (their images, recursively, in sorted order), video files, camera:N")
        ->required();
    cmd.add_option("-o,--output", s.output, "write the records to FILE instead of standard output (- for it)")
        ->capture_default_str();
    cmd.add_option("--format", s.format,
                   "json: one JSON object per image or frame (JSON Lines); csv: one row per marker; mcap: a "
                   "recording for robotics viewers (Foxglove), to the file of -o")
        ->check(CLI::IsMember({"json", "csv", "mcap"}))
        ->capture_default_str();
    // The option is kept as well as the value, so that detectorOptions can tell a typed 12 from
    // the default 12.
    s.minSideOption = cmd.add_option("--min-side", s.minSide,
                                     "smallest marker side sought, pixels of the input (a fraction of the larger "
                                     "image side when at most 1)")
                          ->check(positiveNumber())
                          ->capture_default_str();
    // Adding a method means extending this list, the help text and kCornerMethods together.
    s.cornersOption = cmd.add_option("--corners", s.corners, "corner placement: none, harris, subpix, lines or edges")
                          ->check(CLI::IsMember({"none", "harris", "subpix", "lines", "edges"}))
                          ->capture_default_str();
    cmd.add_option("--ids", s.ids,
                   "ids that may be reported: all, separated3, separated5 (mirror-safe ids apart by 3 or 5 cells, "
                   "from each other and from their mirror images), or a list like 3,7,100-199")
        ->capture_default_str();
    cmd.add_flag("--classic", s.classic,
                 "the classic detector's settings (marker sides 4 % to 50 % of the image); --min-side and "
                 "--corners still apply when given (default: off)");
    cmd.add_option("--threads", s.threads, "threads inside each detection; 0: the cores divided among the jobs")
        ->check(wholeNumber(0, 4096, "NONNEGATIVE"))
        ->capture_default_str();
    cmd.add_option("-j,--jobs", s.jobs,
                   "inputs processed at once; records still come in input order; 0: one per core (each on one "
                   "thread) for several inputs, 1 for one")
        ->check(wholeNumber(0, 256))
        ->capture_default_str();
    // The lower bound of 1 rules out a step of 0; the upper one, 1 << 30, still fits a 32-bit int.
    cmd.add_option("--every", s.every, "process every Nth frame of a video or camera")
        ->check(wholeNumber(1, 1 << 30))
        ->capture_default_str();
    // The pointer is kept for the rules below: --full-every requires this flag, while --debug and
    // --report cannot be combined with it.
    CLI::Option* track =
        cmd.add_flag("--track", s.track,
                     "follow the markers of videos and cameras from frame to frame, searching near each marker's "
                     "predicted place and the whole frame every --full-every frames; records gain each marker's "
                     "track, age and found_by (default: off)");
    // needs() looks at whether the option was typed, so the default of 30 does not demand --track,
    // but a typed --full-every 30 does.
    cmd.add_option("--full-every", s.fullEvery,
                   "with --track, frames from one search of the whole frame to the next: new markers appear within "
                   "this many frames")
        ->check(CLI::Range(1, 1000000))
        ->needs(track)
        ->capture_default_str();
    cmd.add_option("--annotate", s.annotateDir,
                   "write each image or frame to DIR with its markers, ids and (with a camera) axes drawn "
                   "(default: none)");
    cmd.add_option("--debug", s.debugDir,
                   "write to DIR per image the binary image with all candidates (rejected in red) and the cells "
                   "read from each marker and candidate (default: none)")
        ->excludes(track);
    cmd.add_option("--report", s.reportDir,
                   "write a page of the run to DIR/index.html (opens from disk): a sortable table of the inputs, "
                   "each image with its markers and the candidates refused and why, histograms of marker sides, "
                   "margins and side-fit residuals (default: none)")
        ->excludes(track);
    cmd.add_option("--max-pixels", s.maxPixels, "refuse images and frames of more pixels than this")
        ->check(positiveNumber())
        ->capture_default_str();
    cmd.add_option("--camera", s.pose.cameraFile,
                   "camera file (YAML/XML, as velmo calibrate writes it) of the images, for marker poses with "
                   "--marker-size and the board pose with --board; scaled to images of another size with the same "
                   "aspect ratio (default: none)");
    cmd.add_option("--marker-size", s.pose.markerSize,
                   "printed marker side in metres (the black square), for marker poses; needs --camera "
                   "(default: none)")
        ->check(positiveNumber());
    cmd.add_option("--board", s.pose.boardFile,
                   "board layout file (as velmo board writes it), for the board pose; needs --camera (default: none)");
    cmd.add_option("--board-scale", s.pose.boardScale,
                   "metres per pixel of a --board layout in pixels: the printed marker side in metres divided by "
                   "its side in pixels; required for such a layout, refused for one in metres (default: none)")
        ->check(positiveNumber());
    cmd.add_flag("-q,--quiet", s.quiet,
                 "no progress line (it is shown only when standard error is a terminal) and no closing summary "
                 "(default: off)");
    addRecordingOptions(cmd, s.recording);
    cmd.add_option("--foxglove", s.live.address,
                   "serve the channels of --format mcap live to Foxglove (WebSocket) on [HOST:]PORT, HOST "
                   "127.0.0.1 unless given, port 0 for any free one; with the frames as jpeg unless --mcap-images "
                   "says png; videos play at their frame rate (default: none)");
    // The options themselves are collected, not their values: an explicit --foxglove-queue equal
    // to the default could not be recognised from the field, but its count shows it.
    s.liveOptions.push_back(cmd.add_flag("--foxglove-wait", s.live.wait,
                                         "read the inputs only once a client has subscribed to a channel "
                                         "(default: off)"));
    // The limit is written 1ll because shifting a 32-bit int by 40 would be undefined.
    s.liveOptions.push_back(cmd.add_option("--foxglove-queue", s.live.queueBytes,
                                           "bytes that may wait for one client; its messages beyond them are dropped")
                                ->check(wholeNumber(1, 1ll << 40))
                                ->capture_default_str());
}

}  // namespace velmo_cli
