/*
 * Implements the nodes of a walked folder tree: make builds each node under shared ownership, each
 * parent keeps its children in a vector, and each child points back through a weak link. path, url
 * and lineage climb those weak links on every call, so a node whose ancestors were released
 * answers as a root. The destructor and forEachFile use explicit stacks instead of recursion, so
 * the depth of the tree never deepens the call stack. addUnseen appends a synthetic child and
 * re-sorts, changing only this node's size.
 */
#include "core/foundation/DiskNode.h"

#include <algorithm>

namespace brightnook {

std::optional<DiskNode::Kind> DiskNode::kindFromRawValue(std::uint8_t rawValue) {
    // unseen is the highest kind (4), so any raw value above it, say 7, has no kind; this relies
    // on the kinds running without gaps from 0.
    if (rawValue > static_cast<std::uint8_t>(Kind::unseen)) return std::nullopt;
    return static_cast<Kind>(rawValue);
}

std::shared_ptr<DiskNode> DiskNode::make(std::string name, Kind kind, std::int64_t size, std::int64_t logicalSize,
                                         std::int64_t fileCount, std::uint64_t fileID, std::uint32_t flags,
                                         std::uint32_t linkCount, std::int64_t created, std::int64_t modified) {
    return std::make_shared<DiskNode>(Token{}, std::move(name), kind, size, logicalSize, fileCount, fileID, flags,
                                      linkCount, created, modified);
}

DiskNode::DiskNode(Token, std::string name, Kind kind, std::int64_t size, std::int64_t logicalSize,
                   std::int64_t fileCount, std::uint64_t fileID, std::uint32_t flags, std::uint32_t linkCount,
                   std::int64_t created, std::int64_t modified)
    : name(std::move(name)),
      kind(kind),
      size(size),
      logicalSize(logicalSize),
      fileCount(fileCount),
      fileID(fileID),
      flags(flags),
      linkCount(linkCount),
      createdSeconds_(created),
      modifiedSeconds_(modified) {}

DiskNode::~DiskNode() {
    // A chain of thousands of nested folders would otherwise be released by
    // one destructor call per level and could exhaust the stack. Children that
    // nobody else holds hand their own children to this loop before they go.
    std::vector<std::shared_ptr<DiskNode>> pending = std::move(children);
    while (!pending.empty()) {
        std::shared_ptr<DiskNode> node = std::move(pending.back());
        pending.pop_back();
        // A node whose use_count is 1 is held only by this loop, so its children are taken before
        // it is destroyed at the end of the iteration; a node also held elsewhere keeps its
        // children for its own destructor, which runs when that holder lets go.
        if (node && node.use_count() == 1 && !node->children.empty()) {
            for (auto& child : node->children) pending.push_back(std::move(child));
            node->children.clear();
        }
    }
}

std::optional<std::int64_t> DiskNode::created() const {
    // A stored value of 0 or less counts as a time the file system did not report.
    if (createdSeconds_ >= 1) return createdSeconds_;
    return std::nullopt;
}

std::optional<std::int64_t> DiskNode::modified() const {
    if (modifiedSeconds_ >= 1) return modifiedSeconds_;
    return std::nullopt;
}

std::string DiskNode::path() const {
    // Gather the names from here up to the root, then join them top down.
    std::vector<const DiskNode*> chain;
    // The parent links are weak, so these strong references keep the raw pointers in chain valid
    // while the names are read.
    std::vector<std::shared_ptr<const DiskNode>> keep; // holds the ancestors while we read them
    const DiskNode* node = this;
    chain.push_back(node);
    while (auto up = node->parent.lock()) {
        keep.push_back(up);
        node = up.get();
        chain.push_back(node);
    }
    std::string result = chain.back()->name;
    // For root "/" with child "x", the separator check gives "/x", not "//x"; for "/Users" with
    // child "a" holding a smallFiles node, the result is "/Users/a".
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
        const DiskNode* child = *it;
        // A parent of kind smallFiles or unseen contributes nothing more; the
        // same holds for a gathered or unseen child itself.
        const DiskNode* above = *(it - 1);
        if (above->kind == Kind::smallFiles || above->kind == Kind::unseen) continue;
        if (child->kind == Kind::smallFiles || child->kind == Kind::unseen) continue;
        if (result.empty() || result.back() != '/') result.push_back('/');
        result += child->name;
    }
    return result;
}

DiskNode::URL DiskNode::url() const { return URL{path(), isFolder()}; }

std::vector<std::shared_ptr<const DiskNode>> DiskNode::lineage() const {
    std::vector<std::shared_ptr<const DiskNode>> chain;
    chain.push_back(shared_from_this());
    while (auto up = chain.back()->parent.lock()) chain.push_back(std::move(up));
    std::reverse(chain.begin(), chain.end());
    return chain;
}

void DiskNode::forEachFile(const std::function<void(const DiskNode&)>& body) const {
    std::vector<const DiskNode*> stack{this};
    while (!stack.empty()) {
        const DiskNode* node = stack.back();
        stack.pop_back();
        if (node->kind == Kind::file) body(*node);
        // Children pushed in order are popped last first.
        for (const auto& child : node->children) stack.push_back(child.get());
    }
}

void DiskNode::addUnseen(std::int64_t bytes) {
    if (bytes <= 0) return;
    auto node = make(std::string(), Kind::unseen, bytes, 0, 0, 0, 0, 1, 0, 0);
    node->parent = weak_from_this();
    children.push_back(std::move(node));
    sortChildrenBySize();
    size += bytes;
}

void DiskNode::sortChildrenBySize() {
    // Stable, so siblings of equal size keep their previous order.
    std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a->size > b->size; });
}

} // namespace brightnook
