#include "runtime/orvand_rt.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "runtime/orvand_gpu_host.h"
#include "runtime/orvand_os.h"

// Guest memory services. Direct memory is a 6 GiB physical space: this file
// keeps only the table of allocated ranges; the backing store (one pagefile
// section) and every placement live in the host OS layer. Guest threads call
// these concurrently; g_mem_lock guards the extent table and nothing else.

namespace {

constexpr uint64_t kGuestPage = 0x4000; // every length of the platform calls is a multiple of it

// Platform mapping flags.
constexpr int32_t kMapFixed = 0x10;
constexpr int32_t kMapNoOverwrite = 0x80;

// POSIX mmap flags that are served: shared, private, fixed, stack, anonymous, no core.
constexpr int32_t kPosixShared = 0x1;
constexpr int32_t kPosixPrivate = 0x2;
constexpr int32_t kPosixFixed = 0x10;
constexpr int32_t kPosixStack = 0x400;
constexpr int32_t kPosixAnon = 0x1000;
constexpr int32_t kPosixNoCore = 0x20000;
constexpr int32_t kPosixAccepted =
    kPosixShared | kPosixPrivate | kPosixFixed | kPosixStack | kPosixAnon | kPosixNoCore;

struct Extent {
    uint64_t start; // physical offset
    uint64_t len;
};

constexpr size_t kMaxExtents = 4096;
Extent g_extents[kMaxExtents];
size_t g_extent_count = 0;
std::mutex g_mem_lock;

// The backing store is made on the first mapping, not at start-up: most runs
// that never map direct memory then cost no section at all. Atomic only so
// that two first mappings racing each other are no data race; both succeed.
std::atomic<bool> g_dm_ready{false};

bool valid_length(uint64_t length) {
    return length != 0 && length % kGuestPage == 0;
}

// The guest's protection without the GPU bits above read, write and execute.
int host_prot(int32_t prot) {
    return prot & 7;
}

int placement(int32_t flags) {
    if (!(flags & kMapFixed)) return OS_MAP_ANYWHERE;
    return (flags & kMapNoOverwrite) ? OS_MAP_FIXED_NOREPLACE : OS_MAP_FIXED;
}

uint64_t round_up(uint64_t v, uint64_t a) {
    return (v + a - 1) & ~(a - 1);
}

// Where guest mappings reach the GPU library's memory views.
void gpu_mem_map(void* address, uint64_t length) {
    rt_gpu_mem_map(reinterpret_cast<uint64_t>(address), length);
}

void gpu_mem_unmap(void* address, uint64_t length) {
    rt_gpu_mem_unmap(reinterpret_cast<uint64_t>(address), length);
}

} // namespace

// ---------------------------------------------------------------------------
// Direct memory
// ---------------------------------------------------------------------------

__attribute__((sysv_abi)) uint64_t k_dm_size() {
    return kDirectMemorySize;
}

