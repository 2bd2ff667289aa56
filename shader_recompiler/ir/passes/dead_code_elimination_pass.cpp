#include <cstdint>
#include <vector>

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

// The work list of this thread's last run, kept with its room: for a large
// program it is large enough that the heap would return it to the system
// after each run and take it back as fresh pages for the next.
std::vector<Inst*>& ThreadWorkList() {
    thread_local std::vector<Inst*> work;
    work.clear();
    return work;
}

// An instruction is live when its pass mark holds this run's number. Marking
// the instruction itself touches memory the walk reads anyway, where a
// separate set would cost a scattered lookup per operand. A new number per
// run means no mark ever needs clearing, also on instructions of blocks the
// entry does not reach.
u32 NextLiveMark() {
    thread_local u32 mark = 0;
    if (++mark == 0) {
        mark = 1;
    }
    return mark;
}

// The first walk goes from each block's end to its start, against the
// direction the instruction links prefetch in. A block's instructions mostly
// lie in the pool in list order, so the ones the walk meets next lie below:
// they are fetched by address, whole, for the arguments that a removal clears
// and the use records that the operands (met soon after) drop.
void PrefetchBelow(const Inst& inst) {
    constexpr size_t DISTANCE = 16 * sizeof(Inst);
    constexpr size_t CACHE_LINE = 64;
    const uintptr_t below = reinterpret_cast<uintptr_t>(&inst) - DISTANCE;
    for (size_t offset = 0; offset < sizeof(Inst); offset += CACHE_LINE) {
        // Prefetching never faults, wherever the address lies.
        __builtin_prefetch(reinterpret_cast<const void*>(below + offset), 1);
    }
}

} // namespace

void DeadCodeEliminationPass(IR::Program& program) {
    const u32 live = NextLiveMark();
    // First in, first out, by a read position.
    std::vector<Inst*>& work = ThreadWorkList();
    size_t next = 0;
    for (Block* const block : program.post_order_blocks) {
        auto it = block->end();
        while (it != block->begin()) {
            --it;
            Inst& inst = *it;
            PrefetchBelow(inst);
            if (inst.MayHaveSideEffects()) {
                inst.SetPassMark(live);
                work.push_back(&inst);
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
            if (operand != nullptr && operand->PassMark() != live) {
                operand->SetPassMark(live);
                work.push_back(operand);
            }
        }
    }
    // Back to front, as the first walk: each removal drops its records from
    // its operands' use lists, which are searched from the newest record, and
    // the newest users of a value read all over the program stand last.
    for (Block* const block : program.post_order_blocks) {
        auto it = block->end();
        while (it != block->begin()) {
            --it;
            if (it->PassMark() != live) {
                it = Remove(*block, *it);
            }
        }
    }
}

} // namespace Shader::Optimization
