/*
 * Emits the SPIR-V that reinterprets bits and that packs vectors into 32-bit words or unpacks
 * them. Integer vectors travel through these emitters as float vectors whose components hold
 * integer bit patterns, so they are bitcast on entry and exit; the normalised and small-float
 * formats take and return real float values. The normalised 10-10-10-2 packers scale to integers
 * and then hand over to the integer packer, and their unpackers run the same steps in reverse. The
 * type arrays are indexed by component count minus one, so u32_types[3] is a four-component
 * vector.
 */
#include <array>

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"

namespace Shader::Backend::SPIRV {
namespace {

// A bit range of a packed word.
struct R {
    // Counted from the least significant bit, so R{22, 10} covers bits 22 to 31.
    u32 offset;
    u32 count;
};

// Expands to one extract per range, emitted in the order listed because a braced list is evaluated
// left to right. With is_signed the field's top bit is copied upwards: the 10-bit code 0x3FF gives
// 0xFFFFFFFF, against 1023 when unsigned.
template <bool is_signed, R... ranges>
std::array<Id, sizeof...(ranges)> ExtractBitFields(EmitContext& ctx, Id value) {
    const Id u32 = ctx.u32_types[0];
    return {(is_signed ? ctx.OpBitFieldSExtract(u32, value, ConstU32(ctx, ranges.offset),
                                                ConstU32(ctx, ranges.count))
                       : ctx.OpBitFieldUExtract(u32, value, ConstU32(ctx, ranges.offset),
                                                ConstU32(ctx, ranges.count)))...};
}

// The first field is the base; the others are inserted above it in order.
template <R first, R... rest>
Id InsertBitFields(EmitContext& ctx, const std::array<Id, 1 + sizeof...(rest)>& values) {
    constexpr std::array<R, sizeof...(rest)> ranges{rest...};
    // The base goes in unmasked and its range is never read, so it must start at bit 0, and the
    // other ranges must cover every bit above it to overwrite stray high bits.
    Id result = values[0];
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // Insert takes just the low count bits of each value. With the 10-10-10-2 ranges, (1, 2,
        // 3, 3) becomes 1 | 2 << 10 | 3 << 20 | 3 << 30, which is 0xC0300801.
        result = ctx.OpBitFieldInsert(ctx.u32_types[0], result, values[i + 1],
                                      ConstU32(ctx, ranges[i].offset),
                                      ConstU32(ctx, ranges[i].count));
    }
    return result;
}

// Expects a u32 vector, so callers holding a float vector bitcast it first.
std::array<Id, 4> Components(EmitContext& ctx, Id vector) {
    const Id u32 = ctx.u32_types[0];
    return {ctx.OpCompositeExtract(u32, vector, 0u), ctx.OpCompositeExtract(u32, vector, 1u),
            ctx.OpCompositeExtract(u32, vector, 2u), ctx.OpCompositeExtract(u32, vector, 3u)};
}

// A bitcast, not a conversion: the integer 1 comes out as the float with bits 0x00000001, not as
// 1.0.
Id AsFloat4(EmitContext& ctx, const std::array<Id, 4>& parts) {
    return ctx.OpBitcast(ctx.f32_types[3], ctx.OpCompositeConstruct(ctx.u32_types[3], parts));
}

Id Vec4(EmitContext& ctx, float x, float y, float z, float w) {
    const Id f32 = ctx.f32_types[0];
    return ctx.ConstantComposite(ctx.f32_types[3], ctx.Constant(f32, x), ctx.Constant(f32, y),
                                 ctx.Constant(f32, z), ctx.Constant(f32, w));
}

// Each set covers all 32 bits without gaps, as InsertBitFields needs.
constexpr R Byte0{0, 8}, Byte1{8, 8}, Byte2{16, 8}, Byte3{24, 8};
constexpr R Ten0{0, 10}, Ten1{10, 10}, Ten2{20, 10}, Two3{30, 2};

} // namespace

