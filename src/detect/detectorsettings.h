#ifndef VELMO_DETECT_DETECTORSETTINGS_H
#define VELMO_DETECT_DETECTORSETTINGS_H

// The pipeline settings of velmo::Detector, for the front ends that run the
// Detector's pipeline themselves (the tracker), so that they read and place
// corners exactly as it does.

#include "detect/pipeline.h"

namespace velmo {

struct DetectorOptions;

namespace detail {

/// The settings velmo::Detector runs the pipeline with for `options`
/// (checked options; defined in detector.cpp).
PipelineSettings detectorSettings(const DetectorOptions& options);

}  // namespace detail
}  // namespace velmo

#endif
