#ifndef VELMO_DETAIL_PARALLEL_H
#define VELMO_DETAIL_PARALLEL_H

#include <exception>
#include <vector>

namespace velmo {
namespace detail {

/// The block [begin, end) of `n` consecutive items that member `t` of a team
/// of `team` takes: the first n mod team members take one item more. Fixed
/// here, so that every team size gives the same blocks.
struct Block {
    int begin, end;
};
Block staticBlock(int n, int team, int t);

/// The full team of the calling thread: what setFullTeam set on it, else
/// VELMO_NUM_THREADS or OMP_NUM_THREADS from the environment, else the
/// processors the process may run on.
int fullTeam();

/// Sets the calling thread's full team; 0 goes back to the default.
void setFullTeam(int threads);

/// The processors the process may run on (its affinity mask).
int processorCount();

/// Threads for a loop of `work` units, each thread worth waking only for at
/// least `minWorkPerThread` of them: as many as the work keeps that busy, at
/// least one and at most the full team. The full team is `maxThreads`, or
/// with 0 fullTeam(). A lone thread is the calling thread.
int teamFor(double work, double minWorkPerThread, int maxThreads = 0);

/// Where a parallel loop reports a failure: the function named in the
/// cv::Exception and the message for an exception that is no std::exception.
struct FailureReport {
    const char* function;
    const char* unknownMessage;
};

/// Rethrows the first of `errors` (one slot per team member, in member
/// order) as cv::Exception: a cv::Exception as it was, a std::exception as
/// cv::Error::StsError with its what() text, anything else as StsError with
/// `report.unknownMessage`. Returns when every slot is empty.
void rethrowFirst(const std::vector<std::exception_ptr>& errors, const FailureReport& report);

/// Runs member(context, t, size) for every member t of a team of `size`
/// threads, `size` being `team` (at least 1), each member once, on the
/// calling thread (member 0) and the threads of a pool that is started once
/// and kept (member t on pool thread t while that one is free to take it,
/// so that consecutive calls over the same bands keep each band on one core;
/// whoever is done takes the members not yet claimed); pool threads sleep
/// between calls. When the pool is
/// serving another call (another thread's, or a member's own nested one) or
/// cannot start threads, the calling thread runs the members one after
/// another: same blocks, same results. An exception leaving a member reaches
/// the caller once all members are done.
void runTeam(int team, void (*member)(void* context, int t, int size), void* context);

/**
 * Runs `item(i, output)` for i = 0 .. n - 1 on a team of `team` threads
 * (teamFor), member t over the t-th static block in increasing order, into
 * the t-th of `team` outputs, which are returned in member order. Joining
 * them in that order gives what a sequential run gives, for any team size.
 * An exception ends its member's block; once all are done the first by item
 * index reaches the caller on the calling thread (rethrowFirst).
 */
template <typename Output, typename Item>
std::vector<Output> forEachInBlocks(int n, int team, const FailureReport& report, Item&& item) {
    struct Context {
        int n, team;
        Item& item;
        std::vector<Output> outputs;
        std::vector<std::exception_ptr> errors;
    } context{n, team < 1 ? 1 : team, item, {}, {}};
    context.outputs.resize(context.team);
    context.errors.resize(context.team);
    runTeam(
        context.team,
        [](void* p, int t, int size) {
            Context& c = *static_cast<Context*>(p);
            const Block block = staticBlock(c.n, size, t);
            try {
                for (int i = block.begin; i < block.end; ++i) c.item(i, c.outputs[t]);
            } catch (...) {
                c.errors[t] = std::current_exception();
            }
        },
        &context);
    rethrowFirst(context.errors, report);
    return std::move(context.outputs);
}

/// The lists joined in their order.
template <typename T>
std::vector<T> joinInOrder(std::vector<std::vector<T>>& lists) {
    if (lists.size() == 1) return std::move(lists.front());
    size_t total = 0;
    for (const auto& list : lists) total += list.size();
    std::vector<T> joined;
    joined.reserve(total);
    for (auto& list : lists)
        for (auto& element : list) joined.push_back(std::move(element));
    return joined;
}

}  // namespace detail
}  // namespace velmo

#endif
