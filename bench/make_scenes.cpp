// Writes a folder of synthetic scenes for throughput runs of `velmo detect`:
// N images of W x H pixels, each with eight markers of 40 to 160 pixels at
// random places and turns on a cluttered background, lightly blurred.
//   make_scenes FOLDER [N=60] [W=1920] [H=1080]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "scene.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_scenes FOLDER [N=60] [W=1920] [H=1080]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 60;
    const cv::Size size(argc > 3 ? std::atoi(argv[3]) : 1920, argc > 4 ? std::atoi(argv[4]) : 1080);
    std::filesystem::create_directories(folder);
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> side(40, 160), turn(-45, 45), unit(0, 1);
    for (int i = 0; i < count; ++i) {
        cv::Mat image = velmo_test::clutteredBackground(size, static_cast<uint32_t>(i));
        // Eight cells of a 4 x 2 grid, one marker somewhere in each, so none overlap.
        for (int k = 0; k < 8; ++k) {
            const float cellW = size.width / 4.f, cellH = size.height / 2.f, s = side(rng);
            const cv::Point2f centre((k % 4 + 0.5f) * cellW + (unit(rng) - 0.5f) * (cellW - 2 * s),
                                     (k / 4 + 0.5f) * cellH + (unit(rng) - 0.5f) * (cellH - 2 * s));
            velmo_test::drawMarker(image, (i * 8 + k) * 7 % 1024, velmo_test::squareQuad(centre, s, turn(rng)));
        }
        velmo_test::blurImage(image, 0.8);
        char name[64];
        std::snprintf(name, sizeof name, "/scene%04d.png", i);
        if (!cv::imwrite(folder + name, image)) {
            std::fprintf(stderr, "make_scenes: cannot write %s%s\n", folder.c_str(), name);
            return 1;
        }
    }
    std::printf("wrote %d scenes of %d x %d to %s\n", count, size.width, size.height, folder.c_str());
    return 0;
}
