#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "common/types.h"
#include "shader_recompiler/frontend/decoder/instruction.h"

namespace Shader::Gcn {

// A cursor over a shader's 32-bit code words. Reading past the end is a fatal
// error: an instruction cut off by the end of the code is rejected, never read
// beyond the code.
class GcnCodeSlice {
public:
    GcnCodeSlice() = default;
    GcnCodeSlice(const u32* begin, const u32* end) : cursor{begin}, end{end} {}
    explicit GcnCodeSlice(std::span<const u32> code)
        : cursor{code.data()}, end{code.data() + code.size()} {}

    // Words left before the end.
    std::size_t remaining() const {
        return static_cast<std::size_t>(end - cursor);
    }
    bool atEnd() const {
        return cursor >= end;
    }
    const u32* position() const {
        return cursor;
    }

    // The word at the cursor, without moving it.
    u32 at(std::size_t index = 0) const;
    u32 readu32();
    // Two words as one little-endian u64 (the first in bits 0-31).
    u64 readu64();

private:
    const u32* cursor{};
    const u32* end{};
};

// Encoding of an instruction's first dword; ILLEGAL when none matches.
InstEncoding GetInstructionEncoding(u32 first_dword);

// True for the instructions that carry an extra literal source dword:
// S_SETREG_IMM32_B32 in SOPK, V_MADMK_F32 and V_MADAK_F32 in VOP2.
bool HasAdditionalLiteral(InstEncoding encoding, Opcode opcode);

// VOP3 instructions whose bits 8-14 hold a scalar destination.
bool IsVop3BEncoding(Opcode opcode);

// Decodes one instruction at a time. The only state is the record being filled,
// reset at the start of every call; one context serves one thread.
class GcnDecodeContext {
public:
    // The longest instruction: 64 bits and a literal, or 32 bits with a literal
    // or an SDWA or DPP dword.
    static constexpr std::size_t MaxInstructionWords = 4;

    // Decodes the instruction at the slice's position and moves the slice past
    // its last dword. Code that is no instruction is a fatal error.
    GcnInst DecodeInstruction(GcnCodeSlice& code);
    // The same, written straight into the caller's record: instruction lists
    // are long and a record is a few hundred bytes, so building one in place
    // spares a copy per instruction.
    void DecodeInstruction(GcnCodeSlice& code, GcnInst& inst);
    // The same for code from outside: an illegal encoding, an opcode without a
    // format row, a malformed DPP control or an instruction cut off by the end
    // of the code give false and the message, and leave the slice unmoved
    // (and `inst` with no meaning).
    bool TryDecodeInstruction(GcnCodeSlice& code, GcnInst& inst, std::string& error);

    static u32 GetEncodingLength(InstEncoding encoding);
    static u32 GetOpMapOffset(InstEncoding encoding);
    // The encoding's own op number (format-table index) of a flat opcode.
    static u32 MapEncodingOp(InstEncoding encoding, Opcode opcode);
    static OperandField GetOperandField(u32 code);
    // Sampling modifiers (MimgModifier bits) of a MIMG op number.
    static u8 GetMimgModifier(u32 mimg_op);

private:
    // Fills `inst`, or sets m_error and stops.
    void Decode(InstEncoding encoding, GcnCodeSlice& code, GcnInst& inst);
    void UpdateInstructionMeta(InstEncoding encoding);
    void RepairOperandType();
    void DecodeInstruction32(InstEncoding encoding, GcnCodeSlice& code);
    void DecodeInstruction64(InstEncoding encoding, GcnCodeSlice& code);
    void DecodeLiteralConstant(InstEncoding encoding, GcnCodeSlice& code);
    void DecodeSubDwordAddressing(InstEncoding encoding, GcnCodeSlice& code);
    void DecodeDataParallelPrimitive(InstEncoding encoding, GcnCodeSlice& code);

    void DecodeInstructionSOP1(u32 hex);
    void DecodeInstructionSOPP(u32 hex);
    void DecodeInstructionSOPC(u32 hex);
    void DecodeInstructionSOPK(u32 hex);
    void DecodeInstructionSOP2(u32 hex);
    void DecodeInstructionVOPC(u32 hex);
    void DecodeInstructionVOP1(u32 hex);
    void DecodeInstructionVOP2(u32 hex);
    void DecodeInstructionSMRD(u32 hex);
    void DecodeInstructionVINTRP(u32 hex);
    void DecodeInstructionVOP3(u64 hex);
    void DecodeInstructionVOP3P(u64 hex);
    void DecodeInstructionDS(u64 hex);
    void DecodeInstructionMUBUF(u64 hex);
    void DecodeInstructionMTBUF(u64 hex);
    void DecodeInstructionMIMG(u64 hex);
    void DecodeInstructionEXP(u64 hex);

    GcnInst* m_inst = nullptr; // the record being filled
    // Why the last instruction could not be decoded; empty when it was.
    std::string m_error;
    bool m_error_unreachable = false; // the fatal path reports it as unreachable code
};

} // namespace Shader::Gcn
