// MarkerDetector::detect end to end on synthetic scenes with known corners.
// Corner positions are checked with refinement NONE, where each corner is a
// vertex of the candidate polygon: within about a pixel of the true corner.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <numeric>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "markerdetector.h"
#include "scene.h"
#include "threadcount.h"
#include "velmofidmarkers.h"

namespace {

using velmo::Marker;
using velmo::MarkerDetector;
using velmo_test::PlacedMarker;
using velmo_test::Quad;
using velmo_test::ThreadCount;

constexpr float kVertexTolerance = 1.5f;  // pixels, polygon vertex against the true corner

// A detector that leaves the corners as the candidate search found them.
MarkerDetector plainDetector() {
    MarkerDetector d;
    d.setCornerRefinementMethod(MarkerDetector::NONE);
    return d;
}

std::vector<Marker> detect(MarkerDetector& d, const cv::Mat& img) {
    std::vector<Marker> markers;
    d.detect(img, markers);
    return markers;
}

// Corner k is compared with true corner k only, so a marker found in the right place but with its
// corners started elsewhere or listed backwards has an error of about a side length and fails.
float cornerError(const Marker& m, const Quad& q) {
    float worst = 0;
    for (int k = 0; k < 4; ++k) worst = std::max(worst, static_cast<float>(cv::norm(m[k] - q[k])));
    return worst;
}

// Every placed marker found once, corners in reference order near the true
// ones, nothing else found, list sorted by id.
void expectFound(const std::vector<Marker>& found, const std::vector<PlacedMarker>& placed, float tolerance) {
    // With distinct placed ids, equal counts together with every placed id being found leave no
    // room for an extra marker or a duplicate.
    EXPECT_EQ(found.size(), placed.size());
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
    for (const PlacedMarker& p : placed) {
        const auto it = std::find_if(found.begin(), found.end(), [&](const Marker& m) { return m.id == p.id; });
        if (it == found.end()) {
            ADD_FAILURE() << "id " << p.id << " not found";
            continue;
        }
        // A failed ASSERT leaves only this helper, not the calling test: the remaining placed
        // markers are then not looked at, but the test is still marked as failed. The size must be
        // checked before cornerError reads four corners.
        ASSERT_EQ(it->size(), 4u);
        EXPECT_LE(cornerError(*it, p.corners), tolerance) << "id " << p.id << ": " << *it;
    }
}

// Exact comparison, order included. The cast selects the comparison of the corner vectors, so only
// ids and corners count, not pose or side length.
bool sameMarkers(const std::vector<Marker>& a, const std::vector<Marker>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || static_cast<const std::vector<cv::Point2f>&>(a[i]) != b[i]) return false;
    return true;
}

cv::Mat oneMarkerScene(cv::Size size, int id, const Quad& q) {
    cv::Mat img = velmo_test::plainBackground(size);
    velmo_test::drawMarker(img, id, q);
    return img;
}

// ---------------------------------------------------------------------------

TEST(Detection, EveryIdInOneImageIsFoundInReferenceOrderInAllFourTurns) {
    // All 1024 ids on a 32 x 32 grid, marker k turned by k mod 4 quarter
    // turns; small markers, so the lower size bound is lowered.
    std::vector<int> ids(1024);
    std::iota(ids.begin(), ids.end(), 0);
    cv::RNG rng(3);
    // The fixed seed gives the same layout in each run, so a failure can be repeated.
    cv::randShuffle(ids, 1.0, &rng);  // in shuffled places, so each id meets other neighbours
    velmo_test::RenderOptions opt;
    opt.supersample = 2;
    std::vector<PlacedMarker> placed;
    const cv::Mat grid = velmo_test::markerGridScene(cv::Size(3072, 3072), ids, 64, {0, 1, 2, 3}, 11, placed, opt);
    // Clear of the 1 % border margin (32 pixels).
    cv::Mat img = velmo_test::plainBackground(cv::Size(3200, 3200));
    // The image is 2 * 64 = 128 pixels wider and higher than the grid, which leaves a frame of 64
    // pixels on each side. The true corners must move by the same 64 pixels, or each marker would
    // seem misplaced.
    grid.copyTo(img(cv::Rect(64, 64, grid.cols, grid.rows)));
    for (PlacedMarker& p : placed)
        for (cv::Point2f& c : p.corners) c += cv::Point2f(64, 64);
    MarkerDetector d = plainDetector();
    d.setMinMaxSize(0.01f, 0.5f);
    expectFound(detect(d, img), placed, kVertexTolerance);
}

