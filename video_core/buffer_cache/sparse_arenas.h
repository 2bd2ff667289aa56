#pragma once

#include <array>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "video_core/buffer_cache/arena_backend.h"
#include "video_core/buffer_cache/interval_list.h"
#include "video_core/renderer_vulkan/vk_semaphore.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

// What the sparse arenas ask of the device. The product's goes to Vulkan;
// tests record the calls.
class SparseDevice {
public:
    virtual ~SparseDevice() = default;
    // Requirements of a 4 GiB sparse, resident-on-demand buffer.
    [[nodiscard]] virtual vk::MemoryRequirements ArenaRequirements() = 0;
    [[nodiscard]] virtual const vk::PhysicalDeviceMemoryProperties& MemoryProperties() = 0;
    // A sparse buffer of `size` bytes for guest addresses from `guest_addr`.
    [[nodiscard]] virtual std::unique_ptr<Buffer> CreateArena(u64 guest_addr, u64 size) = 0;
    virtual vk::Result AllocateMemory(u64 size, u32 type_index, vk::DeviceMemory* memory) = 0;
    // One bind call with all buffer binds, signalling `semaphore` at `value`.
    virtual vk::Result BindSparse(std::span<const vk::SparseBufferMemoryBindInfo> binds,
                                  vk::Semaphore semaphore, u64 value) = 0;
};

// The device's own sparse binding on the scheduler's queue.
class VulkanSparseDevice final : public SparseDevice {
public:
    explicit VulkanSparseDevice(const Vulkan::Instance& instance_) : instance{instance_} {}

    // Sparse binding and buffer residency on the submission queue, the whole
    // window of sparse address space, and buffers of two arenas.
    [[nodiscard]] static bool IsUsable(const Vulkan::Instance& instance);

    [[nodiscard]] vk::MemoryRequirements ArenaRequirements() override;
    [[nodiscard]] const vk::PhysicalDeviceMemoryProperties& MemoryProperties() override;
    [[nodiscard]] std::unique_ptr<Buffer> CreateArena(u64 guest_addr, u64 size) override;
    vk::Result AllocateMemory(u64 size, u32 type_index, vk::DeviceMemory* memory) override;
    vk::Result BindSparse(std::span<const vk::SparseBufferMemoryBindInfo> binds,
                          vk::Semaphore semaphore, u64 value) override;

private:
    const Vulkan::Instance& instance;
};

// 256 arenas of 4 GiB, each one sparse buffer whose guest address is its
// base; memory is bound in blocks where pages are first asked for, and the
// binds go out with the next submission, which waits for them. Arena
// buffers, backings and their memory live as long as the cache.
class SparseArenas final : public ArenaBackend {
public:
    static constexpr u64 ArenaSize = 1ull << 32;
    static constexpr u64 ArenaCount = 256;

    struct Backing {
        u64 start;
        u64 end;
        vk::DeviceMemory memory;
        u64 offset;
        u32 page_bits;
        // Same memory, going on where `a` stops.
        static bool Continues(const Backing& a, const Backing& b) {
            return a.memory == b.memory && a.offset + ((a.end - a.start) << a.page_bits) == b.offset;
        }
        static Backing Split(const Backing& e, u64 from) {
            Backing tail = e;
            tail.start = from;
            tail.offset = e.offset + ((from - e.start) << e.page_bits);
            return tail;
        }
    };

    struct PendingArenaBind {
        Buffer* buffer;
        boost::container::small_vector<vk::SparseMemoryBind, 32> binds;
    };

    SparseArenas(const Vulkan::Instance& instance, Vulkan::Runtime& runtime,
                 std::unique_ptr<SparseDevice> device);

    [[nodiscard]] u32 PageBits() const noexcept override {
        return page_bits;
    }
    void SetPageTable(Buffer* page_table_) override {
        page_table = page_table_;
    }
    Buffer* GetArena(u64 first_page, u64 last_page) override;
    void EnsureResident(Buffer* arena, u64 first_page, u64 last_page) override;
    void SubmitPendingBinds(Vulkan::SubmitInfo& info) override;
    void ForEachResident(const std::function<void(Buffer*, u64, u64)>& func) override;

    [[nodiscard]] const IntervalList<Backing>& Backings() const noexcept {
        return backings;
    }
    [[nodiscard]] std::span<const PendingArenaBind> PendingBinds() const noexcept {
        return pending_binds;
    }
    [[nodiscard]] Buffer* ArenaEntry(u64 index) const noexcept {
        return arenas[index];
    }
    [[nodiscard]] u32 MemoryTypeIndex() const noexcept {
        return memory_type_index;
    }

private:
    PendingArenaBind& PendingFor(Buffer* buffer);
    Buffer* NewArena(u64 base, u64 size);

    Vulkan::Runtime& runtime;
    std::unique_ptr<SparseDevice> owned_device;
    SparseDevice& device;
    Buffer* page_table = nullptr;
    std::array<Buffer*, ArenaCount> arenas{};
    std::deque<std::unique_ptr<Buffer>> arena_buffers;
    std::vector<PendingArenaBind> pending_binds;
    Vulkan::Semaphore bind_semaphore;
    IntervalList<Backing> backings;
    u32 memory_type_index = 0;
    u32 block_size = 0;
    u32 page_bits = 0;
    u64 pages_per_arena = 0;
    u32 arena_shift = 0;
};

} // namespace VideoCore
