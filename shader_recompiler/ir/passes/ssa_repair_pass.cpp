#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "shader_recompiler/ir/dominator_tree.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

// The structured blocks can let a use run on a path that does not pass its
// definition (a value defined inside a loop and read after it, through the
// new exit blocks). Such a value is stored to a new virtual register after
// its definition and read back before each of those uses; the SSA
// construction that follows makes phis of them.
namespace Shader::Optimization {

namespace {

using IR::Block;
using IR::Inst;

/// Dominance in constant time: a block dominates another when the other's
/// interval of the dominator tree's depth-first walk lies in its own.
class DominatorIntervals {
public:
    explicit DominatorIntervals(const IR::Program& program) {
        // Stale dominators from earlier builds would join blocks the entry
        // no longer reaches to the tree.
        for (Block* const block : program.blocks) {
            block->SetImmediateDominator(nullptr);
        }
        const IR::BlockList& post_order = program.post_order_blocks;
        IR::ComputeDominators(post_order);
        if (post_order.empty()) {
            return;
        }
        std::unordered_map<const Block*, std::vector<Block*>> children;
        for (Block* const block : post_order) {
            Block* const idom = block->ImmediateDominator();
            if (idom != nullptr && idom != block) {
                children[idom].push_back(block);
            }
        }
        struct Frame {
            Block* block;
            size_t next_child;
        };
        std::vector<Frame> stack{{post_order.back(), 0}};
        u32 clock = 0;
        intervals[post_order.back()].first = clock++;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const auto it = children.find(frame.block);
            if (it != children.end() && frame.next_child < it->second.size()) {
                Block* const child = it->second[frame.next_child++];
                intervals[child].first = clock++;
                stack.push_back({child, 0});
                continue;
            }
            intervals[frame.block].second = clock++;
            stack.pop_back();
        }
    }

    /// Blocks the entry does not reach are dominated by nothing.
    bool Dominates(const Block* dominator, const Block* block) const {
        const auto outer = intervals.find(dominator);
        const auto inner = intervals.find(block);
        if (outer == intervals.end() || inner == intervals.end()) {
            return false;
        }
        return outer->second.first <= inner->second.first &&
               inner->second.second <= outer->second.second;
    }

private:
    std::unordered_map<const Block*, std::pair<u32, u32>> intervals;
};

} // namespace

void SsaRepairPass(IR::Program& program) {
    const DominatorIntervals dominance{program};
    boost::container::small_vector<IR::Use, 8> undominated;
    for (Block* const block : program.post_order_blocks) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            Inst& inst = *it;
            if (!inst.HasUses()) {
                continue;
            }
            for (const IR::Use& use : inst.Uses()) {
                // A phi uses its operand at the end of that operand's predecessor.
                const Block* const user_block = use.user->GetOpcode() == IR::Opcode::Phi
                                                    ? use.user->PhiBlock(use.operand)
                                                    : use.user->GetParent();
                if (!dominance.Dominates(block, user_block)) {
                    undominated.push_back(use);
                }
            }
            if (undominated.empty()) {
                continue;
            }
            const IR::VirtualReg reg{program.next_virtual_reg++, inst.Type()};
            IR::IREmitter{*block, std::next(it)}.SetVirtualReg(reg, IR::Value{&inst});
            for (const IR::Use& use : undominated) {
                IR::IREmitter ir = use.user->GetOpcode() == IR::Opcode::Phi
                                       ? IR::IREmitter{*use.user->PhiBlock(use.operand)}
                                       : IR::IREmitter{*use.user};
                use.user->SetArg(use.operand, ir.GetVirtualReg(reg));
            }
            undominated.clear();
            ++it; // past the new SetVirtualReg
        }
    }
}

} // namespace Shader::Optimization
