/*
 * Turns a BoardJob into board images, an optional SVG and a layout file that records where each
 * marker's corners lie. finishBoardJob has to run first: it resolves the default gap and layout
 * path and sorts the exclusions that the id choice searches. writeBoard then follows one of two
 * paths, the board composed here by printedBoard or the one the library draws, and both end in a
 * Drawing and a layout handled as pixels. With a printed size given, the layout is scaled to
 * metres before it is staged with the images, and one commit covers them all.
 */
#include "board_tool.h"

#include <algorithm>
#include <iostream>
#include <numeric>
#include <random>
#include <sstream>

#include "board.h"
#include "staged_outputs.h"
#include "velmofidmarkers.h"

namespace velmo_tools {

namespace {

// Ids run from 0 to 1023; this fills the default pool when a job names none.
constexpr int kIdCount = 1024;

bool endsWith(const std::string& s, const std::string& end) {
    // The length test comes first because the unsigned subtraction would wrap for a shorter string
    // and compare would throw.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool isLayoutPath(std::string path) {
    // Works on its own copy of the path, so that a compressed name such as board.yml.gz is judged
    // by the extension before .gz.
    if (endsWith(path, ".gz")) path.resize(path.size() - 3);
    return endsWith(path, ".yml") || endsWith(path, ".yaml") || endsWith(path, ".xml");
}

// How many ids the library asks for: all positions of a grid, three quarters
// of the squares of a chessboard, four times the positions of a frame.
long long idsRequested(const BoardJob& o) {
    // Widened before multiplying, so large grids don't overflow int. A 4 x 3 board gives 12 for a
    // grid, 9 for a chessboard and 48 for a frame. The figure serves the error text in
    // makeBoardFiles; boardPositions counts the real positions.
    const long long n = 1LL * o.grid.width * o.grid.height;
    return o.type == BoardType::Grid ? n : o.type == BoardType::Chessboard ? 3 * n / 4 : 4 * n;
}

// Both boardPositions and printedBoard ask this function, which keeps the number of ids chosen
// equal to the number of markers placed. The top-left square of a chessboard carries a marker.
bool hasMarkerAt(const BoardJob& o, int x, int y) {
    switch (o.type) {
        case BoardType::Chessboard:
            return (x + y) % 2 == 0;
        case BoardType::Frame:
            return y == 0 || y == o.grid.height - 1 || x == 0 || x == o.grid.width - 1;
        default:
            return true;
    }
}

// ---- the library's board ----------------------------------------------

cv::Mat libraryBoard(const BoardJob& o, velmo::BoardConfiguration& layout) {
    // The library takes a pointer to a mutable vector, so it gets a copy of the const job's list,
    // or null when nothing is excluded.
    std::vector<int> excluded = o.excluded;
    std::vector<int>* ex = excluded.empty() ? nullptr : &excluded;
    switch (o.type) {
        case BoardType::Grid:
            return velmo::FiducidalMarkers::createBoardImage(o.grid, o.size, o.gap, layout, ex);
        case BoardType::Chessboard:
            return velmo::FiducidalMarkers::createBoardImage_ChessBoard(o.grid, o.size, layout, o.centred, ex);
        case BoardType::Frame:
            return velmo::FiducidalMarkers::createBoardImage_Frame(o.grid, o.size, o.gap, layout, o.centred, ex);
    }
    return {};
}

// Where each marker sits in the image, from its layout entry.
std::vector<PlacedSquare> placement(const velmo::BoardConfiguration& layout, cv::Point origin) {
    // Layout corners are relative to the board's origin; adding the origin's pixel position gives
    // image coordinates. With the origin at x = 300, a corner at -300 lands on column 0. The side
    // is the x distance from corner 0 to corner 1.
    std::vector<PlacedSquare> squares;
    for (const velmo::MarkerInfo& m : layout)
        squares.push_back({m.id, static_cast<int>(m[0].x) + origin.x, static_cast<int>(m[0].y) + origin.y,
                           static_cast<int>(m[1].x - m[0].x)});
    return squares;
}

// ---- the printed board -------------------------------------------------

std::vector<int> chosenIds(const BoardJob& o) {
    // Listed ids must match the positions exactly and are used in the order given; otherwise they
    // are drawn from the pool without repeats, provided the pool has none.
    const int needed = boardPositions(o);
    if (!o.ids.empty()) {
        if (static_cast<int>(o.ids.size()) != needed)
            throw std::runtime_error("this board has " + std::to_string(needed) + " marker positions and --ids lists " +
                                     std::to_string(o.ids.size()) + " ids");
        return o.ids;
    }
    std::vector<int> pool = o.idPool;
    if (pool.empty()) {
        pool.resize(kIdCount);
        std::iota(pool.begin(), pool.end(), 0);
    }
    // binary_search relies on the exclusions being sorted, which finishBoardJob sees to.
    pool.erase(std::remove_if(pool.begin(), pool.end(),
                              [&](int id) { return std::binary_search(o.excluded.begin(), o.excluded.end(), id); }),
               pool.end());
    if (static_cast<int>(pool.size()) < needed)
        throw std::runtime_error("this board needs " + std::to_string(needed) + " ids and only " +
                                 std::to_string(pool.size()) + " are left after the exclusions");
    // std::mt19937's output is fixed by the standard, std::shuffle's use of
    // it is not: a shuffle of our own gives one board per seed everywhere.
    std::mt19937 generator(o.seed ? *o.seed : std::random_device{}());
    // Walks down from the end, swapping each last element of the unshuffled part with one picked
    // from that part, itself included. The ids kept are then the first ones of the shuffled pool.
    for (size_t n = pool.size(); n > 1; --n) std::swap(pool[n - 1], pool[generator() % n]);
    pool.resize(needed);
    return pool;
}

}  // namespace

// For a 4 x 3 grid with side 140, gap 28 and one quiet cell: the pitch is 168, the marker area 644
// x 476, a cell 20, and the image 684 x 516. Centred, the origin is (322, 238) within the marker
// area.
PrintedBoard printedBoard(const BoardJob& o) {
    const std::vector<int> ids = chosenIds(o);
    const int pitch = o.size + o.gap;
    const int areaW = o.grid.width * o.size + (o.grid.width - 1) * o.gap;
    const int areaH = o.grid.height * o.size + (o.grid.height - 1) * o.gap;
    // Checked in 64 bits and before the image is allocated.
    if (1LL * areaW * areaH > (1LL << 30)) throw std::runtime_error("the board image would be too large");
    const int cell = o.size / 7;
    const int quiet = o.quietCells * cell;
    // Labels need white below the last row, so the bottom margin is at least one cell even when
    // the quiet zone is zero.
    const int below = o.labels ? std::max(quiet, cell) : quiet;
    const cv::Point origin = o.centred ? cv::Point(areaW / 2, areaH / 2) : cv::Point(0, 0);

    PrintedBoard b;
    Drawing& d = b.drawing;
    d.image = cv::Mat(areaH + quiet + below, areaW + 2 * quiet, CV_8UC1, cv::Scalar(255));
    d.mmPerPixel = o.mm / o.size;
    b.layout.mInfoType = velmo::BoardConfiguration::PIX;
    for (int y = 0; y < o.grid.height; ++y)
        for (int x = 0; x < o.grid.width; ++x) {
            if (!hasMarkerAt(o, x, y)) continue;
            // The layout grows by one entry per marker, so its size is the index of the next id;
            // skipped positions use none up.
            const int id = ids[b.layout.size()];
            const cv::Point topLeft(x * pitch, y * pitch);
            velmo::MarkerInfo info;
            // Layout corners leave out the quiet zone, while the square's image position includes
            // it. In the example above the first marker has its corner at (-322, -238) in the
            // layout and at (20, 20) in the image.
            const float l = static_cast<float>(topLeft.x - origin.x), t = static_cast<float>(topLeft.y - origin.y);
            info.assign({{l, t, 0}, {l + o.size, t, 0}, {l + o.size, t + o.size, 0}, {l, t + o.size, 0}});
            info.id = id;
            b.layout.push_back(info);
            const PlacedSquare square{id, topLeft.x + quiet, topLeft.y + quiet, o.size};
            velmo::FiducidalMarkers::createMarkerImage(id, o.size, false)
                .copyTo(d.image(cv::Rect(square.x, square.y, o.size, o.size)));
            d.squares.push_back(square);
            // White below the marker: the gap, the next (white) chessboard
            // square, or the bottom margin.
            const bool lastRow = y == o.grid.height - 1;
            // addIdCaption leaves the label out when this room is too small, as with a gap of 0.
            const int room = lastRow ? below : o.type == BoardType::Chessboard ? o.size : o.gap;
            if (o.labels) addIdCaption(d, square, room);
        }
    return b;
}

namespace {

const char* typeName(BoardType t) {
    return t == BoardType::Grid ? "grid" : t == BoardType::Chessboard ? "chessboard" : "frame";
}

// The gap is converted with the marker's scale: 28 pixels at 50 mm per 140 pixels is 10 mm.
std::string pageNote(const BoardJob& o) {
    std::ostringstream note;
    note << typeName(o.type) << " board " << o.grid.width << " x " << o.grid.height << ": marker side " << o.mm
         << " mm, gap " << o.gap * o.mm / o.size << " mm; print at 100 % (no scaling)";
    return note.str();
}

// The layout in metres of the printed board: one pixel is mmPerPixel mm.
void toMetres(velmo::BoardConfiguration& layout, double mmPerPixel) {
    // At 50 mm for 140 pixels, a side of 140 becomes 0.05 m.
    const float scale = static_cast<float>(mmPerPixel / 1000.0);
    for (velmo::MarkerInfo& m : layout)
        for (cv::Point3f& p : m) p *= scale;
    layout.mInfoType = velmo::BoardConfiguration::METERS;
}

void stageLayout(StagedOutputs& files, const velmo::BoardConfiguration& layout, const std::string& path) {
    // The first callback saves the layout under a temporary name; the second reads it back and
    // throws if the number of markers differs.
    files.addWrittenFile(
        path, "board file", [&](const std::string& temp) { layout.saveToFile(temp); },
        [&](const std::string& temp) {
            const velmo::BoardConfiguration back(temp);
            if (back.size() != layout.size()) throw std::runtime_error("the file is incomplete");
        });
}

void reportImage(const std::string& path, const cv::Mat& image, size_t markers, double mmPerPixel, std::ostream& out) {
    out << "wrote " << path << ": " << markers << " markers, ";
    if (isSvgPath(path))
        out << image.cols * mmPerPixel << " x " << image.rows * mmPerPixel << " mm\n";
    else
        out << image.cols << " x " << image.rows << " pixels\n";
}

int writeBoard(const BoardJob& o, std::ostream& out) {
    Drawing d;
    velmo::BoardConfiguration layout;
    std::string svg;
    if (o.printed) {
        PrintedBoard b = printedBoard(o);
        // printedBoard only lists the captions. They are drawn here for the pixel outputs, while
        // the SVG writes them as text elements.
        drawCaptions(b.drawing);
        d = std::move(b.drawing);
        layout = std::move(b.layout);
        if (o.mm > 0) svg = drawingSvg(d, o.page, pageNote(o));
    } else {
        d.image = libraryBoard(o, layout);
        d.mmPerPixel = o.mm / o.size;
        // A grid counts as centred whatever the option says; its origin is then the middle of the
        // image.
        const bool centred = o.type == BoardType::Grid || o.centred;
        const cv::Point origin = centred ? cv::Point(d.image.cols / 2, d.image.rows / 2) : cv::Point(0, 0);
        if (o.mm > 0) svg = markerSvg(d.image.size(), placement(layout, origin), d.mmPerPixel, true);
    }
    StagedOutputs files;
    stageOutputs(files, o.outputs, d.image, svg);
    // Must follow the SVG step, since placement reads the corners as pixels.
    if (o.mm > 0) toMetres(layout, d.mmPerPixel);
    stageLayout(files, layout, o.layout);
    // Nothing is reported as written until the commit has returned without throwing.
    files.commit();

    for (const std::string& path : o.outputs) reportImage(path, d.image, layout.size(), d.mmPerPixel, out);
    const bool centred = o.type == BoardType::Grid || o.centred;
    out << "wrote " << o.layout << ": layout in " << (o.mm > 0 ? "metres" : "pixels") << ", corners relative to the "
        << (centred ? "board centre" : "top-left corner") << '\n';
    return 0;
}

}  // namespace

BoardType parseBoardType(const std::string& t) {
    if (t == "grid") return BoardType::Grid;
    if (t == "chessboard") return BoardType::Chessboard;
    if (t == "frame") return BoardType::Frame;
    throw UsageError("board type must be grid, chessboard or frame, got '" + t + "'");
}

bool parseOrigin(const std::string& o) {
    if (o == "centre" || o == "center") return true;
    if (o == "top-left") return false;
    throw UsageError("origin must be centre or top-left, got '" + o + "'");
}

int boardPositions(const BoardJob& o) {
    int n = 0;
    for (int y = 0; y < o.grid.height; ++y)
        for (int x = 0; x < o.grid.width; ++x) n += hasMarkerAt(o, x, y);
    return n;
}

// Call this once per job: it replaces the gap's -1 by a real value, and a chessboard's resulting 0
// would be refused on a second call.
void finishBoardJob(BoardJob& o) {
    if (o.outputs.empty()) throw UsageError("expected at least one OUTPUT");
    for (const std::string& out : o.outputs)
        if (isSvgPath(out) && o.mm == 0) throw UsageError(out + ": an SVG output needs --mm, the printed marker size");
    if (o.type == BoardType::Chessboard && o.gap >= 0) throw UsageError("a chessboard has no gap between its squares");
    if (o.type == BoardType::Grid && o.originGiven && !o.centred)
        throw UsageError("grid corners are always relative to the board centre");
    if (o.type == BoardType::Chessboard && o.grid.area() < 2)
        throw UsageError("a chessboard needs at least two squares");
    // A negative gap means not given; a side of 140 then gets 28.
    if (o.gap < 0) o.gap = o.type == BoardType::Chessboard ? 0 : o.size / 5;
    // An id named twice is excluded once (the library counts list entries).
    std::sort(o.excluded.begin(), o.excluded.end());
    o.excluded.erase(std::unique(o.excluded.begin(), o.excluded.end()), o.excluded.end());
    // Sorted in a copy, because the order of the job's ids decides which position each one takes.
    std::vector<int> sortedIds = o.ids;
    std::sort(sortedIds.begin(), sortedIds.end());
    if (std::adjacent_find(sortedIds.begin(), sortedIds.end()) != sortedIds.end())
        throw UsageError("--ids names an id twice; the markers of a board must differ");
    if (o.layout.empty()) o.layout = withExtension(o.outputs.front(), ".yml");
    if (!isLayoutPath(o.layout)) throw UsageError("layout file " + o.layout + " must end in .yml, .yaml or .xml");
}

// Standard exceptions, OpenCV's included, end here as a message and a return value of 1.
int makeBoardFiles(const BoardJob& o, const std::string& tool, std::ostream& out) {
    try {
        return writeBoard(o, out);
    } catch (const std::exception& e) {
        std::cerr << tool << ": " << failureReason(e) << '\n';
        const auto* cvError = dynamic_cast<const cv::Exception*>(&e);
        // Errors with this code get a second line setting the ids asked for against those
        // excluded; a 20 x 20 frame asks for 1600, more than exist.
        if (cvError && cvError->code == 8888)
            std::cerr << tool << ": this board asks for " << idsRequested(o) << " ids and " << o.excluded.size()
                      << " are excluded, of 1024 in all\n";
    }
    return 1;
}

}  // namespace velmo_tools
