#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "common/types.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/profile.h"
#include "shader_recompiler/records/runtime_info.h"

namespace Shader {

/// What a translation does besides its steps: checking the IR after each
/// step, and a callback after each with the step's name (tests and tools).
struct PassHooks {
#ifdef NDEBUG
    bool validate = false;
#else
    bool validate = true;
#endif
    std::function<void(std::string_view step, IR::Program& program)> after_step;
};

/// Translates the GCN code of one stage (decoded to its end) into an
/// optimised, resource-patched IR program, filling `info` on the way. The
/// program's blocks and instructions live in `pools`, which this call empties
/// first: a program returned earlier must no longer be in use. One call at a
/// time per `pools`; takes no locks.
[[nodiscard]] IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                                           RuntimeInfo& runtime_info, const Profile& profile);
[[nodiscard]] IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                                           RuntimeInfo& runtime_info, const Profile& profile,
                                           const PassHooks& hooks);

} // namespace Shader
