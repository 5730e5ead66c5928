#include "core/platform/PropertyList.h"

#include <algorithm>

#include "core/platform/FileReads.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace brightnook::platform {
namespace {

// A tree built by following shared references may hold at most this many
// nodes; beyond that a small file could make the parser build a huge tree.
constexpr std::uint64_t maximumExpandedNodes = 1u << 20;

std::uint64_t readBigEndian(std::string_view bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// The layout of one binary object, as far as the checks need it.
struct BinaryObject {
    unsigned kind = 0; // high nibble of the marker
    std::vector<std::uint64_t> children;
};

class BinaryChecker {
public:
    explicit BinaryChecker(std::string_view bytes) : bytes_(bytes) {}

    bool check() {
        if (bytes_.size() < 8 + 32 || bytes_.substr(0, 8) != "bplist00") return false;
        const std::size_t trailer = bytes_.size() - 32;
        offsetSize_ = static_cast<unsigned char>(bytes_[trailer + 6]);
        refSize_ = static_cast<unsigned char>(bytes_[trailer + 7]);
        count_ = readBigEndian(bytes_, trailer + 8, 8);
        const std::uint64_t top = readBigEndian(bytes_, trailer + 16, 8);
        tableOffset_ = readBigEndian(bytes_, trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
        if (count_ == 0 || top >= count_ || tableOffset_ < 8 || tableOffset_ > trailer) return false;
        if (count_ > (trailer - tableOffset_) / offsetSize_) return false;

        objects_.resize(count_);
        for (std::uint64_t i = 0; i < count_; ++i)
            if (!readObject(i)) return false;
        return checkTree(top);
    }

private:
    // The count of a container or string: the marker's low nibble, or an
    // integer object right after the marker when the nibble is 0xF.
    bool readCount(std::uint64_t& position, unsigned low, std::uint64_t& count) const {
        if (low != 0xF) {
            count = low;
            return true;
        }
        if (position >= tableOffset_) return false;
        const auto marker = static_cast<unsigned char>(bytes_[position]);
        if ((marker >> 4) != 0x1 || (marker & 0xF) > 3) return false;
        const std::size_t width = std::size_t(1) << (marker & 0xF);
        if (position + 1 + width > tableOffset_) return false;
        count = readBigEndian(bytes_, position + 1, width);
        position += 1 + width;
        return true;
    }

    bool readObject(std::uint64_t index) {
        const std::uint64_t offset = readBigEndian(bytes_, tableOffset_ + index * offsetSize_, offsetSize_);
        if (offset < 8 || offset >= tableOffset_) return false;
        const auto marker = static_cast<unsigned char>(bytes_[offset]);
        BinaryObject& object = objects_[index];
        object.kind = marker >> 4;
        std::uint64_t position = offset + 1;
        std::uint64_t count = 0;
        switch (object.kind) {
            case 0x6: { // UTF-16 big-endian string: the parser cannot take U+0000
                if (!readCount(position, marker & 0xF, count)) return false;
                if (count > (tableOffset_ - position) / 2) return false;
                for (std::uint64_t i = 0; i < count; ++i)
                    if (bytes_[position + 2 * i] == 0 && bytes_[position + 2 * i + 1] == 0) return false;
                return true;
            }
            case 0xA:
            case 0xC:
            case 0xD: {
                if (!readCount(position, marker & 0xF, count)) return false;
                const std::uint64_t references = object.kind == 0xD ? count * 2 : count;
                if (count > tableOffset_ || references > (tableOffset_ - position) / refSize_) return false;
                object.children.reserve(references);
                for (std::uint64_t i = 0; i < references; ++i) {
                    const std::uint64_t child = readBigEndian(bytes_, position + i * refSize_, refSize_);
                    if (child >= count_) return false;
                    object.children.push_back(child);
                }
                return true;
            }
            default:
                return true;
        }
    }

    // Depth and expanded size of the tree below `top`, without recursion.
    bool checkTree(std::uint64_t top) {
        enum : unsigned char { unseen, open, done };
        std::vector<unsigned char> state(count_, unseen);
        std::vector<int> depth(count_, 1);
        std::vector<std::uint64_t> nodes(count_, 1);
        struct Frame {
            std::uint64_t index;
            std::size_t next;
        };
        std::vector<Frame> stack{{top, 0}};
        state[top] = open;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const BinaryObject& object = objects_[frame.index];
            if (frame.next < object.children.size()) {
                const std::uint64_t child = object.children[frame.next++];
                if (state[child] == open) return false; // a cycle
                if (state[child] == unseen) {
                    if (stack.size() >= static_cast<std::size_t>(maximumPropertyListDepth)) return false;
                    state[child] = open;
                    stack.push_back({child, 0});
                }
                continue;
            }
            int deepest = 0;
            std::uint64_t total = 1;
            for (std::uint64_t child : object.children) {
                deepest = std::max(deepest, depth[child]);
                total += nodes[child];
                if (total > maximumExpandedNodes) return false;
            }
            depth[frame.index] = deepest + 1;
            nodes[frame.index] = total;
            if (depth[frame.index] > maximumPropertyListDepth) return false;
            state[frame.index] = done;
            stack.pop_back();
        }
        return true;
    }

    std::string_view bytes_;
    unsigned offsetSize_ = 0, refSize_ = 0;
    std::uint64_t count_ = 0, tableOffset_ = 0;
    std::vector<BinaryObject> objects_;
};

// Where the parser's XML reader would open a <dict> or <array>, counted the
// way that reader splits its input into markup, so the count can never fall
// below the depth it builds (its tree is freed recursively, as deep as it
// nests). Comments, CDATA sections, processing instructions and the DOCTYPE
// with its internal subset hide what they hold, and inside a tag, a
// processing instruction or the DOCTYPE a double-quoted stretch hides even a
// '>'. Whatever that reader would reject anyway is refused here rather than
// guessed at: an unterminated construct, another kind of declaration, an
// unknown tag name (names are case-sensitive), a tag cut short by '<', and a
// closing tag with nothing open. Only a tag with nothing but white space before
// its "/>" counts as empty; others may still open a level in some versions of
// the reader, so they are counted as open.
class XMLNestingChecker {
public:
    explicit XMLNestingChecker(std::string_view bytes) : bytes_(bytes) {}

    bool check() {
        int depth = 0;
        for (std::size_t at = bytes_.find('<'); at != npos; at = bytes_.find('<', at)) {
            const std::string_view rest = bytes_.substr(at + 1);
            if (rest.starts_with("!--")) {
                at = skipPast(bytes_.find("-->", at + 4), 3);
            } else if (rest.starts_with("![CDATA[")) {
                at = skipPast(bytes_.find("]]>", at + 9), 3);
            } else if (rest.starts_with("!DOCTYPE")) {
                at = findOutsideQuotes(at + 9, "[>", false);
                if (at != npos && bytes_[at] == '[')
                    at = skipPast(findOutsideQuotes(at, "]>", true), 2);
                else
                    at = skipPast(at, 1);
            } else if (rest.starts_with("?")) {
                at = skipPast(findOutsideQuotes(at + 1, "?>", true), 2);
            } else if (rest.starts_with("!")) {
                return false;
            } else {
                const Tag tag = readTag(at);
                if (tag.kind == Tag::Kind::refused) return false;
                if (tag.kind == Tag::Kind::container) {
                    if (tag.closing) {
                        if (depth == 0) return false;
                        --depth;
                    } else if (!tag.empty && ++depth > maximumPropertyListDepth) {
                        return false;
                    }
                }
                at = tag.end;
            }
            if (at == npos) return false;
        }
        return true;
    }

private:
    static constexpr std::size_t npos = std::string_view::npos;

    struct Tag {
        enum class Kind { refused, container, other };
        Kind kind = Kind::refused;
        bool closing = false;
        bool empty = false;
        std::size_t end = npos; // just past its '>'
    };

    std::size_t skipPast(std::size_t found, std::size_t length) const { return found == npos ? npos : found + length; }

    // The first place at or after `from` that starts `text` (or, with `whole`
    // false, holds any one character of it), stepping over double-quoted
    // stretches; npos when there is none or a quote is never closed.
    std::size_t findOutsideQuotes(std::size_t from, std::string_view text, bool whole) const {
        for (std::size_t at = from; at < bytes_.size(); ++at) {
            if (whole ? bytes_.substr(at).starts_with(text) : text.find(bytes_[at]) != npos) return at;
            if (bytes_[at] == '"') {
                at = bytes_.find('"', at + 1);
                if (at == npos) return npos;
            }
        }
        return npos;
    }

    // The tag whose '<' is at `at`: its name runs to the first white space,
    // '<' or '>', then the tag runs to the next '<' or '>' outside quotes.
    Tag readTag(std::size_t at) const {
        Tag tag;
        const std::size_t nameEnd = bytes_.find_first_of(" \t\r\n<>", at + 1);
        if (nameEnd == npos) return tag;
        const std::size_t close = findOutsideQuotes(nameEnd, "<>", false);
        if (close == npos || bytes_[close] != '>') return tag;
        std::string_view name = bytes_.substr(at + 1, nameEnd - at - 1);
        const std::string_view inside = bytes_.substr(nameEnd, close - nameEnd);
        tag.closing = name.starts_with('/');
        if (tag.closing) name.remove_prefix(1);
        if (!tag.closing && name.ends_with('/') && inside.empty()) {
            name.remove_suffix(1);
            tag.empty = true;
        }
        if (!tag.closing && !inside.empty() && inside.back() == '/' &&
            inside.find_first_not_of(" \t\r\n") == inside.size() - 1)
            tag.empty = true;
        if (name == "dict" || name == "array")
            tag.kind = Tag::Kind::container;
        else if (isKnownName(name))
            tag.kind = Tag::Kind::other;
        else
            return tag;
        tag.end = close + 1;
        return tag;
    }

    static bool isKnownName(std::string_view name) {
        for (std::string_view known : {"plist", "key", "string", "integer", "real", "true", "false", "data", "date"})
            if (name == known) return true;
        return false;
    }

    std::string_view bytes_;
};

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

// Copies the parser's tree into plain values without recursion, so that the
// deepest accepted list costs no stack however the code is instrumented.
bool convert(plist_t root, PropertyListValue& result) {
    struct Task {
        plist_t node;
        PropertyListValue* out;
        int depth;
    };
    std::vector<Task> tasks{{root, &result, 0}};
    while (!tasks.empty()) {
        const Task task = tasks.back();
        tasks.pop_back();
        if (task.depth > maximumPropertyListDepth + 1) return false;
        PropertyListValue& out = *task.out;
        switch (plist_get_node_type(task.node)) {
            case PLIST_BOOLEAN: {
                uint8_t value = 0;
                plist_get_bool_val(task.node, &value);
                out.kind = PropertyListValue::Kind::boolean;
                out.boolean = value != 0;
                break;
            }
            case PLIST_UINT: {
                uint64_t value = 0;
                plist_get_uint_val(task.node, &value);
                out.kind = PropertyListValue::Kind::integer;
                out.integer = static_cast<std::int64_t>(value);
                break;
            }
            case PLIST_REAL: {
                double value = 0;
                plist_get_real_val(task.node, &value);
                out.kind = PropertyListValue::Kind::real;
                out.real = value;
                break;
            }
            case PLIST_STRING: {
                uint64_t length = 0;
                const char* text = plist_get_string_ptr(task.node, &length);
                out.kind = PropertyListValue::Kind::string;
                out.bytes = text ? std::string(text, length) : std::string();
                break;
            }
            case PLIST_DATA: {
                uint64_t length = 0;
                const char* bytes = plist_get_data_ptr(task.node, &length);
                out.kind = PropertyListValue::Kind::data;
                out.bytes = bytes ? std::string(bytes, length) : std::string();
                break;
            }
            case PLIST_ARRAY: {
                const uint32_t size = plist_array_get_size(task.node);
                out.kind = PropertyListValue::Kind::array;
                // Sized once, so the addresses handed to the tasks stay valid.
                out.items.resize(size);
                for (uint32_t i = 0; i < size; ++i) {
                    plist_t item = plist_array_get_item(task.node, i);
                    if (item == nullptr) return false;
                    tasks.push_back({item, &out.items[i], task.depth + 1});
                }
                break;
            }
            case PLIST_DICT: {
                std::vector<std::pair<std::string, plist_t>> found;
                plist_dict_iter iterator = nullptr;
                plist_dict_new_iter(task.node, &iterator);
                if (iterator == nullptr) return false;
                for (;;) {
                    char* key = nullptr;
                    plist_t item = nullptr;
                    plist_dict_next_item(task.node, iterator, &key, &item);
                    if (item == nullptr) {
                        free(key);
                        break;
                    }
                    found.emplace_back(key ? std::string(key) : std::string(), item);
                    free(key);
                }
                free(iterator);
                out.kind = PropertyListValue::Kind::dictionary;
                out.entries.resize(found.size());
                for (std::size_t i = 0; i < found.size(); ++i) {
                    out.entries[i].key = std::move(found[i].first);
                    tasks.push_back({found[i].second, &out.entries[i].value, task.depth + 1});
                }
                break;
            }
            default:
                out.kind = PropertyListValue::Kind::other;
                break;
        }
    }
    return true;
}

} // namespace

PropertyListValue PropertyListValue::makeString(std::string text) {
    PropertyListValue value;
    value.kind = Kind::string;
    value.bytes = std::move(text);
    return value;
}

PropertyListValue PropertyListValue::makeInteger(std::int64_t number) {
    PropertyListValue value;
    value.kind = Kind::integer;
    value.integer = number;
    return value;
}

PropertyListValue PropertyListValue::makeBoolean(bool flag) {
    PropertyListValue value;
    value.kind = Kind::boolean;
    value.boolean = flag;
    return value;
}

PropertyListValue PropertyListValue::makeArray(std::vector<PropertyListValue> values) {
    PropertyListValue value;
    value.kind = Kind::array;
    value.items = std::move(values);
    return value;
}

PropertyListValue PropertyListValue::makeDictionary(std::vector<PropertyListEntry> entries) {
    PropertyListValue value;
    value.kind = Kind::dictionary;
    value.entries = std::move(entries);
    return value;
}

const PropertyListValue* PropertyListValue::find(std::string_view key) const {
    if (kind != Kind::dictionary) return nullptr;
    for (const PropertyListEntry& entry : entries)
        if (entry.key == key) return &entry.value;
    return nullptr;
}

std::optional<std::string> PropertyListValue::string(std::string_view key) const {
    const PropertyListValue* value = find(key);
    if (value == nullptr || value->string() == nullptr) return std::nullopt;
    return *value->string();
}

std::optional<std::vector<std::string>> PropertyListValue::stringList(std::string_view key) const {
    const PropertyListValue* value = find(key);
    if (value == nullptr || value->array() == nullptr) return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(value->array()->size());
    for (const PropertyListValue& item : *value->array()) {
        if (item.string() == nullptr) return std::nullopt;
        strings.push_back(*item.string());
    }
    return strings;
}

std::vector<std::string> PropertyListValue::keys() const {
    std::vector<std::string> names;
    if (kind == Kind::dictionary)
        for (const PropertyListEntry& entry : entries) names.push_back(entry.key);
    return names;
}

bool isAcceptableBinaryPropertyList(std::string_view bytes) { return BinaryChecker(bytes).check(); }

bool isAcceptableXMLPropertyList(std::string_view bytes) { return XMLNestingChecker(bytes).check(); }

std::optional<PropertyListValue> parsePropertyList(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > maximumPropertyListFileSize) return std::nullopt;
    plist_t root = nullptr;
    if (bytes.starts_with("bplist00")) {
        if (!isAcceptableBinaryPropertyList(bytes)) return std::nullopt;
        plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    } else {
        // Only XML is read besides the binary form; this library version does
        // not read the old text (OpenStep) form.
        if (!isAcceptableXMLPropertyList(bytes)) return std::nullopt;
        plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    }
    if (root == nullptr) return std::nullopt;
    PlistHandle handle(root);
    PropertyListValue value;
    if (!convert(root, value)) return std::nullopt;
    return value;
}

std::optional<PropertyListValue> readPropertyList(const std::string& path, std::size_t maximumSize) {
    std::optional<std::string> bytes = readRegularFile(path, std::min(maximumSize, maximumPropertyListFileSize));
    if (!bytes) return std::nullopt;
    return parsePropertyList(*bytes);
}

} // namespace brightnook::platform
