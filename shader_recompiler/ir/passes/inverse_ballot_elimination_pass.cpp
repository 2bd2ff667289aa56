/*
 * Replaces tests of this lane's bit in a 64-bit mask by boolean values computed from what the mask
 * was built from. Prepare simplifies a block and queues its tests; Run then has Rewrite answer
 * each one directly or through Counterpart, which queues new tests on the operands of the mask's
 * producer. The memo keeps one boolean per producer, so masks that feed themselves through a loop
 * phi come to an end. The mask arithmetic itself stays in place.
 */
#include <vector>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>

#include "common/assert.h"
#include "common/pointer_hash.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

// Lane masks that are only tested again by this lane (InverseBallot) become
// boolean logic on the conditions they were built from.
namespace Shader::Optimization {

namespace {

using IR::Block;
using IR::Inst;
using IR::IREmitter;
using IR::Opcode;
using IR::U1;
using IR::U64;
using IR::Value;

Opcode ExtractFor(Opcode construct) {
    switch (construct) {
    case Opcode::CompositeConstructU32x2: return Opcode::CompositeExtractU32x2;
    case Opcode::CompositeConstructU32x3: return Opcode::CompositeExtractU32x3;
    case Opcode::CompositeConstructU32x4: return Opcode::CompositeExtractU32x4;
    default: return Opcode::Void;
    }
}

class Eliminator {
public:
    void Prepare(Block& block) {
        // Merging comes first so that both halves of a mask are extracted from one unpack. With v
        // = Unpack(m), Pack(Construct(Extract(v, 0), Extract(v, 1))) then shrinks in walk order:
        // the construct becomes v and the pack becomes m.
        MergeLocalCopies(block);
        for (Inst& inst : block.Instructions()) {
            const Opcode op = inst.GetOpcode();
            if (const Opcode extract = ExtractFor(op); extract != Opcode::Void) {
                FoldCompositeConstruct(inst, extract);
            } else if (op == Opcode::PackUint2x32) {
                const Inst* const source = inst.Arg(0).TryInstRecursive();
                if (source != nullptr && source->GetOpcode() == Opcode::UnpackUint2x32) {
                    inst.ReplaceUsesWith(source->Arg(0));
                }
            } else if (op == Opcode::InverseBallot) {
                worklist.push_back(&inst);
            }
        }
    }

    void Run() {
        while (!worklist.empty()) {
            Inst* const entry = worklist.back();
            worklist.pop_back();
            // Rewrite settles several tests of one producer at once, so an entry may have been
            // replaced before its turn.
            if (entry->GetOpcode() != Opcode::InverseBallot) {
                continue;
            }
            Rewrite(*entry);
        }
    }

private:
    void Rewrite(Inst& entry) {
        const Value mask = entry.Arg(0);
        if (mask.IsImmediate()) {
            const u64 bits = mask.U64();
            // Only these two masks give the same answer whatever the lane: 0 becomes false and ~0
            // true. A value such as 1 would depend on the lane and is fatal.
            if (bits != 0 && bits != ~u64{0}) {
                UNREACHABLE_MSG("Unexpected immediate argument for InverseBallot {:#x}", bits);
            }
            entry.ReplaceUsesWith(Value{bits != 0});
            return;
        }
        Inst* const producer = mask.TryInstRecursive();
        switch (producer->GetOpcode()) {
        case Opcode::Ballot:
            entry.ReplaceUsesWith(producer->Arg(0));
            return;
        case Opcode::UndefU64: {
            Block* const block = producer->GetParent();
            ASSERT(block != nullptr);
            // Placed beside the undefined mask, the new value is available wherever the mask was.
            Inst* const undef = &*block->PrependNewInst(
                Block::InstructionList::s_iterator_to(*producer), Opcode::UndefU1, {});
            entry.ReplaceUsesWith(Value{undef});
            return;
        }
        case Opcode::SelectU64:
        case Opcode::BitwiseAnd64:
        case Opcode::BitwiseOr64:
        case Opcode::BitwiseXor64:
        case Opcode::BitwiseNot64:
        case Opcode::Phi:
            break;
        default:
            return;
        }
        if (!memo.contains(producer)) {
            memo.emplace(producer, Counterpart(*producer));
        }
        const Value replacement = memo.at(producer);
        // Gathered first, so the producer's use list is not walked while its tests are being
        // replaced.
        boost::container::small_vector<Inst*, 4> tests;
        for (const IR::Use& use : producer->Uses()) {
            if (use.user->GetOpcode() == Opcode::InverseBallot) {
                tests.push_back(use.user);
            }
        }
        for (Inst* const test : tests) {
            test->ReplaceUsesWith(replacement);
        }
    }

