#include "subpixelcorner.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "detect/gradientcorner.h"

namespace velmo {

SubPixelCorner::SubPixelCorner()
    : _winSize(15),
      _apertureSize(3),
      _term(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 10, 0.1),
      eps(0),
      _max_iters(1),
      enable(true) {}

// Normalises the criteria and derives the squared movement threshold and the
// step count. The step count is capped at one: each RefineCorner call moves a
// corner by exactly one Newton-like step.
void SubPixelCorner::checkTerm() {
    switch (_term.type) {
        case cv::TermCriteria::COUNT:
            _term.epsilon = 0;
            break;
        case cv::TermCriteria::EPS:
            _term.maxCount = 1;
            break;
        case cv::TermCriteria::COUNT + cv::TermCriteria::EPS:
            break;
        default:
            _term.maxCount = 1;
            _term.epsilon = 0.1;
            _term.type = cv::TermCriteria::COUNT + cv::TermCriteria::EPS;
            break;
    }
    eps = std::max(_term.epsilon, 0.0);
    eps = eps * eps;
    _max_iters = std::max(_term.maxCount, 1);
    _max_iters = std::min(_max_iters, 1);
}

double SubPixelCorner::pointDist(cv::Point2f estimate_corner, cv::Point2f curr_corner) {
    const float dx = curr_corner.x - estimate_corner.x;
    const float dy = curr_corner.y - estimate_corner.y;
    return static_cast<double>(dx * dx + dy * dy);
}

void SubPixelCorner::generateMask() { mask = detail::gradientWindowMask(_winSize); }

void SubPixelCorner::RefineCorner(cv::Mat image, std::vector<cv::Point2f>& corners) {
    if (!enable || image.empty()) return;
    checkTerm();
    generateMask();
    detail::stepCornersOnGradients(image, corners, {_winSize, _max_iters, eps}, mask);
}

}  // namespace velmo
