#include "tests/shader_recompiler/backend/spirv/emit_context_fixture.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "shader_recompiler/backend/spirv/emit_spirv.h"

namespace Shader::Backend::SPIRV::Test {

// The folder is emptied on the first module of the run.
void Keep(const std::vector<u32>& words) {
    static bool fresh = true;
    static std::map<std::string, int> counts;
    const std::filesystem::path folder = ModuleFolder;
    std::error_code error;
    if (std::exchange(fresh, false)) {
        std::filesystem::remove_all(folder, error);
        std::filesystem::create_directories(folder, error);
        ASSERT_FALSE(error) << error.message();
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        test ? fmt::format("{}_{}", test->test_suite_name(), test->name()) : "module";
    std::replace_if(
        name.begin(), name.end(),
        [](char c) {
            return !std::isalnum(static_cast<unsigned char>(c));
        },
        '_');
    name += fmt::format("_{}.spv", counts[name]++);
    std::ofstream file(folder / name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(words.data()),
               static_cast<std::streamsize>(words.size() * sizeof(u32)));
    ASSERT_TRUE(file.good()) << name;
    // Binary, so that the host script reads plain "\n" line ends.
    std::ofstream manifest(folder / "manifest.txt", std::ios::binary | std::ios::app);
    manifest << name << "\n";
    ASSERT_TRUE(manifest.good());
}

namespace {

bool HasStorageImage(const Info& info) {
    return std::any_of(info.images.begin(), info.images.end(), [](const ImageResource& image) {
        return image.is_written;
    });
}

// What the module driver declares for the shader's usage; only as much as
// the declarations of the context need to validate.
void AddCapabilities(EmitContext& ctx) {
    using spv::Capability;
    for (const Capability capability :
         {Capability::Image1D, Capability::Sampled1D, Capability::ImageQuery, Capability::Int8,
          Capability::Int16, Capability::Int64, Capability::StorageBuffer8BitAccess,
          Capability::StorageBuffer16BitAccess}) {
        ctx.AddCapability(capability);
    }
    const Info& info = ctx.info;
    if (info.uses_fp16) {
        ctx.AddCapability(Capability::Float16);
    }
    if (info.uses_fp64) {
        ctx.AddCapability(Capability::Float64);
    }
    if (HasStorageImage(info)) {
        ctx.AddCapability(Capability::StorageImageExtendedFormats);
        ctx.AddCapability(Capability::StorageImageReadWithoutFormat);
        ctx.AddCapability(Capability::StorageImageWriteWithoutFormat);
    }
    if (std::any_of(ctx.images.begin(), ctx.images.end(), [](const TextureDefinition& image) {
            return image.is_storage && image.view_type == AmdGpu::ImageType::Color2DMsaa;
        })) {
        ctx.AddCapability(Capability::StorageImageMultisample);
    }
    if (ctx.subgroup_local_invocation_id || ctx.subgroup_mask_lt) {
        ctx.AddCapability(Capability::GroupNonUniform);
        ctx.AddCapability(Capability::GroupNonUniformBallot);
    }
    switch (ctx.logical_stage) {
    case SwStage::Vertex:
        ctx.AddExtension("SPV_KHR_shader_draw_parameters");
        ctx.AddCapability(Capability::DrawParameters);
        break;
    case SwStage::Geometry:
        ctx.AddCapability(Capability::Geometry);
        if (ctx.viewport_index) {
            ctx.AddCapability(Capability::MultiViewport);
        }
        break;
    case SwStage::TessellationControl:
    case SwStage::TessellationEval:
        ctx.AddCapability(Capability::Tessellation);
        break;
    case SwStage::Fragment:
        if (ctx.profile.supports_amd_shader_explicit_vertex_parameter) {
            ctx.AddExtension("SPV_AMD_shader_explicit_vertex_parameter");
        } else if (ctx.profile.supports_fragment_shader_barycentric) {
            ctx.AddExtension("SPV_KHR_fragment_shader_barycentric");
            ctx.AddCapability(Capability::FragmentBarycentricKHR);
        }
        ctx.AddCapability(Capability::SampleRateShading);
        if (ctx.layer) {
            ctx.AddCapability(Capability::Geometry);
        }
        if (ctx.frag_stencil_ref) {
            ctx.AddExtension("SPV_EXT_shader_stencil_export");
            ctx.AddCapability(Capability::StencilExportEXT);
        }
        break;
    default:
        break;
    }
    if (ctx.logical_stage == SwStage::Vertex || ctx.logical_stage == SwStage::TessellationEval) {
        if (ctx.layer) {
            ctx.AddCapability(Capability::ShaderLayer);
        }
        if (ctx.viewport_index) {
            ctx.AddCapability(Capability::ShaderViewportIndex);
        }
    }
    if (std::popcount(static_cast<u32>(info.shared_types)) > 1) {
        ctx.AddExtension("SPV_KHR_workgroup_memory_explicit_layout");
        ctx.AddCapability(Capability::WorkgroupMemoryExplicitLayoutKHR);
        ctx.AddCapability(Capability::WorkgroupMemoryExplicitLayout16BitAccessKHR);
    }
}

void AddEntryPoint(EmitContext& ctx, Id main) {
    const RuntimeInfo& runtime = ctx.runtime_info;
    switch (ctx.logical_stage) {
    case SwStage::Fragment:
        ctx.AddEntryPoint(spv::ExecutionModel::Fragment, main, "main", ctx.interfaces);
        ctx.AddExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
        if (ctx.frag_depth) {
            ctx.AddExecutionMode(main, spv::ExecutionMode::DepthReplacing);
        }
        break;
    case SwStage::TessellationControl: {
        const TessCtrlRuntimeInfo& tcs = runtime.logical.tcs;
        ctx.AddEntryPoint(spv::ExecutionModel::TessellationControl, main, "main", ctx.interfaces);
        ctx.AddExecutionMode(main, spv::ExecutionMode::OutputVertices,
                             tcs.IsPassthroughHull() ? tcs.num_input_control_points
                                                     : tcs.num_output_control_points);
        break;
    }
    case SwStage::TessellationEval:
        ctx.AddEntryPoint(spv::ExecutionModel::TessellationEvaluation, main, "main",
                          ctx.interfaces);
        ctx.AddExecutionMode(main, spv::ExecutionMode::Triangles);
        ctx.AddExecutionMode(main, spv::ExecutionMode::SpacingEqual);
        ctx.AddExecutionMode(main, spv::ExecutionMode::VertexOrderCw);
        break;
    case SwStage::Vertex:
        ctx.AddEntryPoint(spv::ExecutionModel::Vertex, main, "main", ctx.interfaces);
        break;
    case SwStage::Geometry:
        ctx.AddEntryPoint(spv::ExecutionModel::Geometry, main, "main", ctx.interfaces);
        ctx.AddExecutionMode(main, GetInputPrimitiveType(runtime.hw.gs_info.in_primitive));
        ctx.AddExecutionMode(main, spv::ExecutionMode::OutputTriangleStrip);
        ctx.AddExecutionMode(main, spv::ExecutionMode::OutputVertices, 3u);
        ctx.AddExecutionMode(main, spv::ExecutionMode::Invocations, 1u);
        break;
    case SwStage::Compute:
        ctx.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", ctx.interfaces);
        ctx.AddExecutionMode(main, spv::ExecutionMode::LocalSize, 64u, 1u, 1u);
        break;
    }
}

} // namespace

StageRecords::StageRecords(SwStage logical, HwStage hardware) {
    std::memset(static_cast<void*>(&runtime_info), 0, sizeof(runtime_info));
    runtime_info.l_stage = logical;
    runtime_info.stage = hardware;
    info.l_stage = logical;
    info.stage = hardware;
    info.pgm_hash = 0x1234abcd;
}

BuiltModule Build(StageRecords& records, const std::function<void(EmitContext&)>& prologue) {
    auto context = std::make_unique<EmitContext>(records.profile, records.runtime_info,
                                                 records.info, records.bindings);
    EmitContext& ctx = *context;
    const Id main = ctx.OpFunction(ctx.void_type, spv::FunctionControlMask::MaskNone,
                                   ctx.TypeFunction(ctx.void_type));
    ctx.current_label = ctx.AddLabel();
    if (prologue) {
        prologue(ctx);
    }
    ctx.OpReturn();
    ctx.OpFunctionEnd();
    AddCapabilities(ctx);
    AddEntryPoint(ctx, main);
    std::vector<u32> words = ctx.Assemble();
    Keep(words);
    SpirvTest::Reader reader{words};
    return BuiltModule{std::move(context), std::move(words), std::move(reader)};
}

} // namespace Shader::Backend::SPIRV::Test
