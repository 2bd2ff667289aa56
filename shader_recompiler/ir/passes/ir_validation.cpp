/*
 * Checks a whole IR program for broken links, wrong argument types and, in SSA form, values used
 * where their definition does not reach. A first walk records the place of each linked
 * instruction, so that the second can judge arguments that point forward or into other blocks. The
 * second walk takes each block's edges, then its instructions with their arguments and use
 * records, until an error is found. Only the first error is kept, and ValidateProgram logs it with
 * a dump of the program before it stops. A check in SSA form also recomputes the immediate
 * dominators stored in the blocks.
 */
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/ir/dominator_tree.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

// The structural rules every pass must keep. A broken rule is caught right
// after the pass that broke it, not where the backend trips over it later.
namespace Shader::Optimization {

namespace {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::Type;
using IR::Value;

// Opcodes that fetch a register, flag or variable by name instead of taking a value as an
// argument. CheckInst refuses them in reachable blocks in SSA form, so a new opcode of this kind
// is caught only once it is listed here.
bool IsStorageRead(Opcode op) {
    switch (op) {
    case Opcode::GetScalarRegister:
    case Opcode::GetVectorRegister:
    case Opcode::GetScc:
    case Opcode::GetExec:
    case Opcode::GetVccLo:
    case Opcode::GetVccHi:
    case Opcode::GetM0:
    case Opcode::GetGotoVariable:
    case Opcode::GetVirtualRegister:
        return true;
    default:
        return false;
    }
}

class Validator {
public:
    Validator(const IR::Program& program_, bool is_ssa_) : program{program_}, is_ssa{is_ssa_} {}

    std::string Run() {
        for (const Block* const block : program.blocks) {
            u32 position = 0;
            for (const Inst& inst : block->Instructions()) {
                linked.emplace(&inst, Place{block, position++});
            }
        }
        for (const Block* const block : program.post_order_blocks) {
            reachable.insert(block);
        }
        if (is_ssa) {
            // Cleared in the unreachable blocks too, so that no dominator from an earlier shape of
            // the graph survives. The program is const here, yet its blocks are written.
            for (Block* const block : program.blocks) {
                block->SetImmediateDominator(nullptr);
            }
            IR::ComputeDominators(program.post_order_blocks);
        }
        for (const Block* const block : program.blocks) {
            CheckEdges(*block);
            bool leading = true;
            for (const Inst& inst : block->Instructions()) {
                CheckInst(*block, inst, leading);
                // An error from CheckEdges also leaves here, after the next instruction checked,
                // or through the final return if no instruction follows.
                if (!error.empty()) {
                    return error;
                }
            }
        }
        return error;
    }

private:
    struct Place {
        const Block* block;
        u32 position;
    };

    // Keeps the first error and ignores later ones, so a check may carry on after a failure
    // without hiding its cause. inst is null for edge errors, which have no instruction to name.
    template <typename... Args>
    void Fail(const Inst* inst, fmt::format_string<Args...> format, Args&&... args) {
        if (!error.empty()) {
            return;
        }
        error = fmt::format(format, std::forward<Args>(args)...);
        if (inst != nullptr) {
            error += fmt::format(" (instruction {} at {:#x})", inst->GetOpcode(),
                                 reinterpret_cast<uintptr_t>(inst));
        }
    }

    // Both loops are needed to demand that each side lists the other exactly once. If A lists B
    // twice and B lists A once, the first loop passes for A, but the second counts 2 when B is
    // checked.
    void CheckEdges(const Block& block) {
        for (const Block* const succ : block.ImmSuccessors()) {
            if (std::ranges::count(succ->ImmPredecessors(), &block) != 1) {
                Fail(nullptr, "edge to a successor that does not list the block once");
            }
        }
        for (const Block* const pred : block.ImmPredecessors()) {
            if (std::ranges::count(pred->ImmSuccessors(), &block) != 1) {
                Fail(nullptr, "edge from a predecessor that does not list the block once");
            }
        }
    }

    void CheckInst(const Block& block, const Inst& inst, bool& leading) {
        const Opcode op = inst.GetOpcode();
        if (inst.GetParent() != &block) {
            Fail(&inst, "instruction whose parent is another block");
        }
        if (op == Opcode::Phi) {
            if (!leading) {
                Fail(&inst, "phi after the block's first other instruction");
            }
            const auto preds = block.ImmPredecessors();
            // Operands pair with predecessors by index, so with unequal counts the loop below
            // could run past the operands. The return also skips the argument and use checks of
            // this instruction.
            if (inst.NumArgs() != preds.size()) {
                Fail(&inst, "phi with {} operands in a block of {} predecessors", inst.NumArgs(),
                     preds.size());
                return;
            }
            for (size_t i = 0; i < preds.size(); ++i) {
                if (inst.PhiBlock(i) != preds[i]) {
                    Fail(&inst, "phi operand {} not in predecessor order", i);
                }
            }
        } else {
            leading = false;
        }
        if (is_ssa && IsStorageRead(op) && reachable.contains(&block)) {
            Fail(&inst, "storage read left in SSA form");
        }
        for (size_t i = 0; i < inst.NumArgs(); ++i) {
            CheckArg(block, inst, i);
        }
        for (const IR::Use& use : inst.Uses()) {
            // The reverse of the use list check in CheckArg. The range test comes first because a
            // stale record may name an operand that its user no longer has.
            if (use.operand >= use.user->NumArgs() ||
                use.user->Arg(use.operand).TryInstRecursive() != &inst) {
                Fail(&inst, "use record of {} that its argument {} does not match",
                     use.user->GetOpcode(), use.operand);
            }
        }
    }

