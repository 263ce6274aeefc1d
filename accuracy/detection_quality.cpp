// Detection quality on hard scenes: recall by marker side and by image
// condition, false markers per decoy kind and on photographs, corner error
// per corner method, for the classic MarkerDetector, for velmo::Detector and
// for a prototype of the stages the application detector is built from (the
// classic candidate search with small-marker bounds, the cell reader, the
// separated-set decoder and the edge corners). Prints Markdown tables.
//
// Scenes are the test fixtures' renderings: anti-aliased markers at exact
// outer corners. A found marker counts when its id is right and every corner
// lies within max(3 px, a fifth of the side) of the truth; anything else
// found is a false marker.
//
// Usage: detection_quality [--quick]
//   --quick: fewer scenes, no 4K, photographs at one size (about 15 s instead of a minute)
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detect/cellreader.h"
#include "codes/codebook.h"
#include "detect/edgecorners.h"
#include "detector.h"
#include "idsets.h"
#include "markerdetector.h"
#include "scene.h"
#include "views.h"
#include "velmofidmarkers.h"

namespace {

using velmo_test::PlacedMarker;
using velmo_test::Quad;
using Corners = std::array<cv::Point2f, 4>;

// Common result form for the compared detectors. Corner 0 is the reference corner of the code and
// the rest follow in order, because sameMarker compares corners index by index.
struct Found {
    int id;
    Corners corners;
};

// ---------------------------------------------------------------------------
// The detectors compared

std::vector<Found> fromMarkers(const std::vector<velmo::Marker>& markers) {
    std::vector<Found> out;
    for (const velmo::Marker& m : markers) out.push_back({m.id, {m[0], m[1], m[2], m[3]}});
    return out;
}

// Builds a fresh MarkerDetector on each call, so the size bound and corner method of one contender
// cannot carry over to another.
std::vector<Found> classic(const cv::Mat& img, bool openSizeBound,
                           velmo::MarkerDetector::CornerRefinementMethod corners = velmo::MarkerDetector::LINES) {
    velmo::MarkerDetector d;
    // The bounds are shares of the image size. Lowering the minimum lets small markers past the
    // contour length test that otherwise drops them.
    if (openSizeBound) d.setMinMaxSize(0.001f, 1.0f);
    d.setCornerRefinementMethod(corners);
    std::vector<velmo::Marker> markers;
    d.detect(img, markers);
    return fromMarkers(markers);
}

// Takes the list by value and moves the corners of that copy. Ids and corner order stay as the
// first detector gave them, so the scoring still matches corner k with corner k.
std::vector<Found> withEdgeCorners(const cv::Mat& img, std::vector<Found> found) {
    for (Found& f : found) {
        // The found corners start at the reference corner; the refiner wants
        // them clockwise, which they still are.
        f.corners = velmo::detail::refineEdgeCorners(img, f.corners).corners;
    }
    return found;
}

std::vector<Found> applicationDetector(const cv::Mat& img) {
    // Built once, on the first call. recallBySide makes that call, so the frame times taken later
    // in recallByCondition leave out the construction.
    static const velmo::Detector detector;
    std::vector<Found> out;
    for (const velmo::Detection& d : detector.detect(img)) out.push_back({d.id, d.corners});
    return out;
}

// The application detector reading the turn-only 3-apart set (the scenes
// draw their ids from it) with one weak cell corrected, or the turn-only
// 5-apart set with two.
std::vector<Found> correctingDetector(const cv::Mat& img, int distance) {
    // Both detectors are constructed on the first call, whichever distance it asks for, and are
    // kept for later frames so that the id sets are not prepared again per image.
    static const velmo::Detector three = [] {
        velmo::DetectorOptions o;
        o.allowedIds = velmo::separatedIds(3, velmo::IdSeparation::TurnsOnly);
        o.maxCorrectedCells = 1;
        return velmo::Detector(o);
    }();
    static const velmo::Detector five = [] {
        velmo::DetectorOptions o;
        o.allowedIds = velmo::separatedIds(5, velmo::IdSeparation::TurnsOnly);
        o.maxCorrectedCells = 2;
        return velmo::Detector(o);
    }();
    std::vector<Found> out;
    // A distance of 5 picks the second detector; other values fall back to the 3-apart one.
    for (const velmo::Detection& d : (distance == 5 ? five : three).detect(img)) out.push_back({d.id, d.corners});
    return out;
}

// ----- prototype of the application detector's stages ----------------------

// Parameters of the classic quadrilateral search, and the values proposed
// for small markers.
struct SearchParams {
    const char* name;
    double minContourPoints;  // contour length bound, points (classic: 4 x 0.04 x larger side)
    // When true, minContourPoints is ignored and the upper length bound changes too, from 4 to 2
    // times the larger image side.
    bool minFromImage;        // the bound as the classic computes it from the image size
    double epsilonShare;      // approxPolyDP tolerance: this share of the contour points
    double minEpsilon;        // ... but at least this many pixels
    double minShortSide;      // shortest polygon side must exceed this, px
};

// At 640 x 480 the lower bound comes to int(640 x 0.04 x 4) = 102 points. An upright 24 px marker
// has an outline of about 96 points and is dropped before its shape is looked at.
const SearchParams kClassicSearch = {"classic", 0, true, 0.05, 0, 10};
// Opens the length bound alone. The 10 px limit on the shortest side stays, so the gain from each
// bound can be told apart in smallMarkerFunnel.
const SearchParams kClassicOpen = {"classic, size bound open", 8, false, 0.05, 0, 10};
// A side of s px gives at least about 2.8 s contour points (a square turned
// 45 degrees is traced in diagonal steps): 2.2 x 12 keeps 12 px markers.
const SearchParams kSmallSearch = {"proposed", 2.2 * 12, false, 0.05, 1.0, 0.25 * 12};

// Sign of the cross product of the edges from corner 0 to corners 1 and 2. With y pointing down,
// (0,0), (1,0), (1,1) gives 1 x 1 - 0 x 1 = 1, clockwise on screen. Three corners are enough
// because the polygon was already found convex.
bool clockwise(const Corners& c) {
    const cv::Point2f a = c[1] - c[0], b = c[2] - c[0];
    return a.x * b.y - a.y * b.x > 0;
}

// At stage 1 the corners are those of the contour's bounding box; from stage 2 on they are the
// polygon's, in clockwise order. Readers of candidates must therefore test for stage 3 first.
struct Quadrilateral {
    Corners corners;
    int stage;  // how far it went: 1 length bound, 2 polygon, 3 short side
};

// The classic search with its bounds as parameters; every contour that
// passes the length bound is kept with the stage it reached.
std::vector<Quadrilateral> searchQuads(const cv::Mat& binary, const SearchParams& p) {
    std::vector<std::vector<cv::Point>> contours;
    // RETR_LIST returns outer borders and hole borders alike, so one marker can yield several
    // contours. CHAIN_APPROX_NONE keeps each border pixel, which makes contour.size() usable as a
    // length; a compressed chain would break the bounds below.
    cv::findContours(binary, contours, cv::noArray(), cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    const double larger = std::max(binary.cols, binary.rows);
    const double minPoints = p.minFromImage ? static_cast<int>(larger * 0.04 * 4) : p.minContourPoints;
    // With the bound taken from the image, a 640 px wide frame admits contours under 1280 points;
    // otherwise the limit is 2560.
    const double maxPoints = p.minFromImage ? static_cast<int>(larger * 0.5 * 4) : larger * 4;
    std::vector<Quadrilateral> out;
    std::vector<cv::Point> poly;
    for (const auto& contour : contours) {
        const double n = static_cast<double>(contour.size());
        // Both limits are exclusive: a contour of exactly the minimum length is dropped, and such
        // contours do not appear in the result at all.
        if (n <= minPoints || n >= maxPoints) continue;
        Quadrilateral q{};
        q.stage = 1;
        // The tolerance grows with the contour: at a share of 0.05, 100 points allow 5 px of
        // deviation and 400 points allow 20 px. The last argument treats the contour as closed.
        cv::approxPolyDP(contour, poly, std::max(p.minEpsilon, n * p.epsilonShare), true);
        if (poly.size() == 4 && cv::isContourConvex(poly)) {
            q.stage = 2;
            float shortest = 1e9f;
            for (int k = 0; k < 4; ++k) {
                q.corners[k] = cv::Point2f(poly[k]);
                // The modulo closes the polygon, so the side from corner 3 back to corner 0 is
                // measured as well.
                shortest = std::min(shortest, static_cast<float>(cv::norm(poly[k] - poly[(k + 1) % 4])));
            }
            // Swapping corners 1 and 3 reverses the winding and leaves corner 0 in place. Later
            // steps count on clockwise corners: the edge refiner, and the quarter turns applied by
            // referenceOrder.
            if (!clockwise(q.corners)) std::swap(q.corners[1], q.corners[3]);
            if (shortest > p.minShortSide) q.stage = 3;
        } else {
            // The box stands in for the missing polygon so that smallMarkerFunnel can still tell,
            // from centre and size, which marker this contour belongs to.
            const cv::Rect r = cv::boundingRect(contour);
            q.corners = {cv::Point2f(r.tl()), cv::Point2f(r.x + r.width, r.y), cv::Point2f(r.br()),
                         cv::Point2f(r.x, r.y + r.height)};
        }
        out.push_back(q);
    }
    return out;
}

// Marks pixels at least 7 grey levels below the mean of their block x block window. Dark becomes
// 255 because findContours traces non-zero pixels. Inside a dark area wider than the window the
// mean is dark too, so that part drops out and a band along the edge remains. The block size must
// be odd and greater than 1.
cv::Mat adaptiveBinary(const cv::Mat& grey, int block) {
    cv::Mat bin;
    cv::adaptiveThreshold(grey, bin, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, block, 7);
    return bin;
}

// Turns the corner list so that it starts at the marker's reference corner. With rotations = 1,
// out[0] is c[3] and out[1] is c[0]. Adding 4 keeps the index from going negative for rotations up
// to 4, and the shift leaves the clockwise order intact.
Corners referenceOrder(const Corners& c, int rotations) {
    Corners out;
    for (int j = 0; j < 4; ++j) out[j] = c[(j + 4 - rotations) % 4];
    return out;
}

double meanSide(const Corners& c) {
    double s = 0;
    for (int k = 0; k < 4; ++k) s += cv::norm(c[(k + 1) % 4] - c[k]);
    return s / 4;
}

// Reads a candidate: an exact code from the cells at its own corners, else
// the cells at its edge corners, exact or, when asked for, with misread cells
// corrected. Corrections are judged on the edge corners only: on the
// contour's corners a clear cell of a small pattern can read as weak.
bool readCandidate(const cv::Mat& grey, const Corners& c, const velmo::detail::Codebook& book, int maxCorrected,
                   velmo::detail::CodeMatch& match, Corners& refined, bool weakCellsOnly = true) {
    using velmo::detail::CellVerdict;
    // tryRead overwrites this on each call. The test after the first read depends on it holding
    // the verdict for the contour's own corners.
    CellVerdict verdict = CellVerdict::Marker;
    // Reads and decodes at the given corners, leaving its outcome in verdict and match. match is
    // left untouched when the cells do not look like a marker, and may hold a rejected id when
    // false is returned, so callers must go by the return value.
    auto tryRead = [&](const Corners& corners, int corrections) {
        const velmo::detail::CellReading r = velmo::detail::readCells(grey, corners);
        verdict = r.verdict;
        if (r.verdict != CellVerdict::Marker) return false;
        match = book.decode(r.cells, corrections);
        // A correction counts only if the cells it flipped were read close to the threshold. A
        // clearly read cell that disagrees with the code speaks for a different pattern, not for a
        // misread one.
        if (match.correctedCells > 0 && weakCellsOnly && !velmo::detail::correctedCellsAreWeak(r, match.corrected))
            return false;
        return match.id >= 0;
    };
    // First attempt without corrections, so a candidate that is already readable does not depend
    // on the edge search for its id.
    const bool exact = tryRead(c, 0);
    // Only what looks like a marker is worth the edge search: a light
    // surround, contrast and a light data cell, a border at most misread.
    if (!exact && verdict != CellVerdict::Marker && verdict != CellVerdict::BorderNotDark) return false;
    // Reached both by exact reads, which need it for their final corners, and by failed ones,
    // which need it for a second read. refined is written from here on; after the earlier return
    // it still holds what the caller passed in.
    const velmo::detail::EdgeCorners e = velmo::detail::refineEdgeCorners(grey, c);
    refined = e.refined ? e.corners : c;
    // The id read at the contour's corners stands, while the caller gets the more precise edge
    // corners.
    if (exact) return true;
    if (!e.refined) return tryRead(c, maxCorrected);
    // Better corners shift the sampled cells, so a border that read as not dark at the contour's
    // corners can pass here.
    return tryRead(e.corners, maxCorrected);
}

// Settings of one prototype run. The defaults give exact decoding against allIds() with two
// windows.
struct PrototypeOptions {
    // Each window adds a complete threshold and contour pass, and a marker may be found in more
    // than one of them; prototype() merges those repeats.
    std::vector<int> blocks = {7, 15};  // adaptive windows, px
    // Null selects allIds(). The codebook is not owned and has to outlive the call.
    const velmo::detail::Codebook* book = nullptr;
    int maxCorrected = 0;
    bool weakCellsOnly = true;  // correct only cells read close to the threshold
};

// The codebook used where no separated set is asked for. It is static, so it is built once and the
// returned reference stays valid.
const velmo::detail::Codebook& allIds() {
    static const velmo::detail::Codebook book(velmo::separatedIds(1, velmo::IdSeparation::TurnsOnly));
    return book;
}

// Runs the candidate search in each window, reads the candidates that passed all bounds, then
// merges repeated reads of one marker. The image must be single-channel grey, as the adaptive
// threshold requires.
std::vector<Found> prototype(const cv::Mat& img, const PrototypeOptions& o) {
    const velmo::detail::Codebook& book = o.book ? *o.book : allIds();
    struct Read {
        Found found;
        // Mean side of the contour's quadrilateral before refinement. It ranks the reads of one
        // marker by the contour they came from, which the refined corners might no longer show.
        double side;
    };
    std::vector<Read> reads;
    for (int block : o.blocks)
        for (const Quadrilateral& q : searchQuads(adaptiveBinary(img, block), kSmallSearch)) {
            if (q.stage < 3) continue;
            velmo::detail::CodeMatch m;
            Corners refined;
            if (!readCandidate(img, q.corners, book, o.maxCorrected, m, refined, o.weakCellsOnly)) continue;
            // m.rotations tells how far the code was turned when it matched, so the corners are
            // put in the marker's own order here; without this step the duplicate test and the
            // scoring would compare different corners.
            reads.push_back({{m.id, referenceOrder(refined, m.rotations)}, meanSide(q.corners)});
        }
    // One marker read from several contours (the outline and the inside of
    // its border band, in each window): the largest outline stands for it.
    std::stable_sort(reads.begin(), reads.end(), [](const Read& a, const Read& b) { return a.side > b.side; });
    std::vector<Found> found;
    for (const Read& r : reads) {
        // Same id and reference corner close by means the same marker: for a side of 50 px, less
        // than 0.2 x 50 + 2 = 12 px apart. Two printed markers with one id lie further apart and
        // both stay. The reads come largest first, so the one kept is the outermost.
        const bool seen = std::any_of(found.begin(), found.end(), [&](const Found& g) {
            return g.id == r.found.id && cv::norm(g.corners[0] - r.found.corners[0]) < 0.2 * r.side + 2;
        });
        if (!seen) found.push_back(r.found);
    }
    return found;
}

// ---------------------------------------------------------------------------
// Scoring

double tolerance(const Quad& q) { return std::max(3.0, 0.2 * meanSide({q[0], q[1], q[2], q[3]})); }

// Corners are compared index by index, so a right id with its corners turned by a quarter fails:
// each corner is then about a full side away, against a tolerance of a fifth of it. Below a 15 px
// side the fixed 3 px applies.
bool sameMarker(const Found& f, const PlacedMarker& p) {
    if (f.id != p.id) return false;
    for (int k = 0; k < 4; ++k)
        if (cv::norm(f.corners[k] - p.corners[k]) > tolerance(p.corners)) return false;
    return true;
}

// Running sums of corner errors. Score::add feeds it matched markers only, so the errors are
// bounded by the matching tolerance and say nothing about markers that were missed.
struct CornerStats {
    double sumSq = 0, sumNormal = 0, max = 0;
    long corners = 0, normals = 0;
    void add(const Corners& got, const Quad& truth) {
        for (int k = 0; k < 4; ++k) {
            const cv::Point2d e = cv::Point2d(got[k]) - cv::Point2d(truth[k]);
            // Squared 2D distance: an error of (3, 4) adds 25 here and counts as 5 for the
            // maximum.
            sumSq += e.dot(e);
            max = std::max(max, std::hypot(e.x, e.y));
            ++corners;
            // Edge (k + 3) % 4 ends at corner k and edge k starts there; for corner 0 these are
            // the edges 3 to 0 and 0 to 1.
            for (int edge : {(k + 3) % 4, k}) {  // outward normals of the two edges at corner k
                const cv::Point2d a = truth[edge], b = truth[(edge + 1) % 4];
                const cv::Point2d d = (b - a) * (1.0 / cv::norm(b - a));
                // For a clockwise square with y down, (d.y, -d.x) points outwards: the top edge
                // has d = (1, 0) and normal (0, -1). A marker found 1 px too large on all sides
                // gives +1 at both edges of each corner, one found too small gives negative
                // values.
                sumNormal += e.x * d.y - e.y * d.x;
                ++normals;
            }
        }
    }
    // Root mean square of the distance per corner, not per axis. Without a matched corner it is
    // NaN, which keeps an empty result from looking like a perfect one.
    double rms() const { return corners ? std::sqrt(sumSq / corners) : NAN; }
    double bias() const { return normals ? sumNormal / normals : NAN; }
};

// Totals for one detector in one table row; add() may be called for many scenes, and recall is
// then taken over the markers of all of them.
struct Score {
    int placed = 0, found = 0, falseMarkers = 0;
    CornerStats corners;
    void add(const std::vector<Found>& got, const std::vector<PlacedMarker>& truth) {
        placed += static_cast<int>(truth.size());
        // A placed marker can be matched once. If a detector reports it twice, the second report
        // finds it used and counts as a false marker.
        std::vector<bool> used(truth.size(), false);
        for (const Found& f : got) {
            bool matched = false;
            for (size_t i = 0; i < truth.size() && !matched; ++i)
                if (!used[i] && sameMarker(f, truth[i])) {
                    // Setting matched also ends the inner loop, so one detection cannot claim two
                    // markers.
                    used[i] = matched = true;
                    ++found;
                    corners.add(f.corners, truth[i].corners);
                }
            if (!matched) ++falseMarkers;
        }
    }
    // NaN when nothing was placed; percent() prints that as a dash.
    double recall() const { return placed ? 100.0 * found / placed : NAN; }
};

// A detector under comparison. The name is not copied and must be a string literal or live as long
// as the Contender.
struct Contender {
    const char* name;
    std::function<std::vector<Found>(const cv::Mat&)> detect;
};

// The order here is the column order of the tables, since scores and counts are kept in vectors
// indexed like this list. Callers append their own variants at the end.
std::vector<Contender> contenders() {
    return {
        {"classic", [](const cv::Mat& g) { return classic(g, false); }},
        {"classic, size bound open", [](const cv::Mat& g) { return classic(g, true); }},
        {"velmo::Detector", applicationDetector},
        {"prototype", [](const cv::Mat& g) { return prototype(g, PrototypeOptions()); }},
    };
}

// ---------------------------------------------------------------------------
// Scenes

// `count` distinct ids of the 3-apart set, drawn by `rng`. The Detector's
// defaults refuse ids whose code is its own mirror image: each drawn one is
// replaced by the next id of the draw that they report, so that every
// contender is scored on markers the defaults can report and the other
// markers keep their places.
std::vector<int> distinctIds(int count, cv::RNG& rng) {
    // A copy, because the shuffle reorders it in place. The shuffle also advances rng, so what the
    // caller draws afterwards depends on it.
    std::vector<int> ids = velmo::separatedIds(3, velmo::IdSeparation::TurnsOnly);
    cv::randShuffle(ids, 1.0, &rng);
    const size_t n = std::min(ids.size(), static_cast<size_t>(count));
    // Replacements are taken from behind the first n ids, and spare only moves forward, so no id
    // is used twice. With n = 3, ids[1] and ids[3] unreported and ids[4] reported, slots 1 and 4
    // are swapped and the next search starts at 5.
    size_t spare = n;
    for (size_t k = 0; k < n; ++k)
        if (!velmo_test::reportedByDefault(ids[k])) {
            while (spare < ids.size() && !velmo_test::reportedByDefault(ids[spare])) ++spare;
            // No replacement is left: the remaining slots keep the ids that were drawn.
            if (spare == ids.size()) break;
            std::swap(ids[k], ids[spare++]);
        }
    // The result is shorter than count if the set has fewer ids. The scene functions index it up
    // to their own count, so they must not ask for more markers than the set holds.
    ids.resize(n);
    return ids;
}

// A grid of markers of one side, each turned by a seeded angle, `count` at most.
cv::Mat sideScene(cv::Size size, float side, int count, uint32_t seed, std::vector<PlacedMarker>& placed) {
    // A square turned by 45 degrees spans 1.41 sides. A pitch of 2.2 sides plus 6 px leaves room
    // between neighbours even when both are shifted towards each other by 2 px.
    const float pitch = 2.2f * side + 6;
    // The lower limit of 1 yields a cell even for a side too large for the image; the marker then
    // does not fit, and recallBySide checks for that itself.
    const int cols = std::max(1, static_cast<int>((size.width - 8) / pitch));
    const int rows = std::max(1, static_cast<int>((size.height - 8) / pitch));
    const int n = std::min(count, cols * rows);
    cv::Mat img = velmo_test::plainBackground(size, 170);
    // One generator supplies ids, shifts, angles and turns, so an added or moved draw changes the
    // rest of the scene and makes results incomparable with earlier runs.
    cv::RNG rng(seed);
    const std::vector<int> ids = distinctIds(n, rng);
    placed.clear();
    for (int k = 0; k < n; ++k) {
        const cv::Point2f centre((k % cols + 0.5f) * size.width / cols + rng.uniform(-2.f, 2.f),
                                 (k / cols + 0.5f) * size.height / rows + rng.uniform(-2.f, 2.f));
        // The angle covers -45 to 45 degrees and the quarter turns 0 to 3 (the upper limit is
        // exclusive) pick which corner is the reference, so together they reach the full circle.
        const Quad q = velmo_test::rotateCorners(velmo_test::squareQuad(centre, side, rng.uniform(-45.f, 45.f)),
                                                 rng.uniform(0, 4));
        velmo_test::drawMarker(img, ids[k], q);
        placed.push_back({ids[k], q});
    }
    return img;
}

// How a scene is degraded. The defaults leave the image as it is: a gradient of 1 is even light
// and a jpeg quality of 0 skips the compression.
struct Condition {
    const char* name;
    double blur = 0, motion = 0, gradient = 1, noise = 0, tilt = 0;
    int jpeg = 0;
    bool mixed = false;  // a seeded mix of all of the above, per scene
};

// Markers of sides 24 to 100 px seen by a 1280 x 720 camera, tilted by up
// to `maxTilt` about seeded axes, on a cluttered background.
cv::Mat conditionScene(const Condition& c, uint32_t seed, std::vector<PlacedMarker>& placed) {
    const cv::Size size(1280, 720);
    cv::RNG rng(seed);
    cv::Mat img = velmo_test::clutteredBackground(size, seed);
    // Pinhole camera with a focal length of 900 px and the optical axis through the image centre,
    // without distortion.
    const cv::Matx33d K(900, 0, size.width / 2.0, 0, 900, size.height / 2.0, 0, 0, 1);
    const int cols = 5, rows = 3;
    const std::vector<int> ids = distinctIds(cols * rows, rng);
    placed.clear();
    double tilt = c.tilt;
    // Drawn once per scene and before the markers, so a mixed scene places its markers differently
    // from the other conditions with the same seed.
    if (c.mixed) tilt = rng.uniform(0.0, 70.0);
    for (int k = 0; k < cols * rows; ++k) {
        const double side = rng.uniform(24.0, 100.0);
        // Width in pixels is 900 x 0.1 / z, so a side of 50 px puts the marker 1.8 m away.
        const double z = 900 * 0.1 / side;  // a 0.1 m marker `side` px wide when it faces the camera
        const cv::Point2d centre((k % cols + 0.5) * size.width / cols, (k / cols + 0.5) * size.height / rows);
        // Inverts the projection so that the marker's centre lands on the cell centre. For a cell
        // centre at x = 896 and z = 1.8, the offset is (896 - 640) / 900 x 1.8 = 0.512 m.
        const cv::Vec3d t((centre.x - K(0, 2)) / 900 * z, (centre.y - K(1, 2)) / 900 * z, z);
        // Each marker gets between half and the whole of the scene's tilt, about a random axis,
        // plus a random turn in its own plane.
        const cv::Vec3d r = velmo_test::facingRotation(tilt * rng.uniform(0.5, 1.0), rng.uniform(0.0, 180.0),
                                                       rng.uniform(-180.0, 180.0));
        const Quad q = velmo_test::projectSquare(K, r, t, 0.1);
        velmo_test::drawMarker(img, ids[k], q);
        placed.push_back({ids[k], q});
    }
    double blur = c.blur, motion = c.motion, gradient = c.gradient, noise = c.noise;
    int jpeg = c.jpeg;
    if (c.mixed) {
        blur = rng.uniform(0.0, 2.0);
        // The upper limit is exclusive, so this is a coin toss: about half of the mixed scenes
        // have motion blur, and likewise for JPEG below.
        motion = rng.uniform(0, 2) ? rng.uniform(0.0, 9.0) : 0;
        gradient = rng.uniform(1.0, 4.0);
        noise = rng.uniform(0.0, 10.0);
        jpeg = rng.uniform(0, 2) ? rng.uniform(30, 90) : 0;
    }
    // The effects follow the path through a camera: blur first, then light, noise and compression.
    // Noise added before the blur would be smoothed away and the scenes would become easier.
    velmo_test::blurImage(img, blur);
    velmo_test::motionBlur(img, motion, rng.uniform(0.0, 180.0));
    if (gradient > 1) velmo_test::illuminationGradient(img, gradient, rng.uniform(0.0, 360.0));
    // Noise has a seed of its own derived from the scene's, so it does not depend on how many
    // draws were made above.
    if (noise > 0) velmo_test::addNoise(img, noise, seed * 13u + 1);
    if (jpeg > 0) velmo_test::jpegRoundTrip(img, jpeg);
    return img;
}

// ----- decoys -----------------------------------------------------------------

struct Decoy {
    Quad corners;  // outer corners of the decoy's dark square
};

using DecoyPainter = std::function<void(cv::Mat&, const Quad&, cv::RNG&, uint32_t)>;

// A named pattern that is no marker. The painter receives the scene's generator for sizes and ids,
// and a separate seed per decoy for the random cells.
struct DecoyKind {
    const char* name;
    DecoyPainter paint;
};

// An id of the 3-apart set that the Detector's defaults report (the next
// one up for a drawn id that is its own mirror image).
int separatedId(cv::RNG& rng) {
    // The drawn index is a starting point: the loop moves up and wraps round through the modulo
    // until it meets a reported id. It needs at least one such id in the set to end.
    const std::vector<int>& ids = velmo::separatedIds(3, velmo::IdSeparation::TurnsOnly);
    size_t k = static_cast<size_t>(rng.uniform(0, static_cast<int>(ids.size())));
    while (!velmo_test::reportedByDefault(ids[k % ids.size()])) ++k;
    return ids[k % ids.size()];
}

std::vector<DecoyKind> decoyKinds() {
    // Captured by value in the painters, since they are called after this function has returned.
    velmo_test::RenderOptions plain;
    return {
        {"thin ring", [](cv::Mat& img, const Quad& q, cv::RNG& rng,
                         uint32_t) { velmo_test::drawRing(img, q, rng.uniform(1.0f, 3.0f), 20, 240); }},
        {"thick ring",
         [](cv::Mat& img, const Quad& q, cv::RNG&, uint32_t) {
             // The width follows the decoy's size, a side of 70 px giving 10 px, whereas the thin
             // ring stays at 1 to 3 px for any side.
             velmo_test::drawRing(img, q, static_cast<float>(cv::norm(q[1] - q[0]) / 7), 20, 240);
         }},
        {"blob", [](cv::Mat& img, const Quad& q, cv::RNG& rng,
                    uint32_t) { velmo_test::drawQuad(img, q, static_cast<uchar>(rng.uniform(0, 60)), 8); }},
        {"checker", [](cv::Mat& img, const Quad& q, cv::RNG& rng,
                       uint32_t) { velmo_test::drawChecker(img, q, rng.uniform(2, 9), 20, 235); }},
        {"near miss, 1 cell",
         [plain](cv::Mat& img, const Quad& q, cv::RNG& rng, uint32_t s) {
             velmo_test::drawPattern(img, velmo_test::nearMissCells(separatedId(rng), 1, s), q, plain);
         }},
        {"near miss, 2 cells",
         [plain](cv::Mat& img, const Quad& q, cv::RNG& rng, uint32_t s) {
             velmo_test::drawPattern(img, velmo_test::nearMissCells(separatedId(rng), 2, s), q, plain);
         }},
        {"near miss, 3 cells",
         [plain](cv::Mat& img, const Quad& q, cv::RNG& rng, uint32_t s) {
             velmo_test::drawPattern(img, velmo_test::nearMissCells(separatedId(rng), 3, s), q, plain);
         }},
        {"6 x 6 grid",
         [plain](cv::Mat& img, const Quad& q, cv::RNG&, uint32_t s) {
             velmo_test::drawPattern(img, velmo_test::randomGridCells(6, s), q, plain);
         }},
        {"8 x 8 grid",
         [plain](cv::Mat& img, const Quad& q, cv::RNG&, uint32_t s) {
             velmo_test::drawPattern(img, velmo_test::randomGridCells(8, s), q, plain);
         }},
    };
}

// Paints 24 decoys of one kind on a plain ground. No PlacedMarker comes out of it, so the caller
// can count whatever a detector reports as false.
cv::Mat decoyScene(const DecoyKind& kind, uint32_t seed, std::vector<Decoy>& decoys) {
    const cv::Size size(1280, 720);
    cv::Mat img = velmo_test::plainBackground(size, 175);
    cv::RNG rng(seed);
    decoys.clear();
    const int cols = 6, rows = 4;
    for (int k = 0; k < cols * rows; ++k) {
        // Even 90 px turned by 45 degrees spans 127 px, which fits the cells of 213 x 180 px, so
        // decoys do not overlap.
        const float side = rng.uniform(16.f, 90.f);
        const cv::Point2f centre((k % cols + 0.5f) * size.width / cols, (k / cols + 0.5f) * size.height / rows);
        const Quad q = velmo_test::squareQuad(centre, side, rng.uniform(-45.f, 45.f));
        // Gives each decoy its own seed: scene 900 uses 90900 to 90923 and scene 901 starts at
        // 91001, so patterns are not repeated between scenes.
        kind.paint(img, q, rng, seed * 101u + static_cast<uint32_t>(k));
        decoys.push_back({q});
    }
    velmo_test::blurImage(img, 0.6);
    return img;
}

// Wallpapers of a Linux desktop installation. They need not exist: falseMarkers skips images that
// come back empty and prints how many were used, so compare its counts between machines only when
// that number agrees.
std::vector<std::string> photographPaths() {
    std::vector<std::string> paths;
    for (const char* name :
         {"2004default.jpg", "calla.png", "city.png", "desert.png", "firstgeneration.jpg", "fluent-color.png",
          "focal-ubuntukylin.png", "goldfish.png", "rhythm.jpg", "rollpaper.png", "string.jpg", "the-mouse.jpg"})
        paths.push_back(std::string("/usr/share/backgrounds/") + name);
    for (const char* name :
         {"grid-l.webp", "grid-d.webp", "pixels-l.webp", "pixels-d.webp", "truchet-l.webp", "truchet-d.webp"})
        paths.push_back(std::string("/usr/share/backgrounds/gnome/") + name);
    return paths;
}

// ---------------------------------------------------------------------------
// Tables

std::string percent(double v) {
    char b[32];
    // The dash format has no conversion, so the surplus argument is ignored, which printf permits.
    std::snprintf(b, sizeof b, std::isnan(v) ? "-" : "%.0f %%", v);
    return b;
}

void printHeader(const std::string& first, const std::vector<std::string>& columns) {
    std::printf("| %s |", first.c_str());
    for (const std::string& c : columns) std::printf(" %s |", c.c_str());
    std::printf("\n|---|");
    for (size_t i = 0; i < columns.size(); ++i) std::printf("---|");
    std::printf("\n");
}

std::vector<std::string> names(const std::vector<Contender>& cs) {
    std::vector<std::string> out;
    for (const Contender& c : cs) out.push_back(c.name);
    return out;
}

struct Run {
    bool quick = false;
    // Integer division with a floor of one scene: 12 becomes 3, 8 becomes 2 and 4 becomes 1 in a
    // quick run.
    int scenes(int full) const { return quick ? std::max(1, full / 4) : full; }
};

void recallBySide(const Run& run) {
    const std::vector<Contender> cs = contenders();
    struct Resolution {
        const char* name;
        cv::Size size;
    };
    const Resolution resolutions[] = {{"640x480", {640, 480}}, {"1080p", {1920, 1080}}, {"4K", {3840, 2160}}};
    const float sides[] = {12, 14, 16, 20, 24, 32, 48, 64, 100, 200, 400};
    std::printf("\n### Recall by marker side (clean scenes, markers turned up to 45 degrees)\n\n");
    std::vector<std::string> columns;
    for (const Resolution& r : resolutions)
        for (const Contender& c : cs) columns.push_back(std::string(r.name) + " " + c.name);
    printHeader("side px", columns);
    for (float side : sides) {
        std::printf("| %.0f |", side);
        for (const Resolution& r : resolutions) {
            if (run.quick && r.size.width > 2000) {
                // Empty cells keep the row as long as the header; without them later columns would
                // shift.
                for (size_t i = 0; i < cs.size(); ++i) std::printf(" |");
                continue;
            }
            std::vector<Score> scores(cs.size());
            // An upper limit. Large sides leave fewer cells: 400 px at 1080p needs a pitch of 886
            // px, which gives 2 markers, so recall there moves in steps of 50 %.
            const int count = run.quick ? 8 : 24;
            std::vector<PlacedMarker> placed;
            const cv::Mat img = sideScene(r.size, side, count, 17u + static_cast<uint32_t>(side), placed);
            // sideScene draws at least one marker even if it cannot fit. At 640 x 480 a side of
            // 200 needs 446 px and fits, one of 400 needs 886 px and is shown as a dash.
            const bool fits = 2.2f * side + 6 < std::min(r.size.width, r.size.height);
            for (size_t i = 0; i < cs.size(); ++i)
                if (fits) scores[i].add(cs[i].detect(img), placed);
            for (const Score& s : scores) std::printf(" %s |", fits ? percent(s.recall()).c_str() : "-");
        }
        std::printf("\n");
    }
}

void recallByCondition(const Run& run) {
    std::vector<Contender> cs = contenders();
    cs.push_back({"prototype, 3-apart, 1 weak cell corrected", [](const cv::Mat& g) {
                      PrototypeOptions o;
                      o.book = &velmo::detail::Codebook::separated(3);
                      o.maxCorrected = 1;
                      return prototype(g, o);
                  }});
    cs.push_back({"velmo::Detector, 3-apart, 1 cell", [](const cv::Mat& g) { return correctingDetector(g, 3); }});
    cs.push_back({"prototype, window 7 only", [](const cv::Mat& g) {
                      PrototypeOptions o;
                      o.blocks = {7};
                      return prototype(g, o);
                  }});
    std::vector<Condition> conditions;
    // Starts from a default Condition and lets the lambda change what it names, so each row apart
    // from the mixed one isolates a single effect.
    auto add = [&](const char* name, auto set) {
        Condition c;
        c.name = name;
        set(c);
        conditions.push_back(c);
    };
    add("clean", [](Condition&) {});
    add("blur 1 px", [](Condition& c) { c.blur = 1; });
    add("blur 2 px", [](Condition& c) { c.blur = 2; });
    add("motion 5 px", [](Condition& c) { c.motion = 5; });
    add("motion 9 px", [](Condition& c) { c.motion = 9; });
    add("light 4:1", [](Condition& c) { c.gradient = 4; });
    add("JPEG 30", [](Condition& c) { c.jpeg = 30; });
    add("noise 10", [](Condition& c) { c.noise = 10; });
    add("tilt 50", [](Condition& c) { c.tilt = 50; });
    add("tilt 70", [](Condition& c) { c.tilt = 70; });
    add("mixed hard", [](Condition& c) { c.mixed = true; });
    std::printf("\n### Recall by condition (1280x720, cluttered, sides 24 to 100 px, %d scenes of 15 markers)\n\n",
                run.scenes(8));
    std::vector<std::string> columns = names(cs);
    columns.push_back("cell reader on true corners");
    columns.push_back("false markers (all detectors)");
    printHeader("condition", columns);
    // Summed over the conditions, unlike the scores, which start afresh for each row.
    std::vector<double> seconds(cs.size(), 0);
    int frames = 0;
    for (const Condition& c : conditions) {
        std::vector<Score> scores(cs.size());
        int read = 0, total = 0;
        for (int s = 0; s < run.scenes(8); ++s) {
            std::vector<PlacedMarker> placed;
            // The seeds repeat for each condition, so apart from the mixed row the same ids sit at
            // the same places with the same sides, and differences in recall come from the
            // condition.
            const cv::Mat img = conditionScene(c, 500u + static_cast<uint32_t>(s), placed);
            ++frames;
            for (size_t i = 0; i < cs.size(); ++i) {
                // The clock covers detection alone; rendering and scoring stay outside it.
                const auto start = std::chrono::steady_clock::now();
                const std::vector<Found> found = cs[i].detect(img);
                seconds[i] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                scores[i].add(found, placed);
            }
            for (const PlacedMarker& p : placed) {
                // Reading at the true corners takes the candidate search out of the picture. Where
                // this column is high and a detector's recall is low, the markers are lost before
                // or by the corner search rather than by the reading.
                const velmo::detail::CellReading r =
                    velmo::detail::readCells(img, {p.corners[0], p.corners[1], p.corners[2], p.corners[3]});
                ++total;
                // Counts an exact decode to the placed id, with no corrections allowed.
                read += r.verdict == velmo::detail::CellVerdict::Marker && allIds().decode(r.cells, 0).id == p.id;
            }
        }
        std::printf("| %s |", c.name);
        std::string falseMarkers;
        for (const Score& s : scores) {
            std::printf(" %s |", percent(s.recall()).c_str());
            // One count per detector, separated by slashes, in the order of the columns.
            falseMarkers += (falseMarkers.empty() ? "" : " / ") + std::to_string(s.falseMarkers);
        }
        std::printf(" %s | %s |\n", percent(100.0 * read / total).c_str(), falseMarkers.c_str());
    }
    std::printf("\nTime per 1280x720 frame, mean over these scenes (the prototype is not tuned for speed):");
    for (size_t i = 0; i < cs.size(); ++i)
        std::printf("%s %s %.1f ms", i ? ";" : "", cs[i].name, 1e3 * seconds[i] / frames);
    std::printf("\n");
}

void falseMarkers(const Run& run) {
    std::vector<Contender> cs = contenders();
    const velmo::detail::Codebook& three = velmo::detail::Codebook::separated(3);
    const velmo::detail::Codebook& five = velmo::detail::Codebook::separated(5);
    // Makes a prototype variant for a codebook. The returned function refers to the codebook
    // without copying it, which works because three and five outlive the contenders in this
    // function.
    auto corrected = [](const velmo::detail::Codebook& book, int cells, bool weakOnly) {
        return [&book, cells, weakOnly](const cv::Mat& g) {
            PrototypeOptions o;
            o.book = &book;
            o.maxCorrected = cells;
            o.weakCellsOnly = weakOnly;
            return prototype(g, o);
        };
    };
    cs.push_back({"prototype, 3-apart, any 1 cell corrected", corrected(three, 1, false)});
    cs.push_back({"prototype, 5-apart, any 1 cell corrected", corrected(five, 1, false)});
    cs.push_back({"prototype, 3-apart, 1 weak cell corrected", corrected(three, 1, true)});
    cs.push_back({"prototype, 5-apart, 2 weak cells corrected", corrected(five, 2, true)});
    cs.push_back({"velmo::Detector, 3-apart, 1 cell", [](const cv::Mat& g) { return correctingDetector(g, 3); }});
    cs.push_back({"velmo::Detector, 5-apart, 2 cells", [](const cv::Mat& g) { return correctingDetector(g, 5); }});
    const int scenes = run.scenes(4);
    std::printf("\n### False markers per decoy kind (%d scenes of 24 decoys, 1280x720, sides 16 to 90 px)\n\n", scenes);
    std::printf(
        "Cell reader: share of decoys, read at their true corners, that it calls a marker; in brackets those\n"
        "that then decode exactly / in the 3-apart set correcting one cell.\n\n");
    std::vector<std::string> columns = names(cs);
    columns.push_back("cell reader");
    printHeader("decoy", columns);
    const std::vector<PlacedMarker> none;
    for (const DecoyKind& kind : decoyKinds()) {
        std::vector<int> falseCount(cs.size(), 0);
        int total = 0, passed = 0, exact = 0, corrected = 0;
        for (int s = 0; s < scenes; ++s) {
            std::vector<Decoy> decoys;
            const cv::Mat img = decoyScene(kind, 900u + static_cast<uint32_t>(s), decoys);
            // There are no markers in a decoy scene, so the number of detections is the number of
            // false ones.
            for (size_t i = 0; i < cs.size(); ++i) falseCount[i] += static_cast<int>(cs[i].detect(img).size());
            for (const Decoy& d : decoys) {
                const velmo::detail::CellReading r =
                    velmo::detail::readCells(img, {d.corners[0], d.corners[1], d.corners[2], d.corners[3]});
                ++total;
                if (r.verdict != velmo::detail::CellVerdict::Marker) continue;
                // Passing the cell reader means looking like a marker, whatever the code. The two
                // counts below then show how much the decoding still filters out.
                ++passed;
                exact += allIds().decode(r.cells, 0).id >= 0;
                // Unlike readCandidate, this does not ask whether the corrected cell was weak, and
                // it includes codes that match without a correction.
                corrected += three.decode(r.cells, 1).id >= 0;
            }
        }
        std::printf("| %s |", kind.name);
        for (int f : falseCount) std::printf(" %d |", f);
        std::printf(" %s (%d / %d) |\n", percent(100.0 * passed / total).c_str(), exact, corrected);
    }
    std::vector<int> photoFalse(cs.size(), 0);
    int photos = 0;
    for (const std::string& path : photographPaths())
        for (cv::Size size : {cv::Size(640, 480), cv::Size(1920, 1080)}) {
            if (run.quick && size.width > 1000) continue;
            const cv::Mat img = velmo_test::photograph(path, size);
            // Files that could not be loaded are left out of the count printed in the row label.
            if (img.empty()) continue;
            ++photos;
            for (size_t i = 0; i < cs.size(); ++i) photoFalse[i] += static_cast<int>(cs[i].detect(img).size());
        }
    std::printf("| photographs and patterns (%d images) |", photos);
    for (int f : photoFalse) std::printf(" %d |", f);
    // A photograph has no true corners to read at, hence the dash in the cell reader column.
    std::printf(" - |\n");
}

// A dark label printed against the middle of a marker's side (corner 2 to
// corner 3), 2 px deep: along that stretch the edge lies off the side, and
// the line fits of the edge methods must leave those points out.
void drawLabelAgainstSide(cv::Mat& img, const velmo_test::Quad& q) {
    // Corners are numbered from the marker's reference corner, so the label lands on different
    // sides in the image as the markers are turned.
    const cv::Point2f a = q[2], b = q[3];
    const cv::Point2f dir = (b - a) / cv::norm(b - a), outward(dir.y, -dir.x);
    // Maps a share s along the side and a distance o in px outwards to an image point. The label
    // covers shares 0.35 to 0.65, which is 30 x 2 px on a 100 px side.
    auto at = [&](float s, float o) { return a + s * (b - a) + o * outward; };
    velmo_test::drawQuad(img, {at(0.35f, 0), at(0.65f, 0), at(0.65f, 2), at(0.35f, 2)}, 30);
}

void cornerAccuracy(const Run& run) {
    using MD = velmo::MarkerDetector;
    // The classic variants all run with the size bound open, so that small markers lost to that
    // bound do not hide the differences between the corner methods.
    const std::vector<Contender> cs = {
        {"classic LINES", [](const cv::Mat& g) { return classic(g, true, MD::LINES); }},
        {"classic HARRIS (gradient refiner)", [](const cv::Mat& g) { return classic(g, true, MD::HARRIS); }},
        {"classic SUBPIX", [](const cv::Mat& g) { return classic(g, true, MD::SUBPIX); }},
        {"classic LINES + EDGES", [](const cv::Mat& g) { return withEdgeCorners(g, classic(g, true, MD::LINES)); }},
        {"velmo::Detector", applicationDetector},
        {"prototype (EDGES)", [](const cv::Mat& g) { return prototype(g, PrototypeOptions()); }},
    };
    struct Setting {
        const char* name;
        float minSide, maxSide;
        double blur, noise;
        bool labels = false;  // a dark label against one side of each marker
    };
    const Setting settings[] = {{"clean, 32-200 px", 32, 200, 0, 0},
                                {"clean, 14-32 px", 14, 32, 0, 0},
                                {"blur 1 + noise 8, 32-200 px", 32, 200, 1, 8},
                                {"blur 2 + noise 8, 24-100 px", 24, 100, 2, 8},
                                {"label against a side, 48-100 px", 48, 100, 0, 0, true}};
    std::printf("\n### Corner error per method (px; bias: mean offset along the outward edge normals)\n\n");
    std::vector<std::string> columns;
    for (const Contender& c : cs) columns.push_back(std::string(c.name) + " RMS / bias / found");
    printHeader("setting", columns);
    for (const Setting& st : settings) {
        // Errors cover the markers each method found, so a method that misses the hard ones can
        // show a smaller error. The found count in the same cell is needed to judge it.
        std::vector<Score> scores(cs.size());
        for (int s = 0; s < run.scenes(12); ++s) {
            cv::RNG rng(300u + static_cast<uint32_t>(s));
            // One side for the whole scene, drawn from a generator separate from the one that
            // places the markers.
            const float side = rng.uniform(st.minSide, st.maxSide);
            std::vector<PlacedMarker> placed;
            cv::Mat img = sideScene({1280, 720}, side, 12, 77u + static_cast<uint32_t>(s), placed);
            // Labels go in before blur and noise so that they are degraded together with the
            // marker's edge.
            if (st.labels)
                for (const PlacedMarker& p : placed) drawLabelAgainstSide(img, p.corners);
            velmo_test::blurImage(img, st.blur);
            if (st.noise > 0) velmo_test::addNoise(img, st.noise, 5u + static_cast<uint32_t>(s));
            for (size_t i = 0; i < cs.size(); ++i) scores[i].add(cs[i].detect(img), placed);
        }
        std::printf("| %s |", st.name);
        for (const Score& s : scores)
            std::printf(" %.3f / %+.3f / %d of %d |", s.corners.rms(), s.corners.bias(), s.found, s.placed);
        std::printf("\n");
    }
}

// The classic rule for two quadrilaterals whose corners lie on average less
// than 10 px apart (as the outline of a marker and that of its light margin
// on a darker ground): the one with the smaller whole-pixel perimeter goes,
// before either is read. True when quads[i] survives it.
bool survivesNearPairRule(const std::vector<Quadrilateral>& quads, size_t i) {
    auto perimeter = [](const Corners& c) {
        int sum = 0;
        // The sum is cut to whole pixels after each side: four sides of 10.6 px give 10, 20, 30,
        // 40 and not 42. Rounding at the end would change which pairs tie.
        for (int k = 0; k < 4; ++k) sum = static_cast<int>(sum + cv::norm(c[k] - c[(k + 1) % 4]));
        return sum;
    };
    for (size_t j = 0; j < quads.size(); ++j) {
        // quads[j] counts even if it would itself lose to a third one, so the outcome does not
        // depend on the order of removal.
        if (j == i || quads[j].stage < 3) continue;
        double sum = 0;
        // Corners are paired by index without trying other starting corners. Two outlines around
        // one marker that start at different corners therefore come out far apart and are not
        // treated as a near pair.
        for (int k = 0; k < 4; ++k) sum += cv::norm(quads[i].corners[k] - quads[j].corners[k]);
        if (sum / 4 >= 10) continue;
        const int pi = perimeter(quads[i].corners), pj = perimeter(quads[j].corners);
        // On equal perimeters the one with the lower index goes, so exactly one of a tied pair is
        // dropped.
        if (pi < pj || (pi == pj && i < j)) return false;
    }
    return true;
}

// How far each small marker gets through the quadrilateral search with the
// classic bounds and with the proposed ones, and whether it is then read.
void smallMarkerFunnel(const Run& run) {
    const SearchParams params[] = {kClassicSearch, kClassicOpen, kSmallSearch};
    std::printf("\n### Small markers through the candidate search (640x480, adaptive window 7, clean)\n\n");
    std::printf(
        "Per marker the furthest stage a contour on its outline reaches: length bound passed, four-corner\n"
        "convex polygon, shortest side passed; then read by the classic view (nearest-neighbour warp of\n"
        "the polygon, cell counting) and by the cell reader; last, whether a quad that the cell reader\n"
        "reads survives the classic near-pair rule (the outline of the light margin on the darker\n"
        "ground lies within 10 px of a small marker's outline and, larger, wins before reading).\n\n");
    printHeader("side px, search",
                {"length", "polygon", "short side", "classic read", "cell reader", "kept by the 10 px near-pair rule"});
    for (float side : {12.f, 14.f, 16.f, 20.f, 24.f, 32.f}) {
        std::vector<PlacedMarker> placed;
        const cv::Mat img = sideScene({640, 480}, side, run.quick ? 12 : 40, 41u + static_cast<uint32_t>(side), placed);
        // One binary image serves the three parameter sets, so differences between their rows come
        // from the search bounds alone.
        const cv::Mat bin = adaptiveBinary(img, 7);
        for (const SearchParams& p : params) {
            // reached is indexed by stage, 1 to 3; index 0 is not printed.
            int reached[4] = {0, 0, 0, 0}, classicRead = 0, cellRead = 0, keptNear = 0;
            const std::vector<Quadrilateral> quads = searchQuads(bin, p);
            for (const PlacedMarker& m : placed) {
                // Several contours can lie on one marker. The furthest stage is kept and the read
                // flags are joined by or, so each marker counts at most once per column.
                int best = 0;
                bool classicOk = false, cellOk = false, kept = false;
                for (size_t qi = 0; qi < quads.size(); ++qi) {
                    const Quadrilateral& q = quads[qi];
                    // A contour on the marker's outline: its corners (or box) near the marker's.
                    cv::Point2f qc(0, 0), mc(0, 0);
                    for (int k = 0; k < 4; ++k) qc += 0.25f * q.corners[k], mc += 0.25f * m.corners[k];
                    // For a side of 20 px the centre must lie within 5 px of the marker's and the
                    // mean side between 14 and 26 px, which keeps out neighbours and small
                    // contours inside the code.
                    if (cv::norm(qc - mc) > 0.25 * side || std::abs(meanSide(q.corners) - side) > 0.3 * side) continue;
                    best = std::max(best, q.stage);
                    if (q.stage < 3) continue;
                    velmo::MarkerDetector d;
                    cv::Mat view, grey = img;
                    // The view is sampled at the contour's polygon corners without refinement, so
                    // this result shows what the plain polygon is good for.
                    d.warp(grey, view, cv::Size(56, 56), std::vector<cv::Point2f>(q.corners.begin(), q.corners.end()));
                    int rotations = 0;
                    classicOk = classicOk || velmo::FiducidalMarkers::detect(view, rotations) == m.id;
                    velmo::detail::CodeMatch match;
                    Corners refined;
                    // Decoding is exact, and an id other than the placed one does not count as
                    // read.
                    const bool read = readCandidate(img, q.corners, allIds(), 0, match, refined) && match.id == m.id;
                    cellOk = cellOk || read;
                    // Asked only of quads that were read, against the full list of this search,
                    // since the larger neighbour that removes a quad need not be readable itself.
                    kept = kept || (read && survivesNearPairRule(quads, qi));
                }
                keptNear += kept;
                // A marker that reached stage 3 has also passed 1 and 2, so the columns are
                // cumulative and can only fall from left to right.
                for (int s = 1; s <= best; ++s) ++reached[s];
                classicRead += classicOk;
                cellRead += cellOk;
            }
            const double n = static_cast<double>(placed.size());
            std::printf("| %.0f, %s | %s | %s | %s | %s | %s | %s |\n", side, p.name,
                        percent(100 * reached[1] / n).c_str(), percent(100 * reached[2] / n).c_str(),
                        percent(100 * reached[3] / n).c_str(), percent(100 * classicRead / n).c_str(),
                        percent(100 * cellRead / n).c_str(), percent(100 * keptNear / n).c_str());
        }
    }
}

}  // namespace

// Checks the arguments, then prints the tables one after another to standard output; an unknown
// argument ends the run with status 2 before any table is started.
int main(int argc, char** argv) {
    Run run;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            run.quick = true;
        else {
            std::fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
            return 2;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    std::printf("## Detection quality%s\n", run.quick ? " (quick run)" : "");
    std::printf("\nseparated id sets (turn-only): %zu ids 3 cells apart, %zu ids 5 cells apart; mirror-safe: %zu, %zu\n",
                velmo::separatedIds(3, velmo::IdSeparation::TurnsOnly).size(),
                velmo::separatedIds(5, velmo::IdSeparation::TurnsOnly).size(), velmo::separatedIds(3).size(),
                velmo::separatedIds(5).size());
    // The scenes are seeded, so the counts repeat from run to run, while the times do not. This
    // table comes before recallByCondition, whose timing relies on velmo::Detector having been
    // constructed here.
    recallBySide(run);
    recallByCondition(run);
    falseMarkers(run);
    cornerAccuracy(run);
    smallMarkerFunnel(run);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\n(%.0f s)\n", seconds);
    return 0;
}
