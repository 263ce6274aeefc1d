#include "printing.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "markergeometry.h"
#include "velmofidmarkers.h"

namespace velmo_tools {

int reportUsageError(const std::string& tool, const UsageError& e) {
    std::cerr << tool << ": " << e.what() << "\n(try --help)\n";
    return 2;
}

void noteCellSize(const std::string& tool, int size, const std::string& border) {
    const velmo::MarkerGeometry geometry(size);
    if (geometry.farBorder == geometry.cell) return;
    std::cerr << tool << ": note: " << size << " is not a multiple of 7, so the cells are " << geometry.cell
              << " pixels and " << border << " " << geometry.farBorder << " pixels\n";
}

std::string failureReason(const std::exception& e) {
    const auto* cvError = dynamic_cast<const cv::Exception*>(&e);
    if (!cvError) return e.what();
    // OpenCV's file parser passes its message where the function name goes
    // and the function name as the message ("parseValue"): the reason, with
    // the file and line it names, is then in func.
    const bool swapped = cvError->code == cv::Error::StsParseError && cvError->func.find('(') != std::string::npos &&
                         cvError->err.find(' ') == std::string::npos;
    std::string reason = swapped ? cvError->func : cvError->err;
    // Assertions carry only the failed expression; say what failed instead.
    if (cvError->code == cv::Error::StsAssert) reason = "an internal check failed (" + reason + ")";
    return reason.empty() ? "unknown error" : reason;
}

int parseInt(const std::string& text, const std::string& what, int lo, int hi) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE)
        throw UsageError(what + " must be a whole number, got '" + text + "'");
    if (value < lo || value > hi)
        throw UsageError(what + " must be from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got " + text);
    return static_cast<int>(value);
}

double parsePositive(const std::string& text, const std::string& what) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0)
        throw UsageError(what + " must be a number greater than 0, got '" + text + "'");
    return value;
}

cv::Size parseGrid(const std::string& text) {
    const size_t sep = text.find_first_of("xX,");
    if (sep == std::string::npos) throw UsageError("grid must be WIDTHxHEIGHT, e.g. 4x3, got '" + text + "'");
    return {parseInt(text.substr(0, sep), "grid width", 1, 1024),
            parseInt(text.substr(sep + 1), "grid height", 1, 1024)};
}

std::vector<int> parseIdRanges(const std::string& text, const std::string& qualifier) {
    std::vector<int> ids;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const size_t dash = item.find('-', 1);
        const int first = parseInt(item.substr(0, dash), qualifier + "id", 0, 1023);
        const int last = dash == std::string::npos ? first : parseInt(item.substr(dash + 1), qualifier + "id", 0, 1023);
        if (last < first) throw UsageError(qualifier + "range " + item + " runs backwards");
        for (int id = first; id <= last; ++id) ids.push_back(id);
    }
    return ids;
}

std::vector<int> parseIdList(const std::string& text) {
    std::vector<int> ids = parseIdRanges(text, "excluded ");
    if (ids.empty()) throw UsageError("no ids in the exclusion list '" + text + "'");
    return ids;
}

namespace {

// SVG lengths: pixels of the reproduced image, written without exponent.
std::string num(double v) {
    std::ostringstream s;
    s.precision(10);
    s << v;
    return s.str();
}

void rect(std::ostream& out, double x, double y, double w, double h, const char* fill) {
    out << "  <rect x=\"" << num(x) << "\" y=\"" << num(y) << "\" width=\"" << num(w) << "\" height=\"" << num(h)
        << "\" fill=\"" << fill << "\"/>\n";
}

// The library's label: "#id" at (0, side - side / 40) of the marker, in a
// serif font sized to the cap height of its Hershey text.
void label(std::ostream& out, const PlacedSquare& m) {
    const velmo::MarkerGeometry geometry(m.side);
    const std::string text = velmo::MarkerGeometry::labelText(m.id);
    int baseline = 0;
    const cv::Size size =
        cv::getTextSize(text, velmo::MarkerGeometry::labelFont(), geometry.labelScale(), 1, &baseline);
    if (size.height < 1) return;
    const cv::Point origin = cv::Point(m.x, m.y) + geometry.labelOrigin();
    out << "  <text x=\"" << origin.x << "\" y=\"" << origin.y << "\" font-family=\"serif\" font-size=\""
        << num(size.height / 0.7) << "\" fill=\"rgb(30,30,30)\">" << text << "</text>\n";
}

}  // namespace

std::string markerSvg(cv::Size imageSize, const std::vector<PlacedSquare>& markers, double mmPerPixel, bool labels) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(imageSize.width * mmPerPixel) << "mm\" height=\""
        << num(imageSize.height * mmPerPixel) << "mm\" viewBox=\"0 0 " << imageSize.width << ' ' << imageSize.height
        << "\" shape-rendering=\"crispEdges\">\n";
    rect(out, 0, 0, imageSize.width, imageSize.height, "#ffffff");
    for (const PlacedSquare& m : markers) {
        out << "  <!-- marker " << m.id << " -->\n";
        rect(out, m.x, m.y, m.side, m.side, "#000000");
        const cv::Mat bits = velmo::FiducidalMarkers::getMarkerMat(m.id);
        const velmo::MarkerGeometry geometry(m.side);
        for (int r = 0; r < velmo::MarkerGeometry::kDataCells; ++r)
            for (int c = 0; c < velmo::MarkerGeometry::kDataCells; ++c)
                if (bits.at<uchar>(r, c)) {
                    const cv::Rect cell = geometry.dataCell(r, c);
                    rect(out, m.x + cell.x, m.y + cell.y, cell.width, cell.height, "#ffffff");
                }
        if (labels) label(out, m);
    }
    out << "</svg>\n";
    return out.str();
}

bool isSvgPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext == "svg";
}

void stageOutputs(StagedOutputs& files, const std::vector<std::string>& paths, const cv::Mat& image,
                  const std::string& svg) {
    for (const std::string& path : paths) {
        if (isSvgPath(path))
            files.addBytes(path, svg);
        else
            files.addImage(path, image);
    }
}

std::string withExtension(const std::string& path, const std::string& extension) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? path.substr(0, dot) : path) + extension;
}

}  // namespace velmo_tools
