#pragma once

#include <memory>
#include <vector>

#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"

namespace Vulkan {

// Makes the pipelines of one pipeline cache on the device, with the cache's
// descriptor heap, Vulkan pipeline cache, profile and device facts, and owns
// them until it is destroyed (after the cache). Used on the cache's thread.
class DevicePipelineCreator final : public PipelineCreator {
public:
    DevicePipelineCreator(const Instance& instance, Scheduler& scheduler,
                          const AuxShaderEmitters& emitters = {});
    ~DevicePipelineCreator();
    DevicePipelineCreator(const DevicePipelineCreator&) = delete;
    DevicePipelineCreator& operator=(const DevicePipelineCreator&) = delete;

    // The cache whose pipelines this makes (its constructor calls this).
    void Attach(PipelineCache& cache) override;

    GraphicsPipeline* CreateGraphicsPipeline(const GraphicsPipelineSources& sources) override;
    ComputePipeline* CreateComputePipeline(ComputePipelineKey key, const Shader::Info& info,
                                           vk::ShaderModule module, bool preloading) override;

private:
    const Instance& instance;
    Scheduler& scheduler;
    AuxShaderEmitters emitters;
    PipelineCache* cache = nullptr;
    std::vector<std::unique_ptr<GraphicsPipeline>> graphics_pipelines;
    std::vector<std::unique_ptr<ComputePipeline>> compute_pipelines;
};

} // namespace Vulkan
