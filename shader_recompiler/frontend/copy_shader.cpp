/*
 * Works out from a copy shader's machine code which ring offset ends up in which exported
 * attribute component. One forward walk over the decoded instructions tracks constants in scalar
 * registers, uses them to give a loaded vector register its ring offset, and at an export ties
 * that offset to the target and component. Program order matters, since a load or export sees just
 * what came before it. The attribute count and ring step are derived after the walk.
 */
#include "shader_recompiler/frontend/copy_shader.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <utility>

#include "common/assert.h"
#include "shader_recompiler/frontend/decoder/decode.h"

namespace Shader {

namespace {

using Gcn::InstOperand;
using Gcn::OperandField;

// s_mov_b32 vcc_hi, <literal>: every copy shader starts with it.
constexpr u32 CopyShaderFirstWord = 0xbeeb03ff;
// Vector registers whose ring offset is followed.
constexpr u32 NumRingRegisters = 64;
constexpr u32 FirstParamTarget = static_cast<u32>(IR::Attribute::Param0);

// Values of scalar operand codes, indexed by the code (registers and the
// special registers below 128 alike); empty until the parser knows one.
using ScalarValues = std::array<std::optional<u32>, 256>;

// Bits of the inline float constants 0.5, -0.5, 1, -1, 2, -2, 4, -4, 1/(2 pi)
// (codes 240-248).
constexpr std::array<u32, 9> InlineFloatBits{0x3F000000, 0xBF000000, 0x3F800000,
                                              0xBF800000, 0x40000000, 0xC0000000,
                                              0x40800000, 0xC0800000, 0x3E22F983};

// The inline integers 1-64 (codes 129-192), the only shift and mask sources
// the parser accepts.
bool IsPositiveInlineInteger(const InstOperand& operand) {
    return operand.field == OperandField::IntPositive;
}

// What an S_MOV_B32 source holds: literals and inline constants by value, a
// register by its tracked value.
std::optional<u32> SourceValue(const InstOperand& operand, const ScalarValues& sgpr) {
    const u32 code = operand.code;
    // Must come before the range tests: a literal's code field holds the constant itself, so a
    // literal 5 would otherwise be read as register 5.
    if (operand.field == OperandField::Literal) {
        return code;
    }
    if (code < 128) {
        return sgpr[code];
    }
    if (code <= 192) {
        return code - 128; // 0 to 64
    }
    if (code <= 208) {
        // Code 193 gives -1 and 208 gives -16, kept as two's complement bits.
        return static_cast<u32>(192 - static_cast<s32>(code)); // -1 to -16
    }
    if (code >= 240 && code <= 248) {
        return InlineFloatBits[code - 240];
    }
    return std::nullopt;
}

// 0xFFF0 becomes 0xFFFFFFF0, so adding it to a tracked value wraps round and subtracts 16.
u32 SignExtend16(u64 simm) {
    return static_cast<u32>(static_cast<s32>(static_cast<s16>(simm)));
}

} // namespace

CopyShaderData ParseCopyShader(std::span<const u32> code) {
    ASSERT_MSG(!code.empty(), "copy shader code is empty");
    ASSERT_MSG(code[0] == CopyShaderFirstWord, "First instruction is not s_mov_b32 vcc_hi, #imm");

    ScalarValues sgpr{};
    std::array<std::optional<u32>, NumRingRegisters> ring{};
    u32 highest_target = static_cast<u32>(IR::Attribute::Position0);
    CopyShaderData data;

    Gcn::GcnCodeSlice slice{code};
    Gcn::GcnDecodeContext decoder;
    // The end of the span ends the walk, not S_ENDPGM, so the span should hold nothing but
    // instructions.
    while (!slice.atEnd()) {
        const Gcn::GcnInst inst = decoder.DecodeInstruction(slice);
        const u32 d = inst.dst[0].code;
        switch (inst.opcode) {
        case Gcn::Opcode::S_MOVK_I32:
            sgpr[d] = SignExtend16(inst.control.sopk.simm);
            break;
        case Gcn::Opcode::S_ADDK_I32:
            if (sgpr[d]) {
                *sgpr[d] += SignExtend16(inst.control.sopk.simm);
            }
            break;
        case Gcn::Opcode::S_MOV_B32:
            // A source with no known value empties the entry, so a later load based on it is fatal
            // instead of using an old value.
            sgpr[d] = SourceValue(inst.src[0], sgpr);
            break;
        case Gcn::Opcode::S_LSHL_B32:
        case Gcn::Opcode::S_BFM_B32: {
            ASSERT(IsPositiveInlineInteger(inst.src[0]) && IsPositiveInlineInteger(inst.src[1]));
            // Inline integer codes start at 128 for zero. With a = 4 and b = 8, S_LSHL_B32 gives
            // 0x400 and S_BFM_B32 gives 0xF00.
            const u32 a = inst.src[0].code - 128;
            const u32 b = inst.src[1].code - 128;
            // The hardware takes shift counts from their low five bits.
            sgpr[d] = inst.opcode == Gcn::Opcode::S_LSHL_B32 ? a << (b & 31)
                                                             : ((1u << (a & 31)) - 1) << (b & 31);
            break;
        }
        case Gcn::Opcode::BUFFER_LOAD_DWORD: {
            // The decoder puts a buffer instruction's data register in src[1], for loads too.
            const u32 r = inst.src[1].code;
            ASSERT_MSG(r < NumRingRegisters, "offsets array for geometry shaders is too short");
            u32 offset = static_cast<u32>(inst.control.mubuf.offset);
            // Any other soffset is looked up by its code. Inline constants have no entry in the
            // table, so they fail the assertion below.
            if (inst.src[3].field != OperandField::ConstZero) {
                const std::optional<u32> base = sgpr[inst.src[3].code];
                ASSERT(base.has_value());
                offset += *base;
            }
            ring[r] = offset;
            ++data.ring_dword_count;
            break;
        }
        case Gcn::Opcode::EXP: {
            const u32 target = static_cast<u32>(inst.control.exp.target);
            const u32 enable = static_cast<u32>(inst.control.exp.en);
            for (u32 l = 0; l < inst.src_count; ++l) {
                const u32 vgpr = inst.src[l].code;
                if (!((enable >> l) & 1) || vgpr >= NumRingRegisters || !ring[vgpr]) {
                    continue;
                }
                // Two exports of one ring offset leave the later one in the map.
                data.ring_attributes.insert_or_assign(
                    *ring[vgpr], std::pair{static_cast<IR::Attribute>(target), l});
            }
            highest_target = std::max(highest_target, target);
            break;
        }
        default:
            break;
        }
    }

    // Counts up to the highest parameter written, gaps included: exports to the first and third
    // give 3. With no parameter export the field keeps its default.
    if (highest_target >= FirstParamTarget) {
        data.num_attributes = highest_target - (FirstParamTarget - 1);
    }
    if (data.ring_attributes.size() >= 2) {
        const auto first = data.ring_attributes.begin();
        // Entries at 0 and 256 give a step of 4.
        data.ring_step = (std::next(first)->first - first->first) / 64;
    }
    return data;
}

} // namespace Shader
