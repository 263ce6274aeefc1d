#include "velmofidmarkers.h"

#include "boardfile.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>

#include <opencv2/imgproc.hpp>

namespace velmo {

namespace {

// Each data row carries two id bits as one of these 5-bit words (column 0 is
// the word's most significant bit). Any two words differ in at least 3 bits.
constexpr int kRowWords[4] = {0x10, 0x17, 0x09, 0x0e};
constexpr int kGridCells = 7;
constexpr int kDataCells = 5;

int rowValue(int id, int row) { return (id >> (8 - 2 * row)) & 3; }
int wordBit(int word, int column) { return (word >> (4 - column)) & 1; }

// More than half of the cell's pixels non-zero. Counted in place: a
// sub-matrix and cv::countNonZero per cell cost more than the counting itself.
bool cellIsWhite(const cv::Mat& grey, int row, int col, int swidth) {
    int nonZero = 0;
    for (int y = row * swidth; y < (row + 1) * swidth; ++y) {
        const uchar* p = grey.ptr<uchar>(y) + col * swidth;
        for (int x = 0; x < swidth; ++x) nonZero += (p[x] != 0);
    }
    return nonZero > (swidth * swidth) / 2;
}

bool borderIsBlack(const cv::Mat& grey, int swidth) {
    for (int y = 0; y < kGridCells; ++y) {
        const bool fullRow = (y == 0 || y == kGridCells - 1);
        const int step = fullRow ? 1 : kGridCells - 1;
        for (int x = 0; x < kGridCells; x += step)
            if (cellIsWhite(grey, y, x, swidth)) return false;
    }
    return true;
}

}  // namespace

cv::Mat FiducidalMarkers::getMarkerMat(int id) {
    cv::Mat bits = cv::Mat::zeros(kDataCells, kDataCells, CV_8UC1);
    if (id < 0 || id > 1023)
        throw cv::Exception(9189, "Invalid marker id", "velmo::fiducidal::createMarkerMat", __FILE__, __LINE__);
    for (int y = 0; y < kDataCells; ++y) {
        const int word = kRowWords[rowValue(id, y)];
        for (int x = 0; x < kDataCells; ++x) bits.at<uchar>(y, x) = static_cast<uchar>(wordBit(word, x));
    }
    return bits;
}

int FiducidalMarkers::detect(const cv::Mat& in, int& nRotations) {
    // Not a canonical view: never sample cells of a non-square or tiny image.
    if (in.rows != in.cols || in.rows < kGridCells) return -1;
    cv::Mat grey;
    if (in.type() == CV_8UC1)
        grey = in;  // binarised in place, in the caller's view
    else
        cv::cvtColor(in, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, grey, 125, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return analyzeMarkerImage(grey, nRotations);
}

int FiducidalMarkers::analyzeMarkerImage(cv::Mat& grey, int& nRotations) {
    const int swidth = grey.rows / kGridCells;
    // The border is checked first: most candidates fail here, cheaply.
    if (!borderIsBlack(grey, swidth)) return -1;

    cv::Mat bits = cv::Mat::zeros(kDataCells, kDataCells, CV_8UC1);
    for (int y = 0; y < kDataCells; ++y)
        for (int x = 0; x < kDataCells; ++x)
            if (cellIsWhite(grey, y + 1, x + 1, swidth)) bits.at<uchar>(y, x) = 1;

    cv::Mat rotations[4];
    rotations[0] = bits;
    int bestDist = hammDistMarker(rotations[0]);
    int bestRotation = 0;
    for (int i = 1; i < 4; ++i) {
        rotations[i] = rotate(rotations[i - 1]);
        const int dist = hammDistMarker(rotations[i]);
        if (dist < bestDist) {
            bestDist = dist;
            bestRotation = i;
        }
    }
    nRotations = bestRotation;
    if (bestDist != 0) return -1;

    const cv::Mat& best = rotations[bestRotation];
    int id = 0;
    for (int y = 0; y < kDataCells; ++y) {
        id <<= 1;
        if (best.at<uchar>(y, 1)) id |= 1;
        id <<= 1;
        if (best.at<uchar>(y, 3)) id |= 1;
    }
    return id;
}

cv::Mat FiducidalMarkers::rotate(const cv::Mat& in) {
    cv::Mat out = in.clone();
    const int n = in.rows;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) out.at<uchar>(i, j) = in.at<uchar>(n - 1 - j, i);
    return out;
}

int FiducidalMarkers::hammDistMarker(cv::Mat bits) {
    int total = 0;
    for (int y = 0; y < kDataCells; ++y) {
        int rowMin = 100000;
        for (int word : kRowWords) {
            int diff = 0;
            for (int x = 0; x < kDataCells; ++x) diff += (bits.at<uchar>(y, x) != wordBit(word, x));
            rowMin = std::min(rowMin, diff);
        }
        total += rowMin;
    }
    return total;
}

}  // namespace velmo

