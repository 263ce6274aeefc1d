/*
 * Draws pictures of what a detection found: markers over the input, markers and rejected
 * candidates over the binary image, and a sheet of straightened tiles with their cell readings.
 * The drawing goes onto copies or new matrices, so the input image keeps its pixels. The first two
 * pictures share the marker drawing and the line width; the sheet takes each candidate through
 * cellTile and lays the tiles out with tileGrid. picturePath only builds a file name and writes
 * nothing.
 */
#include "pictures.h"

#include <algorithm>
#include <cstdio>

#include <opencv2/imgproc.hpp>

namespace velmo_cli {

namespace {

const cv::Scalar kGreen(0, 200, 0), kRed(0, 0, 255), kBlue(255, 80, 0), kYellow(0, 220, 255);
constexpr int kCellPixels = 32;  // cells of a tile in the cells picture
constexpr int kTileCaption = 22;
constexpr int kTilesPerRow = 6;
constexpr size_t kMostRejectedTiles = 60;

cv::Mat toColour(const cv::Mat& image) {
    cv::Mat colour;
    if (image.channels() == 1)
        cv::cvtColor(image, colour, cv::COLOR_GRAY2BGR);
    else
        colour = image.clone();
    return colour;
}

cv::Mat toGrey(const cv::Mat& image) {
    // The returned header shares its pixels with the input, so the result must only be read.
    // toColour clones instead, because its result is drawn on.
    if (image.channels() == 1) return image;
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

// One pixel of width per 800 of the longer side: 4000 pixels give 5, and anything below 1600 gives
// 1.
int lineWidth(const cv::Mat& picture) { return std::max(1, std::max(picture.cols, picture.rows) / 800); }

void outline(cv::Mat& picture, const std::array<cv::Point2f, 4>& corners, const cv::Scalar& colour, int width) {
    std::vector<cv::Point> polygon;
    for (const cv::Point2f& c : corners) polygon.emplace_back(cvRound(c.x), cvRound(c.y));
    cv::polylines(picture, polygon, true, colour, width, cv::LINE_AA);
}

void drawMarker(cv::Mat& picture, const velmo::Detection& d, const cv::Scalar& colour) {
    const int width = lineWidth(picture);
    outline(picture, d.corners, colour, width);
    cv::circle(picture, d.corners[0], 3 * width, kRed, cv::FILLED, cv::LINE_AA);
    // The mean of the four corners. putText takes it as the bottom-left of the text, so the id
    // starts there and runs to the right.
    cv::Point2f centre(0, 0);
    for (const cv::Point2f& c : d.corners) centre += c * 0.25f;
    const double scale = 0.5 * width;
    cv::putText(picture, std::to_string(d.id), centre, cv::FONT_HERSHEY_SIMPLEX, scale, kBlue, 2 * width,
                cv::LINE_AA);
}

// The candidate's view as a square of 7 cells, reference corner top-left.
cv::Mat cutOutView(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners) {
    const float side = 7.f * kCellPixels;
    // The order must match that of the corners: corners[0] lands top-left, and the others follow
    // clockwise, out to pixel 223 of 224.
    const cv::Point2f square[4] = {{0, 0}, {side - 1, 0}, {side - 1, side - 1}, {0, side - 1}};
    const cv::Mat warp = cv::getPerspectiveTransform(corners.data(), square);
    cv::Mat view;
    cv::warpPerspective(grey, view, warp, cv::Size(7 * kCellPixels, 7 * kCellPixels), cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT, cv::Scalar(127));
    return view;
}

// The view with its cell grid, each cell's mean and its reading.
cv::Mat cellTile(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners, const std::string& caption,
                 const cv::Scalar& captionColour) {
    const cv::Mat view = cutOutView(grey, corners);
    cv::Mat binary;
    // Otsu's method picks one threshold from the histogram of this view, so each tile adapts to
    // its own lighting. Only the returned value is used, not the binary image.
    const double threshold = cv::threshold(view, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::Mat tile(view.rows + kTileCaption, view.cols, CV_8UC3, cv::Scalar::all(255));
    cv::cvtColor(view, tile(cv::Rect(0, kTileCaption, view.cols, view.rows)), cv::COLOR_GRAY2BGR);
    cv::putText(tile, caption, cv::Point(3, kTileCaption - 6), cv::FONT_HERSHEY_SIMPLEX, 0.5, captionColour, 1,
                cv::LINE_AA);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) {
            // The inner part of the cell: its edges blur into the neighbours.
            const cv::Rect cell(c * kCellPixels + kCellPixels / 4, r * kCellPixels + kCellPixels / 4, kCellPixels / 2,
                                kCellPixels / 2);
            // For c = 2 this averages columns 72 to 87 out of the cell's 64 to 95.
            const double mean = cv::mean(view(cell))[0];
            const cv::Scalar reading = mean > threshold ? kGreen : kRed;
            const cv::Rect box(c * kCellPixels, kTileCaption + r * kCellPixels, kCellPixels, kCellPixels);
            cv::rectangle(tile, box, kBlue, 1);
            cv::putText(tile, std::to_string(cvRound(mean)), cv::Point(box.x + 2, box.y + kCellPixels / 2 + 4),
                        cv::FONT_HERSHEY_PLAIN, 0.8, reading, 1, cv::LINE_AA);
        }
    return tile;
}

cv::Mat tileGrid(const std::vector<cv::Mat>& tiles) {
    // A tile is 224 by 246 pixels; the 4 added each way leave a margin of 2 around it.
    const int tileW = 7 * kCellPixels + 4, tileH = 7 * kCellPixels + kTileCaption + 4;
    // Counting at least one tile keeps the grid from having no size and leaves room for the
    // message below.
    const int count = std::max<int>(1, static_cast<int>(tiles.size()));
    // Seven tiles give 6 columns and (7 + 5) / 6 = 2 rows; two tiles give 2 columns and 1 row.
    const int columns = std::min(kTilesPerRow, count), rows = (count + kTilesPerRow - 1) / kTilesPerRow;
    cv::Mat grid(rows * tileH, columns * tileW, CV_8UC3, cv::Scalar::all(255));
    for (size_t i = 0; i < tiles.size(); ++i)
        tiles[i].copyTo(grid(cv::Rect(static_cast<int>(i % kTilesPerRow) * tileW + 2,
                                      static_cast<int>(i / kTilesPerRow) * tileH + 2, tiles[i].cols, tiles[i].rows)));
    if (tiles.empty())
        cv::putText(grid, "no markers, no candidates", cv::Point(10, 40), cv::FONT_HERSHEY_SIMPLEX, 0.6, kRed, 1,
                    cv::LINE_AA);
    return grid;
}

}  // namespace

cv::Mat annotatedPicture(const cv::Mat& image, const std::vector<velmo::Detection>& markers, const FramePoses& poses,
                         const PoseAdapter& adapter) {
    cv::Mat picture = toColour(image);
    for (const velmo::Detection& d : markers) drawMarker(picture, d, kGreen);
    adapter.drawAxes(picture, poses);
    return picture;
}

cv::Mat candidatesPicture(const cv::Mat& image, const std::vector<velmo::Detection>& markers,
                          const velmo::DetectionDebug& debug) {
    cv::Mat binary = debug.binary.empty() ? cv::Mat(image.size(), CV_8UC1, cv::Scalar(0)) : debug.binary;
    // Nearest neighbour copies pixel values without blending new ones in. As the size differs,
    // resize allocates new pixels, so debug.binary, whose pixels were shared until here, stays
    // unchanged.
    if (binary.size() != image.size()) cv::resize(binary, binary, image.size(), 0, 0, cv::INTER_NEAREST);
    // Dark input pixels are 255 in the binary image; shown dark on light.
    cv::Mat shown = 255 - binary;
    cv::Mat picture = toColour(shown);
    const int width = lineWidth(picture);
    for (const auto& corners : debug.rejected) outline(picture, corners, kRed, width);
    for (const velmo::Detection& d : markers) drawMarker(picture, d, kGreen);
    return picture;
}

cv::Mat cellsPicture(const cv::Mat& image, const std::vector<velmo::Detection>& markers,
                     const velmo::DetectionDebug& debug) {
    const cv::Mat grey = toGrey(image);
    std::vector<cv::Mat> tiles;
    for (const velmo::Detection& d : markers) tiles.push_back(cellTile(grey, d.corners, "id " + std::to_string(d.id), kGreen));
    // Only the rejected candidates are capped, not the markers. Captions count from 1, so
    // "rejected 1" is debug.rejected[0].
    for (size_t i = 0; i < debug.rejected.size() && i < kMostRejectedTiles; ++i)
        tiles.push_back(cellTile(grey, debug.rejected[i], "rejected " + std::to_string(i + 1), kRed));
    return tileGrid(tiles);
}

std::string picturePath(const std::string& folder, const std::string& source, long long frame, bool isVideo,
                        const std::string& suffix) {
    // The extension stays, so that a.png and a.jpg get pictures of their own.
    std::string name = source;
    // Separators become underscores so that a whole path fits in one file name, then leading
    // underscores and dots are dropped: ../in/a.png becomes in_a.png.
    for (char& ch : name)
        if (ch == '/' || ch == ':' || ch == '\\') ch = '_';
    while (!name.empty() && (name[0] == '_' || name[0] == '.')) name.erase(0, 1);
    if (name.empty()) name = "image";
    if (isVideo) {
        char number[32];
        // Padding to six digits keeps frames in order when sorted by name: frame 12 gives
        // -f000012.
        std::snprintf(number, sizeof number, "-f%06lld", frame);
        name += number;
    }
    return folder + "/" + name + suffix + ".png";
}

}  // namespace velmo_cli
