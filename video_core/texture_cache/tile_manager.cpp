/*
 * Converts surfaces between tiled and linear layouts with compute dispatches recorded into the
 * scheduler's command buffer. Detiling reads the caller's buffer and writes a staging buffer;
 * tiling first downloads the image into staging, then writes the caller's buffer. Both directions
 * meet in Dispatch, which takes a pipeline from the map, or has it built, and binds the tiled
 * buffer, the linear buffer and a parameter block from the stream buffer. Pending barriers have to
 * be flushed before each dispatch, and its write is reported to the runtime afterwards.
 */
#include "video_core/texture_cache/tile_manager.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/texture_cache/cpu_tiler.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_runtime.h"

// clang-format off
#include "video_core/texture_cache/shaders/TILING_MICRO_8_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MICRO_16_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MICRO_32_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MICRO_64_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MICRO_96_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MICRO_128_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MACRO_8_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MACRO_16_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MACRO_32_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MACRO_64_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MACRO_96_COMP.h"
#include "video_core/texture_cache/shaders/TILING_MACRO_128_COMP.h"
// clang-format on

namespace VideoCore {

namespace {

// Only the element width and the choice of macro or micro tiling select the code. Tile mode,
// sample count and direction reach the shader as specialization constants, so they need no
// binaries of their own. A width outside the list stops the program.
std::span<const u32> TilingShader(u32 bits, bool macro_tiled) {
    switch (bits) {
    case 8:
        // The first arm names the span type because the two shader arrays are different types,
        // which the conditional operator could not otherwise unify.
        return macro_tiled ? std::span<const u32>{TILING_MACRO_8_COMP} : TILING_MICRO_8_COMP;
    case 16:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_16_COMP} : TILING_MICRO_16_COMP;
    case 32:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_32_COMP} : TILING_MICRO_32_COMP;
    case 64:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_64_COMP} : TILING_MICRO_64_COMP;
    case 96:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_96_COMP} : TILING_MICRO_96_COMP;
    case 128:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_128_COMP} : TILING_MICRO_128_COMP;
    default:
        UNREACHABLE_MSG("Unsupported tiling pixel width {}", bits);
    }
}

} // namespace

