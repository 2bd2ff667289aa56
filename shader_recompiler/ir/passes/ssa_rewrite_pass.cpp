#include <numeric>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>

#include "common/assert.h"
#include "common/pointer_hash.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/pointer_map.h"

// SSA construction after Braun et al. ("Simple and Efficient Construction of
// Static Single Assignment Form"), with the phis completed once all blocks
// have been read instead of block sealing.
namespace Shader::Optimization {

namespace {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::RegTag;
using IR::Type;
using IR::Value;

Type TagType(const RegTag& tag) {
    switch (tag.kind) {
    case RegTag::Scalar:
    case RegTag::Vector:
    case RegTag::VccLo:
    case RegTag::VccHi:
    case RegTag::M0:
        return Type::U32;
    case RegTag::Scc:
    case RegTag::Exec:
    case RegTag::Goto:
        return Type::U1;
    case RegTag::Virtual:
        return tag.type;
    default:
        UNREACHABLE();
    }
}

Opcode UndefOpcode(const RegTag& tag) {
    switch (tag.kind) {
    case RegTag::Scalar:
    case RegTag::Vector:
    case RegTag::VccLo:
    case RegTag::VccHi:
    case RegTag::M0:
        return Opcode::UndefU32;
    case RegTag::Scc:
    case RegTag::Exec:
    case RegTag::Goto:
        return Opcode::UndefU1;
    case RegTag::Virtual:
        switch (tag.type) {
        case Type::U1:
            return Opcode::UndefU1;
        case Type::U32:
            return Opcode::UndefU32;
        case Type::U64:
            return Opcode::UndefU64;
        case Type::F32:
            return Opcode::UndefF32;
        case Type::U32x2:
            return Opcode::UndefU32x2;
        case Type::U32x3:
            return Opcode::UndefU32x3;
        case Type::U32x4:
            return Opcode::UndefU32x4;
        default:
            UNREACHABLE_MSG("Unknown virtual reg type {}", tag.type);
        }
    default:
        UNREACHABLE_MSG("Unknown reg type {}", "");
    }
}

RegTag FixedTag(u32 kind, u32 index = 0) {
    return RegTag{kind, index, Type::Void};
}

/// The storage an instruction reads or writes, if any.
struct Access {
    RegTag tag;
    bool is_write;
    u32 value_arg; // of a write
};

bool Classify(const Inst& inst, Access& access) {
    const auto set = [&](RegTag tag, bool is_write, u32 value_arg = 0) {
        access = Access{tag, is_write, value_arg};
        return true;
    };
    switch (inst.GetOpcode()) {
    case Opcode::GetScalarRegister:
        return set(FixedTag(RegTag::Scalar, IR::RegIndex(inst.Arg(0).ScalarReg())), false);
    case Opcode::SetScalarRegister:
        return set(FixedTag(RegTag::Scalar, IR::RegIndex(inst.Arg(0).ScalarReg())), true, 1);
    case Opcode::GetVectorRegister:
        return set(FixedTag(RegTag::Vector, IR::RegIndex(inst.Arg(0).VectorReg())), false);
    case Opcode::SetVectorRegister:
        return set(FixedTag(RegTag::Vector, IR::RegIndex(inst.Arg(0).VectorReg())), true, 1);
    case Opcode::GetScc:
        return set(FixedTag(RegTag::Scc), false);
    case Opcode::SetScc:
        return set(FixedTag(RegTag::Scc), true);
    case Opcode::GetExec:
        return set(FixedTag(RegTag::Exec), false);
    case Opcode::SetExec:
        return set(FixedTag(RegTag::Exec), true);
    case Opcode::GetVccLo:
        return set(FixedTag(RegTag::VccLo), false);
    case Opcode::SetVccLo:
        return set(FixedTag(RegTag::VccLo), true);
    case Opcode::GetVccHi:
        return set(FixedTag(RegTag::VccHi), false);
    case Opcode::SetVccHi:
        return set(FixedTag(RegTag::VccHi), true);
    case Opcode::GetM0:
        return set(FixedTag(RegTag::M0), false);
    case Opcode::SetM0:
        return set(FixedTag(RegTag::M0), true);
    case Opcode::GetGotoVariable:
        return set(FixedTag(RegTag::Goto, inst.Arg(0).U32()), false);
    case Opcode::SetGotoVariable:
        return set(FixedTag(RegTag::Goto, inst.Arg(0).U32()), true, 1);
    case Opcode::GetVirtualRegister: {
        const IR::VirtualReg reg = inst.Arg(0).VirtualReg();
        return set(RegTag{RegTag::Virtual, reg.index, reg.type}, false);
    }
    case Opcode::SetVirtualRegister: {
        const IR::VirtualReg reg = inst.Arg(0).VirtualReg();
        return set(RegTag{RegTag::Virtual, reg.index, reg.type}, true, 1);
    }
    default:
        return false;
    }
}

/// Definitions of goto variables and virtual registers, which have no slot in
/// the blocks' tables: one table keyed by variable and block (a table per
/// variable would be thousands of small ones in a large program).
class DefTable {
public:
    DefTable() : others{ThreadTable()} {
        others.clear();
    }

