#include "shader_recompiler/ir/microinstruction.h"

#include <algorithm>
#include <memory>

#include <tsl/robin_set.h>

#include "common/pointer_hash.h"
#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR {

namespace {

void RemoveUses(Inst::UseStorage& uses, Inst* user, u32 operand) {
    // An argument slot is recorded once. The search runs from the newest
    // record: a value used all over a shader (the lane id) has thousands, and
    // the ones that go are mostly recent (phi operands, folded users).
    const PackedUse record{IR::Use{user, operand}};
    for (auto it = uses.end(); it != uses.begin();) {
        --it;
        if (*it == record) {
            uses.erase(it);
            return;
        }
    }
}

} // namespace

void PackedUse::FailPack(const Use& use) {
    UNREACHABLE_MSG("Use record of operand {} at {:#x} does not fit in 64 bits", use.operand,
                    reinterpret_cast<u64>(use.user));
}

Inst::Inst(IR::Opcode op_, u32 flags_) noexcept : op{op_}, flags{flags_} {
    if (op == Opcode::Phi) {
        std::construct_at(&phi_args);
    } else {
        std::construct_at(&args);
    }
}

Inst::Inst(const Inst& base)
    : InstHook{}, op{base.op}, flags{base.flags} {
    ASSERT_MSG(base.op != Opcode::Phi, "Copying phi node");
    std::construct_at(&args);
    const size_t num_args = NumArgsOf(op);
    for (size_t index = 0; index < num_args; ++index) {
        SetArg(index, base.Arg(index));
    }
}

Inst::~Inst() {
    if (op == Opcode::Phi) {
        std::destroy_at(&phi_args);
    } else {
        std::destroy_at(&args);
    }
}

IR::Type Inst::Type() const {
    if (op == Opcode::Phi) {
        return static_cast<IR::Type>(static_cast<u32>(flags));
    }
    if (op == Opcode::GetVirtualRegister) {
        return args[0].VirtualReg().type;
    }
    return TypeOf(op);
}

void Inst::SetArg(size_t index, Value value) {
    const size_t bound = op == Opcode::Phi ? phi_args.size() : NumArgsOf(op);
    if (index >= bound) {
        UNREACHABLE_MSG("Out of bounds argument index {} in opcode {}", index, op);
    }
    Value& slot = op == Opcode::Phi ? phi_args[index].second : args[index];
    const u32 operand = static_cast<u32>(index);
    if (IR::Inst* old = slot.TryInstRecursive()) {
        UndoUse(old, operand);
    }
    if (IR::Inst* inst = value.TryInstRecursive()) {
        Use(inst, operand);
    }
    slot = value;
}

void Inst::ClearArgs() {
    if (op == Opcode::Phi) {
        for (size_t index = 0; index < phi_args.size(); ++index) {
            if (IR::Inst* inst = phi_args[index].second.TryInstRecursive()) {
                UndoUse(inst, static_cast<u32>(index));
            }
        }
        phi_args.clear();
        return;
    }
    for (size_t index = 0; index < args.size(); ++index) {
        if (IR::Inst* inst = args[index].TryInstRecursive()) {
            UndoUse(inst, static_cast<u32>(index));
        }
        args[index] = Value{};
    }
}

void Inst::Use(Inst* used, u32 operand) {
    used->uses.emplace_back(IR::Use{this, operand});
}

void Inst::UndoUse(Inst* used, u32 operand) {
    RemoveUses(used->uses, this, operand);
}

bool Inst::MayHaveSideEffects() const noexcept {
    return HasSideEffects(op);
}

bool Inst::AreAllArgsImmediates() const {
    if (op == Opcode::Phi) {
        UNREACHABLE_MSG("Testing for all arguments are immediates on phi instruction");
    }
    const size_t num_args = NumArgsOf(op);
    return std::all_of(args.begin(), args.begin() + num_args,
                       [](const Value& value) { return value.IsImmediate(); });
}

