#pragma once

#include <bit>
#include <cstring>

#include "common/assert.h"
#include "common/types.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

class Inst;

/// Operand of every instruction: a type tag and an 8-byte payload whose
/// meaning depends on the tag (an instruction for Opaque, otherwise an
/// immediate, register, attribute, patch or text).
class Value {
public:
    Value() noexcept = default;
    explicit Value(IR::Inst* value) noexcept : type{Type::Opaque} {
        inst = value;
    }
    explicit Value(IR::ScalarReg reg) noexcept : type{Type::ScalarReg} {
        sreg = reg;
    }
    explicit Value(IR::VectorReg reg) noexcept : type{Type::VectorReg} {
        vreg = reg;
    }
    explicit Value(IR::VirtualReg reg) noexcept : type{Type::VirtualReg} {
        virt_reg = reg;
    }
    explicit Value(IR::Attribute value) noexcept : type{Type::Attribute} {
        attribute = value;
    }
    explicit Value(IR::Patch value) noexcept : type{Type::Patch} {
        patch = value;
    }
    explicit Value(bool value) noexcept : type{Type::U1} {
        imm_u1 = value;
    }
    explicit Value(u8 value) noexcept : type{Type::U8} {
        imm_u8 = value;
    }
    explicit Value(u16 value) noexcept : type{Type::U16} {
        imm_u16 = value;
    }
    explicit Value(u32 value) noexcept : type{Type::U32} {
        imm_u32 = value;
    }
    explicit Value(f32 value) noexcept : type{Type::F32} {
        imm_f32 = value;
    }
    explicit Value(u64 value) noexcept : type{Type::U64} {
        imm_u64 = value;
    }
    explicit Value(f64 value) noexcept : type{Type::F64} {
        imm_f64 = value;
    }
    /// The text must outlive every program that holds the value.
    explicit Value(const char* value) noexcept : type{Type::StringLiteral} {
        string_literal = value;
    }

    [[nodiscard]] bool IsEmpty() const noexcept {
        return type == Type::Void;
    }
    /// Everything that is not an instruction result counts as an immediate.
    [[nodiscard]] bool IsImmediate() const noexcept {
        return type != Type::Opaque;
    }
    [[nodiscard]] bool IsInst() const noexcept {
        return type == Type::Opaque;
    }
    [[nodiscard]] bool IsPhi() const noexcept;
    /// The tag, or the result type of the referenced instruction.
    [[nodiscard]] IR::Type Type() const noexcept;
    [[nodiscard]] IR::Type RawTag() const noexcept {
        return type;
    }

    [[nodiscard]] IR::Inst* Inst() const {
        ValidateAccess(Type::Opaque);
        return inst;
    }
    /// The instruction, or null when the value is not an instruction result.
    [[nodiscard]] IR::Inst* TryInstRecursive() const noexcept {
        return type == Type::Opaque ? inst : nullptr;
    }
    [[nodiscard]] IR::ScalarReg ScalarReg() const {
        ValidateAccess(Type::ScalarReg);
        return sreg;
    }
    [[nodiscard]] IR::VectorReg VectorReg() const {
        ValidateAccess(Type::VectorReg);
        return vreg;
    }
    [[nodiscard]] IR::VirtualReg VirtualReg() const {
        ValidateAccess(Type::VirtualReg);
        return virt_reg;
    }
    [[nodiscard]] IR::Attribute Attribute() const {
        ValidateAccess(Type::Attribute);
        return attribute;
    }
    [[nodiscard]] IR::Patch Patch() const {
        ValidateAccess(Type::Patch);
        return patch;
    }
    [[nodiscard]] bool U1() const {
        ValidateAccess(Type::U1);
        return imm_u1;
    }
    [[nodiscard]] u8 U8() const {
        ValidateAccess(Type::U8);
        return imm_u8;
    }
    [[nodiscard]] u16 U16() const {
        ValidateAccess(Type::U16);
        return imm_u16;
    }
    [[nodiscard]] u32 U32() const {
        ValidateAccess(Type::U32);
        return imm_u32;
    }
    [[nodiscard]] f32 F32() const {
        ValidateAccess(Type::F32);
        return imm_f32;
    }
    [[nodiscard]] u64 U64() const {
        ValidateAccess(Type::U64);
        return imm_u64;
    }
    [[nodiscard]] f64 F64() const {
        ValidateAccess(Type::F64);
        return imm_f64;
    }
    [[nodiscard]] const char* StringLiteral() const {
        ValidateAccess(Type::StringLiteral);
        return string_literal;
    }
    /// The payload's eight bytes, whatever the tag: with RawTag, all a value holds.
    [[nodiscard]] u64 RawPayload() const noexcept {
        return raw;
    }
    /// The value that RawTag and RawPayload read back.
    [[nodiscard]] static Value FromRaw(IR::Type tag, u64 payload) noexcept {
        Value value;
        value.type = tag;
        value.raw = payload;
        return value;
    }
    /// The payload's low 32 bits, whatever the tag (used by the shift shortcut).
    [[nodiscard]] u32 RawU32() const noexcept {
        return imm_u32;
    }

