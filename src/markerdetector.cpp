#include "markerdetector.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <exception>
#include <iostream>
#include <limits>
#include <string>

#include <omp.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "subpixelcorner.h"
#include "velmofidmarkers.h"

namespace velmo {

namespace {

// Halvings beyond this leave any image of at most 2^31 pixels a side at one
// or two pixels, where no candidate can exist; the limit keeps the scale
// factor 2^level within int.
constexpr unsigned kMaxPyrDownLevel = 30;

// The block [begin, end) of `n` consecutive items that thread `t` of a team
// of `T` takes: the first n mod T threads take one item more. Fixed here
// rather than left to the runtime's static schedule, so that every thread
// count gives the same blocks on every OpenMP implementation.
struct Block {
    int begin, end;
};

Block staticBlock(int n, int T, int t) {
    const int q = n / T, r = n % T;
    const int begin = t * q + std::min(t, r);
    return {begin, begin + q + (t < r ? 1 : 0)};
}

// An exception must not leave an OpenMP parallel region (the process would
// end), so each thread keeps the first one of its block in its slot and
// stops. This rethrows, on the calling thread, the one of the lowest thread,
// which is the first by item order, as cv::Exception: a cv::Exception as it
// was, anything else with code cv::Error::StsError and its what() text.
void rethrowFirst(const std::vector<std::exception_ptr>& errors, const char* func, const char* unknownMessage) {
    for (const std::exception_ptr& error : errors) {
        if (!error) continue;
        try {
            std::rethrow_exception(error);
        } catch (const cv::Exception&) {
            throw;
        } catch (const std::exception& e) {
            throw cv::Exception(cv::Error::StsError, e.what(), func, __FILE__, __LINE__);
        } catch (...) {
            throw cv::Exception(cv::Error::StsError, unknownMessage, func, __FILE__, __LINE__);
        }
    }
}

// One output list per thread the runtime may start in this call.
int maxThreads() { return std::max(1, omp_get_max_threads()); }

// Threads worth waking for `work` units when each should get at least
// `minPerThread` of them. Waking a thread costs more than identifying a few
// candidates, and idle OpenMP threads spin for a while, taking the cores
// from OpenCV's own threads in the next frame: fifteen threads for two dozen
// candidates made a 640 x 480 frame 16 ms instead of 2. Any team size gives
// the same result.
int teamSize(int lists, double work, double minPerThread) {
    return static_cast<int>(std::clamp(work / minPerThread, 1.0, static_cast<double>(lists)));
}

constexpr double kMinCandidatesPerThread = 4;  // identification: ~40 us each
constexpr double kMinPairsPerThread = 50000;   // near-corner tests: a few ns each

float squaredLength(const cv::Point2f& a, const cv::Point2f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Single precision throughout, as the whole-pixel perimeter and the
// near-candidate test are defined.
float segmentLength(const cv::Point2f& a, const cv::Point2f& b) { return std::sqrt(squaredLength(a, b)); }

}  // namespace

MarkerDetector::MarkerDetector()
    : _thresMethod(ADPT_THRES),
      _thresParam1(7),
      _thresParam2(7),
      _cornerMethod(LINES),
      _minSize(0.04f),
      _maxSize(0.5f),
      _speed(0),
      _markerWarpSize(56),
      _doErosion(false),
      _borderDistThres(0.01f),
      pyrdown_level(0),
      markerIdDetector_ptrfunc(FiducidalMarkers::detect) {}

MarkerDetector::~MarkerDetector() = default;

void MarkerDetector::setMinMaxSize(float min, float max) {
    if (min <= 0 || min > 1)
        throw cv::Exception(1, " min parameter out of range", "MarkerDetector::setMinMaxSize", __FILE__, __LINE__);
    if (max <= 0 || max > 1)
        throw cv::Exception(1, " max parameter out of range", "MarkerDetector::setMinMaxSize", __FILE__, __LINE__);
    if (min > max) throw cv::Exception(1, " min>max", "MarkerDetector::setMinMaxSize", __FILE__, __LINE__);
    _minSize = min;
    _maxSize = max;
}

void MarkerDetector::setWarpSize(int val) {
    if (val < 10)
        throw cv::Exception(1, " invalid canonical image size", "MarkerDetector::setWarpSize", __FILE__, __LINE__);
    _markerWarpSize = val;
}

// Presets: 0 is the most careful (erosion, sub-pixel corners, 56-pixel view);
// 1 and 2 drop the refinement and halve the view; 3 changes nothing. A value
// above 3 means 2. Erosion, once on, stays on until enableErosion(false).
void MarkerDetector::setDesiredSpeed(int val) {
    if (val < 0)
        val = 0;
    else if (val > 3)
        val = 2;
    _speed = val;
    switch (val) {
        case 0:
            _markerWarpSize = 56;
            _cornerMethod = SUBPIX;
            _doErosion = true;
            break;
        case 1:
        case 2:
            _markerWarpSize = 28;
            _cornerMethod = NONE;
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// Binarization

namespace {

// Odd and at least 3, as adaptiveThreshold requires: below 3 becomes 3, an
// even integer part is raised by one, the fraction is dropped. Values beyond
// int (and NaN, which compares false) are kept in range instead of being
// converted with undefined behaviour.
int adaptiveBlockSize(double param1) {
    if (!(param1 >= 3)) return 3;
    const double whole = std::trunc(std::min(param1, double(std::numeric_limits<int>::max() - 1)));
    const int size = static_cast<int>(whole);
    return size % 2 == 0 ? size + 1 : size;
}

}  // namespace

void MarkerDetector::thresHold(int method, const cv::Mat& grey, cv::Mat& out, double param1, double param2) {
    if (param1 == -1) param1 = _thresParam1;
    if (param2 == -1) param2 = _thresParam2;
    if (grey.type() != CV_8UC1)
        throw cv::Exception(9001, "grey.type()!=CV_8UC1", "MarkerDetector::thresHold", __FILE__, __LINE__);
    switch (method) {
        case FIXED_THRES:
            cv::threshold(grey, out, param1, 255, cv::THRESH_BINARY_INV);
            break;
        case ADPT_THRES:
            cv::adaptiveThreshold(grey, out, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV,
                                  adaptiveBlockSize(param1), param2);
            break;
        case CANNY:
            cv::Canny(grey, out, 10, 220, 3, false);
            break;
        default:  // not a method: out stays as it was
            break;
    }
}

// ---------------------------------------------------------------------------
// Quadrilateral candidates

namespace {

// Perimeter of a closed polygon in whole pixels: truncated after every side,
// so up to a pixel per side below the true length.
template <typename Points>
int wholePixelPerimeter(const Points& a) {
    int sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum = static_cast<int>(static_cast<float>(sum) + segmentLength(a[i], a[(i + 1) % a.size()]));
    return sum;
}

using Corners = std::array<cv::Point2f, 4>;

// A quadrilateral while the search runs; only the kept ones become
// MarkerCandidate records.
struct Quad {
    Corners corners;
    int idx;        // its contour
    bool swapped;   // corner order reversed to make it clockwise
};

// Length of the shortest side of a closed integer polygon.
float shortestSide(const std::vector<cv::Point>& poly) {
    float minDist = 1e10f;
    for (size_t k = 0; k < poly.size(); ++k) {
        const cv::Point d = poly[k] - poly[(k + 1) % poly.size()];
        minDist = std::min(minDist, std::sqrt(static_cast<float>(d.x * d.x + d.y * d.y)));
    }
    return minDist;
}

// Puts corners 0, 1, 2 in clockwise order as seen in the image (y down) by
// exchanging corners 1 and 3; true when it did.
bool makeClockwise(Corners& c) {
    const double dx1 = c[1].x - c[0].x, dy1 = c[1].y - c[0].y;
    const double dx2 = c[2].x - c[0].x, dy2 = c[2].y - c[0].y;
    if (dx1 * dy2 - dy1 * dx2 >= 0) return false;
    std::swap(c[1], c[3]);
    return true;
}

// True when the corners of a and b lie, position by position, less than 10
// pixels apart on average. A first pair of corners 40 or more pixels apart
// settles it without the other square roots: the sum can only grow from
// there, so the answer is exactly that of the full sum.
bool nearCorners(const Corners& a, const Corners& b) {
    if (squaredLength(a[0], b[0]) >= 1600.f) return false;
    float sum = 0;
    for (int c = 0; c < 4; ++c) sum += segmentLength(a[c], b[c]);
    return sum / 4 < 10;
}

}  // namespace

int MarkerDetector::perimeter(std::vector<cv::Point2f>& a) { return wholePixelPerimeter(a); }

void MarkerDetector::detectRectangles(const cv::Mat& thresImg, std::vector<MarkerCandidate>& OutMarkerCanditates) {
    const float largerSide = static_cast<float>(std::max(thresImg.cols, thresImg.rows));
    const int minSize = static_cast<int>(largerSide * _minSize * 4);
    const int maxSize = static_cast<int>(largerSide * _maxSize * 4);

    // The contour search works on its own bordered copy and leaves its input
    // as it was, so the binary image is handed over without another copy
    // (a full-frame copy is a millisecond at 4K). Nesting is not used.
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(thresImg, contours, cv::noArray(), cv::RETR_LIST, cv::CHAIN_APPROX_NONE, cv::Point(0, 0));

    // Convex quadrilaterals of plausible size with no short side, clockwise.
    std::vector<Quad> quads;
    std::vector<cv::Point> approxCurve;
    for (size_t i = 0; i < contours.size(); ++i) {
        const int points = static_cast<int>(contours[i].size());
        if (points <= minSize || points >= maxSize) continue;
        cv::approxPolyDP(contours[i], approxCurve, double(points) * 0.05, true);
        if (approxCurve.size() != 4 || !cv::isContourConvex(approxCurve)) continue;
        if (!(shortestSide(approxCurve) > 10)) continue;
        Quad q;
        for (int k = 0; k < 4; ++k) q.corners[k] = cv::Point2f(approxCurve[k]);
        q.idx = static_cast<int>(i);
        quads.push_back(q);
    }
    for (Quad& q : quads) q.swapped = makeClockwise(q.corners);

    // Pairs of quads lying almost on top of each other (the inner and outer
    // outline of a thin border). Every pair is tested, so this runs in
    // parallel: consecutive blocks of i, one pair list per thread, joined in
    // thread order to the order of a sequential run.
    const int n = static_cast<int>(quads.size());
    const int lists = maxThreads();
    std::vector<std::vector<std::pair<int, int>>> nearPairsPerThread(lists);
    std::vector<std::exception_ptr> errors(lists);  // only memory can run out here
#pragma omp parallel num_threads(teamSize(lists, 0.5 * n * n, kMinPairsPerThread))
    {
        const int t = omp_get_thread_num();
        const Block block = staticBlock(n, omp_get_num_threads(), t);
        try {
            for (int i = block.begin; i < block.end; ++i)
                for (int j = i + 1; j < n; ++j)
                    if (nearCorners(quads[i].corners, quads[j].corners)) nearPairsPerThread[t].emplace_back(i, j);
        } catch (...) {
            errors[t] = std::current_exception();
        }
    }
    rethrowFirst(errors, "MarkerDetector::detectRectangles", "unknown exception in the candidate search");
    std::vector<std::pair<int, int>> nearPairs;
    joinVectors(nearPairsPerThread, nearPairs);

    // Of each near pair the one with the smaller perimeter goes (the first on
    // a tie). A removed quad still takes part in its other pairs.
    std::vector<bool> toRemove(quads.size(), false);
    for (const auto& pair : nearPairs) {
        if (wholePixelPerimeter(quads[pair.first].corners) > wholePixelPerimeter(quads[pair.second].corners))
            toRemove[pair.second] = true;
        else
            toRemove[pair.first] = true;
    }

    OutMarkerCanditates.reserve(OutMarkerCanditates.size() + quads.size());
    for (size_t i = 0; i < quads.size(); ++i) {
        if (toRemove[i]) continue;
        OutMarkerCanditates.emplace_back();
        MarkerCandidate& kept = OutMarkerCanditates.back();
        kept.assign(quads[i].corners.begin(), quads[i].corners.end());
        kept.idx = quads[i].idx;
        // Each contour belongs to one quad at most, so it can be moved.
        kept.contour = std::move(contours[kept.idx]);
        if (quads[i].swapped) std::reverse(kept.contour.begin(), kept.contour.end());
    }
}

void MarkerDetector::detectRectangles(const cv::Mat& thres, std::vector<std::vector<cv::Point2f>>& MarkerCanditates) {
    std::vector<MarkerCandidate> candidates;
    detectRectangles(thres, candidates);
    MarkerCanditates.resize(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i)
        MarkerCanditates[i].assign(candidates[i].begin(), candidates[i].end());
}

// ---------------------------------------------------------------------------
// Canonical view

namespace {

// cv::warpPerspective(src, dst, M, dst.size(), INTER_NEAREST, BORDER_CONSTANT,
// 0) of an 8-bit one-channel image, given the inverse map `Minv` that it
// derives from M (cv::invert). The view of every candidate is warped once per
// frame, and OpenCV's general warp (maps of short coordinates in blocks,
// then a remap per block) costs several times this direct loop, which does
// the same double arithmetic in the same order: per row of a block of bw0
// columns the row start, per pixel W, 1 / W (0 when W is 0), the source
// coordinates rounded to nearest (ties to even, the rounding of cvRound and
// of the SIMD conversion), and the pixel read when it lies inside the
// source, else 0. The block width matters because each block restarts the
// sums at its first column. OpenCV clamps the coordinates to int and then to
// short before the test; with a source smaller than 32768 pixels a side
// (the caller checks) that changes no inside/outside decision, NaN
// included. This file is compiled without contraction into fused
// multiply-adds, which would round differently.
class NearestWarp {
public:
    NearestWarp(const cv::Mat& src, const double Minv[9])
        : data_(src.ptr<uchar>()),
          step_(src.step[0]),
          M_(Minv),
          cols_(static_cast<unsigned>(src.cols)),
          rows_(static_cast<unsigned>(src.rows)) {}

    void operator()(cv::Mat& dst) const {
        constexpr int kBlock = 32;  // OpenCV's block side for the coordinate maps
        const int width = dst.cols, height = dst.rows;
        const int bh0 = std::min(kBlock / 2, height);
        const int bw0 = std::min(kBlock * kBlock / bh0, width);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; x += bw0) blockRow(dst.ptr<uchar>(y) + x, x, y, std::min(bw0, width - x));
    }

private:
    uchar sample(double fX, double fY) const {
        const int sx = cvRound(std::max(double(INT_MIN), std::min(double(INT_MAX), fX)));
        const int sy = cvRound(std::max(double(INT_MIN), std::min(double(INT_MAX), fY)));
        return pixel(sx, sy);
    }
    // The source pixel, 0 outside the source.
    uchar pixel(int sx, int sy) const {
        return static_cast<unsigned>(sx) < cols_ && static_cast<unsigned>(sy) < rows_ ? data_[sy * step_ + sx]
                                                                                       : uchar(0);
    }

    // Columns x .. x + bw - 1 of row y, one block of OpenCV's map.
    void blockRow(uchar* d, int x, int y, int bw) const {
        const double* M = M_;
        const double X0 = M[0] * x + M[1] * y + M[2];
        const double Y0 = M[3] * x + M[4] * y + M[5];
        const double W0 = M[6] * x + M[7] * y + M[8];
        int x1 = 0;
#if defined(__SSE2__)
        // Two pixels at a time; the conversion rounds to nearest like cvRound,
        // and out-of-range or NaN values become INT_MIN, which lies outside.
        const __m128d vM0 = _mm_set1_pd(M[0]), vM3 = _mm_set1_pd(M[3]), vM6 = _mm_set1_pd(M[6]);
        const __m128d vX0 = _mm_set1_pd(X0), vY0 = _mm_set1_pd(Y0), vW0 = _mm_set1_pd(W0);
        const __m128d one = _mm_set1_pd(1), zero = _mm_setzero_pd(), two = _mm_set1_pd(2);
        __m128d vx = _mm_set_pd(1, 0);
        for (; x1 + 2 <= bw; x1 += 2, vx = _mm_add_pd(vx, two)) {
            __m128d W = _mm_add_pd(vW0, _mm_mul_pd(vM6, vx));
            W = _mm_andnot_pd(_mm_cmpeq_pd(W, zero), _mm_div_pd(one, W));
            const __m128i X = _mm_cvtpd_epi32(_mm_mul_pd(_mm_add_pd(vX0, _mm_mul_pd(vM0, vx)), W));
            const __m128i Y = _mm_cvtpd_epi32(_mm_mul_pd(_mm_add_pd(vY0, _mm_mul_pd(vM3, vx)), W));
            const int sx0 = _mm_cvtsi128_si32(X), sx1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(X, 1));
            const int sy0 = _mm_cvtsi128_si32(Y), sy1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(Y, 1));
            d[x1] = pixel(sx0, sy0);
            d[x1 + 1] = pixel(sx1, sy1);
        }
#endif
        for (; x1 < bw; ++x1) {
            double W = W0 + M[6] * x1;
            W = W != 0 ? 1. / W : 0;
            d[x1] = sample((X0 + M[0] * x1) * W, (Y0 + M[3] * x1) * W);
        }
    }

    const uchar* data_;
    size_t step_;
    const double* M_;
    unsigned cols_, rows_;
};

}  // namespace

bool MarkerDetector::warp(cv::Mat& in, cv::Mat& out, cv::Size size, std::vector<cv::Point2f> points) {
    if (points.size() != 4)
        throw cv::Exception(9001, "point.size()!=4", "MarkerDetector::warp", __FILE__, __LINE__);
    // Corners go onto the centres of the outermost pixels of the view.
    const cv::Point2f pointsRes[4] = {cv::Point2f(0, 0), cv::Point2f(float(size.width - 1), 0),
                                      cv::Point2f(float(size.width - 1), float(size.height - 1)),
                                      cv::Point2f(0, float(size.height - 1))};
    cv::Mat M = cv::getPerspectiveTransform(points.data(), pointsRes);
    constexpr int kShortLimit = 32768;
    const bool direct = in.type() == CV_8UC1 && !in.empty() && in.cols < kShortLimit && in.rows < kShortLimit &&
                        size.width > 0 && size.height > 0;
    if (!direct) {
        cv::warpPerspective(in, out, M, size, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar());
        return true;
    }
    // As cv::warpPerspective: the map inverted in place, the output
    // allocated, and a source that is the output itself copied first.
    cv::invert(M, M);
    cv::Mat src = in;
    out.create(size, CV_8UC1);
    if (out.data == src.data) src = src.clone();
    NearestWarp(src, M.ptr<double>())(out);
    return true;
}

// ---------------------------------------------------------------------------
// Detection

namespace {

// Rotates `corners` left by 4 - nRotations positions, so that corner
// (k + 4 - nRotations) mod 4 lands at k; any integer is taken modulo 4.
void rotateCorners(std::vector<cv::Point2f>& corners, int nRotations) {
    const int shift = ((4 - nRotations) % 4 + 4) % 4;
    std::rotate(corners.begin(), corners.begin() + shift, corners.end());
}

}  // namespace

void MarkerDetector::scaleToFullResolution(std::vector<MarkerCandidate>& candidates, int level) {
    const float red_den = std::pow(2.0f, static_cast<float>(level));
    const float offInc = static_cast<float>(level / 2.0 - 0.5);
    for (MarkerCandidate& candidate : candidates) {
        for (cv::Point2f& corner : candidate) corner = corner * red_den + cv::Point2f(offInc, offInc);
        for (cv::Point& p : candidate.contour)
            p = cv::Point(static_cast<int>(p.x * red_den + offInc), static_cast<int>(p.y * red_den + offInc));
    }
}

void MarkerDetector::identifyCandidates(std::vector<MarkerCandidate>& candidates, std::vector<Marker>& markers,
                                        const cv::Mat& camMatrix, const cv::Mat& distCoeff) {
    // Consecutive blocks of candidates, one output list per thread, joined in
    // thread order: the same lists as a sequential run for any thread count.
    // An exception of the identification function (or of the warp) stops its
    // thread's block; the first by candidate order reaches the caller, with
    // an empty marker list and no rejected candidates.
    const int n = static_cast<int>(candidates.size());
    const int lists = maxThreads();
    std::vector<std::vector<Marker>> markers_omp(lists);
    std::vector<std::vector<std::vector<cv::Point2f>>> candidates_omp(lists);
    std::vector<std::exception_ptr> errors(lists);
    const cv::Size warpSize(_markerWarpSize, _markerWarpSize);
#pragma omp parallel num_threads(teamSize(lists, n, kMinCandidatesPerThread))
    {
        const int t = omp_get_thread_num();
        const Block block = staticBlock(n, omp_get_num_threads(), t);
        cv::Mat canonicalMarker;  // one view buffer per thread, reused
        for (int i = block.begin; i < block.end; ++i) {
            try {
                MarkerCandidate& candidate = candidates[i];
                warp(grey, canonicalMarker, warpSize, candidate);
                int nRotations = 0;
                const int id = markerIdDetector_ptrfunc(canonicalMarker, nRotations);
                if (id == -1) {
                    candidates_omp[t].push_back(candidate);
                    continue;
                }
                // Line fit on the corners in their clockwise candidate order,
                // before the rotation below; its errors (malformed camera
                // data) are caught below like those of the identification.
                if (_cornerMethod == LINES) refineCandidateLines(candidate, camMatrix, distCoeff);
                markers_omp[t].push_back(candidate);
                Marker& marker = markers_omp[t].back();
                marker.id = id;
                rotateCorners(marker, nRotations);
            } catch (...) {
                errors[t] = std::current_exception();
                break;
            }
        }
    }
    if (std::any_of(errors.begin(), errors.end(), [](const std::exception_ptr& e) { return bool(e); })) {
        _candidates.clear();
        rethrowFirst(errors, "MarkerDetector::detect", "unknown exception in the marker identification function");
    }
    joinVectors(markers_omp, markers, true);
    joinVectors(candidates_omp, _candidates, true);
}

void MarkerDetector::removeDuplicatesAndBorderMarkers(std::vector<Marker>& markers, cv::Size imageSize) {
    const int borderDistThresX = static_cast<int>(_borderDistThres * static_cast<float>(imageSize.width));
    const int borderDistThresY = static_cast<int>(_borderDistThres * static_cast<float>(imageSize.height));
    const float maxX = static_cast<float>(imageSize.width - borderDistThresX);
    const float maxY = static_cast<float>(imageSize.height - borderDistThresY);
    const size_t n = markers.size();
    std::vector<bool> toRemove(n, false);
    for (size_t i = 0; i < n; ++i) {
        // The same id twice (neighbours after sorting): the smaller one goes,
        // the first of the two when their perimeters are equal.
        if (i + 1 < n && markers[i].id == markers[i + 1].id) {
            if (perimeter(markers[i]) > perimeter(markers[i + 1]))
                toRemove[i + 1] = true;
            else
                toRemove[i] = true;
        }
        for (const cv::Point2f& c : markers[i])
            if (c.x < borderDistThresX || c.y < borderDistThresY || c.x > maxX || c.y > maxY) toRemove[i] = true;
    }
    removeElements(markers, toRemove);
}

void MarkerDetector::detect(const cv::Mat& input, std::vector<Marker>& detectedMarkers,
                            cv::Mat camMatrix, cv::Mat distCoeff,
                            float markerSizeMeters, bool setYPerpendicular) {
    detectedMarkers.clear();
    // Nothing to look at: an empty result, like an image without markers,
    // rather than an error from deep inside the binarization.
    if (input.empty()) {
        grey = input;
        thres.release();
        _candidates.clear();
        return;
    }
    if (input.type() == CV_8UC3)
        cv::cvtColor(input, grey, cv::COLOR_BGR2GRAY);
    else
        grey = input;  // shares the caller's pixels; thresHold checks the type

    // Optional pyramid: binarize and search a smaller image, then scale the
    // candidates back to full resolution.
    const int level = static_cast<int>(std::min(static_cast<unsigned>(pyrdown_level), kMaxPyrDownLevel));
    cv::Mat imgToBeThresHolded = grey;
    double ThresParam1 = _thresParam1, ThresParam2 = _thresParam2;
    if (level != 0) {
        reduced = grey;
        for (int i = 0; i < level; ++i) {
            cv::Mat tmp;
            cv::pyrDown(reduced, tmp, cv::Size(), cv::BORDER_DEFAULT);
            reduced = tmp;
        }
        const int red_den = static_cast<int>(std::pow(2.0f, static_cast<float>(level)));
        imgToBeThresHolded = reduced;
        ThresParam1 /= red_den;
        ThresParam2 /= red_den;
    }

    thresHold(_thresMethod, imgToBeThresHolded, thres, ThresParam1, ThresParam2);
    if (_doErosion) {
        cv::erode(thres, thres2, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                  cv::morphologyDefaultBorderValue());
        std::swap(thres, thres2);  // thres is the eroded image; no copy needed
    }

    std::vector<MarkerCandidate> MarkerCanditates;
    detectRectangles(thres, MarkerCanditates);
    if (level != 0) scaleToFullResolution(MarkerCanditates, level);

    identifyCandidates(MarkerCanditates, detectedMarkers, camMatrix, distCoeff);

    // Gradient refinement of all corners of all markers in one call, on the
    // full-resolution grey image, before sorting and filtering.
    if (!detectedMarkers.empty() && (_cornerMethod == HARRIS || _cornerMethod == SUBPIX)) {
        std::vector<cv::Point2f> Corners;
        Corners.reserve(4 * detectedMarkers.size());
        for (const Marker& marker : detectedMarkers) Corners.insert(Corners.end(), marker.begin(), marker.end());
        if (_cornerMethod == HARRIS)
            findBestCornerInRegion_harris(grey, Corners, 7);
        else
            cv::cornerSubPix(grey, Corners, cv::Size(5, 5), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 3, 0.05));
        for (size_t m = 0; m < detectedMarkers.size(); ++m)
            std::copy(Corners.begin() + 4 * m, Corners.begin() + 4 * m + 4, detectedMarkers[m].begin());
    }

