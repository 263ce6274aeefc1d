#include "detect/edgecorners.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "detect/lenspoints.h"
#include "detect/quadshape.h"
#include "detect/sidelinefit.h"

namespace velmo {
namespace detail {

namespace {

using Vec = cv::Point2d;

// How far from `base` both ways along `normal` the image reaches, keeping
// the pixel of margin the samples need.
double roomAcross(const cv::Mat& grey, Vec base, Vec normal) {
    double room = 1e9;
    const double lo[2] = {base.x - 1, base.y - 1}, hi[2] = {grey.cols - 2 - base.x, grey.rows - 2 - base.y};
    const double n[2] = {std::abs(normal.x), std::abs(normal.y)};
    for (int axis = 0; axis < 2; ++axis)
        if (n[axis] > 1e-9) room = std::min(room, std::min(lo[axis], hi[axis]) / n[axis]);
    return room;
}

// A profile across one edge: base point, outward unit normal (light side).
// The caller keeps every sampled point at least a pixel inside the image,
// so the samples need no bounds checks.
struct Profile {
    const uchar* data;
    size_t stride;
    Vec base, normal;
    Profile(const cv::Mat& grey, Vec b, Vec n) : data(grey.ptr<uchar>()), stride(grey.step[0]), base(b), normal(n) {}
    // v[j] at from + (first + j) step, j = 0 .. count - 1, bilinear. Two
    // at a time where the processor allows, by the same operations in the
    // same order, so the same values.
    void sample(double from, double step, int count, double* v, int first = 0) const {
        int j = 0;
#if defined(__SSE2__)
        const __m128d fromV = _mm_set1_pd(from), stepV = _mm_set1_pd(step);
        const __m128d bx = _mm_set1_pd(base.x), by = _mm_set1_pd(base.y);
        const __m128d nx = _mm_set1_pd(normal.x), ny = _mm_set1_pd(normal.y);
        for (; j + 2 <= count; j += 2) {
            const __m128d index = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, first + j + 1, first + j));
            const __m128d s = _mm_add_pd(fromV, _mm_mul_pd(index, stepV));
            const __m128d x = _mm_add_pd(bx, _mm_mul_pd(s, nx)), y = _mm_add_pd(by, _mm_mul_pd(s, ny));
            const __m128i xi = _mm_cvttpd_epi32(x), yi = _mm_cvttpd_epi32(y);
            const __m128d fx = _mm_sub_pd(x, _mm_cvtepi32_pd(xi)), fy = _mm_sub_pd(y, _mm_cvtepi32_pd(yi));
            const uchar* a = data + _mm_cvtsi128_si32(yi) * stride + _mm_cvtsi128_si32(xi);
            const uchar* b = data + _mm_cvtsi128_si32(_mm_srli_si128(yi, 4)) * stride +
                             _mm_cvtsi128_si32(_mm_srli_si128(xi, 4));
            const uchar *a1 = a + stride, *b1 = b + stride;
            const __m128d p = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, b[0], a[0]));
            const __m128d dp = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, b[1] - b[0], a[1] - a[0]));
            const __m128d q = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, b1[0], a1[0]));
            const __m128d dq = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, b1[1] - b1[0], a1[1] - a1[0]));
            const __m128d top = _mm_add_pd(p, _mm_mul_pd(fx, dp)), bottom = _mm_add_pd(q, _mm_mul_pd(fx, dq));
            _mm_storeu_pd(v + j, _mm_add_pd(top, _mm_mul_pd(fy, _mm_sub_pd(bottom, top))));
        }
#endif
        for (; j < count; ++j) {
            const double s = from + (first + j) * step;
            const double x = base.x + s * normal.x, y = base.y + s * normal.y;
            const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
            const double fx = x - x0, fy = y - y0;
            const uchar* r0 = data + y0 * stride + x0;
            const uchar* r1 = r0 + stride;
            const double top = r0[0] + fx * (r0[1] - r0[0]);
            const double bottom = r1[0] + fx * (r1[1] - r1[0]);
            v[j] = top + fy * (bottom - top);
        }
    }
};

