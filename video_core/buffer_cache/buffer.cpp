/*
 * Creates Vulkan buffers with their memory, and hands out pieces of ring buffers without
 * overwriting bytes the GPU may still use. A memory type is turned into an allocation request,
 * UniqueBuffer owns the resulting handle and memory, and Buffer adds the host mapping and cache
 * maintenance. StreamBuffer joins a Buffer to a StreamRing, which does only arithmetic and tick
 * tracking. A piece is first placed, waiting on older ticks if needed, then written, and finally
 * recorded under the current tick, which moves the ring's offset on.
 */
#include "video_core/buffer_cache/buffer.h"

#include <numeric>

#include <fmt/format.h>

#include "common/log.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

namespace {

constexpr u32 UsageAutoPreferDevice = 8;
constexpr u32 UsageAutoPreferHost = 9;
constexpr u32 FlagMapped = 0x4;
constexpr u32 FlagSequentialWrite = 0x400;
constexpr u32 FlagRandomAccess = 0x800;

// TRANSFER_SRC | TRANSFER_DST | UNIFORM | STORAGE | INDEX | VERTEX | INDIRECT
// | SHADER_DEVICE_ADDRESS.
constexpr vk::BufferUsageFlags BufferUsage{0x201F3u};

constexpr u64 WatchGrowth = 256;

// Division rather than a bit mask, so the alignment need not be a power of two: 200 aligned to 192
// gives 384. It must not be zero.
[[nodiscard]] u64 AlignUp(u64 value, u64 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

std::string_view BufferTypeName(MemoryType type) {
    switch (type) {
    case MemoryType::DeviceLocal:
        return "DeviceLocal";
    case MemoryType::HostUncached:
        return "HostUncached";
    case MemoryType::HostCached:
        return "HostCached";
    case MemoryType::Stream:
        return "Stream";
    case MemoryType::Sparse:
        return "Sparse";
    }
    return "Invalid";
}

u32 MemoryUsageVma(MemoryType type) {
    switch (type) {
    case MemoryType::DeviceLocal:
    case MemoryType::Stream:
        return UsageAutoPreferDevice;
    case MemoryType::HostUncached:
    case MemoryType::HostCached:
        return UsageAutoPreferHost;
    default:
        return 0;
    }
}

u32 MemoryUsageVmaFlags(MemoryType type) {
    switch (type) {
    case MemoryType::HostCached:
        return FlagMapped | FlagRandomAccess;
    case MemoryType::HostUncached:
    case MemoryType::Stream:
        return FlagMapped | FlagSequentialWrite;
    default:
        return 0;
    }
}

// Coherent memory is only preferred, so a mapped buffer can still end up non-coherent; Buffer
// reads the flags actually obtained and flushes accordingly.
vk::MemoryPropertyFlags MemoryUsagePreferredVmaFlags(MemoryType type) {
    return type == MemoryType::DeviceLocal ? vk::MemoryPropertyFlags{}
                                           : vk::MemoryPropertyFlagBits::eHostCoherent;
}

// Translates the usage and flag values into Vulkan memory properties. Stream, for example,
// requires host-visible memory and prefers it device-local and coherent, while HostCached prefers
// cached and coherent.
Vulkan::AllocationCreateInfo BufferAllocationInfo(MemoryType type) {
    const u32 flags = MemoryUsageVmaFlags(type);
    Vulkan::AllocationCreateInfo info{};
    info.preferred = MemoryUsagePreferredVmaFlags(type);
    if (MemoryUsageVma(type) == UsageAutoPreferDevice) {
        info.preferred |= vk::MemoryPropertyFlagBits::eDeviceLocal;
    }
    if ((flags & FlagRandomAccess) != 0) {
        info.preferred |= vk::MemoryPropertyFlagBits::eHostCached;
    }
    if ((flags & FlagMapped) != 0) {
        info.required = vk::MemoryPropertyFlagBits::eHostVisible;
        info.mapped = true;
    }
    info.dedicated = true;
    info.within_budget = true;
    return info;
}

UniqueBuffer::UniqueBuffer(vk::Device device_, Vulkan::MemoryAllocator* allocator_)
    : device{device_}, allocator{allocator_} {}

UniqueBuffer::~UniqueBuffer() {
    Destroy();
}

// The source is left without handle or allocation, so its destructor releases nothing and the
// buffer keeps a single owner.
UniqueBuffer::UniqueBuffer(UniqueBuffer&& other) noexcept
    : device{other.device}, buffer{std::exchange(other.buffer, {})},
      device_address{std::exchange(other.device_address, 0)}, allocator{other.allocator},
      allocation{std::exchange(other.allocation, nullptr)} {}

UniqueBuffer& UniqueBuffer::operator=(UniqueBuffer&& other) noexcept {
    if (this != &other) {
        Destroy();
        device = other.device;
        allocator = other.allocator;
        buffer = std::exchange(other.buffer, {});
        device_address = std::exchange(other.device_address, 0);
        allocation = std::exchange(other.allocation, nullptr);
    }
    return *this;
}

// Expects an empty object, since the handle is overwritten without a Destroy. The sparse flags
// stay set in the caller's `info`.
void UniqueBuffer::Create(vk::BufferCreateInfo& info, MemoryType type) {
    if (type == MemoryType::Sparse) {
        info.flags |= vk::BufferCreateFlagBits::eSparseBinding |
                      vk::BufferCreateFlagBits::eSparseResidency;
        const auto [result, made] = device.createBuffer(info);
        ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", Vulkan::ResultName(result));
        buffer = made;
    } else {
        const vk::Result result =
            allocator->CreateBuffer(info, BufferAllocationInfo(type), &buffer, &allocation);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed allocating buffer with error {}",
                   Vulkan::ResultName(result));
    }
    // Vulkan allows the address query only for buffers created with the device-address usage;
    // without it device_address stays 0.
    if (info.usage & vk::BufferUsageFlagBits::eShaderDeviceAddress) {
        device_address = device.getBufferAddress(vk::BufferDeviceAddressInfo{buffer});
        ASSERT_MSG(device_address != 0, "Failed to get buffer device address");
    }
}

// The allocation pointer tells the two kinds apart: with one, the allocator releases buffer and
// memory together; a sparse buffer has only a handle to destroy. Clearing the fields makes a
// second call do nothing.
void UniqueBuffer::Destroy() {
    if (allocation != nullptr) {
        allocator->DestroyBuffer(buffer, allocation);
    } else if (buffer) {
        device.destroyBuffer(buffer);
    }
    buffer = vk::Buffer{};
    allocation = nullptr;
    device_address = 0;
}

Buffer::Buffer(const Vulkan::Instance& instance_, u64 guest_addr_, u64 size_, MemoryType type,
               std::string_view name)
    : instance{instance_}, guest_addr{guest_addr_}, size{size_}, memory_type{type},
      handle{instance_.GetDevice(), instance_.GetAllocator()} {
    vk::BufferCreateInfo info{{}, size, BufferUsage, vk::SharingMode::eExclusive};
    handle.Create(info, type);
    SetName(name.empty() ? fmt::format("Buffer {:#x}:{:#x}", guest_addr, size) : std::string{name});
    // A sparse buffer has no allocation to dereference. Its mapping stays empty, which turns Flush
    // and Invalidate into no-ops.
    if (type != MemoryType::Sparse) {
        const Vulkan::Allocation& allocation = *handle.allocation;
        if (allocation.mapped_data != nullptr) {
            mapping = {static_cast<u8*>(allocation.mapped_data), size};
        }
        coherent = static_cast<bool>(allocation.property_flags &
                                     vk::MemoryPropertyFlagBits::eHostCoherent);
    }
}

Buffer::Buffer(const Vulkan::Instance& instance_, u64 guest_addr_, u64 size_, MemoryType type,
               UniqueBuffer adopted)
    : instance{instance_}, guest_addr{guest_addr_}, size{size_}, memory_type{type},
      handle{std::move(adopted)} {}

void Buffer::SetName(std::string_view name) {
    Vulkan::SetObjectName(instance.GetDevice(), handle.buffer, name);
}

void Buffer::Flush(u64 offset, u64 length) {
    if (!mapping.empty() && !coherent) {
        const vk::Result result = instance.GetAllocator()->Flush(handle.allocation, offset, length);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to flush buffer: vk::Result={}",
                   Vulkan::ResultName(result));
    }
}

