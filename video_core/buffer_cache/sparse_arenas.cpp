/*
 * Backs guest address space with sparse buffers whose memory is bound only where it is requested.
 * GetArena picks or creates the buffer covering a page range, and EnsureResident then allocates
 * memory for the uncovered pages, queues the binds and writes the page table. SubmitPendingBinds
 * sends the queued binds to the device and makes the next submission wait for them. The `backings`
 * list records which memory holds which pages, so a merged arena can bind the same memory again
 * instead of copying it.
 */
#include "video_core/buffer_cache/sparse_arenas.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/page_manager/page_manager.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

namespace {

// TRANSFER_SRC/DST, UNIFORM, STORAGE, INDEX, VERTEX, INDIRECT, DEVICE_ADDRESS.
constexpr vk::BufferUsageFlags ArenaUsage{0x201F3u};
// Lower bound for the block size, used when the device reports a smaller alignment.
constexpr u64 MinBlockSize = 16ull << 10;

} // namespace

bool VulkanSparseDevice::IsUsable(const Vulkan::Instance& instance) {
    const vk::PhysicalDeviceFeatures& features = instance.GetFeatures();
    if (!features.sparseBinding || !features.sparseResidencyBuffer) {
        return false;
    }
    const auto families = instance.GetPhysicalDevice().getQueueFamilyProperties();
    const u32 family = instance.GetGraphicsQueueFamilyIndex();
    // The index is tested first because it subscripts the family list in the next condition.
    if (family >= families.size() ||
        !(families[family].queueFlags & vk::QueueFlagBits::eSparseBinding)) {
        return false;
    }
    // The doubled buffer limit is there because a request across an arena boundary creates a
    // buffer of 8 GiB.
    return instance.GetProperties().limits.sparseAddressSpaceSize >= PageManager::AddressEnd &&
           instance.GetVk13Properties().maxBufferSize >= 2 * SparseArenas::ArenaSize;
}

vk::MemoryRequirements VulkanSparseDevice::ArenaRequirements() {
    const vk::BufferCreateInfo info{vk::BufferCreateFlagBits::eSparseBinding |
                                        vk::BufferCreateFlagBits::eSparseResidency,
                                    SparseArenas::ArenaSize, ArenaUsage,
                                    vk::SharingMode::eExclusive};
    // Asks by create info alone, so no buffer has to be created just to learn its alignment and
    // memory types.
    const vk::DeviceBufferMemoryRequirements query{&info};
    return instance.GetDevice().getBufferMemoryRequirements(query).memoryRequirements;
}

const vk::PhysicalDeviceMemoryProperties& VulkanSparseDevice::MemoryProperties() {
    return instance.GetMemoryProperties();
}

std::unique_ptr<Buffer> VulkanSparseDevice::CreateArena(u64 guest_addr, u64 size) {
    return std::make_unique<Buffer>(instance, guest_addr, size, MemoryType::Sparse, "");
}

vk::Result VulkanSparseDevice::AllocateMemory(u64 size, u32 type_index, vk::DeviceMemory* memory) {
    const vk::MemoryAllocateInfo info{size, type_index};
    auto [result, handle] = instance.GetDevice().allocateMemory(info);
    *memory = handle;
    return result;
}

vk::Result VulkanSparseDevice::BindSparse(std::span<const vk::SparseBufferMemoryBindInfo> binds,
                                          vk::Semaphore semaphore, u64 value) {
    // The semaphore is a timeline one, so the value to signal travels in this chained struct. Both
    // structs live on the stack, which is enough because Vulkan reads them only during the call.
    const vk::TimelineSemaphoreSubmitInfo timeline{0, nullptr, 1, &value};
    const vk::BindSparseInfo info{0,
                                  nullptr,
                                  static_cast<u32>(binds.size()),
                                  binds.data(),
                                  0,
                                  nullptr,
                                  0,
                                  nullptr,
                                  1,
                                  &semaphore,
                                  &timeline};
    return instance.GetGraphicsQueue().bindSparse(info, vk::Fence{});
}

