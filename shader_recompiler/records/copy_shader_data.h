#pragma once

#include <map>
#include <utility>

#include "common/types.h"
#include "shader_recompiler/ir/attribute.h"

namespace Shader {

// The GS-VS ring layout that a geometry stage's copy shader reads: for every
// ring byte offset it loads and exports, the attribute and component it becomes.
struct CopyShaderData {
    std::map<u32, std::pair<IR::Attribute, u32>> ring_attributes;
    u32 num_attributes = 0;   // highest Param index + 1; 0 with positions only
    u32 ring_step = 0;        // (second smallest - smallest ring offset) / 64
    u32 ring_dword_count = 0; // ring dword loads per vertex
};

} // namespace Shader
