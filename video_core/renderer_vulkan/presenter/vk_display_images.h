#pragma once

#include <optional>

#include "core/libraries/videoout/display_services.h"
#include "video_core/renderer_vulkan/presenter/vk_presenter.h"
#include "video_core/texture_cache/image_runtime.h"

namespace VideoCore {
class TextureCache;
}

namespace Vulkan {

// The texture cache's display-buffer images, as the VideoOut driver registers
// them and the presenter prepares frames from them.
class TextureCacheDisplayImages final : public DisplayImages,
                                        public Libraries::VideoOut::DisplayBufferCache {
public:
    explicit TextureCacheDisplayImages(VideoCore::TextureCache& texture_cache_)
        : texture_cache{texture_cache_} {}

    void RegisterDisplayBuffer(const Libraries::VideoOut::BufferAttributeGroup& group,
                               u64 address) override;

    ImageId FindImage(const Libraries::VideoOut::BufferAttributeGroup& group,
                      u64 address) override;
    std::mutex& Mutex() override;
    void TrackImage(ImageId id) override;
    void TouchImage(ImageId id) override;
    void RefreshImage(ImageId id) override;
    vk::ImageView FindView(ImageId id, vk::Format format) override;
    // Valid until the next call: the cache's images may move when it grows.
    RuntimeImage& Image(ImageId id) override;

private:
    VideoCore::TextureCache& texture_cache;
    std::optional<VideoCore::RuntimeImageAdapter> adapter;
};

} // namespace Vulkan
