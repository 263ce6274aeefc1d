/*
 * Renders the entries of a run as one HTML page with its style and script inline. reportPage()
 * lays out the page: a sortable table with a row per entry, three histograms over all markers,
 * then a section per entry with its picture and lists. Each part is built as a string by its own
 * function, with no state shared between them. Row and section are tied by the entry's number,
 * counted from 1, which forms the link target. Names, errors and refusal reasons pass through
 * escapeHtml() before they reach the page.
 */
#include "report_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace velmo_cli {

namespace {

// The selectors match the classes and ids written by the functions below, so a rename has to be
// made in both places. Stroke widths and font sizes are set as attributes per picture; a rule for
// them here would override those attributes.
const char* const kStyle = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; background: #fafafa; }
h1 { font-size: 1.4em; } h2 { font-size: 1.2em; margin-top: 1.6em; } h3 { font-size: 1em; }
table { border-collapse: collapse; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.6em; text-align: left; }
th { background: #eee; }
#inputs th { cursor: pointer; user-select: none; }
#inputs th[aria-sort="ascending"]::after { content: " \25B2"; }
#inputs th[aria-sort="descending"]::after { content: " \25BC"; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
tr.failed td { background: #fde8e8; }
.charts { display: flex; flex-wrap: wrap; gap: 1.5em; }
.charts figure { margin: 0; }
.picture { max-width: 100%; height: auto; background: #fff; border: 1px solid #ccc; }
.marker { fill: none; stroke: #00c000; }
.refused { fill: none; stroke: #e00000; stroke-dasharray: 4 2; }
.label { font-family: sans-serif; font-weight: bold; paint-order: stroke; stroke: #000; }
.label.marker-label { fill: #fff; }
.label.refused-label { fill: #ffd0d0; }
section.entry { border-top: 1px solid #ccc; margin-top: 1.2em; }
.error { color: #b00000; }
)";

// Sorts the inputs table by the clicked column; numbers by value.
const char* const kScript = R"(
(function () {
  var table = document.getElementById("inputs");
  var headers = table.tHead.rows[0].cells;
  for (var i = 0; i < headers.length; i++) {
    headers[i].addEventListener("click", sortBy.bind(null, i));
  }
  function key(row, column, numeric) {
    var text = row.cells[column].getAttribute("data-value") || row.cells[column].textContent;
    return numeric ? parseFloat(text) : text.toLowerCase();
  }
  function sortBy(column) {
    var header = headers[column];
    var ascending = header.getAttribute("aria-sort") !== "ascending";
    for (var i = 0; i < headers.length; i++) headers[i].removeAttribute("aria-sort");
    header.setAttribute("aria-sort", ascending ? "ascending" : "descending");
    var numeric = header.getAttribute("data-type") === "number";
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = key(a, column, numeric), y = key(b, column, numeric);
      if (x < y) return ascending ? -1 : 1;
      if (x > y) return ascending ? 1 : -1;
      return 0;
    });
    rows.forEach(function (row) { body.appendChild(row); });
  }
})();
)";

// Writes the corners as "x,y" pairs, each followed by a space: (10.5, 4) becomes "10.5,4.0 ". The
// form suits the points attribute of an SVG polygon, which tolerates the last space, and is also
// shown as text in the lists.
std::string points(const std::array<cv::Point2f, 4>& c) {
    std::string out;
    for (const cv::Point2f& p : c) out += fixed(p.x, 1) + "," + fixed(p.y, 1) + " ";
    return out;
}

cv::Point2f centre(const std::array<cv::Point2f, 4>& c) { return (c[0] + c[1] + c[2] + c[3]) * 0.25f; }

// Mean side length, used here only to size a marker's label; the side shown in the table comes
// with the entry.
double side(const std::array<cv::Point2f, 4>& c) {
    double sum = 0;
    for (int k = 0; k < 4; ++k) sum += cv::norm(c[(k + 1) % 4] - c[k]);
    return sum / 4;
}

// Draws the values as 20 bars of equal range between the smallest and the largest, each with its
// range and count as a tooltip. The number in the caption is how many values went in.
std::string histogram(const std::string& title, const std::vector<double>& values, const std::string& unit) {
    constexpr int kBins = 20, kWidth = 320, kHeight = 140, kBottom = 24;
    std::ostringstream svg;
    svg << "<figure><figcaption>" << escapeHtml(title) << " (" << values.size() << ")</figcaption>";
    svg << "<svg width=\"" << kWidth << "\" height=\"" << kHeight + kBottom << "\" role=\"img\" aria-label=\""
        << escapeHtml(title) << "\">";
    svg << "<rect width=\"" << kWidth << "\" height=\"" << kHeight << "\" fill=\"#fff\" stroke=\"#ccc\"/>";
    // Has to come before the range is taken, because an empty list has no smallest or largest
    // value to read.
    if (values.empty()) {
        svg << "<text x=\"10\" y=\"" << kHeight / 2 << "\" font-size=\"12\">no values</text></svg></figure>";
        return svg.str();
    }
    const auto range = std::minmax_element(values.begin(), values.end());
    // If all sides were 50, the range would be zero and the division below undefined; the added
    // 1e-9 prevents that and puts all of them in the first bin.
    const double lo = *range.first, hi = std::max(*range.second, lo + 1e-9);
    std::vector<int> counts(kBins, 0);
    // With a range of 10 to 50, a value of 20 falls in bin 5. The largest value, 50, works out as
    // 20, one past the end, and is put back into bin 19.
    for (double v : values) counts[std::min(kBins - 1, static_cast<int>((v - lo) / (hi - lo) * kBins))]++;
    // At least 1, since the list is not empty here, so the bar heights can be divided by it.
    const int most = *std::max_element(counts.begin(), counts.end());
    const double barWidth = static_cast<double>(kWidth) / kBins;
    for (int b = 0; b < kBins; ++b) {
        // The fullest bin gets 130 of the 140 pixels, which leaves some air at the top. SVG's y
        // axis points down, so a bar starts at kHeight - h to stand on the baseline.
        const double h = (kHeight - 10.0) * counts[b] / most;
        svg << "<rect x=\"" << fixed(b * barWidth + 1, 1) << "\" y=\"" << fixed(kHeight - h, 1) << "\" width=\""
            << fixed(barWidth - 2, 1) << "\" height=\"" << fixed(h, 1) << "\" fill=\"#4a78c2\"><title>"
            << fixed(lo + b * (hi - lo) / kBins, 3) << " to " << fixed(lo + (b + 1) * (hi - lo) / kBins, 3) << " "
            << unit << ": " << counts[b] << "</title></rect>";
    }
    // The two ends of the range are written in the strip of kBottom pixels that the image has
    // below the chart.
    svg << "<text x=\"0\" y=\"" << kHeight + 16 << "\" font-size=\"12\">" << fixed(lo, 2) << "</text>";
    svg << "<text x=\"" << kWidth << "\" y=\"" << kHeight + 16 << "\" font-size=\"12\" text-anchor=\"end\">"
        << fixed(hi, 2) << " " << unit << "</text></svg></figure>";
    return svg.str();
}

// Frames of one video share a source, so the frame number is what tells their rows and headings
// apart.
std::string inputName(const ReportEntry& e) {
    return e.isFrame ? e.source + " frame " + std::to_string(e.frame) : e.source;
}

// The cells must keep the order of the headers in reportPage(), because the script sorts by column
// position.  The time is shown with one decimal but carries three in data-value, which the script
// prefers: 0.0123456 s shows as 12.3 and sorts as 12.346.
std::string tableRow(const ReportEntry& e, size_t n) {
    std::ostringstream row;
    const std::string anchor = "entry-" + std::to_string(n);
    row << "<tr" << (e.error.empty() ? "" : " class=\"failed\"") << "><td class=\"num\">" << n << "</td><td><a href=\"#"
        << anchor << "\">" << escapeHtml(inputName(e)) << "</a></td><td class=\"num\">" << e.markers.size()
        << "</td><td class=\"num\">" << e.refused.size() << "</td><td>" << escapeHtml(e.error)
        << "</td><td class=\"num\" data-value=\"" << fixed(e.seconds * 1000, 3) << "\">" << fixed(e.seconds * 1000, 1)
        << "</td></tr>\n";
    return row.str();
}

constexpr int kShownWidth = 960;  // pixels of the page a picture takes at most

// The picture with each marker's outline and id and each refused
// candidate's outline and number, in the image's own pixels. Text sizes are
// chosen in pixels of the page, so that they read however large the image.
std::string picture(const ReportEntry& e) {
    std::ostringstream svg;
    // An entry with no size would otherwise cause a division by zero on the next line.
    const int w = std::max(1, e.size.width), h = std::max(1, e.size.height);
    // An image 1920 pixels wide is shown at 0.5; one narrower than 960 keeps its size and is not
    // enlarged. The viewBox below stays in image pixels, so corners can be written as they are.
    const double shown = std::min(1.0, static_cast<double>(kShownWidth) / w);  // page pixels per image pixel
    svg << "<svg class=\"picture\" viewBox=\"0 0 " << w << " " << h << "\" width=\"" << cvRound(w * shown)
        << "\" height=\"" << cvRound(h * shown) << "\">";
    // The file may have been stored smaller than the image. Stretching it to the full width and
    // height makes it line up with the outlines.
    svg << "<image href=\"" << escapeHtml(e.picture) << "\" x=\"0\" y=\"0\" width=\"" << w << "\" height=\"" << h
        << "\"/>";
    // Dividing by the scale cancels the browser's shrinking: at 0.5 the number is 24 image pixels
    // high and appears as 12 on the page.
    const double stroke = 1.5 / shown, numberSize = 12 / shown;
    // Refused candidates are drawn first, so that marker outlines and ids lie on top where the two
    // overlap.
    for (size_t i = 0; i < e.refused.size(); ++i) {
        const cv::Point2f c = centre(e.refused[i].corners);
        svg << "<polygon class=\"refused\" stroke-width=\"" << fixed(stroke, 2) << "\" points=\""
            << points(e.refused[i].corners) << "\"><title>" << i + 1 << ": " << escapeHtml(e.refused[i].reason)
            << "</title></polygon>";
        // An SVG text's y is its baseline, so moving it down by a third of the text height roughly
        // centres the number in the outline.
        svg << "<text class=\"label refused-label\" stroke-width=\"" << fixed(numberSize / 4, 2) << "\" font-size=\""
            << fixed(numberSize, 2) << "\" x=\"" << fixed(c.x, 1) << "\" y=\"" << fixed(c.y + numberSize / 3, 1)
            << "\" text-anchor=\"middle\">" << i + 1 << "</text>";
    }
    // The label size is worked out in page pixels and then turned back into image pixels. A marker
    // with sides of 200 shown at 0.5 measures 100 on the page; a quarter is 25, limited to 24,
    // which gives 48 image pixels.
    for (const ReportEntry::Marker& m : e.markers) {
        // The extent of the outline, whatever order or rotation the corners have. The right edge
        // is not needed, as the label starts at the left one.
        float top = m.corners[0].y, bottom = top, left = m.corners[0].x;
        for (const cv::Point2f& p : m.corners) {
            top = std::min(top, p.y);
            bottom = std::max(bottom, p.y);
            left = std::min(left, p.x);
        }
        // 12 to 24 page pixels high, a quarter of the marker as shown.
        const double size = std::clamp(side(m.corners) * shown / 4, 12.0, 24.0) / shown, gap = 3 / shown;
        svg << "<polygon class=\"marker\" stroke-width=\"" << fixed(stroke * 1.5, 2) << "\" points=\""
            << points(m.corners) << "\"><title>id " << m.id << ", margin " << fixed(m.margin, 2)
            << "</title></polygon>";
        // Above the marker, outside it; below when there is no room above; inside at its top when neither.
        const double y = top - gap - size >= 0      ? top - gap - 0.2 * size
                         : bottom + gap + size <= h ? bottom + gap + 0.85 * size
                                                    : top + 0.95 * size;
        // A marker that reaches past the left border gets its label at x = 0, so that the start of
        // the id stays visible.
        svg << "<text class=\"label marker-label\" stroke-width=\"" << fixed(size / 5, 2) << "\" font-size=\""
            << fixed(size, 2) << "\" x=\"" << fixed(std::max(0.f, left), 1) << "\" y=\"" << fixed(y, 1) << "\">id "
            << m.id << "</text>";
    }
    svg << "</svg>";
    return svg.str();
}

// The section that row `n` of the inputs table links to; its id has to keep the same form as the
// anchor in tableRow().
std::string entrySection(const ReportEntry& e, size_t n) {
    std::ostringstream s;
    s << "<section class=\"entry\" id=\"entry-" << n << "\"><h3>" << n << ". " << escapeHtml(inputName(e)) << "</h3>\n";
    // A failed input ends here with its message, since it has no size, picture or lists to show.
    if (!e.error.empty()) {
        s << "<p class=\"error\">" << escapeHtml(e.error) << "</p></section>\n";
        return s.str();
    }
    s << "<p>" << e.size.width << " x " << e.size.height << " pixels, " << e.markers.size() << " markers, "
      << e.refused.size() << " candidates refused, " << fixed(e.seconds * 1000, 1) << " ms</p>\n";
    // An entry without a stored picture loses the drawn outlines as well, but its markers and
    // refusals are still listed below.
    if (!e.picture.empty()) s << picture(e) << "\n";
    if (!e.markers.empty()) {
        s << "<table class=\"markers\"><thead><tr><th>id</th><th>margin</th><th>side (px)</th><th>side-fit residual "
             "(px)</th><th>corners</th></tr></thead><tbody>\n";
        // A negative residual means that none could be measured and is shown as a dash, so that it
        // is not read as a distance.
        for (const ReportEntry::Marker& m : e.markers)
            s << "<tr><td>" << m.id << "</td><td class=\"num\">" << fixed(m.margin, 3) << "</td><td class=\"num\">"
              << fixed(m.side, 1) << "</td><td class=\"num\">" << (m.residual < 0 ? "-" : fixed(m.residual, 3))
              << "</td><td>" << points(m.corners) << "</td></tr>\n";
        s << "</tbody></table>\n";
    }
    if (!e.refused.empty()) {
        s << "<table class=\"refused-list\"><thead><tr><th>#</th><th>refused because</th><th>corners</th></tr></thead>"
             "<tbody>\n";
        // Counted from 1 in the order used by picture(), so a number in the drawing leads to its
        // reason here.
        for (size_t i = 0; i < e.refused.size(); ++i)
            s << "<tr><td class=\"num\">" << i + 1 << "</td><td class=\"reason\">" << escapeHtml(e.refused[i].reason)
              << "</td><td>" << points(e.refused[i].corners) << "</td></tr>\n";
        s << "</tbody></table>\n";
    }
    s << "</section>\n";
    return s.str();
}

}  // namespace

// Replaces the five characters that could end a text or a quoted attribute, so the result fits
// both places. It works in one pass over the input, so the ampersands it writes are not escaped
// again. Other bytes, including those of UTF-8 sequences, go through unchanged. Apply it once per
// text, as a second call would show the entities themselves.
std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

// Puts the page together from top to bottom in the order of `entries`; sorting them is up to the
// caller.
std::string reportPage(const std::vector<ReportEntry>& entries, const std::string& summary) {
    std::ostringstream page;
    // The policy refuses everything not named in it: images may come from the page's own place,
    // from files or from data URLs, and style and script must be inline. Moving the script or
    // style to a separate file would stop it from loading.
    page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self' file: data:; "
            "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">"
            "<title>velmo detect report</title><style>"
         << kStyle << "</style></head><body>\n";
    page << "<h1>velmo detect</h1>\n<p id=\"summary\">" << escapeHtml(summary) << "</p>\n";
    // A header with data-type "number" makes the script compare its column by value; the others
    // are compared as lower-case text. Without it, 10 would sort before 9.
    page << "<h2>Inputs</h2>\n<p>Click a column to sort by it.</p>\n<table id=\"inputs\"><thead><tr>"
            "<th data-type=\"number\">#</th><th>input</th><th data-type=\"number\">markers</th>"
            "<th data-type=\"number\">refused</th><th>error</th><th data-type=\"number\">time (ms)</th></tr></thead>"
            "<tbody>\n";
    // Uses the same i + 1 as the loop over the sections below, which is what makes the links reach
    // the right entry.
    for (size_t i = 0; i < entries.size(); ++i) page << tableRow(entries[i], i + 1);
    page << "</tbody></table>\n";
    std::vector<double> sides, margins, residuals;
    for (const ReportEntry& e : entries)
        for (const ReportEntry::Marker& m : e.markers) {
            sides.push_back(m.side);
            margins.push_back(m.margin);
            // Unmeasured residuals are left out, since a -1 would stretch the chart below zero.
            // This chart can therefore count fewer values than the other two.
            if (m.residual >= 0) residuals.push_back(m.residual);
        }
    page << "<h2>Over the run</h2>\n<div class=\"charts\">" << histogram("marker sides", sides, "px")
         << histogram("margins", margins, "") << histogram("side-fit residuals", residuals, "px") << "</div>\n";
    page << "<h2>Images</h2>\n<p>Markers in green with their ids; candidates that were read and refused in red, "
            "numbered as in the list below each picture. Outlines that were never read (too small, not four "
            "straight sides) are not shown.</p>\n";
    for (size_t i = 0; i < entries.size(); ++i) page << entrySection(entries[i], i + 1);
    // The script runs as soon as it is read and looks up the inputs table at once, so it has to
    // come after the table.
    page << "<script>" << kScript << "</script>\n</body></html>\n";
    return page.str();
}

// Formats with a set number of decimals: 7.142 with 1 gives "7.1". Text beyond 63 characters is
// cut off. The decimal sign follows the C locale, and the SVG coordinates need a point, so the
// program has to keep a numeric locale that uses one.
std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

}  // namespace velmo_cli
