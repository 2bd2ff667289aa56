#pragma once

#include <array>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "common/types.h"
#include "shader_recompiler/frontend/decoder/instruction.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/condition.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/profile.h"
#include "shader_recompiler/records/runtime_info.h"

namespace Shader::Gcn {

// The comparison a vector compare handler builds.
enum class ConditionOp : u32 {
    F = 0,
    EQ = 1,
    LG = 2,
    GT = 3,
    GE = 4,
    LT = 5,
    LE = 6,
    TRU = 7,
    U = 8,
};

// Whether a float compare is false (ordered) or true (unordered) for NaN.
enum class NanResult : bool { Ordered, Unordered };

// The integer comparison `op` of two values of one width; F and TRU give
// constants.
[[nodiscard]] IR::U1 IntegerCondition(IR::IREmitter& ir, ConditionOp op, bool is_signed,
                                      const IR::U32U64& a, const IR::U32U64& b);

// Where a scalar bitwise operation inverts: nowhere, its second operand
// before the operation, or its result after it.
enum class NegateMode : u32 {
    Plain,
    InvertSecond,
    InvertResult,
};

// The operation of an atomic memory instruction.
enum class AtomicOp : u32 {
    Swap = 0,
    CmpSwap = 1,
    Add = 2,
    Sub = 3,
    SMin = 4,
    UMin = 5,
    SMax = 6,
    UMax = 7,
    And = 8,
    Or = 9,
    Xor = 10,
    Inc = 11,
    Dec = 12,
    FCmpSwap = 13,
    FMin = 14,
    FMax = 15,
};

// Turns decoded GCN instructions into IR, one control-flow block at a time.
// One per shader-stage compilation, on the driver's stack, from the first
// Translate to EmitPrologue; writes the stage's Info as it goes.
class Translator {
public:
    Translator(Info& info, const RuntimeInfo& runtime_info, const Profile& profile);
    ~Translator();

    Translator(const Translator&) = delete;
    Translator& operator=(const Translator&) = delete;

    // Translates one block's instructions into `block`; `pc` is the offset
    // of the first and `cond` the block's branch condition.
    void Translate(IR::Block* block, u32 pc, IR::Condition cond, std::span<const GcnInst> insts);
    void TranslateInstruction(const GcnInst& inst);

    // The stage's hardware-initialised registers, at the start of `block`.
    void EmitPrologue(IR::Block* block);
    // Runs the vertex fetch sub-shader an S_SWAPPC_B64 calls.
    void EmitFetch(const GcnInst& inst);
    // Reports an instruction no handler implements and fails the shader.
    void LogMissingOpcode(const GcnInst& inst);

    // Instruction families.
    void EmitScalarAlu(const GcnInst& inst);
    void EmitScalarMemory(const GcnInst& inst);
    void EmitVectorAlu(const GcnInst& inst);
    void EmitVectorMemory(const GcnInst& inst);
    void EmitFlowControl(const GcnInst& inst);
    void EmitDataShare(const GcnInst& inst);
    void EmitVectorInterpolation(const GcnInst& inst);
    void EmitExport(const GcnInst& inst);

    // Operand access. Readers apply the operand's input modifiers, writers its
    // output modifiers.
    template <typename T = IR::U32>
    [[nodiscard]] T GetSrc(const InstOperand& operand);
    template <typename T = IR::U32, bool is_signed = false>
    [[nodiscard]] T GetSrc16(const InstOperand& operand);
    template <typename T = IR::U64>
    [[nodiscard]] T GetSrc64(const InstOperand& operand);
    // (low lane, high lane) of a packed 2 x 16-bit source.
    template <typename T = IR::U32, bool is_signed = false>
    [[nodiscard]] std::pair<T, T> GetSrcPk(const InstOperand& operand);
    [[nodiscard]] IR::F32 GetSrcMix(const InstOperand& operand);

    void SetDst(const InstOperand& operand, const IR::U32F32& value);
    void SetDst64(const InstOperand& operand, const IR::U64F64& value);
    template <bool is_signed = false>
    void SetDst16(const InstOperand& operand, const IR::U32F32& value);
    template <typename T = IR::U32, bool is_signed = false>
    void SetDstPk(const InstOperand& operand, const std::pair<T, T>& value);

    // The scratch VGPR assigned to `key`, assigned on first use.
    [[nodiscard]] IR::VectorReg GetScratchVgpr(u32 key);

