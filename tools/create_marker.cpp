// Writes one marker as an image and/or an SVG drawing of exact physical size.
#include <getopt.h>

#include <iostream>

#include "marker_tool.h"

namespace {

const char* const kUsage = R"(usage: velmo_create_marker [options] ID OUTPUT...

Draws marker ID (0 to 1023) and writes it to each OUTPUT: an image in any
format OpenCV writes, chosen by the extension (.png, .pgm, .bmp, .tif, .jpg),
or an SVG drawing (.svg) to print at an exact size.

options:
  -s, --size PIXELS  side of the marker in pixels (default 700, at least 7).
                     A multiple of 7 gives cells of equal size; otherwise the
                     bottom and right border are wider than one cell.
  -m, --mm MM        printed side of the black square in millimetres; needed
                     for .svg outputs (print them at 100 %, no scaling).
  -l, --label        write "#ID" in dark grey in the bottom border.
  -h, --help         show this help.

example: velmo_create_marker --mm 50 --label 341 marker341.png marker341.svg

exit status: 0 written, 1 a file could not be written, 2 bad arguments.
)";

using velmo_tools::MarkerJob;

// Works in the order options, ID, outputs, and finishes with checkMarkerJob, which can then
// compare settings such as --mm with the outputs. Any bad argument leaves as a UsageError.
MarkerJob parse(int argc, char** argv) {
    const option longOptions[] = {{"size", required_argument, nullptr, 's'},
                                  {"mm", required_argument, nullptr, 'm'},
                                  {"label", no_argument, nullptr, 'l'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    MarkerJob o;
    opterr = 0;
    int opt;
    // l and h have no colon and take no value, so -lm 50 is read as --label followed by --mm 50.
    while ((opt = getopt_long(argc, argv, ":s:m:lh", longOptions, nullptr)) != -1) {
        switch (opt) {
            case 's':
                o.size = velmo_tools::parseInt(optarg, "size", 7, 1 << 15);
                break;
            case 'm':
                o.mm = velmo_tools::parsePositive(optarg, "--mm");
                break;
            case 'l':
                o.label = true;
                break;
            case 'h':
                std::cout << kUsage;
                // Ends the program before the count check below, which would otherwise demand an
                // ID and an OUTPUT.
                std::exit(0);
            case ':':
                throw velmo_tools::UsageError(std::string(argv[optind - 1]) + " needs a value");
            default:
                throw velmo_tools::UsageError("unknown option " + std::string(argv[optind - 1]));
        }
    }
    // Must come before argv[optind] is read, because that is a null pointer when no arguments are
    // left.
    if (argc - optind < 2) throw velmo_tools::UsageError("expected an ID and at least one OUTPUT");
    // The bounds are the ids that a marker can have. An ID of -1 normally doesn't get this far,
    // since getopt_long takes it for an unknown option.
    o.id = velmo_tools::parseInt(argv[optind], "ID", 0, 1023);
    // The + 1 skips the ID; the check above ensures that at least one output remains.
    o.outputs.assign(argv + optind + 1, argv + argc);
    velmo_tools::checkMarkerJob(o);
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const tool = "velmo_create_marker";
    MarkerJob o;
    try {
        o = parse(argc, argv);
    } catch (const velmo_tools::UsageError& e) {
        return velmo_tools::reportUsageError(tool, e);
    }
    // Size 705, for example, gives cells of 100 pixels and leaves 5 over for these borders.
    velmo_tools::noteCellSize(tool, o.size, "the bottom and right border");
    // The result becomes the exit status described in kUsage.
    return velmo_tools::makeMarkerFiles(o, tool, std::cout);
}