namespace {

// The guest entry points below only call these: System V frames carry no
// cleanup records, so nothing with a destructor may live in them.

[[gnu::noinline]] int32_t dm_allocate(uint64_t search_start, uint64_t search_end, uint64_t length,
                                      uint64_t alignment, uint64_t* out) {
    if (!valid_length(length) || !out) return KERR_EINVAL;
    // Rounding with a mask needs a power of two; anything else would place
    // ranges at arbitrary offsets.
    if (alignment & (alignment - 1)) return KERR_EINVAL;
    if (alignment == 0) alignment = kGuestPage;
    // A view of the section can only start at a multiple of the host's
    // allocation granularity, so no range may start between two of them.
    const uint64_t granularity = os_dm_granularity();
    if (alignment < granularity) alignment = granularity;
    if (search_end == 0 || search_end > kDirectMemorySize) search_end = kDirectMemorySize;
    if (search_start > search_end || length > search_end) return KERR_ENOMEM;
    uint64_t position = round_up(search_start, alignment);
    if (position < search_start) return KERR_ENOMEM; // wrapped past the top
    const uint64_t last_start = search_end - length; // the range fits when position <= it

    std::unique_lock lock(g_mem_lock);
    std::sort(g_extents, g_extents + g_extent_count,
              [](const Extent& a, const Extent& b) { return a.start < b.start; });
    bool fits = false;
    for (size_t i = 0; i < g_extent_count; ++i) {
        const Extent& e = g_extents[i];
        if (position <= last_start && position + length <= e.start) {
            fits = true;
            break;
        }
        const uint64_t end = e.start + e.len;
        if (position < end) position = round_up(end, alignment);
    }
    if (!fits) fits = position <= last_start;
    if (!fits || g_extent_count == kMaxExtents) return KERR_ENOMEM;
    g_extents[g_extent_count++] = {position, length};
    lock.unlock();
    *out = position;
    return 0;
}

[[gnu::noinline]] int32_t dm_release(uint64_t start, uint64_t length) {
    {
        std::lock_guard lock(g_mem_lock);
        for (size_t i = 0; i < g_extent_count; ++i) {
            if (g_extents[i].start == start && g_extents[i].len == length) {
                g_extents[i] = g_extents[--g_extent_count];
                return 0;
            }
        }
    }
    rt_logf("sceKernelReleaseDirectMemory: no extent %#llx+%#llx (partial release is not "
            "implemented)",
            static_cast<unsigned long long>(start), static_cast<unsigned long long>(length));
    return KERR_EINVAL;
}

} // namespace

__attribute__((sysv_abi)) int32_t k_dm_allocate(uint64_t search_start, uint64_t search_end,
                                                uint64_t length, uint64_t alignment,
                                                int32_t memory_type, uint64_t* out) {
    (void)memory_type; // one kind of memory on this host
    return dm_allocate(search_start, search_end, length, alignment, out);
}

__attribute__((sysv_abi)) int32_t k_dm_release(uint64_t start, uint64_t length) {
    return dm_release(start, length);
}

__attribute__((sysv_abi)) int32_t k_dm_map(void** address, uint64_t length, int32_t prot,
                                           int32_t flags, int64_t phys, uint64_t alignment) {
    (void)alignment; // the placement decides the address
    if (!address || !valid_length(length) || phys < 0) return KERR_EINVAL;
    const uint64_t offset = static_cast<uint64_t>(phys);
    if (offset > kDirectMemorySize || length > kDirectMemorySize - offset) return KERR_EINVAL;
    // Not guarded: the game maps its direct memory from one thread during start-up.
    // The OS layer answers 0 for a section that exists already, so only a host
    // that cannot make the section ends the process here.
    if (!g_dm_ready.load()) {
        if (os_dm_init(kDirectMemorySize) != 0) {
            rt_logf("direct memory backing store failed");
            std::fflush(nullptr);
            std::abort();
        }
        g_dm_ready = true;
    }
    // A host view starts only at a multiple of the allocation granularity, so
    // no placement could succeed: fail without asking.
    void* p = offset % os_dm_granularity() == 0
                  ? os_dm_map(*address, length, host_prot(prot), offset, placement(flags))
                  : nullptr;
    if (!p) {
        rt_logf("MapDirectMemory(%p,%#llx,phys %#llx) failed", *address,
                static_cast<unsigned long long>(length), static_cast<unsigned long long>(offset));
        return KERR_ENOMEM;
    }
    *address = p;
    gpu_mem_map(p, length);
    return 0;
}

// ---------------------------------------------------------------------------
// Flexible memory and unmapping
// ---------------------------------------------------------------------------

__attribute__((sysv_abi)) int32_t k_flex_map(void** address, uint64_t length, int32_t prot,
                                             int32_t flags) {
    return k_flex_map_named(address, length, prot, flags, "");
}

