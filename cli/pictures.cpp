#include "pictures.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include <opencv2/imgproc.hpp>

namespace velmo_cli {

namespace {

const cv::Scalar kGreen(0, 200, 0), kRed(0, 0, 255), kBlue(255, 80, 0), kYellow(0, 220, 255);
constexpr int kCellPixels = 32;   // cells of a tile in the cells picture
constexpr int kTileCaption = 52;  // the caption line and two lines of reason
constexpr size_t kReasonCharacters = 38;
constexpr int kTilesPerRow = 6;
constexpr size_t kMostRejectedTiles = 60;

struct Refused {
    std::array<cv::Point2f, 4> corners;
    std::string reason;
};

// The refused candidates with their reasons; a debug output without reasons
// gives the rejected ones alone.
std::vector<Refused> refusedOf(const velmo::DetectionDebug& debug) {
    std::vector<Refused> out;
    if (debug.refused.size() >= debug.rejected.size()) {
        for (const auto& r : debug.refused) out.push_back({r.corners, r.reason});
    } else {
        for (const auto& corners : debug.rejected) out.push_back({corners, ""});
    }
    return out;
}

// `text` in lines of at most `width` characters, broken at spaces.
std::vector<std::string> wrapped(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string line, word;
    std::istringstream words(text);
    while (words >> word) {
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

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

// A box of text: light on dark (or dark on light), with a margin of its own.
struct Label {
    std::string text;
    double scale;
    int thickness;
    cv::Size box;  // text and padding
    int baseline;
};

Label labelFor(const std::string& text, double height) {
    Label l{text, std::max(0.35, height / 22.0), 1, {}, 0};
    l.thickness = std::max(1, cvRound(l.scale * 1.6));
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, l.scale, l.thickness, &l.baseline);
    const int pad = std::max(2, cvRound(0.25 * size.height));
    l.box = cv::Size(size.width + 2 * pad, size.height + l.baseline + 2 * pad);
    return l;
}

void drawLabel(cv::Mat& picture, const Label& l, cv::Point topLeft, const cv::Scalar& boxColour,
               const cv::Scalar& textColour) {
    const cv::Rect box(topLeft, l.box);
    cv::rectangle(picture, box, boxColour, cv::FILLED);
    const int pad = (l.box.height - l.baseline -
                     cv::getTextSize(l.text, cv::FONT_HERSHEY_SIMPLEX, l.scale, l.thickness, nullptr).height) /
                    2;
    cv::putText(picture, l.text, cv::Point(box.x + pad, box.y + box.height - pad - l.baseline),
                cv::FONT_HERSHEY_SIMPLEX, l.scale, textColour, l.thickness, cv::LINE_AA);
}

cv::Rect boundsOf(const std::array<cv::Point2f, 4>& corners) {
    std::vector<cv::Point2f> points(corners.begin(), corners.end());
    return cv::boundingRect(points);
}

double sideOf(const std::array<cv::Point2f, 4>& c) {
    double sum = 0;
    for (int k = 0; k < 4; ++k) sum += cv::norm(c[(k + 1) % 4] - c[k]);
    return sum / 4;
}

// Where a label goes: beside the marker's bounds (above, below, left, right,
// then the corners; right beside them, then a little farther off), inside
// the picture, over none of `taken` (the axes, outlines, markers and labels
// so far) if it can, else over as little as it can.
cv::Point placeLabel(const cv::Size& box, const cv::Rect& marker, const cv::Mat& taken) {
    const cv::Rect picture(0, 0, taken.cols, taken.rows);
    cv::Point best(marker.x, marker.y - box.height);
    long long fewest = -1;
    for (const int gap : {2, 2 + box.height / 2, 2 + box.height}) {
        const int cx = marker.x + marker.width / 2 - box.width / 2, cy = marker.y + marker.height / 2 - box.height / 2;
        const int above = marker.y - gap - box.height, below = marker.y + marker.height + gap;
        const int left = marker.x - gap - box.width, right = marker.x + marker.width + gap;
        const cv::Point tries[] = {{cx, above},   {cx, below},    {left, cy},    {right, cy},
                                   {left, above}, {right, above}, {left, below}, {right, below}};
        for (const cv::Point& p : tries) {
            const cv::Rect r(p, box);
            const cv::Rect inside = r & picture;
            // Outside the picture counts as covered: a cut label is no better.
            const long long covered =
                static_cast<long long>(r.area() - inside.area()) * 4 + cv::countNonZero(taken(inside));
            if (fewest < 0 || covered < fewest) {
                fewest = covered;
                best = p;
            }
            if (covered == 0) return best;
        }
    }
    best.x = std::clamp(best.x, 0, std::max(0, taken.cols - box.width));
    best.y = std::clamp(best.y, 0, std::max(0, taken.rows - box.height));
    return best;
}

void fillPolygon(cv::Mat& mask, const std::array<cv::Point2f, 4>& corners) {
    std::vector<cv::Point> polygon;
    for (const cv::Point2f& c : corners) polygon.emplace_back(cvRound(c.x), cvRound(c.y));
    cv::fillConvexPoly(mask, polygon, cv::Scalar(255));
}

// Outlines and reference corners; the markers are marked in `taken`.
void drawOutlines(cv::Mat& picture, const std::vector<velmo::Detection>& markers, const cv::Scalar& colour,
                  cv::Mat& taken) {
    const int width = lineWidth(picture);
    for (const velmo::Detection& d : markers) {
        outline(picture, d.corners, colour, width);
        cv::circle(picture, d.corners[0], 3 * width, kRed, cv::FILLED, cv::LINE_AA);
        fillPolygon(taken, d.corners);
    }
}

// Outside each marker its id in white on a black box of about a quarter of
// the marker's side (at least 14 pixels high, so that a small marker's id
// reads too), over nothing of `taken`; the labels are added to it, and to
// `labels` when given.
void drawIdLabels(cv::Mat& picture, const std::vector<velmo::Detection>& markers, cv::Mat& taken,
                  cv::Mat* labels = nullptr) {
    for (const velmo::Detection& d : markers) {
        const Label label = labelFor(std::to_string(d.id), std::clamp(0.25 * sideOf(d.corners), 14.0, 60.0));
        const cv::Point at = placeLabel(label.box, boundsOf(d.corners), taken);
        drawLabel(picture, label, at, cv::Scalar::all(0), cv::Scalar::all(255));
        cv::rectangle(taken, cv::Rect(at, label.box), cv::Scalar(255), cv::FILLED);
        if (labels) cv::rectangle(*labels, cv::Rect(at, label.box), cv::Scalar(255), cv::FILLED);
    }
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
                 const std::string& reason, const cv::Scalar& captionColour) {
    const cv::Mat view = cutOutView(grey, corners);
    cv::Mat binary;
    const double threshold = cv::threshold(view, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::Mat tile(view.rows + kTileCaption, view.cols, CV_8UC3, cv::Scalar::all(255));
    cv::cvtColor(view, tile(cv::Rect(0, kTileCaption, view.cols, view.rows)), cv::COLOR_GRAY2BGR);
    cv::putText(tile, caption, cv::Point(3, 16), cv::FONT_HERSHEY_SIMPLEX, 0.5, captionColour, 1, cv::LINE_AA);
    const std::vector<std::string> lines = wrapped(reason, kReasonCharacters);
    for (size_t k = 0; k < lines.size() && k < 2; ++k)
        cv::putText(tile, lines[k], cv::Point(3, 32 + 14 * static_cast<int>(k)), cv::FONT_HERSHEY_SIMPLEX, 0.38,
                    cv::Scalar::all(0), 1, cv::LINE_AA);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) {
            // The inner part of the cell: its edges blur into the neighbours.
            const cv::Rect cell(c * kCellPixels + kCellPixels / 4, r * kCellPixels + kCellPixels / 4, kCellPixels / 2,
                                kCellPixels / 2);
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
    cv::Mat taken(picture.size(), CV_8UC1, cv::Scalar(0));
    drawOutlines(picture, markers, kGreen, taken);
    // The axes over the outlines, and on a layer of their own, so that the labels keep off them.
    cv::Mat axes(picture.size(), picture.type(), cv::Scalar::all(0)), axesMask;
    adapter.drawAxes(axes, poses);
    adapter.drawAxes(picture, poses);
    cv::cvtColor(axes, axesMask, cv::COLOR_BGR2GRAY);
    taken |= axesMask > 0;
    drawIdLabels(picture, markers, taken);
    return picture;
}

cv::Mat candidatesPicture(const cv::Mat& image, const std::vector<velmo::Detection>& markers,
                          const velmo::DetectionDebug& debug) {
    cv::Mat binary = debug.binary.empty() ? cv::Mat(image.size(), CV_8UC1, cv::Scalar(0)) : debug.binary;
    if (binary.size() != image.size()) cv::resize(binary, binary, image.size(), 0, 0, cv::INTER_NEAREST);
    // Dark input pixels are 255 in the binary image; shown dark on light.
    cv::Mat shown = 255 - binary;
    cv::Mat picture = toColour(shown);
    const int width = lineWidth(picture);
    cv::Mat taken(picture.size(), CV_8UC1, cv::Scalar(0));
    const std::vector<Refused> refused = refusedOf(debug);
    for (const Refused& r : refused) outline(picture, r.corners, kRed, width);
    cv::Mat numbers(picture.size(), CV_8UC1, cv::Scalar(0));
    drawOutlines(picture, markers, kGreen, taken);
    drawIdLabels(picture, markers, taken, &numbers);
    // Each refused candidate's number, as on its tile of the cells picture,
    // white on red beside its outline, clear of the other numbers (nested
    // candidates share a centre) and of the ids.
    for (size_t i = 0; i < refused.size(); ++i) {
        const Label label = labelFor(std::to_string(i + 1), std::clamp(0.1 * sideOf(refused[i].corners), 10.0, 20.0));
        const cv::Point at = placeLabel(label.box, boundsOf(refused[i].corners), numbers);
        drawLabel(picture, label, at, cv::Scalar(0, 0, 200), cv::Scalar::all(255));
        cv::rectangle(numbers, cv::Rect(at, label.box), cv::Scalar(255), cv::FILLED);
    }
    return picture;
}

cv::Mat cellsPicture(const cv::Mat& image, const std::vector<velmo::Detection>& markers,
                     const velmo::DetectionDebug& debug) {
    const cv::Mat grey = toGrey(image);
    std::vector<cv::Mat> tiles;
    for (const velmo::Detection& d : markers)
        tiles.push_back(cellTile(grey, d.corners, "id " + std::to_string(d.id), "", kGreen));
    const std::vector<Refused> refused = refusedOf(debug);
    for (size_t i = 0; i < refused.size() && i < kMostRejectedTiles; ++i)
        tiles.push_back(
            cellTile(grey, refused[i].corners, "refused " + std::to_string(i + 1), refused[i].reason, kRed));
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