    [[nodiscard]] bool operator==(const Value& other) const;
    [[nodiscard]] bool operator!=(const Value& other) const {
        return !operator==(other);
    }

    /// 64-bit hash for value-numbering tables; fatal for kinds without one.
    [[nodiscard]] u64 Hash() const;

private:
    void ValidateAccess(IR::Type expected) const {
        // The message stays out of line so that every accessor inlines.
        if (type != expected) [[unlikely]] {
            FailAccess(expected);
        }
    }
    [[noreturn]] void FailAccess(IR::Type expected) const;

    IR::Type type{};
    union {
        IR::Inst* inst{};
        IR::ScalarReg sreg;
        IR::VectorReg vreg;
        IR::VirtualReg virt_reg;
        IR::Attribute attribute;
        IR::Patch patch;
        bool imm_u1;
        u8 imm_u8;
        u16 imm_u16;
        u32 imm_u32;
        f32 imm_f32;
        u64 imm_u64;
        f64 imm_f64;
        const char* string_literal;
        u64 raw;
    };
};
static_assert(sizeof(Value) == 16);
static_assert(std::is_trivially_copyable_v<Value>);

/// A value whose type is known to lie in the mask `type_`; construction from
/// a value of another type is fatal.
template <IR::Type type_>
class TypedValue : public Value {
public:
    TypedValue() = default;

    TypedValue(const Value& value) : Value(value) {
        ASSERT_MSG((value.Type() & type_) != IR::Type::Void, "Incompatible types {} and {}", type_,
                   value.Type());
    }

    explicit TypedValue(IR::Inst* inst) : TypedValue(Value(inst)) {}

    static constexpr IR::Type Mask() {
        return type_;
    }
};

using U1 = TypedValue<Type::U1>;
using U8 = TypedValue<Type::U8>;
using U16 = TypedValue<Type::U16>;
using U32 = TypedValue<Type::U32>;
using U64 = TypedValue<Type::U64>;
using F16 = TypedValue<Type::F16>;
using F32 = TypedValue<Type::F32>;
using F64 = TypedValue<Type::F64>;
using U32U64 = TypedValue<Type::U32 | Type::U64>;
using U8U16U32U64 = TypedValue<Type::U8 | Type::U16 | Type::U32 | Type::U64>;
using U32F32 = TypedValue<Type::U32 | Type::F32>;
using U64F64 = TypedValue<Type::U64 | Type::F64>;
using F32F64 = TypedValue<Type::F32 | Type::F64>;
using F16F32F64 = TypedValue<Type::F16 | Type::F32 | Type::F64>;

} // namespace Shader::IR

template <>
struct std::hash<Shader::IR::Value> {
    size_t operator()(const Shader::IR::Value& value) const {
        return static_cast<size_t>(value.Hash());
    }
};
