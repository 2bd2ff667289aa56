#pragma once

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "common/pointer_hash.h"
#include "common/types.h"

namespace Shader::IR {

/// A map from objects' addresses to small values by open addressing, for the
/// tables a pass keeps per thread. Reset empties it at a cost in proportion
/// to the coming use, however large an earlier use made it, and keeps its
/// room: a table of a large program, made afresh on every run, took fresh
/// pages from the system each time.
template <typename T>
class PointerMap {
public:
    /// Empties the map, with room for `expected` entries before it grows.
    void Reset(size_t expected) {
        // Filling within the capacity keeps the storage.
        slots.assign(std::max(MIN_SLOTS, std::bit_ceil(expected * 2 + 1)), Slot{});
        mask = slots.size() - 1;
        count = 0;
    }

    [[nodiscard]] T* Find(const void* key) {
        const size_t i = Locate(key);
        return i != NOT_FOUND ? &slots[i].value : nullptr;
    }
    [[nodiscard]] const T* Find(const void* key) const {
        const size_t i = Locate(key);
        return i != NOT_FOUND ? &slots[i].value : nullptr;
    }

    [[nodiscard]] bool Contains(const void* key) const {
        return Locate(key) != NOT_FOUND;
    }

    /// The value under `key`, added as `value` when there is none; whether it
    /// was added.
    std::pair<T*, bool> Insert(const void* key, const T& value) {
        if ((count + 1) * 2 > slots.size()) {
            Grow();
        }
        for (size_t i = Home(key);; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (slot.key == key) {
                return {&slot.value, false};
            }
            if (slot.key == nullptr) {
                slot = Slot{key, value};
                ++count;
                return {&slot.value, true};
            }
        }
    }

    /// The value under `key`, added value-initialised when there is none.
    T& operator[](const void* key) {
        return *Insert(key, T{}).first;
    }

private:
    struct Slot {
        const void* key{};
        T value{};
    };

    static constexpr size_t MIN_SLOTS = 16;
    static constexpr size_t NOT_FOUND = ~size_t{0};

    size_t Home(const void* key) const {
        return Common::PointerHash{}(key) & mask;
    }

    size_t Locate(const void* key) const {
        if (count == 0) {
            return NOT_FOUND;
        }
        for (size_t i = Home(key);; i = (i + 1) & mask) {
            if (slots[i].key == key) {
                return i;
            }
            if (slots[i].key == nullptr) {
                return NOT_FOUND;
            }
        }
    }

    void Grow() {
        std::vector<Slot> old = std::move(slots);
        slots.assign(std::max(MIN_SLOTS, old.size() * 2), Slot{});
        mask = slots.size() - 1;
        for (const Slot& entry : old) {
            if (entry.key == nullptr) {
                continue;
            }
            size_t i = Home(entry.key);
            while (slots[i].key != nullptr) {
                i = (i + 1) & mask;
            }
            slots[i] = entry;
        }
    }

    std::vector<Slot> slots;
    size_t mask = 0;
    size_t count = 0;
};

} // namespace Shader::IR
