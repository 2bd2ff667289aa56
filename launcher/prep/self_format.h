#pragma once

// Layout of the platform's executables as the validation and the preparation
// read them: a plain ELF, or a SELF container that wraps one.
//
// SELF: a 32-byte header (u16 segment count at byte 24), one 32-byte entry per
// segment (u64 flags, file offset, stored size, memory size), then the embedded
// ELF header.

#include <cstddef>
#include <cstdint>

namespace tundra::self_format {

inline constexpr std::uint32_t kElfMagic = 0x464C457F;  // "\x7F" "ELF", read as a little-endian word
inline constexpr std::uint32_t kSelfMagic = 0x1D3D154F; // the same way
inline constexpr std::uint16_t kMachineX86_64 = 62;     // e_machine

inline constexpr std::size_t kSelfHeaderBytes = 32;
inline constexpr std::size_t kSelfSegmentCountOffset = 24;
inline constexpr std::size_t kSelfEntryBytes = 32;

// Flags of a segment entry.
inline constexpr std::uint64_t kSegmentEncrypted = 0x2;
inline constexpr std::uint64_t kSegmentCompressed = 0x8;
inline constexpr std::uint64_t kSegmentBlocked = 0x800; // stored as one block of a program header
// [31:20] the program header the segment belongs to.
constexpr std::uint64_t segment_header_index(std::uint64_t flags) {
    return (flags >> 20) & 0xFFF;
}

// Where the embedded ELF header starts.
constexpr std::uint64_t embedded_elf_offset(std::uint64_t segment_count) {
    return kSelfHeaderBytes + kSelfEntryBytes * segment_count;
}

} // namespace tundra::self_format
