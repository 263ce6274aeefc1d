// The work of velmo_create_board and `velmo board`: a board of markers
// written to every output together with its layout file, all or none.
#ifndef VELMO_TOOLS_BOARD_TOOL_H
#define VELMO_TOOLS_BOARD_TOOL_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "board.h"
#include "drawing.h"

namespace velmo_tools {

enum class BoardType { Grid, Chessboard, Frame };

struct BoardJob {
    BoardType type = BoardType::Grid;
    cv::Size grid{4, 3};
    int size = 140;  ///< marker side, pixels
    int gap = -1;    ///< -1: size / 5 (none on a chessboard)
    std::vector<int> excluded;
    bool centred = true;
    bool originGiven = false;
    double mm = 0;       ///< printed marker side, millimetres; 0: not given
    std::string layout;  ///< "" : the first output with the extension .yml
    std::vector<std::string> outputs;

    /// The printed form: ids chosen here (listed, or drawn with a seed from
    /// `idPool`), a white quiet zone around the board and a "#id" label below
    /// each marker, outside the black squares. Off, the board is the
    /// library's, with random ids and labels inside the markers' borders.
    bool printed = false;
    std::vector<int> ids;          ///< printed: exactly these ids, in position order
    std::optional<uint32_t> seed;  ///< printed: the same seed gives the same board
    std::vector<int> idPool;       ///< printed: ids to draw from (empty: all 1024)
    int quietCells = 1;
    bool labels = true;
    Page page;
};

BoardType parseBoardType(const std::string& name);
/// true for "centre"/"center", false for "top-left".
bool parseOrigin(const std::string& name);

/// Checks the combination of options and fills in the defaults (gap, layout
/// path); throws UsageError.
void finishBoardJob(BoardJob& job);

/// Marker positions of the board.
int boardPositions(const BoardJob& job);

/// The printed form of a board (`printed` set, finishBoardJob done): the
/// drawing with its markers in the quiet zone and its "#id" captions listed
/// but not yet drawn into the image (drawCaptions), and the layout in
/// pixels, relative to the marker area's centre or top-left corner.
struct PrintedBoard {
    Drawing drawing;
    velmo::BoardConfiguration layout;
};
PrintedBoard printedBoard(const BoardJob& job);

/// Writes the board to every output and the layout file (staged: all or
/// none), then reports each on `out`. Returns 0, or 1 after reporting the
/// reason on standard error.
int makeBoardFiles(const BoardJob& job, const std::string& tool, std::ostream& out);

}  // namespace velmo_tools

#endif
