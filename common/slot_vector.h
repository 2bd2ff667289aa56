#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/types.h"

namespace Common {

// Names one element of a SlotVector; all ones is the invalid id.
struct SlotId {
    static constexpr u32 INVALID_INDEX = std::numeric_limits<u32>::max();

    constexpr auto operator<=>(const SlotId&) const noexcept = default;

    constexpr explicit operator bool() const noexcept {
        return index != INVALID_INDEX;
    }

    u32 index = INVALID_INDEX;
};
static_assert(sizeof(SlotId) == sizeof(u32));

// Pooled storage whose elements are named by slot ids that stay valid across
// growth (element addresses do not). Freed slots are reused most recent
// first. Not thread-safe; the owner guards it.
template <class T>
class SlotVector {
public:
    SlotVector() = default;
    SlotVector(const SlotVector&) = delete;
    SlotVector& operator=(const SlotVector&) = delete;

    ~SlotVector() noexcept {
        for (std::size_t word = 0; word < stored_bitset.size(); ++word) {
            u64 bits = stored_bitset[word];
            while (bits != 0) {
                const std::size_t bit = static_cast<std::size_t>(std::countr_zero(bits));
                bits &= bits - 1;
                std::destroy_at(&values[word * 64 + bit].object);
            }
        }
    }

    [[nodiscard]] T& operator[](SlotId id) noexcept {
        ValidateIndex(id);
        return values[id.index].object;
    }

    [[nodiscard]] const T& operator[](SlotId id) const noexcept {
        ValidateIndex(id);
        return values[id.index].object;
    }

    // For ids that the owner's own index lists, which name stored elements
    // by its invariant: no check.
    [[nodiscard]] T& Unchecked(SlotId id) noexcept {
        return values[id.index].object;
    }

    template <typename... Args>
    [[nodiscard]] SlotId insert(Args&&... args) noexcept {
        const u32 index = FreeValueIndex();
        // Parenthesised construction zeroes the members that an aggregate's
        // arguments leave out.
        std::construct_at(&values[index].object, std::forward<Args>(args)...);
        SetStorageBit(index);
        return SlotId{index};
    }

    void erase(SlotId id) noexcept {
        ValidateIndex(id);
        std::destroy_at(&values[id.index].object);
        free_list.push_back(id.index);
        ResetStorageBit(id.index);
    }

    // Grows to `new_capacity` slots; stored elements keep their ids.
    void Reserve(std::size_t new_capacity) noexcept {
        if (new_capacity <= values_capacity) {
            return;
        }
        auto new_values = std::make_unique<NonTrivialDummy[]>(new_capacity);
        for (std::size_t index = 0; index < values_capacity; ++index) {
            if (!ReadStorageBit(static_cast<u32>(index))) {
                continue;
            }
            T& old_value = values[index].object;
            std::construct_at(&new_values[index].object, std::move(old_value));
            std::destroy_at(&old_value);
        }
        stored_bitset.resize((new_capacity + 63) / 64, 0);

        // Lowest new index at the back: inserts after a growth ascend.
        const std::size_t old_free_size = free_list.size();
        free_list.resize(old_free_size + (new_capacity - values_capacity));
        std::size_t pos = old_free_size;
        for (std::size_t index = new_capacity; index-- > values_capacity;) {
            free_list[pos++] = static_cast<u32>(index);
        }

        values = std::move(new_values);
        values_capacity = new_capacity;
    }

    [[nodiscard]] std::size_t Capacity() const noexcept {
        return values_capacity;
    }

    // True when `id` names a stored element.
    [[nodiscard]] bool Contains(SlotId id) const noexcept {
        return id.index < values_capacity && ReadStorageBit(id.index);
    }

private:
    struct NonTrivialDummy {
        NonTrivialDummy() noexcept {}
        ~NonTrivialDummy() noexcept {}

        union {
            u8 dummy;
            T object;
        };
    };

    void SetStorageBit(u32 index) noexcept {
        stored_bitset[index / 64] |= u64(1) << (index % 64);
    }

    void ResetStorageBit(u32 index) noexcept {
        stored_bitset[index / 64] &= ~(u64(1) << (index % 64));
    }

    [[nodiscard]] bool ReadStorageBit(u32 index) const noexcept {
        return ((stored_bitset[index / 64] >> (index % 64)) & 1) != 0;
    }

    // The check stays inline and the report out of line: every element
    // access pays for it.
    void ValidateIndex(SlotId id) const noexcept {
        if (!Contains(id)) [[unlikely]] {
            InvalidIndex(id);
        }
    }

    [[gnu::noinline, gnu::cold]] static void InvalidIndex(SlotId id) noexcept {
        ASSERT_MSG(false, "Invalid slot id {}", id.index);
    }

    [[nodiscard]] u32 FreeValueIndex() noexcept {
        if (free_list.empty()) {
            Reserve(values_capacity ? values_capacity * 2 : 1);
        }
        const u32 index = free_list.back();
        free_list.pop_back();
        return index;
    }

    std::unique_ptr<NonTrivialDummy[]> values;
    std::size_t values_capacity = 0;
    std::vector<u64> stored_bitset;
    std::vector<u32> free_list;
};

} // namespace Common

template <>
struct std::hash<Common::SlotId> {
    std::size_t operator()(const Common::SlotId& id) const noexcept {
        return std::hash<u32>{}(id.index);
    }
};
