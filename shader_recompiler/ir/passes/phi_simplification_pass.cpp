#include <algorithm>
#include <bit>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>

#include "common/assert.h"
#include "common/pointer_hash.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/pointer_map.h"

// Works on groups of phis that feed each other (the strongly connected
// components of the phi-to-phi operand graph): components that copy each
// other are merged, and a unary operation found on every incoming edge of a
// component moves to after its phis, so the phis carry its input.
namespace Shader::Optimization {

namespace {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::Type;
using IR::Value;

constexpr u64 HASH_SEED = 0x9e3779b9;

u64 Combine(u64 h, u64 v) {
    return h ^ (v + HASH_SEED + (h << 12) + (h >> 4));
}

struct PhiScc {
    bool in_work_list{};
    bool merged{};
    u64 hash{};
    boost::container::small_vector<Inst*, 4> phis;
};

/// Tarjan's algorithm with an explicit stack, so that long phi chains cannot
/// exhaust the call stack. Components come out after the ones they reach.
class PhiSccFinder {
public:
    struct NodeInfo {
        u32 index = ~0u;
        u32 lowlink = ~0u;
        bool on_stack = false;
    };

    explicit PhiSccFinder(size_t num_phis) : sccs{ThreadSccs()}, nodes{ThreadNodes()} {
        sccs.clear();
        nodes.Reset(num_phis);
    }

    bool Visited(Inst* phi) {
        return nodes[phi].index != ~0u;
    }

    void StrongConnect(Inst* root) {
        struct Frame {
            Inst* inst;
            size_t next_operand;
        };
        boost::container::small_vector<Frame, 16> frames;
        Visit(root);
        frames.push_back({root, 0});
        while (!frames.empty()) {
            Frame& frame = frames.back();
            Inst* const inst = frame.inst;
            if (frame.next_operand < inst->NumArgs()) {
                Inst* const operand = inst->Arg(frame.next_operand++).TryInstRecursive();
                if (operand == nullptr || operand->GetOpcode() != Opcode::Phi) {
                    continue;
                }
                NodeInfo& info = nodes[operand];
                if (info.index == ~0u) {
                    Visit(operand);
                    frames.push_back({operand, 0}); // `frame` is not used past here
                } else if (info.on_stack) {
                    NodeInfo& current = nodes[inst];
                    current.lowlink = std::min(current.lowlink, info.index);
                }
                continue;
            }
            const NodeInfo info = nodes[inst];
            if (info.index == info.lowlink) {
                PhiScc& scc = sccs.emplace_back();
                Inst* popped;
                do {
                    popped = stack.back();
                    stack.pop_back();
                    nodes[popped].on_stack = false;
                    scc.phis.push_back(popped);
                } while (popped != inst);
            }
            frames.pop_back();
            if (!frames.empty()) {
                NodeInfo& parent = nodes[frames.back().inst];
                parent.lowlink = std::min(parent.lowlink, info.lowlink);
            }
        }
    }

    std::vector<PhiScc>& sccs;

private:
    void Visit(Inst* phi) {
        NodeInfo& info = nodes[phi];
        info.index = info.lowlink = next_index++;
        info.on_stack = true;
        stack.push_back(phi);
    }

    // Kept per thread with their room: in a large program each is half a
    // megabyte, taken as fresh pages from the system on every run.
    static std::vector<PhiScc>& ThreadSccs() {
        thread_local std::vector<PhiScc> list;
        return list;
    }
    static IR::PointerMap<NodeInfo>& ThreadNodes() {
        thread_local IR::PointerMap<NodeInfo> table;
        return table;
    }

    IR::PointerMap<NodeInfo>& nodes;
    boost::container::small_vector<Inst*, 4> stack;
    u32 next_index = 0;
};

class Simplifier {
public:
    explicit Simplifier(std::vector<PhiScc>& sccs_, size_t num_phis)
        : sccs{sccs_}, positions{ThreadPositions()} {
        positions.Reset(num_phis);
        for (u32 i = 0; i < sccs.size(); ++i) {
            for (u32 pos = 0; pos < sccs[i].phis.size(); ++pos) {
                sccs[i].phis[pos]->SetDefinition(i);
                positions[sccs[i].phis[pos]] = pos;
            }
        }
    }

