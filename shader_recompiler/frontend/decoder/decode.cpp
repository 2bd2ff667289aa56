/*
 * Turns raw GCN machine code into instruction records. The first dword picks the encoding, that
 * encoding's decoder fills in the opcode and operands, a format table adds types and counts, and
 * for the four-byte encodings a trailing literal, SDWA or DPP dword is read last. The steps share
 * one record through m_inst and one message through m_error, so a context decodes one instruction
 * at a time. One entry point makes an error fatal, the other returns it. Several decoders rewrite
 * bits of the raw control word, so operands should be read from the operand fields, not from
 * there.
 */
#include "shader_recompiler/frontend/decoder/decode.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/frontend/decoder/format.h"

namespace Shader::Gcn {

namespace {

// The mask is built in 64 bits, so a count of 32 works as well. Bits(0x1234, 4, 8) is 0x23.
constexpr u32 Bits(u64 value, u32 first, u32 count) {
    return static_cast<u32>((value >> first) & ((u64{1} << count) - 1));
}

constexpr bool Bit(u64 value, u32 bit) {
    return ((value >> bit) & 1) != 0;
}

// Each encoding has its own range of opcode values, starting at its base. MapEncodingOp goes the
// other way, so both have to use the same bases.
Opcode Flat(u32 base, u32 op) {
    return static_cast<Opcode>(base + op);
}

// 8-bit scalar source rule (also used for the 9-bit rule below 256).
void SetScalar(InstOperand& operand, u32 code) {
    operand.field = GcnDecodeContext::GetOperandField(code);
    operand.code = code;
}

// Full 9-bit source rule: 256-511 are vector registers.
void SetSrc9(InstOperand& operand, u32 code) {
    // Code 261 becomes vector register 5. GetOperandField knows this range too but leaves the code
    // as it is, so the 256 has to be taken off here.
    if (code >= 256) {
        operand.field = OperandField::Vgpr;
        operand.code = code - 256;
    } else {
        SetScalar(operand, code);
    }
}

void SetVgpr(InstOperand& operand, u32 reg) {
    operand.field = OperandField::Vgpr;
    operand.code = reg;
}

// 7-bit scalar destinations: 0-103 registers, every other code stands for itself.
void SetSdst(InstOperand& operand, u32 code) {
    operand.field = code <= 103 ? OperandField::Sgpr : static_cast<OperandField>(code);
    operand.code = code;
}

// Output modifier codes 0-3 (VOP3 omod, SDWA bits 14-15).
float Multiplier(u32 omod) {
    // Code 0 means that there is no output modifier. Its 0.0 is a marker and not a factor to
    // multiply by.
    constexpr std::array<float, 4> multipliers{0.0f, 2.0f, 4.0f, 0.5f};
    return multipliers[omod & 3];
}

bool IsVop123(InstEncoding encoding) {
    return encoding == InstEncoding::VOP1 || encoding == InstEncoding::VOP2 ||
           encoding == InstEncoding::VOPC;
}

} // namespace

u32 GcnCodeSlice::at(std::size_t index) const {
    // The check comes before the read, so running out of code stops with a message and does not
    // touch memory past the slice.
    ASSERT_MSG(index < remaining(),
               "shader code ends inside an instruction (word {} needed, {} left)", index + 1,
               remaining());
    return cursor[index];
}

u32 GcnCodeSlice::readu32() {
    const u32 word = at(0);
    ++cursor;
    return word;
}

u64 GcnCodeSlice::readu64() {
    // The first dword in the stream is the low half. Both dwords are checked before the cursor
    // moves.
    const u64 low = at(0);
    const u64 high = at(1);
    cursor += 2;
    return low | (high << 32);
}

// Looks at the first dword only. 0xBEEB03FF matches the SOP1 prefix, but it would also pass the
// SOPK and SOP2 tests further down, which is why those come later.
InstEncoding GetInstructionEncoding(u32 d) {
    // The order matters: shorter prefixes would match the longer ones first.
    if ((d & 0xFF800000u) == 0xBE800000u) return InstEncoding::SOP1;
    if ((d & 0xFF800000u) == 0xBF000000u) return InstEncoding::SOPC;
    if ((d & 0xFF800000u) == 0xBF800000u) return InstEncoding::SOPP;
    if ((d & 0xFE000000u) == 0x7C000000u) return InstEncoding::VOPC;
    if ((d & 0xFE000000u) == 0x7E000000u) return InstEncoding::VOP1;
    if ((d & 0xFC000000u) == 0xE0000000u) return InstEncoding::MUBUF;
    if ((d & 0xFC000000u) == 0xC8000000u) return InstEncoding::VINTRP;
    if ((d & 0xFC000000u) == 0xCC000000u) return InstEncoding::VOP3P;
    if ((d & 0xF8000000u) == 0xC0000000u) return InstEncoding::SMRD;
    if ((d & 0xF0000000u) == 0xB0000000u) return InstEncoding::SOPK;
    if ((d & 0xC0000000u) == 0x80000000u) return InstEncoding::SOP2;
    // Takes whatever has the top bit clear, once VOPC and VOP1, which are in the same half, have
    // been picked out above.
    if ((d & 0x80000000u) == 0) return InstEncoding::VOP2;
    if ((d & 0xFC000000u) == 0xD0000000u) return InstEncoding::VOP3;
    if ((d & 0xFC000000u) == 0xD8000000u) return InstEncoding::DS;
    if ((d & 0xFC000000u) == 0xE8000000u) return InstEncoding::MTBUF;
    if ((d & 0xFC000000u) == 0xF0000000u) return InstEncoding::MIMG;
    if ((d & 0xFC000000u) == 0xF8000000u) return InstEncoding::EXP;
    return InstEncoding::ILLEGAL;
}

// These opcodes carry a literal dword although no operand code announces it. Literals named by an
// operand code are found by DecodeLiteralConstant itself.
bool HasAdditionalLiteral(InstEncoding encoding, Opcode opcode) {
    switch (encoding) {
    case InstEncoding::SOPK:
        return opcode == Opcode::S_SETREG_IMM32_B32;
    case InstEncoding::VOP2:
        return opcode == Opcode::V_MADMK_F32 || opcode == Opcode::V_MADAK_F32;
    default:
        return false;
    }
}

// Lists the opcodes whose VOP3 form has a second, scalar destination. DecodeInstructionVOP3 reads
// bits 8 to 14 as that register for them and as modifiers for the rest, so an opcode missing here
// would have its mask register taken for modifiers.
bool IsVop3BEncoding(Opcode opcode) {
    switch (opcode) {
    case Opcode::V_ADD_I32:
    case Opcode::V_SUB_I32:
    case Opcode::V_SUBREV_I32:
    case Opcode::V_ADDC_U32:
    case Opcode::V_SUBB_U32:
    case Opcode::V_SUBBREV_U32:
    case Opcode::V_DIV_SCALE_F32:
    case Opcode::V_DIV_SCALE_F64:
    case Opcode::V_MAD_U64_U32:
    case Opcode::V_MAD_I64_I32:
        return true;
    default:
        return false;
    }
}

// Bytes of the encoding alone; the literal, SDWA and DPP steps add 4 each to the instruction's
// length. Decode also uses this value to choose between the 32-bit and 64-bit paths.
u32 GcnDecodeContext::GetEncodingLength(InstEncoding encoding) {
    switch (encoding) {
    case InstEncoding::VOP2:
    case InstEncoding::VOPC:
    case InstEncoding::VOP1:
    case InstEncoding::SOP2:
    case InstEncoding::SOPK:
    case InstEncoding::SOP1:
    case InstEncoding::SOPC:
    case InstEncoding::SOPP:
    case InstEncoding::SMRD:
    case InstEncoding::VINTRP:
        return 4;
    case InstEncoding::VOP3P:
    case InstEncoding::VOP3:
    case InstEncoding::DS:
    case InstEncoding::MUBUF:
    case InstEncoding::MTBUF:
    case InstEncoding::MIMG:
    case InstEncoding::EXP:
        return 8;
    default:
        return 0;
    }
}

u32 GcnDecodeContext::GetOpMapOffset(InstEncoding encoding) {
    switch (encoding) {
    case InstEncoding::SOPK: return OpcodeBase::SOPK;
    case InstEncoding::SOP1: return OpcodeBase::SOP1;
    case InstEncoding::SOPC: return OpcodeBase::SOPC;
    case InstEncoding::SOPP: return OpcodeBase::SOPP;
    case InstEncoding::VOPC: return OpcodeBase::VOPC;
    case InstEncoding::VOP2: return OpcodeBase::VOP2;
    case InstEncoding::VOP1: return OpcodeBase::VOP1;
    case InstEncoding::VOP3: return OpcodeBase::VOP3;
    case InstEncoding::VINTRP: return OpcodeBase::VINTRP;
    case InstEncoding::SMRD: return OpcodeBase::SMRD;
    case InstEncoding::DS: return OpcodeBase::DS;
    case InstEncoding::MUBUF: return OpcodeBase::MUBUF;
    case InstEncoding::MTBUF: return OpcodeBase::MTBUF;
    case InstEncoding::MIMG: return OpcodeBase::MIMG;
    case InstEncoding::EXP: return OpcodeBase::EXP;
    case InstEncoding::VOP3P: return OpcodeBase::VOP3P;
    default: return 0;
    }
}

u32 GcnDecodeContext::MapEncodingOp(InstEncoding encoding, Opcode opcode) {
    const u32 flat = static_cast<u32>(opcode);
    if (encoding == InstEncoding::VOP3) {
        // The promoted forms keep the 32-bit encodings' flat values.
        for (const Vop3Promotion& range : Vop3Promotions) {
            // Finds the promoted range that holds the flat value and moves it back to VOP3
            // numbering. V_READLANE_B32 is op 1 in VOP2 but 257 in VOP3, and the format lookup for
            // a VOP3 instruction needs the 257.
            if (flat >= range.base && flat <= range.base + (range.last - range.first)) {
                return flat - range.base + range.first;
            }
        }
        return flat - OpcodeBase::VOP3;
    }
    return flat - GetOpMapOffset(encoding);
}

OperandField GcnDecodeContext::GetOperandField(u32 code) {
    if (code <= 103) return OperandField::Sgpr;
    if (code >= 129 && code <= 192) return OperandField::IntPositive;
    if (code >= 193 && code <= 208) return OperandField::IntNegative;
    if (code >= 256 && code <= 511) return OperandField::Vgpr;
    // Codes outside the ranges stand for themselves, because the enum's values are the hardware
    // codes. Code 128, the constant zero, lies between two ranges and takes this path.
    return static_cast<OperandField>(code);
}

u8 GcnDecodeContext::GetMimgModifier(u32 mimg_op) {
    // Built once from the opcode names: each suffix of a sampling opcode sets
    // its flag (ops 33-111; everything else has none).
    static const std::array<u8, 79> table = [] {
        std::array<u8, 79> result{};
        for (u32 op = 33; op <= 111; ++op) {
            std::string_view name = GetOpcodeName(static_cast<Opcode>(OpcodeBase::MIMG + op));
            for (std::string_view prefix : {"IMAGE_SAMPLE", "IMAGE_GATHER4"}) {
                if (name.starts_with(prefix)) {
                    name.remove_prefix(prefix.size());
                    u8 flags = 0;
                    // Walks the suffixes one token at a time and compares whole tokens, so CD or
                    // CL is not mistaken for C. IMAGE_SAMPLE_C_LZ_O leaves "_C_LZ_O", which sets
                    // Compare, LodZero and Offset. A token not listed adds no flag.
                    while (!name.empty()) {
                        name.remove_prefix(1); // '_'
                        const std::size_t next = name.find('_');
                        const std::string_view token = name.substr(0, next);
                        name = next == std::string_view::npos ? std::string_view{}
                                                              : name.substr(next);
                        if (token == "L") flags |= u8(MimgModifier::Lod);
                        else if (token == "B") flags |= u8(MimgModifier::Bias);
                        else if (token == "CL") flags |= u8(MimgModifier::LodClamp);
                        else if (token == "D") flags |= u8(MimgModifier::Derivative);
                        else if (token == "CD") flags |= u8(MimgModifier::CoarseDerivative);
                        else if (token == "LZ") flags |= u8(MimgModifier::LodZero);
                        else if (token == "C") flags |= u8(MimgModifier::Compare);
                        else if (token == "O") flags |= u8(MimgModifier::Offset);
                    }
                    result[op - 33] = flags;
                    break;
                }
            }
        }
        return result;
    }();
    // The table has 79 entries for ops 33 to 111, so the op has to be checked before it is turned
    // into an index.
    if (mimg_op < 33 || mimg_op > 111) {
        return 0;
    }
    return table[mimg_op - 33];
}

GcnInst GcnDecodeContext::DecodeInstruction(GcnCodeSlice& code) {
    GcnInst inst;
    DecodeInstruction(code, inst);
    return inst;
}

// The fatal entry point: an empty slice, an unknown encoding or an error left by Decode stops the
// program. On success the slice stands at the next instruction.
void GcnDecodeContext::DecodeInstruction(GcnCodeSlice& code, GcnInst& inst) {
    const u32 token = code.at(0);
    const InstEncoding encoding = GetInstructionEncoding(token);
    ASSERT_MSG(encoding != InstEncoding::ILLEGAL, "illegal encoding: {:#x}", token);
    Decode(encoding, code, inst);
    if (!m_error.empty()) {
        if (m_error_unreachable) {
            UNREACHABLE_MSG("{}", m_error);
        }
        ASSERT_MSG(false, "{}", m_error);
    }
}

// Reports the errors that it detects through the string and returns false. The caller's slice
// moves only on success, so after a failure it still points at the bad instruction, but inst may
// already be partly filled.
bool GcnDecodeContext::TryDecodeInstruction(GcnCodeSlice& code, GcnInst& inst, std::string& error) {
    if (code.atEnd()) {
        error = "no instruction: the code has ended";
        return false;
    }
    const u32 token = code.at(0);
    const InstEncoding encoding = GetInstructionEncoding(token);
    if (encoding == InstEncoding::ILLEGAL) {
        error = fmt::format("illegal encoding: {:#x}", token);
        return false;
    }
    // Decoded from a copy padded with zeros, so that an instruction cut off by
    // the end of the code is told, not read past it or asserted on.
    std::array<u32, MaxInstructionWords> words{};
    const std::size_t present = std::min(code.remaining(), words.size());
    std::copy_n(code.position(), present, words.begin());
    GcnCodeSlice copy{words.data(), words.data() + words.size()};
    Decode(encoding, copy, inst);
    if (!m_error.empty()) {
        error = m_error;
        return false;
    }
    const std::size_t used = static_cast<std::size_t>(copy.position() - words.data());
    // A VOP3 instruction with just its first dword left has present = 1 and used = 2, because its
    // second dword came from the padding. The decoded record is then meaningless and is reported
    // as cut off.
    if (used > present) {
        error = fmt::format("shader code ends inside an instruction (word {} needed, {} left)", used,
                            present);
        return false;
    }
    // The decode moved the copy's cursor, so the caller's slice is moved on here by the same
    // number of words.
    for (std::size_t i = 0; i < used; ++i) {
        (void)code.readu32();
    }
    return true;
}

// Fills the record in a fixed order: operands, format data, trailing dwords, type repairs. m_inst
// keeps pointing at the caller's record afterwards, so the private steps are valid only during
// this call.
void GcnDecodeContext::Decode(InstEncoding encoding, GcnCodeSlice& code, GcnInst& inst) {
    // One copy of a blank record: building a fresh one first and copying it
    // costs twice, and the record is most of the decode's memory traffic.
    static const GcnInst blank{};
    inst = blank;
    m_inst = &inst;
    m_error.clear();
    m_error_unreachable = false;
    if (GetEncodingLength(encoding) == 4) {
        DecodeInstruction32(encoding, code);
        // Has to run before the trailing dwords are read. It assigns the base length that they add
        // to, and sets the src_count that gives an implied literal its slot.
        UpdateInstructionMeta(encoding);
        if (!m_error.empty()) {
            return;
        }
        // The literal comes before an SDWA or DPP dword.
        DecodeLiteralConstant(encoding, code);
        // SDWA and DPP use the same slot, src[0], to announce themselves, and each step returns at
        // once when its marker is not there.
        DecodeSubDwordAddressing(encoding, code);
        DecodeDataParallelPrimitive(encoding, code);
    } else {
        DecodeInstruction64(encoding, code);
        UpdateInstructionMeta(encoding);
    }
    // Runs last because it overwrites types that the format table has just filled in.
    if (m_error.empty()) {
        RepairOperandType();
    }
}

// Needs the opcode and dst_count from the encoding's decoder. It fills in only types that are
// still Undefined, so a decoder can fix a type in advance, as is done for the scalar result of
// V_READLANE_B32.
void GcnDecodeContext::UpdateInstructionMeta(InstEncoding encoding) {
    const Opcode opcode = m_inst->opcode;
    const InstFormat format = InstructionFormat(encoding, MapEncodingOp(encoding, opcode));
    // Recorded instead of asserted, so that TryDecodeInstruction can return the message.
    if (!format.IsComplete()) {
        m_error = fmt::format("Instruction format table incomplete for opcode {} ({}, encoding = 0x{:x})",
                              GetOpcodeName(opcode), static_cast<u32>(opcode),
                              static_cast<u32>(encoding));
        return;
    }

    m_inst->encoding = encoding;
    m_inst->inst_class = format.inst_class;
    m_inst->category = format.category;
    m_inst->length = GetEncodingLength(encoding);
    m_inst->src_count = format.src_count;
    for (u32 i = 0; i < format.src_count && i < m_inst->src.size(); ++i) {
        if (m_inst->src[i].type == ScalarType::Undefined) {
            m_inst->src[i].type = format.src_type;
        }
    }
    // dst_count is the per-encoding decoder's; a second destination is always
    // a 64-bit mask (carry or compare result).
    if (m_inst->dst_count == 2 && m_inst->dst[1].type == ScalarType::Undefined) {
        m_inst->dst[1].type = ScalarType::Uint64;
    }
    if ((m_inst->dst_count == 1 || m_inst->dst_count == 2) &&
        m_inst->dst[0].type == ScalarType::Undefined) {
        m_inst->dst[0].type = format.dst_type;
    }
}

// The format table has one source type per instruction. These opcodes mix types: a 64-bit addend
// or carry mask beside 32-bit sources, or an image address that has no single type.
void GcnDecodeContext::RepairOperandType() {
    switch (m_inst->opcode) {
    case Opcode::V_MAD_I64_I32:
        m_inst->src[2].type = ScalarType::Sint64;
        break;
    case Opcode::V_ADDC_U32:
    case Opcode::V_MAD_U64_U32:
        m_inst->src[2].type = ScalarType::Uint64;
        break;
    case Opcode::IMAGE_GATHER4_C:
    case Opcode::IMAGE_GATHER4_C_O:
        m_inst->src[0].type = ScalarType::Any;
        break;
    default:
        break;
    }
}

// Consumes exactly one dword. Literal, SDWA and DPP dwords stay in the slice for the later steps.
void GcnDecodeContext::DecodeInstruction32(InstEncoding encoding, GcnCodeSlice& code) {
    const u32 hex = code.readu32();
    switch (encoding) {
    case InstEncoding::SOP1: DecodeInstructionSOP1(hex); break;
    case InstEncoding::SOPP: DecodeInstructionSOPP(hex); break;
    case InstEncoding::SOPC: DecodeInstructionSOPC(hex); break;
    case InstEncoding::SOPK: DecodeInstructionSOPK(hex); break;
    case InstEncoding::SOP2: DecodeInstructionSOP2(hex); break;
    case InstEncoding::VOPC: DecodeInstructionVOPC(hex); break;
    case InstEncoding::VOP1: DecodeInstructionVOP1(hex); break;
    case InstEncoding::VOP2: DecodeInstructionVOP2(hex); break;
    case InstEncoding::SMRD: DecodeInstructionSMRD(hex); break;
    case InstEncoding::VINTRP: DecodeInstructionVINTRP(hex); break;
    default: UNREACHABLE();
    }
}

void GcnDecodeContext::DecodeInstruction64(InstEncoding encoding, GcnCodeSlice& code) {
    // The second dword lands in bits 32 to 63, hence the operand fields at 32 and above in the
    // decoders below.
    const u64 hex = code.readu64();
    switch (encoding) {
    case InstEncoding::VOP3: DecodeInstructionVOP3(hex); break;
    case InstEncoding::VOP3P: DecodeInstructionVOP3P(hex); break;
    case InstEncoding::DS: DecodeInstructionDS(hex); break;
    case InstEncoding::MUBUF: DecodeInstructionMUBUF(hex); break;
    case InstEncoding::MTBUF: DecodeInstructionMTBUF(hex); break;
    case InstEncoding::MIMG: DecodeInstructionMIMG(hex); break;
    case InstEncoding::EXP: DecodeInstructionEXP(hex); break;
    default: UNREACHABLE();
    }
}

void GcnDecodeContext::DecodeLiteralConstant(InstEncoding encoding, GcnCodeSlice& code) {
    GcnInst& inst = *m_inst;
    if (HasAdditionalLiteral(encoding, inst.opcode)) {
        // The literal becomes one more source after those of the format table. With two counted,
        // it goes to src[2], the count rises to 3 and the length goes from 4 to 8.
        const u32 index = inst.src_count;
        ASSERT(index < inst.src.size());
        InstOperand& literal = inst.src[index];
        literal.field = OperandField::Literal;
        literal.type =
            InstructionFormat(encoding, MapEncodingOp(encoding, inst.opcode)).src_type;
        literal.code = code.readu32();
        ++inst.src_count;
        inst.length += 4;
        return;
    }
    // At most one literal dword per instruction.
    for (InstOperand& operand : inst.src) {
        if (operand.field == OperandField::Literal) {
            // The code that announced the literal is replaced by its value, while the field still
            // says Literal. Readers have to test the field before they treat the code as a
            // register.
            operand.code = code.readu32();
            inst.length += 4;
            return;
        }
    }
}

void GcnDecodeContext::DecodeSubDwordAddressing(InstEncoding encoding, GcnCodeSlice& code) {
    GcnInst& inst = *m_inst;
    // The marker stands where src0's register would be. The real register number is in the extra
    // dword and replaces it below.
    if (inst.src[0].field != OperandField::Sdwa) {
        return;
    }
    const u32 sdwa = code.readu32();
    inst.length += 4;
    if (!IsVop123(encoding)) {
        // The extra dword has been consumed by now, so the next instruction still starts in the
        // right place. The record keeps the raw dword as the code of an operand still marked Sdwa.
        LOG_WARNING(Render_Recompiler, "illegal instruction: SDWA used outside VOP1/VOP2/VOPC");
        inst.src[0].code = sdwa;
        return;
    }

    InstOperand& src0 = inst.src[0];
    src0.code = Bits(sdwa, 0, 8);
    src0.field = Bit(sdwa, 23) ? GcnDecodeContext::GetOperandField(src0.code) : OperandField::Vgpr;
    src0.sdwa_sel = Bits(sdwa, 16, 3);
    src0.abs_hi = Bit(sdwa, 19);
    src0.neg = Bit(sdwa, 20);
    src0.abs = Bit(sdwa, 21);

    if (inst.src_count > 1) {
        InstOperand& src1 = inst.src[1];
        // The number of src1 came with the first dword. This bit only decides whether it means a
        // scalar or a vector register, so 5 can be either s5 or v5.
        src1.field = Bit(sdwa, 31) ? GcnDecodeContext::GetOperandField(src1.code) : OperandField::Vgpr;
        src1.sdwa_sel = Bits(sdwa, 24, 3);
        src1.abs_hi = Bit(sdwa, 27);
        src1.neg = Bit(sdwa, 28);
        src1.abs = Bit(sdwa, 29);
    }

    InstOperand& dst0 = inst.dst[0];
    // Bits 8 to 15 have two layouts. A compare names a scalar register for its mask there, or
    // leaves bit 15 clear for VCC; the others describe which part of the vector destination is
    // written and how.
    if (encoding == InstEncoding::VOPC) {
        if (Bit(sdwa, 15)) {
            SetSdst(dst0, Bits(sdwa, 8, 7));
        } else {
            dst0.field = OperandField::VccLo;
            dst0.code = static_cast<u32>(OperandField::VccLo);
        }
    } else {
        dst0.sdwa_sel = Bits(sdwa, 8, 3);
        dst0.sdwa_dst_unused = Bits(sdwa, 11, 2);
        dst0.clamp = Bit(sdwa, 13);
        dst0.multiplier = Multiplier(Bits(sdwa, 14, 2));
    }
}

void GcnDecodeContext::DecodeDataParallelPrimitive(InstEncoding encoding, GcnCodeSlice& code) {
    (void)encoding;
    GcnInst& inst = *m_inst;
    if (inst.src[0].field != OperandField::Dpp) {
        return;
    }
    const u32 word = code.readu32();
    inst.length += 4;

    InstOperand& src0 = inst.src[0];
    // Replaces the Dpp marker with the real vector register, whose number is in the low byte of
    // the extra dword.
    src0.field = OperandField::Vgpr;
    src0.code = Bits(word, 0, 8);

    const u32 control = Bits(word, 8, 9);
    DppControl dpp{};
    // Values up to 0xFF are four 2-bit lane numbers, lowest lane first: 0x1B is 3, 2, 1, 0 and so
    // reverses a quad. Above that, the row operations carry their distance in the low four bits,
    // so 0x103 is a shift left by 3. A distance of zero, as in 0x100 or 0x110, belongs to no range
    // and ends as malformed.
    if (control <= 0x0FF) {
        dpp.ctrl = DppCtrl::DppQuadPerm;
        dpp.value = static_cast<u16>(control);
    } else if (control >= 0x101 && control <= 0x10F) {
        dpp.ctrl = DppCtrl::DppRowShiftLeft;
        dpp.value = static_cast<u16>(control & 15);
    } else if (control >= 0x111 && control <= 0x11F) {
        dpp.ctrl = DppCtrl::DppRowShiftRight;
        dpp.value = static_cast<u16>(control & 15);
    } else if (control >= 0x121 && control <= 0x12F) {
        dpp.ctrl = DppCtrl::DppRowRotateRight;
        dpp.value = static_cast<u16>(control & 15);
    } else if (control == 0x140) {
        dpp.ctrl = DppCtrl::DppRowMirror;
    } else if (control == 0x141) {
        dpp.ctrl = DppCtrl::DppRowHalfMirror;
    } else {
        m_error = "malformed dpp_ctrl";
        // Makes DecodeInstruction stop through UNREACHABLE_MSG and not through the plain
        // assertion. TryDecodeInstruction ignores the flag and returns the text.
        m_error_unreachable = true;
        return;
    }
    dpp.bound_ctrl = Bit(word, 19);
    dpp.bank_mask = static_cast<u8>(Bits(word, 24, 4));
    dpp.row_mask = static_cast<u8>(Bits(word, 28, 4));
    src0.neg = Bit(word, 20);
    src0.abs = Bit(word, 21);
    if (inst.src_count > 1) {
        inst.src[1].neg = Bit(word, 22);
        inst.src[1].abs = Bit(word, 23);
    }

    const std::string_view kind = dpp.ctrl == DppCtrl::DppQuadPerm ? "DppQuadPerm" : "";
    // Logged for each well-formed DPP instruction. Decoding still goes on, and the control is
    // stored in the operand below.
    LOG_ERROR(Render_Recompiler,
              "unhandled DPP operation: {} ({:#x}), value {}, bc {}, row_mask {:#b}, "
              "bank_mask {:#b}",
              kind, static_cast<u32>(dpp.ctrl), dpp.value, dpp.bound_ctrl, dpp.row_mask,
              dpp.bank_mask);
    src0.dpp = dpp;
}

// For 0xBEEB03FF the op is 3, the destination 107 and the source 255, the code that announces a
// literal, so DecodeLiteralConstant takes the next dword.
void GcnDecodeContext::DecodeInstructionSOP1(u32 hex) {
    m_inst->opcode = Flat(OpcodeBase::SOP1, Bits(hex, 8, 8));
    SetScalar(m_inst->src[0], Bits(hex, 0, 8));
    SetSdst(m_inst->dst[0], Bits(hex, 16, 7));
    m_inst->dst_count = 1;
}

void GcnDecodeContext::DecodeInstructionSOPP(u32 hex) {
    m_inst->opcode = Flat(OpcodeBase::SOPP, Bits(hex, 16, 7));
    // The 16 bits are stored as they stand. Extending the sign, where the opcode calls for it, is
    // left to whoever reads them.
    m_inst->control.sopp.simm = Bits(hex, 0, 16);
}

// A scalar compare puts its result in SCC, which is not recorded as an operand, so no destination
// is set.
void GcnDecodeContext::DecodeInstructionSOPC(u32 hex) {
    m_inst->opcode = Flat(OpcodeBase::SOPC, Bits(hex, 16, 7));
    SetScalar(m_inst->src[0], Bits(hex, 0, 8));
    SetScalar(m_inst->src[1], Bits(hex, 8, 8));
}

// The immediate stays out of the operands and is not sign-extended. Opcodes that also read their
// destination, such as S_ADDK_I32, still show it only as dst[0].
void GcnDecodeContext::DecodeInstructionSOPK(u32 hex) {
    m_inst->opcode = Flat(OpcodeBase::SOPK, Bits(hex, 23, 5));
    SetSdst(m_inst->dst[0], Bits(hex, 16, 7));
    m_inst->control.sopk.simm = Bits(hex, 0, 16);
    m_inst->dst_count = 1;
}

// Either source can announce a literal, which is filled in later, so until then its code is just
// the marker.
void GcnDecodeContext::DecodeInstructionSOP2(u32 hex) {
    m_inst->opcode = Flat(OpcodeBase::SOP2, Bits(hex, 23, 7));
    SetScalar(m_inst->src[0], Bits(hex, 0, 8));
    SetScalar(m_inst->src[1], Bits(hex, 8, 8));
    SetSdst(m_inst->dst[0], Bits(hex, 16, 7));
    m_inst->dst_count = 1;
}

// Only src0 has the 9-bit form that reaches scalar registers and constants; src1 is a plain vector
// register number. The mask goes to dst[1], the slot that VOP3 compares use as well.
void GcnDecodeContext::DecodeInstructionVOPC(u32 hex) {
    m_inst->opcode = Flat(OpcodeBase::VOPC, Bits(hex, 17, 8));
    SetSrc9(m_inst->src[0], Bits(hex, 0, 9));
    SetVgpr(m_inst->src[1], Bits(hex, 9, 8));
    // The compare result goes to VCC.
    InstOperand& vcc = m_inst->dst[1];
    vcc.field = OperandField::VccLo;
    vcc.type = ScalarType::Uint64;
    vcc.code = static_cast<u32>(OperandField::VccLo);
}

void GcnDecodeContext::DecodeInstructionVOP1(u32 hex) {
    const u32 op = Bits(hex, 9, 8);
    m_inst->opcode = Flat(OpcodeBase::VOP1, op);
    SetSrc9(m_inst->src[0], Bits(hex, 0, 9));
    SetVgpr(m_inst->dst[0], Bits(hex, 17, 8));
    m_inst->dst_count = 1;
    if (op == 2) { // V_READFIRSTLANE_B32 writes a scalar register
        // Reads the same eight bits again as a scalar code. The type is set here so that
        // UpdateInstructionMeta leaves it alone.
        SetScalar(m_inst->dst[0], Bits(hex, 17, 8));
        m_inst->dst[0].type = ScalarType::Uint32;
    }
}

void GcnDecodeContext::DecodeInstructionVOP2(u32 hex) {
    const u32 op = Bits(hex, 25, 6);
    m_inst->opcode = Flat(OpcodeBase::VOP2, op);
    SetSrc9(m_inst->src[0], Bits(hex, 0, 9));
    SetVgpr(m_inst->src[1], Bits(hex, 9, 8));
    SetVgpr(m_inst->dst[0], Bits(hex, 17, 8));
    m_inst->dst_count = 1;
    if (op == 1) { // V_READLANE_B32: lane select and destination are scalar
        SetScalar(m_inst->src[1], Bits(hex, 9, 8));
        SetScalar(m_inst->dst[0], Bits(hex, 17, 8));
        m_inst->dst[0].type = ScalarType::Uint32;
    } else if (op == 2) { // V_WRITELANE_B32: scalar lane select
        SetScalar(m_inst->src[1], Bits(hex, 9, 8));
    } else if (op >= 37 && op <= 42) { // V_ADD_I32 ... V_SUBBREV_U32: carry in VCC
        // dst_count stays 1 in this form, while the VOP3 forms of these opcodes count 2.
        InstOperand& vcc = m_inst->dst[1];
        vcc.field = OperandField::VccLo;
        vcc.type = ScalarType::Uint64;
        vcc.code = static_cast<u32>(OperandField::VccLo);
    }
}

void GcnDecodeContext::DecodeInstructionSMRD(u32 hex) {
    const u32 op = Bits(hex, 22, 5);
    m_inst->opcode = Flat(OpcodeBase::SMRD, op);
    u64 control = hex;
    if (op <= 4 || (op >= 8 && op <= 12)) {
        // [13:9] become the dword count of S_LOAD_DWORD* / S_BUFFER_LOAD_DWORD*.
        const u64 count = u64{1} << (op & 7);
        control = (control & ~(u64{0x1F} << 9)) | (count << 9);
    }
    m_inst->control.raw = control;
    InstOperand& sbase = m_inst->src[0];
    sbase.field = OperandField::Sgpr;
    // Read from hex and not from control, where the count has overwritten most of these bits. A
    // pair number of 2 means s4.
    sbase.code = Bits(hex, 9, 6); // register pair number (register / 2)
    InstOperand& sdst = m_inst->dst[0];
    sdst.field = OperandField::Sgpr;
    sdst.code = Bits(hex, 15, 7);
    m_inst->dst_count = 1;
    // When the bit is set, the low eight bits are an immediate offset that stays in control, and
    // src[1] is left blank.
    if (!Bit(hex, 8)) { // offset from a register
        SetScalar(m_inst->src[1], Bits(hex, 0, 8));
        m_inst->src[1].type = ScalarType::Uint32;
    }
}

void GcnDecodeContext::DecodeInstructionVINTRP(u32 hex) {
    m_inst->opcode = Flat(OpcodeBase::VINTRP, Bits(hex, 16, 2));
    // The attribute and its channel are not operands; readers take them from the control word.
    m_inst->control.raw = hex;
    SetVgpr(m_inst->src[0], Bits(hex, 0, 8));
    SetVgpr(m_inst->dst[0], Bits(hex, 18, 8));
    m_inst->dst_count = 1;
}

void GcnDecodeContext::DecodeInstructionVOP3(u64 hex) {
    GcnInst& inst = *m_inst;
    // Bit 16 lies below the nine main op bits but counts as the highest, worth 512.
    const u32 op = Bits(hex, 17, 9) | (Bits(hex, 16, 1) << 9);
    u32 flat = OpcodeBase::VOP3 + op;
    for (const Vop3Promotion& range : Vop3Promotions) {
        if (op >= range.first && op <= range.last) {
            // A promoted op gets the value of its short form, so V_READLANE_B32 is the same Opcode
            // whether it came as VOP2 op 1 or VOP3 op 257, and later stages need to know only one.
            flat = range.base + (op - range.first);
            break;
        }
    }
    inst.opcode = static_cast<Opcode>(flat);
    inst.control.raw = hex;
    SetSrc9(inst.src[0], Bits(hex, 32, 9));
    SetSrc9(inst.src[1], Bits(hex, 41, 9));
    SetSrc9(inst.src[2], Bits(hex, 50, 9));
    SetVgpr(inst.dst[0], Bits(hex, 0, 8));

    // Bits 8 to 14 depend on the opcode: one scalar register in the VOP3B form, otherwise abs,
    // clamp and op_sel. The opcode therefore has to be settled before they are read.
    if (IsVop3BEncoding(inst.opcode)) {
        SetSdst(inst.dst[1], Bits(hex, 8, 7));
        inst.dst[1].type = ScalarType::Uint64;
    } else {
        // Compares (the VOPC forms, listed first) write a scalar mask from the same bits.
        if (op <= Vop3Promotions[0].last) {
            SetScalar(inst.dst[1], Bits(hex, 0, 8));
            inst.dst[1].type = ScalarType::Uint64;
        }
        if (op == 257 || op == 386) { // V_READLANE_B32, V_READFIRSTLANE_B32
            // The same eight bits were stored as a vector register above. These two opcodes write
            // a scalar one, so field and type are replaced.
            SetScalar(inst.dst[0], Bits(hex, 0, 8));
            inst.dst[0].type = ScalarType::Uint32;
        }
        for (u32 i = 0; i < 3; ++i) {
            inst.src[i].abs = Bit(hex, 8 + i);
        }
        inst.dst[0].clamp = Bit(hex, 11);
    }
    inst.dst_count = (op >= 293 && op <= 366) ? 2 : 1;
    for (u32 i = 0; i < 3; ++i) {
        inst.src[i].neg = Bit(hex, 61 + i);
    }
    // In the VOP3B form bits 12-14 belong to the scalar destination.
    if (!IsVop3BEncoding(inst.opcode)) {
        for (u32 i = 0; i < 3; ++i) {
            inst.src[i].op_sel = Bit(hex, 12 + i);
        }
    }
    inst.dst[0].op_sel = Bit(hex, 15);
    inst.dst[0].multiplier = Multiplier(Bits(hex, 59, 2));
}

void GcnDecodeContext::DecodeInstructionVOP3P(u64 hex) {
    GcnInst& inst = *m_inst;
    inst.opcode = Flat(OpcodeBase::VOP3P, Bits(hex, 16, 7));
    SetSrc9(inst.src[0], Bits(hex, 32, 9));
    SetSrc9(inst.src[1], Bits(hex, 41, 9));
    SetSrc9(inst.src[2], Bits(hex, 50, 9));
    SetVgpr(inst.dst[0], Bits(hex, 0, 8));
    inst.control.raw = hex;
    for (u32 i = 0; i < 3; ++i) {
        InstOperand& src = inst.src[i];
        src.neg = Bit(hex, 61 + i);
        // The bits are laid out differently from VOP3: 8 to 10 negate the high halves where VOP3
        // has abs, op_sel starts at 11 and not 12, and clamp is bit 15.
        src.neg_hi = Bit(hex, 8 + i);
        src.op_sel = Bit(hex, 11 + i);
        // The three flags are split up: sources 0 and 1 use bits 59 and 60, source 2 uses bit 14.
        src.op_sel_hi = i < 2 ? Bit(hex, 59 + i) : Bit(hex, 14);
    }
    inst.dst[0].clamp = Bit(hex, 15);
}

void GcnDecodeContext::DecodeInstructionDS(u64 hex) {
    GcnInst& inst = *m_inst;
    const u32 op = Bits(hex, 18, 8);
    inst.opcode = Flat(OpcodeBase::DS, op);
    SetVgpr(inst.src[0], Bits(hex, 32, 8));
    SetVgpr(inst.src[1], Bits(hex, 40, 8));
    SetVgpr(inst.src[2], Bits(hex, 48, 8));
    SetVgpr(inst.dst[0], Bits(hex, 56, 8));
    inst.dst_count = 1;

    const Opcode opcode = inst.opcode;
    // DS has no promoted opcodes, so the raw op number indexes the format table directly.
    // UpdateInstructionMeta has not run yet, which is why the type is looked up here.
    const ScalarType type = InstructionFormat(InstEncoding::DS, op).src_type;
    const bool dual = opcode == Opcode::DS_WRITE2_B32 || opcode == Opcode::DS_WRXCHG2_RTN_B32 ||
                      opcode == Opcode::DS_READ2_B32 || opcode == Opcode::DS_WRITE2_B64 ||
                      opcode == Opcode::DS_WRXCHG2_RTN_B64 || opcode == Opcode::DS_READ2_B64;
    // The ST64 forms set this flag alone and leave dual clear, so a reader looking for two-address
    // accesses has to test both.
    const bool stride64 =
        opcode == Opcode::DS_WRITE2ST64_B32 || opcode == Opcode::DS_WRXCHG2ST64_RTN_B32 ||
        opcode == Opcode::DS_READ2ST64_B32 || opcode == Opcode::DS_WRITE2ST64_B64 ||
        opcode == Opcode::DS_WRXCHG2ST64_RTN_B64 || opcode == Opcode::DS_READ2ST64_B64;
    // Byte and halfword accesses are told by opcode, the others by the format's source type. With
    // another type the size stays 0.
    u32 size = 0;
    if (opcode == Opcode::DS_WRITE_B8 || opcode == Opcode::DS_READ_I8 ||
        opcode == Opcode::DS_READ_U8) {
        size = 1;
    } else if (opcode == Opcode::DS_WRITE_B16 || opcode == Opcode::DS_READ_I16 ||
               opcode == Opcode::DS_READ_U16) {
        size = 2;
    } else if (type == ScalarType::Uint32 || type == ScalarType::Sint32) {
        size = 4;
    } else if (type == ScalarType::Uint64 || type == ScalarType::Sint64) {
        size = 8;
    }
    // [25:18] are rewritten from the op: the translator reads the access shape
    // from them rather than from the op number.
    u64 control = hex & ~(u64{0xFF} << 18);
    // The op number is gone from the control word after this, and only inst.opcode still tells it.
    // For a dual access of unsigned 32-bit values the new bits are 1 << 18 and 4 << 22. The size
    // needs four bits, 22 to 25, because it can be 8.
    control |= u64{dual} << 18;
    control |= u64{type == ScalarType::Sint32} << 19;
    control |= u64{op >= 212} << 20;
    control |= u64{stride64} << 21;
    control |= u64{size} << 22;
    inst.control.raw = control;
}

void GcnDecodeContext::DecodeInstructionMUBUF(u64 hex) {
    GcnInst& inst = *m_inst;
    const u32 op = Bits(hex, 18, 7);
    inst.opcode = Flat(OpcodeBase::MUBUF, op);
    SetVgpr(inst.src[0], Bits(hex, 32, 8));
    // The data register is put here for loads and stores alike; ParseCopyShader relies on this to
    // find a load's target.
    SetVgpr(inst.src[1], Bits(hex, 40, 8));
    inst.src[2].field = OperandField::Sgpr;
    inst.src[2].code = Bits(hex, 48, 5); // register / 4
    SetScalar(inst.src[3], Bits(hex, 56, 8));

    // [63:56] (soffset, already taken) become count, sub-dword size and dwords.
    struct Shape {
        u32 count, subdword, dwords;
    };
    std::optional<Shape> shape;
    // Format loads are ops 0 to 3 and format stores 4 to 7, with one to four components each, so
    // op 6 has three.
    if (op <= 3) {
        shape = Shape{op + 1, 0, op + 1};
    } else if (op <= 7) {
        shape = Shape{op - 3, 0, op - 3};
    } else if (op == 8 || op == 9 || op == 24) {
        shape = Shape{1, 1, 0};
    } else if (op == 10 || op == 11 || op == 25 || op == 26) {
        shape = Shape{1, 2, 0};
    } else if ((op >= 12 && op <= 14) || (op >= 28 && op <= 30)) {
        // Ops 12 to 14 and 28 to 30 have the same low four bits, which give 1, 2 and 4 dwords.
        // Three dwords break this pattern, so ops 15 and 31 are handled separately.
        const u32 n = 1u << ((op & 15) - 12);
        shape = Shape{n, 0, n};
    } else if (op == 15 || op == 31) {
        shape = Shape{3, 0, 3};
    } else if (op >= 48 && op <= 64) {
        shape = Shape{1, 0, 1};
    } else if (op >= 80 && op <= 96) {
        shape = Shape{2, 0, 2};
    }
    u64 control = hex;
    // An op without a shape keeps the soffset bits in the top byte, so the three fields mean
    // something only for the ops listed above.
    if (shape) {
        control &= ~(u64{0xFF} << 56);
        // The fields take 3, 2 and 3 bits and fill the byte exactly. Op 13 has a count of 2 and 2
        // dwords, which makes it 0x42.
        control |= u64{shape->count & 7} << 56;
        control |= u64{shape->subdword & 3} << 59;
        control |= u64{shape->dwords & 7} << 61;
    }
    inst.control.raw = control;
}

void GcnDecodeContext::DecodeInstructionMTBUF(u64 hex) {
    GcnInst& inst = *m_inst;
    const u32 op = Bits(hex, 16, 3);
    inst.opcode = Flat(OpcodeBase::MTBUF, op);
    SetVgpr(inst.src[0], Bits(hex, 32, 8));
    SetVgpr(inst.src[1], Bits(hex, 40, 8));
    inst.src[2].field = OperandField::Sgpr;
    inst.src[2].code = Bits(hex, 48, 5);
    SetScalar(inst.src[3], Bits(hex, 56, 8));
    // Loads are ops 0 to 3 and stores 4 to 7, so both 1 and 5 mean two components.
    const u32 count = op <= 3 ? op + 1 : op - 3;
    // Only the lowest three bits of the soffset byte are replaced. The whole soffset is already in
    // src[3].
    inst.control.raw = (hex & ~(u64{7} << 56)) | (u64{count} << 56);
}

void GcnDecodeContext::DecodeInstructionMIMG(u64 hex) {
    GcnInst& inst = *m_inst;
    const u32 op = Bits(hex, 18, 7);
    inst.opcode = Flat(OpcodeBase::MIMG, op);
    SetVgpr(inst.src[0], Bits(hex, 32, 8));
    inst.src[2].field = OperandField::Sgpr;
    inst.src[2].code = Bits(hex, 48, 5);
    inst.src[3].field = OperandField::Sgpr;
    inst.src[3].code = Bits(hex, 53, 5);
    // The data register goes to dst[0] whatever the opcode does, so for an image store dst[0]
    // names what is read. src[1] stays blank.
    SetVgpr(inst.dst[0], Bits(hex, 40, 8));
    // [33:26] the opcode's sampling modifiers; [57:34] cleared.
    u64 control = hex & ~(((u64{1} << 32) - 1) << 26);
    // Bits 32 and up held the register numbers, and the flags now reach into them up to bit 33.
    // For an image instruction the registers are therefore found only in the operands.
    control |= u64{GetMimgModifier(op)} << 26;
    inst.control.raw = control;
}

void GcnDecodeContext::DecodeInstructionEXP(u64 hex) {
    GcnInst& inst = *m_inst;
    // The encoding has no op field, so the opcode is fixed.
    inst.opcode = Opcode::EXP;
    for (u32 i = 0; i < 4; ++i) {
        // Source i comes from the byte at 32 + 8 * i, so the third starts at bit 48. All four are
        // filled in, whether exported or not; the enable mask in the control word tells which
        // count, and ParseCopyShader tests it for each.
        SetVgpr(inst.src[i], Bits(hex, 32 + 8 * i, 8));
    }
    inst.control.raw = hex;
}

} // namespace Shader::Gcn
