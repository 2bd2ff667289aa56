/*
 * Adapts the texture cache to callers that know images only by a plain integer id. FindImage gives
 * out the index of a cache slot, and the other methods rebuild the slot id from it to reach the
 * image again. Only RegisterDisplayBuffer locks the cache mutex here; Mutex() hands that same
 * mutex to callers.
 */
#include "video_core/renderer_vulkan/presenter/vk_display_images.h"

#include <mutex>

#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

using VideoCore::TextureCache;

TextureCache::ImageDesc DisplayBufferDesc(const Libraries::VideoOut::BufferAttributeGroup& group,
                                          u64 address) {
    return TextureCache::ImageDesc{VideoCore::ImageInfo{group, address},
                                   VideoCore::ImageViewInfo{}, TextureCache::BindingType::VideoOut};
}

Common::SlotId SlotOf(DisplayImages::ImageId id) {
    return Common::SlotId{id};
}

} // namespace

void TextureCacheDisplayImages::RegisterDisplayBuffer(
    const Libraries::VideoOut::BufferAttributeGroup& group, u64 address) {
    // Looked up before the lock is taken; only the id is carried over, and the image reference is
    // fetched under the mutex because images may move when the cache grows.
    const DisplayImages::ImageId id = FindImage(group, address);
    // A guest thread: the command-processor thread may use the cache meanwhile.
    std::scoped_lock lock{texture_cache.GetMutex()};
    VideoCore::Image& image = texture_cache.GetImage(SlotOf(id));
    texture_cache.TouchImage(image);
    // OR keeps the flags the image already has.
    image.flags |= VideoCore::DisplayBuffer;
}

DisplayImages::ImageId TextureCacheDisplayImages::FindImage(
    const Libraries::VideoOut::BufferAttributeGroup& group, u64 address) {
    TextureCache::ImageDesc desc = DisplayBufferDesc(group, address);
    return texture_cache.FindImage(desc, false).index;
}

std::mutex& TextureCacheDisplayImages::Mutex() {
    return texture_cache.GetMutex();
}

void TextureCacheDisplayImages::TrackImage(ImageId id) {
    texture_cache.TrackImage(SlotOf(id));
}

void TextureCacheDisplayImages::TouchImage(ImageId id) {
    texture_cache.TouchImage(texture_cache.GetImage(SlotOf(id)));
}

void TextureCacheDisplayImages::RefreshImage(ImageId id) {
    texture_cache.RefreshImage(texture_cache.GetImage(SlotOf(id)));
}

vk::ImageView TextureCacheDisplayImages::FindView(ImageId id, vk::Format format) {
    VideoCore::ImageViewInfo view_info{};
    // The caller's format sets how the view reads the image, whatever format the image was
    // registered with.
    view_info.format = format;
    // Display buffers carry no meaningful alpha.
    view_info.mapping.a = vk::ComponentSwizzle::eOne;
    return texture_cache.GetImage(SlotOf(id)).FindView(view_info, true).image_view;
}

RuntimeImage& TextureCacheDisplayImages::Image(ImageId id) {
    // Replaces the single stored adapter, so references from earlier calls die here and two images
    // can't be held at once.
    adapter.emplace(texture_cache.GetImage(SlotOf(id)));
    return *adapter;
}

} // namespace Vulkan
