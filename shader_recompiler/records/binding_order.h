#pragma once

#include <atomic>

#include "common/log.h"
#include "common/types.h"
#include "shader_recompiler/records/info.h"
#include "video_core/amdgpu/resource.h"

namespace Shader {

// The one numbering of descriptor set 0: per stage, in stage order, the
// buffers, then the images, then the samplers of its Info, each in list order,
// with numbers running on across stages. An image bound one mip per
// descriptor takes one number per level. The shader's Binding decorations,
// the pipeline's set layout and the descriptor writes of a draw all follow it.

enum class DescriptorKind : u8 {
    Buffer,
    Image,
    Sampler,
};

struct ResourceBinding {
    DescriptorKind kind;
    u32 index;   // position in the Info's list of that kind
    u32 binding; // first number it takes
    u32 count;   // numbers it takes
};

// Numbers an image takes, given the descriptor it was read through.
// A last level below the base comes from guest registers; counted as one
// level, it cannot wrap into billions of descriptors.
[[nodiscard]] inline u32 ImageBindingCount(const ImageResource& image, const AmdGpu::Image& sharp) {
    if (image.mip_storage != 1) {
        return 1;
    }
    if (sharp.LastLevel() < sharp.BaseLevel()) {
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true)) {
            LOG_WARNING(Render_Recompiler,
                        "Image last level {} is below its base level {}; one level",
                        sharp.LastLevel(), sharp.BaseLevel());
        }
        return 1;
    }
    return sharp.LastLevel() - sharp.BaseLevel() + 1;
}

[[nodiscard]] inline u32 ImageBindingCount(const ImageResource& image, const Info& info) {
    return image.mip_storage == 1 ? ImageBindingCount(image, image.GetSharp(info)) : 1;
}

// Calls `visit(const ResourceBinding&)` for every resource of `info` in
// binding order, numbering from `first`; returns the next free number.
template <typename Visit>
u32 ForEachResourceBinding(const Info& info, u32 first, Visit&& visit) {
    u32 next = first;
    for (u32 i = 0; i < info.buffers.size(); ++i) {
        visit(ResourceBinding{DescriptorKind::Buffer, i, next, 1});
        ++next;
    }
    for (u32 i = 0; i < info.images.size(); ++i) {
        const u32 count = ImageBindingCount(info.images[i], info);
        visit(ResourceBinding{DescriptorKind::Image, i, next, count});
        next += count;
    }
    for (u32 i = 0; i < info.samplers.size(); ++i) {
        visit(ResourceBinding{DescriptorKind::Sampler, i, next, 1});
        ++next;
    }
    return next;
}

// Numbers all of a stage's resources take.
[[nodiscard]] inline u32 StageBindingCount(const Info& info) {
    return ForEachResourceBinding(info, 0, [](const ResourceBinding&) {});
}

} // namespace Shader
