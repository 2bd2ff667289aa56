/*
 * Finds memory types for arena memory and uploads page-table entries: runs of pages become packed
 * 64-bit addresses in staging memory, which one recorded copy command scatters to their slots.
 */
#include "video_core/buffer_cache/arena_backend.h"

#include <cstring>

#include <boost/container/small_vector.hpp>

#include "video_core/renderer_vulkan/vk_runtime.h"

namespace VideoCore {

std::optional<u32> FindMemoryType(const vk::PhysicalDeviceMemoryProperties& properties,
                                  vk::MemoryPropertyFlags wanted, u32 type_bits) {
    for (u32 i = 0; i < properties.memoryTypeCount; ++i) {
        // Bit i of the mask stands for memory type i. Extra property flags do not matter: with
        // mask 0b1010 and only type 3 holding the wanted flags, the result is 3.
        if ((type_bits & (1u << i)) != 0 &&
            (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return i;
        }
    }
    return std::nullopt;
}

void WritePageTable(Vulkan::Runtime& runtime, Buffer& page_table, u32 page_bits,
                    std::span<const PageTableRun> runs) {
    u64 entries = 0;
    for (const PageTableRun& run : runs) {
        entries += run.end - run.first;
    }
    if (entries == 0) {
        return;
    }
    const Vulkan::StagingBufferRef staging =
        runtime.Staging().Request(entries * sizeof(u64), MemoryType::HostUncached);
    boost::container::small_vector<vk::BufferCopy, 4> copies;
    u64 running = 0;
    for (const PageTableRun& run : runs) {
        const u64 count = run.end - run.first;
        for (u64 k = 0; k < count; ++k) {
            // With page_bits 16, a run [10, 13) at 0x10000 gives 0x10000, 0x20000 and 0x30000,
            // copied to byte 80 of the table.
            const u64 entry = run.device_address + (k << page_bits);
            std::memcpy(staging.mapped_data + (running + k) * sizeof(u64), &entry, sizeof(u64));
        }
        copies.push_back(vk::BufferCopy{staging.offset + running * sizeof(u64),
                                        run.first * sizeof(u64), count * sizeof(u64)});
        running += count;
    }
    // The entries must be flushed before the device reads them; Flush belongs to Buffer, not to
    // the staging interface, hence the cast.
    if (auto* buffer = dynamic_cast<Buffer*>(staging.buffer)) {
        buffer->Flush(staging.offset, entries * sizeof(u64));
    }
    runtime.CopyBuffer(*staging.buffer, page_table, std::span{copies.data(), copies.size()});
}

} // namespace VideoCore
