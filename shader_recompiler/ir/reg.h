#pragma once

#include <fmt/format.h>

#include "common/assert.h"
#include "common/types.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

// Guest register file: 104 scalar and 256 vector registers.
inline constexpr u32 NUM_SCALAR_REGS = 104;
inline constexpr u32 NUM_VECTOR_REGS = 256;

enum class ScalarReg : u32 {};
enum class VectorReg : u32 {};

/// A register of the translator's own, holding values of one IR type.
struct VirtualReg {
    u32 index;
    Type type;

    // Trivial, so that a value can hold it in its payload union.
    VirtualReg() = default;
    VirtualReg(u32 index_, Type type_) : index{index_}, type{type_} {
        // The type is what GetVirtualRegister reports; Opaque would leave it unknown.
        ASSERT(type_ != Type::Opaque);
    }

    friend constexpr bool operator==(const VirtualReg&, const VirtualReg&) = default;
};
static_assert(sizeof(VirtualReg) == 8);

/// Which register or variable an SSA definition belongs to. The kinds are the
/// start of each register's range in the flat numbering of a block's
/// definition table, so that kind + index is the slot for the fixed registers.
struct RegTag {
    enum Kind : u32 {
        Scalar = 0,
        Vector = 104,
        Scc = 360,
        Exec = 361,
        VccLo = 362,
        VccHi = 363,
        M0 = 364,
        NumFixed = 365,
        Goto = 366,
        Virtual = 367,
        None = 368,
    };

    u32 kind{None};
    u32 index{};
    Type type{}; // of a virtual register

    /// Flat slot in a block's definition table; only for kinds below NumFixed.
    constexpr u32 FlatIndex() const {
        return kind + index;
    }
    constexpr bool IsFixed() const {
        return kind < NumFixed;
    }
    friend constexpr bool operator==(const RegTag&, const RegTag&) = default;
};
static_assert(sizeof(RegTag) == 12);

/// Text of a tag: "SGPR{}", "VGPR{}", "SCC", "EXEC", "VCC_LO", "VCC_HI", "M0",
/// "GOTO{}" or "REG{}_{}".
std::string RegTagInfo(const RegTag& tag);

constexpr u32 RegIndex(ScalarReg reg) {
    return static_cast<u32>(reg);
}
constexpr u32 RegIndex(VectorReg reg) {
    return static_cast<u32>(reg);
}

// Register arithmetic must stay inside the guest register file.
inline ScalarReg operator+(ScalarReg reg, int num) {
    const s64 result = static_cast<s64>(static_cast<u32>(reg)) + num;
    if (result >= static_cast<s64>(NUM_SCALAR_REGS)) {
        UNREACHABLE_MSG("Overflow on register arithmetic");
    }
    if (result < 0) {
        UNREACHABLE_MSG("Underflow on register arithmetic");
    }
    return static_cast<ScalarReg>(result);
}

inline VectorReg operator+(VectorReg reg, int num) {
    const s64 result = static_cast<s64>(static_cast<u32>(reg)) + num;
    if (result >= static_cast<s64>(NUM_VECTOR_REGS)) {
        UNREACHABLE_MSG("Overflow on register arithmetic");
    }
    if (result < 0) {
        UNREACHABLE_MSG("Underflow on register arithmetic");
    }
    return static_cast<VectorReg>(result);
}

} // namespace Shader::IR

template <>
struct fmt::formatter<Shader::IR::ScalarReg> : fmt::formatter<u32> {
    template <typename FormatContext>
    auto format(Shader::IR::ScalarReg reg, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "SGPR{}", static_cast<u32>(reg));
    }
};

template <>
struct fmt::formatter<Shader::IR::VectorReg> : fmt::formatter<u32> {
    template <typename FormatContext>
    auto format(Shader::IR::VectorReg reg, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "VGPR{}", static_cast<u32>(reg));
    }
};

template <>
struct fmt::formatter<Shader::IR::VirtualReg> : fmt::formatter<u32> {
    template <typename FormatContext>
    auto format(const Shader::IR::VirtualReg& reg, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "REG{}_{}", reg.index, reg.type);
    }
};
