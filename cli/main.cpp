// velmo: the command-line tool.
//   velmo detect [options] INPUT...      markers in images, folders, videos, cameras
//   velmo marker [options] ID OUTPUT...  one marker to print
//   velmo board [options] OUTPUT...      a board of markers to print, with its layout
//   velmo calibrate [options] INPUT...   a camera file from views of a printed board
//   velmo undistort --camera FILE IN OUT an image or video without the lens's distortion
// Exit status: 0 done, 1 some input or output failed, 2 a usage error.
#include <iostream>

#include <opencv2/core/utils/logger.hpp>

#include "command_line.h"

int main(int argc, char** argv) {
    // The tool reports each failure itself, once; OpenCV's own warnings
    // (video back ends tried one after another) would only bury them.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    velmo_cli::CommandLine commandLine;
    const int status = commandLine.parse(argc, argv, std::cout, std::cerr);
    return status >= 0 ? status : commandLine.run();
}
