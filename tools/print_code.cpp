// Prints the 7 x 7 cell grid of a marker id (# black, . white).
#include <cstdlib>
#include <iostream>

#include "velmofidmarkers.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: velmo_print_code <id 0-1023>\n";
        return 2;
    }
    try {
        cv::Mat bits = velmo::FiducidalMarkers::getMarkerMat(std::atoi(argv[1]));
        for (int r = 0; r < 7; ++r) {
            for (int c = 0; c < 7; ++c) {
                const bool data = r > 0 && r < 6 && c > 0 && c < 6;
                std::cout << ((data && bits.at<uchar>(r - 1, c - 1)) ? ". " : "# ");
            }
            std::cout << '\n';
        }
    } catch (const cv::Exception& e) {
        std::cerr << e.err << '\n';
        return 1;
    }
    return 0;
}
