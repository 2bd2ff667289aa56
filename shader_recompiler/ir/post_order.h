#pragma once

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR {

/// Blocks reachable from `entry` in post order over successor edges (the
/// entry last); sets each listed block's post-order number.
[[nodiscard]] BlockList PostOrder(Block* entry);

} // namespace Shader::IR
