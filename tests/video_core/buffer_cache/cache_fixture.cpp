#include "tests/video_core/buffer_cache/cache_fixture.h"

#include <windows.h>

#include <fmt/format.h>

#include "core/address_space.h"
#include "core/memory.h"
#include "core/signals.h"

namespace CacheTest {

// VirtualAlloc rounds a reservation's address down to the allocation granularity, so an address
// off that boundary fails the check just as a taken one does. The check does not stop the test,
// and base keeps the address really obtained, or 0.
GuestBlock::GuestBlock(u64 address, u64 size) {
    void* block = VirtualAlloc(reinterpret_cast<void*>(address), size, MEM_RESERVE | MEM_COMMIT,
                               PAGE_READWRITE);
    EXPECT_EQ(reinterpret_cast<u64>(block), address) << "the test's guest block is taken";
    base = reinterpret_cast<u64>(block);
}

GuestBlock::~GuestBlock() {
    if (base != 0) {
        // MEM_RELEASE requires a size of 0 and the exact base of the reservation.
        VirtualFree(reinterpret_cast<void*>(base), 0, MEM_RELEASE);
    }
}

// Walks the source one region of equal protection at a time and stops at the first it may not
// read. With 0x1000 readable bytes followed by a no-access page, a request for 0x3000 copies and
// returns 0x1000.
size_t SafeRead(void* destination, const void* source, size_t length) {
    MEMORY_BASIC_INFORMATION info{};
    size_t done = 0;
    while (done < length) {
        const auto* at = static_cast<const u8*>(source) + done;
        if (VirtualQuery(at, &info, sizeof(info)) == 0 || info.State != MEM_COMMIT ||
            (info.Protect & (PAGE_READWRITE | PAGE_READONLY)) == 0) {
            return done;
        }
        const u64 region_end = reinterpret_cast<u64>(info.BaseAddress) + info.RegionSize;
        // The region is counted from the page that holds the current address, not from the address
        // itself: 0x800 into a region of 0x1000 bytes, at most 0x800 are left.
        const size_t chunk =
            std::min<size_t>(length - done, region_end - reinterpret_cast<u64>(at));
        std::memcpy(static_cast<u8*>(destination) + done, at, chunk);
        done += chunk;
    }
    return done;
}

} // namespace CacheTest

// The GPU library's guest-memory services, as this process has them: its
// own memory, read where it is readable, protected with VirtualProtect.
namespace Core {

void MemoryManager::CopySparseMemory(u64 address, u8* destination, u64 size) {
    const u64 copied = CacheTest::SafeRead(destination, reinterpret_cast<const void*>(address), size);
    if (copied < size) {
        // Clears the tail, so the destination is fully defined even when the source is unreadable
        // from its first byte.
        std::memset(destination + copied, 0, size - copied);
    }
}

bool MemoryManager::TryWriteBacking(void*, const void*, u64) {
    // Tells the caller that nothing was written; neither pointer is touched.
    return false;
}

void AddressSpace::Protect(u64 address, u64 size, MemoryPermission permission) {
    // Anything other than ReadWrite or Read ends up as no access. VirtualProtect works on whole
    // pages, so every page the range touches changes.
    DWORD flags = PAGE_NOACCESS;
    if (permission == MemoryPermission::ReadWrite) {
        flags = PAGE_READWRITE;
    } else if (permission == MemoryPermission::Read) {
        flags = PAGE_READONLY;
    }
    // VirtualProtect fails without a place to store the old protection, even though it is not used
    // here.
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(address), size, flags, &old))
        << fmt::format("protection of {:#x}+{:#x}", address, size);
}

void SignalDispatch::RegisterAccessViolationHandler(AccessViolationHandler, u32) {}

} // namespace Core

