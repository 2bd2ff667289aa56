#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace Vulkan {

GraphicsPipeline::GraphicsPipeline(
    const Instance& instance_, Scheduler& scheduler_, DescriptorHeap& desc_heap_,
    const Shader::Profile& profile_, const GraphicsPipelineKey& key_,
    vk::PipelineCache pipeline_cache, std::span<const Shader::Info* const, NumLogicalStages> infos,
    std::span<const Shader::RuntimeInfo, NumLogicalStages> runtime_infos,
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader_,
    std::span<const vk::ShaderModule> modules, SerializationSupport& sdata, bool preloading)
    : GraphicsPipeline(instance_, scheduler_, desc_heap_, profile_, key_, pipeline_cache, infos,
                       runtime_infos, std::move(fetch_shader_), modules, sdata, preloading,
                       PipelineDeviceCaps::FromInstance(instance_), AuxShaderEmitters{}) {}

GraphicsPipeline::GraphicsPipeline(
    const Instance& instance_, Scheduler& scheduler_, DescriptorHeap& desc_heap_,
    const Shader::Profile& profile_, const GraphicsPipelineKey& key_,
    vk::PipelineCache pipeline_cache, std::span<const Shader::Info* const, NumLogicalStages>,
    std::span<const Shader::RuntimeInfo, NumLogicalStages>,
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader_, std::span<const vk::ShaderModule>,
    SerializationSupport&, bool, const PipelineDeviceCaps& caps_, const AuxShaderEmitters&)
    : Pipeline{instance_, scheduler_, desc_heap_, profile_, pipeline_cache, false}, key{key_},
      fetch_shader{std::move(fetch_shader_)}, caps{caps_} {
    UNREACHABLE_MSG("graphics pipelines are not built yet");
}

GraphicsPipeline::~GraphicsPipeline() = default;

void GraphicsPipeline::BuildDescSetLayout(bool) {}

template <typename Attribute, typename Binding>
void GraphicsPipeline::GetVertexInputs(VertexInputs<Attribute>&, VertexInputs<Binding>&,
                                       VertexInputs<vk::VertexInputBindingDivisorDescriptionEXT>&,
                                       VertexInputs<AmdGpu::Buffer>&, u32, u32) const {
    UNREACHABLE_MSG("vertex inputs are not built yet");
}

template void GraphicsPipeline::GetVertexInputs(
    VertexInputs<vk::VertexInputAttributeDescription>&, VertexInputs<vk::VertexInputBindingDescription>&,
    VertexInputs<vk::VertexInputBindingDivisorDescriptionEXT>&, VertexInputs<AmdGpu::Buffer>&, u32,
    u32) const;
template void GraphicsPipeline::GetVertexInputs(
    VertexInputs<vk::VertexInputAttributeDescription2EXT>&,
    VertexInputs<vk::VertexInputBindingDescription2EXT>&,
    VertexInputs<vk::VertexInputBindingDivisorDescriptionEXT>&, VertexInputs<AmdGpu::Buffer>&, u32,
    u32) const;

} // namespace Vulkan
