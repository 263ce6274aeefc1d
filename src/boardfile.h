// Reading of board layout files (see BoardConfiguration) through
// storage::readFile, so that cv::FileStorage never parses a file's bytes.
// Internal to the library: not installed.
#ifndef VELMO_BOARDFILE_H
#define VELMO_BOARDFILE_H

#include <string>

#include "board.h"

namespace velmo {

/// The layout in the board file at `path`. Throws cv::Exception code
/// cv::Error::StsError, function "BoardConfiguration::readFromFile", with the
/// path in the message, for a file that is missing, cannot be parsed or does
/// not hold a layout.
BoardConfiguration readBoardFile(const std::string& path);

}  // namespace velmo

#endif
