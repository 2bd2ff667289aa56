/*
 * Emits the SPIR-V for shader entry and exit, discards, geometry output, debug prints, the clock
 * and the operations across lanes. EmitEpilogue rewrites the position held in output_position, so
 * it belongs after the shader's last write to it. The lane operations work at subgroup scope, and
 * wave masks travel as 64-bit values that EmitBallot and BallotOf convert from and to the
 * four-word ballots of SPIR-V.
 */
#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {
namespace {

// Clip-space depth from [-w, w] to [0, w].
void ConvertDepthMode(EmitContext& ctx) {
    const Id f32 = ctx.f32_types[0];
    const Id vec4 = ctx.f32_types[3];
    const Id position = ctx.OpLoad(vec4, ctx.output_position);
    const Id z = ctx.OpCompositeExtract(f32, position, 2u);
    const Id w = ctx.OpCompositeExtract(f32, position, 3u);
    // Computes (z + w) / 2. With w = 2, a z of -2 becomes 0, 0 becomes 1 and 2 stays 2.
    const Id depth = ctx.OpFMul(f32, ctx.OpFAdd(f32, z, w), ctx.Constant(f32, 0.5f));
    ctx.OpStore(ctx.output_position, ctx.OpCompositeInsert(vec4, depth, position, 2u));
}

Id HalfViewport(EmitContext& ctx, u32 max_size) {
    // Half the largest viewport dimension, capped at 8192: a limit of 16384 gives 8192, and so
    // does 32768.
    return ctx.Constant(ctx.f32_types[0], max_size > 16385 ? 8192.0f : static_cast<float>(max_size >> 1));
}

// Screen-space positions written by the guest (clipping off, rect lists) to clip space.
void ConvertPositionToClipSpace(EmitContext& ctx) {
    // The push data holds a single offset and scale pair, so the conversion cannot follow a
    // per-vertex viewport choice.
    ASSERT_MSG(ctx.info.stores[static_cast<std::size_t>(IR::Attribute::ViewportIndex)] == 0,
               "Multi-viewport with shader clip space conversion not yet implemented.");
    const Id f32 = ctx.f32_types[0];
    const Id vec4 = ctx.f32_types[3];
    const Id position = ctx.OpLoad(vec4, ctx.output_position);
    Id c[4];
    for (u32 i = 0; i < 4; ++i) {
        c[i] = ctx.OpCompositeExtract(f32, position, i);
    }
    const Id push_f32 = ctx.TypePointer(spv::StorageClass::PushConstant, f32);
    Id push[4];
    for (u32 i = 0; i < 4; ++i) {
        // Members 0 to 3 of the push block are xoffset, yoffset, xscale and yscale, in the order
        // DefinePushDataBlock lists them.
        push[i] = ctx.OpLoad(f32, ctx.OpAccessChain(push_f32, ctx.push_data_block, ConstU32(ctx, i)));
    }
    const Id half_width = HalfViewport(ctx, ctx.profile.max_viewport_width);
    const Id half_height = HalfViewport(ctx, ctx.profile.max_viewport_height);
    const Id one = ctx.Constant(f32, 1.0f);
    // Applies the scale and offset, then maps 0 to twice the half size onto -1 to 1. With scale 1,
    // offset 0 and a half size of 8192, an x of 0 gives -1, 8192 gives 0 and 16384 gives 1.
    const Id x = ctx.OpFSub(f32, ctx.OpFDiv(f32, ctx.OpFAdd(f32, ctx.OpFMul(f32, c[0], push[2]), push[0]), half_width), one);
    const Id y = ctx.OpFSub(f32, ctx.OpFDiv(f32, ctx.OpFAdd(f32, ctx.OpFMul(f32, c[1], push[3]), push[1]), half_height), one);
    ctx.OpStore(ctx.output_position, ctx.OpCompositeConstruct(vec4, x, y, c[2], c[3]));
}

Id SubgroupScope(EmitContext& ctx) {
    return ConstU32(ctx, static_cast<u32>(spv::Scope::Subgroup));
}

// The 64-bit wave mask as the low half of a subgroup ballot.
Id BallotOf(EmitContext& ctx, Id mask) {
    const Id halves = ctx.OpBitcast(ctx.u32_types[1], mask);
    return ctx.OpCompositeConstruct(ctx.u32_types[3], halves, ctx.u32_zero, ctx.u32_zero);
}

} // namespace

void EmitPrologue(EmitContext& ctx) {
    if (ctx.stage == HwStage::Fragment) {
        ctx.DefineAmdPerVertexAttribs();
    }
    // Bit 0 of the load mask stands for the first component, so a shader that does not read it
    // gets no workgroup index definition.
    if (ctx.info.loads[static_cast<std::size_t>(IR::Attribute::WorkgroupIndex)] & 1) {
        ctx.DefineWorkgroupIndex();
    }
    ctx.DefineBufferProperties();
}

void EmitEpilogue(EmitContext& ctx) {
    if (ctx.stage != HwStage::Vertex) {
        return;
    }
    const auto& vs = ctx.runtime_info.hw.vs_info;
    // Both conversions load output_position afresh and store it whole, so the second one keeps the
    // depth the first one wrote.
    if (vs.emulate_depth_negative_one_to_one) {
        ConvertDepthMode(ctx);
    }
    // The rect-list flag is read only once the logical stage is known to be Vertex; other logical
    // stages can also run as the hardware vertex stage.
    const bool rect_list = ctx.logical_stage == SwStage::Vertex &&
                           ctx.runtime_info.logical.vertex.emulate_rect_list;
    if (vs.clip_disable || rect_list) {
        ConvertPositionToClipSpace(ctx);
    }
}

