#pragma once

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/records/profile.h"
#include "shader_recompiler/records/runtime_info.h"

namespace Shader {

// The first IR build: one IR block per CFG block, translated in the graph's
// order and linked by its edges (taken successor first). Fills the program's
// block list and post order from its decoded instructions and Info; links
// each CFG block and its IR block both ways. Fatal when an instruction could
// not be translated.
void EmitControlFlowGraph(IR::Program& program, Pools& pools, Gcn::CFG& cfg,
                          RuntimeInfo& runtime_info, const Profile& profile);

} // namespace Shader
