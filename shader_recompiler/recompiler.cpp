#include "shader_recompiler/recompiler.h"

#include "common/arena.h"
#include "common/assert.h"
#include "common/log.h"
#include "common/object_pool.h"
#include "shader_recompiler/emit_control_flow_graph.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decoder/decode.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/passes/clip_distance_passes.h"
#include "shader_recompiler/ir/passes/flatten_extended_userdata_pass.h"
#include "shader_recompiler/ir/passes/hull_shader_transform.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/lower_buffer_format_to_raw.h"
#include "shader_recompiler/ir/passes/resource_discover_pass.h"
#include "shader_recompiler/ir/passes/resource_patching_pass.h"
#include "shader_recompiler/ir/passes/ring_access_elimination.h"
#include "shader_recompiler/ir/passes/shader_info_collection_pass.h"
#include "shader_recompiler/ir/passes/shared_memory_passes.h"
#include "shader_recompiler/ir/post_order.h"

namespace Shader {

namespace {

// s_mov_b32 vcc_hi, <literal>: the compiler's first instruction of every stage.
constexpr u32 STAGE_MARKER = 0xBEEB03FFu;
// CFG blocks per chunk of the block pool.
constexpr size_t CFG_BLOCK_CHUNK = 64;

// The CFG blocks of this thread's last translation. Kept as the Pools are:
// memory touched afresh for every translation costs as much as the graph.
Common::ObjectPool<Gcn::Block>& CfgBlockPool() {
    thread_local Common::ObjectPool<Gcn::Block> pool{CFG_BLOCK_CHUNK};
    return pool;
}

/// Runs the steps of one translation with the hooks around each.
class Steps {
public:
    Steps(IR::Program& program_, const PassHooks& hooks_) : program{program_}, hooks{hooks_} {}

    template <typename Step>
    void Run(std::string_view name, Step&& step) {
        step();
        if (hooks.validate) {
            Optimization::ValidateProgram(program, name, is_ssa);
        }
        if (hooks.after_step) {
            hooks.after_step(name, program);
        }
    }

    void Dump(std::string_view suffix) const {
        IR::DumpProgram(program, NameOf(program.info.stage), program.info.pgm_hash, suffix);
    }

    /// Whether the program is in SSA form, which the validation checks more strictly.
    bool is_ssa = false;

private:
    IR::Program& program;
    const PassHooks& hooks;
};

} // namespace

IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                             RuntimeInfo& runtime_info, const Profile& profile) {
    return TranslateProgram(code, pools, info, runtime_info, profile, PassHooks{});
}

