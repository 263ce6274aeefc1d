// Views of real photographs and patterns (the wallpaper packages the set-up
// installs) as a camera would frame them, and a lens that bends any view:
// images that hold no marker, for the false-marker tables.
#ifndef VELMO_ACCURACY_PHOTOVIEWS_H
#define VELMO_ACCURACY_PHOTOVIEWS_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo_accuracy {

/// The photographs and patterns looked for; those not installed are left out.
std::vector<std::string> wallpaperPaths();

/// The wallpapers decoded once, grey, each as an image pyramid (halved
/// until under 640 px), shared read-only between threads.
class PhotoSet {
public:
    explicit PhotoSet(const std::vector<std::string>& paths);
    int size() const { return static_cast<int>(pyramids_.size()); }

    /// A view of photograph `seed % size()`: 1280 x 720 or 640 x 480, a crop
    /// of 15 % to all of it, turned by any angle in half the views, some
    /// blurred, noisy or JPEG-compressed; deterministic for a seed.
    cv::Mat view(uint32_t seed) const;

private:
    std::vector<std::vector<cv::Mat>> pyramids_;
};

/// Bends views by a barrel lens as strong as velmo_test::barrelLens (its
/// focal length scaled to the view's width): each view pixel shows the
/// ideal image where the lens maps it from (mirrored at the frame's edge).
/// Maps are made once per size; lensMapsFor makes them before threads share
/// the object.
class BarrelLens {
public:
    void lensMapsFor(cv::Size size);
    cv::Mat bend(const cv::Mat& ideal) const;

private:
    struct Maps {
        cv::Size size;
        cv::Mat x, y;
    };
    std::vector<Maps> maps_;
};

}  // namespace velmo_accuracy

#endif
