/*
 * Turns a fixed list of background images into repeatable test views. wallpaperPaths gives the
 * files that open, the PhotoSet constructor decodes them into pyramids, and view uses one seeded
 * generator to choose a crop, a turn and some image damage. BarrelLens works apart from these:
 * lensMapsFor must have run for an image size before bend accepts an image of that size.
 */
#include "photoviews.h"

#include <cmath>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "scene.h"

namespace velmo_accuracy {

std::vector<std::string> wallpaperPaths() {
    // ukui-wallpapers, lomiri-wallpapers-20.04 and gnome-backgrounds (its
    // raster images: photographs, and patterns of grids, pixels and tiles).
    const char* names[] = {"2004default.jpg",
                           "calla.png",
                           "city.png",
                           "desert.png",
                           "firstgeneration.jpg",
                           "fluent-color.png",
                           "focal-ubuntukylin.png",
                           "goldfish.png",
                           "rhythm.jpg",
                           "rollpaper.png",
                           "string.jpg",
                           "the-mouse.jpg",
                           "Fossa_by_Jasper_Roks.jpg",
                           "Infinite-Sea_by_Aury88.jpg",
                           "Kleiber_by_Lukas_Baubkus.jpg",
                           "Painting-Colors_by__herobrine7gamer.jpg",
                           "gnome/adwaita-d.webp",
                           "gnome/adwaita-l.webp",
                           "gnome/grid-d.webp",
                           "gnome/grid-l.webp",
                           "gnome/licorice-d.webp",
                           "gnome/licorice-l.webp",
                           "gnome/pixels-d.webp",
                           "gnome/pixels-l.webp",
                           "gnome/symbolic-d.webp",
                           "gnome/symbolic-l.webp",
                           "gnome/truchet-d.webp",
                           "gnome/truchet-l.webp",
                           "gnome/vnc-d.webp",
                           "gnome/vnc-l.webp",
                           "gnome/wood-d.webp",
                           "gnome/wood-l.webp"};
    std::vector<std::string> found;
    for (const char* name : names) {
        const std::string path = std::string("/usr/share/backgrounds/") + name;
        if (std::ifstream(path).good()) found.push_back(path);
    }
    return found;
}

PhotoSet::PhotoSet(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
        // A file that does not decode is skipped, so photograph numbers follow the decoded images,
        // not the positions in `paths`.
        if (grey.empty()) continue;
        std::vector<cv::Mat> levels{grey};
        // Shorter sides of 2160, 1080 and 540 make three levels; a photograph already under 640
        // keeps only its full size.
        while (std::min(levels.back().cols, levels.back().rows) >= 640) {
            cv::Mat half;
            cv::pyrDown(levels.back(), half);
            levels.push_back(half);
        }
        pyramids_.push_back(levels);
    }
}

cv::Mat PhotoSet::view(uint32_t seed) const {
    // The product wraps at 32 bits, and the odd factor keeps different seeds apart. Adding or
    // moving a draw below changes the views that existing seeds give.
    cv::RNG rng(seed * 2654435761u + 1u);
    const std::vector<cv::Mat>& levels = pyramids_.at(seed % pyramids_.size());
    const cv::Size out = rng.uniform(0, 4) ? cv::Size(1280, 720) : cv::Size(640, 480);
    const cv::Mat& full = levels[0];
    // Photograph pixels per view pixel, from a crop of 15 % of the
    // photograph's smaller side to the whole of it.
    const double crop = rng.uniform(0.15, 1.0) * std::min(full.cols, full.rows);
    double step = crop / std::min(out.width, out.height);
    // Sampling more than two pixels apart would skip detail and alias, so each halving of the step
    // moves to a level half the size. A 1728 px crop for a 720 px high view starts at step 2.4 and
    // ends at level 1 with step 1.2.
    size_t level = 0;
    while (step > 2 && level + 1 < levels.size()) step /= 2, ++level;
    const cv::Mat& src = levels[level];
    const double turn = rng.uniform(0, 2) ? rng.uniform(-CV_PI, CV_PI) : rng.uniform(-0.1, 0.1);
    const double half = crop / 2 / (1 << level);
    // Keeps the crop's square inside the photograph; at full crop the range along the shorter side
    // shrinks to its middle. The wider or turned view can still reach past the edge, where the
    // warp mirrors the photograph.
    const cv::Point2d centre(rng.uniform(std::min(half, src.cols / 2.0), std::max(src.cols - half, src.cols / 2.0)),
                             rng.uniform(std::min(half, src.rows / 2.0), std::max(src.rows - half, src.rows / 2.0)));
    // view pixel -> source pixel: turn and scale about the view's centre.
    const double c = std::cos(turn) * step, s = std::sin(turn) * step;
    const cv::Point2d o(out.width / 2.0, out.height / 2.0);
    // The last column makes the view's middle `o` land exactly on `centre`. The matrix already
    // runs from view to source, hence WARP_INVERSE_MAP, without which warpAffine would invert it.
    const cv::Matx23d M(c, -s, centre.x - c * o.x + s * o.y, s, c, centre.y - s * o.x - c * o.y);
    cv::Mat view;
    cv::warpAffine(src, view, M, out, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT_101);
    // Noise comes after the blur so that it is not smoothed away, and JPEG last so that it
    // compresses both.
    if (rng.uniform(0, 3) == 0) velmo_test::blurImage(view, rng.uniform(0.5, 2.0));
    if (rng.uniform(0, 3) == 0) velmo_test::addNoise(view, rng.uniform(2.0, 10.0), seed);
    if (rng.uniform(0, 4) == 0) velmo_test::jpegRoundTrip(view, rng.uniform(40, 90));
    return view;
}

void BarrelLens::lensMapsFor(cv::Size size) {
    for (const Maps& m : maps_)
        if (m.size == size) return;
    velmo_test::LensModel lens = velmo_test::barrelLens();
    // Both focal lengths follow the width, so a 1280 px wide view doubles them and bends in
    // proportion like a 640 px one.
    const double scale = size.width / 640.0;
    lens.fx *= scale;
    lens.fy *= scale;
    lens.cx = size.width / 2.0;
    lens.cy = size.height / 2.0;
    Maps m{size, cv::Mat(size, CV_32F), cv::Mat(size, CV_32F)};
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            // remap looks up a source position for each output pixel, so the table needs the
            // bent-to-ideal direction, which is undistort.
            const cv::Point2d ideal = lens.undistort({double(x), double(y)});
            m.x.at<float>(y, x) = static_cast<float>(ideal.x);
            m.y.at<float>(y, x) = static_cast<float>(ideal.y);
        }
    maps_.push_back(m);
}

cv::Mat BarrelLens::bend(const cv::Mat& ideal) const {
    for (const Maps& m : maps_)
        if (m.size == ideal.size()) {
            cv::Mat bent;
            cv::remap(ideal, bent, m.x, m.y, cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
            return bent;
        }
    // Maps are not made here on demand, because bend is const and only reads the shared list.
    CV_Error(cv::Error::StsBadSize, "BarrelLens::bend: no lens maps for this image size (call lensMapsFor first)");
}

}  // namespace velmo_accuracy
