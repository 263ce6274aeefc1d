// `velmo detect`: markers in images, folders, videos and cameras, as JSON
// Lines, CSV or an MCAP recording, with pictures and a live stream to
// Foxglove on request.
#ifndef VELMO_CLI_DETECT_COMMAND_H
#define VELMO_CLI_DETECT_COMMAND_H

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "image_guard.h"
#include "live_stream.h"
#include "pose_adapter.h"
#include "recording.h"

namespace velmo_cli {

struct DetectSettings {
    std::vector<std::string> inputs;
    std::string output = "-";
    std::string format = "json";
    double minSide = 12;
    std::string corners = "edges";
    std::string ids = "all";
    bool classic = false;
    int threads = 0;
    int jobs = 0;  ///< 0: one job per core for several inputs, else 1
    int every = 1;
    bool track = false;  ///< videos and cameras through velmo::Tracker
    int fullEvery = 30;  ///< --full-every: TrackerOptions::fullSearchEvery
    std::string annotateDir, debugDir, reportDir;
    bool quiet = false;
    uint64_t maxPixels = velmo_app::kDefaultMaxImagePixels;
    PoseSettings pose;
    RecordingSettings recording;                  ///< --format mcap, and the channels of --foxglove
    LiveSettings live;                            ///< --foxglove
    std::vector<const CLI::Option*> liveOptions;  // --foxglove-*, refused without --foxglove
    const CLI::Option* minSideOption = nullptr;   // to tell an explicit --min-side from the default
    const CLI::Option* cornersOption = nullptr;
};

/// The text of `velmo detect --version`.
std::string detectVersionText();

/// Declares the options of `velmo detect` on `command`, filling `settings`.
void addDetectOptions(CLI::App& command, DetectSettings& settings);

/// Runs the detection; the exit status: 0 every input read, 1 some failed,
/// 2 settings that cannot be used (reason on standard error).
int runDetect(const DetectSettings& settings);

/// The detector's options as runDetect makes them from the settings for
/// `jobs` inputs processed at once; throws velmo_tools::UsageError for a bad
/// id selection.
velmo::DetectorOptions detectorOptions(const DetectSettings& settings, int jobs);

}  // namespace velmo_cli

#endif
