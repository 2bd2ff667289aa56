#pragma once

#include <array>
#include <mutex>
#include <optional>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// Where and how one allocation may be placed.
struct AllocationCreateInfo {
    vk::MemoryPropertyFlags required{};
    vk::MemoryPropertyFlags preferred{};
    // Its own memory object tied to the buffer or image; also taken when the
    // driver prefers or requires it.
    bool dedicated = false;
    // Mapped from creation to release (the type must be host-visible).
    bool mapped = false;
    // Refuse with ErrorOutOfDeviceMemory rather than pass the heap's budget.
    bool within_budget = false;
};

// One piece of device memory. Owned by the allocator that made it; every
// allocation is a whole memory object, so its offset is always 0.
struct Allocation {
    vk::DeviceMemory memory{};
    vk::DeviceSize size = 0;
    u32 memory_type = 0;
    u32 heap = 0;
    vk::MemoryPropertyFlags property_flags{};
    void* mapped_data = nullptr;
};

// The memory type for a request: among the types in `type_bits` that have
// every required flag, the one missing the fewest preferred flags, then the
// one with the fewest flags nobody asked for (a small host-visible device
// heap is kept for those who want it), then the lowest index.
[[nodiscard]] std::optional<u32> FindMemoryType(const vk::PhysicalDeviceMemoryProperties& properties,
                                                u32 type_bits, vk::MemoryPropertyFlags required,
                                                vk::MemoryPropertyFlags preferred);

// The range to flush or invalidate for `size` bytes at `offset` of a memory
// object: whole atoms, or VK_WHOLE_SIZE when the last atom passes the end;
// nothing for an empty range or one past the end.
struct AtomRange {
    vk::DeviceSize offset;
    vk::DeviceSize size;
};
[[nodiscard]] std::optional<AtomRange> AtomAlignedRange(vk::DeviceSize allocation_size,
                                                        vk::DeviceSize atom,
                                                        vk::DeviceSize offset, vk::DeviceSize size);

// Usage and budget of each memory heap. The budget of a heap is four fifths
// of its size: the rest is left to the driver, the system and other programs.
class HeapBudget {
public:
    explicit HeapBudget(const vk::PhysicalDeviceMemoryProperties& properties);

    // Counts `size` against the heap; false, with nothing counted, when the
    // request respects the budget and would pass it.
    [[nodiscard]] bool Reserve(u32 heap, vk::DeviceSize size, bool within_budget);
    void Release(u32 heap, vk::DeviceSize size);

    [[nodiscard]] vk::DeviceSize Usage(u32 heap) const;
    [[nodiscard]] vk::DeviceSize Budget(u32 heap) const;

private:
    mutable std::mutex mutex;
    u32 heap_count;
    std::array<vk::DeviceSize, VK_MAX_MEMORY_HEAPS> budgets{};
    std::array<vk::DeviceSize, VK_MAX_MEMORY_HEAPS> usage{};
};

// The device-memory allocator of the GPU side: one per device, made by the
// instance after the device and destroyed before it. Any thread may call it.
class MemoryAllocator {
public:
    MemoryAllocator(vk::Device device, const vk::PhysicalDeviceMemoryProperties& properties,
                    vk::DeviceSize non_coherent_atom_size, bool buffer_device_address);
    ~MemoryAllocator();
    MemoryAllocator(const MemoryAllocator&) = delete;
    MemoryAllocator& operator=(const MemoryAllocator&) = delete;

    // Memory for a buffer or an image (at most one of them, for a dedicated
    // allocation); not bound.
    [[nodiscard]] vk::Result Allocate(const vk::MemoryRequirements& requirements,
                                      const AllocationCreateInfo& info, bool dedicated,
                                      vk::Buffer dedicated_buffer, vk::Image dedicated_image,
                                      bool device_address, Allocation** allocation);

    // Creates the object, allocates its memory and binds it. On failure
    // nothing is left behind.
    [[nodiscard]] vk::Result CreateBuffer(const vk::BufferCreateInfo& create_info,
                                          const AllocationCreateInfo& info, vk::Buffer* buffer,
                                          Allocation** allocation);
    [[nodiscard]] vk::Result CreateImage(const vk::ImageCreateInfo& create_info,
                                         const AllocationCreateInfo& info, vk::Image* image,
                                         Allocation** allocation);
    void DestroyBuffer(vk::Buffer buffer, Allocation* allocation);
    void DestroyImage(vk::Image image, Allocation* allocation);
    void Free(Allocation* allocation);

    // Maps the allocation on first use; it stays mapped until it is freed.
    [[nodiscard]] vk::Result Map(Allocation* allocation, void** data);

    // Make host writes visible to the device, and device writes to the host.
    // Nothing to do on coherent memory; ranges grow to the device's atom.
    [[nodiscard]] vk::Result Flush(const Allocation* allocation, vk::DeviceSize offset,
                                   vk::DeviceSize size) const;
    [[nodiscard]] vk::Result Invalidate(const Allocation* allocation, vk::DeviceSize offset,
                                        vk::DeviceSize size) const;

    [[nodiscard]] const HeapBudget& GetHeapBudget() const {
        return budget;
    }
    [[nodiscard]] const vk::PhysicalDeviceMemoryProperties& GetMemoryProperties() const {
        return memory_properties;
    }

private:
    using MemoryRequirementsChain =
        vk::StructureChain<vk::MemoryRequirements2, vk::MemoryDedicatedRequirements>;

    // Allocates for the buffer or the image (the other one is null) and binds it.
    template <typename Handle>
    vk::Result AllocateAndBind(vk::Buffer buffer, vk::Image image,
                               const MemoryRequirementsChain& requirements,
                               const AllocationCreateInfo& info, bool device_address,
                               Handle* object, Allocation** allocation);

    [[nodiscard]] std::optional<vk::MappedMemoryRange> MappedRange(const Allocation* allocation,
                                                                   vk::DeviceSize offset,
                                                                   vk::DeviceSize size) const;

    vk::Device device;
    vk::PhysicalDeviceMemoryProperties memory_properties;
    vk::DeviceSize non_coherent_atom_size;
    bool buffer_device_address;
    HeapBudget budget;
    std::mutex map_mutex;
};

} // namespace Vulkan
