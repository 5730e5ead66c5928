// Small disk trees written out in code, for the tests of the map and its
// model: folders total their children and keep them largest first, as a walk
// leaves them.
#pragma once

#include "core/foundation/DiskNode.h"

#include <initializer_list>
#include <memory>
#include <string>

namespace brightnook::test {

inline std::shared_ptr<DiskNode> diskNode(std::string name, DiskNode::Kind kind, std::int64_t size,
                                          std::int64_t files = 0) {
    return DiskNode::make(std::move(name), kind, size, kind == DiskNode::Kind::file ? size : 0,
                          kind == DiskNode::Kind::file ? 1 : files, 0, 0, 1, 0, 0);
}

inline std::shared_ptr<DiskNode> file(std::string name, std::int64_t size) {
    return diskNode(std::move(name), DiskNode::Kind::file, size);
}

inline std::shared_ptr<DiskNode> smallFiles(std::int64_t size, std::int64_t files) {
    return diskNode("", DiskNode::Kind::smallFiles, size, files);
}

// A folder (or package) holding `children`, its size and file count their sums.
inline std::shared_ptr<DiskNode> folder(std::string name, std::initializer_list<std::shared_ptr<DiskNode>> children,
                                        DiskNode::Kind kind = DiskNode::Kind::folder) {
    auto node = diskNode(std::move(name), kind, 0);
    for (const auto& child : children) {
        child->parent = node;
        node->children.push_back(child);
        node->size += child->size;
        node->fileCount += child->fileCount;
    }
    node->sortChildrenBySize();
    return node;
}

} // namespace brightnook::test
