// The pictures of `velmo detect --annotate` and `--debug`.
#ifndef VELMO_CLI_PICTURES_H
#define VELMO_CLI_PICTURES_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detector.h"
#include "pose_adapter.h"

namespace velmo_cli {

/// The image (BGR) with each marker's outline and reference corner, the pose
/// axes the adapter draws, and each id in white on a black box outside its
/// marker, scaled to it (at least 14 pixels high) and clear of the axes.
cv::Mat annotatedPicture(const cv::Mat& image, const std::vector<velmo::Detection>& markers, const FramePoses& poses,
                         const PoseAdapter& adapter);

/// The binary image the candidates were searched in, with the refused
/// candidates in red, each numbered beside its outline as its tile in the
/// cells picture, and the markers found in green with their ids.
cv::Mat candidatesPicture(const cv::Mat& image, const std::vector<velmo::Detection>& markers,
                          const velmo::DetectionDebug& debug);

/// One tile per marker and per refused candidate (the first 60), captioned
/// with its id, or with its number and the detector's reason: its view
/// cut out along its corners, divided into the 7 x 7 cells, each cell's mean
/// grey written in it and coloured by how it reads (green white, red black,
/// against the view's own threshold).
cv::Mat cellsPicture(const cv::Mat& image, const std::vector<velmo::Detection>& markers,
                     const velmo::DetectionDebug& debug);

/// A file name for a picture of `source`: its path with '/' as '_', the
/// frame number for videos, and `suffix` (".binary"), as PNG in `folder`:
/// "imgs/a.jpg" gives "imgs_a.jpg.binary.png".
std::string picturePath(const std::string& folder, const std::string& source, long long frame, bool isVideo,
                        const std::string& suffix);

}  // namespace velmo_cli

#endif
