#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace Common {

// An allocator that keeps, per thread and element type, the largest block
// given back to it, and hands that block out again to a request it can hold.
// Made for large lists that are built and dropped over and over, one per
// shader translation: the heap gives a large block fresh pages every time, and
// the first touch of each page costs about as much as the work done in it.
// Stateless: any two allocators of a type are interchangeable.
template <typename T>
class RecyclingAllocator {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                  "Over-aligned elements need an aligned operator new");

public:
    using value_type = T;
    using is_always_equal = std::true_type;

    RecyclingAllocator() noexcept = default;
    template <typename U>
    RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}

    [[nodiscard]] T* allocate(std::size_t count) {
        Slot& slot = KeptBlock();
        if (slot.memory && slot.count >= count) {
            slot.count = 0;
            return static_cast<T*>(std::exchange(slot.memory, nullptr));
        }
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length{};
        }
        return static_cast<T*>(::operator new(count * sizeof(T)));
    }

    // `count` is what the container asked for, which may be less than the
    // block holds: the kept size errs on the small side, never past the end.
    void deallocate(T* memory, std::size_t count) noexcept {
        Slot& slot = KeptBlock();
        if (slot.memory && slot.count >= count) {
            ::operator delete(memory);
            return;
        }
        ::operator delete(slot.memory);
        slot.memory = memory;
        slot.count = count;
    }

    friend bool operator==(const RecyclingAllocator&, const RecyclingAllocator&) noexcept {
        return true;
    }

private:
    struct Slot {
        Slot() = default;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() {
            ::operator delete(memory);
        }

        void* memory{};
        std::size_t count{};
    };

    static Slot& KeptBlock() {
        thread_local Slot slot;
        return slot;
    }
};

} // namespace Common