    void DeduplicateSccs() {
        struct SccGroup {
            boost::container::small_vector<u32, 2> members;
            bool in_work_list{};
        };
        std::unordered_map<u64, SccGroup> groups;
        for (u32 i = 0; i < sccs.size(); ++i) {
            sccs[i].hash = Hash(i);
            groups[sccs[i].hash].members.push_back(i);
        }
        std::vector<SccGroup*> work;
        for (auto& [hash, group] : groups) {
            if (group.members.size() > 1) {
                group.in_work_list = true;
                work.push_back(&group);
            }
        }
        while (!work.empty()) {
            SccGroup* const group = work.back();
            work.pop_back();
            group->in_work_list = false;
            for (size_t a = 0; a < group->members.size(); ++a) {
                const u32 keep = group->members[a];
                if (sccs[keep].merged) {
                    continue;
                }
                for (size_t b = a + 1; b < group->members.size(); ++b) {
                    const u32 other = group->members[b];
                    if (!sccs[other].merged && Equal(keep, other)) {
                        Merge(keep, other);
                    }
                }
            }
        }
    }

    void MoveCommonOps() {
        std::vector<u32> work(sccs.size());
        for (u32 i = 0; i < sccs.size(); ++i) {
            work[i] = i;
            sccs[i].in_work_list = true;
        }
        while (!work.empty()) {
            const u32 index = work.back();
            work.pop_back();
            sccs[index].in_work_list = false;
            if (sccs[index].merged) {
                continue;
            }
            while (Inst* const sample = HasCommonOp(index)) {
                MoveOut(index, *sample);
            }
        }
    }

private:
    bool IsMember(const Value& value, u32 index) const {
        const Inst* const inst = value.TryInstRecursive();
        return inst != nullptr && inst->GetOpcode() == Opcode::Phi && inst->Definition() == index &&
               positions.Contains(inst);
    }

    u64 Hash(u32 index) const {
        const PhiScc& scc = sccs[index];
        u64 h = scc.phis.size() + HASH_SEED;
        for (Inst* const phi : scc.phis) {
            h = Combine(h, reinterpret_cast<u64>(phi->GetParent()));
            for (size_t i = 0; i < phi->NumArgs(); ++i) {
                const Value arg = phi->Arg(i);
                h = Combine(h, arg.IsImmediate() ? 1 : 0);
                if (arg.IsImmediate()) {
                    h = Combine(h, arg.Hash());
                } else if (IsMember(arg, index)) {
                    h = Combine(h, 1);
                    h = Combine(h, Position(arg.Inst()));
                } else {
                    h = Combine(h, 0);
                }
            }
        }
        return h;
    }

    bool Equal(u32 lhs, u32 rhs) const {
        const PhiScc& a = sccs[lhs];
        const PhiScc& b = sccs[rhs];
        if (a.phis.size() != b.phis.size()) {
            return false;
        }
        for (size_t p = 0; p < a.phis.size(); ++p) {
            const Inst* const x = a.phis[p];
            const Inst* const y = b.phis[p];
            if (x->Type() != y->Type() || x->GetParent() != y->GetParent() ||
                x->NumArgs() != y->NumArgs()) {
                return false;
            }
            for (size_t i = 0; i < x->NumArgs(); ++i) {
                const Value u = x->Arg(i);
                const Value v = y->Arg(i);
                if (x->PhiBlock(i) != y->PhiBlock(i) || u.IsImmediate() != v.IsImmediate()) {
                    return false;
                }
                if (u.IsImmediate()) {
                    if (u.Hash() != v.Hash() || u != v) {
                        return false;
                    }
                    continue;
                }
                const bool u_member = IsMember(u, lhs);
                const bool v_member = IsMember(v, rhs);
                if (u_member != v_member) {
                    return false;
                }
                if (u_member ? Position(u.Inst()) != Position(v.Inst()) : u != v) {
                    return false;
                }
            }
        }
        return true;
    }

    void Merge(u32 keep, u32 gone) {
        sccs[gone].merged = true;
        for (size_t p = 0; p < sccs[gone].phis.size(); ++p) {
            Inst* const phi = sccs[gone].phis[p];
            const Value replacement{sccs[keep].phis[p]};
            const std::vector<IR::Use> uses(phi->Uses().begin(), phi->Uses().end());
            for (const IR::Use& use : uses) {
                if (use.user->GetOpcode() != Opcode::Void) {
                    use.user->SetArg(use.operand, replacement);
                }
            }
        }
    }

    /// An operation that can stand after the phis instead of on every edge:
    /// one argument of data, no side effects (moving one would repeat it).
    static bool IsMovable(const Inst& inst) {
        const Opcode op = inst.GetOpcode();
        if (IR::NumArgsOf(op) != 1 || op == Opcode::InverseBallot || inst.MayHaveSideEffects()) {
            return false;
        }
        const Type arg_type = IR::ArgTypeOf(op, 0);
        constexpr Type NOT_DATA = Type::Opaque | Type::ScalarReg | Type::VectorReg |
                                  Type::VirtualReg | Type::Attribute | Type::Patch |
                                  Type::StringLiteral;
        return (arg_type & NOT_DATA) == Type::Void;
    }

