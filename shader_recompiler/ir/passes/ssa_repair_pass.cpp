#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_set.h>

#include "common/pointer_hash.h"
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

    /// Whether the entry reaches the block.
    bool Reaches(const Block* block) const {
        return Index(block) != ~0u;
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

// Where `user` reads its operand `operand`: a phi at the end of that
// operand's predecessor.
const Block* UseBlock(const Inst& user, size_t operand) {
    return user.GetOpcode() == IR::Opcode::Phi ? user.PhiBlock(operand) : user.GetParent();
}

// Whether a use in `user_block` may run without passing the definition.
// Only reachable definitions count: they are the ones that dominate anything.
bool IsUndominated(const DominatorIntervals& dominance, const Block* def_block,
                   const Block* user_block) {
    return def_block != user_block && dominance.Reaches(def_block) &&
           !dominance.Dominates(def_block, user_block);
}

} // namespace

void SsaRepairPass(IR::Program& program) {
    const DominatorIntervals dominance{program};
    // Found from the uses' side: an operand mostly stands shortly before its
    // user, where the walk has just been, while a definition's users lie
    // ahead of it anywhere; reading each user for its block cost a miss per
    // use in a large program.
    tsl::robin_set<const Inst*, Common::PointerHash> repaired;
    tsl::robin_set<const Block*, Common::PointerHash> repaired_blocks;
    for (Block* const block : program.blocks) {
        for (const Inst& inst : block->Instructions()) {
            for (size_t i = 0; i < inst.NumArgs(); ++i) {
                const Inst* const def = inst.Arg(i).TryInstRecursive();
                if (def == nullptr) {
                    continue;
                }
                const Block* const def_block = def->GetParent();
                if (IsUndominated(dominance, def_block, UseBlock(inst, i))) {
                    repaired.insert(def);
                    repaired_blocks.insert(def_block);
                }
            }
        }
    }
    // In the order of the definitions, which numbers the new registers.
    boost::container::small_vector<IR::Use, 8> undominated;
    for (Block* const block : program.post_order_blocks) {
        if (!repaired_blocks.contains(block)) {
            continue;
        }
        for (auto it = block->begin(); it != block->end(); ++it) {
            Inst& inst = *it;
            if (!repaired.contains(&inst)) {
                continue;
            }
            for (const IR::Use& use : inst.Uses()) {
                if (IsUndominated(dominance, block, UseBlock(*use.user, use.operand))) {
                    undominated.push_back(use);
                }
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
