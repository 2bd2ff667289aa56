// Modules closed from emit contexts of every stage become shader modules on
// the test machine's device (lavapipe) without a validation-layer error: the
// declarations the context makes are ones the device and the layer accept.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "tests/shader_recompiler/backend/spirv/emit_context_fixture.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Shader::Backend::SPIRV::Test {
namespace {

using IR::Attribute;

// Turns an emit context's declarations into a real Vulkan shader module and demands that the
// validation layer stays quiet. A test fills a StageRecords with the reads, writes and resources
// of one stage and hands it to ExpectLoads, which copies in the device's facts, builds the SPIR-V,
// creates the objects and then compares the collected validation errors with an empty list. The
// base class supplies `instance`, which is dereferenced here without a check, so both tests assert
// it first.
class EmitContextVulkan : public VulkanTest::InstanceTest {
protected:
    // The device's facts as the pipeline cache passes them on.
    void UseDeviceProfile(StageRecords& records) const {
        // Both flags are overwritten on every load, so a test cannot preset them. Other profile
        // fields, such as clip_distance_emulation, reach the build as the test left them.
        records.profile.supports_fragment_shader_barycentric =
            instance->IsFragmentShaderBarycentricSupported();
        records.profile.supports_amd_shader_explicit_vertex_parameter =
            instance->IsAmdShaderExplicitVertexParameterSupported();
    }

    // A compute module also becomes a pipeline, over a layout with the
    // 120-byte push block and `bindings` in set 0.
    void ExpectLoads(StageRecords& records, const std::string& what,
                     const std::function<void(EmitContext&)>& prologue = {},
                     const std::vector<vk::DescriptorSetLayoutBinding>& bindings = {}) {
        // Several loads share one test body, so the trace tells which of them an inner failure
        // belongs to.
        SCOPED_TRACE(what);
        UseDeviceProfile(records);
        // The build has to follow UseDeviceProfile, because the context picks its declarations
        // from the profile it is given.
        const BuiltModule module = Build(records, prologue);
        const vk::Device device = instance->GetDevice();
        const vk::ShaderModule shader = Vulkan::CompileSPV(module.words, device);
        EXPECT_TRUE(shader);
        // A compute pipeline needs just this one stage and no render state, so it can be made from
        // a single module. For the other stages the test ends at module creation.
        if (records.info.l_stage == SwStage::Compute) {
            // The layer checks the module's resources against the layout when
            // a pipeline is made.
            const auto [set_result, set_layout] = device.createDescriptorSetLayout({{}, bindings});
            // ASSERT returns from this helper, not from the test that called it, so the caller
            // goes on with its next load.
            ASSERT_EQ(set_result, vk::Result::eSuccess);
            // The range starts at offset 0 and has to cover the push block the module declares;
            // the layer reports a block that reaches beyond it.
            const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, 120};
            const auto [result, layout] = device.createPipelineLayout({{}, set_layout, push});
            ASSERT_EQ(result, vk::Result::eSuccess);
            const vk::ComputePipelineCreateInfo info{
                {}, {{}, vk::ShaderStageFlagBits::eCompute, shader, "main"}, layout};
            const auto [created, pipeline] = device.createComputePipeline({}, info);
            EXPECT_EQ(created, vk::Result::eSuccess);
            // If creation failed, the handle is null, which Vulkan's destroy calls accept, so no
            // branch is needed here.
            device.destroyPipeline(pipeline);
            device.destroyPipelineLayout(layout);
            device.destroyDescriptorSetLayout(set_layout);
        }
        device.destroyShaderModule(shader);
        // Errors are read after the destroy calls, so a complaint about creation or about
        // destruction fails the load that caused it. Comparing with an empty list makes gtest
        // print the messages themselves.
        EXPECT_EQ(TakeValidationErrors(), std::vector<std::string>{}) << what;
    }
};

// Relies on the parameter attributes being consecutive: Param(3) is Param0 + 3. The index is not
// range-checked.
Attribute Param(u32 n) {
    return Attribute::Param0 + static_cast<int>(n);
}