SparseArenas::SparseArenas(const Vulkan::Instance& instance, Vulkan::Runtime& runtime_,
                           std::unique_ptr<SparseDevice> device_)
    : runtime{runtime_}, owned_device{std::move(device_)}, device{*owned_device},
      bind_semaphore{instance} {
    const vk::MemoryRequirements requirements = device.ArenaRequirements();
    const u64 alignment = std::max<u64>(requirements.alignment, 1);
    // The block is at least 16 KiB and a multiple of the alignment: 4 KiB gives 16 KiB, 64 KiB
    // stays 64 KiB. The floor of 1 on the alignment keeps the division valid.
    const u64 size = (std::max(MinBlockSize, alignment) + alignment - 1) / alignment * alignment;
    // Page and arena numbers are computed by shifts, which need a power of two. With 64 KiB
    // blocks, page_bits is 16, arena_shift is 16 and an arena has 65536 pages.
    ASSERT_MSG(std::has_single_bit(size), "Sparse block size {} is not a power of 2", size);
    block_size = static_cast<u32>(size);
    page_bits = static_cast<u32>(std::countr_zero(size));
    arena_shift = 32 - page_bits;
    pages_per_arena = ArenaSize / block_size;
    const std::optional<u32> type = FindMemoryType(
        device.MemoryProperties(), vk::MemoryPropertyFlagBits::eDeviceLocal,
        requirements.memoryTypeBits);
    if (!type) {
        throw std::runtime_error("No device-local memory type for sparse buffers");
    }
    memory_type_index = *type;
}

// The deque owns each arena, including those a merge has replaced, because earlier page-table
// entries still hold their device addresses.
Buffer* SparseArenas::NewArena(u64 base, u64 size) {
    arena_buffers.push_back(device.CreateArena(base, size));
    return arena_buffers.back().get();
}

// Keeps one entry per buffer, so all its binds go out together. The reference is good only until
// the next new entry, since the vector may reallocate.
SparseArenas::PendingArenaBind& SparseArenas::PendingFor(Buffer* buffer) {
    for (PendingArenaBind& pending : pending_binds) {
        if (pending.buffer == buffer) {
            return pending;
        }
    }
    pending_binds.push_back(PendingArenaBind{buffer, {}});
    return pending_binds.back();
}

Buffer* SparseArenas::GetArena(u64 first_page, u64 last_page) {
    const u64 a = first_page >> arena_shift;
    const u64 b = last_page >> arena_shift;
    // Both page numbers are inclusive. The subtraction is unsigned, so a reversed range across
    // arenas fails here too.
    ASSERT_MSG(b - a <= 1, "Buffer request cannot span more than two VA arena pages");
    // Equal entries mean either one buffer already covers both ends or neither arena exists yet.
    // In the latter case a range over two arenas gets a single 8 GiB buffer from the start.
    if (arenas[a] == arenas[b]) {
        if (arenas[a] != nullptr) {
            return arenas[a];
        }
        const u64 base = (first_page / pages_per_arena * pages_per_arena) << page_bits;
        Buffer* arena = NewArena(base, (b - a + 1) * ArenaSize);
        arenas[a] = arena;
        arenas[b] = arena;
        return arena;
    }
    LOG_WARNING(Render, "Migrating arena");
    // The entries differ, so any buffer at `a` ends where arena `b` begins, and any buffer at `b`
    // starts there; the sizes simply add up. If arenas 1 and 2 share a buffer and 3 is empty, a
    // request across 2 and 3 gives base 4 GiB and a size of 8 + 4 GiB.
    const u64 base = arenas[a] ? arenas[a]->CpuAddr() : a * ArenaSize;
    const u64 size1 = arenas[a] ? arenas[a]->SizeBytes() : ArenaSize;
    const u64 size2 = arenas[b] ? arenas[b]->SizeBytes() : ArenaSize;
    Buffer* arena = NewArena(base, size1 + size2);
    PendingArenaBind& pending = PendingFor(arena);
    const u64 f = base >> page_bits;
    const u64 g = (base + size1 + size2) >> page_bits;
    for (auto it = backings.FirstEndingAfter(f); it != backings.end() && it->start < g; ++it) {
        const u64 start = std::max(it->start, f);
        const u64 end = std::min(it->end, g);
        // Binds memory that already holds the data at its place in the new buffer. A backing that
        // began 3 pages before `f` would have its memory offset moved on by 3 blocks.
        pending.binds.push_back(vk::SparseMemoryBind{
            (start - f) << page_bits, (end - start) << page_bits, it->memory,
            it->offset + (f > it->start ? (f - it->start) << page_bits : 0), {}});
    }
    // Every arena entry of both old buffers is redirected, not just `a` and `b`, so later lookups
    // agree on the merged one.
    for (u64 i = 0; i < size1 / ArenaSize; ++i) {
        arenas[(base >> 32) + i] = arena;
    }
    for (u64 i = 0; i < size2 / ArenaSize; ++i) {
        arenas[b + i] = arena;
    }
    return arena;
}

