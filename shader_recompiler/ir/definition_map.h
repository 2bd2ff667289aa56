#pragma once

#include <array>
#include <memory>

#include "common/types.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

/// The SSA definitions of one block's fixed registers, by flat register
/// number: an open-addressing table that starts inside the block and moves to
/// the heap only when a block holds more definitions than that. A block sees
/// a handful of registers; a full table of every register in every block is
/// kilobytes each, which large programs pay for in memory traffic.
class DefinitionMap {
public:
    DefinitionMap() noexcept;

    DefinitionMap(const DefinitionMap&) = delete;
    DefinitionMap& operator=(const DefinitionMap&) = delete;
    DefinitionMap(DefinitionMap&&) = delete;
    DefinitionMap& operator=(DefinitionMap&&) = delete;
    ~DefinitionMap() = default;

    /// The definition of register `key`, empty when it has none.
    [[nodiscard]] Value Find(u32 key) const noexcept {
        for (u32 slot = Home(key);; slot = (slot + 1) & mask) {
            if (keys[slot] == key) {
                return values[slot];
            }
            if (keys[slot] == EMPTY) {
                return Value{};
            }
        }
    }

    void Set(u32 key, const Value& value);

    /// Forgets every definition; keeps the table's room.
    void Clear() noexcept;

private:
    static constexpr u16 EMPTY = 0xFFFF;
    // Room for 12 definitions at the load limit of 3/4.
    static constexpr u32 INLINE_SLOTS = 16;

    [[nodiscard]] u32 Home(u32 key) const noexcept {
        // Fibonacci hashing keeps runs of register numbers apart.
        return (key * 0x9E3779B1u) >> shift;
    }

    void Grow();

    u16* keys;
    Value* values;
    u32 mask = INLINE_SLOTS - 1;
    u32 shift = 32 - 4;
    u32 count = 0;
    std::array<u16, INLINE_SLOTS> inline_keys;
    // Left unconstructed until a definition takes the slot: the values are
    // read only behind a key, and writing all of them made every new block
    // cost four more cache lines of stores (a large program makes tens of
    // thousands of blocks).
    union {
        std::array<Value, INLINE_SLOTS> inline_values;
    };
    std::unique_ptr<u16[]> heap_keys;
    std::unique_ptr<Value[]> heap_values;
};

} // namespace Shader::IR
