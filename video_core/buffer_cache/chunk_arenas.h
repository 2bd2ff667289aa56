#pragma once

#include <memory>
#include <vector>

#include "common/types.h"
#include "video_core/buffer_cache/arena_backend.h"
#include "video_core/buffer_cache/interval_list.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

// Arenas for devices without sparse residency: the window is cut into
// chunks no larger than one storage-buffer binding, each an ordinary
// buffer created with its memory when first asked for. A request across
// chunks gets one buffer over all of them, which takes over their contents
// and page-table entries; the old buffers go once the GPU passed the tick.
class ChunkArenas final : public ArenaBackend {
public:
    // 64 KiB blocks: the page table of the window is then 128 MiB, one binding.
    static constexpr u32 BlockBits = 16;

    ChunkArenas(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                Vulkan::Runtime& runtime);

    [[nodiscard]] u32 PageBits() const noexcept override {
        return BlockBits;
    }
    void SetPageTable(Buffer* page_table_) override {
        page_table = page_table_;
    }
    Buffer* GetArena(u64 first_page, u64 last_page) override;
    void EnsureResident(Buffer* arena, u64 first_page, u64 last_page) override;
    void SubmitPendingBinds(Vulkan::SubmitInfo&) override {}
    void ForEachResident(const std::function<void(Buffer*, u64, u64)>& func) override;
    [[nodiscard]] u64 MergeCount() const noexcept override {
        return merges;
    }

    [[nodiscard]] u64 ChunkSize() const noexcept {
        return u64{1} << chunk_bits;
    }

private:
    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    Buffer* page_table = nullptr;
    u32 chunk_bits;
    // One entry per chunk; a merged buffer is pointed to by all its chunks.
    std::vector<Buffer*> chunks;
    std::vector<std::unique_ptr<Buffer>> buffers;
    IntervalList<Interval> resident;
    u64 merges = 0;
};

} // namespace VideoCore
