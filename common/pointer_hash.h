#pragma once

#include <cstddef>
#include <cstdint>

namespace Common {

/// Hash of an object's address for tables that keep the hash's low bits
/// (power-of-two sizes): pooled objects lie a fixed stride apart, so their
/// addresses share those bits. The high bits are mixed down (the first steps
/// of MurmurHash3's 64-bit finaliser).
struct PointerHash {
    std::size_t operator()(const void* pointer) const noexcept {
        std::uint64_t x = reinterpret_cast<std::uintptr_t>(pointer);
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 33;
        return static_cast<std::size_t>(x);
    }
};

} // namespace Common
