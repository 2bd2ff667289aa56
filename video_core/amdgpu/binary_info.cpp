#include "video_core/amdgpu/binary_info.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/assert.h"
#include "common/host_hooks.h"

namespace AmdGpu {

namespace {

// s_mov_b32 vcc_hi, literal: the literal is half the header's dword index - 2.
constexpr u32 MovVccHiLiteral = 0xBEEB03FF;
constexpr u32 HeaderDwords = sizeof(BinaryInfo) / 4;
// The scan reads this many dwords at a time (plus a header's overlap): most
// headers sit right after short code, and each draw searches two or more.
constexpr u32 ScanChunkDwords = 256;

// What cannot be read reads as zeros, which no header matches.
void ReadGuest(u64 address, void* out, u64 size) {
    const u64 copied = Common::Host::ReadGuestMemory(out, address, size);
    std::memset(static_cast<u8*>(out) + copied, 0, size - copied);
}

bool HasSignature(const u8* at) {
    u32 low;
    u32 high;
    std::memcpy(&low, at, 4);
    std::memcpy(&high, at + 3, 4);
    return low == BinaryInfo::SignatureLow && high == BinaryInfo::SignatureHigh;
}

// The header at dword `index` of the window, when it lies inside and matches.
std::optional<BinaryInfo> HeaderAt(u64 base, u64 index) {
    if (index > BinaryInfoSearchDwords - HeaderDwords) {
        return std::nullopt;
    }
    BinaryInfo info;
    ReadGuest(base + index * 4, &info, sizeof(info));
    if (!info.Valid()) {
        return std::nullopt;
    }
    return info;
}

// The first header starting at one of the first `positions` dwords of
// `window`, which holds a header's length beyond them.
std::optional<BinaryInfo> FirstHeader(const u32* window, u32 positions) {
    const auto* bytes = reinterpret_cast<const u8*>(window);
    for (u32 i = 0; i < positions; ++i) {
        if (HasSignature(bytes + i * 4)) {
            BinaryInfo info;
            std::memcpy(&info, bytes + i * 4, sizeof(info));
            return info;
        }
    }
    return std::nullopt;
}

} // namespace

bool BinaryInfo::Valid() const {
    return HasSignature(reinterpret_cast<const u8*>(this));
}

BinaryInfo SearchBinaryInfo(const u32* code, u32 expected) {
    const u64 base = reinterpret_cast<u64>(code);
    std::array<u32, 2> first{};
    ReadGuest(base, first.data(), sizeof(first));
    if (first[0] == MovVccHiLiteral) {
        // A wild literal must not send the read outside the searched window.
        if (const auto info = HeaderAt(base, u64{first[1]} * 2 + 2)) {
            return *info;
        }
    }
    std::array<u32, ScanChunkDwords + HeaderDwords> chunk;
    if (expected != 0 && expected < ScanChunkDwords) {
        // The first header up to `expected` is the one the whole scan finds.
        ReadGuest(base, chunk.data(), u64{expected + HeaderDwords} * 4);
        if (const auto info = FirstHeader(chunk.data(), expected + 1)) {
            return *info;
        }
    }
    for (u32 start = 0; start < BinaryInfoSearchDwords; start += ScanChunkDwords) {
        const u32 count = std::min<u32>(ScanChunkDwords + HeaderDwords,
                                        BinaryInfoSearchDwords - start);
        ReadGuest(base + u64{start} * 4, chunk.data(), u64{count} * 4);
        const u32 last = std::min(ScanChunkDwords, count - std::min(count, HeaderDwords - 1));
        if (const auto info = FirstHeader(chunk.data(), last)) {
            return *info;
        }
    }
    UNREACHABLE_MSG("Shader binary info not found.");
}

} // namespace AmdGpu