// Creates the one descriptor layout and pipeline layout that every tiling pipeline shares; the
// pipelines themselves wait for GetTilingPipeline.
TileManager::TileManager(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                         Vulkan::Runtime& runtime_, StreamBuffer& stream_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, stream{stream_} {
    const vk::Device device = instance.GetDevice();
    // Binding 0 is the tiled buffer, 1 the linear buffer and 2 the parameter block, in both
    // directions. The numbers and descriptor types must agree with the writes in Dispatch.
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{2, vk::DescriptorType::eUniformBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
    };
    // The push descriptor flag lets Dispatch write descriptors straight into the command buffer,
    // so no pool or descriptor set has to be allocated or kept alive. pushDescriptorSetKHR
    // requires a layout created with it.
    const vk::DescriptorSetLayoutCreateInfo desc_info{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings};
    auto [desc_result, layout] = device.createDescriptorSetLayout(desc_info);
    ASSERT_MSG(desc_result == vk::Result::eSuccess, "Failed to create descriptor set layout: {}",
               Vulkan::ResultName(desc_result));
    desc_layout = layout;

    const vk::PipelineLayoutCreateInfo pl_info{{}, desc_layout};
    auto [pl_result, pipeline_layout] = device.createPipelineLayout(pl_info);
    ASSERT_MSG(pl_result == vk::Result::eSuccess, "Failed to create pipeline layout: {}",
               Vulkan::ResultName(pl_result));
    pl_layout = pipeline_layout;
}

// Vulkan requires that submitted work using these pipelines has completed first. Nothing here
// waits for it, so the owner has to.
TileManager::~TileManager() {
    const vk::Device device = instance.GetDevice();
    for (const auto& [key, pipeline] : tiling_pipelines) {
        device.destroyPipeline(pipeline);
    }
    device.destroyPipelineLayout(pl_layout);
    device.destroyDescriptorSetLayout(desc_layout);
}

vk::Pipeline TileManager::GetTilingPipeline(const ImageInfo& info, bool is_tiler) {
    // The dimensions are left out because they travel in the parameter block: a 256x256 and a
    // 1024x1024 image of the same mode, width and samples share a pipeline. Whatever
    // MakeTilingParams takes as input must be part of the key, or a cached pipeline would carry
    // the wrong constants.
    const PipelineKey key{static_cast<u32>(info.tile_mode), info.num_bits, info.num_samples,
                          is_tiler};
    if (const auto it = tiling_pipelines.find(key); it != tiling_pipelines.end()) {
        return it->second;
    }

    const bool macro_tiled = AmdGpu::IsMacroTiled(AmdGpu::GetArrayMode(info.tile_mode));
    const std::span<const u32> code = TilingShader(info.num_bits, macro_tiled);
    const TilingParams params =
        MakeTilingParams(info.tile_mode, info.num_bits, info.num_samples, is_tiler);
    // The micro shaders take fewer constants. The array has room for the macro count, and only the
    // first num_constants entries are passed on.
    const u32 num_constants = macro_tiled ? MACRO_TILING_CONSTANTS : MICRO_TILING_CONSTANTS;
    std::array<vk::SpecializationMapEntry, MACRO_TILING_CONSTANTS> entries{};
    for (u32 id = 0; id < num_constants; ++id) {
        // Constant n is read from byte n * 4 of TilingParams, so constant 3 sits at byte 12. The
        // order of the u32 fields in that struct therefore has to follow the constant ids in the
        // shaders.
        entries[id] = vk::SpecializationMapEntry{id, id * 4, sizeof(u32)};
    }
    // Holds pointers to entries and params, so both must stay alive until the pipeline has been
    // created.
    const vk::SpecializationInfo spec_info{num_constants, entries.data(), num_constants * 4,
                                           &params};

    const vk::Device device = instance.GetDevice();
    const vk::ShaderModule module = Vulkan::CompileSPV(code, device);
    const std::string name = fmt::format("{}_{} {}", AmdGpu::NameOf(info.tile_mode),
                                         info.num_bits, is_tiler ? "tiler" : "detiler");
    Vulkan::SetObjectName(device, module, std::string_view{name});
    LOG_INFO(Render_Vulkan, "Creating tiling pipeline {}", name);

    const vk::ComputePipelineCreateInfo pipeline_info{
        {},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute, module, "main",
                                          &spec_info},
        pl_layout};
    auto [result, pipeline] = device.createComputePipeline(nullptr, pipeline_info);
    // A pipeline does not need its shader module once created. Destroying it ahead of the result
    // check covers the failure path too.
    device.destroyShaderModule(module);
    ASSERT_MSG(result == vk::Result::eSuccess, "Detiler pipeline creation failed {}",
               Vulkan::ResultName(result));
    Vulkan::SetObjectName(device, pipeline, std::string_view{name});
    // Comes after the check, so the map holds only pipelines that were created successfully.
    tiling_pipelines.emplace(key, pipeline);
    return pipeline;
}

// The returned offset becomes the uniform descriptor's offset in Dispatch, which Vulkan requires
// to be a multiple of this device limit; with a limit of 256, blocks start at 0, 256, 512 and so
// on.
u64 TileManager::UploadTilingInfo(const ImageInfo& info, u32 num_mips) {
    const TilingInfo tiling = MakeTilingInfo(info, num_mips);
    const u64 alignment = instance.GetProperties().limits.minUniformBufferOffsetAlignment;
    return stream.Copy(&tiling, sizeof(tiling), alignment);
}

bool TileManager::RefuseSubByteElements(const ImageInfo& info, bool is_tiler) {
    // The shaders move whole bytes per element; a narrower element has none.
    if (info.num_bits >= 8) {
        return false;
    }
    LOG_ERROR(Render_Vulkan, "Refusing to {} {} image at {:#x} of {}-bit elements",
              is_tiler ? "tile" : "detile", AmdGpu::NameOf(info.tile_mode), info.guest_address,
              info.num_bits);
    return true;
}

