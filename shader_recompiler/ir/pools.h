#pragma once

#include "common/arena.h"
#include "common/object_pool.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader {

/// The pools of one translating thread. Blocks and instructions of a
/// program live here and outlive it; ReleaseContents between translations
/// keeps the memory, so a warmed-up thread allocates almost nothing.
struct Pools {
    // The instructions' use lists and phi operands past their inline room,
    // while a translation holds it as the thread's arena. Members are
    // destroyed in reverse order: it outlives the instructions, which look
    // at their storage's tags when they go.
    Common::Arena arena;
    // Instructions before blocks, so that no block outlives the instructions
    // it lists.
    Common::ObjectPool<IR::Inst> inst_pool;
    Common::ObjectPool<IR::Block> block_pool;

    explicit Pools(size_t inst_chunk_size = 8192, size_t block_chunk_size = 32)
        : inst_pool{inst_chunk_size}, block_pool{block_chunk_size} {}

    void ReleaseContents() {
        block_pool.ReleaseContents();
        inst_pool.ReleaseContents();
        arena.Reset();
    }
};

} // namespace Shader
