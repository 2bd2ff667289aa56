#include "shader_recompiler/ir/dominator_tree.h"

namespace Shader::IR {

namespace {

Block* Intersect(Block* b1, Block* b2) {
    while (b1 != b2) {
        while (b1->PostOrderNumber() < b2->PostOrderNumber()) {
            b1 = b1->ImmediateDominator();
        }
        while (b2->PostOrderNumber() < b1->PostOrderNumber()) {
            b2 = b2->ImmediateDominator();
        }
    }
    return b1;
}

} // namespace

// The iterative scheme of Cooper, Harvey and Kennedy ("A Simple, Fast
// Dominance Algorithm"), which needs only post-order numbers.
void ComputeDominators(std::span<Block* const> post_order) {
    if (post_order.empty()) {
        return;
    }
    Block* const entry = post_order.back();
    entry->SetImmediateDominator(entry);
    bool changed = true;
    while (changed) {
        changed = false;
        for (auto it = post_order.rbegin() + 1; it != post_order.rend(); ++it) {
            Block* const block = *it;
            Block* new_idom = nullptr;
            for (Block* const pred : block->ImmPredecessors()) {
                if (pred->ImmediateDominator() == nullptr) {
                    continue;
                }
                if (new_idom == nullptr) {
                    new_idom = pred;
                } else if (pred != new_idom) {
                    new_idom = Intersect(pred, new_idom);
                }
            }
            if (block->ImmediateDominator() != new_idom) {
                block->SetImmediateDominator(new_idom);
                changed = true;
            }
        }
    }
}

void ComputeDominanceFrontiers(std::span<Block* const> blocks) {
    for (Block* const block : blocks) {
        if (block->ImmPredecessors().size() < 2) {
            continue;
        }
        for (Block* const pred : block->ImmPredecessors()) {
            // A predecessor unreachable from the entry has no dominator chain
            // to walk; it adds nothing to any frontier.
            if (pred->ImmediateDominator() == nullptr) {
                continue;
            }
            Block* runner = pred;
            while (runner != block->ImmediateDominator()) {
                runner->DominanceFrontier().push_back(block);
                Block* const next = runner->ImmediateDominator();
                if (next == nullptr || next == runner) {
                    break; // reached the entry (or stale data) without meeting the dominator
                }
                runner = next;
            }
        }
    }
}

} // namespace Shader::IR
