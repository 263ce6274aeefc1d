// Separated id sets and the decoder that corrects misread cells within them,
// checked against the code as the test fixtures write it.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "codes/codebook.h"
#include "cverror.h"
#include "idsets.h"
#include "scene.h"

namespace {

using velmo::detail::CellBits;
using velmo::detail::Codebook;

// The data bits of an id turned k quarter turns clockwise, with OpenCV's rotation.
cv::Mat turnedBits(int id, int k) {
    cv::Mat bits = velmo_test::codeBits(id);
    for (int i = 0; i < k; ++i) cv::rotate(bits, bits, cv::ROTATE_90_CLOCKWISE);
    return bits;
}

// Every id in its four turns as 25-bit words, from the matrices above.
struct TurnedCodes {
    uint32_t code[1024][4];
    TurnedCodes() {
        for (int id = 0; id < 1024; ++id)
            for (int k = 0; k < 4; ++k) {
                const cv::Mat bits = turnedBits(id, k);
                code[id][k] = 0;
                for (int c = 0; c < 25; ++c)
                    if (bits.at<uchar>(c / 5, c % 5)) code[id][k] |= 1u << c;
            }
    }
    // Fewest differing cells between id a and any turn of id b (a == b: its own turns only).
    int distance(int a, int b) const {
        int best = 25;
        for (int k = (a == b ? 1 : 0); k < 4; ++k)
            best = std::min(best, static_cast<int>(std::bitset<25>(code[a][0] ^ code[b][k]).count()));
        return best;
    }
};

cv::Mat withCellsFlipped(cv::Mat bits, std::initializer_list<int> cells) {
    for (int c : cells) bits.at<uchar>(c / 5, c % 5) ^= 1;
    return bits;
}

TEST(SeparatedIds, KeepTheirDistanceInEveryRotationAndAreLargerThanGreedy) {
    struct Case {
        int distance;
        size_t greedySize;  // a greedy pass over the ids in order
    };
    for (const Case& c : {Case{3, 948}, Case{5, 199}}) {
        SCOPED_TRACE(c.distance);
        const std::vector<int>& ids = velmo::separatedIds(c.distance, velmo::IdSeparation::TurnsOnly);
        EXPECT_GE(ids.size(), c.greedySize);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 1023), 0);
        static const TurnedCodes codes;
        int worst = 25;
        for (size_t i = 0; i < ids.size(); ++i)
            for (size_t j = i; j < ids.size(); ++j) worst = std::min(worst, codes.distance(ids[i], ids[j]));
        EXPECT_GE(worst, c.distance);
        EXPECT_EQ(velmo::idSetDistance(ids), worst);
        RecordProperty("ids_" + std::to_string(c.distance), static_cast<int>(ids.size()));
        EXPECT_EQ(&ids, &velmo::separatedIds(c.distance, velmo::IdSeparation::TurnsOnly));  // computed once
    }
}

// By default the sets are mirror-safe at their distance (the sizes the
// README gives); the larger turn-only sets stay reachable and are not.
TEST(SeparatedIds, AreMirrorSafeByDefaultAndTurnOnlyWhenAsked) {
    struct Case {
        int distance;
        size_t mirrorSafe, turnsOnly, selfMirroredInTurnsOnly;
    };
    for (const Case& c : {Case{1, 480, 1023, 63}, Case{3, 436, 951, 57}, Case{5, 93, 206, 13}}) {
        SCOPED_TRACE(c.distance);
        const std::vector<int>& safe = velmo::separatedIds(c.distance);
        EXPECT_EQ(&safe, &velmo::separatedIds(c.distance, velmo::IdSeparation::MirrorSafe));
        EXPECT_EQ(&safe, &velmo::mirrorSafeIds(c.distance));
        EXPECT_EQ(safe.size(), c.mirrorSafe);
        EXPECT_GE(velmo::idSetDistance(safe), c.distance);  // corrections of (d - 1) / 2 cells stay safe
        EXPECT_GE(velmo::idSetMirrorDistance(safe), c.distance);
        EXPECT_EQ(std::count_if(safe.begin(), safe.end(), velmo::isMirrorAmbiguous), 0);
        const std::vector<int>& turnsOnly = velmo::separatedIds(c.distance, velmo::IdSeparation::TurnsOnly);
        EXPECT_EQ(turnsOnly.size(), c.turnsOnly);
        EXPECT_GE(velmo::idSetDistance(turnsOnly), c.distance);
        EXPECT_EQ(velmo::idSetMirrorDistance(turnsOnly), 0);
        EXPECT_EQ(static_cast<size_t>(std::count_if(turnsOnly.begin(), turnsOnly.end(), velmo::isMirrorAmbiguous)),
                  c.selfMirroredInTurnsOnly);
    }
    velmo_test::expectCvError([] { velmo::separatedIds(0, velmo::IdSeparation::TurnsOnly); }, cv::Error::StsOutOfRange,
                              "separated id sets exist for distances 1 to 25, got 0", "velmo::separatedIds");
}

