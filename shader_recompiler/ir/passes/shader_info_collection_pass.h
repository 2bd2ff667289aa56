#pragma once

#include "common/emulator_settings.h"

namespace Shader {
struct Profile;
namespace IR {
struct Program;
}
} // namespace Shader

namespace Shader::Optimization {

// Records in the program's Info which features the final IR uses and adds
// the buffers that the flat user-data buffer and direct memory access need.
// `direct_memory_access` is the process setting unless a test gives one.
void CollectShaderInfoPass(
    IR::Program& program, const Profile& profile,
    bool direct_memory_access = EmulatorSettingsImpl::IsDirectMemoryAccessEnabled());

} // namespace Shader::Optimization
