#pragma once

#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <boost/container/small_vector.hpp>
#include <boost/icl/interval_set.hpp>

#include "common/types.h"
#include "video_core/buffer_cache/arena_backend.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/cache_neighbours.h"
#include "video_core/buffer_cache/region_manager.h"
#include "video_core/renderer_vulkan/vk_rasterizer_memory.h"

namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
struct SubmitInfo;
} // namespace Vulkan

namespace Core {
class MemoryManager;
}

namespace VideoCore {

class FaultManager;

// ORVAND_READBACKS, read once: 0 CPU writes only mark pages; 1 a write over
// GPU-written pages reads them back first; 2 GPU-written pages are also
// read-protected, so CPU reads fault and read them back.
[[nodiscard]] u32 ReadbacksModeFromEnvironment();

// One Vulkan buffer view of every guest address below 1 TiB: arenas whose
// guest address is their base, memory made resident where ranges are asked
// for, a page table of device addresses per block for shaders, and 4 KiB
// page tracking that uploads CPU writes and downloads GPU writes. Lives as
// long as the rasterizer; everything runs on the command-processor thread
// except InvalidateMemory and ReadMemory, which faulting guest threads call.
class BufferCache final : public Vulkan::BufferCacheMemory {
public:
    static constexpr u64 AddressEnd = PageManager::AddressEnd;
    static constexpr u64 StreamBufferSize = 0x8000000;
    static constexpr u64 GdsBufferSize = 0x10000;
    static constexpr u64 RingLimit = 0x4000;
    static constexpr u64 DownloadWindow = 0x80000;

    using Copies = boost::container::small_vector<vk::BufferCopy, 4>;

    // `backend` null: sparse arenas when the device has what they need,
    // ordinary chunks otherwise. `readbacks` null: ORVAND_READBACKS.
    BufferCache(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                Vulkan::Runtime& runtime, CommandPoster* poster, BufferCacheImages& images,
                PageManager& page_manager, std::unique_ptr<ArenaBackend> backend = nullptr,
                std::optional<u32> readbacks = std::nullopt);
    ~BufferCache() override;
    BufferCache(const BufferCache&) = delete;
    BufferCache& operator=(const BufferCache&) = delete;

    [[nodiscard]] Buffer* GetArena(u64 first_page, u64 last_page) {
        return backend->GetArena(first_page, last_page);
    }
    void EnsureResident(Buffer* arena, u64 first_page, u64 last_page) {
        backend->EnsureResident(arena, first_page, last_page);
    }
    void SubmitPendingArenaBinds(Vulkan::SubmitInfo& info) {
        backend->SubmitPendingBinds(info);
    }
    // Changes when buffers handed out earlier may have been retired by a merge.
    [[nodiscard]] u64 ArenaMerges() const noexcept {
        return backend->MergeCount();
    }
    void ProcessFaultBuffer();

    // (buffer, offset of guest_addr in it); (null, 0) for a range that
    // starts at or above 1 TiB.
    std::pair<Buffer*, u64> ObtainBuffer(u64 guest_addr, u32 size, bool is_written,
                                         bool is_texel_buffer);
    std::pair<const Vulkan::GpuBuffer*, u64> ObtainBufferForImage(u64 guest_addr, u32 size);
    // True when the range was filled from an image or metadata.
    bool SynchronizeMemory(Buffer* buffer, u64 guest_addr, u32 size, bool is_written,
                           bool is_texel_buffer);
    bool SynchronizeMemoryFromImage(Buffer* buffer, u64 guest_addr, u32 size);
    void SynchronizeDmaBuffers();

    [[nodiscard]] bool IsRegionGpuModified(u64 guest_addr, u64 size) const;
    [[nodiscard]] bool IsRegionCpuModified(u64 guest_addr, u64 size);

    void InvalidateMemory(u64 guest_addr, u64 size, bool on_gpu_thread) override;
    void ReadMemory(u64 guest_addr, u64 size, bool is_write, bool on_gpu_thread) override;
    void DownloadMemory(const Buffer* arena, u64 guest_addr, u64 size);

    [[nodiscard]] Buffer& PageTable() noexcept {
        return *bda_pagetable;
    }
    [[nodiscard]] Buffer& GdsBuffer() noexcept {
        return gds_buffer;
    }
    [[nodiscard]] StreamBuffer& UploadRing() noexcept {
        return stream_buffer;
    }
    [[nodiscard]] u32 PageBits() const noexcept {
        return page_bits;
    }
    [[nodiscard]] FaultManager& Faults() noexcept {
        return *fault_manager;
    }
    [[nodiscard]] ArenaBackend& Backend() noexcept {
        return *backend;
    }
    [[nodiscard]] u32 ReadbacksMode() const noexcept {
        return readbacks_mode;
    }
    [[nodiscard]] const boost::icl::interval_set<u64>& GpuWrittenRanges() const noexcept {
        return gpu_written_ranges;
    }
    void RemoveGpuWritten(u64 guest_addr, u64 size);
    [[nodiscard]] RegionManager* FindRegion(u64 guest_addr) const noexcept {
        return guest_addr < AddressEnd ? region_table.Find(guest_addr >> RegionManager::RegionBits)
                                       : nullptr;
    }

private:
    // The staging buffer holding the copies' guest bytes, or null.
    const Vulkan::GpuBuffer* UploadCopies(const Buffer* buffer, Copies& copies, u64 total_size);
    void ReadMemoryOnGpuThread(u64 guest_addr, u64 size, bool is_write);
    // Marks the range CPU-modified in every tracked region and drops the watches.
    void MarkCpuModified(u64 guest_addr, u64 size);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    CommandPoster* poster;
    Core::MemoryManager* memory;
    BufferCacheImages& images;
    RegionTable region_table;
    StreamBuffer stream_buffer;
    Buffer gds_buffer;
    boost::icl::interval_set<u64> gpu_written_ranges;
    std::unique_ptr<ArenaBackend> backend;
    u32 page_bits;
    u32 readbacks_mode;
    std::unique_ptr<Buffer> bda_pagetable;
    std::unique_ptr<FaultManager> fault_manager;
};

} // namespace VideoCore
