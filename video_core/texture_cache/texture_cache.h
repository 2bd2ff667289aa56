#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_set>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>

#include "common/lru_cache.h"
#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/buffer_cache/image_range_lookup.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/cache_services.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/image_view.h"
#include "video_core/texture_cache/page_table.h"
#include "video_core/texture_cache/sampler.h"

namespace Vulkan {
class Instance;
}

namespace VideoCore {

// Image collector thresholds, in bytes.
struct ImageGcBudgets {
    u64 trigger;
    u64 pressure;
    u64 critical;
    bool operator==(const ImageGcBudgets&) const = default;
};
// From the device's memory budget; without one the collector always runs.
[[nodiscard]] ImageGcBudgets ComputeImageGcBudgets(std::optional<u64> device_budget);

// Sampler collector thresholds, in samplers.
struct SamplerGcBudgets {
    u64 trigger;
    u64 pressure;
    u64 critical;
    bool operator==(const SamplerGcBudgets&) const = default;
};
[[nodiscard]] SamplerGcBudgets ComputeSamplerGcBudgets(u32 max_sampler_allocations,
                                                       vk::DriverId driver);

// The levels and layers of an image, ordered levels first.
struct SubresourceExtent {
    u32 levels = 1;
    u32 layers = 1;
    auto operator<=>(const SubresourceExtent&) const = default;
};

// Maps guest surfaces (targets, textures, storage images, display buffers) to
// cached images and their views, keeps them in step with guest memory, and
// caches samplers. Owned by the rasterizer for the process's life. Lookups,
// refreshes and the collector run on the command-processor thread; guest
// faults reach InvalidateMemory from other threads, and deferred downloads
// run on the scheduler's priority thread, each under the main mutex.
class TextureCache final : public ImageRangeLookup {
public:
    enum class BindingType : u32 {
        Texture = 0,
        Storage = 1,
        RenderTarget = 2,
        DepthTarget = 3,
        VideoOut = 4,
    };

    struct ImageDesc {
        ImageInfo info;
        ImageViewInfo view_info;
        BindingType type = BindingType::Texture;
    };

    // An image listed in a page, beside the two fields every exact-hit scan
    // and overlap test compares first: most candidates fail on them without
    // a load of their image. Both are fixed while the image is registered.
    struct PageImage {
        u64 guest_address;
        u32 guest_size;
        Common::SlotId id;
    };

    struct Traits {
        // Four inline hold the bytes of sixteen bare ids: a leaf, and the
        // table's one chunk of leaves, keep their size. Lookups only read
        // entries, so a page that spills costs its registration only.
        using Entry = boost::container::small_vector<PageImage, 4>;
        static constexpr u64 AddressSpaceBits = 40;
        static constexpr u64 PageBits = 20;
        static constexpr u64 FirstLevelBits = 10;
        static constexpr u64 SecondLevelBits = 10;
    };
    using PageTable = MultiLevelPageTable<Traits>;
    using ImageIds = boost::container::small_vector<Common::SlotId, 16>;

    // What the cache plans with: the device's memory budget, its sampler
    // allocation limit and driver, and whether custom border colours exist.
    struct DeviceLimits {
        std::optional<u64> memory_budget;
        u32 max_sampler_allocations = 4000;
        vk::DriverId driver{};
    };

    TextureCache(const Vulkan::Instance& instance, CacheRuntime& runtime,
                 ImageRuntime& image_runtime, ImageDataSource& data_source,
                 PageWatchers& page_watchers, GuestMemory& guest_memory,
                 const DeviceLimits& limits);
    ~TextureCache() override;
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // The limits of the instance's device.
    [[nodiscard]] static DeviceLimits LimitsOf(const Vulkan::Instance& instance);

