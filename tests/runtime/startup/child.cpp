// The child modes of runtime_startup_tests (see main.cpp).

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <windows.h>

#include "boot_fixture.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"

namespace {

// Addresses the compiler cannot see through, so that the faulting accesses stay.
volatile uintptr_t g_low_address = 16;

void* g_guarded = nullptr;

volatile int g_depth_limit = 1 << 30;

// Recurses until the stack runs out (the limit is never reached); the frame is
// used so that it stays.
[[gnu::noinline]] int deep(int n) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(n);
    if (n >= g_depth_limit) return frame[0];
    return deep(n + 1) + frame[0];
}

// Makes the guarded page readable and resumes the faulting read.
int open_guarded_page(OsFault* f) {
    const uint64_t page = reinterpret_cast<uint64_t>(g_guarded);
    if (f->signal != static_cast<int>(EXCEPTION_ACCESS_VIOLATION) || f->address < page ||
        f->address >= page + 0x1000)
        return 0;
    return os_protect(g_guarded, 0x1000, OS_PROT_READ | OS_PROT_WRITE) == 0;
}

} // namespace

// Each mode opens the log given as argv[3] and ends the process its own way.
int run_child_mode(int argc, char** argv) {
    const char* mode = argv[2];
    if (argc > 3) rt_log_open(argv[3]);
    os_install_fault_handler(fault);

    if (!strcmp(mode, "av-write")) {
        *reinterpret_cast<volatile int*>(g_low_address) = 1;
    } else if (!strcmp(mode, "av-read")) {
        return *reinterpret_cast<volatile int*>(g_low_address + 0x10);
    } else if (!strcmp(mode, "ud2")) {
        asm volatile("ud2");
    } else if (!strcmp(mode, "stack-overflow")) {
        return deep(0);
    } else if (!strcmp(mode, "div0")) {
        asm volatile("mov $7, %%eax; xor %%ecx, %%ecx; cdq; idiv %%ecx" ::: "eax", "ecx", "edx");
    } else if (!strcmp(mode, "bad-rsp")) {
        // A fault whose stack pointer cannot be read: the report skips the stack.
        OsFault f{};
        f.signal = static_cast<int>(EXCEPTION_ACCESS_VIOLATION);
        f.rsp = 0x10;
        f.rip = 0x20;
        fault(&f);
    } else if (!strcmp(mode, "prehook")) {
        g_guarded = VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
        os_set_fault_prehook(open_guarded_page);
        static_cast<volatile char*>(g_guarded)[0] = 42;
        printf("resumed %d\n", static_cast<volatile char*>(g_guarded)[0]);
        return 0;
    } else if (!strcmp(mode, "breakpoint")) {
        asm volatile("int3");
    } else if (!strcmp(mode, "raise")) {
        RaiseException(0xE0000001, 0, 0, nullptr);
    } else if (!strcmp(mode, "unresolved")) {
        unresolved(7, 0x1234);
    } else if (!strcmp(mode, "guest-exit")) {
        guest_exit();
    } else if (!strcmp(mode, "data-trap") || !strcmp(mode, "trap-call")) {
        // A loaded image with its traps; argv[4] is the folder for the boot file.
        if (argc < 5 || rt_boot_load(write_boot_fixture(argv[4]).c_str())) return 98;
        rt_boot_write_traps();
        if (rt_boot_protect()) return 97;
        const RtBootLayout l = rt_boot_layout();
        if (!strcmp(mode, "data-trap")) {
            return *reinterpret_cast<volatile int*>(l.data_traps + 7 * 0x4000 + 8);
        }
        using Trap = __attribute__((sysv_abi)) uint64_t (*)(uint64_t);
        reinterpret_cast<Trap>(l.traps + 32 * 3)(0xABC);
    } else if (!strcmp(mode, "dm-race")) {
        // The first direct-memory maps, from several threads at once, in a process
        // without a section yet: every view must show the same memory.
        constexpr int kThreads = 8;
        std::atomic<int> ready{0};
        void* views[kThreads] = {};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kThreads) {
                }
                views[i] = os_dm_map(nullptr, 0x10000, OS_PROT_READ | OS_PROT_WRITE, 0x20000,
                                     OS_MAP_ANYWHERE);
            });
        for (std::thread& t : threads) t.join();
        int aliased = 0;
        for (int i = 0; i < kThreads; ++i) {
            if (!views[i]) continue;
            static_cast<volatile uint32_t*>(views[i])[5] = 0xC0DE0000u + i;
            int same = 0;
            for (int j = 0; j < kThreads; ++j)
                same += views[j] && static_cast<volatile uint32_t*>(views[j])[5] == 0xC0DE0000u + i;
            aliased += same == kThreads;
        }
        printf("%d of %d views alias one section\n", aliased, kThreads);
        return aliased == kThreads ? 0 : 1;
    } else if (!strcmp(mode, "fail")) {
        fail("cannot open boot file");
    }
    fprintf(stderr, "child mode %s did not end the process\n", mode);
    return 99;
}
