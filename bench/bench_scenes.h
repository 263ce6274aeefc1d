// Scenes the timing programs of bench/ share beside the test fixtures'.
#ifndef VELMO_BENCH_SCENES_H
#define VELMO_BENCH_SCENES_H

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "scene.h"

namespace velmo_bench {

/// The photograph of /usr/share/backgrounds used by the benchmarks (empty
/// when it is not there).
inline const char* const kPhotograph = "/usr/share/backgrounds/city.png";

/// A photograph in grey at 1920x1080 with a grid of 6 x 4 markers of 40 to
/// 90 px, turned by up to 30 degrees: the texture of a real scene around
/// them. Empty when the file cannot be read.
inline cv::Mat photographScene(const std::string& path = kPhotograph) {
    cv::Mat photo = cv::imread(path, cv::IMREAD_GRAYSCALE);
    if (photo.empty()) return photo;
    cv::resize(photo, photo, cv::Size(1920, 1080), 0, 0, cv::INTER_AREA);
    cv::RNG rng(7);
    for (int k = 0; k < 24; ++k) {
        const cv::Point2f centre((k % 6 + 0.5f) * 320.f, (k / 6 + 0.5f) * 270.f);
        velmo_test::drawMarker(photo, 40 * k + 3,
                               velmo_test::squareQuad(centre, rng.uniform(40.f, 90.f), rng.uniform(-30.f, 30.f)));
    }
    return photo;
}

}  // namespace velmo_bench

#endif
