// Value-computing methods of the emitter: arithmetic, logic, comparisons,
// conversions, composites, selection, bit casts and packing.
#include "shader_recompiler/ir/ir_emitter.h"

#include <array>
#include <string>
#include <string_view>

#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter_internal.h"

namespace Shader::IR {

using Detail::ThrowInvalidType;

namespace {

// The guest number formats that packing looks at; the names are the
// formats' own for the messages.
constexpr u32 NUMBER_FORMAT_UNORM = 0;
// These constants are plain u32 values, so the switches below cast the format to u32 first and
// then compare it with them.
constexpr u32 NUMBER_FORMAT_SNORM = 1;
constexpr u32 NUMBER_FORMAT_UINT = 4;
constexpr u32 NUMBER_FORMAT_SINT = 5;
constexpr u32 NUMBER_FORMAT_FLOAT = 7;

// The position in this table is the format's numeric value, so the order matters: entry 4 is
// "Uint" and entry 7 is "Float", in step with the constants above. Entry 8 is left empty to hold
// its place, because dropping it would shift "Srgb" and everything after it down by one.
constexpr std::array<std::string_view, 14> NUMBER_FORMAT_NAMES{
    "Unorm", "Snorm", "Uscaled", "Sscaled", "Uint",     "Sint",  "SnormNz",
    "Float", "",      "Srgb",    "Ubnorm",  "UbnormNz", "Ubint", "Unscaled",
};

// Turns a format into text for the error messages. Value 9 gives "Srgb", while 8 (an empty entry)
// and 20 (past the end) fall through and give "8" and "20".
std::string NumberFormatName(AmdGpu::NumberFormat format) {
    const u32 value = static_cast<u32>(format);
    // The size test has to come first, since it keeps the lookup to its right from indexing past
    // the table.
    if (value < NUMBER_FORMAT_NAMES.size() && !NUMBER_FORMAT_NAMES[value].empty()) {
        return std::string{NUMBER_FORMAT_NAMES[value]};
    }
    return std::to_string(value);
}

// The operand classes such as F32F64 admit more than one width, so the C++ signature alone does
// not stop an F32 from being paired with an F64. This compares the types the values really carry
// while the shader is being built.
void CheckSameType(const Value& a, const Value& b) {
    if (a.Type() != b.Type()) {
        UNREACHABLE_MSG("Mismatching types {} and {}", a.Type(), b.Type());
    }
}

// Comparing a with b and a with c is enough, because equality of both implies that b and c match
// too.
void CheckSameType(const Value& a, const Value& b, const Value& c) {
    if (a.Type() != b.Type() || a.Type() != c.Type()) {
        UNREACHABLE_MSG("Mismatching types {}, {}, and {}", a.Type(), b.Type(), c.Type());
    }
}

} // namespace

// The width rule as one expression: op32 for the first type, op64 for the
// second, anything else reported with the calling method's location.
#define PICK_WIDTH(value, type32, op32, type64, op64)                                              \
    [&] {                                                                                          \
        const Type picked_type = (value).Type();                                                   \
        if (picked_type == Type::type32) {                                                         \
            return Opcode::op32;                                                                   \
        }                                                                                          \
        if (picked_type == Type::type64) {                                                         \
            return Opcode::op64;                                                                   \
        }                                                                                          \
        ThrowInvalidType(picked_type, location);                                                   \
    }()

// The suffix is pasted onto the opcode name, so FP_WIDTH(a, FPAdd) yields Opcode::FPAdd32 for an
// F32 and Opcode::FPAdd64 for an F64. Both opcodes must exist for the code to compile. The
// expansion also reads a local variable named exactly "location", which each method using it has
// to declare beforehand.
#define FP_WIDTH(value, op) PICK_WIDTH(value, F32, op##32, F64, op##64)
// The integer counterpart, choosing between U32 and U64. Any other type, U1 included, ends in
// ThrowInvalidType.
#define INT_WIDTH(value, op) PICK_WIDTH(value, U32, op##32, U64, op##64)

// The pattern shared by the two-operand methods: check that the types agree, then let the first
// operand choose the opcode. The check cannot be left out, because the width pick looks at a alone
// and would give an F32 a with an F64 b the 32-bit opcode.
F32F64 IREmitter::FPAdd(const F32F64& a, const F32F64& b) {
    // Taken here and not inside the width macro, whose body is a lambda: there the recorded
    // function would be the lambda's call operator and not this method.
    const auto location = std::source_location::current();
    CheckSameType(a, b);
    return Inst<F32F64>(FP_WIDTH(a, FPAdd), a, b);
}

F32F64 IREmitter::FPSub(const F32F64& a, const F32F64& b) {
    const auto location = std::source_location::current();
    CheckSameType(a, b);
    // The opcode below is named directly instead of being picked by width, so this test stands in
    // for the macro's type check. Two F64 operands pass CheckSameType and are then reported here.
    if (a.Type() != Type::F32) {
        ThrowInvalidType(a.Type(), location);
    }
    return Inst<F32F64>(Opcode::FPSub32, a, b);
}

F32F64 IREmitter::FPMul(const F32F64& a, const F32F64& b) {
    const auto location = std::source_location::current();
    CheckSameType(a, b);
    return Inst<F32F64>(FP_WIDTH(a, FPMul), a, b);
}

F32F64 IREmitter::FPDiv(const F32F64& a, const F32F64& b) {
    const auto location = std::source_location::current();
    CheckSameType(a, b);
    return Inst<F32F64>(FP_WIDTH(a, FPDiv), a, b);
}

// All three operands must share one width, and their order is kept in the instruction.
F32F64 IREmitter::FPFma(const F32F64& a, const F32F64& b, const F32F64& c) {
    const auto location = std::source_location::current();
    CheckSameType(a, b, c);
    return Inst<F32F64>(FP_WIDTH(a, FPFma), a, b, c);
}

F32F64 IREmitter::FPMax(const F32F64& a, const F32F64& b) {
    const auto location = std::source_location::current();
    CheckSameType(a, b);
    return Inst<F32F64>(FP_WIDTH(a, FPMax), a, b);
}

F32F64 IREmitter::FPMin(const F32F64& a, const F32F64& b) {
    const auto location = std::source_location::current();
    CheckSameType(a, b);
    return Inst<F32F64>(FP_WIDTH(a, FPMin), a, b);
}

// The width comes from value, and the bounds must have the same type. The bounds are passed on as
// given, with no check here that min is below max, as they may not be known until the shader runs.
F32F64 IREmitter::FPClamp(const F32F64& value, const F32F64& min, const F32F64& max) {
    const auto location = std::source_location::current();
    CheckSameType(value, min, max);
    return Inst<F32F64>(FP_WIDTH(value, FPClamp), value, min, max);
}

F32F64 IREmitter::FPMinTri(const F32F64& a, const F32F64& b, const F32F64& c) {
    return Inst<F32F64>(Opcode::FPMinTri32, a, b, c);
}

F32F64 IREmitter::FPMaxTri(const F32F64& a, const F32F64& b, const F32F64& c) {
    return Inst<F32F64>(Opcode::FPMaxTri32, a, b, c);
}

F32F64 IREmitter::FPMedTri(const F32F64& a, const F32F64& b, const F32F64& c) {
    return Inst<F32F64>(Opcode::FPMedTri32, a, b, c);
}

// Generates one method per use for operations with a single operand, so no type comparison is
// needed. The result class is a separate parameter because it need not follow the operand:
// FPFrexpExp and FPIsNan still pick their opcode by the operand's width but hand back a U32 and a
// U1. The location expands at the place of use, so a reported line tells which generated method
// failed.
#define FP_UNARY(method, op, result)                                                              \
    result IREmitter::method(const F32F64& value) {                                               \
        const auto location = std::source_location::current();                                    \
        return Inst<result>(FP_WIDTH(value, op), value);                                           \
    }

FP_UNARY(FPAbs, FPAbs, F32F64)
FP_UNARY(FPNeg, FPNeg, F32F64)
FP_UNARY(FPRecip, FPRecip, F32F64)
FP_UNARY(FPRecipSqrt, FPRecipSqrt, F32F64)
FP_UNARY(FPSaturate, FPSaturate, F32F64)
FP_UNARY(FPRoundEven, FPRoundEven, F32F64)
FP_UNARY(FPFloor, FPFloor, F32F64)
FP_UNARY(FPCeil, FPCeil, F32F64)
FP_UNARY(FPTrunc, FPTrunc, F32F64)
FP_UNARY(FPFract, FPFract, F32F64)
FP_UNARY(FPFrexpSig, FPFrexpSig, F32F64)
FP_UNARY(FPFrexpExp, FPFrexpExp, U32)
FP_UNARY(FPIsNan, FPIsNan, U1)
FP_UNARY(FPIsInf, FPIsInf, U1)

#undef FP_UNARY

F32 IREmitter::FPSqrt(const F32& value) {
    // The parameter class F32 already fixes the width. That is why this method and the ones after
    // it, down to FPPow, name an opcode without a width suffix and do no type check of their own.
    return Inst<F32>(Opcode::FPSqrt, value);
}

F32 IREmitter::FPSin(const F32& value) {
    return Inst<F32>(Opcode::FPSin, value);
}

F32 IREmitter::FPCos(const F32& value) {
    return Inst<F32>(Opcode::FPCos, value);
}

F32 IREmitter::FPExp2(const F32& value) {
    return Inst<F32>(Opcode::FPExp2, value);
}

F32 IREmitter::FPLog2(const F32& value) {
    return Inst<F32>(Opcode::FPLog2, value);
}

F32 IREmitter::FPPow(const F32& x, const F32& y) {
    return Inst<F32>(Opcode::FPPow, x, y);
}

// The operands differ in kind on purpose: a float and an integer power of two. In the usual
// meaning of ldexp, a value of 1.5 with exponent 3 gives 12.0.
F32 IREmitter::FPLdexp(const F32& value, const U32& exponent) {
    return Inst<F32>(Opcode::FPLdexp, value, exponent);
}

// The class selector op is an IR value and not a C++ constant, so it can be the result of an
// earlier instruction as well as an immediate.
U1 IREmitter::FPCmpClass32(const F32& value, const U32& op) {
    return Inst<U1>(Opcode::FPCmpClass32, value, op);
}

F32 IREmitter::CubeFaceIndex(const Value& cube_coords) {
    return Inst<F32>(Opcode::CubeFaceIndex, cube_coords);
}

// Builds a comparison whose opcode depends on two choices: ordered or not, and the operand width.
// FPLessThan on F32 gives FPOrdLessThan32 or FPUnordLessThan32. The two differ when an operand is
// NaN: by the usual floating-point convention an ordered comparison is then false and an unordered
// one true, so negating a comparison also means switching this flag.
#define FP_COMPARE(method, name)                                                                  \
    U1 IREmitter::method(const F32F64& lhs, const F32F64& rhs, bool ordered) {                    \
        const auto location = std::source_location::current();                                    \
        CheckSameType(lhs, rhs);                                                                  \
        const Opcode op = ordered ? FP_WIDTH(lhs, FPOrd##name) : FP_WIDTH(lhs, FPUnord##name);    \
        return Inst<U1>(op, lhs, rhs);                                                            \
    }

// The second argument is pasted between the FPOrd or FPUnord prefix and the width suffix, so it
// has to match the opcode's spelling exactly.
FP_COMPARE(FPEqual, Equal)
FP_COMPARE(FPNotEqual, NotEqual)
FP_COMPARE(FPLessThan, LessThan)
FP_COMPARE(FPGreaterThan, GreaterThan)
FP_COMPARE(FPLessThanEqual, LessThanEqual)
FP_COMPARE(FPGreaterThanEqual, GreaterThanEqual)

#undef FP_COMPARE

#define INT_BINARY(method, op)                                                                    \
    U32U64 IREmitter::method(const U32U64& a, const U32U64& b) {                                  \
        const auto location = std::source_location::current();                                    \
        CheckSameType(a, b);                                                                      \
        return Inst<U32U64>(INT_WIDTH(a, op), a, b);                                               \
    }

INT_BINARY(IAdd, IAdd)
INT_BINARY(ISub, ISub)
INT_BINARY(IMul, IMul)
INT_BINARY(BitwiseAnd, BitwiseAnd)
INT_BINARY(BitwiseOr, BitwiseOr)
INT_BINARY(BitwiseXor, BitwiseXor)

#undef INT_BINARY

Value IREmitter::IAddCarry(const U32& a, const U32& b) {
    const auto location = std::source_location::current();
    CheckSameType(a, b);
    if (a.Type() != Type::U32) {
        ThrowInvalidType(a.Type(), location);
    }
    // Inst is called without a result class here, so the result stays a plain Value, unlike the
    // sum returned by IAdd.
    return Inst(Opcode::IAddCarry32, a, b);
}

U32U64 IREmitter::INeg(const U32U64& value) {
    const auto location = std::source_location::current();
    return Inst<U32U64>(INT_WIDTH(value, INeg), value);
}

U32U64 IREmitter::BitwiseNot(const U32U64& value) {
    const auto location = std::source_location::current();
    return Inst<U32U64>(INT_WIDTH(value, BitwiseNot), value);
}

// The operand may be 64 bits wide but the count is at most 64, so the result is a U32 for both
// widths. The two bit searches below return a U32 for the same reason, as a bit position is at
// most 63.
U32 IREmitter::BitCount(const U32U64& value) {
    const auto location = std::source_location::current();
    return Inst<U32>(INT_WIDTH(value, BitCount), value);
}

U32 IREmitter::FindUMsb(const U32U64& value) {
    const auto location = std::source_location::current();
    return Inst<U32>(INT_WIDTH(value, FindUMsb), value);
}

U32 IREmitter::FindILsb(const U32U64& value) {
    const auto location = std::source_location::current();
    return Inst<U32>(INT_WIDTH(value, FindILsb), value);
}

// The base chooses the opcode width and insert has to match it. The offset and count are U32 even
// when the base is a U64, so they take no part in the type check.
U32U64 IREmitter::BitFieldInsert(const U32U64& base, const U32U64& insert, const U32& offset,
                                 const U32& count) {
    const auto location = std::source_location::current();
    CheckSameType(base, insert);
    return Inst<U32U64>(INT_WIDTH(base, BitFieldInsert), base, insert, offset, count);
}

namespace {

// An immediate shift amount of zero leaves the base as it is.
bool IsZeroShift(const U32& shift) {
    // IsImmediate has to be asked first, since RawU32 reads a literal and a shift computed by an
    // instruction has none yet. Such a shift counts as non-zero here even if it turns out to be 0
    // when the shader runs, and the shift instruction is then emitted.
    return shift.IsImmediate() && shift.RawU32() == 0;
}

} // namespace

// With an immediate shift of zero no instruction is created and the caller gets base itself back.
// Callers, here and in the two right shifts, must therefore not take the result for a newly
// emitted instruction.
U32U64 IREmitter::ShiftLeftLogical(const U32U64& base, const U32& shift) {
    const auto location = std::source_location::current();
    if (IsZeroShift(shift)) {
        return base;
    }
    return Inst<U32U64>(INT_WIDTH(base, ShiftLeftLogical), base, shift);
}

// Vacated high bits are filled with zeros: 0x80000000 shifted right by 4 gives 0x08000000.
U32U64 IREmitter::ShiftRightLogical(const U32U64& base, const U32& shift) {
    const auto location = std::source_location::current();
    if (IsZeroShift(shift)) {
        return base;
    }
    return Inst<U32U64>(INT_WIDTH(base, ShiftRightLogical), base, shift);
}

// Vacated high bits are filled with copies of the sign bit, so 0x80000000 shifted right by 4 gives
// 0xF8000000. The IR has no signed integer class in use here, which is why the choice of method
// carries the signedness.
U32U64 IREmitter::ShiftRightArithmetic(const U32U64& base, const U32& shift) {
    const auto location = std::source_location::current();
    if (IsZeroShift(shift)) {
        return base;
    }
    return Inst<U32U64>(INT_WIDTH(base, ShiftRightArithmetic), base, shift);
}

U32 IREmitter::IAbs(const U32& value) {
    return Inst<U32>(Opcode::IAbs32, value);
}

// The low 32 bits of a product are the same for both interpretations, but the high half is not,
// hence the flag. For 0xFFFFFFFF times 2 the unsigned high half is 1, while the signed product is
// -2 and its high half is 0xFFFFFFFF.
U32 IREmitter::IMulHi(const U32& a, const U32& b, bool is_signed) {
    return Inst<U32>(is_signed ? Opcode::SMulHi : Opcode::UMulHi, a, b);
}

// The flag decides how the same bits are read: 0xFFFFFFFE divided by 2 is 0x7FFFFFFF unsigned, but
// -1 (0xFFFFFFFF) signed. The divisor is passed on like any other operand, with no test for zero
// here.
U32 IREmitter::IDiv(const U32& a, const U32& b, bool is_signed) {
    return Inst<U32>(is_signed ? Opcode::SDiv32 : Opcode::UDiv32, a, b);
}

U32 IREmitter::IMod(const U32& a, const U32& b, bool is_signed) {
    return Inst<U32>(is_signed ? Opcode::SMod32 : Opcode::UMod32, a, b);
}

// The flag decides what fills the bits above the extracted field. Taking 4 bits at offset 4 from
// 0xF0 gives 0xF unsigned; signed, the field's top bit is extended and the result is 0xFFFFFFFF.
U32 IREmitter::BitFieldExtract(const U32& base, const U32& offset, const U32& count,
                               bool is_signed) {
    return Inst<U32>(is_signed ? Opcode::BitFieldSExtract : Opcode::BitFieldUExtract, base, offset,
                     count);
}

U32 IREmitter::BitReverse(const U32& value) {
    return Inst<U32>(Opcode::BitReverse32, value);
}

// Takes a U32 alone, whereas FindUMsb above also accepts a U64.
U32 IREmitter::FindSMsb(const U32& value) {
    return Inst<U32>(Opcode::FindSMsb32, value);
}

U32 IREmitter::SMin(const U32& a, const U32& b) {
    return Inst<U32>(Opcode::SMin32, a, b);
}

U32 IREmitter::UMin(const U32& a, const U32& b) {
    return Inst<U32>(Opcode::UMin32, a, b);
}

// The flag is a C++ bool, so the choice is made while the IR is being built and a single
// instruction is emitted. For 0xFFFFFFFF and 1, the signed minimum is 0xFFFFFFFF (-1) and the
// unsigned one is 1.
U32 IREmitter::IMin(const U32& a, const U32& b, bool is_signed) {
    return is_signed ? SMin(a, b) : UMin(a, b);
}

U32 IREmitter::SMax(const U32& a, const U32& b) {
    return Inst<U32>(Opcode::SMax32, a, b);
}

U32 IREmitter::UMax(const U32& a, const U32& b) {
    return Inst<U32>(Opcode::UMax32, a, b);
}

// Mirror of IMin: for 0xFFFFFFFF and 1 the signed maximum is 1 and the unsigned one is 0xFFFFFFFF.
U32 IREmitter::IMax(const U32& a, const U32& b, bool is_signed) {
    return is_signed ? SMax(a, b) : UMax(a, b);
}

// Emits one three-operand instruction and does not chain two calls of IMin, so later stages see
// the operation as a whole.
U32 IREmitter::IMinTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    return Inst<U32>(is_signed ? Opcode::SMinTri32 : Opcode::UMinTri32, a, b, c);
}

U32 IREmitter::IMaxTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    return Inst<U32>(is_signed ? Opcode::SMaxTri32 : Opcode::UMaxTri32, a, b, c);
}