void Buffer::Invalidate(u64 offset, u64 length) {
    if (!mapping.empty() && !coherent) {
        const vk::Result result =
            instance.GetAllocator()->Invalidate(handle.allocation, offset, length);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to invalidate buffer: vk::Result={}",
                   Vulkan::ResultName(result));
    }
}

u64 SchedulerTicks::CurrentTick() const {
    return scheduler.CurrentTick();
}

u64 SchedulerTicks::KnownGpuTick() const {
    return scheduler.GetMasterSemaphore()->KnownGpuTick();
}

void SchedulerTicks::Refresh() {
    scheduler.GetMasterSemaphore()->Refresh();
}

void SchedulerTicks::Wait(u64 tick) {
    scheduler.Wait(tick);
}

// An atom size of 0 becomes 1 so that rounding never divides by zero. Both watch lists start with
// entries because wrapping swaps them and the write index goes straight into the vector.
StreamRing::StreamRing(TickSource& ticks_, u64 size, u64 atom_size_, bool round_to_atom_)
    : ticks{ticks_}, ring_size{size}, atom_size{atom_size_ == 0 ? 1 : atom_size_},
      round_to_atom{round_to_atom_}, watches(WatchGrowth), prior_watches(WatchGrowth) {}

// Only places the piece; the offset moves past it in AdvanceAndWatch. A second call without that
// step can therefore return the same bytes again.
bool StreamRing::PrepareMap(u64 size, u64 alignment, bool may_wait) {
    // Whole atoms keep a flush or invalidate of one piece off its neighbours' bytes. With 64-byte
    // atoms, 100 bytes become 128, and an alignment of 48 becomes 192, the least multiple of both.
    if (round_to_atom) {
        size = AlignUp(size, atom_size);
        alignment = alignment == 0 ? atom_size : std::lcm(alignment, atom_size);
    }
    if (size > ring_size) {
        return false;
    }
    if (alignment != 0) {
        offset = AlignUp(offset, alignment);
    }
    // In a ring of 1024 bytes, 128 bytes at offset 960 would end at 1088, so the piece goes to 0.
    // The lap just finished becomes the prior one, and its watches are then waited on from the
    // first.
    if (offset + size > ring_size) {
        std::swap(watches, prior_watches);
        prior_count = watch_count;
        watch_count = 0;
        offset = 0;
        wait_index = 0;
        waited_end = 0;
    }
    // A refusal here keeps the wrapped or aligned offset, so a later retry continues from the same
    // place and does not wrap again.
    if (!WaitPendingOperations(offset + size, may_wait)) {
        return false;
    }
    piece_size = size;
    return true;
}