// A profile at a fixed step over [first, first + (count - 1) step], sampled
// where it is asked for (`ensure`) and once only: the rise search, the
// window that sees one edge and every re-centred balancing window of the
// final pass read these samples instead of the image.
class SampledProfile {
public:
    static constexpr int kMax = 96;
    SampledProfile(const Profile& p, double from, double to, double step)
        : p_(p), first_(from), step_(step),
          count_(std::clamp(static_cast<int>(std::ceil((to - from) / step)) + 1, 2, kMax)) {}
    double first() const { return first_; }
    double step() const { return step_; }
    int count() const { return count_; }
    // Samples [a, b) (clamped to the span) taken, with those between them
    // and the ones taken before.
    const double* ensure(int a, int b) {
        a = std::max(0, a), b = std::min(count_, b);
        if (lo_ == hi_) {
            p_.sample(first_, step_, b - a, v_ + a, a);
            lo_ = a, hi_ = b;
        }
        if (a < lo_) p_.sample(first_, step_, lo_ - a, v_ + a, a), lo_ = a;
        if (b > hi_) p_.sample(first_, step_, b - hi_, v_ + hi_, hi_), hi_ = b;
        return v_;
    }
    // A balancing window [a, b], a < b: the samples' piecewise-linear
    // interpolation at both ends and its integral over the window. False when the
    // window leaves the span; otherwise the samples under it are taken.
    struct Window {
        double lo, hi, integral;
    };
    bool window(double a, double b, Window& w) {
        if (a < first_ || b > first_ + (count_ - 1) * step_) return false;
        const double ta = (a - first_) / step_, tb = (b - first_) / step_;
        ensure(static_cast<int>(ta), static_cast<int>(std::ceil(tb)) + 1);
        w.lo = interpolation(ta);
        w.hi = interpolation(tb);
        w.integral = (areaTo(tb) - areaTo(ta)) * step_;
        return true;
    }

private:
    int segment(double t) const { return std::min(hi_ - 2, std::max(lo_, static_cast<int>(t))); }
    double interpolation(double t) const {
        const int j = segment(t);
        return v_[j] + (t - j) * (v_[j + 1] - v_[j]);
    }
    // The integral of the interpolation from the first sample taken to t
    // (in steps), from running sums of the trapezoids, brought up to the
    // last sample taken on demand (and begun again when samples below the
    // first were taken).
    double areaTo(double t) {
        if (areaFrom_ != lo_) area_[lo_] = 0, areaFrom_ = areaTo_ = lo_;
        for (; areaTo_ + 1 < hi_; ++areaTo_) area_[areaTo_ + 1] = area_[areaTo_] + 0.5 * (v_[areaTo_] + v_[areaTo_ + 1]);
        const int j = segment(t);
        const double f = t - j;
        return area_[j] + f * (v_[j] + 0.5 * f * (v_[j + 1] - v_[j]));
    }

private:
    const Profile& p_;
    double first_, step_;
    int count_, lo_ = 0, hi_ = 0;
    int areaFrom_ = -1, areaTo_ = -1;  // area_ holds the sums from sample areaFrom_ up to sample areaTo_
    double v_[kMax];
    double area_[kMax];
};

// Offset of the strongest dark-to-light rise within [-reach, reach], with a
// parabola through the three derivative samples around it. False when the
// strongest rise is below minRise grey levels per pixel or at the reach.
// `value(j)` is the profile at (j - n - 0.5) step, j = 0 .. 2 n + 1.
template <typename Values>
bool strongestRiseOf(const Values& value, int n, double step, double minRise, double& offset) {
    int best = 0;
    constexpr int kMaxHalf = 32;
    double d[2 * kMaxHalf + 1];
    const double perPixel = 1 / step;  // exact for the steps used, powers of two
    for (int j = 0; j <= 2 * n; ++j) {
        d[j] = (value(j + 1) - value(j)) * perPixel;
        if (d[j] > d[best]) best = j;
    }
    if (d[best] < minRise || best == 0 || best == 2 * n) return false;
    const double a = d[best - 1], b = d[best], c = d[best + 1];
    const double denom = a - 2 * b + c;
    const double frac = denom < 0 ? 0.5 * (a - c) / denom : 0.0;
    offset = (best - n + frac) * step;
    return true;
}

