/*
 * Reads an image's width and height from the first bytes of its file, so that a size limit can be
 * applied without decoding, and tests whether a window could be opened. The head of the file is
 * read once and handed to one small parser per format; the first that recognises its signature and
 * finds a size wins. Parsers check the buffer length before indexing, because the byte helpers do
 * not. The limit itself is passed in by the caller, who may take it from the environment. The
 * display check is independent of the image code and shares no state with it.
 */
#include "image_guard.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace velmo_app {

namespace {

constexpr size_t kHeaderBytes = 1 << 16;  // JPEG frame headers may follow large EXIF blocks

// A file shorter than the buffer sets the stream's fail state, but gcount still gives the bytes
// that arrived. A file that cannot be opened gives an empty vector, which the parsers reject by
// size.
std::vector<unsigned char> readHead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes(kHeaderBytes);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// The caller must make sure that at + bytes lies within b. The bytes 0x02 0x80 give 2 * 256 + 128
// = 640.
uint32_t bigEndian(const std::vector<unsigned char>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + i];
    return v;
}

int32_t littleEndian32(const std::vector<unsigned char>& b, size_t at) {
    // The top byte is widened to unsigned first, since shifting it as an int could run into the
    // sign bit.
    return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24));
}

std::optional<cv::Size> pngSize(const std::vector<unsigned char>& b) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Signature (8 bytes), chunk length (4) and chunk type (4) put the width at 16 and the height
    // at 20, so 24 bytes are needed.
    if (b.size() < 24 || std::memcmp(b.data(), signature, 8) != 0) return std::nullopt;
    // Clamped before the cast, so that a value above INT32_MAX cannot turn negative in cv::Size.
    return cv::Size(static_cast<int>(std::min<uint32_t>(bigEndian(b, 16, 4), INT32_MAX)),
                    static_cast<int>(std::min<uint32_t>(bigEndian(b, 20, 4), INT32_MAX)));
}

// Walks the JPEG segments up to the first start-of-frame marker.
std::optional<cv::Size> jpegSize(const std::vector<unsigned char>& b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    size_t at = 2;
    // The bound covers the furthest byte read below, at + 8, the low byte of a frame's width.
    while (at + 9 < b.size()) {
        if (b[at] != 0xFF) return std::nullopt;
        const unsigned char marker = b[at + 1];
        // A marker may be preceded by extra 0xFF fill bytes, so step one byte and look again.
        if (marker == 0xFF) { ++at; continue; }
        // 0xC4, 0xC8 and 0xCC lie in the same range but do not start a frame, so their contents
        // must not be read as a size.
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                  marker != 0xCC;
        if (startOfFrame)
            return cv::Size(static_cast<int>(bigEndian(b, at + 7, 2)), static_cast<int>(bigEndian(b, at + 5, 2)));
        // The stored length counts its own two bytes but not the marker. A segment at 2 with
        // length 16 leads to 2 + 2 + 16 = 20.
        at += 2 + bigEndian(b, at + 2, 2);
    }
    return std::nullopt;
}

std::optional<cv::Size> bmpSize(const std::vector<unsigned char>& b) {
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    // Height may be negative for rows stored top-down, hence the abs below. In 64 bits even
    // -2147483648 can be negated before it is clamped.
    const int64_t w = littleEndian32(b, 18), h = littleEndian32(b, 22);
    return cv::Size(static_cast<int>(std::min<int64_t>(std::abs(w), INT32_MAX)),
                    static_cast<int>(std::min<int64_t>(std::abs(h), INT32_MAX)));
}

// "P1" to "P6", then width and height as text, with # comments between.
std::optional<cv::Size> pnmSize(const std::vector<unsigned char>& b) {
    if (b.size() < 3 || b[0] != 'P' || b[1] < '1' || b[1] > '6') return std::nullopt;
    size_t at = 2;
    long long values[2] = {0, 0};
    // For "P5 # note", a newline and "640 480", the inner loop skips the blanks and the comment,
    // then the digits build 640; the second pass reads 480.
    for (long long& value : values) {
        while (at < b.size() && (std::isspace(b[at]) || b[at] == '#')) {
            if (b[at] == '#')
                while (at < b.size() && b[at] != '\n') ++at;
            else
                ++at;
        }
        if (at >= b.size() || !std::isdigit(b[at])) return std::nullopt;
        while (at < b.size() && std::isdigit(b[at]) && value < INT32_MAX) value = value * 10 + (b[at++] - '0');
    }
    return cv::Size(static_cast<int>(std::min<long long>(values[0], INT32_MAX)),
                    static_cast<int>(std::min<long long>(values[1], INT32_MAX)));
}

}  // namespace

uint64_t maxImagePixelsFromEnvironment() {
    const char* text = std::getenv("VELMO_MAX_IMAGE_PIXELS");
    if (text == nullptr || *text == '\0') return kDefaultMaxImagePixels;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Trailing text such as "100M" leaves end before the terminator and selects the default. The
    // minus sign is tested because strtoull accepts it and wraps the value to a huge one.
    return (*end == '\0' && value > 0 && text[0] != '-') ? value : kDefaultMaxImagePixels;
}

std::optional<cv::Size> imageSizeFromHeader(const std::string& path) {
    const std::vector<unsigned char> head = readHead(path);
    // The order does not affect the result, since the formats begin with different bytes.
    for (auto reader : {pngSize, jpegSize, bmpSize, pnmSize})
        if (const std::optional<cv::Size> size = reader(head)) return size;
    return std::nullopt;
}

std::string oversizeReason(const std::string& path, uint64_t maxPixels) {
    const std::optional<cv::Size> size = imageSizeFromHeader(path);
    if (!size) return "";
    // Widened before multiplying, as the product can exceed 32 bits. A size equal to the limit
    // passes: 16384 x 8192 is exactly 2^27.
    const uint64_t pixels = uint64_t(size->width) * uint64_t(size->height);
    if (pixels <= maxPixels) return "";
    return path + " is " + std::to_string(size->width) + " x " + std::to_string(size->height) + " pixels, more than the limit of " +
           std::to_string(maxPixels) + " pixels";
}

bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // A Qt platform other than xcb needs no X server, so the X test is skipped.
    if (platform != nullptr && *platform != '\0' && std::strncmp(platform, "xcb", 3) != 0) return true;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0') return true;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    // The window library connects through libxcb; try the same connection.
    void* xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (xcb == nullptr) return true;  // cannot check: let the window library try
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    // Stays true if a function is not found, again leaving the attempt to the window library.
    bool reachable = true;
    if (connect && hasError && disconnect) {
        void* connection = connect(nullptr, nullptr);
        // xcb_connect reports failure through an error state on the returned object, so a non-null
        // pointer alone proves nothing. A failed connection must still be released.
        reachable = connection != nullptr && hasError(connection) == 0;
        if (connection != nullptr) disconnect(connection);
    }
    // Only after the last call through the looked-up pointers, which are invalid once the library
    // is unloaded.
    dlclose(xcb);
    return reachable;
}

}  // namespace velmo_app