// Makes sure the previous lap is finished with the bytes below `end`. Before the first wrap
// prior_count is empty and there is nothing to wait for. Progress is kept in wait_index and
// waited_end, so each prior watch is passed once per lap.
bool StreamRing::WaitPendingOperations(u64 end, bool may_wait) {
    if (!prior_count || waited_end >= end) {
        return true;
    }
    while (wait_index < *prior_count) {
        const Watch& watch = prior_watches[wait_index];
        // Cheapest check first: the known tick, then a refresh from the device, and only then a
        // blocking wait.
        if (ticks.KnownGpuTick() < watch.tick) {
            ticks.Refresh();
            if (ticks.KnownGpuTick() < watch.tick) {
                if (!may_wait) {
                    return false;
                }
                ticks.Wait(watch.tick);
            }
        }
        ++wait_index;
        waited_end = watch.end;
        // Watch ends rise through a lap. With prior watches ending at 256 and 512, a piece ending
        // at 300 needs both, and later pieces up to 512 need no further check.
        if (waited_end >= end) {
            break;
        }
    }
    return true;
}

void StreamRing::AdvanceAndWatch() {
    offset += piece_size;
    const u64 tick = ticks.CurrentTick();
    last_tick = tick;
    // Pieces of one tick finish together, so they share a watch: 0..256 and 256..384 in tick 7
    // leave the single entry (7, 384).
    if (watch_count > 0 && watches[watch_count - 1].tick == tick) {
        watches[watch_count - 1].end = offset;
        return;
    }
    // Grows while one free entry is left, so the write below stays in bounds. Resizing keeps the
    // watches already recorded for this lap.
    if (watches.size() - watch_count <= 1) {
        ReserveWatches(watches, WatchGrowth);
    }
    watches[watch_count++] = {tick, offset};
}

