/*
 * Turns the text of an id selection into a list of ids, and drops or refuses ids whose codes look
 * the same when turned or mirrored. parseIdSelection tries the named sets first and hands any
 * other text to the list parser. The unambiguousIds functions leave ambiguous ids out silently,
 * whereas the refuse functions throw at the first one they meet.
 */
#include "id_sets.h"

#include "idsets.h"
#include "printing.h"

namespace velmo_cli {

namespace {

// "3,7,100-199": ids and ranges, each id 0 to 1023.
std::vector<int> parseIdList(const std::string& text) {
    std::vector<int> ids;
    try {
        ids = velmo_tools::parseIdRanges(text, "");
    } catch (const velmo_tools::UsageError& e) {
        // Rethrown so that the message names the option it came from.
        throw velmo_tools::UsageError(std::string("--ids: ") + e.what());
    }
    // An empty list must not leave this function: parseIdSelection returns one for "all", so an
    // empty selection would be taken for every id.
    if (ids.empty())
        throw velmo_tools::UsageError("--ids must be all, separated3, separated5 or a list like 3,7,100-199, got '" +
                                      text + "'");
    return ids;
}

}  // namespace

std::vector<int> separatedIdSet(int distance) { return velmo::separatedIds(distance); }

// A result of 4 means that only a full turn brings the code back to itself.
bool unambiguous(int id) { return velmo::turnsToRepeat(id) == 4 && !velmo::isMirrorAmbiguous(id); }

std::vector<int> unambiguousIds(const std::vector<int>& ids) {
    std::vector<int> kept;
    for (int id : ids)
        if (unambiguous(id)) kept.push_back(id);
    return kept;
}

std::vector<int> unambiguousIds() {
    std::vector<int> ids;
    for (int id = 0; id < 1024; ++id)
        if (unambiguous(id)) ids.push_back(id);
    return ids;
}

void refuseTurnAmbiguous(const std::vector<int>& ids, const std::string& what) {
    for (int id : ids) {
        const int turns = velmo::turnsToRepeat(id);
        if (turns == 4) continue;
        throw velmo_tools::UsageError(what + "id " + std::to_string(id) + " reads the same after " +
                                      (turns == 2 ? "a half turn" : "a quarter turn") +
                                      ", so its orientation and pose cannot be told; detectors drop it by default "
                                      "(--allow-turn-ambiguous prints it anyway)");
    }
}

void refuseMirrorAmbiguous(const std::vector<int>& ids, const std::string& what) {
    for (int id : ids) {
        if (!velmo::isMirrorAmbiguous(id)) continue;
        throw velmo_tools::UsageError(what + "id " + std::to_string(id) +
                                      " is its own mirror image, so a view of it in a mirror or a selfie camera "
                                      "cannot be told apart and its pose may be a reflection; detectors drop it by "
                                      "default (--allow-mirror-ambiguous prints it anyway)");
    }
}

std::vector<int> parseIdSelection(const std::string& text) {
    if (text == "all") return {};
    // Another distance, such as separated4, matches neither name and goes on to the list parser.
    for (int distance : {3, 5})
        if (text == "separated" + std::to_string(distance)) return separatedIdSet(distance);
    return parseIdList(text);
}

}  // namespace velmo_cli
