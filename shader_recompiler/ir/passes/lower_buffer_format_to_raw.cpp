/*
 * Rewrites formatted buffer loads and stores as plain memory accesses plus shader arithmetic. For
 * each such instruction the format comes from the instruction itself or from the buffer
 * descriptor, and FormatOf turns it into a layout the pack and unpack operations accept, along
 * with a matching swizzle. A load then fetches, unpacks, converts and swizzles; a store undoes
 * these steps in the opposite order. Both sides switch over the same data formats, so a format
 * added to one needs its mirror in the other.
 */
#include "shader_recompiler/ir/passes/lower_buffer_format_to_raw.h"

#include <array>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/ir/reinterpret.h"
#include "shader_recompiler/records/info.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::Optimization {

namespace {

using AmdGpu::CompSwizzle;
using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;
using IR::Opcode;

// The access as it is carried out, after FormatOf has replaced layouts and number formats.
// num_components counts what memory holds, from 1 to 4, while the shader side of a load has four
// components.
struct AccessFormat {
    DataFormat data_format;
    NumberFormat number_format;
    AmdGpu::CompMapping swizzle;
    AmdGpu::NumberConversion conversion;
    u32 num_components;
};

AccessFormat FormatOf(DataFormat data_format, NumberFormat number_format,
                      AmdGpu::CompMapping swizzle) {
    AccessFormat format{};
    switch (data_format) {
    // The next two layouts are handled as their mirror images, which have unpack and pack
    // operations here. The selectors are reordered to match: Red, Green, Blue, Alpha becomes Blue,
    // Green, Red, Alpha for the first and Alpha, Blue, Green, Red for the second.
    case DataFormat::Format11_11_10:
        format.data_format = DataFormat::Format10_11_11;
        std::swap(swizzle.r, swizzle.b);
        break;
    case DataFormat::Format10_10_10_2:
        format.data_format = DataFormat::Format2_10_10_10;
        swizzle = {swizzle.a, swizzle.b, swizzle.g, swizzle.r};
        break;
    case DataFormat::Format8:
    case DataFormat::Format16:
    case DataFormat::Format32:
        format.data_format = data_format;
        // Only component 0 of these formats comes from memory, and LowerLoad fills the others with
        // 0.0. An Alpha selector left alone would pick that constant instead of the stored value.
        for (CompSwizzle* selector : {&swizzle.r, &swizzle.g, &swizzle.b, &swizzle.a}) {
            if (*selector == CompSwizzle::Alpha) {
                *selector = CompSwizzle::Red;
            }
        }
        break;
    default:
        format.data_format = data_format;
        break;
    }
    // Both mappings take the data format as given, not the replacement chosen above; only the
    // component count goes by the replacement.
    format.number_format = AmdGpu::RemapNumberFormat(number_format, data_format);
    format.swizzle = swizzle;
    format.conversion = AmdGpu::MapNumberConversion(number_format, data_format);
    format.num_components = AmdGpu::NumComponents(format.data_format);
    return format;
}

// Components of 32 bits are moved as they are, with no pack or unpack step that could apply a
// number format. A format that needs scaling must therefore not get this far.
void CheckDwordNumberFormat(NumberFormat format) {
    ASSERT(format == NumberFormat::Uint || format == NumberFormat::Sint ||
           format == NumberFormat::Float);
}

// The noreturn attribute lets LoadRaw end in its default case without returning a value.
[[noreturn]] void UnsupportedFormat(DataFormat format) {
    UNREACHABLE_MSG("Unsupported buffer data format: {}", format);
}

// The raw components of a load, before conversion: a scalar or a vector.
IR::Value LoadRaw(IR::IREmitter& ir, const IR::Inst& inst, const AccessFormat& format) {
    const IR::Value handle = inst.Arg(0);
    const IR::Value address = inst.Arg(1);
    const auto info = inst.Flags<IR::BufferInstInfo>();
    const NumberFormat nf = format.number_format;
    switch (format.data_format) {
    case DataFormat::Format8: {
        // Only the element's own byte is read. It is widened because Unpack4x8 works on a 32-bit
        // word, and the three components made from the zero upper bits are dropped.
        const IR::U32 raw{ir.UConvert(32, ir.LoadBufferU8(handle, address, info))};
        return ir.CompositeExtract(ir.Unpack4x8(nf, raw), 0);
    }
    case DataFormat::Format16: {
        const IR::U32 raw{ir.UConvert(32, ir.LoadBufferU16(handle, address, info))};
        return ir.CompositeExtract(ir.Unpack2x16(nf, raw), 0);
    }
    case DataFormat::Format8_8: {
        // Two 8-bit components fill 16 bits, so a 16-bit load avoids touching the next element.
        // The pair sits in the low half of the word, as components 0 and 1.
        const IR::U32 raw{ir.UConvert(32, ir.LoadBufferU16(handle, address, info))};
        const IR::Value unpacked = ir.Unpack4x8(nf, raw);
        return ir.CompositeConstruct(ir.CompositeExtract(unpacked, 0),
                                     ir.CompositeExtract(unpacked, 1));
    }
    case DataFormat::Format16_16:
        return ir.Unpack2x16(nf, IR::U32{ir.LoadBufferU32(1, handle, address, info)});
    case DataFormat::Format10_11_11:
        return ir.Unpack10_11_11(nf, IR::U32{ir.LoadBufferU32(1, handle, address, info)});
    case DataFormat::Format2_10_10_10:
        return ir.Unpack2_10_10_10(nf, IR::U32{ir.LoadBufferU32(1, handle, address, info)});
    case DataFormat::Format8_8_8_8:
        return ir.Unpack4x8(nf, IR::U32{ir.LoadBufferU32(1, handle, address, info)});
    case DataFormat::Format16_16_16_16: {
        // Each of the two words holds two components: the first gives 0 and 1, the second 2 and 3.
        // LowerStore packs them in the same order.
        const IR::Value raw = ir.LoadBufferU32(2, handle, address, info);
        const IR::Value low = ir.Unpack2x16(nf, IR::U32{ir.CompositeExtract(raw, 0)});
        const IR::Value high = ir.Unpack2x16(nf, IR::U32{ir.CompositeExtract(raw, 1)});
        return ir.CompositeConstruct(ir.CompositeExtract(low, 0), ir.CompositeExtract(low, 1),
                                     ir.CompositeExtract(high, 0), ir.CompositeExtract(high, 1));
    }
    case DataFormat::Format32:
    case DataFormat::Format32_32:
    case DataFormat::Format32_32_32:
    case DataFormat::Format32_32_32_32:
        CheckDwordNumberFormat(nf);
        return ir.LoadBufferF32(static_cast<int>(format.num_components), handle, address, info);
    default:
        UnsupportedFormat(format.data_format);
    }
}

void LowerLoad(IR::IREmitter& ir, IR::Inst& inst, const AccessFormat& format) {
    const IR::Value raw = LoadRaw(ir, inst, format);
    std::array<IR::Value, 4> components;
    for (u32 i = 0; i < 4; ++i) {
        if (i < format.num_components) {
            // LoadRaw returns a bare scalar for one-component formats, which has nothing to
            // extract from.
            const IR::F32 component{format.num_components == 1 ? raw
                                                               : ir.CompositeExtract(raw, i)};
            components[i] = IR::ApplyReadNumberConversion(ir, component, format.conversion);
        } else {
            components[i] = ir.Imm32(0.0f);
        }
    }
    const IR::Value vector =
        ir.CompositeConstruct(components[0], components[1], components[2], components[3]);
    // The swizzle comes last because its selectors may name any of the four components, including
    // those filled in above.
    inst.ReplaceUsesWith(IR::ApplySwizzle(ir, vector, format.swizzle));
}

void LowerStore(IR::IREmitter& ir, IR::Inst& inst, const AccessFormat& format) {
    const IR::Value handle = inst.Arg(0);
    const IR::Value address = inst.Arg(1);
    const auto info = inst.Flags<IR::BufferInstInfo>();
    const NumberFormat nf = format.number_format;
    // The swizzle is undone before anything else, so that index i below means the component's
    // place in memory, which is what the conversion and the packing go by.
    const IR::Value reordered = IR::ApplyInverseSwizzle(ir, inst.Arg(2), format.swizzle);
    std::array<IR::Value, 4> components;
    for (u32 i = 0; i < format.num_components; ++i) {
        const IR::F32 component{ir.CompositeExtract(reordered, i)};
        components[i] = IR::ApplyWriteNumberConversion(ir, component, format.conversion);
    }
    // A scalar for one component, otherwise a vector of exactly num_components, as the pack and
    // store calls below take it.
    const IR::Value value =
        format.num_components == 1
            ? components[0]
            : ir.CompositeConstruct(std::span{components.data(), format.num_components});
    const IR::F32 zero = ir.Imm32(0.0f);
    switch (format.data_format) {
    case DataFormat::Format8: {
        // The zeros only fill the vector that Pack4x8 takes. Narrowing to 8 bits drops them again
        // and keeps component 0, which is in the lowest byte.
        const IR::U32 packed = ir.Pack4x8(nf, ir.CompositeConstruct(value, zero, zero, zero));
        ir.StoreBufferU8(handle, address, IR::U8{ir.UConvert(8, packed)}, info);
        break;
    }
    case DataFormat::Format16: {
        const IR::U32 packed = ir.Pack2x16(nf, ir.CompositeConstruct(value, zero));
        ir.StoreBufferU16(handle, address, IR::U16{ir.UConvert(16, packed)}, info);
        break;
    }
    case DataFormat::Format8_8: {
        const IR::U32 packed =
            ir.Pack4x8(nf, ir.CompositeConstruct(components[0], components[1], zero, zero));
        ir.StoreBufferU16(handle, address, IR::U16{ir.UConvert(16, packed)}, info);
        break;
    }
    case DataFormat::Format16_16:
        ir.StoreBufferU32(1, handle, address, ir.Pack2x16(nf, value), info);
        break;
    case DataFormat::Format10_11_11:
        ir.StoreBufferU32(1, handle, address, ir.Pack10_11_11(nf, value), info);
        break;
    case DataFormat::Format2_10_10_10:
        ir.StoreBufferU32(1, handle, address, ir.Pack2_10_10_10(nf, value), info);
        break;
    case DataFormat::Format8_8_8_8:
        ir.StoreBufferU32(1, handle, address, ir.Pack4x8(nf, value), info);
        break;
    case DataFormat::Format16_16_16_16: {
        const IR::U32 low = ir.Pack2x16(nf, ir.CompositeConstruct(components[0], components[1]));
        const IR::U32 high = ir.Pack2x16(nf, ir.CompositeConstruct(components[2], components[3]));
        ir.StoreBufferU32(2, handle, address, ir.CompositeConstruct(low, high), info);
        break;
    }
    case DataFormat::Format32:
    case DataFormat::Format32_32:
    case DataFormat::Format32_32_32:
    case DataFormat::Format32_32_32_32:
        CheckDwordNumberFormat(nf);
        ir.StoreBufferF32(static_cast<int>(format.num_components), handle, address, value, info);
        break;
    default:
        UnsupportedFormat(format.data_format);
    }
    // A store has no result to hand over, so it is simply dropped once the raw store has been
    // emitted.
    inst.Invalidate();
}

void LowerBufferFormatInst(IR::Block&, IR::Inst& inst, Info& info) {
    // The handle must be an immediate index into info.buffers by now. The same argument is later
    // passed on as the handle of the raw access.
    const u32 index = inst.Arg(0).U32();
    const AmdGpu::Buffer buffer = info.buffers[index].GetSharp(info);
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    // A nonzero data format in the flags marks an access that carries its own format. The number
    // format then comes from the flags too, and the descriptor's selectors are not used.
    const bool typed = flags.inst_data_fmt != 0;
    const DataFormat given_data = typed ? DataFormat(flags.inst_data_fmt) : buffer.GetDataFmt();
    const NumberFormat given_number =
        typed ? NumberFormat(flags.inst_num_fmt) : buffer.GetNumberFmt();
    const bool is_load = inst.GetOpcode() == Opcode::LoadBufferFormatF32;
    IR::IREmitter ir{inst};
    // Data format 15 has no layout: like an invalid format it reads as a
    // null descriptor rather than stopping the process.
    if (given_data == DataFormat::FormatInvalid || static_cast<u32>(given_data) == 15) {
        LOG_WARNING(Render_Recompiler, "Skipping lowering for null buffer sharp");
        // The users of a load still need a value, so they get four zeros; a store can just
        // disappear. Returning here keeps these formats away from UnsupportedFormat.
        if (is_load) {
            const IR::F32 zero = ir.Imm32(0.0f);
            inst.ReplaceUsesWith(ir.CompositeConstruct(zero, zero, zero, zero));
        } else {
            inst.Invalidate();
        }
        return;
    }
    const AccessFormat format =
        FormatOf(given_data, given_number, typed ? AmdGpu::CompMapping{} : buffer.DstSelect());
    if (is_load) {
        LowerLoad(ir, inst, format);
    } else {
        LowerStore(ir, inst, format);
    }
}

} // namespace

void LowerBufferFormatToRaw(IR::Program& program) {
    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end();) {
            IR::Inst& inst = *it;
            // Advanced before the lowering, so the walk does not depend on what becomes of the
            // instruction.
            ++it;
            const Opcode op = inst.GetOpcode();
            if (op == Opcode::LoadBufferFormatF32 || op == Opcode::StoreBufferFormatF32) {
                LowerBufferFormatInst(*block, inst, program.info);
            }
        }
    }
}

} // namespace Shader::Optimization
