#pragma once

#include <array>
#include <cstddef>

#include "common/types.h"

namespace Common {

// A fixed array of N bits (N a multiple of 64), as page masks of a region.
template <std::size_t N>
class BitArray {
    static_assert(N % 64 == 0);

public:
    static constexpr std::size_t Size = N;

    [[nodiscard]] bool Get(std::size_t index) const noexcept {
        return ((words[index / 64] >> (index % 64)) & 1) != 0;
    }
    void Set(std::size_t index, bool value = true) noexcept {
        const u64 bit = 1ull << (index % 64);
        words[index / 64] = value ? (words[index / 64] | bit) : (words[index / 64] & ~bit);
    }
    void SetRange(std::size_t first, std::size_t count) noexcept {
        for (std::size_t i = first; i < first + count; ++i) {
            Set(i);
        }
    }
    [[nodiscard]] bool None() const noexcept {
        for (const u64 word : words) {
            if (word != 0) {
                return false;
            }
        }
        return true;
    }
    // The first set bit at or after `from`; N when there is none.
    [[nodiscard]] std::size_t FindSet(std::size_t from) const noexcept {
        return Find(from, false);
    }
    // The first clear bit at or after `from`; N when there is none.
    [[nodiscard]] std::size_t FindClear(std::size_t from) const noexcept {
        return Find(from, true);
    }

private:
    [[nodiscard]] std::size_t Find(std::size_t from, bool clear) const noexcept {
        while (from < N) {
            u64 word = words[from / 64];
            if (clear) {
                word = ~word;
            }
            word &= ~0ull << (from % 64);
            if (word != 0) {
                return from / 64 * 64 + static_cast<std::size_t>(__builtin_ctzll(word));
            }
            from = (from / 64 + 1) * 64;
        }
        return N;
    }

    std::array<u64, N / 64> words{};
};

} // namespace Common
