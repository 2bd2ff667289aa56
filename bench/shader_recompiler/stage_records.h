#pragma once

#include <new>

#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/profile.h"
#include "shader_recompiler/records/runtime_info.h"

namespace Shader::Bench {

// The records of a compute stage, zeroed as the pipeline cache makes them
// (RuntimeInfo has no default constructor).
struct StageRecords {
    StageRecords() {
        runtime_info = std::launder(reinterpret_cast<RuntimeInfo*>(bytes));
        runtime_info->l_stage = info.l_stage = SwStage::Compute;
        runtime_info->stage = info.stage = HwStage::Compute;
    }
    Info info;
    alignas(RuntimeInfo) unsigned char bytes[sizeof(RuntimeInfo)]{};
    RuntimeInfo* runtime_info;
    Profile profile{};
};

} // namespace Shader::Bench
