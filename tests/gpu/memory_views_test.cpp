// Guest memory views: the mapping list and its replay, the fault registry,
// page protection, the sparse copy, the range-size check and the file-mapping
// wrapper.

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "common/io_file.h"
#include "core/address_space.h"
#include "core/libraries/kernel/kernel_misc.h"
#include "core/memory.h"
#include "core/signals.h"
#include "gpu/ogpu.h"
#include "tests/common/test_host.h"
#include "tests/gpu/fake_rasterizer.h"

namespace {

using GpuTest::FakeRasterizer;
using Call = FakeRasterizer::Call;

// Upper edge of the window that reaches the rasterizer. A range is forwarded only when its end
// lies below this value: base 2^40-0x2000 with size 0x1000 ends at 2^40-0x1000 and passes, while
// base 2^40-0x1000 with the same size ends exactly at 2^40 and is held back.
constexpr u64 TiB = 1ull << 40;

// The library's total covers the whole process, so callers compare it with an earlier reading
// instead of expecting a fixed number.
uint64_t MapCount() {
    OgpuStats stats{};
    ogpu_get_stats(&stats);
    return stats.mem_maps;
}

// The rasterizer registers once per process, so the whole life of the list is
// one scenario.
TEST(OgpuMemoryViews, ReplayOnceThenForwardWithinTheVisibleWindow) {
    const uint64_t count_before = MapCount();
    ogpu_mem_map(0x1000, 0x1000);
    ogpu_mem_map(TiB - 0x1000, 0x1000); // ends at 2^40: kept, never forwarded
    // Two entries with the same base but different sizes. The list keeps both and the replay hands
    // them over in the order they were added, which the comparison below depends on.
    ogpu_mem_map(0x2000, 0x1000);
    ogpu_mem_map(0x2000, 0x2000);
    // The count is of mappings recorded, so the one ending at 2^40 is in it although it never
    // reaches the rasterizer.
    EXPECT_EQ(MapCount(), count_before + 4);

    FakeRasterizer fake;
    // Registering is what starts the replay. Take hands over the calls seen since the last Take,
    // so the loop below compares only what its own step caused.
    Core::MemoryManager::Instance()->SetRasterizer(&fake);
    EXPECT_EQ(fake.Take(), (std::vector<Call>{{true, 0x1000, 0x1000},
                                              {true, 0x2000, 0x1000},
                                              {true, 0x2000, 0x2000}}));

    // One map or unmap and the calls the rasterizer must see because of it; an empty list means
    // that nothing is forwarded.
    struct Step {
        bool map;
        u64 base, size;
        std::vector<Call> forwarded;
    };
    const Step steps[] = {
        // Removes {0x1000,0x1000} and {0x2000,0x1000}; {0x2000,0x2000} ends past the range.
        {false, 0x1000, 0x2000, {{false, 0x1000, 0x2000}}},
        {true, 0x8000, 0x1000, {{true, 0x8000, 0x1000}}},
        {true, 0x8000, 0x1000, {{true, 0x8000, 0x1000}}},
        // One unmap removes both copies; forwarded even when nothing was recorded.
        {false, 0x8000, 0x1000, {{false, 0x8000, 0x1000}}},
        {false, 0x40000, 0x1000, {{false, 0x40000, 0x1000}}},
        {true, TiB, 0x1000, {}},
        {false, TiB - 0x1000, 0x1000, {}},
        {true, TiB - 0x2000, 0x1000, {{true, TiB - 0x2000, 0x1000}}},
    };
    // The steps build on one another: the list is not reset between them, and the second
    // registration further down is checked against what they leave behind.
    for (const Step& s : steps) {
        if (s.map) {
            ogpu_mem_map(s.base, s.size);
        } else {
            ogpu_mem_unmap(s.base, s.size);
        }
        EXPECT_EQ(fake.Take(), s.forwarded) << (s.map ? "map " : "unmap ") << std::hex << s.base;
    }

    // No second replay: a later registration sees only what remains recorded,
    // {0x2000,0x2000}, {2^40,0x1000} (not forwarded) and {2^40-0x2000,0x1000}.
    FakeRasterizer second;
    Core::MemoryManager::Instance()->SetRasterizer(&second);
    EXPECT_EQ(second.Take(), (std::vector<Call>{{true, 0x2000, 0x2000},
                                                {true, TiB - 0x2000, 0x1000}}));
    // The earlier rasterizer gets nothing from the second registration, neither the replay nor a
    // repeat of old calls.
    EXPECT_TRUE(fake.Take().empty());
    // Both fakes live on this stack frame while the manager outlasts the test, so its pointer has
    // to be cleared before they go.
    Core::MemoryManager::Instance()->SetRasterizer(nullptr);
}

// Handlers are plain functions without captures, so what one of them saw comes back through this
// global.
bool g_low_seen = false;
// Returning false passes the fault on to the next handler. The flag also shows that the fault
// address arrives unchanged.
bool DeclineFault(void*, void* address) {
    g_low_seen = address == reinterpret_cast<void*>(0x1234);
    return false;
}
bool TakeFault(void*, void*) {
    return true;
}

TEST(OgpuFaults, HandlersRunByPriorityUntilOneTakesTheFault) {
    // Has to run before the registrations below: with no handler to take it, a fault is reported
    // as 0.
    EXPECT_EQ(ogpu_handle_fault(nullptr, reinterpret_cast<void*>(0x1234)), 0);
    // Registered in the reverse of the order they must run in, so that order can come only from
    // the priority, lowest number first. If 5 ran before 1, TakeFault would end the walk and
    // g_low_seen would stay false.
    Core::SignalDispatch::Instance()->RegisterAccessViolationHandler(&TakeFault, 5);
    Core::SignalDispatch::Instance()->RegisterAccessViolationHandler(&DeclineFault, 1);
    // A second handler at a priority already taken is not added.
    Core::SignalDispatch::Instance()->RegisterAccessViolationHandler(&DeclineFault, 5);
    // Priority 1 declines and priority 5 takes the fault, hence 1. Had the second registration at
    // 5 replaced TakeFault, both handlers would decline and the result would be 0.
    EXPECT_EQ(ogpu_handle_fault(nullptr, reinterpret_cast<void*>(0x1234)), 1);
    EXPECT_TRUE(g_low_seen);
}

int g_protect_calls = 0;
// Starts at -1, which a value cut down to three bits can never be, so a hook that was not called
// cannot pass for one that was.
int g_protect_prot = -1;
// The result 0 reports success; the -1 of FailProtect below is what makes Protect end the process.
int RecordProtect(void*, size_t, int prot) {
    ++g_protect_calls;
    g_protect_prot = prot;
    return 0;
}
int FailProtect(void*, size_t, int) {
    return -1;
}

TEST(OgpuProtect, PassesTheLowThreeBits) {
    OgpuHost host{};
    host.protect = &RecordProtect;
    ogpu_set_host(&host);
    // 0xF has a fourth bit set beyond the three that are passed on: 0xF & 7 = 7 is what the host
    // must receive.
    Core::AddressSpace::Protect(0x10000, 0x4000, static_cast<Core::MemoryPermission>(0xF));
    EXPECT_EQ(g_protect_calls, 1);
    EXPECT_EQ(g_protect_prot, 7);
}

// EXPECT_EXIT runs its statement in a child process, so the host table installed by the lambda and
// the exit with code 5 do not touch the process running the other tests.
TEST(OgpuProtectDeathTest, AFailedProtectionEndsWithCode5) {
    const auto protect_with = [](int (*protect)(void*, size_t, int)) {
        OgpuHost host{};
        host.protect = protect;
        host.fatal = &TestHost::RuntimeFatal;
        ogpu_set_host(&host);
        Core::AddressSpace::Protect(0x10000, 0x4000, Core::MemoryPermission::Read);
    };
    // The expected text is a regular expression, hence the escaped plus sign and brackets. Read
    // arrives as prot 1.
    EXPECT_EXIT(protect_with(&FailProtect), testing::ExitedWithCode(5),
                "page protection failed for 0x10000\\+0x4000 \\(prot 1\\)");
    // A host without a protect hook is treated like a failing one: the same exit code, and no
    // silent return with the page unprotected.
    EXPECT_EXIT(protect_with(nullptr), testing::ExitedWithCode(5), "GPU FATAL");
}

TEST(OgpuMemory, RangeSizeIsKeptAndLargeOnesAreReported) {
    TestHost::CapturedLog log;
    auto* memory = Core::MemoryManager::Instance();
    // 0x3FFFFFFF is one byte short of 1 GiB and the largest size that passes without a message. At
    // 0x40000000 the size still comes back unchanged, but exactly one line is logged.
    EXPECT_EQ(memory->ClampRangeSize(0x1000, 0x3FFFFFFF), 0x3FFFFFFFu);
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(memory->ClampRangeSize(0x1000, 0x40000000), 0x40000000u);
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ClampRangeSize(0x1000, 0x40000000): mapping extent unknown, size "
                            "not clamped"),
              std::string::npos)
        << lines[0];
    // The cell is both target and source, so its value stays 7 whatever happens; only the refusal
    // is checked.
    int cell = 7;
    EXPECT_FALSE(memory->TryWriteBacking(&cell, &cell, sizeof cell));
}

