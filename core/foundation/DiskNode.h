// One node of a walked folder tree: a folder, a package, a file large enough
// to stand on its own, the small files of one folder gathered together, or
// space a tool attributes to a node without having seen it.
//
// A parent owns its children; the parent link is weak, so holding the root
// keeps the whole tree alive and a node whose ancestors were released acts as
// a root. Only the walker (and addUnseen) mutates nodes, and tools read the
// mutable fields only after the walk has returned the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brightnook {

class DiskNode final : public std::enable_shared_from_this<DiskNode> {
public:
    enum class Kind : std::uint8_t {
        folder = 0,     // a folder that was (or was to be) walked
        package = 1,    // a folder shown as one item, walked like a folder
        file = 2,       // one non-folder item large enough for a node of its own
        smallFiles = 3, // all files of one folder below the size floor
        unseen = 4,     // space attributed to a node without having seen it
    };
    // The kind for a raw value; nothing for 5 to 255.
    static std::optional<Kind> kindFromRawValue(std::uint8_t rawValue);

    // The node's location: its path, and whether it names a folder.
    struct URL {
        std::string path;
        bool isDirectory = false;
        bool operator==(const URL&) const = default;
    };

    static std::shared_ptr<DiskNode> make(std::string name, Kind kind, std::int64_t size, std::int64_t logicalSize,
                                          std::int64_t fileCount, std::uint64_t fileID, std::uint32_t flags,
                                          std::uint32_t linkCount, std::int64_t created, std::int64_t modified);

    // Use make(); public only so that make_shared can reach it.
    struct Token {
        explicit Token() = default;
    };
    DiskNode(Token, std::string name, Kind kind, std::int64_t size, std::int64_t logicalSize, std::int64_t fileCount,
             std::uint64_t fileID, std::uint32_t flags, std::uint32_t linkCount, std::int64_t created,
             std::int64_t modified);
    // Releases a deep tree without recursing once per level.
    ~DiskNode();
    DiskNode(const DiskNode&) = delete;
    DiskNode& operator=(const DiskNode&) = delete;

    const std::string name; // the root's full path; empty for smallFiles and unseen
    const Kind kind;
    std::weak_ptr<DiskNode> parent;
    std::vector<std::shared_ptr<DiskNode>> children;
    std::int64_t size = 0;          // allocated bytes (the subtree's sum for folders)
    const std::int64_t logicalSize; // a regular file's data length; 0 otherwise
    std::int64_t fileCount = 0;
    const std::uint64_t fileID;
    const std::uint32_t flags;
    const std::uint32_t linkCount;

    // folder or package
    bool isFolder() const { return kind == Kind::folder || kind == Kind::package; }
    // Whole seconds since 1970; nothing when the file system did not report them.
    std::optional<std::int64_t> created() const;
    std::optional<std::int64_t> modified() const;

    // Built from the ancestors on every read: the parent's path, "/" unless it
    // already ends in "/", and the name. smallFiles and unseen nodes answer
    // their parent's path; a node without a parent answers its name.
    std::string path() const;
    URL url() const;
    // From the root down to this node, both included.
    std::vector<std::shared_ptr<const DiskNode>> lineage() const;

    // Calls `body` for every file node of the subtree (this node included when
    // it is a file). Depth first with an explicit stack: the last child of a
    // folder is visited first.
    void forEachFile(const std::function<void(const DiskNode&)>& body) const;

    // Adds a child of kind unseen holding `bytes`, re-sorts the children by
    // size and grows this node's size; ancestors are left alone. A count of 0
    // or less changes nothing.
    void addUnseen(std::int64_t bytes);

    // Stable sort of the children by size, largest first.
    void sortChildrenBySize();

private:
    const std::int64_t createdSeconds_;
    const std::int64_t modifiedSeconds_;
};

} // namespace brightnook
