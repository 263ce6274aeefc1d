// Checks made before an image is decoded or a window is opened, so that the
// programs refuse with a clear message instead of exhausting memory or
// aborting inside the window library.
#ifndef VELMO_APP_IMAGE_GUARD_H
#define VELMO_APP_IMAGE_GUARD_H

#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace velmo_app {

/// Images of more pixels than this are refused unless a larger limit is set
/// (128 Mi pixels: a decoded colour image of 384 MiB).
constexpr uint64_t kDefaultMaxImagePixels = uint64_t(1) << 27;

/// The limit from the environment variable VELMO_MAX_IMAGE_PIXELS when it
/// holds a whole number above 0, else kDefaultMaxImagePixels.
uint64_t maxImagePixelsFromEnvironment();

/// Width and height from the header of a file in any format the decoders
/// read (PNG, JPEG, BMP, PNM, PAM, PFM, TIFF, WebP, JPEG 2000, Sun raster,
/// Radiance HDR, OpenEXR), wherever in the file the header lies, read
/// without decoding; nothing for other formats, files that are not regular
/// files (never waiting on a FIFO) and unreadable files.
std::optional<cv::Size> imageSizeFromHeader(const std::string& path);

/// The reason to refuse the image at `path` when its header announces more
/// than maxPixels pixels, else "".
std::string oversizeReason(const std::string& path, uint64_t maxPixels);

/// The reason to refuse the image at `path` when it is cut short in a way
/// the decoder would hide (a JPEG whose data ends before its end-of-image
/// marker decodes to an image filled with grey, with only a warning), else "".
std::string cutShortReason(const std::string& path);

/// Whether the file at `path` stores 8-bit grey pixels (a grey PNG without
/// alpha, a one-component JPEG): decoded grey it gives exactly the pixels
/// that a colour decode followed by a grey conversion gives, without the two
/// conversions. False for every other file, including unreadable ones.
bool storedAsEightBitGrey(const std::string& path);

/// Whether a window can be shown: the window library finds a display (an X
/// server it can connect to, Wayland, or a Qt platform that needs none).
bool displayAvailable();

}  // namespace velmo_app

#endif