    // Lookup and registration.
    Common::SlotId FindImage(ImageDesc& desc, bool exact_fmt = false);
    ImageView& FindTexture(Common::SlotId id, const ImageDesc& desc);
    ImageView& FindRenderTarget(Common::SlotId id, const ImageDesc& desc);
    ImageView& FindDepthTarget(Common::SlotId id, const ImageDesc& desc);
    Common::SlotId FindImageFromRange(u64 address, u64 size, bool require_gpu_data) override;
    void TouchImage(const Image& image) override;
    void TrackImage(Common::SlotId id);
    void TrackImageHead(Common::SlotId id);
    void TrackImageTail(Common::SlotId id);
    void UntrackImage(Common::SlotId id);
    void RegisterImage(Common::SlotId id);
    void UnregisterImage(Common::SlotId id);

    // Overlap resolution; FindImage calls them under the main mutex.
    std::tuple<Common::SlotId, int, int> ResolveOverlap(const ImageInfo& info, BindingType type,
                                                        Common::SlotId cache_image_id,
                                                        Common::SlotId merged_image_id);
    Common::SlotId ResolveDepthOverlap(const ImageInfo& info, BindingType type,
                                       Common::SlotId cache_image_id);
    Common::SlotId ExpandImage(const ImageInfo& info, Common::SlotId image_id);

    // Invalidation, refresh, readback and collection.
    void InvalidateMemory(u64 address, u64 size);
    void InvalidateMemoryFromGPU(u64 address, u64 size);
    void MarkAsMaybeDirty(Common::SlotId id, Image& image);
    void UntrackImageHead(Common::SlotId id);
    void UntrackImageTail(Common::SlotId id);
    void RefreshImage(Image& image);
    void UnmapMemory(u64 address, u64 size);
    void DownloadImageMemory(Common::SlotId id, bool sync);
    void ProcessDownloadImages();
    void DeleteImage(Common::SlotId id);
    void FreeImage(Common::SlotId id);
    void RunGarbageCollector();
    void GarbageCollectImages();
    void GarbageCollectSamplers();

    vk::Sampler GetSampler(const AmdGpu::Sampler& sampler,
                           AmdGpu::BorderColorBuffer border_color_buffer, bool compare_enable);

    // Accessors for the rasterizer and the presenter.
    Image& GetImage(Common::SlotId id) override {
        return slot_images[id];
    }
    ImageView& GetImageView(Common::SlotId id) {
        return slot_image_views[id];
    }
    std::mutex& GetMutex() {
        return mutex;
    }
    std::optional<MetaDataInfo> FindMetaData(u64 address) const override;
    MetaDataInfo* GetMetaData(u64 address);

    // For tests and the rasterizer's statistics.
    [[nodiscard]] u64 TotalUsedMemory() const noexcept {
        return total_used_memory;
    }
    [[nodiscard]] u64 GcTick() const noexcept {
        return gc_tick;
    }
    [[nodiscard]] const ImageGcBudgets& GcBudgets() const noexcept {
        return image_budgets;
    }
    [[nodiscard]] std::size_t SamplerCount() const;
    [[nodiscard]] bool IsLive(Common::SlotId id) const {
        return slot_images.Contains(id);
    }
    // The ids a page lists, in registration order.
    [[nodiscard]] ImageIds PageImages(u64 page) const;
    // The images a walk over the range visits, in visiting order.
    [[nodiscard]] ImageIds WalkImages(u64 address, u64 size);

private:
    // A download recorded into the command buffer, waiting for its bytes.
    struct PendingDownload {
        Common::SlotId id;
        u64 uid;
        u64 guest_address;
        u64 size;
        Vulkan::StagingBufferRef staging;
    };

    // Every registered image overlapping [address, address + size), once
    // each, in page and then registration order. Callers hold the main mutex:
    // the Picked flags allow one walk at a time.
    ImageIds CollectImages(u64 address, u64 size);

