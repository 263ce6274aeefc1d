#include "records.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace velmo_cli {

namespace {

using Json = nlohmann::ordered_json;

// The shortest decimal that reads back as `v`.
std::string shortestText(float v) {
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

// The double nearest to the shortest decimal that reads back as `v`: written
// by the JSON library as that decimal ("60.944942", not 60.944942474365234),
// and parsed and narrowed to float it is `v` again.
double shortest(float v) { return std::strtod(shortestText(v).c_str(), nullptr); }

Json markerJson(const velmo::Detection& d, const std::optional<MarkerPose>& pose, const velmo::TrackedMarker* tracked) {
    Json corners = Json::array();
    for (const cv::Point2f& c : d.corners) corners.push_back({shortest(c.x), shortest(c.y)});
    Json j = {{"id", d.id}, {"corners", corners}, {"margin", d.margin}};
    // Measured with edge corners only: a 0 would read as perfectly straight sides.
    if (d.sideResidual > 0) j["side_residual"] = d.sideResidual;
    if (tracked) {
        j["track"] = tracked->track;
        j["age"] = tracked->age;
        j["found_by"] = tracked->foundBy == velmo::FoundBy::FullSearch ? "full_search" : "near_prediction";
    }
    if (pose) j["pose"] = PoseAdapter::markerPoseJson(*pose);
    return j;
}

// A CSV field, quoted when it holds a separator, a quote or a line break.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char ch : text) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return quoted + "\"";
}

// The length of the well-formed UTF-8 sequence at `at`, or 0.
size_t utf8Length(const std::string& text, size_t at) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char first = byte(0);
    if (first < 0x80) return 1;
    const size_t length = first >= 0xC2 && first <= 0xDF   ? 2
                          : first >= 0xE0 && first <= 0xEF ? 3
                          : first >= 0xF0 && first <= 0xF4 ? 4
                                                           : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((byte(k) & 0xC0) != 0x80) return 0;
    // Overlong forms, UTF-16 surrogates and code points beyond U+10FFFF.
    if ((first == 0xE0 && byte(1) < 0xA0) || (first == 0xED && byte(1) >= 0xA0) || (first == 0xF0 && byte(1) < 0x90) ||
        (first == 0xF4 && byte(1) >= 0x90))
        return 0;
    return length;
}

}  // namespace

std::string jsonSourceText(const std::string& source) {
    std::string text = "\"", run;
    const auto endRun = [&] {
        const std::string quoted = Json(run).dump();
        text += quoted.substr(1, quoted.size() - 2);
        run.clear();
    };
    for (size_t at = 0; at < source.size();) {
        const size_t length = utf8Length(source, at);
        if (length > 0) {
            run += source.substr(at, length);
            at += length;
            continue;
        }
        endRun();
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\udc%02x", static_cast<unsigned char>(source[at++]));
        text += escape;
    }
    endRun();
    return text + "\"";
}

namespace {

// Every field but `source`, as a JSON object.
std::string jsonFields(const FrameRecord& r) {
    Json j;
    if (!r.error.empty()) {
        if (r.time) j["frame"] = r.frame;  // a frame of a video or camera
        j["error"] = r.error;
        return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    }
    j["frame"] = r.frame;
    j["time"] = r.time ? Json(*r.time) : Json(nullptr);
    j["width"] = r.size.width;
    j["height"] = r.size.height;
    Json markers = Json::array();
    for (size_t i = 0; i < r.markers.size(); ++i)
        markers.push_back(markerJson(r.markers[i], i < r.poses.markers.size() ? r.poses.markers[i] : std::nullopt,
                                     i < r.tracks.size() ? &r.tracks[i] : nullptr));
    j["markers"] = markers;
    if (r.poses.board) j["board"] = PoseAdapter::boardPoseJson(*r.poses.board);
    // Messages may quote paths that are not UTF-8; undecodable bytes become U+FFFD there.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string jsonLine(const FrameRecord& r) {
    // `source` first, written by jsonSourceText; the rest by the JSON library.
    const std::string rest = jsonFields(r);
    return "{\"source\":" + jsonSourceText(r.source) + "," + rest.substr(1);
}

std::string csvHeader(bool poseColumns) {
    std::string header = "source,frame,id,x0,y0,x1,y1,x2,y2,x3,y3";
    if (poseColumns)
        for (const std::string& name : PoseAdapter::csvHeader()) header += "," + name;
    return header + "\n";
}

std::string csvRows(const FrameRecord& r, bool poseColumns) {
    if (!r.error.empty()) return "";
    std::string rows;
    for (size_t i = 0; i < r.markers.size(); ++i) {
        const velmo::Detection& d = r.markers[i];
        std::string row = csvField(r.source) + "," + std::to_string(r.frame) + "," + std::to_string(d.id);
        for (const cv::Point2f& c : d.corners) row += "," + shortestText(c.x) + "," + shortestText(c.y);
        if (poseColumns) {
            const std::optional<MarkerPose> pose = i < r.poses.markers.size() ? r.poses.markers[i] : std::nullopt;
            for (const std::string& v : PoseAdapter::csvValues(pose)) row += "," + v;
        }
        rows += row + "\n";
    }
    return rows;
}

}  // namespace velmo_cli