__attribute__((sysv_abi)) int32_t k_flex_map_named(void** address, uint64_t length, int32_t prot,
                                                   int32_t flags, const char* name) {
    (void)name; // names only show in the platform's own memory tools
    if (!address || !valid_length(length)) return KERR_EINVAL;
    void* p = os_map_anon(*address, length, host_prot(prot), placement(flags));
    if (!p) {
        rt_logf("MapFlexibleMemory(%p,%#llx) failed", *address,
                static_cast<unsigned long long>(length));
        return KERR_ENOMEM;
    }
    *address = p;
    gpu_mem_map(p, length);
    return 0;
}

__attribute__((sysv_abi)) int32_t k_munmap_sce(void* address, uint64_t length) {
    // The GPU library drops its view first, so it never reads a range that is gone.
    gpu_mem_unmap(address, length);
    return os_unmap(address) == 0 ? 0 : KERR_EINVAL;
}

// ---------------------------------------------------------------------------
// POSIX mappings (not reported to the GPU library)
// ---------------------------------------------------------------------------

__attribute__((sysv_abi)) void* k_mmap(void* address, uint64_t length, int32_t prot,
                                       int32_t flags, int32_t fd, int64_t offset) {
    (void)offset; // only anonymous memory is served
    void* const failed = reinterpret_cast<void*>(intptr_t{-1});
    if (!(flags & kPosixAnon) || fd != -1 || (flags & ~kPosixAccepted)) {
        rt_logf("mmap: unsupported flags %#x fd %d", static_cast<unsigned>(flags), fd);
        return failed;
    }
    void* p = os_map_anon(address, length, host_prot(prot),
                          (flags & kPosixFixed) ? OS_MAP_FIXED : OS_MAP_ANYWHERE);
    return p ? p : failed;
}

__attribute__((sysv_abi)) int32_t k_munmap(void* address, uint64_t length) {
    gpu_mem_unmap(address, length);
    return os_unmap(address) == 0 ? 0 : -1;
}

__attribute__((sysv_abi)) int32_t k_msync(void* address, uint64_t length, int32_t flags) {
    // Anonymous memory has no file to write back.
    (void)address;
    (void)length;
    (void)flags;
    return 0;
}

__attribute__((sysv_abi)) int32_t k_mlock(const void* address, uint64_t length) {
    // Host pages are never paged out in a way the guest could notice.
    (void)address;
    (void)length;
    return 0;
}

int runtime_memory_is_mapped(const void* address, size_t size) {
    const uint64_t a = reinterpret_cast<uint64_t>(address);
    if (a == 0) return 0;
    if (size == 0) size = 1;
    const uint64_t last = a + (size - 1);
    if (last < a) return 0;
    constexpr uint64_t kProbePage = 0x1000;
    // The first probe at the address itself, the others at page starts.
    for (uint64_t p = a;;) {
        char byte;
        if (os_safe_read(&byte, reinterpret_cast<const void*>(p), 1) != 1) return 0;
        const uint64_t next = (p & ~(kProbePage - 1)) + kProbePage;
        if (next == 0 || next > last) break;
        p = next;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Host table
// ---------------------------------------------------------------------------

#define ROW(name, fn) {name, "libkernel", reinterpret_cast<void*>(&fn), 0}

const HostSymbol memory_symbols[] = {
    ROW("sceKernelGetDirectMemorySize", k_dm_size),
    ROW("sceKernelAllocateDirectMemory", k_dm_allocate),
    ROW("sceKernelReleaseDirectMemory", k_dm_release),
    ROW("sceKernelMapDirectMemory", k_dm_map),
    ROW("sceKernelMapFlexibleMemory", k_flex_map),
    ROW("sceKernelMapNamedFlexibleMemory", k_flex_map_named),
    ROW("sceKernelMunmap", k_munmap_sce),
    ROW("mmap", k_mmap),
    ROW("munmap", k_munmap),
    ROW("msync", k_msync),
    ROW("sceKernelMlock", k_mlock),
};
const size_t memory_symbols_count = sizeof memory_symbols / sizeof memory_symbols[0];

#undef ROW
