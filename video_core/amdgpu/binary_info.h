#pragma once

#include <array>

#include "common/types.h"

namespace AmdGpu {

// The header the guest toolchain places after every shader program.
struct BinaryInfo {
    static constexpr u32 SignatureLow = 0x5362724F;  // "OrbS" at byte 0
    static constexpr u32 SignatureHigh = 0x72646853; // "Shdr" at byte 3

    std::array<u8, 7> signature;
    u8 version;
    u32 length_word; // [31:8] program length in bytes
    u32 chunk_word;
    u64 shader_hash;

    // Dwords of the program before the header.
    [[nodiscard]] u32 CodeDwords() const {
        return length_word >> 10;
    }
    [[nodiscard]] bool Valid() const;
};
static_assert(sizeof(BinaryInfo) == 24);

// Guest programs are searched for their header this far (64 KiB).
inline constexpr u32 BinaryInfoSearchDwords = 0x4000;

// The header of the program starting at `code` (a guest address). A program
// starting with s_mov_b32 vcc_hi, literal names the header's dword index in
// its literal; otherwise, or when the header is not there, the 64 KiB from
// `code` are scanned. Guest memory is read without faulting: an unmapped page
// reads as zeros. No header is fatal. `expected`, when not 0, is the dword
// where the caller expects the header (where the program drawn before had
// it): the dwords up to it are scanned first, with the same result.
[[nodiscard]] BinaryInfo SearchBinaryInfo(const u32* code, u32 expected = 0);

} // namespace AmdGpu
