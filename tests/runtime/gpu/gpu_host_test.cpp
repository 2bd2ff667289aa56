// The runtime's side of the seam: answers while the GPU library is off, the
// start, the wrapped exports, memory and fault forwarding.

#include <cstring>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "core/signals.h"
#include "gpu/ogpu.h"
#include "gpu_host_fixture.h"
#include "runtime/orvand_gpu_host.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"

using namespace gpu_host_test;

namespace {

// An export without a wrapper must resolve to the library's own address, and the two directories
// must be the strings that start_gpu passed in.
TEST(GpuHost, StartLogsAndBindsTheExports) {
    start_gpu();
    EXPECT_EQ(rt_gpu_resolve(kPlainKey), reinterpret_cast<void*>(ogpu_resolve(kPlainKey)));
    EXPECT_STREQ(rt_gpu_symbol_name(kPlainKey), "scePlainExport");
    // The library is part of the key: the same export name under another library finds nothing.
    EXPECT_EQ(rt_gpu_resolve("PlainExport#libSceVideoOut"), nullptr);
    EXPECT_STREQ(rt_gpu_symbol_name(kSubmitFlipKey), "sceGnmSubmitAndFlipCommandBuffers");
    EXPECT_NE(rt_gpu_widescreen(0), nullptr);
    EXPECT_STREQ(ogpu_data_dir(), "gpu-data");
    EXPECT_STREQ(ogpu_capture_dir(), "gpu-captures");
}

using Call10 = __attribute__((sysv_abi)) uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t,
                                                      uint64_t, uint64_t, uint64_t, uint64_t,
                                                      uint64_t, uint64_t);

// Calls each wrapper the way a guest would and checks that all ten arguments and the full 64-bit
// result get through. Six arguments travel in registers and four on the stack, so a wrapper that
// forwards registers alone fails from argument 6 on.
TEST(GpuHost, BothWrappedKeysPassTenArguments) {
    start_gpu();
    rt_gpu_timing_configure(0, -1, 0);
    // Ten different values, so a swapped or repeated argument shows up as a mismatch at its index.
    const uint64_t args[10] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555,
                               0x6666, 0x7777, 0x8888, 0x9999, 0xAAAA};
    for (const char* key : {kSubmitFlipKey, kSetFlipRateKey}) {
        void* wrapper = rt_gpu_resolve(key);
        ASSERT_NE(wrapper, nullptr) << key;
        // The runtime must hand out its wrapper here, not the address the library holds for the
        // key.
        EXPECT_NE(reinterpret_cast<uint64_t>(wrapper), ogpu_resolve(key)) << key;
        // Compares addresses, not text; this works because the loop runs over these very arrays.
        FakeCalls& fake = key == kSubmitFlipKey ? g_submit_flip : g_set_flip_rate;
        // The upper half is set too, so a result cut to 32 bits (0x12345678) would fail.
        fake.result = 0xFEEDFACE12345678ull;
        const uint64_t r = reinterpret_cast<Call10>(wrapper)(args[0], args[1], args[2], args[3],
                                                             args[4], args[5], args[6], args[7],
                                                             args[8], args[9]);
        EXPECT_EQ(r, 0xFEEDFACE12345678ull) << key;
        for (int i = 0; i < 10; ++i) EXPECT_EQ(fake.args[i], args[i]) << key << " argument " << i;
        // The fakes are process-wide, so the result goes back to zero for whatever calls them
        // next.
        fake.result = 0;
    }
}

