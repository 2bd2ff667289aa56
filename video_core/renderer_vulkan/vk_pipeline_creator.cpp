/*
 * Constructs pipelines from the attached cache's shared objects and keeps each one in a list,
 * handing out a plain pointer. Attach must come before either create method, and both assert this.
 */
#include "video_core/renderer_vulkan/vk_pipeline_creator.h"

#include "common/assert.h"

namespace Vulkan {

DevicePipelineCreator::DevicePipelineCreator(const Instance& instance_, Scheduler& scheduler_,
                                             const AuxShaderEmitters& emitters_)
    : instance{instance_}, scheduler{scheduler_}, emitters{emitters_} {}

// Destroying the lists destroys the pipelines, whose destructors still use the device of
// `instance`.
DevicePipelineCreator::~DevicePipelineCreator() = default;

void DevicePipelineCreator::Attach(PipelineCache& cache_) {
    // Only the address is kept, as the cache is still being constructed; its members are read when
    // a pipeline is created.
    cache = &cache_;
}

GraphicsPipeline* DevicePipelineCreator::CreateGraphicsPipeline(
    const GraphicsPipelineSources& sources) {
    ASSERT_MSG(cache != nullptr, "the pipeline creator has no cache attached");
    auto pipeline = std::make_unique<GraphicsPipeline>(
        instance, scheduler, cache->GetDescriptorHeap(), cache->GetProfile(), sources.key,
        cache->GetVkPipelineCache(), sources.infos, sources.runtime_infos, sources.fetch_shader,
        sources.modules, sources.support, sources.preloading, cache->GetDeviceCaps(), emitters);
    // The vector holds owning pointers, so the returned address stays valid when the vector grows.
    return graphics_pipelines.emplace_back(std::move(pipeline)).get();
}

ComputePipeline* DevicePipelineCreator::CreateComputePipeline(ComputePipelineKey key,
                                                              const Shader::Info& info,
                                                              vk::ShaderModule module,
                                                              bool preloading) {
    ASSERT_MSG(cache != nullptr, "the pipeline creator has no cache attached");
    // This record lasts only for the call, whereas the graphics path passes on the caller's
    // `support`.
    ComputePipeline::SerializationSupport sdata{};
    auto pipeline = std::make_unique<ComputePipeline>(
        instance, scheduler, cache->GetDescriptorHeap(), cache->GetProfile(),
        cache->GetVkPipelineCache(), key, info, module, sdata, preloading,
        cache->GetDeviceCaps());
    return compute_pipelines.emplace_back(std::move(pipeline)).get();
}

} // namespace Vulkan
