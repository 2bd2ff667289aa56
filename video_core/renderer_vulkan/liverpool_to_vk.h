#pragma once

#include <span>

#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_common.h"

// The one place where guest register and descriptor values become Vulkan
// values. Free functions without state; callable from any thread.
namespace Vulkan {
struct FormatTables;
}

namespace Vulkan::LiverpoolToVK {

struct SurfaceFormatEntry {
    AmdGpu::DataFormat data_format;
    AmdGpu::NumberFormat num_format;
    vk::Format vk_format;
    vk::FormatFeatureFlags2 features; // what the host must offer for every use of the format
};

struct DepthFormatEntry {
    AmdGpu::DepthBuffer::ZFormat z_format;
    AmdGpu::DepthBuffer::StencilFormat stencil_format;
    vk::Format vk_format;
    vk::FormatFeatureFlags2 features;
};

// The 80 surface-format rows, by data format then number format.
std::span<const SurfaceFormatEntry> SurfaceFormats();
// The 6 depth-format rows.
std::span<const DepthFormatEntry> DepthFormats();
// Both tables as the instance reads them to check the device's format features.
FormatTables InstanceFormatTables();

// Undefined for FormatInvalid; a real data format without a row is fatal.
vk::Format SurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat num_format);
// An unlisted pair is fatal.
vk::Format DepthFormat(AmdGpu::DepthBuffer::ZFormat z_format,
                       AmdGpu::DepthBuffer::StencilFormat stencil_format);
// R32 formats become D32_SFLOAT and R16_UNORM becomes D16_UNORM; others are fatal.
vk::Format PromoteFormatToDepth(vk::Format format);

vk::StencilOp StencilOp(AmdGpu::StencilFunc op);
vk::CompareOp CompareOp(AmdGpu::CompareFunc func);
vk::CompareOp DepthCompare(AmdGpu::DepthCompare func);
vk::PrimitiveTopology PrimitiveType(AmdGpu::PrimitiveType type);
bool IsPrimitiveCulled(AmdGpu::PrimitiveType type);
vk::PolygonMode PolygonMode(AmdGpu::PolygonMode mode);
vk::CullModeFlags CullMode(AmdGpu::CullMode mode);
vk::FrontFace FrontFace(AmdGpu::FrontFace face);
vk::BlendFactor BlendFactor(AmdGpu::BlendControl::BlendFactor factor);
bool IsDualSourceBlendFactor(AmdGpu::BlendControl::BlendFactor factor);
vk::BlendOp BlendOp(AmdGpu::BlendControl::BlendFunc func);
vk::LogicOp LogicOp(AmdGpu::ColorControl::LogicOp op);
vk::SamplerAddressMode ClampMode(AmdGpu::ClampMode mode);
vk::Filter Filter(AmdGpu::Filter filter);
vk::SamplerMipmapMode MipFilter(AmdGpu::MipFilter filter);
vk::BorderColor BorderColor(AmdGpu::BorderColor color);
vk::ComponentSwizzle ComponentSwizzle(AmdGpu::CompSwizzle swizzle);
vk::ComponentMapping ComponentMapping(AmdGpu::CompMapping mapping);

// The sample-count bit equal to `num_samples` (1, 2, 4, 8 or 16; others are fatal).
vk::SampleCountFlagBits RawNumSamples(u32 num_samples);
// The largest supported count not above `num_samples`; 1 when even 2 is unsupported.
vk::SampleCountFlagBits NumSamples(u32 num_samples, vk::SampleCountFlags supported);

// The fast-clear colour kept in the target's two clear words. Never fails:
// unsupported formats log an error and give (0, 0, 0, one), swizzled.
vk::ClearValue ColorBufferClearValue(const AmdGpu::ColorBuffer& color_buffer);

} // namespace Vulkan::LiverpoolToVK
