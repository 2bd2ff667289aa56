#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace Common {

// Memory handed out by bumping a pointer and given back all at once: for the
// many small lists of one shader translation (use records, phi operands),
// which the heap would otherwise allocate and free one by one, scattered over
// its pages. Reset keeps the chunks, so a warmed-up owner allocates nothing.
// Not thread-safe; the owner guards it.
class Arena {
public:
    static constexpr std::size_t ALIGNMENT = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

    explicit Arena(std::size_t chunk_bytes = 256 * 1024) : chunk_bytes{chunk_bytes} {}
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    [[nodiscard]] void* Allocate(std::size_t bytes) {
        bytes = (std::max<std::size_t>(bytes, 1) + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
        while (next_chunk == 0 || chunks[next_chunk - 1].bytes - used < bytes) {
            NextChunk(bytes);
        }
        std::byte* const memory = chunks[next_chunk - 1].memory.get() + used;
        used += bytes;
        return memory;
    }

    // Forgets every allocation; the memory stays for the next ones.
    void Reset() noexcept {
        next_chunk = 0;
        used = 0;
    }

    // Bytes of all chunks, used or not.
    [[nodiscard]] std::size_t Capacity() const noexcept {
        std::size_t total = 0;
        for (const Chunk& chunk : chunks) {
            total += chunk.bytes;
        }
        return total;
    }

private:
    struct Chunk {
        std::unique_ptr<std::byte[]> memory;
        std::size_t bytes;
    };

    // Moves to the next kept chunk, or to a new one that holds `bytes`. A kept
    // chunk too small for a large request is passed over for this use.
    void NextChunk(std::size_t bytes) {
        used = 0;
        if (next_chunk < chunks.size()) {
            ++next_chunk;
            return;
        }
        const std::size_t size = std::max(chunk_bytes, bytes);
        chunks.push_back({std::make_unique_for_overwrite<std::byte[]>(size), size});
        next_chunk = chunks.size();
    }

    std::vector<Chunk> chunks;
    std::size_t next_chunk = 0; // one past the chunk in use
    std::size_t used = 0;       // bytes of that chunk handed out
    std::size_t chunk_bytes;
};

// The arena that ArenaAllocator takes from on this thread while the scope
// lives; scopes nest.
class ScopedArena {
public:
    explicit ScopedArena(Arena& arena) noexcept : previous{Current()} {
        SetCurrent(&arena);
    }
    ScopedArena(const ScopedArena&) = delete;
    ScopedArena& operator=(const ScopedArena&) = delete;
    ~ScopedArena() {
        SetCurrent(previous);
    }

    // Read on every allocation, so kept in a system TLS slot: the compiler's
    // thread_local is emulated on this target, a library call that takes a
    // lock on every read.
    [[nodiscard]] static Arena* Current() noexcept;

private:
    static void SetCurrent(Arena* arena) noexcept;

    Arena* previous;
};

// Takes from the thread's current arena, or from the heap outside a scope.
// Each block carries a tag saying which, so that freeing needs no scope: a
// heap block is freed, an arena block is left to its arena's reset, which
// must come after the last use of the block. Stateless.
template <typename T>
class ArenaAllocator {
public:
    using value_type = T;
    using is_always_equal = std::true_type;

    ArenaAllocator() noexcept = default;
    template <typename U>
    ArenaAllocator(const ArenaAllocator<U>&) noexcept {}

    [[nodiscard]] T* allocate(std::size_t count) {
        static_assert(alignof(T) <= Arena::ALIGNMENT, "Over-aligned elements need their own arena");
        if (count > (static_cast<std::size_t>(-1) - HEADER) / sizeof(T)) {
            throw std::bad_array_new_length{};
        }
        const std::size_t bytes = HEADER + count * sizeof(T);
        Arena* const arena = ScopedArena::Current();
        std::byte* const block =
            static_cast<std::byte*>(arena ? arena->Allocate(bytes) : ::operator new(bytes));
        *reinterpret_cast<std::uintptr_t*>(block) = arena ? FROM_ARENA : FROM_HEAP;
        return reinterpret_cast<T*>(block + HEADER);
    }

    void deallocate(T* memory, std::size_t) noexcept {
        std::byte* const block = reinterpret_cast<std::byte*>(memory) - HEADER;
        if (*reinterpret_cast<const std::uintptr_t*>(block) == FROM_HEAP) {
            ::operator delete(block);
        }
    }

    friend bool operator==(const ArenaAllocator&, const ArenaAllocator&) noexcept {
        return true;
    }

private:
    static constexpr std::size_t HEADER = Arena::ALIGNMENT;
    static constexpr std::uintptr_t FROM_HEAP = 0x48656170;
    static constexpr std::uintptr_t FROM_ARENA = 0x4172656e;
};

} // namespace Common
