#include "codes/idsets.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "codes/codebook.h"
#include "support/errors.h"

namespace velmo {
namespace detail {

namespace {

[[noreturn]] void badIds(const std::string& message) {
    VELMO_THROW(cv::Error::StsBadArg, message, "velmo::idSetDistance");
}

// Conflict graph of the ids that keep `distance` from their own turns: an
// edge joins two ids closer than `distance` in some relative rotation.
struct ConflictGraph {
    std::vector<int> ids;                    // vertices, ascending
    std::vector<std::vector<int>> adjacent;  // vertex indices
    std::vector<std::vector<bool>> conflict;
};

// Mirror-safe: an id also keeps `distance` from every turn of its own
// mirror image, and two ids conflict also when one is near a mirror image
// of the other (a relation that is symmetric).
bool keepsDistance(int id, int distance, bool mirrorSafe) {
    return selfDistance(id) >= distance && (!mirrorSafe || mirrorDistance(id, id) >= distance);
}

bool conflicting(int a, int b, int distance, bool mirrorSafe) {
    return pairDistance(a, b) < distance || (mirrorSafe && mirrorDistance(a, b) < distance);
}

ConflictGraph conflictGraph(int distance, bool mirrorSafe) {
    ConflictGraph g;
    for (int id = 0; id < 1023; ++id)  // 1023 repeats itself after a half turn
        if (keepsDistance(id, distance, mirrorSafe)) g.ids.push_back(id);
    const size_t n = g.ids.size();
    g.adjacent.assign(n, {});
    g.conflict.assign(n, std::vector<bool>(n, false));
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b)
            if (conflicting(g.ids[a], g.ids[b], distance, mirrorSafe)) {
                g.adjacent[a].push_back(static_cast<int>(b));
                g.adjacent[b].push_back(static_cast<int>(a));
                g.conflict[a][b] = g.conflict[b][a] = true;
            }
    return g;
}

// Takes, while any vertex is free, the free vertex with the fewest free
// neighbours (the lowest on a tie), and removes its neighbours.
std::vector<bool> minDegreeGreedy(const ConflictGraph& g) {
    const size_t n = g.ids.size();
    std::vector<bool> chosen(n, false), free(n, true);
    std::vector<int> degree(n);
    for (size_t v = 0; v < n; ++v) degree[v] = static_cast<int>(g.adjacent[v].size());
    auto drop = [&](int v) {
        free[v] = false;
        for (int w : g.adjacent[v]) --degree[w];
    };
    for (;;) {
        int best = -1;
        for (size_t v = 0; v < n; ++v)
            if (free[v] && (best < 0 || degree[v] < degree[best])) best = static_cast<int>(v);
        if (best < 0) break;
        chosen[best] = true;
        drop(best);
        for (int w : g.adjacent[best])
            if (free[w]) drop(w);
    }
    return chosen;
}

// One exchange that grows the set: a vertex outside it with no chosen
// neighbour joins, or one chosen vertex leaves for two non-conflicting
// vertices whose only chosen neighbour it is. False when none exists.
bool improveOnce(const ConflictGraph& g, std::vector<bool>& chosen) {
    const size_t n = g.ids.size();
    std::vector<int> chosenNeighbours(n, 0), onlyNeighbour(n, -1);
    for (size_t v = 0; v < n; ++v)
        for (int w : g.adjacent[v])
            if (chosen[w]) {
                ++chosenNeighbours[v];
                onlyNeighbour[v] = w;
            }
    for (size_t v = 0; v < n; ++v)
        if (!chosen[v] && chosenNeighbours[v] == 0) {
            chosen[v] = true;
            return true;
        }
    for (size_t x = 0; x < n; ++x) {
        if (!chosen[x]) continue;
        std::vector<int> tight;
        for (int w : g.adjacent[x])
            if (chosenNeighbours[w] == 1 && onlyNeighbour[w] == static_cast<int>(x)) tight.push_back(w);
        for (size_t i = 0; i < tight.size(); ++i)
            for (size_t j = i + 1; j < tight.size(); ++j)
                if (!g.conflict[tight[i]][tight[j]]) {
                    chosen[x] = false;
                    chosen[tight[i]] = chosen[tight[j]] = true;
                    return true;
                }
    }
    return false;
}

std::vector<int> searchSeparated(int distance, bool mirrorSafe) {
    const ConflictGraph g = conflictGraph(distance, mirrorSafe);
    std::vector<bool> chosen = minDegreeGreedy(g);
    // Each exchange adds one id, so this ends after at most 1023 rounds.
    while (improveOnce(g, chosen)) {
    }
    std::vector<int> ids;
    for (size_t v = 0; v < g.ids.size(); ++v)
        if (chosen[v]) ids.push_back(g.ids[v]);
    return ids;
}

}  // namespace

const std::vector<int>& separatedIdSet(int distance, bool mirrorSafe) {
    if (distance < 1 || distance > 25)
        VELMO_THROW(cv::Error::StsOutOfRange,
                    "separated id sets exist for distances 1 to 25, got " + std::to_string(distance),
                    "velmo::separatedIds");
    static std::mutex mutex;
    static std::map<std::pair<int, bool>, std::vector<int>> sets;
    std::lock_guard<std::mutex> lock(mutex);
    const std::pair<int, bool> key(distance, mirrorSafe);
    auto it = sets.find(key);
    if (it == sets.end()) it = sets.emplace(key, searchSeparated(distance, mirrorSafe)).first;
    return it->second;
}

int idSetMirrorDistance(const std::vector<int>& ids) {
    idSetDistance(ids);  // the same checks of the ids
    int best = 26;
    for (size_t a = 0; a < ids.size(); ++a)
        for (size_t b = a; b < ids.size(); ++b) best = std::min(best, mirrorDistance(ids[a], ids[b]));
    return best;
}

int idSetDistance(const std::vector<int>& ids) {
    std::vector<bool> seen(1024, false);
    for (int id : ids) {
        if (id < 0 || id > 1023) badIds("id " + std::to_string(id) + " is outside 0 to 1023");
        if (seen[id]) badIds("id " + std::to_string(id) + " is listed twice");
        seen[id] = true;
    }
    int best = 26;
    for (size_t a = 0; a < ids.size(); ++a) {
        best = std::min(best, selfDistance(ids[a]));
        for (size_t b = a + 1; b < ids.size(); ++b) best = std::min(best, pairDistance(ids[a], ids[b]));
    }
    return best;
}

}  // namespace detail
}  // namespace velmo
