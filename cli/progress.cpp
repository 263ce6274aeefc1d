/*
 * A background thread rewrites one status line every quarter second from atomic counters, until
 * the destructor stops and joins it, which brings a last line ended by a newline.
 */
#include "progress.h"

#include <iostream>
#include <string>

#include <cstdio>

namespace velmo_cli {

namespace {
constexpr std::chrono::milliseconds kInterval(250);
}

Progress::Progress(bool enabled, long long total) : enabled_(enabled), total_(total) {
    if (enabled_) printer_ = std::thread([this] { run(); });
}

Progress::~Progress() {
    if (!enabled_) return;
    {
        // Set under the mutex, so that the printer cannot miss the change between testing
        // stopping_ and going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    printer_.join();
}

void Progress::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_.wait_for(lock, kInterval, [this] { return stopping_; })) print(false);
    print(true);
}

void Progress::print(bool last) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const long long done = done_, total = total_;
    const double fps = seconds > 0 ? done / seconds : 0;
    char line[160];
    if (openEnded_ || total <= 0) {
        // The carriage return overwrites the line in place, and the trailing blanks cover the end
        // of a slightly longer one.
        std::snprintf(line, sizeof line, "\r%lld frames, %.1f frames/s   ", done, fps);
    } else {
        // With 400 of 1000 frames done at 50 frames/s, 600 / 50 = 12 seconds remain, shown as
        // 0:12.
        const double left = fps > 0 ? (total - done) / fps : 0;
        std::snprintf(line, sizeof line, "\r%lld/%lld frames, %.1f frames/s, %d:%02d left   ", done, total, fps,
                      static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    }
    // Through std::cerr: while decoders are kept quiet it is the only way to the terminal.
    std::cerr << std::string(line) + (last ? "\n" : "") << std::flush;
}

}  // namespace velmo_cli