    // The offset of the instruction after the one being translated.
    [[nodiscard]] u32 Pc() const {
        return pc;
    }
    // The barycentric set whose components fragment input VGPR `vgpr` holds.
    [[nodiscard]] IR::Attribute InputVgprAttrib(u32 vgpr) const {
        return input_vgpr_attribs[vgpr];
    }

    // The handlers of each family live in that family's file.
    // Scalar ALU.
    void EmitSOPK(const GcnInst& inst);
    void EmitSOPC(const GcnInst& inst);
    void S_ADD_U32(const GcnInst& inst);
    void S_SUB_U32(const GcnInst& inst);
    void S_ADD_I32(const GcnInst& inst);
    void S_SUB_I32(const GcnInst& inst);
    void S_ADDC_U32(const GcnInst& inst);
    void S_SUBB_U32(const GcnInst& inst);
    void S_MIN_U32(bool is_signed, const GcnInst& inst);
    void S_MAX_U32(bool is_signed, const GcnInst& inst);
    void S_CSELECT_B32(const GcnInst& inst);
    void S_CSELECT_B64(const GcnInst& inst);
    void S_AND_B32(NegateMode negate, const GcnInst& inst);
    void S_AND_B64(NegateMode negate, const GcnInst& inst);
    void S_OR_B32(const GcnInst& inst);
    void S_OR_B64(NegateMode negate, bool is_xor, const GcnInst& inst);
    void S_XOR_B32(const GcnInst& inst);
    void S_LSHL_B32(const GcnInst& inst);
    void S_LSHL_B64(const GcnInst& inst);
    void S_LSHR_B32(const GcnInst& inst);
    void S_ASHR_I32(const GcnInst& inst);
    void S_ASHR_I64(const GcnInst& inst);
    void S_BFM_B32(const GcnInst& inst);
    void S_MUL_I32(const GcnInst& inst);
    void S_BFE(const GcnInst& inst, bool is_signed);
    void S_ABSDIFF_I32(const GcnInst& inst);
    void S_NOT_B32(const GcnInst& inst);
    void S_NOT_B64(const GcnInst& inst);
    void S_BCNT1_I32_B32(const GcnInst& inst);
    void S_BCNT1_I32_B64(const GcnInst& inst);
    void S_FF1_I32_B32(const GcnInst& inst);
    void S_FF1_I32_B64(const GcnInst& inst);
    void S_FLBIT_I32_B32(const GcnInst& inst);
    void S_FLBIT_I32_B64(const GcnInst& inst);
    void S_BITSET_B32(const GcnInst& inst, u32 bit);
    void S_BITSET_B64(const GcnInst& inst, u32 bit);
    void S_SAVEEXEC_B64(NegateMode negate, bool is_or, const GcnInst& inst);
    void S_ABS_I32(const GcnInst& inst);
    void S_MOVK(const GcnInst& inst, bool is_conditional);
    void S_CMP(ConditionOp cond, bool is_signed, const GcnInst& inst);
    void S_CMPK(ConditionOp cond, bool is_signed, const GcnInst& inst);
    void S_ADDK_I32(const GcnInst& inst);
    void S_MULK_I32(const GcnInst& inst);
    void S_BITCMP(bool bit_value, u32 bit_count, const GcnInst& inst);

    // Scalar memory.
    void S_LOAD_DWORD(int num_dwords, const GcnInst& inst);
    void S_BUFFER_LOAD_DWORD(int num_dwords, const GcnInst& inst);
    void S_MEMTIME(const GcnInst& inst);

    // Flow control.
    void S_GETPC_B64(const GcnInst& inst);
    void S_SENDMSG(const GcnInst& inst);
    void S_BARRIER();

