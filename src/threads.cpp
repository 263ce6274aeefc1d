/*
 * Forwards the calling thread's count to support/parallel, where negatives become the default.
 */
#include "threads.h"

#include <algorithm>

#include "support/parallel.h"

namespace velmo {

int threadCount() { return detail::fullTeam(); }

void setThreadCount(int threads) { detail::setFullTeam(std::min(threads, 1024)); }

}  // namespace velmo