    // Queues the new test instead of resolving it, so long mask chains grow the worklist and not
    // the call stack.
    U1 Test(IREmitter& ir, const Value& mask) {
        const U1 test = ir.InverseBallot(U64{mask});
        worklist.push_back(test.Inst());
        return test;
    }

    /// The U1 value that every InverseBallot of `producer` stands for.
    Value Counterpart(Inst& producer) {
        Block* const block = producer.GetParent();
        ASSERT(block != nullptr);
        const Block::iterator at = Block::InstructionList::s_iterator_to(producer);
        IREmitter ir{*block, at};
        // Each result bit of the bitwise cases depends only on the same bit of the operands. For
        // lane 1, masks 0b1010 and 0b1000 test as true and false, so And gives false while Or and
        // Xor give true.
        switch (producer.GetOpcode()) {
        case Opcode::SelectU64: {
            const U1 condition{producer.Arg(0)};
            const U1 a = Test(ir, producer.Arg(1));
            const U1 b = Test(ir, producer.Arg(2));
            return ir.Select(condition, a, b);
        }
        case Opcode::BitwiseNot64:
            return ir.LogicalNot(Test(ir, producer.Arg(0)));
        case Opcode::BitwiseAnd64: {
            // A separate statement fixes the order of the emitted tests, since C++ leaves the
            // evaluation order of function arguments open.
            const U1 a = Test(ir, producer.Arg(0));
            return ir.LogicalAnd(a, Test(ir, producer.Arg(1)));
        }
        case Opcode::BitwiseOr64: {
            const U1 a = Test(ir, producer.Arg(0));
            return ir.LogicalOr(a, Test(ir, producer.Arg(1)));
        }
        case Opcode::BitwiseXor64: {
            const U1 a = Test(ir, producer.Arg(0));
            return ir.LogicalXor(a, Test(ir, producer.Arg(1)));
        }
        default: {
            // A phi: its operands are tested at the ends of their predecessors.
            Inst* const phi =
                &*block->PrependNewInst(at, Opcode::Phi, {}, static_cast<u32>(IR::Type::U1));
            // Entered first, so an operand that loops back finds the new phi.
            memo.emplace(&producer, Value{phi});
            for (size_t i = 0; i < producer.NumArgs(); ++i) {
                Block* const predecessor = producer.PhiBlock(i);
                // An operand need only be available on its own edge; a test in the phi's block
                // could use a value that does not dominate it.
                IREmitter pred_ir{*predecessor, predecessor->end()};
                phi->AddPhiOperand(predecessor, Test(pred_ir, producer.Arg(i)));
            }
            return Value{phi};
        }
        }
    }

    std::vector<Inst*> worklist;
    // Open addressing: a node per entry was a heap allocation per lane mask.
    tsl::robin_map<Inst*, Value, Common::PointerHash> memo;
};

} // namespace

void InverseBallotEliminationPass(IR::Program& program) {
    Eliminator eliminator;
    // All blocks are prepared before any rewriting, because a mask tested in one block may be
    // built in another.
    for (Block* const block : program.blocks) {
        eliminator.Prepare(*block);
    }
    eliminator.Run();
}

} // namespace Shader::Optimization
