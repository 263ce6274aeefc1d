#include "detect/sidelinefit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmo {
namespace detail {

namespace {

using Vec = cv::Point2d;
using Line = SideLine;

// The line of the side, as most of its edge points see it: of the lines
// through pairs of points a third, a quarter or half the side apart, the one
// with the least sum of squared distances cut at `tolerance` (a consensus).
// Something dark against the side (a label, the edge of a neighbouring
// square, a shadow) moves a stretch of the edge points a pixel or so
// outwards, together: a least-squares start leans towards them, and from
// there a weighted fit keeps them; the consensus line does not see them.
Line consensusLine(const std::vector<Vec>& pts, double tolerance) {
    const size_t n = pts.size();
    const double cut = tolerance * tolerance;
    Line best{pts.front(), {0, 0}};
    double bestScore = 1e300;
    for (size_t gap : {n / 2, n / 3, n / 4}) {
        if (gap == 0) continue;
        for (size_t i = 0; i + gap < n; ++i) {
            const Vec d = pts[i + gap] - pts[i];
            const double length = std::hypot(d.x, d.y);
            if (length < 1e-9) continue;
            const Line line{pts[i], {-d.y / length, d.x / length}};
            double score = 0;
            for (size_t j = 0; j < n && score < bestScore; ++j) {
                const double r = line.normal.dot(pts[j] - line.point);
                score += std::min(r * r, cut);
            }
            if (score < bestScore) bestScore = score, best = line;
        }
    }
    return best;
}

// Huber weights of the residuals r (scale from their median), none beyond
// four deviations. True when a weight changed.
bool reweigh(const double* r, double* w, double* absR, size_t n) {
    for (size_t i = 0; i < n; ++i) absR[i] = std::abs(r[i]);
    std::nth_element(absR, absR + n / 2, absR + n);
    const double sigma = std::max(1.4826 * absR[n / 2], 0.02);
    const double k = 1.5 * sigma;
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
        const double a = std::abs(r[i]);
        const double weight = a > 4 * sigma ? 0.0 : (a <= k ? 1.0 : k / a);
        changed |= weight != w[i];
        w[i] = weight;
    }
    return changed;
}

constexpr double kLeastTolerance = 0.08;  // pixels

// How far a side's edge points may lie from the side's line and still be
// on the side's edge, pixels: three times their scatter (from the median of
// the second differences of their distances from the chord through the
// first and the last, about their median, which a stretch moved as a whole
// changes at its two ends only), or the sagitta of the bend that the median
// second difference gives (a side curved by the lens), or 0.08.
struct Tolerance {
    double ofScatter;  // kLeastTolerance or three times the scatter
    double withBend;   // that or the sagitta, the larger
};
Tolerance lineTolerance(const std::vector<Vec>& pts, double* work) {
    const size_t n = pts.size();
    const Vec d = pts.back() - pts.front();
    const double length = std::hypot(d.x, d.y);
    if (length < 1e-9 || n < 5) return {kLeastTolerance, kLeastTolerance};
    const Vec normal(-d.y / length, d.x / length);
    auto h = [&](size_t i) { return normal.dot(pts[i] - pts.front()); };
    const size_t m = n - 2;
    for (size_t i = 1; i + 1 < n; ++i) work[i - 1] = h(i - 1) - 2 * h(i) + h(i + 1);
    std::nth_element(work, work + m / 2, work + m);
    const double bend = work[m / 2];
    for (size_t i = 0; i < m; ++i) work[i] = std::abs(work[i] - bend);
    std::nth_element(work, work + m / 2, work + m);
    const double scatter = 1.4826 * work[m / 2] / std::sqrt(6.0);
    const double sagitta = std::abs(bend) * double(n - 1) * double(n - 1) / 8;
    const double ofScatter = std::max(kLeastTolerance, 3 * scatter);
    return {ofScatter, std::max(ofScatter, sagitta)};
}

// Total least squares with Huber weights, refitted from the weights `w`
// until they settle (five times at most); `r` holds the residuals of the
// line found.
bool huberFit(const std::vector<Vec>& pts, Line& line, double* w, double* r, double* absR) {
    const size_t n = pts.size();
    for (int iteration = 0; iteration < 5; ++iteration) {
        double sw = 0, mx = 0, my = 0;
        for (size_t i = 0; i < n; ++i) sw += w[i], mx += w[i] * pts[i].x, my += w[i] * pts[i].y;
        if (sw <= 0) return false;
        mx /= sw, my /= sw;
        double sxx = 0, sxy = 0, syy = 0;
        for (size_t i = 0; i < n; ++i) {
            const double dx = pts[i].x - mx, dy = pts[i].y - my;
            sxx += w[i] * dx * dx, sxy += w[i] * dx * dy, syy += w[i] * dy * dy;
        }
        // Direction of largest spread; the normal is perpendicular to it.
        const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
        line = {{mx, my}, {-std::sin(angle), std::cos(angle)}};
        for (size_t i = 0; i < n; ++i) r[i] = line.normal.dot(pts[i] - line.point);
        // The same weights give the same line again: the fit has settled.
        if (!reweigh(r, w, absR, n)) break;
    }
    return true;
}

// The RMS residual of the points kept (weight above 0); false for fewer than 4.
bool keptRms(const double* w, const double* r, size_t n, double& rms) {
    double sum = 0, count = 0;
    for (size_t i = 0; i < n; ++i)
        if (w[i] > 0) sum += r[i] * r[i], count += 1;
    if (count < 4) return false;
    rms = std::sqrt(sum / count);
    return true;
}

// A least-squares fit whose points (those it left out included) lie further
// than this share of three times their own scatter (at least 0.08 px) from
// its line, RMS, may have been pulled by something: only then is the
// consensus sought.
constexpr double kPulledRms = 0.5;

// True when the points left out (weight 0) lie on both sides of the line:
// not something against the side, which moves its stretch of points one
// way, but a line that disagrees with the points' own slope (the steps of
// an edge drawn without anti-aliasing, where the longest step is no line).
bool leftOutOnBothSides(const double* w, const double* r, size_t n) {
    bool above = false, below = false;
    for (size_t i = 0; i < n; ++i)
        if (w[i] == 0) (r[i] > 0 ? above : below) = true;
    return above && below;
}

// True when the points left out lie on average at least kLeastShelf pixels
// from the line: a shelf that something against the side made. Nearer, the
// points are more likely the edge's own unevenness (the steps of an edge
// nearly along a pixel row, blurred and noisy), which the whole fit
// averages better, and which a consensus would take differently from
// slightly different starts.
constexpr double kLeastShelf = 0.5;
bool leftOutAsAShelf(const double* w, const double* r, size_t n) {
    double sum = 0;
    int count = 0;
    for (size_t i = 0; i < n; ++i)
        if (w[i] == 0) sum += std::abs(r[i]), ++count;
    return count > 0 && sum >= kLeastShelf * count;
}

}  // namespace

