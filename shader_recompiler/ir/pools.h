#pragma once

#include "common/object_pool.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader {

/// The pools of one translating thread. Blocks and instructions of a
/// program live here and outlive it; ReleaseContents between translations
/// keeps the memory, so a warmed-up thread allocates almost nothing.
struct Pools {
    // Instructions first: members are destroyed in reverse order, so no
    // block outlives the instructions it lists.
    Common::ObjectPool<IR::Inst> inst_pool;
    Common::ObjectPool<IR::Block> block_pool;

    explicit Pools(size_t inst_chunk_size = 8192, size_t block_chunk_size = 32)
        : inst_pool{inst_chunk_size}, block_pool{block_chunk_size} {}

    void ReleaseContents() {
        block_pool.ReleaseContents();
        inst_pool.ReleaseContents();
    }
};

} // namespace Shader
