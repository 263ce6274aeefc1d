/*
 * Makes the image of a single marker, either as the library draws it or set in a white quiet zone,
 * and writes it to every output of the job. Both forms become a Drawing, from which the pixel
 * image and, given a printed size, the SVG are taken. All outputs are staged and committed
 * together before any is reported.
 */
#include "marker_tool.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "staged_outputs.h"
#include "velmofidmarkers.h"

namespace velmo_tools {

namespace {

// The library's marker image, its label inside the bottom border.
Drawing libraryMarker(const MarkerJob& job) {
    // The marker fills the whole image, so its square starts at (0, 0).
    Drawing d;
    d.image = velmo::FiducidalMarkers::createMarkerImage(job.id, job.size, job.label);
    d.squares = {{job.id, 0, 0, job.size}};
    d.mmPerPixel = job.mm / job.size;
    return d;
}

// The marker in a white quiet zone, with its label below the black square.
Drawing printedMarker(const MarkerJob& job) {
    // With side 140, one quiet cell and a label, a cell is 20 and the image 180 x 180. With no
    // quiet cells it is 140 x 160, as the label keeps one cell below.
    const int cell = job.size / 7;
    const int quiet = job.quietCells * cell;
    const int below = job.label ? std::max(quiet, cell) : quiet;
    Drawing d;
    d.image = cv::Mat(job.size + quiet + below, job.size + 2 * quiet, CV_8UC1, cv::Scalar(255));
    velmo::FiducidalMarkers::createMarkerImage(job.id, job.size, false)
        .copyTo(d.image(cv::Rect(quiet, quiet, job.size, job.size)));
    d.squares = {{job.id, quiet, quiet, job.size}};
    // The caption must be listed before drawCaptions runs, or the pixel image would lack it.
    if (job.label) addIdCaption(d, d.squares.front(), below);
    drawCaptions(d);
    d.mmPerPixel = job.mm / job.size;
    return d;
}

std::string pageNote(const MarkerJob& job) {
    std::ostringstream note;
    note << "marker " << job.id << ": black square " << job.mm << " mm; print at 100 % (no scaling)";
    return note.str();
}

void reportWritten(const MarkerJob& job, const Drawing& d, const std::string& path, std::ostream& out) {
    out << "wrote " << path << ": marker " << job.id << ", ";
    if (isSvgPath(path)) {
        out << job.mm << " mm square";
        if (job.page.width > 0) out << " on page " << job.page.name;
        out << '\n';
    } else if (job.printed) {
        out << d.image.cols << " x " << d.image.rows << " pixels, marker " << job.size << " pixels\n";
    } else {
        out << job.size << " x " << job.size << " pixels\n";
    }
}

}  // namespace

// makeMarkerFiles doesn't repeat this check, so it belongs before that call.
void checkMarkerJob(const MarkerJob& job) {
    for (const std::string& path : job.outputs)
        if (isSvgPath(path) && job.mm == 0) throw UsageError(path + ": an SVG output needs --mm, the printed size");
}

int makeMarkerFiles(const MarkerJob& job, const std::string& tool, std::ostream& out) {
    try {
        const Drawing d = job.printed ? printedMarker(job) : libraryMarker(job);
        // Built before anything is staged: a drawing too large for its page throws here and no
        // output is begun.
        const std::string svg = job.mm <= 0   ? std::string()
                                : job.printed ? drawingSvg(d, job.page, pageNote(job))
                                              : markerSvg(d.image.size(), d.squares, d.mmPerPixel, job.label);
        StagedOutputs files;
        stageOutputs(files, job.outputs, d.image, svg);
        files.commit();
        for (const std::string& path : job.outputs) reportWritten(job, d, path, out);
    } catch (const std::exception& e) {
        std::cerr << tool << ": " << failureReason(e) << '\n';
        return 1;
    }
    return 0;
}

}  // namespace velmo_tools
