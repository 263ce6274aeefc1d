#include "detect/candidatesearch.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "detect/binarization.h"
#include "detect/quadrilaterals.h"
#include "support/parallel.h"

namespace velmo {
namespace detail {

namespace {

// Outlines found at two windows whose corners all lie this close (in pixels
// of the window's image) are one candidate, read once.
constexpr float kSameOutlineTolerance = 1.5f;

// A bound given as a fraction is computed as the classic bounds are
// (single precision, truncated).
int fractionBound(double fraction, cv::Size size) {
    const float f = static_cast<float>(fraction);
    return contourLengthRange(size, f, f).min;
}

int truncatedBound(double points) { return static_cast<int>(std::min(points, static_cast<double>(INT_MAX))); }

void binarize(const cv::Mat& grey, const Binarization& b, int threads, cv::Mat& binary, cv::Mat& eroded) {
    switch (b.method) {
        case Binarization::Method::Fixed:
            thresholdFixed(grey, binary, b.threshold);
            break;
        case Binarization::Method::Adaptive:
            thresholdAdaptive(grey, binary, b.threshold, b.constant, threads);
            break;
        case Binarization::Method::Canny:
            cannyEdges(grey, binary);
            break;
        case Binarization::Method::Blank:
            binary.create(grey.size(), CV_8UC1);
            binary.setTo(0);
            break;
    }
    if (b.erode) erodeInPlace(binary, eroded);
}

// The grey image at half size, each pixel the mean of two by two (a quarter
// of the cost of a Gaussian pyramid step, and no wider blur).
cv::Mat halved(const cv::Mat& grey) {
    cv::Mat half;
    cv::resize(grey, half, cv::Size(grey.cols / 2, grey.rows / 2), 0, 0, cv::INTER_AREA);
    return half;
}

// Candidates of the halved image in pixels of the full one: a half-size
// pixel averages full pixels 2 x and 2 x + 1, so its centre lies at
// 2 x + 0.5; each contour step becomes two full-size steps (through the
// point between), so that contours keep one point per full-size boundary
// pixel, as the size rules of the reading expect.
void halfMeansToFullSize(std::vector<Candidate>& candidates) {
    for (Candidate& candidate : candidates) {
        for (cv::Point2f& corner : candidate.corners) corner = corner * 2.f + cv::Point2f(0.5f, 0.5f);
        const std::vector<cv::Point> half = std::move(candidate.contour);
        candidate.contour.clear();
        candidate.contour.reserve(2 * half.size());
        for (size_t k = 0; k < half.size(); ++k) {
            candidate.contour.push_back(2 * half[k]);
            candidate.contour.push_back(half[k] + half[(k + 1) % half.size()]);
        }
    }
}

// The length bounds and polygon rules of a window's binary image.
struct WindowRules {
    ContourLengthRange lengths;
    QuadrilateralRules polygon;
};

WindowRules rulesOf(const CandidateBounds& bounds, const SearchWindow& window, cv::Size fullSize,
                    cv::Size searchedSize) {
    WindowRules rules;
    rules.polygon.minAreaShare = bounds.minAreaShare;
    if (window.reduction == Reduction::Pyramid) {
        rules.lengths =
            contourLengthRange(searchedSize, static_cast<float>(bounds.minSide), static_cast<float>(bounds.maxSide));
        rules.polygon.minSide = static_cast<float>(bounds.minPolygonSide);
        return rules;
    }
    const ContourLengthRange full = outlineLengths(bounds, fullSize);
    rules.lengths = {full.min >> window.level, full.max >> window.level};
    rules.polygon.minSide = static_cast<float>(std::ldexp(bounds.minPolygonSide, -window.level));
    return rules;
}

// What one window found.
struct Window {
    cv::Mat binary, reduced, eroded;
    std::vector<std::vector<cv::Point>> contours;  // traced, their polygons not yet tested
    bool traced = false;
    std::vector<Candidate> candidates;
};

// The window's binary image into `out.binary`, unless made before; false
// when the window has no image (half of a line of pixels).
bool binarizeWindow(const cv::Mat& grey, const SearchWindow& window, int threads, Window& out) {
    cv::Mat searched = grey;
    if (window.reduction == Reduction::Pyramid && window.level > 0) {
        pyramidReduce(grey, window.level, out.reduced);
        searched = out.reduced;
    } else if (window.reduction == Reduction::HalfMeans) {
        if (grey.cols < 2 || grey.rows < 2) return false;  // no half-size image, and no marker, in a line of pixels
        searched = halved(grey);
    }
    if (out.binary.empty()) binarize(searched, window.binarization, threads, out.binary, out.eroded);
    return true;
}

void toFullSize(const SearchWindow& window, std::vector<Candidate>& candidates) {
    if (window.reduction == Reduction::HalfMeans)
        halfMeansToFullSize(candidates);
    else if (window.level > 0)
        scaleToFullResolution(candidates, window.level);
}

// One window's search, candidates in full-size pixels. `out.binary`, when
// not empty, is the window's binary image made before.
void searchWindow(const cv::Mat& grey, const PipelineSettings& s, const SearchWindow& window, int threads,
                  Window& out) {
    if (!binarizeWindow(grey, window, threads, out)) return;
    out.candidates = quadrilateralsOf(out.binary, s, window, grey.size(), threads);
    toFullSize(window, out.candidates);
}

// The first half of searchWindow on one thread: the binary image and its
// contours, the polygons left to finishWindow.
void traceWindow(const cv::Mat& grey, const PipelineSettings& s, const SearchWindow& window, Window& out) {
    if (!binarizeWindow(grey, window, 1, out)) return;
    const WindowRules rules = rulesOf(s.bounds, window, grey.size(), out.binary.size());
    if (rules.lengths.max - rules.lengths.min < 2) return;  // no length strictly between
    out.contours = traceContours(out.binary, rules.lengths, 1);
    out.traced = true;
}

// The second half: what quadrilateralsOf makes of the traced contours.
void finishWindow(cv::Size fullSize, const PipelineSettings& s, const SearchWindow& window, int threads, Window& out) {
    if (!out.traced) return;
    const WindowRules rules = rulesOf(s.bounds, window, fullSize, out.binary.size());
    out.candidates = quadrilateralsAmong(out.contours, out.binary.size(), rules.lengths, rules.polygon, threads);
    out.contours = {};
    if (s.nearPairs == NearPairRule::LargerPerWindow) removeSmallerOfNearPairs(out.candidates, threads);
    toFullSize(window, out.candidates);
}

}  // namespace

std::vector<Candidate> quadrilateralsOf(const cv::Mat& binary, const PipelineSettings& s, const SearchWindow& window,
                                        cv::Size fullSize, int threads) {
    const WindowRules rules = rulesOf(s.bounds, window, fullSize, binary.size());
    if (rules.lengths.max - rules.lengths.min < 2) return {};  // no length strictly between
    std::vector<Candidate> candidates = findQuadrilaterals(binary, rules.lengths, rules.polygon, threads);
    if (s.nearPairs == NearPairRule::LargerPerWindow) removeSmallerOfNearPairs(candidates, threads);
    return candidates;
}

// In pixels: a side-s marker turned by 45 degrees has about 2.8 s outline
// points (diagonal steps), an upright one about 4 (s - 1).
ContourLengthRange outlineLengths(const CandidateBounds& bounds, cv::Size size) {
    const int min = bounds.minSide > 1 ? truncatedBound(2.5 * bounds.minSide) : fractionBound(bounds.minSide, size);
    const int max = bounds.maxSide > 1 ? truncatedBound(4 * bounds.maxSide + 4) : fractionBound(bounds.maxSide, size);
    return {min, max};
}

std::vector<Candidate> searchCandidates(const PipelineSettings& s, const PipelineImages& images) {
    const cv::Mat& grey = images.grey;
    const int n = static_cast<int>(s.windows.size());
    std::vector<Window> searched(n);
    searched[0].reduced = images.reduced;  // reused buffers of a caller that keeps them
    searched[0].eroded = images.eroded;
    // Windows side by side search on one thread each: the pool is theirs.
    const bool sideBySide = n > 1 && teamFor(n, 1, s.threads) >= n;
    // The first window's full-size threshold, the longest step of any
    // window, is made before on the whole team: side by side it held the
    // other threads up (1920x1080, 4 threads: about 0.6 ms of 2.1).
    if (sideBySide && s.windows[0].reduction == Reduction::None)
        binarize(grey, s.windows[0].binarization, s.threads, searched[0].binary, searched[0].eroded);
    // Side by side the first window, the longest, only traces its contours
    // on its member; its polygons are tested on the whole team after
    // (1920x1080, 4 threads: they held the other members up by 1 ms).
    if (sideBySide) {  // one window per member
        forEachInBlocks<char>(n, n, {s.function, "unknown exception in the candidate search"}, [&](int w, char&) {
            if (w == 0)
                traceWindow(grey, s, s.windows[w], searched[w]);
            else
                searchWindow(grey, s, s.windows[w], 1, searched[w]);
        });
        finishWindow(grey.size(), s, s.windows[0], s.threads, searched[0]);
    } else
        for (int w = 0; w < n; ++w) searchWindow(grey, s, s.windows[w], s.threads, searched[w]);
    images.binary = searched[0].binary;
    images.reduced = searched[0].reduced;
    images.eroded = searched[0].eroded;
    std::vector<Candidate> candidates = std::move(searched[0].candidates);
    for (int w = 1; w < n; ++w) {
        for (Candidate& c : searched[w].candidates) c.window = w;
        appendDistinct(candidates, std::move(searched[w].candidates),
                       std::ldexp(kSameOutlineTolerance, s.windows[w].level));
    }
    if (s.nearPairs == NearPairRule::LargerOfAll) removeSmallerOfNearPairs(candidates, s.threads);
    return candidates;
}

}  // namespace detail
}  // namespace velmo
