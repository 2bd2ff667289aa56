#include "video_core/renderer_vulkan/vk_runtime.h"

#include <vulkan/vulkan_format_traits.hpp>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

using Stage = vk::PipelineStageFlagBits2;
using AccessBit = vk::AccessFlagBits2;

[[nodiscard]] u64 Bits(vk::AccessFlags2 access) {
    return static_cast<u64>(static_cast<VkAccessFlags2>(access));
}

[[nodiscard]] u64 BufferIdentity(const GpuBuffer& buffer) {
    return reinterpret_cast<u64>(&buffer);
}

} // namespace

Runtime::Runtime(const Instance& instance_, Scheduler& scheduler_, StagingBufferFactory& factory)
    : instance{instance_}, scheduler{scheduler_}, staging{scheduler_, factory} {
    global_barrier.dstStageMask = Stage::eAllCommands;
    global_barrier.dstAccessMask = AccessBit::eMemoryRead | AccessBit::eMemoryWrite;
}

Runtime::~Runtime() = default;

bool Runtime::Transit(TrackedImage& image, vk::ImageLayout new_layout,
                      vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access,
                      std::optional<vk::ImageSubresourceRange> range) {
    const std::size_t before = pending_image_barriers.size();
    image.GetBarriers(pending_image_barriers, new_layout, dst_access, dst_stage, range);
    return pending_image_barriers.size() != before;
}

bool Runtime::IsBufferAccessed(const GpuBuffer& buffer, u64 offset, u64 size,
                               bool also_reads) const {
    if (size == 0) {
        return false;
    }
    const AddressRange range{BufferIdentity(buffer), offset, offset + size - 1};
    return barrier_tracker.FindRange(range, Access::Write) ||
           (also_reads && barrier_tracker.FindRange(range, Access::Read));
}

void Runtime::Track(const GpuBuffer& buffer, u64 offset, u64 size, Access access) {
    if (size != 0) {
        barrier_tracker.InsertRange({BufferIdentity(buffer), offset, offset + size - 1}, access);
    }
}

void Runtime::AccessBuffer(const GpuBuffer& buffer, u64 offset, u64 size,
                           vk::PipelineStageFlags2 stage, vk::AccessFlags2 access) {
    const u64 bits = Bits(access);
    if ((bits & BufferWriteMask) != 0) {
        Track(buffer, offset, size, Access::Write);
    }
    if ((bits & BufferReadMask) != 0) {
        Track(buffer, offset, size, Access::Read);
    }
    global_barrier.srcStageMask |= stage;
    global_barrier.srcAccessMask |= vk::AccessFlags2{bits & BufferWriteMask};
}

void Runtime::FlushBarriers() {
    const bool global = global_barrier.srcStageMask != vk::PipelineStageFlags2{};
    if (!global && pending_image_barriers.empty()) {
        return;
    }
    const vk::DependencyInfo dependency{
        {},
        global ? 1u : 0u,
        global ? &global_barrier : nullptr,
        0,
        nullptr,
        static_cast<u32>(pending_image_barriers.size()),
        pending_image_barriers.empty() ? nullptr : pending_image_barriers.data(),
    };
    scheduler.EndRendering();
    scheduler.CommandBuffer().pipelineBarrier2(dependency);
    pending_image_barriers.clear();
    global_barrier.srcStageMask = {};
    global_barrier.srcAccessMask = {};
    barrier_tracker.Clear();
}

void Runtime::CopyBuffer(const GpuBuffer& src, const GpuBuffer& dst,
                         std::span<const vk::BufferCopy> regions) {
    scheduler.EndRendering();
    bool flush = false;
    for (const vk::BufferCopy& region : regions) {
        flush |= IsBufferAccessed(src, region.srcOffset, region.size, false) ||
                 IsBufferAccessed(dst, region.dstOffset, region.size, true);
    }
    if (flush) {
        FlushBarriers();
    }
    scheduler.CommandBuffer().copyBuffer(src.Handle(), dst.Handle(),
                                         static_cast<u32>(regions.size()), regions.data());
    for (const vk::BufferCopy& region : regions) {
        Track(src, region.srcOffset, region.size, Access::Read);
        Track(dst, region.dstOffset, region.size, Access::Write);
    }
    global_barrier.srcStageMask |= Stage::eCopy;
    global_barrier.srcAccessMask |= AccessBit::eTransferWrite;
}