// Each stage sits in its own scope with fresh records, so usage set for one stage cannot leak into
// the next. Compute has a test of its own because it also needs a descriptor layout.
TEST_F(EmitContextVulkan, EveryStageLoads) {
    ASSERT_TRUE(instance);
    {
        StageRecords records{SwStage::Vertex, HwStage::Vertex};
        records.Read(Attribute::BaseVertex, 1);
        records.Read(Attribute::BaseInstance, 1);
        // Params 0 and 3 leave a gap at 1 and 2, so the outputs are declared for a sparse set of
        // parameters. The rest of the list is the built-in outputs, clip and cull distances
        // included.
        for (const Attribute written :
             {Attribute::Position0, Param(0), Param(3), Attribute::ClipDistance,
              Attribute::CullDistance, Attribute::PointSize, Attribute::RenderTargetIndex,
              Attribute::ViewportIndex}) {
            records.Write(written, 1);
        }
        ExpectLoads(records, "vertex");
        // The records keep their reads and writes, so the second module differs from the first in
        // how clip distances are declared.
        records.profile.clip_distance_emulation = true;
        ExpectLoads(records, "vertex with emulated clip distances");
    }
    {
        StageRecords records{SwStage::Vertex, HwStage::Local};
        records.runtime_info.hw.ls_info.ls_stride = 32;
        ExpectLoads(records, "local");
    }
    {
        StageRecords records{SwStage::Fragment, HwStage::Fragment};
        for (const Attribute read :
             {Attribute::FragCoord, Attribute::IsFrontFace, Attribute::RenderTargetIndex,
              Attribute::SampleIndex, Attribute::IsHelperInvocation, Attribute::SampleMask}) {
            records.Read(read, 1);
        }
        for (const Attribute written : {Attribute::Depth, Attribute::SampleMask,
                                        Attribute::RenderTarget0, Attribute::RenderTarget2}) {
            records.Write(written, 1);
        }
        HwFragmentRuntimeInfo& fs = records.runtime_info.hw.fs_info;
        // Target 2 is written as well as target 0 and gets an unsigned integer format, which calls
        // for an integer output variable at that target.
        fs.color_buffers[2].num_format = static_cast<u32>(AmdGpu::NumberFormat::Uint);
        // The position in this table is the input slot: the loop below gives slot i the pair at i,
        // so slot 1 is flat and slot 2 is noperspective with centroid.
        const std::pair<InterpQualifier, InterpQualifier> qualifiers[]{
            {InterpQualifier::Smooth, InterpQualifier::None},
            {InterpQualifier::Flat, InterpQualifier::None},
            {InterpQualifier::NoPerspective, InterpQualifier::Centroid},
            {InterpQualifier::Smooth, InterpQualifier::Sample},
            {InterpQualifier::Smooth, InterpQualifier::None},
        };
        for (u8 i = 0; i < std::size(qualifiers); ++i) {
            records.info.fs_interpolation[i] = qualifiers[i];
            fs.inputs[i] = {i, 0, 0, 0};
        }
        // Must equal the number of slots filled above, five here.
        fs.num_inputs = std::size(qualifiers);
        fs.clip_distance_emulation = 1;
        ExpectLoads(records, "fragment");

        // Dual-source blending feeds two outputs to one attachment, so targets 0 and 1 get
        // separate records instead of joining the ordinary colour outputs above.
        StageRecords dual{SwStage::Fragment, HwStage::Fragment};
        dual.runtime_info.hw.fs_info.dual_source_blending = 1;
        dual.Write(Attribute::RenderTarget0);
        dual.Write(Attribute::RenderTarget1);
        ExpectLoads(dual, "fragment with dual-source blending");
    }
    {
        StageRecords records{SwStage::TessellationControl, HwStage::Hull};
        TessCtrlRuntimeInfo& tcs = records.runtime_info.logical.tcs;
        tcs.num_input_control_points = 4;
        tcs.num_output_control_points = 1;
        tcs.input_cp_stride = 32;
        tcs.output_cp_stride = 32;
        records.info.stores_tess_level_outer = true;
        records.info.stores_tess_level_inner = true;
        // Two bits are set, and the domain case below sets the same two, so both sides of the
        // patch interface are declared for the same patches.
        records.info.uses_patches = 0b11;
        ExpectLoads(records, "hull");
    }
    {
        StageRecords records{SwStage::TessellationEval, HwStage::Vertex};
        records.runtime_info.logical.tes.output_cp_stride = 32;
        records.info.uses_patches = 0b11;
        records.Write(Attribute::Position0);
        records.Write(Param(0));
        ExpectLoads(records, "domain");
    }
    {
        StageRecords records{SwStage::Geometry, HwStage::Geometry};
        records.runtime_info.hw.gs_info.in_primitive =
            static_cast<u32>(AmdGpu::PrimitiveType::TriangleList);
        records.runtime_info.hw.gs_info.in_vertex_data_size = 12;
        records.info.copy_shader_data.num_attributes = 2;
        records.Write(Attribute::Position0);
        ExpectLoads(records, "geometry");
    }
}

