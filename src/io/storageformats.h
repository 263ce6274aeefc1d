#ifndef VELMO_IO_STORAGEFORMATS_H
#define VELMO_IO_STORAGEFORMATS_H

// The three storage formats behind storage::readFile, one file each:
// yamlstorage.cpp (libyaml), xmlstorage.cpp (pugixml), jsonstorage.cpp
// (nlohmann::json). Each throws FileError for what it cannot read and keeps
// to kMaxDepth levels of nesting.

#include <cstddef>
#include <string>

#include "io/storagefile.h"

namespace velmo {
namespace storage {

/// A String node of `text`.
Node stringNode(std::string text);

/// The first document of YAML `text` whose OpenCV directive ("%YAML:1.x" or
/// "%YAML 1.x") starts at `directiveAt`.
Node parseYaml(std::string text, size_t directiveAt);

/// An XML storage file: root <opencv_storage>.
Node parseXml(const std::string& text);

/// A JSON storage file: an object at the top.
Node parseJson(const std::string& text);

}  // namespace storage
}  // namespace velmo

#endif