// Signedness changes which operand lies in the middle. For 0xFFFFFFFF, 0 and 5 the signed order is
// -1, 0, 5 and the median is 0; the unsigned order is 0, 5, 0xFFFFFFFF and the median is 5.
U32 IREmitter::IMedTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    return Inst<U32>(is_signed ? Opcode::SMedTri32 : Opcode::UMedTri32, a, b, c);
}

// Signed and unsigned clamps have no common method with a flag, unlike IMin and IMax, so the
// caller picks one by name.
U32 IREmitter::SClamp(const U32& value, const U32& min, const U32& max) {
    return Inst<U32>(Opcode::SClamp32, value, min, max);
}

U32 IREmitter::UClamp(const U32& value, const U32& min, const U32& max) {
    return Inst<U32>(Opcode::UClamp32, value, min, max);
}

// Pastes S or U in front of the name and then the width behind it, so ILessThan on U64 operands
// becomes SLessThan64 or ULessThan64. The conditional runs just the width pick of the chosen side.
// The flag matters once a top bit is set: 0xFFFFFFFF is less than 1 when signed, but not when
// unsigned.
#define INT_COMPARE_SIGNED(method, name)                                                          \
    U1 IREmitter::method(const U32U64& lhs, const U32U64& rhs, bool is_signed) {                  \
        const auto location = std::source_location::current();                                    \
        CheckSameType(lhs, rhs);                                                                  \
        const Opcode op = is_signed ? INT_WIDTH(lhs, S##name) : INT_WIDTH(lhs, U##name);          \
        return Inst<U1>(op, lhs, rhs);                                                            \
    }

INT_COMPARE_SIGNED(ILessThan, LessThan)
INT_COMPARE_SIGNED(ILessThanEqual, LessThanEqual)
INT_COMPARE_SIGNED(IGreaterThan, GreaterThan)
INT_COMPARE_SIGNED(IGreaterThanEqual, GreaterThanEqual)

#undef INT_COMPARE_SIGNED

U1 IREmitter::IEqual(const U32U64& lhs, const U32U64& rhs) {
    const auto location = std::source_location::current();
    CheckSameType(lhs, rhs);
    return Inst<U1>(INT_WIDTH(lhs, IEqual), lhs, rhs);
}

U1 IREmitter::INotEqual(const U32U64& lhs, const U32U64& rhs) {
    const auto location = std::source_location::current();
    CheckSameType(lhs, rhs);
    return Inst<U1>(INT_WIDTH(lhs, INotEqual), lhs, rhs);
}

// U1 values have their own logic opcodes. The Bitwise methods above accept U32 and U64 and would
// report a U1 as an invalid type.
U1 IREmitter::LogicalOr(const U1& a, const U1& b) {
    return Inst<U1>(Opcode::LogicalOr, a, b);
}

U1 IREmitter::LogicalAnd(const U1& a, const U1& b) {
    return Inst<U1>(Opcode::LogicalAnd, a, b);
}

U1 IREmitter::LogicalXor(const U1& a, const U1& b) {
    return Inst<U1>(Opcode::LogicalXor, a, b);
}

U1 IREmitter::LogicalNot(const U1& value) {
    return Inst<U1>(Opcode::LogicalNot, value);
}

// bitsize is the width of the integer result; the width of the float source is read from the value
// itself.
U32U64 IREmitter::ConvertFToS(size_t bitsize, const F32F64& value) {
    const auto location = std::source_location::current();
    if (bitsize != 32) {
        UNREACHABLE_MSG("Invalid destination bitsize {}", bitsize);
    }
    // The opcode names put the destination first and the source last, so an F64 input selects
    // ConvertS32F64, meaning from F64 to a signed 32-bit integer.
    return Inst<U32U64>(PICK_WIDTH(value, F32, ConvertS32F32, F64, ConvertS32F64), value);
}

U32U64 IREmitter::ConvertFToU(size_t bitsize, const F32F64& value) {
    const auto location = std::source_location::current();
    if (bitsize != 32) {
        UNREACHABLE_MSG("Invalid destination bitsize {}", bitsize);
    }
    // The unsigned conversion takes an F32 source alone, whereas ConvertFToS also accepts an F64.
    if (value.Type() != Type::F32) {
        ThrowInvalidType(value.Type(), location);
    }
    return Inst<U32U64>(Opcode::ConvertU32F32, value);
}

// Leaves all checks to the method it forwards to, so an error names ConvertFToS or ConvertFToU as
// the failing place. The accepted inputs depend on the flag: an F64 source works with is_signed
// set and is reported without it.
U32U64 IREmitter::ConvertFToI(size_t bitsize, bool is_signed, const F32F64& value) {
    return is_signed ? ConvertFToS(bitsize, value) : ConvertFToU(bitsize, value);
}

// The source width comes from the caller and is not compared with the value's type here, so
// src_bitsize has to describe the value truthfully. Both supported pairs start from 32 bits.
F32F64 IREmitter::ConvertSToF(size_t dest_bitsize, size_t src_bitsize, const Value& value) {
    if (dest_bitsize == 32 && src_bitsize == 32) {
        return Inst<F32F64>(Opcode::ConvertF32S32, value);
    }
    if (dest_bitsize == 64 && src_bitsize == 32) {
        return Inst<F32F64>(Opcode::ConvertF64S32, value);
    }
    UNREACHABLE_MSG("Invalid bit size combination dst={} src={}", dest_bitsize, src_bitsize);
}

// Accepts one pair more than the signed form: a 16-bit source going to a 32-bit float. A 16-bit
// source going to a 64-bit float is reported.
F32F64 IREmitter::ConvertUToF(size_t dest_bitsize, size_t src_bitsize, const Value& value) {
    if (dest_bitsize == 32 && src_bitsize == 16) {
        return Inst<F32F64>(Opcode::ConvertF32U16, value);
    }
    if (dest_bitsize == 32 && src_bitsize == 32) {
        return Inst<F32F64>(Opcode::ConvertF32U32, value);
    }
    if (dest_bitsize == 64 && src_bitsize == 32) {
        return Inst<F32F64>(Opcode::ConvertF64U32, value);
    }
    UNREACHABLE_MSG("Invalid bit size combination dst={} src={}", dest_bitsize, src_bitsize);
}

// Widens to 32 bits with sign extension. The U8 and U16 classes hold bare bits, and the opcode
// treats them as signed: the byte 0x80 becomes 0xFFFFFF80, while UConvert would give 0x00000080.
U32 IREmitter::SConvert(size_t result_bitsize, const U8U16U32U64& value) {
    const Type type = value.Type();
    if (result_bitsize == 32 && type == Type::U8) {
        return Inst<U32>(Opcode::ConvertS32S8, value);
    }
    if (result_bitsize == 32 && type == Type::U16) {
        return Inst<U32>(Opcode::ConvertS32S16, value);
    }
    UNREACHABLE_MSG("Signed Conversion from {} to {} bits", type, result_bitsize);
}

// In each supported pair one side is U32, so going from U8 to U64 takes two calls with a U32 in
// between. Asking for the width the value already has is reported and not treated as a no-op, so
// callers must test for that beforehand. Narrowing from U64 has no case here either.
U8U16U32U64 IREmitter::UConvert(size_t result_bitsize, const U8U16U32U64& value) {
    const Type type = value.Type();
    if (result_bitsize == 8 && type == Type::U32) {
        return Inst<U8U16U32U64>(Opcode::ConvertU8U32, value);
    }
    if (result_bitsize == 16 && type == Type::U32) {
        return Inst<U8U16U32U64>(Opcode::ConvertU16U32, value);
    }
    if (result_bitsize == 32 && type == Type::U8) {
        return Inst<U8U16U32U64>(Opcode::ConvertU32U8, value);
    }
    if (result_bitsize == 32 && type == Type::U16) {
        return Inst<U8U16U32U64>(Opcode::ConvertU32U16, value);
    }
    if (result_bitsize == 64 && type == Type::U32) {
        return Inst<U8U16U32U64>(Opcode::ConvertU64U32, value);
    }
    UNREACHABLE_MSG("Conversion from {} to {} bits", type, result_bitsize);
}

// F32 is one side of each supported pair, so F16 to F64 takes two steps through F32. As in
// UConvert, a request for the value's present width is reported.
F16F32F64 IREmitter::FPConvert(size_t result_bitsize, const F16F32F64& value) {
    const Type type = value.Type();
    if (result_bitsize == 16 && type == Type::F32) {
        return Inst<F16F32F64>(Opcode::ConvertF16F32, value);
    }
    if (result_bitsize == 32 && type == Type::F16) {
        return Inst<F16F32F64>(Opcode::ConvertF32F16, value);
    }
    if (result_bitsize == 32 && type == Type::F64) {
        return Inst<F16F32F64>(Opcode::ConvertF32F64, value);
    }
    if (result_bitsize == 64 && type == Type::F32) {
        return Inst<F16F32F64>(Opcode::ConvertF64F32, value);
    }
    UNREACHABLE_MSG("Conversion from {} to {} bits", type, result_bitsize);
}

// The element type of e1 selects the opcode, which is safe to do after the check that e2 matches
// it. Besides scalars this overload takes two two-element vectors, using the x2x2 opcodes and not
// the x4 ones. The three- and four-element overloads accept scalars alone.
Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2) {
    const auto location = std::source_location::current();
    CheckSameType(e1, e2);
    switch (e1.Type()) {
    case Type::U32:
        return Inst(Opcode::CompositeConstructU32x2, e1, e2);
    case Type::F32:
        return Inst(Opcode::CompositeConstructF32x2, e1, e2);
    case Type::U32x2:
        return Inst(Opcode::CompositeConstructU32x2x2, e1, e2);
    case Type::F32x2:
        return Inst(Opcode::CompositeConstructF32x2x2, e1, e2);
    default:
        ThrowInvalidType(e1.Type(), location);
    }
}

Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2, const Value& e3) {
    const auto location = std::source_location::current();
    CheckSameType(e1, e2, e3);
    switch (e1.Type()) {
    case Type::U32:
        return Inst(Opcode::CompositeConstructU32x3, e1, e2, e3);
    case Type::F32:
        return Inst(Opcode::CompositeConstructF32x3, e1, e2, e3);
    default:
        ThrowInvalidType(e1.Type(), location);
    }
}

Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2, const Value& e3,
                                    const Value& e4) {
    const auto location = std::source_location::current();
    // Written out in place because CheckSameType has overloads for two and three values. As there,
    // comparing each element with e1 covers all the pairs.
    if (e1.Type() != e2.Type() || e1.Type() != e3.Type() || e1.Type() != e4.Type()) {
        UNREACHABLE_MSG("Mismatching types {}, {}, {}, and {}", e1.Type(), e2.Type(), e3.Type(),
                        e4.Type());
    }
    switch (e1.Type()) {
    case Type::U32:
        return Inst(Opcode::CompositeConstructU32x4, e1, e2, e3, e4);
    case Type::F32:
        return Inst(Opcode::CompositeConstructF32x4, e1, e2, e3, e4);
    default:
        ThrowInvalidType(e1.Type(), location);
    }
}

