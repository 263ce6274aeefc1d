#include "drawing.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace velmo_tools {

namespace {

constexpr double kPageMarginMm = 10;  // printers leave this much white at the edges
constexpr double kNoteHeightMm = 4;
constexpr int kSmallestCaption = 6;  // pixels; smaller is not worth drawing
const cv::Scalar kCaptionGrey(60);

std::string num(double v) {
    std::ostringstream s;
    s.precision(10);
    s << v;
    return s.str();
}

double hersheyScaleFor(int height) {
    int baseline = 0;
    const cv::Size unit = cv::getTextSize("#0", cv::FONT_HERSHEY_SIMPLEX, 1.0, 1, &baseline);
    return height / static_cast<double>(unit.height);
}

// The SVG of `drawing` without its XML declaration and outer element.
std::string svgBody(const Drawing& d) {
    const std::string whole = markerSvg(d.image.size(), d.squares, d.mmPerPixel, false);
    const size_t open = whole.find("<svg");
    const size_t begin = whole.find(">\n", open) + 2;
    const size_t end = whole.rfind("</svg>");
    std::ostringstream body;
    body << whole.substr(begin, end - begin);
    for (const Caption& c : d.captions)
        body << "  <text x=\"" << c.x << "\" y=\"" << c.y << "\" font-family=\"sans-serif\" font-size=\""
             << num(c.height / 0.72) << "\" fill=\"rgb(60,60,60)\">" << c.text << "</text>\n";
    return body.str();
}

bool fits(double widthMm, double heightMm, const Page& page) {
    return widthMm <= page.width - 2 * kPageMarginMm && heightMm <= page.height - 2 * kPageMarginMm - 2 * kNoteHeightMm;
}

// The page upright, else turned (landscape), else one of no width.
Page pageFor(double widthMm, double heightMm, const Page& page) {
    if (fits(widthMm, heightMm, page)) return page;
    const Page turned{page.name, page.height, page.width};
    if (fits(widthMm, heightMm, turned)) return turned;
    return {};
}

}  // namespace

Page parsePage(const std::string& name) {
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "a4") return {"A4", 210, 297};
    if (lower == "letter") return {"letter", 215.9, 279.4};
    throw UsageError("page must be A4 or letter, got '" + name + "'");
}

void drawCaptions(Drawing& d) {
    for (const Caption& c : d.captions) {
        const double scale = hersheyScaleFor(c.height);
        const int thickness = std::max(1, static_cast<int>(std::lround(c.height / 10.0)));
        cv::putText(d.image, c.text, cv::Point(c.x, c.y), cv::FONT_HERSHEY_SIMPLEX, scale, kCaptionGrey, thickness,
                    cv::LINE_AA);
    }
}

namespace {

struct CaptionBox {
    cv::Size box;  // without the descent
    int descent = 0;
};

CaptionBox captionBox(const std::string& text, int height) {
    CaptionBox b;
    const int thickness = std::max(1, static_cast<int>(std::lround(height / 10.0)));
    b.box = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, hersheyScaleFor(height), thickness, &b.descent);
    return b;
}

}  // namespace

void addIdCaption(Drawing& d, const PlacedSquare& square, int room) {
    // Half the room: the glyphs and their stroke stay clear of the edges
    // above and below, in the middle of the quiet zone.
    const int cell = square.side / 7;
    int height = static_cast<int>(0.5 * std::min(room, cell));
    const std::string text = "#" + std::to_string(square.id);
    // Along the side, at least a cell from either corner: a label that
    // touches a marker near its corner joins its outline and moves the
    // corner, as a detector sees it. Narrower text where five cells are too
    // few for it (one stroke of room on either hand).
    // The glyphs' box (stroke, descent and a pixel of anti-aliasing
    // included) takes three fifths of the room at most, so that a fifth of
    // it stays white above and below.
    const int width = square.side - 2 * cell - 2;
    CaptionBox b = captionBox(text, height);
    while (height >= kSmallestCaption && (b.box.width > width || 5 * (b.box.height + b.descent + 2) > 3 * room))
        b = captionBox(text, --height);
    if (height < kSmallestCaption) return;
    // The text's box, descent of the '#' included, centred in the room and
    // under the middle of the side.
    const int top = square.y + square.side + (room - b.box.height - b.descent) / 2;
    const int left = square.x + (square.side - b.box.width) / 2;
    d.captions.push_back({left, top + b.box.height, height, text});
}

std::string drawingSvg(const Drawing& d, const Page& page, const std::string& note) {
    const double widthMm = d.image.cols * d.mmPerPixel, heightMm = d.image.rows * d.mmPerPixel;
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (page.width <= 0) {
        out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(widthMm) << "mm\" height=\"" << num(heightMm)
            << "mm\" viewBox=\"0 0 " << d.image.cols << ' ' << d.image.rows << "\" shape-rendering=\"crispEdges\">\n"
            << svgBody(d) << "</svg>\n";
        return out.str();
    }
    const Page fitted = pageFor(widthMm, heightMm, page);
    if (fitted.width == 0) {
        std::ostringstream why;
        why << "the drawing (" << widthMm << " x " << heightMm << " mm) does not fit on page " << page.name << " ("
            << page.width << " x " << page.height << " mm with " << kPageMarginMm << " mm margins, either way round)";
        throw std::runtime_error(why.str());
    }
    return pageSvg(d, fitted, note);
}

namespace {

// The note's font size, and on a page too narrow for it at the usual size a
// smaller one and its length held to the width inside the margins: a long
// note on a portrait A4 page would run off both edges.
std::string noteSize(const std::string& note, const Page& page) {
    constexpr double kEmPerCharacter = 0.56;  // sans-serif text, a little wider than its average
    const double usual = kNoteHeightMm / 0.72, width = page.width - 2 * kPageMarginMm;
    const double length = kEmPerCharacter * usual * static_cast<double>(note.size());
    if (length <= width) return " font-size=\"" + num(usual) + "\"";
    return " font-size=\"" + num(usual * width / length) + "\" textLength=\"" + num(width) +
           "\" lengthAdjust=\"spacingAndGlyphs\"";
}

}  // namespace

std::string pageSvg(const Drawing& d, const Page& page, const std::string& note) {
    const double widthMm = d.image.cols * d.mmPerPixel, heightMm = d.image.rows * d.mmPerPixel;
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const double x = (page.width - widthMm) / 2, y = (page.height - heightMm) / 2;
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(page.width) << "mm\" height=\""
        << num(page.height) << "mm\" viewBox=\"0 0 " << num(page.width) << ' ' << num(page.height) << "\">\n"
        << "  <rect x=\"0\" y=\"0\" width=\"" << num(page.width) << "\" height=\"" << num(page.height)
        << "\" fill=\"#ffffff\"/>\n"
        << "  <svg x=\"" << num(x) << "\" y=\"" << num(y) << "\" width=\"" << num(widthMm) << "\" height=\""
        << num(heightMm) << "\" viewBox=\"0 0 " << d.image.cols << ' ' << d.image.rows
        << "\" shape-rendering=\"crispEdges\">\n"
        << svgBody(d) << "  </svg>\n"
        << "  <text x=\"" << num(page.width / 2) << "\" y=\"" << num(y + heightMm + 1.5 * kNoteHeightMm)
        << "\" text-anchor=\"middle\" font-family=\"sans-serif\"" << noteSize(note, page) << " fill=\"rgb(60,60,60)\">"
        << note << "</text>\n"
        << "</svg>\n";
    return out.str();
}

}  // namespace velmo_tools
