#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/types.h"
#include "shader_recompiler/frontend/decoder/opcodes.h"

namespace Shader::Gcn {

// The fixed high bits of an instruction's first dword.
enum class InstEncoding : u32 {
    VOP2 = 0x00000000u,
    VOPC = 0x7C000000u,
    VOP1 = 0x7E000000u,
    SOP2 = 0x80000000u,
    SOPK = 0xB0000000u,
    SOP1 = 0xBE800000u,
    SOPC = 0xBF000000u,
    SOPP = 0xBF800000u,
    SMRD = 0xC0000000u,
    VINTRP = 0xC8000000u,
    VOP3P = 0xCC000000u,
    VOP3 = 0xD0000000u,
    DS = 0xD8000000u,
    MUBUF = 0xE0000000u,
    MTBUF = 0xE8000000u,
    MIMG = 0xF0000000u,
    EXP = 0xF8000000u,
    ILLEGAL = 1u,
};

// Which translator family handles an instruction.
enum class InstCategory : u32 {
    Undefined = 0,
    ScalarALU = 1,
    ScalarMemory = 2,
    VectorALU = 3,
    VectorMemory = 4,
    FlowControl = 5,
    DataShare = 6,
    VectorInterpolation = 7,
    Export = 8,
    DebugProfile = 9,
};

// Value type of an operand.
enum class ScalarType : u32 {
    Undefined = 0,
    Any = 1,
    Uint16 = 2,
    Uint32 = 3,
    Uint64 = 4,
    Sint16 = 5,
    Sint32 = 6,
    Sint64 = 7,
    Float16 = 8,
    Float32 = 9,
    Float64 = 10,
};
using OperandType = ScalarType;

// What an operand names. The values are the GCN source-operand codes; register
// ranges and inline-integer ranges fold into one value each, the exact register
// or constant staying in the operand's code. Codes without a name stand for
// themselves. The second spelling of some values is the one the translator's
// operand readers use.
enum class OperandField : u32 {
    Sgpr = 0,
    VccLo = 106,
    VccHi = 107,
    M0 = 124,
    ExecLo = 126,
    ExecHi = 127,
    IntZero = 128,
    IntPositive = 129,
    IntNegative = 193,
    FloatHalf = 240,
    FloatNegHalf = 241,
    FloatOne = 242,
    FloatNegOne = 243,
    FloatTwo = 244,
    FloatNegTwo = 245,
    FloatFour = 246,
    FloatNegFour = 247,
    FloatInvTwoPi = 248,
    Sdwa = 249,
    Dpp = 250,
    VccZ = 251,
    ExecZ = 252,
    Scc = 253,
    LdsDirect = 254,
    Literal = 255,
    Vgpr = 256,
    Undefined = 0xFFFFFFFFu,