// Serves callers that learn the number of components while translating. The size is examined
// before an element is read, so an empty span is reported without being indexed; a single element
// is reported too, as there is no one-element composite.
Value IREmitter::CompositeConstruct(std::span<const Value> elements) {
    switch (elements.size()) {
    case 2:
        return CompositeConstruct(elements[0], elements[1]);
    case 3:
        return CompositeConstruct(elements[0], elements[1], elements[2]);
    case 4:
        return CompositeConstruct(elements[0], elements[1], elements[2], elements[3]);
    default:
        UNREACHABLE_MSG("Composite construct with {} elements, only 2-4 are supported",
                        elements.size());
    }
}

Value IREmitter::CompositeExtract(const Value& vector, size_t element) {
    const auto location = std::source_location::current();
    // Shared tail of the cases below: it checks the index against the vector's length and stores
    // it in the instruction as an immediate. The index is therefore fixed when the IR is built and
    // cannot come from a shader value. Element 2 is accepted for a U32x3, but for an F32x2 the
    // test 2 >= 2 holds and it is reported.
    const auto extract = [&](Opcode op, size_t count) {
        if (element >= count) {
            UNREACHABLE_MSG("Out of bounds element {}", element);
        }
        return Inst(op, vector, Imm32(static_cast<u32>(element)));
    };
    // Each case pairs an opcode with its element count. The two must agree, since the count is the
    // sole bounds check made here.
    switch (vector.Type()) {
    case Type::U32x2:
        return extract(Opcode::CompositeExtractU32x2, 2);
    case Type::U32x3:
        return extract(Opcode::CompositeExtractU32x3, 3);
    case Type::U32x4:
        return extract(Opcode::CompositeExtractU32x4, 4);
    case Type::F32x2:
        return extract(Opcode::CompositeExtractF32x2, 2);
    case Type::F32x3:
        return extract(Opcode::CompositeExtractF32x3, 3);
    case Type::F32x4:
        return extract(Opcode::CompositeExtractF32x4, 4);
    default:
        ThrowInvalidType(vector.Type(), location);
    }
}

Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, size_t a, size_t b,
                                  size_t c, size_t d) {
    const auto location = std::source_location::current();
    CheckSameType(vector1, vector2);
    // Indices run over both inputs taken together: two vectors of four elements give positions 0
    // to 7. By the usual shuffle convention 0 to 3 name elements of vector1 and 4 to 7 those of
    // vector2, so 0, 1, 4, 5 joins the first halves. The indices are unsigned, so a negative
    // number passed by mistake turns into a huge one and is caught as well.
    constexpr size_t MAX_INDEX = 7;
    if (a > MAX_INDEX || b > MAX_INDEX || c > MAX_INDEX || d > MAX_INDEX) {
        UNREACHABLE_MSG("One or more out of bounds elements {}, {}, {}, {}", a, b, c, d);
    }
    const auto imm = [&](size_t index) { return Imm32(static_cast<u32>(index)); };
    // The limit of 7 fits four-element vectors, and these are the two types accepted. The type is
    // checked after the indices, so a call with both wrong reports the indices first.
    switch (vector1.Type()) {
    case Type::U32x4:
        return Inst(Opcode::CompositeShuffleU32x4, vector1, vector2, imm(a), imm(b), imm(c),
                    imm(d));
    case Type::F32x4:
        return Inst(Opcode::CompositeShuffleF32x4, vector1, vector2, imm(a), imm(b), imm(c),
                    imm(d));
    default:
        ThrowInvalidType(vector1.Type(), location);
    }
}

