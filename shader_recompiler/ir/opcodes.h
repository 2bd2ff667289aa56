/*
 * Builds the opcode enumeration and a compile-time table of names, result types and argument types
 * from one list, opcodes.inc, expanded twice under different OPCODE macros. The lookups index that
 * table directly with the opcode's number, so the rows have to stand in numeric order, starting at
 * 0 and without gaps.
 */
#pragma once

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "common/types.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

enum class Opcode : u16 {
#define OPCODE(number, name, ...) name = number,
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
};

namespace Detail {

inline constexpr size_t MAX_ARG_TYPES = 7;

struct OpcodeMeta {
    std::string_view name;
    Type type;
    std::array<Type, MAX_ARG_TYPES> arg_types;
};

// The table is built inside a function so that the bare type names of the
// generated rows resolve to Type's enumerators without leaking them here.
consteval auto MakeMetaTable() {
    using enum Type;
    return std::array{
#define OPCODE(number, name, result, ...)                                                          \
    OpcodeMeta{#name, result, {__VA_ARGS__}},
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
    };
}

inline constexpr auto META_TABLE = MakeMetaTable();
inline constexpr size_t NUM_OPCODES = META_TABLE.size();

consteval auto MakeNumArgs() {
    std::array<u8, NUM_OPCODES> result{};
    for (size_t op = 0; op < NUM_OPCODES; ++op) {
        u8 count = 0;
        // Counting stops at the first Void, which is what the entries a row leaves out hold: a row
        // with two types gives 2. The bound is tested first, so a full row is not read past its
        // end.
        while (count < MAX_ARG_TYPES && META_TABLE[op].arg_types[count] != Type::Void) {
            ++count;
        }
        result[op] = count;
    }
    return result;
}

inline constexpr auto NUM_ARGS = MakeNumArgs();

} // namespace Detail

constexpr Type TypeOf(Opcode op) {
    return Detail::META_TABLE[static_cast<size_t>(op)].type;
}

constexpr size_t NumArgsOf(Opcode op) {
    return Detail::NUM_ARGS[static_cast<size_t>(op)];
}

// `arg_index` has to be below MAX_ARG_TYPES; past the opcode's own arguments the result is Void.
constexpr Type ArgTypeOf(Opcode op, size_t arg_index) {
    return Detail::META_TABLE[static_cast<size_t>(op)].arg_types[arg_index];
}

constexpr std::string_view NameOf(Opcode op) {
    return Detail::META_TABLE[static_cast<size_t>(op)].name;
}

#include "shader_recompiler/ir/opcode_properties.inc"

} // namespace Shader::IR

template <>
struct fmt::formatter<Shader::IR::Opcode> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::Opcode op, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::IR::NameOf(op), ctx);
    }
};
