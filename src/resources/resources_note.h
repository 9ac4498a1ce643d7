#pragma once
// The ELF note that carries the resource archive, shared by the runtime and the packer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace resources {

inline constexpr char resourceNoteName[] = "VEXBLOOMJS_RESOURCES_VEX";

namespace detail {

// A little-endian 32-bit word at the byte offset.
inline uint32_t readWord(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

} // namespace detail

// The descriptor of the first note named resourceNoteName inside one PT_NOTE segment, with name
// and descriptor padded to `padding` bytes (4, or 8 under some 8-aligned segments).
inline std::optional<std::string_view> findNoteInSegment(std::string_view segment, size_t padding) {
    const auto padded = [padding](uint64_t n) { return (n + padding - 1) / padding * padding; };
    const std::string_view name(resourceNoteName, sizeof(resourceNoteName));
    uint64_t pos = 0;
    while (pos + 12 <= segment.size()) {
        const uint32_t nameSize = detail::readWord(segment, pos);
        const uint32_t descSize = detail::readWord(segment, pos + 4);
        const uint64_t descStart = pos + 12 + padded(nameSize);
        if (descStart + descSize > segment.size()) return std::nullopt;
        if (descSize != 0 && segment.substr(pos + 12, nameSize) == name) return segment.substr(descStart, descSize);
        pos = descStart + padded(descSize);
    }
    return std::nullopt;
}

} // namespace resources
