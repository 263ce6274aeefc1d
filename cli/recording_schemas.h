// The JSON Schemas of the channels `velmo detect --format mcap` records:
// Foxglove's message types, which viewers draw by their schema name, and
// velmo.Detections, the JSON Lines record of `velmo detect`.
#ifndef VELMO_CLI_RECORDING_SCHEMAS_H
#define VELMO_CLI_RECORDING_SCHEMAS_H

#include <string>

namespace velmo_cli {

/// The JSON Schema (as text) of a message type: foxglove.ImageAnnotations,
/// foxglove.FrameTransforms, foxglove.PosesInFrame, foxglove.CameraCalibration,
/// foxglove.CompressedImage or velmo.Detections. Throws std::out_of_range
/// for another name.
std::string recordingSchema(const std::string& name);

}  // namespace velmo_cli

#endif
