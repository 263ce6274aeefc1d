// `velmo detect --report DIR`: a page of the run that opens from disk
// (DIR/index.html, its pictures in DIR/images): a sortable table of the
// inputs, per image its markers and the candidates refused with the
// detector's reasons, and histograms of marker sides, margins and side-fit
// residuals over the run.
#ifndef VELMO_CLI_REPORT_H
#define VELMO_CLI_REPORT_H

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detector.h"
#include "records.h"

namespace velmo_cli {

/// The totals of a run, as the closing summary gives them.
struct RunTotals {
    long long inputs = 0, frames = 0, markers = 0, errors = 0;
    double seconds = 0;
    int jobs = 1, threads = 1;  ///< jobs at once, threads in each detection
};

/// The closing summary line, e.g. "3 inputs, 3 frames, 5 markers, 1 error
/// in 0.42 s (7.1 frames per second; 3 jobs of 1 thread)".
std::string summaryText(const RunTotals& totals);

/// RMS distance, pixels, of the marker's edges (the strongest grey step
/// across each side, sought within a fifth of a cell) from its straight
/// sides between the reported corners; negative when no edge was found.
double sideFitResidual(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners);

class RunReport {
public:
    /// Pictures of at most `mostPictures` images or frames are kept, in
    /// `folder`/images, which must exist.
    explicit RunReport(std::string folder, size_t mostPictures = 500);
    ~RunReport();

    /// One image or frame of input `job`: its record, the image (empty for
    /// an input that could not be read), what the detector saw and the
    /// seconds it took. Safe from several threads.
    void add(size_t job, const FrameRecord& record, const cv::Mat& image, const velmo::DetectionDebug& debug,
             double seconds);
    /// Writes DIR/index.html; the reason when it cannot.
    std::string write(const RunTotals& totals) const;

private:
    struct Entry;
    std::string folder_;
    size_t mostPictures_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    size_t pictures_ = 0;
};

}  // namespace velmo_cli

#endif
