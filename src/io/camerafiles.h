// Readers and writers of the camera file layouts of camerafile.h. Internal
// to the library.
#ifndef VELMO_IO_CAMERAFILES_H
#define VELMO_IO_CAMERAFILES_H

#include <optional>
#include <string>
#include <vector>

#include "camerafile.h"
#include "io/storagefile.h"

namespace velmo {
namespace io {

/// Why a file of a layout cannot be read; the caller names the file.
using LayoutError = storage::FileError;

std::vector<CameraEntry> readRos(const storage::Node& root);
std::string writeRos(const CameraEntry& camera);
std::vector<CameraEntry> readKalibr(const storage::Node& root);
std::string writeKalibr(const std::vector<CameraEntry>& cameras);
std::vector<CameraEntry> readColmap(const std::string& text);
std::string writeColmap(const std::vector<CameraEntry>& cameras);

/// True when `root` is a Kalibr camchain / ROS camera_info document.
bool looksLikeKalibr(const storage::Node& root);
bool looksLikeRos(const storage::Node& root);
/// True when the first line of data of `text` is a COLMAP camera line.
bool looksLikeColmap(const std::string& text);

/// The camera of a file in a layout other than OpenCV's plain one, for
/// Camera::fromFile; nothing for an OpenCV file of the standard model,
/// which Camera::fromFile reads itself.
std::optional<Camera> readOtherLayout(const std::string& path);

/// Shortest text that reads back to the same double.
std::string numberText(double v);
/// A number node's value; throws LayoutError naming `what` otherwise.
double numberOf(const storage::Node* node, const std::string& what);
/// The numbers of a sequence node (nested sequences flattened one level).
std::vector<double> numbersOf(const storage::Node* node, const std::string& what);

}  // namespace io
}  // namespace velmo

#endif
