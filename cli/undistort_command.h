// `velmo undistort`: an image or a video as the calibrated camera's matrix
// without its lens would have seen it.
#ifndef VELMO_CLI_UNDISTORT_COMMAND_H
#define VELMO_CLI_UNDISTORT_COMMAND_H

#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

namespace velmo_cli {

struct UndistortSettings {
    std::string cameraFile;  ///< the camera, any layout Camera::fromFile reads
    std::string input;       ///< an image, or a video
    std::string output;      ///< an image for an image, a video (.avi, .mp4, .mkv) for a video
};

/// Declares the options of `velmo undistort` on `command`, filling `settings`.
void addUndistortOptions(CLI::App& command, UndistortSettings& settings);

/// Undistorts the input into the output and says what it wrote on `out`.
/// Returns the exit status: 0 written, 1 not (reason on standard error).
int runUndistort(const UndistortSettings& settings, std::ostream& out);

}  // namespace velmo_cli

#endif
