#ifndef VELMO_DETECT_DETECTORSETTINGS_H
#define VELMO_DETECT_DETECTORSETTINGS_H

// The pipeline settings of velmo::Detector and its records of the
// pipeline's markers, for the front ends that run the Detector's pipeline
// themselves (the tracker), so that they read, place corners and report
// exactly as it does.

#include "detect/pipeline.h"

namespace velmo {

struct DetectorOptions;
struct Detection;

namespace detail {

/// The settings velmo::Detector runs the pipeline with for `options`
/// (checked options; defined in detector.cpp).
PipelineSettings detectorSettings(const DetectorOptions& options);

/// The Detection record of a marker the pipeline found (defined in
/// detector.cpp): a mirrored read's corners put back in the printed order.
Detection detectionOf(const FoundMarker& found);

}  // namespace detail
}  // namespace velmo

#endif
