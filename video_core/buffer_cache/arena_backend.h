#pragma once

#include <functional>
#include <optional>
#include <span>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"

namespace Vulkan {
class Runtime;
struct SubmitInfo;
} // namespace Vulkan

namespace VideoCore {

// Where the device memory behind guest pages lives. A page here is one block
// of the backend's size; page numbers run over the whole 1 TiB window. Two
// kinds: sparse arenas of 4 GiB on devices with sparse residency, and
// ordinary buffers over chunks of device memory elsewhere. Used on the
// command-processor thread only.
class ArenaBackend {
public:
    virtual ~ArenaBackend() = default;

    // log2 of the block size.
    [[nodiscard]] virtual u32 PageBits() const noexcept = 0;

    // Set once, before any request: where page-table entries are written.
    virtual void SetPageTable(Buffer* page_table) = 0;

    // The buffer that holds the inclusive page range, at its guest address.
    virtual Buffer* GetArena(u64 first_page, u64 last_page) = 0;

    // Backs the inclusive page range of `arena` with memory and writes the
    // page-table entries of the pages that had none.
    virtual void EnsureResident(Buffer* arena, u64 first_page, u64 last_page) = 0;

    // Adds to the submission what must happen before its command buffer runs.
    virtual void SubmitPendingBinds(Vulkan::SubmitInfo& info) = 0;

    // Every resident run of pages [first, end), in address order, with the
    // buffer that holds it now.
    virtual void ForEachResident(const std::function<void(Buffer*, u64, u64)>& func) = 0;

    // How many times a range has moved to another buffer; buffers handed out
    // before a move are retired. 0 for a backend whose ranges never move.
    [[nodiscard]] virtual u64 MergeCount() const noexcept {
        return 0;
    }
};

// A run of pages [first, end) whose entry for page `first` is
// `device_address`, the next ones a block further each.
struct PageTableRun {
    u64 first;
    u64 end;
    u64 device_address;
};

// The lowest memory type allowed by `type_bits` whose flags hold all of `wanted`.
[[nodiscard]] std::optional<u32> FindMemoryType(const vk::PhysicalDeviceMemoryProperties& properties,
                                                vk::MemoryPropertyFlags wanted, u32 type_bits);

// Writes the entries of the runs through one staging piece and one copy per
// run into the page table.
void WritePageTable(Vulkan::Runtime& runtime, Buffer& page_table, u32 page_bits,
                    std::span<const PageTableRun> runs);

} // namespace VideoCore
