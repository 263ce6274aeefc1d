#include "detect/cellreader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmo {
namespace detail {

const char* verdictName(CellVerdict verdict) {
    switch (verdict) {
        case CellVerdict::Marker:
            return "marker";
        case CellVerdict::OutsideImage:
            return "outside image";
        case CellVerdict::LowContrast:
            return "low contrast";
        case CellVerdict::BorderNotDark:
            return "border not dark";
        case CellVerdict::SurroundNotLight:
            return "surround not light";
        case CellVerdict::DataNotLight:
            return "data not light";
        case CellVerdict::SurroundDarkerThanBorder:
            return "surround darker than border";
    }
    return "?";
}

namespace {

constexpr int kGrid = 7;

// Maps grid coordinates (0..7 along each side, (0, 0) at corner 0) into the image.
class GridMap {
public:
    explicit GridMap(const std::array<cv::Point2f, 4>& corners) {
        if (squareToQuad(corners)) return;
        const cv::Point2f grid[4] = {{0, 0}, {kGrid, 0}, {kGrid, kGrid}, {0, kGrid}};
        const cv::Mat H = cv::getPerspectiveTransform(grid, corners.data());
        for (int i = 0; i < 9; ++i) h_[i] = H.at<double>(i / 3, i % 3);
    }
    cv::Point2d operator()(double u, double v) const {
        const double w = h_[6] * u + h_[7] * v + h_[8];
        return {(h_[0] * u + h_[1] * v + h_[2]) / w, (h_[3] * u + h_[4] * v + h_[5]) / w};
    }
    const double* coefficients() const { return h_; }

private:
    // The homography of the grid square onto the quadrilateral in closed
    // form (the unit square's, scaled by the grid), as every candidate needs
    // one: a linear solve costs more than the rest of the map. False for
    // three corners on a line, left to the general solve.
    bool squareToQuad(const std::array<cv::Point2f, 4>& q) {
        const double x0 = q[0].x, y0 = q[0].y, x1 = q[1].x, y1 = q[1].y;
        const double x2 = q[2].x, y2 = q[2].y, x3 = q[3].x, y3 = q[3].y;
        const double dx1 = x1 - x2, dx2 = x3 - x2, sx = x0 - x1 + x2 - x3;
        const double dy1 = y1 - y2, dy2 = y3 - y2, sy = y0 - y1 + y2 - y3;
        const double det = dx1 * dy2 - dx2 * dy1;
        if (!(std::abs(det) > 1e-9 * (std::abs(dx1 * dy2) + std::abs(dx2 * dy1)))) return false;
        const double g = (sx * dy2 - dx2 * sy) / det, h = (dx1 * sy - sx * dy1) / det;
        const double scale = 1.0 / kGrid;
        const double m[9] = {x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0, g, h, 1};
        for (int i = 0; i < 9; ++i) h_[i] = i % 3 == 2 ? m[i] : m[i] * scale;
        return true;
    }

    double h_[9];
};

// The grey image with the bounds its samples are tested against, taken
// once per read rather than per sample.
class GreyImage {
public:
    explicit GreyImage(const cv::Mat& grey)
        : grey_(grey),
          data_(grey.ptr<uchar>()),
          step_(grey.step[0]),
          lastX_(grey.cols - 1.0),
          lastY_(grey.rows - 1.0),
          edgeX_(grey.cols - 0.5),
          edgeY_(grey.rows - 0.5) {}

    bool inside(cv::Point2d p) const { return p.x >= -0.5 && p.y >= -0.5 && p.x <= edgeX_ && p.y <= edgeY_; }

    // True when p lies inside the image, with the bilinear grey level there
    // in `value` (bilinear). Nearly every sample lies inside the outermost
    // pixel centres, which answers both at once.
    bool sample(cv::Point2d p, double& value) const {
        if (withinCentres(p)) {
            value = unclamped(p);
            return true;
        }
        if (!inside(p)) return false;
        value = clampedBilinear(p);
        return true;
    }

    // Bilinear grey level at p, edge pixels repeated beyond the outermost
    // centres. Inside the outermost centres, as nearly every sample is,
    // nothing is clamped.
    double bilinear(cv::Point2d p) const { return withinCentres(p) ? unclamped(p) : clampedBilinear(p); }

private:
    bool withinCentres(cv::Point2d p) const { return p.x >= 0 && p.y >= 0 && p.x < lastX_ && p.y < lastY_; }