TEST_F(EmitContextVulkan, ComputeResourcesLoad) {
    ASSERT_TRUE(instance);
    StageRecords records{SwStage::Compute, HwStage::Compute};
    records.Read(Attribute::WorkgroupIndex, 1);
    records.Read(Attribute::LocalInvocationId, 7);
    records.Read(Attribute::LocalInvocationIndex, 1);
    records.info.uses_lane_id = true;
    records.info.shared_types = IR::Type::U32;
    records.runtime_info.hw.cs_info.shared_memory_size = 4096;
    records.profile.needs_buffer_offsets = true;

    BufferResource buffer;
    buffer.inline_sharp = {0x1000, 0, 64, 3u << 27};
    buffer.used_types =
        IR::Type::U8 | IR::Type::U16 | IR::Type::U32 | IR::Type::F32 | IR::Type::U64;
    buffer.is_written = true;
    // push_back stores a copy, so the same local can be altered and pushed again. The first entry
    // is written and used at five types; the second is read-only, U32 and of the Flatbuf kind, and
    // keeps the same inline_sharp.
    records.info.buffers.push_back(buffer);
    buffer.is_written = false;
    buffer.used_types = IR::Type::U32;
    buffer.buffer_type = BufferType::Flatbuf;
    records.info.buffers.push_back(buffer);

    ImageResource sampled;
    // Word 1 takes the data format from bit 20 and, for the storage image below, the number format
    // from bit 26. Word 3 takes the image type from bit 28.
    sampled.inline_sharp[1] = static_cast<u32>(AmdGpu::DataFormat::Format8_8_8_8) << 20;
    sampled.inline_sharp[3] = static_cast<u32>(AmdGpu::ImageType::Cube) << 28;
    records.info.images.push_back(sampled);
    ImageResource storage;
    storage.inline_sharp[1] = static_cast<u32>(AmdGpu::DataFormat::Format32) << 20 |
                              static_cast<u32>(AmdGpu::NumberFormat::Uint) << 26;
    // The 3 placed at bit 16, together with mip_storage, goes with the array of four descriptors
    // at binding 3.
    storage.inline_sharp[3] = 3u << 16 | static_cast<u32>(AmdGpu::ImageType::Color2D) << 28;
    storage.is_written = true;
    // Image atomics work on single-component integer texels, hence the 32-bit Uint format chosen
    // above.
    storage.is_atomic = true;
    storage.mip_storage = 1;
    records.info.images.push_back(storage);
    records.info.samplers.emplace_back();

    // The numbering the pipeline layout mirrors: buffers, images (the
    // per-mip one an array of four), samplers.
    using Type = vk::DescriptorType;
    const auto stage = vk::ShaderStageFlagBits::eCompute;
    // Must follow the context's numbering by hand. An array takes as many numbers as it has
    // elements: the storage image at 3 covers 3 to 6, so the sampler lands at 7.
    const std::vector<vk::DescriptorSetLayoutBinding> bindings{
        {0, Type::eStorageBuffer, 1, stage}, {1, Type::eStorageBuffer, 1, stage},
        {2, Type::eSampledImage, 1, stage},  {3, Type::eStorageImage, 4, stage},
        {7, Type::eSampler, 1, stage},
    };
    ExpectLoads(
        records, "compute",
        [](EmitContext& c) {
            // The declarations alone would leave these values unused; the prologue makes the
            // module compute the workgroup index and the buffer offsets and read the flat buffer.
            c.DefineWorkgroupIndex();
            c.DefineBufferProperties();
            (void)c.EmitFlatbufferLoad(c.u32_zero);
        },
        bindings);
    // Two buffers, one sampled image, four storage descriptors and one sampler: 2 + 1 + 4 + 1 = 8,
    // the next free number.
    EXPECT_EQ(records.bindings.unified_binding, 8u);
}

} // namespace
} // namespace Shader::Backend::SPIRV::Test
