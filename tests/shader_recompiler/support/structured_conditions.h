#pragma once

#include "shader_recompiler/ir/program.h"

namespace Shader::IR::Test {

/// After the second build the two-way blocks' conditions live in the syntax
/// list (If, Break and Repeat nodes): gives each such block its node's
/// condition, which the evaluator reads from the block.
void SetStructuredConditions(Program& program);

} // namespace Shader::IR::Test
