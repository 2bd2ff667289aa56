#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

// "DeviceLocal", "HostUncached", "HostCached", "Stream", "Sparse"; "Invalid"
// for any other value.
[[nodiscard]] std::string_view BufferTypeName(MemoryType type);

// Placement of each type, in the classic allocator vocabulary: usage 8
// prefers device memory, 9 host memory; flag 0x400 sequential host writes,
// 0x800 random host access, 0x4 persistently mapped.
[[nodiscard]] u32 MemoryUsageVma(MemoryType type);
[[nodiscard]] u32 MemoryUsageVmaFlags(MemoryType type);
[[nodiscard]] vk::MemoryPropertyFlags MemoryUsagePreferredVmaFlags(MemoryType type);

// The own allocator's request for a buffer of that type: within the budget,
// dedicated (every buffer has a device address), mapped where the table
// maps, host-coherent preferred for host-visible types.
[[nodiscard]] Vulkan::AllocationCreateInfo BufferAllocationInfo(MemoryType type);

// Owns one Vulkan buffer and its memory (none for a sparse buffer). Move-only.
class UniqueBuffer {
public:
    UniqueBuffer(vk::Device device, Vulkan::MemoryAllocator* allocator);
    ~UniqueBuffer();
    UniqueBuffer(const UniqueBuffer&) = delete;
    UniqueBuffer& operator=(const UniqueBuffer&) = delete;
    UniqueBuffer(UniqueBuffer&& other) noexcept;
    UniqueBuffer& operator=(UniqueBuffer&& other) noexcept;

    // Sparse: created without memory, with the sparse flags added to `info`.
    // Otherwise one dedicated allocation of the type's placement. A failure
    // is fatal.
    void Create(vk::BufferCreateInfo& info, MemoryType type);
    void Destroy();

    vk::Device device;
    vk::Buffer buffer;
    u64 device_address = 0;
    Vulkan::MemoryAllocator* allocator;
    Vulkan::Allocation* allocation = nullptr;
};

// A buffer of the GPU side, optionally mirroring guest memory from
// `guest_addr` on. Host-visible types stay mapped for the buffer's life.
// No lock: one thread at a time.
class Buffer : public virtual Vulkan::GpuBuffer {
public:
    Buffer(const Vulkan::Instance& instance, u64 guest_addr, u64 size, MemoryType type,
           std::string_view name);
    ~Buffer() override = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    [[nodiscard]] vk::Buffer Handle() const noexcept override {
        return handle.buffer;
    }
    [[nodiscard]] u64 SizeBytes() const noexcept override {
        return size;
    }
    [[nodiscard]] u8* MappedData() const noexcept override {
        return mapping.data();
    }

    [[nodiscard]] u64 CpuAddr() const noexcept {
        return guest_addr;
    }
    [[nodiscard]] u64 DeviceAddress() const noexcept {
        return handle.device_address;
    }
    [[nodiscard]] std::span<u8> Mapping() const noexcept {
        return mapping;
    }
    [[nodiscard]] bool IsCoherent() const noexcept {
        return coherent;
    }
    [[nodiscard]] MemoryType Type() const noexcept {
        return memory_type;
    }

    // Host writes to the device, device writes to the host; nothing on
    // coherent or unmapped memory.
    void Flush(u64 offset, u64 size);
    void Invalidate(u64 offset, u64 size);

protected:
    // Stands for `size` bytes over a handle made elsewhere (fakes of the
    // device's sparse binding), unmapped.
    Buffer(const Vulkan::Instance& instance, u64 guest_addr, u64 size, MemoryType type,
           UniqueBuffer adopted);

    void SetName(std::string_view name);

    const Vulkan::Instance& instance;
    u64 guest_addr;
    u64 size;
    std::span<u8> mapping;
    bool coherent = false;
    MemoryType memory_type;
    UniqueBuffer handle;
};

// What a ring needs of its scheduler's ticks. The scheduler provides it;
// tests drive a fake.
class TickSource {
public:
    virtual ~TickSource() = default;
    // The tick of the command buffer being recorded.
    [[nodiscard]] virtual u64 CurrentTick() const = 0;
    // The last tick known finished, without a device call.
    [[nodiscard]] virtual u64 KnownGpuTick() const = 0;
    // Reads the device's counter into the known tick.
    virtual void Refresh() = 0;
    // Submits when `tick` is still being recorded, then blocks until done.
    virtual void Wait(u64 tick) = 0;
};

