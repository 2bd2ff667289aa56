/*
 * Fakes for what the texture cache depends on, so that tests can drive the cache and inspect what
 * it asked for. Guest addresses are host addresses inside GuestArena, and FakeDataSource reads
 * them directly to fill upload buffers. FakeGuestMemory asks FakeWatchers whether a page is
 * watched before it writes, and if so calls back into the cache, so its cache pointer has to be
 * set once the cache exists. FakeRuntime turns transfers into strings and holds deferred work
 * until a test runs it.
 */
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/unique_function.h"
#include "common/virtual_memory.h"
#include "tests/video_core/renderer_vulkan/vk_test_buffer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/texture_cache/cache_services.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore::Testing {

// Guest memory for the cache: zeroed host memory at a 1 MiB boundary, whose
// host addresses are the guest addresses.
class GuestArena {
public:
    static constexpr u64 Size = 16ull << 20;

    GuestArena() : raw{Common::AllocateZeroedMemory(Size + (1ull << 20))} {
        // Rounds up to the next 1 MiB boundary; the extra MiB in the allocation keeps the whole
        // arena inside it. A raw address of 0x12345000 gives the base 0x12400000.
        base = (reinterpret_cast<u64>(raw) + (1ull << 20) - 1) & ~((1ull << 20) - 1);
    }
    ~GuestArena() {
        // Frees the address that was allocated, not the rounded one.
        Common::FreeZeroedMemory(raw);
    }
    // The arena owns its allocation, so a copy would free it twice.
    GuestArena(const GuestArena&) = delete;
    GuestArena& operator=(const GuestArena&) = delete;

    [[nodiscard]] u64 Base() const {
        return base;
    }
    [[nodiscard]] u8* At(u64 address) const {
        return reinterpret_cast<u8*>(address);
    }
    // The end is exclusive, so a range may finish exactly at the end of the arena.
    [[nodiscard]] bool Holds(u64 address, u64 size) const {
        return address >= base && address + size <= base + Size;
    }

private:
    void* raw;
    u64 base;
};

// Write watches counted per 4 KiB page. A write to a watched page goes to the
// cache's InvalidateMemory, as the page manager's fault handler would.
class FakeWatchers final : public PageWatchers {
public:
    void UpdatePageWatchers(bool track, u64 address, u64 size) override {
        // Addresses are logged relative to the origin, as in "-0x1000+0x800", so expected strings
        // do not depend on where the arena landed.
        calls.push_back(fmt::format("{}{:#x}+{:#x}", track ? '+' : '-', address - origin, size));
        // With size 0 the last byte would fall before the address, and a page could be counted for
        // an empty range.
        if (size == 0) {
            return;
        }
        for (u64 page = address >> 12; page <= (address + size - 1) >> 12; ++page) {
            // Every page the range touches counts once, even when it is only partly covered.
            counts[page] += track ? 1 : -1;
        }
    }
    // The size must be at least 1, because the last page is taken from address + size - 1. A page
    // whose count is back at 0 is no longer watched.
    [[nodiscard]] bool AnyWatched(u64 address, u64 size) const {
        for (u64 page = address >> 12; page <= (address + size - 1) >> 12; ++page) {
            const auto it = counts.find(page);
            if (it != counts.end() && it->second != 0) {
                return true;
            }
        }
        return false;
    }

    u64 origin = 0;
    std::vector<std::string> calls;
    std::map<u64, int> counts;
};

// Guest memory through the arena; reads outside it come back as zeros (as
// from uncommitted memory) without touching it.
class FakeGuestMemory final : public GuestMemory {
public:
    FakeGuestMemory(const GuestArena& arena_, FakeWatchers& watchers_)
        : arena{arena_}, watchers{watchers_} {}

    void Read(u64 address, u8* destination, u64 size) override {
        // Recorded before the range check, so reads outside the arena are listed too.
        reads.push_back(address);
        // A range that is only partly inside also comes back as zeros.
        if (arena.Holds(address, size)) {
            std::memcpy(destination, arena.At(address), size);
        } else {
            std::memset(destination, 0, size);
        }
    }
    void Write(u64 address, const u8* source, u64 size) override {
        // The invalidation comes before the bytes, as a fault stops a write before it lands. A
        // cache that writes back while its own watch is still set would therefore mark its image
        // dirty.
        if (cache && watchers.AnyWatched(address, size)) {
            cache->InvalidateMemory(address, size);
        }
        std::memcpy(arena.At(address), source, size);
    }

    const GuestArena& arena;
    FakeWatchers& watchers;
    // Null until the fixture has built its cache; until then, writes invalidate nothing.
    TextureCache* cache = nullptr;
    std::vector<u64> reads;
};

// The buffer cache and the tile manager for linear images: the guest bytes
// copied into a mapped buffer, passed through untiled.
class FakeDataSource final : public ImageDataSource {
public:
    explicit FakeDataSource(const Vulkan::Instance& instance_) : instance{instance_} {}

    std::pair<const Vulkan::GpuBuffer*, u64> ObtainBufferForImage(u64 guest_address,
                                                                 u32 size) override {
        // Kept until the source is destroyed, and held by pointer so that the buffer handed out
        // does not move when the list grows. A one-byte image still gets four bytes.
        auto& buffer = buffers.emplace_back(
            std::make_unique<VulkanTest::TestGpuBuffer>(instance, std::max(size, 4u)));
        // Reads guest memory through the host address, so these reads do not show up in
        // FakeGuestMemory's list.
        buffer->Memory().Write({reinterpret_cast<const u8*>(guest_address), size});
        return {buffer.get(), 0};
    }
    std::pair<const Vulkan::GpuBuffer*, u64> DetileImage(const Vulkan::GpuBuffer* buffer,
                                                         u64 offset, const ImageInfo&) override {
        ++detiles;
        return {buffer, offset};
    }