TEST(Detection, LargeMarkersInEachTurn) {
    for (int turns = 0; turns < 4; ++turns) {
        SCOPED_TRACE(turns);
        std::vector<PlacedMarker> placed;
        // One turn for the whole image and other ids in each round: turn 2 draws 2, 302 and 1022.
        // The last round reaches 1023, the highest id.
        const cv::Mat img = velmo_test::markerGridScene(cv::Size(960, 720), {turns, 300 + turns, 1020 + turns}, 180,
                                                        {turns}, 10 + turns, placed);
        MarkerDetector d = plainDetector();
        expectFound(detect(d, img), placed, kVertexTolerance);
    }
}

TEST(Detection, ColourInputGivesTheSameMarkersAsGrey) {
    std::vector<PlacedMarker> placed;
    const cv::Mat grey = velmo_test::manyMarkerScene(cv::Size(640, 480), 8, 21, placed);
    cv::Mat bgr;
    // The three channels are equal, so a weighted conversion back to grey, with weights adding up
    // to one, restores the input. That is why identical corners can be asked for below.
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    MarkerDetector d = plainDetector();
    const auto fromGrey = detect(d, grey);
    expectFound(fromGrey, placed, kVertexTolerance);
    EXPECT_TRUE(sameMarkers(detect(d, bgr), fromGrey));
}

TEST(Detection, MarkersWithinOnePercentOfTheBorderAreDropped) {
    // 640 x 480: margins of 6 pixels in x and 4 in y. The marker covers the
    // pixels [left, left + 98) x [top, top + 98), so its outermost corner
    // pixels, and thus its polygon vertices, are at left, left + 97, ...
    struct Case {
        int left, top;
        bool kept;
    } cases[] = {
        {3, 200, false},  {5, 200, false},   {6, 200, true},     // left edge at x 3, 5, 6
        {536, 200, true}, {537, 200, true},  {538, 200, false},  // right edge at 633, 634, 635
        {300, 3, false},  {300, 4, true},                        // top edge at y 3, 4
        {300, 379, true}, {300, 380, false},                     // bottom edge at 476, 477
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "left " << c.left << " top " << c.top);
        const cv::Mat img = oneMarkerScene(cv::Size(640, 480), 300, velmo_test::pixelAlignedQuad(c.left, c.top, 98));
        MarkerDetector d = plainDetector();
        const auto markers = detect(d, img);
        const float l = float(c.left), t = float(c.top), r = l + 97, b = t + 97;
        const std::vector<cv::Point2f> vertices = {{l, t}, {r, t}, {r, b}, {l, b}};
        ASSERT_EQ(markers.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(static_cast<const std::vector<cv::Point2f>&>(markers[0]), vertices);
        } else {  // identified, so not among the rejected candidates: the margin dropped it
            for (const auto& rejected : d.getCandidates()) EXPECT_NE(rejected, vertices);
        }
    }
}

TEST(Detection, OfTwoMarkersWithOneIdTheSmallerIsDropped) {
    cv::Mat img = velmo_test::plainBackground(cv::Size(640, 480));
    const Quad big = velmo_test::squareQuad({450, 240}, 160, 10);
    const Quad small = velmo_test::squareQuad({170, 240}, 110, -15);
    velmo_test::drawMarker(img, 77, big);
    velmo_test::drawMarker(img, 77, small);
    velmo_test::drawMarker(img, 5, velmo_test::squareQuad({170, 90}, 70));
    MarkerDetector d = plainDetector();
    const auto markers = detect(d, img);
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].id, 5);
    EXPECT_EQ(markers[1].id, 77);
    // The id alone cannot tell which of the two stayed. Their centres are 280 pixels apart, so
    // only the larger one can be within the tolerance.
    EXPECT_LE(cornerError(markers[1], big), kVertexTolerance);
}

