/*
 * Builds the parts that graphics and compute pipelines share: descriptor bindings, the two
 * layouts, and the recording of resources at draw or dispatch time. The set layout has to exist
 * before the pipeline layout, which is created over it. The choice between push descriptors and
 * heap sets is made once, with the set layout, and BindResources follows it on each call. Handles
 * are released in the destructor.
 */
#include "video_core/renderer_vulkan/vk_pipeline_common.h"

#include "common/assert.h"
#include "shader_recompiler/records/binding_order.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_program.h"

namespace Vulkan {

// The return value can be passed as `first` for the next stage, so stages sharing one set get
// consecutive numbers without overlap.
u32 AppendStageBindings(const Shader::Info& info, vk::ShaderStageFlags stage, u32 first,
                        LayoutBindings& bindings) {
    return Shader::ForEachResourceBinding(info, first, [&](const Shader::ResourceBinding& b) {
        // Kinds other than image and sampler keep this storage buffer type. `b.index` is used to
        // index `info.images` only for the image kind.
        vk::DescriptorType type = vk::DescriptorType::eStorageBuffer;
        if (b.kind == Shader::DescriptorKind::Image) {
            type = info.images[b.index].is_written ? vk::DescriptorType::eStorageImage
                                                   : vk::DescriptorType::eSampledImage;
        } else if (b.kind == Shader::DescriptorKind::Sampler) {
            type = vk::DescriptorType::eSampler;
        }
        bindings.push_back({b.binding, type, b.count, stage});
    });
}

// Both conditions are needed: a maximum of 32 gives false, and 128 gives true only if the size can
// also be controlled.
bool RequiresSubgroupSize64(const PipelineDeviceCaps& caps) {
    return caps.subgroup_size_control && caps.max_subgroup_size >= 64;
}

Pipeline::Pipeline(const Instance& instance_, Scheduler& scheduler_, DescriptorHeap& desc_heap_,
                   const Shader::Profile& profile_, vk::PipelineCache, bool is_compute_)
    : instance{instance_}, scheduler{scheduler_}, desc_heap{desc_heap_}, profile{profile_},
      is_compute{is_compute_} {}

// A handle that was never created is still null and is skipped. The device of `instance` must
// still exist here.
Pipeline::~Pipeline() {
    const vk::Device device = instance.GetDevice();
    if (desc_layout) {
        device.destroyDescriptorSetLayout(desc_layout);
    }
    if (pipeline_layout) {
        device.destroyPipelineLayout(pipeline_layout);
    }
    if (pipeline) {
        device.destroyPipeline(pipeline);
    }
}

void Pipeline::CreateDescSetLayout(std::span<const vk::DescriptorSetLayoutBinding> bindings,
                                   u32 count, u32 max_push_descriptors) {
    // The comparison is strict: with a limit of 32, a count of 31 is pushed and 32 goes through
    // the heap. BindResources relies on this flag, because a layout created for push descriptors
    // cannot be used to allocate a set.
    uses_push_descriptors = count < max_push_descriptors;
    const vk::DescriptorSetLayoutCreateInfo info{
        uses_push_descriptors ? vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR
                              : vk::DescriptorSetLayoutCreateFlags{},
        static_cast<u32>(bindings.size()), bindings.data()};
    const auto [result, layout] = instance.GetDevice().createDescriptorSetLayout(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create {} descriptor set layout: {}",
               KindName(), ResultName(result));
    desc_layout = layout;
}

void Pipeline::CreatePipelineLayout() {
    // BindResources pushes with the same stage mask, offset and size, as Vulkan requires the
    // pushed stages to match the layout's range.
    const vk::PushConstantRange range{StageMask(), 0, PushConstantSize};
    const vk::PipelineLayoutCreateInfo info{{}, 1, &desc_layout, 1, &range};
    const auto [result, layout] = instance.GetDevice().createPipelineLayout(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create {} pipeline layout: {}",
               KindName(), ResultName(result));
    pipeline_layout = layout;
    // The name is read from `stages`, so only stages filled in before this call appear in it.
    SetObjectName(instance.GetDevice(), pipeline_layout, "{} PipelineLayout {}", KindTitle(),
                  GetDebugString());
}

void Pipeline::BindResources(std::vector<vk::WriteDescriptorSet>& set_writes,
                             const Shader::PushData& push_data) const {
    const vk::PipelineBindPoint bind_point =
        is_compute ? vk::PipelineBindPoint::eCompute : vk::PipelineBindPoint::eGraphics;
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    // Push constants are recorded even when there are no descriptors to write.
    cmdbuf.pushConstants(pipeline_layout, StageMask(), 0, PushConstantSize, &push_data);
    if (set_writes.empty()) {
        return;
    }
    if (uses_push_descriptors) {
        cmdbuf.pushDescriptorSetKHR(bind_point, pipeline_layout, 0, set_writes);
        return;
    }
    const vk::DescriptorSet set = desc_heap.Commit(desc_layout);
    for (vk::WriteDescriptorSet& write : set_writes) {
        write.dstSet = set;
    }
    // The set is written before it is bound, since updating an ordinary set after binding it would
    // invalidate the command buffer.
    instance.GetDevice().updateDescriptorSets(set_writes, {});
    cmdbuf.bindDescriptorSets(bind_point, pipeline_layout, 0, set, {});
}

std::string Pipeline::GetDebugString() const {
    std::string name;
    for (const Shader::Info* info : stages) {
        if (info == nullptr) {
            continue;
        }
        const std::string stage_name = GetShaderName(info->stage, info->pgm_hash);
        // Stages named A and B give "A,B"; with no stage present the result is empty.
        name = name.empty() ? stage_name : fmt::format("{},{}", name, stage_name);
    }
    return name;
}

} // namespace Vulkan
