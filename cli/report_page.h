// The HTML of `velmo detect --report`: one page, its style and its sorting
// script inline, pictures by relative path, nothing fetched from elsewhere.
#ifndef VELMO_CLI_REPORT_PAGE_H
#define VELMO_CLI_REPORT_PAGE_H

#include <array>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo_cli {

/// One image or frame of the run, as the page shows it.
struct ReportEntry {
    struct Marker {
        int id;
        std::array<cv::Point2f, 4> corners;
        double margin, side, residual;  ///< residual < 0: not measured
    };
    struct Refused {
        std::array<cv::Point2f, 4> corners;
        std::string reason;
    };
    std::string source;
    long long frame = 0;
    bool isFrame = false;  ///< a video or camera frame
    cv::Size size;
    std::string error;
    double seconds = 0;
    std::vector<Marker> markers;
    std::vector<Refused> refused;
    std::string picture;  ///< path relative to the page; "" for none
};

/// The whole page; `summary` is the run's closing summary.
std::string reportPage(const std::vector<ReportEntry>& entries, const std::string& summary);

/// `text` with &, <, >, " and ' escaped for HTML.
std::string escapeHtml(const std::string& text);

/// `v` with `decimals` digits after the point.
std::string fixed(double v, int decimals);

}  // namespace velmo_cli

#endif