TEST(SeparatedIds, RefuseDistancesOutsideTheCodeAndBadIdLists) {
    for (int d : {0, -3, 26})
        velmo_test::expectCvError([d] { velmo::separatedIds(d); }, cv::Error::StsOutOfRange,
                                  "separated id sets exist for distances 1 to 25, got " + std::to_string(d),
                                  "velmo::separatedIds");
    velmo_test::expectCvError(
        [] {
            velmo::idSetDistance({1, 1024});
        },
        cv::Error::StsBadArg, "id 1024 is outside 0 to 1023", "velmo::idSetDistance");
    velmo_test::expectCvError(
        [] {
            velmo::idSetDistance({5, 5});
        },
        cv::Error::StsBadArg, "id 5 is listed twice", "velmo::idSetDistance");
    EXPECT_EQ(velmo::idSetDistance({1023}), 0);  // its half turn is itself
    EXPECT_EQ(velmo::separatedIds(1, velmo::IdSeparation::TurnsOnly).size(), 1023u);
}

TEST(CodebookDecode, CorrectsOneCellWithinTheThreeApartSetInEveryTurn) {
    const Codebook& book = Codebook::separated(3);
    ASSERT_EQ(book.correctable(), 1);
    for (size_t i = 0; i < book.ids().size(); i += 23) {
        const int id = book.ids()[i];
        for (int k = 0; k < 4; ++k)
            for (int cell = 0; cell < 25; ++cell) {
                const velmo::detail::CodeMatch m = book.decode(withCellsFlipped(turnedBits(id, k), {cell}), 1);
                ASSERT_EQ(m.id, id) << "turn " << k << " cell " << cell;
                EXPECT_EQ(m.rotations, (4 - k) % 4);
                EXPECT_EQ(m.correctedCells, 1);
                EXPECT_EQ(m.corrected, 1u << cell);  // in the orientation it was read in
            }
        EXPECT_EQ(book.decode(turnedBits(id, 1), 1).correctedCells, 0);
        EXPECT_EQ(book.decode(withCellsFlipped(turnedBits(id, 0), {3}), 0).id, -1);  // correction not asked for
    }
}

TEST(CodebookDecode, CorrectsTwoCellsWithinTheFiveApartSetButNeverMore) {
    const Codebook& book = Codebook::separated(5);
    ASSERT_EQ(book.correctable(), 2);
    for (size_t i = 0; i < book.ids().size(); i += 7) {
        const int id = book.ids()[i];
        const int cell = static_cast<int>(i % 25);
        const velmo::detail::CodeMatch m = book.decode(withCellsFlipped(turnedBits(id, 3), {cell, (cell + 7) % 25}), 9);
        EXPECT_EQ(m.id, id);
        EXPECT_EQ(m.rotations, 1);
        EXPECT_EQ(m.correctedCells, 2);
    }
    // Asking for more than the set allows is held to what it allows.
    EXPECT_LT(book.decode(withCellsFlipped(turnedBits(book.ids()[0], 0), {0, 6, 12}), 3).correctedCells, 3);
}

TEST(CodebookDecode, OutsideASeparatedSetOnlyExactCodesAreRead) {
    std::vector<int> all(1024);
    for (int id = 0; id < 1024; ++id) all[id] = id;
    const Codebook book(all);
    EXPECT_EQ(book.correctable(), 0);
    // One wrong cell of id 255 is the exact code of id 1022 after a half turn.
    const velmo::detail::CodeMatch near = book.decode(withCellsFlipped(turnedBits(255, 0), {3}), 2);
    EXPECT_EQ(near.id, 1022);
    EXPECT_EQ(near.rotations, 2);
    EXPECT_EQ(near.correctedCells, 0);
    int corrected = 0;
    for (int id = 0; id < 1024; id += 11)
        for (int cell = 0; cell < 25; ++cell) {
            const velmo::detail::CodeMatch m = book.decode(withCellsFlipped(turnedBits(id, 0), {cell}), 2);
            corrected += m.correctedCells;
            EXPECT_NE(m.id, id);
        }
    EXPECT_EQ(corrected, 0);
}