void EmitDiscard(EmitContext& ctx) {
    // Demoting does not end the block: the invocation carries on as a helper, which keeps
    // derivatives valid for its neighbours, and further instructions may follow.
    ctx.OpDemoteToHelperInvocationEXT();
}

void EmitDiscardCond(EmitContext& ctx, Id condition) {
    const Id demote = ctx.OpLabel();
    const Id merge = ctx.OpLabel();
    // The merge instruction must stand directly before the branch. Afterwards current_label names
    // the merge block, where the code that follows is placed.
    ctx.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(condition, demote, merge);
    ctx.current_label = ctx.AddLabel(demote);
    ctx.OpDemoteToHelperInvocationEXT();
    ctx.OpBranch(merge);
    ctx.current_label = ctx.AddLabel(merge);
}

void EmitEmitVertex(EmitContext& ctx) {
    ctx.OpEmitVertex();
}

void EmitEmitPrimitive(EmitContext& ctx) {
    ctx.OpEndPrimitive();
}

void EmitDebugPrint(EmitContext& ctx, IR::Inst* inst, Id format, Id arg0, Id arg1, Id arg2, Id arg3) {
    // The instruction's flags carry the argument count. A count of 2 passes three operands: the
    // format, arg0 and arg1.
    const std::size_t count = std::min<std::size_t>(inst->Flags(), 4);
    const Id operands[]{format, arg0, arg1, arg2, arg3};
    ctx.OpExtInst(ctx.void_type, SpvAsm::ExtSet::NonSemanticDebugPrintf, 1,
                  SpvAsm::Span<Id>(operands, count + 1));
}

Id EmitMemtime(EmitContext& ctx) {
    if (ctx.profile.supports_shader_clock) {
        return ctx.OpReadClockKHR(ctx.u64_type, SubgroupScope(ctx));
    }
    // Without a shader clock the time is a constant, so the difference between two readings is 0.
    return ctx.Constant(ctx.u64_type, 1u);
}

Id EmitLaneId(EmitContext& ctx) {
    return ctx.OpLoad(ctx.u32_types[0], ctx.subgroup_local_invocation_id);
}

void EmitWarpId(EmitContext&) {
    UNREACHABLE();
}

Id EmitQuadBroadcast(EmitContext& ctx, Id value, Id index) {
    return ctx.OpGroupNonUniformQuadBroadcast(ctx.u32_types[0], SubgroupScope(ctx), value, index);
}

Id EmitReadFirstLane(EmitContext& ctx, Id value) {
    // Takes the value from the lowest-numbered active lane.
    return ctx.OpGroupNonUniformBroadcastFirst(ctx.u32_types[0], SubgroupScope(ctx), value);
}

Id EmitReadLane(EmitContext& ctx, Id value, Id lane) {
    // The lane must be the same for the whole subgroup, and a constant before SPIR-V 1.5.
    // EmitShuffle is the form that lets each lane name a different source.
    return ctx.OpGroupNonUniformBroadcast(ctx.u32_types[0], SubgroupScope(ctx), value, lane);
}

// Only the named lane takes the new value; the others keep theirs.
// The lane may be a register's value: it is compared, not a constant.
Id EmitWriteLane(EmitContext& ctx, Id old, Id value, Id lane) {
    const Id is_lane = ctx.OpIEqual(ctx.bool_types[0], EmitLaneId(ctx), lane);
    return ctx.OpSelect(ctx.u32_types[0], is_lane, value, old);
}

Id EmitShuffle(EmitContext& ctx, Id value, Id lane) {
    return ctx.OpGroupNonUniformShuffle(ctx.u32_types[0], SubgroupScope(ctx), value, lane);
}

Id EmitShuffleXor(EmitContext& ctx, Id value, Id mask) {
    return ctx.OpGroupNonUniformShuffleXor(ctx.u32_types[0], SubgroupScope(ctx), value, mask);
}

Id EmitBallot(EmitContext& ctx, Id predicate) {
    // Bit n of the ballot is lane n, and only the first two words are kept. Lanes 0 and 33 give
    // the words 1 and 2, which is 0x200000001 as a 64-bit mask.
    const Id ballot = ctx.OpGroupNonUniformBallot(ctx.u32_types[3], SubgroupScope(ctx), predicate);
    const Id low = ctx.OpVectorShuffle(ctx.u32_types[1], ballot, ballot, 0u, 1u);
    return ctx.OpBitcast(ctx.u64_type, low);
}

Id EmitBallotFindLsb(EmitContext& ctx, Id mask) {
    // The mask must have a bit set, since SPIR-V leaves the result for an empty ballot undefined.
    return ctx.OpGroupNonUniformBallotFindLSB(ctx.u32_types[0], SubgroupScope(ctx), BallotOf(ctx, mask));
}

Id EmitInverseBallot(EmitContext& ctx, Id mask) {
    // Tells each lane whether its own bit is set, turning a mask back into a per-lane condition.
    // The mask must be equal across the subgroup.
    return ctx.OpGroupNonUniformInverseBallot(ctx.bool_types[0], SubgroupScope(ctx), BallotOf(ctx, mask));
}

Id EmitGroupAny(EmitContext& ctx, Id predicate) {
    return ctx.OpGroupNonUniformAny(ctx.bool_types[0], SubgroupScope(ctx), predicate);
}

} // namespace Shader::Backend::SPIRV
