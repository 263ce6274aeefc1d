// Prints the 7 x 7 cell grid of a marker id (# black, . white).
//   velmo_print_code <id 0-1023>
#include <cstring>
#include <iostream>

#include "printing.h"
#include "velmofidmarkers.h"

namespace {

// Printed on standard output for a help request only; a bad command line gets the one-line usage
// of the UsageError below and exit status 2.
const char* const kUsage = R"(usage: velmo_print_code <id 0-1023>

Prints the 7 x 7 cell grid of marker ID, one row per line: '#' for a black
cell, '.' for a white one. The outer ring is the black border; the inner
5 x 5 cells carry the id.

options:
  -h, --help   show this help.

exit status: 0 printed, 2 bad arguments.
)";

}  // namespace

int main(int argc, char** argv) {
    const char* const tool = "velmo_print_code";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << kUsage;
        return 0;
    }
    int id = 0;
    try {
        if (argc != 2) throw velmo_tools::UsageError("usage: velmo_print_code <id 0-1023>");
        id = velmo_tools::parseInt(argv[1], "ID", 0, 1023);
    } catch (const velmo_tools::UsageError& e) {
        return velmo_tools::reportUsageError(tool, e);
    }
    const cv::Mat bits = velmo::FiducidalMarkers::getMarkerMat(id);
    for (int r = 0; r < 7; ++r) {
        for (int c = 0; c < 7; ++c) {
            // r and c count the full grid while `bits` is indexed from the first inner cell: (1,
            // 1) reads bits (0, 0) and (5, 5) reads (4, 4). On the ring `data` is false, which
            // prints '#' and also keeps at() from being called with index -1.
            const bool data = r > 0 && r < 6 && c > 0 && c < 6;
            std::cout << ((data && bits.at<uchar>(r - 1, c - 1)) ? ". " : "# ");
        }
        std::cout << '\n';
    }
    return 0;
}