// Picks between two values that have both been computed already; it does not branch, so
// instructions behind the value not chosen are not skipped by it. The condition must be a U1, and
// vectors are reported as invalid.
Value IREmitter::Select(const U1& condition, const Value& true_value, const Value& false_value) {
    CheckSameType(true_value, false_value);
    switch (true_value.Type()) {
    case Type::U1:
        return Inst(Opcode::SelectU1, condition, true_value, false_value);
    case Type::U32:
        return Inst(Opcode::SelectU32, condition, true_value, false_value);
    case Type::U64:
        return Inst(Opcode::SelectU64, condition, true_value, false_value);
    case Type::F32:
        return Inst(Opcode::SelectF32, condition, true_value, false_value);
    default:
        UNREACHABLE_MSG("Invalid type {}", true_value.Type());
    }
}

// The template arguments name the destination first and then the source. The bits stay the same
// and are just given a new type, unlike in the Convert methods: 1.0 becomes 0x3F800000 here,
// whereas ConvertFToU would give 1.
template <>
U32 IREmitter::BitCast<U32, F32>(const F32& value) {
    return Inst<U32>(Opcode::BitCastU32F32, value);
}

template <>
F32 IREmitter::BitCast<F32, U32>(const U32& value) {
    return Inst<F32>(Opcode::BitCastF32U32, value);
}

