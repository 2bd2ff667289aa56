/*
 * Implements the checks, type lookup, equality and hashing of operands. Equality and hashing both
 * switch on the raw tag and read only the payload bytes that tag uses, so values that compare
 * equal and have a hash also hash alike. Instruction results count by identity, not by what they
 * compute.
 */
#include "shader_recompiler/ir/value.h"

#include <cstring>

#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::IR {

namespace {

constexpr u64 GOLDEN = 0x9e3779b9;

// The added constant keeps zero input from hashing to zero: Combine(0, 0) is 0x9e3779b9.
constexpr u64 Combine(u64 seed, u64 v) {
    return v ^ ((v << 12) + (v >> 4) + GOLDEN + seed);
}

} // namespace

void Value::FailAccess(IR::Type expected) const {
    ASSERT_MSG(false, "Reading a {} value as {}", type, expected);
    UNREACHABLE();
}

bool Value::IsPhi() const noexcept {
    return type == Type::Opaque && inst != nullptr && inst->GetOpcode() == Opcode::Phi;
}

IR::Type Value::Type() const noexcept {
    if (type == Type::Opaque) {
        // A null instruction reports Void, which shares no bit with a mask, so TypedValue rejects
        // it.
        return inst != nullptr ? inst->Type() : Type::Void;
    }
    return type;
}

bool Value::operator==(const Value& other) const {
    if (type != other.type) {
        return false;
    }
    switch (type) {
    case Type::Void:
        return true;
    case Type::Opaque:
        return inst == other.inst;
    case Type::Attribute:
    case Type::U64:
    case Type::F64:
        return imm_u64 == other.imm_u64;
    case Type::ScalarReg:
    case Type::VectorReg:
    case Type::U32:
    case Type::F32:
        // Floats compare by their bits: +0.0 and -0.0 differ.
        return imm_u32 == other.imm_u32;
    case Type::U1:
    case Type::U8:
        return imm_u8 == other.imm_u8;
    case Type::U16:
    case Type::F16:
        return imm_u16 == other.imm_u16;
    case Type::StringLiteral:
        return std::strcmp(string_literal, other.string_literal) == 0;
    default:
        break;
    }
    UNREACHABLE_MSG("Invalid type {}", type);
}

u64 Value::Hash() const {
    const u64 tag = static_cast<u64>(static_cast<s64>(static_cast<s32>(type)));
    // The tag seeds the payload hash, so U32 0 and F32 0.0 differ despite equal bits.
    const u64 h0 = Combine(0, tag);
    switch (type) {
    case Type::Void:
        return h0;
    case Type::Opaque:
        // The address is the hash, so it holds only while the instruction lives and may change
        // between runs.
        return reinterpret_cast<u64>(inst);
    case Type::ScalarReg:
    case Type::VectorReg:
    case Type::U32:
    case Type::F32:
        return Combine(h0, imm_u32);
    case Type::Attribute:
    case Type::U64:
    case Type::F64:
        return Combine(h0, imm_u64);
    case Type::U16:
    case Type::F16:
        return Combine(h0, imm_u16);
    case Type::U1:
    case Type::U8:
        return Combine(h0, imm_u8);
    default:
        break;
    }
    UNREACHABLE_MSG("Invalid type {}", type);
}

} // namespace Shader::IR
