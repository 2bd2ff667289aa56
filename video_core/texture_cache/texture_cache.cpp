/*
 * Keeps host images for ranges of guest memory and finds or makes the one that fits a request. A
 * page table lists the registered images by guest page; registering and unregistering keep it in
 * step with the LRU list and the memory total. A caller first gets an id from FindImage, which may
 * adjust the view in the request, then passes both to FindTexture, FindRenderTarget or
 * FindDepthTarget, which track and refresh the image and return a view. These calls hold the main
 * mutex, while samplers have a mutex, map and LRU list of their own.
 */
#include "video_core/texture_cache/texture_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>

#include <xxhash.h>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/texture_cache/host_compatibility.h"

namespace VideoCore {

namespace {

constexpr u64 GiB = 1ull << 30;
constexpr u64 MiB = 1ull << 20;

// Only the first character counts, and case matters: "1", "yes" and "true" switch the flag on,
// while "Yes", "on", "0" or an unset variable leave it off.
bool EnvFlag(const char* name) {
    const char* value = std::getenv(name);
    return value && (value[0] == '1' || value[0] == 'y' || value[0] == 't');
}

// The variable is read once per process, so changing it later has no effect, even for a new cache.
bool ReadbackLinear() {
    static const bool enabled = EnvFlag("ORVAND_READBACK_LINEAR");
    return enabled;
}

// Rounds up to whole KiB: 1 byte counts as 1024 and 1025 bytes as 2048. Registering adds this
// value and unregistering subtracts it, so guest_size must not change in between or the total
// drifts.
u64 RegisteredSize(const ImageInfo& info) {
    return (u64{info.guest_size} + 1023) & ~u64{1023};
}

SubresourceExtent ExtentOf(const ImageInfo& info) {
    return {info.levels, info.layers};
}

} // namespace

// Returns the trigger, pressure and critical levels in bytes. A budget of 16 GiB gives t = 8 GiB,
// so the trigger is 4 GiB, pressure is min(15, 11.2) = 11.2 GiB and critical is min(15.5, 14.4) =
// 14.4 GiB. Without a known budget the fixed levels apply.
ImageGcBudgets ComputeImageGcBudgets(std::optional<u64> device_budget) {
    if (!device_budget) {
        return {0, 3 * GiB / 2, 3 * GiB};
    }
    // Signed values, because the subtractions below can go under zero on a small budget; the lower
    // bounds then take over. With 1 GiB, pressure becomes 1.5 GiB and critical 3 GiB.
    const s64 o = static_cast<s64>(*device_budget);
    const s64 t = std::min<s64>(o, 8 * GiB);
    const s64 pressure = std::max<s64>(std::min<s64>(o - GiB, o - t * 6 / 10), 3 * GiB / 2);
    const s64 critical = std::max<s64>(std::min<s64>(o - 512 * MiB, o - t / 5), 3 * GiB);
    const s64 trigger = std::max<s64>((o - t) / 2, 0);
    return {static_cast<u64>(trigger), static_cast<u64>(pressure), static_cast<u64>(critical)};
}

SamplerGcBudgets ComputeSamplerGcBudgets(u32 max_sampler_allocations, vk::DriverId driver) {
    // This driver reports a limit far above what it can hold.
    if (static_cast<u32>(driver) == 28) {
        return {768, 896, 960};
    }
    // Widened to 64 bits so that the multiplication by 15 cannot overflow for a large limit. A
    // limit of 4000 gives 3000, 3500 and 3750.
    const u64 limit = max_sampler_allocations;
    return {limit * 3 / 4, limit * 7 / 8, limit * 15 / 16};
}

TextureCache::DeviceLimits TextureCache::LimitsOf(const Vulkan::Instance& instance) {
    DeviceLimits limits;
    // The budget is filled in only when the instance can report it; ComputeImageGcBudgets has
    // fixed levels for the case where it is absent.
    if (instance.IsMemoryBudgetSupported()) {
        limits.memory_budget = instance.GetTotalMemoryBudget();
    }
    limits.max_sampler_allocations = instance.GetProperties().limits.maxSamplerAllocationCount;
    limits.driver = instance.GetDriverID();
    return limits;
}

TextureCache::TextureCache(const Vulkan::Instance& instance_, CacheRuntime& runtime_,
                           ImageRuntime& image_runtime_, ImageDataSource& data_source_,
                           PageWatchers& page_watchers_, GuestMemory& guest_memory_,
                           const DeviceLimits& limits)
    : instance{instance_}, runtime{runtime_}, image_runtime{image_runtime_},
      data_source{data_source_}, page_watchers{page_watchers_}, guest_memory{guest_memory_},
      image_budgets{ComputeImageGcBudgets(limits.memory_budget)},
      sampler_budgets{ComputeSamplerGcBudgets(limits.max_sampler_allocations, limits.driver)},
      readback_linear{ReadbackLinear()} {
    slot_images.Reserve(2048);
    slot_image_views.Reserve(2048);
    samplers.max_load_factor(0.5f);
    surface_metas.max_load_factor(0.5f);
}

// Views go before images: a view refers to its image's device.
TextureCache::~TextureCache() {
    samplers.clear();
}

// Gives a half-open range of pages: bytes from page 3 into page 4 give {3, 5}. An empty size or a
// start beyond the address space gives an empty range, and an end beyond it is cut off.
TextureCache::PageSpan TextureCache::PagesOf(u64 address, u64 size) {
    if (size == 0 || address >= PageTable::AddressEnd) {
        return {0, 0};
    }
    const u64 end = std::min(address + size, PageTable::AddressEnd);
    // The last byte decides the last page, so a range that stops exactly on a page boundary does
    // not take in the page after it.
    return {address >> PageTable::PageBits, ((end - 1) >> PageTable::PageBits) + 1};
}

// Returns ids rather than references, so callers can go on to create or remove images while they
// loop over the result. The caller must hold the main mutex, because a walk over several pages
// marks images through their shared flags.
TextureCache::ImageIds TextureCache::CollectImages(u64 address, u64 size) {
    ImageIds images;
    const u64 end = address + size;
    const PageSpan span = PagesOf(address, size);
    // Sharing a page is not enough, the bytes must overlap: an image at 0x1000 of size 0x800 is
    // left out of a request that starts at 0x1800.
    const auto overlaps = [&](const PageImage& listed) {
        return listed.guest_address < end && address < listed.guest_address + listed.guest_size;
    };
    if (span.end == span.first + 1) {
        // One page lists an image once: no marks needed.
        if (const PageTable::Entry* entry = page_table.Find(span.first)) {
            for (const PageImage& listed : *entry) {
                if (overlaps(listed)) {
                    images.push_back(listed.id);
                }
            }
        }
        return images;
    }
    for (u64 page = span.first; page < span.end; ++page) {
        const PageTable::Entry* entry = page_table.Find(page);
        if (!entry) {
            continue;
        }
        for (const PageImage& listed : *entry) {
            if (!overlaps(listed)) {
                continue;
            }
            Image& image = slot_images[listed.id];
            // An image is listed in each page it covers, so the mark keeps it from being added
            // again. Testing a flag avoids searching the result for every listing.
            if ((image.flags & Picked) == 0) {
                image.flags |= Picked;
                images.push_back(listed.id);
            }
        }
    }
    // The marks must be gone before returning, or the next walk over several pages would skip
    // these images.
    for (const Common::SlotId id : images) {
        slot_images[id].flags &= ~Picked;
    }
    return images;
}

// Lists one page without testing for byte overlap and without taking the mutex itself. A page
// whose leaf was never made gives an empty list.
TextureCache::ImageIds TextureCache::PageImages(u64 page) const {
    ImageIds ids;
    if (const PageTable::Entry* entry = page_table.Find(page)) {
        for (const PageImage& listed : *entry) {
            ids.push_back(listed.id);
        }
    }
    return ids;
}

TextureCache::ImageIds TextureCache::WalkImages(u64 address, u64 size) {
    std::scoped_lock lock{mutex};
    return CollectImages(address, size);
}

// Enters the image in the memory total, the LRU list and the list of each page it covers. The
// entries copy the address and size, so these must stay fixed until UnregisterImage, which finds
// the pages from them again. Entries go at the end, which makes the newest one win in
// FindExactMatch.
void TextureCache::RegisterImage(Common::SlotId id) {
    Image& image = slot_images[id];
    ASSERT_MSG((image.flags & Registered) == 0, "Trying to register an already registered image");
    image.flags |= Registered;
    total_used_memory += RegisteredSize(image.info);
    image.lru_id = lru_cache.Insert(id, gc_tick);
    const PageSpan span = PagesOf(image.info.guest_address, image.info.guest_size);
    for (u64 page = span.first; page < span.end; ++page) {
        page_table[page].push_back({image.info.guest_address, image.info.guest_size, id});
    }
}

// Undoes RegisterImage only: the image object and its page watchers remain, so a caller that drops
// an image also calls UntrackImage and DeleteImage.
void TextureCache::UnregisterImage(Common::SlotId id) {
    Image& image = slot_images[id];
    ASSERT_MSG((image.flags & Registered) != 0,
               "Trying to unregister an already unregistered image");
    image.flags &= ~Registered;
    lru_cache.Free(image.lru_id);
    total_used_memory -= RegisteredSize(image.info);
    const PageSpan span = PagesOf(image.info.guest_address, image.info.guest_size);
    for (u64 page = span.first; page < span.end; ++page) {
        PageTable::Entry* entry = page_table.Find(page);
        if (!entry) {
            UNREACHABLE_MSG("Unregistering unregistered page=0x{:x}", page << PageTable::PageBits);
        }
        const auto it = std::find_if(entry->begin(), entry->end(),
                                     [id](const PageImage& listed) { return listed.id == id; });
        ASSERT_MSG(it != entry->end(), "Unregistering unregistered image in page=0x{:x}",
                   page << PageTable::PageBits);
        entry->erase(it);
    }
}

// The insertion may move the slot storage, so a reference to an image taken before this call must
// be looked up again afterwards.
Common::SlotId TextureCache::CreateImage(const ImageInfo& info) {
    const Common::SlotId id = slot_images.insert(instance, image_runtime, slot_image_views, info);
    RegisterImage(id);
    return id;
}

namespace {

// The exact-match test apart from the address, the size and the format.
bool SameSurface(const ImageInfo& cached, const ImageInfo& info) {
    if (cached.width != info.width || cached.height != info.height ||
        cached.depth != info.depth) {
        return false;
    }
    // The type is ignored for a single texel: a 1x1x1 request can match a cached 1x1x1 image of
    // another type. Levels and layers are not compared here; FindImage checks them separately.
    const bool unit_extent = info.width == 1 && info.height == 1 && info.depth == 1;
    return cached.type == info.type || unit_extent;
}

} // namespace

// Matches on address, size and surface, then on format. The returned pointer refers to slot
// storage, so it must be used before anything creates an image.
TextureCache::ExactMatch TextureCache::FindExactMatch(const ImageInfo& info, bool exact_fmt) {
    // An exact match starts where the request does, so the first page lists
    // it, in the walk's order; the walk itself is only needed for overlaps.
    const PageSpan span = PagesOf(info.guest_address, info.guest_size);
    // An empty span has no first page to look up and counts as no match.
    const PageTable::Entry* entry = span.end != span.first ? page_table.Find(span.first) : nullptr;
    if (!entry) {
        return {};
    }
    // From the end: the last match in the list wins.
    const std::span<const PageImage> listed{entry->data(), entry->size()};
    // The test comes before the decrement, so three entries are visited as 2, 1, 0 and the
    // unsigned index never wraps inside the loop.
    for (std::size_t i = listed.size(); i-- > 0;) {
        if (listed[i].guest_address != info.guest_address ||
            listed[i].guest_size != info.guest_size) {
            continue;
        }
        // Page entries list registered images only.
        Image& image = slot_images.Unchecked(listed[i].id);
        if (!SameSurface(image.info, info)) {
            continue;
        }
        if (image.info.pixel_format == info.pixel_format) {
            return {listed[i].id, &image};
        }
        if (!exact_fmt) {
            // The compatibility table is a call: off the scan's path, so the
            // scan keeps its values in scratch registers.
            return FindCompatibleMatch(info, listed.first(i + 1));
        }
    }
    return {};
}

// The entry nearest the end wins, whether its format is equal or merely compatible, so a
// compatible newer image is preferred to an older one with the same format.
TextureCache::ExactMatch TextureCache::FindCompatibleMatch(const ImageInfo& info,
                                                           std::span<const PageImage> listed) {
    for (std::size_t i = listed.size(); i-- > 0;) {
        if (listed[i].guest_address != info.guest_address ||
            listed[i].guest_size != info.guest_size) {
            continue;
        }
        Image& image = slot_images.Unchecked(listed[i].id);
        if (SameSurface(image.info, info) &&
            (image.info.pixel_format == info.pixel_format ||
             IsVulkanFormatCompatible(image.info.pixel_format, info.pixel_format))) {
            return {listed[i].id, &image};
        }
    }
    return {};
}

// Folds the overlapping images into one result: each step hands the image found so far to
// ResolveOverlap, and that image's own info replaces the original request.
TextureCache::Resolved TextureCache::ResolveOverlaps(const ImageDesc& desc) {
    const ImageInfo& info = desc.info;
    Resolved resolved;
    for (const Common::SlotId id : CollectImages(info.guest_address, info.guest_size)) {
        // The ids were collected before the loop, so one that is no longer registered by its turn
        // is passed over.
        if ((slot_images[id].flags & Registered) == 0) {
            continue;
        }
        // A copy: resolving may create images and move the slot storage.
        const ImageInfo request = resolved.id ? slot_images[resolved.id].info : info;
        const auto [result, level, layer] = ResolveOverlap(request, desc.type, id, resolved.id);
        if (result) {
            resolved = {result, level, layer};
        } else {
            // A step without a result keeps the image found so far but drops its level and layer;
            // -1 means that the view needs no offset.
            resolved.view_level = -1;
            resolved.view_layer = -1;
        }
    }
    return resolved;
}

Common::SlotId TextureCache::ReplaceOrCreate(Resolved& resolved, const ImageInfo& info,
                                             bool exact_fmt) {
    if (resolved.id) {
        const ImageInfo& found = slot_images[resolved.id].info;
        // Only the candidate id is dropped here. The image with the other format stays registered,
        // and a new one is created for the same request.
        if (exact_fmt && found.pixel_format != info.pixel_format) {
            resolved.id = {};
        } else if (ExtentOf(found) < ExtentOf(info)) {
            // The order matters: the watchers are released and the page lists cleared while the
            // slot still holds the image whose address and size they need.
            UntrackImage(resolved.id);
            UnregisterImage(resolved.id);
            DeleteImage(resolved.id);
            LOG_WARNING(Render_Vulkan, "Image overlap resolve failed");
            resolved.id = {};
        }
    }
    return resolved.id ? resolved.id : CreateImage(info);
}

// Returns an id that is never null for a non-zero guest address. `desc` is not const, because the
// request may resolve to a level or layer inside a larger image, and its view is then shifted to
// match.
Common::SlotId TextureCache::FindImage(ImageDesc& desc, bool exact_fmt) {
    const ImageInfo& info = desc.info;
    ASSERT(info.guest_address != 0);
    std::scoped_lock lock{mutex};

    const ExactMatch match = FindExactMatch(info, exact_fmt);
    // An exact match has the requested format whenever exact_fmt asks for it.
    if (!match.image || ExtentOf(match.image->info) < ExtentOf(info)) [[unlikely]] {
        // A match with too small an extent still passes on its id. ResolveOrCreate then skips the
        // overlap walk, and ReplaceOrCreate removes that image and makes a new one.
        return ResolveOrCreate(desc, exact_fmt, match.id);
    }
    MarkAccessed(*match.image);
    return match.id;
}

// Two clocks are kept: the runtime's tick records the last use, and gc_tick sets the image's place
// in the LRU list.
void TextureCache::MarkAccessed(Image& image) {
    image.tick_accessed_last = runtime.CurrentTick();
    lru_cache.Touch(image.lru_id, gc_tick);
}

Common::SlotId TextureCache::ResolveOrCreate(ImageDesc& desc, bool exact_fmt,
                                             Common::SlotId exact_id) {
    Resolved resolved = exact_id ? Resolved{exact_id} : ResolveOverlaps(desc);
    resolved.id = ReplaceOrCreate(resolved, desc.info, exact_fmt);
    MarkAccessed(slot_images[resolved.id]);
    // Only values above zero are written, so both 0 and -1 leave the caller's base level as it
    // was. The layer below works the same way.
    if (resolved.view_level > 0) {
        desc.view_info.base_level = static_cast<u32>(resolved.view_level);
    }
    if (resolved.view_layer > 0) {
        desc.view_info.base_layer = static_cast<u32>(resolved.view_layer);
    }
    return resolved.id;
}

// Tracking comes first, so that a registered image's range is already being watched while
// RefreshImage runs.
void TextureCache::PrepareForUse(Common::SlotId id) {
    TrackImage(id);
    TouchImage(slot_images[id]);
    RefreshImage(slot_images[id]);
}

// The lookups change the image's flags under the main mutex, as guest-thread
// invalidations do: one read-modify-write outside it could undo the other.
ImageView& TextureCache::FindTexture(Common::SlotId id, const ImageDesc& desc) {
    std::scoped_lock lock{mutex};
    Image& image = slot_images[id];
    if (desc.type == BindingType::Storage) {
        // Set before PrepareForUse, so the refresh already sees the image as written by the GPU.
        image.flags |= GpuModified;
        // With readback on, linear images and tiled ones up to 8 texels wide are noted for
        // download. The download mutex is taken inside the main one; other code that needs both
        // must keep this order to avoid a deadlock.
        if (readback_linear && (!image.info.IsTiled() || image.info.width <= 8) &&
            image.info.guest_address != 0) {
            std::scoped_lock download_lock{download_mutex};
            download_images.insert(id.index);
        }
    }
    PrepareForUse(id);
    return slot_images[id].FindView(desc.view_info, true);
}

ImageView& TextureCache::FindRenderTarget(Common::SlotId id, const ImageDesc& desc) {
    std::scoped_lock lock{mutex};
    Image& image = slot_images[id];
    image.flags |= GpuModified;
    if (readback_linear && (!image.info.IsTiled() || image.info.width <= 8)) {
        std::scoped_lock download_lock{download_mutex};
        download_images.insert(id.index);
    }
    image.usage_bits |= ImageUsage::RenderTarget;
    PrepareForUse(id);
    Image& target = slot_images[id];
    if (desc.info.cmask_address != 0) {
        // try_emplace leaves an existing entry alone, so binding the same target again does not
        // reset the state recorded for its metadata.
        surface_metas.try_emplace(desc.info.cmask_address,
                                  MetaDataInfo{MetaDataType::CMask, 0xFFFFFFFFu});
        target.info.cmask_address = desc.info.cmask_address;
    }
    if (desc.info.fmask_address != 0) {
        surface_metas.try_emplace(desc.info.fmask_address,
                                  MetaDataInfo{MetaDataType::FMask, 0xFFFFFFFFu});
        target.info.fmask_address = desc.info.fmask_address;
    }
    return target.FindView(desc.view_info, false);
}

ImageView& TextureCache::FindDepthTarget(Common::SlotId id, const ImageDesc& desc) {
    std::scoped_lock lock{mutex};
    Image& image = slot_images[id];
    image.flags |= GpuModified;
    image.usage_bits |= ImageUsage::DepthTarget;
    PrepareForUse(id);
    Image& depth = slot_images[id];
    if (desc.info.htile_address != 0) {
        surface_metas.try_emplace(desc.info.htile_address,
                                  MetaDataInfo{MetaDataType::HTile, depth.info.htile_clear_mask});
        depth.info.htile_address = desc.info.htile_address;
    }
    if (desc.info.stencil_address != 0) {
        Common::SlotId stencil_id{};
        // The walk returns anything that overlaps the stencil plane, but only an image that starts
        // exactly at its address will do. If several do, the last one is taken, whatever its size.
        for (const Common::SlotId candidate :
             CollectImages(desc.info.stencil_address, desc.info.stencil_size)) {
            if (slot_images[candidate].info.guest_address == desc.info.stencil_address) {
                stencil_id = candidate;
            }
        }
        if (!stencil_id) {
            // No host format: the plane only holds the guest range.
            ImageInfo info{};
            info.guest_address = desc.info.stencil_address;
            info.guest_size = desc.info.stencil_size;
            info.width = desc.info.width;
            info.height = desc.info.height;
            info.depth = desc.info.depth;
            stencil_id = CreateImage(info);
        }
        // CreateImage may have moved the slot storage, so `image` and `depth` are not used from
        // here on and the depth image is looked up by id again.
        Image& stencil = slot_images[stencil_id];
        lru_cache.Touch(stencil.lru_id, gc_tick);
        stencil.linked_depth_id = id;
        stencil.linked_depth_uid = slot_images[id].uid;
    }
    return slot_images[id].FindView(desc.view_info, false);
}

// Keeps the images that start exactly at `address`. A single one is returned whatever its size;
// among several, the first of exactly `size` bytes wins. For size 0x4000, a lone image of 0x8000
// is returned, but images of 0x8000 and 0x2000 together give a null id and a warning.
Common::SlotId TextureCache::FindImageFromRange(u64 address, u64 size, bool require_gpu_data) {
    // Under the main mutex: guest-thread invalidations walk the same Picked flags.
    std::scoped_lock lock{mutex};
    ImageIds kept;
    for (const Common::SlotId id : CollectImages(address, size)) {
        const Image& image = slot_images[id];
        if (image.info.guest_address != address) {
            continue;
        }
        // The host copy counts as GPU data only if the GPU wrote it and no dirty flag is set.
        if (require_gpu_data && ((image.flags & GpuModified) == 0 ||
                                 (image.flags & Vulkan::ImageDirtyFlags) != 0)) {
            continue;
        }
        kept.push_back(id);
    }
    if (kept.empty()) {
        return {};
    }
    if (kept.size() == 1) {
        return kept.front();
    }
    for (const Common::SlotId id : kept) {
        if (slot_images[id].info.guest_size == size) {
            return id;
        }
    }
    LOG_WARNING(Render_Vulkan, "Failed to find exact image match for copy addr={:#x}, size={:#x}",
                address, size);
    return {};
}

void TextureCache::TouchImage(const Image& image) {
    lru_cache.Touch(image.lru_id, gc_tick);
}

// Brings the watched range, track_addr to track_addr_end, up to the whole image. Zero in either
// field means that nothing is watched. Unregistered images are left alone.
void TextureCache::TrackImage(Common::SlotId id) {
    Image& image = slot_images[id];
    if ((image.flags & Registered) == 0) {
        return;
    }
    const u64 start = image.info.guest_address;
    const u64 end = start + image.info.guest_size;
    if (image.track_addr == start && image.track_addr_end == end) {
        return;
    }
    // Only the missing ends are added, so the middle is not reported twice. For an image at
    // 0x10000 to 0x18000 watched from 0x12000, the head adds 0x2000 bytes at 0x10000.
    if (image.track_addr != 0 && image.track_addr_end != 0) {
        if (start < image.track_addr) {
            TrackImageHead(id);
        }
        if (image.track_addr_end < end) {
            TrackImageTail(id);
        }
        return;
    }
    image.track_addr = start;
    image.track_addr_end = end;
    page_watchers.UpdatePageWatchers(true, start, image.info.guest_size);
}

// Expects a range that is already partly watched: with track_addr at zero, the assertion below
// would fail for a registered image.
void TextureCache::TrackImageHead(Common::SlotId id) {
    Image& image = slot_images[id];
    const u64 start = image.info.guest_address;
    if ((image.flags & Registered) == 0 || image.track_addr == start) {
        return;
    }
    ASSERT(start < image.track_addr);
    page_watchers.UpdatePageWatchers(true, start, image.track_addr - start);
    image.track_addr = start;
}

void TextureCache::TrackImageTail(Common::SlotId id) {
    Image& image = slot_images[id];
    const u64 end = image.info.guest_address + image.info.guest_size;
    if ((image.flags & Registered) == 0 || image.track_addr_end == end) {
        return;
    }
    ASSERT(image.track_addr_end != 0 && image.track_addr_end < end);
    page_watchers.UpdatePageWatchers(true, image.track_addr_end, end - image.track_addr_end);
    image.track_addr_end = end;
}

void TextureCache::UntrackImage(Common::SlotId id) {
    Image& image = slot_images[id];
    if (image.track_addr == 0 || image.track_addr_end == 0) {
        return;
    }
    // Both ends are zeroed as they are read, so a second call returns early and does not release
    // the watchers twice. Registration is not checked.
    const u64 start = std::exchange(image.track_addr, 0);
    const u64 end = std::exchange(image.track_addr_end, 0);
    if (start != end) {
        page_watchers.UpdatePageWatchers(false, start, end - start);
    }
}

// Returns a copy that stays valid when the map changes, unlike the pointer from GetMetaData.
std::optional<MetaDataInfo> TextureCache::FindMetaData(u64 address) const {
    const auto it = surface_metas.find(address);
    if (it == surface_metas.end()) {
        return std::nullopt;
    }
    return it->second;
}

// The pointer lets the caller change the entry in place. Do not keep it across FindRenderTarget or
// FindDepthTarget, which add entries and may move this one.
MetaDataInfo* TextureCache::GetMetaData(u64 address) {
    const auto it = surface_metas.find(address);
    return it == surface_metas.end() ? nullptr : &it.value();
}

std::size_t TextureCache::SamplerCount() const {
    std::scoped_lock lock{sampler_mutex};
    return samplers.size();
}

vk::Sampler TextureCache::GetSampler(const AmdGpu::Sampler& sampler,
                                     AmdGpu::BorderColorBuffer border_color_buffer,
                                     bool compare_enable) {
    // The custom colour is part of what the sampler does, so it joins the key;
    // it is read without faulting, as the table may lie in uncommitted memory.
    std::array<u32, 8> key_words{};
    std::memcpy(key_words.data(), sampler.dwords.data(), sizeof(sampler.dwords));
    std::array<float, 4> border_color{};
    std::size_t key_bytes = sizeof(sampler.dwords);
    // Without device support the colour is left out of the key, because MakeSamplerSettings falls
    // back to black and descriptors that differ only in colour can share a sampler.
    if (sampler.BorderColorType() == AmdGpu::BorderColor::Custom &&
        instance.IsCustomBorderColorSupported()) {
        // Table entries are 16 bytes, four floats each, so pointer 3 reads at offset 48.
        guest_memory.Read(border_color_buffer.Address() + u64{sampler.BorderColorPtr()} * 16,
                          reinterpret_cast<u8*>(border_color.data()), sizeof(border_color));
        std::memcpy(key_words.data() + 4, border_color.data(), sizeof(border_color));
        key_bytes = sizeof(key_words);
    }
    const u64 hash = XXH3_64bits(key_words.data(), key_bytes);
    // Mixes in the compare flag, so one descriptor used with and without depth comparison gets two
    // samplers.
    const u64 key = hash ^ (u64{compare_enable} + 0x9E3779B9ull + (hash << 12) + (hash >> 4));

    std::scoped_lock lock{sampler_mutex};
    const auto it = samplers.find(key);
    if (it != samplers.end()) {
        sampler_lru_cache.Touch(it->second.lru_id, gc_tick);
        return it->second.Handle();
    }
    // The temporary's handle moves into the map, so destroying the temporary frees nothing.
    auto [inserted, _] =
        samplers.try_emplace(key, Sampler{instance, sampler, border_color, compare_enable});
    // The LRU entry holds the map key and the sampler holds the LRU id, so each can be found from
    // the other.
    inserted.value().lru_id = sampler_lru_cache.Insert(key, gc_tick);
    return inserted->second.Handle();
}

} // namespace VideoCore
