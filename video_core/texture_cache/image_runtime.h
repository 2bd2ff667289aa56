#pragma once

#include <optional>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {

// A texture-cache image as the Vulkan runtime's transfers and backing
// switches see it. The runtime may not include the texture cache, so it
// works through this view; made on the stack around one runtime call, on the
// command-processor thread, while the image stays put.
class RuntimeImageAdapter final : public Vulkan::RuntimeImage {
public:
    explicit RuntimeImageAdapter(Image& image);

    void GetBarriers(Vulkan::ImageBarriers& barriers, vk::ImageLayout layout,
                     vk::AccessFlags2 access, vk::PipelineStageFlags2 stage,
                     std::optional<vk::ImageSubresourceRange> range) override;
    [[nodiscard]] const Vulkan::RuntimeImageInfo& Info() const override {
        return info;
    }
    [[nodiscard]] vk::ImageAspectFlags AspectMask() const override {
        return image.aspect_mask;
    }
    [[nodiscard]] u32& Flags() override {
        return image.flags;
    }
    [[nodiscard]] vk::SampleCountFlags SupportedSamples() const override {
        return image.supported_samples;
    }
    [[nodiscard]] bool HasBacking() const override {
        return image.backing != nullptr;
    }
    [[nodiscard]] vk::Image Handle() const override {
        return image.GetImage();
    }
    [[nodiscard]] u32 BackingSamples() const override {
        return image.backing->num_samples;
    }
    void SwitchBacking(u32 num_samples, vk::SampleCountFlagBits samples) override;
    void SetState(vk::PipelineStageFlags2 stage, vk::AccessFlags2 access,
                  vk::ImageLayout layout) override;

private:
    Image& image;
    Vulkan::RuntimeImageInfo info;
};

// The images' sample-count switches, done by the Vulkan runtime.
class VulkanImageRuntime final : public ImageRuntime {
public:
    explicit VulkanImageRuntime(Vulkan::Runtime& runtime_) : runtime{runtime_} {}

    void SetBackingSamples(Image& image, u32 num_samples, bool copy) override;

private:
    Vulkan::Runtime& runtime;
};

} // namespace VideoCore
