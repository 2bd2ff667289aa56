/*
 * Builds one compute pipeline in its constructor, in a fixed order: the stage's bindings are
 * gathered, the descriptor set layout and pipeline layout are made from them, and only then is the
 * pipeline created, since it needs `pipeline_layout`. The public constructor without `caps` reads
 * the device facts from the instance and hands over to the one that does the work.
 */
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan {

ComputePipeline::ComputePipeline(const Instance& instance_, Scheduler& scheduler_,
                                 DescriptorHeap& desc_heap_, const Shader::Profile& profile_,
                                 vk::PipelineCache pipeline_cache, ComputePipelineKey compute_key_,
                                 const Shader::Info& info, vk::ShaderModule module,
                                 SerializationSupport& sdata, bool preloading)
    : ComputePipeline(instance_, scheduler_, desc_heap_, profile_, pipeline_cache, compute_key_,
                      info, module, sdata, preloading,
                      PipelineDeviceCaps::FromInstance(instance_)) {}

// The serialization record and the preloading flag are unnamed because nothing here reads them: a
// cached and a fresh build take the same path.
ComputePipeline::ComputePipeline(const Instance& instance_, Scheduler& scheduler_,
                                 DescriptorHeap& desc_heap_, const Shader::Profile& profile_,
                                 vk::PipelineCache pipeline_cache, ComputePipelineKey compute_key_,
                                 const Shader::Info& info, vk::ShaderModule module,
                                 SerializationSupport&, bool, const PipelineDeviceCaps& caps)
    : Pipeline{instance_, scheduler_, desc_heap_, profile_, pipeline_cache, true},
      compute_key{compute_key_} {
    // Keeps the address, not a copy, so `info` must stay alive for as long as `stages` is read.
    stages[static_cast<u32>(Shader::SwStage::Compute)] = &info;
    const std::string name = GetDebugString();

    const vk::PipelineShaderStageRequiredSubgroupSizeCreateInfo subgroup_size{64};
    // The size of 64 is chained to the stage only when this is true; otherwise the driver picks
    // its own.
    const bool require_subgroup_size = RequiresSubgroupSize64(caps);

    LayoutBindings bindings;
    const u32 count = AppendStageBindings(info, vk::ShaderStageFlagBits::eCompute, 0, bindings);
    CreateDescSetLayout({bindings.data(), bindings.size()}, count, caps.max_push_descriptors);
    CreatePipelineLayout();

    // Points at the local `subgroup_size`, which therefore has to live until the create call
    // below.
    const vk::PipelineShaderStageCreateInfo stage{
        {}, vk::ShaderStageFlagBits::eCompute, module, "main", nullptr,
        require_subgroup_size ? &subgroup_size : nullptr};
    const vk::ComputePipelineCreateInfo create_info{{}, stage, pipeline_layout};
    const auto [result, handle] =
        instance.GetDevice().createComputePipeline(pipeline_cache, create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create compute pipeline: {}",
               ResultName(result));
    pipeline = handle;
    SetObjectName(instance.GetDevice(), pipeline, "Compute Pipeline {}", name);
}

ComputePipeline::~ComputePipeline() = default;

} // namespace Vulkan