TEST(Detection, OfTwoEqualMarkersWithOneIdTheFirstCandidateIsDropped) {
    // Both have the whole-pixel perimeter 4 x 111; the later candidate stays.
    cv::Mat img = velmo_test::plainBackground(cv::Size(640, 480));
    const cv::Point2f cornerA(100, 150), cornerB(400, 180);
    velmo_test::drawMarker(img, 600, velmo_test::pixelAlignedQuad(100, 150, 112));
    velmo_test::drawMarker(img, 600, velmo_test::pixelAlignedQuad(400, 180, 112));
    MarkerDetector d = plainDetector();
    const auto markers = detect(d, img);
    std::vector<std::vector<cv::Point2f>> quads;
    // Repeats the candidate search on the binary image that detect kept, to learn the order in
    // which the two squares were candidates. The test thus doesn't depend on which part of the
    // image the search happens to visit first.
    d.detectRectangles(d.getThresholdedImage(), quads);
    // Index of the first candidate with exactly this vertex, or -1. Searching for equal floats
    // works since the squares lie on whole pixels.
    auto candidateWith = [&](const cv::Point2f& vertex) {
        for (size_t i = 0; i < quads.size(); ++i)
            if (std::find(quads[i].begin(), quads[i].end(), vertex) != quads[i].end()) return int(i);
        return -1;
    };
    const int a = candidateWith(cornerA), b = candidateWith(cornerB);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(markers.size(), 1u);
    // The smaller index is the one dropped: if A is candidate 0 and B candidate 1, B stays and its
    // top left corner comes first in the result.
    EXPECT_EQ(markers[0][0], a < b ? cornerB : cornerA);
}

TEST(Detection, PyramidLevelsReturnInputImageCoordinates) {
    struct Case {
        // Each level halves the image, so level 2 turns 800 x 800 into 200 x 200. One pixel there
        // covers four input pixels, and the tolerance grows with it from 1.5 to 6 pixels.
        unsigned level;
        float factor, offset, tolerance;
        cv::Size binarySize;
    } cases[] = {
        {1, 2, 0, 2 * kVertexTolerance, {400, 400}},
        {2, 4, 0.5f, 4 * kVertexTolerance, {200, 200}},
    };
    std::vector<PlacedMarker> placed;
    const cv::Mat img = velmo_test::markerGridScene(cv::Size(800, 800), {3, 200, 511, 1000}, 200, {0}, 31, placed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        MarkerDetector d = plainDetector();
        d.pyrDown(c.level);
        const auto markers = detect(d, img);
        expectFound(markers, placed, c.tolerance);
        EXPECT_EQ(d.getThresholdedImage().size(), c.binarySize);
        for (const Marker& m : markers)
            for (const cv::Point2f& p : m) {  // vertices of the reduced image, scaled back
                // Undoes the scaling back to the input image. At level 2 a vertex at 50 is
                // returned as 50 * 4 + 0.5 = 200.5, and (200.5 - 0.5) / 4 is 50 again. Factors
                // that are powers of two and offsets of a half are exact in float here, so the
                // result can be tested for being whole without a tolerance.
                const cv::Point2f reducedVertex = (p - cv::Point2f(c.offset, c.offset)) / c.factor;
                EXPECT_EQ(reducedVertex.x, std::round(reducedVertex.x)) << p;
                EXPECT_EQ(reducedVertex.y, std::round(reducedVertex.y)) << p;
            }
    }
}

TEST(Detection, ErosionThinsTheBinaryImageAndStillFinds) {
    std::vector<PlacedMarker> placed;
    const cv::Mat img = velmo_test::manyMarkerScene(cv::Size(640, 480), 6, 41, placed);
    MarkerDetector d = plainDetector();
    d.enableErosion(true);
    expectFound(detect(d, img), placed, kVertexTolerance + 2.5f);  // the outline moves a pixel inwards
    cv::Mat expected;
    cv::adaptiveThreshold(img, expected, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 7, 7);
    cv::erode(expected, expected, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
              cv::morphologyDefaultBorderValue());
    EXPECT_EQ(cv::norm(d.getThresholdedImage(), expected, cv::NORM_INF), 0);
}

// Threads that ran the identification function, to show that a comparison
// of thread counts did compare parallel runs. With `awaitSecondThread` the
// first thread to identify a candidate waits until another thread has
// started on its share: on a loaded machine (or one core) the calling
// thread would otherwise finish the whole loop before the pool's threads
// are scheduled, and the run would prove nothing. The wait is a handshake,
// not a delay; its bound only keeps a run whose team is one thread from
// hanging (that run then fails below, and no later run waits).
struct IdentifyingThreads {
    std::mutex mutex;
    std::condition_variable arrived;
    std::set<std::thread::id> threads;
    bool awaitSecondThread = false;
    bool noSecondThreadCame = false;
} identifying;

