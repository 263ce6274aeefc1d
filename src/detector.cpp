#include "detector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <string>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "detail/binarization.h"
#include "detail/candidate.h"
#include "detail/candidatereading.h"
#include "detail/codebook.h"
#include "detail/cornerrefinement.h"
#include "detail/edgecorners.h"
#include "detail/identification.h"
#include "detail/parallel.h"
#include "detail/quadrilaterals.h"

namespace velmo {

namespace {

constexpr const char* kDetect = "velmo::Detector::detect";
constexpr int kMaxViewSize = 700;
constexpr int kMaxThreads = 1024;
constexpr int kMaxBlockSize = 255;
// Reading costs ~40 us per candidate: a thread is worth waking for this many.
constexpr double kMinCandidatesPerThread = 4;
// An edge search costs ~100 us per marker (1920x1080): worth a thread for two.
constexpr double kMinEdgeSearchesPerThread = 2;
// Outlines of fewer points (markers under about 40 px) are read from the
// fitted edges; larger ones read as well from the classic view, which costs
// no line fit for candidates that are no marker.
constexpr size_t kFittedReadMaxOutline = 160;
// The most cells any id set allows to correct: 25 cells apart at most.
constexpr int kMaxCorrectedCells = 12;
// Outlines found at both adaptive windows whose corners all lie this close
// (in pixels of the window's image) are one candidate, read once.
constexpr float kSameOutlineTolerance = 1.5f;
// Of (contour points / 4)^2: a square seen at 80 degrees encloses about 0.5.
constexpr double kMinOutlineAreaShare = 0.25;

// ---------------------------------------------------------------------------
// Options

[[noreturn]] void badOption(const std::string& field, const std::string& why) {
    throw cv::Exception(cv::Error::StsOutOfRange, "DetectorOptions::" + field + " " + why, "velmo::Detector::Detector",
                        __FILE__, __LINE__);
}

bool isPositiveFinite(double v) { return v > 0 && std::isfinite(v); }

void validateSizes(const DetectorOptions& o) {
    if (!isPositiveFinite(o.minMarkerSide)) badOption("minMarkerSide", "must be a finite number above 0");
    if (!isPositiveFinite(o.maxMarkerSide)) badOption("maxMarkerSide", "must be a finite number above 0");
    const bool bothPixels = o.minMarkerSide > 1 && o.maxMarkerSide > 1;
    const bool bothFractions = o.minMarkerSide <= 1 && o.maxMarkerSide <= 1;
    if ((bothPixels || bothFractions) && o.maxMarkerSide < o.minMarkerSide)
        badOption("maxMarkerSide", "must not be below minMarkerSide");
    if (!(o.minQuadSide >= 0) || !std::isfinite(o.minQuadSide))
        badOption("minQuadSide", "must be a finite number, 0 or more");
    if (!(o.minBorderDistance >= 0) || !std::isfinite(o.minBorderDistance))
        badOption("minBorderDistance", "must be a finite number, 0 or more");
}

void validateThreshold(const DetectorOptions& o) {
    switch (o.thresholdMethod) {
        case ThresholdMethod::Fixed:
            if (!(o.thresholdConstant >= 0 && o.thresholdConstant <= 255))
                badOption("thresholdConstant", "must lie between 0 and 255 for the fixed threshold");
            break;
        case ThresholdMethod::Adaptive:
            if (!std::isfinite(o.thresholdConstant)) badOption("thresholdConstant", "must be finite");
            break;
        case ThresholdMethod::Canny:
            break;
        default:
            badOption("thresholdMethod", "is not a ThresholdMethod");
    }
    if (o.thresholdBlockSize < 3 || o.thresholdBlockSize > kMaxBlockSize || o.thresholdBlockSize % 2 == 0)
        badOption("thresholdBlockSize", "must be odd, from 3 to 255");
}

void validate(const DetectorOptions& o) {
    validateSizes(o);
    validateThreshold(o);
    switch (o.cornerMethod) {
        case CornerMethod::None:
        case CornerMethod::Harris:
        case CornerMethod::Subpix:
        case CornerMethod::Lines:
        case CornerMethod::Edges:
            break;
        default:
            badOption("cornerMethod", "is not a CornerMethod");
    }
    if (o.viewSize < 10 || o.viewSize > kMaxViewSize) badOption("viewSize", "must lie between 10 and 700");
    if (o.threads < 0 || o.threads > kMaxThreads) badOption("threads", "must lie between 0 (all cores) and 1024");
    for (int id : o.allowedIds)
        if (id < 0 || id > 1023) badOption("allowedIds", "must hold ids from 0 to 1023, got " + std::to_string(id));
    if (!(o.minMargin >= 0 && o.minMargin <= 1)) badOption("minMargin", "must lie between 0 and 1");
    if (o.maxCorrectedCells < 0 || o.maxCorrectedCells > kMaxCorrectedCells)
        badOption("maxCorrectedCells", "must lie between 0 and 12");
}

// ---------------------------------------------------------------------------
// Size bounds and border band on one image

// A bound given as a fraction is the classic one, computed as the classic
// detector computes it (single precision, truncated).
int fractionBound(double fraction, cv::Size size) {
    const float f = static_cast<float>(fraction);
    return detail::contourLengthRange(size, f, f).min;
}

int truncatedBound(double points) { return static_cast<int>(std::min(points, static_cast<double>(INT_MAX))); }

// Contour points strictly between the bounds. In pixels: a side-s marker
// turned by 45 degrees has about 2.8 s outline points (diagonal steps), an
// upright one about 4 (s - 1).
detail::ContourLengthRange outlineLengths(const DetectorOptions& o, cv::Size size) {
    const int min = o.minMarkerSide > 1 ? truncatedBound(2.5 * o.minMarkerSide) : fractionBound(o.minMarkerSide, size);
    const int max =
        o.maxMarkerSide > 1 ? truncatedBound(4 * o.maxMarkerSide + 4) : fractionBound(o.maxMarkerSide, size);
    return {min, max};
}

// True when a corner lies closer to the image border than the options allow.
bool nearImageBorder(const detail::Corners& corners, const DetectorOptions& o, cv::Size size) {
    const double d = o.minBorderDistance;
    if (d == 0) return false;
    if (d < 1) return detail::touchesBorder(corners, detail::borderBand(size, static_cast<float>(d)));
    for (const cv::Point2f& c : corners)
        if (c.x < d || c.y < d || c.x > size.width - 1 - d || c.y > size.height - 1 - d) return true;
    return false;
}

// ---------------------------------------------------------------------------
// The stages of one call

// Rejected as the classic detector rejects: the type is checked before
// anything is converted.
void requireSupportedImage(const cv::Mat& image) {
    if (image.type() == CV_8UC1 || image.type() == CV_8UC3) return;
    throw cv::Exception(cv::Error::StsUnsupportedFormat,
                        "image must be 8-bit grey (CV_8UC1) or BGR (CV_8UC3), got " + cv::typeToString(image.type()),
                        kDetect, __FILE__, __LINE__);
}

cv::Mat greyOf(const cv::Mat& image) {
    if (image.type() == CV_8UC1) return image;  // read only, never written
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

cv::Mat binarize(const cv::Mat& grey, const DetectorOptions& o) {
    cv::Mat binary;
    switch (o.thresholdMethod) {
        case ThresholdMethod::Fixed:
            detail::thresholdFixed(grey, binary, o.thresholdConstant);
            break;
        case ThresholdMethod::Canny:
            detail::cannyEdges(grey, binary);
            break;
        default:
            detail::thresholdAdaptive(grey, binary, o.thresholdBlockSize, o.thresholdConstant, o.threads);
            break;
    }
    return binary;
}

// One search for candidates: the adaptive threshold's block size on the
// grey image halved `level` times.
struct SearchWindow {
    int blockSize;
    int level;
};

// The grey-cell reader also searches a window twice as wide, in which the
// border of a blurred or unevenly lit marker stays one dark ring: the same
// block on the image halved, which costs a quarter of the full-size search.
std::vector<SearchWindow> adaptiveWindows(const DetectorOptions& o) {
    if (o.thresholdMethod != ThresholdMethod::Adaptive || !o.readCellsFromGrey) return {{o.thresholdBlockSize, 0}};
    return {{o.thresholdBlockSize, 0}, {o.thresholdBlockSize, 1}};
}

// The candidates of `binary`, made from the grey image of `fullSize` halved
// `level` times, with the size bounds of the full image brought to its scale.
std::vector<detail::Candidate> quadrilateralsOf(const cv::Mat& binary, cv::Size fullSize, int level,
                                                const DetectorOptions& o) {
    const detail::ContourLengthRange full = outlineLengths(o, fullSize);
    const detail::ContourLengthRange lengths{full.min >> level, full.max >> level};
    if (lengths.max - lengths.min < 2) return {};  // no length strictly between
    detail::QuadrilateralRules rules;
    rules.minSide = static_cast<float>(std::ldexp(o.minQuadSide, -level));
    // Flat or wiggly outlines, which the grey-cell reader would refuse, are
    // not simplified: most contours of texture pass the small-marker bounds.
    if (o.readCellsFromGrey) rules.minAreaShare = kMinOutlineAreaShare;
    return detail::findQuadrilaterals(binary, lengths, rules, o.threads);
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
void toFullSize(std::vector<detail::Candidate>& candidates) {
    for (detail::Candidate& candidate : candidates) {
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

// The candidates of every window, one outline found in several read once;
// `binary` keeps the first window's image.
// The windows run side by side when threads allow, each its own search.
std::vector<detail::Candidate> findCandidates(const cv::Mat& grey, const DetectorOptions& o, cv::Mat& binary) {
    const std::vector<SearchWindow> windows = adaptiveWindows(o);
    const int n = static_cast<int>(windows.size());
    struct Window {
        cv::Mat binary;
        std::vector<detail::Candidate> candidates;
    };
    // Windows side by side search on one thread each: the pool is theirs.
    const bool sideBySide = n > 1 && detail::teamFor(n, 1, o.threads) >= n;
    auto optionsOf = [&](int w, int threads) {
        DetectorOptions window = o;
        window.thresholdBlockSize = windows[w].blockSize;
        window.threads = threads;
        return window;
    };
    // The first window's full-size threshold, the longest step of any
    // window, is made before on the whole team: side by side it held the
    // other threads up (1920x1080, 4 threads: about 0.6 ms of 2.1).
    cv::Mat firstBinary;
    if (sideBySide && windows[0].level == 0) firstBinary = binarize(grey, optionsOf(0, o.threads));
    auto search = [&](int w, Window& out) {
        const DetectorOptions window = optionsOf(w, sideBySide ? 1 : o.threads);
        const int level = windows[w].level;
        out.binary = w == 0 && !firstBinary.empty() ? firstBinary : binarize(level > 0 ? halved(grey) : grey, window);
        out.candidates = quadrilateralsOf(out.binary, grey.size(), level, window);
        if (level > 0) toFullSize(out.candidates);
    };
    std::vector<Window> searched(n);
    if (sideBySide)  // one window per member
        searched = detail::forEachInBlocks<Window>(n, n, {kDetect, "unknown exception in the candidate search"}, search);
    else
        for (int w = 0; w < n; ++w) search(w, searched[w]);
    binary = std::move(searched[0].binary);
    std::vector<detail::Candidate> candidates = std::move(searched[0].candidates);
    for (int w = 1; w < n; ++w)
        detail::appendDistinct(candidates, std::move(searched[w].candidates),
                               std::ldexp(kSameOutlineTolerance, windows[w].level));
    if (!o.readNearPairs) detail::removeSmallerOfNearPairs(candidates, o.threads);
    return candidates;
}

// A candidate read as a marker, corners in reference order.
struct Found {
    int id;
    int rotations;
    double margin;
    int contourPoints;
    detail::Corners corners;
    bool onEdges = false;  // corners already found on the edges (Edges)
};

struct Reads {
    std::vector<Found> found;               // in candidate order
    std::vector<detail::Corners> rejected;  // in candidate order
    cv::Mat view;                           // scratch of one thread
};

template <typename ReadResult>
bool reportable(const ReadResult& read, const DetectorOptions& o) {
    if (read.id < 0 || read.margin < o.minMargin) return false;
    return o.allowedIds.empty() || std::find(o.allowedIds.begin(), o.allowedIds.end(), read.id) != o.allowedIds.end();
}

struct Read : detail::CandidateRead {
    detail::Corners fittedCorners;  // with readFittedEdges: the line-fitted corners read from
};

bool usedFittedCorners(const detail::Candidate& candidate, const DetectorOptions& o) {
    return o.readFittedEdges && candidate.contour.size() < kFittedReadMaxOutline;
}

// The candidate keeps its polygon corners; the fitted ones come with the read.
Read readOne(const cv::Mat& grey, detail::Candidate& candidate, const DetectorOptions& o, cv::Mat& view) {
    Read read;
    if (!usedFittedCorners(candidate, o)) {
        static_cast<detail::CandidateRead&>(read) =
            detail::readCandidate(grey, candidate.corners, o.viewSize, detail::ViewSampling::Nearest, view);
        return read;
    }
    const detail::Corners polygon = candidate.corners;
    detail::refineCornersByLines(candidate, cv::Mat(), cv::Mat());
    read.fittedCorners = candidate.corners;
    candidate.corners = polygon;
    static_cast<detail::CandidateRead&>(read) =
        detail::readCandidate(grey, read.fittedCorners, o.viewSize, detail::ViewSampling::LinearEdge, view);
    return read;
}

// A candidate read from its cells: its corners placed by the method, except
// Harris, Subpix and the Edges of a candidate not yet refined, which follow
// for the markers that remain; then turned into reference order.
void addCellRead(const detail::CellRead& read, detail::Candidate& candidate, const DetectorOptions& o, Reads& block) {
    if (o.cornerMethod == CornerMethod::Lines) detail::refineCornersByLines(candidate, cv::Mat(), cv::Mat());
    const bool onEdges = o.cornerMethod == CornerMethod::Edges && read.edgeRefined;
    block.found.push_back({read.id, read.rotations, read.margin, static_cast<int>(candidate.contour.size()),
                           onEdges ? read.edgeCorners : candidate.corners, onEdges});
    detail::turnCorners(block.found.back().corners, read.rotations);
}

Reads joinReads(std::vector<Reads>& blocks) {
    Reads all;
    for (Reads& block : blocks) {
        all.found.insert(all.found.end(), block.found.begin(), block.found.end());
        all.rejected.insert(all.rejected.end(), block.rejected.begin(), block.rejected.end());
    }
    return all;
}

// A small marker whose cells look like a marker's but do not decode (at 12
// to 16 px a sampled cell can fall on a neighbour's blur): read again from
// the bilinear view of its line-fitted outline, exact codes only, ids of the
// codebook only, and only an id whose code the grey cells read but for one
// weak cell. The cell reader has already refused rings and blobs. Where no
// id of the codebook lies that near the grey cells, no view read could be
// taken, and none is made: most candidates that come here are such.
detail::CellRead viewReadOfSmall(const cv::Mat& grey, detail::Candidate& candidate, const DetectorOptions& o,
                                 const detail::Codebook& codebook, const detail::CellRead& cellRead, cv::Mat& view) {
    detail::CellRead out;
    if (!o.readFittedEdges || candidate.contour.size() >= kFittedReadMaxOutline) return out;
    if (!codebook.hasCodeNear(cellRead.cells, cellRead.weakCells)) return out;
    const Read read = readOne(grey, candidate, o, view);
    const std::vector<int>& ids = codebook.ids();
    // A view cell exactly half white decides nothing: such a read is a guess.
    if (read.id < 0 || read.margin <= 0 || !std::binary_search(ids.begin(), ids.end(), read.id)) return out;
    if (!detail::agreesWithCells(cellRead, read.id)) return out;
    out.id = read.id;
    out.rotations = read.rotations;
    out.margin = read.margin;
    return out;
}

Reads readCandidateCells(const cv::Mat& grey, std::vector<detail::Candidate>& candidates, const DetectorOptions& o,
                         const detail::Codebook& codebook) {
    const int n = static_cast<int>(candidates.size());
    std::vector<Reads> blocks = detail::forEachInBlocks<Reads>(
        n, detail::teamFor(n, kMinCandidatesPerThread, o.threads), {kDetect, "unknown exception while reading a candidate"},
        [&](int i, Reads& block) {
            detail::Candidate& candidate = candidates[i];
            detail::CellRead read = detail::readCandidateCells(grey, candidate.corners, codebook, o.maxCorrectedCells);
            if (read.id < 0 && read.looksLikeMarker) read = viewReadOfSmall(grey, candidate, o, codebook, read, block.view);
            if (reportable(read, o))
                addCellRead(read, candidate, o, block);
            else
                block.rejected.push_back(candidate.corners);
        });
    return joinReads(blocks);
}

// Every candidate read; the reportable ones line-fitted (Lines) before their
// corners turn, as the classic detector does.
Reads readCandidates(const cv::Mat& grey, std::vector<detail::Candidate>& candidates, const DetectorOptions& o) {
    const int n = static_cast<int>(candidates.size());
    std::vector<Reads> blocks = detail::forEachInBlocks<Reads>(
        n, detail::teamFor(n, kMinCandidatesPerThread, o.threads), {kDetect, "unknown exception while reading a candidate"},
        [&](int i, Reads& block) {
            detail::Candidate& candidate = candidates[i];
            const Read read = readOne(grey, candidate, o, block.view);
            if (!reportable(read, o)) {
                block.rejected.push_back(candidate.corners);
                return;
            }
            if (o.cornerMethod == CornerMethod::Lines) {
                if (usedFittedCorners(candidate, o))
                    candidate.corners = read.fittedCorners;
                else
                    detail::refineCornersByLines(candidate, cv::Mat(), cv::Mat());
            }
            block.found.push_back(
                {read.id, read.rotations, read.margin, static_cast<int>(candidate.contour.size()), candidate.corners});
            detail::turnCorners(block.found.back().corners, read.rotations);
        });
    return joinReads(blocks);
}

// Edges: the corners of the markers that remain, found on their edges where
// the read has not found them already. In reference order they are still
// clockwise, as the edge search wants them; where it fails they stay.
void refineOnEdges(const cv::Mat& grey, CornerMethod method, std::vector<Found>& found, int maxThreads) {
    if (method != CornerMethod::Edges) return;
    std::vector<Found*> open;
    for (Found& f : found)
        if (!f.onEdges) open.push_back(&f);
    const int n = static_cast<int>(open.size());
    detail::forEachInBlocks<char>(n, detail::teamFor(n, kMinEdgeSearchesPerThread, maxThreads),
                                  {kDetect, "unknown exception in the edge search"}, [&](int i, char&) {
                                      const detail::EdgeCorners edges = detail::refineEdgeCorners(grey, open[i]->corners);
                                      if (edges.refined) open[i]->corners = edges.corners;
                                  });
}

// Harris and Subpix: all corners of all markers in one call.
void refineOnGradients(const cv::Mat& grey, CornerMethod method, std::vector<Found>& found) {
    if (found.empty() || (method != CornerMethod::Harris && method != CornerMethod::Subpix)) return;
    std::vector<cv::Point2f> corners;
    corners.reserve(4 * found.size());
    for (const Found& f : found) corners.insert(corners.end(), f.corners.begin(), f.corners.end());
    detail::refineOnGradients(
        grey, method == CornerMethod::Harris ? detail::GradientRefiner::Harris : detail::GradientRefiner::Subpix,
        corners);
    for (size_t m = 0; m < found.size(); ++m)
        std::copy(corners.begin() + 4 * m, corners.begin() + 4 * m + 4, found[m].corners.begin());
}

// Sorted by id (stably: equal ids keep candidate order); of equal ids the
// one with the larger whole-pixel perimeter stays; none near the border.
// This is also what settles near pairs that both decode to one id.
void sortAndFilter(std::vector<Found>& found, const DetectorOptions& o, cv::Size imageSize) {
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.id < b.id; });
    std::vector<int> ids, perimeters;
    for (const Found& f : found) {
        ids.push_back(f.id);
        perimeters.push_back(detail::wholePixelPerimeter(f.corners));
    }
    std::vector<bool> toRemove(found.size(), false);
    detail::flagDuplicateIds(ids, perimeters, toRemove);
    for (size_t i = 0; i < found.size(); ++i)
        if (nearImageBorder(found[i].corners, o, imageSize)) toRemove[i] = true;
    detail::removeFlagged(found, toRemove);
}

std::vector<Detection> detectionsOf(const std::vector<Found>& found) {
    std::vector<Detection> detections(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        Detection& d = detections[i];
        d.id = found[i].id;
        d.corners = found[i].corners;
        d.rotations = found[i].rotations;
        d.margin = found[i].margin;
        d.contourLength = found[i].contourPoints;
    }
    return detections;
}

// OpenCV runs a parallel_for_ started inside another one on the thread that
// calls it. So `work`, run as the one stripe of a parallel_for_, keeps
// OpenCV's own calls in it on the calling thread. Exceptions are carried
// out of the loop body by hand.
template <typename Work>
void onCallingThreadOnly(Work&& work) {
    class Body : public cv::ParallelLoopBody {
    public:
        Body(Work& work, std::exception_ptr& error) : work_(work), error_(error) {}
        void operator()(const cv::Range&) const override {
            try {
                work_();
            } catch (...) {
                error_ = std::current_exception();
            }
        }

    private:
        Work& work_;
        std::exception_ptr& error_;
    };
    std::exception_ptr error;
    cv::parallel_for_(cv::Range(0, 1), Body(work, error));
    if (error) std::rethrow_exception(error);
}

std::vector<Detection> runPipeline(const cv::Mat& image, const DetectorOptions& o, const detail::Codebook& codebook,
                                   DetectionDebug* debug) {
    const cv::Mat grey = greyOf(image);
    cv::Mat binary;
    std::vector<detail::Candidate> candidates = findCandidates(grey, o, binary);
    Reads reads =
        o.readCellsFromGrey ? readCandidateCells(grey, candidates, o, codebook) : readCandidates(grey, candidates, o);
    refineOnGradients(grey, o.cornerMethod, reads.found);
    sortAndFilter(reads.found, o, image.size());
    refineOnEdges(grey, o.cornerMethod, reads.found, o.threads);
    if (debug) {
        debug->binary = std::move(binary);
        debug->rejected = std::move(reads.rejected);
    }
    return detectionsOf(reads.found);
}

std::vector<Detection> detectWith(const cv::Mat& image, const DetectorOptions& o, const detail::Codebook& codebook,
                                  DetectionDebug* debug) {
    if (debug) *debug = DetectionDebug();
    if (image.empty()) return {};
    requireSupportedImage(image);
    if (o.threads != 1) return runPipeline(image, o, codebook, debug);
    std::vector<Detection> detections;
    onCallingThreadOnly([&] { detections = runPipeline(image, o, codebook, debug); });
    return detections;
}

// Every id, 1023 included: with ids this close only exact codes are read.
std::shared_ptr<const detail::Codebook> everyId() {
    static const std::shared_ptr<const detail::Codebook> book = [] {
        std::vector<int> ids(1024);
        for (int id = 0; id < 1024; ++id) ids[id] = id;
        return std::make_shared<const detail::Codebook>(ids);
    }();
    return book;
}

// The ids the reader decodes against, each once; their separation bounds
// the cells it may correct.
std::shared_ptr<const detail::Codebook> codebookFor(const DetectorOptions& o) {
    if (o.allowedIds.empty() || !o.readCellsFromGrey) return everyId();
    std::vector<int> ids = o.allowedIds;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return std::make_shared<const detail::Codebook>(ids);
}

}  // namespace

DetectorOptions DetectorOptions::classic() {
    DetectorOptions o;
    o.minMarkerSide = 0.04;
    o.maxMarkerSide = 0.5;
    o.minQuadSide = 10;
    o.minBorderDistance = 0.01;
    o.minMargin = 0;
    o.readFittedEdges = false;
    o.readNearPairs = false;
    o.readCellsFromGrey = false;
    o.cornerMethod = CornerMethod::Lines;
    return o;
}

struct Detector::Impl {
    DetectorOptions options;
    std::shared_ptr<const detail::Codebook> codebook;  // immutable, shared by copies
};

namespace {

template <typename Impl>
const Impl& implOf(const std::unique_ptr<Impl>& impl) {
    if (!impl)
        throw cv::Exception(cv::Error::StsError, "this Detector was moved from; assign it a Detector first",
                            "velmo::Detector", __FILE__, __LINE__);
    return *impl;
}

}  // namespace

Detector::Detector(const DetectorOptions& options) {
    validate(options);
    impl_.reset(new Impl{options, codebookFor(options)});
}
Detector::~Detector() = default;
Detector::Detector(const Detector& other) : impl_(new Impl(implOf(other.impl_))) {}
Detector& Detector::operator=(const Detector& other) {
    if (this != &other) impl_.reset(new Impl(implOf(other.impl_)));
    return *this;
}
Detector::Detector(Detector&&) noexcept = default;
Detector& Detector::operator=(Detector&&) noexcept = default;

const DetectorOptions& Detector::options() const { return implOf(impl_).options; }

std::vector<Detection> Detector::detect(const cv::Mat& image) const {
    const Impl& impl = implOf(impl_);
    return detectWith(image, impl.options, *impl.codebook, nullptr);
}

std::vector<Detection> Detector::detect(const cv::Mat& image, DetectionDebug& debug) const {
    const Impl& impl = implOf(impl_);
    return detectWith(image, impl.options, *impl.codebook, &debug);
}

}  // namespace velmo
