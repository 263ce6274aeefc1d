/*
 * Sorts the inputs into images, videos, cameras and unusable entries by prefix, file status and
 * extension, without opening a picture or video. expandInputs tests each input for the camera
 * prefix first, then for a folder, then for existence. A path that fails becomes an Unusable
 * source carrying its reason, so the remaining inputs still go through, while a bad camera index
 * throws and ends the whole expansion.
 */
#include "inputs.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "printing.h"

namespace velmo_cli {

namespace fs = std::filesystem;

namespace {

const std::set<std::string> kImageExtensions = {".bmp", ".dib", ".jpg", ".jpeg", ".jpe", ".jp2", ".png", ".webp",
                                                ".pbm", ".pgm", ".ppm", ".pxm", ".pnm", ".pfm", ".sr",  ".ras",
                                                ".tif", ".tiff", ".exr", ".hdr", ".pic"};

const std::string kCameraPrefix = "camera:";

std::vector<Source> folderImages(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) return {{folder, SourceKind::Unusable, -1, "cannot read the folder: " + ec.message()}};
    // A failed increment sets ec and makes the iterator equal to end, so the loop can stop without
    // reaching the break. The check after the loop catches both ways out and drops the paths found
    // so far.
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        // A separate error code, so that a file whose type cannot be read is skipped and does not
        // end the walk.
        std::error_code typeError;
        if (it->is_regular_file(typeError) && hasImageExtension(it->path().string()))
            paths.push_back(it->path().string());
    }
    if (ec) return {{folder, SourceKind::Unusable, -1, "cannot read the folder: " + ec.message()}};
    if (paths.empty()) return {{folder, SourceKind::Unusable, -1, "no images in this folder"}};
    // Directory iteration has no defined order; sorting makes runs repeatable.
    std::sort(paths.begin(), paths.end());
    std::vector<Source> sources;
    for (const std::string& p : paths) sources.push_back({p, SourceKind::Image, -1, ""});
    return sources;
}

Source camera(const std::string& input) {
    const int index = velmo_tools::parseInt(input.substr(kCameraPrefix.size()), "camera index", 0, 1 << 16);
    return {input, SourceKind::Camera, index, ""};
}

}  // namespace

bool hasImageExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return kImageExtensions.count(ext) > 0;
}

std::vector<Source> expandInputs(const std::vector<std::string>& inputs) {
    std::vector<Source> sources;
    for (const std::string& input : inputs) {
        if (input.compare(0, kCameraPrefix.size(), kCameraPrefix) == 0) {
            sources.push_back(camera(input));
            continue;
        }
        std::error_code ec;
        const fs::file_status status = fs::status(input, ec);
        if (fs::is_directory(status)) {
            const std::vector<Source> found = folderImages(input);
            sources.insert(sources.end(), found.begin(), found.end());
        } else if (!fs::exists(status)) {
            sources.push_back({input, SourceKind::Unusable, -1, "no such file or folder"});
        } else {
            sources.push_back({input, hasImageExtension(input) ? SourceKind::Image : SourceKind::Video, -1, ""});
        }
    }
    return sources;
}

}  // namespace velmo_cli