int recordingIdentifier(const cv::Mat& view, int& nRotations) {
    {
        std::unique_lock<std::mutex> lock(identifying.mutex);
        const bool first = identifying.threads.insert(std::this_thread::get_id()).second;
        identifying.arrived.notify_all();
        if (first && identifying.awaitSecondThread && !identifying.noSecondThreadCame)
            identifying.noSecondThreadCame = !identifying.arrived.wait_for(
                lock, std::chrono::seconds(10), [] { return identifying.threads.size() >= 2; });
    }
    return velmo::FiducidalMarkers::detect(view, nRotations);
}

// Everything detect returns and keeps, per corner method and thread count.
struct DetectionRun {
    std::vector<Marker> markers;
    std::vector<std::vector<cv::Point2f>> rejected, quads;
    size_t identifyingThreads;
};

DetectionRun runWith(const cv::Mat& img, MarkerDetector::CornerRefinementMethod method, int threads) {
    ThreadCount scope(threads);
    identifying.threads.clear();
    identifying.awaitSecondThread = threads > 1;
    MarkerDetector d;
    d.setCornerRefinementMethod(method);
    d.setMinMaxSize(0.01f, 0.5f);  // many clutter quads and marker cells become candidates
    d.setMakerDetectorFunction(recordingIdentifier);
    DetectionRun run;
    d.detect(img, run.markers);
    run.rejected = d.getCandidates();
    d.detectRectangles(d.getThresholdedImage(), run.quads);
    run.identifyingThreads = identifying.threads.size();
    return run;
}

// Both parallel loops (identification with the line fit, the near-pair test
// of the candidate search) and the gradient refiners after them: the same
// results bit for bit for every thread count. The thin rings give the
// near-pair test enough candidates to run in parallel.
TEST(Detection, ResultDoesNotDependOnTheThreadCount) {
    std::vector<PlacedMarker> placed;
    const cv::Mat markerScene = velmo_test::manyMarkerScene(cv::Size(1280, 720), 40, 51, placed);
    std::vector<std::vector<cv::Point2f>> ringOutlines;
    const cv::Mat rings = 255 - velmo_test::thinRings(ringOutlines);
    const auto methods = {MarkerDetector::NONE, MarkerDetector::HARRIS, MarkerDetector::SUBPIX, MarkerDetector::LINES};
    for (const cv::Mat* img : {&markerScene, &rings})
        for (MarkerDetector::CornerRefinementMethod method : methods) {
            SCOPED_TRACE(::testing::Message() << (img == &rings ? "rings" : "markers") << ", corner method " << method);
            const DetectionRun one = runWith(*img, method, 1);
            ASSERT_GT(one.quads.size(), 100u);
            ASSERT_GT(one.rejected.size(), 50u);
            if (img == &markerScene) {
                EXPECT_EQ(one.markers.size(), placed.size());
                if (method == MarkerDetector::NONE) expectFound(one.markers, placed, kVertexTolerance);
            }
            EXPECT_EQ(one.identifyingThreads, 1u);
            for (int threads : {2, 3, 4, 7}) {
                SCOPED_TRACE(threads);
                const DetectionRun many = runWith(*img, method, threads);
                EXPECT_TRUE(sameMarkers(many.markers, one.markers));
                EXPECT_EQ(many.rejected, one.rejected);
                EXPECT_EQ(many.quads, one.quads);
                EXPECT_GE(many.identifyingThreads, 2u) << "the identification ran on one thread only";
            }
        }
}

// A rejected candidate has no decoded rotation, so any of its four corners may come first. Each
// start is tried: with s = 1, c[1] is held against q[0] and c[0] against q[3]. The direction must
// agree, so a quad listed the other way round doesn't match.
bool matchesUpToStart(const std::vector<cv::Point2f>& c, const Quad& q, float tolerance) {
    for (int s = 0; s < 4; ++s) {
        bool all = true;
        for (int k = 0; k < 4; ++k) all = all && cv::norm(c[(k + s) % 4] - q[k]) <= tolerance;
        if (all) return true;
    }
    return false;
}

