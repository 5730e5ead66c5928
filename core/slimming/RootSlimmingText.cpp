/*
 * Turns slim, restore and settle requests into line-based text and back again. Each request is a
 * block that opens with a "request" line and closes with "end". Every field line carries words
 * that contain no spaces: paths and names become "x" followed by hexadecimal digits, and
 * identities are written as "device:inode:birth". The decode step refuses the whole input if any
 * line is unexpected, malformed, repeated inside another block or over a limit, so it never
 * returns only part of the requests.
 */
#include "core/slimming/RootSlimmingText.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace brightnook::RootSlimming {

namespace detail {

// Writes each byte as two lowercase digits after an "x", so "A" (0x41) becomes "x41". An empty
// string still gives "x", and that word would not be lost when decode splits a line on whitespace.
std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "x"; // never an empty word
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Accepts only words built like hex's output. The word must start with "x" and have an odd length,
// which means whole pairs after the mark. It may hold at most 2*limit+1 characters. For example,
// "x41" gives "A", "x4" is refused and "x" gives an empty string.
std::optional<std::string> unhex(const std::string& word, std::size_t limit) {
    if (word.empty() || word[0] != 'x' || word.size() % 2 == 0 || word.size() > 2 * limit + 1) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 1; i + 1 < word.size(); i += 2) {
        const int high = value(word[i]), low = value(word[i + 1]);
        // Uppercase digits are refused here, and so is the pair "00", which would put a NUL into
        // the bytes.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        out.push_back(char(high * 16 + low));
    }
    return out;
}

// Written as three decimal numbers joined by colons, which identityFrom reads back.
std::string word(const SlimIdentity& identity) {
    return std::to_string(identity.device) + ":" + std::to_string(identity.inode) + ":" +
        std::to_string(identity.birth);
}

std::optional<SlimIdentity> identityFrom(const std::string& text) {
    SlimIdentity identity;
    char end = 0;
    unsigned long long device = 0, inode = 0;
    long long birth = 0;
    // The trailing %c counts as a fourth conversion when anything follows the birth time. So
    // "1:2:3" gives 3 and passes, while "1:2:3x" gives 4 and is refused.
    if (std::sscanf(text.c_str(), "%llu:%llu:%lld%c", &device, &inode, &birth, &end) != 3) return std::nullopt;
    identity.device = device;
    identity.inode = inode;
    identity.birth = birth;
    return identity;
}

} // namespace detail

using namespace detail;

namespace {

// The empty word is reached only for a value outside the three kinds, and decode refuses that
// word.
const char* kindWord(Request::Kind kind) {
    switch (kind) {
        case Request::Kind::slim:
            return "slim";
        case Request::Kind::restore:
            return "restore";
        case Request::Kind::settle:
            return "settle";
    }
    return "";
}

} // namespace

// Every field becomes a single word, so decode can split each line on whitespace. A request with
// no copy identity writes "-" in its place. There is one "file" line for each file, giving its
// size and a 0 or 1 for whether it is compressed.
std::string encode(const std::vector<Request>& requests) {
    std::string text;
    for (const Request& request : requests) {
        text += std::string("request ") + kindWord(request.kind) + "\n";
        text += "folder " + hex(request.folder) + " " + word(request.folderIdentity) + "\n";
        text += "app " + hex(request.name) + " " + word(request.app) + "\n";
        text += "staging " + hex(request.staging) + "\n";
        text += "original " + hex(request.originalPlace) + " " + word(request.originalPlaceIdentity) + " " +
            word(request.original) + "\n";
        text += "copy " + hex(request.copyPlace) + " " + word(request.copyPlaceIdentity) + " " +
            (request.copy ? word(*request.copy) : std::string("-")) + "\n";
        for (const SlimFile& file : request.files)
            text += "file " + hex(file.relativePath) + " " + std::to_string(file.intelBytes) + " " +
                (file.isCompressed ? "1" : "0") + "\n";
        text += "end\n";
    }
    return text;
}

// Accepts a single folder entry with something before ".app", at most 255 bytes long, with no
// slash or NUL.
bool isAppName(const std::string& name) {
    return name.size() > 4 && name.size() <= 255 && name.ends_with(".app") && name.find('/') == std::string::npos &&
        name.find('\0') == std::string::npos;
}

std::optional<std::vector<Request>> decode(const std::string& text) {
    if (text.size() > maximumInput) return std::nullopt;
    std::vector<Request> requests;
    std::istringstream lines(text);
    std::string line;
    std::optional<Request> current;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key, a, b, c, extra;
        // Up to five words are read. A fifth word means the line has more fields than any key
        // takes.
        words >> key >> a >> b >> c >> extra;
        // Blank lines are skipped.
        if (key.empty()) continue;
        if (!extra.empty()) return std::nullopt;
        if (key == "request") {
            // A block may not open inside another one, and its line names the kind alone.
            if (current || !b.empty()) return std::nullopt;
            current = Request{};
            if (a == "slim")
                current->kind = Request::Kind::slim;
            else if (a == "restore")
                current->kind = Request::Kind::restore;
            else if (a == "settle")
                current->kind = Request::Kind::settle;
            else
                return std::nullopt;
            continue;
        }
        // Any line other than "request" is refused when no block is open.
        if (!current) return std::nullopt;
        if (key == "end") {
            // A block that never had a valid "app" line keeps an empty name, so it is refused
            // here. The count of requests is capped as well.
            if (!b.empty() || !isAppName(current->name) || requests.size() >= maximumRequests) return std::nullopt;
            requests.push_back(std::move(*current));
            current.reset();
            continue;
        }
        // The first word of every field line is a hex word, limited by unhex's default length. A
        // key that appears again overwrites the earlier value.
        const auto first = unhex(a);
        if (!first) return std::nullopt;
        if (key == "folder") {
            const auto identity = identityFrom(b);
            if (!identity || !c.empty()) return std::nullopt;
            current->folder = *first;
            current->folderIdentity = *identity;
        } else if (key == "app") {
            const auto identity = identityFrom(b);
            if (!identity || !c.empty() || !isAppName(*first)) return std::nullopt;
            current->name = *first;
            current->app = *identity;
        } else if (key == "staging") {
            if (!b.empty()) return std::nullopt;
            current->staging = *first;
        } else if (key == "original" || key == "copy") {
            const auto placeIdentity = identityFrom(b);
            // "-" stands for no identity. Only the copy line may keep it; the original line needs
            // a real identity.
            const auto other = c == "-" ? std::optional<SlimIdentity>() : identityFrom(c);
            if (!placeIdentity || (!other && c != "-")) return std::nullopt;
            if (key == "original") {
                if (!other) return std::nullopt;
                current->originalPlace = *first;
                current->originalPlaceIdentity = *placeIdentity;
                current->original = *other;
            } else {
                current->copyPlace = *first;
                current->copyPlaceIdentity = *placeIdentity;
                current->copy = other;
            }
        } else if (key == "file") {
            char* end = nullptr;
            errno = 0;
            // The size must be all digits with nothing left over, must not overflow and must not
            // be negative. Each block also holds a capped number of files.
            const long long bytes = std::strtoll(b.c_str(), &end, 10);
            if (b.empty() || *end != 0 || errno != 0 || bytes < 0 || (c != "0" && c != "1") ||
                current->files.size() >= maximumFiles)
                return std::nullopt;
            current->files.push_back({*first, bytes, c == "1"});
        } else {
            return std::nullopt;
        }
    }
    // Text that ends while a block is still open is refused.
    if (current) return std::nullopt;
    return requests;
}

} // namespace brightnook::RootSlimming
