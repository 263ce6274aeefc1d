#include "ordered_output.h"

#include <cerrno>
#include <cstring>

namespace velmo_cli {

OrderedOutput::OrderedOutput(std::ostream& out, size_t jobs) : out_(out), waiting_(jobs), finished_(jobs, false) {}

void OrderedOutput::write(size_t job, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (job == head_) {
        out_ << text;
        out_.flush();
        noteFailure();
    } else {
        waiting_[job].push_back(text);
    }
}

void OrderedOutput::finish(size_t job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_[job] = true;
        flushFinished();
    }
    advanced_.notify_all();
}

// Moves the head past finished jobs, writing what each next job has waiting.
void OrderedOutput::flushFinished() {
    while (head_ < finished_.size() && finished_[head_]) {
        ++head_;
        if (head_ == finished_.size()) break;
        for (const std::string& text : waiting_[head_]) out_ << text;
        waiting_[head_].clear();
        waiting_[head_].shrink_to_fit();
    }
    out_.flush();
    noteFailure();
}

// The system's reason of the first failed write, kept for the final report.
void OrderedOutput::noteFailure() {
    if (!out_.good() && failure_.empty()) failure_ = errno != 0 ? std::strerror(errno) : "write error";
}

std::string OrderedOutput::failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void OrderedOutput::waitForTurn(size_t job, size_t ahead) {
    std::unique_lock<std::mutex> lock(mutex_);
    advanced_.wait(lock, [&] { return job < head_ + ahead; });
}

}  // namespace velmo_cli