    static bool IsExtract(Opcode op) {
        return op == Opcode::CompositeExtractU32x2 || op == Opcode::CompositeExtractU32x3 ||
               op == Opcode::CompositeExtractU32x4;
    }

    /// One of the operations that stand on every outside edge of the
    /// component, or null when they differ or one edge has an immediate.
    Inst* HasCommonOp(u32 index) const {
        Inst* sample = nullptr;
        for (Inst* const phi : sccs[index].phis) {
            ASSERT(phi->GetOpcode() == Opcode::Phi);
            for (size_t i = 0; i < phi->NumArgs(); ++i) {
                const Value arg = phi->Arg(i);
                if (IsMember(arg, index)) {
                    continue;
                }
                Inst* const inst = arg.TryInstRecursive();
                // An operation of the component's own phi would, moved out,
                // apply to the value before the operation instead of after it.
                if (inst == nullptr || (inst->NumArgs() > 0 && IsMember(inst->Arg(0), index))) {
                    return nullptr;
                }
                if (sample == nullptr) {
                    if (!IsMovable(*inst) && !IsExtract(inst->GetOpcode())) {
                        return nullptr;
                    }
                    sample = inst;
                    continue;
                }
                if (inst->GetOpcode() != sample->GetOpcode()) {
                    return nullptr;
                }
                if (IsExtract(inst->GetOpcode()) && inst->Arg(1) != sample->Arg(1)) {
                    return nullptr;
                }
            }
        }
        return sample;
    }

    void MoveOut(u32 index, const Inst& sample) {
        const Opcode op = sample.GetOpcode();
        const bool is_extract = IsExtract(op);
        const Value extract_index = is_extract ? sample.Arg(1) : Value{};
        for (Inst* const phi : sccs[index].phis) {
            for (size_t i = 0; i < phi->NumArgs(); ++i) {
                const Value arg = phi->Arg(i);
                if (!IsMember(arg, index)) {
                    phi->SetArg(i, arg.Inst()->Arg(0));
                }
            }
            phi->SetFlags(static_cast<u64>(IR::ArgTypeOf(op, 0)));
            // The phi no longer holds its register's value, so lowering must
            // not read the register for it.
            phi->SetRegTag(IR::RegTag{});
        }
        for (Inst* const phi : sccs[index].phis) {
            boost::container::small_vector<IR::Use, 4> outside;
            for (const IR::Use& use : phi->Uses()) {
                if (!IsMember(Value{use.user}, index)) {
                    outside.push_back(use);
                }
            }
            if (outside.empty()) {
                continue;
            }
            Block* const block = phi->GetParent();
            auto it = block->begin();
            while (it != block->end() && it->GetOpcode() == Opcode::Phi) {
                ++it;
            }
            const Value phi_value{phi};
            Inst* const moved =
                is_extract ? &*block->PrependNewInst(it, op, {phi_value, extract_index})
                           : &*block->PrependNewInst(it, op, {phi_value});
            for (const IR::Use& use : outside) {
                use.user->SetArg(use.operand, Value{moved});
            }
        }
    }

    // A member phi's place in its component.
    u32 Position(const Inst* phi) const {
        const u32* const position = positions.Find(phi);
        ASSERT(position != nullptr);
        return *position;
    }

    // Kept per thread with its room, as the finder's table is.
    static IR::PointerMap<u32>& ThreadPositions() {
        thread_local IR::PointerMap<u32> table;
        return table;
    }

    std::vector<PhiScc>& sccs;
    IR::PointerMap<u32>& positions;
};

/// The first copy of each key in the block being walked, by open addressing.
/// An entry of an earlier block counts as empty by its stamp, so a new block
/// costs no clearing however large an earlier one made the table. Kept per
/// thread with its room: a table that a long block grew, made afresh on every
/// run, took fresh pages from the system each time.
class FirstCopies {
public:
    void NextBlock() {
        if (++stamp == 0) {
            std::ranges::fill(slots, Slot{});
            stamp = 1;
        }
        count = 0;
    }