// These casts keep the bits and change only the type, so 1.0f becomes 0x3F800000.
Id EmitBitCastU16F16(EmitContext& ctx, Id value) { return ctx.OpBitcast(ctx.u16_type, value); }
Id EmitBitCastU32F32(EmitContext& ctx, Id value) { return ctx.OpBitcast(ctx.u32_types[0], value); }
Id EmitBitCastF16U16(EmitContext& ctx, Id value) { return ctx.OpBitcast(ctx.f16_types[0], value); }
Id EmitBitCastF32U32(EmitContext& ctx, Id value) { return ctx.OpBitcast(ctx.f32_types[0], value); }
// When a vector is cast to a wider scalar, component 0 supplies the low-order bits, so the first
// u32 is the low half of the result.
Id EmitPackUint2x32(EmitContext& ctx, Id value) { return ctx.OpBitcast(ctx.u64_type, value); }
Id EmitUnpackUint2x32(EmitContext& ctx, Id value) { return ctx.OpBitcast(ctx.u32_types[1], value); }
Id EmitPackDouble2x32(EmitContext& ctx, Id value) { return ctx.OpBitcast(ctx.f64_types[0], value); }
Id EmitUnpackDouble2x32(EmitContext& ctx, Id value) { return ctx.OpBitcast(ctx.u32_types[1], value); }

// The extended instructions do the clamping, scaling and rounding themselves, and put component 0
// in the lowest bits.
Id EmitPackUnorm2x16(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.u32_types[0], GLSLstd450PackUnorm2x16, value); }
Id EmitUnpackUnorm2x16(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f32_types[1], GLSLstd450UnpackUnorm2x16, value); }
Id EmitPackSnorm2x16(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.u32_types[0], GLSLstd450PackSnorm2x16, value); }
Id EmitUnpackSnorm2x16(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f32_types[1], GLSLstd450UnpackSnorm2x16, value); }
Id EmitPackHalf2x16(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.u32_types[0], GLSLstd450PackHalf2x16, value); }
Id EmitUnpackHalf2x16(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f32_types[1], GLSLstd450UnpackHalf2x16, value); }
Id EmitPackUnorm4x8(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.u32_types[0], GLSLstd450PackUnorm4x8, value); }
Id EmitUnpackUnorm4x8(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f32_types[3], GLSLstd450UnpackUnorm4x8, value); }
Id EmitPackSnorm4x8(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.u32_types[0], GLSLstd450PackSnorm4x8, value); }
Id EmitUnpackSnorm4x8(EmitContext& ctx, Id value) { return Glsl(ctx, ctx.f32_types[3], GLSLstd450UnpackSnorm4x8, value); }

Id EmitPackUint2x16(EmitContext& ctx, Id value) {
    const Id u32 = ctx.u32_types[0];
    const Id bits = ctx.OpBitcast(ctx.u32_types[1], value);
    // The low half is the base and its upper 16 bits are overwritten, so no mask is needed:
    // (0x1234, 0xABCD) gives 0xABCD1234.
    return ctx.OpBitFieldInsert(u32, ctx.OpCompositeExtract(u32, bits, 0u),
                                ctx.OpCompositeExtract(u32, bits, 1u), ConstU32(ctx, 16u),
                                ConstU32(ctx, 16u));
}
Id EmitPackSint2x16(EmitContext& ctx, Id value) {
    // Signed packing needs no code of its own, since the insert truncates: -1 is stored as 0xFFFF
    // either way. Signedness matters only on unpacking.
    return EmitPackUint2x16(ctx, value);
}
Id EmitUnpackUint2x16(EmitContext& ctx, Id value) {
    const auto halves = ExtractBitFields<false, R{0, 16}, R{16, 16}>(ctx, value);
    return ctx.OpBitcast(ctx.f32_types[1], ctx.OpCompositeConstruct(ctx.u32_types[1], halves));
}
Id EmitUnpackSint2x16(EmitContext& ctx, Id value) {
    // Sign extension makes a half of 0x8000 come back as 0xFFFF8000.
    const auto halves = ExtractBitFields<true, R{0, 16}, R{16, 16}>(ctx, value);
    return ctx.OpBitcast(ctx.f32_types[1], ctx.OpCompositeConstruct(ctx.u32_types[1], halves));
}