void Runtime::FillBuffer(const GpuBuffer& buffer, u64 offset, u64 size, u32 value) {
    scheduler.EndRendering();
    if (IsBufferAccessed(buffer, offset, size, true)) {
        FlushBarriers();
    }
    scheduler.CommandBuffer().fillBuffer(buffer.Handle(), offset, size, value);
    Track(buffer, offset, size, Access::Write);
    global_barrier.srcStageMask |= Stage::eClear;
    global_barrier.srcAccessMask |= AccessBit::eTransferWrite;
}

void Runtime::InlineData(const GpuBuffer& buffer, u64 offset, u32 value) {
    scheduler.EndRendering();
    if (IsBufferAccessed(buffer, offset, sizeof(value), true)) {
        FlushBarriers();
    }
    scheduler.CommandBuffer().updateBuffer(buffer.Handle(), offset, sizeof(value), &value);
    Track(buffer, offset, sizeof(value), Access::Write);
    global_barrier.srcStageMask |= Stage::eCopy;
    global_barrier.srcAccessMask |= AccessBit::eTransferWrite;
}

u64 BufferImageCopySize(const vk::BufferImageCopy& region, vk::Format format) {
    const u64 block_size = vk::blockSize(format);
    const std::array<u8, 3> extent = vk::blockExtent(format);
    const u64 bw = extent[0] != 0 ? extent[0] : 1;
    const u64 bh = extent[1] != 0 ? extent[1] : 1;
    const u64 width = region.imageExtent.width;
    const u64 height = region.imageExtent.height;
    const u64 depth = u64{region.imageExtent.depth} * region.imageSubresource.layerCount;
    if (block_size == 0 || width == 0 || height == 0 || depth == 0) {
        return 0;
    }
    const u64 row_length = region.bufferRowLength != 0 ? region.bufferRowLength : width;
    const u64 image_height = region.bufferImageHeight != 0 ? region.bufferImageHeight : height;
    const u64 blocks_wide = (width + bw - 1) / bw;
    const u64 blocks_high = (height + bh - 1) / bh;
    return block_size *
           (blocks_wide + row_length / bw * (blocks_high - 1 + image_height / bh * (depth - 1)));
}

namespace {

enum class CopyClass { D1, D2, D3 };

[[nodiscard]] CopyClass ClassOf(vk::ImageType type) {
    switch (type) {
    case vk::ImageType::e1D:
        return CopyClass::D1;
    case vk::ImageType::e2D:
        return CopyClass::D2;
    case vk::ImageType::e3D:
        return CopyClass::D3;
    }
    UNREACHABLE_MSG("Unexpected image type {}", static_cast<u32>(type));
}

[[nodiscard]] u32 ThreeDSourceLayers(u32 s) {
    if (s != 1) {
        LOG_WARNING(Render_Vulkan, "Coercing copy 3D source layers {} to 1.", s);
    }
    return 1;
}

[[nodiscard]] u32 ThreeDDestinationLayers(u32 d) {
    if (d != 1) {
        LOG_WARNING(Render_Vulkan, "Coercing copy 3D destination layers {} to 1.", d);
    }
    return 1;
}

[[nodiscard]] std::pair<u32, u32> MinimumLayers(u32 s, u32 d) {
    if (s != d) {
        LOG_WARNING(Render_Vulkan,
                    "Coercing copy source layers {} and destination layers {} to minimum.", s, d);
    }
    const u32 m = std::min(s, d);
    return {m, m};
}

} // namespace

std::pair<u32, u32> SanitizeCopyLayers(const CopyLayers& src, const CopyLayers& dst, u32 depth) {
    const u32 s = src.layers;
    const u32 d = dst.layers;
    const CopyClass from = ClassOf(src.type);
    const CopyClass to = ClassOf(dst.type);
    if (from == CopyClass::D3) {
        const u32 ls = ThreeDSourceLayers(s);
        switch (to) {
        case CopyClass::D1:
            return {ls, d};
        case CopyClass::D2:
            if (depth != d) {
                LOG_WARNING(Render_Vulkan,
                            "Coercing copy 2D destination layers {} to 3D source depth {}", d,
                            depth);
            }
            return {ls, depth};
        case CopyClass::D3:
            return {ls, ThreeDDestinationLayers(d)};
        }
    }
    if (to == CopyClass::D3) {
        const u32 ld = ThreeDDestinationLayers(d);
        if (from == CopyClass::D1) {
            return {s, ld};
        }
        if (depth != s) {
            LOG_WARNING(Render_Vulkan, "Coercing copy 2D source layers {} to 3D destination depth {}",
                        s, depth);
        }
        return {depth, ld};
    }
    if (from == to) {
        return MinimumLayers(s, d);
    }
    // 1D against 2D: both counts as they stand.
    return {s, d};
}

} // namespace Vulkan