int riseHalf(double reach, double step) { return std::min(32, static_cast<int>(std::ceil(reach / step))); }

bool strongestRise(const Profile& p, double reach, double step, double minRise, double& offset) {
    const int n = riseHalf(reach, step);
    double v[2 * 32 + 2];  // v[j] at (j - n - 0.5) step
    p.sample(-0.5 * step, step, 2 * n + 2, v, -n);  // at (j - n - 0.5) step
    return strongestRiseOf([&](int j) { return v[j]; }, n, step, minRise, offset);
}

// The point that splits the rise over [centre - half, centre + half]
// evenly: with the profile normalised from 0 at the dark end to 1 at the
// light end, the edge lies where the area under it equals the stretch
// beyond the edge. Re-centred on the estimate a few times, so that a
// truncated symmetric blur cancels. False when the window shows no rise.
bool balancedEdge(const Profile& p, double centre, double half, double step, int iterations, double minStep,
                  double& edge) {
    constexpr int kMaxSamples = 64;
    const int m = std::clamp(static_cast<int>(std::round(2 * half / step)), 2, kMaxSamples - 1);
    const double h = 2 * half / m;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        const double s0 = centre - half;
        double v[kMaxSamples];
        p.sample(s0, h, m + 1, v);
        const double lo = v[0], hi = v[m];
        if (hi - lo < minStep) return false;
        double sum = 0.5 * (v[0] + v[m]);  // trapezoids of the normalised profile
        for (int j = 1; j < m; ++j) sum += v[j];
        const double area = (sum * h - lo * 2 * half) / (hi - lo);
        const double next = s0 + 2 * half - area;
        if (std::abs(next - centre) > half) return false;
        centre = next;
    }
    edge = centre;
    return true;
}

// The half-width, at most `half`, of a balancing window about `offset` that
// sees this one edge only: the profile rises from the dark border to the
// light surround, and where it falls again on the light side by
// kDipOfContrast of its range (something dark beyond the edge: a label, a
// neighbouring square, blurred into the window) or climbs again on the dark
// side, the window stops short of it. Such a dip inside the window would
// move the balanced edge outwards by up to half a pixel.
constexpr double kDipOfContrast = 0.15;
// clearHalf over samples v[0 .. count) at `step`, about sample `centre`.
double clearHalfOfSamples(const double* v, int count, int centre, double half, double step) {
    const int n = std::max(1, static_cast<int>(std::ceil(half / step)));
    const int first = std::max(0, centre - n), last = std::min(count - 1, centre + n);
    const auto [lo, hi] = std::minmax_element(v + first, v + last + 1);
    const double dip = kDipOfContrast * (*hi - *lo);
    double clear = half, top = v[centre], bottom = v[centre];
    for (int j = centre + 1; j <= last; ++j) {
        top = std::max(top, v[j]);
        if (v[j] < top - dip) {
            clear = std::min(clear, (j - centre - 1) * step);
            break;
        }
    }
    for (int j = centre - 1; j >= first; --j) {
        bottom = std::min(bottom, v[j]);
        if (v[j] > bottom + dip) {
            clear = std::min(clear, (centre - j - 1) * step);
            break;
        }
    }
    return clear;
}

// clearHalf of a profile read from the image, sampled about `offset`.
double clearHalf(const Profile& p, double offset, double half, double step) {
    constexpr int kMax = 48;
    const int n = std::clamp(static_cast<int>(std::ceil(half / step)), 1, kMax);
    double v[2 * kMax + 1];
    p.sample(offset, step, 2 * n + 1, v, -n);
    return clearHalfOfSamples(v, 2 * n + 1, n, half, step);
}

