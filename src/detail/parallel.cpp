#include "parallel.h"

#include <algorithm>

#include <omp.h>
#include <opencv2/core.hpp>

#include "errors.h"

namespace velmo {
namespace detail {

Block staticBlock(int n, int team, int t) {
    const int q = n / team, r = n % team;
    const int begin = t * q + std::min(t, r);
    return {begin, begin + q + (t < r ? 1 : 0)};
}

int teamFor(double work, double minWorkPerThread, int maxThreads) {
    const int full = maxThreads > 0 ? maxThreads : std::max(1, omp_get_max_threads());
    return work >= minWorkPerThread * full ? full : 1;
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

// The only parallel region of the detection stages. Members catch their own
// exceptions: one leaving an OpenMP region would end the process. The
// runtime may start fewer threads than asked for (nested regions, thread
// limits), so the blocks follow the team it actually started.
void runTeam(int team, void (*member)(void* context, int t, int size), void* context) {
    if (team <= 1) {
        member(context, 0, 1);
        return;
    }
#pragma omp parallel num_threads(team)
    member(context, omp_get_thread_num(), omp_get_num_threads());
}

}  // namespace detail
}  // namespace velmo
