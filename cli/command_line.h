// The velmo tool's command line: its commands and their options, parsed
// into settings, and the run of the command parsed.
#ifndef VELMO_CLI_COMMAND_LINE_H
#define VELMO_CLI_COMMAND_LINE_H

#include <iosfwd>
#include <memory>

#include <CLI/CLI.hpp>

#include "calibrate_command.h"
#include "detect_command.h"
#include "print_commands.h"
#include "undistort_command.h"

namespace velmo_cli {

/// Exit status of a command line that cannot be run.
constexpr int kUsageError = 2;

class CommandLine {
public:
    CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    /// Parses the arguments (argv[0] the program). Returns -1 when a command
    /// is to run, else the exit status, after writing --help, --version or
    /// the usage error to `out` or `err`.
    int parse(int argc, const char* const argv[], std::ostream& out, std::ostream& err);

    /// Runs the command parsed.
    int run();

    /// The settings of `velmo detect`, when it is the command parsed.
    const DetectSettings* detect() const;

private:
    std::unique_ptr<CLI::App> app_;
    CLI::App *detectCommand_, *markerCommand_, *boardCommand_, *calibrateCommand_, *undistortCommand_;
    DetectSettings detect_;
    MarkerSettings marker_;
    BoardSettings board_;
    CalibrationSettings calibrate_;
    UndistortSettings undistort_;
};

}  // namespace velmo_cli

#endif