// balancedEdge on a sampled profile: the windows' areas from the samples'
// interpolation; a window that leaves the samples is read from the image.
bool balancedEdgeOf(SampledProfile& sp, const Profile& p, double centre, double half, double step, int iterations,
                    double minStep, double& edge) {
    for (int iteration = 0; iteration < iterations; ++iteration) {
        const double a = centre - half, b = centre + half;
        SampledProfile::Window w;
        if (!sp.window(a, b, w)) return balancedEdge(p, centre, half, step, iterations - iteration, minStep, edge);
        const double lo = w.lo, hi = w.hi;
        if (hi - lo < minStep) return false;
        const double area = (w.integral - lo * 2 * half) / (hi - lo);
        const double next = b - area;
        if (std::abs(next - centre) > half) return false;
        centre = next;
    }
    edge = centre;
    return true;
}

// The second moment about `centre` of the rise over [centre - half, centre
// + half], normalised from 0 at the window's dark end to 1 at its light
// end: sigma^2 for an edge blurred by a Gaussian of sigma pixels much
// narrower than the window (a sharp step gives the pixels' own spread).
// Linear in the samples, so that image noise averages out over the edge
// points.
double riseSpread2(const Profile& p, double centre, double half, double step) {
    constexpr int kMaxSamples = 64;
    const int m = std::clamp(static_cast<int>(std::round(2 * half / step)), 2, kMaxSamples - 1);
    const double h = 2 * half / m;
    double v[kMaxSamples];
    p.sample(centre - half, h, m + 1, v);
    const double lo = v[0], hi = v[m];
    if (hi - lo <= 0) return 0;
    double moment = 0.5 * half * (hi - lo);  // trapezoids of (s - centre) (profile - lo)
    for (int j = 1; j < m; ++j) moment += (j * h - half) * (v[j] - lo);
    return half * half - 2 * moment * h / (hi - lo);
}

// The sum of the edge points' riseSpread2 and their number. A blur is the
// same along a side: every kSpreadEvery-th point is enough to measure it.
constexpr int kSpreadEvery = 8;
struct EdgeSpread {
    double sum = 0;
    int points = 0;
    void add(double spread2) { sum += spread2, ++points; }
};

using Line = SideLine;

struct SideScale {
    double cell;     // marker cell side along this side, pixels
    double reach;    // how far from the given line the edge is sought
    double step;     // sample step of that search
    double half;     // half-width of the balancing window
    int maxPoints;   // edge points on the side at most
    int iterations;  // re-centrings of the balancing window
};

// The first pass only has to bring the corners close: a coarse search over
// a wide reach at few points; the last one places them, at many points.
// With a lens the later passes search as wide as the first: a curved side
// leaves the chord between its corners.
SideScale sideScale(double across, int pass, bool curved, const EdgeCornerOptions& o) {
    const double cell = across / 7;
    const bool first = pass == 0 && o.passes > 1;
    // The first pass may start from a contour that runs inside the edge by
    // half a threshold window; the dark-to-light polarity keeps the search off
    // the data cells' edges.
    const double reach = pass == 0 || curved ? std::clamp(0.6 * cell, 1.5, 8.0) : std::clamp(0.3 * cell, 0.75, 1.5);
    return {cell,
            reach,
            first ? 2 * o.profileStep : o.profileStep,
            std::clamp(0.5 * cell, 0.85, 3.0),
            first ? std::max(4, o.maxPointsPerSide / 3) : o.maxPointsPerSide,
            first ? 1 : 2};
}

// The rise across a balancing window of half-width `half` about `edge`
// (dropDimmedPoints weighs the points by it): the mean of two samples at
// either end, half a pixel apart, so that noise drops few points; from the
// profile's samples where they reach, else from the image.
double windowContrast(SampledProfile* sp, const Profile& p, double edge, double half) {
    SampledProfile::Window outer, inner;
    if (sp && sp->window(edge - half, edge + half, outer) && sp->window(edge - half + 0.5, edge + half - 0.5, inner))
        return 0.5 * (outer.hi + inner.hi - outer.lo - inner.lo);
    double dark[2], light[2];
    p.sample(edge - half, 0.5, 2, dark);
    p.sample(edge + half - 0.5, 0.5, 2, light);
    return 0.5 * (light[0] + light[1] - dark[0] - dark[1]);
}

