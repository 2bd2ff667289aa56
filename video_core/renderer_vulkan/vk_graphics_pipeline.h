#pragma once

#include <optional>
#include <span>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"
#include "shader_recompiler/backend/spirv/emit_spirv_quad_rect.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/records/runtime_info.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"
#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"

namespace Vulkan {

// Most vertex attributes, bindings and dynamic states a pipeline has.
inline constexpr u32 MaxVertexBufferCount = 32;

template <typename T>
using VertexInputs = boost::container::static_vector<T, MaxVertexBufferCount>;

// The generators of the auxiliary tessellation and discard shaders; a test
// puts its own in to see when they run.
struct AuxShaderEmitters {
    std::vector<u32> (*tess)(Shader::Backend::SPIRV::AuxShaderType type,
                             const Shader::HwFragmentRuntimeInfo& fs_info) =
        &Shader::Backend::SPIRV::EmitAuxilaryTessShader;
    std::vector<u32> (*discard)(const Shader::OutputMap& outputs) =
        &Shader::Backend::SPIRV::EmitDiscardFragmentShader;
};

// The dynamic states of a graphics pipeline on a device with `caps`, in order.
[[nodiscard]] VertexInputs<vk::DynamicState> GraphicsDynamicStates(const PipelineDeviceCaps& caps,
                                                                   bool has_vertex_bindings);

// The blend state of colour attachment `index` of `key`, with the host's
// approximations of guest blends it cannot express.
[[nodiscard]] vk::PipelineColorBlendAttachmentState ColorBlendAttachment(
    const GraphicsPipelineKey& key, u32 index, bool dynamic_color_write_mask);

// A graphics pipeline for dynamic rendering made from a graphics key and the
// stages of the draw that selected it. Nearly all fixed-function state is
// dynamic; guest rectangle and quad lists draw through auxiliary tessellation
// stages, and a discard fragment stage stands in for a missing pixel shader
// where the fragment stage's runtime information asks for one.
class GraphicsPipeline : public Pipeline {
public:
    // What first creation derived from guest memory and generated, kept so
    // that the pipeline can be rebuilt before any guest memory exists; the
    // on-disk cache stores it.
    using SerializationSupport = GraphicsPipelineSupport;
    static_assert(GraphicsPipelineSupport::MaxVertexInputs == MaxVertexBufferCount);

    // `modules` holds the module of each present stage at its logical-stage
    // index. Unless `preloading`, `sdata` is filled; when preloading it is
    // the only source of state derived from guest memory and generated shaders.
    GraphicsPipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
                     const Shader::Profile& profile, const GraphicsPipelineKey& key,
                     vk::PipelineCache pipeline_cache,
                     std::span<const Shader::Info* const, NumLogicalStages> infos,
                     std::span<const Shader::RuntimeInfo, NumLogicalStages> runtime_infos,
                     std::optional<Shader::Gcn::FetchShaderData> fetch_shader,
                     std::span<const vk::ShaderModule> modules, SerializationSupport& sdata,
                     bool preloading);
    // The same against the device facts `caps` (a test may hide some) and the
    // given shader generators.
    GraphicsPipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
                     const Shader::Profile& profile, const GraphicsPipelineKey& key,
                     vk::PipelineCache pipeline_cache,
                     std::span<const Shader::Info* const, NumLogicalStages> infos,
                     std::span<const Shader::RuntimeInfo, NumLogicalStages> runtime_infos,
                     std::optional<Shader::Gcn::FetchShaderData> fetch_shader,
                     std::span<const vk::ShaderModule> modules, SerializationSupport& sdata,
                     bool preloading, const PipelineDeviceCaps& caps,
                     const AuxShaderEmitters& emitters);
    ~GraphicsPipeline() override;

    [[nodiscard]] const GraphicsPipelineKey& GetGraphicsKey() const {
        return key;
    }
    [[nodiscard]] u32 GetNumColorAttachments() const {
        return key.num_color_attachments;
    }
    [[nodiscard]] const std::optional<Shader::Gcn::FetchShaderData>& GetFetchShader() const {
        return fetch_shader;
    }
    [[nodiscard]] bool IsDynamicVertexInput() const {
        return caps.vertex_input_dynamic_state;
    }
    // Dynamic states in the order the pipeline lists them.
    [[nodiscard]] std::span<const vk::DynamicState> GetDynamicStates() const {
        return {dynamic_states.data(), dynamic_states.size()};
    }

    // The vertex input of the fetch shader's attributes, their descriptors
    // read from the vertex stage's user data: with the classic descriptions
    // the divisors go to `divisors`, with the 2EXT ones into the bindings.
    // `guest_buffers` receives each attribute's descriptor with its offset
    // added to the base. Nothing without a fetch shader.
    template <typename Attribute, typename Binding>
    void GetVertexInputs(VertexInputs<Attribute>& attributes, VertexInputs<Binding>& bindings,
                         VertexInputs<vk::VertexInputBindingDivisorDescriptionEXT>& divisors,
                         VertexInputs<AmdGpu::Buffer>& guest_buffers, u32 step_rate_0,
                         u32 step_rate_1) const;

private:
    void BuildDescSetLayout(bool preloading);

    GraphicsPipelineKey key;
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader;
    PipelineDeviceCaps caps;
    VertexInputs<vk::DynamicState> dynamic_states;
};

} // namespace Vulkan
