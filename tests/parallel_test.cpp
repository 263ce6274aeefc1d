// The parallel helper: every item once, outputs in item order for any team,
// exceptions by item order, and calls that meet the pool while it is busy
// (from several threads at once, and nested inside a member).
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "support/parallel.h"

namespace {

using velmo::detail::forEachInBlocks;
using velmo::detail::joinInOrder;

const velmo::detail::FailureReport kReport{"test", "unknown"};

std::vector<int> squares(int n, int team) {
    std::vector<std::vector<int>> parts =
        forEachInBlocks<std::vector<int>>(n, team, kReport, [](int i, std::vector<int>& out) { out.push_back(i * i); });
    return joinInOrder(parts);
}

// 0, 1, 4, ... (n - 1)^2, written out without the helper.
std::vector<int> expectedSquares(int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(i * i);
    return out;
}

TEST(ParallelHelper, EveryItemOnceInOrderForAnyTeam) {
    const std::vector<int> expected = expectedSquares(1000);
    for (int team : {1, 2, 3, 4, 7, 16, 40})
        for (int n : {0, 1, 5, 1000}) {
            const std::vector<int> got = squares(n, team);
            ASSERT_EQ(std::vector<int>(expected.begin(), expected.begin() + n), got) << team << " " << n;
        }
}

TEST(ParallelHelper, FirstExceptionByItemReachesTheCaller) {
    try {
        forEachInBlocks<char>(100, 4, kReport, [](int i, char&) {
            if (i == 90) throw std::runtime_error("late");
            if (i == 30) throw cv::Exception(7, "early", "f", __FILE__, __LINE__);
        });
        FAIL() << "no exception";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, 7);
    }
    // and the pool serves the next call as before
    EXPECT_EQ(squares(50, 4), expectedSquares(50));
}

TEST(ParallelHelper, ConcurrentAndNestedCallsGiveTheSameResults) {
    const std::vector<int> expected = expectedSquares(500);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int k = 0; k < 50; ++k) {
                if (squares(500, 4) != expected) ++wrong;
                // a member that itself runs a team
                forEachInBlocks<char>(4, 4, kReport, [&](int, char&) {
                    if (squares(500, 3) != expected) ++wrong;
                });
            }
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
