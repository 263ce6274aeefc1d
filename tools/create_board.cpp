// Writes a board of markers as an image and/or an SVG drawing of exact
// physical size, and its layout file.
#include <getopt.h>

#include <algorithm>
#include <iostream>

#include "board.h"
#include "printing.h"
#include "velmofidmarkers.h"

namespace {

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

enum class BoardType { Grid, Chessboard, Frame };

struct Options {
    BoardType type = BoardType::Grid;
    cv::Size grid{4, 3};
    int size = 140;
    int gap = -1;  // -1: size / 5
    std::vector<int> excluded;
    bool centred = true;
    bool originGiven = false;
    double mm = 0;  // 0: not given
    std::string layout;
    std::vector<std::string> outputs;
};

BoardType parseType(const std::string& t) {
    if (t == "grid") return BoardType::Grid;
    if (t == "chessboard") return BoardType::Chessboard;
    if (t == "frame") return BoardType::Frame;
    throw velmo_tools::UsageError("board type must be grid, chessboard or frame, got '" + t + "'");
}

bool parseOrigin(const std::string& o) {
    if (o == "centre" || o == "center") return true;
    if (o == "top-left") return false;
    throw velmo_tools::UsageError("origin must be centre or top-left, got '" + o + "'");
}

bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool isLayoutPath(std::string path) {
    if (endsWith(path, ".gz")) path.resize(path.size() - 3);
    return endsWith(path, ".yml") || endsWith(path, ".yaml") || endsWith(path, ".xml");
}

// How many ids the library asks for: all positions of a grid, three quarters
// of the squares of a chessboard, four times the positions of a frame.
long long idsRequested(const Options& o) {
    const long long n = 1LL * o.grid.width * o.grid.height;
    return o.type == BoardType::Grid ? n : o.type == BoardType::Chessboard ? 3 * n / 4 : 4 * n;
}

Options parse(int argc, char** argv) {
    const option longOptions[] = {{"type", required_argument, nullptr, 't'},
                                  {"grid", required_argument, nullptr, 'g'},
                                  {"size", required_argument, nullptr, 's'},
                                  {"gap", required_argument, nullptr, 'd'},
                                  {"exclude", required_argument, nullptr, 'e'},
                                  {"origin", required_argument, nullptr, 'o'},
                                  {"mm", required_argument, nullptr, 'm'},
                                  {"layout", required_argument, nullptr, 'L'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    Options o;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, ":t:g:s:d:e:o:m:L:h", longOptions, nullptr)) != -1) {
        switch (opt) {
            case 't': o.type = parseType(optarg); break;
            case 'g': o.grid = velmo_tools::parseGrid(optarg); break;
            case 's': o.size = velmo_tools::parseInt(optarg, "size", 7, 1 << 15); break;
            case 'd': o.gap = velmo_tools::parseInt(optarg, "gap", 0, 1 << 15); break;
            case 'e': {
                const std::vector<int> ids = velmo_tools::parseIdList(optarg);
                o.excluded.insert(o.excluded.end(), ids.begin(), ids.end());
                break;
            }
            case 'o': o.centred = parseOrigin(optarg), o.originGiven = true; break;
            case 'm': o.mm = velmo_tools::parsePositive(optarg, "--mm"); break;
            case 'L': o.layout = optarg; break;
            case 'h': std::cout << kUsage; std::exit(0);
            case ':': throw velmo_tools::UsageError(std::string(argv[optind - 1]) + " needs a value");
            default: throw velmo_tools::UsageError("unknown option " + std::string(argv[optind - 1]));
        }
    }
    o.outputs.assign(argv + optind, argv + argc);
    if (o.outputs.empty()) throw velmo_tools::UsageError("expected at least one OUTPUT");
    for (const std::string& out : o.outputs)
        if (velmo_tools::isSvgPath(out) && o.mm == 0)
            throw velmo_tools::UsageError(out + ": an SVG output needs --mm, the printed marker size");
    if (o.type == BoardType::Chessboard && o.gap >= 0)
        throw velmo_tools::UsageError("a chessboard has no gap between its squares");
    if (o.type == BoardType::Grid && o.originGiven && !o.centred)
        throw velmo_tools::UsageError("grid corners are always relative to the board centre");
    if (o.type == BoardType::Chessboard && o.grid.area() < 2)
        throw velmo_tools::UsageError("a chessboard needs at least two squares");
    if (o.gap < 0) o.gap = o.type == BoardType::Chessboard ? 0 : o.size / 5;
    // An id named twice is excluded once (the library counts list entries).
    std::sort(o.excluded.begin(), o.excluded.end());
    o.excluded.erase(std::unique(o.excluded.begin(), o.excluded.end()), o.excluded.end());
    if (o.layout.empty()) o.layout = velmo_tools::withExtension(o.outputs.front(), ".yml");
    if (!isLayoutPath(o.layout))
        throw velmo_tools::UsageError("layout file " + o.layout + " must end in .yml, .yaml or .xml");
    return o;
}

