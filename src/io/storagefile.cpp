/*
 * Reads a storage file, plain or gzip-compressed, into a tree of Nodes and turns matrix nodes into
 * cv::Mat. readFile notes whether the file exists, loads its bytes within kMaxFileBytes, and hands
 * them to the YAML, JSON or XML parser that their first characters call for. scalarFromToken gives
 * plain tokens their type, and readMatrix later relies on those types when it checks and converts
 * elements. Unusable content is thrown as FileError, a file that cannot be opened as OpenError.
 */
#include "io/storagefile.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <unistd.h>
#include <zlib.h>

#include "io/regularfile.h"
#include "io/storageformats.h"

namespace velmo {
namespace storage {

// Returns null for a missing key and for any node that is not a map, so callers can ask without
// testing the kind. With duplicate keys the first one wins.
const Node* Node::find(const std::string& key) const {
    if (kind != Map) return nullptr;
    for (const auto& item : items)
        if (item.first == key) return &item.second;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Scalars: OpenCV's typing of a plain token
// ---------------------------------------------------------------------------

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The cast matters: std::isalnum is undefined for negative values, which a plain char can hold.
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// OpenCV writes infinities and NaN as ".Inf", "-.Inf" and ".Nan".
bool readSpecialReal(const std::string& body, double& value) {
    std::string lower;
    for (char c : body) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == ".inf")
        value = HUGE_VAL;
    else if (lower == ".nan")
        value = NAN;
    else
        return false;
    return true;
}

// A real in the C locale whatever the program's locale is; false unless the
// whole text is the number.
bool readReal(const std::string& token, double& value) {
    const bool negative = token[0] == '-';
    // std::from_chars does not accept a leading plus, so the sign is taken off here and a minus is
    // applied at the end, which also covers "-.Inf".
    const std::string body = (token[0] == '-' || token[0] == '+') ? token.substr(1) : token;
    if (body.empty()) return false;
    if (!readSpecialReal(body, value)) {
        const char* end = body.data() + body.size();
        const auto result = std::from_chars(body.data(), end, value, std::chars_format::general);
        // Refuses leftovers, as in "1.5x", and values beyond double, such as "1e999".
        if (result.ec != std::errc() || result.ptr != end) return false;
    }
    if (negative) value = -value;
    return true;
}

// The two failures are kept apart because scalarFromToken throws for NotANumber but keeps an
// OutOfRange token as text.
enum class IntRead { Ok, OutOfRange, NotANumber };

// An int as strtol with base 0 reads it (decimal, 0x hex, 0 octal), when the
// whole text is the number.
IntRead readInt(const std::string& token, int& value) {
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(token.c_str(), &end, 0);
    // Parsing must reach the end: "12ab" stops at 'a'. Base 0 makes a leading zero octal, so "010"
    // is 8, while "08" stops at the '8' and is no number.
    if (*end != '\0') return IntRead::NotANumber;
    // long may be wider than int, so a value can pass strtol and still not fit.
    if (errno != 0 || v < INT_MIN || v > INT_MAX) return IntRead::OutOfRange;
    value = static_cast<int>(v);
    return IntRead::Ok;
}

}  // namespace

Node stringNode(std::string text) {
    Node n;
    n.kind = Node::String;
    n.text = std::move(text);
    return n;
}

Node scalarFromToken(const std::string& token) {
    // A missing character counts as '\0', so an empty token and a lone "-" fall through to text.
    const char c = token.empty() ? '\0' : token[0];
    const char d = token.size() > 1 ? token[1] : '\0';
    const bool signedStart = (c == '-' || c == '+') && (isDigit(d) || d == '.');
    // Decides whether the token claims to be a number: "7", "-3", "+.5" and ".Inf" do, "-x" and
    // "..." stay text.
    if (!(isDigit(c) || signedStart || (c == '.' && isAlnum(d)))) return stringNode(token);
    size_t i = (c == '-' || c == '+') ? 1 : 0;
    while (i < token.size() && isDigit(token[i])) ++i;
    // The first character after the leading digits chooses the type: "1e5" stops at 'e' and is
    // real, "0x1F" stops at 'x' and goes to readInt, giving 31.
    const bool real = i < token.size() && (token[i] == '.' || token[i] == 'e' || token[i] == 'E');
    // A token that starts as a number must be one, as cv::FileStorage demands.
    Node n;
    if (real) {
        if (!readReal(token, n.real)) throw FileError("bad number \"" + token.substr(0, 40) + "\"");
        n.kind = Node::Real;
        return n;
    }
    switch (readInt(token, n.integer)) {
        case IntRead::Ok:
            n.kind = Node::Int;
            return n;
        case IntRead::NotANumber:
            throw FileError("bad number \"" + token.substr(0, 40) + "\"");
        default:
            // cv::FileStorage would keep the low 32 bits; beyond int it cannot
            // be read as one, so it stays text and any reader refuses it.
            return stringNode(token);
    }
}

// ---------------------------------------------------------------------------
// Bytes of the file, within the size limit
// ---------------------------------------------------------------------------

namespace {

// Shifting right by 20 bits turns bytes into MiB.
const std::string kTooLarge = "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";

bool endsWith(const std::string& s, const std::string& suffix) {
    // The length is compared first, since the subtraction would wrap around for a string shorter
    // than the suffix.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Opened as a regular file only (see io/regularfile.h): a FIFO or a
// device is refused rather than waited on or read without end.
int openForReading(const std::string& path) {
    try {
        return detail::openRegularFile(path);
    } catch (const detail::FileOpenError& e) {
        // A path that names something other than a regular file is a FileError; other failures to
        // open, such as a missing file, are an OpenError.
        if (e.notRegular) throw FileError(e.what());
        throw OpenError(e.what());
    }
}

std::string readPlainBytes(const std::string& path) {
    std::string bytes;
    try {
        // At most one byte beyond the limit comes back, which is enough for the size test below.
        // FileOpenError has to be caught before its base std::runtime_error, or the distinction
        // between the two errors would be lost.
        bytes = detail::readRegularFile(path, kMaxFileBytes);
    } catch (const detail::FileOpenError& e) {
        if (e.notRegular) throw FileError(e.what());
        throw OpenError(e.what());
    } catch (const std::runtime_error& e) {
        throw FileError(e.what());
    }
    if (bytes.size() > kMaxFileBytes) throw FileError(kTooLarge);
    return bytes;
}

// As cv::FileStorage, a ".gz" name is read through zlib, which also passes
// uncompressed bytes through; a stream cut short is an error, not a shorter text.
std::string readGzipBytes(const std::string& path) {
    const int fd = openForReading(path);
    // On success the gzFile owns the descriptor and gzclose_r closes it; on failure it is still
    // ours to close.
    gzFile file = gzdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        throw OpenError("out of memory");
    }
    std::string bytes;
    char chunk[65536];
    int n = 0;
    while (bytes.size() <= kMaxFileBytes && (n = gzread(file, chunk, sizeof chunk)) > 0) bytes.append(chunk, n);
    int code = Z_OK;
    // Copied into a string before gzclose_r, which frees the text that gzerror points to.
    const std::string message = gzerror(file, &code);
    const int closed = gzclose_r(file);
    // Comes before the damage test, because the loop has then stopped in mid-stream and the size
    // is the real reason.
    if (bytes.size() > kMaxFileBytes) throw FileError(kTooLarge + " when decompressed");
    // A stream cut short can show only when closing: gzclose_r returns Z_BUF_ERROR if the last
    // read ended inside a stream.
    if (n < 0 || (code != Z_OK && code != Z_STREAM_END) || closed != Z_OK)
        throw FileError("damaged compressed data" + (message.empty() ? std::string() : ": " + message));
    return bytes;
}

}  // namespace

std::string readBytes(const std::string& path) {
    return endsWith(path, ".gz") ? readGzipBytes(path) : readPlainBytes(path);
}

// ---------------------------------------------------------------------------

Node readFile(const std::string& path, Presence& presence) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Set before anything below can throw, so the caller knows whether the file was there even
    // when reading fails.
    presence = std::filesystem::exists(status) ? Presence::Present : Presence::Absent;
    if (presence == Presence::Absent) {
        // An absent file reads as an empty map, in which find returns null for every key.
        Node empty;
        empty.kind = Node::Map;
        return empty;
    }
    if (std::filesystem::is_directory(status)) throw FileError("is a directory");
    std::string text = endsWith(path, ".gz") ? readGzipBytes(path) : readPlainBytes(path);
    // The format is the one the first bytes announce, after a UTF-8 byte order mark.
    const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // compare() looks at no more than what is left of the text, so a very short file simply fails
    // to match.
    if (text.compare(start, 5, "%YAML") == 0) return parseYaml(std::move(text), start);
    if (text.compare(start, 1, "{") == 0) return parseJson(text);
    if (text.compare(start, 5, "<?xml") == 0) return parseXml(text);
    // A file holding nothing but the byte order mark has size equal to start and also counts as
    // empty.
    throw FileError(text.size() == start ? "empty file" : "not a YAML, XML or JSON storage file");
}

