#include "detect/pipeline.h"

#include <algorithm>
#include <exception>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "detect/candidatesearch.h"
#include "detect/cornerrefinement.h"
#include "detect/edgecorners.h"
#include "detect/markerfilters.h"
#include "detect/markerreading.h"
#include "support/parallel.h"

namespace velmo {
namespace detail {

namespace {

// An edge search costs about 40 us per marker (1920x1080, 60 px markers; see
// bench/stage_costs): worth a thread for two.
constexpr double kMinEdgeSearchesPerThread = 2;

// A grey input is used as it is and never written. A colour one is
// converted into the grey buffer, unless that buffer is shared (the last
// grey input, say): it is then let go rather than written over.
void toGrey(const cv::Mat& image, cv::Mat& grey) {
    if (image.type() == CV_8UC1) {
        grey = image;
        return;
    }
    if (!grey.u || grey.u->refcount > 1) grey.release();
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
}

// Harris and Subpix: all corners of all markers in one call.
void refineOnGradients(const cv::Mat& grey, CornerPlacement placement, std::vector<FoundMarker>& found) {
    if (found.empty() || (placement != CornerPlacement::Harris && placement != CornerPlacement::Subpix)) return;
    std::vector<cv::Point2f> corners;
    corners.reserve(4 * found.size());
    for (const FoundMarker& f : found) corners.insert(corners.end(), f.corners.begin(), f.corners.end());
    refineOnGradients(grey, placement == CornerPlacement::Harris ? GradientRefiner::Harris : GradientRefiner::Subpix,
                      corners);
    for (size_t m = 0; m < found.size(); ++m)
        std::copy(corners.begin() + 4 * m, corners.begin() + 4 * m + 4, found[m].corners.begin());
}

// Sorted by id (stably: equal ids keep candidate order); of equal ids the
// one found by the earliest window, then the one with the larger
// whole-pixel perimeter stays; none near the border.
// This is also what settles near pairs that both decode to one id.
void sortAndFilter(std::vector<FoundMarker>& found, double borderDistance, cv::Size imageSize, Reads* refused) {
    std::stable_sort(found.begin(), found.end(),
                     [](const FoundMarker& a, const FoundMarker& b) { return a.id < b.id; });
    std::vector<int> ids, windows, perimeters;
    for (const FoundMarker& f : found) {
        ids.push_back(f.id);
        windows.push_back(f.window);
        perimeters.push_back(wholePixelPerimeter(f.corners));
    }
    std::vector<bool> toRemove(found.size(), false);
    flagDuplicateIds(ids, windows, perimeters, toRemove);
    for (size_t i = 0; i < found.size(); ++i)
        if (nearImageBorder(found[i].corners, borderDistance, imageSize)) toRemove[i] = true;
    for (size_t i = 0; refused && i < found.size(); ++i)
        if (toRemove[i]) {
            const bool near = nearImageBorder(found[i].corners, borderDistance, imageSize);
            refused->refusals.push_back(
                {near ? RefusalKind::NearBorder : RefusalKind::Duplicate, true, {}, found[i].id, found[i].margin, 0});
            refused->dropped.push_back(found[i].corners);
        }
    removeFlagged(found, toRemove);
}

// Edges: the corners of the markers that remain, found on their edges where
// the read has not found them already. In reference order they are still
// clockwise, as the edge search wants them; where it fails they stay.
void refineOnEdges(const cv::Mat& grey, const PipelineSettings& s, std::vector<FoundMarker>& found) {
    if (s.corners != CornerPlacement::Edges) return;
    std::vector<FoundMarker*> open;
    for (FoundMarker& f : found)
        if (!f.onEdges) open.push_back(&f);
    const int n = static_cast<int>(open.size());
    forEachInBlocks<char>(n, teamFor(n, kMinEdgeSearchesPerThread, s.threads),
                          {s.function, "unknown exception in the edge search"}, [&](int i, char&) {
                              const EdgeCorners edges = refineEdgeCorners(grey, open[i]->corners);
                              if (!edges.refined) return;
                              open[i]->corners = edges.corners;
                              open[i]->sideResidual = edges.residualRms;
                              open[i]->edgeWidth = edges.edgeWidth;
                          });
}

// The stages, in order.
PipelineResult runStages(const cv::Mat& image, const PipelineSettings& s, const PipelineImages& images) {
    toGrey(image, images.grey);
    std::vector<Candidate> candidates = searchCandidates(s, images);
    Reads reads = readCandidates(images.grey, candidates, s);
    refineOnGradients(images.grey, s.corners, reads.found);
    sortAndFilter(reads.found, s.borderDistance, image.size(), s.keepRefusals ? &reads : nullptr);
    refineOnEdges(images.grey, s, reads.found);
    PipelineResult result{std::move(reads.found), std::move(reads.rejected), {}};
    for (size_t i = 0; i < reads.refusals.size(); ++i) {
        const size_t r = result.rejected.size();
        result.refused.push_back({i < r ? result.rejected[i] : reads.dropped[i - r],
                                  refusalReason(reads.refusals[i], s.reader.codebook.get(), s.minMargin)});
    }
    return result;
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

}  // namespace

PipelineResult runPipeline(const cv::Mat& image, const PipelineSettings& settings, const PipelineImages& images) {
    PipelineResult result;
    auto run = [&] {
        try {
            result = runStages(image, settings, images);
        } catch (...) {
            // An allocation failure, or any other exception of the stages or of
            // OpenCV, comes out as cv::Exception, so that a caller catching
            // cv::Exception sees every failure.
            rethrowFirst({std::current_exception()}, {settings.function, "unknown exception"});
        }
    };
    if (settings.threads == 1)
        onCallingThreadOnly(run);
    else
        run();
    return result;
}

}  // namespace detail
}  // namespace velmo