// ---------------------------------------------------------------------------
// Marker and board images, board layouts
// ---------------------------------------------------------------------------

namespace velmo {

namespace {

constexpr int kIdCount = 1024;
constexpr int kMinMarkerSize = kGridCells;  // below this the cell side is 0

// Errors that callers can cause with sizes or ids that cannot make a board.
[[noreturn]] void badArgument(const std::string& message, const char* function) {
    throw cv::Exception(cv::Error::StsBadArg, message, function, __FILE__, __LINE__);
}

void checkMarkerSize(int markerSize, const char* function) {
    if (markerSize < kMinMarkerSize)
        throw cv::Exception(9004, "marker size must be at least 7 pixels, got " + std::to_string(markerSize),
                            function, __FILE__, __LINE__);
}

void checkBoardArguments(cv::Size gridSize, int markerSize, int markerDistance, const char* function) {
    if (gridSize.width < 1 || gridSize.height < 1)
        badArgument("grid size must be at least 1 x 1, got " + std::to_string(gridSize.width) + " x " +
                        std::to_string(gridSize.height),
                    function);
    checkMarkerSize(markerSize, function);
    if (markerDistance < 0)
        badArgument("marker distance must not be negative, got " + std::to_string(markerDistance), function);
}

// Number of ids a board asks for, computed without int overflow. Anything
// above the 1024 ids of the code is refused by the id list, so the request is
// capped just above that.
int idRequest(long long wanted) { return static_cast<int>(std::min<long long>(wanted, kIdCount + 1)); }

// Upper-left-first corners of the MS x MS square at (x0, y0), less `origin`.
void setSquareCorners(MarkerInfo& info, int x0, int y0, int side, cv::Point origin) {
    const float l = static_cast<float>(x0 - origin.x), t = static_cast<float>(y0 - origin.y);
    const float r = l + side, b = t + side;
    info.assign({cv::Point3f(l, t, 0), cv::Point3f(r, t, 0), cv::Point3f(r, b, 0), cv::Point3f(l, b, 0)});
}

void drawMarkerAt(cv::Mat& board, int id, int x0, int y0, int side) {
    FiducidalMarkers::createMarkerImage(id, side, true).copyTo(board(cv::Rect(x0, y0, side, side)));
}

// One side of a board image, refused when it cannot be an image at all.
int boardSide(long long pixels, const char* function) {
    if (pixels > (1LL << 30)) badArgument("board image would be too large", function);
    return static_cast<int>(pixels);
}

// Image of a grid or frame board: w x h positions at a pitch of MS + MD.
cv::Size spacedBoardSize(cv::Size grid, int ms, int md, const char* function) {
    return {boardSide(1LL * grid.width * ms + (grid.width - 1LL) * md, function),
            boardSide(1LL * grid.height * ms + (grid.height - 1LL) * md, function)};
}

// Top-left pixel of position (x, y) at a pitch of MS + MD; it lies inside
// the image, whose size has been checked, but the pitch alone may not fit an int.
cv::Point pitchPosition(int x, int y, int ms, int md) {
    const long long pitch = 1LL * ms + md;
    return {static_cast<int>(x * pitch), static_cast<int>(y * pitch)};
}

cv::Point centreOf(cv::Size imageSize) { return {imageSize.width / 2, imageSize.height / 2}; }

}  // namespace

cv::Mat FiducidalMarkers::createMarkerImage(int id, int size, bool addWaterMark) {
    if (id < 0 || id > 1023) throw cv::Exception(9004, "id invalid", "createMarker", __FILE__, __LINE__);
    checkMarkerSize(size, "createMarker");
    cv::Mat marker(size, size, CV_8UC1, cv::Scalar::all(0));
    const int swidth = size / kGridCells;
    const cv::Mat bits = getMarkerMat(id);
    // Only white cells are drawn: the rest, including the border (one cell at
    // the top and left, size - 6 * swidth at the bottom and right), stays black.
    for (int y = 0; y < kDataCells; ++y)
        for (int x = 0; x < kDataCells; ++x)
            if (bits.at<uchar>(y, x))
                marker(cv::Rect((x + 1) * swidth, (y + 1) * swidth, swidth, swidth)).setTo(255);
    if (addWaterMark) {
        const float scale = 0.15f * (static_cast<float>(size) / 100.f);
        cv::putText(marker, "#" + std::to_string(id), cv::Point(0, marker.rows - marker.rows / 40),
                    cv::FONT_HERSHEY_TRIPLEX, scale, cv::Scalar::all(30), 1, cv::LINE_8, false);
    }
    return marker;
}

std::vector<int> FiducidalMarkers::getListOfValidMarkersIds_random(int nMarkers, std::vector<int>* excluded) {
    const char* const function = "FiducidalMarkers::getListOfValidMarkersIds_random";
    if (nMarkers < 0) badArgument("number of markers must not be negative", function);
    const size_t nExcluded = excluded ? excluded->size() : 0;
    if (static_cast<size_t>(nMarkers) + nExcluded > static_cast<size_t>(kIdCount))
        throw cv::Exception(8888, "Number of possible markers is exceeded", function, __FILE__, __LINE__);

    std::vector<int> pool(kIdCount);
    for (int id = 0; id < kIdCount; ++id) pool[id] = id;
    if (excluded)
        for (int id : *excluded) {
            if (id < 0 || id >= kIdCount)
                throw cv::Exception(9004, "excluded id " + std::to_string(id) + " is outside 0 to 1023", function,
                                    __FILE__, __LINE__);
            pool[id] = -1;
        }

    // The shuffle draws from a generator local to this call, seeded from the
    // tick count (and a call counter, so that calls within one tick differ).
    // Nothing is shared between calls: concurrent board operations cannot
    // disturb each other, and the process-wide rand() is left alone.
    static std::atomic<uint32_t> callCount{0};
    const uint64_t ticks = static_cast<uint64_t>(cv::getTickCount());
    std::seed_seq seed{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32), callCount++};
    std::mt19937 generator(seed);
    std::shuffle(pool.begin(), pool.end(), generator);