    // Stable, so that markers with equal ids keep their candidate order.
    std::stable_sort(detectedMarkers.begin(), detectedMarkers.end());
    removeDuplicatesAndBorderMarkers(detectedMarkers, input.size());

    // Pose of each remaining marker, in order. An error reaches the caller
    // with the markers before it posed and the list complete.
    if (camMatrix.rows != 0 && markerSizeMeters > 0)
        for (Marker& marker : detectedMarkers)
            marker.calculateExtrinsics(markerSizeMeters, camMatrix, distCoeff, setYPerpendicular);
}

// ---------------------------------------------------------------------------
// Detection with a camera record
// ---------------------------------------------------------------------------

// Only the record's matrices are used: its image size and validity are not
// looked at, so that a record calibrated at another size works as the
// matrices alone do.
void MarkerDetector::detect(const cv::Mat& input, std::vector<Marker>& detectedMarkers, CameraParameters camParams,
                            float markerSizeMeters, bool setYPerpendicular) {
    detect(input, detectedMarkers, camParams.CameraMatrix, camParams.Distorsion, markerSizeMeters,
           setYPerpendicular);
}

// ---------------------------------------------------------------------------
// Deprecated renderer entry point (kept for older callers)
// ---------------------------------------------------------------------------

void MarkerDetector::glGetProjectionMatrix(CameraParameters& CamMatrix, cv::Size orgImgSize, cv::Size size,
                                           double proj_matrix[16], double gnear, double gfar, bool invert) {
    std::cerr << "MarkerDetector::glGetProjectionMatrix . This a deprecated function. Use "
                 "CameraParameters::glGetProjectionMatrix instead. "
              << "src/markerdetector" << " " << __LINE__ << std::endl;
    CamMatrix.glGetProjectionMatrix(orgImgSize, size, proj_matrix, gnear, gfar, invert);
}

}  // namespace velmo

