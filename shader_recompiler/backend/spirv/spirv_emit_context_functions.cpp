/*
 * Builds the SPIR-V helper functions a module calls: conversions between f32 and 10- or 11-bit
 * unsigned floats, guest-to-device address translation, and constant reads through guest
 * addresses. DefineFunctions drives it: it tests the usage flags in `info`, emits the helpers they
 * ask for and stores the function ids in the context. Its order matters, because the constant
 * reads call the address translation through its stored id. The type ids, the common constants
 * and, for the address helpers, the buffer definitions must exist before it runs.
 */
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

#include <spirv/unified1/GLSL.std.450.h>

#include "common/assert.h"
#include "common/log.h"

namespace Shader::Backend::SPIRV {
namespace {

// Kinds of constant reads through guest addresses (Info::dma_types bits).
constexpr u32 ImmediateConstReads = 1;
constexpr u32 DynamicConstReads = 2;

Id Glsl450(EmitContext& ctx, Id type, GLSLstd450 op, std::initializer_list<Id> operands) {
    return ctx.OpExtInst(type, SpvAsm::ExtSet::GlslStd450, static_cast<u32>(op),
                         SpvAsm::Span<Id>(operands.begin(), operands.size()));
}

} // namespace

// f32 -> unsigned small float with a 5-bit exponent (bias 15) and
// `mantissa_bits` mantissa bits. Negative values, -Inf and negative NaNs give
// 0; finite values above the largest code saturate to it, +Inf keeps its code.
Id EmitContext::DefineFloat32ToUfloatM5(u32 mantissa_bits, std::string_view name) {
    const Id uint = u32_types[0];
    const Id sint = s32_types[0];
    const Id f32 = f32_types[0];
    const Id boolean = bool_types[0];
    const Id func = OpFunction(uint, spv::FunctionControlMask::MaskNone, TypeFunction(uint, f32));
    Name(func, name);
    const Id x = OpFunctionParameter(f32);
    current_label = AddLabel();
    const auto c_u32 = [&](u32 v) { return Constant(uint, v); };
    const auto c_s32 = [&](s32 v) { return Constant(sint, v); };
    const u32 m = mantissa_bits;

    // Works on the raw f32 bits: 1.0 is 0x3F800000, exponent field 127, so e = 0. Zero and f32
    // denormals have field 0, e = -127, and take the denormal path.
    const Id bits = OpBitcast(uint, x);
    const Id biased_f32 = OpBitFieldUExtract(uint, bits, c_u32(23), c_u32(8));
    const Id e = OpISub(sint, OpBitcast(sint, biased_f32), c_s32(127));
    const Id sign = OpBitFieldUExtract(uint, bits, c_u32(31), c_u32(1));
    // The sign test also catches -0.0, whose bits are not zero.
    const Id zero_or_negative =
        OpLogicalOr(boolean, OpIEqual(boolean, bits, u32_zero), OpIEqual(boolean, sign, u32_one));
    const Id is_nan = OpIsNan(boolean, x);
    const Id is_inf = OpIsInf(boolean, x);
    const Id is_denormal = OpSLessThanEqual(boolean, e, c_s32(-15));

    // Denormal codes count steps of 2^-(m + 14). For m = 6 the step is 2^-20, so x = 2^-16 gives
    // code 16.
    const Id denormal_scale = Constant(f32, static_cast<float>(1u << (m + 14)));
    Id d = OpConvertFToU(uint, Glsl450(*this, f32, GLSLstd450RoundEven, {OpFMul(f32, x, denormal_scale)}));
    // A value just under 2^-14 can round up to 2^m, which read as a code is exponent 1 with
    // mantissa 0, the smallest normal value.
    const Id d_overflow = OpINotEqual(boolean, OpShiftRightLogical(uint, d, c_u32(m)), u32_zero);
    d = OpSelect(uint, d_overflow, c_u32(1u << m), d);

    // Scaling by 2^(m - e) puts the leading one of x on bit m before rounding. For m = 6, x = 1.5
    // gives q = 96, mantissa 32, exponent field 15 and code 992.
    const Id shift = OpISub(sint, c_s32(static_cast<s32>(m)), e);
    const Id q = OpConvertFToU(uint, Glsl450(*this, f32, GLSLstd450RoundEven,
                                            {Glsl450(*this, f32, GLSLstd450Ldexp, {x, shift})}));
    // Rounding can reach 2^(m + 1): for m = 6, x = 1.999 gives q = 128. Halving q and raising the
    // exponent by one then yields code 1024, which is 2.0.
    const Id carry = OpUGreaterThanEqual(boolean, q, c_u32(2u << m));
    const Id q2 = OpSelect(uint, carry, OpShiftRightLogical(uint, q, u32_one), q);
    const Id mantissa = OpBitwiseAnd(uint, q2, c_u32((1u << m) - 1));
    const Id e2 = OpSelect(sint, carry, OpIAdd(sint, e, c_s32(1)), e);
    const Id biased = OpBitcast(uint, OpIAdd(sint, e2, c_s32(15)));
    const Id normal = OpBitFieldInsert(uint, mantissa, biased, c_u32(m), c_u32(5));
    // Exponents from 16 on do not fit the 5-bit field: the largest finite code.
    const Id too_large = OpSGreaterThan(boolean, e2, c_s32(15));
    // One below the infinity code: 1983 for m = 6 (65024.0), 991 for m = 5 (64512.0).
    const Id saturated = OpSelect(uint, too_large, c_u32((31u << m) - 1), normal);

    // Later selects override earlier ones. Inf and NaN have e = 128 and would otherwise saturate,
    // and the sign test comes last so that it also wins over them.
    Id v = OpSelect(uint, is_denormal, d, saturated);
    v = OpSelect(uint, is_inf, c_u32(31u << m), v);
    v = OpSelect(uint, is_nan, c_u32((31u << m) | 1), v);
    v = OpSelect(uint, zero_or_negative, u32_zero, v);
    OpReturnValue(v);
    OpFunctionEnd();
    return func;
}

// Inverse of DefineFloat32ToUfloatM5. No rounding is needed, since f32 has more exponent and
// mantissa bits than either small format.
Id EmitContext::DefineUfloatM5ToFloat32(u32 mantissa_bits, std::string_view name) {
    const Id uint = u32_types[0];
    const Id sint = s32_types[0];
    const Id f32 = f32_types[0];
    const Id boolean = bool_types[0];
    const Id func = OpFunction(f32, spv::FunctionControlMask::MaskNone, TypeFunction(f32, uint));
    Name(func, name);
    const Id v = OpFunctionParameter(uint);
    current_label = AddLabel();
    const auto c_u32 = [&](u32 value) { return Constant(uint, value); };
    const u32 m = mantissa_bits;

    const Id exponent = OpBitFieldUExtract(uint, v, c_u32(m), c_u32(5));
    const Id mantissa = OpBitFieldUExtract(uint, v, u32_zero, c_u32(m));
    const Id mf = OpConvertUToF(f32, mantissa);
    const Id denormal = OpFMul(f32, mf, Constant(f32, 1.0f / static_cast<float>(1u << (m + 14))));
    const Id zero_or_denormal =
        OpSelect(f32, OpINotEqual(boolean, mantissa, u32_zero), denormal, f32_zero);
    // Mantissa 0 gives the bits of +Inf; a nonzero one stays in the low f32 mantissa bits and
    // makes a NaN.
    const Id inf_or_nan = OpBitcast(f32, OpBitwiseOr(uint, mantissa, c_u32(0x7F800000)));
    const Id k = OpISub(sint, OpBitcast(sint, exponent), Constant(sint, 15));
    const Id negative_k = OpSLessThan(boolean, k, Constant(sint, 0));
    const Id one = Constant(f32, 1.0f);
    // 2^k is built from integer shifts, which need a count that is not negative: k = -3 takes 1 /
    // 8 from `down`, k = 3 takes 8 from `up`. The select drops the side whose count is out of
    // range.
    const Id down = OpFDiv(f32, one, OpConvertUToF(f32, OpShiftLeftLogical(uint, u32_one, OpSNegate(sint, k))));
    const Id up = OpConvertUToF(f32, OpShiftLeftLogical(uint, u32_one, k));
    const Id scale = OpSelect(f32, negative_k, down, up);
    const Id fraction = OpFDiv(f32, mf, Constant(f32, static_cast<float>(1u << m)));
    // For m = 6, code 1983 has exponent 30 and mantissa 63: 32768 * (1 + 63/64) = 65024.0.
    const Id normal = OpFMul(f32, scale, OpFAdd(f32, one, fraction));
    const Id special = OpSelect(f32, OpIEqual(boolean, exponent, c_u32(31)), inf_or_nan, normal);
    // Exponent 0 has no implicit leading one, so `normal` does not hold for it and must be
    // overridden.
    const Id result = OpSelect(f32, OpIEqual(boolean, exponent, u32_zero), zero_or_denormal, special);
    OpReturnValue(result);
    OpFunctionEnd();
    return func;
}

// Guest address -> device address through the page table; 0 for a guest page
// without a host page, whose bit is then set in the fault buffer.
Id EmitContext::DefineGetBdaPointer() {
    const Id uint = u32_types[0];
    const Id boolean = bool_types[0];
    const Id func = OpFunction(u64_type, spv::FunctionControlMask::MaskNone,
                               TypeFunction(u64_type, u64_type));
    Name(func, "get_bda_pointer");
    const Id address = OpFunctionParameter(u64_type);
    const Id entry = AddLabel();
    current_label = entry;
    // The merge and branch instructions name these labels before their blocks are emitted.
    const Id fault_label = OpLabel();
    const Id available_label = OpLabel();
    const Id merge_label = OpLabel();

    // Base-2 logarithm of the page size. With a shift of 12, address 0x12345 is page 0x12 at
    // offset 0x345.
    const u32 page_shift = profile.creation_value;
    const Id page = OpUConvert(uint, OpShiftRightLogical(u64_type, address, Constant(uint, page_shift)));
    const BufferDefinition& page_table = buffers[page_table_index];
    const Id host_page = OpLoad(u64_type, OpAccessChain(page_table.u64_view.second,
                                                        page_table.u64_view.first, u32_zero, page));
    const Id unmapped = OpIEqual(boolean, host_page, u64_zero);
    OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    OpBranchConditional(unmapped, fault_label, available_label);

    // Many invocations can fault on pages of one word at once: set the bit
    // atomically so that none of them is lost.
    AddLabel(fault_label);
    // One bit per guest page, 32 to a word: page 70 is bit 6 of word 2.
    const Id word = OpShiftRightLogical(uint, page, Constant(uint, 5u));
    const Id bit = OpShiftLeftLogical(uint, u32_one, OpBitwiseAnd(uint, page, Constant(uint, 31u)));
    const BufferDefinition& fault_buffer = buffers[fault_buffer_index];
    const Id fault_word = OpAccessChain(fault_buffer.u32_view.second, fault_buffer.u32_view.first,
                                        u32_zero, word);
    OpAtomicOr(uint, fault_word, Constant(uint, static_cast<u32>(spv::Scope::Device)), u32_zero, bit);
    OpBranch(merge_label);

    AddLabel(available_label);
    // Shifting a u32 by 32 or more is undefined in C++, hence the separate full mask.
    const u32 mask = page_shift >= 32 ? 0xFFFFFFFFu : (1u << page_shift) - 1;
    const Id offset = OpBitwiseAnd(u64_type, address, Constant(u64_type, u64{mask}));
    const Id result = OpIAdd(u64_type, host_page, offset);
    OpBranch(merge_label);

    current_label = AddLabel(merge_label);
    OpReturnValue(OpPhi(u64_type, result, available_label, u64_zero, fault_label));
    OpFunctionEnd();
    return func;
}

// A dword of guest memory at base + offset dwords, or the fallback when the
// page has no host page (0, or the flat-buffer dword for immediate reads).
Id EmitContext::DefineReadConst(bool dynamic) {
    const Id uint = u32_types[0];
    const Id boolean = bool_types[0];
    // The immediate variant takes a third parameter, the flat-buffer index of its fallback;
    // callers must pass arguments to match.
    const Id func_type = dynamic ? TypeFunction(uint, u32_types[1], uint)
                                 : TypeFunction(uint, u32_types[1], uint, uint);
    const Id func = OpFunction(uint, spv::FunctionControlMask::MaskNone, func_type);
    Name(func, dynamic ? "read_const_dynamic" : "read_const");
    const Id base = OpFunctionParameter(u32_types[1]);
    const Id offset = OpFunctionParameter(uint);
    const Id flat_index = dynamic ? Id{} : OpFunctionParameter(uint);
    current_label = AddLabel();
    const Id found_label = OpLabel();
    const Id fallback_label = OpLabel();
    const Id merge_label = OpLabel();

    const Id low = OpUConvert(u64_type, OpCompositeExtract(uint, base, 0u));
    const Id high = OpUConvert(u64_type, OpCompositeExtract(uint, base, 1u));
    // Component 0 of the base is the low half of the address, component 1 the high half.
    const Id guest = OpBitwiseOr(u64_type, low, OpShiftLeftLogical(u64_type, high, Constant(uint, 32u)));
    const Id byte_offset = OpUConvert(u64_type, OpShiftLeftLogical(uint, offset, Constant(uint, 2u)));
    const Id address = OpIAdd(u64_type, guest, byte_offset);
    // Needs get_bda_pointer to be defined already. A result of 0 means the page is unmapped, and
    // the fault has been recorded by then.
    const Id pointer = OpFunctionCall(u64_type, get_bda_pointer, address);
    const Id found = OpINotEqual(boolean, pointer, u64_zero);
    OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    OpBranchConditional(found, found_label, fallback_label);

    AddLabel(found_label);
    // Loads through a physical pointer must state their alignment; a dword needs 4.
    const Id loaded = OpLoad(uint, OpConvertUToPtr(physical_u32_pointer, pointer),
                             spv::MemoryAccessMask::Aligned, 4u);
    OpBranch(merge_label);

    AddLabel(fallback_label);
    // This load has to stay within the fallback block, because the phi below names fallback_label
    // as the predecessor.
    const Id fallback = dynamic ? u32_zero : EmitFlatbufferLoad(flat_index);
    OpBranch(merge_label);

    current_label = AddLabel(merge_label);
    OpReturnValue(OpPhi(uint, fallback, fallback_label, loaded, found_label));
    OpFunctionEnd();
    return func;
}

void EmitContext::DefineFunctions() {
    if (info.uses_pack_10_11_11) {
        // With the 5 exponent bits, 6 mantissa bits make the 11-bit format and 5 make the 10-bit
        // one.
        f32_to_uf11 = DefineFloat32ToUfloatM5(6, "f32_to_uf11");
        f32_to_uf10 = DefineFloat32ToUfloatM5(5, "f32_to_uf10");
    }
    if (info.uses_unpack_10_11_11) {
        uf11_to_f32 = DefineUfloatM5ToFloat32(6, "uf11_to_f32");
        uf10_to_f32 = DefineUfloatM5ToFloat32(5, "uf10_to_f32");
    }
    if (info.uses_dma) {
        // Must precede the ReadConst helpers, whose bodies call this id.
        get_bda_pointer = DefineGetBdaPointer();
    }
    // The kinds are separate bits, so a value of 3 defines both helpers.
    const u32 kinds = static_cast<u32>(info.dma_types);
    if (kinds & ImmediateConstReads) {
        LOG_DEBUG(Render_Recompiler, "Shader {:#x} uses immediate ReadConst", info.pgm_hash);
        read_const = DefineReadConst(false);
    }
    if (kinds & DynamicConstReads) {
        LOG_DEBUG(Render_Recompiler, "Shader {:#x} uses dynamic ReadConst", info.pgm_hash);
        read_const_dynamic = DefineReadConst(true);
    }
}

} // namespace Shader::Backend::SPIRV
