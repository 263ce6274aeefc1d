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

#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <unistd.h>
#include <yaml.h>
#include <zlib.h>

#include "io/regularfile.h"

namespace velmo {
namespace storage {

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
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

Node stringNode(std::string text) {
    Node n;
    n.kind = Node::String;
    n.text = std::move(text);
    return n;
}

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
    const std::string body = (token[0] == '-' || token[0] == '+') ? token.substr(1) : token;
    if (body.empty()) return false;
    if (!readSpecialReal(body, value)) {
        const char* end = body.data() + body.size();
        const auto result = std::from_chars(body.data(), end, value, std::chars_format::general);
        if (result.ec != std::errc() || result.ptr != end) return false;
    }
    if (negative) value = -value;
    return true;
}

enum class IntRead { Ok, OutOfRange, NotANumber };

// An int as strtol with base 0 reads it (decimal, 0x hex, 0 octal), when the
// whole text is the number.
IntRead readInt(const std::string& token, int& value) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(token.c_str(), &end, 0);
    if (*end != '\0') return IntRead::NotANumber;
    if (errno != 0 || v < INT_MIN || v > INT_MAX) return IntRead::OutOfRange;
    value = static_cast<int>(v);
    return IntRead::Ok;
}

}  // namespace

Node scalarFromToken(const std::string& token) {
    const char c = token.empty() ? '\0' : token[0];
    const char d = token.size() > 1 ? token[1] : '\0';
    const bool signedStart = (c == '-' || c == '+') && (isDigit(d) || d == '.');
    if (!(isDigit(c) || signedStart || (c == '.' && isAlnum(d)))) return stringNode(token);
    size_t i = (c == '-' || c == '+') ? 1 : 0;
    while (i < token.size() && isDigit(token[i])) ++i;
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

const std::string kTooLarge = "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Opened as a regular file only (see io/regularfile.h): a FIFO or a
// device is refused rather than waited on or read without end.
int openForReading(const std::string& path) {
    try {
        return detail::openRegularFile(path);
    } catch (const detail::FileOpenError& e) {
        if (e.notRegular) throw FileError(e.what());
        throw OpenError(e.what());
    }
}

std::string readPlainBytes(const std::string& path) {
    std::string bytes;
    try {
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
    const std::string message = gzerror(file, &code);
    const int closed = gzclose_r(file);
    if (bytes.size() > kMaxFileBytes) throw FileError(kTooLarge + " when decompressed");
    if (n < 0 || (code != Z_OK && code != Z_STREAM_END) || closed != Z_OK)
        throw FileError("damaged compressed data" + (message.empty() ? std::string() : ": " + message));
    return bytes;
}

// ---------------------------------------------------------------------------
// YAML (libyaml): OpenCV's "%YAML:1.x" first line is not a YAML directive, so
// it is read as a comment; tags such as !!opencv-matrix carry no information
// that the readers need.
// ---------------------------------------------------------------------------

class YamlReader {
public:
    explicit YamlReader(std::string text) : text_(std::move(text)) {
        if (!yaml_parser_initialize(&parser_)) throw FileError("out of memory");
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
    }
    ~YamlReader() { yaml_parser_delete(&parser_); }
    YamlReader(const YamlReader&) = delete;
    YamlReader& operator=(const YamlReader&) = delete;

    Node firstDocument() {
        Node root;
        root.kind = Node::Map;
        for (;;) {
            Event e(parser_);
            switch (e.event.type) {
                case YAML_STREAM_END_EVENT:
                case YAML_DOCUMENT_END_EVENT:
                    if (!stack_.empty()) throw FileError("unexpected end of YAML");
                    return top_ ? std::move(*top_) : root;
                case YAML_SCALAR_EVENT:
                    add(scalar(e.event));
                    break;
                case YAML_SEQUENCE_START_EVENT:
                case YAML_MAPPING_START_EVENT:
                    open(e.event.type == YAML_SEQUENCE_START_EVENT ? Node::Seq : Node::Map);
                    break;
                case YAML_SEQUENCE_END_EVENT:
                case YAML_MAPPING_END_EVENT:
                    close();
                    break;
                case YAML_ALIAS_EVENT:
                    throw FileError("YAML aliases are not supported");
                default:
                    break;
            }
        }
    }

private:
    // One parser event, released when it goes out of scope.
    struct Event {
        explicit Event(yaml_parser_t& parser) {
            if (!yaml_parser_parse(&parser, &event)) {
                throw FileError("invalid YAML at line " + std::to_string(parser.problem_mark.line + 1) + ": " +
                                (parser.problem ? parser.problem : "parse error"));
            }
        }
        ~Event() { yaml_event_delete(&event); }
        Event(const Event&) = delete;
        Event& operator=(const Event&) = delete;
        yaml_event_t event;
    };

    static Node scalar(const yaml_event_t& e) {
        const std::string value(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        if (e.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return stringNode(value);
        if (value.empty()) return Node();
        Node n = scalarFromToken(value);
        n.text = value;  // a key that reads as a number is still named by its text
        return n;
    }

    // A node of a map is added under the key that precedes it; keys are scalars.
    void add(Node n) {
        if (stack_.empty()) {
            if (top_) throw FileError("more than one node at the top of the document");
            top_ = std::make_unique<Node>(std::move(n));
            return;
        }
        Frame& f = stack_.back();
        if (f.node.kind == Node::Seq) {
            f.node.items.emplace_back(std::string(), std::move(n));
        } else if (!f.haveKey) {
            if (n.kind == Node::Seq || n.kind == Node::Map) throw FileError("a YAML key that is not a scalar");
            if (n.text.empty()) throw FileError("an empty YAML key");
            f.key = n.text;
            f.haveKey = true;
        } else {
            f.node.items.emplace_back(std::move(f.key), std::move(n));
            f.haveKey = false;
        }
    }

    void open(Node::Kind kind) {
        if (static_cast<int>(stack_.size()) >= kMaxDepth) throw FileError("nested too deeply");
        if (!stack_.empty() && stack_.back().node.kind == Node::Map && !stack_.back().haveKey)
            throw FileError("a YAML key that is not a scalar");
        stack_.emplace_back();
        stack_.back().node.kind = kind;
    }

    void close() {
        if (stack_.empty()) throw FileError("unbalanced YAML");
        Node done = std::move(stack_.back().node);
        stack_.pop_back();
        add(std::move(done));
    }

    struct Frame {
        Node node;
        std::string key;
        bool haveKey = false;
    };

    std::string text_;
    yaml_parser_t parser_;
    std::vector<Frame> stack_;
    std::unique_ptr<Node> top_;
};

Node parseYaml(std::string text, size_t directiveAt) {
    const size_t lineEnd = text.find('\n', directiveAt);
    const std::string directive =
        text.substr(directiveAt, lineEnd == std::string::npos ? 8 : std::min<size_t>(8, lineEnd - directiveAt));
    if (directive != "%YAML:1." && directive != "%YAML 1.")
        throw FileError("unsupported YAML version (it must be 1.x)");
    text[directiveAt] = '#';
    return YamlReader(std::move(text)).firstDocument();
}

// ---------------------------------------------------------------------------
// XML (pugixml): OpenCV's layout, root <opencv_storage>, sequences as child
// elements named "_", and an element's text as one value or, when it holds
// several, a sequence of them.
// ---------------------------------------------------------------------------

// The values of an element's text: quoted strings and plain tokens.
Node xmlText(const std::string& text) {
    Node seq;
    seq.kind = Node::Seq;
    size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t end;
        if (text[i] == '"') {
            end = text.find('"', i + 1);
            if (end == std::string::npos) throw FileError("unterminated string in XML");
            seq.items.emplace_back(std::string(), stringNode(text.substr(i + 1, end - i - 1)));
            ++end;
        } else {
            end = i;
            while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
            seq.items.emplace_back(std::string(), scalarFromToken(text.substr(i, end - i)));
        }
        i = end;
    }
    if (seq.items.empty()) return Node();
    if (seq.items.size() == 1) return std::move(seq.items[0].second);
    return seq;
}

Node xmlElement(const pugi::xml_node& element, int depth) {
    if (depth > kMaxDepth) throw FileError("nested too deeply");
    Node n;
    std::string text;
    bool allUnderscore = true, anyChild = false;
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        } else if (child.type() == pugi::node_element) {
            anyChild = true;
            allUnderscore = allUnderscore && std::strcmp(child.name(), "_") == 0;
        }
    }
    if (!anyChild) return xmlText(text);
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) throw FileError("XML element with both text and elements");
    n.kind = allUnderscore ? Node::Seq : Node::Map;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        n.items.emplace_back(allUnderscore ? std::string() : child.name(), xmlElement(child, depth + 1));
    }
    return n;
}

