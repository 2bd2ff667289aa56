// The area self-tests called directly, as the host self-test's group 7 calls
// them, with a callback that records what each check reported.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/orvand_avplayer.h"
#include "runtime/orvand_fs.h"
#include "runtime/orvand_rt.h"
#include "runtime/orvand_savedata.h"
#include "runtime/orvand_selftest.h"
#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

// The names are copied into strings, so the list stays usable after the self-test that passed them
// has returned. Entries keep the order of the calls, which the comparisons below depend on.
std::vector<std::pair<std::string, bool>> g_reported;

// Hands `ok` back unchanged, so a self-test sees the result it would see if nothing were recorded.
bool record(bool ok, const char* what) {
    g_reported.emplace_back(what, ok);
    return ok;
}

// The names reported since the last call, each with its result.
std::vector<std::pair<std::string, bool>> take_reported() {
    // The exchange leaves an empty list behind. Without that, the file-system names would still be
    // in front when the save-data list is compared.
    return std::exchange(g_reported, {});
}

std::vector<std::pair<std::string, bool>> all_true(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, bool>> out;
    for (const std::string& n : names) out.emplace_back(n, true);
    return out;
}

const std::vector<std::string> kFsChecks = {
    "fs: open an existing /app0 file",
    "fs: read returns the file's bytes",
    "fs: lseek(cur) reports the position after a read",
    "fs: pread at an offset leaves the position alone and returns the bytes",
    "fs: pread did not move the position",
    "fs: lseek(end) then a short read at EOF",
    "fs: read at EOF returns 0",
    "fs: fstat reports size, regular file and read-only mode",
    "fs: close succeeds once, then EBADF",
    "fs: open of a missing file is ENOENT",
    "fs: opening /app0 for writing is refused",
    "fs: .. cannot leave the mount",
    "fs: unknown mount is ENOENT",
    "fs: stat of a directory",
    "fs: getdirentries lists b.txt as a regular file",
    "fs: getdirentries returns 0 at the end",
    "fs: write then read back in /savedata0",
    "fs: ftruncate shrinks the file",
    "fs: mkdir then EEXIST",
    "fs: rename between writable mounts",
    "fs: unlink and rmdir",
    "fs: unlink under /app0 is refused",
    "fs: /dev/null accepts writes",
};

// The first check holds only while the library is uninitialised, which is why the test calls
// sd_terminate before the run.
const std::vector<std::string> kSavedataChecks = {
    "savedata: mount before initialize is NOT_INITIALIZED",
    "savedata: mounting a missing save without CREATE is NOT_FOUND",
    "savedata: CREATE2 creates and reports CREATED",
    "savedata: mounting the same save twice is BUSY",
    "savedata: a file written under the mount point lands in the save",
    "savedata: SetParam(ALL)",
    "savedata: umount once, then NOT_MOUNTED",
    "savedata: DirNameSearch finds the save with its parameters and capacity",
    "savedata: a non-matching pattern finds nothing",
    "savedata: remount read-only of an existing save",
    "savedata: SetParam on a read-only mount is BAD_MOUNTED",
    "savedata: writing under a read-only mount is refused",
    "savedata: delete removes the save",
    "savedata: deleted save no longer listed",
};

const std::vector<std::string> kAvplayerChecks = {
    "avplayer: Init(NULL) is rejected",
    "avplayer: Init returns a handle",
    "avplayer: AddSource on an unknown handle is INVALID_PARAMS",
    "avplayer: AddSource accepts a source that cannot be opened (logged)",
    "avplayer: no streams are reported (no decoder)",
    "avplayer: after Start the player is not active (no decoder)",
    "avplayer: GetVideoDataEx never returns a frame",
    "avplayer: Close once, then the handle is invalid",
};

void attach() {
    if (!t_self) rt_thread_attach_main();
}

TEST(AreaSelftest, EachAreaReportsItsChecksInOrderAndAllHold) {
    attach();
    sd_terminate(); // another test of this process may have run the save-data self-test
    // The path is built again from the same name at the end of the test, so this relies on
    // scratch_dir returning the same folder with the log still in it.
    rt_log_open((scratch_dir("area-selftest") + "/run.log").c_str());
    const std::string scratch = scratch_dir("area-selftest-scratch");
    EXPECT_EQ(rt_fs_selftest(scratch.c_str(), &record), 0);
    EXPECT_EQ(take_reported(), all_true(kFsChecks));
    // The file-system self-test leaves its tree under the scratch folder, so its input files can
    // be inspected after it returns.
    EXPECT_EQ(read_bytes(scratch + "/fs-selftest/game/sub/b.txt"), "hello");
    const std::string pattern = read_bytes(scratch + "/fs-selftest/game/a.bin");
    // An assertion that stops the test, because the next line reads byte 99999.
    ASSERT_EQ(pattern.size(), 100000u);
    // Byte i of the pattern is (7 * i + 3) mod 256. For the last one, 7 * 99999 + 3 = 699996,
    // which leaves 92.
    EXPECT_EQ(uint8_t(pattern[99999]), uint8_t((7 * 99999 + 3) % 256));

    EXPECT_EQ(rt_savedata_selftest(&record), 0);
    EXPECT_EQ(take_reported(), all_true(kSavedataChecks));
    EXPECT_EQ(rt_avplayer_selftest(&record), 0);
    EXPECT_EQ(take_reported(), all_true(kAvplayerChecks));

    // A second save-data run finds the library initialised: its first check
    // fails through the harness's callback, without a location.
    const int checks = g_checks;
    const int failed = g_fail;
    // The bounds are minimums and are relative to the values saved above: earlier tests may have
    // moved the counters, and checks after the first may fail too in this second run.
    EXPECT_GE(rt_savedata_selftest(&fs_check), 1);
    EXPECT_GT(g_checks, checks);
    EXPECT_GE(g_fail, failed + 1);
    const std::string log = read_text(scratch_dir("area-selftest") + "/run.log");
    // The newline directly after the name proves that no " (file:line)" was added.
    EXPECT_NE(log.find("] SELFTEST FAIL: savedata: mount before initialize is NOT_INITIALIZED\n"),
              std::string::npos)
        << log;
}

} // namespace