// The 16-bit pair works the same way; the half float 1.0 is the bit pattern 0x3C00. Each
// combination needs its own specialization because the opcode is specific to the two types.
template <>
U16 IREmitter::BitCast<U16, F16>(const F16& value) {
    return Inst<U16>(Opcode::BitCastU16F16, value);
}

template <>
F16 IREmitter::BitCast<F16, U16>(const U16& value) {
    return Inst<F16>(Opcode::BitCastF16U16, value);
}

// The 64-bit side has a typed class, while the two-part side is a plain Value. The same holds for
// the three methods that follow.
U64 IREmitter::PackUint2x32(const Value& vector) {
    return Inst<U64>(Opcode::PackUint2x32, vector);
}

Value IREmitter::UnpackUint2x32(const U64& value) {
    return Inst(Opcode::UnpackUint2x32, value);
}

// Joins two 32-bit halves into the bit pattern of a double. It is not a numeric conversion; that
// is what FPConvert does.
F64 IREmitter::PackDouble2x32(const Value& vector) {
    return Inst<F64>(Opcode::PackDouble2x32, vector);
}

Value IREmitter::UnpackDouble2x32(const F64& value) {
    return Inst(Opcode::UnpackDouble2x32, value);
}

// The format decides how each of the two components is encoded in its 16 bits, while the result is
// a U32 in each case. Float maps to the half opcode, as 16 bits per component leave room for a
// half float. A format without a case, such as value 9, is reported by name as "Srgb".
U32 IREmitter::Pack2x16(AmdGpu::NumberFormat number_format, const Value& vector) {
    switch (static_cast<u32>(number_format)) {
    case NUMBER_FORMAT_UNORM:
        return Inst<U32>(Opcode::PackUnorm2x16, vector);
    case NUMBER_FORMAT_SNORM:
        return Inst<U32>(Opcode::PackSnorm2x16, vector);
    case NUMBER_FORMAT_UINT:
        return Inst<U32>(Opcode::PackUint2x16, vector);
    case NUMBER_FORMAT_SINT:
        return Inst<U32>(Opcode::PackSint2x16, vector);
    case NUMBER_FORMAT_FLOAT:
        return Inst<U32>(Opcode::PackHalf2x16, vector);
    default:
        UNREACHABLE_MSG("Unsupported 2x16 number format: {}", NumberFormatName(number_format));
    }
}

