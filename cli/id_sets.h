// Named sets of marker ids for --ids, and the one place that asks the
// library for the sets of ids that lie apart by a number of cells.
#ifndef VELMO_CLI_ID_SETS_H
#define VELMO_CLI_ID_SETS_H

#include <string>
#include <vector>

namespace velmo_cli {

/// The mirror-safe ids whose codes differ pairwise in at least `distance`
/// cells (from their own turns and every mirror image too), sorted:
/// velmo::separatedIds.
std::vector<int> separatedIdSet(int distance);

/// The ids of an --ids value: "all" (empty: every id), "separated3",
/// "separated5", or a list like "3,7,100-199". Throws
/// velmo_tools::UsageError for a bad list.
std::vector<int> parseIdSelection(const std::string& text);

/// Every id of 0 to 1023 whose code neither repeats under a turn nor is its
/// own mirror image (all but velmo::turnAmbiguousIds and
/// velmo::mirrorAmbiguousIds), sorted: what "all" draws from.
std::vector<int> unambiguousIds();

/// The ids of `ids` that are neither turn- nor mirror-ambiguous, in order:
/// what a named set draws from.
std::vector<int> unambiguousIds(const std::vector<int>& ids);

/// Throws velmo_tools::UsageError for the first of `ids` whose code repeats
/// under a turn, saying why it is refused and that --allow-turn-ambiguous
/// prints it anyway; `what` names where the id was given ("" or "--ids: ").
void refuseTurnAmbiguous(const std::vector<int>& ids, const std::string& what);

/// As refuseTurnAmbiguous, for the first of `ids` whose code is its own
/// mirror image (velmo::isMirrorAmbiguous), naming --allow-mirror-ambiguous.
void refuseMirrorAmbiguous(const std::vector<int>& ids, const std::string& what);

}  // namespace velmo_cli

#endif