    std::vector<int> ids;
    ids.reserve(nMarkers);
    for (size_t i = 0; i < pool.size() && ids.size() < static_cast<size_t>(nMarkers); ++i)
        if (pool[i] != -1) ids.push_back(pool[i]);
    return ids;
}

cv::Mat FiducidalMarkers::createBoardImage(cv::Size gridSize, int MarkerSize, int MarkerDistance,
                                           BoardConfiguration& TInfo, std::vector<int>* excludedIds) {
    const char* const function = "FiducidalMarkers::createBoardImage";
    checkBoardArguments(gridSize, MarkerSize, MarkerDistance, function);
    // Ids first and the layout built aside: a failure leaves TInfo as it was.
    const std::vector<int> ids =
        getListOfValidMarkersIds_random(idRequest(1LL * gridSize.width * gridSize.height), excludedIds);
    const cv::Size imageSize = spacedBoardSize(gridSize, MarkerSize, MarkerDistance, function);
    const cv::Point centre = centreOf(imageSize);
    cv::Mat board(imageSize, CV_8UC1, cv::Scalar::all(255));

    BoardConfiguration layout;
    layout.mInfoType = BoardConfiguration::PIX;
    layout.reserve(ids.size());
    for (int y = 0; y < gridSize.height; ++y)
        for (int x = 0; x < gridSize.width; ++x) {
            const cv::Point topLeft = pitchPosition(x, y, MarkerSize, MarkerDistance);
            layout.emplace_back(ids[layout.size()]);
            drawMarkerAt(board, layout.back().id, topLeft.x, topLeft.y, MarkerSize);
            setSquareCorners(layout.back(), topLeft.x, topLeft.y, MarkerSize, centre);
        }
    TInfo = std::move(layout);
    return board;
}

