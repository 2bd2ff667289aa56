#pragma once

#include <span>

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR {

/// Immediate dominators of the blocks of `post_order` (the entry last, as
/// PostOrder gives them); blocks not in the list are left as they are.
void ComputeDominators(std::span<Block* const> post_order);

/// Appends to every block's dominance frontier; needs the immediate dominators.
void ComputeDominanceFrontiers(std::span<Block* const> blocks);

} // namespace Shader::IR
