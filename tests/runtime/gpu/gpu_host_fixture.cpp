/*
 * Starts the GPU library for the tests with fake exports and a fake rasterizer, and gives tests a
 * view of the runtime log. The start step registers the fakes under fixed keys; when a wrapped
 * export is called, its fake stores the arguments in a global FakeCalls and returns the result
 * that the test put there. These globals and the started library are shared by the whole process,
 * so a test sets what it needs before calling. LogFile redirects the log to a file of the running
 * test and reads it back on demand.
 */
#include "gpu_host_fixture.h"

#include <gtest/gtest.h>

#include "core/loader/symbols_resolver.h"
#include "core/memory.h"
#include "gpu/ogpu.h"
#include "runtime/orvand_gpu_host.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"

namespace gpu_host_test {

FakeCalls g_submit_flip{};
FakeCalls g_set_flip_rate{};

namespace {

// The array reference fixes the length at ten, so the loop cannot run past the list. Each call
// overwrites the arguments of the one before, while the call count keeps growing.
void record(FakeCalls& calls, const uint64_t (&args)[10]) {
    for (int i = 0; i < 10; ++i) calls.args[i] = args[i];
    ++calls.calls;
}

// Under the System V convention the first six integers arrive in registers and a6 to a9 on the
// stack, so ten parameters exercise both paths.
__attribute__((sysv_abi)) uint64_t fake_submit_flip(uint64_t a0, uint64_t a1, uint64_t a2,
                                                    uint64_t a3, uint64_t a4, uint64_t a5,
                                                    uint64_t a6, uint64_t a7, uint64_t a8,
                                                    uint64_t a9) {
    record(g_submit_flip, {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9});
    return g_submit_flip.result;
}

__attribute__((sysv_abi)) uint64_t fake_set_flip_rate(uint64_t a0, uint64_t a1, uint64_t a2,
                                                      uint64_t a3, uint64_t a4, uint64_t a5,
                                                      uint64_t a6, uint64_t a7, uint64_t a8,
                                                      uint64_t a9) {
    record(g_set_flip_rate, {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9});
    return g_set_flip_rate.result;
}

__attribute__((sysv_abi)) uint64_t plain_export() {
    return 7;
}

// The first two strings, joined by '#', form the lookup key: "PlainExport" and "libSceGnmDriver"
// give kPlainKey.
void register_fakes(Core::Loader::SymbolsResolver* resolver) {
    using Core::Loader::SymbolType;
    resolver->AddSymbol("xbxNatawohc", "libSceGnmDriver", "libSceGnmDriver", SymbolType::Function,
                        reinterpret_cast<u64>(&fake_submit_flip),
                        "sceGnmSubmitAndFlipCommandBuffers");
    resolver->AddSymbol("CBiu4mCE1DA", "libSceVideoOut", "libSceVideoOut", SymbolType::Function,
                        reinterpret_cast<u64>(&fake_set_flip_rate), "sceVideoOutSetFlipRate");
    resolver->AddSymbol("PlainExport", "libSceGnmDriver", "libSceGnmDriver", SymbolType::Function,
                        reinterpret_cast<u64>(&plain_export), "scePlainExport");
}

} // namespace

GpuTest::FakeRasterizer& start_gpu() {
    static GpuTest::FakeRasterizer fake;
    // A static initializer runs once, so later calls skip the start but still see its outcome:
    // after a failed start the expectation below fails in each test that calls this.
    static const bool started = [] {
        rt_log_open((runtime_test::scratch_dir("gpu-start") + "/log.txt").c_str());
        static constexpr Ogpu::StartStep steps[] = {{"the test exports", &register_fakes}};
        Ogpu::SetStartSteps(steps);
        const int r = rt_gpu_start("gpu host test", "gpu-data", "gpu-captures", 320, 240, 0);
        Ogpu::SetStartSteps({});
        Core::MemoryManager::Instance()->SetRasterizer(&fake);
        return r == 0;
    }();
    EXPECT_TRUE(started);
    return fake;
}

LogFile::LogFile() {
    // gtest returns null here when no test is running, so a LogFile must be created inside a test.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = runtime_test::scratch_dir(std::string(info->test_suite_name()) + "-" + info->name()) +
            "/log.txt";
    rt_log_open(path_.c_str());
}

// Reads the file anew on each call, so lines logged after construction are included.
std::string LogFile::text() const {
    return runtime_test::read_text(path_);
}

bool LogFile::contains(const std::string& line) const {
    return text().find(line) != std::string::npos;
}

} // namespace gpu_host_test