    Common::SlotId CreateImage(const ImageInfo& info);
    // What FindImage settles on, with the view base level and layer that
    // overlap resolution chose (-1: none).
    struct Resolved {
        Common::SlotId id;
        int view_level = -1;
        int view_layer = -1;
    };
    // The last exact match listed in the request's first page, if any.
    struct ExactMatch {
        Common::SlotId id;
        Image* image = nullptr;
    };
    // Inlined into FindImage: a hit spends most of its time here, and a call
    // would return the pair through memory.
    [[gnu::always_inline]] inline ExactMatch FindExactMatch(const ImageInfo& info,
                                                            bool exact_fmt);
    // The scan's rest once a candidate differs from the request only by its
    // format: the last of `listed` whose format is compatible (no exact
    // format asked for).
    [[gnu::noinline]] ExactMatch FindCompatibleMatch(const ImageInfo& info,
                                                     std::span<const PageImage> listed);
    // FindImage without a usable exact match: resolves the overlaps (none
    // when `exact_id` names an exact match), replaces or creates the image
    // and sets the view base. Out of line: a hit needs neither its frame nor
    // its registers.
    [[gnu::noinline]] Common::SlotId ResolveOrCreate(ImageDesc& desc, bool exact_fmt,
                                                     Common::SlotId exact_id);
    Resolved ResolveOverlaps(const ImageDesc& desc);
    // The image, unless it lacks the requested format or subresources: then
    // it is deleted and a new image made.
    Common::SlotId ReplaceOrCreate(Resolved& resolved, const ImageInfo& info, bool exact_fmt);
    // Stamps the image with the current tick and touches it in the LRU list.
    void MarkAccessed(Image& image);
    // Watches, touches and refreshes an image about to be used; the caller
    // holds the main mutex.
    void PrepareForUse(Common::SlotId id);
    // The 1 MiB pages [first, end) a range touches, cut at the end of the
    // table's address space.
    struct PageSpan {
        u64 first;
        u64 end;
    };
    [[nodiscard]] static PageSpan PagesOf(u64 address, u64 size);
    std::optional<PendingDownload> RecordDownload(Common::SlotId id, bool hold);
    // Writes the bytes into guest memory; with `evict` frees the image after.
    void CompleteDownload(const PendingDownload& download, bool evict);
    void DownloadImage(Common::SlotId id, bool sync, bool evict);
    void EvictSampler(u64 key);
    bool EvictImageForGc(Common::SlotId id, bool pressured);

    const Vulkan::Instance& instance;
    CacheRuntime& runtime;
    ImageRuntime& image_runtime;
    ImageDataSource& data_source;
    PageWatchers& page_watchers;
    GuestMemory& guest_memory;
    Common::SlotVector<Image> slot_images;
    Common::SlotVector<ImageView> slot_image_views;
    tsl::robin_map<u64, Sampler> samplers;
    std::unordered_set<u32> download_images;
    // Modified images the collector is writing back before it frees them.
    std::unordered_set<u32> evicting;
    u64 total_used_memory = 0;
    ImageGcBudgets image_budgets;
    u64 sampler_count = 0;
    SamplerGcBudgets sampler_budgets;
    u64 gc_tick = 0;
    Common::LeastRecentlyUsedCache<Common::SlotId, u64> lru_cache;
    Common::LeastRecentlyUsedCache<u64, u64> sampler_lru_cache;
    bool readback_linear;
    PageTable page_table;
    // Lock order of the GPU side, outer first: the command processor's submit
    // lock, then a queue's access lock; this main mutex, then the download and
    // sampler mutexes, then the scheduler's operation queues and its submit
    // lock. The scheduler holds no lock of its own while a deferred operation
    // runs, so an operation may take the main mutex; a guest-memory write that
    // may fault into InvalidateMemory is never made under it.
    std::mutex mutex;
    mutable std::mutex sampler_mutex;
    std::mutex download_mutex;
    tsl::robin_map<u64, MetaDataInfo> surface_metas;
};

} // namespace VideoCore
