#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include <emmintrin.h>

namespace Common {

namespace Detail {

// Whether `blocks` 16-byte blocks at `a` and `b` agree, their differences
// folded into one test.
inline bool SameBlocks(const void* a, const void* b, std::size_t blocks) {
    const auto* x = static_cast<const std::byte*>(a);
    const auto* y = static_cast<const std::byte*>(b);
    __m128i diff = _mm_setzero_si128();
    for (std::size_t i = 0; i < blocks; ++i) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i * 16));
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i * 16));
        diff = _mm_or_si128(diff, _mm_xor_si128(p, q));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
}

} // namespace Detail

// Whether two small records hold the same bytes, padding included, by 16-byte
// compares: a memcmp call of a few hundred bytes costs more than the compares
// themselves on a per-draw path.
template <typename T>
[[nodiscard]] inline bool SameBytes(const T& a, const T& b) {
    static_assert(std::is_trivially_copyable_v<T>);
    constexpr std::size_t Blocks = sizeof(T) / 16;
    constexpr std::size_t Tail = sizeof(T) % 16;
    if (!Detail::SameBlocks(&a, &b, Blocks)) {
        return false;
    }
    if constexpr (Tail != 0) {
        return std::memcmp(reinterpret_cast<const std::byte*>(&a) + Blocks * 16,
                           reinterpret_cast<const std::byte*>(&b) + Blocks * 16, Tail) == 0;
    }
    return true;
}

// Whether two word lists are equal, compared as SameBytes does.
[[nodiscard]] inline bool SameWords(std::span<const std::uint32_t> a,
                                    std::span<const std::uint32_t> b) {
    if (a.size() != b.size()) {
        return false;
    }
    const std::size_t blocks = a.size() / 4;
    std::uint32_t tail = 0;
    for (std::size_t i = blocks * 4; i < a.size(); ++i) {
        tail |= a[i] ^ b[i];
    }
    return tail == 0 && Detail::SameBlocks(a.data(), b.data(), blocks);
}

} // namespace Common
