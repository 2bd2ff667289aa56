/*
 * Tests the descriptor table against a fake host with three numbers, the single object of
 * Singleton under concurrent first calls, and the assertion raised by an unfilled ElfInfo. The
 * fixture installs FakeFdAlloc and FakeFdFree as host callbacks before each of its tests and
 * removes them afterwards, while g_used and g_freed show the test what the table asked of the
 * host. HandleTableWithoutHost has no fixture and relies on both callbacks being null.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/handle_table.h"
#include "common/host_hooks.h"
#include "common/singleton.h"
#include "test_host.h"

namespace {

// A host descriptor table of three numbers, 3-5.
std::vector<int> g_freed;
// Indexed by the descriptor number itself, so the entries for 0 to 2 stay false.
bool g_used[6] = {};

// Hands out the lowest free number, or -1 when 3 to 5 are all taken. With 3 and 5 in use, a freed
// 4 is therefore the next one given.
int FakeFdAlloc() {
    for (int fd = 3; fd < 6; ++fd) {
        if (!g_used[fd]) {
            g_used[fd] = true;
            return fd;
        }
    }
    return -1;
}

void FakeFdFree(int fd) {
    // Recorded before the range check, so that a wrong release of 7 or -1 shows up in g_freed too.
    g_freed.push_back(fd);
    if (fd >= 3 && fd < 6) {
        g_used[fd] = false;
    }
}

class HandleTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These are globals shared by the tests, so leftovers of an earlier test have to go first.
        std::fill(std::begin(g_used), std::end(g_used), false);
        g_freed.clear();
        Common::Host::fd_alloc_callback = &FakeFdAlloc;
        Common::Host::fd_free_callback = &FakeFdFree;
    }
    void TearDown() override {
        Common::Host::fd_alloc_callback = nullptr;
        Common::Host::fd_free_callback = nullptr;
    }
    Core::FileSys::HandleTable table;
};

TEST_F(HandleTableTest, CreateUntilExhaustedThenReuse) {
    EXPECT_EQ(table.CreateHandle(), 3);
    EXPECT_EQ(table.CreateHandle(), 4);
    EXPECT_EQ(table.CreateHandle(), 5);
    ASSERT_NE(table.GetFile(4), nullptr);
    EXPECT_EQ(table.GetFile(4)->kind, Core::FileSys::HandleKind::None);
    // Marks the record, so that the last check can tell a fresh record under 4 from the old one.
    table.GetFile(4)->kind = Core::FileSys::HandleKind::EventQueue;

    // Regression: an exhausted host used to leave a record under -1.
    EXPECT_EQ(table.CreateHandle(), -1);
    EXPECT_EQ(table.GetFile(-1), nullptr);

    table.DeleteHandle(4);
    EXPECT_EQ(g_freed, std::vector<int>{4});
    EXPECT_EQ(table.GetFile(4), nullptr);
    EXPECT_EQ(table.CreateHandle(), 4);
    ASSERT_NE(table.GetFile(4), nullptr);
    EXPECT_EQ(table.GetFile(4)->kind, Core::FileSys::HandleKind::None) << "zeroed again";
}

TEST_F(HandleTableTest, UnknownDescriptorsAreLeftAlone) {
    EXPECT_EQ(table.GetFile(7), nullptr);
    // A number this table never handed out may be a guest file of the host:
    // deleting it must not give it back.
    table.DeleteHandle(7);
    table.DeleteHandle(-1);
    EXPECT_TRUE(g_freed.empty());
}

TEST(HandleTableWithoutHost, HasNoDescriptors) {
    Core::FileSys::HandleTable table;
    EXPECT_EQ(table.CreateHandle(), -1);
    EXPECT_EQ(table.GetFile(-1), nullptr);
}

struct SlowToBuild {
    // The sleep keeps the first construction running long enough for the other threads to reach
    // Instance() meanwhile.
    SlowToBuild() {
        ++constructions;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    static inline std::atomic<int> constructions{0};
};

TEST(Singleton, ConcurrentFirstCallsShareOneObject) {
    // Regression: two first calls at once used to create two objects.
    std::atomic<bool> go{false};
    SlowToBuild* seen[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            // Holds the threads back until all four are started, so that their first calls fall
            // close together.
            while (!go) {
                std::this_thread::yield();
            }
            // Each thread writes its own slot, and the slots are read after the joins, so plain
            // pointers are enough.
            seen[i] = Common::Singleton<SlowToBuild>::Instance();
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(SlowToBuild::constructions, 1);
    for (SlowToBuild* p : seen) {
        EXPECT_EQ(p, seen[0]);
    }
    EXPECT_EQ(Common::Singleton<SlowToBuild>::Instance(), seen[0]);
}

TEST(ElfInfoDeathTest, AttributesOfAnUnfilledRecordAssert) {
    EXPECT_FALSE(Common::Singleton<Common::ElfInfo>::Instance()->IsInitialized());
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            (void)Common::Singleton<Common::ElfInfo>::Instance()->GetPSFAttributes();
        },
        ::testing::ExitedWithCode(5), "gpu\\[Debug/critical\\] elf_info.h:\\d+ GetPSFAttributes: Assertion Failed!");
}

} // namespace