// ---------------------------------------------------------------------------
// Corner refinement: line fitting on the candidate's contour (LINES) and the
// gradient refiner (HARRIS).
// ---------------------------------------------------------------------------

namespace velmo {

namespace {

bool isFinite(const cv::Point2f& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// For each corner the index of the contour point equal to it; the last match
// wins. Returns false when some corner lies on no contour point.
bool findCornerIndices(const std::vector<cv::Point>& contour, const std::vector<cv::Point2f>& corners,
                       unsigned cornerIndex[4]) {
    bool found[4] = {false, false, false, false};
    for (int k = 0; k < 4; ++k) cornerIndex[k] = 0;
    for (size_t j = 0; j < contour.size(); ++j) {
        const float x = static_cast<float>(contour[j].x), y = static_cast<float>(contour[j].y);
        for (int k = 0; k < 4; ++k)
            if (x == corners[k].x && y == corners[k].y) {
                cornerIndex[k] = static_cast<unsigned>(j);
                found[k] = true;
            }
    }
    return found[0] && found[1] && found[2] && found[3];
}

// True when corners 0, 1, 2 do not follow each other in increasing cyclic
// order along the contour (also when any two of them coincide).
bool cornersRunAgainstContour(const unsigned cornerIndex[4]) {
    const unsigned c0 = cornerIndex[0], c1 = cornerIndex[1], c2 = cornerIndex[2];
    if (c1 > c0 && (c2 > c1 || c2 < c0)) return false;
    if (c2 > c1 && c2 < c0) return false;
    return true;
}

// Appends the contour points from index s up to, not including, index e,
// walking by inc with wrap-around. Reaching e through the wrap collects e too.
void collectSide(const std::vector<cv::Point2f>& contour2f, int s, int e, int inc,
                 std::vector<cv::Point2f>& side) {
    const int n = static_cast<int>(contour2f.size());
    for (int j = s; j != e; j += inc) {
        if (inc > 0 && j == n) j = 0;
        if (inc < 0 && j == -1) j = n - 1;
        side.push_back(contour2f[j]);
        if (j == e) break;
    }
}

}  // namespace

// Refines the four corners as the intersections of lines fitted to the four
// sides of the contour. The corners stay as they were when the candidate does
// not allow a fit: not four corners, an empty contour, a corner that lies on
// no contour point (as after an even number of pyramid levels, which moves
// the corners to half pixels), two corners on one contour point, or an
// intersection that is not finite. Malformed camera data raise cv::Exception.
void MarkerDetector::refineCandidateLines(MarkerCandidate& candidate, const cv::Mat& camMatrix,
                                          const cv::Mat& distCoeff) {
    if (candidate.size() != 4 || candidate.contour.empty()) return;
    const std::vector<cv::Point>& contour = candidate.contour;

    unsigned cornerIndex[4];
    if (!findCornerIndices(contour, candidate, cornerIndex)) return;  // no side could be delimited
    // Two corners on one contour point leave a side without points (adjacent
    // corners) or make the quadrilateral degenerate (opposite corners).
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            if (cornerIndex[a] == cornerIndex[b]) return;
    const int inc = cornersRunAgainstContour(cornerIndex) ? -1 : 1;

    std::vector<cv::Point2f> contour2f(contour.begin(), contour.end());
    const bool undistort = !camMatrix.empty() && !distCoeff.empty();
    if (undistort) cv::undistortPoints(contour2f, contour2f, camMatrix, distCoeff, cv::Mat(), camMatrix);

    std::vector<cv::Point3f> lines(4);
    std::vector<cv::Point2f> side;
    side.reserve(contour2f.size());
    for (int l = 0; l < 4; ++l) {
        side.clear();
        collectSide(contour2f, static_cast<int>(cornerIndex[l]), static_cast<int>(cornerIndex[(l + 1) % 4]),
                    inc, side);
        interpolate2Dline(side, lines[l]);
    }

    std::vector<cv::Point2f> crossPoints(4);
    for (int i = 0; i < 4; ++i) crossPoints[i] = getCrossPoint(lines[(i + 3) % 4], lines[i]);
    if (undistort) distortPoints(crossPoints, crossPoints, camMatrix, distCoeff);

    for (const cv::Point2f& p : crossPoints)
        if (!isFinite(p)) return;
    for (int i = 0; i < 4; ++i) candidate[i] = crossPoints[i];
}

// Least-squares line through at least one point: y = m x + n, (m, -1, n),
// when the points spread wider in x than in y, else x = m y + n, (-1, m, n).
void MarkerDetector::interpolate2Dline(const std::vector<cv::Point2f>& inPoints, cv::Point3f& outLine) {
    float minX = inPoints[0].x, maxX = minX, minY = inPoints[0].y, maxY = minY;
    for (const cv::Point2f& p : inPoints) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    const int n = static_cast<int>(inPoints.size());
    cv::Mat A = cv::Mat::zeros(n, 2, CV_32F), B = cv::Mat::zeros(n, 1, CV_32F), X;
    const bool alongX = maxX - minX > maxY - minY;
    for (int i = 0; i < n; ++i) {
        const cv::Point2f& p = inPoints[i];
        A.at<float>(i, 0) = alongX ? p.x : p.y;
        A.at<float>(i, 1) = 1;
        B.at<float>(i, 0) = alongX ? p.y : p.x;
    }
    // One point leaves the system under-determined, which cv::solve refuses;
    // the pseudo-inverse gives its minimum-norm solution, a line through the point.
    if (n == 1)
        cv::SVD(A).backSubst(B, X);
    else
        cv::solve(A, B, X, cv::DECOMP_SVD);
    const float m = X.at<float>(0, 0), c = X.at<float>(1, 0);
    outLine = alongX ? cv::Point3f(m, -1, c) : cv::Point3f(-1, m, c);
}

// Intersection of a1 x + b1 y + c1 = 0 and a2 x + b2 y + c2 = 0. Parallel
// lines give the minimum-norm solution of the singular system.
cv::Point2f MarkerDetector::getCrossPoint(const cv::Point3f& line1, const cv::Point3f& line2) {
    cv::Matx22f A(line1.x, line1.y, line2.x, line2.y);
    cv::Matx21f B(-line1.z, -line2.z);
    cv::Mat X;
    cv::solve(cv::Mat(A), cv::Mat(B), X, cv::DECOMP_SVD);
    return cv::Point2f(X.at<float>(0, 0), X.at<float>(1, 0));
}

// Maps undistorted pixel points through the lens model back into the image.
// The camera matrix may be single or double precision.
void MarkerDetector::distortPoints(std::vector<cv::Point2f> in, std::vector<cv::Point2f>& out,
                                   const cv::Mat& camMatrix, const cv::Mat& distCoeff) {
    out.clear();
    if (in.empty()) return;
    cv::Mat Rvec = cv::Mat::zeros(3, 1, CV_32F), Tvec = Rvec.clone();
    cv::Mat_<float> K;
    camMatrix.convertTo(K, CV_32F);
    CV_Assert(K.rows == 3 && K.cols == 3);
    const float fx = K(0, 0), cx = K(0, 2), fy = K(1, 1), cy = K(1, 2);
    std::vector<cv::Point3f> cornersPoints3d;
    cornersPoints3d.reserve(in.size());
    for (const cv::Point2f& p : in) cornersPoints3d.emplace_back((p.x - cx) / fx, (p.y - cy) / fy, 1.f);
    cv::projectPoints(cornersPoints3d, Rvec, Tvec, camMatrix, distCoeff, out, cv::noArray(), 0);
}

// blockSize is accepted for interface compatibility and has no effect.
void MarkerDetector::findBestCornerInRegion_harris(const cv::Mat& grey, std::vector<cv::Point2f>& Corners,
                                                   int /*blockSize*/) {
    SubPixelCorner Subp;
    Subp.RefineCorner(grey, Corners);
}

}  // namespace velmo
