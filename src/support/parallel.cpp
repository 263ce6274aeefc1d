#include "support/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <sched.h>

#include <cstdlib>
#include <opencv2/core.hpp>

#include "support/errors.h"

namespace velmo {
namespace detail {

namespace {

// Threads that live as long as the library: started when a team first needs
// them, then asleep on a condition variable until the next call. A fixed set
// of threads, unlike a runtime that starts and ends threads as team sizes
// change, keeps the memory of per-thread data (OpenCV keeps some for every
// thread that calls it) from growing frame after frame, and threads that
// sleep instead of spinning cost no processor time between frames.
class Pool {
public:
    // Runs the team on the pool, or returns false when the pool is busy with
    // another call or cannot provide the threads. Member t goes to worker t
    // (member 0 to the caller) while that one is free to take it, so that
    // the bands of consecutive stages of a frame stay with one core and its
    // cache (taken by whoever came first, a band of a 4K frame was written
    // on one core and read on another, and every stage ran up to twice as
    // slow on four threads as on one). Whoever is done takes the members
    // not yet claimed, so a worker that wakes late (on a busy machine) finds
    // its share already done instead of holding the caller up; which thread
    // runs a member changes nothing.
    bool tryRun(int size, void (*member)(void*, int, int), void* context) {
        std::unique_lock<std::mutex> serving(serving_, std::try_to_lock);
        if (!serving.owns_lock() || !ensureWorkers(size - 1)) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = {member, context, size};
            claimed_.assign(size, 0);
            unfinished_ = size;
            error_ = nullptr;
            ++generation_;
        }
        wake_.notify_all();
        std::unique_lock<std::mutex> lock(mutex_);
        runClaimed(lock, 0);
        done_.wait(lock, [&] { return unfinished_ == 0; });
        const std::exception_ptr error = error_;
        lock.unlock();
        if (error) std::rethrow_exception(error);
        return true;
    }

private:
    struct Job {
        void (*member)(void*, int, int);
        void* context;
        int size;
    };

    // Runs member `own` if still unclaimed, then the other unclaimed members
    // of the current job until none is left; called and returning with
    // `lock` held.
    void runClaimed(std::unique_lock<std::mutex>& lock, int own) {
        for (int t = claimed_[own] ? firstUnclaimed() : own; t >= 0; t = firstUnclaimed()) {
            claimed_[t] = 1;
            const Job job = job_;
            lock.unlock();
            std::exception_ptr error;
            try {
                job.member(job.context, t, job.size);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error && !error_) error_ = error;
            if (--unfinished_ == 0) done_.notify_one();
        }
    }

    int firstUnclaimed() const {
        const auto t = std::find(claimed_.begin(), claimed_.end(), 0);
        return t == claimed_.end() ? -1 : static_cast<int>(t - claimed_.begin());
    }

    bool ensureWorkers(int count) {
        try {
            while (static_cast<int>(workers_.size()) < count) {
                const int t = static_cast<int>(workers_.size()) + 1;
                workers_.emplace_back([this, t] { serve(t); });
            }
        } catch (const std::system_error&) {
            return false;  // no more threads: whoever asked runs alone
        }
        return true;
    }

    // Worker t serves the jobs of teams larger than t. After a job it
    // watches for the next one for a few tens of microseconds (the stages of
    // one frame follow each other that closely) before it goes to sleep:
    // between frames it sleeps.
    void serve(int t) {
        unsigned long seen = 0;
        bool served = false;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (served && generation_.load() == seen) {
                lock.unlock();
                watchForJob(seen);
                lock.lock();
            }
            wake_.wait(lock, [&] { return generation_.load() != seen; });
            seen = generation_.load();
            served = t < job_.size;
            if (served) runClaimed(lock, t);
        }
    }

    void watchForJob(unsigned long seen) const {
        constexpr auto kWatch = std::chrono::microseconds(50);
        const auto until = std::chrono::steady_clock::now() + kWatch;
        while (generation_.load(std::memory_order_relaxed) == seen && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }

    std::mutex serving_;  // one team on the pool at a time
    std::mutex mutex_;    // guards everything below
    std::condition_variable wake_, done_;
    std::vector<std::thread> workers_;
    Job job_{nullptr, nullptr, 0};
    std::vector<char> claimed_;  // by member: taken by a thread
    int unfinished_ = 0;         // members not yet done
    std::exception_ptr error_;
    std::atomic<unsigned long> generation_{0};  // changed under mutex_, watched without it
};

// Never destroyed: a detection may still run (from another static object's
// destructor, or from a member that ends the process) while static objects
// are torn down, and the process ends its sleeping threads anyway.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

// The processors this process may run on (its affinity mask), at least one.
int availableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// A positive count from the environment variable `name` (its first number,
// as in OMP_NUM_THREADS=4,2), or 0.
int countFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return 0;
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    return end != value && n > 0 && n <= 1024 ? static_cast<int>(n) : 0;
}

int defaultThreadCount() {
    static const int count = [] {
        if (const int n = countFromEnvironment("VELMO_NUM_THREADS")) return n;
        if (const int n = countFromEnvironment("OMP_NUM_THREADS")) return n;
        return availableProcessors();
    }();
    return count;
}

thread_local int threadCountOfThisThread = 0;  // 0: the default

}  // namespace

int fullTeam() { return threadCountOfThisThread > 0 ? threadCountOfThisThread : defaultThreadCount(); }

void setFullTeam(int threads) { threadCountOfThisThread = std::max(0, threads); }

int processorCount() { return availableProcessors(); }

Block staticBlock(int n, int team, int t) {
    const int q = n / team, r = n % team;
    const int begin = t * q + std::min(t, r);
    return {begin, begin + q + (t < r ? 1 : 0)};
}

int teamFor(double work, double minWorkPerThread, int maxThreads) {
    const int full = maxThreads > 0 ? maxThreads : fullTeam();
    if (!(work >= minWorkPerThread * 2)) return 1;
    const double worthwhile = std::floor(work / minWorkPerThread);
    return worthwhile >= full ? full : static_cast<int>(worthwhile);
}

void rethrowFirst(const std::vector<std::exception_ptr>& errors, const FailureReport& report) {
    for (const std::exception_ptr& error : errors) {
        if (!error) continue;
        try {
            std::rethrow_exception(error);
        } catch (const cv::Exception&) {
            throw;
        } catch (const std::exception& e) {
            VELMO_THROW(cv::Error::StsError, e.what(), report.function);
        } catch (...) {
            VELMO_THROW(cv::Error::StsError, report.unknownMessage, report.function);
        }
    }
}

void runTeam(int team, void (*member)(void* context, int t, int size), void* context) {
    const int size = std::max(1, team);
    if (size > 1 && pool().tryRun(size, member, context)) return;
    for (int t = 0; t < size; ++t) member(context, t, size);
}

}  // namespace detail
}  // namespace velmo
