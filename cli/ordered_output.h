// Text produced by parallel jobs, written in the order of the jobs: what a
// job produces is written as soon as every earlier job has finished, so one
// long video still streams while later files wait.
#ifndef VELMO_CLI_ORDERED_OUTPUT_H
#define VELMO_CLI_ORDERED_OUTPUT_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace velmo_cli {

class OrderedOutput {
public:
    OrderedOutput(std::ostream& out, size_t jobs);

    void write(size_t job, const std::string& text);
    void finish(size_t job);

    /// Blocks until job `job` may start: it is fewer than `ahead` jobs past
    /// the oldest unfinished one, which bounds what waits in memory.
    void waitForTurn(size_t job, size_t ahead);

    /// The reason the first write to the stream failed ("No space left on
    /// device"), or "" while every write succeeded.
    std::string failure();

private:
    void flushFinished();
    void noteFailure();

    std::ostream& out_;
    std::mutex mutex_;
    std::condition_variable advanced_;
    std::vector<std::deque<std::string>> waiting_;
    std::vector<bool> finished_;
    size_t head_ = 0;  // oldest unfinished job; its text goes straight out
    std::string failure_;
};

}  // namespace velmo_cli

#endif