Id EmitPackUint4x8(EmitContext& ctx, Id value) {
    return InsertBitFields<Byte0, Byte1, Byte2, Byte3>(
        ctx, Components(ctx, ctx.OpBitcast(ctx.u32_types[3], value)));
}
Id EmitPackSint4x8(EmitContext& ctx, Id value) {
    // As with 2x16, truncating a two's complement value to its low bits is the same for signed and
    // unsigned input.
    return EmitPackUint4x8(ctx, value);
}
Id EmitUnpackUint4x8(EmitContext& ctx, Id value) {
    return AsFloat4(ctx, ExtractBitFields<false, Byte0, Byte1, Byte2, Byte3>(ctx, value));
}
Id EmitUnpackSint4x8(EmitContext& ctx, Id value) {
    return AsFloat4(ctx, ExtractBitFields<true, Byte0, Byte1, Byte2, Byte3>(ctx, value));
}

Id EmitPackUfloat10_11_11(EmitContext& ctx, Id value) {
    const Id f32 = ctx.f32_types[0];
    const Id u32 = ctx.u32_types[0];
    const Id x = ctx.OpCompositeExtract(f32, value, 0u);
    const Id y = ctx.OpCompositeExtract(f32, value, 1u);
    const Id z = ctx.OpCompositeExtract(f32, value, 2u);
    // The first two components use the 11-bit encoder and the third the 10-bit one, which has to
    // match the field widths below.
    const Id cx = ctx.OpFunctionCall(u32, ctx.f32_to_uf11, x);
    const Id cy = ctx.OpFunctionCall(u32, ctx.f32_to_uf11, y);
    const Id cz = ctx.OpFunctionCall(u32, ctx.f32_to_uf10, z);
    // Layout from the low end: x in bits 0 to 10, y in 11 to 21, z in 22 to 31.
    const Id xy = ctx.OpBitFieldInsert(u32, cx, cy, ConstU32(ctx, 11u), ConstU32(ctx, 11u));
    return ctx.OpBitFieldInsert(u32, xy, cz, ConstU32(ctx, 22u), ConstU32(ctx, 10u));
}
Id EmitUnpackUfloat10_11_11(EmitContext& ctx, Id value) {
    const Id f32 = ctx.f32_types[0];
    // Must mirror the packer's layout. The fields are extracted unsigned because they are float
    // codes without a sign bit.
    const auto codes = ExtractBitFields<false, R{0, 11}, R{11, 11}, R{22, 10}>(ctx, value);
    const Id x = ctx.OpFunctionCall(f32, ctx.uf11_to_f32, codes[0]);
    const Id y = ctx.OpFunctionCall(f32, ctx.uf11_to_f32, codes[1]);
    const Id z = ctx.OpFunctionCall(f32, ctx.uf10_to_f32, codes[2]);
    return ctx.OpCompositeConstruct(ctx.f32_types[2], x, y, z);
}