TEST(OgpuMemory, SparseCopyWithoutASafeReadIsAllZeros) {
    const OgpuHost none{};
    ogpu_set_host(&none);
    // Two different fill values tell the outcomes apart: 0xAB would mean a plain copy was made,
    // 0xCD that the destination was left alone. Only zeros show that it was cleared because the
    // host offers no safe_read.
    std::vector<u8> source(64, 0xAB), destination(64, 0xCD);
    Core::MemoryManager::Instance()->CopySparseMemory(reinterpret_cast<u64>(source.data()),
                                                      destination.data(), destination.size());
    EXPECT_EQ(destination, std::vector<u8>(64, 0));
}

TEST(OgpuFileMapping, MakesAReadWriteSectionOfAFile) {
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
    // With 0 as the unique number this call also creates the file, which is why CREATE_ALWAYS
    // below opens one that already exists.
    ASSERT_NE(GetTempFileNameW(dir, L"ogm", 0, path), 0u);
    const HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // The file needs content before it is mapped: the section is asked for with a maximum size of
    // 0, meaning the size of the file, and Windows refuses that for an empty file.
    ASSERT_TRUE(WriteFile(file, "mapped", 6, &written, nullptr));
    // The handle was opened for reading and writing because PAGE_READWRITE needs both rights.
    const HANDLE section = static_cast<HANDLE>(ogpu_CreateFileMapping2(
        file, nullptr, FILE_MAP_READ | FILE_MAP_WRITE, PAGE_READWRITE, SEC_COMMIT, 0, nullptr,
        nullptr, 0));
    ASSERT_NE(section, nullptr) << GetLastError();
    void* view = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::memcmp(view, "mapped", 6), 0);
    // View, section and file are released before the deletion, which would fail while the file is
    // still mapped or open without delete sharing.
    UnmapViewOfFile(view);
    CloseHandle(section);
    CloseHandle(file);
    DeleteFileW(path);
}

