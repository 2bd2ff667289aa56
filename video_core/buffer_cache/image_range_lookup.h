#pragma once

#include <optional>

#include "common/slot_vector.h"
#include "common/types.h"

namespace VideoCore {

class Image;

// Fast-clear metadata kinds of a surface.
enum class MetaDataType : u32 {
    CMask = 0,
    FMask = 1,
    HTile = 2,
};

// One metadata surface: its kind and one pending-clear bit per array layer
// (bit = layer modulo 32).
struct MetaDataInfo {
    MetaDataType type;
    u32 clear_mask;
};
static_assert(sizeof(MetaDataInfo) == 8);

// What the buffer cache asks of the texture cache when a buffer range may
// alias an image. Here, beside the buffer cache, because the texture cache
// builds on the buffer cache and not the other way round.
class ImageRangeLookup {
public:
    virtual ~ImageRangeLookup() = default;
    // The image starting at `address`; with `require_gpu_data` only one the
    // GPU wrote and that guest memory has not changed since. Takes the
    // cache's lock.
    virtual Common::SlotId FindImageFromRange(u64 address, u64 size, bool require_gpu_data) = 0;
    // Marks the image used at this collector tick (command-processor thread).
    virtual void TouchImage(const Image& image) = 0;
    virtual Image& GetImage(Common::SlotId id) = 0;
    // The metadata surface at exactly `address`, if any.
    virtual std::optional<MetaDataInfo> FindMetaData(u64 address) const = 0;
};

} // namespace VideoCore
