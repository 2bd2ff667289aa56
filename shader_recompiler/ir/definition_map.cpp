/*
 * Fills and grows an open-addressing table from register numbers to SSA values. Keys and values
 * lie in two parallel arrays, first inside the object and after Grow on the heap; a value counts
 * just when its key slot is not EMPTY, so Clear resets the keys alone.
 */
#include "shader_recompiler/ir/definition_map.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "common/assert.h"

namespace Shader::IR {

DefinitionMap::DefinitionMap() noexcept {
    inline_keys.fill(EMPTY);
    keys = inline_keys.data();
    values = inline_values.data();
}

void DefinitionMap::Set(u32 key, const Value& value) {
    ASSERT(key < EMPTY);
    u32 slot = Home(key);
    while (keys[slot] != EMPTY) {
        if (keys[slot] == key) {
            values[slot] = value;
            return;
        }
        slot = (slot + 1) & mask;
    }
    // At 16 slots the 13th key is too many (52 > 48). Keeping a quarter free makes sure that
    // probing meets an EMPTY slot; Grow changes mask and shift, hence the fresh probe.
    if ((count + 1) * 4 > (mask + 1) * 3) {
        Grow();
        Set(key, value);
        return;
    }
    keys[slot] = static_cast<u16>(key);
    std::construct_at(&values[slot], value);
    ++count;
}

void DefinitionMap::Clear() noexcept {
    if (count != 0) {
        std::fill_n(keys, mask + 1, EMPTY);
        count = 0;
    }
}

void DefinitionMap::Grow() {
    const u32 old_size = mask + 1;
    const u32 size = old_size * 2;
    auto new_keys = std::make_unique_for_overwrite<u16[]>(size);
    auto new_values = std::make_unique<Value[]>(size);
    std::fill_n(new_keys.get(), size, EMPTY);
    const u16* const old_keys = keys;
    const Value* const old_values = values;
    keys = new_keys.get();
    values = new_values.get();
    mask = size - 1;
    shift = 32 - static_cast<u32>(std::countr_zero(size));
    for (u32 i = 0; i < old_size; ++i) {
        if (old_keys[i] != EMPTY) {
            u32 slot = Home(old_keys[i]);
            // The old keys are unique, so the first free slot will do.
            while (keys[slot] != EMPTY) {
                slot = (slot + 1) & mask;
            }
            keys[slot] = old_keys[i];
            values[slot] = old_values[i];
        }
    }
    // The old arrays go only now: they were read above.
    heap_keys = std::move(new_keys);
    heap_values = std::move(new_values);
}

} // namespace Shader::IR
