// Output produced by parallel jobs, written in the order of the jobs: what a
// job produces is written as soon as every earlier job has finished, so one
// long video still streams while later files wait.
#ifndef VELMO_CLI_ORDERED_OUTPUT_H
#define VELMO_CLI_ORDERED_OUTPUT_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velmo_cli {

class OrderedOutput {
public:
    /// A write: text onto a stream, messages into a recording. Writes run
    /// one at a time, under the output's lock; each returns the reason it
    /// failed ("No space left on device"), or "".
    using Write = std::function<std::string()>;

    explicit OrderedOutput(size_t jobs);

    void write(size_t job, Write write);
    void finish(size_t job);

    /// Blocks until job `job` may start: it is fewer than `ahead` jobs past
    /// the oldest unfinished one, which bounds what waits in memory.
    void waitForTurn(size_t job, size_t ahead);

    /// The reason the first write failed, or "" while every write succeeded.
    std::string failure();

private:
    void flushFinished();
    void run(const Write& write);

    std::mutex mutex_;
    std::condition_variable advanced_;
    std::vector<std::deque<Write>> waiting_;
    std::vector<bool> finished_;
    size_t head_ = 0;  // oldest unfinished job; its writes run at once
    std::string failure_;
};

}  // namespace velmo_cli

#endif