    const Vulkan::Instance& instance;
    std::vector<std::unique_ptr<VulkanTest::TestGpuBuffer>> buffers;
    int detiles = 0;
};

// A buffer that is only a name: nothing reaches the device through it.
class HostOnlyBuffer final : public Vulkan::GpuBuffer {
public:
    vk::Buffer Handle() const noexcept override {
        return {};
    }
    u64 SizeBytes() const noexcept override {
        return 0;
    }
    u8* MappedData() const noexcept override {
        return nullptr;
    }
};

// Records the transfers instead of running them; a download fills its
// staging bytes with `download_byte`, as the GPU would with the image.
class FakeRuntime final : public CacheRuntime {
public:
    FakeRuntime() : CacheRuntime{tick} {}
    std::optional<u64> DeviceMemoryUsage() const override {
        return usage;
    }
    void EndRendering() override {}
    void Finish() override {
        calls.push_back("finish");
    }
    void UploadImage(Image& image, const Vulkan::GpuBuffer&,
                     std::span<const vk::BufferImageCopy> copies) override {
        // Collects the levels in copy order, so levels 0 and 1 give "upload 0 1".
        std::string levels;
        for (const vk::BufferImageCopy& copy : copies) {
            levels += fmt::format(" {}", copy.imageSubresource.mipLevel);
        }
        calls.push_back("upload" + levels);
        // The upload is what makes the image clean; tests check these flags after a refresh.
        image.flags &= ~Vulkan::ImageDirtyFlags;
    }
    void DownloadImage(Image&, const Vulkan::GpuBuffer&,
                       std::span<const vk::BufferImageCopy> copies) override {
        calls.push_back("download");
        for (const vk::BufferImageCopy& copy : copies) {
            // Fills the latest staging request, so the request for a download must directly
            // precede it.
            std::memset(staging.back().data(), download_byte, staging.back().size());
            (void)copy;
        }
    }
    void CopyImage(Image& src, Image& dst) override {
        calls.push_back(fmt::format("copy {}x{} -> {}x{} L{}", src.info.width, src.info.height,
                                    dst.info.width, dst.info.height, dst.info.levels));
    }
    void CopyMip(Image& src, Image&, u32 level, u32 layer) override {
        calls.push_back(fmt::format("copy mip {}x{} to level {} layer {}", src.info.width,
                                    src.info.height, level, layer));
    }
    void CopyColorAndDepth(Image& src, Image& dst) override {
        calls.push_back(fmt::format("color {} -> depth {}", vk::to_string(src.info.pixel_format),
                                    vk::to_string(dst.info.pixel_format)));
    }
    Vulkan::StagingBufferRef RequestStaging(u64 size, bool) override {
        // The deque leaves earlier entries in place, so data pointers handed out before stay
        // valid. FreeStaging only logs, and the bytes live as long as this object.
        std::vector<u8>& bytes = staging.emplace_back(size);
        return {&buffer, 0, size, bytes.data(), MemoryType::HostCached};
    }
    void FreeStaging(const Vulkan::StagingBufferRef&) override {
        calls.push_back("free staging");
    }
    void InvalidateStaging(const Vulkan::StagingBufferRef&) override {}
    void DeferOperation(Common::UniqueFunction<void> func) override {
        deferred.push_back(std::move(func));
    }
    void DeferPriorityOperation(Common::UniqueFunction<void> func) override {
        priority.push_back(std::move(func));
    }

    // The GPU passes the tick: what was deferred runs.
    void RunDeferred() {
        // The list is moved out first, so an operation may defer more work without disturbing the
        // loop; that work waits for the next call.
        auto ops = std::move(deferred);
        deferred.clear();
        for (auto& op : ops) {
            op();
        }
    }
    void RunPriority() {
        auto ops = std::move(priority);
        priority.clear();
        for (auto& op : ops) {
            op();
        }
    }

    // Tests raise this to make cached images look older.
    std::atomic<u64> tick{1};
    // Empty means that no memory usage is reported.
    std::optional<u64> usage;
    u8 download_byte = 0xA5;
    std::vector<std::string> calls;
    std::deque<std::vector<u8>> staging;
    std::vector<Common::UniqueFunction<void>> deferred;
    std::vector<Common::UniqueFunction<void>> priority;
    HostOnlyBuffer buffer;
};

// A linear RGBA8 2D surface of `levels` levels at `address`.
inline ImageInfo LinearInfo(u64 address, u32 width, u32 height, u32 levels = 1,
                            vk::Format format = vk::Format::eR8G8B8A8Unorm, u32 num_bits = 32) {
    ImageInfo info;
    info.pixel_format = format;
    info.type = AmdGpu::ImageType::Color2D;
    info.width = width;
    info.height = height;
    info.pitch = width;
    info.levels = levels;
    info.num_bits = num_bits;
    info.guest_address = address;
    // Comes last because the size and the level offsets follow from the fields above: 32x32 at 32
    // bits is 0x1000 bytes. A caller that changes those fields afterwards keeps the old size
    // unless it calls this again.
    info.UpdateSize();
    return info;
}

} // namespace VideoCore::Testing
