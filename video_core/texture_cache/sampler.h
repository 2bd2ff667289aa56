#pragma once

#include <array>
#include <optional>

#include "common/types.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
}

namespace VideoCore {

// A Vulkan sampler made from a guest sampler descriptor. Owned by the texture
// cache's sampler map; the handle is destroyed with the object.
class Sampler {
public:
    // `border_color` holds the custom colour the descriptor points at (read
    // by the cache); used only for border type 3.
    Sampler(const Vulkan::Instance& instance, const AmdGpu::Sampler& sampler,
            const std::array<float, 4>& border_color, bool compare_enable);
    ~Sampler();
    Sampler(Sampler&& other) noexcept;
    Sampler& operator=(Sampler&& other) noexcept;
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    [[nodiscard]] vk::Sampler Handle() const noexcept {
        return handle;
    }

    u64 lru_id = 0;

private:
    vk::Device device;
    vk::Sampler handle;
};

// The Vulkan create info of a descriptor on a device with these facts.
struct SamplerDeviceFacts {
    bool anisotropy = false;
    float max_anisotropy = 1.0f;
    float max_lod_bias = 0.0f;
    bool custom_border_color = false;
};
struct SamplerSettings {
    vk::SamplerCreateInfo create_info;
    // Chained when the border is the custom colour and the device has it.
    std::optional<vk::SamplerCustomBorderColorCreateInfoEXT> custom_border;
};
[[nodiscard]] SamplerSettings MakeSamplerSettings(const AmdGpu::Sampler& sampler,
                                                  const std::array<float, 4>& border_color,
                                                  bool compare_enable,
                                                  const SamplerDeviceFacts& device);

} // namespace VideoCore
