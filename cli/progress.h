// The progress line of `velmo detect` on standard error: frames done of
// the known total, frames per second and the time left.
#ifndef VELMO_CLI_PROGRESS_H
#define VELMO_CLI_PROGRESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmo_cli {

class Progress {
public:
    /// Shows nothing unless `enabled`.
    Progress(bool enabled, long long total);
    ~Progress();

    void addToTotal(long long frames) { total_ += frames; }
    void done(long long frames = 1) { done_ += frames; }
    /// The total is open (a camera runs until stopped).
    void openEnded() { openEnded_ = true; }

private:
    void run();
    void print(bool last);

    bool enabled_;
    std::atomic<long long> total_, done_{0};
    std::atomic<bool> openEnded_{false};
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread printer_;
};

}  // namespace velmo_cli

#endif
