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
    // Sets (or clears) bits [first, first + count), a word at a time.
    void SetRange(std::size_t first, std::size_t count, bool value = true) noexcept {
        ForEachWordMask(first, first + count, [&](std::size_t w, u64 mask) {
            words[w] = value ? (words[w] | mask) : (words[w] & ~mask);
        });
    }
    void ClearRange(std::size_t first, std::size_t count) noexcept {
        SetRange(first, count, false);
    }
    // Whether any bit of [first, first + count) is set.
    [[nodiscard]] bool AnyInRange(std::size_t first, std::size_t count) const noexcept {
        bool any = false;
        ForEachWordMask(first, first + count,
                        [&](std::size_t w, u64 mask) { any = any || (words[w] & mask) != 0; });
        return any;
    }
    void Fill(bool value) noexcept {
        words.fill(value ? ~0ull : 0ull);
    }
    // Calls func(first, end) for every run of set bits, in ascending order.
    template <typename Func>
    void ForEachRun(Func&& func) const {
        std::size_t from = FindSet(0);
        while (from < N) {
            const std::size_t end = FindClear(from);
            func(from, end);
            from = end < N ? FindSet(end) : N;
        }
    }
    [[nodiscard]] u64 Word(std::size_t index) const noexcept {
        return words[index];
    }
    [[nodiscard]] BitArray operator~() const noexcept {
        BitArray result;
        for (std::size_t i = 0; i < words.size(); ++i) {
            result.words[i] = ~words[i];
        }
        return result;
    }
    [[nodiscard]] BitArray operator^(const BitArray& other) const noexcept {
        BitArray result;
        for (std::size_t i = 0; i < words.size(); ++i) {
            result.words[i] = words[i] ^ other.words[i];
        }
        return result;
    }
    [[nodiscard]] BitArray operator&(const BitArray& other) const noexcept {
        BitArray result;
        for (std::size_t i = 0; i < words.size(); ++i) {
            result.words[i] = words[i] & other.words[i];
        }
        return result;
    }
    [[nodiscard]] BitArray operator|(const BitArray& other) const noexcept {
        BitArray result;
        for (std::size_t i = 0; i < words.size(); ++i) {
            result.words[i] = words[i] | other.words[i];
        }
        return result;
    }
    [[nodiscard]] bool operator==(const BitArray&) const noexcept = default;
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
    // func(word index, mask of the word's bits inside [first, end)).
    template <typename Func>
    static void ForEachWordMask(std::size_t first, std::size_t end, Func&& func) {
        while (first < end) {
            const std::size_t w = first / 64;
            const std::size_t word_end = (w + 1) * 64 < end ? (w + 1) * 64 : end;
            const std::size_t bits = word_end - first;
            const u64 mask = (bits == 64 ? ~0ull : ((1ull << bits) - 1)) << (first % 64);
            func(w, mask);
            first = word_end;
        }
    }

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
