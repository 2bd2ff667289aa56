#pragma once

#include <source_location>

#include "shader_recompiler/ir/type.h"

namespace Shader::IR::Detail {

/// Reports an operand type outside a method's switch, naming the method
/// (its full signature) and line; never returns.
[[noreturn]] void ThrowInvalidType(Type type,
                                   std::source_location loc = std::source_location::current());

} // namespace Shader::IR::Detail