    // Vector ALU.
    void V_CMP_F32(ConditionOp op, NanResult nan, bool set_exec, const GcnInst& inst);
    void V_CMP_F64(ConditionOp op, NanResult nan, bool set_exec, const GcnInst& inst);
    void V_CMP_U32(ConditionOp op, bool is_signed, bool set_exec, const GcnInst& inst);
    void V_CMP_U64(ConditionOp op, bool is_signed, bool set_exec, const GcnInst& inst);
    void V_CMP_CLASS_F32(const GcnInst& inst);
    void V_CNDMASK_B32(const GcnInst& inst);
    void V_ADD_I32(const GcnInst& inst);
    void V_SUB_I32(const GcnInst& inst);
    void V_SUBREV_I32(const GcnInst& inst);
    void V_ADDC_U32(const GcnInst& inst);
    void V_SUBB_U32(const GcnInst& inst);
    void V_SUBBREV_U32(const GcnInst& inst);
    void V_MAD_U64_U32(const GcnInst& inst);
    void V_MIN_F32(const GcnInst& inst, bool is_legacy);
    void V_MAX_F32(const GcnInst& inst, bool is_legacy);
    void V_MUL_LEGACY_F32(const GcnInst& inst);
    void V_MAC_F32(const GcnInst& inst);
    void V_MAD_F32(const GcnInst& inst);
    void V_MADMK_F32(const GcnInst& inst);
    void V_FMA_F32(const GcnInst& inst);
    void V_FMA_F64(const GcnInst& inst);
    void V_MAX_U32(bool is_signed, const GcnInst& inst);
    void V_MIN3_U32(bool is_signed, const GcnInst& inst);
    void V_MAX3_U32(bool is_signed, const GcnInst& inst);
    void V_MED3_U32(bool is_signed, const GcnInst& inst);
    void V_MUL_HI_U32(bool is_signed, const GcnInst& inst);
    void V_MUL_I32_I24(const GcnInst& inst, bool is_signed);
    void V_MAD_I32_I24(const GcnInst& inst, bool is_signed);
    void V_SAD_U32(const GcnInst& inst);
    void V_MBCNT_U32_B32(bool is_high, const GcnInst& inst);
    void V_OR_B32(bool is_xor, const GcnInst& inst);
    void V_BFM_B32(const GcnInst& inst);
    void V_BFE_U32(bool is_signed, const GcnInst& inst);
    void V_BFI_B32(const GcnInst& inst);
    void V_ALIGNBIT_B32(const GcnInst& inst);
    void V_ALIGNBYTE_B32(const GcnInst& inst);
    void V_FFBH_U32(const GcnInst& inst);
    void V_FFBH_I32(const GcnInst& inst);
    void V_CVT_F32_UBYTE(u32 byte_index, const GcnInst& inst);
    void V_CVT_OFF_F32_I4(const GcnInst& inst);
    void V_CVT_F16_F32(const GcnInst& inst);
    void V_CVT_F32_F16(const GcnInst& inst);
    void V_CVT_PK_U8_F32(const GcnInst& inst);
    void V_RCP_LEGACY_F32(const GcnInst& inst);
    void V_MAD_MIX_F32(const GcnInst& inst);
    void V_MAD_MIXLO_F16(const GcnInst& inst, u32 offset);
    void V_CUBEID_F32(const GcnInst& inst);
    void V_CUBESC_F32(const GcnInst& inst);
    void V_CUBETC_F32(const GcnInst& inst);
    void V_CUBEMA_F32(const GcnInst& inst);
    void V_MOVRELS_B32(const GcnInst& inst);
    void V_MOVRELD_B32(const GcnInst& inst);
    void V_MOVRELSD_B32(const GcnInst& inst);

    // Vector memory. `width` is the bits of one raw element.
    void BUFFER_LOAD(u32 num_dwords, bool is_inst_typed, bool is_buffer_typed,
                     const GcnInst& inst, u32 width = 32, bool is_signed = false);
    void BUFFER_STORE(u32 num_dwords, bool is_inst_typed, bool is_buffer_typed,
                      const GcnInst& inst, u32 width = 32);
    // T is IR::U32, IR::F32 or IR::U64.
    template <typename T>
    void BUFFER_ATOMIC(AtomicOp op, const GcnInst& inst);
    void IMAGE_LOAD(bool has_mip, const GcnInst& inst);
    void IMAGE_STORE(bool has_mip, const GcnInst& inst);
    void IMAGE_GET_RESINFO(const GcnInst& inst);
    void IMAGE_ATOMIC(AtomicOp op, const GcnInst& inst);
    void IMAGE_SAMPLE(const GcnInst& inst);
    void IMAGE_GATHER(const GcnInst& inst);
    void IMAGE_GET_LOD(const GcnInst& inst);
    // The raw sample of a sampling or gathering instruction: F32x4, or the
    // F32 compare result when sampling with a depth compare.
    [[nodiscard]] IR::Value EmitImageSample(const GcnInst& inst, u32 tsharp_reg, u32 sampler_reg,
                                            u32 addr_reg, bool gather);

    // Vector interpolation.
    void V_INTERP_P1_F32(const GcnInst& inst);
    void V_INTERP_P2_F32(const GcnInst& inst);
    void V_INTERP_MOV_F32(const GcnInst& inst);

