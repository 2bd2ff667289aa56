/*
 * Gives the GPU tests memory that host and device both reach, plus two helpers for timeline
 * semaphores. Host bytes go in through a flush and device results come back through an invalidate,
 * so the same code works on coherent and non-coherent memory. TestGpuBuffer puts such a buffer
 * behind the runtime's buffer interface, and the Vulkan results checked here show up as test
 * failures.
 */
#pragma once

#include <cstring>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"

namespace VulkanTest {

// A host-mapped buffer for results read back from the device.
class MappedBuffer {
public:
    MappedBuffer(const Vulkan::Instance& instance_, vk::DeviceSize size_,
                 vk::BufferUsageFlags usage = vk::BufferUsageFlagBits::eTransferSrc |
                                              vk::BufferUsageFlagBits::eTransferDst)
        : instance{instance_}, size{size_} {
        const vk::BufferCreateInfo info{{}, size, usage};
        Vulkan::AllocationCreateInfo alloc{};
        // Coherence is only preferred, so Write has to flush and Read has to invalidate.
        alloc.required = vk::MemoryPropertyFlagBits::eHostVisible;
        alloc.preferred = vk::MemoryPropertyFlagBits::eHostCoherent;
        alloc.mapped = true;
        EXPECT_EQ(instance.GetAllocator()->CreateBuffer(info, alloc, &buffer, &allocation),
                  vk::Result::eSuccess);
    }
    ~MappedBuffer() {
        instance.GetAllocator()->DestroyBuffer(buffer, allocation);
    }
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;

    [[nodiscard]] vk::Buffer Handle() const {
        return buffer;
    }

    [[nodiscard]] std::vector<u32> Words() {
        return Read<u32>();
    }
    [[nodiscard]] std::vector<u8> Bytes() {
        return Read<u8>();
    }

    // Nothing checks the bounds: offset plus bytes.size() must stay within size. The device must
    // not be using the range while the host copies into it.
    void Write(std::span<const u8> bytes, vk::DeviceSize offset = 0) {
        std::memcpy(static_cast<u8*>(allocation->mapped_data) + offset, bytes.data(), bytes.size());
        EXPECT_EQ(instance.GetAllocator()->Flush(allocation, offset, bytes.size()),
                  vk::Result::eSuccess);
    }

private:
    template <typename T>
    std::vector<T> Read() {
        // Without this the host could read stale cached bytes from non-coherent memory. The
        // device's writes must have finished by now.
        EXPECT_EQ(instance.GetAllocator()->Invalidate(allocation, 0, size), vk::Result::eSuccess);
        // The division drops a partial tail: 10 bytes read as u32 give 2 values, and the copy
        // takes 8 bytes.
        std::vector<T> values(size / sizeof(T));
        std::memcpy(values.data(), allocation->mapped_data, values.size() * sizeof(T));
        return values;
    }

    // Held by reference, and its allocator frees the buffer in the destructor, so the instance
    // must outlive this object.
    const Vulkan::Instance& instance;
    vk::DeviceSize size;
    vk::Buffer buffer{};
    Vulkan::Allocation* allocation = nullptr;
};

// A mapped buffer as the runtime sees GPU buffers.
class TestGpuBuffer : public Vulkan::GpuBuffer {
public:
    TestGpuBuffer(const Vulkan::Instance& instance, vk::DeviceSize size_)
        : memory{instance, size_}, size{size_} {}

    vk::Buffer Handle() const noexcept override {
        return memory.Handle();
    }
    u64 SizeBytes() const noexcept override {
        return size;
    }
    u8* MappedData() const noexcept override {
        // The runtime sees an unmapped buffer although the memory is mapped; tests reach the
        // contents through Memory().
        return nullptr;
    }
    MappedBuffer& Memory() {
        return memory;
    }

private:
    MappedBuffer memory;
    u64 size;
};

// The device's counter of a timeline semaphore.
[[nodiscard]] inline u64 CounterValue(const Vulkan::Instance& instance, vk::Semaphore semaphore) {
    auto [result, value] = instance.GetDevice().getSemaphoreCounterValue(semaphore);
    EXPECT_EQ(result, vk::Result::eSuccess);
    return value;
}

// Signals a timeline from the host, as a finished submission would.
inline void HostSignal(const Vulkan::Instance& instance, vk::Semaphore semaphore, u64 value) {
    // Vulkan requires the value to be greater than the counter's current one.
    EXPECT_EQ(instance.GetDevice().signalSemaphore({semaphore, value}), vk::Result::eSuccess);
}

} // namespace VulkanTest