namespace CacheTest {

std::optional<VideoCore::BufferCacheImages::MetadataKind> FakeImages::FindMetadata(u64 guest_addr) {
    // Recorded before the lookup, so misses show up too. The lookup matches only the exact
    // address, not a range around it.
    calls.push_back(fmt::format("FindMetadata({:#x})", guest_addr));
    const auto it = metadata.find(guest_addr);
    return it != metadata.end() ? std::optional{it->second} : std::nullopt;
}

std::optional<u32> FakeImages::FindImageFromRange(u64 guest_addr, u64 size) {
    calls.push_back(fmt::format("FindImageFromRange({:#x}, {:#x})", guest_addr, size));
    for (u32 i = 0; i < images.size(); ++i) {
        // Both ranges are half-open and the first overlapping image in the list wins. For an image
        // at 0x1000 of size 0x1000, a query at 0xFFF of size 2 hits and one at 0x2000 misses.
        if (guest_addr < images[i].guest_addr + images[i].size &&
            images[i].guest_addr < guest_addr + size) {
            return i;
        }
    }
    return std::nullopt;
}

void FakeImages::TouchImage(u32 image) {
    calls.push_back(fmt::format("TouchImage({})", image));
}

VideoCore::BufferCacheImages::ImageLayout FakeImages::Layout(u32 image) {
    // The index must come from FindImageFromRange or otherwise lie within images. This query adds
    // no entry to calls.
    const FakeImage& i = images[image];
    return ImageLayout{i.guest_addr, i.width, i.height, 1, 1, vk::ImageAspectFlagBits::eColor,
                       i.levels};
}

void FakeImages::TileImage(u32 image, std::span<const vk::BufferImageCopy> copies,
                           VideoCore::Buffer& buffer, u64 offset) {
    // Writes only text, never the buffer's contents. One copy of a 64x64 level reads "TileImage(0,
    // 0x1000, 0x0, [0x0 64 64 mip 0 64x64])".
    std::string text = fmt::format("TileImage({}, {:#x}, {:#x}", image, buffer.CpuAddr(), offset);
    for (const vk::BufferImageCopy& copy : copies) {
        text += fmt::format(", [{:#x} {} {} mip {} {}x{}]", copy.bufferOffset, copy.bufferRowLength,
                            copy.bufferImageHeight, copy.imageSubresource.mipLevel,
                            copy.imageExtent.width, copy.imageExtent.height);
    }
    calls.push_back(text + ")");
}

void CacheFixture::SetUp() {
    InstanceTest::SetUp();
    // The callback is global to the process, so the old one is kept for TearDown to restore.
    previous_read = Common::Host::guest_read_callback;
    Common::Host::guest_read_callback = &SafeRead;
    scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
    factory = std::make_unique<VideoCore::StagingBuffers>(*instance, *scheduler);
    runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler, *factory, blits);
    pages = std::make_unique<VideoCore::PageManager>(nullptr, std::make_unique<NoProtection>());
}

void CacheFixture::TearDown() {
    // The scheduler is null if SetUp did not get as far as making it.
    if (scheduler) {
        scheduler->Finish();
    }
    cache.reset();
    runtime.reset();
    factory.reset();
    pages.reset();
    scheduler.reset();
    Common::Host::guest_read_callback = previous_read;
    InstanceTest::TearDown();
}

void CacheFixture::MakeCache(u32 readbacks, std::unique_ptr<VideoCore::ArenaBackend> backend,
                             VideoCore::CommandPoster* poster) {
    // A second call in one test builds the new cache before the old one is destroyed.
    cache = std::make_unique<VideoCore::BufferCache>(*instance, *scheduler, *runtime, poster, images,
                                                     *pages, std::move(backend), readbacks);
}

std::vector<u8> CacheFixture::ReadBack(const Vulkan::GpuBuffer& buffer, u64 offset, u64 size) {
    VideoCore::Buffer host{*instance, 0, size, VideoCore::MemoryType::HostCached, "read back"};
    const vk::BufferCopy copy{offset, 0, size};
    runtime->CopyBuffer(buffer, host, std::span{&copy, 1});
    // Submits and waits for everything recorded so far, not just this copy, so a call also ends
    // the current tick.
    scheduler->Finish();
    host.Invalidate(0, size);
    return {host.MappedData(), host.MappedData() + size};
}

std::vector<u64> CacheFixture::PageTableEntries(u64 first_page, u64 count) {
    // Entries are 8 bytes: page 0x10 with a count of 2 reads 0x10 bytes from offset 0x80.
    const std::vector<u8> bytes =
        ReadBack(cache->PageTable(), first_page * sizeof(u64), count * sizeof(u64));
    std::vector<u64> entries(count);
    std::memcpy(entries.data(), bytes.data(), bytes.size());
    return entries;
}

void CacheFixture::GpuFill(VideoCore::Buffer& buffer, u64 offset, u64 size, u32 value) {
    // Goes straight to the runtime, so nothing here tells the cache that the range was written.
    runtime->FillBuffer(buffer, offset, size, value);
}

} // namespace CacheTest
