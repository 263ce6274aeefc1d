// `velmo marker` and `velmo board`: the work of velmo_create_marker and
// velmo_create_board in their printed form (quiet zone, labels outside the
// black squares, chosen or seeded ids, SVG pages).
#ifndef VELMO_CLI_PRINT_COMMANDS_H
#define VELMO_CLI_PRINT_COMMANDS_H

#include <CLI/CLI.hpp>

#include "board_tool.h"
#include "marker_tool.h"

namespace velmo_cli {

struct MarkerSettings {
    velmo_tools::MarkerJob job;
    bool noLabel = false;
    bool allowTurnAmbiguous = false;
    bool allowMirrorAmbiguous = false;
    std::string page;
};

struct BoardSettings {
    velmo_tools::BoardJob job;
    std::string type = "grid", grid = "4x3", exclude, ids = "separated3", origin;
    bool noLabels = false;
    bool allowTurnAmbiguous = false;
    bool allowMirrorAmbiguous = false;
    long long seed = -1;
    std::string page;
};

void addMarkerOptions(CLI::App& command, MarkerSettings& settings);
void addBoardOptions(CLI::App& command, BoardSettings& settings);

/// Each returns the exit status: 0 written, 1 not made or not written, 2 bad settings.
int runMarker(MarkerSettings& settings);
int runBoard(BoardSettings& settings);

}  // namespace velmo_cli

#endif
