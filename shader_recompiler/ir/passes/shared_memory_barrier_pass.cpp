/*
 * Inserts workgroup barriers into compute programs by walking the structured syntax list while
 * counting how many divergent regions enclose the current node. Blocks at depth zero get barriers
 * between their conflicting accesses through PlaceBlockBarriers, while an outermost divergent
 * region gets one at its merge block through BarrierAtStart. Accesses are recognised by their
 * shared opcodes, so the pass must run before SharedMemoryToStoragePass replaces these with buffer
 * operations.
 */
#include <unordered_set>

#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/shared_memory_passes.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/profile.h"
#include "shader_recompiler/records/runtime_info.h"

// A workgroup of one wave runs in lockstep on the guest, so its programs omit
// the barriers between shared accesses; some host drivers split it and need
// them back. Divergent regions get one barrier at their merge, where every
// lane is back.
namespace Shader::Optimization {

namespace {

using IR::AbstractSyntaxNode;
using IR::Opcode;
using NodeType = AbstractSyntaxNode::Type;

// Phi instructions must stay together at the head of a block, so the barrier goes after the last
// of them. In a block that is empty or holds only Phis, it lands at the end.
void BarrierAtStart(IR::Block* block) {
    auto it = block->begin();
    while (it != block->end() && it->GetOpcode() == Opcode::Phi) {
        ++it;
    }
    IR::IREmitter{*block, it}.Barrier();
}

void BarrierBefore(IR::Inst& inst) {
    IR::IREmitter{inst}.Barrier();
}

// Barriers between a write and a later read, and a read and a later write.
void PlaceBlockBarriers(IR::Block* block) {
    // Holds the kind of the last shared access in this block. For write, load, load, write,
    // barriers go before the first load and the second write, and one more closes the block.
    enum class State { None, Read, Write } state{State::None};
    for (IR::Inst& inst : *block) {
        switch (SharedAccessKind(inst.GetOpcode())) {
        case SharedAccess::Load:
            if (state == State::Write) {
                BarrierBefore(inst);
            }
            state = State::Read;
            break;
        case SharedAccess::Atomic:
            // An atomic with a nonzero low flag byte gets no barrier and leaves the state as it
            // was. Other atomics count as writes, so a load after one needs a barrier, but an
            // atomic straight after a write does not.
            if ((inst.Flags<u32>() & 0xFF) != 0) {
                break;
            }
            [[fallthrough]];
        case SharedAccess::Write:
            if (state == State::Read) {
                BarrierBefore(inst);
            }
            state = State::Write;
            break;
        case SharedAccess::None:
            break;
        }
    }
    // The state is not carried into the next block, so a block with shared accesses closes with a
    // barrier ahead of its last instruction. A state other than None also proves the block is not
    // empty, which back() requires.
    if (state != State::None) {
        BarrierBefore(block->back());
    }
}

} // namespace

void SharedMemoryBarrierPass(IR::Program& program, const RuntimeInfo& runtime_info,
                             const Profile& profile) {
    const HwComputeRuntimeInfo& cs = runtime_info.hw.cs_info;
    // Only groups of exactly 64 invocations qualify: 8x8x1 does, 8x4x1 does not. Widening to u64
    // first keeps the product from wrapping at 32 bits.
    if (program.info.stage != HwStage::Compute || !profile.needs_lds_barriers ||
        cs.shared_memory_size == 0 ||
        u64{cs.num_thread_x} * cs.num_thread_y * cs.num_thread_z != 64) {
        return;
    }
    // A loop's breaks come after its Loop node, yet the depth must already rise on entry. Loops
    // are therefore classified in a walk of their own.
    std::unordered_set<const IR::Block*> divergent_loops;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        if (node.type == NodeType::Repeat) {
            divergent_loops.insert(node.data.repeat.merge);
        } else if (node.type == NodeType::Break &&
                   DependsOnInvocation(node.data.break_node.cond, false)) {
            divergent_loops.insert(node.data.break_node.merge);
        }
    }
    u32 depth = 0;
    std::unordered_set<const IR::Block*> divergent_ifs;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        switch (node.type) {
        case NodeType::If:
            if (DependsOnInvocation(node.data.if_node.cond, false)) {
                // Inside another divergent region some lanes may never reach this merge, and a
                // barrier there could wait for them forever. Only the outermost region gets one.
                if (depth == 0) {
                    BarrierAtStart(node.data.if_node.merge);
                }
                ++depth;
                divergent_ifs.insert(node.data.if_node.merge);
            }
            break;
        case NodeType::EndIf:
            // Only an If that raised the depth may lower it. Uniform ones are not in the set and
            // leave the count alone.
            if (divergent_ifs.contains(node.data.end_if.merge)) {
                --depth;
            }
            break;
        case NodeType::Loop:
            if (divergent_loops.contains(node.data.loop.merge)) {
                ++depth;
            }
            break;
        case NodeType::Repeat:
            if (divergent_loops.contains(node.data.repeat.merge)) {
                // The depth is unsigned, so an unmatched decrement would wrap to a huge value and
                // suppress the barriers in the rest of the program.
                ASSERT_MSG(depth > 0, "Divergent loop closes outside a divergent region");
                if (--depth == 0) {
                    BarrierAtStart(node.data.repeat.merge);
                }
            }
            break;
        case NodeType::Block:
            // Blocks in divergent regions are skipped because a barrier has to be reached by every
            // invocation of the workgroup.
            if (depth == 0) {
                PlaceBlockBarriers(node.data.block);
            }
            break;
        default:
            break;
        }
    }
}

} // namespace Shader::Optimization
