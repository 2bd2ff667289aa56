#include <iterator>
#include <vector>

#include <tsl/robin_set.h>

#include "common/pointer_hash.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

// Mark and sweep from the instructions with side effects, so that dead
// cycles (phis feeding each other, a loop counter nobody reads) go as well.
namespace Shader::Optimization {

namespace {

using IR::Block;
using IR::Inst;

Block::iterator Remove(Block& block, Inst& inst) {
    inst.Invalidate();
    return block.Instructions().erase(Block::InstructionList::s_iterator_to(inst));
}

// The live set and work list of this thread's last run, kept with their
// room: for a large program they are megabytes, which the heap would return
// to the system after each run and take back as fresh pages for the next.
struct Scratch {
    tsl::robin_set<Inst*, Common::PointerHash> live;
    std::vector<Inst*> work;
};

Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    scratch.live.clear();
    scratch.work.clear();
    return scratch;
}

} // namespace

void DeadCodeEliminationPass(IR::Program& program) {
    size_t num_insts = 0;
    for (const Block* const block : program.post_order_blocks) {
        num_insts += block->size();
    }
    Scratch& scratch = ThreadScratch();
    tsl::robin_set<Inst*, Common::PointerHash>& live = scratch.live;
    // Reserving always makes a new table, even of the same size.
    if (static_cast<float>(live.bucket_count()) * live.max_load_factor() <
        static_cast<float>(num_insts)) {
        live.reserve(num_insts);
    }
    // First in, first out, by a read position.
    std::vector<Inst*>& work = scratch.work;
    size_t next = 0;
    for (Block* const block : program.post_order_blocks) {
        auto it = block->end();
        while (it != block->begin()) {
            --it;
            Inst& inst = *it;
            if (inst.MayHaveSideEffects()) {
                if (live.insert(&inst).second) {
                    work.push_back(&inst);
                }
            } else if (!inst.HasUses()) {
                // Its operands may lose their last use here; the walk meets
                // those that precede it in this block next.
                it = Remove(*block, inst);
            }
        }
    }
    while (next < work.size()) {
        Inst* const inst = work[next++];
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            Inst* const operand = inst->Arg(i).TryInstRecursive();
            if (operand != nullptr && live.insert(operand).second) {
                work.push_back(operand);
            }
        }
    }
    for (Block* const block : program.post_order_blocks) {
        for (auto it = block->begin(); it != block->end();) {
            Inst& inst = *it;
            it = live.contains(&inst) ? std::next(it) : Remove(*block, inst);
        }
    }
}

} // namespace Shader::Optimization