// Edge points of side a -> b of a clockwise dark quadrilateral, appended to
// `pts` (emptied first). `across` is the marker's extent across the side
// (extentAcross): under a strong tilt the cells are much narrower across a
// side than along it, and the search must stay within the border. Where
// the rise is sought at the balancing step, each profile is sampled once,
// over the reach and a balancing window around it, and both searches read
// those samples.
// With `spread`, every kSpreadEvery-th point's riseSpread2 over its balancing window is added to it.
void sideEdgePoints(const cv::Mat& grey, Vec a, Vec b, double across, int pass, bool curved, const EdgeCornerOptions& o,
                    std::vector<Vec>& pts, EdgeSpread* spread) {
    pts.clear();
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    if (length < 4) return;
    const Vec dir = (b - a) / length, outward(dir.y, -dir.x);
    const bool guarded = length >= kShortestGuardedSide && across >= kShortestGuardedSide;
    const SideScale sc = sideScale(across, pass, curved, o);
    // Near a corner the other side's edge crosses the profile window.
    const double skip = std::max(sc.half + 1.5, 0.08 * length);
    const double usable = length - 2 * skip;
    if (usable <= 0) return;
    const int n = std::clamp(static_cast<int>(usable), 4, std::max(4, sc.maxPoints));
    const int riseN = riseHalf(sc.reach, sc.step);
    const double riseFrom = -(riseN + 0.5) * sc.step;
    // The samples span the rise search and, on either side beyond it, a
    // balancing half-width and a step more; the steps must agree.
    const int pad = static_cast<int>(std::ceil(sc.half / sc.step)) + 1;
    const bool shared = sc.step == o.profileStep && 2 * (riseN + pad + 1) <= SampledProfile::kMax;
    // The last pass's points of a side long enough are weighed by their contrast.
    const bool weighed = guarded && pass + 1 == o.passes;
    double contrast[kMaxWeighed];
    for (int i = 0; i < n; ++i) {
        const Vec base = a + (skip + usable * (i + 0.5) / n) * dir;
        // The farthest sample: the reach, then a window that may move by its
        // half-width. Near the image border (the one-cell quiet zone of a
        // printed marker's file) both shrink to what the image holds: the
        // window first, to no less than 0.85 pixels (a small marker's), the
        // reach then, to no less than 0.75 pixels (the last pass's).
        const double room = roomAcross(grey, base, outward), leastReach = std::min(sc.reach, 0.75);
        const double half = std::min(sc.half, 0.5 * (room - 1 - leastReach));
        if (half < std::min(sc.half, 0.85)) continue;
        const double reach = std::min(sc.reach, room - 2 * half - 1);
        const Profile p(grey, base, outward);
        double offset = 0, edge = 0, window = 0;
        if (shared && half == sc.half && reach == sc.reach) {  // room for the whole window: sampled once
            SampledProfile sp(p, riseFrom - pad * sc.step, -riseFrom + pad * sc.step, sc.step);
            const double* v = sp.ensure(pad, pad + 2 * riseN + 2);  // the rise search's samples first
            if (!strongestRiseOf([&](int j) { return v[j + pad]; }, riseN, sc.step, 2.0, offset)) continue;
            const int centre = static_cast<int>(std::floor((offset - sp.first()) / sp.step() + 0.5));
            const int around = std::max(1, static_cast<int>(std::ceil(sc.half / sc.step)));
            if (guarded) sp.ensure(centre - around, centre + around + 1);
            const double clear = guarded ? clearHalfOfSamples(v, sp.count(), centre, sc.half, sc.step) : sc.half;
            if (clear < std::min(sc.half, 0.85)) continue;
            if (!balancedEdgeOf(sp, p, offset, clear, o.profileStep, sc.iterations, 4.0, edge)) continue;
            window = clear;
            if (weighed && pts.size() < kMaxWeighed) contrast[pts.size()] = windowContrast(&sp, p, edge, half);
        } else {
            if (!strongestRise(p, reach, sc.step, 2.0, offset)) continue;
            // The first pass's coarse points only bring the corners close.
            const double clear = guarded && pass + 1 == o.passes ? clearHalf(p, offset, half, o.profileStep) : half;
            if (clear < std::min(half, 0.85)) continue;
            if (!balancedEdge(p, offset, clear, o.profileStep, sc.iterations, 4.0, edge)) continue;
            window = clear;
            if (weighed && pts.size() < kMaxWeighed) contrast[pts.size()] = windowContrast(nullptr, p, edge, half);
        }
        if (spread && i % kSpreadEvery == 0) spread->add(riseSpread2(p, edge, window, o.profileStep));
        pts.push_back(base + edge * outward);
    }
    if (weighed) dropDimmedPoints(contrast, pts);
}

}  // namespace

