/*
 * Tests the import thunks, small pieces of machine code through which a caller using the System V
 * convention reaches a host function. A call enters at a fixed address and jumps through the
 * import's slot. The slot first leads back to the head of the stub, which passes the import's
 * index to a common routine; that routine logs the call and, unless counting is on, stores the
 * host function in the slot so that later calls go straight there. The fixture gives each test a
 * new code area and log file, while the counting flag and the thread-name hook are global and have
 * to be put back.
 */
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loader_fixture.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"
#include "runtime/orvand_thunk.h"

using namespace loader_test;

namespace {

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Steps by one character, so overlapping matches count too: "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Several tests call host_count, so a test that checks this total sets it to 0 first.
std::atomic<int> g_calls{0};

__attribute__((sysv_abi)) long host_count(long a, long b) {
    g_calls.fetch_add(1);
    // Mixes both arguments into the result, so that a caller can tell a damaged one: (2, 7) gives
    // 2007.
    return a * 1000 + b;
}

// Every argument register of the convention, vector ones included, and stack arguments.
__attribute__((sysv_abi)) double host_many(long a, long b, long c, long d, long e, long f,
                                          double x0, double x1, double x2, double x3, double x4,
                                          double x5, double x6, double x7, long s0, long s1,
                                          double s2) {
    return double(a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f) + x0 + 2 * x1 + 3 * x2 + 4 * x3 +
           5 * x4 + 6 * x5 + 7 * x6 + 8 * x7 + double(100 * s0 + 1000 * s1) + 10000 * s2;
}

using CountFn = long(__attribute__((sysv_abi)) *)(long, long);
using ManyFn = double(__attribute__((sysv_abi)) *)(long, long, long, long, long, long, double,
                                                    double, double, double, double, double,
                                                    double, double, long, long, double);

class Thunks : public ::testing::Test {
protected:
    // Larger than the 14 entries a report lists, so that its cut-off can be tested.
    static constexpr size_t kImports = 20;
    void SetUp() override {
        // The area has to be writable and executable at once: stubs run from it while the slots
        // beside them are rewritten. With 20 imports the tested layout ends at byte 808, well
        // inside 0x10000.
        area_ = os_map_anon(nullptr, 0x10000, OS_PROT_READ | OS_PROT_WRITE | OS_PROT_EXEC,
                            OS_MAP_ANYWHERE);
        ASSERT_NE(area_, nullptr);
        rt_thunks_init(area_, kImports);
        // The directory carries the running test's name, which keeps the logs of different tests
        // apart.
        log_ = temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/log.txt";
        rt_log_open(log_.c_str());
    }
    void TearDown() override {
        // Left on, counting would keep the slots of later tests on the first-call path.
        rt_thunk_set_counting(0);
        os_unmap(area_);
    }
    uint8_t* code() const { return static_cast<uint8_t*>(area_); }
    // Reads the file anew at each call, so lines logged since the last call are included.
    std::string log() const { return read_text(log_); }

