#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {

// Where a buffer's memory lives; the staging pool serves the first three.
enum class MemoryType : u8 {
    DeviceLocal = 0,
    HostUncached = 1,
    HostCached = 2,
    Stream = 3,
    Sparse = 4,
};

} // namespace VideoCore

namespace Vulkan {

class Scheduler;

// What the staging pool and the runtime use of a GPU buffer. The buffer
// cache's buffers provide it; the pool never looks further.
class GpuBuffer {
public:
    virtual ~GpuBuffer() = default;

    [[nodiscard]] virtual vk::Buffer Handle() const noexcept = 0;
    [[nodiscard]] virtual u64 SizeBytes() const noexcept = 0;
    // The host mapping's first byte; null when the memory is not host-visible.
    [[nodiscard]] virtual u8* MappedData() const noexcept = 0;
};

// A buffer used as a ring of transient allocations. The base is virtual so
// that a ring that is also a concrete buffer has one GpuBuffer in it.
class GpuStreamBuffer : public virtual GpuBuffer {
public:
    // The offset of `size` bytes at `alignment`; nothing when the region
    // would need data the GPU has not finished with and may_wait is false.
    [[nodiscard]] virtual std::optional<u64> Reserve(u64 size, u64 alignment, bool may_wait) = 0;
    // The scheduler tick of the last reservation.
    [[nodiscard]] virtual u64 LastUseTick() const noexcept = 0;
};

// Makes the pool's buffers: dedicated ones (guest address 0) and 16 MiB rings.
class StagingBufferFactory {
public:
    virtual ~StagingBufferFactory() = default;

    [[nodiscard]] virtual std::unique_ptr<GpuBuffer> CreateBuffer(u64 size,
                                                                      VideoCore::MemoryType type,
                                                                      std::string_view name) = 0;
    [[nodiscard]] virtual std::unique_ptr<GpuStreamBuffer> CreateStreamBuffer(
        VideoCore::MemoryType type, u64 size) = 0;
};

// One allocation: the caller copies it freely; it owns nothing.
struct StagingBufferRef {
    GpuBuffer* buffer = nullptr;
    u64 offset = 0;
    u64 size = 0;
    u8* mapped_data = nullptr;
    VideoCore::MemoryType type = VideoCore::MemoryType::DeviceLocal;
};

// Short-lived GPU memory for uploads, downloads and intermediate copies:
// small requests from 16 MiB rings per memory type, large or held ones from
// best-fit dedicated buffers; idle buffers are trimmed by pool frame.
// Requests and frame ticks come from the command-processor thread;
// FreeDeferred also from the scheduler's priority thread. Never waits for
// the GPU. Destroyed only when the GPU is idle.
class StagingBufferPool {
public:
    static constexpr u64 RingBufferSize = 16ull << 20;
    // Frames an idle buffer survives.
    static constexpr u64 RingIdleFrames = 300;
    static constexpr u64 LargeIdleFrames = 120;

    StagingBufferPool(Scheduler& scheduler, StagingBufferFactory& factory);
    ~StagingBufferPool();
    StagingBufferPool(const StagingBufferPool&) = delete;
    StagingBufferPool& operator=(const StagingBufferPool&) = delete;

    // `size` is at least 1; `alignment` applies to ring allocations only.
    [[nodiscard]] StagingBufferRef Request(u64 size, VideoCore::MemoryType type,
                                           u64 alignment = 0, bool hold = false);

    // Gives back a buffer handed out with `hold`.
    void FreeDeferred(const StagingBufferRef& ref);

    void TickFrame();

    void PublishStats() const {}

    // What a request of `size` bytes creates, and the largest free buffer it
    // accepts instead.
    struct LargeSizes {
        u64 rounded;
        u64 upper_bound;
    };
    [[nodiscard]] static LargeSizes LargeBufferSizes(u64 size);

    // For tests: the entries of a ring and the ring's cursor.
    [[nodiscard]] std::vector<const GpuBuffer*> RingBuffers(VideoCore::MemoryType type) const;
    [[nodiscard]] u64 RingCursor(VideoCore::MemoryType type) const;
    [[nodiscard]] std::vector<const GpuBuffer*> LargeBuffers(VideoCore::MemoryType type);

private:
    struct RingEntry {
        std::unique_ptr<GpuStreamBuffer> buffer;
        u64 last_frame;
    };
    struct Ring {
        std::vector<RingEntry> buffers;
        u64 cursor = 0;
    };
    struct LargeBuffer {
        std::unique_ptr<GpuBuffer> buffer;
        u64 tick;
        u64 last_frame;
        bool held;
    };

    [[nodiscard]] StagingBufferRef RequestFromRing(Ring& ring, u64 size, u64 alignment,
                                                   VideoCore::MemoryType type);
    [[nodiscard]] StagingBufferRef RequestLarge(u64 size, VideoCore::MemoryType type, bool hold);
    void TrimRing(Ring& ring);
    void TrimLarge(std::vector<LargeBuffer>& buffers);
    [[nodiscard]] bool GpuReached(u64 tick) const;

    Scheduler& scheduler;
    StagingBufferFactory& factory;
    std::array<Ring, 3> rings;
    std::array<std::vector<LargeBuffer>, 3> large_buffers;
    u64 current_frame = 0;
    std::mutex mutex;
};

} // namespace Vulkan
