/*
 * Settles what becomes of a cached image when a requested image overlaps it in guest memory.
 * ResolveOverlap compares the two guest addresses first, then block dimensions, depth use, block
 * coding and size, and either reuses the cached image, replaces it, frees it or leaves it alone.
 * Replacement goes through ResolveDepthOverlap or ExpandImage, which create a new image, copy the
 * old contents on the GPU and free the old slot last. Age is counted in runtime ticks, and binding
 * bits tell whoever holds a freed image that it has to bind again.
 */
#include "video_core/texture_cache/texture_cache.h"

#include <string>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/log.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/texture_cache/host_compatibility.h"

namespace VideoCore {

namespace {

// Images not used for this many ticks may be freed when they stop fitting.
constexpr u64 SafeToDeleteAge = 32;

constexpr u32 BoundAsTarget = ImageBinding::Target;
constexpr u32 NeedsRebind = ImageBinding::NeedsRebind;
constexpr u32 Bound = ImageBinding::Bound;

// Block-coded formats store 4x4 texel blocks, so shifting a texel dimension right by 2 turns it
// into blocks: 256 texels become 64.
u32 BlockShift(const ImageInfo& info) {
    return info.IsBlockCoded() ? 2 : 0;
}

// Compares sizes in elements, a block or a plain texel, so a block-coded image of pitch and height
// 256 matches an uncompressed one of 64 by 64. Pitch stands for the horizontal size; width is not
// looked at.
bool SameBlockDim(const ImageInfo& a, const ImageInfo& b) {
    return (a.height >> BlockShift(a)) == (b.height >> BlockShift(b)) &&
           (a.pitch >> BlockShift(a)) == (b.pitch >> BlockShift(b));
}

SubresourceExtent ExtentOf(const ImageInfo& info) {
    return {info.levels, info.layers};
}

std::string FormatName(vk::Format format) {
    const std::string name = vk::to_string(format);
    // Vulkan-Hpp returns text starting with "invalid" for a value it has no name for. Searching
    // backwards from position 0 tests the prefix alone.
    if (name.rfind("invalid", 0) == 0) {
        return fmt::format("invalid ( {:x} )", static_cast<u32>(format));
    }
    return name;
}

void AppendImageLines(std::string& out, const ImageInfo& info) {
    out += fmt::format("  Address:        {:#x}\n", info.guest_address);
    out += fmt::format("  Size:           {:#x} bytes\n", info.guest_size);
    out += fmt::format("  Format:         {}\n", FormatName(info.pixel_format));
    out += fmt::format("  Type:           {}\n", static_cast<u64>(info.type));
    out += fmt::format("  Width:          {}\n", info.width);
    out += fmt::format("  Height:         {}\n", info.height);
    out += fmt::format("  Depth:          {}\n", info.depth);
    out += fmt::format("  Pitch:          {}\n", info.pitch);
    out += fmt::format("  Mip levels:     {}\n", info.levels);
    out += fmt::format("  Array layers:   {}\n", info.layers);
    out += fmt::format("  Samples:        {}\n", info.num_samples);
    out += fmt::format("  Tile mode:      {:#x}\n", static_cast<u32>(info.tile_mode));
    out += fmt::format("  Block size:     {} bits\n", info.num_bits);
    out += fmt::format("  Is block-comp:  {}\n", u32{info.properties.is_block});
    out += fmt::format("  Guest size:     {:#x}\n", info.guest_size);
}

// The message logged before an overlap that nothing can resolve ends the process.
std::string UnresolvableOverlapReport(const Image& old_image, const ImageInfo& info,
                                      Common::SlotId merged, u32 binding, u64 tick) {
    const ImageInfo& old = old_image.info;
    // Unsigned, so it relies on the last access not lying ahead of the current tick.
    const u64 age = tick - old_image.tick_accessed_last;
    std::string out = "Unresolvable image overlap with equal memory address:\n";
    out += "=== OLD IMAGE (cached) ===\n";
    AppendImageLines(out, old);
    out += fmt::format("  Last accessed:  tick {}\n", old_image.tick_accessed_last);
    // The same strict comparison as in ResolveOverlap: an age of 32 prints false, 33 prints true.
    out += fmt::format("  Safe to delete: {}\n", age > SafeToDeleteAge);
    out += fmt::format("  isPow2:         {}\n", u32{old.properties.is_pow2});
    out += fmt::format("  Alt tile:       {}\n", old.alt_tile);
    out += "\n=== NEW IMAGE (requested) ===\n";
    AppendImageLines(out, info);
    out += fmt::format("  isPow2:         {}\n", u32{info.properties.is_pow2});
    out += fmt::format("  Alt tile:       {}\n", info.alt_tile);
    // One level, one layer, one sample and no pitch padding: 1920x1080x1 at 32 bits gives 8294400
    // bytes. Levels, layers or padding therefore show up as a ratio above 1. The first factor is
    // widened so that the product is computed in 64 bits.
    const u64 expected = u64{info.width} * info.height * info.depth * info.num_bits / 8;
    // A zero divisor gives the ratio 0.0 instead of a division by zero, and the percentage derived
    // from it below then reads -100%.
    const double ratio_expected =
        expected ? static_cast<double>(info.guest_size) / static_cast<double>(expected) : 0.0;
    const double ratio_old =
        old.guest_size ? static_cast<double>(info.guest_size) / old.guest_size : 0.0;
    const double old_ratio =
        expected ? static_cast<double>(old.guest_size) / static_cast<double>(expected) : 0.0;
    out += "\n=== COMPARISON ===\n";
    out += fmt::format("  Same format:           {}\n", old.pixel_format == info.pixel_format);
    out += fmt::format("  Same type:             {}\n", old.type == info.type);
    out += fmt::format("  Same tile mode:        {}\n", old.tile_mode == info.tile_mode);
    out += fmt::format("  Same block size:       {}\n", old.num_bits == info.num_bits);
    out += fmt::format("  Same BlockDim:         {}\n", SameBlockDim(old, info));
    out += fmt::format("  Same pitch:            {}\n", old.pitch == info.pitch);
    out += fmt::format("  Same pow2:             {}\n",
                       old.properties.is_pow2 == info.properties.is_pow2);
    out += fmt::format("  Same alt tile:         {}\n", old.alt_tile == info.alt_tile);
    out += fmt::format("  Old resources <= new:  {} (old: {}x{}, new: {}x{})\n",
                       ExtentOf(old) <= ExtentOf(info), old.levels, old.layers, info.levels,
                       info.layers);
    out += fmt::format("  Old size <= new size:  {}\n", old.guest_size <= info.guest_size);
    out += fmt::format("  Expected size (calc):  {} bytes\n", expected);
    out += fmt::format("  Size ratio (new/expected): {:.2f}x\n", ratio_expected);
    out += fmt::format("  Size ratio (new/old):  {:.2f}x\n", ratio_old);
    // Both sizes are made signed before subtracting, so a cached image smaller than expected
    // prints as a negative difference.
    out += fmt::format("  Old vs expected diff:  {} bytes ({:+.2f}%)\n",
                       static_cast<s64>(old.guest_size) - static_cast<s64>(expected),
                       (old_ratio - 1.0) * 100.0);
    out += fmt::format("  New vs expected diff:  {} bytes ({:+.2f}%)\n",
                       static_cast<s64>(info.guest_size) - static_cast<s64>(expected),
                       (ratio_expected - 1.0) * 100.0);
    out += fmt::format("  Merged image ID:       {}\n", merged.index);
    out += fmt::format("  Binding type:          {}\n", binding);
    out += fmt::format("  Current tick:          {}\n", tick);
    out += fmt::format("  Age (ticks since last access): {}", age);
    return out;
}

} // namespace

// Returns the image to go on with, plus a level and layer that are both -1 unless the request lies
// inside the cached image. An empty id means neither image can serve the request. Returning
// merged_image_id unchanged means the cached image contributed no replacement for it, and that id
// may itself be empty.
std::tuple<Common::SlotId, int, int> TextureCache::ResolveOverlap(const ImageInfo& info,
                                                                  BindingType type,
                                                                  Common::SlotId cache_image_id,
                                                                  Common::SlotId merged_image_id) {
    const u64 tick = runtime.CurrentTick();
    const auto is_old = [&](Common::SlotId id) {
        return tick - slot_images[id].tick_accessed_last > SafeToDeleteAge;
    };
    // A copy, so the comparisons below do not depend on the slot, which several branches free.
    const ImageInfo old = slot_images[cache_image_id].info;

    if (old.guest_address < info.guest_address) {
        // The request may be a level or a layer of the cached image.
        const s32 level = info.MipOf(old);
        // The layer is looked up within the level just found, so it is asked for only when there
        // is one; a negative value means no match.
        const s32 layer = level >= 0 ? info.SliceOf(old, level) : -1;
        if (level >= 0 && layer >= 0) {
            return {cache_image_id, level, layer};
        }
        // A cached image that does not contain the request is dropped only once it is more than 32
        // ticks old. Either way this branch gives an empty id, not the merged one.
        if (is_old(cache_image_id)) {
            FreeImage(cache_image_id);
        }
        return {{}, -1, -1};
    }

    if (old.guest_address > info.guest_address) {
        // The cached image may be a level or a layer of the request.
        const s32 level = old.MipOf(info);
        const s32 layer = level >= 0 ? old.SliceOf(info, level) : -1;
        if (level < 0 || layer < 0) {
            return {merged_image_id, -1, -1};
        }
        Image& old_image = slot_images[cache_image_id];
        // A cached subresource still bound as a target cannot just vanish: it is marked for
        // rebinding before it is freed, and the merged image, if there is one, takes over the
        // target bit and is touched in the LRU list.
        if ((old_image.binding_bits & BoundAsTarget) != 0) {
            old_image.binding_bits |= NeedsRebind;
            if (merged_image_id) {
                Image& merged = slot_images[merged_image_id];
                lru_cache.Touch(merged.lru_id, gc_tick);
                merged.binding_bits |= BoundAsTarget;
            }
            FreeImage(cache_image_id);
            return {merged_image_id, -1, -1};
        }
        // The contents move to the matching place in the merged image, so a cached image found to
        // be level 2, layer 1 of the request lands in level 2, layer 1. The copy has to precede
        // FreeImage because it reads the slot. Without a merged image the cached one stays.
        if (merged_image_id) {
            runtime.CopyMip(slot_images[cache_image_id], slot_images[merged_image_id],
                            static_cast<u32>(level), static_cast<u32>(layer));
            FreeImage(cache_image_id);
        }
        return {merged_image_id, -1, -1};
    }

    // The same address.
    if (!SameBlockDim(info, old) ||
        info.num_bits * info.num_samples != old.num_bits * old.num_samples) {
        if (is_old(cache_image_id)) {
            FreeImage(cache_image_id);
        }
        return {merged_image_id, -1, -1};
    }
    // Gives an id whenever either image is depth, so the checks below deal with colour pairs
    // alone. The id may be the cached image itself or its replacement.
    if (const Common::SlotId depth_id = ResolveDepthOverlap(info, type, cache_image_id)) {
        return {depth_id, -1, -1};
    }
    // The block dimensions already match, so one texel of the cached image stands for one block of
    // the request. The opposite case, a block-coded image requested as uncompressed, goes on to
    // the size checks.
    if (info.IsBlockCoded() && !old.IsBlockCoded()) {
        return {ExpandImage(info, cache_image_id), -1, -1};
    }
    // Prefers the merged image over the cached one and tests the format of whichever it picked. An
    // incompatible format gives an empty id.
    const auto compatible_return = [&]() -> std::tuple<Common::SlotId, int, int> {
        const Common::SlotId target = merged_image_id ? merged_image_id : cache_image_id;
        if (IsVulkanFormatCompatible(slot_images[target].info.pixel_format, info.pixel_format)) {
            return {target, -1, -1};
        }
        return {{}, -1, -1};
    };
    if (old.guest_size == info.guest_size) {
        if (info.type == AmdGpu::ImageType::Color3D || old.type == AmdGpu::ImageType::Color3D) {
            return {ExpandImage(info, cache_image_id), -1, -1};
        }
        return compatible_return();
    }
    // The guest sizes differ from here on. Two single-level, single-layer images that agree in
    // layout and differ in the pow2 property are still accepted as the same surface.
    if (info.properties.is_pow2 != old.properties.is_pow2 && info.tile_mode == old.tile_mode &&
        info.width == old.width && info.height == old.height && info.depth == old.depth &&
        info.pitch == old.pitch && info.levels == 1 && info.layers == 1 && old.levels == 1 &&
        old.layers == 1) {
        return compatible_return();
    }
    if (info.pixel_format == old.pixel_format && old.guest_size < info.guest_size) {
        // The request extends the cached image, for example from 1 level to 5, so a larger image
        // is built and the old contents are copied into it.
        if (info.type == old.type && ExtentOf(old) < ExtentOf(info)) {
            return {ExpandImage(info, cache_image_id), -1, -1};
        }
        if (info.tile_mode != old.tile_mode) {
            if (is_old(cache_image_id)) {
                FreeImage(cache_image_id);
            }
            return {merged_image_id, -1, -1};
        }
        // Left here are images of one format and tile mode where the cached one is smaller and
        // added levels or layers of the same type do not account for it.
        LOG_ERROR(Render_Vulkan, "{}",
                  UnresolvableOverlapReport(slot_images[cache_image_id], info, merged_image_id,
                                            static_cast<u32>(type), tick));
        UNREACHABLE_MSG("Encountered unresolvable image overlap with equal memory address.");
    }
    // Reached when the formats differ or the cached image is the larger one; format compatibility
    // then decides.
    return compatible_return();
}

// Gives an empty id when neither image is depth, the cached id when that image can serve the
// binding, and otherwise the id of a new image holding its contents.
Common::SlotId TextureCache::ResolveDepthOverlap(const ImageInfo& info, BindingType type,
                                                 Common::SlotId cache_image_id) {
    const ImageInfo old = slot_images[cache_image_id].info;
    const bool old_depth = old.properties.is_depth != 0;
    const bool new_depth = info.properties.is_depth != 0;
    if (!old_depth && !new_depth) {
        return {};
    }
    const bool less = ExtentOf(old) < ExtentOf(info);
    bool recreate = less;
    switch (type) {
    case BindingType::Texture:
        // Sampling a cached depth image through a colour description keeps it; a depth request
        // over a colour image replaces it.
        recreate = less || (new_depth && !old_depth);
        break;
    case BindingType::Storage:
        recreate = less || old_depth;
        break;
    case BindingType::RenderTarget:
        // With a depth request ruled out, the early return above leaves only a cached depth image,
        // so a render target ends in a replacement here.
        ASSERT(!new_depth);
        recreate = less || old_depth;
        break;
    case BindingType::DepthTarget:
        // ResolveOverlap has already matched bits times samples, so for its calls num_bits differs
        // only together with the sample count, as with 32 bits at 1 sample against 16 bits at 2.
        recreate = less || !old_depth ||
                   info.properties.has_stencil != old.properties.has_stencil ||
                   info.num_bits != old.num_bits;
        break;
    default:
        break;
    }
    if (!recreate) {
        return cache_image_id;
    }
    ImageInfo new_info = info;
    // Takes one of the two extents whole, the greater in SubresourceExtent's own order; levels and
    // layers are not maximised separately.
    const SubresourceExtent extent = std::max(ExtentOf(info), ExtentOf(old));
    new_info.levels = extent.levels;
    new_info.layers = extent.layers;
    // Has to follow the new levels and layers and precede CreateImage, which receives the finished
    // description.
    new_info.UpdateSize();
    const Common::SlotId new_id = CreateImage(new_info);
    Image& new_image = slot_images[new_id];
    // The contents come from the copy below, so the new image must not count as dirty, or a later
    // refresh could replace them with guest memory.
    new_image.flags &= ~Vulkan::ImageDirtyFlags;
    new_image.usage_bits = slot_images[cache_image_id].usage_bits;
    new_image.info.htile_clear_mask = 0;
    runtime.CopyColorAndDepth(slot_images[cache_image_id], slot_images[new_id]);
    FreeImage(cache_image_id);
    return new_id;
}

// Replaces an image by one built from the request alone. The copy follows the refresh, so where
// both write, the old image's contents remain.
Common::SlotId TextureCache::ExpandImage(const ImageInfo& info, Common::SlotId image_id) {
    const Common::SlotId new_id = CreateImage(info);
    RefreshImage(slot_images[new_id]);
    runtime.CopyImage(slot_images[image_id], slot_images[new_id]);
    Image& old_image = slot_images[image_id];
    // Must be set before FreeImage, while the slot still belongs to the old image.
    if ((old_image.binding_bits & Bound) != 0) {
        old_image.binding_bits |= NeedsRebind;
    }
    FreeImage(image_id);
    TrackImage(new_id);
    return new_id;
}

} // namespace VideoCore