    ConstZero = IntZero,
    ConstIntPos = IntPositive,
    ConstIntNeg = IntNegative,
    ConstFloatPos0_5 = FloatHalf,
    ConstFloatNeg0_5 = FloatNegHalf,
    ConstFloatPos1_0 = FloatOne,
    ConstFloatNeg1_0 = FloatNegOne,
    ConstFloatPos2_0 = FloatTwo,
    ConstFloatNeg2_0 = FloatNegTwo,
    ConstFloatPos4_0 = FloatFour,
    ConstFloatNeg4_0 = FloatNegFour,
    ConstFloatInvTwoPi = FloatInvTwoPi,
    LiteralConst = Literal,
};

// Lane movement of a DPP dword.
enum class DppCtrl : u16 {
    DppQuadPerm = 0x000,
    DppRowShiftLeft = 0x101,
    DppRowShiftRight = 0x111,
    DppRowRotateRight = 0x121,
    DppRowMirror = 0x140,
    DppRowHalfMirror = 0x141,
};

struct DppControl {
    DppCtrl ctrl{};
    u16 value{};       // quad lane selectors, or the shift/rotate amount 1-15
    bool bound_ctrl{};
    u8 row_mask{};     // 4 bits
    u8 bank_mask{};    // 4 bits
};

// SDWA selections: 0-3 byte 0-3, 4-5 word 0-1, 6 dword; 7 = none.
inline constexpr u32 SdwaSelNone = 7;
// SDWA unused-destination modes are 0-2; 3 = none.
inline constexpr u32 SdwaDstUnusedNone = 3;

struct InstOperand {
    OperandField field = OperandField::Undefined;
    ScalarType type = ScalarType::Undefined;
    bool neg = false;
    bool neg_hi = false;
    bool abs = false;
    bool abs_hi = false; // for SDWA sources: sign-extend the selected part
    bool clamp = false;
    float multiplier = 0.0f; // output modifier; 0 = none
    bool op_sel = false;
    bool op_sel_hi = false;
    u32 sdwa_dst_unused = SdwaDstUnusedNone;
    u32 sdwa_sel = SdwaSelNone;
    std::optional<DppControl> dpp;
    u32 code = 0xFFFFFFFFu; // register number, raw code or literal value
};

// Per-encoding fields of the control word. Each view lays its encoding's bits
// over the instruction dwords as the decoder leaves them (the first dword in
// bits 0-31); the decoder rewrites some fields (see decode.cpp).
struct InstControlSOPK {
    u64 simm : 16;
    u64 : 48;
};
struct InstControlSOPP {
    u64 simm : 16;
    u64 : 48;
};
struct InstControlVOP3 {
    u64 : 8;
    u64 abs : 3;
    u64 clmp : 1;
    u64 op_sel : 4;
    u64 : 43;
    u64 omod : 2;
    u64 neg : 3;
};
struct InstControlVOP3P {
    u64 : 8;
    u64 neg_hi : 3;
    u64 op_sel : 3;
    u64 op_sel_hi_2 : 1;
    u64 clmp : 1;
    u64 : 43;
    u64 op_sel_hi : 2;
    u64 neg : 3;
};
struct InstControlSMRD {
    u64 offset : 8; // dwords when imm is set
    u64 imm : 1;
    u64 count : 5; // dwords loaded (S_LOAD_DWORD* and S_BUFFER_LOAD_DWORD*)
    u64 : 50;
};
struct InstControlDS {
    u64 offset0 : 8;
    u64 offset1 : 8;
    u64 : 1;
    u64 gds : 1;
    u64 dual : 1;     // two addresses (the *2 forms)
    u64 sign : 1;     // signed source type
    u64 relative : 1; // op number 212 and above
    u64 stride : 1;   // the ST64 forms
    u64 size : 4;     // data bytes; 0 when not a plain integer size
    u64 : 38;
};
struct InstControlVINTRP {
    u64 : 8;
    u64 chan : 2;
    u64 attr : 6;
    u64 : 48;
};
struct InstControlMUBUF {
    u64 offset : 12;
    u64 offen : 1;
    u64 idxen : 1;
    u64 glc : 1;
    u64 addr64 : 1;
    u64 lds : 1;
    u64 : 37;
    u64 slc : 1;
    u64 tfe : 1;
    u64 count : 3;   // components
    u64 size : 2;    // sub-dword size: 1 = 8-bit, 2 = 16-bit
    u64 dwords : 3;  // size in dwords
};
struct InstControlMTBUF {
    u64 offset : 12;
    u64 offen : 1;
    u64 idxen : 1;
    u64 glc : 1;
    u64 addr64 : 1;
    u64 : 3;
    u64 dfmt : 4;
    u64 nfmt : 3;
    u64 : 28;
    u64 slc : 1;
    u64 tfe : 1;
    u64 count : 3;
    u64 : 5;
};
struct InstControlMIMG {
    u64 : 8;
    u64 dmask : 4;
    u64 unrm : 1;
    u64 glc : 1;
    u64 da : 1;
    u64 r128 : 1;
    u64 tfe : 1;
    u64 lwe : 1;
    u64 : 7;
    u64 slc : 1;
    u64 mod : 8; // MimgModifier flags of the opcode
    u64 : 30;
};
struct InstControlEXP {
    u64 en : 4;
    u64 target : 6;
    u64 compr : 1;
    u64 done : 1;
    u64 vm : 1;
    u64 : 51;
};

union InstControl {
    u64 raw;
    InstControlSOPK sopk;
    InstControlSOPP sopp;
    InstControlVOP3 vop3;
    InstControlVOP3P vop3p;
    InstControlSMRD smrd;
    InstControlDS ds;
    InstControlVINTRP vintrp;
    InstControlMUBUF mubuf;
    InstControlMTBUF mtbuf;
    InstControlMIMG mimg;
    InstControlEXP exp;
};
static_assert(sizeof(InstControl) == 8);

// Sampling modifiers of a MIMG opcode, kept in the MIMG control word.
enum class MimgModifier : u8 {
    Lod = 1,
    Bias = 2,
    LodClamp = 4,
    Derivative = 8,
    CoarseDerivative = 16,
    LodZero = 32,
    Compare = 64,
    Offset = 128,
};

// One decoded machine instruction.
struct GcnInst {
    Opcode opcode{};
    InstEncoding encoding{};
    u32 inst_class{};
    InstCategory category{};
    InstControl control{};
    u32 length{}; // bytes, extra dwords included
    u32 src_count{};
    u32 dst_count{};
    std::array<InstOperand, 4> src{};
    std::array<InstOperand, 2> dst{};

    // Byte address of a SOPP branch's target for the branch at byte address pc.
    u32 BranchTarget(u32 pc) const;

    bool IsTerminateInstruction() const;
    bool IsUnconditionalBranch() const;
    bool IsFork() const;
    bool IsConditionalBranch() const;
    bool IsCmpx() const;
};

// Enumerator names for log messages ("VectorALU", "SOP2", "Float32"...); empty
// outside the enumeration.
std::string_view NameOf(InstCategory category);
std::string_view NameOf(InstEncoding encoding);
std::string_view NameOf(ScalarType type);
// The field's name, or its code as a number when the code has no name.
std::string NameOf(OperandField field);

} // namespace Shader::Gcn

template <>
struct fmt::formatter<Shader::Gcn::InstCategory> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::Gcn::InstCategory value, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::Gcn::NameOf(value), ctx);
    }
};

template <>
struct fmt::formatter<Shader::Gcn::InstEncoding> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::Gcn::InstEncoding value, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::Gcn::NameOf(value), ctx);
    }
};

template <>
struct fmt::formatter<Shader::Gcn::ScalarType> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::Gcn::ScalarType value, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::Gcn::NameOf(value), ctx);
    }
};

template <>
struct fmt::formatter<Shader::Gcn::OperandField> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::Gcn::OperandField value, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::Gcn::NameOf(value), ctx);
    }
};
