/*
 * Translates the export instruction into IR attribute writes. EmitExport first discards masked-off
 * fragment lanes, then routes by target number: 0-7 go to ExportRenderTarget, 8 goes to
 * ExportDepth, and the remaining targets are written in place. The color and depth paths both
 * gather the exported components into four optional slots, which keeps the unpacking of formats
 * apart from the choice of the attribute component each slot feeds. Formats and output mappings
 * come from runtime_info, while info.mrt_mask accumulates the color targets the shader exports to.
 */
#include "shader_recompiler/frontend/translate/translate.h"

#include <array>
#include <optional>
#include <string_view>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/ir/reinterpret.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::Gcn {

namespace {

using AmdGpu::NumberFormat;
using AmdGpu::ShaderExportFormat;
using IR::Attribute;

// Targets below this value are the color targets 0-7. EmitExport tests for them first, so the
// comparison with this constant sees no smaller number.
constexpr u32 TargetMrtz = 8;
constexpr u32 TargetPos1 = 13;
constexpr u32 TargetPos3 = 15;

// The number format of each half of a compressed (two 16-bit values per
// register) export.
NumberFormat NumberFormatCompressed(ShaderExportFormat format) {
    // Formats with 32-bit components have no halves to describe and stop in the default branch.
    switch (format) {
    case ShaderExportFormat::ABGR_FP16:
        return NumberFormat::Float;
    case ShaderExportFormat::ABGR_UNORM16:
        return NumberFormat::Unorm;
    case ShaderExportFormat::ABGR_SNORM16:
        return NumberFormat::Snorm;
    case ShaderExportFormat::ABGR_UINT16:
        return NumberFormat::Uint;
    case ShaderExportFormat::ABGR_SINT16:
        return NumberFormat::Sint;
    default:
        UNREACHABLE_MSG("Unimplemented compressed export format {}", static_cast<u32>(format));
    }
}

// The components of an uncompressed export the format keeps.
u32 MaskFromExportFormat(u8 mask, ShaderExportFormat format) {
    // The result selects source registers by position, not by count: AR_32 with a mask of 0xF
    // gives 0x9, so components 0 and 3 are read from sources 0 and 3.
    switch (format) {
    case ShaderExportFormat::R_32:
        return mask & 0x1u;
    case ShaderExportFormat::GR_32:
        return mask & 0x3u;
    case ShaderExportFormat::AR_32:
        return mask & 0x9u;
    case ShaderExportFormat::ABGR_32:
        return mask & 0xFu;
    default:
        UNREACHABLE_MSG("Unimplemented uncompressed export format {}", static_cast<u32>(format));
    }
}

// 1/127500 as the single-precision bit pattern 0x37039605: 8-bit UNORM and
// SNORM targets of driver 28 round half a step high without it.
constexpr f32 ColorExportBias = 7.843138e-6f;

// Looks at component width alone; ExportRenderTarget combines it with the number format to decide
// on the bias.
bool IsEightBitFormat(AmdGpu::DataFormat format) {
    return format == AmdGpu::DataFormat::Format8 || format == AmdGpu::DataFormat::Format8_8 ||
           format == AmdGpu::DataFormat::Format8_8_8_8;
}

// Supplies text for the primitive emulation warning, which is reached with the three named
// outputs.
std::string_view NameOf(Output output) {
    switch (output) {
    case Output::PointSize:
        return "PointSize";
    case Output::RenderTargetIndex:
        return "RenderTargetIndex";
    case Output::ViewportIndex:
        return "ViewportIndex";
    default:
        return "Output";
    }
}

} // namespace

