/*
 * Keeps cached images in step with guest memory in both directions and frees those that have gone
 * unused. Guest writes arrive in InvalidateMemory, which only flags images and lifts page watches;
 * the upload waits until RefreshImage finds a dirty flag. In the other direction RecordDownload
 * queues a copy to staging memory, and CompleteDownload writes it to the guest once the GPU has
 * finished. An image must be untracked, then unregistered, then deleted, and its slot outlives
 * that until a deferred operation runs. The collectors compare last-use ticks with gc_tick, which
 * advances once per RunGarbageCollector call.
 */
#include "video_core/texture_cache/texture_cache.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

#include <xxhash.h>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/renderer_vulkan/vk_runtime.h"

namespace VideoCore {

namespace {

constexpr u64 GuestPageSize = 4096;
constexpr u32 DirtyFlags = Vulkan::ImageDirtyFlags;

// Works because the page size is a power of two: 0x12345 becomes 0x12000.
u64 AlignDown(u64 value) {
    return value & ~(GuestPageSize - 1);
}

// An address already on a page boundary stays put: 0x12000 gives 0x12000, while 0x12001 gives
// 0x13000.
u64 AlignUp(u64 value) {
    return AlignDown(value + GuestPageSize - 1);
}

// Reads guest memory directly through its address, so the whole range must be mapped and readable
// when this is called.
u64 HashGuest(u64 address, u64 size) {
    return XXH3_64bits(reinterpret_cast<const void*>(address), size);
}

// Stops at zero instead of wrapping: tick 10 with age 16 gives 0, tick 100 gives 84. A wrapped
// result would be a huge limit that makes every entry look old enough to evict.
u64 TickLimit(u64 tick, u64 age) {
    return tick < age ? 0 : tick - age;
}

} // namespace

// For an image that shares pages with a write which missed its own bytes. It gets MaybeCpuDirty
// rather than CpuDirty, so RefreshImage compares contents before it uploads, and its watch is
// lifted so that it no longer causes faults on those pages.
void TextureCache::MarkAsMaybeDirty(Common::SlotId id, Image& image) {
    // Zero stands for "no hash yet"; a hash that is already there is kept.
    if (image.hash == 0) {
        image.hash = HashGuest(image.info.guest_address, image.info.guest_size);
    }
    image.flags |= MaybeCpuDirty;
    UntrackImage(id);
}

// Watches cover whole pages, so the walk takes in every image on the touched pages and then sorts
// them by how the exact byte range meets each one. For an image at [0x10800, 0x13400), a write at
// 0x11000 overlaps it, one at 0x10100 only shares its first page, and one at 0x13800 only its
// last.
void TextureCache::InvalidateMemory(u64 address, u64 size) {
    std::scoped_lock lock{mutex};
    const u64 end = address + size;
    const u64 page_start = AlignDown(address);
    const u64 page_end = AlignUp(end);
    for (const Common::SlotId id : CollectImages(page_start, page_end - page_start)) {
        Image& image = slot_images[id];
        const u64 image_start = image.info.guest_address;
        const u64 image_end = image_start + image.info.guest_size;
        if (address < image_end && image_start < end) {
            image.flags |= CpuDirty;
            // One write is enough to force a full check at the next refresh, so further faults for
            // this image would tell nothing new.
            UntrackImage(id);
        } else if (page_end < image_end) {
            // The image reaches past the written pages, so the write lies before its start and
            // only the first page is shared. The remaining pages stay watched.
            UntrackImageHead(id);
        } else if (image_start >= page_start) {
            // The image begins and ends inside the written pages, so no page of its own is left to
            // watch.
            MarkAsMaybeDirty(id, image);
        } else {
            UntrackImageTail(id);
        }
    }
}

void TextureCache::UntrackImageHead(Common::SlotId id) {
    Image& image = slot_images[id];
    const u64 image_start = image.info.guest_address;
    // Zero in either bound means the image is not tracked. A track_addr above the image start
    // means the head was already released, and releasing it twice would unbalance the watchers.
    if (image.track_addr == 0 || image.track_addr_end == 0 || image_start < image.track_addr) {
        return;
    }
    // The added one makes a page-aligned start move on too: 0x10000 and 0x10800 both give 0x11000.
    const u64 new_start = AlignUp(image_start + 1);
    image.track_addr = new_start;
    if (image.track_addr_end == new_start) {
        // Nothing of the image stays watched.
        if (image.hash == 0) {
            image.hash = HashGuest(image_start, image.info.guest_size);
        }
        // Later writes no longer fault for this image, so the next refresh has to look at its
        // contents. This happens when the tail went first: [0x10800, 0x11400) was cut to end at
        // 0x11000, and the head now starts there as well.
        image.flags |= MaybeCpuDirty;
        UntrackImage(id);
    }
    page_watchers.UpdatePageWatchers(false, image_start, new_start - image_start);
}

void TextureCache::UntrackImageTail(Common::SlotId id) {
    Image& image = slot_images[id];
    const u64 image_end = image.info.guest_address + image.info.guest_size;
    if (image.track_addr == 0 || image.track_addr_end == 0 || image.track_addr_end < image_end) {
        return;
    }
    // An image ending at 0x13400 is watched up to 0x13000 from here on; the 0x400 bytes after that
    // are the part released.
    const u64 new_end = AlignDown(image_end);
    image.track_addr_end = new_end;
    if (image.track_addr == new_end) {
        if (image.hash == 0) {
            image.hash = HashGuest(image.info.guest_address, image.info.guest_size);
        }
        image.flags |= MaybeCpuDirty;
        UntrackImage(id);
    }
    page_watchers.UpdatePageWatchers(false, new_end, image_end & (GuestPageSize - 1));
}

// Flags only images that start exactly at the address; others overlapping the range keep their
// flags. GpuDirty later makes RefreshImage upload every level without comparing level hashes.
void TextureCache::InvalidateMemoryFromGPU(u64 address, u64 size) {
    std::scoped_lock lock{mutex};
    for (const Common::SlotId id : CollectImages(address, size)) {
        Image& image = slot_images[id];
        if (image.info.guest_address == address) {
            image.flags |= GpuDirty;
        }
    }
}

// Brings a dirty image up to date from guest memory, as cheaply as the flags allow: a hash check
// alone, the changed levels, or all levels.
void TextureCache::RefreshImage(Image& image) {
    const ImageInfo& info = image.info;
    // Multisampled images are not uploaded from guest memory, and their dirty flags stay set.
    if ((image.flags & DirtyFlags) == 0 || info.num_samples > 1) {
        return;
    }
    // A known CPU write skips this check, as the contents are then taken to have changed even if
    // the prefix did not.
    if ((image.flags & MaybeCpuDirty) != 0 && (image.flags & CpuDirty) == 0) {
        // A linear prefix of at most 8x8 elements decides.
        u32 w = std::min(info.width, 8u);
        u32 h = std::min(info.height, 8u);
        if (info.IsBlockCoded()) {
            w = (w + 3) >> 2;
            h = (h + 3) >> 2;
        }
        // For block-coded formats num_bits counts per 4x4 block, so the sizes were turned into
        // blocks first. A 64x64 image with 64-bit blocks hashes 2 * 2 * 8 = 32 bytes; an
        // uncompressed 32-bit one hashes 8 * 8 * 4 = 256.
        const u64 hash = HashGuest(info.guest_address, u64{w} * h * (info.num_bits / 8));
        if (hash == image.hash) {
            image.flags &= ~MaybeCpuDirty;
            return;
        }
        image.hash = hash;
    }
    if (info.levels == 0) {
        image.flags &= ~DirtyFlags;
        return;
    }

    // Levels are compared one by one only when the GPU has written the image and the guest copy
    // was not itself written by the GPU. Uploading an unchanged level then would overwrite
    // rendered contents with older guest data.
    const bool all_levels = (image.flags & GpuDirty) != 0 || (image.flags & GpuModified) == 0;
    // Vulkan allows a single aspect per buffer copy region, so depth-stencil images upload their
    // depth only.
    const vk::ImageAspectFlags aspect = image.aspect_mask & ~vk::ImageAspectFlagBits::eStencil;
    boost::container::small_vector<vk::BufferImageCopy, MAX_MIP_LEVELS> copies;
    for (u32 level = 0; level < info.levels; ++level) {
        const MipInfo& mip = info.mips[level];
        if (!all_levels) {
            // A GPU-written image: only the levels the CPU changed go up.
            const u64 hash = HashGuest(info.guest_address + mip.offset, mip.size);
            // A level without a stored hash cannot be shown to be unchanged, so it is uploaded.
            if (level < image.mip_hashes.size() && image.mip_hashes[level] == hash) {
                continue;
            }
            if (level < image.mip_hashes.size()) {
                image.mip_hashes[level] = hash;
            }
        }
        u32 width = std::max(info.width >> level, 1u);
        // Vulkan requires a nonzero row length to be at least the copied width, so a level 100
        // wide with a pitch of 96 copies 96. A pitch of zero means tightly packed and leaves the
        // width alone; the height follows the same rule.
        if (mip.pitch >= 1 && mip.pitch < width) {
            width = mip.pitch;
        }
        u32 height = std::max(info.height >> level, 1u);
        if (mip.height >= 1 && mip.height < height) {
            height = mip.height;
        }
        const u32 depth = info.properties.is_volume ? std::max(info.depth >> level, 1u) : 1u;
        copies.push_back(vk::BufferImageCopy{
            mip.offset, mip.pitch, mip.height, {aspect, level, 0, info.layers}, {0, 0, 0},
            {width, height, depth}});
    }
    // Reached when every level matched its stored hash.
    if (copies.empty()) {
        image.flags &= ~DirtyFlags;
        return;
    }

    // Copy commands may not be recorded inside a render pass.
    runtime.EndRendering();
    auto [buffer, offset] = data_source.ObtainBufferForImage(info.guest_address, info.guest_size);
    std::tie(buffer, offset) = data_source.DetileImage(buffer, offset, info);
    // Offsets were relative to the start of the image. They are moved only now because detiling
    // may return another buffer and offset.
    for (vk::BufferImageCopy& copy : copies) {
        copy.bufferOffset += offset;
    }
    runtime.UploadImage(image, *buffer, {copies.data(), copies.size()});
}

// An image is dropped whole even if the range covers just part of it, and GPU-written contents are
// not downloaded first.
void TextureCache::UnmapMemory(u64 address, u64 size) {
    std::scoped_lock lock{mutex};
    for (const Common::SlotId id : CollectImages(address, size)) {
        UntrackImage(id);
        UnregisterImage(id);
        DeleteImage(id);
    }
}

// The caller holds the main mutex and has already untracked and unregistered the image. The slot
// stays occupied until the deferred operation runs, so Contains alone does not prove an image is
// alive; other methods test Registered too.
void TextureCache::DeleteImage(Common::SlotId id) {
    Image& image = slot_images[id];
    ASSERT_MSG(image.track_addr == 0 || image.track_addr_end == 0, "Image was not untracked");
    ASSERT_MSG((image.flags & Registered) == 0, "Image was not unregistered");
    surface_metas.erase(image.info.cmask_address);
    surface_metas.erase(image.info.fmask_address);
    surface_metas.erase(image.info.htile_address);
    {
        std::scoped_lock lock{download_mutex};
        download_images.erase(id.index);
    }
    // Both sets are keyed by slot index and must be cleared before the slot is reused, or a new
    // image there would inherit the old entry.
    evicting.erase(id.index);
    // Submitted work may still use the image and its views.
    runtime.DeferOperation([this, id] {
        std::scoped_lock lock{mutex};
        for (const Image::BackingImage& backing : slot_images[id].backing_images) {
            for (const Common::SlotId view_id : backing.view_ids) {
                slot_image_views.erase(view_id);
            }
        }
        slot_images.erase(id);
    });
}

void TextureCache::FreeImage(Common::SlotId id) {
    UntrackImage(id);
    UnregisterImage(id);
    DeleteImage(id);
}

// Records a copy of level 0, all layers, into staging memory and returns what CompleteDownload
// needs. Gives nothing if the GPU has not modified the image. The bytes are valid only after the
// GPU has run the copy.
std::optional<TextureCache::PendingDownload> TextureCache::RecordDownload(Common::SlotId id,
                                                                         bool hold) {
    Image& image = slot_images[id];
    if ((image.flags & GpuModified) == 0) {
        return std::nullopt;
    }
    const ImageInfo& info = image.info;
    const u64 size = info.DownloadSize();
    // Keeps the later write within the image's own guest range.
    ASSERT(size <= info.guest_size);
    const Vulkan::StagingBufferRef staging = runtime.RequestStaging(size, hold);
    const vk::BufferImageCopy copy{
        staging.offset,
        info.pitch,
        info.height,
        {info.properties.is_depth ? vk::ImageAspectFlagBits::eDepth
                                  : vk::ImageAspectFlagBits::eColor,
         0, 0, info.layers},
        {0, 0, 0},
        {info.width, info.height, info.depth}};
    runtime.DownloadImage(image, *staging.buffer, {&copy, 1});
    // The uid goes along because the slot may hold a different image by the time the bytes arrive.
    return PendingDownload{id, image.uid, info.guest_address, size, staging};
}

// Must be called without the main mutex, which it takes twice itself, and only after the GPU has
// finished the copy.
void TextureCache::CompleteDownload(const PendingDownload& download, bool evict) {
    runtime.InvalidateStaging(download.staging);
    const auto is_same_image = [&] {
        return slot_images.Contains(download.id) &&
               slot_images[download.id].uid == download.uid &&
               (slot_images[download.id].flags & Registered) != 0;
    };
    // The image's own watches are lifted while its bytes go in, so that the
    // write does not mark it CPU-dirty; the lock is not held over the write,
    // as a write to a page someone else watches faults into InvalidateMemory.
    bool retrack = false;
    {
        std::scoped_lock lock{mutex};
        if (is_same_image()) {
            const Image& image = slot_images[download.id];
            retrack = image.track_addr != 0 && image.track_addr_end != 0;
            UntrackImage(download.id);
        }
    }
    guest_memory.Write(download.guest_address, download.staging.mapped_data, download.size);
    std::scoped_lock lock{mutex};
    // Checked again because the image may have been freed or replaced while the lock was released
    // for the write.
    if (!is_same_image()) {
        return;
    }
    if (evict) {
        // Only now that its bytes are in guest memory.
        FreeImage(download.id);
    } else if (retrack) {
        TrackImage(download.id);
    }
}

void TextureCache::DownloadImageMemory(Common::SlotId id, bool sync) {
    DownloadImage(id, sync, false);
}

// With `sync` the caller must not hold the main mutex, since CompleteDownload locks it on this
// thread. Without it the staging memory is held until the deferred operation has copied from it
// and frees it.
void TextureCache::DownloadImage(Common::SlotId id, bool sync, bool evict) {
    const std::optional<PendingDownload> download = RecordDownload(id, !sync);
    if (!download) {
        return;
    }
    if (sync) {
        runtime.Finish();
        CompleteDownload(*download, evict);
        return;
    }
    runtime.DeferPriorityOperation([this, pending = *download, evict] {
        CompleteDownload(pending, evict);
        runtime.FreeStaging(pending.staging);
    });
}

void TextureCache::ProcessDownloadImages() {
    std::unordered_set<u32> ids;
    {
        // Taken and released before the main mutex: DeleteImage locks this one while holding the
        // main mutex, so nesting them the other way round could deadlock.
        std::scoped_lock lock{download_mutex};
        ids.swap(download_images);
    }
    if (ids.empty()) {
        return;
    }
    // Recorded together, waited for once, written back without the lock.
    std::vector<PendingDownload> downloads;
    {
        std::scoped_lock lock{mutex};
        for (const u32 index : ids) {
            const Common::SlotId id{index};
            if (!slot_images.Contains(id) || (slot_images[id].flags & Registered) == 0) {
                continue;
            }
            if (auto download = RecordDownload(id, false)) {
                downloads.push_back(*download);
            }
        }
    }
    if (downloads.empty()) {
        return;
    }
    runtime.Finish();
    for (const PendingDownload& download : downloads) {
        CompleteDownload(download, false);
    }
}

void TextureCache::RunGarbageCollector() {
    // The tick advances after both collectors, so they measure ages against the same value, and it
    // advances even if one of them throws.
    struct TickOnExit {
        u64& tick;
        ~TickOnExit() {
            ++tick;
        }
    } tick_on_exit{gc_tick};
    GarbageCollectImages();
    GarbageCollectSamplers();
}

// Returns whether the image was freed or its write-back started; false means it stays cached.
bool TextureCache::EvictImageForGc(Common::SlotId id, bool pressured) {
    const Image& image = slot_images[id];
    if ((image.flags & GpuModified) != 0 && (image.flags & DirtyFlags) == 0) {
        // GPU-written data would be lost: only linear images under pressure
        // go, and only after their bytes reach guest memory.
        if (image.info.tile_mode != AmdGpu::TileMode::DisplayLinearAligned || !pressured) {
            return false;
        }
        // The image stays registered until its download completes, so the mark keeps later walks,
        // including the second one of this run, from picking it again.
        evicting.insert(id.index);
        DownloadImage(id, false, true);
        return true;
    }
    FreeImage(id);
    return true;
}

// Runs up to two walks over the least recently used images: a normal one, and a second with a
// larger budget if usage is still critical afterwards.
void TextureCache::GarbageCollectImages() {
    if (const std::optional<u64> usage = runtime.DeviceMemoryUsage()) {
        total_used_memory = *usage;
    }
    if (total_used_memory < image_budgets.trigger) {
        return;
    }
    std::scoped_lock lock{mutex};

    bool pressured = total_used_memory >= image_budgets.pressure;
    u64 budget = pressured ? 20 : 10;
    // Walks the entries up to `limit`; `after_eviction` may lower the budget.
    const auto collect = [&](u64 limit, auto&& after_eviction) {
        // `pressured` is captured by reference, so once a callback clears it, GPU-written images
        // met later in the same walk are kept.
        lru_cache.ForEachItemBelow(limit, [&](Common::SlotId id) {
            if (budget == 0 || evicting.contains(id.index)) {
                return;
            }
            // Spent even if the image turns out to be kept, which bounds the images examined and
            // not just those freed.
            --budget;
            if (EvictImageForGc(id, pressured)) {
                after_eviction();
            }
        });
    };
    collect(TickLimit(gc_tick, pressured ? 80 : 16), [&] {
        if (total_used_memory < image_budgets.critical && pressured &&
            total_used_memory < image_budgets.pressure) {
            budget /= 2;
            pressured = false;
        }
    });
    if (total_used_memory < image_budgets.critical) {
        return;
    }

    budget = 40;
    pressured = total_used_memory >= image_budgets.pressure;
    bool aggressive = true;
    // The full budget holds while usage is critical. If the fourth eviction brings it below, the
    // remaining 36 become 9; if usage is also below the pressure mark after the next one, the
    // remaining 8 become 4.
    collect(TickLimit(gc_tick, 160), [&] {
        if (total_used_memory >= image_budgets.critical) {
            return;
        }
        if (aggressive) {
            budget /= 4;
            aggressive = false;
        } else if (pressured && total_used_memory < image_budgets.pressure) {
            budget /= 2;
            pressured = false;
        }
    });
}

// The caller holds the sampler mutex. The LRU entry is freed first because its id lives in the
// sampler that is moved away next.
void TextureCache::EvictSampler(u64 key) {
    const auto it = samplers.find(key);
    if (it == samplers.end()) {
        throw std::out_of_range("Couldn't find key.");
    }
    sampler_lru_cache.Free(it->second.lru_id);
    // Submitted work may still sample with it: destroyed at the current tick.
    runtime.DeferOperation([sampler = std::move(it.value())] {});
    samplers.erase(it);
}

void TextureCache::GarbageCollectSamplers() {
    std::scoped_lock lock{sampler_mutex};
    sampler_count = samplers.size();
    if (sampler_count < sampler_budgets.trigger) {
        return;
    }
    const bool pressured = sampler_count >= sampler_budgets.pressure;
    u64 budget = pressured ? 20 : 10;
    const auto evict = [&](u64 key) {
        if (budget == 0) {
            return true;
        }
        EvictSampler(key);
        --budget;
        return false;
    };
    sampler_lru_cache.ForEachItemBelow(TickLimit(gc_tick, pressured ? 80 : 16), evict);
    // Uses the count taken on entry, so evictions of the first walk do not cancel the second.
    if (sampler_count >= sampler_budgets.critical) {
        budget = 40;
        sampler_lru_cache.ForEachItemBelow(TickLimit(gc_tick, 160), evict);
    }
}

} // namespace VideoCore
