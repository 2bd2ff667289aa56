/*
 * Places Vulkan buffers and images in device memory, giving each allocation a memory object of its
 * own. A request picks a memory type, is counted against that type's heap, and only then reaches
 * the driver; a failure at any later step undoes the earlier ones. Creating a buffer or image
 * wraps this path with object creation and binding, and destruction runs it backwards. Two locks
 * guard the shared state: one inside the heap budget for the counters, one in the allocator for
 * mapping. Flush and Invalidate widen their range to whole atoms and skip coherent memory.
 */
#include "video_core/renderer_vulkan/vk_memory_allocator.h"

#include <bit>
#include <limits>
#include <type_traits>

namespace Vulkan {

namespace {

// std::popcount accepts only unsigned integers, hence the cast to the C mask type.
int FlagCount(vk::MemoryPropertyFlags flags) {
    return std::popcount(static_cast<VkMemoryPropertyFlags>(flags));
}

// Uses division rather than a bit mask, so the alignment need not be a power of two, but it must
// not be zero. AlignDown(200, 64) is 3 * 64 = 192.
vk::DeviceSize AlignDown(vk::DeviceSize value, vk::DeviceSize alignment) {
    return value / alignment * alignment;
}

} // namespace

// Scores every usable type in one pass. Say types 1 and 2 are allowed, host-visible is required
// and host-cached preferred. Type 1 (visible, coherent) misses one flag and has one extra; type 2
// (visible, coherent, cached) misses none and has one extra, so type 2 wins. Returns nullopt when
// no allowed type has all the required flags.
std::optional<u32> FindMemoryType(const vk::PhysicalDeviceMemoryProperties& properties,
                                  u32 type_bits, vk::MemoryPropertyFlags required,
                                  vk::MemoryPropertyFlags preferred) {
    std::optional<u32> best;
    int best_missing = std::numeric_limits<int>::max();
    int best_extra = std::numeric_limits<int>::max();
    for (u32 index = 0; index < properties.memoryTypeCount && index < VK_MAX_MEMORY_TYPES;
         ++index) {
        if ((type_bits & (1u << index)) == 0) {
            continue;
        }
        const vk::MemoryPropertyFlags flags = properties.memoryTypes[index].propertyFlags;
        if ((flags & required) != required) {
            continue;
        }
        const int missing = FlagCount(preferred & ~flags);
        const int extra = FlagCount(flags & ~(required | preferred));
        // Missing flags decide first and extras only break a tie. Both comparisons are strict, so
        // of two equal types the earlier index stays.
        if (missing < best_missing || (missing == best_missing && extra < best_extra)) {
            best = index;
            best_missing = missing;
            best_extra = extra;
        }
    }
    return best;
}

HeapBudget::HeapBudget(const vk::PhysicalDeviceMemoryProperties& properties)
    : heap_count{std::min<u32>(properties.memoryHeapCount, VK_MAX_MEMORY_HEAPS)} {
    for (u32 heap = 0; heap < heap_count; ++heap) {
        const vk::DeviceSize size = properties.memoryHeaps[heap].size;
        // Dividing before multiplying cannot overflow, at the cost of a few bytes of rounding: a
        // size of 1003 gives 200 * 4 = 800.
        budgets[heap] = size / 5 * 4;
    }
}

// Check and count happen under one lock, so two threads cannot both take the last free part of a
// budget. A true result must later be matched by a Release of the same heap and size.
bool HeapBudget::Reserve(u32 heap, vk::DeviceSize size, bool within_budget) {
    std::scoped_lock lock{mutex};
    if (heap >= heap_count) {
        return false;
    }
    // The first test keeps `budgets[heap] - size` from wrapping below zero, and subtracting
    // instead of adding avoids overflow in the sum. With a budget of 800 and 700 in use, 100 is
    // accepted (700 > 700 is false) and 101 is refused (700 > 699).
    if (within_budget && (size > budgets[heap] || usage[heap] > budgets[heap] - size)) {
        return false;
    }
    // Requests that ignore the budget are counted too, so usage may exceed it. Requests that
    // respect it are then refused until enough has been released.
    usage[heap] += size;
    return true;
}

void HeapBudget::Release(u32 heap, vk::DeviceSize size) {
    std::scoped_lock lock{mutex};
    if (heap < heap_count) {
        // Clamped so that the unsigned counter stops at zero instead of wrapping to a huge value,
        // which would block every later request within the budget.
        usage[heap] -= std::min(size, usage[heap]);
    }
}

// A snapshot: other threads may change the figure once the lock is released. Use Reserve, not a
// comparison of Usage and Budget, to decide whether something fits.
vk::DeviceSize HeapBudget::Usage(u32 heap) const {
    std::scoped_lock lock{mutex};
    return heap < heap_count ? usage[heap] : 0;
}

vk::DeviceSize HeapBudget::Budget(u32 heap) const {
    std::scoped_lock lock{mutex};
    return heap < heap_count ? budgets[heap] : 0;
}

MemoryAllocator::MemoryAllocator(vk::Device device_,
                                 const vk::PhysicalDeviceMemoryProperties& properties,
                                 vk::DeviceSize non_coherent_atom_size_,
                                 bool buffer_device_address_)
    : device{device_}, memory_properties{properties},
      non_coherent_atom_size{std::max<vk::DeviceSize>(non_coherent_atom_size_, 1)},
      buffer_device_address{buffer_device_address_}, budget{properties} {}

// The allocator keeps no list of what it handed out, so callers have to free each allocation
// before this point.
MemoryAllocator::~MemoryAllocator() = default;

// The output is null on every failure path. A null memory type gives ErrorFeatureNotPresent, while
// a budget refusal gives ErrorOutOfDeviceMemory before the driver is asked, so callers can tell
// the two apart.
vk::Result MemoryAllocator::Allocate(const vk::MemoryRequirements& requirements,
                                     const AllocationCreateInfo& info, bool dedicated,
                                     vk::Buffer dedicated_buffer, vk::Image dedicated_image,
                                     bool device_address, Allocation** allocation) {
    *allocation = nullptr;
    vk::MemoryPropertyFlags required = info.required;
    // Only host-visible memory can be mapped, so the flag joins the requirements here; otherwise a
    // type could be chosen on which the Map call below must fail.
    if (info.mapped) {
        required |= vk::MemoryPropertyFlagBits::eHostVisible;
    }
    const std::optional<u32> type =
        FindMemoryType(memory_properties, requirements.memoryTypeBits, required, info.preferred);
    if (!type) {
        return vk::Result::eErrorFeatureNotPresent;
    }
    const u32 heap = memory_properties.memoryTypes[*type].heapIndex;
    if (!budget.Reserve(heap, requirements.size, info.within_budget)) {
        return vk::Result::eErrorOutOfDeviceMemory;
    }

    // The chain starts with all three records linked, and those that do not apply are unlinked.
    // The address flag stays only if the caller wants a device address and the allocator was built
    // with that feature on.
    vk::StructureChain<vk::MemoryAllocateInfo, vk::MemoryDedicatedAllocateInfo,
                       vk::MemoryAllocateFlagsInfo>
        chain{
            vk::MemoryAllocateInfo{requirements.size, *type},
            vk::MemoryDedicatedAllocateInfo{dedicated_image, dedicated_buffer},
            vk::MemoryAllocateFlagsInfo{vk::MemoryAllocateFlagBits::eDeviceAddress},
        };
    if (!dedicated) {
        chain.unlink<vk::MemoryDedicatedAllocateInfo>();
    }
    if (!(device_address && buffer_device_address)) {
        chain.unlink<vk::MemoryAllocateFlagsInfo>();
    }
    vk::DeviceMemory memory;
    const vk::Result result =
        device.allocateMemory(&chain.get<vk::MemoryAllocateInfo>(), nullptr, &memory);
    if (result != vk::Result::eSuccess) {
        // The reservation was made before the driver call, so it has to be returned here or the
        // heap would look fuller than it is.
        budget.Release(heap, requirements.size);
        return result;
    }

    auto* const made = new Allocation{
        .memory = memory,
        .size = requirements.size,
        .memory_type = *type,
        .heap = heap,
        .property_flags = memory_properties.memoryTypes[*type].propertyFlags,
    };
    if (info.mapped) {
        void* data = nullptr;
        const vk::Result map_result = Map(made, &data);
        if (map_result != vk::Result::eSuccess) {
            // Free gives back the memory, the reservation and the record together, so a failed
            // mapping leaves nothing behind.
            Free(made);
            return map_result;
        }
    }
    *allocation = made;
    return vk::Result::eSuccess;
}

vk::Result MemoryAllocator::CreateBuffer(const vk::BufferCreateInfo& create_info,
                                         const AllocationCreateInfo& info, vk::Buffer* buffer,
                                         Allocation** allocation) {
    *buffer = nullptr;
    *allocation = nullptr;
    // Kept in a local until memory is bound, so the caller's handle stays null if any step fails.
    vk::Buffer made;
    const vk::Result result = device.createBuffer(&create_info, nullptr, &made);
    if (result != vk::Result::eSuccess) {
        return result;
    }
    const auto requirements =
        device.getBufferMemoryRequirements2<vk::MemoryRequirements2,
                                            vk::MemoryDedicatedRequirements>(
            vk::BufferMemoryRequirementsInfo2{made});
    // A buffer whose address is queried needs memory allocated with the device address flag, so
    // the usage bit is carried over to the allocation.
    const bool device_address =
        static_cast<bool>(create_info.usage & vk::BufferUsageFlagBits::eShaderDeviceAddress);
    return AllocateAndBind(made, vk::Image{}, requirements, info, device_address, buffer,
                           allocation);
}

vk::Result MemoryAllocator::CreateImage(const vk::ImageCreateInfo& create_info,
                                        const AllocationCreateInfo& info, vk::Image* image,
                                        Allocation** allocation) {
    *image = nullptr;
    *allocation = nullptr;
    vk::Image made;
    const vk::Result result = device.createImage(&create_info, nullptr, &made);
    if (result != vk::Result::eSuccess) {
        return result;
    }
    const auto requirements =
        device.getImageMemoryRequirements2<vk::MemoryRequirements2,
                                           vk::MemoryDedicatedRequirements>(
            vk::ImageMemoryRequirementsInfo2{made});
    return AllocateAndBind(vk::Buffer{}, made, requirements, info, false, image, allocation);
}

// Handle is the type of the caller's output. Exactly one of `buffer` and `image` must be non-null,
// and it has to match Handle, since the non-null buffer selects the bind call and the cleanup.
template <typename Handle>
vk::Result MemoryAllocator::AllocateAndBind(vk::Buffer buffer, vk::Image image,
                                            const MemoryRequirementsChain& requirements,
                                            const AllocationCreateInfo& info, bool device_address,
                                            Handle* object, Allocation** allocation) {
    const auto& dedicated = requirements.get<vk::MemoryDedicatedRequirements>();
    const bool own_memory = info.dedicated || dedicated.prefersDedicatedAllocation ||
                            dedicated.requiresDedicatedAllocation;
    Allocation* memory = nullptr;
    // The handles are passed on only for a dedicated allocation; otherwise both are null.
    vk::Result result =
        Allocate(requirements.get<vk::MemoryRequirements2>().memoryRequirements, info, own_memory,
                 own_memory ? buffer : vk::Buffer{}, own_memory ? image : vk::Image{},
                 device_address, &memory);
    if (result == vk::Result::eSuccess) {
        result = buffer ? device.bindBufferMemory(buffer, memory->memory, 0)
                        : device.bindImageMemory(image, memory->memory, 0);
    }
    // Covers failed allocation and failed binding alike. After a failed allocation `memory` is
    // still null, which Free ignores, so only the buffer or image is destroyed.
    if (result != vk::Result::eSuccess) {
        if (buffer) {
            DestroyBuffer(buffer, memory);
        } else {
            DestroyImage(image, memory);
        }
        return result;
    }
    // Chosen at compile time, because assigning a vk::Buffer to a vk::Image output, or the
    // reverse, would not compile.
    if constexpr (std::is_same_v<Handle, vk::Buffer>) {
        *object = buffer;
    } else {
        *object = image;
    }
    *allocation = memory;
    return vk::Result::eSuccess;
}

// The buffer goes before the memory it is bound to. Either argument may be null, and the device
// must have finished using the buffer.
void MemoryAllocator::DestroyBuffer(vk::Buffer buffer, Allocation* allocation) {
    if (buffer) {
        device.destroyBuffer(buffer);
    }
    Free(allocation);
}

void MemoryAllocator::DestroyImage(vk::Image image, Allocation* allocation) {
    if (image) {
        device.destroyImage(image);
    }
    Free(allocation);
}

// Takes no lock on the allocation itself, so no other thread may still be mapping, flushing or
// using it. The pointer is dangling afterwards.
void MemoryAllocator::Free(Allocation* allocation) {
    if (allocation == nullptr) {
        return;
    }
    // Freeing a memory object unmaps it.
    device.freeMemory(allocation->memory);
    // Done after the driver has released the memory, so the budget does not offer space that is
    // still taken, and before the delete, since it reads the record.
    budget.Release(allocation->heap, allocation->size);
    delete allocation;
}

vk::Result MemoryAllocator::Map(Allocation* allocation, void** data) {
    // Vulkan forbids mapping a memory object that is already mapped. The lock lets one of two
    // simultaneous first callers map it, and the other then finds the stored pointer.
    std::scoped_lock lock{map_mutex};
    if (allocation->mapped_data == nullptr) {
        if (!(allocation->property_flags & vk::MemoryPropertyFlagBits::eHostVisible)) {
            *data = nullptr;
            return vk::Result::eErrorMemoryMapFailed;
        }
        const vk::Result result = device.mapMemory(allocation->memory, 0, VK_WHOLE_SIZE, {},
                                                   &allocation->mapped_data);
        if (result != vk::Result::eSuccess) {
            // Left null so that a later call tries again instead of returning a bad pointer.
            allocation->mapped_data = nullptr;
            *data = nullptr;
            return result;
        }
    }
    *data = allocation->mapped_data;
    return vk::Result::eSuccess;
}

// With an allocation of 1000 and atoms of 64, offset 100 and size 50 start at 64, end at 150
// rounded up to 192, and give a length of 128. Offset 900 and size 100 round up to 1024, past the
// end, and give VK_WHOLE_SIZE from 896.
std::optional<AtomRange> AtomAlignedRange(vk::DeviceSize allocation_size, vk::DeviceSize atom,
                                          vk::DeviceSize offset, vk::DeviceSize size) {
    if (size == 0 || offset >= allocation_size) {
        return std::nullopt;
    }
    const vk::DeviceSize begin = AlignDown(offset, atom);
    // Compares with the space left instead of adding first, so a size of VK_WHOLE_SIZE is cut to
    // the end of the allocation and does not overflow.
    const vk::DeviceSize end = size >= allocation_size - offset ? allocation_size : offset + size;
    const vk::DeviceSize aligned_end = AlignDown(end + atom - 1, atom);
    // An atom that passes the end of the memory object: the whole rest is taken.
    const vk::DeviceSize length = aligned_end >= allocation_size ? VK_WHOLE_SIZE : aligned_end - begin;
    return AtomRange{begin, length};
}

// An empty result means there is nothing to do, not an error: the memory is coherent, or the range
// is empty or starts past the end. Flush and Invalidate turn it into success.
std::optional<vk::MappedMemoryRange> MemoryAllocator::MappedRange(const Allocation* allocation,
                                                                  vk::DeviceSize offset,
                                                                  vk::DeviceSize size) const {
    if (allocation->property_flags & vk::MemoryPropertyFlagBits::eHostCoherent) {
        return std::nullopt;
    }
    const std::optional<AtomRange> range =
        AtomAlignedRange(allocation->size, non_coherent_atom_size, offset, size);
    if (!range) {
        return std::nullopt;
    }
    return vk::MappedMemoryRange{allocation->memory, range->offset, range->size};
}

// The allocation has to be mapped, as Vulkan requires for the flushed range. Call it after the
// host writes and before submitting work that reads them.
vk::Result MemoryAllocator::Flush(const Allocation* allocation, vk::DeviceSize offset,
                                  vk::DeviceSize size) const {
    const std::optional<vk::MappedMemoryRange> range = MappedRange(allocation, offset, size);
    return range ? device.flushMappedMemoryRanges(1, &*range) : vk::Result::eSuccess;
}

// Call it once the device's writes are finished, for example after waiting on a fence, and before
// the host reads through the mapped pointer.
vk::Result MemoryAllocator::Invalidate(const Allocation* allocation, vk::DeviceSize offset,
                                       vk::DeviceSize size) const {
    const std::optional<vk::MappedMemoryRange> range = MappedRange(allocation, offset, size);
    return range ? device.invalidateMappedMemoryRanges(1, &*range) : vk::Result::eSuccess;
}

} // namespace Vulkan