// The scheduler's ticks.
class SchedulerTicks final : public TickSource {
public:
    explicit SchedulerTicks(Vulkan::Scheduler& scheduler_) : scheduler{scheduler_} {}
    [[nodiscard]] u64 CurrentTick() const override;
    [[nodiscard]] u64 KnownGpuTick() const override;
    void Refresh() override;
    void Wait(u64 tick) override;

private:
    Vulkan::Scheduler& scheduler;
};

// The bookkeeping of a ring: pieces are handed out in laps from offset 0;
// each tick's pieces of a lap are guarded by one watch (tick, end); after a
// wrap, a piece is handed out once the previous lap's watches below its end
// have finished. Used by one thread at a time.
class StreamRing {
public:
    struct Watch {
        u64 tick;
        u64 end;
    };

    // `round_to_atom`: a mapped, non-coherent buffer, whose pieces are whole
    // atoms at atom multiples.
    StreamRing(TickSource& ticks, u64 size, u64 atom_size, bool round_to_atom);

    // Places a piece: aligned, wrapped when it would pass the end, and
    // waited for. False when it is larger than the ring, or when it needs
    // the GPU to finish and `may_wait` is false.
    [[nodiscard]] bool PrepareMap(u64 size, u64 alignment, bool may_wait);
    // The piece placed last is in use from now on, by the current tick.
    void AdvanceAndWatch();

    [[nodiscard]] u64 Offset() const noexcept {
        return offset;
    }
    [[nodiscard]] u64 PieceSize() const noexcept {
        return piece_size;
    }
    [[nodiscard]] u64 LastUseTick() const noexcept {
        return last_tick;
    }
    // For tests: the watches of the current lap.
    [[nodiscard]] std::span<const Watch> Watches() const noexcept {
        return {watches.data(), watch_count};
    }

private:
    [[nodiscard]] bool WaitPendingOperations(u64 end, bool may_wait);
    static void ReserveWatches(std::vector<Watch>& list, u64 grow);

    TickSource& ticks;
    u64 ring_size;
    u64 atom_size;
    bool round_to_atom;
    u64 offset = 0;
    u64 piece_size = 0;
    std::vector<Watch> watches;
    std::size_t watch_count = 0;
    std::optional<u64> prior_count;
    std::vector<Watch> prior_watches;
    u64 wait_index = 0;
    u64 waited_end = 0;
    u64 last_tick = 0;
};

// A Buffer used as a ring: Map a piece, write it, record GPU work reading it,
// Commit; the bytes come round again only after that tick has finished.
class StreamBuffer : public Buffer, public Vulkan::GpuStreamBuffer {
public:
    StreamBuffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, MemoryType type,
                 u64 size);
    // The same on another tick source (tests).
    StreamBuffer(const Vulkan::Instance& instance, std::unique_ptr<TickSource> ticks,
                 MemoryType type, u64 size);

    // (host pointer, ring offset) of the piece; the pointer is null on an
    // unmapped type. (null, 0) on failure.
    [[nodiscard]] std::pair<u8*, u64> Map(u64 size, u64 alignment = 0, bool may_wait = true);
    // Ends the piece mapped last: flushed (HostCached: invalidated) and watched.
    void Commit();

    // A piece watched at once, with no Commit to follow.
    [[nodiscard]] std::optional<u64> Reserve(u64 size, u64 alignment, bool may_wait) override;
    [[nodiscard]] u64 LastUseTick() const noexcept override {
        return ring.LastUseTick();
    }

    // Map with waiting, copy, Commit; the piece's offset.
    u64 Copy(const void* data, u64 size, u64 alignment = 0) {
        const auto [pointer, piece] = Map(size, alignment, true);
        ASSERT_MSG(pointer != nullptr, "Failed to copy {:#x} bytes", size);
        std::memcpy(pointer, data, size);
        Commit();
        return piece;
    }

    [[nodiscard]] const StreamRing& Ring() const noexcept {
        return ring;
    }

private:
    std::unique_ptr<TickSource> ticks;
    StreamRing ring;
};

// The staging pool's buffers, made as Buffers and StreamBuffers on the
// runtime's scheduler.
class StagingBuffers final : public Vulkan::StagingBufferFactory {
public:
    StagingBuffers(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_)
        : instance{instance_}, scheduler{scheduler_} {}

    [[nodiscard]] std::unique_ptr<Vulkan::GpuBuffer> CreateBuffer(u64 size, MemoryType type,
                                                                  std::string_view name) override;
    [[nodiscard]] std::unique_ptr<Vulkan::GpuStreamBuffer> CreateStreamBuffer(MemoryType type,
                                                                              u64 size) override;

private:
    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
};

} // namespace VideoCore
