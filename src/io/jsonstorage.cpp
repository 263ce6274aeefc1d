/*
 * Turns JSON text into the Node tree that the storage readers share. parseJson has nlohmann::json
 * build its own tree under a depth limit and insists on an object at the top; jsonValue then
 * copies that tree recursively into Nodes. Failures that these functions detect are thrown as
 * FileError.
 */
#include "io/storageformats.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmo {
namespace storage {

namespace {

// ---------------------------------------------------------------------------
// JSON (nlohmann::json)
// ---------------------------------------------------------------------------

Node jsonValue(const nlohmann::json& v, int depth) {
    if (depth > kMaxDepth) throw FileError("nested too deeply");
    Node n;
    if (v.is_number_integer()) {
        // Unsigned values are compared as unsigned, because one above the range of long long would
        // change its value in the signed comparison.
        const bool fits = v.is_number_unsigned()
                              ? v.get<unsigned long long>() <= static_cast<unsigned long long>(INT_MAX)
                              : v.get<long long>() >= INT_MIN && v.get<long long>() <= INT_MAX;
        // An integer beyond int is kept as its digits, as scalarFromToken does: 3000000000 becomes
        // the text "3000000000".
        if (!fits) return stringNode(v.dump());
        n.kind = Node::Int;
        n.integer = static_cast<int>(v.get<long long>());
    } else if (v.is_number_float()) {
        n.kind = Node::Real;
        n.real = v.get<double>();
    } else if (v.is_string()) {
        n = stringNode(v.get<std::string>());
    } else if (v.is_array() || v.is_object()) {
        n.kind = v.is_array() ? Node::Seq : Node::Map;
        // Sequence items get an empty key, so both kinds share one list of pairs.
        for (auto it = v.begin(); it != v.end(); ++it)
            n.items.emplace_back(v.is_object() ? it.key() : std::string(), jsonValue(*it, depth + 1));
    }
    return n;
}

}  // namespace

Node parseJson(const std::string& text) {
    // The depth is checked while parsing, so that a deep nest is refused
    // before any tree of it exists.
    bool tooDeep = false;
    // Once tooDeep is set, each later call returns false too, so the parser discards what follows.
    const nlohmann::json::parser_callback_t limit = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kMaxDepth) tooDeep = true;
        return !tooDeep;
    };
    // cv::FileStorage writes comments as // lines, which JSON does not have.
    const nlohmann::json v = nlohmann::json::parse(text, limit, false, true);
    // Tested before is_discarded, since a refused nest may also arrive as a discarded value and
    // would get the vaguer message.
    if (tooDeep) throw FileError("nested too deeply");
    if (v.is_discarded() || !v.is_object()) throw FileError("invalid JSON or no object at the top");
    return jsonValue(v, 0);
}

}  // namespace storage
}  // namespace velmo
