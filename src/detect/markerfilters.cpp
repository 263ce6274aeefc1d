#include "detect/markerfilters.h"

#include <algorithm>

namespace velmo {
namespace detail {

void turnCorners(Corners& corners, int rotations) {
    const int shift = ((4 - rotations) % 4 + 4) % 4;
    std::rotate(corners.begin(), corners.begin() + shift, corners.end());
}

// A marker that the full-size window outlined keeps the outline traced at
// full resolution: a steeply tilted marker's half-size outline, scaled up,
// can be the longer one and seeds the edge search worse.
void flagDuplicateIds(const std::vector<int>& ids, const std::vector<int>& windows, const std::vector<int>& perimeters,
                      std::vector<bool>& toRemove) {
    for (size_t i = 0; i + 1 < ids.size(); ++i) {
        if (ids[i] != ids[i + 1]) continue;
        if (windows[i] != windows[i + 1]) {
            toRemove[windows[i] < windows[i + 1] ? i + 1 : i] = true;
            continue;
        }
        if (perimeters[i] > perimeters[i + 1])
            toRemove[i + 1] = true;
        else
            toRemove[i] = true;
    }
}

BorderBand borderBand(cv::Size imageSize, float fraction) {
    const int x = static_cast<int>(fraction * static_cast<float>(imageSize.width));
    const int y = static_cast<int>(fraction * static_cast<float>(imageSize.height));
    return {x, y, static_cast<float>(imageSize.width - x), static_cast<float>(imageSize.height - y)};
}

bool nearImageBorder(const Corners& corners, double distance, cv::Size size) {
    if (distance == 0) return false;
    if (distance < 1) return touchesBorder(corners, borderBand(size, static_cast<float>(distance)));
    for (const cv::Point2f& c : corners)
        if (c.x < distance || c.y < distance || c.x > size.width - 1 - distance || c.y > size.height - 1 - distance)
            return true;
    return false;
}

}  // namespace detail
}  // namespace velmo
