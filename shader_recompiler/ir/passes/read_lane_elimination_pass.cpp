#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/assert.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

// A vector register used as a per-lane array (write-lane, then read-lane of
// a constant lane) is resolved at compile time to the value written there,
// with new phis where the writes pass through control flow.
namespace Shader::Optimization {

namespace {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::Value;

using Memo = std::unordered_map<Inst*, Value>;

/// The write-lane's lane when it is a known constant.
std::optional<u32> WrittenLane(const Inst& write) {
    const Value lane = write.Arg(2);
    if (!lane.IsImmediate()) {
        return std::nullopt;
    }
    return lane.U32();
}

/// Whether every value the web from `phi` can hold in `lane` is known: the
/// web holds only phis, undefined values and write-lanes of constant lanes,
/// and every vector in it is an instruction result.
bool IsResolvableWeb(Inst* phi, u32 lane) {
    std::deque<Inst*> queue{phi};
    std::unordered_set<Inst*> visited{phi};
    const auto visit = [&](const Value& value) {
        Inst* const inst = value.TryInstRecursive();
        if (inst != nullptr && visited.insert(inst).second) {
            queue.push_back(inst);
        }
    };
    while (!queue.empty()) {
        Inst* const inst = queue.front();
        queue.pop_front();
        switch (inst->GetOpcode()) {
        case Opcode::Phi:
            for (size_t i = 0; i < inst->NumArgs(); ++i) {
                visit(inst->Arg(i));
            }
            break;
        case Opcode::UndefU32:
            break;
        case Opcode::WriteLane: {
            const std::optional<u32> written = WrittenLane(*inst);
            if (!written) {
                return false;
            }
            if (*written != lane) {
                if (inst->Arg(0).IsImmediate()) {
                    return false;
                }
                visit(inst->Arg(0));
            }
            break;
        }
        default:
            // A read-lane in the web would need its own resolution first.
            return false;
        }
    }
    return true;
}

Value GetRealValue(Memo& memo, Inst* inst, u32 lane) {
    while (inst->GetOpcode() == Opcode::WriteLane) {
        if (WrittenLane(*inst) == lane) {
            return inst->Arg(1);
        }
        inst = inst->Arg(0).TryInstRecursive();
    }
    if (inst->GetOpcode() == Opcode::UndefU32) {
        return Value{inst};
    }
    if (inst->GetOpcode() != Opcode::Phi) {
        UNREACHABLE();
    }
    if (const auto it = memo.find(inst); it != memo.end()) {
        return it->second;
    }
    Block* const block = inst->GetParent();
    ASSERT(block != nullptr);
    Inst* const new_phi = &*block->PrependNewInst(Block::InstructionList::s_iterator_to(*inst),
                                                  Opcode::Phi, {},
                                                  static_cast<u32>(IR::Type::U32));
    memo.emplace(inst, Value{new_phi});
    std::vector<Value> values;
    values.reserve(inst->NumArgs());
    for (size_t i = 0; i < inst->NumArgs(); ++i) {
        const Value arg = inst->Arg(i);
        values.push_back(arg.IsImmediate() ? arg : GetRealValue(memo, arg.TryInstRecursive(), lane));
    }
    for (size_t i = 0; i < values.size(); ++i) {
        new_phi->AddPhiOperand(inst->PhiBlock(i), values[i]);
    }
    return Value{new_phi};
}

void PushPhiUsers(Inst& inst, std::vector<Inst*>& worklist) {
    for (const IR::Use& use : inst.Uses()) {
        if (use.user->GetOpcode() == Opcode::Phi && use.user != &inst) {
            worklist.push_back(use.user);
        }
    }
}

/// Replaces phis whose operands other than themselves are one value.
void RemoveTrivialPhis(std::vector<Inst*>& worklist) {
    while (!worklist.empty()) {
        Inst* const phi = worklist.back();
        worklist.pop_back();
        if (phi->GetOpcode() != Opcode::Phi) {
            continue;
        }
        std::optional<Value> same;
        bool trivial = true;
        for (size_t i = 0; i < phi->NumArgs(); ++i) {
            const Value arg = phi->Arg(i);
            if (arg.TryInstRecursive() == phi) {
                continue;
            }
            if (same && *same != arg) {
                trivial = false;
                break;
            }
            same = arg;
        }
        if (!trivial) {
            continue;
        }
        ASSERT(same.has_value());
        Block* const block = phi->GetParent();
        ASSERT(block != nullptr);
        PushPhiUsers(*phi, worklist);
        phi->ReplaceUsesWith(*same);
        block->Instructions().erase(Block::InstructionList::s_iterator_to(*phi));
    }
}

/// The value the read gets, when it can be known now.
std::optional<Value> Resolve(Inst& read, Memo& memo, std::vector<Inst*>& trivial_phis) {
    const Value lane_value = read.Arg(1);
    const Value vector = read.Arg(0);
    if (!lane_value.IsImmediate() || vector.IsImmediate()) {
        return std::nullopt;
    }
    const u32 lane = lane_value.U32();
    Inst* inst = vector.TryInstRecursive();
    while (inst->GetOpcode() == Opcode::WriteLane) {
        const std::optional<u32> written = WrittenLane(*inst);
        if (!written) {
            return std::nullopt;
        }
        if (*written == lane) {
            return inst->Arg(1);
        }
        if (inst->Arg(0).IsImmediate()) {
            return std::nullopt;
        }
        inst = inst->Arg(0).TryInstRecursive();
    }
    if (inst->GetOpcode() != Opcode::Phi || !IsResolvableWeb(inst, lane)) {
        return std::nullopt;
    }
    const Value result = GetRealValue(memo, inst, lane);
    for (const auto& [old_phi, new_phi] : memo) {
        trivial_phis.push_back(new_phi.TryInstRecursive());
    }
    memo.clear();
    return result;
}

} // namespace

void ReadLaneEliminationPass(IR::Program& program) {
    Memo memo;
    std::vector<Inst*> trivial_phis;
    for (Block* const block : program.blocks) {
        for (Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() != Opcode::ReadLane) {
                continue;
            }
            const std::optional<Value> result = Resolve(inst, memo, trivial_phis);
            if (!result || result->Type() == IR::Type::Void) {
                continue;
            }
            PushPhiUsers(inst, trivial_phis);
            inst.ReplaceUsesWith(*result);
        }
    }
    RemoveTrivialPhis(trivial_phis);
}

} // namespace Shader::Optimization
