// Marker and board images: a marker drawn from its bit matrix, and boards of
// markers with random distinct ids and their layouts.
#include "velmofidmarkers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>

#include <opencv2/imgproc.hpp>

#include "errors.h"
#include "support/errors.h"
#include "markergeometry.h"

namespace velmo {

namespace {

constexpr int kIdCount = 1024;
constexpr int kMinMarkerSize = MarkerGeometry::kGridCells;  // below this the cell side is 0

// Errors that callers can cause with sizes or ids that cannot make a board.
[[noreturn]] void badArgument(const std::string& message, const char* function) {
    VELMO_THROW(cv::Error::StsBadArg, message, function);
}

void checkMarkerSize(int markerSize, const char* function) {
    if (markerSize < kMinMarkerSize)
        VELMO_THROW(errors::BadMarkerArgument,
                    "marker size must be at least 7 pixels, got " + std::to_string(markerSize), function);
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
    if (id < 0 || id > 1023)
        VELMO_THROW(errors::BadMarkerArgument, "id invalid", "FiducidalMarkers::createMarkerImage");
    checkMarkerSize(size, "FiducidalMarkers::createMarkerImage");
    cv::Mat marker(size, size, CV_8UC1, cv::Scalar::all(0));
    const MarkerGeometry geometry(size);
    const cv::Mat bits = getMarkerMat(id);
    // Only white cells are drawn: the rest, including the border (one cell at
    // the top and left, the far border at the bottom and right), stays black.
    for (int y = 0; y < MarkerGeometry::kDataCells; ++y)
        for (int x = 0; x < MarkerGeometry::kDataCells; ++x)
            if (bits.at<uchar>(y, x)) marker(geometry.dataCell(y, x)).setTo(255);
    if (addWaterMark)
        cv::putText(marker, MarkerGeometry::labelText(id), geometry.labelOrigin(), MarkerGeometry::labelFont(),
                    geometry.labelScale(), cv::Scalar::all(MarkerGeometry::kLabelGrey), 1, cv::LINE_8, false);
    return marker;
}

std::vector<int> FiducidalMarkers::getListOfValidMarkersIds_random(int nMarkers, std::vector<int>* excluded) {
    const char* const function = "FiducidalMarkers::getListOfValidMarkersIds_random";
    if (nMarkers < 0) badArgument("number of markers must not be negative", function);
    const size_t nExcluded = excluded ? excluded->size() : 0;
    if (static_cast<size_t>(nMarkers) + nExcluded > static_cast<size_t>(kIdCount))
        VELMO_THROW(errors::TooManyMarkers, "Number of possible markers is exceeded", function);

    std::vector<int> pool(kIdCount);
    for (int id = 0; id < kIdCount; ++id) pool[id] = id;
    if (excluded)
        for (int id : *excluded) {
            if (id < 0 || id >= kIdCount)
                VELMO_THROW(errors::BadMarkerArgument, "excluded id " + std::to_string(id) + " is outside 0 to 1023",
                            function);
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
        VELMO_THROW(errors::InternalError, "INTERNAL ERROR. REWRITE THIS!!",
                    "FiducidalMarkers::createBoardImage_ChessBoard");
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

}  // namespace velmo