// Lowers one export by its target number. Targets other than 0-8 and 13-15 reach the plain copy at
// the end, where enabled component i of the instruction becomes component i of the attribute.
void Translator::EmitExport(const GcnInst& inst) {
    const InstControlEXP& exp = inst.control.exp;
    if (info.stage == HwStage::Fragment && exp.vm) {
        // Lanes the valid mask drops must not write anything.
        ir.Discard(ir.LogicalNot(ir.GetExec()));
    }
    // The discard above is emitted before this dispatch, so it takes effect even when the export
    // itself writes nothing, such as a depth export with en equal to 0.
    const u32 target = exp.target;
    if (target < TargetMrtz) {
        return ExportRenderTarget(inst);
    }
    if (target == TargetMrtz) {
        if (exp.en != 0) {
            ExportDepth(inst);
        }
        return;
    }
    // From here on each source is read as one full 32-bit register, which would be wrong for
    // packed halves.
    ASSERT_MSG(!exp.compr, "Compressed exports only supported for render targets");

    const auto value = [&](u32 i) {
        return ir.GetVectorReg<IR::F32>(IR::VectorReg{inst.src[i].code});
    };
    // The target number doubles as the Attribute value, so the enumerators must keep the hardware
    // numbering.
    const Attribute attribute{target};
    if (target >= TargetPos1 && target <= TargetPos3) {
        // Positions 1-3 carry the vertex outputs the output map names.
        const bool emulates_primitives =
            info.l_stage == SwStage::Vertex && runtime_info.logical.vertex.emulate_rect_list;
        for (u32 i = 0; i < 4; ++i) {
            if (!((exp.en >> i) & 1)) {
                continue;
            }
            // The map is indexed by position, then component: component 2 of target 14 looks up
            // outputs[1][2].
            const Output output = runtime_info.hw.vs_info.outputs[target - TargetPos1][i];
            const u32 kind = static_cast<u32>(output);
            switch (output) {
            case Output::None:
                // An unmapped component is dropped with a warning, and translation goes on with
                // the next one.
                LOG_WARNING(Render_Recompiler, "The {} component of {} isn't mapped, skipping",
                            "xyzw"[i], attribute);
                break;
            case Output::PointSize:
            case Output::RenderTargetIndex:
            case Output::ViewportIndex: {
                if (emulates_primitives) {
                    LOG_WARNING(Render,
                                "{} is exported in vertex shader but tessellation-based "
                                "primitive emulation is active. Not implemented yet.",
                                NameOf(output));
                    // Leaves the switch, not the loop, so the other components of the same export
                    // are still handled.
                    break;
                }
                const Attribute system = output == Output::PointSize ? Attribute::PointSize
                                         : output == Output::RenderTargetIndex
                                             ? Attribute::RenderTargetIndex
                                             : Attribute::ViewportIndex;
                // These outputs are scalars: the value goes to component 0 whichever of x, y, z or
                // w carried it.
                ir.SetAttribute(system, value(i), 0);
                break;
            }
            default:
                // Both range checks need the eight enumerators of each kind to be consecutive,
                // since the distance from the first one is the component index: CullDist3 writes
                // component 3 of CullDistance.
                if (kind >= static_cast<u32>(Output::CullDist0) &&
                    kind <= static_cast<u32>(Output::CullDist7)) {
                    ir.SetAttribute(Attribute::CullDistance, value(i),
                                    kind - static_cast<u32>(Output::CullDist0));
                } else if (kind >= static_cast<u32>(Output::ClipDist0) &&
                           kind <= static_cast<u32>(Output::ClipDist7)) {
                    ir.SetAttribute(Attribute::ClipDistance, value(i),
                                    kind - static_cast<u32>(Output::ClipDist0));
                } else {
                    UNREACHABLE_MSG("Unhandled output {} on attribute {}", kind, attribute);
                }
                break;
            }
        }
        // Mapped positions end here, otherwise the loop below would write the same registers again
        // as a plain attribute.
        return;
    }
    for (u32 i = 0; i < 4; ++i) {
        if ((exp.en >> i) & 1) {
            ir.SetAttribute(attribute, value(i), i);
        }
    }
}

