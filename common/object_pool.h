#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace Common {

// Chunked storage for objects that are created one by one and released all
// at once (IR instructions, blocks, syntax nodes). Objects never move: growing
// the chunk vector moves only chunk records, not their storage. Not
// thread-safe; the owner guards it.
template <typename T>
    requires std::is_destructible_v<T>
class ObjectPool {
public:
    explicit ObjectPool(std::size_t chunk_size = 8192) : chunk_size{chunk_size ? chunk_size : 1} {}

    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;
    ObjectPool(ObjectPool&&) noexcept = default;
    ObjectPool& operator=(ObjectPool&&) noexcept = default;
    ~ObjectPool() = default;

    // Constructs a T in the next free slot.
    template <typename... Args>
        requires std::is_constructible_v<T, Args...>
    T* Create(Args&&... args) {
        return std::construct_at(Memory(), std::forward<Args>(args)...);
    }

    // The next free slot, counted as used; the caller constructs a T in it.
    [[nodiscard]] T* Memory() {
        if (chunks.empty() || chunks.back().used_objects == chunks.back().num_objects) {
            chunks.emplace_back(chunk_size);
        }
        Chunk& chunk = chunks.back();
        return &chunk.storage[chunk.used_objects++].object;
    }

    // Destroys every object and keeps the memory for reuse. A pool that
    // outgrew its first chunk is given one chunk as large as all of them, so
    // the next use of the same size needs no further allocation.
    void ReleaseContents() {
        if (chunks.empty()) {
            return;
        }
        Chunk& front = chunks.front();
        if (front.used_objects == front.num_objects) {
            std::size_t total = 0;
            for (const Chunk& chunk : chunks) {
                total += chunk.num_objects;
            }
            chunks.clear();
            chunks.emplace_back(total);
        } else {
            front.Release();
            chunks.erase(chunks.begin() + 1, chunks.end());
        }
    }

    // Objects the pool holds room for, used or not: it grows only when a
    // use needs more than the pool has ever held.
    [[nodiscard]] std::size_t Capacity() const {
        std::size_t total = 0;
        for (const Chunk& chunk : chunks) {
            total += chunk.num_objects;
        }
        return total;
    }

private:
    struct NonTrivialDummy {
        NonTrivialDummy() noexcept {}
    };

    union Storage {
        Storage() noexcept {}
        ~Storage() noexcept {}

        NonTrivialDummy dummy{};
        T object;
    };

    struct Chunk {
        explicit Chunk(std::size_t size)
            : num_objects{size}, storage{size ? std::make_unique<Storage[]>(size) : nullptr} {}

        Chunk(Chunk&& rhs) noexcept
            : used_objects{std::exchange(rhs.used_objects, 0)},
              num_objects{std::exchange(rhs.num_objects, 0)}, storage{std::move(rhs.storage)} {}

        Chunk& operator=(Chunk&& rhs) noexcept {
            Release();
            used_objects = std::exchange(rhs.used_objects, 0);
            num_objects = std::exchange(rhs.num_objects, 0);
            storage = std::move(rhs.storage);
            return *this;
        }

        ~Chunk() {
            Release();
        }

        void Release() {
            if constexpr (!std::is_trivially_destructible_v<T>) {
                for (std::size_t i = 0; i < used_objects; ++i) {
                    std::destroy_at(&storage[i].object);
                }
            }
            used_objects = 0;
        }

        std::size_t used_objects{};
        std::size_t num_objects{};
        std::unique_ptr<Storage[]> storage;
    };

    std::vector<Chunk> chunks;
    std::size_t chunk_size;
};

} // namespace Common