TEST(Detection, ImageWithoutMarkersListsItsRejectedQuads) {
    cv::Mat img = velmo_test::clutteredBackground(cv::Size(640, 480), 61);
    const std::vector<Quad> dark = {velmo_test::squareQuad({120, 120}, 90, 12),
                                    velmo_test::squareQuad({480, 330}, 110, -30)};
    for (const Quad& q : dark) velmo_test::drawQuad(img, q, 20);
    cv::Mat noCode = velmo_test::codeCells(9);
    noCode(cv::Rect(1, 1, 5, 1)).setTo(255);  // a white row is no code word
    const Quad fake = velmo_test::squareQuad({400, 110}, 105, 5);
    velmo_test::drawPattern(img, noCode, fake);

    MarkerDetector d = plainDetector();
    std::vector<Marker> markers(2);
    d.detect(img, markers);
    EXPECT_TRUE(markers.empty());
    const auto& rejected = d.getCandidates();
    std::vector<std::vector<cv::Point2f>> quads;
    d.detectRectangles(d.getThresholdedImage(), quads);
    EXPECT_EQ(rejected, quads);  // every candidate was warped and rejected, in candidate order
    for (const Quad& q : {dark[0], dark[1], fake}) {
        const bool listed = std::any_of(rejected.begin(), rejected.end(), [&](const std::vector<cv::Point2f>& c) {
            return matchesUpToStart(c, q, kVertexTolerance);
        });
        EXPECT_TRUE(listed) << q[0];
    }
}

TEST(Detection, ClutteredBackgroundsHoldNoMarker) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        MarkerDetector d;
        EXPECT_TRUE(detect(d, velmo_test::clutteredBackground(cv::Size(800, 600), seed)).empty()) << seed;
    }
}

// ---------------------------------------------------------------------------
// Replaced identification functions

template <int Rotations>
int acceptEveryView(const cv::Mat&, int& nRotations) {
    nRotations = Rotations;
    return 7;
}

TEST(Detection, ReplacedIdentificationFunctionAndItsRotation) {
    cv::Mat img = velmo_test::plainBackground(cv::Size(320, 240));
    velmo_test::drawQuad(img, velmo_test::squareQuad({160, 120}, 100, 20), 10);
    struct Case {
        velmo::MarkerDetector::MarkerIdFunction f;
        // The shift is (4 - rotation mod 4) mod 4, with the remainder taken as non-negative.
        // Rotation 1 gives 3, so result corner 0 is candidate corner 3. Values out of range wrap
        // around: 5 acts as 1, and -1 acts as 3, which gives shift 1.
        int shift;  // result corner k is candidate corner (k + shift) mod 4
    } cases[] = {{acceptEveryView<0>, 0}, {acceptEveryView<1>, 3}, {acceptEveryView<2>, 2},
                 {acceptEveryView<3>, 1}, {acceptEveryView<5>, 3}, {acceptEveryView<-1>, 1}};
    for (const Case& c : cases) {
        MarkerDetector d = plainDetector();
        d.setMakerDetectorFunction(c.f);
        const auto markers = detect(d, img);
        std::vector<std::vector<cv::Point2f>> quads;
        d.detectRectangles(d.getThresholdedImage(), quads);
        // The square carries no code, and only the replaced function makes it a marker. With
        // exactly one candidate, the result can be matched to it without a search.
        ASSERT_EQ(quads.size(), 1u);
        ASSERT_EQ(markers.size(), 1u);
        EXPECT_EQ(markers[0].id, 7);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(markers[0][k], quads[0][(k + c.shift) % 4]) << "shift " << c.shift;
        EXPECT_TRUE(d.getCandidates().empty());
    }
}

// Three kinds of failure are covered: a cv::Exception must arrive with its own code and text,
// another standard exception becomes a StsError with its what() text, and a thrown value of any
// other type becomes a StsError with a fixed text.
int throwCvException(const cv::Mat&, int&) {
    throw cv::Exception(4321, "view rejected loudly", "testIdentifier", "test.cpp", 1);
}
int throwRuntimeError(const cv::Mat&, int&) { throw std::runtime_error("bad view"); }
int throwInt(const cv::Mat&, int&) { throw 42; }
// Names the view it failed on by its mean grey level.
int throwWithViewMean(const cv::Mat& view, int&) {
    // The text serves as a fingerprint of the view: the same view gives the same digits in every
    // run, so the test can tell from the exception which candidate raised it.
    throw cv::Exception(17, std::to_string(cv::mean(view)[0]), "testIdentifier", "test.cpp", 1);
}