// Lowers an export to color target 0-7 in two passes: the first fills slots from the source
// registers according to the export format, the second applies swizzle, number conversion and bias
// and writes the attribute. Both passes take their settings from the same color buffer state.
void Translator::ExportRenderTarget(const GcnInst& inst) {
    const InstControlEXP& exp = inst.control.exp;
    const u32 target = exp.target;
    // Set before the early return below, so a target counts as exported even if no component is
    // written. The target is below 8 here, so the shifted bit fits in the u8.
    info.mrt_mask |= static_cast<u8>(1u << target);

    const HwFragmentRuntimeInfo& fs = runtime_info.hw.fs_info;
    // The second source of dual-source blending goes through target 0's state.
    const ColorBufferExport& color =
        fs.dual_source_blending && target == 1 ? fs.color_buffers[0] : fs.color_buffers[target];
    const auto format = static_cast<ShaderExportFormat>(color.export_format);
    // Zero has no case in either format helper, so it must leave before one of them is called.
    if (format == ShaderExportFormat::Zero || exp.en == 0) {
        return;
    }

    const auto reg = [&](u32 i) { return IR::VectorReg{inst.src[i].code}; };
    // An empty slot means the component was not exported; the write loop skips it instead of
    // inventing a value.
    std::array<std::optional<IR::F32>, 4> slots;
    if (exp.compr) {
        const NumberFormat nf = NumberFormatCompressed(format);
        // Splits one register into two neighboring slots: source 1 with first 2 fills slots 2 and
        // 3 from its low and high halves.
        const auto unpack = [&](u32 src, u32 first) {
            const IR::Value halves = ir.Unpack2x16(nf, ir.GetVectorReg(reg(src)));
            slots[first] = IR::F32{ir.CompositeExtract(halves, 0)};
            slots[first + 1] = IR::F32{ir.CompositeExtract(halves, 1)};
        };
        // Bit 0 of en enables the first register and bit 2 the second, so each pair is filled as a
        // whole.
        if (exp.en & 0x1) {
            unpack(0, 0);
        }
        if (exp.en & 0x4) {
            unpack(1, 2);
        }
    } else {
        const u32 mask = MaskFromExportFormat(static_cast<u8>(exp.en), format);
        for (u32 i = 0; i < 4; ++i) {
            if ((mask >> i) & 1) {
                slots[i] = ir.GetVectorReg<IR::F32>(reg(i));
            }
        }
    }

    const auto num_format = static_cast<NumberFormat>(color.num_format);
    // All three conditions are needed: the driver, a normalized number format and 8-bit
    // components. Other targets receive the converted value unchanged.
    const bool bias = profile.is_driver_28 &&
                      (num_format == NumberFormat::Unorm || num_format == NumberFormat::Snorm ||
                       num_format == NumberFormat::Srgb) &&
                      IsEightBitFormat(static_cast<AmdGpu::DataFormat>(color.data_format));
    const auto conversion = static_cast<AmdGpu::NumberConversion>(color.num_conversion);
    // Built from the instruction's own target: with dual-source blending, target 1 borrows the
    // state of buffer 0 but still writes attribute 1.
    const Attribute attribute{target};
    for (u32 j = 0; j < 4; ++j) {
        const u32 selector = color.swizzle[j];
        // Selectors from 4 up name a slot, so a swizzle of {6, 5, 4, 7} feeds output 0 from slot 2
        // and output 2 from slot 0. Smaller selectors name no component, and the output keeps its
        // own slot.
        const u32 slot = selector >= 4 ? selector - 4 : j;
        if (!slots[slot]) {
            continue;
        }
        // Conversion precedes the bias so that the offset lands on the value the target will
        // round: 0.5 leaves as about 0.499992.
        IR::F32 value = IR::ApplyWriteNumberConversion(ir, *slots[slot], conversion);
        if (bias) {
            value = IR::F32{ir.FPSub(value, ir.Imm32(ColorExportBias))};
        }
        ir.SetAttribute(attribute, value, j);
    }
}

// Lowers the depth target. As in the color path, slots are filled first and written afterwards,
// but here each slot feeds a separate attribute and no swizzle, conversion or bias applies.
void Translator::ExportDepth(const GcnInst& inst) {
    const InstControlEXP& exp = inst.control.exp;
    const HwFragmentRuntimeInfo& fs = runtime_info.hw.fs_info;
    const auto format = static_cast<ShaderExportFormat>(fs.z_export_format);
    // Depth, stencil, sample mask and the fourth component.
    std::array<std::optional<IR::F32>, 4> slots;
    if (exp.compr) {
        const NumberFormat nf = NumberFormatCompressed(format);
        if (exp.en & 0x1) {
            const IR::Value halves =
                ir.Unpack2x16(nf, ir.GetVectorReg(IR::VectorReg{inst.src[0].code}));
            slots[0] = IR::F32{ir.CompositeExtract(halves, 0)};
            slots[1] = IR::F32{ir.CompositeExtract(halves, 1)};
        }
        // The second register contributes its low half, the sample mask; the high half is not
        // extracted.
        if (exp.en & 0x4) {
            const IR::Value halves =
                ir.Unpack2x16(nf, ir.GetVectorReg(IR::VectorReg{inst.src[1].code}));
            slots[2] = IR::F32{ir.CompositeExtract(halves, 0)};
        }
    } else {
        // A component must pass three masks: with en 0xF, export_flags 0x5 and format GR_32, the
        // result is 0x1 and depth alone is written.
        const u32 mask = MaskFromExportFormat(static_cast<u8>(exp.en & fs.export_flags), format);
        for (u32 i = 0; i < 4; ++i) {
            if ((mask >> i) & 1) {
                slots[i] = ir.GetVectorReg<IR::F32>(IR::VectorReg{inst.src[i].code});
            }
        }
    }
    // Order must match the slots: index 0 is depth, 1 stencil, 2 sample mask. The fourth component
    // has no output of its own and maps to Null.
    constexpr std::array<Attribute, 4> outputs{Attribute::Depth, Attribute::StencilRef,
                                               Attribute::SampleMask, Attribute::Null};
    for (u32 i = 0; i < 4; ++i) {
        if (slots[i]) {
            ir.SetAttribute(outputs[i], *slots[i], 0);
        }
    }
}

} // namespace Shader::Gcn
