// `velmo calibrate`: a camera file from views of a printed board of markers.
#ifndef VELMO_CLI_CALIBRATE_COMMAND_H
#define VELMO_CLI_CALIBRATE_COMMAND_H

#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace velmo_cli {

struct CalibrationSettings {
    std::vector<std::string> inputs;  ///< images, folders or videos of the printed board
    std::string layoutFile;           ///< the board's layout file
    std::string output;               ///< camera file to write (XML for .xml, else YAML)
    double boardScale = 0;            ///< metres per pixel of a layout in pixels
    int every = 1;                    ///< every Nth video frame
    std::string model = "pinhole";    ///< pinhole, rational or fisheye
    bool fixK3 = false, fixAspect = false, zeroTangent = false, fixPrincipalPoint = false;
    std::string format = "opencv";  ///< layout of the output: opencv, ros, kalibr or colmap
    std::string coverage;           ///< picture of the coverage to write, or empty
};

/// Declares the options of `velmo calibrate` on `command`, filling `settings`.
void addCalibrateOptions(CLI::App& command, CalibrationSettings& settings);

/// Detects the board in every view, calibrates, writes the camera file and
/// prints each view's part, the RMS error and the views used on `out`.
/// Returns the exit status: 0 written from every input, 1 written although
/// some input could not be read, or not written (reason on standard error),
/// 2 settings that cannot be used.
int runCalibration(const CalibrationSettings& settings, std::ostream& out);

}  // namespace velmo_cli

#endif