TEST(Detection, ExceptionsOfTheIdentificationFunctionReachTheCaller) {
    std::vector<PlacedMarker> placed;
    const cv::Mat img = velmo_test::manyMarkerScene(cv::Size(1280, 720), 30, 71, placed);
    struct Case {
        velmo::MarkerDetector::MarkerIdFunction f;
        int code;
        std::string message;
    } cases[] = {
        {throwCvException, 4321, "view rejected loudly"},
        {throwRuntimeError, cv::Error::StsError, "bad view"},
        {throwInt, cv::Error::StsError, "unknown exception in the marker identification function"},
    };
    ThreadCount scope(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        MarkerDetector d = plainDetector();
        d.setMakerDetectorFunction(c.f);
        std::vector<Marker> markers(3);
        try {
            d.detect(img, markers);
            ADD_FAILURE() << "no exception";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, c.code);
            // err holds the bare message; what() would also contain the code, function and file,
            // and could not be compared like this.
            EXPECT_EQ(e.err, c.message);
        }
        // A failed call leaves no partial result: the three old entries are gone, and no
        // candidates are listed either.
        EXPECT_TRUE(markers.empty());
        EXPECT_TRUE(d.getCandidates().empty());
        // The detector is whole afterwards.
        d.setMakerDetectorFunction(velmo::FiducidalMarkers::detect);
        expectFound(detect(d, img), placed, kVertexTolerance);
    }
}

TEST(Detection, TheFirstFailingCandidateIsReported) {
    std::vector<PlacedMarker> placed;
    const cv::Mat img = velmo_test::manyMarkerScene(cv::Size(1280, 720), 30, 81, placed);
    MarkerDetector d = plainDetector();
    // This run with the standard function is needed only for the binary image it leaves behind,
    // from which the candidates are listed next.
    detect(d, img);
    std::vector<std::vector<cv::Point2f>> quads;
    d.detectRectangles(d.getThresholdedImage(), quads);
    ASSERT_GT(quads.size(), 32u);  // enough for eight threads of four candidates
    cv::Mat grey = img.clone(), view;
    // Repeats by hand the warp that detect makes for candidate 0. The expected text is the mean of
    // that view, so the target size and the corner order have to be the ones detect uses.
    d.warp(grey, view, cv::Size(56, 56), quads[0]);
    const std::string expected = std::to_string(cv::mean(view)[0]);

    d.setMakerDetectorFunction(throwWithViewMean);
    // Every view throws, so with 4 or 8 threads several exceptions are raised at about the same
    // time, in an order that varies. The one of the lowest candidate must still win, as it does on
    // one thread.
    for (int threads : {1, 4, 8}) {
        ThreadCount scope(threads);
        std::vector<Marker> markers;
        try {
            d.detect(img, markers);
            ADD_FAILURE() << "no exception";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, 17);
            EXPECT_EQ(e.err, expected) << threads;
        }
    }
}

// ---------------------------------------------------------------------------
// Unusual images

TEST(Detection, UnusualImages) {
    // Empty and tiny images give an empty list, other pixel types an error. The empty 16-bit image
    // belongs to the first group: emptiness is decided before the type is looked at.
    struct Case {
        const char* what;
        cv::Mat image;
        int code;  // 0: no exception, an empty list
    } cases[] = {
        {"empty", cv::Mat(), 0},
        {"empty 16-bit", cv::Mat(0, 0, CV_16UC1), 0},
        {"1x1", cv::Mat(1, 1, CV_8UC1, cv::Scalar(0)), 0},
        {"3x3", cv::Mat(3, 3, CV_8UC1, cv::Scalar(50)), 0},
        {"1x1 colour", cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(0)), 0},
        {"3x3 colour", cv::Mat(3, 3, CV_8UC3, cv::Scalar::all(9)), 0},
        {"1x200", cv::Mat(1, 200, CV_8UC1, cv::Scalar(0)), 0},
        {"16-bit", cv::Mat(64, 64, CV_16UC1, cv::Scalar(0)), 9001},
        {"float", cv::Mat(64, 64, CV_32FC1, cv::Scalar(0)), 9001},
        {"16-bit colour", cv::Mat(64, 64, CV_16UC3, cv::Scalar::all(0)), 9001},
        {"2-channel", cv::Mat(64, 64, CV_8UC2, cv::Scalar::all(0)), 9001},
        {"4-channel", cv::Mat(64, 64, CV_8UC4, cv::Scalar::all(0)), 9001},
    };
    for (const Case& c : cases) {
        for (int method : {0, 1, 2}) {
            // Level 0 leaves the image as it is and level 3 reduces it first. A wrong type must
            // give the same error from the same function either way, and a 1 x 1 image must
            // survive being reduced further.
            for (unsigned level : {0u, 3u}) {
                SCOPED_TRACE(::testing::Message() << c.what << " method " << method << " level " << level);
                MarkerDetector d;
                d.setThresholdMethod(static_cast<MarkerDetector::ThresholdMethods>(method));
                d.pyrDown(level);
                std::vector<Marker> markers(2);
                if (c.code == 0) {
                    EXPECT_NO_THROW(d.detect(c.image, markers));
                } else {
                    try {
                        d.detect(c.image, markers);
                        ADD_FAILURE() << "no exception";
                    } catch (const cv::Exception& e) {
                        EXPECT_EQ(e.code, c.code);
                        EXPECT_EQ(e.err, "grey.type()!=CV_8UC1");
                        EXPECT_EQ(e.func, "MarkerDetector::thresHold");
                    }
                }
                // Holds after a normal return and after an exception alike: the two entries put in
                // beforehand never survive the call.
                EXPECT_TRUE(markers.empty());
            }
        }
    }
}

