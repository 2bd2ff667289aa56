#pragma once

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/records/info.h"

namespace Shader::Gcn {

// Structures the graph of a translated stage by goto elimination: returns the
// syntax list that the backend walks and gives the IR blocks their final
// edges, adding blocks for merges, loop headers, continues and returns. Every
// IR block must still hold its CFG block's code and branch condition, with no
// phis and no edges; the graph's blocks are taken in ascending order, and the
// index of each names its goto variable. Dummy merge blocks go to the graph's
// pool. `info` is not used.
[[nodiscard]] IR::AbstractSyntaxList BuildASL(Pools& pools, CFG& cfg, Info& info);

} // namespace Shader::Gcn