cv::Mat FiducidalMarkers::createBoardImage_ChessBoard(cv::Size gridSize, int MarkerSize, BoardConfiguration& TInfo,
                                                      bool centerData, std::vector<int>* excludedIds) {
    const char* const function = "FiducidalMarkers::createBoardImage_ChessBoard";
    checkBoardArguments(gridSize, MarkerSize, 0, function);
    const std::vector<int> ids =
        getListOfValidMarkersIds_random(idRequest(3LL * gridSize.width * gridSize.height / 4), excludedIds);
    const cv::Size imageSize(boardSide(1LL * gridSize.width * MarkerSize, function),
                             boardSide(1LL * gridSize.height * MarkerSize, function));
    const cv::Point origin = centerData ? centreOf(imageSize) : cv::Point(0, 0);
    cv::Mat board(imageSize, CV_8UC1, cv::Scalar::all(255));
    TInfo.mInfoType = BoardConfiguration::PIX;

    // Markers sit where x + y is even; only a 1 x 1 board has fewer ids than
    // marker positions. It is refused before any entry is appended.
    const size_t positions = (1ULL * gridSize.width * gridSize.height + 1) / 2;
    if (ids.size() < positions)
        throw cv::Exception(999, "INTERNAL ERROR. REWRITE THIS!!", " FiducidalMarkers::createBoardImage_ChessBoard",
                            __FILE__, __LINE__);
    BoardConfiguration added;
    added.reserve(positions);
    for (int y = 0; y < gridSize.height; ++y)
        for (int x = 0; x < gridSize.width; ++x) {
            if ((x + y) % 2 != 0) continue;
            added.emplace_back(ids[added.size()]);
            drawMarkerAt(board, added.back().id, x * MarkerSize, y * MarkerSize, MarkerSize);
            setSquareCorners(added.back(), x * MarkerSize, y * MarkerSize, MarkerSize, origin);
        }
    TInfo.insert(TInfo.end(), added.begin(), added.end());
    return board;
}

cv::Mat FiducidalMarkers::createBoardImage_Frame(cv::Size gridSize, int MarkerSize, int MarkerDistance,
                                                 BoardConfiguration& TInfo, bool centerData,
                                                 std::vector<int>* excludedIds) {
    const char* const function = "FiducidalMarkers::createBoardImage_Frame";
    checkBoardArguments(gridSize, MarkerSize, MarkerDistance, function);
    const std::vector<int> ids =
        getListOfValidMarkersIds_random(idRequest(4LL * gridSize.width * gridSize.height), excludedIds);
    const cv::Size imageSize = spacedBoardSize(gridSize, MarkerSize, MarkerDistance, function);
    const cv::Point origin = centerData ? centreOf(imageSize) : cv::Point(0, 0);
    cv::Mat board(imageSize, CV_8UC1, cv::Scalar::all(255));
    TInfo.mInfoType = BoardConfiguration::PIX;

    BoardConfiguration added;
    for (int y = 0; y < gridSize.height; ++y)
        for (int x = 0; x < gridSize.width; ++x) {
            const bool onRing = y == 0 || y == gridSize.height - 1 || x == 0 || x == gridSize.width - 1;
            if (!onRing) continue;
            const cv::Point topLeft = pitchPosition(x, y, MarkerSize, MarkerDistance);
            added.emplace_back(ids[added.size()]);
            drawMarkerAt(board, added.back().id, topLeft.x, topLeft.y, MarkerSize);
            setSquareCorners(added.back(), topLeft.x, topLeft.y, MarkerSize, origin);
        }
    TInfo.insert(TInfo.end(), added.begin(), added.end());
    return board;
}

// ---------------------------------------------------------------------------
// BoardConfiguration: layout files
//
//   mInfoType: 0            # -1 no unit, 0 pixels, 1 metres
//   markers:
//     - { id: 817, corners: [ [ -110., -50., 0. ], [ -10., -50., 0. ], ... ] }
// ---------------------------------------------------------------------------