// The contrast share under which a point counts as dimmed.
constexpr double kLeastContrastShare = 0.9;

void dropDimmedPoints(const double* contrast, std::vector<Vec>& pts) {
    const size_t n = pts.size();
    if (n > kMaxWeighed || n < 8) return;
    // Most sides: no point under the share of the clearest, nothing to sort.
    const auto [dimmest, clearest] = std::minmax_element(contrast, contrast + n);
    if (*dimmest >= kLeastContrastShare * *clearest) return;
    double sorted[kMaxWeighed];
    std::copy(contrast, contrast + n, sorted);
    const size_t at = (9 * n) / 10;
    std::nth_element(sorted, sorted + at, sorted + n);
    const double least = kLeastContrastShare * sorted[at];
    // Something against the side dims a stretch of points; noise dims one
    // here and there, and those stay.
    auto dimmed = [&](size_t i) { return i < n && contrast[i] < least; };
    bool drop[kMaxWeighed];
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        drop[i] = dimmed(i) && ((i > 0 && dimmed(i - 1)) || dimmed(i + 1));
        kept += !drop[i];
    }
    if (kept == n || kept < std::max<size_t>(4, n / 4)) return;
    size_t out = 0;
    for (size_t i = 0; i < n; ++i)
        if (!drop[i]) pts[out++] = pts[i];
    pts.resize(out);
}

// The side's line: total least squares with Huber weights refitted a few
// times from least squares, points beyond four robust deviations left out.
// On a side long enough, with enough points, where that fit's points lie
// further from it than their own scatter allows (kPulledRms), it is
// made again with the weights started from the consensus line
// (consensusLine, within lineTolerance), and taken where what it leaves out
// lies on one side of it, half a pixel off or more. Sets the RMS of the points kept. `scratch`
// holds five doubles per point (weights, residuals, their sizes, and the
// second fit's weights and residuals).
bool fitSideLine(const std::vector<Vec>& pts, double sideLength, Line& line, double& rms,
                 std::vector<double>& scratch) {
    if (pts.size() < 4) return false;
    const size_t n = pts.size();
    scratch.assign(5 * n, 1.0);
    double* w = scratch.data();
    double* r = w + n;
    double* absR = r + n;
    if (!huberFit(pts, line, w, r, absR)) return false;
    if (!keptRms(w, r, n, rms)) return false;
    if (n < kLeastForConsensus || sideLength < kShortestGuardedSide) return true;
    // The points kept lie about the line as their own scatter says: nothing
    // pulled the fit, and a consensus would find the same line.
    double spread = 0;  // of every point, those left out included
    for (size_t i = 0; i < n; ++i) spread += r[i] * r[i];
    spread = std::sqrt(spread / n);
    if (spread <= kPulledRms * kLeastTolerance) return true;
    const Tolerance tolerance = lineTolerance(pts, absR);
    if (spread <= kPulledRms * tolerance.ofScatter) return true;
    double* w2 = absR + n;
    double* r2 = w2 + n;
    Line started = consensusLine(pts, tolerance.withBend);
    if (started.normal.dot(started.normal) == 0) return true;
    for (size_t i = 0; i < n; ++i) r2[i] = started.normal.dot(pts[i] - started.point);
    reweigh(r2, w2, absR, n);
    double startedRms = 0;
    if (!huberFit(pts, started, w2, r2, absR) || leftOutOnBothSides(w2, r2, n) || !leftOutAsAShelf(w2, r2, n) ||
        !keptRms(w2, r2, n, startedRms))
        return true;
    line = started, rms = startedRms;
    return true;
}

bool intersect(const SideLine& a, const SideLine& b, cv::Point2d& p) {
    // n1 . x = n1 . p1, n2 . x = n2 . p2
    const double c1 = a.normal.dot(a.point), c2 = b.normal.dot(b.point);
    const double det = a.normal.x * b.normal.y - a.normal.y * b.normal.x;
    if (std::abs(det) < 1e-6) return false;
    p = {(c1 * b.normal.y - c2 * a.normal.y) / det, (a.normal.x * c2 - b.normal.x * c1) / det};
    return std::isfinite(p.x) && std::isfinite(p.y);
}

}  // namespace detail
}  // namespace velmo
