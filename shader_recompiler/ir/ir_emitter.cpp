/*
 * Gives the shader translator typed methods for building IR: a method picks an opcode, turns plain
 * numbers into immediates, puts modifiers into the flags word and hands the result to Inst. Where
 * one operation has several opcodes, the choice comes from the operand's type, a bit size, a dword
 * count or a signedness argument, and a choice with no opcode is fatal. Register access keeps one
 * convention, raw U32 bits with F32 as a bit cast on top. Calls emit in the order they are made,
 * so reads of machine state such as EXEC must be requested at the point where their value is
 * meant.
 */
#include "shader_recompiler/ir/ir_emitter.h"

#include <bit>

#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter_internal.h"

namespace Shader::IR {

namespace Detail {

// The location is the caller's, so the message names the method that was given the bad type and
// not this helper. Callers rely on it not returning: PickAtomicWidth has no return statement after
// its call.
void ThrowInvalidType(Type type, std::source_location loc) {
    UNREACHABLE_MSG("Invalid type = {}, functionName = {}, line = {}", type, loc.function_name(),
                    loc.line());
}

} // namespace Detail

using Detail::ThrowInvalidType;

// The Imm methods wrap a constant in a Value and emit no instruction, so they can be used freely
// while building operands and leave nothing behind in the block.
U1 IREmitter::Imm1(bool value) const {
    return U1{Value{value}};
}

U8 IREmitter::Imm8(unsigned char value) const {
    return U8{Value{value}};
}

U16 IREmitter::Imm16(unsigned short value) const {
    return U16{Value{value}};
}

// The Imm32 overloads are told apart by the C++ type of the argument: Imm32(1) gives a U32 and
// Imm32(1.0f) an F32, so a missing suffix changes the IR type.
U32 IREmitter::Imm32(unsigned int value) const {
    return U32{Value{static_cast<u32>(value)}};
}

// IR integers carry no sign, so a negative number becomes its two's complement pattern: -1 is
// stored as 0xFFFFFFFF. Opcodes that care about the sign come in S and U forms.
U32 IREmitter::Imm32(int value) const {
    return U32{Value{static_cast<u32>(value)}};
}

F32 IREmitter::Imm32(float value) const {
    return F32{Value{value}};
}

// The cast settles on u64, which on some platforms is a different type from unsigned long long
// although both have 64 bits.
U64 IREmitter::Imm64(unsigned long long value) const {
    return U64{Value{static_cast<u64>(value)}};
}

// Sign extension has already happened in the 64-bit argument, so -1 becomes 64 one bits, not
// 0x00000000FFFFFFFF.
U64 IREmitter::Imm64(long long value) const {
    return U64{Value{static_cast<u64>(value)}};
}

F64 IREmitter::Imm64(double value) const {
    return F64{Value{value}};
}

void IREmitter::Prologue() {
    Inst(Opcode::Prologue);
}

void IREmitter::Epilogue() {
    Inst(Opcode::Epilogue);
}

void IREmitter::Discard() {
    Inst(Opcode::Discard);
}

// The condition is an operand of the instruction, so a conditional discard needs no branch and the
// block is not split here.
void IREmitter::Discard(const U1& cond) {
    Inst(Opcode::DiscardCond, cond);
}

void IREmitter::Barrier() {
    Inst(Opcode::Barrier);
}

void IREmitter::WorkgroupMemoryBarrier() {
    Inst(Opcode::WorkgroupMemoryBarrier);
}

void IREmitter::DeviceMemoryBarrier() {
    Inst(Opcode::DeviceMemoryBarrier);
}

void IREmitter::EmitVertex() {
    Inst(Opcode::EmitVertex);
}

void IREmitter::EmitPrimitive() {
    Inst(Opcode::EmitPrimitive);
}

// The opcode has a fixed argument list, a format string and four values, so a shorter list is
// filled up with empty Values. The real count travels in the flags: two arguments give flags 2 and
// leave padded[2] and padded[3] empty.
void IREmitter::DebugPrint(const char* fmt, std::span<const Value> args) {
    constexpr size_t MAX_PRINT_ARGS = 4;
    ASSERT_MSG(args.size() <= MAX_PRINT_ARGS, "DebugPrint takes at most 4 arguments, not {}",
               args.size());
    std::array<Value, MAX_PRINT_ARGS> padded{};
    // Must come after the size check, since padded has room for four values and the copy itself
    // has no limit.
    std::copy(args.begin(), args.end(), padded.begin());
    Inst(Opcode::DebugPrint, Flags<u32>{static_cast<u32>(args.size())}, Value{fmt}, padded[0],
         padded[1], padded[2], padded[3]);
}

// The returned U1 is the result of the new instruction and not the value passed in; whoever wants
// the reference must use the return value.
U1 IREmitter::ConditionRef(const U1& value) {
    return Inst<U1>(Opcode::ConditionRef, value);
}

U1 IREmitter::GetGotoVariable(u32 index) {
    return Inst<U1>(Opcode::GetGotoVariable, Imm32(index));
}

// A goto variable is a boolean known by its number; set and get meet through the same index, which
// is stored as an immediate operand.
void IREmitter::SetGotoVariable(u32 index, const U1& value) {
    Inst(Opcode::SetGotoVariable, Imm32(index), value);
}

// Turns a branch condition into a U1 that is true when the branch is taken. The forms that test
// for zero are the negation of their counterparts: Scc0 is true when SCC is false. The two
// constant conditions emit nothing.
U1 IREmitter::Condition(IR::Condition cond) {
    switch (cond) {
    case IR::Condition::False:
        return Imm1(false);
    case IR::Condition::True:
        return Imm1(true);
    case IR::Condition::Scc0:
        return LogicalNot(GetScc());
    case IR::Condition::Scc1:
        return GetScc();
    case IR::Condition::Vccz:
    case IR::Condition::Vccnz: {
        // The high half is read first; the mask is lo | hi << 32.
        const U32 hi = GetVccHi();
        const U32 lo = GetVccLo();
        // InverseBallot picks the current lane's bit out of the 64-bit mask, so the answer is per
        // lane. With lo = 0b100 and hi = 0, lane 2 gets true and the other lanes false; Vccz then
        // turns each answer around.
        const U1 lane_bit = InverseBallot(PackUint2x32(CompositeConstruct(lo, hi)));
        return cond == IR::Condition::Vccz ? LogicalNot(lane_bit) : lane_bit;
    }
    // EXEC is read as one U1 and not as a mask, so no unpacking is needed and the zero test is a
    // plain negation.
    case IR::Condition::Execz:
        return LogicalNot(GetExec());
    case IR::Condition::Execnz:
        return GetExec();
    }
    // Reached for a value outside the enumeration; the switch has no default, so that a compiler
    // can point out a new condition without a case.
    UNREACHABLE();
}

U32 IREmitter::GetUserData(IR::ScalarReg reg) {
    // Catches a register number out of range here, where the caller is still on the stack, and not
    // in a later pass.
    ASSERT(static_cast<u32>(reg) < NUM_SCALAR_REGS);
    return Inst<U32>(Opcode::GetUserData, reg);
}

// U32 is the form in which the IR keeps a scalar register; the F32 version builds on this one, so
// there is a single opcode for the read.
template <>
U32 IREmitter::GetScalarReg(IR::ScalarReg reg) {
    ASSERT(static_cast<u32>(reg) < NUM_SCALAR_REGS);
    return Inst<U32>(Opcode::GetScalarRegister, reg);
}

template <>
F32 IREmitter::GetScalarReg(IR::ScalarReg reg) {
    // Reinterprets the bits and does not convert the number: a register holding 0x3F800000 reads
    // as 1.0f. This costs a second instruction after the register read.
    return BitCast<F32>(GetScalarReg<U32>(reg));
}

template <>
U32 IREmitter::GetVectorReg(IR::VectorReg reg) {
    ASSERT(static_cast<u32>(reg) < NUM_VECTOR_REGS);
    return Inst<U32>(Opcode::GetVectorRegister, reg);
}

template <>
F32 IREmitter::GetVectorReg(IR::VectorReg reg) {
    // Same convention as for scalar registers: read the raw bits, then bit cast.
    return BitCast<F32>(GetVectorReg<U32>(reg));
}

void IREmitter::SetScalarReg(IR::ScalarReg reg, const U32F32& value) {
    ASSERT(static_cast<u32>(reg) < NUM_SCALAR_REGS);
    // U32F32 can hold either type, so the type is looked up at run time. Storing a single type
    // means that a later read of the register always meets a U32, whichever type was written; 1.0f
    // goes in as 0x3F800000.
    const U32 stored = value.Type() == Type::F32 ? BitCast<U32>(F32{value}) : U32{value};
    Inst(Opcode::SetScalarRegister, reg, stored);
}

void IREmitter::SetVectorReg(IR::VectorReg reg, const U32F32& value) {
    ASSERT(static_cast<u32>(reg) < NUM_VECTOR_REGS);
    // The bit cast has to come before the register write because its result is the operand; it
    // mirrors the one in the F32 read.
    const U32 stored = value.Type() == Type::F32 ? BitCast<U32>(F32{value}) : U32{value};
    Inst(Opcode::SetVectorRegister, reg, stored);
}

// Virtual registers keep the value as it is, with no bit cast to U32, so the result is an untyped
// Value and the caller has to know what was stored.
Value IREmitter::GetVirtualReg(IR::VirtualReg reg) {
    return Inst(Opcode::GetVirtualRegister, reg);
}

void IREmitter::SetVirtualReg(IR::VirtualReg reg, const Value& value) {
    Inst(Opcode::SetVirtualRegister, reg, value);
}

U1 IREmitter::GetScc() {
    return Inst<U1>(Opcode::GetScc);
}

void IREmitter::SetScc(const U1& value) {
    Inst(Opcode::SetScc, value);
}

U1 IREmitter::GetExec() {
    return Inst<U1>(Opcode::GetExec);
}

void IREmitter::SetExec(const U1& value) {
    Inst(Opcode::SetExec, value);
}

// VCC has two views with opcodes of their own: a U1 here, and two U32 halves through GetVccLo and
// GetVccHi. Condition works on the halves.
U1 IREmitter::GetVcc() {
    return Inst<U1>(Opcode::GetVcc);
}

void IREmitter::SetVcc(const U1& value) {
    Inst(Opcode::SetVcc, value);
}

U32 IREmitter::GetVccLo() {
    return Inst<U32>(Opcode::GetVccLo);
}

U32 IREmitter::GetVccHi() {
    return Inst<U32>(Opcode::GetVccHi);
}

void IREmitter::SetVccLo(const U32& value) {
    Inst(Opcode::SetVccLo, value);
}

void IREmitter::SetVccHi(const U32& value) {
    Inst(Opcode::SetVccHi, value);
}

U32 IREmitter::GetM0() {
    return Inst<U32>(Opcode::GetM0);
}

void IREmitter::SetM0(const U32& value) {
    Inst(Opcode::SetM0, value);
}

// Component and index are plain numbers and become immediates, so both must be known while
// translating. The component is argument 1 and the index argument 2.
F32 IREmitter::GetAttribute(IR::Attribute attribute, u32 comp, u32 index) {
    return Inst<F32>(Opcode::GetAttribute, attribute, Imm32(comp), Imm32(index));
}

// The boolean and integer reads have no component operand, so the index is argument 1 here and not
// argument 2 as in GetAttribute.
U1 IREmitter::GetAttributeU1(IR::Attribute attribute, u32 index) {
    return Inst<U1>(Opcode::GetAttributeU1, attribute, Imm32(index));
}

U32 IREmitter::GetAttributeU32(IR::Attribute attribute, u32 index) {
    return Inst<U32>(Opcode::GetAttributeU32, attribute, Imm32(index));
}

// The value comes before the component, which makes the component argument 2 here but argument 1
// in GetAttribute; a pass that handles both must not mix them up.
void IREmitter::SetAttribute(IR::Attribute attribute, const F32& value, u32 comp) {
    Inst(Opcode::SetAttribute, attribute, value, Imm32(comp));
}

// A Patch value already stands for one scalar, so no component operand is needed.
F32 IREmitter::GetPatch(IR::Patch patch) {
    return Inst<F32>(Opcode::GetPatch, patch);
}

void IREmitter::SetPatch(IR::Patch patch, const F32& value) {
    Inst(Opcode::SetPatch, patch, value);
}

// The indices are IR values and not plain numbers as in GetAttribute, so they may be computed by
// the shader at run time.
F32 IREmitter::GetTessGenericAttribute(const U32& vertex_index, const U32& attr_index,
                                       const U32& comp_index) {
    return Inst<F32>(Opcode::GetTessGenericAttribute, vertex_index, attr_index, comp_index);
}

// The stored value is the first operand, and there is no vertex index to give, unlike in the
// matching read.
void IREmitter::SetTcsGenericAttribute(const F32& value, const U32& attr_index,
                                       const U32& comp_index) {
    Inst(Opcode::SetTcsGenericAttribute, value, attr_index, comp_index);
}

F32 IREmitter::ReadTcsGenericOuputAttribute(const U32& vertex_index, const U32& attr_index,
                                            const U32& comp_index) {
    return Inst<F32>(Opcode::ReadTcsGenericOuputAttribute, vertex_index, attr_index, comp_index);
}

// Takes no info word, because the flags of a ReadConst hold its flat buffer slot in bits 15:0.
U32 IREmitter::ReadConst(const Value& base, const U32& offset) {
    return Inst<U32>(Opcode::ReadConst, base, offset);
}

// The named fields of info take bits 0-23 of the flags. Bit 24, the descriptor source mark, and
// bits 63:48, the flat buffer slot, are therefore free for the helpers in flat_buffer_slot.h; a
// new field in BufferInstInfo must keep clear of bit 24.
U32 IREmitter::ReadConstBuffer(const Value& handle, const U32& index, BufferInstInfo info) {
    return Inst<U32>(Opcode::ReadConstBuffer, Flags{info}, handle, index);
}

U32 IREmitter::GetPcLo(const U32& value) {
    return Inst<U32>(Opcode::GetPcLo, value);
}

U64 IREmitter::Memtime() {
    return Inst<U64>(Opcode::Memtime);
}

U32 IREmitter::LaneId() {
    return Inst<U32>(Opcode::LaneId);
}

U32 IREmitter::WarpId() {
    return Inst<U32>(Opcode::WarpId);
}

U32 IREmitter::QuadBroadcast(const U32& value, const U32& index) {
    return Inst<U32>(Opcode::QuadBroadcast, value, index);
}

U32 IREmitter::Shuffle(const U32& value, const U32& index) {
    return Inst<U32>(Opcode::Shuffle, value, index);
}

U32 IREmitter::ShuffleXor(const U32& value, const U32& mask) {
    return Inst<U32>(Opcode::ShuffleXor, value, mask);
}

U32 IREmitter::ReadFirstLane(const U32& value) {
    return Inst<U32>(Opcode::ReadFirstLane, value);
}

U32 IREmitter::ReadLane(const U32& value, const U32& lane) {
    return Inst<U32>(Opcode::ReadLane, value, lane);
}

// Gives a new value and leaves the operand as it was, so the caller has to store the result
// wherever the changed lane is to be seen.
U32 IREmitter::WriteLane(const U32& value, const U32& write_value, const U32& lane) {
    return Inst<U32>(Opcode::WriteLane, value, write_value, lane);
}

// Gathers one boolean per lane into a 64-bit mask; InverseBallot goes the other way, from a mask
// to the lane's own boolean.
U64 IREmitter::Ballot(const U1& bit) {
    return Inst<U64>(Opcode::Ballot, bit);
}

U32 IREmitter::BallotFindLsb(const U64& mask) {
    return Inst<U32>(Opcode::BallotFindLsb, mask);
}

U1 IREmitter::InverseBallot(const U64& mask) {
    return Inst<U1>(Opcode::InverseBallot, mask);
}

U1 IREmitter::GroupAny(const U1& bit) {
    return Inst<U1>(Opcode::GroupAny, bit);
}

// The flag is passed as an immediate operand and not through the flags word, so it counts as
// argument 2.
U32 IREmitter::MaskedBitCount(const U32& a, const U32& b, bool flag) {
    return Inst<U32>(Opcode::MaskedBitCount32, a, b, Imm1(flag));
}

U32 IREmitter::DataAppend(const U32& address) {
    // EXEC is an operand of the append, read right here, so the instruction keeps the state of
    // this point even if EXEC is written later.
    const U1 exec = GetExec();
    return Inst<U32>(Opcode::DataAppend, address, exec);
}

U32 IREmitter::DataConsume(const U32& address) {
    // Captured for the same reason as in DataAppend.
    const U1 exec = GetExec();
    return Inst<U32>(Opcode::DataConsume, address, exec);
}

// The size picks the opcode and with it the result type, which is why an untyped Value is
// returned. Sizes other than 16, 32 and 64 are fatal.
Value IREmitter::LoadShared(int bit_size, bool /*is_signed*/, const U32& offset, bool is_gds) {
    // The memory is chosen by a flag and not by an opcode: 1 stands for GDS, 0 for the other case.
    // The shared atomics below use the same encoding, so code that reads these flags can treat
    // them alike.
    const Flags<u32> flags{is_gds ? 1u : 0u};
    switch (bit_size) {
    case 16:
        return Inst(Opcode::LoadSharedU16, flags, offset);
    case 32:
        return Inst(Opcode::LoadSharedU32, flags, offset);
    case 64:
        return Inst(Opcode::LoadSharedU64, flags, offset);
    default:
        UNREACHABLE_MSG("Invalid bit size {}", bit_size);
    }
}

// The parameters have the value before the offset, but the instruction takes the offset first, as
// the loads do. The value must already have the width given by bit_size; it is not converted here.
void IREmitter::WriteShared(int bit_size, const Value& value, const U32& offset, bool is_gds) {
    const Flags<u32> flags{is_gds ? 1u : 0u};
    switch (bit_size) {
    case 16:
        Inst(Opcode::WriteSharedU16, flags, offset, value);
        break;
    case 32:
        Inst(Opcode::WriteSharedU32, flags, offset, value);
        break;
    case 64:
        Inst(Opcode::WriteSharedU64, flags, offset, value);
        break;
    default:
        UNREACHABLE_MSG("Invalid bit size {}", bit_size);
    }
}

namespace {

// The 32- or 64-bit member of an atomic pair, by the data operand's type.
Opcode PickAtomicWidth(Type type, Opcode op32, Opcode op64, std::source_location loc) {
    switch (type) {
    case Type::U32:
        return op32;
    case Type::U64:
        return op64;
    default:
        // The type of the data was neither U32 nor U64, for example an F32; the location passed in
        // makes the message name the atomic's own method.
        ThrowInvalidType(type, loc);
    }
}

} // namespace

// The width follows the type of data: a U32 gives the 32-bit opcode and a U64 the 64-bit one. The
// location is taken in this body so that an invalid type is reported against this method.
U32U64 IREmitter::SharedAtomicIAdd(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op = PickAtomicWidth(data.Type(), Opcode::SharedAtomicIAdd32,
                                      Opcode::SharedAtomicIAdd64, std::source_location::current());
    return Inst<U32U64>(op, Flags<u32>{is_gds ? 1u : 0u}, address, data);
}

U32U64 IREmitter::SharedAtomicISub(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op = PickAtomicWidth(data.Type(), Opcode::SharedAtomicISub32,
                                      Opcode::SharedAtomicISub64, std::source_location::current());
    return Inst<U32U64>(op, Flags<u32>{is_gds ? 1u : 0u}, address, data);
}

U32U64 IREmitter::SharedAtomicIMin(const U32& address, const U32U64& data, bool is_signed,
                                   bool is_gds) {
    // The sign must be part of the opcode because the operand is just bits: of 0xFFFFFFFF and 1,
    // the signed minimum is 0xFFFFFFFF (-1) and the unsigned one is 1.
    const Opcode op =
        is_signed ? PickAtomicWidth(data.Type(), Opcode::SharedAtomicSMin32,
                                    Opcode::SharedAtomicSMin64, std::source_location::current())
                  : PickAtomicWidth(data.Type(), Opcode::SharedAtomicUMin32,
                                    Opcode::SharedAtomicUMin64, std::source_location::current());
    return Inst<U32U64>(op, Flags<u32>{is_gds ? 1u : 0u}, address, data);
}

U32U64 IREmitter::SharedAtomicIMax(const U32& address, const U32U64& data, bool is_signed,
                                   bool is_gds) {
    // Sign and width together choose one of four opcodes. Of 0xFFFFFFFF and 1, the signed maximum
    // is 1 and the unsigned one 0xFFFFFFFF.
    const Opcode op =
        is_signed ? PickAtomicWidth(data.Type(), Opcode::SharedAtomicSMax32,
                                    Opcode::SharedAtomicSMax64, std::source_location::current())
                  : PickAtomicWidth(data.Type(), Opcode::SharedAtomicUMax32,
                                    Opcode::SharedAtomicUMax64, std::source_location::current());
    return Inst<U32U64>(op, Flags<u32>{is_gds ? 1u : 0u}, address, data);
}

U32U64 IREmitter::SharedAtomicAnd(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op = PickAtomicWidth(data.Type(), Opcode::SharedAtomicAnd32,
                                      Opcode::SharedAtomicAnd64, std::source_location::current());
    return Inst<U32U64>(op, Flags<u32>{is_gds ? 1u : 0u}, address, data);
}

U32U64 IREmitter::SharedAtomicOr(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op = PickAtomicWidth(data.Type(), Opcode::SharedAtomicOr32,
                                      Opcode::SharedAtomicOr64, std::source_location::current());
    return Inst<U32U64>(op, Flags<u32>{is_gds ? 1u : 0u}, address, data);
}

U32U64 IREmitter::SharedAtomicXor(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op = PickAtomicWidth(data.Type(), Opcode::SharedAtomicXor32,
                                      Opcode::SharedAtomicXor64, std::source_location::current());
    return Inst<U32U64>(op, Flags<u32>{is_gds ? 1u : 0u}, address, data);
}

U32U64 IREmitter::SharedAtomicCmpSwap(const U32& address, const U32U64& a, const U32U64& b,
                                      bool is_gds) {
    // The first data operand alone decides the width, so the second must have the same type.
    const Opcode op =
        PickAtomicWidth(a.Type(), Opcode::SharedAtomicCmpSwap32, Opcode::SharedAtomicCmpSwap64,
                        std::source_location::current());
    return Inst<U32U64>(op, Flags<u32>{is_gds ? 1u : 0u}, address, a, b);
}

// There is no data operand whose type could give the width, so the caller names it as the template
// argument: SharedAtomicInc<U32> or SharedAtomicInc<U64>.
template <>
U32 IREmitter::SharedAtomicInc(const U32& address, bool is_gds) {
    return Inst<U32>(Opcode::SharedAtomicInc32, Flags<u32>{is_gds ? 1u : 0u}, address);
}

template <>
U64 IREmitter::SharedAtomicInc(const U32& address, bool is_gds) {
    return Inst<U64>(Opcode::SharedAtomicInc64, Flags<u32>{is_gds ? 1u : 0u}, address);
}

// Chosen by template argument, as for the increment.
template <>
U32 IREmitter::SharedAtomicDec(const U32& address, bool is_gds) {
    return Inst<U32>(Opcode::SharedAtomicDec32, Flags<u32>{is_gds ? 1u : 0u}, address);
}

template <>
U64 IREmitter::SharedAtomicDec(const U32& address, bool is_gds) {
    return Inst<U64>(Opcode::SharedAtomicDec64, Flags<u32>{is_gds ? 1u : 0u}, address);
}

// The result keeps its narrow type; a caller that needs 32 bits has to widen it, and decides there
// between sign and zero extension.
U8 IREmitter::LoadBufferU8(const Value& handle, const Value& address, BufferInstInfo info) {
    return Inst<U8>(Opcode::LoadBufferU8, Flags{info}, handle, address);
}

U16 IREmitter::LoadBufferU16(const Value& handle, const Value& address, BufferInstInfo info) {
    return Inst<U16>(Opcode::LoadBufferU16, Flags{info}, handle, address);
}

// The count selects an opcode of its own for one to four dwords, and the result is a scalar for 1
// and a vector otherwise, hence the untyped Value. A count of 0 or 5 is fatal.
Value IREmitter::LoadBufferU32(int num_dwords, const Value& handle, const Value& address,
                               BufferInstInfo info) {
    switch (num_dwords) {
    case 1:
        return Inst(Opcode::LoadBufferU32, Flags{info}, handle, address);
    case 2:
        return Inst(Opcode::LoadBufferU32x2, Flags{info}, handle, address);
    case 3:
        return Inst(Opcode::LoadBufferU32x3, Flags{info}, handle, address);
    case 4:
        return Inst(Opcode::LoadBufferU32x4, Flags{info}, handle, address);
    default:
        UNREACHABLE_MSG("Invalid number of dwords {}", num_dwords);
    }
}

U64 IREmitter::LoadBufferU64(const Value& handle, const Value& address, BufferInstInfo info) {
    return Inst<U64>(Opcode::LoadBufferU64, Flags{info}, handle, address);
}

// Has its own opcodes, so floats come out of the load as floats and need no bit cast afterwards.
Value IREmitter::LoadBufferF32(int num_dwords, const Value& handle, const Value& address,
                               BufferInstInfo info) {
    switch (num_dwords) {
    case 1:
        return Inst(Opcode::LoadBufferF32, Flags{info}, handle, address);
    case 2:
        return Inst(Opcode::LoadBufferF32x2, Flags{info}, handle, address);
    case 3:
        return Inst(Opcode::LoadBufferF32x3, Flags{info}, handle, address);
    case 4:
        return Inst(Opcode::LoadBufferF32x4, Flags{info}, handle, address);
    default:
        UNREACHABLE_MSG("Invalid number of dwords {}", num_dwords);
    }
}

// Takes no dword count: one opcode serves the formatted load, and the info word goes along in the
// flags as for the raw loads.
Value IREmitter::LoadBufferFormat(const Value& handle, const Value& address, BufferInstInfo info) {
    return Inst(Opcode::LoadBufferFormatF32, Flags{info}, handle, address);
}

void IREmitter::StoreBufferU8(const Value& handle, const Value& address, const U8& data,
                              BufferInstInfo info) {
    Inst(Opcode::StoreBufferU8, Flags{info}, handle, address, data);
}

void IREmitter::StoreBufferU16(const Value& handle, const Value& address, const U16& data,
                               BufferInstInfo info) {
    Inst(Opcode::StoreBufferU16, Flags{info}, handle, address, data);
}

// The data must have as many components as num_dwords says, a plain scalar for 1 and a vector for
// 2 to 4, because the count alone picks the opcode.
void IREmitter::StoreBufferU32(int num_dwords, const Value& handle, const Value& address,
                               const Value& data, BufferInstInfo info) {
    switch (num_dwords) {
    case 1:
        Inst(Opcode::StoreBufferU32, Flags{info}, handle, address, data);
        break;
    case 2:
        Inst(Opcode::StoreBufferU32x2, Flags{info}, handle, address, data);
        break;
    case 3:
        Inst(Opcode::StoreBufferU32x3, Flags{info}, handle, address, data);
        break;
    case 4:
        Inst(Opcode::StoreBufferU32x4, Flags{info}, handle, address, data);
        break;
    default:
        UNREACHABLE_MSG("Invalid number of dwords {}", num_dwords);
    }
}

void IREmitter::StoreBufferU64(const Value& handle, const Value& address, const U64& data,
                               BufferInstInfo info) {
    Inst(Opcode::StoreBufferU64, Flags{info}, handle, address, data);
}

// Mirrors LoadBufferF32, with the data as the last operand after handle and address.
void IREmitter::StoreBufferF32(int num_dwords, const Value& handle, const Value& address,
                               const Value& data, BufferInstInfo info) {
    switch (num_dwords) {
    case 1:
        Inst(Opcode::StoreBufferF32, Flags{info}, handle, address, data);
        break;
    case 2:
        Inst(Opcode::StoreBufferF32x2, Flags{info}, handle, address, data);
        break;
    case 3:
        Inst(Opcode::StoreBufferF32x3, Flags{info}, handle, address, data);
        break;
    case 4:
        Inst(Opcode::StoreBufferF32x4, Flags{info}, handle, address, data);
        break;
    default:
        UNREACHABLE_MSG("Invalid number of dwords {}", num_dwords);
    }
}

void IREmitter::StoreBufferFormat(const Value& handle, const Value& address, const Value& data,
                                  BufferInstInfo info) {
    Inst(Opcode::StoreBufferFormatF32, Flags{info}, handle, address, data);
}

// Handle and address come first, as in the loads, so code that rewrites buffer operands finds them
// at arguments 0 and 1 in loads, stores and atomics alike.
Value IREmitter::BufferAtomicIAdd(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    const Opcode op = PickAtomicWidth(value.Type(), Opcode::BufferAtomicIAdd32,
                                      Opcode::BufferAtomicIAdd64, std::source_location::current());
    return Inst(op, Flags{info}, handle, address, value);
}

// Emits a 32-bit opcode without looking at the value's type, so the value has to be 32 bits wide.
Value IREmitter::BufferAtomicISub(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    return Inst(Opcode::BufferAtomicISub32, Flags{info}, handle, address, value);
}

Value IREmitter::BufferAtomicIMin(const Value& handle, const Value& address, const Value& value,
                                  bool is_signed, BufferInstInfo info) {
    // Sign first, then width: a signed U64 operand ends at BufferAtomicSMin64. The result is the
    // untyped Value of whichever opcode was taken.
    const Opcode op =
        is_signed ? PickAtomicWidth(value.Type(), Opcode::BufferAtomicSMin32,
                                    Opcode::BufferAtomicSMin64, std::source_location::current())
                  : PickAtomicWidth(value.Type(), Opcode::BufferAtomicUMin32,
                                    Opcode::BufferAtomicUMin64, std::source_location::current());
    return Inst(op, Flags{info}, handle, address, value);
}

Value IREmitter::BufferAtomicIMax(const Value& handle, const Value& address, const Value& value,
                                  bool is_signed, BufferInstInfo info) {
    // Same two-step choice as for the minimum.
    const Opcode op =
        is_signed ? PickAtomicWidth(value.Type(), Opcode::BufferAtomicSMax32,
                                    Opcode::BufferAtomicSMax64, std::source_location::current())
                  : PickAtomicWidth(value.Type(), Opcode::BufferAtomicUMax32,
                                    Opcode::BufferAtomicUMax64, std::source_location::current());
    return Inst(op, Flags{info}, handle, address, value);
}

// A float minimum needs its own opcode, since comparing the bits as integers orders negative
// floats wrongly: -2.0f has a larger bit pattern than -1.0f.
Value IREmitter::BufferAtomicFMin(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    return Inst(Opcode::BufferAtomicFMin32, Flags{info}, handle, address, value);
}

Value IREmitter::BufferAtomicFMax(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    return Inst(Opcode::BufferAtomicFMax32, Flags{info}, handle, address, value);
}

// Unlike ImageAtomicInc, takes no value operand, so the instruction ends with the address.
Value IREmitter::BufferAtomicInc(const Value& handle, const Value& address, BufferInstInfo info) {
    return Inst(Opcode::BufferAtomicInc32, Flags{info}, handle, address);
}

Value IREmitter::BufferAtomicDec(const Value& handle, const Value& address, BufferInstInfo info) {
    return Inst(Opcode::BufferAtomicDec32, Flags{info}, handle, address);
}

Value IREmitter::BufferAtomicAnd(const Value& handle, const Value& address, const Value& value,
                                 BufferInstInfo info) {
    return Inst(Opcode::BufferAtomicAnd32, Flags{info}, handle, address, value);
}

Value IREmitter::BufferAtomicOr(const Value& handle, const Value& address, const Value& value,
                                BufferInstInfo info) {
    return Inst(Opcode::BufferAtomicOr32, Flags{info}, handle, address, value);
}

Value IREmitter::BufferAtomicXor(const Value& handle, const Value& address, const Value& value,
                                 BufferInstInfo info) {
    return Inst(Opcode::BufferAtomicXor32, Flags{info}, handle, address, value);
}

Value IREmitter::BufferAtomicSwap(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    return Inst(Opcode::BufferAtomicSwap32, Flags{info}, handle, address, value);
}

// The new value comes before the one to compare with; both are plain Values, so swapping them by
// mistake would go unnoticed by the compiler.
Value IREmitter::BufferAtomicCmpSwap(const Value& handle, const Value& address,
                                     const Value& value, const Value& cmp_value,
                                     BufferInstInfo info) {
    return Inst(Opcode::BufferAtomicCmpSwap32, Flags{info}, handle, address, value, cmp_value);
}

Value IREmitter::BufferAtomicFCmpSwap(const Value& handle, const Value& address,
                                      const Value& value, const Value& cmp_value,
                                      BufferInstInfo info) {
    return Inst(Opcode::BufferAtomicFCmpSwap32, Flags{info}, handle, address, value, cmp_value);
}

Value IREmitter::ImageHandle(const Value& first, const Value& second) {
    return Inst(Opcode::ImageHandle, first, second);
}

// Unlike the other sampling methods, takes separate handles for image and sampler and four address
// values without named roles such as bias or offset. Its flags are the info word, which the block
// dump prints.
Value IREmitter::ImageSampleRaw(const Value& image_handle, const Value& sampler_handle,
                                const Value& address1, const Value& address2,
                                const Value& address3, const Value& address4,
                                TextureInstInfo info) {
    return Inst(Opcode::ImageSampleRaw, Flags{info}, image_handle, sampler_handle, address1,
                address2, address3, address4);
}

// The opcode has a fixed operand list, so bias and offset have their places in every call; info
// has the bits has_bias and has_offset to go with them.
Value IREmitter::ImageSampleImplicitLod(const Value& handle, const Value& body, const F32& bias,
                                        const Value& offset, TextureInstInfo info) {
    return Inst(Opcode::ImageSampleImplicitLod, Flags{info}, handle, body, bias, offset);
}

Value IREmitter::ImageSampleExplicitLod(const Value& handle, const Value& body, const F32& lod,
                                        const Value& offset, TextureInstInfo info) {
    return Inst(Opcode::ImageSampleExplicitLod, Flags{info}, handle, body, lod, offset);
}

// The reference value goes in ahead of the bias, which moves bias and offset one place back
// compared with the plain sample: to arguments 3 and 4.
Value IREmitter::ImageSampleDrefImplicitLod(const Value& handle, const Value& body,
                                            const F32& dref, const F32& bias, const Value& offset,
                                            TextureInstInfo info) {
    return Inst(Opcode::ImageSampleDrefImplicitLod, Flags{info}, handle, body, dref, bias, offset);
}

Value IREmitter::ImageSampleDrefExplicitLod(const Value& handle, const Value& body,
                                            const F32& dref, const F32& lod, const Value& offset,
                                            TextureInstInfo info) {
    return Inst(Opcode::ImageSampleDrefExplicitLod, Flags{info}, handle, body, dref, lod, offset);
}

// No channel operand is needed, as info has a two-bit field for it, gather_comp, with values 0 to
// 3.
Value IREmitter::ImageGather(const Value& handle, const Value& coords, const Value& offset,
                             TextureInstInfo info) {
    return Inst(Opcode::ImageGather, Flags{info}, handle, coords, offset);
}

// Here the reference value comes last, after the offset, whereas the sampling methods put it
// before bias or LOD. Keeping offset at argument 2 matches the plain gather.
Value IREmitter::ImageGatherDref(const Value& handle, const Value& coords, const Value& offset,
                                 const F32& dref, TextureInstInfo info) {
    return Inst(Opcode::ImageGatherDref, Flags{info}, handle, coords, offset, dref);
}

// Whether to leave out the mip count is an operand and not a flag, so it is argument 2 of the
// instruction.
Value IREmitter::ImageQueryDimension(const Value& handle, const U32& lod, const U1& skip_mips,
                                     TextureInstInfo info) {
    return Inst(Opcode::ImageQueryDimensions, Flags{info}, handle, lod, skip_mips);
}

Value IREmitter::ImageQueryLod(const Value& handle, const Value& coords, TextureInstInfo info) {
    return Inst(Opcode::ImageQueryLod, Flags{info}, handle, coords);
}

// Both derivatives are separate operands, followed by the offset and the LOD clamp; swapping dx
// and dy compiles, since both are plain Values.
Value IREmitter::ImageGradient(const Value& handle, const Value& coords,
                               const Value& derivatives_dx, const Value& derivatives_dy,
                               const Value& offset, const F32& lod_clamp, TextureInstInfo info) {
    return Inst(Opcode::ImageGradient, Flags{info}, handle, coords, derivatives_dx, derivatives_dy,
                offset, lod_clamp);
}

Value IREmitter::ImageRead(const Value& handle, const Value& coords, const U32& lod,
                           const U32& multisampling, TextureInstInfo info) {
    return Inst(Opcode::ImageRead, Flags{info}, handle, coords, lod, multisampling);
}

// The first four operands match those of ImageRead and the color is added at the end, so handle,
// coordinates, LOD and multisampling sit at the same argument numbers in both.
void IREmitter::ImageWrite(const Value& handle, const Value& coords, const U32& lod,
                           const U32& multisampling, const Value& color, TextureInstInfo info) {
    Inst(Opcode::ImageWrite, Flags{info}, handle, coords, lod, multisampling, color);
}

// The image atomics from here on use 32-bit opcodes and do not look at the value's type, so the
// value must be 32 bits wide.
Value IREmitter::ImageAtomicIAdd(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Inst(Opcode::ImageAtomicIAdd32, Flags{info}, handle, coords, value);
}

Value IREmitter::ImageAtomicSMin(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Inst(Opcode::ImageAtomicSMin32, Flags{info}, handle, coords, value);
}

Value IREmitter::ImageAtomicUMin(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Inst(Opcode::ImageAtomicUMin32, Flags{info}, handle, coords, value);
}

// A choice between the two methods above for callers that carry the sign as a bool; it adds no
// opcode of its own.
Value IREmitter::ImageAtomicIMin(const Value& handle, const Value& coords, const Value& value,
                                 bool is_signed, TextureInstInfo info) {
    return is_signed ? ImageAtomicSMin(handle, coords, value, info)
                     : ImageAtomicUMin(handle, coords, value, info);
}

Value IREmitter::ImageAtomicSMax(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Inst(Opcode::ImageAtomicSMax32, Flags{info}, handle, coords, value);
}

Value IREmitter::ImageAtomicUMax(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Inst(Opcode::ImageAtomicUMax32, Flags{info}, handle, coords, value);
}

// Picks by sign for the same reason as the shared minimum: the operand's type does not tell signed
// from unsigned.
Value IREmitter::ImageAtomicIMax(const Value& handle, const Value& coords, const Value& value,
                                 bool is_signed, TextureInstInfo info) {
    return is_signed ? ImageAtomicSMax(handle, coords, value, info)
                     : ImageAtomicUMax(handle, coords, value, info);
}

Value IREmitter::ImageAtomicFMax(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Inst(Opcode::ImageAtomicFMax32, Flags{info}, handle, coords, value);
}

Value IREmitter::ImageAtomicFMin(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Inst(Opcode::ImageAtomicFMin32, Flags{info}, handle, coords, value);
}

// Has a value operand, unlike BufferAtomicInc, so the two cannot share code that goes by argument
// count.
Value IREmitter::ImageAtomicInc(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return Inst(Opcode::ImageAtomicInc32, Flags{info}, handle, coords, value);
}

Value IREmitter::ImageAtomicDec(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return Inst(Opcode::ImageAtomicDec32, Flags{info}, handle, coords, value);
}

Value IREmitter::ImageAtomicAnd(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return Inst(Opcode::ImageAtomicAnd32, Flags{info}, handle, coords, value);
}

Value IREmitter::ImageAtomicOr(const Value& handle, const Value& coords, const Value& value,
                               TextureInstInfo info) {
    return Inst(Opcode::ImageAtomicOr32, Flags{info}, handle, coords, value);
}

Value IREmitter::ImageAtomicXor(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return Inst(Opcode::ImageAtomicXor32, Flags{info}, handle, coords, value);
}

Value IREmitter::ImageAtomicExchange(const Value& handle, const Value& coords, const Value& value,
                                     TextureInstInfo info) {
    return Inst(Opcode::ImageAtomicExchange32, Flags{info}, handle, coords, value);
}

// Same order as the buffer version: first the value to store, then the one to compare with, as
// arguments 2 and 3.
Value IREmitter::ImageAtomicCmpSwap(const Value& handle, const Value& coords, const Value& value,
                                    const Value& cmp_value, TextureInstInfo info) {
    return Inst(Opcode::ImageAtomicCmpSwap32, Flags{info}, handle, coords, value, cmp_value);
}

} // namespace Shader::IR
