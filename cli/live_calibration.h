// `velmo calibrate camera:N`: the views of a live calibration, chosen from
// the camera's frames as they add coverage.
#ifndef VELMO_CLI_LIVE_CALIBRATION_H
#define VELMO_CLI_LIVE_CALIBRATION_H

#include <ostream>
#include <string>
#include <vector>

#include "board.h"
#include "calibration.h"
#include "detector.h"

namespace velmo_cli {

struct LiveViews {
    std::vector<std::string> names;  ///< "camera:N frame K"
    std::vector<std::vector<velmo::Detection>> views;
    cv::Size imageSize;
    bool cancelled = false;  ///< the user quit without solving
};

/**
 * Reads camera `index` (named `name`) until the kept views cover the image
 * (CalibrationViewSelector::enough), the user asks to solve (space, c or
 * Enter in the window; Ctrl-C) or quits (q or Esc: cancelled). A frame is
 * kept when it adds coverage; each kept view is told on `out` with the
 * coverage's advice, and with a display the frames are shown with the
 * markers found and the grid cells still empty. Throws std::runtime_error
 * when the camera cannot be opened or gives no frame.
 */
LiveViews collectLiveViews(int index, const std::string& name, const velmo::BoardConfiguration& board,
                           const velmo::CalibrationOptions& options, std::ostream& out);

}  // namespace velmo_cli

#endif
