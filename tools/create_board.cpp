// Writes a board of markers as an image and/or an SVG drawing of exact
// physical size, and its layout file.
#include <getopt.h>

#include <iostream>

#include "board_tool.h"

namespace {

// The option letters appear here, in longOptions and in the short option string of parse, and the
// three must be changed together.
const char* const kUsage = R"(usage: velmo_create_board [options] OUTPUT...

Draws a board of markers with random distinct ids and writes it to each
OUTPUT: an image chosen by the extension (.png, .pgm, .bmp, .tif, .jpg), or an
SVG drawing (.svg) to print at an exact size. The layout (every marker's id
and four corners) goes to a YAML or XML file readable with
velmo::BoardConfiguration.

options:
  -t, --type TYPE        grid (default), chessboard (markers on the squares
                         where x + y is even) or frame (markers on the outer
                         ring only; at most 16 x 16).
  -g, --grid WxH         marker positions across and down (default 4x3).
  -s, --size PIXELS      marker side in pixels (default 140, at least 7; a
                         multiple of 7 gives cells of equal size).
  -d, --gap PIXELS       gap between markers, grid and frame (default size / 5).
  -e, --exclude IDS      ids not to use, as a list like 3,7,100-199.
  -o, --origin WHERE     corner origin of a chessboard or frame: centre
                         (default) or top-left. Grid corners are always
                         relative to the board centre.
  -m, --mm MM            printed side of one marker in millimetres; needed for
                         .svg outputs. The layout is then in metres of the
                         printed board, else in pixels of the image.
  -L, --layout FILE      layout file, .yml, .yaml or .xml (default: the first
                         OUTPUT with the extension .yml).
  -h, --help             show this help.

example: velmo_create_board --grid 5x4 --size 140 --gap 28 --mm 40 board.png board.svg

exit status: 0 written, 1 no board could be made (e.g. not enough ids left)
or a file could not be written, 2 bad arguments.
)";

using velmo_tools::BoardJob;

// Reads the options first, then takes the remaining arguments as outputs, and calls finishBoardJob
// last so that it sees the whole job whatever order the options came in. Bad arguments leave as a
// UsageError, which main catches.
BoardJob parse(int argc, char** argv) {
    // With a null flag pointer, getopt_long returns the short letter, so both spellings reach the
    // same case. The row of zeros ends the table.
    const option longOptions[] = {
        {"type", required_argument, nullptr, 't'},    {"grid", required_argument, nullptr, 'g'},
        {"size", required_argument, nullptr, 's'},    {"gap", required_argument, nullptr, 'd'},
        {"exclude", required_argument, nullptr, 'e'}, {"origin", required_argument, nullptr, 'o'},
        {"mm", required_argument, nullptr, 'm'},      {"layout", required_argument, nullptr, 'L'},
        {"help", no_argument, nullptr, 'h'},          {nullptr, 0, nullptr, 0}};
    BoardJob o;
    // Turns off getopt's own error messages, since the cases below throw a UsageError with their
    // own text.
    opterr = 0;
    int opt;
    // The leading colon makes a missing value come back as ':' instead of '?', which gives it a
    // separate message. A colon after a letter means that the option takes a value.
    while ((opt = getopt_long(argc, argv, ":t:g:s:d:e:o:m:L:h", longOptions, nullptr)) != -1) {
        switch (opt) {
            case 't':
                o.type = velmo_tools::parseBoardType(optarg);
                break;
            case 'g':
                o.grid = velmo_tools::parseGrid(optarg);
                break;
            case 's':
                // The lower bound of 7 leaves at least one pixel for each cell across; the upper
                // bound is 32768.
                o.size = velmo_tools::parseInt(optarg, "size", 7, 1 << 15);
                break;
            case 'd':
                o.gap = velmo_tools::parseInt(optarg, "gap", 0, 1 << 15);
                break;
            case 'e': {
                const std::vector<int> ids = velmo_tools::parseIdList(optarg);
                // Repeated options add up here, while for the others the last one wins: -e 3,7 -e
                // 100-199 excludes 102 ids.
                o.excluded.insert(o.excluded.end(), ids.begin(), ids.end());
                break;
            }
            case 'o':
                // originGiven records that the option was used, which centred alone can't show
                // when the value equals the default.
                o.centred = velmo_tools::parseOrigin(optarg), o.originGiven = true;
                break;
            case 'm':
                o.mm = velmo_tools::parsePositive(optarg, "--mm");
                break;
            case 'L':
                o.layout = optarg;
                break;
            case 'h':
                std::cout << kUsage;
                // Leaves before the outputs are looked at, so --help works without an OUTPUT.
                std::exit(0);
            case ':':
                // A value can only be missing at the end of the command line, so the argument just
                // before optind is the option itself.
                throw velmo_tools::UsageError(std::string(argv[optind - 1]) + " needs a value");
            default:
                throw velmo_tools::UsageError("unknown option " + std::string(argv[optind - 1]));
        }
    }
    // By default getopt_long moves the other arguments behind the options, so outputs may also be
    // written before or between them.
    o.outputs.assign(argv + optind, argv + argc);
    velmo_tools::finishBoardJob(o);
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const tool = "velmo_create_board";
    BoardJob o;
    try {
        // Only parsing is inside the try block, so a usage error ends the program before
        // makeBoardFiles is called.
        o = parse(argc, argv);
    } catch (const velmo_tools::UsageError& e) {
        return velmo_tools::reportUsageError(tool, e);
    }
    // The text names where pixels that don't divide by 7 end up: size 150 gives cells of 21 pixels
    // and leaves 3 over.
    velmo_tools::noteCellSize(tool, o.size, "each marker's bottom and right border");
    return velmo_tools::makeBoardFiles(o, tool, std::cout);
}