// Takes the same formats as Pack2x16. The two lists should be changed together, or a format could
// be written and not read back.
Value IREmitter::Unpack2x16(AmdGpu::NumberFormat number_format, const U32& value) {
    switch (static_cast<u32>(number_format)) {
    case NUMBER_FORMAT_UNORM:
        return Inst(Opcode::UnpackUnorm2x16, value);
    case NUMBER_FORMAT_SNORM:
        return Inst(Opcode::UnpackSnorm2x16, value);
    case NUMBER_FORMAT_UINT:
        return Inst(Opcode::UnpackUint2x16, value);
    case NUMBER_FORMAT_SINT:
        return Inst(Opcode::UnpackSint2x16, value);
    case NUMBER_FORMAT_FLOAT:
        return Inst(Opcode::UnpackHalf2x16, value);
    default:
        UNREACHABLE_MSG("Unsupported 2x16 number format: {}", NumberFormatName(number_format));
    }
}

// With 8 bits per component there is no case for Float, so it goes to the default branch and is
// reported, unlike in Pack2x16.
U32 IREmitter::Pack4x8(AmdGpu::NumberFormat number_format, const Value& vector) {
    switch (static_cast<u32>(number_format)) {
    case NUMBER_FORMAT_UNORM:
        return Inst<U32>(Opcode::PackUnorm4x8, vector);
    case NUMBER_FORMAT_SNORM:
        return Inst<U32>(Opcode::PackSnorm4x8, vector);
    case NUMBER_FORMAT_UINT:
        return Inst<U32>(Opcode::PackUint4x8, vector);
    case NUMBER_FORMAT_SINT:
        return Inst<U32>(Opcode::PackSint4x8, vector);
    default:
        UNREACHABLE_MSG("Unsupported 4x8 number format: {}", NumberFormatName(number_format));
    }
}

