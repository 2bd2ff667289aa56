/*
 * Turns a guest sampler descriptor into a Vulkan sampler. MakeSamplerSettings translates from
 * plain values alone, while the Sampler constructor collects the device's features and limits,
 * links the optional border colour struct and creates the handle. From then on the object owns the
 * handle: a move passes it on and the destructor frees it.
 */
#include "video_core/texture_cache/sampler.h"

#include <algorithm>
#include <utility>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace VideoCore {

namespace {

bool IsAnisoFilter(AmdGpu::Filter filter) {
    return filter == AmdGpu::Filter::AnisoPoint || filter == AmdGpu::Filter::AnisoLinear;
}

// The ratio is 2 to the power of the index, so index 3 gives 8.0. An index above 4 is treated as
// unreachable.
float MaxAniso(u32 ratio_index) {
    static constexpr std::array<float, 5> ratios{1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
    if (ratio_index >= ratios.size()) {
        UNREACHABLE();
    }
    return ratios[ratio_index];
}

} // namespace

SamplerSettings MakeSamplerSettings(const AmdGpu::Sampler& sampler,
                                    const std::array<float, 4>& border_color, bool compare_enable,
                                    const SamplerDeviceFacts& device) {
    SamplerSettings settings{};
    vk::SamplerCreateInfo& ci = settings.create_info;
    // One anisotropic filter, for magnification or minification, is enough. The device caps the
    // ratio: index 4 asks for 16.0, but with max_anisotropy at 8.0 the sampler gets 8.0.
    if (device.anisotropy &&
        (IsAnisoFilter(sampler.XyMagFilter()) || IsAnisoFilter(sampler.XyMinFilter()))) {
        ci.anisotropyEnable = VK_TRUE;
        ci.maxAnisotropy =
            std::min(device.max_anisotropy, std::max(1.0f, MaxAniso(sampler.MaxAnisoRatio())));
    } else {
        ci.anisotropyEnable = VK_FALSE;
        ci.maxAnisotropy = 1.0f;
    }
    ci.borderColor = Vulkan::LiverpoolToVK::BorderColor(sampler.BorderColorType());
    if (ci.borderColor == vk::BorderColor::eFloatCustomEXT) {
        if (device.custom_border_color) {
            vk::ClearColorValue color{};
            color.float32 = border_color;
            // The struct is not linked into create_info here: its address may change when the
            // settings are returned or copied, so the owner of the final object sets pNext.
            settings.custom_border =
                vk::SamplerCustomBorderColorCreateInfoEXT{color, vk::Format::eR32G32B32A32Sfloat};
        } else {
            LOG_WARNING(Render_Vulkan, "Custom border color is not supported, falling back to black");
            ci.borderColor = vk::BorderColor::eFloatOpaqueBlack;
        }
    }
    ci.magFilter = Vulkan::LiverpoolToVK::Filter(sampler.XyMagFilter());
    ci.minFilter = Vulkan::LiverpoolToVK::Filter(sampler.XyMinFilter());
    ci.mipmapMode = Vulkan::LiverpoolToVK::MipFilter(sampler.MipFilterMode());
    ci.addressModeU = Vulkan::LiverpoolToVK::ClampMode(sampler.ClampX());
    ci.addressModeV = Vulkan::LiverpoolToVK::ClampMode(sampler.ClampY());
    ci.addressModeW = Vulkan::LiverpoolToVK::ClampMode(sampler.ClampZ());
    // Bias and LOD limits come in steps of 1/256, so a raw bias of 384 becomes 1.5.
    ci.mipLodBias = std::min(device.max_lod_bias, static_cast<float>(sampler.LodBias()) / 256.0f);
    ci.compareEnable = compare_enable ? VK_TRUE : VK_FALSE;
    ci.compareOp = Vulkan::LiverpoolToVK::DepthCompare(sampler.DepthCompareFunc());
    ci.minLod = static_cast<float>(sampler.MinLod()) / 256.0f;
    // Vulkan requires maxLod >= minLod; a guest descriptor need not hold to it.
    ci.maxLod = std::max(ci.minLod, static_cast<float>(sampler.MaxLod()) / 256.0f);
    ci.unnormalizedCoordinates = VK_FALSE;
    return settings;
}

Sampler::Sampler(const Vulkan::Instance& instance, const AmdGpu::Sampler& sampler,
                 const std::array<float, 4>& border_color, bool compare_enable)
    : device{instance.GetDevice()} {
    const SamplerDeviceFacts facts{
        instance.GetFeatures().samplerAnisotropy == VK_TRUE,
        instance.GetProperties().limits.maxSamplerAnisotropy,
        instance.GetProperties().limits.maxSamplerLodBias,
        instance.IsCustomBorderColorSupported(),
    };
    SamplerSettings settings = MakeSamplerSettings(sampler, border_color, compare_enable, facts);
    if (settings.custom_border) {
        // Points into the local settings, which must stay in place and alive until createSampler
        // returns.
        settings.create_info.pNext = &*settings.custom_border;
    }
    const auto [result, created] = device.createSampler(settings.create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create sampler: {}",
               vk::to_string(result));
    handle = created;
}

Sampler::~Sampler() {
    if (handle) {
        device.destroySampler(handle);
    }
}

// The source is left with a null handle, so its destructor frees nothing.
Sampler::Sampler(Sampler&& other) noexcept
    : lru_id{other.lru_id}, device{other.device}, handle{std::exchange(other.handle, {})} {}

Sampler& Sampler::operator=(Sampler&& other) noexcept {
    if (this != &other) {
        // The old handle has to go before `device` and `handle` are overwritten, as it belongs to
        // the old device. The self test above keeps an assignment to itself from destroying the
        // handle it should keep.
        if (handle) {
            device.destroySampler(handle);
        }
        lru_id = other.lru_id;
        device = other.device;
        handle = std::exchange(other.handle, {});
    }
    return *this;
}

} // namespace VideoCore
