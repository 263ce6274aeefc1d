/*
 * Builds JSON Schemas as ordered JSON values and returns one of them as compact text, picked by
 * name. Two helpers do the shaping: object() turns a field list into a schema that requires each
 * listed field, and array() wraps an item schema. The small geometry, time and colour schemas are
 * made from them and nested by value inside the message schemas. recordingSchema() finds a builder
 * in a table, runs it and dumps the result, so nothing is cached between calls. Insertion order is
 * kept, which makes the text of a given schema the same each time.
 */
#include "recording_schemas.h"

#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "records.h"

namespace velmo_cli {

namespace {

using Json = nlohmann::ordered_json;
using Fields = std::vector<std::pair<std::string, Json>>;

// These shared constants are filled in during static initialisation, and the builders copy them,
// so a builder must not run from another file's static initialiser.
const Json kNumber = {{"type", "number"}};
const Json kString = {{"type", "string"}};
// Only the lower bound is checked: 0 is valid, -1 is not.
const Json kCount = {{"type", "integer"}, {"minimum", 0}};

// An object whose fields are all required.
Json object(const Fields& fields, const std::string& title = "") {
    // Started as an explicit object and array, so that an empty field list would give {} and []
    // instead of null. A caller that wants an optional field adds it to "properties" afterwards,
    // which leaves "required" as it was built here.
    Json properties = Json::object(), required = Json::array();
    for (const auto& [name, schema] : fields) {
        properties[name] = schema;
        required.push_back(name);
    }
    Json o;
    if (!title.empty()) o["title"] = title;
    o["type"] = "object";
    o["properties"] = properties;
    o["required"] = required;
    return o;
}

// A negative `exactly` leaves the length open. With 9, both limits become 9 and other lengths
// fail; 0 is a real limit too and would admit the empty array alone.
Json array(const Json& items, int exactly = -1) {
    Json a = {{"type", "array"}, {"items", items}};
    if (exactly >= 0) {
        a["minItems"] = exactly;
        a["maxItems"] = exactly;
    }
    return a;
}

// The nanoseconds stop one short of a full second, so 1.5 s is sec 1 with nsec 500000000, and a
// carry has to go into sec.
Json time() {
    return object({{"sec", kCount}, {"nsec", {{"type", "integer"}, {"minimum", 0}, {"maximum", 999999999}}}});
}
Json point2() { return object({{"x", kNumber}, {"y", kNumber}}, "foxglove.Point2"); }
Json vector3() { return object({{"x", kNumber}, {"y", kNumber}, {"z", kNumber}}, "foxglove.Vector3"); }
Json quaternion() {
    return object({{"x", kNumber}, {"y", kNumber}, {"z", kNumber}, {"w", kNumber}}, "foxglove.Quaternion");
}
Json color() { return object({{"r", kNumber}, {"g", kNumber}, {"b", kNumber}, {"a", kNumber}}, "foxglove.Color"); }

// All three lists are required, so a message without circles still has to carry an empty "circles"
// array to be valid.
Json imageAnnotations() {
    const Json circle = object({{"timestamp", time()},
                                {"position", point2()},
                                {"diameter", kNumber},
                                {"thickness", kNumber},
                                {"fill_color", color()},
                                {"outline_color", color()}},
                               "foxglove.CircleAnnotation");
    // A validator checks the range of the number alone; the meaning of each value stands in the
    // description for readers.
    Json pointsType = {{"type", "integer"},
                       {"minimum", 0},
                       {"maximum", 4},
                       {"description", "0 unknown, 1 points, 2 line loop, 3 line strip, 4 line list"}};
    const Json points = object({{"timestamp", time()},
                                {"type", pointsType},
                                {"points", array(point2())},
                                {"outline_color", color()},
                                {"outline_colors", array(color())},
                                {"fill_color", color()},
                                {"thickness", kNumber}},
                               "foxglove.PointsAnnotation");
    const Json text = object({{"timestamp", time()},
                              {"position", point2()},
                              {"text", kString},
                              {"font_size", kNumber},
                              {"text_color", color()},
                              {"background_color", color()}},
                             "foxglove.TextAnnotation");
    return object({{"circles", array(circle)}, {"points", array(points)}, {"texts", array(text)}},
                  "foxglove.ImageAnnotations");
}

Json frameTransforms() {
    const Json transform = object({{"timestamp", time()},
                                   {"parent_frame_id", kString},
                                   {"child_frame_id", kString},
                                   {"translation", vector3()},
                                   {"rotation", quaternion()}},
                                  "foxglove.FrameTransform");
    return object({{"transforms", array(transform)}}, "foxglove.FrameTransforms");
}

// The timestamp and frame_id apply to the whole list, so poses of different times or frames need
// separate messages.
Json posesInFrame() {
    const Json pose = object({{"position", vector3()}, {"orientation", quaternion()}}, "foxglove.Pose");
    return object({{"timestamp", time()}, {"frame_id", kString}, {"poses", array(pose)}}, "foxglove.PosesInFrame");
}

// K and R are 3x3 matrices and P is 3x4, each written as one flat list, hence 9, 9 and 12 numbers.
// D has no fixed length because the number of coefficients depends on the distortion model.
Json cameraCalibration() {
    return object({{"timestamp", time()},
                   {"frame_id", kString},
                   {"width", kCount},
                   {"height", kCount},
                   {"distortion_model", kString},
                   {"D", array(kNumber)},
                   {"K", array(kNumber, 9)},
                   {"R", array(kNumber, 9)},
                   {"P", array(kNumber, 12)}},
                  "foxglove.CameraCalibration");
}

// JSON has no byte type, so the image travels as a base64 string; contentEncoding tells the reader
// to decode it.
Json compressedImage() {
    return object({{"timestamp", time()},
                   {"frame_id", kString},
                   {"data", {{"type", "string"}, {"contentEncoding", "base64"}}},
                   {"format", kString}},
                  "foxglove.CompressedImage");
}

// The JSON Lines record: a frame's markers (with poses when a camera and a
// marker size are given, and the board's pose), or the error of an input.
Json detections() {
    const Json vec3 = array(kNumber, 3);
    const Json solution = object({{"rvec", vec3}, {"tvec", vec3}, {"error", kNumber}});
    // A copy, so the fields added below reach `pose` alone. The nested "alternative" keeps just
    // rvec, tvec and error and cannot nest further.
    Json pose = solution;
    pose["properties"]["alternative"] = solution;
    // Added within schema 1: present in every pose from this version of the tool on.
    const Json covariance = array(array(kNumber, 6), 6);
    // Not in "required", so that schema 1 records written without it stay valid.
    pose["properties"]["covariance"] = covariance;
    // With --track: a tracked pose says whether it switched solution.
    pose["properties"]["switched"] = {{"type", "boolean"}};
    Json marker = object({{"id", kCount}, {"corners", array(array(kNumber, 2), 4)}, {"margin", kNumber}});
    marker["properties"]["pose"] = pose;
    // With edge corners: how far the edge points lie from the fitted sides.
    marker["properties"]["side_residual"] = kNumber;
    // With --track: the marker's track, its age and how it was found.
    marker["properties"]["track"] = kCount;
    marker["properties"]["age"] = kCount;
    // The two strings have to match what markerJson() writes for a tracked marker.
    marker["properties"]["found_by"] = {{"type", "string"}, {"enum", {"full_search", "near_prediction"}}};
    Json board = object({{"rvec", vec3}, {"tvec", vec3}, {"error", kNumber}, {"markers", kCount}});
    board["properties"]["covariance"] = covariance;
    // "time" must be present but may be null, which is what jsonFields() writes when a record has
    // no time.
    Json found = object({{"source", kString},
                         {"frame", kCount},
                         {"time", {{"type", {"number", "null"}}}},
                         {"width", kCount},
                         {"height", kCount},
                         {"markers", array(marker)}});
    found["properties"]["board"] = board;
    // Closes the top level of the record: a new key written by jsonFields() fails validation until
    // it is listed here. The marker, pose and board objects stay open to extra keys.
    found["additionalProperties"] = false;
    Json failed = object({{"source", kString}, {"error", kString}});
    // Optional, because jsonFields() gives the frame of a failed input only when the record has a
    // time.
    failed["properties"]["frame"] = kCount;
    failed["additionalProperties"] = false;
    // oneOf needs exactly one match. A record with source, frame and error fits `failed` alone,
    // since `found` requires markers and admits no error; one with both error and width fits
    // neither.
    return {{"title", "velmo.Detections"},
            {"description", "One record of velmo detect's JSON Lines output, record schema " +
                                std::to_string(kRecordSchemaVersion) +
                                ": the markers of an image or frame, or "
                                "the error of an input"},
            {"$comment", "record schema " + std::to_string(kRecordSchemaVersion)},
            {"oneOf", {found, failed}}};
}

}  // namespace

// The table holds function pointers, so a schema is built only when asked for. Each key equals the
// title its builder sets, and the two have to change together.
std::string recordingSchema(const std::string& name) {
    static const std::map<std::string, Json (*)()> kSchemas = {
        {"foxglove.ImageAnnotations", imageAnnotations}, {"foxglove.FrameTransforms", frameTransforms},
        {"foxglove.PosesInFrame", posesInFrame},         {"foxglove.CameraCalibration", cameraCalibration},
        {"foxglove.CompressedImage", compressedImage},   {"velmo.Detections", detections}};
    return kSchemas.at(name)().dump();
}

}  // namespace velmo_cli
