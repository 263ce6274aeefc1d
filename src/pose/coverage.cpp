/*
 * Measures how a set of calibration views fills the image and turns the result into advice and a
 * picture. describeCoverage counts corners per grid cell, takes a relative marker size and a tilt
 * from each view, and only then asks advice for the text, which reads those counts and extremes.
 * drawCoverage works from the stored record alone, without going back to the views. Both index the
 * cell of column x and row y as y * grid.width + x.
 */
#include "pose/coverage.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

namespace velmo {
namespace detail {

namespace {

// Below this share of the mean count a cell counts as empty.
constexpr double kEmptyShare = 0.1;
// A set of views whose most tilted view is below this needs tilted views.
constexpr double kMinUsefulTilt = 20;
// Mean marker side as a fraction of the image width.
constexpr double kCloseMarker = 0.08, kFarMarker = 0.15;

// A marker has as many sides as corners, so the corner count serves as the divisor: one square of
// 100 pixels gives 400 / 4 = 100. Fewer than four corners give 0.
double meanSide(const std::vector<cv::Point2f>& corners) {
    double sum = 0;
    for (size_t m = 0; m + 3 < corners.size(); m += 4)
        for (int k = 0; k < 4; ++k) sum += cv::norm(corners[m + k] - corners[m + (k + 1) % 4]);
    return corners.size() < 4 ? 0 : sum / corners.size();
}

// Element (2, 2) is the cosine between the pose's z axis and the camera's. Its absolute value
// keeps the tilt within 0 to 90 degrees whichever way the axis points, and the cap at 1 stops
// rounding from making acos return NaN.
double tiltDeg(const Pose& pose) {
    const double c = std::min(1.0, std::abs(pose.rotation()(2, 2)));
    return std::acos(c) * 180 / CV_PI;
}

struct Region {
    const char* phrase;
    std::vector<cv::Point> cells;
};

// The edges first, then the corners that an edge phrase does not already name.
std::vector<Region> regions(cv::Size g) {
    auto column = [&](int c) {
        std::vector<cv::Point> v;
        for (int r = 0; r < g.height; ++r) v.emplace_back(c, r);
        return v;
    };
    auto row = [&](int r) {
        std::vector<cv::Point> v;
        for (int c = 0; c < g.width; ++c) v.emplace_back(c, r);
        return v;
    };
    return {{"the left edge", column(0)},
            {"the right edge", column(g.width - 1)},
            {"the top edge", row(0)},
            {"the bottom edge", row(g.height - 1)},
            {"the top-left corner", {{0, 0}}},
            {"the top-right corner", {{g.width - 1, 0}}},
            {"the bottom-left corner", {{0, g.height - 1}}},
            {"the bottom-right corner", {{g.width - 1, g.height - 1}}},
            {"the centre", {{g.width / 2, g.height / 2}}}};
}

std::string emptyRegions(const CalibrationCoverage& c) {
    double mean = 0;
    for (int n : c.cornersPerCell) mean += n;
    mean /= c.cornersPerCell.size();
    // With 2000 corners in 20 cells the mean is 100, and a cell with fewer than 10 is empty. Below
    // a mean of 40 the floor of 4 takes over.
    const double limit = std::max(4.0, kEmptyShare * mean);
    auto empty = [&](cv::Point p) { return c.cornersPerCell[p.y * c.grid.width + p.x] < limit; };
    std::vector<bool> named(c.cornersPerCell.size(), false);
    std::string text;
    for (const Region& r : regions(c.grid)) {
        // A region is named if all its cells are empty and at least one is not covered by an
        // earlier phrase. An empty left column thus silences the top-left corner, but an empty top
        // row is still reported for its other cells.
        bool all = true, fresh = false;
        for (cv::Point p : r.cells) {
            all = all && empty(p);
            fresh = fresh || !named[p.y * c.grid.width + p.x];
        }
        if (!all || !fresh) continue;
        for (cv::Point p : r.cells) named[p.y * c.grid.width + p.x] = true;
        text += std::string(text.empty() ? "" : ", ") + r.phrase;
    }
    return text.empty() ? "" : "no views near " + text;
}

std::string advice(const CalibrationCoverage& c) {
    std::vector<std::string> parts;
    const std::string empty = emptyRegions(c);
    if (!empty.empty()) parts.push_back(empty);
    // One view that is tilted or close enough settles its test. The two size hints exclude each
    // other, since the smallest size cannot exceed the largest.
    if (c.maxTilt < kMinUsefulTilt) parts.push_back("add tilted views");
    if (c.maxMarkerSize < kCloseMarker) parts.push_back("add views with the board closer");
    if (c.minMarkerSize > kFarMarker) parts.push_back("add views with the board farther away");
    if (parts.empty()) return "the views cover the image, sizes and tilts well";
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
    return text;
}

}  // namespace

CalibrationCoverage describeCoverage(const CoverageInput& input, cv::Size imageSize) {
    CalibrationCoverage c;
    c.grid = kCoverageGrid;
    c.cornersPerCell.assign(c.grid.area(), 0);
    std::vector<double> sizes, tilts;
    for (size_t v = 0; v < input.corners.size(); ++v) {
        for (const cv::Point2f& p : input.corners[v]) {
            // In a 640-pixel width with 5 columns, x = 300 gives 2.34 and so column 2; x = 640
            // gives 5, which the clamp brings back to 4. Corners outside the image count in the
            // border cells.
            const int col = std::clamp(static_cast<int>(p.x * c.grid.width / imageSize.width), 0, c.grid.width - 1);
            const int row = std::clamp(static_cast<int>(p.y * c.grid.height / imageSize.height), 0, c.grid.height - 1);
            ++c.cornersPerCell[row * c.grid.width + col];
            c.corners.push_back(p);
        }
        sizes.push_back(meanSide(input.corners[v]) / imageSize.width);
        tilts.push_back(tiltDeg(input.poses[v]));
    }
    // Without views there is no extreme to dereference; the zeroed grid is returned and the advice
    // is not composed.
    if (sizes.empty()) return c;
    c.minMarkerSize = *std::min_element(sizes.begin(), sizes.end());
    c.maxMarkerSize = *std::max_element(sizes.begin(), sizes.end());
    c.minTilt = *std::min_element(tilts.begin(), tilts.end());
    c.maxTilt = *std::max_element(tilts.begin(), tilts.end());
    c.advice = advice(c);
    return c;
}

}  // namespace detail

namespace {

// The advice in lines that fit `width` pixels.
std::vector<std::string> wrapped(const std::string& text, int width, double scale) {
    std::vector<std::string> lines(1);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        const std::string longer = lines.back().empty() ? word : lines.back() + " " + word;
        int base = 0;
        // The first word of a line is accepted whatever its width, so an overlong word stays whole
        // and leaves no blank line before it.
        if (!lines.back().empty() && cv::getTextSize(longer, cv::FONT_HERSHEY_SIMPLEX, scale, 1, &base).width > width)
            lines.push_back(word);
        else
            lines.back() = longer;
        start = end + 1;
    }
    return lines;
}

}  // namespace

