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
        throw velmo_tools::UsageError(std::string("--ids: ") + e.what());
    }
    if (ids.empty())
        throw velmo_tools::UsageError("--ids must be all, separated3, separated5 or a list like 3,7,100-199, got '" +
                                      text + "'");
    return ids;
}

}  // namespace

std::vector<int> separatedIdSet(int distance) { return velmo::separatedIds(distance); }

std::vector<int> parseIdSelection(const std::string& text) {
    if (text == "all") return {};
    for (int distance : {3, 5})
        if (text == "separated" + std::to_string(distance)) return separatedIdSet(distance);
    return parseIdList(text);
}

}  // namespace velmo_cli