cv::Mat makeBoard(const Options& o, velmo::BoardConfiguration& layout) {
    std::vector<int> excluded = o.excluded;
    std::vector<int>* ex = excluded.empty() ? nullptr : &excluded;
    switch (o.type) {
        case BoardType::Grid: return velmo::FiducidalMarkers::createBoardImage(o.grid, o.size, o.gap, layout, ex);
        case BoardType::Chessboard:
            return velmo::FiducidalMarkers::createBoardImage_ChessBoard(o.grid, o.size, layout, o.centred, ex);
        case BoardType::Frame:
            return velmo::FiducidalMarkers::createBoardImage_Frame(o.grid, o.size, o.gap, layout, o.centred, ex);
    }
    return {};
}

// Where each marker sits in the image, from its layout entry.
std::vector<velmo_tools::PlacedSquare> placement(const velmo::BoardConfiguration& layout, cv::Point origin) {
    std::vector<velmo_tools::PlacedSquare> squares;
    for (const velmo::MarkerInfo& m : layout)
        squares.push_back({m.id, static_cast<int>(m[0].x) + origin.x, static_cast<int>(m[0].y) + origin.y,
                           static_cast<int>(m[1].x - m[0].x)});
    return squares;
}

// The layout in metres of the printed board: one pixel is mmPerPixel mm.
void toMetres(velmo::BoardConfiguration& layout, double mmPerPixel) {
    const float scale = static_cast<float>(mmPerPixel / 1000.0);
    for (velmo::MarkerInfo& m : layout)
        for (cv::Point3f& p : m) p *= scale;
    layout.mInfoType = velmo::BoardConfiguration::METERS;
}

int run(const Options& o) {
    velmo::BoardConfiguration layout;
    const cv::Mat image = makeBoard(o, layout);
    const bool centred = o.type == BoardType::Grid || o.centred;
    const cv::Point origin = centred ? cv::Point(image.cols / 2, image.rows / 2) : cv::Point(0, 0);
    const double mmPerPixel = o.mm / o.size;
    const std::string svg =
        o.mm > 0 ? velmo_tools::markerSvg(image.size(), placement(layout, origin), mmPerPixel, true) : std::string();
    for (const std::string& out : o.outputs) {
        velmo_tools::writeOutput(out, image, svg);
        std::cout << "wrote " << out << ": " << layout.size() << " markers, ";
        if (velmo_tools::isSvgPath(out))
            std::cout << image.cols * mmPerPixel << " x " << image.rows * mmPerPixel << " mm\n";
        else
            std::cout << image.cols << " x " << image.rows << " pixels\n";
    }
    if (o.mm > 0) toMetres(layout, mmPerPixel);
    layout.saveToFile(o.layout);
    std::cout << "wrote " << o.layout << ": layout in " << (o.mm > 0 ? "metres" : "pixels") << ", corners relative to the "
              << (centred ? "board centre" : "top-left corner") << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const tool = "velmo_create_board";
    Options o;
    try {
        o = parse(argc, argv);
    } catch (const velmo_tools::UsageError& e) {
        return velmo_tools::reportUsageError(tool, e);
    }
    velmo_tools::noteCellSize(tool, o.size, "each marker's bottom and right border");
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::cerr << tool << ": " << velmo_tools::failureReason(e) << '\n';
        const auto* cvError = dynamic_cast<const cv::Exception*>(&e);
        if (cvError && cvError->code == 8888)
            std::cerr << tool << ": this board asks for " << idsRequested(o) << " ids and " << o.excluded.size()
                      << " are excluded, of 1024 in all\n";
    }
    return 1;
}
