#include <algorithm>
#include <bit>
#include <deque>
#include <optional>
#include <unordered_set>
#include <vector>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/profile.h"
#include "shader_recompiler/records/runtime_info.h"

// Guest compute code counts on 64-lane waves: a ballot covers the whole wave,
// a constant-lane read may name any of its lanes, the mask of the lanes below
// has 64 bits. A host whose subgroups are narrower splits every wave over
// several of them, so each host subgroup publishes its part in a 32-bit
// scratch slot of shared memory after the guest's own, and every lane reads
// back what its wave needs, with workgroup barriers around. Only blocks that
// the whole workgroup runs together may hold those barriers.
namespace Shader::Optimization {

namespace {

using IR::AbstractSyntaxNode;
using IR::Opcode;
using NodeType = AbstractSyntaxNode::Type;

constexpr u32 WaveSize = 64;

// The scratch slots: one per host subgroup, in local invocation order, so the
// slots of one wave are adjacent.
struct Scratch {
    u32 base;           // bytes, after the guest's shared memory
    u32 subgroup_size;  // host lanes per slot
    u32 workgroup_size; // lanes
};

IR::U32 LocalIndex(IR::IREmitter& ir) {
    return ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex, 0);
}

// Writes this host subgroup's word to its slot and waits for the workgroup.
void Publish(IR::IREmitter& ir, const Scratch& scratch, const IR::U32& index,
             const IR::U32& word) {
    const u32 subgroup_shift = static_cast<u32>(std::countr_zero(scratch.subgroup_size));
    const IR::U32 slot{ir.ShiftLeftLogical(ir.ShiftRightLogical(index, ir.Imm32(subgroup_shift)),
                                           ir.Imm32(2u))};
    ir.WriteShared(32, word, ir.IAdd(ir.Imm32(scratch.base), slot));
    ir.Barrier();
}

// Slot `k` of the lane's wave. The tail of a partial last wave has no host
// subgroup to write its slots: they read as 0 there, not as stale memory.
IR::U32 WaveSlot(IR::IREmitter& ir, const Scratch& scratch, const IR::U32& index, u32 k) {
    const u32 tail = scratch.workgroup_size % WaveSize;
    const u32 full_waves_end = scratch.workgroup_size - tail;
    const bool unwritten_in_last = tail != 0 && k * scratch.subgroup_size >= tail;
    if (unwritten_in_last && full_waves_end == 0) {
        return ir.Imm32(0u);
    }
    // 4 bytes per slot, 64 / S slots per wave.
    const u32 wave_shift = 8u - static_cast<u32>(std::countr_zero(scratch.subgroup_size));
    const IR::U32 wave_base{
        ir.ShiftLeftLogical(ir.ShiftRightLogical(index, ir.Imm32(6u)), ir.Imm32(wave_shift))};
    const IR::U32 address{ir.IAdd(ir.IAdd(ir.Imm32(scratch.base), wave_base), ir.Imm32(4 * k))};
    const IR::U32 word{ir.LoadShared(32, false, address)};
    if (!unwritten_in_last) {
        return word;
    }
    return IR::U32{
        ir.Select(ir.ILessThan(index, ir.Imm32(full_waves_end), false), word, ir.Imm32(0u))};
}

// The wave's mask from the S-bit ballots in its slots, built as two 32-bit
// halves so the scratch keeps one access width.
IR::U64 LowerBallot(IR::IREmitter& ir, const Scratch& scratch, IR::Inst& ballot) {
    const IR::U32 index = LocalIndex(ir);
    const IR::U1 predicate{ballot.Arg(0)};
    const IR::U32 own{ir.CompositeExtract(ir.UnpackUint2x32(ir.Ballot(predicate)), 0)};
    Publish(ir, scratch, index, own);
    std::optional<IR::U32> halves[2];
    for (u32 k = 0; k < WaveSize / scratch.subgroup_size; ++k) {
        const u32 first_lane = k * scratch.subgroup_size;
        IR::U32 part = WaveSlot(ir, scratch, index, k);
        if (first_lane % 32 != 0) {
            part = ir.ShiftLeftLogical(part, ir.Imm32(first_lane % 32));
        }
        std::optional<IR::U32>& half = halves[first_lane / 32];
        half = half ? IR::U32{ir.BitwiseOr(*half, part)} : part;
    }
    ir.Barrier();
    return ir.PackUint2x32(ir.CompositeConstruct(*halves[0], *halves[1]));
}

// Lane `lane` of the wave: its host subgroup's read of it, through the slot.
IR::U32 LowerReadLane(IR::IREmitter& ir, const Scratch& scratch, IR::Inst& read) {
    const IR::U32 index = LocalIndex(ir);
    const u32 lane = read.Arg(1).U32() % WaveSize;
    const IR::U32 own = ir.ReadLane(IR::U32{read.Arg(0)}, ir.Imm32(lane % scratch.subgroup_size));
    Publish(ir, scratch, index, own);
    const IR::U32 result = WaveSlot(ir, scratch, index, lane / scratch.subgroup_size);
    ir.Barrier();
    return result;
}

IR::U32 LowerLtMask(IR::IREmitter& ir, const IR::Inst& read) {
    const IR::U32 lane{ir.BitwiseAnd(LocalIndex(ir), ir.Imm32(WaveSize - 1))};
    const IR::U64 mask{ir.ISub(ir.ShiftLeftLogical(ir.Imm64(u64{1}), lane), ir.Imm64(u64{1}))};
    return IR::U32{ir.CompositeExtract(ir.UnpackUint2x32(mask), read.Arg(1).U32())};
}

bool HasUnpackUser(const IR::Inst& inst) {
    return std::ranges::any_of(inst.Uses(), [](const IR::Use& use) {
        return use.user->GetOpcode() == Opcode::UnpackUint2x32;
    });
}

bool IsLtMaskRead(const IR::Inst& inst) {
    return inst.GetOpcode() == Opcode::GetAttributeU32 &&
           inst.Arg(0).Attribute() == IR::Attribute::SubgroupLtMask;
}

} // namespace