TEST(GpuHost, GuestDirectMemoryMapsReachTheRasterizer) {
    GpuTest::FakeRasterizer& fake = start_gpu();
    os_va_window(0x800000000ull, 0x10000000000ull);
    (void)fake.Take();
    uint64_t phys = 0;
    ASSERT_EQ(k_dm_allocate(0, kDirectMemorySize, 0x10000, 0x10000, 0, &phys), 0);
    void* address = nullptr;
    ASSERT_EQ(k_dm_map(&address, 0x10000, 3, 0, static_cast<int64_t>(phys), 0), 0);
    // The map call got a null address and wrote its choice back, so the base is known from here
    // on.
    const uint64_t base = reinterpret_cast<uint64_t>(address);
    ASSERT_EQ(k_munmap_sce(address, 0x10000), 0);
    using Call = GpuTest::FakeRasterizer::Call;
    // Exact comparison: one map (true) followed by one unmap (false), both with the same base and
    // size. Calls recorded before this test were drained by the earlier Take, and an extra or
    // reordered call fails.
    EXPECT_EQ(fake.Take(), (std::vector<Call>{{true, base, 0x10000}, {false, base, 0x10000}}));
    uint64_t stats[5];
    rt_gpu_stats(stats);
    EXPECT_GE(stats[4], 1u);
    EXPECT_EQ(k_dm_release(phys, 0x10000), 0);
}

// The handler is a plain function pointer and cannot capture anything, so the test shares the page
// address and the call count with it through globals.
void* g_watched = nullptr;
int g_handler_calls = 0;

// What the page manager's handler does: open the page and resume.
bool open_watched_page(void* context, void* address) {
    const auto* info = static_cast<EXCEPTION_POINTERS*>(context);
    // Declines any fault that is not an access violation at the first byte of the watched page,
    // leaving it to others.
    if (address != g_watched || info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return false;
    ++g_handler_calls;
    DWORD old = 0;
    // With the page now writable, the store that faulted succeeds when it is retried.
    return VirtualProtect(g_watched, 0x1000, PAGE_READWRITE, &old) != 0;
}

TEST(GpuHost, AnAccessViolationIsResumedByTheHandler) {
    start_gpu();
    os_install_fault_handler(fault);
    // Read-only, so the store below faults while a plain read would not.
    g_watched = VirtualAlloc(nullptr, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
    ASSERT_NE(g_watched, nullptr);
    Core::SignalDispatch::Instance()->RegisterAccessViolationHandler(&open_watched_page, 0);
    // Volatile keeps the compiler from dropping the store or answering the read below from a
    // register. The store faults, the handler opens the page, and the same instruction runs again.
    static_cast<volatile int*>(g_watched)[0] = 42;
    EXPECT_EQ(static_cast<volatile int*>(g_watched)[0], 42);
    // Exactly one fault: once the page is open, neither the retried store nor the read enters the
    // handler.
    EXPECT_EQ(g_handler_calls, 1);
    VirtualFree(g_watched, 0, MEM_RELEASE);
}

TEST(GpuHost, SparseCopyZeroFillsAnUnreadableHalf) {
    start_gpu();
    // Reserved but not committed: the safe read cannot read it.
    auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x20000, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(block, nullptr);
    // Commits the first 64 KiB of the 128 KiB reservation; the second half stays unreadable.
    ASSERT_NE(VirtualAlloc(block, 0x10000, MEM_COMMIT, PAGE_READWRITE), nullptr);
    std::memset(block, 0xAB, 0x10000);
    // Prefilled with a value that is neither 0xAB nor zero, so both halves of the result must have
    // been written by the copy.
    std::vector<uint8_t> out(0x20000, 0xCD);
    Core::MemoryManager::Instance()->CopySparseMemory(reinterpret_cast<u64>(block), out.data(),
                                                      out.size());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 0x10000),
              std::vector<uint8_t>(0x10000, 0xAB));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 0x10000, out.end()),
              std::vector<uint8_t>(0x10000, 0));
    VirtualFree(block, 0, MEM_RELEASE);
}

TEST(GpuHost, LumonetOnlyLogs) {
    // Created before the calls, because its constructor is what points the log at the file
    // searched below.
    LogFile log;
    rt_ornet_setup("game");
    rt_ornet_start();
    EXPECT_TRUE(log.contains("--lumonet: this build has no online libraries (gpu/ornet)"));
}

} // namespace
