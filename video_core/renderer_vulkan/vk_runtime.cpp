/*
 * Records buffer copies, fills and small inline writes, placing barriers only where tracked
 * accesses conflict. Each operation leaves rendering, checks its ranges against those used since
 * the last flush, flushes on a conflict, records its command, and then adds its stage and ranges
 * to the batch. Image transitions wait in the same batch, and FlushBarriers emits everything as
 * one dependency and empties the tracker.
 */
#include "video_core/renderer_vulkan/vk_runtime.h"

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

// Ranges are keyed by the wrapper object's address, so a buffer object must stay in place while
// its accesses are tracked.
[[nodiscard]] u64 BufferIdentity(const GpuBuffer& buffer) {
    return reinterpret_cast<u64>(&buffer);
}

} // namespace

Runtime::Runtime(const Instance& instance_, Scheduler& scheduler_, StagingBufferFactory& factory,
                 MsBlitHelper& blit_helper_)
    : instance{instance_}, scheduler{scheduler_}, blit_helper{blit_helper_},
      staging{scheduler_, factory} {
    // The destination side stays this wide for good, so a flush covers whatever command comes
    // next; only the source side is collected and cleared.
    global_barrier.dstStageMask = Stage::eAllCommands;
    global_barrier.dstAccessMask = AccessBit::eMemoryRead | AccessBit::eMemoryWrite;
}

Runtime::~Runtime() = default;

bool Runtime::Transit(TrackedImage& image, vk::ImageLayout new_layout,
                      vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access,
                      std::optional<vk::ImageSubresourceRange> range) {
    const std::size_t before = pending_image_barriers.size();
    // The image stores its new state right away, but the barrier is only queued: a flush must come
    // before the command that relies on the new layout.
    image.GetBarriers(pending_image_barriers, new_layout, dst_access, dst_stage, range);
    return pending_image_barriers.size() != before;
}

bool Runtime::IsBufferAccessed(const GpuBuffer& buffer, u64 offset, u64 size,
                               bool also_reads) const {
    if (size == 0) {
        return false;
    }
    // The end is inclusive: offset 256 with size 256 gives 256 to 511, so an access starting at
    // 512 does not conflict. A size of 0 would put the end before the start, hence the early
    // return.
    const AddressRange range{BufferIdentity(buffer), offset, offset + size - 1};
    return barrier_tracker.FindRange(range, Access::Write) ||
           (also_reads && barrier_tracker.FindRange(range, Access::Read));
}

void Runtime::Track(const GpuBuffer& buffer, u64 offset, u64 size, Access access) {
    if (size != 0) {
        // Out of node links: a flush covers everything recorded so far (the
        // callers add their stage to the batch before tracking), and clears.
        if (barrier_tracker.Full()) {
            FlushBarriers();
        }
        barrier_tracker.InsertRange({BufferIdentity(buffer), offset, offset + size - 1}, access);
    }
}

void Runtime::AccessBuffer(const GpuBuffer& buffer, u64 offset, u64 size,
                           vk::PipelineStageFlags2 stage, vk::AccessFlags2 access) {
    const u64 bits = Bits(access);
    // A read adds its stage but no source access, since a later write only has to wait for it and
    // there is nothing to make available. This method never checks for conflicts; callers do that
    // with IsBufferAccessed before recording.
    global_barrier.srcStageMask |= stage;
    global_barrier.srcAccessMask |= vk::AccessFlags2{bits & BufferWriteMask};
    if ((bits & BufferWriteMask) != 0) {
        Track(buffer, offset, size, Access::Write);
    }
    if ((bits & BufferReadMask) != 0) {
        Track(buffer, offset, size, Access::Read);
    }
}

void Runtime::FlushBarriers() {
    // An empty source stage mask means no buffer access was batched, so the global barrier is left
    // out and only image barriers go.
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
    // The batch and the tracker are emptied together; ranges left behind would cause needless
    // flushes later.
    pending_image_barriers.clear();
    global_barrier.srcStageMask = {};
    global_barrier.srcAccessMask = {};
    barrier_tracker.Clear();
}

void Runtime::CopyBuffer(const GpuBuffer& src, const GpuBuffer& dst,
                         std::span<const vk::BufferCopy> regions) {
    // Vulkan does not allow transfer commands inside a rendering scope.
    scheduler.EndRendering();
    bool flush = false;
    for (const vk::BufferCopy& region : regions) {
        // A source conflicts only with earlier writes, a destination with earlier reads as well.
        // All regions are checked first, so one flush serves the whole copy; regions are not
        // checked against each other.
        flush |= IsBufferAccessed(src, region.srcOffset, region.size, false) ||
                 IsBufferAccessed(dst, region.dstOffset, region.size, true);
    }
    if (flush) {
        FlushBarriers();
    }
    scheduler.CommandBuffer().copyBuffer(src.Handle(), dst.Handle(),
                                         static_cast<u32>(regions.size()), regions.data());
    global_barrier.srcStageMask |= Stage::eCopy;
    global_barrier.srcAccessMask |= AccessBit::eTransferWrite;
    for (const vk::BufferCopy& region : regions) {
        Track(src, region.srcOffset, region.size, Access::Read);
        Track(dst, region.dstOffset, region.size, Access::Write);
    }
}

void Runtime::FillBuffer(const GpuBuffer& buffer, u64 offset, u64 size, u32 value) {
    scheduler.EndRendering();
    // The size must be a real byte count, as the tracked range is computed from it; VK_WHOLE_SIZE
    // would wrap for a nonzero offset.
    if (IsBufferAccessed(buffer, offset, size, true)) {
        FlushBarriers();
    }
    scheduler.CommandBuffer().fillBuffer(buffer.Handle(), offset, size, value);
    global_barrier.srcStageMask |= Stage::eClear;
    global_barrier.srcAccessMask |= AccessBit::eTransferWrite;
    Track(buffer, offset, size, Access::Write);
}

void Runtime::InlineData(const GpuBuffer& buffer, u64 offset, u32 value) {
    scheduler.EndRendering();
    if (IsBufferAccessed(buffer, offset, sizeof(value), true)) {
        FlushBarriers();
    }
    // The value is copied into the command buffer while recording, so pointing at the parameter is
    // enough. Vulkan requires the offset to be a multiple of 4; offset 8 tracks bytes 8 to 11.
    scheduler.CommandBuffer().updateBuffer(buffer.Handle(), offset, sizeof(value), &value);
    global_barrier.srcStageMask |= Stage::eCopy;
    global_barrier.srcAccessMask |= AccessBit::eTransferWrite;
    Track(buffer, offset, sizeof(value), Access::Write);
}

} // namespace Vulkan