Value IREmitter::Unpack4x8(AmdGpu::NumberFormat number_format, const U32& value) {
    switch (static_cast<u32>(number_format)) {
    case NUMBER_FORMAT_UNORM:
        return Inst(Opcode::UnpackUnorm4x8, value);
    case NUMBER_FORMAT_SNORM:
        return Inst(Opcode::UnpackSnorm4x8, value);
    case NUMBER_FORMAT_UINT:
        return Inst(Opcode::UnpackUint4x8, value);
    case NUMBER_FORMAT_SINT:
        return Inst(Opcode::UnpackSint4x8, value);
    default:
        UNREACHABLE_MSG("Unsupported 4x8 number format: {}", NumberFormatName(number_format));
    }
}

// Float is the one format accepted. The opcode's "Ufloat" stands for small floats without a sign
// bit, so negative components have no representation in the packed word.
U32 IREmitter::Pack10_11_11(AmdGpu::NumberFormat number_format, const Value& vector) {
    switch (static_cast<u32>(number_format)) {
    case NUMBER_FORMAT_FLOAT:
        return Inst<U32>(Opcode::PackUfloat10_11_11, vector);
    default:
        UNREACHABLE_MSG("Unsupported 10_11_11 number format: {}", NumberFormatName(number_format));
    }
}