    double unclamped(cv::Point2d p) const {
        const int x0 = static_cast<int>(p.x), y0 = static_cast<int>(p.y);
        const double fx = p.x - x0, fy = p.y - y0;
        const uchar* r0 = data_ + y0 * step_ + x0;
        const uchar* r1 = r0 + step_;
        const double top = r0[0] + fx * (r0[1] - r0[0]);
        const double bottom = r1[0] + fx * (r1[1] - r1[0]);
        return top + fy * (bottom - top);
    }

    double clampedBilinear(cv::Point2d p) const {
        const cv::Mat& grey = grey_;
        const double x = std::clamp(p.x, 0.0, lastX_), y = std::clamp(p.y, 0.0, lastY_);
        const int x0 = std::min(static_cast<int>(x), std::max(grey.cols - 2, 0));
        const int y0 = std::min(static_cast<int>(y), std::max(grey.rows - 2, 0));
        const int x1 = std::min(x0 + 1, grey.cols - 1), y1 = std::min(y0 + 1, grey.rows - 1);
        const double fx = x - x0, fy = y - y0;
        const uchar* r0 = grey.ptr<uchar>(y0);
        const uchar* r1 = grey.ptr<uchar>(y1);
        const double top = r0[x0] + fx * (r0[x1] - r0[x0]);
        const double bottom = r1[x0] + fx * (r1[x1] - r1[x0]);
        return top + fy * (bottom - top);
    }

    const cv::Mat& grey_;
    const uchar* data_;
    size_t step_;
    double lastX_, lastY_, edgeX_, edgeY_;
};

// Otsu's split of grey values: over a histogram of whole grey levels, the
// threshold between the two classes of largest between-class variance. The
// score is flat across an empty stretch of levels (a sharp image has no
// values between its dark and light levels); the split goes to its middle.
double otsuSplit(const std::vector<float>& values) {
    // Counts and sums are whole numbers, exact in double in any order. Four
    // histograms taken in turn and added: runs of one level (a marker's
    // samples are mostly two) then do not wait on each other's counts.
    int parts[4][256] = {};
    int64_t levelSum = 0;
    for (size_t k = 0; k < values.size(); ++k) {
        const int g = std::clamp(static_cast<int>(values[k] + 0.5f), 0, 255);
        ++parts[k & 3][g];
        levelSum += g;
    }
    int hist[256];
    for (int g = 0; g < 256; ++g) hist[g] = parts[0][g] + parts[1][g] + parts[2][g] + parts[3][g];
    const double n = static_cast<double>(values.size());
    const double total = static_cast<double>(levelSum);
    double count = 0, below = 0, bestScore = -1;
    int first = 127, last = 127;
    for (int g = 0; g < 255; ++g) {
        if (hist[g] == 0) {
            // Nothing added: the score of the level below, where one was
            // taken. The best or its equal stretch goes on; all else stays.
            if (last == g - 1 && count != 0 && count != n) last = g;
            continue;
        }
        count += hist[g];
        below += double(g) * hist[g];
        if (count == n) continue;
        const double m0 = below / count, m1 = (total - below) / (n - count);
        const double score = count * (n - count) * (m1 - m0) * (m1 - m0);
        if (score > bestScore * (1 + 1e-12)) {
            bestScore = score;
            first = last = g;
        } else if (score >= bestScore * (1 - 1e-12) && last == g - 1) {
            last = g;
        }
    }
    return 0.5 * (first + last) + 0.5;
}

bool isBorderCell(int r, int c) { return r == 0 || c == 0 || r == kGrid - 1 || c == kGrid - 1; }

// Grid coordinate of sample j of cell c along one axis: the samples at
// c + 0.5 + offset, spread evenly over the central `span` of the cell.
double samplePosition(int c, int j, int n, double span) {
    return c + 0.5 + (n == 1 ? 0 : span * (double(j) / (n - 1) - 0.5));
}

// Each sample's grid point mapped as GridMap maps it, with the products of
// the homography and each grid coordinate taken once per row and column of
// samples: the same sums in the same order, so the same points.
class SampleGrid {
public:
    SampleGrid(const GridMap& map, int n, double span) : n_(n), h_(map.coefficients()) {
        const size_t size = size_t(2 * kGrid) * n;
        if (size > kFixed) {
            more_.resize(size);
            terms_ = more_.data();
        }
        Terms* t = terms_;
        for (int c = 0; c < kGrid; ++c)
            for (int j = 0; j < n; ++j) {
                const double position = samplePosition(c, j, n, span);
                *t++ = {h_[0] * position, h_[3] * position, h_[6] * position};  // as u
                *t++ = {h_[1] * position, h_[4] * position, h_[7] * position};  // as v
            }
    }
    // Sample (i, j) of cell (r, c).
    cv::Point2d operator()(int r, int c, int i, int j) const {
        const Terms& u = terms_[2 * (c * n_ + j)];
        const Terms& v = terms_[2 * (r * n_ + i) + 1];
        const double w = u.w + v.w + h_[8];
#if defined(__SSE2__)
        // Both quotients in one division: the same sums and quotients as below.
        const __m128d sum =
            _mm_add_pd(_mm_add_pd(_mm_set_pd(u.y, u.x), _mm_set_pd(v.y, v.x)), _mm_set_pd(h_[5], h_[2]));
        double p[2];
        _mm_storeu_pd(p, _mm_div_pd(sum, _mm_set1_pd(w)));
        return {p[0], p[1]};
#else
        return {(u.x + v.x + h_[2]) / w, (u.y + v.y + h_[5]) / w};
#endif
    }

