#pragma once

#include <string_view>

#include <fmt/format.h>

#include "common/types.h"

namespace Shader::IR {

/// Branch conditions of a block's end, from the guest's conditional branches.
enum class Condition : u32 {
    False,
    True,
    Scc0,
    Scc1,
    Vccz,
    Vccnz,
    Execz,
    Execnz,
};

/// The condition's name; any other value is fatal.
std::string_view NameOf(Condition condition);

} // namespace Shader::IR

template <>
struct fmt::formatter<Shader::IR::Condition> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::Condition cond, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::IR::NameOf(cond), ctx);
    }
};