void StreamRing::ReserveWatches(std::vector<Watch>& list, u64 grow) {
    list.resize(list.size() + grow, Watch{});
}

StreamBuffer::StreamBuffer(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler,
                           MemoryType type, u64 size_)
    : StreamBuffer(instance_, std::make_unique<SchedulerTicks>(scheduler), type, size_) {}

// The order of construction matters: the Buffer base sets mapping and coherent, and ticks is
// declared before ring, so all three are ready when the ring is built from them.
StreamBuffer::StreamBuffer(const Vulkan::Instance& instance_, std::unique_ptr<TickSource> ticks_,
                           MemoryType type, u64 size_)
    : Buffer(instance_, 0, size_, type, {}), ticks{std::move(ticks_)},
      ring{*ticks, size_, instance_.GetProperties().limits.nonCoherentAtomSize,
           !mapping.empty() && !coherent} {
    SetName(fmt::format("StreamBuffer({}):{:#x}", BufferTypeName(type), size_));
}

std::pair<u8*, u64> StreamBuffer::Map(u64 length, u64 alignment, bool may_wait) {
    if (!ring.PrepareMap(length, alignment, may_wait)) {
        return {nullptr, 0};
    }
    const u64 piece = ring.Offset();
    return {mapping.empty() ? nullptr : mapping.data() + piece, piece};
}

// Cache maintenance comes first because AdvanceAndWatch moves Offset() past the piece. The tick
// current at this call guards the bytes, so work using them must not be recorded under a later
// one.
void StreamBuffer::Commit() {
    if (memory_type == MemoryType::HostCached) {
        Invalidate(ring.Offset(), ring.PieceSize());
    } else {
        Flush(ring.Offset(), ring.PieceSize());
    }
    ring.AdvanceAndWatch();
}

// No flush takes place here; a caller that writes the piece through the mapping has to flush it
// itself on non-coherent memory.
std::optional<u64> StreamBuffer::Reserve(u64 length, u64 alignment, bool may_wait) {
    if (!ring.PrepareMap(length, alignment, may_wait)) {
        return std::nullopt;
    }
    const u64 piece = ring.Offset();
    ring.AdvanceAndWatch();
    return piece;
}

// Guest address 0 because staging memory mirrors no guest range.
std::unique_ptr<Vulkan::GpuBuffer> StagingBuffers::CreateBuffer(u64 size, MemoryType type,
                                                                std::string_view name) {
    return std::make_unique<Buffer>(instance, 0, size, type, name);
}

// The ring takes its ticks from the factory's scheduler, so the work that uses its pieces must be
// recorded on that same scheduler.
std::unique_ptr<Vulkan::GpuStreamBuffer> StagingBuffers::CreateStreamBuffer(MemoryType type,
                                                                            u64 size) {
    return std::make_unique<StreamBuffer>(instance, scheduler, type, size);
}

} // namespace VideoCore