// The detector keeps a grey input as its grey image; a colour frame of the
// same size afterwards must not be converted into that caller's pixels.
TEST(Detection, AColourFrameLeavesTheEarlierGreyFrameAsItWas) {
    std::vector<velmo_test::PlacedMarker> placed;
    cv::Mat grey = velmo_test::manyMarkerScene({640, 480}, 6, 3, placed);
    const cv::Mat kept = grey.clone();
    cv::Mat colour(grey.size(), CV_8UC3, cv::Scalar(10, 200, 30));
    velmo::MarkerDetector detector;
    std::vector<velmo::Marker> markers;
    detector.detect(grey, markers);
    EXPECT_EQ(markers.size(), placed.size());
    detector.detect(colour, markers);
    EXPECT_TRUE(markers.empty());
    EXPECT_EQ(cv::norm(grey, kept, cv::NORM_INF), 0);
    detector.detect(grey, markers);  // and the grey frame still reads as before
    EXPECT_EQ(markers.size(), placed.size());
}

TEST(Detection, EmptyImageClearsTheLastCallsCandidates) {
    cv::Mat img = velmo_test::plainBackground(cv::Size(320, 240));
    velmo_test::drawQuad(img, velmo_test::squareQuad({160, 120}, 100, 20), 10);
    MarkerDetector d;
    detect(d, img);
    // A dark square without a code leaves exactly one rejected candidate, so there is something
    // for the next call to clear.
    ASSERT_EQ(d.getCandidates().size(), 1u);
    EXPECT_TRUE(detect(d, cv::Mat()).empty());
    EXPECT_TRUE(d.getCandidates().empty());
    EXPECT_TRUE(d.getThresholdedImage().empty());
}

TEST(Detection, HugePyramidLevelIsHarmless) {
    std::vector<PlacedMarker> placed;
    const cv::Mat img = velmo_test::manyMarkerScene(cv::Size(640, 480), 4, 91, placed);
    // Halving with rounding up takes 640 x 480 to 3 x 2 at level 8 and to 1 x 1 at level 10, so
    // none of these levels leaves room for a marker. The last value would keep a loop over all its
    // levels busy for a very long time, and from 32 on a level is no valid shift of a 32-bit
    // number.
    for (unsigned level : {8u, 31u, 1000u, 4000000000u}) {
        MarkerDetector d;
        d.pyrDown(level);
        EXPECT_TRUE(detect(d, img).empty()) << level;
    }
}

TEST(Detection, EightKImage) {
    cv::Mat img = velmo_test::plainBackground(cv::Size(7680, 4320));
    velmo_test::RenderOptions fast;
    // Fewer samples per pixel keep the drawing of markers up to 900 pixels wide quick.
    fast.supersample = 2;
    std::vector<PlacedMarker> placed = {{12, velmo_test::squareQuad({1500, 1500}, 700, 10)},
                                        {700, velmo_test::squareQuad({5000, 2500}, 900, -25)},
                                        {1023, velmo_test::squareQuad({3000, 3500}, 500, 40)}};
    for (const PlacedMarker& p : placed) velmo_test::drawMarker(img, p.id, p.corners, fast);
    MarkerDetector d = plainDetector();
    // The tolerance is the same as for small images: without a pyramid level, a vertex is as close
    // to the true corner in pixels at this size as at any other.
    expectFound(detect(d, img), placed, kVertexTolerance);
}

}  // namespace
