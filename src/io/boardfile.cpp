/*
 * Reads a board layout in two stages: storage::readFile gives a node tree, then layoutOf and
 * markerOf check that tree and copy it into plain structs. The checks throw storage::FileError
 * holding only the reason; readBoardFile adds the path and turns it into a cv::Exception through
 * fail.
 */
#include "io/boardfile.h"

#include "support/errors.h"
#include "io/storagefile.h"

namespace velmo {
namespace detail {

namespace {

constexpr const char* kFunction = "BoardConfiguration::readFromFile";

[[noreturn]] void fail(const std::string& message) { VELMO_THROW(cv::Error::StsError, message, kFunction); }

// A present sequence; XML stores an empty one as an empty element, which
// reads back as a present node of no type.
bool isSequence(const storage::Node* n) {
    // A null node gives false, so the result of find can be passed without a separate test for a
    // missing key.
    return n && (n->kind == storage::Node::Seq || n->kind == storage::Node::None);
}

BoardFileMarker markerOf(const storage::Node& m, const std::string& where) {
    const storage::Node* id = m.find("id");
    if (!id || id->kind != storage::Node::Int) throw storage::FileError(where + " has no integer id");
    BoardFileMarker info{id->integer, {}};
    const storage::Node* corners = m.find("corners");
    if (!isSequence(corners)) throw storage::FileError(where + " has no corners sequence");
    for (const auto& item : corners->items) {
        const storage::Node& c = item.second;
        // The item count is tested before the three elements are indexed; short-circuiting keeps a
        // shorter sequence from being read past its end.
        if (c.kind != storage::Node::Seq || c.items.size() != 3 || !c.items[0].second.isNumber() ||
            !c.items[1].second.isNumber() || !c.items[2].second.isNumber())
            throw storage::FileError(where + " has a corner that is not three numbers");
        info.corners.emplace_back(static_cast<float>(c.items[0].second.number()),
                                  static_cast<float>(c.items[1].second.number()),
                                  static_cast<float>(c.items[2].second.number()));
    }
    return info;
}

BoardFile layoutOf(const storage::Node& root) {
    const storage::Node* type = root.find("mInfoType");
    if (!type || type->kind != storage::Node::Int) throw storage::FileError("no integer mInfoType");
    const int unit = type->integer;
    if (unit != -1 && unit != 0 && unit != 1)
        throw storage::FileError("mInfoType " + std::to_string(unit) + " is not -1, 0 or 1");
    const storage::Node* markers = root.find("markers");
    if (!isSequence(markers)) throw storage::FileError("no markers sequence");
    BoardFile layout{unit, {}};
    for (const auto& item : markers->items)
        layout.markers.push_back(markerOf(item.second, "marker " + std::to_string(layout.markers.size())));
    return layout;
}

}  // namespace

BoardFile readBoardFile(const std::string& path) {
    storage::Presence presence;
    storage::Node root;
    // Handlers are tried in order, so the specific one for files that cannot be opened stands
    // before the general one.
    try {
        root = storage::readFile(path, presence);
    } catch (const storage::OpenError& e) {
        fail("cannot open board file '" + path + "': " + e.what());
    } catch (const storage::FileError& e) {
        fail("malformed board file '" + path + "': " + e.what());
    }
    // readFile may also return normally with Absent set, so this is tested before the root is
    // examined.
    if (presence == storage::Presence::Absent) fail("cannot open board file '" + path + "'");
    try {
        return layoutOf(root);
    } catch (const storage::FileError& e) {
        fail("malformed board file '" + path + "': " + e.what());
    }
}

}  // namespace detail
}  // namespace velmo
