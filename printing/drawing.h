// A printed drawing of markers: the image, where its markers sit, labels
// beside them, and its SVG either at the image's own size or centred on a
// paper page with a note of the printed size.
#ifndef VELMO_TOOLS_DRAWING_H
#define VELMO_TOOLS_DRAWING_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "printing.h"

namespace velmo_tools {

/// Text on the white part of a drawing; pixels of the image, y is the baseline.
struct Caption {
    int x, y, height;
    std::string text;
};

struct Drawing {
    cv::Mat image;                      ///< CV_8UC1, white background
    std::vector<PlacedSquare> squares;  ///< the markers of `image`
    std::vector<Caption> captions;      ///< drawn into `image` by drawCaptions
    double mmPerPixel = 0;              ///< printed size of one image pixel
};

/// A paper size in millimetres; width 0 means "no page".
struct Page {
    std::string name;
    double width = 0, height = 0;
};

/// "A4" or "letter" (any case); else UsageError.
Page parsePage(const std::string& name);

/// Writes every caption into the image in dark grey.
void drawCaptions(Drawing& drawing);

/// The caption "#id" under a square, fitted into `room` white pixels below
/// it: in the middle three fifths of the room, centred under the bottom
/// side and at least a cell (side / 7) from either of its corners, so that
/// it can never join the marker's outline; none when the room is too small
/// to read.
void addIdCaption(Drawing& drawing, const PlacedSquare& square, int room);

/// The drawing's SVG: the image's own size when `page` has no width, else the
/// drawing at its printed size centred on the page (turned to landscape when
/// it fits only so) with `note` below it. Throws std::runtime_error when it
/// does not fit on the page either way round.
std::string drawingSvg(const Drawing& drawing, const Page& page, const std::string& note);
/// The drawing centred on a page it fits on.
std::string pageSvg(const Drawing& drawing, const Page& page, const std::string& note);

}  // namespace velmo_tools

#endif
