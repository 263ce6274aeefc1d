/*
 * Declares five subcommands on one CLI11 parser, each bound to its own settings member, and starts
 * the one the user chose. The constructor ties options to settings, parse() fills them from the
 * arguments, and run() hands the chosen settings to that command's function. Call run() only after
 * parse() has returned -1; its other results are exit statuses.
 */
#include "command_line.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace velmo_cli {

CommandLine::CommandLine()
    : app_(std::make_unique<CLI::App>(
          "velmo: finds square markers in images and videos, and draws markers and boards to print.", "velmo")) {
    CLI::App& app = *app_;
    app.require_subcommand(1);
    app.set_version_flag("--version", detectVersionText());

    detectCommand_ = app.add_subcommand("detect", "find markers; one JSON record per image or frame");
    detectCommand_->set_version_flag("--version", detectVersionText());
    addDetectOptions(*detectCommand_, detect_);

    markerCommand_ = app.add_subcommand("marker", "draw one marker to print");
    addMarkerOptions(*markerCommand_, marker_);

    boardCommand_ = app.add_subcommand("board", "draw a board of markers to print, and its layout file");
    addBoardOptions(*boardCommand_, board_);

    calibrateCommand_ = app.add_subcommand("calibrate", "the camera file from views of a printed grid board");
    addCalibrateOptions(*calibrateCommand_, calibrate_);

    undistortCommand_ =
        app.add_subcommand("undistort", "an image or a video as the camera's matrix without its lens would see it");
    addUndistortOptions(*undistortCommand_, undistort_);
}

int CommandLine::parse(int argc, const char* const argv[], std::ostream& out, std::ostream& err) {
    // CLI11 would only say that a subcommand is required.
    const std::vector<std::string> commands = {"detect", "marker", "board", "calibrate", "undistort"};
    // An argument starting with '-', such as --version, is left to CLI11. A new subcommand must
    // also join this list, or it is refused here before CLI11 sees it.
    if (argc > 1 && argv[1][0] != '-' && std::find(commands.begin(), commands.end(), argv[1]) == commands.end()) {
        err << "velmo: unknown command '" << argv[1] << "' (commands: detect, marker, board, calibrate, undistort)\n"
            << "Run with --help for more information.\n";
        return kUsageError;
    }
    try {
        app_->parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version arrive as exceptions too, with status 0. CLI11's other codes, such
        // as 106 for a missing required option, all become 2.
        const int status = app_->exit(e, out, err);
        return status == 0 ? 0 : kUsageError;
    }
    return -1;
}

int CommandLine::run() {
    if (detectCommand_->parsed()) return runDetect(detect_);
    if (markerCommand_->parsed()) return runMarker(marker_);
    if (boardCommand_->parsed()) return runBoard(board_);
    if (undistortCommand_->parsed()) return runUndistort(undistort_, std::cout);
    // Needs no test: a successful parse means exactly one command, and the other four are ruled
    // out.
    return runCalibration(calibrate_, std::cout);
}

const DetectSettings* CommandLine::detect() const { return detectCommand_->parsed() ? &detect_ : nullptr; }

}  // namespace velmo_cli
