// Small helpers shared by the Mach-O reader and writer: byte-order reads from
// a buffer and positioned reads from a descriptor. Not part of the public
// interface.
#pragma once

#include "core/platform/FileReads.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace brightnook::machoio {

// The four (eight) bytes at `at`, most significant first. Callers ask only for
// offsets inside the buffer.
inline std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

inline std::uint64_t bigEndian64(const std::string& bytes, std::size_t at) {
    return (std::uint64_t(bigEndian32(bytes, at)) << 32) | bigEndian32(bytes, at + 4);
}

inline std::uint32_t littleEndian32(const std::string& bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | std::uint32_t(p[0]);
}

inline void appendBigEndian32(std::string& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<char>(value >> 24));
    bytes.push_back(static_cast<char>(value >> 16));
    bytes.push_back(static_cast<char>(value >> 8));
    bytes.push_back(static_cast<char>(value));
}

using platform::openForReading;
using platform::readExactly;

// True when `fd` is a regular file; its size goes to `size` when given.
inline bool isRegularFile(int fd, std::uint64_t* size) {
    const auto found = platform::regularFileSize(fd);
    if (found && size) *size = *found;
    return found.has_value();
}

} // namespace brightnook::machoio
