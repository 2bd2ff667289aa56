#pragma once

#include <functional>
#include <optional>
#include <span>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {

class Buffer;

// What the buffer cache uses of the texture cache and its tile manager, so
// that the two caches, which call each other, meet through a narrow seam.
class BufferCacheImages {
public:
    // Surface-metadata kinds: "CMask" 0, "FMask" 1, "HTile" 2.
    enum class MetadataKind : u32 { CMask = 0, FMask = 1, HTile = 2 };

    // One mip level as the guest lays it out, from the image's guest address.
    struct Level {
        u64 offset;
        u64 size;
        u32 pitch;
        u32 height;
    };
    // What filling a buffer from an image needs.
    struct ImageLayout {
        u64 guest_addr;
        u32 width;
        u32 height;
        u32 depth;
        u32 layers;
        vk::ImageAspectFlags aspect_mask;
        std::span<const Level> levels;
    };

    virtual ~BufferCacheImages() = default;

    // The kind of the metadata surface registered at exactly `guest_addr`.
    [[nodiscard]] virtual std::optional<MetadataKind> FindMetadata(u64 guest_addr) = 0;
    // An image over the range found with the texel-buffer rule; an opaque id,
    // nothing when there is none.
    [[nodiscard]] virtual std::optional<u32> FindImageFromRange(u64 guest_addr, u64 size) = 0;
    virtual void TouchImage(u32 image) = 0;
    [[nodiscard]] virtual ImageLayout Layout(u32 image) = 0;
    // Writes the image's levels into `buffer` from `offset` in the guest layout.
    virtual void TileImage(u32 image, std::span<const vk::BufferImageCopy> copies, Buffer& buffer,
                           u64 offset) = 0;
};

// Queues work to run, in order, on the command-processor thread; the poster
// waits for it itself. The command processor provides it; tests use a
// worker thread.
class CommandPoster {
public:
    virtual ~CommandPoster() = default;
    virtual void Post(std::function<void()> work) = 0;
};

} // namespace VideoCore
