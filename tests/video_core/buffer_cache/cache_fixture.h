#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "tests/video_core/buffer_cache/cache_fakes.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/cache_neighbours.h"
#include "video_core/page_manager/page_manager.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace CacheTest {

// Guest memory at a fixed address (the cache works on guest addresses,
// which here are this process's own): committed, read-write, zeroed.
class GuestBlock {
public:
    GuestBlock(u64 address, u64 size);
    ~GuestBlock();
    GuestBlock(const GuestBlock&) = delete;
    GuestBlock& operator=(const GuestBlock&) = delete;

    [[nodiscard]] u64 Base() const noexcept {
        return base;
    }
    [[nodiscard]] u8* At(u64 address) const noexcept {
        return reinterpret_cast<u8*>(address);
    }

private:
    u64 base;
};

// Copies what is readable of [source, source + length); returns how much.
size_t SafeRead(void* destination, const void* source, size_t length);

// The texture cache as the buffer cache sees it: metadata kinds and images
// by address; every call recorded as text.
class FakeImages final : public VideoCore::BufferCacheImages {
public:
    struct FakeImage {
        u64 guest_addr;
        u64 size;
        std::vector<Level> levels;
        u32 width;
        u32 height;
    };

    std::optional<MetadataKind> FindMetadata(u64 guest_addr) override;
    std::optional<u32> FindImageFromRange(u64 guest_addr, u64 size) override;
    void TouchImage(u32 image) override;
    ImageLayout Layout(u32 image) override;
    void TileImage(u32 image, std::span<const vk::BufferImageCopy> copies, VideoCore::Buffer& buffer,
                   u64 offset) override;

    std::map<u64, MetadataKind> metadata;
    std::vector<FakeImage> images;
    std::vector<std::string> calls;
};

// A scheduler, runtime, staging pool and page manager on the test device;
// the cache itself is made by each test.
class CacheFixture : public VulkanTest::InstanceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A cache on the ordinary-buffer arenas unless `backend` is given.
    void MakeCache(u32 readbacks = 0, std::unique_ptr<VideoCore::ArenaBackend> backend = nullptr,
                   VideoCore::CommandPoster* poster = nullptr);

    // `size` bytes of `buffer` from `offset`, after all recorded work.
    std::vector<u8> ReadBack(const Vulkan::GpuBuffer& buffer, u64 offset, u64 size);
    std::vector<u64> PageTableEntries(u64 first_page, u64 count);
    // Writes `value` words over a range of `buffer` on the GPU, as a shader would.
    void GpuFill(VideoCore::Buffer& buffer, u64 offset, u64 size, u32 value);

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<VideoCore::StagingBuffers> factory;
    NoBlits blits;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VideoCore::PageManager> pages;
    FakeImages images;
    std::unique_ptr<VideoCore::BufferCache> cache;

private:
    // The host's guarded guest read, as the bridge installs it.
    Common::Host::GuestReadCallback previous_read = nullptr;
};

} // namespace CacheTest
