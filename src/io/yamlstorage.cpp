/*
 * Builds a Node tree from YAML text by pulling libyaml events one at a time. Collections still
 * open wait on an explicit stack; a scalar, or a collection that has just ended, goes through
 * add(), which attaches it to the innermost open collection or makes it the top node. Both entry
 * points run a single-use YamlReader, and text that starts with OpenCV's directive first has that
 * line checked and masked by parseYaml.
 */
#include "io/storageformats.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <yaml.h>

namespace velmo {
namespace storage {

namespace {

// ---------------------------------------------------------------------------
// YAML (libyaml): OpenCV's "%YAML:1.x" first line is not a YAML directive, so
// it is read as a comment; tags such as !!opencv-matrix carry no information
// that the readers need.
// ---------------------------------------------------------------------------

class YamlReader {
public:
    // libyaml keeps a pointer into text_ rather than a copy, so text_ must stay unchanged and in
    // place while the parser is in use; copying is deleted for the same reason.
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
                // Returning at the first document end leaves later documents unparsed. A stream
                // without a document yields the empty map in root.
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
                // Without aliases the tree cannot grow beyond what the text spells out.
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
                // problem_mark.line counts from zero.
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
        // A quoted "12" stays a String, while a plain 12 becomes an Int.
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
            // A key with nothing before its colon arrives here as a None node, whose text is
            // empty.
            if (n.text.empty()) throw FileError("an empty YAML key");
            f.key = n.text;
            f.haveKey = true;
        } else {
            // Repeated keys are all kept, in file order. The moved-from key is not read again,
            // because haveKey is cleared and the next key overwrites it.
            f.node.items.emplace_back(std::move(f.key), std::move(n));
            f.haveKey = false;
        }
    }

    void open(Node::Kind kind) {
        // Checked before the push: 64 collections may be open at once, and the 65th throws.
        if (static_cast<int>(stack_.size()) >= kMaxDepth) throw FileError("nested too deeply");
        if (!stack_.empty() && stack_.back().node.kind == Node::Map && !stack_.back().haveKey)
            throw FileError("a YAML key that is not a scalar");
        stack_.emplace_back();
        stack_.back().node.kind = kind;
    }

    // The frame is popped before add() runs, so that the finished node lands in its parent. For
    // "a: [1, 2]", closing the sequence stores it under the pending key "a"; closing the map then
    // empties the stack and sets top_.
    void close() {
        if (stack_.empty()) throw FileError("unbalanced YAML");
        Node done = std::move(stack_.back().node);
        stack_.pop_back();
        add(std::move(done));
    }

    struct Frame {
        Node node;
        // The key waiting for its value; meaningful only in a Map frame while haveKey is true.
        std::string key;
        bool haveKey = false;
    };

    std::string text_;
    yaml_parser_t parser_;
    std::vector<Frame> stack_;
    std::unique_ptr<Node> top_;
};

}  // namespace

Node parseYaml(std::string text, size_t directiveAt) {
    const size_t lineEnd = text.find('\n', directiveAt);
    // Cut at the line end, so a shorter first line fails the comparison. Only the eight characters
    // through "1." are compared, so any minor version passes.
    const std::string directive =
        text.substr(directiveAt, lineEnd == std::string::npos ? 8 : std::min<size_t>(8, lineEnd - directiveAt));
    if (directive != "%YAML:1." && directive != "%YAML 1.")
        throw FileError("unsupported YAML version (it must be 1.x)");
    // Overwriting one character turns the line into a comment and keeps the line numbers in error
    // messages right.
    text[directiveAt] = '#';
    return YamlReader(std::move(text)).firstDocument();
}

Node parseYamlText(std::string text) {
    // A UTF-8 byte order mark is skipped only to find the directive; it stays in the text.
    const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (text.compare(start, 5, "%YAML") == 0) return parseYaml(std::move(text), start);
    return YamlReader(std::move(text)).firstDocument();
}

}  // namespace storage
}  // namespace velmo
