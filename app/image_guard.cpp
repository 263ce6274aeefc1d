#include "image_guard.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/regularfile.h"

namespace velmo_app {

namespace {

constexpr size_t kHeadBytes = 1 << 16;  // most headers lie in the first bytes
constexpr int kMostSegments = 1 << 16;  // JPEG segments, TIFF entries, EXR attributes, boxes walked

// The file the header readers look at: its first bytes at hand, any other
// range read on demand, so that a header far into the file is still found.
// Opened as a regular file only, so that a FIFO never blocks the guard.
class HeaderFile {
public:
    explicit HeaderFile(const std::string& path) {
        try {
            fd_ = velmo::detail::openRegularFile(path);
        } catch (const velmo::detail::FileOpenError&) {
            return;
        }
        struct stat status;
        if (::fstat(fd_, &status) == 0) size_ = static_cast<uint64_t>(status.st_size);
        head_ = bytes(0, kHeadBytes);
    }
    ~HeaderFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeaderFile(const HeaderFile&) = delete;
    HeaderFile& operator=(const HeaderFile&) = delete;

    const std::vector<unsigned char>& head() const { return head_; }
    uint64_t size() const { return size_; }

    /// Up to `n` bytes from `offset` (fewer at the end of the file).
    std::vector<unsigned char> bytes(uint64_t offset, size_t n) const {
        std::vector<unsigned char> b;
        if (fd_ < 0 || offset >= size_) return b;
        b.resize(static_cast<size_t>(std::min<uint64_t>(n, size_ - offset)));
        size_t done = 0;
        while (done < b.size()) {
            const ssize_t got = ::pread(fd_, b.data() + done, b.size() - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        b.resize(done);
        return b;
    }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    std::vector<unsigned char> head_;
};

uint64_t bigEndian(const std::vector<unsigned char>& b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + i];
    return v;
}

uint64_t littleEndian(const std::vector<unsigned char>& b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

int32_t littleEndian32(const std::vector<unsigned char>& b, size_t at) {
    return static_cast<int32_t>(static_cast<uint32_t>(littleEndian(b, at, 4)));
}

bool startsWith(const std::vector<unsigned char>& b, const char* text, size_t n) {
    return b.size() >= n && std::memcmp(b.data(), text, n) == 0;
}

// A size from two unsigned header values, each capped at INT32_MAX.
cv::Size sizeOf(uint64_t width, uint64_t height) {
    return cv::Size(static_cast<int>(std::min<uint64_t>(width, INT32_MAX)),
                    static_cast<int>(std::min<uint64_t>(height, INT32_MAX)));
}

std::optional<cv::Size> pngSize(const HeaderFile& f) {
    const std::vector<unsigned char>& b = f.head();
    if (b.size() < 24 || !startsWith(b, "\x89PNG\r\n\x1a\n", 8)) return std::nullopt;
    return sizeOf(bigEndian(b, 16, 4), bigEndian(b, 20, 4));
}

// Walks the JPEG segments, anywhere in the file, up to the first
// start-of-frame marker, and returns its first 10 bytes (marker, length,
// precision, height, width, component count). Bytes between segments are
// skipped up to the next 0xFF, as the decoder skips them.
std::optional<std::vector<unsigned char>> jpegFrameHeader(const HeaderFile& f) {
    const std::vector<unsigned char>& head = f.head();
    if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8) return std::nullopt;
    uint64_t at = 2;
    for (int segment = 0; segment < kMostSegments && at + 4 <= f.size(); ++segment) {
        std::vector<unsigned char> b = f.bytes(at, 4096);
        size_t i = 0;
        while (i + 1 < b.size() && !(b[i] == 0xFF && b[i + 1] != 0xFF && b[i + 1] != 0x00)) ++i;
        if (i + 1 >= b.size()) {
            at += i > 0 ? i : 1;
            continue;
        }
        at += i;
        b = f.bytes(at, 10);
        if (b.size() < 4) return std::nullopt;
        const unsigned char marker = b[1];
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) return b.size() < 9 ? std::nullopt : std::optional(b);
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end or scan before any frame
        const bool standalone = marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
        at += standalone ? 2 : 2 + bigEndian(b, 2, 2);
    }
    return std::nullopt;
}

std::optional<cv::Size> jpegSize(const HeaderFile& f) {
    const std::optional<std::vector<unsigned char>> frame = jpegFrameHeader(f);
    if (!frame) return std::nullopt;
    return sizeOf(bigEndian(*frame, 7, 2), bigEndian(*frame, 5, 2));
}

// Whether a JPEG's data reaches its end-of-image marker. Inside the scans a
// 0xFF byte is always followed by 0x00 or a marker, so the first 0xFF 0xD9
// after the first scan starts is the end of the image (an embedded thumbnail
// ends before).
bool jpegReachesItsEnd(const HeaderFile& f) {
    const std::vector<unsigned char>& head = f.head();
    if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8) return true;  // not a JPEG
    uint64_t at = 2;
    for (int segment = 0; segment < kMostSegments && at + 4 <= f.size(); ++segment) {
        const std::vector<unsigned char> b = f.bytes(at, 4);
        if (b.size() < 4 || b[0] != 0xFF) return true;  // bytes between segments: left to the decoder
        if (b[1] == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        if (b[1] == 0xDA) break;
        const bool standalone = b[1] == 0x01 || (b[1] >= 0xD0 && b[1] <= 0xD8);
        at += standalone ? 2 : 2 + bigEndian(b, 2, 2);
    }
    for (unsigned char previous = 0; at < f.size();) {
        const std::vector<unsigned char> b = f.bytes(at, kHeadBytes);
        if (b.empty()) return true;  // unreadable: the decoder reports it
        for (const unsigned char c : b) {
            if (previous == 0xFF && c == 0xD9) return true;
            previous = c;
        }
        at += b.size();
    }
    return false;
}

std::optional<cv::Size> bmpSize(const HeaderFile& f) {
    const std::vector<unsigned char>& b = f.head();
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    if (littleEndian(b, 14, 4) == 12) return sizeOf(littleEndian(b, 18, 2), littleEndian(b, 20, 2));  // OS/2 header
    const int64_t w = littleEndian32(b, 18), h = littleEndian32(b, 22);
    return sizeOf(static_cast<uint64_t>(std::abs(w)), static_cast<uint64_t>(std::abs(h)));
}

// Skips white space and # comments.
size_t skipBlanks(const std::vector<unsigned char>& b, size_t at) {
    while (at < b.size() && (std::isspace(b[at]) || b[at] == '#')) {
        if (b[at] == '#')
            while (at < b.size() && b[at] != '\n') ++at;
        else
            ++at;
    }
    return at;
}

// A decimal number at `at` (capped at INT32_MAX), or false.
bool readNumber(const std::vector<unsigned char>& b, size_t& at, long long& value) {
    value = 0;
    if (at >= b.size() || !std::isdigit(b[at])) return false;
    while (at < b.size() && std::isdigit(b[at])) {
        if (value < INT32_MAX) value = value * 10 + (b[at] - '0');
        ++at;
    }
    return true;
}

// "P1" to "P6" and "PF" / "Pf" (PFM), then width and height as text.
std::optional<cv::Size> pnmSize(const HeaderFile& f) {
    const std::vector<unsigned char>& b = f.head();
    if (b.size() < 3 || b[0] != 'P' || !((b[1] >= '1' && b[1] <= '6') || b[1] == 'F' || b[1] == 'f'))
        return std::nullopt;
    size_t at = 2;
    long long values[2] = {0, 0};
    for (long long& value : values) {
        at = skipBlanks(b, at);
        if (!readNumber(b, at, value)) return std::nullopt;
    }
    return sizeOf(static_cast<uint64_t>(values[0]), static_cast<uint64_t>(values[1]));
}

// "P7", then lines of "NAME value" up to ENDHDR.
std::optional<cv::Size> pamSize(const HeaderFile& f) {
    const std::vector<unsigned char>& b = f.head();
    if (!startsWith(b, "P7", 2)) return std::nullopt;
    long long width = -1, height = -1;
    for (size_t at = 2; at < b.size();) {
        at = skipBlanks(b, at);
        size_t end = at;
        while (end < b.size() && !std::isspace(b[end])) ++end;
        const std::string word(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(end));
        at = end;
        if (word == "ENDHDR") break;
        if (word != "WIDTH" && word != "HEIGHT") continue;
        while (at < b.size() && (b[at] == ' ' || b[at] == '\t')) ++at;
        long long value = 0;
        if (!readNumber(b, at, value)) return std::nullopt;
        (word == "WIDTH" ? width : height) = value;
    }
    if (width < 0 || height < 0) return std::nullopt;
    return sizeOf(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
}

// The first image file directory's width (tag 256) and length (tag 257), in
// classic TIFF and BigTIFF, either byte order.
std::optional<cv::Size> tiffSize(const HeaderFile& f) {
    const std::vector<unsigned char>& b = f.head();
    if (b.size() < 16) return std::nullopt;
    const bool little = startsWith(b, "II", 2), big = startsWith(b, "MM", 2);
    if (!little && !big) return std::nullopt;
    auto number = [little](const std::vector<unsigned char>& v, size_t at, int n) {
        return little ? littleEndian(v, at, n) : bigEndian(v, at, n);
    };
    const uint64_t version = number(b, 2, 2);
    if (version != 42 && version != 43) return std::nullopt;
    const bool bigTiff = version == 43;
    const int countBytes = bigTiff ? 8 : 2, entryBytes = bigTiff ? 20 : 12, valueAt = bigTiff ? 12 : 8;
    const uint64_t directory = bigTiff ? number(b, 8, 8) : number(b, 4, 4);
    const std::vector<unsigned char> count = f.bytes(directory, countBytes);
    if (count.size() < static_cast<size_t>(countBytes)) return std::nullopt;
    const uint64_t entries = std::min<uint64_t>(number(count, 0, countBytes), kMostSegments);
    const std::vector<unsigned char> table = f.bytes(directory + countBytes, entries * entryBytes);
    uint64_t width = 0, height = 0;
    bool haveWidth = false, haveHeight = false;
    for (size_t e = 0; (e + 1) * entryBytes <= table.size(); ++e) {
        const size_t at = e * entryBytes;
        const uint64_t tag = number(table, at, 2), type = number(table, at + 2, 2);
        if (tag != 256 && tag != 257) continue;
        const int valueBytes = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;  // SHORT, LONG, LONG8
        if (valueBytes == 0) return std::nullopt;
        const uint64_t value = number(table, at + valueAt, valueBytes);
        (tag == 256 ? width : height) = value;
        (tag == 256 ? haveWidth : haveHeight) = true;
    }
    if (!haveWidth || !haveHeight) return std::nullopt;
    return sizeOf(width, height);
}

// RIFF "WEBP" with a lossy (VP8), lossless (VP8L) or extended (VP8X) first chunk.
std::optional<cv::Size> webpSize(const HeaderFile& f) {
    const std::vector<unsigned char>& b = f.head();
    if (b.size() < 30 || !startsWith(b, "RIFF", 4) || std::memcmp(b.data() + 8, "WEBP", 4) != 0) return std::nullopt;
    const unsigned char* chunk = b.data() + 12;
    if (std::memcmp(chunk, "VP8X", 4) == 0) return sizeOf(1 + littleEndian(b, 24, 3), 1 + littleEndian(b, 27, 3));
    if (std::memcmp(chunk, "VP8L", 4) == 0) {
        if (b[20] != 0x2F) return std::nullopt;
        const uint64_t bits = littleEndian(b, 21, 4);
        return sizeOf(1 + (bits & 0x3FFF), 1 + ((bits >> 14) & 0x3FFF));
    }
    if (std::memcmp(chunk, "VP8 ", 4) == 0) {
        if (b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) return std::nullopt;
        return sizeOf(littleEndian(b, 26, 2) & 0x3FFF, littleEndian(b, 28, 2) & 0x3FFF);
    }
    return std::nullopt;
}

// The SIZ segment of a JPEG 2000 code stream at `offset`: the image area
// is the reference grid less its offset.
std::optional<cv::Size> codestreamSize(const HeaderFile& f, uint64_t offset) {
    const std::vector<unsigned char> b = f.bytes(offset, 24);
    if (b.size() < 24 || b[0] != 0xFF || b[1] != 0x4F || b[2] != 0xFF || b[3] != 0x51) return std::nullopt;
    const uint64_t xs = bigEndian(b, 8, 4), ys = bigEndian(b, 12, 4), x0 = bigEndian(b, 16, 4),
                   y0 = bigEndian(b, 20, 4);
    return sizeOf(xs > x0 ? xs - x0 : 0, ys > y0 ? ys - y0 : 0);
}

// A bare code stream, or a JP2 file whose boxes lead to one ("jp2c").
std::optional<cv::Size> jpeg2000Size(const HeaderFile& f) {
    const std::vector<unsigned char>& b = f.head();
    if (startsWith(b, "\xFF\x4F\xFF\x51", 4)) return codestreamSize(f, 0);
    if (!startsWith(b, "\x00\x00\x00\x0CjP  ", 8)) return std::nullopt;
    uint64_t at = 0;
    for (int box = 0; box < kMostSegments && at + 8 <= f.size(); ++box) {
        const std::vector<unsigned char> h = f.bytes(at, 16);
        if (h.size() < 8) return std::nullopt;
        uint64_t length = bigEndian(h, 0, 4), headerBytes = 8;
        if (length == 1) {
            if (h.size() < 16) return std::nullopt;
            length = bigEndian(h, 8, 8);
            headerBytes = 16;
        }
        if (std::memcmp(h.data() + 4, "jp2c", 4) == 0) return codestreamSize(f, at + headerBytes);
        if (length < headerBytes) return std::nullopt;  // 0: the last box, and not the code stream
        at += length;
    }
    return std::nullopt;
}

std::optional<cv::Size> sunRasterSize(const HeaderFile& f) {
    const std::vector<unsigned char>& b = f.head();
    if (b.size() < 12 || !startsWith(b, "\x59\xA6\x6A\x95", 4)) return std::nullopt;
    return sizeOf(bigEndian(b, 4, 4), bigEndian(b, 8, 4));
}

// Radiance: "#?" header lines up to an empty line, then "-Y rows +X columns"
// (or another orientation: the two numbers are the sides either way).
std::optional<cv::Size> radianceSize(const HeaderFile& f) {
    const std::vector<unsigned char>& b = f.head();
    if (!startsWith(b, "#?", 2)) return std::nullopt;
    size_t at = 0;
    for (bool previousEmpty = false; at < b.size();) {
        size_t end = at;
        while (end < b.size() && b[end] != '\n') ++end;
        const bool empty = end == at;
        at = end + 1;
        if (empty && !previousEmpty) break;
        previousEmpty = empty;
    }
    long long sides[2] = {0, 0};
    for (long long& side : sides) {
        while (at < b.size() && (b[at] == ' ' || b[at] == '+' || b[at] == '-' || b[at] == 'X' || b[at] == 'Y')) ++at;
        if (!readNumber(b, at, side)) return std::nullopt;
    }
    return sizeOf(static_cast<uint64_t>(sides[1]), static_cast<uint64_t>(sides[0]));
}

// OpenEXR: the header's attributes (name, type, size, value) up to the
// dataWindow, a box of int32 xMin, yMin, xMax, yMax.
std::optional<cv::Size> exrSize(const HeaderFile& f) {
    const std::vector<unsigned char>& b = f.head();
    if (!startsWith(b, "\x76\x2F\x31\x01", 4)) return std::nullopt;
    uint64_t at = 8;
    for (int attribute = 0; attribute < kMostSegments && at < f.size(); ++attribute) {
        const std::vector<unsigned char> h = f.bytes(at, 600);
        const auto nameEnd = std::find(h.begin(), h.end(), 0);
        if (nameEnd == h.end() || nameEnd == h.begin()) return std::nullopt;  // end of header or damaged
        const auto typeEnd = std::find(nameEnd + 1, h.end(), 0);
        if (typeEnd == h.end() || h.end() - typeEnd < 5) return std::nullopt;
        const std::string name(h.begin(), nameEnd);
        const size_t sizeAt = static_cast<size_t>(typeEnd - h.begin()) + 1;
        const uint64_t size = littleEndian(h, sizeAt, 4);
        if (name == "dataWindow") {
            if (size != 16 || h.size() < sizeAt + 20) return std::nullopt;
            const int64_t x0 = littleEndian32(h, sizeAt + 4), y0 = littleEndian32(h, sizeAt + 8);
            const int64_t x1 = littleEndian32(h, sizeAt + 12), y1 = littleEndian32(h, sizeAt + 16);
            return sizeOf(x1 >= x0 ? static_cast<uint64_t>(x1 - x0 + 1) : 0,
                          y1 >= y0 ? static_cast<uint64_t>(y1 - y0 + 1) : 0);
        }
        at += sizeAt + 4 + size;
    }
    return std::nullopt;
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
    const HeaderFile file(path);
    for (auto reader : {pngSize, jpegSize, bmpSize, pnmSize, pamSize, tiffSize, webpSize, jpeg2000Size, sunRasterSize,
                        radianceSize, exrSize})
        if (const std::optional<cv::Size> size = reader(file)) return size;
    return std::nullopt;
}

std::string oversizeReason(const std::string& path, uint64_t maxPixels) {
    const std::optional<cv::Size> size = imageSizeFromHeader(path);
    if (!size) return "";
    const uint64_t pixels = uint64_t(size->width) * uint64_t(size->height);
    if (pixels <= maxPixels) return "";
    return path + " is " + std::to_string(size->width) + " x " + std::to_string(size->height) +
           " pixels, more than the limit of " + std::to_string(maxPixels) + " pixels";
}

bool storedAsEightBitGrey(const std::string& path) {
    const HeaderFile file(path);
    const std::vector<unsigned char>& b = file.head();
    // PNG: IHDR's bit depth (byte 24) 8 and colour type (byte 25) 0, grey
    // without alpha.
    if (b.size() >= 26 && startsWith(b, "\x89PNG\r\n\x1a\n", 8)) return b[24] == 8 && b[25] == 0;
    // JPEG: 8-bit samples and one component.
    const std::optional<std::vector<unsigned char>> frame = jpegFrameHeader(file);
    return frame && frame->size() >= 10 && (*frame)[4] == 8 && (*frame)[9] == 1;
}

std::string cutShortReason(const std::string& path) {
    const HeaderFile file(path);
    if (!jpegReachesItsEnd(file)) return "the JPEG data ends before the end of the image (the file is cut short)";
    return "";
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