bool DependsOnInvocation(const IR::U1& condition, bool lane_id) {
    if (!condition.IsInst()) {
        return false;
    }
    std::unordered_set<const IR::Inst*> visited;
    std::deque<const IR::Inst*> queue{condition.Inst()};
    visited.insert(queue.front());
    while (!queue.empty()) {
        const IR::Inst* const inst = queue.front();
        queue.pop_front();
        if (lane_id && inst->GetOpcode() == Opcode::LaneId) {
            return true;
        }
        if (inst->GetOpcode() == Opcode::GetAttributeU32 &&
            inst->Arg(0).Attribute() == IR::Attribute::LocalInvocationId) {
            return true;
        }
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            const IR::Value arg = inst->Arg(i);
            if (arg.IsInst() && visited.insert(arg.Inst()).second) {
                queue.push_back(arg.Inst());
            }
        }
    }
    return false;
}

std::unordered_set<const IR::Block*> FindUniformBlocks(const IR::AbstractSyntaxList& syntax_list) {
    struct OpenIf {
        const IR::Block* merge;
        bool divergent;
    };
    std::unordered_set<const IR::Block*> uniform;
    std::vector<OpenIf> ifs;
    std::vector<const IR::Block*> loops;
    u32 depth = 0;
    for (const AbstractSyntaxNode& node : syntax_list) {
        switch (node.type) {
        case NodeType::Block:
            if (depth == 0 && loops.empty()) {
                uniform.insert(node.data.block);
            }
            break;
        case NodeType::If: {
            const bool divergent = DependsOnInvocation(node.data.if_node.cond, true);
            ifs.push_back({node.data.if_node.merge, divergent});
            depth += divergent ? 1 : 0;
            break;
        }
        case NodeType::EndIf:
            ASSERT(!ifs.empty() && ifs.back().merge == node.data.end_if.merge);
            depth -= ifs.back().divergent ? 1 : 0;
            ifs.pop_back();
            break;
        case NodeType::Loop:
            loops.push_back(node.data.loop.merge);
            break;
        case NodeType::Repeat:
            if (loops.empty() || loops.back() != node.data.repeat.merge) {
                return {};
            }
            loops.pop_back();
            break;
        default:
            break;
        }
    }
    if (!ifs.empty() || !loops.empty()) {
        return {};
    }
    return uniform;
}

