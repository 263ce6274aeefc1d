// The inputs of `velmo detect` as a list of sources: image files, the
// images of folders (recursively, sorted), video files and cameras.
#ifndef VELMO_CLI_INPUTS_H
#define VELMO_CLI_INPUTS_H

#include <string>
#include <vector>

namespace velmo_cli {

enum class SourceKind { Image, Video, Camera, Unusable };

struct Source {
    std::string name;  ///< as given, or the path found in a folder; "camera:N"
    SourceKind kind = SourceKind::Unusable;
    int camera = -1;    ///< Camera: the index N
    std::string error;  ///< Unusable: why
};

/// Whether the path's extension is one of an image format OpenCV reads.
bool hasImageExtension(const std::string& path);

/// The sources of the inputs in order; a folder gives its images sorted by
/// path, a missing file, an empty folder, a subfolder that cannot be read and
/// a file that is not a regular file (a FIFO, a device) an Unusable source.
/// Other files are taken for videos (whether they open is found when they
/// are read).
/// Throws velmo_tools::UsageError for a camera input that is not camera:N.
std::vector<Source> expandInputs(const std::vector<std::string>& inputs);

/// How many of the sources are images.
long long imageCount(const std::vector<Source>& sources);
/// Whether one of the sources is a camera.
bool hasCamera(const std::vector<Source>& sources);

}  // namespace velmo_cli

#endif
