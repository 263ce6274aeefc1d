// The parallel loop helper of the detection stages: static blocks, outputs
// in thread order, a team that is either the full team or the calling thread,
// and failures reported by item order on the calling thread.
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "detail/parallel.h"
#include "threads.h"

namespace {

namespace detail = velmo::detail;
using velmo_test::ThreadCount;

const detail::FailureReport kReport{"ParallelTest::loop", "unknown failure in the test loop"};

TEST(StaticBlocks, ConsecutiveBlocksThatDifferByAtMostOneLargerFirst) {
    struct Case {
        int n, team;
        std::vector<int> sizes;
    } cases[] = {
        {10, 4, {3, 3, 2, 2}}, {2, 4, {1, 1, 0, 0}}, {0, 3, {0, 0, 0}}, {12, 3, {4, 4, 4}}, {7, 1, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.n << " items, team " << c.team);
        int next = 0;
        for (int t = 0; t < c.team; ++t) {
            const detail::Block b = detail::staticBlock(c.n, c.team, t);
            EXPECT_EQ(b.begin, next);
            EXPECT_EQ(b.end - b.begin, c.sizes[t]);
            next = b.end;
        }
        EXPECT_EQ(next, c.n);
    }
}

TEST(TeamSize, TheCallingThreadAloneOrTheFullTeamNeverASizeInBetween) {
    for (int threads : {1, 3, 8}) {
        ThreadCount scope(threads);
        SCOPED_TRACE(threads);
        struct Case {
            double work;
            int team;
        } cases[] = {
            {0, 1}, {3.9, 1}, {4.0 * threads - 0.5, 1}, {4.0 * threads, threads}, {1e9, threads},
        };
        for (const Case& c : cases) EXPECT_EQ(detail::teamFor(c.work, 4), c.team) << "work " << c.work;
    }
}

// What one item saw: its index and the thread it ran on.
struct Visit {
    int item;
    std::thread::id thread;
};

std::vector<std::vector<Visit>> visitAll(int n, int team) {
    return detail::forEachInBlocks<std::vector<Visit>>(n, team, kReport, [](int i, std::vector<Visit>& out) {
        out.push_back({i, std::this_thread::get_id()});
    });
}

TEST(ForEachInBlocks, EachMemberRunsItsBlockInOrderIntoItsOwnOutput) {
    ThreadCount scope(4);
    for (int n : {0, 3, 101}) {
        SCOPED_TRACE(n);
        const auto outputs = visitAll(n, 4);
        ASSERT_EQ(outputs.size(), 4u);
        std::vector<int> joined;
        std::set<std::thread::id> threads;
        for (int t = 0; t < 4; ++t) {
            const detail::Block b = detail::staticBlock(n, 4, t);
            ASSERT_EQ(static_cast<int>(outputs[t].size()), b.end - b.begin) << "member " << t;
            for (const Visit& v : outputs[t]) {
                joined.push_back(v.item);
                EXPECT_EQ(v.thread, outputs[t].front().thread) << "one block, one thread";
            }
            if (!outputs[t].empty()) threads.insert(outputs[t].front().thread);
        }
        std::vector<int> all(n);
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(joined, all);
        EXPECT_EQ(threads.size(), static_cast<size_t>(std::min(n, 4)));
    }
}

TEST(ForEachInBlocks, ATeamOfOneIsTheCallingThread) {
    ThreadCount scope(4);
    const auto outputs = visitAll(50, detail::teamFor(50, 1000));
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_EQ(outputs[0].size(), 50u);
    for (const Visit& v : outputs[0]) EXPECT_EQ(v.thread, std::this_thread::get_id());
}

TEST(ForEachInBlocks, JoinInOrderGivesTheSequentialList) {
    ThreadCount scope(3);
    auto lists = detail::forEachInBlocks<std::vector<int>>(20, 3, kReport, [](int i, std::vector<int>& out) {
        if (i % 3 != 0) out.push_back(i);  // members produce different amounts
    });
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i)
        if (i % 3 != 0) expected.push_back(i);
    EXPECT_EQ(detail::joinInOrder(lists), expected);
}

// Items 13 and 37 of 40 fail (in the blocks of members 1 and 3 of 4, the
// later one possibly first in time); the one of item 13 is reported, the rest
// of its block is skipped, the other blocks run to their end or their failure.
TEST(ForEachInBlocks, TheFirstFailureByItemReachesTheCallerAsCvException) {
    struct Case {
        const char* what;
        void (*raise)(int item);
        int code;
        std::string message, function;
    } cases[] = {
        {"cv::Exception as it was",
         [](int item) { throw cv::Exception(-7, "item " + std::to_string(item), "itemFunction", "f.cpp", 3); }, -7,
         "item 13", "itemFunction"},
        {"std::exception as StsError", [](int item) { throw std::runtime_error("item " + std::to_string(item)); },
         cv::Error::StsError, "item 13", "ParallelTest::loop"},
        {"anything else as StsError", [](int item) { throw item; }, cv::Error::StsError,
         "unknown failure in the test loop", "ParallelTest::loop"},
    };
    ThreadCount scope(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex m;
        std::set<int> ran;
        try {
            detail::forEachInBlocks<int>(40, 4, kReport, [&](int i, int&) {
                {
                    std::lock_guard<std::mutex> lock(m);
                    ran.insert(i);
                }
                if (i == 13 || i == 37) c.raise(i);
            });
            ADD_FAILURE() << "no exception";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.err, c.message);
            EXPECT_EQ(e.func, c.function);
        }
        for (int i = 0; i < 40; ++i) {
            const bool skipped = (i > 13 && i < 20) || i > 37;  // after a failure in blocks 10..19 and 30..39
            EXPECT_EQ(ran.count(i), skipped ? 0u : 1u) << "item " << i;
        }
    }
}

}  // namespace