Node parseXml(const std::string& text) {
    pugi::xml_document doc;
    // The declaration is parsed too, so that a damaged one is an error as it
    // is for cv::FileStorage.
    const pugi::xml_parse_result result =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration);
    if (!result) throw FileError(std::string("invalid XML: ") + result.description());
    const pugi::xml_node root = doc.document_element();
    if (std::strcmp(root.name(), "opencv_storage") != 0) throw FileError("the XML root is not <opencv_storage>");
    Node n = xmlElement(root, 0);
    if (n.kind == Node::None) n.kind = Node::Map;  // <opencv_storage/>: nothing stored
    if (n.kind != Node::Map) throw FileError("no map at the top of the XML document");
    return n;
}

// ---------------------------------------------------------------------------
// JSON (nlohmann::json)
// ---------------------------------------------------------------------------

Node jsonValue(const nlohmann::json& v, int depth) {
    if (depth > kMaxDepth) throw FileError("nested too deeply");
    Node n;
    if (v.is_number_integer()) {
        const bool fits = v.is_number_unsigned()
                              ? v.get<unsigned long long>() <= static_cast<unsigned long long>(INT_MAX)
                              : v.get<long long>() >= INT_MIN && v.get<long long>() <= INT_MAX;
        if (!fits) return stringNode(v.dump());
        n.kind = Node::Int;
        n.integer = static_cast<int>(v.get<long long>());
    } else if (v.is_number_float()) {
        n.kind = Node::Real;
        n.real = v.get<double>();
    } else if (v.is_string()) {
        n = stringNode(v.get<std::string>());
    } else if (v.is_array() || v.is_object()) {
        n.kind = v.is_array() ? Node::Seq : Node::Map;
        for (auto it = v.begin(); it != v.end(); ++it)
            n.items.emplace_back(v.is_object() ? it.key() : std::string(), jsonValue(*it, depth + 1));
    }
    return n;
}

