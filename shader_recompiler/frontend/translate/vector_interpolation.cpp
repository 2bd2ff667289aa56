/*
 * Turns the pixel-shader interpolation instructions into attribute reads in the IR. When the host
 * interpolates, P1 emits nothing and P2 reads the finished value, recording in
 * info.fs_interpolation how the input has to be qualified. Under manual interpolation P1 leaves a
 * partial sum in its destination register and P2 completes it, so a pair has to share that
 * register and run in this order. MOV instead reads a single vertex's value, or the flat one where
 * the host offers no per-vertex access.
 */
#include "shader_recompiler/frontend/translate/translate.h"

#include <array>
#include <utility>

#include "common/assert.h"

namespace Shader::Gcn {

namespace {

using IR::Attribute;

// The value of a default input, by SPI_PS_INPUT_CNTL DEFAULT_VAL and channel.
constexpr std::array<std::array<f32, 4>, 4> DefaultValTable{{
    {0.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 1.0f},
    {1.0f, 1.0f, 1.0f, 0.0f},
    {1.0f, 1.0f, 1.0f, 1.0f},
}};

// The interpolation a barycentric set stands for: (primary, auxiliary).
std::pair<InterpQualifier, InterpQualifier> QualifiersOf(Attribute barycentric) {
    switch (barycentric) {
    case Attribute::BaryCoordNoPersp:
        return {InterpQualifier::NoPerspective, InterpQualifier::None};
    case Attribute::BaryCoordNoPerspCentroid:
        return {InterpQualifier::NoPerspective, InterpQualifier::Centroid};
    case Attribute::BaryCoordNoPerspSample:
        return {InterpQualifier::NoPerspective, InterpQualifier::Sample};
    case Attribute::BaryCoordSmooth:
    // Pull-model barycentrics get the same pair as plain smooth ones; no qualifier here tells them
    // apart.
    case Attribute::BaryCoordPullModel:
        return {InterpQualifier::Smooth, InterpQualifier::None};
    case Attribute::BaryCoordSmoothCentroid:
        return {InterpQualifier::Smooth, InterpQualifier::Centroid};
    case Attribute::BaryCoordSmoothSample:
        return {InterpQualifier::Smooth, InterpQualifier::Sample};
    default:
        UNREACHABLE_MSG("Unhandled barycentric attribute {}", barycentric);
    }
}

// The input parameter an instruction reads; attr 32 and above overflow.
Attribute ParamOf(const GcnInst& inst) {
    return Attribute::Param0 + static_cast<int>(inst.control.vintrp.attr);
}

} // namespace

void Translator::EmitVectorInterpolation(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::V_INTERP_P1_F32:
        return V_INTERP_P1_F32(inst);
    case Opcode::V_INTERP_P2_F32:
        return V_INTERP_P2_F32(inst);
    case Opcode::V_INTERP_MOV_F32:
        return V_INTERP_MOV_F32(inst);
    default:
        return LogMissingOpcode(inst);
    }
}

// The first half of an interpolation: p0 + (p1 - p0) * i. With the host
// interpolating, P2 alone reads the attribute.
void Translator::V_INTERP_P1_F32(const GcnInst& inst) {
    const Attribute param = ParamOf(inst);
    const u32 chan = inst.control.vintrp.chan;
    const PsInputEntry& input = runtime_info.hw.fs_info.inputs[inst.control.vintrp.attr];
    // A default input that is not flat has a constant value, which P2 writes whole, so there is no
    // partial sum to prepare.
    if (!profile.needs_manual_interpolation || (input.is_default && !input.is_flat)) {
        return;
    }
    const IR::F32 p0 = ir.GetAttribute(param, chan, 0);
    const IR::F32 p1 = ir.GetAttribute(param, chan, 1);
    const IR::F32 i = GetSrc<IR::F32>(inst.src[0]);
    // With p0 = 2, p1 = 6 and i = 0.25 this leaves 3 in the destination; P2 with p2 = 4 and j =
    // 0.5 then gives (4 - 2) * 0.5 + 3 = 4.
    SetDst(inst.dst[0], IR::F32{ir.FPFma(ir.FPSub(p1, p0), i, p0)});
}

// The second half: P1's result + (p2 - p0) * j.
void Translator::V_INTERP_P2_F32(const GcnInst& inst) {
    const Attribute param = ParamOf(inst);
    const u32 attr = inst.control.vintrp.attr;
    const u32 chan = inst.control.vintrp.chan;
    const PsInputEntry& input = runtime_info.hw.fs_info.inputs[attr];
    ASSERT(!input.is_flat);
    if (input.is_default) {
        // Only the low two bits choose the row; row 1 gives 0, 0, 0, 1 for channels 0 to 3.
        SetDst(inst.dst[0], ir.Imm32(DefaultValTable[input.default_value & 3][chan]));
        return;
    }
    if (profile.needs_manual_interpolation) {
        const IR::F32 p0 = ir.GetAttribute(param, chan, 0);
        const IR::F32 p2 = ir.GetAttribute(param, chan, 2);
        const IR::F32 j = GetSrc<IR::F32>(inst.src[0]);
        // This has to be read before SetDst below replaces it with the final value.
        const IR::F32 p1_result = ir.GetVectorReg<IR::F32>(IR::VectorReg{inst.dst[0].code});
        SetDst(inst.dst[0], IR::F32{ir.FPFma(ir.FPSub(p2, p0), j, p1_result)});
        // This mark also covers the vertex reads P1 made, as P1 records nothing itself.
        info.fs_interpolation[attr].first = InterpQualifier::PerVertex;
        return;
    }
    // The register's number, not its contents, tells which barycentric set was loaded there.
    const u32 bary_vgpr = inst.src[0].code;
    const Attribute barycentric = bary_vgpr < 16 ? InputVgprAttrib(bary_vgpr) : Attribute{};
    info.fs_interpolation[attr] = QualifiersOf(barycentric);
    SetDst(inst.dst[0], ir.GetAttribute(param, chan, 0));
}

// A vertex's value without interpolation; src[0]'s code selects the vertex
// (0 P10, 1 P20, 2 P0).
void Translator::V_INTERP_MOV_F32(const GcnInst& inst) {
    const Attribute param = ParamOf(inst);
    const u32 attr = inst.control.vintrp.attr;
    const u32 chan = inst.control.vintrp.chan;
    const u32 selector = inst.src[0].code;
    const PsInputEntry& input = runtime_info.hw.fs_info.inputs[attr];
    ASSERT(input.is_flat || selector == 2);
    u32 vertex = 0;
    if (profile.supports_amd_shader_explicit_vertex_parameter ||
        profile.supports_fragment_shader_barycentric) {
        info.fs_interpolation[attr].first = InterpQualifier::PerVertex;
        // Rotates the selector into a vertex index: 0 gives 1, 1 gives 2, and 2 gives 0.
        vertex = (selector + 1) % 3;
    } else {
        // Without per-vertex values the provoking vertex is all there is.
        info.fs_interpolation[attr].first = InterpQualifier::Flat;
    }
    SetDst(inst.dst[0], ir.GetAttribute(param, chan, vertex));
}

} // namespace Shader::Gcn
