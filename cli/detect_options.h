// The options of `velmo detect` and what they make of the detector, its
// jobs and the poses.
#ifndef VELMO_CLI_DETECT_OPTIONS_H
#define VELMO_CLI_DETECT_OPTIONS_H

#include <cstddef>

#include "detect_command.h"
#include "detector.h"

namespace velmo_cli {

/// The cores of the machine, at least 1.
int coreCount();

/// The jobs of a run over `inputs` inputs: --jobs, or for 0 one per core
/// (at most one per input) for several inputs and 1 for one.
int jobCount(const DetectSettings& settings, size_t inputs);

/// The detector's options; its threads are the cores shared among `jobs`.
velmo::DetectorOptions detectorOptions(const DetectSettings& settings, int jobs);

/// The pose settings, with the corner outset the corner method calls for.
PoseSettings poseSettings(const DetectSettings& settings, const velmo::DetectorOptions& options);

}  // namespace velmo_cli

#endif
