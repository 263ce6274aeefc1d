// Renders the example image of the detector program: six markers, turned and
// slightly tilted, on a lightly cluttered background, with a little blur and
// noise as a camera would give. Prints each marker's id and drawn corners.
//   velmo_make_example <output.png>
#include <iomanip>
#include <iostream>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "scene.h"

namespace {

using velmo_test::PlacedMarker;
using velmo_test::Quad;
using velmo_test::squareQuad;

// A quadrilateral seen at a slant: its top edge pulled in by `pinch` pixels on each side.
Quad slanted(cv::Point2f centre, float side, float angleDeg, float pinch) {
    Quad q = squareQuad(centre, side, angleDeg);
    const cv::Point2f topDir = (q[1] - q[0]) * (1.f / side);
    q[0] += topDir * pinch;
    q[1] -= topDir * pinch;
    return q;
}

std::vector<PlacedMarker> layout() {
    return {
        {7, squareQuad({115, 120}, 110, 0)},      {42, squareQuad({320, 125}, 100, 20)},
        {123, slanted({525, 120}, 110, -10, 12)}, {341, squareQuad({120, 350}, 120, -30)},
        {600, slanted({320, 360}, 115, 8, 15)},   {1000, squareQuad({525, 355}, 95, 45)},
    };
}

// Background: the shared clutter renderer, lightened towards white.
cv::Mat lightClutter(cv::Size size) {
    cv::Mat clutter = velmo_test::clutteredBackground(size, 2024);
    cv::Mat light;
    clutter.convertTo(light, CV_8U, 0.45, 255 * 0.5);
    return light;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: velmo_make_example <output.png>\n";
        return 2;
    }
    cv::Mat grey = lightClutter(cv::Size(640, 480));
    const std::vector<PlacedMarker> markers = layout();
    for (const auto& m : markers) velmo_test::drawMarker(grey, m.id, m.corners);
    velmo_test::blurImage(grey, 0.7);
    velmo_test::addNoise(grey, 2.0, 7);
    if (!cv::imwrite(argv[1], grey)) {
        std::cerr << "cannot write " << argv[1] << "\n";
        return 1;
    }
    for (const auto& m : markers) {
        std::cout << m.id << std::fixed << std::setprecision(3);
        for (const auto& p : m.corners) std::cout << " " << p.x << " " << p.y;
        std::cout << "\n";
    }
    return 0;
}
