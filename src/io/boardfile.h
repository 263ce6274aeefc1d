// Reading of board layout files through storage::readFile, so that
// cv::FileStorage never parses a file's bytes.
#ifndef VELMO_IO_BOARDFILE_H
#define VELMO_IO_BOARDFILE_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo {
namespace detail {

/// A board layout as its file holds it.
struct BoardFileMarker {
    int id;
    std::vector<cv::Point3f> corners;
};
struct BoardFile {
    int unit;  ///< mInfoType: -1 none, 0 pixels, 1 metres
    std::vector<BoardFileMarker> markers;
};

/// The layout in the board file at `path`. Throws cv::Exception code
/// cv::Error::StsError, function "BoardConfiguration::readFromFile", with the
/// path in the message, for a file that is missing, cannot be parsed or does
/// not hold a layout.
BoardFile readBoardFile(const std::string& path);

}  // namespace detail
}  // namespace velmo

#endif