Value IREmitter::Unpack10_11_11(AmdGpu::NumberFormat number_format, const U32& value) {
    switch (static_cast<u32>(number_format)) {
    case NUMBER_FORMAT_FLOAT:
        return Inst(Opcode::UnpackUfloat10_11_11, value);
    default:
        UNREACHABLE_MSG("Unsupported 10_11_11 number format: {}", NumberFormatName(number_format));
    }
}

// The widths 2, 10, 10 and 10 add up to the 32 bits of the result. The accepted formats are those
// of Pack4x8, again without Float.
U32 IREmitter::Pack2_10_10_10(AmdGpu::NumberFormat number_format, const Value& vector) {
    switch (static_cast<u32>(number_format)) {
    case NUMBER_FORMAT_UNORM:
        return Inst<U32>(Opcode::PackUnorm2_10_10_10, vector);
    case NUMBER_FORMAT_SNORM:
        return Inst<U32>(Opcode::PackSnorm2_10_10_10, vector);
    case NUMBER_FORMAT_UINT:
        return Inst<U32>(Opcode::PackUint2_10_10_10, vector);
    case NUMBER_FORMAT_SINT:
        return Inst<U32>(Opcode::PackSint2_10_10_10, vector);
    default:
        UNREACHABLE_MSG("Unsupported 2_10_10_10 number format: {}",
                        NumberFormatName(number_format));
    }
}

// Returns a plain Value, as the other Unpack methods do, because the kind of component depends on
// the format passed in and cannot be expressed in the signature.
Value IREmitter::Unpack2_10_10_10(AmdGpu::NumberFormat number_format, const U32& value) {
    switch (static_cast<u32>(number_format)) {
    case NUMBER_FORMAT_UNORM:
        return Inst(Opcode::UnpackUnorm2_10_10_10, value);
    case NUMBER_FORMAT_SNORM:
        return Inst(Opcode::UnpackSnorm2_10_10_10, value);
    case NUMBER_FORMAT_UINT:
        return Inst(Opcode::UnpackUint2_10_10_10, value);
    case NUMBER_FORMAT_SINT:
        return Inst(Opcode::UnpackSint2_10_10_10, value);
    default:
        UNREACHABLE_MSG("Unsupported 2_10_10_10 number format: {}",
                        NumberFormatName(number_format));
    }
}

#undef INT_WIDTH
#undef FP_WIDTH
#undef PICK_WIDTH

} // namespace Shader::IR
