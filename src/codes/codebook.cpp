/*
 * Packs the 5 x 5 data cells of a marker into 25 bits and matches such reads against a list of
 * ids. The distance functions share one table of the 1024 codes in four turns; the id set search
 * builds on them, and the separation it measures limits how many cells a codebook corrects.
 * Construction prepares sorted tables of the reads that fit a code, or its mirror image, exactly.
 * Decoding consults those first and compares code by code only when correction is allowed.
 */
#include "codes/codebook.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "codes/idsets.h"
#include "codes/markercode.h"
#include "support/errors.h"

namespace velmo {
namespace detail {

// Id 0 has the word 10000 in each row, so its bits are 0x108421: column 0 white, bits 0, 5, 10, 15
// and 20. An id outside 0 to 1023 throws in markerCode.
CellBits codeBits(int id) { return cellBitsOf(markerCode(id)); }

CellBits turnClockwise(CellBits bits) {
    // Element (i, j) of the turned matrix is element (4 - j, i) of the original.
    CellBits out = 0;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            if (bits >> (5 * (4 - j) + i) & 1u) out |= 1u << (5 * i + j);
    return out;
}

CellBits mirrorCells(CellBits bits) {
    CellBits out = 0;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            if (bits >> (5 * y + x) & 1u) out |= 1u << (5 * y + 4 - x);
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
    // The sums grow from pairs to nibbles to bytes, and the multiplication adds the four bytes
    // into the top one. With all 25 cells different the bytes hold 8, 8, 8 and 1, giving 25.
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

}  // namespace

// Turning only b covers each relative rotation, as turning both codes alike leaves the number of
// differing cells unchanged. The ids index the table unchecked, so they must lie in 0 to 1023.
int pairDistance(int a, int b) {
    const auto& codes = turnedCodes();
    int best = 25;
    for (int r = 0; r < 4; ++r) best = std::min(best, cellsApart(codes[a][0], codes[b][r]));
    return best;
}

int selfDistance(int id) {
    const auto& codes = turnedCodes();
    int best = 25;
    // Starts at turn 1, since turn 0 compares the code with itself and would always give 0. Id
    // 1023, with 01110 in every row, gives 0 at the half turn.
    for (int r = 1; r < 4; ++r) best = std::min(best, cellsApart(codes[id][0], codes[id][r]));
    return best;
}

std::vector<Codebook::ExactMatch> Codebook::exactTable(const std::vector<CellBits>& codes) {
    // A read that matches code i turned r times turns back onto it in
    // (4 - r) % 4 quarter turns.
    std::vector<ExactMatch> exact;
    exact.reserve(4 * codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
        CellBits read = codes[i];
        for (int turns = 0; turns < 4; ++turns, read = turnClockwise(read))
            exact.push_back({read, static_cast<int>(i), (4 - turns) % 4});
    }
    // Where symmetric or clashing codes give the same read twice, the lowest index and then the
    // fewest rotations come first, and that is the entry lower_bound finds in match.
    std::sort(exact.begin(), exact.end(), [](const ExactMatch& a, const ExactMatch& b) {
        return a.read != b.read ? a.read < b.read : a.index != b.index ? a.index < b.index : a.rotations < b.rotations;
    });
    return exact;
}

int mirrorDistance(int a, int b) {
    const auto& codes = turnedCodes();
    int best = 25;
    CellBits m = mirrorCells(codes[b][0]);
    for (int r = 0; r < 4; ++r, m = turnClockwise(m)) best = std::min(best, cellsApart(codes[a][0], m));
    return best;
}

// idSetDistance runs in the initialiser list and throws for an id out of range or listed twice, so
// the table lookups in the body stay in bounds.
Codebook::Codebook(const std::vector<int>& ids, MirrorRule mirrors)
    : ids_(ids), separation_(idSetDistance(ids)), mirrors_(mirrors) {
    const auto& codes = turnedCodes();
    codes_.reserve(ids_.size());
    for (int id : ids_) codes_.push_back(codes[id][0]);
    exact_ = exactTable(codes_);
    if (mirrors_ == MirrorRule::Ignore) return;
    for (CellBits code : codes_) mirroredCodes_.push_back(mirrorCells(code));
    mirroredExact_ = exactTable(mirroredCodes_);
    // mirroredExact_ already holds the four turns of each mirrored code, so comparing them with
    // the unturned codes covers every relative rotation.
    for (const ExactMatch& m : mirroredExact_)
        for (CellBits code : codes_) mirrorSeparation_ = std::min(mirrorSeparation_, cellsApart(code, m.read));
}

const Codebook& Codebook::separated(int distance) {
    static std::mutex mutex;
    static std::map<int, Codebook> books;
    const std::vector<int>& ids = separatedIdSet(distance);  // validates distance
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

CodeMatch Codebook::match(const std::vector<ExactMatch>& table, const std::vector<CellBits>& codes, CellBits read,
                          int allowed) const {
    CodeMatch best;
    // The first exact match of the search below, found directly: the search
    // returns at the first exact one, and most reads correct nothing.
    const auto exact = std::lower_bound(table.begin(), table.end(), read,
                                        [](const ExactMatch& m, CellBits bits) { return m.read < bits; });
    if (exact != table.end() && exact->read == read) return {ids_[exact->index], exact->rotations, 0, 0};
    if (allowed == 0) return best;
    CellBits turned[4];
    turned[0] = read;
    for (int r = 1; r < 4; ++r) turned[r] = turnClockwise(turned[r - 1]);
    // One above the limit, so the strict comparison below accepts up to allowed cells and keeps
    // the earliest code on a tie.
    int bestCells = allowed + 1;
    for (size_t i = 0; i < codes.size(); ++i)
        for (int r = 0; r < 4; ++r) {
            const int cells = cellsApart(turned[r], codes[i]);
            if (cells < bestCells) {
                bestCells = cells;
                // Back to the read's own orientation: the differing cells turned
                // the remaining 4 - r quarter turns.
                CellBits wrong = turned[r] ^ codes[i];
                for (int k = r; k % 4 != 0; ++k) wrong = turnClockwise(wrong);
                best = {ids_[i], r, cells, wrong};
                if (cells == 0) return best;
            }
        }
    return best;
}

CodeMatch Codebook::decode(CellBits read, int maxCorrected) const {
    // A negative maxCorrected counts as 0. With a separation of 5 at most (5 - 1) / 2 = 2 cells
    // are corrected, even when 3 are asked for.
    const int allowed = std::min(std::max(maxCorrected, 0), correctable());
    const CodeMatch straight = match(exact_, codes_, read, allowed);
    // No mirror image can beat an exact code, so the second search is skipped.
    if (mirrors_ == MirrorRule::Ignore || (straight.id >= 0 && straight.correctedCells == 0)) return straight;
    // A code and a mirror image equally near: the code wins, as a marker is
    // far more often seen directly than in a mirror.
    CodeMatch mirrored = match(mirroredExact_, mirroredCodes_, read, allowed);
    if (mirrored.id < 0 || (straight.id >= 0 && straight.correctedCells <= mirrored.correctedCells)) return straight;
    if (mirrors_ == MirrorRule::Refuse) return CodeMatch();
    // The id needs no translation, because mirroredCodes_ keeps the order of ids_.
    mirrored.mirrored = true;
    return mirrored;
}

}  // namespace detail
}  // namespace velmo