// Takes the buffers by layout, not by source and destination, so the argument order is the same in
// both directions. The caller has to flush barriers first and report the write afterwards. For a 1
// MiB surface of 32-bit elements the group count is 1048576 / 4 / 64 = 4096.
void TileManager::Dispatch(const ImageInfo& info, bool is_tiler, const Vulkan::GpuBuffer& tiled,
                           u64 tiled_offset, const Vulkan::GpuBuffer& linear, u64 linear_offset,
                           u64 params_offset) {
    const vk::Pipeline pipeline = GetTilingPipeline(info, is_tiler);
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
    // Both storage ranges span guest_size, so the linear buffer needs as much room as the tiled
    // one.
    const vk::DescriptorBufferInfo tiled_info{tiled.Handle(), tiled_offset, info.guest_size};
    const vk::DescriptorBufferInfo linear_info{linear.Handle(), linear_offset, info.guest_size};
    const vk::DescriptorBufferInfo params_info{stream.Handle(), params_offset, sizeof(TilingInfo)};
    // The set handle stays empty because push descriptors ignore it. The writes point at the three
    // local structs above, which are read during the push call.
    const std::array writes{
        vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                               &tiled_info},
        vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                               &linear_info},
        vk::WriteDescriptorSet{{}, 2, 0, 1, vk::DescriptorType::eUniformBuffer, nullptr,
                               &params_info},
    };
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, pl_layout, 0, writes);
    // One invocation per element; tiled surfaces are whole micro tiles of 64
    // elements, so the division leaves nothing out.
    cmdbuf.dispatch(info.guest_size / (info.num_bits / 8) / 64, 1, 1);
}

std::pair<const Vulkan::GpuBuffer*, u64> TileManager::DetileImage(const Buffer* in_buffer,
                                                                  u64 in_offset,
                                                                  const ImageInfo& info) {
    if (!info.IsTiled() || RefuseSubByteElements(info, false)) {
        return {in_buffer, in_offset};
    }
    // Detiling covers every level of the image, whereas TileImage passes the number of copies it
    // was given.
    const u64 params_offset = UploadTilingInfo(info, info.levels);
    const Vulkan::StagingBufferRef staging =
        runtime.Staging().Request(info.guest_size, MemoryType::DeviceLocal);

    // Vulkan forbids dispatches inside a render pass, and barriers still pending for the input
    // have to take effect before the shader reads it.
    scheduler.EndRendering();
    runtime.FlushBarriers();
    Dispatch(info, false, *in_buffer, in_offset, *staging.buffer, staging.offset, params_offset);
    // Reports the shader's write so that a later use of the staging range can be ordered after the
    // dispatch.
    runtime.AccessBuffer(*staging.buffer, staging.offset, info.guest_size,
                         vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderWrite);
    return {staging.buffer, staging.offset};
}

void TileManager::TileImage(Image& image, std::span<const vk::BufferImageCopy> copies,
                            const Buffer* out_buffer, u64 out_offset) {
    const ImageInfo& info = image.info;
    const bool tiled = info.IsTiled();
    // Refusing this early means no download has been recorded and the output buffer is untouched.
    if (tiled && RefuseSubByteElements(info, true)) {
        return;
    }
    u64 params_offset = 0;
    Vulkan::StagingBufferRef staging{};
    if (tiled) {
        // Takes one copy as one mip level, so the caller should pass a single copy per level.
        params_offset = UploadTilingInfo(info, static_cast<u32>(copies.size()));
        staging = runtime.Staging().Request(info.guest_size, MemoryType::DeviceLocal);
    }
    // A linear image is downloaded straight into the output buffer; a tiled one goes to staging
    // first. The cast gives both arms the same base type.
    const Vulkan::GpuBuffer& linear =
        tiled ? *staging.buffer : static_cast<const Vulkan::GpuBuffer&>(*out_buffer);
    const u64 linear_offset = tiled ? staging.offset : out_offset;
    std::vector<vk::BufferImageCopy> moved{copies.begin(), copies.end()};
    for (vk::BufferImageCopy& copy : moved) {
        // The caller's offsets count from the start of the linear layout: a level at 1024 with the
        // layout placed at 4096 is written at 5120. The span is read-only, hence the local vector.
        copy.bufferOffset += linear_offset;
    }
    {
        RuntimeImageAdapter adapter{image};
        runtime.DownloadImage(adapter, linear, moved);
    }
    if (!tiled) {
        return;
    }
    // Puts the download's write to staging ahead of the shader's read of it.
    runtime.FlushBarriers();
    // The output buffer takes the tiled position although it is the destination here, because
    // is_tiler alone sets the direction.
    Dispatch(info, true, *out_buffer, out_offset, *staging.buffer, staging.offset, params_offset);
    runtime.AccessBuffer(*out_buffer, out_offset, info.guest_size,
                         vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderWrite);
}

} // namespace VideoCore
