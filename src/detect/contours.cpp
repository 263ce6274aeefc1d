#include "detect/contours.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "detect/contourtracer.h"
#include "support/parallel.h"

namespace velmo {
namespace detail {

namespace {

// Pixels per band at least: the bands do about 1.2 (two) to 1.5 (four)
// times the work of one follower. With each band kept on one core from the
// threshold on, 1920 x 1080 gains from two bands (contours 0.95 -> 0.69 ms);
// 1280 x 720 in two came out slower (0.44 -> 0.51 ms).
constexpr double kMinPixelsPerBand = 1000000;

}  // namespace

std::vector<std::vector<cv::Point>> traceContours(const cv::Mat& binary, ContourLengthRange keep, int maxThreads) {
    if (binary.type() == CV_8UC1 && !binary.empty()) {
        const int team = std::min(binary.rows, teamFor(double(binary.total()), kMinPixelsPerBand, maxThreads));
        if (team > 1) return traceContoursInBands(binary, team, keep);
        return traceContoursOnOneThread(binary, keep);
    }
    std::vector<std::vector<cv::Point>> contours;  // OpenCV's answer, or its error, for anything else
    cv::findContours(binary, contours, cv::noArray(), cv::RETR_LIST, cv::CHAIN_APPROX_NONE, cv::Point(0, 0));
    for (auto& contour : contours) {
        const int length = static_cast<int>(contour.size());
        if (length <= keep.min || length >= keep.max) contour.clear();
    }
    return contours;
}

}  // namespace detail
}  // namespace velmo