cv::Mat drawCoverage(const Calibration& calibration) {
    const CalibrationCoverage& c = calibration.coverage;
    const cv::Size size = calibration.camera.imageSize;
    if (size.area() <= 0 || c.grid.area() <= 0) return cv::Mat();
    const double scale = std::max(0.4, size.width / 1600.0);
    const std::vector<std::string> lines = wrapped(c.advice, size.width - 20, scale);
    const int lineHeight = static_cast<int>(30 * scale) + 6;
    cv::Mat picture(size.height + lineHeight * static_cast<int>(lines.size()) + 10, size.width, CV_8UC3,
                    cv::Scalar(0, 0, 0));
    const int most = std::max(1, *std::max_element(c.cornersPerCell.begin(), c.cornersPerCell.end()));
    for (int r = 0; r < c.grid.height; ++r) {
        for (int col = 0; col < c.grid.width; ++col) {
            // Sizes are differences of truncated edges, so neighbours meet without gaps: 643
            // pixels in 5 columns give edges at 0, 128, 257, 385, 514 and 643.
            const cv::Rect cell(col * size.width / c.grid.width, r * size.height / c.grid.height,
                                (col + 1) * size.width / c.grid.width - col * size.width / c.grid.width,
                                (r + 1) * size.height / c.grid.height - r * size.height / c.grid.height);
            const int n = c.cornersPerCell[r * c.grid.width + col];
            // Red marks a count of exactly zero, whereas the advice also treats sparsely filled
            // cells as empty. Green rises from just above 40 to 180 at the fullest cell.
            const cv::Scalar colour = n == 0 ? cv::Scalar(0, 0, 140) : cv::Scalar(0, 40 + 140.0 * n / most, 0);
            cv::rectangle(picture, cell, colour, cv::FILLED);
            cv::rectangle(picture, cell, cv::Scalar(90, 90, 90), 1);
        }
    }
    for (const cv::Point2f& p : c.corners)
        cv::circle(picture, p, std::max(1, size.width / 500), cv::Scalar(255, 255, 255), cv::FILLED);
    for (size_t i = 0; i < lines.size(); ++i)
        cv::putText(picture, lines[i], cv::Point(10, size.height + lineHeight * static_cast<int>(i + 1)),
                    cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
    return picture;
}

}  // namespace velmo