void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime_info,
                           const Profile& profile) {
    const HwComputeRuntimeInfo& cs = runtime_info.hw.cs_info;
    const u32 subgroup_size = profile.subgroup_size;
    const u32 workgroup_size = cs.num_thread_x * cs.num_thread_y * cs.num_thread_z;
    // A workgroup inside one host subgroup already sees its whole wave.
    if (program.info.stage != HwStage::Compute || subgroup_size == WaveSize ||
        workgroup_size <= std::min(subgroup_size, WaveSize)) {
        return;
    }
    const std::unordered_set<const IR::Block*> uniform = FindUniformBlocks(program.syntax_list);
    const auto in_uniform_flow = [&](const IR::Inst& inst, const IR::Block* block) {
        if (uniform.contains(block)) {
            return true;
        }
        LOG_WARNING(Render_Recompiler, "{} instruction in non uniform control flow",
                    inst.GetOpcode());
        return false;
    };
    std::vector<IR::Inst*> collected;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            switch (inst.GetOpcode()) {
            case Opcode::ReadLane:
                if (inst.Arg(1).IsImmediate() && in_uniform_flow(inst, block)) {
                    collected.push_back(&inst);
                }
                break;
            case Opcode::Ballot:
                // Only a mask whose both halves are read needs the whole wave.
                if (HasUnpackUser(inst) && in_uniform_flow(inst, block)) {
                    collected.push_back(&inst);
                }
                break;
            default:
                if (IsLtMaskRead(inst)) {
                    collected.push_back(&inst);
                }
                break;
            }
        }
    }
    if (collected.empty()) {
        return;
    }
    ASSERT_MSG(subgroup_size != 0 && subgroup_size < WaveSize && WaveSize % subgroup_size == 0,
               "Wave64 emulation needs a host subgroup size that divides 64, not {}",
               subgroup_size);
    const u32 guest_size = cs.shared_memory_size;
    const u32 base = (guest_size + 7) & ~7u;
    const u32 rounded_workgroup = (workgroup_size + WaveSize - 1) / WaveSize * WaveSize;
    const u32 extra = (base - guest_size) + 4 * (rounded_workgroup / subgroup_size);
    // The backend declares the guest's memory and the scratch together; past
    // the device limit the module would not be valid.
    ASSERT_MSG(u64{guest_size} + extra <= profile.max_shared_memory_size,
               "Wave64 emulation needs {} bytes of shared memory beyond the program's {}, "
               "more than the device's {} in all",
               extra, guest_size, profile.max_shared_memory_size);
    program.info.extra_shared_memory = extra;

    const Scratch scratch{base, subgroup_size, workgroup_size};
    for (IR::Inst* const inst : collected) {
        LOG_INFO(Render_Recompiler, "Lowering {} instruction for wave64", inst->GetOpcode());
        IR::IREmitter ir{*inst};
        switch (inst->GetOpcode()) {
        case Opcode::Ballot:
            inst->ReplaceUsesWith(LowerBallot(ir, scratch, *inst));
            break;
        case Opcode::ReadLane:
            inst->ReplaceUsesWith(LowerReadLane(ir, scratch, *inst));
            break;
        default:
            inst->ReplaceUsesWith(LowerLtMask(ir, *inst));
            break;
        }
    }
}

} // namespace Shader::Optimization
