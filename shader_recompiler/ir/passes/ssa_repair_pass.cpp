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
/// interval of the dominator tree's depth-first walk lies in its own. Blocks
/// are numbered by their place in the post order.
class DominatorIntervals {
public:
    explicit DominatorIntervals(const IR::Program& program)
        : post_order{program.post_order_blocks} {
        // Stale dominators from earlier builds would join blocks the entry
        // no longer reaches to the tree.
        for (Block* const block : program.blocks) {
            block->SetImmediateDominator(nullptr);
        }
        IR::ComputeDominators(post_order);
        const size_t count = post_order.size();
        if (count == 0) {
            return;
        }
        constexpr u32 NONE = ~0u;
        std::vector<u32> first_child(count, NONE);
        std::vector<u32> next_sibling(count, NONE);
        for (u32 i = 0; i < count; ++i) {
            const Block* const idom = post_order[i]->ImmediateDominator();
            const u32 parent = idom != nullptr ? Index(idom) : NONE;
            if (parent != NONE && parent != i) {
                next_sibling[i] = first_child[parent];
                first_child[parent] = i;
            }
        }
        intervals.resize(count);
        // Each stack entry is a block and the next child to enter.
        std::vector<std::pair<u32, u32>> stack{{static_cast<u32>(count - 1), NONE}};
        u32 clock = 0;
        intervals[count - 1].first = clock++;
        while (!stack.empty()) {
            auto& [block, child] = stack.back();
            child = child == NONE ? first_child[block] : next_sibling[child];
            if (child != NONE) {
                intervals[child].first = clock++;
                stack.emplace_back(child, NONE);
                continue;
            }
            intervals[block].second = clock++;
            stack.pop_back();
        }
    }

    /// Blocks the entry does not reach are dominated by nothing.
    bool Dominates(const Block* dominator, const Block* block) const {
        const u32 outer = Index(dominator);
        const u32 inner = Index(block);
        if (outer == ~0u || inner == ~0u) {
            return false;
        }
        return intervals[outer].first <= intervals[inner].first &&
               intervals[inner].second <= intervals[outer].second;
    }

private:
    /// The block's place in the post order, or all ones when it is not there
    /// (its number is then left from an earlier order).
    u32 Index(const Block* block) const {
        const u32 number = block->PostOrderNumber();
        return number < post_order.size() && post_order[number] == block ? number : ~0u;
    }

    const IR::BlockList& post_order;
    std::vector<std::pair<u32, u32>> intervals;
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
                // Most uses are in the defining block, which the walk reaches.
                if (user_block != block && !dominance.Dominates(block, user_block)) {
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
