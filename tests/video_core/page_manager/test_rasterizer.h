#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/types.h"
#include "video_core/page_manager/page_manager.h"
#include "video_core/rasterizer_interface.h"
#include "video_core/renderer_vulkan/vk_rasterizer_memory.h"

namespace PageTest {

// The caches as the memory entry points reach them: every call recorded as
// text; with a page manager attached, an invalidation lifts the write watch
// of the page it names and a read lifts its read-protect bit, as the real
// caches do when they drop or download the range.
class FakeCaches final : public Vulkan::BufferCacheMemory, public Vulkan::TextureCacheMemory {
public:
    void InvalidateMemory(u64 addr, u64 size, bool on_cp_thread) override {
        Record("buffer.InvalidateMemory({:#x}, {}, {})", addr, size, on_cp_thread);
        if (pages != nullptr && (pages->PageByte(addr) & VideoCore::PageManager::WatcherMask)) {
            pages->UpdatePageWatchers<false>(addr, size);
        }
    }
    void ReadMemory(u64 addr, u64 size, bool is_write, bool on_cp_thread) override {
        Record("buffer.ReadMemory({:#x}, {}, {}, {})", addr, size, is_write,
               on_cp_thread);
        if (pages != nullptr && (pages->PageByte(addr) & VideoCore::PageManager::ReadProtect)) {
            const u64 base = addr & ~(VideoCore::PageManager::RegionSize - 1);
            VideoCore::PageManager::RegionBits mask;
            mask.Set((addr - base) >> VideoCore::PageManager::PageBits);
            pages->UpdatePageWatchersForRegion<false, true>(base, mask);
        }
    }
    void InvalidateMemory(u64 addr, u64 size) override {
        Record("texture.InvalidateMemory({:#x}, {})", addr, size);
    }
    void UnmapMemory(u64 addr, u64 size) override {
        Record("texture.UnmapMemory({:#x}, {})", addr, size);
    }

    std::vector<std::string> Take() {
        std::scoped_lock lock{mutex};
        return std::exchange(calls, {});
    }

    VideoCore::PageManager* pages = nullptr;
    // Off in benchmarks: only the watches are lifted.
    bool record = true;

private:
    template <typename... Args>
    void Record(fmt::format_string<Args...> format, Args&&... args) {
        if (!record) {
            return;
        }
        std::string call = fmt::format(format, std::forward<Args>(args)...);
        std::scoped_lock lock{mutex};
        calls.push_back(std::move(call));
    }

    std::mutex mutex;
    std::vector<std::string> calls;
};

// A rasterizer of the memory part alone: the mapped-range set over the fake
// caches; everything else does nothing.
class MemoryRasterizer final : public VideoCore::RasterizerInterface {
public:
    MemoryRasterizer() : memory{caches, caches} {}
    // Over other caches (the real buffer cache, for one).
    MemoryRasterizer(Vulkan::BufferCacheMemory& buffer_cache, Vulkan::TextureCacheMemory& texture_cache)
        : memory{buffer_cache, texture_cache} {}

    void MapMemory(u64 base, u64 size) override {
        memory.MapMemory(base, size);
    }
    void UnmapMemory(u64 base, u64 size) override {
        memory.UnmapMemory(base, size);
    }
    bool IsMapped(u64 addr, u64 size) override {
        ++is_mapped_calls;
        return memory.IsMapped(addr, size);
    }
    bool InvalidateMemory(u64 addr, u64 size, bool on_cp_thread) override {
        return memory.InvalidateMemory(addr, size, on_cp_thread);
    }
    bool ReadMemory(u64 addr, u64 size, bool on_cp_thread) override {
        return memory.ReadMemory(addr, size, on_cp_thread);
    }
    u32 GetGpuCommandProcessorThread() const override {
        return cp_thread.load();
    }
    // Through the page manager the fake caches lift watches in, if any.
    bool ArmWaitWatch(VideoCore::WaitWatch& watch) override {
        return caches.pages != nullptr && memory.IsMapped(watch.address, 4) &&
               caches.pages->ArmWaitWatch(watch);
    }
    void DisarmWaitWatch(VideoCore::WaitWatch& watch) override {
        if (caches.pages != nullptr) {
            caches.pages->DisarmWaitWatch(watch);
        }
    }

    void Draw(bool, u32) override {}
    void DrawIndirect(bool, u64, u32, u32, u32, u64, u16, u16) override {}
    void DispatchDirect() override {}
    void DispatchIndirect(u64, u32, u32) override {}
    void CopyBuffer(u64, u64, u32, bool, bool) override {}
    void FillBuffer(u64, u32, u32, bool) override {}
    u32 ReadDataFromGds(u32) override {
        return 0;
    }
    void Flush() override {}
    void Finish() override {}
    void OnSubmit() override {}
    void ProcessDownloadImages() override {}
    void ScopeMarkerBegin(std::string_view, bool) override {}
    void ScopeMarkerEnd(bool) override {}
    void ScopedMarkerInsertColor(std::string_view, u32, bool) override {}

    FakeCaches caches;
    Vulkan::RasterizerMemory memory;
    std::atomic<u32> cp_thread{0};
    std::atomic<int> is_mapped_calls{0};
};

} // namespace PageTest