Node parseJson(const std::string& text) {
    // The depth is checked while parsing, so that a deep nest is refused
    // before any tree of it exists.
    bool tooDeep = false;
    const nlohmann::json::parser_callback_t limit = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kMaxDepth) tooDeep = true;
        return !tooDeep;
    };
    // cv::FileStorage writes comments as // lines, which JSON does not have.
    const nlohmann::json v = nlohmann::json::parse(text, limit, false, true);
    if (tooDeep) throw FileError("nested too deeply");
    if (v.is_discarded() || !v.is_object()) throw FileError("invalid JSON or no object at the top");
    return jsonValue(v, 0);
}

}  // namespace

std::string readBytes(const std::string& path) {
    return endsWith(path, ".gz") ? readGzipBytes(path) : readPlainBytes(path);
}

Node parseYamlText(std::string text) {
    const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (text.compare(start, 5, "%YAML") == 0) return parseYaml(std::move(text), start);
    return YamlReader(std::move(text)).firstDocument();
}

// ---------------------------------------------------------------------------

Node readFile(const std::string& path, Presence& presence) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    presence = std::filesystem::exists(status) ? Presence::Present : Presence::Absent;
    if (presence == Presence::Absent) {
        Node empty;
        empty.kind = Node::Map;
        return empty;
    }
    if (std::filesystem::is_directory(status)) throw FileError("is a directory");
    std::string text = endsWith(path, ".gz") ? readGzipBytes(path) : readPlainBytes(path);
    // The format is the one the first bytes announce, after a UTF-8 byte order mark.
    const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (text.compare(start, 5, "%YAML") == 0) return parseYaml(std::move(text), start);
    if (text.compare(start, 1, "{") == 0) return parseJson(text);
    if (text.compare(start, 5, "<?xml") == 0) return parseXml(text);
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
    size_t i = 0;
    int channels = 0;
    while (i < dt.size() && isDigit(dt[i]) && channels <= CV_CN_MAX) channels = channels * 10 + (dt[i++] - '0');
    if (i == 0) channels = 1;
    if (i + 1 != dt.size() || channels < 1 || channels > CV_CN_MAX) return -1;
    const int depth = depthOf(dt[i]);
    return depth < 0 ? -1 : CV_MAKETYPE(depth, channels);
}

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
    std::vector<const Node*> values;
    if (data->kind == Node::Seq)
        for (const auto& item : data->items) values.push_back(&item.second);
    else if (data->kind != Node::None)
        values.push_back(data);
    for (const Node* v : values)
        if (!v->isNumber()) throw FileError("matrix data that are not numbers");
    const long long expected = static_cast<long long>(rows->integer) * cols->integer * CV_MAT_CN(type);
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
        default:
            fill<cv::float16_t>(values, m);
            break;
    }
    return m;
}

}  // namespace storage
}  // namespace velmo
