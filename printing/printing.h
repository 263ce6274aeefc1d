// Shared parts of the marker printing tools: strict argument parsing, output
// files chosen by extension, and SVG drawings of markers at a physical size.
#ifndef VELMO_TOOLS_PRINTING_H
#define VELMO_TOOLS_PRINTING_H

#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "staged_outputs.h"

namespace velmo_tools {

/// A bad command line; the tools print it with their usage hint and exit 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Prints "<tool>: <reason>" and the hint "(try --help)" on standard error;
/// returns the exit status of a bad command line, 2.
int reportUsageError(const std::string& tool, const UsageError& e);

/// Notes on standard error when `size` is not a multiple of 7: the cells are
/// size / 7 pixels and `border` ("the bottom and right border") takes the rest.
void noteCellSize(const std::string& tool, int size, const std::string& border);

/// The reason of a failure for the user: cv::Exception's own message (without
/// OpenCV's file and line decoration), otherwise what().
std::string failureReason(const std::exception& e);

/// The whole of `text` as an integer in [lo, hi], else UsageError naming `what`.
int parseInt(const std::string& text, const std::string& what, int lo, int hi);
/// The whole of `text` as a finite number greater than 0, else UsageError.
double parsePositive(const std::string& text, const std::string& what);
/// "WxH" (also "W,H"), each at least 1.
cv::Size parseGrid(const std::string& text);
/// Comma-separated ids and ranges ("3,7,100-199"), each id 0 to 1023, in
/// order; empty when the text names none. `qualifier` prefixes "id" and
/// "range" in the errors ("excluded " gives "excluded id").
std::vector<int> parseIdRanges(const std::string& text, const std::string& qualifier);
/// The exclusion list of the board tools: parseIdRanges, at least one id.
std::vector<int> parseIdList(const std::string& text);

/// One marker of a drawing: its id and the top-left pixel and side of its
/// square in the image the drawing reproduces.
struct PlacedSquare {
    int id;
    int x, y, side;
};

/// The SVG of an image of `imageSize` pixels, white, with the markers drawn
/// as the library draws them: a black square and one white rectangle per
/// white data cell of side / 7 pixels, plus the "#id" label when `labels`.
/// One pixel of the image is `mmPerPixel` millimetres on paper.
std::string markerSvg(cv::Size imageSize, const std::vector<PlacedSquare>& markers, double mmPerPixel, bool labels);

bool isSvgPath(const std::string& path);

/// Stages each of `paths` in `files`: `svg` for an .svg path, else `image`
/// encoded in the format of the extension.
void stageOutputs(StagedOutputs& files, const std::vector<std::string>& paths, const cv::Mat& image,
                  const std::string& svg);

/// `path` with its extension replaced by `extension` (".yml").
std::string withExtension(const std::string& path, const std::string& extension);

}  // namespace velmo_tools

#endif
