#ifndef VELMO_THREADS_H
#define VELMO_THREADS_H

/// \file
/// The threads the library's detect calls use.

namespace velmo {

/**
 * The threads a detect call made on the calling thread with
 * DetectorOptions::threads = 0 (and every MarkerDetector::detect) may use:
 * the count setThreadCount gave this thread, else VELMO_NUM_THREADS or
 * OMP_NUM_THREADS from the environment (its first number), else the
 * processors this process may run on. The detection runs on a pool of
 * threads started once and kept; results never depend on the count.
 */
int threadCount();

/// Sets threadCount for the calling thread only, as a program that runs
/// several detections side by side gives each its share of the cores; 0
/// goes back to the default. Values above 1024 count as 1024.
void setThreadCount(int threads);

}  // namespace velmo

#endif
