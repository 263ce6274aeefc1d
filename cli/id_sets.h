// Named sets of marker ids for --ids, and the one place that asks the
// library for the sets of ids that lie apart by a Hamming distance.
#ifndef VELMO_CLI_ID_SETS_H
#define VELMO_CLI_ID_SETS_H

#include <optional>
#include <string>
#include <vector>

namespace velmo_cli {

/// The ids whose codes differ pairwise in at least `distance` cells, when
/// this build of the library provides them; nothing otherwise.
std::optional<std::vector<int>> separatedIdSet(int distance);

/// The ids of an --ids value: "all" (empty: every id), "separated3",
/// "separated5", or a list like "3,7,100-199". Throws
/// velmo_tools::UsageError for a bad list, std::runtime_error when a named
/// set is not available in this build.
std::vector<int> parseIdSelection(const std::string& text);

}  // namespace velmo_cli

#endif