    Value Def(Block* block, const RegTag& tag) const {
        if (tag.IsFixed()) {
            return block->Def(tag.FlatIndex());
        }
        const auto it = others.find(Key{Variable(tag), block});
        return it != others.end() ? it->second : Value{};
    }

    void SetDef(Block* block, const RegTag& tag, const Value& value) {
        if (tag.IsFixed()) {
            block->SetDef(tag.FlatIndex(), value);
            return;
        }
        others.insert_or_assign(Key{Variable(tag), block}, value);
    }

private:
    struct Key {
        u64 variable;
        const Block* block;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const noexcept {
            return Common::PointerHash{}(key.block) ^ (key.variable * 0x9E3779B97F4A7C15ull);
        }
    };
    using Table = tsl::robin_map<Key, Value, KeyHash>;

    // This thread's table of the last run, kept with its room: for a large
    // program it is about a megabyte, which the heap would return to the
    // system after each run and take back as fresh pages for the next.
    static Table& ThreadTable() {
        thread_local Table table;
        return table;
    }

    static u64 Variable(const RegTag& tag) {
        switch (tag.kind) {
        case RegTag::Goto:
            return u64{1} << 63 | tag.index;
        case RegTag::Virtual:
            // An index names one register; its type is part of it.
            return u64{tag.index} | u64{static_cast<u32>(tag.type)} << 32;
        default:
            UNREACHABLE();
        }
    }

    Table& others;
};

/// The phis of a run and the tables of its trivial-phi rounds, kept per
/// thread with their room: in a large program each is up to a megabyte, which
/// the heap would return to the system after each run and take back as fresh
/// pages for the next.
struct PhiTables {
    std::vector<Inst*> phis;
    std::vector<Inst*> kept;
    // Each phi's position in `phis`.
    IR::PointerMap<u32> index;
    std::vector<Value> replacement;
    std::vector<u32> work;
    std::vector<std::pair<Inst*, Value>> replaced;
};

PhiTables& ThreadPhiTables() {
    thread_local PhiTables tables;
    return tables;
}

class Pass {
public:
    explicit Pass(size_t num_blocks_)
        : tables{ThreadPhiTables()}, phis{tables.phis}, num_blocks{num_blocks_} {
        phis.clear();
    }

    void Run(const IR::BlockList& post_order) {
        for (auto it = post_order.rbegin(); it != post_order.rend(); ++it) {
            Block* const block = *it;
            auto& instructions = block->Instructions();
            for (auto inst_it = instructions.begin(); inst_it != instructions.end();) {
                Inst& inst = *inst_it++;
                Access access;
                if (!Classify(inst, access)) {
                    continue;
                }
                if (access.is_write) {
                    defs.SetDef(block, access.tag, inst.Arg(access.value_arg));
                    continue;
                }
                const Value value = ReadVariable(access.tag, block);
                // Each SetArg drops the newest use record, the one it serves.
                while (inst.HasUses()) {
                    const IR::Use use = *inst.Uses().begin();
                    use.user->SetArg(use.operand, value);
                }
                // Left in the list as a Void, a read would stay there for
                // every pass up to dead code elimination: in a large program
                // they are a third of the instructions the walks step over.
                // Unlinked, it needs no clearing either: its arguments are
                // registers, which hold no use records, and nothing reaches
                // it any more. ReadVariable adds only phis and undefined
                // values at a block's start, so the next instruction stays
                // valid.
                instructions.erase(Block::InstructionList::s_iterator_to(inst));
            }
        }
        // Completing a phi can make more phis; they join the list and are
        // completed in turn.
        for (size_t i = 0; i < phis.size(); ++i) {
            Inst* const phi = phis[i];
            Block* const block = phi->GetParent();
            const RegTag tag = phi->GetRegTag();
            for (Block* const pred : block->ImmPredecessors()) {
                phi->AddPhiOperand(pred, ReadVariable(tag, pred));
            }
        }
        RemoveTrivialPhis();
    }

private:
    Value ReadVariable(const RegTag& tag, Block* block) {
        boost::container::small_vector<Block*, 16> path;
        Block* b = block;
        Value result;
        while (true) {
            if (const Value def = defs.Def(b, tag); !def.IsEmpty()) {
                result = def;
                break;
            }
            const auto preds = b->ImmPredecessors();
            // A walk longer than the program has blocks went round a cycle of
            // single-predecessor blocks, which only an entry that is also a
            // loop target makes: nothing defines the value before it.
            if (preds.size() == 1 && path.size() <= num_blocks) {
                path.push_back(b);
                b = preds.front();
                continue;
            }
            if (preds.size() >= 2) {
                Inst* const phi = &*b->PrependNewInst(b->begin(), Opcode::Phi, {},
                                                      static_cast<u32>(TagType(tag)));
                phi->SetRegTag(tag);
                phis.push_back(phi);
                result = Value{phi};
            } else {
                result = Value{&*b->PrependNewInst(b->begin(), UndefOpcode(tag))};
            }
            defs.SetDef(b, tag, result);
            break;
        }
        for (Block* const visited : path) {
            defs.SetDef(visited, tag, result);
        }
        return result;
    }