TEST(CodebookDecode, ReadsSevenBySevenCellsAndRejectsOtherShapes) {
    const Codebook& book = Codebook::separated(3);
    const int id = book.ids()[10];
    cv::Mat cells = velmo_test::codeCells(id);
    cv::rotate(cells, cells, cv::ROTATE_90_COUNTERCLOCKWISE);
    const velmo::detail::CodeMatch m = book.decode(cells, 1);
    EXPECT_EQ(m.id, id);
    EXPECT_EQ(m.rotations, 1);
    for (const cv::Mat& bad : {cv::Mat(cv::Mat::zeros(6, 6, CV_8UC1)), cv::Mat(cv::Mat::zeros(5, 5, CV_32F))})
        velmo_test::expectCvError([&] { book.decode(bad, 1); }, cv::Error::StsBadArg,
                                  "cells must be a 5 x 5 or 7 x 7 CV_8UC1 matrix", "velmo::detail::cellBitsOf");
}

// An exact read decodes to the first id of the list, in list order, whose
// code it is in some turn, with the fewest quarter turns: the answer of a
// scan over the list, whatever the correction allowed. Lists with codes
// that turn onto themselves or onto each other.
TEST(Codebook, ExactReadsDecodeToTheFirstMatchingIdAndTurn) {
    const TurnedCodes turned;
    std::vector<int> every(1024);
    for (int id = 0; id < 1024; ++id) every[id] = id;
    const std::vector<std::vector<int>> lists = {every, {1023, 0, 5, 341, 682}, {700, 3}, {9}};
    for (const std::vector<int>& ids : lists) {
        const Codebook book(ids);
        for (int id : ids)
            for (int k = 0; k < 4; ++k) {
                const uint32_t read = turned.code[id][k];
                int firstId = -1, firstTurns = -1;  // turns that bring the read back onto the code
                for (size_t i = 0; i < ids.size() && firstId < 0; ++i)
                    for (int r = 0; r < 4 && firstId < 0; ++r)
                        if (turned.code[ids[i]][(4 - r) % 4] == read) firstId = ids[i], firstTurns = r;
                for (int allowed : {0, 2}) {
                    const velmo::detail::CodeMatch m = book.decode(read, allowed);
                    EXPECT_EQ(m.id, firstId) << "id " << id << " turn " << k << " of " << ids.size() << " ids";
                    EXPECT_EQ(m.rotations, firstTurns) << "id " << id << " turn " << k;
                    EXPECT_EQ(m.correctedCells, 0);
                    EXPECT_EQ(m.corrected, 0u);
                }
            }
    }
}

// A code near a read: the read itself in any turn, or with one of the
// flippable cells changed; never with a fixed cell changed, nor with two
// cells changed in a list of codes five cells apart.
TEST(Codebook, HasCodeNearOnlyWithinOneFlippableCell) {
    const TurnedCodes turned;
    const Codebook book(velmo::separatedIds(5));
    const CellBits cell3 = 1u << 3, cell17 = 1u << 17;
    struct Case {
        CellBits flipped;    // cells changed in the read
        CellBits flippable;  // cells the read may have wrong
        bool near;
    };
    const Case cases[] = {{0, 0, true},           {cell3, cell3, true}, {cell3, cell3 | cell17, true},
                          {cell3, cell17, false}, {cell3, 0, false},    {cell3 | cell17, cell3 | cell17, false}};
    for (int id : {book.ids().front(), book.ids()[book.ids().size() / 2], book.ids().back()})
        for (int k = 0; k < 4; ++k)
            for (const Case& c : cases)
                EXPECT_EQ(book.hasCodeNear(turned.code[id][k] ^ c.flipped, c.flippable), c.near)
                    << "id " << id << " turn " << k << " flipped " << c.flipped << " flippable " << c.flippable;
}

}  // namespace