Id EmitPackUint2_10_10_10(EmitContext& ctx, Id value) {
    return InsertBitFields<Ten0, Ten1, Ten2, Two3>(
        ctx, Components(ctx, ctx.OpBitcast(ctx.u32_types[3], value)));
}
Id EmitPackSint2_10_10_10(EmitContext& ctx, Id value) {
    return EmitPackUint2_10_10_10(ctx, value);
}
Id EmitUnpackUint2_10_10_10(EmitContext& ctx, Id value) {
    return AsFloat4(ctx, ExtractBitFields<false, Ten0, Ten1, Ten2, Two3>(ctx, value));
}
Id EmitUnpackSint2_10_10_10(EmitContext& ctx, Id value) {
    return AsFloat4(ctx, ExtractBitFields<true, Ten0, Ten1, Ten2, Two3>(ctx, value));
}
Id EmitPackUnorm2_10_10_10(EmitContext& ctx, Id value) {
    const Id f32x4 = ctx.f32_types[3];
    // Clamping must come before scaling, because the insert keeps only the low bits: an unclamped
    // 1.1 would scale to about 1125 and be stored as 101.
    const Id clamped = Glsl(ctx, f32x4, GLSLstd450FClamp, value, Vec4(ctx, 0.0f, 0.0f, 0.0f, 0.0f),
                            Vec4(ctx, 1.0f, 1.0f, 1.0f, 1.0f));
    const Id scaled = ctx.OpFMul(f32x4, clamped, Vec4(ctx, 1023.0f, 1023.0f, 1023.0f, 3.0f));
    // Halves round to the even neighbour, so 0.5 in a 10-bit field scales to 511.5 and is stored
    // as 512.
    const Id rounded = Glsl(ctx, f32x4, GLSLstd450RoundEven, scaled);
    const Id ints = ctx.OpConvertFToU(ctx.u32_types[3], rounded);
    // The integer packer expects its integers inside a float vector, so they are cast back without
    // changing a bit.
    return EmitPackUint2_10_10_10(ctx, ctx.OpBitcast(f32x4, ints));
}
Id EmitPackSnorm2_10_10_10(EmitContext& ctx, Id value) {
    const Id f32x4 = ctx.f32_types[3];
    const Id clamped = Glsl(ctx, f32x4, GLSLstd450FClamp, value,
                            Vec4(ctx, -1.0f, -1.0f, -1.0f, -1.0f), Vec4(ctx, 1.0f, 1.0f, 1.0f, 1.0f));
    // A signed 10-bit field uses -511 to 511, and the 2-bit field can hold only -1, 0 or 1 here,
    // hence the factor 1.
    const Id scaled = ctx.OpFMul(f32x4, clamped, Vec4(ctx, 511.0f, 511.0f, 511.0f, 1.0f));
    const Id rounded = Glsl(ctx, f32x4, GLSLstd450RoundEven, scaled);
    // The result type is unsigned but the opcode converts as signed, so -1.0 yields -511 in two's
    // complement, whose low 10 bits are 0x201.
    const Id ints = ctx.OpConvertFToS(ctx.u32_types[3], rounded);
    return EmitPackUint2_10_10_10(ctx, ctx.OpBitcast(f32x4, ints));
}
Id EmitUnpackUnorm2_10_10_10(EmitContext& ctx, Id value) {
    const Id ints = ctx.OpBitcast(ctx.u32_types[3], EmitUnpackUint2_10_10_10(ctx, value));
    const Id floats = ctx.OpConvertUToF(ctx.f32_types[3], ints);
    // Dividing by the largest code of each field makes the full code exactly 1.0: 1023 / 1023 and
    // 3 / 3.
    return ctx.OpFDiv(ctx.f32_types[3], floats, Vec4(ctx, 1023.0f, 1023.0f, 1023.0f, 3.0f));
}
// The most negative codes (-512, and -2 in the 2-bit field) also mean -1.0,
// as in every signed normalised format.
Id EmitUnpackSnorm2_10_10_10(EmitContext& ctx, Id value) {
    const Id f32x4 = ctx.f32_types[3];
    const Id ints = ctx.OpBitcast(ctx.u32_types[3], EmitUnpackSint2_10_10_10(ctx, value));
    // The opcode reads the u32 components as signed, which relies on the sign extension done by
    // the unpacker.
    const Id floats = ctx.OpConvertSToF(f32x4, ints);
    const Id scaled = ctx.OpFDiv(f32x4, floats, Vec4(ctx, 511.0f, 511.0f, 511.0f, 1.0f));
    // Brings -512 / 511, about -1.002, and the 2-bit -2 up to -1.0. No upper clamp is needed, as
    // the largest codes, 511 and 1, already give 1.0.
    return Glsl(ctx, f32x4, GLSLstd450FMax, scaled, Vec4(ctx, -1.0f, -1.0f, -1.0f, -1.0f));
}

} // namespace Shader::Backend::SPIRV
