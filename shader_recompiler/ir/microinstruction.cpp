#include "shader_recompiler/ir/microinstruction.h"

#include <algorithm>
#include <bit>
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

void UseList::Grow() {
    const u32 grown = capacity * 2;
    PackedUse* const moved = Common::ArenaAllocator<PackedUse>{}.allocate(grown);
    std::uninitialized_copy(begin(), end(), moved);
    if (OnHeap()) {
        Common::ArenaAllocator<PackedUse>{}.deallocate(heap, capacity);
    }
    heap = moved;
    capacity = grown;
}

Inst::Inst(IR::Opcode op_, u32 flags_) noexcept : op{op_}, flags{flags_} {
    if (op == Opcode::Phi) {
        std::construct_at(&phi_args);
    } else {
        std::construct_at(&arg_payloads);
    }
}

Inst::Inst(const Inst& base)
    : InstHook{}, op{base.op}, flags{base.flags} {
    ASSERT_MSG(base.op != Opcode::Phi, "Copying phi node");
    std::construct_at(&arg_payloads);
    const size_t num_args = NumArgsOf(op);
    for (size_t index = 0; index < num_args; ++index) {
        SetArg(index, base.Arg(index));
    }
}

Inst::~Inst() {
    if (op == Opcode::Phi) {
        std::destroy_at(&phi_args);
    } else {
        std::destroy_at(&arg_payloads);
    }
}

u32 Inst::EncodeType(IR::Type type) {
    const u32 bits = static_cast<u32>(type);
    ASSERT_MSG(std::has_single_bit(bits) || bits == 0, "Type {} is not one type", type);
    return static_cast<u32>(std::bit_width(bits));
}

void Inst::StoreArg(size_t index, const Value& value) {
    const u32 shift = static_cast<u32>(index) * TYPE_CODE_BITS;
    arg_tags = (arg_tags & ~(TYPE_CODE_MASK << shift)) | EncodeType(value.RawTag()) << shift;
    arg_payloads[index] = value.RawPayload();
}

void Inst::SetRegTag(const RegTag& tag) {
    ASSERT_MSG(tag.kind <= REG_KIND_MASK, "Register tag kind {} out of range", tag.kind);
    reg_kind_and_type = static_cast<u16>(tag.kind | EncodeType(tag.type) << REG_KIND_BITS);
    reg_index = tag.index;
}

IR::Type Inst::Type() const {
    if (op == Opcode::Phi) {
        return static_cast<IR::Type>(static_cast<u32>(flags));
    }
    if (op == Opcode::GetVirtualRegister) {
        return Arg(0).VirtualReg().type;
    }
    return TypeOf(op);
}

void Inst::SetArg(size_t index, Value value) {
    const size_t bound = op == Opcode::Phi ? phi_args.size() : NumArgsOf(op);
    if (index >= bound) {
        UNREACHABLE_MSG("Out of bounds argument index {} in opcode {}", index, op);
    }
    const u32 operand = static_cast<u32>(index);
    if (IR::Inst* old = Arg(index).TryInstRecursive()) {
        UndoUse(old, operand);
    }
    if (IR::Inst* inst = value.TryInstRecursive()) {
        Use(inst, operand);
    }
    if (op == Opcode::Phi) {
        phi_args[index].second = value;
    } else {
        StoreArg(index, value);
    }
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
    for (size_t index = 0; index < MAX_ARGS; ++index) {
        if (IR::Inst* inst = StoredArg(index).TryInstRecursive()) {
            UndoUse(inst, static_cast<u32>(index));
        }
        arg_payloads[index] = 0;
    }
    arg_tags = 0;
}

void Inst::Use(Inst* used, u32 operand) {
    used->uses.push_back(PackedUse{IR::Use{this, operand}});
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
    for (size_t index = 0; index < num_args; ++index) {
        if (ArgTag(index) == Type::Opaque) {
            return false;
        }
    }
    return true;
}

void Inst::FailArgIndex(size_t index) const {
    ASSERT_MSG(op != Opcode::Phi, "Out of bounds argument index {} in phi instruction", index);
    ASSERT_MSG(false, "Out of bounds argument index {} in opcode {}", index, op);
    UNREACHABLE();
}

void Inst::ResetOperandStorage() {
    // A phi's pairs give way to six empty argument slots.
    std::destroy_at(&phi_args);
    std::construct_at(&arg_payloads);
    arg_tags = 0;
}

void Inst::Invalidate() {
    InvalidateKeepingRecords([this](Inst* used, u32 operand) { UndoUse(used, operand); });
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
            for (size_t index = 0; index < MAX_ARGS; ++index) {
                sweep(inst.StoredArg(index));
                inst.arg_payloads[index] = 0;
            }
            inst.arg_tags = 0;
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