// The one place that fixes the order of the IR builds and passes. Passes of
// later work go where the comments name them.
IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                             RuntimeInfo& runtime_info, const Profile& profile,
                             const PassHooks& hooks) {
    // The entry block is the first CFG block; empty code would have none.
    ASSERT_MSG(!code.empty(), "Shader program has no code");
    if (code.front() != STAGE_MARKER) {
        LOG_WARNING(Render_Recompiler, "First instruction is not s_mov_b32 vcc_hi, #imm");
    }

    IR::Program program{info};
    program.ins_list.reserve(code.size());
    Gcn::GcnCodeSlice slice{code};
    Gcn::GcnDecodeContext decoder;
    while (!slice.atEnd()) {
        decoder.DecodeInstruction(slice, program.ins_list.emplace_back());
    }

    // Everything the previous translation built is destroyed here.
    pools.ReleaseContents();
    const Common::ScopedArena arena{pools.arena};

    Common::ObjectPool<Gcn::Block>& cfg_block_pool = CfgBlockPool();
    cfg_block_pool.ReleaseContents();
    Gcn::CFG cfg{cfg_block_pool, program.ins_list};
    Steps steps{program, hooks};

    steps.Run("first build",
              [&] { EmitControlFlowGraph(program, pools, cfg, runtime_info, profile); });
    steps.Run("clip distance injection",
              [&] { InjectClipDistanceAttributes(program, runtime_info); });
    // Fp64 lowering works on register accesses, so it runs before the first
    // SSA construction, and only for devices without 64-bit floats.
    if (!profile.support_float64) {
        steps.Run("fp64 lowering", [&] { Optimization::LowerFp64ToFp32(program); });
    }
    // From here the checks after each step include dominance.
    steps.is_ssa = true;
    steps.Run("SSA rewrite", [&] { Optimization::SsaRewritePass(program); });
    steps.Run("constant propagation",
              [&] { Optimization::ConstantPropagationPass(program.post_order_blocks); });
    // Hull and domain stages only, by the logical stage.
    if (info.l_stage == SwStage::TessellationControl) {
        steps.Run("tessellation preprocessing",
                  [&] { Optimization::TessellationPreprocess(program, runtime_info); });
        steps.Run("hull shader transform",
                  [&] { Optimization::HullShaderTransform(program, runtime_info); });
    } else if (info.l_stage == SwStage::TessellationEval) {
        steps.Run("tessellation preprocessing",
                  [&] { Optimization::TessellationPreprocess(program, runtime_info); });
        steps.Run("domain shader transform",
                  [&] { Optimization::DomainShaderTransform(program, runtime_info); });
    }
    steps.Run("ring access elimination",
              [&] { Optimization::RingAccessElimination(program, runtime_info); });
    steps.Run("read-lane elimination", [&] { Optimization::ReadLaneEliminationPass(program); });

    steps.Dump("pre-res-discover.");
    Optimization::ResourceDiscoveries discoveries;
    steps.Run("resource discovery",
              [&] { discoveries = Optimization::ResourceDiscoverPass(program, profile); });
    // Flattening reads the sharp sources that discovery marked, and patching
    // reads the flat slots that flattening gives them: it stands between the two.
    steps.Run("resource-table flattening",
              [&] { Optimization::FlattenExtendedUserdataPass(program); });
    steps.Dump("pre-res-patch.");
    steps.Run("resource patching",
              [&] { Optimization::ResourcePatchingPass(info, discoveries, profile); });
    steps.Run("buffer format lowering", [&] { Optimization::LowerBufferFormatToRaw(program); });
    steps.Run("shared memory simplification",
              [&] { Optimization::SharedMemorySimplifyPass(program, profile); });
    steps.Run("shared memory to storage",
              [&] { Optimization::SharedMemoryToStoragePass(program, runtime_info, profile); });
    steps.Run("user clip planes",
              [&] { Optimization::LowerUserClipPlanes(program, runtime_info); });
    steps.Run("phi simplification", [&] { Optimization::PhiSimplificationPass(program); });
    steps.Run("inverse ballot elimination",
              [&] { Optimization::InverseBallotEliminationPass(program); });
    steps.Run("hardware intrinsics lowering",
              [&] { Optimization::LowerHardwareIntrinsics(program); });
    steps.Dump("pre-lower-phi.");

    // Phis are tied to the first build's predecessor lists, and the second
    // build gives every block new ones: lower them to storage first, with the
    // old edges and definitions gone (branch conditions and CFG links stay).
    steps.Run("phi lowering", [&] {
        for (IR::Block* const block : program.blocks) {
            block->Predecessors().clear();
            block->Successors().clear();
            block->ClearDefs();
        }
        steps.is_ssa = false;
        Optimization::LowerPhisToRegsPass(program);
    });
    steps.Run("second build", [&] {
        program.syntax_list = Gcn::BuildASL(pools, cfg, info);
        program.blocks = GenerateBlocks(program.syntax_list);
        program.post_order_blocks = IR::PostOrder(program.syntax_list.front().data.block);
    });
    steps.Run("SSA repair", [&] { Optimization::SsaRepairPass(program); });
    steps.is_ssa = true;
    steps.Run("SSA rewrite", [&] { Optimization::SsaRewritePass(program); });

    steps.Run("shared memory barriers",
              [&] { Optimization::SharedMemoryBarrierPass(program, runtime_info, profile); });
    steps.Run("dead code elimination", [&] { Optimization::DeadCodeEliminationPass(program); });
    // Its barriers may stand only where the whole workgroup runs, which the
    // second build's syntax list tells.
    steps.Run("wave64 ballot lowering",
              [&] { Optimization::LowerWave64BallotPass(program, runtime_info, profile); });
    steps.Run("constant propagation",
              [&] { Optimization::ConstantPropagationPass(program.post_order_blocks); });
    steps.Run("dead code elimination", [&] { Optimization::DeadCodeEliminationPass(program); });
    steps.Run("shader info collection",
              [&] { Optimization::CollectShaderInfoPass(program, profile); });
    steps.Dump("");
    return program;
}

} // namespace Shader