    // Data share and lane access.
    void DS_WRITE(int bit_size, bool is_signed, bool is_pair, bool stride64, const GcnInst& inst);
    void DS_READ(int bit_size, bool is_signed, bool is_pair, bool stride64, const GcnInst& inst);
    // T is IR::U32 or IR::U64; `rtn` writes the old memory value to dst[0].
    template <typename T>
    void DS_OP(const GcnInst& inst, AtomicOp op, bool rtn);
    void DS_CMPST(int bit_size, bool rtn, const GcnInst& inst);
    void DS_SWIZZLE_B32(const GcnInst& inst);
    void DS_APPEND(const GcnInst& inst);
    void DS_CONSUME(const GcnInst& inst);
    void V_READLANE_B32(const GcnInst& inst);
    void V_WRITELANE_B32(const GcnInst& inst);
    void V_READFIRSTLANE_B32(const GcnInst& inst);

    // Exports.
    void ExportRenderTarget(const GcnInst& inst);
    void ExportDepth(const GcnInst& inst);

private:
    // The dword offset of a scalar memory load.
    [[nodiscard]] IR::U32 SmrdOffset(const GcnInst& inst);
    // SCC = `value` != 0.
    void SetSccNonZero(const IR::U32& value);

    // Vector ALU helpers.
    void SetCarryOut(const GcnInst& inst, const IR::U1& carry);
    [[nodiscard]] IR::U32 GetCarryIn(const GcnInst& inst);
    // The lane mask VCC holds, as one 64-bit value.
    [[nodiscard]] IR::U64 GetVccMask();
    void SetVccMask(const IR::U64& mask);
    // Ballots `cond` (ANDed into EXEC first when `set_exec`) into dst[1].
    void WriteCompareMask(const GcnInst& inst, const IR::U1& cond, bool set_exec);
    [[nodiscard]] IR::F32 SelectCubeResult(const IR::F32& x, const IR::F32& y, const IR::F32& z,
                                           const IR::F32& x_res, const IR::F32& y_res,
                                           const IR::F32& z_res);
    [[nodiscard]] IR::U32 VMovRelSHelper(u32 src_vgpr, const IR::U32& m0);
    void VMovRelDHelper(u32 dst_vgpr, const IR::U32& value, const IR::U32& m0);

    // Vector memory helpers: the (index, offset, soffset) address, the flags
    // and the descriptor of a MUBUF or MTBUF access.
    [[nodiscard]] IR::Value BufferAddress(const GcnInst& inst);
    [[nodiscard]] IR::BufferInstInfo BufferInfo(const GcnInst& inst, bool is_inst_typed,
                                                bool is_buffer_typed) const;
    [[nodiscard]] IR::Value BufferDescriptor(const GcnInst& inst);
    // The image handle of the descriptor at scalar register `reg`.
    [[nodiscard]] IR::Value ImageDescriptor(u32 reg, bool is_r128);
    // Stores the code offset in the high flags of the instruction emitted last.
    void MarkCodeOffset();

    // The 32-bit register of an Sgpr, Vgpr or VccLo operand.
    [[nodiscard]] IR::U32 GetSrcRegister(const InstOperand& operand);
    // The immediate of an inline constant or literal; empty for other fields.
    template <typename T>
    [[nodiscard]] std::optional<T> GetSrcConstant(const InstOperand& operand);
    template <typename T>
    [[nodiscard]] T GetSrcConstantOrFail(const InstOperand& operand);
    // The two 16-bit halves of a register operand, unpacked as T's kind.
    template <typename T>
    [[nodiscard]] IR::Value GetSrcHalves(const InstOperand& operand);
    // Lane `high` of an unpacked 16-bit pair, widened as T.
    template <typename T, bool is_signed>
    [[nodiscard]] T GetHalf(const IR::Value& halves, bool high);
    template <typename T>
    [[nodiscard]] T ApplyInputModifiers(const InstOperand& operand, T value);
    // Multiplier, then clamp, of a 32-bit float result.
    [[nodiscard]] IR::F32 ApplyOutputModifiers(const InstOperand& operand, IR::F32 value);

    IR::IREmitter ir;
    Info& info;
    const RuntimeInfo& runtime_info;
    const Profile& profile;
    u32 next_scratch_vgpr;
    std::unordered_map<u32, u32> scratch_vgprs;
    std::array<IR::Attribute, 16> input_vgpr_attribs{};
    std::optional<FetchShaderData> fetch_info;
    u32 pc = 0;
};

} // namespace Shader::Gcn