// ---------------------------------------------------------------------------
// Matrices
// ---------------------------------------------------------------------------

namespace {

int depthOf(char c) {
    switch (c) {
        case 'u':
            return CV_8U;
        case 'c':
            return CV_8S;
        case 'w':
            return CV_16U;
        case 's':
            return CV_16S;
        case 'i':
            return CV_32S;
        case 'f':
            return CV_32F;
        case 'd':
            return CV_64F;
        case 'h':
            return CV_16F;
        default:
            return -1;
    }
}

// "d", "3f", ...: the element type of the matrix, or -1.
int matrixType(const std::string& dt) {
    // "3f" gives 3 channels of CV_32F. The bound inside the loop stops a long run of digits before
    // channels can overflow.
    size_t i = 0;
    int channels = 0;
    while (i < dt.size() && isDigit(dt[i]) && channels <= CV_CN_MAX) channels = channels * 10 + (dt[i++] - '0');
    if (i == 0) channels = 1;
    // Exactly one character must remain after the digits, so "", "3" and "3fd" are refused, as is
    // "0f" for its zero channels.
    if (i + 1 != dt.size() || channels < 1 || channels > CV_CN_MAX) return -1;
    const int depth = depthOf(dt[i]);
    return depth < 0 ? -1 : CV_MAKETYPE(depth, channels);
}

// saturate_cast clamps to the element type and rounds reals: for uchar, 300 is stored as 255 and
// 2.6 as 3.
template <typename T>
void store(const Node& value, T* out) {
    *out = value.kind == Node::Int ? cv::saturate_cast<T>(value.integer) : cv::saturate_cast<T>(value.real);
}

template <>
void store<cv::float16_t>(const Node& value, cv::float16_t* out) {
    *out = cv::float16_t(static_cast<float>(value.number()));
}

template <typename T>
void fill(const std::vector<const Node*>& values, cv::Mat& m) {
    // Writes straight through from the first element, so m must be continuous, as a newly
    // allocated matrix is, and hold exactly as many elements as there are values. readMatrix
    // ensures both.
    T* out = m.ptr<T>();
    for (const Node* v : values) store(*v, out++);
}

}  // namespace

