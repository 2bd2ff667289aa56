#pragma once

#include "common/types.h"

namespace Shader::Backend {

// Running binding counters of one pipeline, owned by the pipeline cache and
// passed to every module it builds for the pipeline's stages, so that the
// stages' resources take consecutive numbers. The pipeline layout mirrors
// the same order.
struct Bindings {
    u32 unified_binding = 0;  // next binding of descriptor set 0
    u32 buffer_binding = 0;   // next buffer slot (selects its push-data offset byte)
    u32 user_data_offset = 0; // user-data dwords earlier stages placed in the push data
};

} // namespace Shader::Backend