EdgeCorners refineEdgeCorners(const cv::Mat& grey, const std::array<cv::Point2f, 4>& approximate,
                              const EdgeCornerOptions& o) {
    CV_Assert(grey.empty() || grey.type() == CV_8UC1);
    EdgeCorners out;
    out.corners = approximate;
    if (grey.cols < 3 || grey.rows < 3) return out;
    std::array<Vec, 4> q;
    for (int k = 0; k < 4; ++k) {
        if (!std::isfinite(approximate[k].x) || !std::isfinite(approximate[k].y)) return out;
        q[k] = Vec(approximate[k].x, approximate[k].y);
    }
    if (!convexClockwise(q)) return out;
    const std::array<Vec, 4> given = q;
    double shortest = 1e30;
    for (int k = 0; k < 4; ++k)
        shortest = std::min(shortest, std::hypot(q[(k + 1) % 4].x - q[k].x, q[(k + 1) % 4].y - q[k].y));
    const double maxShift = std::max(2.0, 0.5 * shortest / 7);

    const LensPoints lens(o.cameraMatrix, o.distortion);
    double rmsSum = 0;
    // Working storage kept by each thread from one call to the next.
    thread_local std::vector<Vec> pts;
    thread_local std::vector<double> scratch;
    pts.reserve(std::max(4, o.maxPointsPerSide));
    EdgeSpread spread;
    for (int pass = 0; pass < std::max(1, o.passes); ++pass) {
        std::array<Line, 4> lines;
        rmsSum = 0;
        const bool last = pass + 1 == std::max(1, o.passes);
        for (int k = 0; k < 4; ++k) {
            double rms = 0;
            const double across = extentAcross(q, k);
            sideEdgePoints(grey, q[k], q[(k + 1) % 4], across, pass, lens.enabled(), o, pts, last ? &spread : nullptr);
            lens.undistort(pts);
            if (!fitSideLine(pts, cv::norm(q[(k + 1) % 4] - q[k]), lines[k], rms, scratch)) return out;
            rmsSum += rms * rms;
        }
        std::array<Vec, 4> next;
        for (int k = 0; k < 4; ++k) {
            if (!intersect(lines[(k + 3) % 4], lines[k], next[k])) return out;
            next[k] = lens.distort(next[k]);
            if (!std::isfinite(next[k].x) || !std::isfinite(next[k].y)) return out;
        }
        if (!convexClockwise(next)) return out;
        for (int k = 0; k < 4; ++k)
            if (std::hypot(next[k].x - given[k].x, next[k].y - given[k].y) > shiftAllowed(given, k, maxShift)) return out;
        q = next;
    }
    for (int k = 0; k < 4; ++k) out.corners[k] = cv::Point2f(static_cast<float>(q[k].x), static_cast<float>(q[k].y));
    out.refined = true;
    out.residualRms = std::sqrt(rmsSum / 4);
    out.edgeWidth = std::sqrt(std::max(spread.sum / std::max(spread.points, 1), 0.0));
    return out;
}

}  // namespace detail
}  // namespace velmo
