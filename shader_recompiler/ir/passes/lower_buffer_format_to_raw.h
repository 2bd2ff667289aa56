#pragma once

namespace Shader::IR {
struct Program;
}

namespace Shader::Optimization {

// Replaces every formatted buffer load and store by raw accesses and the
// arithmetic that unpacks, converts and reorders their components. Runs after
// resource patching, when the buffer list is final.
void LowerBufferFormatToRaw(IR::Program& program);

} // namespace Shader::Optimization