void SparseArenas::EnsureResident(Buffer* arena, u64 first_page, u64 last_page) {
    const u64 end = last_page + 1;
    IntervalList<Interval> gaps;
    // One allocation serves all gaps. With pages 4 and 5 backed, a request for 2 to 7 leaves gaps
    // [2, 4) and [6, 8), so four blocks are allocated and the second gap starts two blocks into
    // them.
    const u64 missing = backings.Gaps(first_page, end, gaps);
    if (missing == 0) {
        return;
    }
    vk::DeviceMemory memory;
    const vk::Result result =
        device.AllocateMemory(missing * block_size, memory_type_index, &memory);
    ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", Vulkan::ResultName(result));
    ASSERT_MSG(arena->DeviceAddress() != 0, "Can't get BDA from a non BDA buffer");
    PendingArenaBind& pending = PendingFor(arena);
    boost::container::small_vector<PageTableRun, 4> runs;
    u64 running = 0;
    for (const Interval& gap : gaps) {
        backings.Add(Backing{gap.start, gap.end, memory, running, page_bits});
        LOG_INFO(Render, "Making range start={}, end={} resident", gap.start, gap.end);
        // The arena must cover the requested pages, as GetArena's result does; a page below its
        // base would make this unsigned offset wrap.
        const u64 resource_offset = (gap.start << page_bits) - arena->CpuAddr();
        const u64 size = (gap.end - gap.start) << page_bits;
        pending.binds.push_back(vk::SparseMemoryBind{resource_offset, size, memory, running, {}});
        running += size;
        runs.push_back(PageTableRun{gap.start, gap.end, arena->DeviceAddress() + resource_offset});
    }
    // SetPageTable must have been called by now. Only newly backed pages are written, with
    // addresses inside the arena passed in.
    WritePageTable(runtime, *page_table, page_bits, std::span{runs.data(), runs.size()});
}

void SparseArenas::SubmitPendingBinds(Vulkan::SubmitInfo& info) {
    if (pending_binds.empty()) {
        return;
    }
    boost::container::small_vector<vk::SparseBufferMemoryBindInfo, 4> infos;
    for (const PendingArenaBind& pending : pending_binds) {
        // These entries point into `pending_binds`, which therefore must stay untouched until the
        // bind call returns.
        infos.push_back(vk::SparseBufferMemoryBindInfo{pending.buffer->Handle(),
                                                       static_cast<u32>(pending.binds.size()),
                                                       pending.binds.data()});
    }
    const u64 value = bind_semaphore.NextTick();
    const vk::Result result =
        device.BindSparse(std::span{infos.data(), infos.size()}, bind_semaphore.Handle(), value);
    ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost during submit");
    // A bind that failed never signals: waiting on it would hang the queue.
    Vulkan::Check(result);
    // The wait is appended to those already in the submission, so at most one may be present
    // before it.
    ASSERT_MSG(info.num_wait_semas < 2, "No room for the sparse bind wait");
    info.wait_semas[info.num_wait_semas] = bind_semaphore.Handle();
    info.wait_ticks[info.num_wait_semas] = value;
    ++info.num_wait_semas;
    pending_binds.clear();
}

void SparseArenas::ForEachResident(const std::function<void(Buffer*, u64, u64)>& func) {
    for (const Backing& backing : backings) {
        // The lookup goes through the arena table, so after a merge the callback gets the current
        // buffer. The end page passed on is exclusive, unlike the last_page of GetArena.
        func(arenas[backing.start >> arena_shift], backing.start, backing.end);
    }
}

} // namespace VideoCore