    void CheckArg(const Block& block, const Inst& inst, size_t index) {
        const Value arg = inst.Arg(index);
        const Opcode op = inst.GetOpcode();
        Inst* const used = arg.TryInstRecursive();
        if (used == nullptr) {
            // Image instructions leave an absent bias, offset, clamp, level or
            // sample index empty.
            const u32 index_of_op = static_cast<u32>(op);
            // This depends on the order of the Opcode enumerators: an opcode added between these
            // two may have empty arguments as well.
            if (arg.IsEmpty() && index_of_op >= static_cast<u32>(Opcode::ImageSampleImplicitLod) &&
                index_of_op <= static_cast<u32>(Opcode::ImageWrite)) {
                return;
            }
            if (op == Opcode::Phi) {
                if (arg.Type() != inst.Type()) {
                    Fail(&inst, "phi operand {} of type {} in a phi of {}", index, arg.Type(),
                         inst.Type());
                }
            } else if (!IR::AreTypesCompatible(arg.Type(), IR::ArgTypeOf(op, index))) {
                Fail(&inst, "argument {} of type {} where {} is expected", index, arg.Type(),
                     IR::ArgTypeOf(op, index));
            }
            return;
        }
        if (used->GetOpcode() == Opcode::Void) {
            Fail(&inst, "argument {} refers to a Void instruction", index);
            return;
        }
        const auto place = linked.find(used);
        if (place == linked.end()) {
            Fail(&inst, "argument {} refers to an instruction in no block", index);
            return;
        }
        const Type type = used->Type();
        const Type expected = op == Opcode::Phi ? inst.Type() : IR::ArgTypeOf(op, index);
        if (!IR::AreTypesCompatible(type, expected)) {
            Fail(&inst, "argument {} of type {} where {} is expected", index, type, expected);
        }
        const auto uses = used->Uses();
        // User and operand index must both match, so an instruction that takes the same value
        // twice needs two records. The cast only builds a record to compare with.
        if (std::ranges::find(uses, IR::Use{const_cast<Inst*>(&inst), static_cast<u32>(index)}) ==
            uses.end()) {
            Fail(&inst, "argument {} missing from its instruction's use list", index);
        }
        if (is_ssa && reachable.contains(&block)) {
            CheckDominance(block, inst, index, place->second);
        }
    }

    void CheckDominance(const Block& block, const Inst& inst, size_t index, const Place& def) {
        // A phi reads its operand at the end of that operand's predecessor.
        const bool is_phi = inst.GetOpcode() == Opcode::Phi;
        const Block* const use_block = is_phi ? inst.PhiBlock(index) : &block;
        if (!reachable.contains(use_block)) {
            return; // code the entry never reaches has no dominators
        }
        if (def.block == use_block) {
            // Within one block the order decides: a definition at position 3 serves a use at 4,
            // but not one at 3, which is the instruction itself. A phi is exempt because it reads
            // at the block's end, as when a loop block is its own predecessor.
            if (!is_phi && def.position >= linked.at(&inst).position) {
                Fail(&inst, "argument {} defined after its use", index);
            }
            return;
        }
        // Climbs the dominator chain until it meets the defining block. If A branches to B and C
        // and both lead to D, D's immediate dominator is A, so an ordinary use in D of a value
        // from B fails. A phi in D passes, since its operand is looked up from B.
        for (const Block* b = use_block;;) {
            const Block* const idom = b->ImmediateDominator();
            if (idom == nullptr || idom == b) {
                Fail(&inst, "argument {} not dominated by its definition", index);
                return;
            }
            if (idom == def.block) {
                return;
            }
            b = idom;
        }
    }

    const IR::Program& program;
    bool is_ssa;
    std::unordered_map<const Inst*, Place> linked;
    std::unordered_set<const Block*> reachable;
    std::string error;
};

} // namespace

void ValidateProgram(const IR::Program& program, std::string_view after, bool is_ssa) {
    const std::string error = Validator{program, is_ssa}.Run();
    if (error.empty()) {
        return;
    }
    // The dump has to be logged first, because control does not come back from UNREACHABLE_MSG.
    LOG_CRITICAL(Render_Recompiler, "Invalid IR after {}: {}\n{}", after, error,
                 IR::DumpProgramText(program));
    UNREACHABLE_MSG("Invalid IR after {}: {}", after, error);
}

} // namespace Shader::Optimization
