#include <cstdint>
#include <vector>

#include "shader_recompiler/ir/passes/ir_passes.h"

// Mark and sweep from the instructions with side effects, so that dead
// cycles (phis feeding each other, a loop counter nobody reads) go as well.
namespace Shader::Optimization {

namespace {

using IR::Block;
using IR::Inst;

// The work list of this thread's last run, kept with its room: for a large
// program it is large enough that the heap would return it to the system
// after each run and take it back as fresh pages for the next.
std::vector<Inst*>& ThreadWorkList() {
    thread_local std::vector<Inst*> work;
    work.clear();
    return work;
}

// The pass marks of one run. Marking the instruction itself touches memory
// the walks read anyway, where a separate set would cost a scattered lookup
// per operand. New numbers per run mean no mark ever needs clearing, also on
// instructions of blocks the entry does not reach.
struct Marks {
    u32 live;
    u32 dead;
    // Live, dead, or not yet met by the walk, with a long use list to sweep
    // once the dead are known.
    u32 live_to_sweep;
    u32 dead_to_sweep;
    u32 unmet_to_sweep;
};

Marks NextMarks() {
    constexpr u32 MARKS = 5;
    thread_local u32 base = 0;
    if (base > ~u32{0} - 2 * MARKS) {
        base = 0;
    }
    base += MARKS;
    return {.live = base,
            .dead = base + 1,
            .live_to_sweep = base + 2,
            .dead_to_sweep = base + 3,
            .unmet_to_sweep = base + 4};
}

// Up to this many use records, a dead user's record is searched for as it
// goes: a sweep would read every user of the list.
constexpr size_t SHORT_USE_LIST = 16;

// The walks go from each block's end to its start, against the direction the
// instruction links prefetch in. A block's instructions mostly lie in the
// pool in list order, so the ones a walk meets next lie below: they are
// fetched by address, whole, for the marks and arguments read next.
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
    const Marks marks = NextMarks();
    // First in, first out, by a read position.
    std::vector<Inst*>& work = ThreadWorkList();
    for (Block* const block : program.post_order_blocks) {
        auto it = block->end();
        while (it != block->begin()) {
            --it;
            PrefetchBelow(*it);
            if (it->MayHaveSideEffects()) {
                it->SetPassMark(marks.live);
                work.push_back(&*it);
            }
        }
    }
    for (size_t next = 0; next < work.size(); ++next) {
        Inst* const inst = work[next];
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            Inst* const operand = inst->Arg(i).TryInstRecursive();
            if (operand != nullptr && operand->PassMark() != marks.live) {
                operand->SetPassMark(marks.live);
                work.push_back(operand);
            }
        }
    }
    // A dead instruction's records leave short use lists as it goes. A long
    // list (a value read all over the program) is swept once, after the walk,
    // of the records of every dead user: one by one, each would be searched
    // for in it, in an order unlike the one they were made in.
    std::vector<Inst*>& to_sweep = work;
    to_sweep.clear();
    const auto forget = [&](Inst* user, Inst* operand, u32 index) {
        const u32 mark = operand->PassMark();
        if (mark == marks.live_to_sweep || mark == marks.dead_to_sweep ||
            mark == marks.unmet_to_sweep) {
            return;
        }
        if (operand->UseCount() <= SHORT_USE_LIST) {
            user->UndoUse(operand, index);
            return;
        }
        // One not yet met (dead too, or outside the blocks walked) is listed
        // again by its next dead user if the walk meets it meanwhile.
        operand->SetPassMark(mark == marks.live   ? marks.live_to_sweep
                             : mark == marks.dead ? marks.dead_to_sweep
                                                  : marks.unmet_to_sweep);
        to_sweep.push_back(operand);
    };
    for (Block* const block : program.post_order_blocks) {
        Block::InstructionList& insts = block->Instructions();
        auto it = insts.end();
        while (it != insts.begin()) {
            --it;
            PrefetchBelow(*it);
            const u32 mark = it->PassMark();
            if (mark == marks.live || mark == marks.live_to_sweep) {
                continue;
            }
            Inst& inst = *it;
            inst.SetPassMark(marks.dead);
            it = insts.erase(it);
            inst.InvalidateKeepingRecords(
                [&](Inst* operand, u32 index) { forget(&inst, operand, index); });
        }
    }
    for (Inst* const operand : to_sweep) {
        operand->DropUsesIf([&marks](const Inst* user) {
            return user->PassMark() == marks.dead || user->PassMark() == marks.dead_to_sweep;
        });
    }
}

} // namespace Shader::Optimization
