/*
 * Answers control-flow questions about a decoded instruction and turns the decoder's enumerators
 * into text for messages. The predicates look at nothing but the opcode, and the branch target
 * comes from the SOPP immediate, so none of them changes the instruction. IsTerminateInstruction
 * combines the three branch predicates with the end-of-program opcode. The NameOf overloads supply
 * the text for the fmt formatters declared in the header.
 */
#include "shader_recompiler/frontend/decoder/instruction.h"

#include "common/assert.h"

namespace Shader::Gcn {

namespace {

// Both bounds count as inside. The test relies on the numeric order of Opcode: an enumerator
// placed between first and last joins the range without any change here.
bool InRange(Opcode op, Opcode first, Opcode last) {
    const u32 v = static_cast<u32>(op);
    return v >= static_cast<u32>(first) && v <= static_cast<u32>(last);
}

} // namespace

u32 GcnInst::BranchTarget(u32 pc) const {
    // The bit-field is unsigned, so without the narrowing to s16 an immediate of 0xFFFF would read
    // as 65535 instead of -1.
    const s16 simm = static_cast<s16>(control.sopp.simm);
    // The immediate counts dwords from the end of the 4-byte branch. With pc 0x100 and simm 0xFFFE
    // the step is -2 * 4 = -8, giving 0x104 - 8 = 0xFC. The sum is unsigned, so a negative step
    // wraps round to a subtraction.
    return pc + 4u + static_cast<u32>(static_cast<s32>(simm) * 4);
}

// S_SETPC_B64 takes its destination from a register pair, so a true result alone does not mean
// that BranchTarget applies.
bool GcnInst::IsUnconditionalBranch() const {
    return opcode == Opcode::S_BRANCH || opcode == Opcode::S_SETPC_B64;
}

// IsConditionalBranch answers false for these three, so a caller looking for every block end has
// to ask both, as IsTerminateInstruction does.
bool GcnInst::IsFork() const {
    return opcode == Opcode::S_CBRANCH_I_FORK || opcode == Opcode::S_CBRANCH_G_FORK ||
           opcode == Opcode::S_CBRANCH_JOIN;
}

bool GcnInst::IsConditionalBranch() const {
    switch (opcode) {
    case Opcode::S_CBRANCH_SCC0:
    case Opcode::S_CBRANCH_SCC1:
    case Opcode::S_CBRANCH_VCCZ:
    case Opcode::S_CBRANCH_VCCNZ:
    case Opcode::S_CBRANCH_EXECZ:
    case Opcode::S_CBRANCH_EXECNZ:
        return true;
    case Opcode::S_CBRANCH_CDBGSYS:
    case Opcode::S_CBRANCH_CDBGUSER:
    case Opcode::S_CBRANCH_CDBGSYS_OR_USER:
    case Opcode::S_CBRANCH_CDBGSYS_AND_USER:
        // Debugger branches depend on host debug state this system never has.
        ASSERT_MSG(false, "Unimplemented code!");
        return false;
    default:
        return false;
    }
}

// A conditional branch ends a block too, although execution may fall through to the next
// instruction.
bool GcnInst::IsTerminateInstruction() const {
    // The conditional test comes first so that the debugger branches stop there.
    if (IsUnconditionalBranch() || IsConditionalBranch()) {
        return true;
    }
    return IsFork() || opcode == Opcode::S_ENDPGM;
}

// The I32 and I64 ranges run on to the class compares, while the U32 and U64 ranges stop at the T
// compare.
bool GcnInst::IsCmpx() const {
    // The compares that also write EXEC: V_CMPX and V_CMPSX of F32/F64, and
    // V_CMPX of I32/I64/U32/U64 with the two class compares.
    return InRange(opcode, Opcode::V_CMPX_F_F32, Opcode::V_CMPX_TRU_F32) ||
           InRange(opcode, Opcode::V_CMPX_F_F64, Opcode::V_CMPX_TRU_F64) ||
           InRange(opcode, Opcode::V_CMPSX_F_F32, Opcode::V_CMPSX_TRU_F32) ||
           InRange(opcode, Opcode::V_CMPSX_F_F64, Opcode::V_CMPSX_TRU_F64) ||
           InRange(opcode, Opcode::V_CMPX_F_I32, Opcode::V_CMPX_CLASS_F32) ||
           InRange(opcode, Opcode::V_CMPX_F_I64, Opcode::V_CMPX_CLASS_F64) ||
           InRange(opcode, Opcode::V_CMPX_F_U32, Opcode::V_CMPX_T_U32) ||
           InRange(opcode, Opcode::V_CMPX_F_U64, Opcode::V_CMPX_T_U64);
}

// The views point at string literals, so they stay valid however long a caller keeps them.
std::string_view NameOf(InstCategory category) {
    switch (category) {
    case InstCategory::Undefined: return "Undefined";
    case InstCategory::ScalarALU: return "ScalarALU";
    case InstCategory::ScalarMemory: return "ScalarMemory";
    case InstCategory::VectorALU: return "VectorALU";
    case InstCategory::VectorMemory: return "VectorMemory";
    case InstCategory::FlowControl: return "FlowControl";
    case InstCategory::DataShare: return "DataShare";
    case InstCategory::VectorInterpolation: return "VectorInterpolation";
    case InstCategory::Export: return "Export";
    case InstCategory::DebugProfile: return "DebugProfile";
    }
    // Reached only by a value cast from outside the enumeration. Having no default label lets a
    // compiler warn when a new enumerator lacks a name.
    return {};
}

// Matches whole enumerator values, so a raw instruction dword must be masked first: 0xBF800000
// gives "SOPP", but 0xBF800001 gives an empty view.
std::string_view NameOf(InstEncoding encoding) {
    switch (encoding) {
    case InstEncoding::VOP2: return "VOP2";
    case InstEncoding::VOPC: return "VOPC";
    case InstEncoding::VOP1: return "VOP1";
    case InstEncoding::SOP2: return "SOP2";
    case InstEncoding::SOPK: return "SOPK";
    case InstEncoding::SOP1: return "SOP1";
    case InstEncoding::SOPC: return "SOPC";
    case InstEncoding::SOPP: return "SOPP";
    case InstEncoding::SMRD: return "SMRD";
    case InstEncoding::VINTRP: return "VINTRP";
    case InstEncoding::VOP3P: return "VOP3P";
    case InstEncoding::VOP3: return "VOP3";
    case InstEncoding::DS: return "DS";
    case InstEncoding::MUBUF: return "MUBUF";
    case InstEncoding::MTBUF: return "MTBUF";
    case InstEncoding::MIMG: return "MIMG";
    case InstEncoding::EXP: return "EXP";
    case InstEncoding::ILLEGAL: return "ILLEGAL";
    }
    return {};
}

std::string_view NameOf(ScalarType type) {
    switch (type) {
    case ScalarType::Undefined: return "Undefined";
    case ScalarType::Any: return "Any";
    case ScalarType::Uint16: return "Uint16";
    case ScalarType::Uint32: return "Uint32";
    case ScalarType::Uint64: return "Uint64";
    case ScalarType::Sint16: return "Sint16";
    case ScalarType::Sint32: return "Sint32";
    case ScalarType::Sint64: return "Sint64";
    case ScalarType::Float16: return "Float16";
    case ScalarType::Float32: return "Float32";
    case ScalarType::Float64: return "Float64";
    }
    return {};
}

// Returns an owning string because the numeric fallback is built at run time. The Const* spellings
// share values with the names used here, so ConstZero prints as "IntZero", and a case for it would
// be a duplicate label.
std::string NameOf(OperandField field) {
    switch (field) {
    case OperandField::Sgpr: return "Sgpr";
    case OperandField::VccLo: return "VccLo";
    case OperandField::VccHi: return "VccHi";
    case OperandField::M0: return "M0";
    case OperandField::ExecLo: return "ExecLo";
    case OperandField::ExecHi: return "ExecHi";
    case OperandField::IntZero: return "IntZero";
    case OperandField::IntPositive: return "IntPositive";
    case OperandField::IntNegative: return "IntNegative";
    case OperandField::FloatHalf: return "FloatHalf";
    case OperandField::FloatNegHalf: return "FloatNegHalf";
    case OperandField::FloatOne: return "FloatOne";
    case OperandField::FloatNegOne: return "FloatNegOne";
    case OperandField::FloatTwo: return "FloatTwo";
    case OperandField::FloatNegTwo: return "FloatNegTwo";
    case OperandField::FloatFour: return "FloatFour";
    case OperandField::FloatNegFour: return "FloatNegFour";
    case OperandField::FloatInvTwoPi: return "FloatInvTwoPi";
    case OperandField::Sdwa: return "Sdwa";
    case OperandField::Dpp: return "Dpp";
    case OperandField::VccZ: return "VccZ";
    case OperandField::ExecZ: return "ExecZ";
    case OperandField::Scc: return "Scc";
    case OperandField::LdsDirect: return "LdsDirect";
    case OperandField::Literal: return "Literal";
    case OperandField::Vgpr: return "Vgpr";
    case OperandField::Undefined: return "Undefined";
    // A code folded into no named field ends here: 5 becomes "5".
    default: return std::to_string(static_cast<u32>(field));
    }
}

} // namespace Shader::Gcn
