#pragma once

#include "video_core/renderer_vulkan/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"
#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"

namespace Vulkan {

// The compute pipeline of one recompiled compute shader. Its only state
// derived from guest memory is the mip count of per-mip image bindings, read
// from the Info, so its serialization record is empty.
class ComputePipeline : public Pipeline {
public:
    using SerializationSupport = ComputePipelineSupport;

    // `preloading` (a rebuild from the on-disk cache) changes nothing that
    // is built.
    ComputePipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
                    const Shader::Profile& profile, vk::PipelineCache pipeline_cache,
                    ComputePipelineKey compute_key, const Shader::Info& info,
                    vk::ShaderModule module, SerializationSupport& sdata, bool preloading);
    // The same against the device facts `caps` (a test may hide some).
    ComputePipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
                    const Shader::Profile& profile, vk::PipelineCache pipeline_cache,
                    ComputePipelineKey compute_key, const Shader::Info& info,
                    vk::ShaderModule module, SerializationSupport& sdata, bool preloading,
                    const PipelineDeviceCaps& caps);
    ~ComputePipeline() override;

    [[nodiscard]] ComputePipelineKey GetComputeKey() const {
        return compute_key;
    }

private:
    ComputePipelineKey compute_key;
};

} // namespace Vulkan