void Inst::FailArgIndex(size_t index) const {
    ASSERT_MSG(op != Opcode::Phi, "Out of bounds argument index {} in phi instruction", index);
    ASSERT_MSG(false, "Out of bounds argument index {} in opcode {}", index, op);
    UNREACHABLE();
}

void Inst::ResetOperandStorage() {
    // A phi's pairs give way to six empty argument slots.
    std::destroy_at(&phi_args);
    std::construct_at(&args);
}

void Inst::Invalidate() {
    ClearArgs();
    if (op == Opcode::Phi) {
        ResetOperandStorage();
    }
    op = Opcode::Void;
}

void Inst::MoveUsesTo(Value replacement) {
    // Each SetArg drops the record being served from this list, so the walk
    // always takes the newest remaining record.
    while (!uses.empty()) {
        const PackedUse record = uses.back();
        const IR::Use use = record.Unpack();
        use.user->SetArg(use.operand, replacement);
        if (!uses.empty() && uses.back() == record) {
            // Only a replacement by this very instruction re-adds its record.
            break;
        }
    }
}

void Inst::ReplaceUsesWith(Value replacement, bool /*preserve*/) {
    MoveUsesTo(replacement);
    Invalidate();
}

void Inst::ReplaceUsesWithAll(std::span<const std::pair<Inst*, Value>> replacements) {
    // Moving every instruction's uses first and clearing their arguments
    // afterwards leaves the same lists as doing both per instruction: a
    // record that an earlier instruction's arguments would have lost first is
    // moved along and dropped all the same, and the others keep their order.
    for (const auto& [inst, replacement] : replacements) {
        inst->MoveUsesTo(replacement);
    }
    tsl::robin_set<const Inst*, Common::PointerHash> cleared;
    cleared.reserve(replacements.size());
    for (const auto& replacement : replacements) {
        cleared.insert(replacement.first);
    }
    tsl::robin_set<const Inst*, Common::PointerHash> swept;
    const auto sweep = [&](const Value& value) {
        IR::Inst* const used = value.TryInstRecursive();
        if (used == nullptr || !swept.insert(used).second) {
            return;
        }
        const auto gone =
            std::remove_if(used->uses.begin(), used->uses.end(),
                           [&](const PackedUse& use) { return cleared.contains(use.User()); });
        used->uses.erase(gone, used->uses.end());
    };
    for (const auto& replacement : replacements) {
        Inst& inst = *replacement.first;
        if (inst.op == Opcode::Phi) {
            for (const PhiPair& pair : inst.phi_args) {
                sweep(pair.second);
            }
            inst.ResetOperandStorage();
        } else {
            for (Value& arg : inst.args) {
                sweep(arg);
                arg = Value{};
            }
        }
        inst.op = Opcode::Void;
    }
}

void Inst::ReplaceOpcode(IR::Opcode opcode) {
    if (opcode == Opcode::Phi) {
        UNREACHABLE_MSG("Cannot transition into Phi");
    }
    if (op == Opcode::Phi) {
        // Drop the pairs' use records first: left behind they would let a later
        // ReplaceUsesWith of an old operand rewrite this instruction's new arguments.
        ClearArgs();
        ResetOperandStorage();
    }
    op = opcode;
}

Block* Inst::PhiBlock(size_t index) const {
    if (op != Opcode::Phi) {
        UNREACHABLE_MSG("{} is not a Phi instruction", op);
    }
    if (index >= phi_args.size()) {
        UNREACHABLE_MSG("Out of bounds argument index {} in phi instruction", index);
    }
    return phi_args[index].first;
}

void Inst::AddPhiOperand(Block* predecessor, const Value& value) {
    // Any other opcode keeps six argument slots where the pair list would be.
    ASSERT_MSG(op == Opcode::Phi, "{} is not a Phi instruction", op);
    if (IR::Inst* inst = value.TryInstRecursive()) {
        Use(inst, static_cast<u32>(phi_args.size()));
    }
    phi_args.emplace_back(predecessor, value);
}

} // namespace Shader::IR
