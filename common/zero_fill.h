#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include <emmintrin.h>

namespace Common {

namespace Detail {

template <std::size_t... I>
inline void StoreZeroBlocks(std::byte* bytes, std::index_sequence<I...>) {
    const __m128i zero = _mm_setzero_si128();
    (_mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + I * 16), zero), ...);
}

} // namespace Detail

// Zeroes a small record, padding included, by straight 16-byte stores: the
// compiler turns a memset of a few hundred bytes into `rep stos`, whose start-up
// costs more than the stores themselves on a per-draw path.
template <typename T>
inline void ZeroFill(T& object) {
    static_assert(std::is_trivially_copyable_v<T>);
    constexpr std::size_t Blocks = sizeof(T) / 16;
    constexpr std::size_t Tail = sizeof(T) % 16;
    auto* bytes = reinterpret_cast<std::byte*>(&object);
    Detail::StoreZeroBlocks(bytes, std::make_index_sequence<Blocks>{});
    if constexpr (Tail != 0) {
        std::memset(bytes + Blocks * 16, 0, Tail);
    }
}

} // namespace Common