    void* area_ = nullptr;
    std::string log_;
};

TEST_F(Thunks, StubLayout) {
    void* entry = rt_thunk_for(2, reinterpret_cast<void*>(&host_count), "abc#libkernel", "count",
                               "runtime");
    // Stubs are 32 bytes apart, so import 2 starts at byte 64; callers enter 16 bytes further on,
    // behind the head.
    uint8_t* stub = code() + 64;
    ASSERT_EQ(entry, stub + 16);
    // The slots follow the 20 stubs at byte 640, 8 bytes each, so import 2 has its slot at 656.
    // The word shared by all stubs follows the slots at byte 800 and holds the address of the
    // common routine.
    const uint64_t common_word = reinterpret_cast<uint64_t>(code() + 40 * kImports);
    const uint64_t slot = reinterpret_cast<uint64_t>(code() + 32 * kImports + 8 * 2);
    uint64_t common = 0;
    std::memcpy(&common, code() + 40 * kImports, 8);
    EXPECT_EQ(common, reinterpret_cast<uint64_t>(&rt_first_call_common));
    EXPECT_EQ(stub[0], 0x41);
    EXPECT_EQ(stub[1], 0xBB);
    uint32_t index, d1, d2;
    std::memcpy(&index, stub + 2, 4);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(stub[6], 0xFF);
    EXPECT_EQ(stub[7], 0x25);
    std::memcpy(&d1, stub + 8, 4);
    // The displacement is signed and counts from the end of its instruction, here stub + 12, as
    // x86-64 addresses relative to the instruction pointer do.
    EXPECT_EQ(reinterpret_cast<uint64_t>(stub + 12) + int32_t(d1), common_word);
    EXPECT_EQ(stub[16], 0xFF);
    EXPECT_EQ(stub[17], 0x25);
    std::memcpy(&d2, stub + 18, 4);
    EXPECT_EQ(reinterpret_cast<uint64_t>(stub + 22) + int32_t(d2), slot);
    for (int i : {12, 13, 14, 15, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}) EXPECT_EQ(stub[i], 0) << i;
    // The first call goes through the stub's own head.
    EXPECT_EQ(rt_thunk_slot(2), reinterpret_cast<uint64_t>(stub));

    // A second relocation of the same import gets the same entry and changes nothing.
    EXPECT_EQ(rt_thunk_for(2, reinterpret_cast<void*>(&host_many), "other", "other", "gpu"), entry);
    // The first registration stands: the target and origin given the second time are ignored.
    EXPECT_EQ(rt_thunk_info(2)->target, reinterpret_cast<void*>(&host_count));
    EXPECT_STREQ(rt_thunk_info(2)->origin, "runtime");
}

TEST_F(Thunks, ArgumentsPassThroughUntouched) {
    auto many = reinterpret_cast<ManyFn>(
        rt_thunk_for(1, reinterpret_cast<void*>(&host_many), "m#libkernel", "many", "runtime"));
    // A direct call gives the reference value: 91 from the integer registers, 186 from the vector
    // ones and 12300 from the stack, 12577 in all. The fractions are exact in binary, so the
    // results can be compared for equality.
    const double expected = host_many(1, 2, 3, 4, 5, 6, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8,
                                      9, 0.25);
    // First call: through the common routine; second: straight to the host function.
    EXPECT_EQ(many(1, 2, 3, 4, 5, 6, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8, 9, 0.25), expected);
    EXPECT_EQ(rt_thunk_slot(1), reinterpret_cast<uint64_t>(&host_many));
    EXPECT_EQ(many(1, 2, 3, 4, 5, 6, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8, 9, 0.25), expected);
}

TEST_F(Thunks, FirstCallFromTwoThreadsLogsOnce) {
    g_calls = 0;
    auto fn = reinterpret_cast<CountFn>(rt_thunk_for(
        0, reinterpret_cast<void*>(&host_count), "6Z5vvlNgfnA#libkernel", "test_add", "runtime"));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    auto worker = [&](long id) {
        ready.fetch_add(1);
        // Both threads spin here until go is set, so that their first calls come as close together
        // as possible.
        while (!go.load()) {
        }
        for (long i = 0; i < 2000; ++i)
            if (fn(id, i) != id * 1000 + i) wrong.fetch_add(1);
    };
    std::thread a(worker, 1), b(worker, 2);
    while (ready.load() < 2) {
    }
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    // Two threads with 2000 calls each: a call lost or repeated on the first-call path would
    // change the sum.
    EXPECT_EQ(g_calls.load(), 4000);
    const std::string text = log();
    EXPECT_EQ(count_of(text, "FIRST CALL #0 "), 1u) << text;
    EXPECT_NE(text.find("FIRST CALL #0 test_add 6Z5vvlNgfnA#libkernel [runtime: unclassified] "
                        "[no audit row: add one to runtime/orvand_audit] from host/other "),
              std::string::npos)
        << text;
    // Either thread may come first, and the first argument is the thread's id, 1 or 2.
    EXPECT_TRUE(text.find(" a0=0x1\n") != std::string::npos ||
                text.find(" a0=0x2\n") != std::string::npos)
        << text;
    EXPECT_EQ(rt_thunk_slot(0), reinterpret_cast<uint64_t>(&host_count));
}

TEST_F(Thunks, UnnamedImportIsShownAsUnnamed) {
    auto fn = reinterpret_cast<CountFn>(
        rt_thunk_for(3, reinterpret_cast<void*>(&host_count), "xyz#libkernel", "", "gpu"));
    EXPECT_EQ(fn(0, 5), 5);
    EXPECT_NE(log().find("FIRST CALL #3 (unnamed) xyz#libkernel [gpu: gpu-library] ["),
              std::string::npos)
        << log();
}

thread_local std::string t_name;
const char* test_thread_name() {
    // The pointer leads into the calling thread's own string, which is gone when that thread ends,
    // while the report further down still names such threads.
    return t_name.empty() ? nullptr : t_name.c_str();
}

TEST_F(Thunks, CountingTotalsAndWatchedThreads) {
    // Has to come before the calls: with counting off, the first call would put the host function
    // in the slot and later calls would bypass the counter.
    rt_thunk_set_counting(1);
    g_guest_thread_name = test_thread_name;
    auto fn = reinterpret_cast<CountFn>(
        rt_thunk_for(0, reinterpret_cast<void*>(&host_count), "n#libkernel", "counted", "runtime"));
    auto other = reinterpret_cast<CountFn>(
        rt_thunk_for(1, reinterpret_cast<void*>(&host_count), "o#libkernel", "", "runtime"));
    // Static, so that the pointers handed to rt_thunk_for outlive both reports.
    static const std::string names[kImports] = {"counted", "", "i2", "i3", "i4", "i5", "i6",
                                                "i7", "i8", "i9", "i10", "i11", "i12", "i13",
                                                "i14", "i15", "i16", "i17", "i18", "i19"};
    static const std::string keys[kImports] = {"n#libkernel", "o#libkernel", "k2", "k3", "k4",
                                               "k5", "k6", "k7", "k8", "k9", "k10", "k11",
                                               "k12", "k13", "k14", "k15", "k16", "k17",
                                               "k18", "k19"};
    CountFn imp[kImports] = {fn, other};
    for (uint32_t i = 2; i < kImports; ++i)
        imp[i] = reinterpret_cast<CountFn>(rt_thunk_for(i, reinterpret_cast<void*>(&host_count),
                                                        keys[i].c_str(), names[i].c_str(),
                                                        "runtime"));
    // 25 watched threads: only 24 get per-thread counts; their calls still count in the totals.
    std::vector<std::thread> threads;
    for (int t = 0; t < 25; ++t) {
        threads.emplace_back([&, t] {
            t_name = "CRI Worker " + std::to_string(t);
            for (int i = 0; i < 3; ++i) fn(t, i);
            other(0, 0);
            // Worker 0 also calls i2-i7 9, 8, ... 4 times: more than 6 distinct imports.
            if (t == 0)
                for (int k = 2; k <= 7; ++k)
                    for (int n = 0; n < 11 - k; ++n) imp[k](0, 0);
        });
        threads.back().join(); // one at a time, so thread t takes slot t
    }
    // Unwatched thread: counted in the totals only; i8-i19 22, 21, ... 11 times.
    std::thread([&] {
        t_name = "Main";
        fn(0, 0);
        for (int k = 8; k <= 19; ++k)
            for (int n = 0; n < 30 - k; ++n) imp[k](0, 0);
    }).join();
    g_guest_thread_name = nullptr;

    // Import 0 has 25 threads times 3 calls plus one from Main, 76; import 1 has one call per
    // worker, 25; import 19 has 30 - 19 = 11.
    EXPECT_EQ(rt_thunk_info(0)->calls.load(), 76u);
    EXPECT_EQ(rt_thunk_info(1)->calls.load(), 25u);
    EXPECT_EQ(rt_thunk_info(19)->calls.load(), 11u);
    // With counting on the slot stays on the first-call path.
    EXPECT_NE(rt_thunk_slot(0), reinterpret_cast<uint64_t>(&host_count));

    rt_thunk_report();
    std::string text = log();
    // 20 imports were called; the 14 most called are listed, largest first.
    const std::string head = "import calls since the last report (20 distinct imports; top 14):\n";
    const size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    std::string listed = "        76  counted (n#libkernel)\n        25  (unnamed) (o#libkernel)\n";
    // The two entries above and the twelve imports i8 to i19, with 22 down to 11 calls, fill the
    // 14 places; i2 to i7, with at most 9, drop out.
    for (int k = 8; k <= 19; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "  %8d  i%d (k%d)\n", 30 - k, k, k);
        listed += line;
    }
    std::string got;
    for (size_t from = at + head.size(), n = 0; n < 14 && from < text.size(); ++n) {
        // Log lines start with a stamp that ends in "] "; it varies from run to run and is cut off
        // before comparing.
        const size_t stamp_end = text.find("] ", from);
        const size_t end = text.find('\n', from);
        if (stamp_end == std::string::npos || end == std::string::npos) break;
        got += text.substr(stamp_end + 2, end + 1 - stamp_end - 2);
        from = end + 1;
    }
    EXPECT_EQ(got, listed) << text;
    // Worker 0 made 3 + 1 calls like the others and 9 + 8 + 7 + 6 + 5 + 4 = 39 more, 43 in all. A
    // thread's line names six imports at most, so its two least called ones are missing, though
    // still in the total.
    EXPECT_NE(text.find("  thread [CRI Worker 0]: 43 import calls: i2 x9, i3 x8, i4 x7, i5 x6, "
                        "i6 x5, i7 x4\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  thread [CRI Worker 1]: 4 import calls: counted x3, (unnamed) x1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  thread [CRI Worker 23]: 4 import calls:"), std::string::npos);
    EXPECT_EQ(text.find("  thread [CRI Worker 24]"), std::string::npos);
    EXPECT_EQ(text.find("  thread [Main]"), std::string::npos);

    // Nothing called since: 0 distinct, top 0, and "(none)" for every tracked thread.
    const size_t before = text.size();
    rt_thunk_report();
    text = log().substr(before);
    EXPECT_NE(text.find("import calls since the last report (0 distinct imports; top 0):\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(count_of(text, ": 0 import calls: (none)\n"), 24u) << text;
}

} // namespace
