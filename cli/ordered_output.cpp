#include "ordered_output.h"

#include <utility>

namespace velmo_cli {

OrderedOutput::OrderedOutput(size_t jobs) : waiting_(jobs), finished_(jobs, false) {}

void OrderedOutput::write(size_t job, Write write) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (job == head_)
        run(write);
    else
        waiting_[job].push_back(std::move(write));
}

void OrderedOutput::finish(size_t job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_[job] = true;
        flushFinished();
    }
    advanced_.notify_all();
}

// Moves the head past finished jobs, running what each next job has waiting.
void OrderedOutput::flushFinished() {
    while (head_ < finished_.size() && finished_[head_]) {
        ++head_;
        if (head_ == finished_.size()) break;
        for (const Write& write : waiting_[head_]) run(write);
        waiting_[head_].clear();
        waiting_[head_].shrink_to_fit();
    }
}

// Keeps the system's reason of the first failed write for the final report.
void OrderedOutput::run(const Write& write) {
    const std::string reason = write();
    if (!reason.empty() && failure_.empty()) failure_ = reason;
}

std::string OrderedOutput::failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void OrderedOutput::waitForTurn(size_t job, size_t ahead) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With ahead 2, job 2 waits until job 0 has finished.
    advanced_.wait(lock, [&] { return job < head_ + ahead; });
}

}  // namespace velmo_cli
