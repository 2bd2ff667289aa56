/*
 * Replaces a fetch shader call with IR that loads vertex attributes straight into vector
 * registers. EmitFetch parses the guest code into fetch_info, then for each attribute settles the
 * data and number format, converts the four components and stores them in the order the
 * descriptor's selectors request. If shader dumping is on, the raw fetch code is also written to
 * disk.
 */
#include "shader_recompiler/frontend/translate/translate.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/emulator_settings.h"
#include "common/host_hooks.h"
#include "common/io_file.h"
#include "common/path_util.h"
#include "shader_recompiler/ir/reinterpret.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::Gcn {

namespace {

using AmdGpu::DataFormat;
using AmdGpu::NumberConversion;
using AmdGpu::NumberFormat;

// Destination selectors of descriptor dword 3, rearranged for the formats
// whose components the fetch returns in another order.
std::array<u32, 4> Swizzle(u32 word3, DataFormat data_format) {
    // Four 3-bit selectors from bits 0-11: 0 and 1 stand for constants, 4-7 for components x to w.
    std::array<u32, 4> sel{word3 & 7, (word3 >> 3) & 7, (word3 >> 6) & 7, (word3 >> 9) & 7};
    switch (data_format) {
    case DataFormat::Format8:
    case DataFormat::Format16:
    case DataFormat::Format32:
        // With a single component, a request for w is answered from x: {4, 0, 0, 7} becomes {4, 0,
        // 0, 4}.
        for (u32& s : sel) {
            if (s == 7) {
                s = 4;
            }
        }
        break;
    case DataFormat::Format11_11_10:
        std::swap(sel[0], sel[2]);
        break;
    case DataFormat::Format10_10_10_2:
        // Full reversal: {4, 5, 6, 7} becomes {7, 6, 5, 4}.
        sel = {sel[3], sel[2], sel[1], sel[0]};
        break;
    default:
        break;
    }
    return sel;
}

void DumpFetchShader(const Info& info, u32 sgpr_base, u32 size) {
    const std::filesystem::path dump_dir =
        Common::FS::GetUserPath(Common::FS::PathType::Shader) / "dumps";
    // The error-code overloads keep a filesystem failure from throwing; a missing directory shows
    // up later as a file that does not open.
    std::error_code error;
    if (!std::filesystem::exists(dump_dir, error)) {
        std::filesystem::create_directories(dump_dir, error);
    }
    const std::filesystem::path path = dump_dir / fmt::format("vs_{:#018x}.fetch.bin", info.pgm_hash);
    // The code came from guest memory: copy it out through the guarded read.
    std::vector<u8> code(size);
    const u64 address = reinterpret_cast<u64>(GetFetchShaderCode(info, sgpr_base));
    // Shrinks the buffer to the size the guarded read returns, so the write below covers no more
    // than that.
    code.resize(Common::Host::ReadGuestMemory(code.data(), address, size));
    const Common::FS::IOFile file{path, Common::FS::FileAccessMode::Write};
    const std::size_t written = file.IsOpen() ? file.WriteSpan(std::span<const u8>{code}) : 0;
    if (written != code.size()) {
        UNREACHABLE_MSG("Failed to write to file, error = {}",
                        std::error_code{errno, std::generic_category()}.message());
    }
}

} // namespace

void Translator::EmitFetch(const GcnInst& inst) {
    const u32 sgpr_base = inst.src[0].code;
    info.has_fetch_shader = true;
    // Stored before the parse, because info is the parser's single argument.
    info.fetch_shader_sgpr_base = sgpr_base;

    fetch_info = ParseFetchShader(info);
    ASSERT(fetch_info.has_value());

    // Read once, on the first fetch translated; later changes to the setting have no effect in
    // this process.
    static const bool dump_shaders = EmulatorSettingsImpl::IsDumpShaders();
    if (dump_shaders) {
        DumpFetchShader(info, sgpr_base, fetch_info->size);
    }

    for (const VertexAttribute& attribute : fetch_info->attributes) {
        if (attribute.semantic >= 32) {
            UNREACHABLE_MSG("Overflow on register arithmetic");
        }
        const IR::Attribute param = IR::Attribute::Param0 + attribute.semantic;
        const std::array<u32, 2> words = ReadAttributeSharpWords(info, attribute);
        const u32 word3 = words[1];
        DataFormat data_format = static_cast<DataFormat>((word3 >> 15) & 0xF);
        NumberFormat number_format = static_cast<NumberFormat>((word3 >> 12) & 0x7);
        // An attribute that carries its own data format overrides both formats together, so the
        // descriptor's number format is never paired with a foreign data format.
        if (attribute.data_format != 0) {
            data_format = static_cast<DataFormat>(attribute.data_format);
            number_format = static_cast<NumberFormat>(attribute.num_format);
        }
        // The descriptor's 3-bit number format never names the formats
        // (Ubnorm, Srgb) whose conversions images alone use.
        const NumberConversion conversion = AmdGpu::MapNumberConversion(number_format, data_format);
        // Indexed directly by selector: entries 0-3 are constants and 4-7 the fetched components.
        // Eight entries cover each value of a 3-bit selector.
        std::array<IR::Value, 8> sources{ir.Imm32(0.0f), ir.Imm32(1.0f), ir.Imm32(0.0f),
                                         ir.Imm32(0.0f)};
        for (u32 c = 0; c < 4; ++c) {
            IR::F32 value = ir.GetAttribute(param, c);
            // Conversion touches fetched components alone; the constants 0.0 and 1.0 are stored as
            // they are.
            if (conversion != NumberConversion::None) {
                value = IR::ApplyReadNumberConversion(ir, value, conversion);
            }
            sources[4 + c] = value;
        }
        const std::array<u32, 4> sel = Swizzle(word3, data_format);
        for (u32 c = 0; c < 4; ++c) {
            // Four consecutive registers from dest_vgpr on are written for each attribute,
            // whatever its component count.
            const IR::VectorReg dst = IR::VectorReg{attribute.dest_vgpr} + static_cast<int>(c);
            ir.SetVectorReg(dst, IR::F32{sources[sel[c]]});
        }
    }
}

} // namespace Shader::Gcn