    SampleGrid(const SampleGrid&) = delete;
    SampleGrid& operator=(const SampleGrid&) = delete;

private:
    struct Terms {
        double x, y, w;
    };
    // Up to 5 samples per cell along an axis the terms stay on the stack.
    static constexpr size_t kFixed = 2 * kGrid * 5;
    int n_;
    const double* h_;
    Terms fixed_[kFixed];
    std::vector<Terms> more_;
    Terms* terms_ = fixed_;  // per coordinate: its terms as u, then as v
};

// Mean of the cell samples, the samples written to `samples` (room for
// all of them, cell by cell); false when a sample falls outside the image.
bool sampleCells(const GreyImage& grey, const GridMap& map, const CellReaderOptions& o, float means[kGrid * kGrid],
                 float* samples) {
    const int n = std::max(1, o.samplesPerCell);
    const SampleGrid grid(map, n, std::clamp(o.sampleSpan, 0.0, 1.0));
    for (int r = 0; r < kGrid; ++r)
        for (int c = 0; c < kGrid; ++c) {
            double sum = 0;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    double v = 0;
                    if (!grey.sample(grid(r, c, i, j), v)) return false;
                    *samples++ = static_cast<float>(v);
                    sum += v;
                }
            means[r * kGrid + c] = static_cast<float>(sum / (n * n));
        }
    return true;
}

// Surround samples `offset` cells outside the edge, 8 per side, corners
// included, appended to `values`; those outside the image are skipped.
void appendSurroundSamples(const GreyImage& grey, const GridMap& map, double offset, std::vector<float>& values) {
    const double lo = -offset, hi = kGrid + offset;
    for (int k = 0; k < 8; ++k) {
        const double t = lo + (hi - lo) * k / 8.0;  // walks each side from its first corner
        const cv::Point2d pts[4] = {map(t, lo), map(hi, t), map(lo + hi - t, hi), map(lo, lo + hi - t)};
        for (const cv::Point2d& p : pts)
            if (grey.inside(p)) values.push_back(static_cast<float>(grey.bilinear(p)));
    }
}

// Blur spreads each cell into its four neighbours; taking back `alpha`
// times the difference from their mean undoes most of that for cells of a
// small or blurred marker. The border's outer neighbours are the surround.
// A sharp binary pattern keeps every cell on its side of the threshold.
void lessNeighbourBlur(float means[kGrid * kGrid], double surroundLevel, double alpha) {
    if (alpha <= 0) return;
    float in[kGrid * kGrid];
    std::copy(means, means + kGrid * kGrid, in);
    auto at = [&](int r, int c) {
        return (r < 0 || c < 0 || r >= kGrid || c >= kGrid) ? surroundLevel : double(in[r * kGrid + c]);
    };
    for (int r = 0; r < kGrid; ++r)
        for (int c = 0; c < kGrid; ++c) {
            const double around = 0.25 * (at(r - 1, c) + at(r + 1, c) + at(r, c - 1) + at(r, c + 1));
            means[r * kGrid + c] = static_cast<float>(at(r, c) + alpha * (at(r, c) - around));
        }
}

}  // namespace

bool correctedCellsAreWeak(const CellReading& reading, uint32_t corrected, double maxMargin) {
    if (reading.cellMargins.empty()) return corrected == 0;
    for (int i = 0; i < 25; ++i)
        if ((corrected >> i & 1u) && reading.cellMargins.at<float>(1 + i / 5, 1 + i % 5) >= maxMargin) return false;
    return true;
}

