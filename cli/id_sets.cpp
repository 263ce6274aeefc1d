#include "id_sets.h"

#include <sstream>

#include "idsets.h"
#include "printing.h"

namespace velmo_cli {

namespace {

// "3,7,100-199": ids and ranges, each id 0 to 1023.
std::vector<int> parseIdList(const std::string& text) {
    std::vector<int> ids;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const size_t dash = item.find('-', 1);
        const int first = velmo_tools::parseInt(item.substr(0, dash), "id", 0, 1023);
        const int last = dash == std::string::npos ? first : velmo_tools::parseInt(item.substr(dash + 1), "id", 0, 1023);
        if (last < first) throw velmo_tools::UsageError("id range " + item + " runs backwards");
        for (int id = first; id <= last; ++id) ids.push_back(id);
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