namespace {

[[noreturn]] void boardFileError(const std::string& message, const char* function) {
    throw cv::Exception(cv::Error::StsError, message, function, __FILE__, __LINE__);
}

bool isNumber(const cv::FileNode& n) { return n.isInt() || n.isReal(); }

// A present sequence; XML stores an empty one as an empty element, which
// reads back as a present node of no type.
bool isSequence(const cv::FileNode& n) { return n.isSeq() || (n.isNone() && !n.empty()); }

}  // namespace

BoardConfiguration::BoardConfiguration(const std::string& filePath) { readFromFile(filePath); }

void BoardConfiguration::saveToFile(const std::string& sfile) const {
    cv::FileStorage fs;
    try {
        fs.open(sfile, cv::FileStorage::WRITE);
    } catch (const cv::Exception&) {
        // OpenCV refuses some names (no extension it knows) by throwing.
    }
    if (!fs.isOpened()) boardFileError("cannot write board file '" + sfile + "'", "BoardConfiguration::saveToFile");
    saveToFile(fs);
    fs.release();
}

void BoardConfiguration::saveToFile(cv::FileStorage& fs) const {
    fs.writeComment("Board layout: unit (-1 none, 0 pixels, 1 metres) and, per marker, its id and corners "
                    "(top-left, top-right, bottom-right, bottom-left as printed).");
    fs << "mInfoType" << mInfoType;
    fs << "markers" << "[";
    for (const MarkerInfo& info : *this) {
        fs << "{" << "id" << info.id << "corners" << "[";
        for (const cv::Point3f& p : info) fs << p;
        fs << "]" << "}";
    }
    fs << "]";
}

void BoardConfiguration::readFromFile(const std::string& sfile) {
    // Parsed without cv::FileStorage, which can crash or hang on a few bad
    // bytes (see boardfile.h); a bad file leaves this record unchanged.
    *this = readBoardFile(sfile);
}

void BoardConfiguration::readFromFile(cv::FileStorage& fs) {
    const char* const function = "BoardConfiguration::readFromFile";
    const cv::FileNode type = fs["mInfoType"];
    if (!type.isInt()) boardFileError("no integer mInfoType", function);
    const int unit = static_cast<int>(type);
    if (unit != NONE && unit != PIX && unit != METERS)
        boardFileError("mInfoType " + std::to_string(unit) + " is not -1, 0 or 1", function);
    const cv::FileNode markers = fs["markers"];
    if (!isSequence(markers)) boardFileError("no markers sequence", function);

    clear();
    mInfoType = unit;
    for (const cv::FileNode& m : markers) {
        const std::string where = "marker " + std::to_string(size());
        if (!m.isMap() || !m["id"].isInt()) boardFileError(where + " has no integer id", function);
        MarkerInfo info(static_cast<int>(m["id"]));
        const cv::FileNode corners = m["corners"];
        if (!isSequence(corners)) boardFileError(where + " has no corners sequence", function);
        for (const cv::FileNode& c : corners) {
            if (!c.isSeq() || c.size() != 3 || !isNumber(c[0]) || !isNumber(c[1]) || !isNumber(c[2]))
                boardFileError(where + " has a corner that is not three numbers", function);
            info.emplace_back(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]));
        }
        push_back(std::move(info));
    }
}

int BoardConfiguration::getIndexOfMarkerId(int id) const {
    for (size_t i = 0; i < size(); ++i)
        if ((*this)[i].id == id) return static_cast<int>(i);
    return -1;
}

const MarkerInfo& BoardConfiguration::getMarkerInfo(int id) const {
    const int index = getIndexOfMarkerId(id);
    if (index < 0)
        throw cv::Exception(cv::Error::StsBadArg, "the board has no marker with id " + std::to_string(id),
                            "BoardConfiguration::getMarkerInfo", __FILE__, __LINE__);
    return (*this)[index];
}

void BoardConfiguration::getIdList(std::vector<int>& ids, bool append) const {
    if (!append) ids.clear();
    ids.reserve(ids.size() + size());
    for (const MarkerInfo& info : *this) ids.push_back(info.id);
}

}  // namespace velmo
