// velmo: the command-line tool.
//   velmo detect [options] INPUT...      markers in images, folders, videos, cameras
//   velmo marker [options] ID OUTPUT...  one marker to print
//   velmo board [options] OUTPUT...      a board of markers to print, with its layout
//   velmo calibrate [options] INPUT...   a camera file from views of a printed board
//   velmo undistort --camera FILE IN OUT an image or video without the lens's distortion
// Exit status: 0 done, 1 some input or output failed, 2 a usage error.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "calibrate_command.h"
#include "detect_command.h"
#include "print_commands.h"
#include "undistort_command.h"

namespace {

constexpr int kUsageError = 2;

}  // namespace

int main(int argc, char** argv) {
    // The tool reports each failure itself, once; OpenCV's own warnings
    // (video back ends tried one after another) would only bury them.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    CLI::App app("velmo: finds square markers in images and videos, and draws markers and boards to print.", "velmo");
    app.require_subcommand(1);
    app.set_version_flag("--version", velmo_cli::detectVersionText());

    velmo_cli::DetectSettings detect;
    CLI::App* detectCommand = app.add_subcommand("detect", "find markers; one JSON record per image or frame");
    detectCommand->set_version_flag("--version", velmo_cli::detectVersionText());
    velmo_cli::addDetectOptions(*detectCommand, detect);

    velmo_cli::MarkerSettings marker;
    CLI::App* markerCommand = app.add_subcommand("marker", "draw one marker to print");
    velmo_cli::addMarkerOptions(*markerCommand, marker);

    velmo_cli::BoardSettings board;
    CLI::App* boardCommand = app.add_subcommand("board", "draw a board of markers to print, and its layout file");
    velmo_cli::addBoardOptions(*boardCommand, board);

    velmo_cli::CalibrationSettings calibrate;
    CLI::App* calibrateCommand =
        app.add_subcommand("calibrate", "the camera file from views of a printed grid board");
    velmo_cli::addCalibrateOptions(*calibrateCommand, calibrate);

    velmo_cli::UndistortSettings undistort;
    CLI::App* undistortCommand =
        app.add_subcommand("undistort", "an image or a video as the camera's matrix without its lens would see it");
    velmo_cli::addUndistortOptions(*undistortCommand, undistort);

    // CLI11 would only say that a subcommand is required.
    const std::vector<std::string> commands = {"detect", "marker", "board", "calibrate", "undistort"};
    if (argc > 1 && argv[1][0] != '-' && std::find(commands.begin(), commands.end(), argv[1]) == commands.end()) {
        std::cerr << "velmo: unknown command '" << argv[1] << "' (commands: detect, marker, board, calibrate, undistort)\n"
                  << "Run with --help for more information.\n";
        return kUsageError;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e, std::cout, std::cerr);
        return status == 0 ? 0 : kUsageError;
    }
    if (detectCommand->parsed()) return velmo_cli::runDetect(detect);
    if (markerCommand->parsed()) return velmo_cli::runMarker(marker);
    if (boardCommand->parsed()) return velmo_cli::runBoard(board);
    if (undistortCommand->parsed()) return velmo_cli::runUndistort(undistort, std::cout);
    return velmo_cli::runCalibration(calibrate, std::cout);
}
