/*
 * Interprets shader IR on the CPU for a set of lanes, so that a test can run blocks and inspect
 * what they leave behind. Run picks the block to execute next and gathers the lanes waiting at it;
 * RunBlock resolves the phis, runs the instructions one subgroup at a time and sends each lane to
 * its successor. Execute offers an instruction first to ExecuteSubgroup, for operations that look
 * at other lanes, and otherwise evaluates it lane by lane in ExecuteLane. Results are kept per
 * lane under their instruction, and ArgOf reads them back as operands, so a definition has to run
 * in a lane before its uses. Registers, flags and outputs belong to one lane, while buffers,
 * shared memory, patches and counters are common to the lanes, which makes execution order visible
 * in them. Inputs and memory have to be in place before Run.
 */
#include "tests/shader_recompiler/support/ir_evaluator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR::Test {

namespace {

// Scalars sit in component 0 as raw bits, with 32-bit values zero-extended. Signed results are
// cast to u32 before they get here: a plain s32 of -1 would widen to 0xFFFFFFFFFFFFFFFF and no
// longer equal 0xFFFFFFFF in the comparisons that look at the whole component.
Word W(u64 v) {
    Word w;
    w.c[0] = v;
    return w;
}
Word WF(f32 v) {
    return W(std::bit_cast<u32>(v));
}
Word WD(f64 v) {
    return W(std::bit_cast<u64>(v));
}
Word WB(bool v) {
    return W(v ? 1 : 0);
}
// The parts must not outnumber the components of Word; callers in this file pass two to four.
Word Vec(std::initializer_list<u64> parts) {
    Word w;
    std::size_t i = 0;
    for (const u64 p : parts) {
        w.c[i++] = p;
    }
    return w;
}
// Drops the upper 32 bits, so a float can be read from a component whatever its high half holds.
f32 AsF(u64 bits) {
    return std::bit_cast<f32>(static_cast<u32>(bits));
}
f64 AsD(u64 bits) {
    return std::bit_cast<f64>(bits);
}
u32 FBits(f32 v) {
    return std::bit_cast<u32>(v);
}

// Reads a bit field that cannot leave the word: the offset wraps modulo 32 and the count is
// trimmed to the bits left above it, so offset 24 with count 16 yields 8 bits. A count of zero
// gives 0.
u32 ExtractBits(u32 base, u32 offset, u32 count, bool is_signed) {
    if (count == 0) {
        return 0;
    }
    offset &= 31;
    count = std::min(count, 32 - offset);
    // Done in 64 bits because count may be 32, and shifting a 32-bit one by 32 is undefined.
    const u64 field = (u64{base} >> offset) & ((u64{1} << count) - 1);
    // A 32-bit field already fills the result and needs no extension. For base 0xF0, offset 4,
    // count 4 the field is 0xF, its top bit is set, and the signed result is 0xFFFFFFFF.
    if (is_signed && count < 32 && (field >> (count - 1)) & 1) {
        return static_cast<u32>(field | (~u64{0} << count));
    }
    return static_cast<u32>(field);
}

// Replaces count bits of base, starting at offset, with the low bits of insert. For base 0xFFFF,
// insert 0xA, offset 4 and count 4 the mask is 0xF0 and the result 0xFFAF. The offset has to be
// below 64 for the shifts to be defined.
u64 InsertBits(u64 base, u64 insert, u32 offset, u32 count, u32 width) {
    if (count == 0) {
        return base;
    }
    // A shift by 64 is undefined, so a full-width field gets its mask directly.
    const u64 field = count >= 64 ? ~u64{0} : ((u64{1} << count) - 1);
    const u64 mask = field << offset;
    u64 result = (base & ~mask) | ((insert << offset) & mask);
    // A 32-bit field that runs past bit 31 spills into the upper half here and is cut off, which
    // keeps 32-bit values zero-extended.
    if (width == 32) {
        result &= 0xFFFFFFFFu;
    }
    return result;
}

// NaN needs its own case because std::clamp compares and would hand it back; PackUnorm relies on a
// number in 0 to 1 before it converts to an integer.
f32 Saturate(f32 v) {
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// Truncates toward zero and saturates: -1.9 gives -1, 3e9 gives 2147483647, NaN gives 0. The
// parameter is f64 even for f32 sources because 2147483647 has no exact f32 form; it would round
// up to 2147483648 and the cast would overflow.
s32 ToS32(f64 v) {
    if (std::isnan(v)) {
        return 0;
    }
    return static_cast<s32>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}
// Same scheme as ToS32 for the unsigned range, so negative input ends at 0.
u32 ToU32(f64 v) {
    if (std::isnan(v)) {
        return 0;
    }
    return static_cast<u32>(std::clamp(std::trunc(v), 0.0, 4294967295.0));
}

// GLSL-style packing of normalised values.
u32 PackUnorm(f32 v, u32 bits) {
    const f32 max = static_cast<f32>((1u << bits) - 1);
    // nearbyint follows the current rounding mode, by default ties to even: 0.5 in 8 bits is 127.5
    // and packs as 128.
    return static_cast<u32>(std::nearbyint(Saturate(v) * max));
}
// Scales by the largest positive code, so the range is symmetric: in 8 bits -1.0 becomes -127,
// stored as 0x81, and 0x80 is not produced. The mask keeps the low two's-complement bits, so
// callers can shift the field into place without sign bits spilling into its neighbours.
u32 PackSnorm(f32 v, u32 bits) {
    const f32 max = static_cast<f32>((1u << (bits - 1)) - 1);
    const s32 i = static_cast<s32>(std::nearbyint(std::clamp(v, -1.0f, 1.0f) * max));
    return static_cast<u32>(i) & ((1u << bits) - 1);
}
// Expects v already cut down to bits; a larger value would come out above 1.0.
f32 UnpackUnorm(u32 v, u32 bits) {
    return static_cast<f32>(v) / static_cast<f32>((1u << bits) - 1);
}
// An unsigned small float of `mantissa_bits` with a 5-bit exponent above them.
f32 UnpackUfloat(u32 v, u32 mantissa_bits) {
    const u32 mantissa = v & ((1u << mantissa_bits) - 1);
    const u32 exponent = v >> mantissa_bits;
    const f32 fraction = static_cast<f32>(mantissa) / static_cast<f32>(1u << mantissa_bits);
    // Zero and denormals have no implicit leading one and use the fixed scale 2^-14. With 6
    // mantissa bits, v = 1 gives 1/64 * 2^-14 = 2^-20.
    if (exponent == 0) {
        return std::ldexp(fraction, -14);
    }
    // The top exponent is reserved for infinity, or NaN when a mantissa bit is set.
    if (exponent == 31) {
        return mantissa != 0 ? NAN : INFINITY;
    }
    // Normal numbers use an exponent bias of 15: with 6 mantissa bits 0x3C0 splits into exponent
    // 15 and mantissa 0, which is 1.0.
    return std::ldexp(1.0f + fraction, static_cast<int>(exponent) - 15);
}

// The most negative code lies just below -1 after the division (0x80 in 8 bits is -128/127), so
// the result is raised to -1.0.
f32 UnpackSnorm(u32 v, u32 bits) {
    const s32 i = static_cast<s32>(ExtractBits(v, 0, bits, true));
    return std::max(static_cast<f32>(i) / static_cast<f32>((1u << (bits - 1)) - 1), -1.0f);
}

// Bit index counted from bit 0, with all ones for zero: 0x10 has 59 leading zeros, so 63 - 59 = 4.
// It serves 32-bit values too, because they arrive zero-extended.
u32 FindMsbUnsigned(u64 v) {
    return v == 0 ? 0xFFFFFFFFu : 63u - static_cast<u32>(std::countl_zero(v));
}

} // namespace

f32 Word::F32(std::size_t i) const {
    return AsF(c[i]);
}
f64 Word::F64(std::size_t i) const {
    return AsD(c[i]);
}

// Narrows by bit manipulation and rounds to nearest, ties to even, independently of the host's
// rounding mode. Values too large become infinity and values too small become zero, both with
// their sign kept.
u16 F32ToF16(f32 value) {
    const u32 bits = std::bit_cast<u32>(value);
    const u32 sign = (bits >> 16) & 0x8000u;
    const u32 exp = (bits >> 23) & 0xFFu;
    u32 mant = bits & 0x7FFFFFu;
    if (exp == 0xFF) {
        // For NaN the quiet bit is forced on; without it a payload held in the 13 dropped bits
        // would leave a zero mantissa, which means infinity.
        return static_cast<u16>(sign | 0x7C00u | (mant ? 0x200u | (mant >> 13) : 0));
    }
    // Swaps the f32 bias of 127 for the half bias of 15. From e = 31 upward no finite half exists:
    // 65536.0 has exp 143, giving e = 31 and infinity.
    const s32 e = static_cast<s32>(exp) - 127 + 15;
    if (e >= 31) {
        return static_cast<u16>(sign | 0x7C00u);
    }
    // Results in this branch are half denormals. Below e = -10 the value is under 2^-25, less than
    // half of the smallest denormal 2^-24, so it rounds to a signed zero.
    if (e <= 0) {
        if (e < -10) {
            return static_cast<u16>(sign);
        }
        // Denormals store no implicit one, so it is put into the mantissa before shifting. The
        // shift runs from 14 at e = 0 to 24 at e = -10; for 2^-24, e is -9, the shift is 23 and
        // 0x800000 becomes 1.
        mant |= 0x800000u;
        const u32 shift = static_cast<u32>(14 - e);
        u32 half = mant >> shift;
        const u32 rem = mant & ((1u << shift) - 1);
        const u32 halfway = 1u << (shift - 1);
        // Round up when more than half is dropped, or at exactly half when the kept part is odd. A
        // carry from 0x3FF to 0x400 lands on the encoding of the smallest normal half, so it needs
        // no extra handling.
        if (rem > halfway || (rem == halfway && (half & 1))) {
            ++half;
        }
        return static_cast<u16>(sign | half);
    }
    u32 half = (static_cast<u32>(e) << 10) | (mant >> 13);
    const u32 rem = mant & 0x1FFFu;
    // The 13 dropped bits have their midpoint at 0x1000. For 65520.0 the kept part is 0x7BFF and
    // the rest exactly 0x1000; the odd value rounds up to 0x7C00, infinity.
    if (rem > 0x1000u || (rem == 0x1000u && (half & 1))) {
        ++half; // may carry into the exponent, up to infinity
    }
    return static_cast<u16>(sign | half);
}

// Widening is exact, since every half value has an f32 form.
f32 F16ToF32(u16 bits) {
    const u32 sign = (u32{bits} & 0x8000u) << 16;
    const u32 exp = (bits >> 10) & 0x1Fu;
    const u32 mant = bits & 0x3FFu;
    // Zero and denormals are multiples of 2^-24. Negating the float, not an integer, preserves
    // negative zero.
    if (exp == 0) {
        const f32 v = std::ldexp(static_cast<f32>(mant), -24);
        return sign ? -v : v;
    }
    // Infinity has a zero mantissa; for NaN the payload moves up to the top of the f32 mantissa.
    if (exp == 31) {
        return std::bit_cast<f32>(sign | 0x7F800000u | (mant << 13));
    }
    // 112 is the difference of the biases, 127 - 15: 0x3C00 has exponent 15, which becomes 127,
    // the encoding of 1.0.
    return std::bit_cast<f32>(sign | ((exp + 112) << 23) | (mant << 13));
}

// The number of lanes set here sizes the per-lane input vectors. The subgroup size is used as a
// divisor and must not be zero; the last subgroup may be partly filled.
Evaluator::Evaluator(u32 num_lanes, u32 subgroup_size_)
    : lanes(num_lanes), subgroup_size{subgroup_size_} {}

// Gives each lane the same bits and replaces any earlier input for this attribute and component.
void Evaluator::SetInput(Attribute attribute, u32 comp, u32 bits) {
    inputs[{attribute, comp}] = std::vector<u32>(lanes.size(), bits);
}

// The resize pads a short list with zeros and cuts a long one, so ExecuteLane can index it by lane
// without a check.
void Evaluator::SetInput(Attribute attribute, u32 comp, std::vector<u32> per_lane) {
    per_lane.resize(lanes.size());
    inputs[{attribute, comp}] = std::move(per_lane);
}

void Evaluator::SetInputF32(Attribute attribute, u32 comp, f32 value) {
    SetInput(attribute, comp, FBits(value));
}

// Kept apart from the plain inputs and keyed by vertex as well. GetAttribute looks here first and
// falls back to the plain input; GetAttributeU32 and GetAttributeU1 read the plain inputs alone.
void Evaluator::SetVertexInput(Attribute attribute, u32 comp, u32 vertex,
                               std::vector<u32> per_lane) {
    per_lane.resize(lanes.size());
    vertex_inputs[{attribute, comp, vertex}] = std::move(per_lane);
}

// Found by pointer distance, so the record must be the element inside lanes and not a copy of it.
u32 Evaluator::LaneIndex(const LaneRecord& lane) const {
    return static_cast<u32>(&lane - lanes.data());
}

// Turns an operand into raw bits for one lane: an instruction's latest result in that lane, or an
// immediate. Failures are recorded without stopping the run, and the operand then reads as an
// empty word.
Word Evaluator::ArgOf(LaneRecord& lane, const Value& value) const {
    if (value.IsInst()) {
        // The lookup is per lane because lanes may take different paths; a lane that skipped the
        // defining block has no entry even if its neighbours do. In a loop the entry holds the
        // value of the last iteration.
        const auto it = lane.values.find(value.Inst());
        if (it == lane.values.end()) {
            ADD_FAILURE() << "lane " << LaneIndex(lane) << " uses a value of "
                          << NameOf(value.Inst()->GetOpcode()) << " that it has not computed";
            return {};
        }
        return it->second;
    }
    switch (value.RawTag()) {
    case Type::U1:
        return WB(value.U1());
    case Type::U8:
        return W(value.U8());
    case Type::U16:
        return W(value.U16());
    case Type::U32:
        return W(value.U32());
    case Type::F32:
        return WF(value.F32());
    case Type::U64:
        return W(value.U64());
    case Type::F64:
        return WD(value.F64());
    // Registers, attributes and patches evaluate to their index or enum value, which the access
    // opcodes in ExecuteLane use as keys.
    case Type::ScalarReg:
        return W(RegIndex(value.ScalarReg()));
    case Type::VectorReg:
        return W(RegIndex(value.VectorReg()));
    case Type::VirtualReg:
        return W(value.VirtualReg().index);
    case Type::Attribute:
        return W(static_cast<u64>(value.Attribute()));
    case Type::Patch:
        return W(static_cast<u64>(value.Patch()));
    default:
        ADD_FAILURE() << "argument of type " << fmt::format("{}", value.RawTag())
                      << " has no lane value";
        return {};
    }
}

// Executes from the first block of the list until no lane is left running. The list order is also
// the scheduling priority. With condition, then, else and merge blocks in that order, lanes that
// split run the then block, wait at the merge while the others run the else block, and execute the
// merge together. A list that puts a merge before one of its branches would keep those lanes apart
// and change what subgroup operations see.
void Evaluator::Run(std::span<Block* const> blocks) {
    if (blocks.empty()) {
        ADD_FAILURE() << "no blocks to run";
        return;
    }
    std::unordered_map<const Block*, std::size_t> order;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // A block listed twice keeps its first position, since emplace does not overwrite.
        order.emplace(blocks[i], i);
    }
    // Control state alone starts afresh. Computed values, registers, outputs and the trace of an
    // earlier Run on the same evaluator stay as they are.
    for (LaneRecord& lane : lanes) {
        lane.current = blocks.front();
        lane.previous = nullptr;
        lane.done = false;
    }
    for (u32 step = 0;; ++step) {
        const Block* next = nullptr;
        std::size_t best = blocks.size();
        for (const LaneRecord& lane : lanes) {
            if (lane.done) {
                continue;
            }
            const auto it = order.find(lane.current);
            if (it == order.end()) {
                ADD_FAILURE() << "lane " << LaneIndex(lane) << " reached a block outside the list";
                return;
            }
            // The earliest waiting block wins. In a loop this holds lanes that have left at a
            // later exit block until the remaining lanes get there too.
            if (it->second < best) {
                best = it->second;
                next = lane.current;
            }
        }
        // No candidate means that every lane is done, the normal way out.
        if (!next) {
            return;
        }
        // Step equals the number of blocks already run, and the check follows the search for work,
        // so a program that ends after exactly max_steps blocks still passes. The limit also ends
        // loops that would not terminate.
        if (step >= max_steps) {
            ADD_FAILURE() << "program still running after " << max_steps << " block runs";
            return;
        }
        // Collected in ascending lane order, which RunBlock passes on and which fixes the order of
        // memory effects within a subgroup.
        std::vector<LaneRecord*> group;
        for (LaneRecord& lane : lanes) {
            if (!lane.done && lane.current == next) {
                group.push_back(&lane);
            }
        }
        trace.push_back(next);
        RunBlock(*next, group);
        // Failures added in this file are nonfatal and let the run go on; a fatal one recorded in
        // the current test ends it here.
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// Expects lanes that all wait at this block. Phis come first, then the remaining instructions in
// slices that end at a barrier, and last the choice of successor, because the branch condition may
// be computed in this same block.
void Evaluator::RunBlock(const Block& block, std::span<LaneRecord*> group) {
    // Phis read the values at the block's entry, all at once.
    std::vector<std::pair<const Inst*, std::vector<Word>>> phi_values;
    for (const Inst& inst : block.Instructions()) {
        // Phis are taken from the head of the block alone; the first other instruction ends the
        // scan.
        if (inst.GetOpcode() != Opcode::Phi) {
            break;
        }
        std::vector<Word> values;
        for (LaneRecord* lane : group) {
            bool found = false;
            for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
                // Lanes in one group may have come from different blocks, so each matches its own
                // predecessor. A lane in its first block has none, so a phi there is reported.
                if (inst.PhiBlock(i) == lane->previous) {
                    values.push_back(ArgOf(*lane, inst.Arg(i)));
                    found = true;
                    break;
                }
            }
            if (!found) {
                ADD_FAILURE() << "phi without an argument for the lane's predecessor";
                // The placeholder keeps values parallel to group, which the store loop indexes by
                // position.
                values.emplace_back();
            }
        }
        phi_values.emplace_back(&inst, std::move(values));
    }
    // Stored after all phis have been read. If two phis swap a = 1 and b = 2 around a loop,
    // writing at once would give 2 and 2, while this gives 2 and 1.
    for (auto& [inst, values] : phi_values) {
        for (std::size_t i = 0; i < group.size(); ++i) {
            group[i]->values[inst] = values[i];
        }
    }
    // Between two barriers each subgroup runs on its own, one after another,
    // so what one subgroup leaves in shared memory reaches the others only
    // across a barrier, as on a host that schedules them apart.
    std::map<u32, std::vector<LaneRecord*>> subgroups;
    // With a subgroup size of 32, lane 40 falls into subgroup 1. A subgroup holds just the lanes
    // that are in this block, so it may have gaps.
    for (LaneRecord* lane : group) {
        subgroups[LaneIndex(*lane) / subgroup_size].push_back(lane);
    }
    auto first = block.Instructions().begin();
    while (first != block.Instructions().end() && first->GetOpcode() == Opcode::Phi) {
        ++first;
    }
    while (first != block.Instructions().end()) {
        auto last = first;
        // A barrier orders the subgroups running this block together; lanes waiting at other
        // blocks are not held by it.
        while (last != block.Instructions().end() && last->GetOpcode() != Opcode::Barrier) {
            ++last;
        }
        // The barrier belongs to the slice it ends. Left out, a slice beginning with a barrier
        // would be empty and the outer loop would stand still.
        if (last != block.Instructions().end()) {
            ++last;
        }
        for (auto& [id, members] : subgroups) {
            // One subgroup goes through the whole slice before the next begins, and within it each
            // instruction finishes for all members before the following one, as ExecuteSubgroup
            // needs for reading operands of other lanes.
            for (auto it = first; it != last; ++it) {
                Execute(*it, members);
            }
        }
        first = last;
    }
    const auto successors = block.ImmSuccessors();
    for (LaneRecord* lane : group) {
        // Remembered for the phis of the next block, and set before the lane moves on.
        lane->previous = &block;
        if (successors.empty()) {
            lane->done = true;
            continue;
        }
        if (successors.size() == 1) {
            lane->current = successors[0];
            continue;
        }
        // Without a condition there is no way to choose, so the lane is retired to let Run finish.
        if (block.Cond().IsEmpty()) {
            ADD_FAILURE() << "two-way block without a condition";
            lane->done = true;
            continue;
        }
        // Read per lane, and this is where lanes part. The first successor is the target for true,
        // the second for false.
        const bool taken = ArgOf(*lane, block.Cond()).c[0] != 0;
        lane->current = successors[taken ? 0 : 1];
    }
}

// Runs one instruction for a group. Cross-lane operations are tried first, since ExecuteLane has
// no rule for them and would report them as unknown.
void Evaluator::Execute(const Inst& inst, std::span<LaneRecord*> group) {
    if (ExecuteSubgroup(inst, group)) {
        return;
    }
    for (LaneRecord* lane : group) {
        bool known = true;
        const Word result = ExecuteLane(inst, *lane, LaneIndex(*lane), known);
        if (!known) {
            ADD_FAILURE() << "the evaluator has no rule for opcode " << NameOf(inst.GetOpcode());
            // Nothing is stored for the unknown opcode, so later uses of its result are reported
            // by ArgOf as well.
            return;
        }
        // Stored for instructions without a result too, as an empty word; a repeated instruction
        // overwrites its value from the last iteration.
        lane->values[&inst] = result;
    }
}

// Operations that read other lanes of the subgroup.
bool Evaluator::ExecuteSubgroup(const Inst& inst, std::span<LaneRecord*> group) {
    const Opcode op = inst.GetOpcode();
    switch (op) {
    case Opcode::ReadFirstLane:
    case Opcode::ReadLane:
    case Opcode::WriteLane:
    case Opcode::Ballot:
    case Opcode::GroupAny:
    case Opcode::QuadBroadcast:
    case Opcode::Shuffle:
    case Opcode::ShuffleXor:
        break;
    default:
        // False tells Execute to go on with the per-lane path.
        return false;
    }
    // The running lanes of each subgroup, by lane id.
    std::map<u32, std::map<u32, LaneRecord*>> subgroups;
    for (LaneRecord* lane : group) {
        const u32 index = LaneIndex(*lane);
        // Keyed by the position inside the subgroup, because lane operands of the instructions
        // count from the start of the subgroup.
        subgroups[index / subgroup_size][index % subgroup_size] = lane;
    }
    for (auto& [id, members] : subgroups) {
        // Results are gathered for the whole subgroup before any is stored, so all members read
        // operands from before the operation.
        std::map<u32, Word> results;
        const auto value_of = [&](u32 lane_id, std::size_t arg) -> Word {
            const auto it = members.find(lane_id);
            if (it == members.end()) {
                return {}; // an inactive lane reads as 0
            }
            return ArgOf(*it->second, inst.Arg(arg));
        };
        // Bit n stands for lane n of the subgroup: with lanes 0 and 2 true the ballot is 5. Lanes
        // not in the group leave their bit at zero. One u64 covers subgroups of up to 64 lanes.
        u64 ballot = 0;
        if (op == Opcode::Ballot || op == Opcode::GroupAny) {
            for (auto& [lane_id, lane] : members) {
                if (ArgOf(*lane, inst.Arg(0)).c[0]) {
                    ballot |= u64{1} << lane_id;
                }
            }
        }
        // The lowest running lane, as the map is sorted. An entry exists only once a lane has been
        // put into it, so members is not empty.
        const u32 first = members.begin()->first;
        for (auto& [lane_id, lane] : members) {
            Word r;
            switch (op) {
            case Opcode::ReadFirstLane:
                r = value_of(first, 0);
                break;
            case Opcode::ReadLane:
                r = value_of(ArgOf(*lane, inst.Arg(1)).U32() % subgroup_size, 0);
                break;
            case Opcode::WriteLane: {
                const u32 target = ArgOf(*lane, inst.Arg(2)).U32() % subgroup_size;
                // Every lane keeps its value; the target lane takes the
                // value of the first running lane.
                r = lane_id == target ? value_of(first, 1) : ArgOf(*lane, inst.Arg(0));
                break;
            }
            case Opcode::Ballot:
                r = W(ballot);
                break;
            case Opcode::GroupAny:
                r = WB(ballot != 0);
                break;
            case Opcode::QuadBroadcast:
                // A quad is four consecutive lanes: for lane 6 and index 1, (6 & ~3) | 1 selects
                // lane 5.
                r = value_of((lane_id & ~3u) | (ArgOf(*lane, inst.Arg(1)).U32() & 3), 0);
                break;
            case Opcode::Shuffle:
                r = value_of(ArgOf(*lane, inst.Arg(1)).U32() % subgroup_size, 0);
                break;
            case Opcode::ShuffleXor:
                // The xor pairs lanes up: with a mask of 1, lane 5 reads lane 4 and lane 4 reads
                // lane 5.
                r = value_of((lane_id ^ ArgOf(*lane, inst.Arg(1)).U32()) % subgroup_size, 0);
                break;
            default:
                break;
            }
            results[lane_id] = r;
        }
        for (auto& [lane_id, lane] : members) {
            lane->values[&inst] = results[lane_id];
        }
    }
    return true;
}

// Evaluates one instruction for one lane and returns its raw result. Instructions run for their
// effect change the lane's state or the common storage and return an empty word. An opcode without
// a case clears known, which Execute turns into a failure.
Word Evaluator::ExecuteLane(const Inst& inst, LaneRecord& lane, u32 lane_index, bool& known) {
    LaneState& s = lane.state;
    // The accessors below fetch argument i anew on every call, so an argument that a case does not
    // touch is not looked up and cannot raise a failure.
    const auto a = [&](std::size_t i) { return ArgOf(lane, inst.Arg(i)); };
    const auto u = [&](std::size_t i) { return a(i).U32(); };
    const auto u64a = [&](std::size_t i) { return a(i).c[0]; };
    const auto f = [&](std::size_t i) { return a(i).F32(); };
    const auto d = [&](std::size_t i) { return a(i).F64(); };
    // Any set bit of component 0 counts as true.
    const auto b = [&](std::size_t i) { return a(i).c[0] != 0; };
    const auto sgn = [&](std::size_t i) { return static_cast<s32>(u(i)); };
    const auto sgn64 = [&](std::size_t i) { return static_cast<s64>(u64a(i)); };
    const auto input = [&](Attribute attr, u32 comp) -> u32 {
        const auto it = inputs.find({attr, comp});
        if (it == inputs.end()) {
            ADD_FAILURE() << "no input for " << NameOf(attr) << "." << comp;
            return 0;
        }
        return it->second[lane_index];
    };
    const auto shared = [&](u32 offset, u32 bytes) -> u8* {
        // The sum is formed in 64 bits: offset 0xFFFFFFFC plus 8 would wrap to 4 in 32 bits and
        // pass the test.
        if (u64{offset} + bytes > shared_memory.size()) {
            ADD_FAILURE() << "shared memory access at " << offset << " out of bounds";
            return nullptr;
        }
        return shared_memory.data() + offset;
    };
    // Resolves a handle and offset to a host pointer, or null after a failure; load and store
    // accept that null.
    const auto buffer = [&](u32 handle, u32 offset, u32 bytes) -> u8* {
        // For these buffers the offset counts elements of the access size: offset 3 with 4 bytes
        // becomes byte 12. The scaling comes before the bounds check, which works in bytes.
        if (element_indexed.contains(handle)) {
            offset *= bytes;
        }
        if (handle >= buffers.size() || u64{offset} + bytes > buffers[handle].size()) {
            ADD_FAILURE() << "buffer " << handle << " access at " << offset << " out of bounds";
            return nullptr;
        }
        return buffers[handle].data() + offset;
    };
    // Copies into the low bytes of a zeroed value, so narrow loads are zero-extended; this relies
    // on a little-endian host. A null pointer reads as 0.
    const auto load = [&](u8* p, u32 bytes) -> u64 {
        u64 v = 0;
        if (p) {
            std::memcpy(&v, p, bytes);
        }
        return v;
    };
    // Writes the low bytes of v and drops the write for a null pointer.
    const auto store = [&](u8* p, u64 v, u32 bytes) {
        if (p) {
            std::memcpy(p, &v, bytes);
        }
    };
    // The address of dword i of a multi-dword access.
    const auto word_address = [&](u32 i) {
        // Element-indexed buffers step by 1, because buffer multiplies by 4 afterwards; the others
        // step by 4 bytes. From offset 8, dword 2 is at byte 16 in a plain buffer, and at element
        // 10, byte 40, in an element-indexed one.
        return element_indexed.contains(u(0)) ? u(1) + i : u(1) + 4 * i;
    };
    // Each dword gets its own bounds check, so a vector across the end of a buffer still returns
    // the words inside and zeros for the rest.
    const auto load_words = [&](u32 count) {
        Word w;
        for (u32 i = 0; i < count; ++i) {
            w.c[i] = load(buffer(u(0), word_address(i), 4), 4);
        }
        return w;
    };
    const auto store_words = [&](u32 count) {
        const Word data = a(2);
        for (u32 i = 0; i < count; ++i) {
            store(buffer(u(0), word_address(i), 4), data.c[i], 4);
        }
        return Word{};
    };
    // Buffer atomics of 32 bits: the old value; lanes run in order.
    const auto buffer_atomic = [&](auto&& update) {
        u8* p = buffer(u(0), u(1), 4);
        const u64 old = load(p, 4);
        store(p, update(old) & 0xFFFFFFFFu, 4);
        return W(old);
    };
    // Shared-memory atomics: the old value; lanes run in order.
    const auto shared_atomic = [&](u32 bytes, auto&& update) {
        u8* p = shared(u(0), bytes);
        const u64 old = load(p, bytes);
        store(p, update(old), bytes);
        return W(old);
    };
    const u64 mask32 = 0xFFFFFFFFu;

    switch (inst.GetOpcode()) {
    // Nothing is left to do per lane: RunBlock has already split the block at Barrier, and writes
    // take effect at once, so memory barriers have nothing to flush.
    case Opcode::Void:
    case Opcode::Prologue:
    case Opcode::Epilogue:
    case Opcode::Barrier:
    case Opcode::WorkgroupMemoryBarrier:
    case Opcode::DeviceMemoryBarrier:
    case Opcode::DebugPrint:
        return {};
    case Opcode::ConditionRef:
        return a(0);
    case Opcode::Discard:
        // The lane is marked but keeps running, so its later writes still happen.
        s.discarded = true;
        return {};
    case Opcode::DiscardCond:
        // Once set, the mark stays; a later false condition does not clear it.
        s.discarded = s.discarded || b(0);
        return {};
    case Opcode::EmitVertex:
        ++s.emitted_vertices;
        return {};
    case Opcode::EmitPrimitive:
        ++s.emitted_primitives;
        return {};
    case Opcode::ReadConst: {
        // Host memory stands for guest memory: the base is a host address.
        const Word base = a(0);
        // The base holds the low and high address halves in two components, and the offset counts
        // dwords. There is no bounds check, so the test must pass the address of live memory that
        // covers the dword read.
        const u64 address = base.c[0] | (base.c[1] << 32);
        u32 v;
        std::memcpy(&v, reinterpret_cast<const void*>(address + u64{u(1)} * 4), 4);
        return W(v);
    }
    case Opcode::ReadConstBuffer: {
        const Word sharp = a(0);
        // The low 16 bits of the second component extend the address to 48 bits; its upper bits
        // are masked off so that they cannot disturb the pointer. As with ReadConst, the test must
        // keep the memory alive.
        const u64 address = sharp.c[0] | ((sharp.c[1] & 0xFFFF) << 32);
        u32 v;
        std::memcpy(&v, reinterpret_cast<const void*>(address + u64{u(1)} * 4), 4);
        return W(v);
    }
    case Opcode::LoadSharedU16:
        return W(load(shared(u(0), 2), 2));
    case Opcode::LoadSharedU32:
        return W(load(shared(u(0), 4), 4));
    case Opcode::LoadSharedU64:
        return W(load(shared(u(0), 8), 8));
    case Opcode::WriteSharedU16:
        store(shared(u(0), 2), u64a(1), 2);
        return {};
    case Opcode::WriteSharedU32:
        store(shared(u(0), 4), u64a(1), 4);
        return {};
    case Opcode::WriteSharedU64:
        store(shared(u(0), 8), u64a(1), 8);
        return {};
    case Opcode::SharedAtomicIAdd32:
        // The sum is masked because old values are held in 64 bits and a carry would otherwise
        // land in bit 32.
        return shared_atomic(4, [&](u64 o) { return (o + u(1)) & mask32; });
    case Opcode::SharedAtomicIAdd64:
        return shared_atomic(8, [&](u64 o) { return o + u64a(1); });
    case Opcode::SharedAtomicISub32:
        return shared_atomic(4, [&](u64 o) { return (o - u(1)) & mask32; });
    case Opcode::SharedAtomicISub64:
        return shared_atomic(8, [&](u64 o) { return o - u64a(1); });
    case Opcode::SharedAtomicSMin32:
        return shared_atomic(4, [&](u64 o) {
            // Both sides are compared as s32, since the loaded value is zero-extended and -1 would
            // look like 4294967295; the cast back keeps the upper half zero.
            return static_cast<u32>(std::min(static_cast<s32>(o), sgn(1)));
        });
    case Opcode::SharedAtomicUMin32:
        return shared_atomic(4, [&](u64 o) { return std::min<u64>(o, u(1)); });
    case Opcode::SharedAtomicSMax32:
        return shared_atomic(4, [&](u64 o) {
            return static_cast<u32>(std::max(static_cast<s32>(o), sgn(1)));
        });
    case Opcode::SharedAtomicUMax32:
        return shared_atomic(4, [&](u64 o) { return std::max<u64>(o, u(1)); });
    case Opcode::SharedAtomicAnd32:
        return shared_atomic(4, [&](u64 o) { return o & u(1); });
    case Opcode::SharedAtomicOr32:
        return shared_atomic(4, [&](u64 o) { return o | u(1); });
    case Opcode::SharedAtomicXor32:
        return shared_atomic(4, [&](u64 o) { return o ^ u(1); });
    case Opcode::SharedAtomicInc32:
        // Steps by one without a data operand and wraps at 32 bits; the decrement takes 0 to
        // 0xFFFFFFFF.
        return shared_atomic(4, [&](u64 o) { return (o + 1) & mask32; });
    case Opcode::SharedAtomicDec32:
        return shared_atomic(4, [&](u64 o) { return (o - 1) & mask32; });
    case Opcode::SharedAtomicCmpSwap32:
        // Argument 1 is the new value and argument 2 the one to compare with. On a mismatch the
        // old value is written back unchanged.
        return shared_atomic(4, [&](u64 o) { return o == u(2) ? u64{u(1)} : o; });
    case Opcode::SharedAtomicCmpSwap64:
        return shared_atomic(8, [&](u64 o) { return o == u64a(2) ? u64a(1) : o; });
    case Opcode::DataAppend:
        // Append returns the count from before the step and consume the count from after it, so an
        // append that returned 5 is undone by a consume that returns 5 again.
        return W(gds_counters[u(0)]++);
    case Opcode::DataConsume:
        return W(--gds_counters[u(0)]);

    case Opcode::GetUserData: {
        const u32 reg = u(0);
        if (reg >= user_data.size()) {
            ADD_FAILURE() << "user data register " << reg << " not given";
            return {};
        }
        return W(user_data[reg]);
    }
    case Opcode::GetScalarRegister:
        return W(s.sgpr[u(0)]);
    case Opcode::SetScalarRegister:
        s.sgpr[u(0)] = u(1);
        return {};
    case Opcode::GetVectorRegister:
        return W(s.vgpr[u(0)]);
    case Opcode::SetVectorRegister:
        s.vgpr[u(0)] = u(1);
        return {};
    case Opcode::GetVirtualRegister:
        return s.virtual_regs[u(0)];
    case Opcode::SetVirtualRegister:
        // Takes the whole word, so a virtual register can carry a vector, unlike the scalar and
        // vector registers, which hold a u32.
        s.virtual_regs[u(0)] = a(1);
        return {};
    case Opcode::GetGotoVariable:
        return WB(s.goto_vars[u(0)]);
    case Opcode::SetGotoVariable:
        s.goto_vars[u(0)] = b(1);
        return {};
    case Opcode::GetAttribute: {
        const auto attribute = static_cast<Attribute>(u64a(0));
        // Argument 1 is the component and argument 2 the vertex. An attribute with no per-vertex
        // entry falls through to the plain input.
        const auto it = vertex_inputs.find({attribute, u(1), u(2)});
        if (it != vertex_inputs.end()) {
            return W(it->second[lane_index]);
        }
        return W(input(attribute, u(1)));
    }
    case Opcode::GetAttributeU32:
        return W(input(static_cast<Attribute>(u64a(0)), u(1)));
    case Opcode::GetAttributeU1:
        return WB(input(static_cast<Attribute>(u64a(0)), u(1)) != 0);
    case Opcode::SetAttribute:
        // Argument 1 is the value and argument 2 the component, the reverse of the order in which
        // the key uses them. Outputs keep raw bits, so floats have to be cast back by the reader.
        s.outputs[{static_cast<Attribute>(u64a(0)), u(2)}] = u(1);
        return {};
    case Opcode::GetPatch:
        return W(patches[static_cast<Patch>(u64a(0))]);
    case Opcode::SetPatch:
        // Patches are common to all lanes, so the last lane to write a patch wins.
        patches[static_cast<Patch>(u64a(0))] = u(1);
        return {};
    case Opcode::GetPcLo:
        return W((code_base + u(0)) & mask32);
    case Opcode::Memtime:
        // The clock does not advance during a run, so two reads give the same time.
        return W(clock);
    case Opcode::GetScc:
        return WB(s.scc);
    case Opcode::GetExec:
        return WB(s.exec);
    // The one-bit vcc and the 32-bit halves vcc_lo and vcc_hi are separate fields; setting one
    // leaves the others as they were.
    case Opcode::GetVcc:
        return WB(s.vcc);
    case Opcode::GetVccLo:
        return W(s.vcc_lo);
    case Opcode::GetVccHi:
        return W(s.vcc_hi);
    case Opcode::GetM0:
        return W(s.m0);
    case Opcode::SetScc:
        s.scc = b(0);
        return {};
    case Opcode::SetExec:
        // The flag is recorded for later reads and does not mask the lane: which instructions a
        // lane executes follows from its path through the blocks.
        s.exec = b(0);
        return {};
    case Opcode::SetVcc:
        s.vcc = b(0);
        return {};
    case Opcode::SetVccLo:
        s.vcc_lo = u(0);
        return {};
    case Opcode::SetVccHi:
        s.vcc_hi = u(0);
        return {};
    case Opcode::SetM0:
        s.m0 = u(0);
        return {};
    // Undefined values read as an empty word, which makes runs repeatable.
    case Opcode::UndefU1:
    case Opcode::UndefU8:
    case Opcode::UndefU16:
    case Opcode::UndefU32:
    case Opcode::UndefU32x2:
    case Opcode::UndefU32x3:
    case Opcode::UndefU32x4:
    case Opcode::UndefF32:
    case Opcode::UndefU64:
        return {};

    case Opcode::LoadBufferU8:
        return W(load(buffer(u(0), u(1), 1), 1));
    case Opcode::LoadBufferU16:
        return W(load(buffer(u(0), u(1), 2), 2));
    // Integer and float loads share code because a word keeps raw bits.
    case Opcode::LoadBufferU32:
    case Opcode::LoadBufferF32:
        return load_words(1);
    case Opcode::LoadBufferU32x2:
    case Opcode::LoadBufferF32x2:
        return load_words(2);
    case Opcode::LoadBufferU32x3:
    case Opcode::LoadBufferF32x3:
        return load_words(3);
    case Opcode::LoadBufferU32x4:
    case Opcode::LoadBufferF32x4:
        return load_words(4);
    case Opcode::LoadBufferU64:
        // A 64-bit load fills component 0 alone, whereas the x2 forms spread two dwords over two
        // components.
        return W(load(buffer(u(0), u(1), 8), 8));
    case Opcode::StoreBufferU8:
        store(buffer(u(0), u(1), 1), u64a(2), 1);
        return {};
    case Opcode::StoreBufferU16:
        store(buffer(u(0), u(1), 2), u64a(2), 2);
        return {};
    case Opcode::StoreBufferU32:
    case Opcode::StoreBufferF32:
        return store_words(1);
    case Opcode::StoreBufferU32x2:
    case Opcode::StoreBufferF32x2:
        return store_words(2);
    case Opcode::StoreBufferU32x3:
    case Opcode::StoreBufferF32x3:
        return store_words(3);
    case Opcode::StoreBufferU32x4:
    case Opcode::StoreBufferF32x4:
        return store_words(4);
    case Opcode::StoreBufferU64:
        store(buffer(u(0), u(1), 8), u64a(2), 8);
        return {};
    // Arguments are handle, address and operand. A carry or borrow past bit 31 is masked off in
    // buffer_atomic.
    case Opcode::BufferAtomicIAdd32:
        return buffer_atomic([&](u64 old) { return old + u(2); });
    case Opcode::BufferAtomicISub32:
        return buffer_atomic([&](u64 old) { return old - u(2); });
    case Opcode::BufferAtomicAnd32:
        return buffer_atomic([&](u64 old) { return old & u(2); });
    case Opcode::BufferAtomicOr32:
        return buffer_atomic([&](u64 old) { return old | u(2); });
    case Opcode::BufferAtomicXor32:
        return buffer_atomic([&](u64 old) { return old ^ u(2); });

    case Opcode::CompositeConstructU32x2:
    case Opcode::CompositeConstructF32x2:
        return Vec({u(0), u(1)});
    case Opcode::CompositeConstructU32x3:
    case Opcode::CompositeConstructF32x3:
        return Vec({u(0), u(1), u(2)});
    case Opcode::CompositeConstructU32x4:
    case Opcode::CompositeConstructF32x4:
        return Vec({u(0), u(1), u(2), u(3)});
    case Opcode::CompositeConstructU32x2x2:
    case Opcode::CompositeConstructF32x2x2:
        // Joins two pairs into four components, the first pair lowest.
        return Vec({a(0).c[0], a(0).c[1], a(1).c[0], a(1).c[1]});
    case Opcode::CompositeExtractU32x2:
    case Opcode::CompositeExtractU32x3:
    case Opcode::CompositeExtractU32x4:
    case Opcode::CompositeExtractF32x2:
    case Opcode::CompositeExtractF32x3:
    case Opcode::CompositeExtractF32x4:
        // The mask keeps the index within four components; the declared width of the vector is not
        // checked.
        return W(a(0).c[u(1) & 3]);
    case Opcode::CompositeInsertU32x2:
    case Opcode::CompositeInsertU32x3:
    case Opcode::CompositeInsertU32x4:
    case Opcode::CompositeInsertF32x2:
    case Opcode::CompositeInsertF32x3:
    case Opcode::CompositeInsertF32x4: {
        Word w = a(0);
        // Argument 1 is the new element and argument 2 its index.
        w.c[u(2) & 3] = u(1);
        return w;
    }
    case Opcode::CompositeShuffleU32x2:
    case Opcode::CompositeShuffleU32x3:
    case Opcode::CompositeShuffleU32x4:
    case Opcode::CompositeShuffleF32x2:
    case Opcode::CompositeShuffleF32x3:
    case Opcode::CompositeShuffleF32x4: {
        const Word v1 = a(0), v2 = a(1);
        // The first two arguments are the vectors and the rest are indices, one for each result
        // component, so six arguments make a width of 4.
        const std::size_t width = inst.NumArgs() - 2;
        Word w;
        for (std::size_t i = 0; i < width; ++i) {
            const u32 index = u(2 + i);
            // Indices count through both vectors in a row. With width 2, the indices 1 and 2 pick
            // v1.c[1] and v2.c[0]. This takes the sources to be as wide as the result.
            w.c[i] = index < width ? v1.c[index] : v2.c[(index - width) & 3];
        }
        return w;
    }
    case Opcode::SelectU1:
    case Opcode::SelectU32:
    case Opcode::SelectF32:
    case Opcode::SelectU64:
        // Only the chosen side is read, so a missing value on the other side raises no failure.
        return b(0) ? a(1) : a(2);

    case Opcode::BitCastU16F16:
    case Opcode::BitCastF16U16:
        return W(u64a(0) & 0xFFFF);
    case Opcode::BitCastU32F32:
    case Opcode::BitCastF32U32:
        return W(u(0));
    case Opcode::PackUint2x32:
    case Opcode::PackDouble2x32:
        // Component 0 goes to the low half; 64-bit scalars live in one component, so the pair has
        // to be joined here.
        return W((a(0).c[0] & mask32) | (a(0).c[1] << 32));
    case Opcode::UnpackUint2x32:
    case Opcode::UnpackDouble2x32:
        return Vec({u64a(0) & mask32, u64a(0) >> 32});
    case Opcode::PackUnorm2x16:
        return W(PackUnorm(a(0).F32(0), 16) | (PackUnorm(a(0).F32(1), 16) << 16));
    case Opcode::UnpackUnorm2x16:
        return Vec({FBits(UnpackUnorm(u(0) & 0xFFFF, 16)), FBits(UnpackUnorm(u(0) >> 16, 16))});
    case Opcode::PackSnorm2x16:
        return W(PackSnorm(a(0).F32(0), 16) | (PackSnorm(a(0).F32(1), 16) << 16));
    case Opcode::UnpackSnorm2x16:
        return Vec({FBits(UnpackSnorm(u(0) & 0xFFFF, 16)), FBits(UnpackSnorm(u(0) >> 16, 16))});
    case Opcode::PackUint2x16:
    case Opcode::PackSint2x16:
        // Integers are cut to 16 bits, not clamped: 0x12345 packs as 0x2345.
        return W((a(0).c[0] & 0xFFFF) | ((a(0).c[1] & 0xFFFF) << 16));
    case Opcode::UnpackUint2x16:
        return Vec({ExtractBits(u(0), 0, 16, false), ExtractBits(u(0), 16, 16, false)});
    case Opcode::UnpackSint2x16:
        return Vec({ExtractBits(u(0), 0, 16, true), ExtractBits(u(0), 16, 16, true)});
    case Opcode::PackHalf2x16:
        return W(F32ToF16(a(0).F32(0)) | (u32{F32ToF16(a(0).F32(1))} << 16));
    case Opcode::UnpackHalf2x16:
        return Vec({FBits(F16ToF32(static_cast<u16>(u(0)))),
                    FBits(F16ToF32(static_cast<u16>(u(0) >> 16)))});
    case Opcode::PackUnorm4x8:
    case Opcode::PackSnorm4x8:
    case Opcode::PackUint4x8:
    case Opcode::PackSint4x8: {
        const Word v = a(0);
        u32 r = 0;
        for (u32 i = 0; i < 4; ++i) {
            // The raw component serves the integer forms; the two normalised forms replace it
            // below.
            u32 part = static_cast<u32>(v.c[i]);
            if (inst.GetOpcode() == Opcode::PackUnorm4x8) {
                part = PackUnorm(v.F32(i), 8);
            } else if (inst.GetOpcode() == Opcode::PackSnorm4x8) {
                part = PackSnorm(v.F32(i), 8);
            }
            // Component 0 takes the lowest byte: {1, 2, 3, 4} packs to 0x04030201.
            r |= (part & 0xFF) << (8 * i);
        }
        return W(r);
    }
    case Opcode::UnpackUnorm4x8:
    case Opcode::UnpackSnorm4x8:
    case Opcode::UnpackUint4x8:
    case Opcode::UnpackSint4x8: {
        Word w;
        for (u32 i = 0; i < 4; ++i) {
            const u32 byte = ExtractBits(u(0), 8 * i, 8, false);
            switch (inst.GetOpcode()) {
            case Opcode::UnpackUnorm4x8:
                w.c[i] = FBits(UnpackUnorm(byte, 8));
                break;
            case Opcode::UnpackSnorm4x8:
                w.c[i] = FBits(UnpackSnorm(byte, 8));
                break;
            case Opcode::UnpackUint4x8:
                w.c[i] = byte;
                break;
            default:
                // The remaining opcode is the signed integer form, which extracts again with sign
                // extension: 0xFF becomes 0xFFFFFFFF.
                w.c[i] = ExtractBits(u(0), 8 * i, 8, true);
                break;
            }
        }
        return w;
    }

    case Opcode::UnpackUfloat10_11_11:
        // Fields of 11, 11 and 10 bits start at bits 0, 11 and 22. Each has 5 exponent bits, which
        // leaves 6, 6 and 5 for the mantissa.
        return Vec({FBits(UnpackUfloat(ExtractBits(u(0), 0, 11, false), 6)),
                    FBits(UnpackUfloat(ExtractBits(u(0), 11, 11, false), 6)),
                    FBits(UnpackUfloat(ExtractBits(u(0), 22, 10, false), 5))});
    case Opcode::UnpackUnorm2_10_10_10:
    case Opcode::UnpackSnorm2_10_10_10:
    case Opcode::UnpackUint2_10_10_10:
    case Opcode::UnpackSint2_10_10_10: {
        Word w;
        for (u32 i = 0; i < 4; ++i) {
            // Three 10-bit fields start at bits 0, 10 and 20, and a 2-bit field sits at bit 30,
            // hence the start at 10 * i.
            const u32 width = i == 3 ? 2 : 10;
            const u32 field = ExtractBits(u(0), 10 * i, width, false);
            switch (inst.GetOpcode()) {
            case Opcode::UnpackUnorm2_10_10_10:
                w.c[i] = FBits(UnpackUnorm(field, width));
                break;
            case Opcode::UnpackSnorm2_10_10_10:
                w.c[i] = FBits(UnpackSnorm(field, width));
                break;
            case Opcode::UnpackUint2_10_10_10:
                w.c[i] = field;
                break;
            default:
                w.c[i] = ExtractBits(u(0), 10 * i, width, true);
                break;
            }
        }
        return w;
    }
    case Opcode::PackUnorm2_10_10_10:
    case Opcode::PackUint2_10_10_10: {
        const Word v = a(0);
        u32 r = 0;
        for (u32 i = 0; i < 4; ++i) {
            const u32 width = i == 3 ? 2 : 10;
            const u32 part = inst.GetOpcode() == Opcode::PackUnorm2_10_10_10
                                 ? PackUnorm(v.F32(i), width)
                                 : static_cast<u32>(v.c[i]);
            // The mask cuts integers that are too wide, so they cannot run into the next field.
            r |= (part & ((1u << width) - 1)) << (10 * i);
        }
        return W(r);
    }

    case Opcode::FPAbs32:
        return WF(std::fabs(f(0)));
    case Opcode::FPAbs64:
        return WD(std::fabs(d(0)));
    case Opcode::FPAdd32:
        return WF(f(0) + f(1));
    case Opcode::FPAdd64:
        return WD(d(0) + d(1));
    case Opcode::FPSub32:
        return WF(f(0) - f(1));
    case Opcode::FPFma32:
        // Rounds once, after the addition; f(0) * f(1) + f(2) could round twice and differ in the
        // last bit.
        return WF(std::fma(f(0), f(1), f(2)));
    case Opcode::FPFma64:
        return WD(std::fma(d(0), d(1), d(2)));
    case Opcode::FPMax32:
        // fmax and fmin return the other operand when one is NaN, unlike a plain comparison, whose
        // result would depend on operand order.
        return WF(std::fmax(f(0), f(1)));
    case Opcode::FPMax64:
        return WD(std::fmax(d(0), d(1)));
    case Opcode::FPMin32:
        return WF(std::fmin(f(0), f(1)));
    case Opcode::FPMin64:
        return WD(std::fmin(d(0), d(1)));
    case Opcode::FPMinTri32:
        return WF(std::fmin(f(0), std::fmin(f(1), f(2))));
    case Opcode::FPMaxTri32:
        return WF(std::fmax(f(0), std::fmax(f(1), f(2))));
    case Opcode::FPMedTri32:
        // The median as max(min(a, b), min(max(a, b), c)): for 3, 1, 2 that is max(1, min(3, 2)) =
        // 2.
        return WF(std::fmax(std::fmin(f(0), f(1)), std::fmin(std::fmax(f(0), f(1)), f(2))));
    case Opcode::FPMul32:
        return WF(f(0) * f(1));
    case Opcode::FPMul64:
        return WD(d(0) * d(1));
    case Opcode::FPDiv32:
        return WF(f(0) / f(1));
    case Opcode::FPDiv64:
        return WD(d(0) / d(1));
    case Opcode::FPNeg32:
        // Flipping the sign bit works for zero and NaN as well, and leaves the payload alone.
        return W(u(0) ^ 0x80000000u);
    case Opcode::FPNeg64:
        return W(u64a(0) ^ (u64{1} << 63));
    case Opcode::FPRecip32:
        return WF(1.0f / f(0));
    case Opcode::FPRecip64:
        return WD(1.0 / d(0));
    case Opcode::FPRecipSqrt32:
        return WF(1.0f / std::sqrt(f(0)));
    case Opcode::FPRecipSqrt64:
        return WD(1.0 / std::sqrt(d(0)));
    case Opcode::FPSqrt:
        return WF(std::sqrt(f(0)));
    case Opcode::FPSin:
        return WF(std::sin(f(0)));
    case Opcode::FPCos:
        return WF(std::cos(f(0)));
    case Opcode::FPExp2:
        return WF(std::exp2(f(0)));
    case Opcode::FPLog2:
        return WF(std::log2(f(0)));
    case Opcode::FPPow:
        return WF(std::pow(f(0), f(1)));
    case Opcode::FPLdexp:
        return WF(std::ldexp(f(0), sgn(1)));
    case Opcode::FPSaturate32:
        return WF(Saturate(f(0)));
    case Opcode::FPSaturate64:
        return WD(std::isnan(d(0)) ? 0.0 : std::clamp(d(0), 0.0, 1.0));
    case Opcode::FPClamp32:
        // A NaN value becomes the lower bound through fmax. If the bounds are reversed the upper
        // one wins, where std::clamp would be undefined.
        return WF(std::fmin(std::fmax(f(0), f(1)), f(2)));
    case Opcode::FPClamp64:
        return WD(std::fmin(std::fmax(d(0), d(1)), d(2)));
    case Opcode::FPRoundEven32:
        // Ties go to even in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
        return WF(std::nearbyint(f(0)));
    case Opcode::FPRoundEven64:
        return WD(std::nearbyint(d(0)));
    case Opcode::FPFloor32:
        return WF(std::floor(f(0)));
    case Opcode::FPFloor64:
        return WD(std::floor(d(0)));
    case Opcode::FPCeil32:
        return WF(std::ceil(f(0)));
    case Opcode::FPCeil64:
        return WD(std::ceil(d(0)));
    case Opcode::FPTrunc32:
        return WF(std::trunc(f(0)));
    case Opcode::FPTrunc64:
        return WD(std::trunc(d(0)));
    case Opcode::FPFract32:
        // Measured from the floor, so negative input gives a non-negative fraction: -0.25 - (-1) =
        // 0.75.
        return WF(f(0) - std::floor(f(0)));
    case Opcode::FPFract64:
        return WD(d(0) - std::floor(d(0)));
    case Opcode::FPFrexpSig32: {
        int e;
        // frexp splits a value into a significand with magnitude in [0.5, 1) and a power of two:
        // 8.0 is 0.5 * 2^4. The exponent opcodes below return the other half of the same split.
        return WF(std::frexp(f(0), &e));
    }
    case Opcode::FPFrexpSig64: {
        int e;
        return WD(std::frexp(d(0), &e));
    }
    case Opcode::FPFrexpExp32: {
        int e;
        (void)std::frexp(f(0), &e);
        return W(static_cast<u32>(e));
    }
    case Opcode::FPFrexpExp64: {
        int e;
        (void)std::frexp(d(0), &e);
        return W(static_cast<u32>(e));
    }
    case Opcode::FPOrdEqual32:
        // Ordered comparisons are false when an operand is NaN, and unordered ones are true. C++
        // operators other than != already behave as ordered.
        return WB(f(0) == f(1));
    case Opcode::FPOrdEqual64:
        return WB(d(0) == d(1));
    case Opcode::FPUnordEqual32:
        // NaN makes != true, so the negation alone would give false; the isnan tests supply the
        // unordered case.
        return WB(!(f(0) != f(1)) || std::isnan(f(0)) || std::isnan(f(1)));
    case Opcode::FPUnordEqual64:
        return WB(!(d(0) != d(1)) || std::isnan(d(0)) || std::isnan(d(1)));
    case Opcode::FPOrdNotEqual32:
        // Less or greater is false for NaN, which != is not.
        return WB(std::islessgreater(f(0), f(1)));
    case Opcode::FPOrdNotEqual64:
        return WB(std::islessgreater(d(0), d(1)));
    case Opcode::FPUnordNotEqual32:
        return WB(f(0) != f(1));
    case Opcode::FPUnordNotEqual64:
        return WB(d(0) != d(1));
    case Opcode::FPOrdLessThan32:
        return WB(f(0) < f(1));
    case Opcode::FPOrdLessThan64:
        return WB(d(0) < d(1));
    case Opcode::FPUnordLessThan32:
        // Negating the opposite ordered test makes NaN come out true without a separate check; the
        // other unordered inequalities follow the same pattern.
        return WB(!(f(0) >= f(1)));
    case Opcode::FPUnordLessThan64:
        return WB(!(d(0) >= d(1)));
    case Opcode::FPOrdGreaterThan32:
        return WB(f(0) > f(1));
    case Opcode::FPOrdGreaterThan64:
        return WB(d(0) > d(1));
    case Opcode::FPUnordGreaterThan32:
        return WB(!(f(0) <= f(1)));
    case Opcode::FPUnordGreaterThan64:
        return WB(!(d(0) <= d(1)));
    case Opcode::FPOrdLessThanEqual32:
        return WB(f(0) <= f(1));
    case Opcode::FPOrdLessThanEqual64:
        return WB(d(0) <= d(1));
    case Opcode::FPUnordLessThanEqual32:
        return WB(!(f(0) > f(1)));
    case Opcode::FPUnordLessThanEqual64:
        return WB(!(d(0) > d(1)));
    case Opcode::FPOrdGreaterThanEqual32:
        return WB(f(0) >= f(1));
    case Opcode::FPOrdGreaterThanEqual64:
        return WB(d(0) >= d(1));
    case Opcode::FPUnordGreaterThanEqual32:
        return WB(!(f(0) < f(1)));
    case Opcode::FPUnordGreaterThanEqual64:
        return WB(!(d(0) < d(1)));
    case Opcode::FPIsNan32:
        return WB(std::isnan(f(0)));
    case Opcode::FPIsNan64:
        return WB(std::isnan(d(0)));
    case Opcode::FPIsInf32:
        return WB(std::isinf(f(0)));
    case Opcode::FPIsInf64:
        return WB(std::isinf(d(0)));

    case Opcode::IAdd32:
        return W((u64{u(0)} + u(1)) & mask32);
    case Opcode::IAdd64:
        return W(u64a(0) + u64a(1));
    case Opcode::IAddCarry32: {
        const u64 sum = u64{u(0)} + u(1);
        // Component 0 is the wrapped sum and component 1 the carry: 0xFFFFFFFF + 1 gives {0, 1}.
        return Vec({sum & mask32, sum >> 32});
    }
    case Opcode::ISub32:
        // A borrow sets the upper half in 64 bits, so the mask is needed: 0 - 1 becomes
        // 0xFFFFFFFF.
        return W((u64{u(0)} - u(1)) & mask32);
    case Opcode::ISub64:
        return W(u64a(0) - u64a(1));
    case Opcode::IMul32:
        return W((u64{u(0)} * u(1)) & mask32);
    case Opcode::IMul64:
        return W(u64a(0) * u64a(1));
    case Opcode::SMulHi:
        // The product is signed, but the shift is done on the unsigned form, which brings zeros
        // into the upper half: -1 * 1 gives 0xFFFFFFFF.
        return W(static_cast<u64>(s64{sgn(0)} * s64{sgn(1)}) >> 32);
    case Opcode::UMulHi:
        return W((u64{u(0)} * u(1)) >> 32);
    case Opcode::SDiv32:
        // A zero divisor gives 0 instead of trapping on the host. Dividing in 64 bits keeps
        // -2147483648 / -1 from overflowing; the result wraps to 0x80000000.
        return W(sgn(1) == 0 ? 0 : static_cast<u32>(s64{sgn(0)} / s64{sgn(1)}));
    case Opcode::UDiv32:
        return W(u(1) == 0 ? 0 : u(0) / u(1));
    case Opcode::SMod32:
        // The remainder takes the sign of the dividend: -7 % 3 is -1. The guards are those of
        // SDiv32.
        return W(sgn(1) == 0 ? 0 : static_cast<u32>(s64{sgn(0)} % s64{sgn(1)}));
    case Opcode::UMod32:
        return W(u(1) == 0 ? 0 : u(0) % u(1));
    case Opcode::INeg32:
        return W((0 - u64{u(0)}) & mask32);
    case Opcode::INeg64:
        return W(0 - u64a(0));
    case Opcode::IAbs32:
        // Negated as unsigned, so -2147483648 stays 0x80000000 without signed overflow.
        return W(static_cast<u32>(sgn(0) < 0 ? 0 - u(0) : u(0)));
    case Opcode::ShiftLeftLogical32:
        // Shift counts wrap at the operand width, since a larger shift is undefined in C++: a
        // count of 33 shifts by 1.
        return W((u64{u(0)} << (u(1) & 31)) & mask32);
    case Opcode::ShiftLeftLogical64:
        return W(u64a(0) << (u(1) & 63));
    case Opcode::ShiftRightLogical32:
        return W(u(0) >> (u(1) & 31));
    case Opcode::ShiftRightLogical64:
        return W(u64a(0) >> (u(1) & 63));
    case Opcode::ShiftRightArithmetic32:
        return W(static_cast<u32>(sgn(0) >> (u(1) & 31)));
    case Opcode::ShiftRightArithmetic64:
        return W(static_cast<u64>(sgn64(0) >> (u(1) & 63)));
    case Opcode::BitwiseAnd32:
    // Both widths share a case, as zero upper halves stay zero under and, or and xor. The 32-bit
    // not is the exception and needs its mask.
    case Opcode::BitwiseAnd64:
        return W(u64a(0) & u64a(1));
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseOr64:
        return W(u64a(0) | u64a(1));
    case Opcode::BitwiseXor32:
    case Opcode::BitwiseXor64:
        return W(u64a(0) ^ u64a(1));
    case Opcode::BitwiseNot32:
        return W(~u64a(0) & mask32);
    case Opcode::BitwiseNot64:
        return W(~u64a(0));
    case Opcode::BitFieldInsert32:
        return W(InsertBits(u(0), u(1), u(2), u(3), 32));
    case Opcode::BitFieldInsert64:
        return W(InsertBits(u64a(0), u64a(1), u(2), u(3), 64));
    case Opcode::BitFieldSExtract:
        return W(ExtractBits(u(0), u(1), u(2), true));
    case Opcode::BitFieldUExtract:
        return W(ExtractBits(u(0), u(1), u(2), false));
    case Opcode::BitReverse32: {
        u32 v = u(0), r = 0;
        for (u32 i = 0; i < 32; ++i) {
            r |= ((v >> i) & 1) << (31 - i);
        }
        return W(r);
    }
    case Opcode::BitCount32:
    case Opcode::BitCount64:
        return W(static_cast<u32>(std::popcount(u64a(0))));
    case Opcode::FindSMsb32: {
        const u32 v = u(0);
        // For negative input this finds the highest bit that differs from the sign: -8 inverts to
        // 7 and gives 2, while -1 inverts to 0 and gives all ones.
        return W(FindMsbUnsigned(sgn(0) < 0 ? ~v : v));
    }
    case Opcode::FindUMsb32:
    case Opcode::FindUMsb64:
        return W(FindMsbUnsigned(u64a(0)));
    case Opcode::FindILsb32:
    case Opcode::FindILsb64:
        // Zero has no lowest bit; countr_zero would return 64, so all ones is returned as in
        // FindMsbUnsigned.
        return W(u64a(0) == 0 ? 0xFFFFFFFFu : static_cast<u32>(std::countr_zero(u64a(0))));
    case Opcode::SMin32:
        return W(static_cast<u32>(std::min(sgn(0), sgn(1))));
    case Opcode::UMin32:
        return W(std::min(u(0), u(1)));
    case Opcode::SMax32:
        return W(static_cast<u32>(std::max(sgn(0), sgn(1))));
    case Opcode::UMax32:
        return W(std::max(u(0), u(1)));
    case Opcode::SMinTri32:
        return W(static_cast<u32>(std::min({sgn(0), sgn(1), sgn(2)})));
    case Opcode::UMinTri32:
        return W(std::min({u(0), u(1), u(2)}));
    case Opcode::SMaxTri32:
        return W(static_cast<u32>(std::max({sgn(0), sgn(1), sgn(2)})));
    case Opcode::UMaxTri32:
        return W(std::max({u(0), u(1), u(2)}));
    case Opcode::SMedTri32:
        // The same median formula as FPMedTri32.
        return W(static_cast<u32>(std::max(std::min(sgn(0), sgn(1)),
                                           std::min(std::max(sgn(0), sgn(1)), sgn(2)))));
    case Opcode::UMedTri32:
        return W(std::max(std::min(u(0), u(1)), std::min(std::max(u(0), u(1)), u(2))));
    case Opcode::SClamp32:
        // The upper bound is applied last and wins if the bounds are reversed.
        return W(static_cast<u32>(std::min(std::max(sgn(0), sgn(1)), sgn(2))));
    case Opcode::UClamp32:
        return W(std::min(std::max(u(0), u(1)), u(2)));
    case Opcode::SLessThan32:
        // Signed comparisons need one case per width: a zero-extended 32-bit -1 would count as
        // positive in 64 bits. The unsigned ones can share.
        return WB(sgn(0) < sgn(1));
    case Opcode::SLessThan64:
        return WB(sgn64(0) < sgn64(1));
    case Opcode::ULessThan32:
    case Opcode::ULessThan64:
        return WB(u64a(0) < u64a(1));
    case Opcode::IEqual32:
    case Opcode::IEqual64:
        return WB(u64a(0) == u64a(1));
    case Opcode::SLessThanEqual32:
        return WB(sgn(0) <= sgn(1));
    case Opcode::SLessThanEqual64:
        return WB(sgn64(0) <= sgn64(1));
    case Opcode::ULessThanEqual32:
    case Opcode::ULessThanEqual64:
        return WB(u64a(0) <= u64a(1));
    case Opcode::SGreaterThan32:
        return WB(sgn(0) > sgn(1));
    case Opcode::SGreaterThan64:
        return WB(sgn64(0) > sgn64(1));
    case Opcode::UGreaterThan32:
    case Opcode::UGreaterThan64:
        return WB(u64a(0) > u64a(1));
    case Opcode::INotEqual32:
    case Opcode::INotEqual64:
        return WB(u64a(0) != u64a(1));
    case Opcode::SGreaterThanEqual32:
        return WB(sgn(0) >= sgn(1));
    case Opcode::SGreaterThanEqual64:
        return WB(sgn64(0) >= sgn64(1));
    case Opcode::UGreaterThanEqual32:
    case Opcode::UGreaterThanEqual64:
        return WB(u64a(0) >= u64a(1));
    case Opcode::LogicalOr:
        // If the first operand decides, the second is not read, so a missing value there goes
        // unreported; LogicalAnd does the same.
        return WB(b(0) || b(1));
    case Opcode::LogicalAnd:
        return WB(b(0) && b(1));
    case Opcode::LogicalXor:
        return WB(b(0) != b(1));
    case Opcode::LogicalNot:
        return WB(!b(0));

    case Opcode::ConvertS32F32:
        // Goes through the f64 helpers, which saturate and map NaN to 0, because a direct cast of
        // an out-of-range float is undefined.
        return W(static_cast<u32>(ToS32(f(0))));
    case Opcode::ConvertS32F64:
        return W(static_cast<u32>(ToS32(d(0))));
    case Opcode::ConvertU32F32:
        return W(ToU32(f(0)));
    case Opcode::ConvertF16F32:
        return W(F32ToF16(f(0)));
    case Opcode::ConvertF32F16:
        return WF(F16ToF32(static_cast<u16>(u(0))));
    case Opcode::ConvertF32F64:
        return WF(static_cast<f32>(d(0)));
    case Opcode::ConvertF64F32:
        return WD(static_cast<f64>(f(0)));
    case Opcode::ConvertF32S32:
        return WF(static_cast<f32>(sgn(0)));
    case Opcode::ConvertF32U32:
        return WF(static_cast<f32>(u(0)));
    case Opcode::ConvertF64S32:
        return WD(static_cast<f64>(sgn(0)));
    case Opcode::ConvertF64U32:
        return WD(static_cast<f64>(u(0)));
    case Opcode::ConvertF32U16:
        // The mask discards any bits above the 16-bit value, so the conversion does not depend on
        // how the operand was produced.
        return WF(static_cast<f32>(u(0) & 0xFFFF));
    case Opcode::ConvertU16U32:
        return W(u(0) & 0xFFFF);
    case Opcode::ConvertU32U16:
        return W(u(0) & 0xFFFF);
    case Opcode::ConvertU64U32:
        return W(u(0));
    case Opcode::ConvertU8U32:
        return W(u(0) & 0xFF);
    case Opcode::ConvertU32U8:
        return W(u(0) & 0xFF);
    case Opcode::ConvertS32S8:
        // Sign-extends from bit 7: 0x80 becomes 0xFFFFFF80.
        return W(ExtractBits(u(0), 0, 8, true));
    case Opcode::ConvertS32S16:
        return W(ExtractBits(u(0), 0, 16, true));

    case Opcode::LaneId:
        return W(lane_index % subgroup_size);
    case Opcode::MaskedBitCount32: {
        // The active lanes below this one in one half of the wave mask.
        const u32 lane_in_group = lane_index % subgroup_size;
        // Argument 2 selects the half of the mask that starts at lane 32.
        const u32 first = b(2) ? 32 : 0;
        // For lane 40 the upper half has 8 lanes below it, and the lower half is capped at 32. A
        // lane at or under the start of the half has none.
        const u32 below = lane_in_group <= first ? 0 : std::min(lane_in_group - first, 32u);
        // A shift by 32 is undefined, so the full mask is a case of its own; 8 lanes give 0xFF.
        const u32 mask = below == 32 ? 0xFFFFFFFFu : (1u << below) - 1;
        // Argument 1 is added to the count, so the result for one half can be fed into the other
        // to number the active lanes across the full mask.
        return W((std::popcount(u(0) & mask) + u(1)) & mask32);
    }
    case Opcode::WarpId:
        return W(lane_index / subgroup_size);
    case Opcode::BallotFindLsb:
        return W(u64a(0) == 0 ? 0xFFFFFFFFu : static_cast<u32>(std::countr_zero(u64a(0))));
    case Opcode::InverseBallot:
        // Tests this lane's own bit in the mask, the counterpart of the bit that Ballot sets for
        // it.
        return WB((u64a(0) >> ((lane_index % subgroup_size) & 63)) & 1);
    default:
        // Reported through the flag because an empty word is also the regular result of many
        // opcodes.
        known = false;
        return {};
    }
}

} // namespace Shader::IR::Test
