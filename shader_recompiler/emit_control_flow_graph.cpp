/*
 * Builds the IR in two passes over the same CFG blocks. The first creates and translates an IR
 * block for each one and stores it in ir_block; the second reads those pointers to add the edges,
 * after which the post order can be walked from the entry block.
 */
#include "shader_recompiler/emit_control_flow_graph.h"

#include <span>

#include "common/assert.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/ir/post_order.h"

namespace Shader {

void EmitControlFlowGraph(IR::Program& program, Pools& pools, Gcn::CFG& cfg,
                          RuntimeInfo& runtime_info, const Profile& profile) {
    Gcn::Translator translator{program.info, runtime_info, profile};
    const std::span<const Gcn::GcnInst> insts{program.ins_list};
    program.blocks.reserve(cfg.blocks.size());
    for (Gcn::Block& cfg_block : cfg.blocks) {
        IR::Block* block = pools.block_pool.Create(pools.inst_pool);
        cfg_block.ir_block = block;
        block->SetCfgBlock(&cfg_block);
        // Both indices are inclusive, so a block from 4 to 6 holds three instructions.
        const u32 count = cfg_block.end_index - cfg_block.begin_index + 1;
        translator.Translate(block, cfg_block.begin, cfg_block.cond,
                             insts.subspan(cfg_block.begin_index, count));
        program.blocks.push_back(block);
    }
    ASSERT(!program.blocks.empty());
    translator.EmitPrologue(program.blocks.front());
    ASSERT_MSG(!program.info.translation_failed, "Shader translation has failed");

    // A branch can lead to a later block, whose ir_block is set only once the loop above has
    // finished.
    for (const Gcn::Block& cfg_block : cfg.blocks) {
        if (cfg_block.branch_true) {
            cfg_block.ir_block->AddBranch(cfg_block.branch_true->ir_block);
        }
        if (cfg_block.branch_false) {
            cfg_block.ir_block->AddBranch(cfg_block.branch_false->ir_block);
        }
    }
    program.post_order_blocks = IR::PostOrder(program.blocks.front());
}

} // namespace Shader
