/*
 * Gathers the results of a detection run and writes them out as a page with pictures.
 * RunReport::add() turns each record into an entry, measures how well the marker sides fit the
 * image and saves a JPEG while the picture limit allows. RunReport::write() puts the entries in
 * input order and passes them, with the text of summaryText(), to reportPage(). One mutex guards
 * the entry list and the picture counter, so add() may run in several threads. Call write() after
 * the last add(), as later entries would not be on the page.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "report_page.h"

namespace velmo_cli {

namespace {

// Only 1 takes the singular, so zero reads "0 errors".
std::string counted(long long n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Grey value between pixels of an 8-bit, single-channel image, or -1 outside it; real greys are
// never negative, so the sign is enough of a test. The right and lower neighbours are needed too,
// which puts the last row and column outside. At x = 2.25, columns 2 and 3 weigh 0.75 and 0.25.
float bilinear(const cv::Mat& grey, cv::Point2f p) {
    const int x0 = static_cast<int>(std::floor(p.x)), y0 = static_cast<int>(std::floor(p.y));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= grey.cols || y0 + 1 >= grey.rows) return -1;
    const float fx = p.x - x0, fy = p.y - y0;
    const uchar* r0 = grey.ptr<uchar>(y0) + x0;
    const uchar* r1 = grey.ptr<uchar>(y0 + 1) + x0;
    return (1 - fy) * ((1 - fx) * r0[0] + fx * r0[1]) + fy * ((1 - fx) * r1[0] + fx * r1[1]);
}

// Offset along `normal` of the strongest grey step within [-reach, reach], or NaN.
double edgeOffset(const cv::Mat& grey, cv::Point2f base, cv::Point2f normal, double reach) {
    constexpr double kStep = 0.1;
    double best = 0, bestAt = NAN;
    for (double s = -reach; s <= reach; s += kStep) {
        const float a = bilinear(grey, base + normal * static_cast<float>(s - 0.5));
        const float b = bilinear(grey, base + normal * static_cast<float>(s + 0.5));
        // One sample outside the image drops the whole point, since the strongest step might lie
        // in the part that cannot be seen.
        if (a < 0 || b < 0) return NAN;
        if (std::abs(b - a) > best) {
            best = std::abs(b - a);
            bestAt = s;
        }
    }
    return best >= 8 ? bestAt : NAN;  // a step of fewer grey levels is no edge
}

double sideLength(const std::array<cv::Point2f, 4>& c) {
    double sum = 0;
    for (int k = 0; k < 4; ++k) sum += cv::norm(c[(k + 1) % 4] - c[k]);
    return sum / 4;
}

}  // namespace

std::string summaryText(const RunTotals& t) {
    // A run with no measured time shows a rate of 0 instead of dividing by zero.
    const double rate = t.seconds > 0 ? t.frames / t.seconds : 0;
    return counted(t.inputs, "input", "inputs") + ", " + counted(t.frames, "frame", "frames") + ", " +
           counted(t.markers, "marker", "markers") + ", " + counted(t.errors, "error", "errors") + " in " +
           fixed(t.seconds, 2) + " s (" + fixed(rate, 1) + " frames per second; " + counted(t.jobs, "job", "jobs") +
           " of " + counted(t.threads, "thread", "threads") + ")";
}

double sideFitResidual(const cv::Mat& grey, const std::array<cv::Point2f, 4>& corners) {
    constexpr int kPointsPerSide = 16;
    // A cell is taken as a seventh of the side. Sides of 70 pixels give a reach of 2 pixels; below
    // 35 pixels the minimum of 1 applies.
    const double reach = std::max(1.0, sideLength(corners) / 7 / 5);
    double sum = 0;
    int count = 0;
    for (int k = 0; k < 4; ++k) {
        const cv::Point2f a = corners[k], b = corners[(k + 1) % 4];
        const double length = cv::norm(b - a);
        // Skips sides too short to measure, and keeps coinciding corners from causing a division
        // by zero below.
        if (length < 4) continue;
        // Both vectors have unit length, so offsets along the normal are in pixels. Their sign
        // does not matter, as they are squared.
        const cv::Point2f dir = (b - a) / static_cast<float>(length), normal(dir.y, -dir.x);
        for (int i = 0; i < kPointsPerSide; ++i) {
            // Away from the corners, where the other side's edge crosses the search.
            const float t = 0.15f + 0.7f * (i + 0.5f) / kPointsPerSide;
            const double offset = edgeOffset(grey, a + (b - a) * t, normal, reach);
            if (std::isnan(offset)) continue;
            sum += offset * offset;
            ++count;
        }
    }
    // Points without an edge are left out of the mean, not counted as 0. Offsets of 0.3 and 0.4
    // give the root of 0.125, about 0.354.
    return count ? std::sqrt(sum / count) : -1;
}

// The job number is kept beside the page data because it serves only to sort the entries.
struct RunReport::Entry {
    ReportEntry page;
    size_t job = 0;
};

RunReport::RunReport(std::string folder, size_t mostPictures)
    : folder_(std::move(folder)), mostPictures_(mostPictures) {}
// Defined here because destroying the vector of entries needs the complete Entry type, which the
// header only declares.
RunReport::~RunReport() = default;

void RunReport::add(size_t job, const FrameRecord& record, const cv::Mat& image, const velmo::DetectionDebug& debug,
                    double seconds) {
    Entry e;
    e.job = job;
    ReportEntry& p = e.page;
    p.source = record.source;
    p.frame = record.frame;
    p.isFrame = record.time.has_value();
    p.size = record.size;
    p.error = record.error;
    p.seconds = seconds;
    cv::Mat grey;
    if (!image.empty()) {
        // A grey image is shared, not copied; other images are taken to be in BGR order.
        if (image.channels() == 1)
            grey = image;
        else
            cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    }
    for (const velmo::Detection& d : record.markers)
        p.markers.push_back(
            {d.id, d.corners, d.margin, sideLength(d.corners), grey.empty() ? -1.0 : sideFitResidual(grey, d.corners)});
    for (const velmo::DetectionDebug::Refused& r : debug.refused) p.refused.push_back({r.corners, r.reason});
    bool picture = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The number is taken under the lock, so no two threads write the same file. It follows
        // the order of arrival, not of input, and stays used if the write fails.
        if (!image.empty() && pictures_ < mostPictures_) {
            picture = true;
            p.picture = "images/" + std::to_string(++pictures_) + ".jpg";
        }
    }
    if (picture) {
        // Pictures of at most 1600 pixels across keep the page light; the
        // outlines are drawn over them by the page in the image's own pixels.
        const double scale = std::min(1.0, 1600.0 / std::max(image.cols, image.rows));
        cv::Mat shown = image;
        // A 4000 x 3000 image is stored as 1600 x 1200, while p.size keeps the record's size for
        // the outlines.
        if (scale < 1) cv::resize(image, shown, cv::Size(), scale, scale, cv::INTER_AREA);
        bool written = false;
        try {
            written = cv::imwrite(folder_ + "/" + p.picture, shown, {cv::IMWRITE_JPEG_QUALITY, 88});
        } catch (const cv::Exception&) {
        }
        // Without a file the name is cleared, so that the page leaves the picture out and shows no
        // broken link.
        if (!written) p.picture.clear();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(e));
}

std::string RunReport::write(const RunTotals& totals) const {
    std::vector<ReportEntry> pages;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<const Entry*> sorted;
        for (const Entry& e : entries_) sorted.push_back(&e);
        // Input order, and frame order within a video, as the records come.
        std::stable_sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) {
            // Job 0 frame 5 comes before job 1 frame 2. Threads may add entries in another order,
            // so the order of the list cannot be relied on.
            return a->job != b->job ? a->job < b->job : a->page.frame < b->page.frame;
        });
        for (const Entry* e : sorted) pages.push_back(e->page);
    }
    const std::string path = folder_ + "/index.html";
    std::ofstream file(path, std::ios::binary);
    file << reportPage(pages, summaryText(totals));
    // Closing flushes the buffer, so the test below also catches a failure of the last write, such
    // as a full disk, besides a failed open.
    file.close();
    if (!file) return "cannot write " + path;
    return "";
}

}  // namespace velmo_cli