double surroundLighterThanBorder(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners,
                                 const CellReaderOptions& o) {
    CV_Assert(grey.type() == CV_8UC1);
    for (const cv::Point2f& c : corners)
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) return 1;
    if (grey.empty()) return 1;
    const GridMap map(corners);
    const GreyImage image(grey);
    double borderSum = 0;
    int borderCells = 0;
    for (int r = 0; r < kGrid; ++r)
        for (int c = 0; c < kGrid; ++c) {
            if (!isBorderCell(r, c)) continue;
            double v = 0;
            if (!image.sample(map(c + 0.5, r + 0.5), v)) return 1;
            borderSum += v;
            ++borderCells;
        }
    thread_local std::vector<float> surround;  // kept by each thread from one look to the next
    surround.clear();
    appendSurroundSamples(image, map, o.surroundOffset, surround);
    if (surround.empty()) return 1;
    const double border = borderSum / borderCells;
    int lighter = 0;
    for (float v : surround) lighter += v > border;
    return double(lighter) / surround.size();
}

CellReading readCells(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners, const CellReaderOptions& o) {
    CV_Assert(grey.type() == CV_8UC1);
    CellReading out;
    out.cells = cv::Mat::zeros(kGrid, kGrid, CV_8UC1);
    for (const cv::Point2f& c : corners)
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) return out;
    if (grey.empty()) return out;
    const GridMap map(corners);
    const GreyImage image(grey);
    // The split is taken over the single samples with the surround, not over
    // the cell means: a thin ring drawn through the border cells then sits
    // below it while the cells it crosses, half light, sit above.
    const int perCell = std::max(1, o.samplesPerCell);
    const size_t cellSamples = size_t(kGrid * kGrid) * perCell * perCell;
    thread_local std::vector<float> all;  // kept by each thread from one read to the next
    all.reserve(cellSamples + 32);
    all.resize(cellSamples);
    float means[kGrid * kGrid];
    if (!sampleCells(image, map, o, means, all.data())) {
        out.means.create(kGrid, kGrid, CV_32F);  // as far as it was read
        return out;
    }
    appendSurroundSamples(image, map, o.surroundOffset, all);
    const float* surround = all.data() + cellSamples;
    const size_t nSurround = all.size() - cellSamples;
    out.threshold = otsuSplit(all);
    double surroundSum = 0;
    for (size_t k = 0; k < nSurround; ++k) surroundSum += surround[k];
    out.surroundLevel = nSurround == 0 ? out.threshold : surroundSum / nSurround;
    lessNeighbourBlur(means, out.surroundLevel, o.neighbourCorrection);
    out.means = cv::Mat(kGrid, kGrid, CV_32F, means).clone();
    double dark = 0, light = 0;
    int nDark = 0, nLight = 0, lightBorder = 0;
    for (int r = 0; r < kGrid; ++r)
        for (int c = 0; c < kGrid; ++c) {
            const float v = means[r * kGrid + c];
            const bool isLight = v > out.threshold;
            out.cells.at<uchar>(r, c) = isLight;
            (isLight ? light : dark) += v;
            (isLight ? nLight : nDark) += 1;
            lightBorder += isLight && isBorderCell(r, c);
        }
    out.darkLevel = nDark ? dark / nDark : 0;
    out.lightLevel = nLight ? light / nLight : out.darkLevel;
    const double halfContrast = 0.5 * (out.lightLevel - out.darkLevel);
    out.cellMargins.create(kGrid, kGrid, CV_32F);
    float* margins = out.cellMargins.ptr<float>();
    double weakest = 1;
    for (int i = 0; i < kGrid * kGrid; ++i) {
        const double d = std::abs(means[i] - out.threshold);
        margins[i] = static_cast<float>(halfContrast > 0 ? std::clamp(d / halfContrast, 0.0, 1.0) : 0.0);
        weakest = std::min(weakest, double(margins[i]));
    }
    out.margin = halfContrast > 0 ? weakest : 0;

    int lightSurround = 0;
    for (size_t k = 0; k < nSurround; ++k) lightSurround += surround[k] > out.threshold;
    const double lightShare = nSurround == 0 ? 1.0 : double(lightSurround) / nSurround;
    out.lightSurroundShare = lightShare;
    if (out.lightLevel - out.darkLevel < o.minContrast)
        out.verdict = CellVerdict::LowContrast;
    else if (lightBorder > o.maxLightBorderCells)
        out.verdict = CellVerdict::BorderNotDark;
    else if (lightShare < o.minLightSurround)
        out.verdict = CellVerdict::SurroundNotLight;
    else if (out.lightLevel - out.darkLevel < o.minDataLightness * (out.surroundLevel - out.darkLevel))
        out.verdict = CellVerdict::DataNotLight;
    else
        out.verdict = CellVerdict::Marker;
    return out;
}

}  // namespace detail
}  // namespace velmo
