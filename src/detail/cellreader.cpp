#include "detail/cellreader.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace velmo {
namespace detail {

const char* verdictName(CellVerdict verdict) {
    switch (verdict) {
        case CellVerdict::Marker: return "marker";
        case CellVerdict::OutsideImage: return "outside image";
        case CellVerdict::LowContrast: return "low contrast";
        case CellVerdict::BorderNotDark: return "border not dark";
        case CellVerdict::SurroundNotLight: return "surround not light";
        case CellVerdict::DataNotLight: return "data not light";
    }
    return "?";
}

namespace {

constexpr int kGrid = 7;

// Maps grid coordinates (0..7 along each side, (0, 0) at corner 0) into the image.
class GridMap {
public:
    explicit GridMap(const std::array<cv::Point2f, 4>& corners) {
        const cv::Point2f grid[4] = {{0, 0}, {kGrid, 0}, {kGrid, kGrid}, {0, kGrid}};
        const cv::Mat H = cv::getPerspectiveTransform(grid, corners.data());
        for (int i = 0; i < 9; ++i) h_[i] = H.at<double>(i / 3, i % 3);
    }
    cv::Point2d operator()(double u, double v) const {
        const double w = h_[6] * u + h_[7] * v + h_[8];
        return {(h_[0] * u + h_[1] * v + h_[2]) / w, (h_[3] * u + h_[4] * v + h_[5]) / w};
    }

private:
    double h_[9];
};

bool insideImage(const cv::Mat& grey, cv::Point2d p) {
    return p.x >= -0.5 && p.y >= -0.5 && p.x <= grey.cols - 0.5 && p.y <= grey.rows - 0.5;
}

// Bilinear grey level at p, edge pixels repeated beyond the outermost centres.
// Inside the outermost centres, as nearly every sample is, nothing is clamped.
double bilinear(const cv::Mat& grey, cv::Point2d p) {
    if (p.x >= 0 && p.y >= 0 && p.x < grey.cols - 1.0 && p.y < grey.rows - 1.0) {
        const int x0 = static_cast<int>(p.x), y0 = static_cast<int>(p.y);
        const double fx = p.x - x0, fy = p.y - y0;
        const uchar* r0 = grey.ptr<uchar>(y0) + x0;
        const uchar* r1 = r0 + grey.step[0];
        const double top = r0[0] + fx * (r0[1] - r0[0]);
        const double bottom = r1[0] + fx * (r1[1] - r1[0]);
        return top + fy * (bottom - top);
    }
    const double x = std::clamp(p.x, 0.0, grey.cols - 1.0), y = std::clamp(p.y, 0.0, grey.rows - 1.0);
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

// Otsu's split of grey values: over a histogram of whole grey levels, the
// threshold between the two classes of largest between-class variance. The
// score is flat across an empty stretch of levels (a sharp image has no
// values between its dark and light levels); the split goes to its middle.
double otsuSplit(const std::vector<float>& values) {
    double hist[256] = {};
    for (float v : values) hist[std::clamp(static_cast<int>(v + 0.5f), 0, 255)] += 1;
    const double n = static_cast<double>(values.size());
    double total = 0;
    for (int g = 0; g < 256; ++g) total += g * hist[g];
    double count = 0, below = 0, bestScore = -1;
    int first = 127, last = 127;
    for (int g = 0; g < 255; ++g) {
        count += hist[g];
        below += g * hist[g];
        if (count == 0 || count == n) continue;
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

// Mean of the cell samples, each sample kept in `samples`; false when a
// sample falls outside the image.
bool sampleCells(const cv::Mat& grey, const GridMap& map, const CellReaderOptions& o, cv::Mat& means,
                 std::vector<float>& samples) {
    const int n = std::max(1, o.samplesPerCell);
    const double span = std::clamp(o.sampleSpan, 0.0, 1.0);
    means.create(kGrid, kGrid, CV_32F);
    for (int r = 0; r < kGrid; ++r)
        for (int c = 0; c < kGrid; ++c) {
            double sum = 0;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    const double du = n == 1 ? 0 : span * (double(j) / (n - 1) - 0.5);
                    const double dv = n == 1 ? 0 : span * (double(i) / (n - 1) - 0.5);
                    const cv::Point2d p = map(c + 0.5 + du, r + 0.5 + dv);
                    if (!insideImage(grey, p)) return false;
                    const double v = bilinear(grey, p);
                    samples.push_back(static_cast<float>(v));
                    sum += v;
                }
            means.at<float>(r, c) = static_cast<float>(sum / (n * n));
        }
    return true;
}

// Surround samples `offset` cells outside the edge, 8 per side, corners
// included; those outside the image are skipped.
std::vector<float> surroundSamples(const cv::Mat& grey, const GridMap& map, double offset) {
    std::vector<float> values;
    const double lo = -offset, hi = kGrid + offset;
    for (int k = 0; k < 8; ++k) {
        const double t = lo + (hi - lo) * k / 8.0;  // walks each side from its first corner
        const cv::Point2d pts[4] = {map(t, lo), map(hi, t), map(lo + hi - t, hi), map(lo, lo + hi - t)};
        for (const cv::Point2d& p : pts)
            if (insideImage(grey, p)) values.push_back(static_cast<float>(bilinear(grey, p)));
    }
    return values;
}

// Blur spreads each cell into its four neighbours; taking back `alpha`
// times the difference from their mean undoes most of that for cells of a
// small or blurred marker. The border's outer neighbours are the surround.
// A sharp binary pattern keeps every cell on its side of the threshold.
cv::Mat lessNeighbourBlur(const cv::Mat& means, double surroundLevel, double alpha) {
    if (alpha <= 0) return means;
    cv::Mat out(means.size(), CV_32F);
    auto at = [&](int r, int c) {
        return (r < 0 || c < 0 || r >= kGrid || c >= kGrid) ? surroundLevel : double(means.at<float>(r, c));
    };
    for (int r = 0; r < kGrid; ++r)
        for (int c = 0; c < kGrid; ++c) {
            const double around = 0.25 * (at(r - 1, c) + at(r + 1, c) + at(r, c - 1) + at(r, c + 1));
            out.at<float>(r, c) = static_cast<float>(at(r, c) + alpha * (at(r, c) - around));
        }
    return out;
}

}  // namespace

bool correctedCellsAreWeak(const CellReading& reading, uint32_t corrected, double maxMargin) {
    if (reading.cellMargins.empty()) return corrected == 0;
    for (int i = 0; i < 25; ++i)
        if ((corrected >> i & 1u) && reading.cellMargins.at<float>(1 + i / 5, 1 + i % 5) >= maxMargin) return false;
    return true;
}

CellReading readCells(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners, const CellReaderOptions& o) {
    CV_Assert(grey.type() == CV_8UC1);
    CellReading out;
    out.cells = cv::Mat::zeros(kGrid, kGrid, CV_8UC1);
    for (const cv::Point2f& c : corners)
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) return out;
    if (grey.empty()) return out;
    const GridMap map(corners);
    std::vector<float> samples;
    samples.reserve(size_t(kGrid * kGrid) * std::max(1, o.samplesPerCell) * std::max(1, o.samplesPerCell));
    if (!sampleCells(grey, map, o, out.means, samples)) return out;
    const std::vector<float> surround = surroundSamples(grey, map, o.surroundOffset);

    // The split is taken over the single samples with the surround, not over
    // the cell means: a thin ring drawn through the border cells then sits
    // below it while the cells it crosses, half light, sit above.
    std::vector<float> all = samples;
    all.insert(all.end(), surround.begin(), surround.end());
    out.threshold = otsuSplit(all);
    double surroundSum = 0;
    for (float v : surround) surroundSum += v;
    out.surroundLevel = surround.empty() ? out.threshold : surroundSum / surround.size();
    out.means = lessNeighbourBlur(out.means, out.surroundLevel, o.neighbourCorrection);
    const std::vector<float> values(out.means.begin<float>(), out.means.end<float>());
    double dark = 0, light = 0;
    int nDark = 0, nLight = 0, lightBorder = 0;
    for (int r = 0; r < kGrid; ++r)
        for (int c = 0; c < kGrid; ++c) {
            const float v = out.means.at<float>(r, c);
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
    for (int i = 0; i < kGrid * kGrid; ++i) {
        const double d = std::abs(values[i] - out.threshold);
        out.cellMargins.at<float>(i / kGrid, i % kGrid) =
            static_cast<float>(halfContrast > 0 ? std::clamp(d / halfContrast, 0.0, 1.0) : 0.0);
    }
    double weakest = 1;
    for (int i = 0; i < kGrid * kGrid; ++i) weakest = std::min(weakest, double(out.cellMargins.at<float>(i / kGrid, i % kGrid)));
    out.margin = halfContrast > 0 ? weakest : 0;

    int lightSurround = 0;
    for (float v : surround) lightSurround += v > out.threshold;
    const double lightShare = surround.empty() ? 1.0 : double(lightSurround) / surround.size();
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
