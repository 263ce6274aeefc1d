/*
 * Sorts the inputs of a run into images, videos, cameras and unusable entries without opening any
 * of them as a picture or stream. expandInputs looks at each input in turn and replaces a folder
 * by the images found under it. Problems with files and folders become entries that carry their
 * reason, so the other inputs can still be processed; only a malformed camera input throws.
 */
#include "inputs.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "io/regularfile.h"
#include "printing.h"

namespace velmo_cli {

namespace fs = std::filesystem;

namespace {

// Entries are lower case with the dot, as hasImageExtension lowers the extension before looking it
// up.
const std::set<std::string> kImageExtensions = {".bmp",  ".dib", ".jpg", ".jpeg", ".jpe", ".jp2", ".png",
                                                ".webp", ".pbm", ".pgm", ".ppm",  ".pxm", ".pnm", ".pfm",
                                                ".sr",   ".ras", ".tif", ".tiff", ".exr", ".hdr", ".pic"};

const std::string kCameraPrefix = "camera:";

// The images of `folder` and of its subfolders; a subfolder that cannot be
// read becomes an Unusable source of its own rather than being skipped.
void walkFolder(const fs::path& folder, std::vector<std::string>& images, std::vector<Source>& unreadable) {
    // The error_code forms report failure through `ec` instead of throwing. Images found before an
    // error stay in the list, and the folder is reported as well.
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    std::vector<fs::path> subfolders;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // symlink_status does not follow links, so a linked folder is not entered and a link back
        // to a parent cannot cause endless recursion. The regular-file test below does follow
        // them, so a linked image is accepted.
        const fs::file_status status = it->symlink_status(typeError);
        if (fs::is_directory(status))
            subfolders.push_back(it->path());
        else if (it->is_regular_file(typeError) && hasImageExtension(it->path().string()))
            images.push_back(it->path().string());
    }
    if (ec)
        unreadable.push_back({folder.string(), SourceKind::Unusable, -1, "cannot read the folder: " + ec.message()});
    for (const fs::path& sub : subfolders) walkFolder(sub, images, unreadable);
}

std::vector<Source> folderImages(const std::string& folder) {
    std::vector<std::string> paths;
    std::vector<Source> unreadable;
    walkFolder(folder, paths, unreadable);
    if (paths.empty() && unreadable.empty()) return {{folder, SourceKind::Unusable, -1, "no images in this folder"}};
    // Directory order is unspecified; sorting makes runs repeatable. The comparison is by
    // character, so img10.png comes before img2.png.
    std::sort(paths.begin(), paths.end());
    std::vector<Source> sources;
    for (const std::string& p : paths) sources.push_back({p, SourceKind::Image, -1, ""});
    sources.insert(sources.end(), unreadable.begin(), unreadable.end());
    return sources;
}

Source camera(const std::string& input) {
    const int index = velmo_tools::parseInt(input.substr(kCameraPrefix.size()), "camera index", 0, 1 << 16);
    return {input, SourceKind::Camera, index, ""};
}

}  // namespace

bool hasImageExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return kImageExtensions.count(ext) > 0;
}

std::vector<Source> expandInputs(const std::vector<std::string>& inputs) {
    std::vector<Source> sources;
    for (const std::string& input : inputs) {
        // Tested before the file system is asked, so a file whose name starts with camera: has to
        // be given with a path, such as ./camera:1.
        if (input.compare(0, kCameraPrefix.size(), kCameraPrefix) == 0) {
            sources.push_back(camera(input));
            continue;
        }
        std::error_code ec;
        // Follows links, unlike walkFolder, so a link to a folder named as an input is walked.
        const fs::file_status status = fs::status(input, ec);
        if (fs::is_directory(status)) {
            const std::vector<Source> found = folderImages(input);
            sources.insert(sources.end(), found.begin(), found.end());
        } else if (!fs::exists(status)) {
            sources.push_back({input, SourceKind::Unusable, -1, "no such file or folder"});
        } else if (const std::string problem = velmo::detail::regularFileProblem(input); !problem.empty()) {
            // A FIFO or device would block or never end in the decoders.
            sources.push_back({input, SourceKind::Unusable, -1, "cannot read: " + problem});
        } else {
            sources.push_back({input, hasImageExtension(input) ? SourceKind::Image : SourceKind::Video, -1, ""});
        }
    }
    return sources;
}

long long imageCount(const std::vector<Source>& sources) {
    long long n = 0;
    for (const Source& s : sources) n += s.kind == SourceKind::Image;
    return n;
}

bool hasCamera(const std::vector<Source>& sources) {
    for (const Source& s : sources)
        if (s.kind == SourceKind::Camera) return true;
    return false;
}

}  // namespace velmo_cli