cv::Mat readMatrix(const Node& node) {
    if (node.kind != Node::Map) throw FileError("not a matrix");
    const Node* rows = node.find("rows");
    const Node* cols = node.find("cols");
    const Node* dt = node.find("dt");
    const Node* data = node.find("data");
    if (!rows || !cols || !dt || !data || rows->kind != Node::Int || cols->kind != Node::Int ||
        dt->kind != Node::String)
        throw FileError("a matrix needs integer rows and cols, a dt and data");
    const int type = matrixType(dt->text);
    if (type < 0) throw FileError("unsupported matrix element type \"" + dt->text + "\"");
    // Pointers avoid copying nodes and stay valid while node lives. A single scalar as data is
    // taken as one value, and data without a value as none.
    std::vector<const Node*> values;
    if (data->kind == Node::Seq)
        for (const auto& item : data->items) values.push_back(&item.second);
    else if (data->kind != Node::None)
        values.push_back(data);
    for (const Node* v : values)
        if (!v->isNumber()) throw FileError("matrix data that are not numbers");
    // Widened before multiplying, since 100000 x 100000 would overflow int. A 2 x 2 matrix of "3f"
    // expects 2 * 2 * 3 = 12 values.
    const long long expected = static_cast<long long>(rows->integer) * cols->integer * CV_MAT_CN(type);
    // The signs need their own test, because two negatives give a positive product: -2 x -3 would
    // match six values.
    if (rows->integer < 0 || cols->integer < 0 || expected != static_cast<long long>(values.size()))
        throw FileError("matrix data do not match rows x cols x channels");
    cv::Mat m(rows->integer, cols->integer, type);
    if (values.empty()) return m;
    switch (CV_MAT_DEPTH(type)) {
        case CV_8U:
            fill<uchar>(values, m);
            break;
        case CV_8S:
            fill<schar>(values, m);
            break;
        case CV_16U:
            fill<ushort>(values, m);
            break;
        case CV_16S:
            fill<short>(values, m);
            break;
        case CV_32S:
            fill<int>(values, m);
            break;
        case CV_32F:
            fill<float>(values, m);
            break;
        case CV_64F:
            fill<double>(values, m);
            break;
        // Only CV_16F is left here, since depthOf returns no depth beyond the eight it lists.
        default:
            fill<cv::float16_t>(values, m);
            break;
    }
    return m;
}

}  // namespace storage
}  // namespace velmo
