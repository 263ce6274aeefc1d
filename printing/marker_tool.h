// The work of velmo_create_marker and `velmo marker`: one marker drawn and
// written to every output, all or none.
#ifndef VELMO_TOOLS_MARKER_TOOL_H
#define VELMO_TOOLS_MARKER_TOOL_H

#include <ostream>
#include <string>
#include <vector>

#include "drawing.h"

namespace velmo_tools {

struct MarkerJob {
    int id = -1;
    int size = 700;      ///< side of the black square, pixels
    double mm = 0;       ///< printed side, millimetres; 0: not given
    bool label = false;  ///< "#ID" label
    /// The printed form: a white quiet zone of this many cells around the
    /// marker and the label below it, outside the black square. Off, the
    /// image is the library's marker with its label inside the border.
    bool printed = false;
    int quietCells = 1;
    Page page;  ///< SVG outputs on this page when it has a width
    std::vector<std::string> outputs;
};

/// Refuses an SVG output without a printed size (UsageError).
void checkMarkerJob(const MarkerJob& job);

/// Writes every output (staged: all or none), then reports each on `out`.
/// Returns 0, or 1 after reporting the reason on standard error as "<tool>: <reason>".
int makeMarkerFiles(const MarkerJob& job, const std::string& tool, std::ostream& out);

}  // namespace velmo_tools

#endif