    /// The instruction first added under `key` in this block; `inst` when
    /// there is none, which is then added.
    Inst* FindOrAdd(u64 key, Inst* inst) {
        if ((count + 1) * 2 > slots.size()) {
            Grow();
        }
        for (size_t i = Home(key);; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (slot.stamp != stamp) {
                slot = Slot{key, inst, stamp};
                ++count;
                return inst;
            }
            if (slot.key == key) {
                return slot.inst;
            }
        }
    }

private:
    struct Slot {
        u64 key{};
        Inst* inst{};
        u32 stamp{};
    };

    static constexpr size_t MIN_SLOTS = 64;

    size_t Home(u64 key) const {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift);
    }

    void Grow() {
        std::vector<Slot> old = std::move(slots);
        slots.assign(std::max(old.size() * 2, MIN_SLOTS), Slot{});
        mask = slots.size() - 1;
        shift = 64 - static_cast<u32>(std::countr_zero(slots.size()));
        for (const Slot& entry : old) {
            if (entry.stamp != stamp) {
                continue;
            }
            size_t i = Home(entry.key);
            while (slots[i].stamp == stamp) {
                i = (i + 1) & mask;
            }
            slots[i] = entry;
        }
    }

    std::vector<Slot> slots;
    size_t mask = 0;
    u32 shift = 64;
    size_t count = 0;
    u32 stamp = 0;
};

/// Copies merged in the block being walked, by their index in the merge list.
using MergedCopies = tsl::robin_map<const Inst*, u32, Common::PointerHash>;

/// Empties the table for the next block. A table that a long block grew goes,
/// so that emptying it stays cheap for the small blocks after it.
void Empty(MergedCopies& table) {
    constexpr size_t MAX_KEPT_BUCKETS = 256;
    if (table.bucket_count() > MAX_KEPT_BUCKETS) {
        table = MergedCopies{};
    } else if (!table.empty()) {
        table.clear();
    }
}

/// What MergeLocalCopies keeps from block to block. The copies go once the
/// block is walked, all at once: one by one, each would search the use list
/// of its source from the newest record, and a source read all over a long
/// block (the lane id) has thousands.
struct LocalCopies {
    FirstCopies first;
    std::vector<std::pair<Inst*, Value>> merged;
    MergedCopies merged_index;
};

} // namespace

void MergeLocalCopies(Block& block) {
    // Kept per thread: emulated thread-local storage costs a call per
    // variable, and there is a call per block.
    thread_local LocalCopies copies;
    FirstCopies& first = copies.first;
    auto& merged = copies.merged;
    MergedCopies& merged_index = copies.merged_index;
    first.NextBlock();
    merged.clear();
    Empty(merged_index);
    // A copy's source may itself be a copy merged above: what it reads then
    // is the copy it merged into, as if that merge were done already.
    const auto source = [&](const Inst& inst) {
        const Value arg = inst.Arg(0);
        if (merged.empty()) {
            return arg;
        }
        const Inst* const arg_inst = arg.TryInstRecursive();
        if (arg_inst == nullptr) {
            return arg;
        }
        const auto it = merged_index.find(arg_inst);
        return it != merged_index.end() ? merged[it->second].second : arg;
    };
    for (Inst& inst : block.Instructions()) {
        const Opcode op = inst.GetOpcode();
        if (op != Opcode::BitCastU32F32 && op != Opcode::BitCastF32U32 &&
            op != Opcode::UnpackUint2x32 && op != Opcode::Ballot) {
            continue;
        }
        const Value arg = source(inst);
        const u64 key = Combine(static_cast<u64>(op), arg.Hash());
        Inst* const earlier = first.FindOrAdd(key, &inst);
        if (earlier != &inst && earlier->GetOpcode() == op && source(*earlier) == arg) {
            merged_index.emplace(&inst, static_cast<u32>(merged.size()));
            merged.emplace_back(&inst, Value{earlier});
        }
    }
    if (!merged.empty()) {
        Inst::ReplaceUsesWithAll(merged);
    }
}

void PhiSimplificationPass(IR::Program& program) {
    // Kept per thread with its room, as the finder's tables are.
    thread_local std::vector<Inst*> phis;
    phis.clear();
    for (Block* const block : program.blocks) {
        for (Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() != Opcode::Phi) {
                break;
            }
            phis.push_back(&inst);
        }
    }
    PhiSccFinder finder{phis.size()};
    for (Inst* const phi : phis) {
        if (!finder.Visited(phi)) {
            finder.StrongConnect(phi);
        }
    }
    Simplifier simplifier{finder.sccs, phis.size()};
    simplifier.DeduplicateSccs();
    simplifier.MoveCommonOps();
    for (Block* const block : program.blocks) {
        MergeLocalCopies(*block);
    }
}

} // namespace Shader::Optimization