    // A phi whose operands are one value besides itself is replaced by that
    // value. Replacements are found first, through a map that later lookups
    // follow to the end of, and applied once each: replacing at once would
    // move the uses of a chain of trivial phis (a loop-invariant register
    // through a series of loops) once per link, quadratic in the chain.
    // Applying can make phis trivial that the round missed, so rounds repeat
    // until one replaces nothing.
    void RemoveTrivialPhis() {
        while (RemoveTrivialPhisOnce()) {
        }
    }

    bool RemoveTrivialPhisOnce() {
        IR::PointerMap<u32>& index = tables.index;
        index.Reset(phis.size());
        for (u32 i = 0; i < phis.size(); ++i) {
            index.Insert(phis[i], i);
        }
        std::vector<Value>& replacement = tables.replacement;
        replacement.assign(phis.size(), Value{});
        const auto resolve = [&](Value value) {
            boost::container::small_vector<u32, 8> path;
            while (const Inst* const inst = value.TryInstRecursive()) {
                const u32* const position = index.Find(inst);
                if (position == nullptr || replacement[*position].IsEmpty()) {
                    break;
                }
                path.push_back(*position);
                value = replacement[*position];
            }
            for (const u32 i : path) {
                replacement[i] = value;
            }
            return value;
        };
        // Used as a stack: the latest phi first.
        std::vector<u32>& work = tables.work;
        work.resize(phis.size());
        std::iota(work.begin(), work.end(), 0u);
        bool replaced_any = false;
        while (!work.empty()) {
            const u32 i = work.back();
            work.pop_back();
            if (!replacement[i].IsEmpty()) {
                continue;
            }
            Inst* const phi = phis[i];
            const Value self{phi};
            Value same;
            bool is_trivial = true;
            for (size_t arg = 0; arg < phi->NumArgs(); ++arg) {
                const Value value = resolve(phi->Arg(arg));
                if (value == same || value == self) {
                    continue;
                }
                if (!same.IsEmpty()) {
                    is_trivial = false;
                    break;
                }
                same = value;
            }
            if (!is_trivial) {
                continue;
            }
            if (same.IsEmpty()) {
                Block* const block = phi->GetParent();
                auto it = block->begin();
                while (it != block->end() && it->GetOpcode() == Opcode::Phi) {
                    ++it;
                }
                same = Value{&*block->PrependNewInst(it, UndefOpcode(phi->GetRegTag()))};
            }
            replacement[i] = same;
            replaced_any = true;
            for (const IR::Use& use : phi->Uses()) {
                if (use.user == phi || use.user->GetOpcode() != Opcode::Phi) {
                    continue;
                }
                if (const u32* const position = index.Find(use.user)) {
                    work.push_back(*position);
                }
            }
        }
        std::vector<Inst*>& kept = tables.kept;
        kept.clear();
        for (u32 i = 0; i < phis.size(); ++i) {
            if (replacement[i].IsEmpty()) {
                kept.push_back(phis[i]);
            }
        }
        std::vector<std::pair<Inst*, Value>>& replaced = tables.replaced;
        replaced.clear();
        for (u32 i = 0; i < phis.size(); ++i) {
            if (!replacement[i].IsEmpty()) {
                replaced.emplace_back(phis[i], resolve(replacement[i]));
            }
        }
        Inst::ReplaceUsesWithAll(replaced);
        for (const auto& [phi, value] : replaced) {
            phi->GetParent()->Instructions().erase(Block::InstructionList::s_iterator_to(*phi));
        }
        phis.swap(kept);
        return replaced_any;
    }

    DefTable defs;
    PhiTables& tables;
    std::vector<Inst*>& phis;
    size_t num_blocks;
};

} // namespace

void SsaRewritePass(IR::Program& program) {
    Pass pass{program.blocks.size()};
    pass.Run(program.post_order_blocks);
}

} // namespace Shader::Optimization
