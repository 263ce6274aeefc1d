#include "io/storageformats.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace velmo {
namespace storage {

namespace {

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

}  // namespace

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

}  // namespace storage
}  // namespace velmo
