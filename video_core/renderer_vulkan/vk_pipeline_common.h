#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/profile.h"
#include "shader_recompiler/records/push_data.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"

namespace Vulkan {

class Instance;
class Scheduler;
class DescriptorHeap;

// Size of the one push-constant range of every pipeline layout.
inline constexpr u32 PushConstantSize = sizeof(Shader::PushData);

using LayoutBindings = boost::container::small_vector<vk::DescriptorSetLayoutBinding, 32>;

// Appends the set-layout bindings of `info`'s resources in binding order,
// visible to `stage`, numbered from `first`; returns the next free number.
u32 AppendStageBindings(const Shader::Info& info, vk::ShaderStageFlags stage, u32 first,
                        LayoutBindings& bindings);

// Whether stages are built for 64-lane subgroups, as the guest's waves are.
[[nodiscard]] bool RequiresSubgroupSize64(const PipelineDeviceCaps& caps);

// A graphics or compute pipeline with its layout and its one descriptor-set
// layout, and the shader information of each logical stage. Owns the three
// handles; the stage infos belong to the pipeline cache's programs, which
// outlive it. Made and owned by the pipeline cache, used on the
// command-processor thread.
class Pipeline {
public:
    Pipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
             const Shader::Profile& profile, vk::PipelineCache pipeline_cache,
             bool is_compute = false);
    virtual ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    [[nodiscard]] vk::Pipeline Handle() const {
        return pipeline;
    }
    [[nodiscard]] vk::PipelineLayout GetLayout() const {
        return pipeline_layout;
    }
    [[nodiscard]] vk::DescriptorSetLayout GetDescriptorSetLayout() const {
        return desc_layout;
    }
    // The infos by logical stage (Shader::SwStage order); null where absent.
    [[nodiscard]] std::span<const Shader::Info* const, NumLogicalStages> GetStages() const {
        return stages;
    }
    [[nodiscard]] const Shader::Info* GetStage(Shader::SwStage stage) const {
        return stages[static_cast<u32>(stage)];
    }
    [[nodiscard]] bool IsCompute() const {
        return is_compute;
    }
    [[nodiscard]] bool UsesPushDescriptors() const {
        return uses_push_descriptors;
    }

    // Records into the scheduler's current command buffer: the push constants,
    // then the descriptors of `set_writes` as push descriptors or through a set
    // from the descriptor heap (the writes' destination set is then replaced).
    void BindResources(std::vector<vk::WriteDescriptorSet>& set_writes,
                       const Shader::PushData& push_data) const;

    // The shader names of the present stages, joined with commas.
    [[nodiscard]] std::string GetDebugString() const;

protected:
    // Creates `desc_layout` from `bindings`, which take `count` numbers in
    // all: with push descriptors when `count` is below the device's limit.
    void CreateDescSetLayout(std::span<const vk::DescriptorSetLayoutBinding> bindings, u32 count,
                             u32 max_push_descriptors);
    // Creates `pipeline_layout` over `desc_layout` and the push-constant range
    // of all the pipeline's stages, and names it.
    void CreatePipelineLayout();
    [[nodiscard]] vk::ShaderStageFlags StageMask() const {
        return is_compute ? vk::ShaderStageFlagBits::eCompute
                          : vk::ShaderStageFlagBits::eAllGraphics;
    }
    [[nodiscard]] const char* KindName() const {
        return is_compute ? "compute" : "graphics";
    }
    [[nodiscard]] const char* KindTitle() const {
        return is_compute ? "Compute" : "Graphics";
    }

    const Instance& instance;
    Scheduler& scheduler;
    DescriptorHeap& desc_heap;
    const Shader::Profile& profile;
    vk::Pipeline pipeline{};
    vk::PipelineLayout pipeline_layout{};
    vk::DescriptorSetLayout desc_layout{};
    std::array<const Shader::Info*, NumLogicalStages> stages{};
    bool uses_push_descriptors = false;
    bool is_compute;
};

} // namespace Vulkan
