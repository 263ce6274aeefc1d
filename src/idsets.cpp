#include "idsets.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "detail/codebook.h"
#include "detail/errors.h"
#include "velmofidmarkers.h"

namespace velmo {
namespace detail {

CellBits codeBits(int id) {
    const cv::Mat bits = FiducidalMarkers::getMarkerMat(id);
    return cellBitsOf(bits);
}

CellBits turnClockwise(CellBits bits) {
    // Element (i, j) of the turned matrix is element (4 - j, i) of the original.
    CellBits out = 0;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            if (bits >> (5 * (4 - j) + i) & 1u) out |= 1u << (5 * i + j);
    return out;
}

CellBits cellBitsOf(const cv::Mat& cells) {
    if (cells.type() != CV_8UC1 || cells.rows != cells.cols || (cells.rows != 5 && cells.rows != 7))
        VELMO_THROW(cv::Error::StsBadArg, "cells must be a 5 x 5 or 7 x 7 CV_8UC1 matrix", "velmo::detail::cellBitsOf");
    const int offset = cells.rows == 7 ? 1 : 0;
    CellBits bits = 0;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            if (cells.at<uchar>(y + offset, x + offset)) bits |= 1u << (5 * y + x);
    return bits;
}

namespace {

// Bits set in a ^ b, counted by halving sums (no popcount instruction is assumed).
int cellsApart(CellBits a, CellBits b) {
    uint32_t v = a ^ b;
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return static_cast<int>((((v + (v >> 4)) & 0x0f0f0f0fu) * 0x01010101u) >> 24);
}

// Code of every id in its four turns, computed once.
const std::array<std::array<CellBits, 4>, 1024>& turnedCodes() {
    static const auto table = [] {
        std::array<std::array<CellBits, 4>, 1024> t{};
        for (int id = 0; id < 1024; ++id) {
            t[id][0] = codeBits(id);
            for (int r = 1; r < 4; ++r) t[id][r] = turnClockwise(t[id][r - 1]);
        }
        return t;
    }();
    return table;
}

// Fewest differing cells between id a and any turn of id b.
int pairDistance(int a, int b) {
    const auto& codes = turnedCodes();
    int best = 25;
    for (int r = 0; r < 4; ++r) best = std::min(best, cellsApart(codes[a][0], codes[b][r]));
    return best;
}

// Fewest differing cells between an id and its own quarter and half turns.
int selfDistance(int id) {
    const auto& codes = turnedCodes();
    int best = 25;
    for (int r = 1; r < 4; ++r) best = std::min(best, cellsApart(codes[id][0], codes[id][r]));
    return best;
}

[[noreturn]] void badIds(const std::string& message) {
    VELMO_THROW(cv::Error::StsBadArg, message, "velmo::idSetDistance");
}

}  // namespace

Codebook::Codebook(const std::vector<int>& ids) : ids_(ids), separation_(idSetDistance(ids)) {
    const auto& codes = turnedCodes();
    codes_.reserve(ids_.size());
    for (int id : ids_) codes_.push_back(codes[id][0]);
    // A read that matches code i turned r times turns back onto it in
    // (4 - r) % 4 quarter turns.
    exact_.reserve(4 * codes_.size());
    for (size_t i = 0; i < codes_.size(); ++i) {
        CellBits read = codes_[i];
        for (int turns = 0; turns < 4; ++turns, read = turnClockwise(read))
            exact_.push_back({read, static_cast<int>(i), (4 - turns) % 4});
    }
    std::sort(exact_.begin(), exact_.end(), [](const ExactMatch& a, const ExactMatch& b) {
        return a.read != b.read ? a.read < b.read : a.index != b.index ? a.index < b.index : a.rotations < b.rotations;
    });
}

const Codebook& Codebook::separated(int distance) {
    static std::mutex mutex;
    static std::map<int, Codebook> books;
    const std::vector<int>& ids = separatedIds(distance);  // validates distance
    std::lock_guard<std::mutex> lock(mutex);
    auto it = books.find(distance);
    if (it == books.end()) it = books.emplace(distance, Codebook(ids)).first;
    return it->second;  // map nodes never move
}

bool Codebook::hasCodeNear(CellBits read, CellBits flippable) const {
    auto listed = [&](CellBits bits) {
        return std::binary_search(exact_.begin(), exact_.end(), ExactMatch{bits, 0, 0},
                                  [](const ExactMatch& a, const ExactMatch& b) { return a.read < b.read; });
    };
    if (listed(read)) return true;
    for (int cell = 0; cell < 25; ++cell)
        if ((flippable >> cell & 1u) && listed(read ^ (CellBits(1) << cell))) return true;
    return false;
}

CodeMatch Codebook::decode(CellBits read, int maxCorrected) const {
    const int allowed = std::min(std::max(maxCorrected, 0), correctable());
    CodeMatch best;
    // The first exact match of the search below, found directly: the search
    // returns at the first exact one, and most reads correct nothing.
    const auto exact = std::lower_bound(exact_.begin(), exact_.end(), read,
                                        [](const ExactMatch& m, CellBits bits) { return m.read < bits; });
    if (exact != exact_.end() && exact->read == read) return {ids_[exact->index], exact->rotations, 0, 0};
    if (allowed == 0) return best;
    CellBits turned[4];
    turned[0] = read;
    for (int r = 1; r < 4; ++r) turned[r] = turnClockwise(turned[r - 1]);
    int bestCells = allowed + 1;
    for (size_t i = 0; i < codes_.size(); ++i)
        for (int r = 0; r < 4; ++r) {
            const int cells = cellsApart(turned[r], codes_[i]);
            if (cells < bestCells) {
                bestCells = cells;
                // Back to the read's own orientation: the differing cells turned
                // the remaining 4 - r quarter turns.
                CellBits wrong = turned[r] ^ codes_[i];
                for (int k = r; k % 4 != 0; ++k) wrong = turnClockwise(wrong);
                best = {ids_[i], r, cells, wrong};
                if (cells == 0) return best;
            }
        }
    return best;
}

}  // namespace detail

namespace {

// Conflict graph of the ids that keep `distance` from their own turns: an
// edge joins two ids closer than `distance` in some relative rotation.
struct ConflictGraph {
    std::vector<int> ids;                    // vertices, ascending
    std::vector<std::vector<int>> adjacent;  // vertex indices
    std::vector<std::vector<bool>> conflict;
};

ConflictGraph conflictGraph(int distance) {
    ConflictGraph g;
    for (int id = 0; id < 1023; ++id)  // 1023 repeats itself after a half turn
        if (detail::selfDistance(id) >= distance) g.ids.push_back(id);
    const size_t n = g.ids.size();
    g.adjacent.assign(n, {});
    g.conflict.assign(n, std::vector<bool>(n, false));
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b)
            if (detail::pairDistance(g.ids[a], g.ids[b]) < distance) {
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

std::vector<int> searchSeparated(int distance) {
    const ConflictGraph g = conflictGraph(distance);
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

const std::vector<int>& separatedIds(int distance) {
    if (distance < 1 || distance > 25)
        VELMO_THROW(cv::Error::StsOutOfRange,
                    "separated id sets exist for distances 1 to 25, got " + std::to_string(distance),
                    "velmo::separatedIds");
    static std::mutex mutex;
    static std::map<int, std::vector<int>> sets;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sets.find(distance);
    if (it == sets.end()) it = sets.emplace(distance, searchSeparated(distance)).first;
    return it->second;
}

int idSetDistance(const std::vector<int>& ids) {
    std::vector<bool> seen(1024, false);
    for (int id : ids) {
        if (id < 0 || id > 1023) detail::badIds("id " + std::to_string(id) + " is outside 0 to 1023");
        if (seen[id]) detail::badIds("id " + std::to_string(id) + " is listed twice");
        seen[id] = true;
    }
    int best = 26;
    for (size_t a = 0; a < ids.size(); ++a) {
        best = std::min(best, detail::selfDistance(ids[a]));
        for (size_t b = a + 1; b < ids.size(); ++b) best = std::min(best, detail::pairDistance(ids[a], ids[b]));
    }
    return best;
}

}  // namespace velmo