// This and the small functions below stand in for host callbacks. Their results differ from one
// another, so a callback wired to the wrong slot shows up as a wrong value.
int FdSeven() {
    return 7;
}

size_t ReadNothing(void*, const void*, size_t) {
    return 0;
}

int NeoModel() {
    return 1;
}

// The cell is static so that repeated calls give the same address; the test compares the address,
// not the number in it.
int* ErrnoCell() {
    static int cell = 0;
    return &cell;
}

uint64_t Tsc() {
    return 0x1234;
}

uint64_t Frequency() {
    return 1'000'000'000;
}

uint64_t ProcessTime() {
    return 99;
}

int SdkVersion() {
    return 0x4000000;
}

TEST(OgpuSetHost, SetsEveryHookOfTheCommonCode) {
    OgpuHost host{};
    host.fatal = &TestHost::RuntimeFatal;
    host.fd_alloc = &FdSeven;
    host.safe_read = &ReadNothing;
    host.is_neo_mode = &NeoModel;
    host.errno_cell = &ErrnoCell;
    host.read_tsc = &Tsc;
    host.tsc_frequency = &Frequency;
    host.process_time_us = &ProcessTime;
    host.compiled_sdk_version = &SdkVersion;
    ogpu_set_host(&host);
    // The first two hooks are compared by address and not called. Most of the others are checked
    // through the functions that use them, which also covers the way from the host table to the
    // guest-facing kernel call.
    EXPECT_EQ(Common::Host::guest_read_callback, &ReadNothing);
    EXPECT_EQ(Common::Host::fatal_callback, &TestHost::RuntimeFatal);
    EXPECT_EQ(Common::Host::FdAlloc(), 7);
    EXPECT_STREQ(Common::Host::DataDir(), ogpu_data_dir());
    EXPECT_EQ(Common::Host::create_file_mapping_callback, &ogpu_CreateFileMapping2);
    EXPECT_EQ(Libraries::Kernel::sceKernelIsNeoMode(), 1);
    EXPECT_EQ(Libraries::Kernel::__Error(), ErrnoCell());
    EXPECT_EQ(Libraries::Kernel::sceKernelReadTsc(), 0x1234u);
    EXPECT_EQ(Libraries::Kernel::sceKernelGetTscFrequency(), 1'000'000'000u);
    EXPECT_EQ(Libraries::Kernel::sceKernelGetProcessTime(), 99u);
    int version = 0;
    // The version comes back through the pointer; the return value 0 only reports success.
    EXPECT_EQ(Libraries::Kernel::sceKernelGetCompiledSdkVersion(&version), 0);
    EXPECT_EQ(version, 0x4000000);

    // The GPU side's file object now maps through the wrapper.
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
    ASSERT_NE(GetTempFileNameW(dir, L"ogf", 0, path), 0u);
    {
        // The inner scope closes the writer before the file is opened again for mapping. Seven
        // characters are written, without a terminator, so the comparison below covers exactly 7
        // bytes.
        Common::FS::IOFile file(std::filesystem::path(path), Common::FS::FileAccessMode::Write);
        ASSERT_EQ(file.WriteString("section"), 7u);
    }
    {
        Common::FS::IOFile file(std::filesystem::path(path),
                                Common::FS::FileAccessMode::ReadWriteMap);
        const HANDLE section = static_cast<HANDLE>(file.GetFileMapping());
        ASSERT_NE(section, nullptr);
        void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(std::memcmp(view, "section", 7), 0);
        UnmapViewOfFile(view);
    }
    DeleteFileW(path);
    // Puts back a table of empty slots, so that tests running later in this process do not reach
    // the callbacks of this one.
    const OgpuHost none{};
    ogpu_set_host(&none);
}

} // namespace
