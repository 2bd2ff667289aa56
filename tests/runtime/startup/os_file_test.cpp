/*
 * Checks the runtime's file layer on Windows: path conversion, open modes, transfers at a given
 * offset, file times, folder operations and error codes. Each test that touches the disk with a
 * valid path works in a scratch folder and builds up state as it goes, so its steps depend on
 * their order. Errors arrive in two ways: opens and transfers return null or -1 and set err, while
 * calls that take only a path, or a path and a result, return the code itself.
 */
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "runtime/orvand_os.h"
#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace {

// Create with truncate gives an empty file whether or not one was there, open for both reading and
// writing. The caller closes the handle.
OsFile open_new(const std::string& path, int* err) {
    return os_file_open(path.c_str(), OS_FILE_READ | OS_FILE_WRITE | OS_FILE_CREATE | OS_FILE_TRUNCATE,
                        err);
}

TEST(OsPath, LongPathPrefixOnlyAfterADriveLetter) {
    std::wstring w;
    ASSERT_TRUE(os_wide_path("C:/games/x", &w));
    EXPECT_EQ(w, L"\\\\?\\C:\\games\\x");
    ASSERT_TRUE(os_wide_path("data/x", &w));
    EXPECT_EQ(w, L"data\\x");
    ASSERT_TRUE(os_wide_path("/abs/y", &w));
    EXPECT_EQ(w, L"\\abs\\y");
    // C3 A9 is the UTF-8 form of the single character U+00E9. C3 alone, as in the last check, is a
    // lead byte without its second byte, and the conversion fails.
    ASSERT_TRUE(os_wide_path("caf\xC3\xA9", &w));
    EXPECT_EQ(w, L"caf\u00e9");
    EXPECT_FALSE(os_wide_path("bad\xC3", &w));
}

// The byte FF never occurs in UTF-8. The open, the stat and the mkdir all report the bad name as
// such, not as a missing file.
TEST(OsFile, InvalidUtf8IsInval) {
    int err = 0;
    EXPECT_EQ(os_file_open("bad\xFF", OS_FILE_READ, &err), nullptr);
    EXPECT_EQ(err, OS_E_INVAL);
    OsStat st{};
    EXPECT_EQ(os_stat("bad\xFF", &st), OS_E_INVAL);
    EXPECT_EQ(os_mkdir("bad\xFF"), OS_E_INVAL);
}

TEST(OsFile, CreationModes) {
    const std::string dir = scratch_dir("modes");
    const std::string path = dir + "/f.bin";
    int err = -1;
    // Open existing of a missing file.
    EXPECT_EQ(os_file_open(path.c_str(), OS_FILE_READ, &err), nullptr);
    EXPECT_EQ(err, OS_E_NOENT);
    // The create flag makes the file but not its parent folder, so a missing folder is still
    // NOENT.
    EXPECT_EQ(os_file_open((dir + "/no/f.bin").c_str(), OS_FILE_READ | OS_FILE_CREATE, &err), nullptr);
    EXPECT_EQ(err, OS_E_NOENT);
    // Create new.
    OsFile f = os_file_open(path.c_str(), OS_FILE_WRITE | OS_FILE_CREATE | OS_FILE_EXCLUSIVE, &err);
    ASSERT_NE(f, nullptr);
    // The later steps measure these five bytes: a plain create keeps them, truncate brings the
    // size to 0.
    EXPECT_EQ(os_file_pwrite(f, "hello", 5, 0, &err), 5);
    os_file_close(f);
    // Create + exclusive on an existing file.
    EXPECT_EQ(os_file_open(path.c_str(), OS_FILE_WRITE | OS_FILE_CREATE | OS_FILE_EXCLUSIVE, &err), nullptr);
    EXPECT_EQ(err, OS_E_EXIST);
    // Create (open always) keeps the contents.
    f = os_file_open(path.c_str(), OS_FILE_READ | OS_FILE_CREATE, &err);
    ASSERT_NE(f, nullptr);
    uint64_t size = 0;
    EXPECT_EQ(os_file_size(f, &size), 0);
    EXPECT_EQ(size, 5u);
    os_file_close(f);
    // Truncate existing.
    f = os_file_open(path.c_str(), OS_FILE_WRITE | OS_FILE_TRUNCATE, &err);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(os_file_size(f, &size), 0);
    EXPECT_EQ(size, 0u);
    os_file_close(f);
    // Truncate without create needs an existing file.
    EXPECT_EQ(os_file_open((dir + "/missing").c_str(), OS_FILE_WRITE | OS_FILE_TRUNCATE, &err), nullptr);
    EXPECT_EQ(err, OS_E_NOENT);
}

TEST(OsFile, DirectoriesOpenForReadingOnly) {
    const std::string dir = scratch_dir("dirs");
    int err = -1;
    OsFile d = os_file_open(dir.c_str(), OS_FILE_READ, &err);
    EXPECT_NE(d, nullptr);
    os_file_close(d);
    // Asking for write access is enough to get ISDIR, with or without the create flag.
    EXPECT_EQ(os_file_open(dir.c_str(), OS_FILE_READ | OS_FILE_WRITE, &err), nullptr);
    EXPECT_EQ(err, OS_E_ISDIR);
    EXPECT_EQ(os_file_open(dir.c_str(), OS_FILE_WRITE | OS_FILE_CREATE, &err), nullptr);
    EXPECT_EQ(err, OS_E_ISDIR);
}

TEST(OsFile, PositionalTransfers) {
    const std::string path = scratch_dir("rw") + "/data.bin";
    int err = -1;
    OsFile f = open_new(path, &err);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(os_file_pwrite(f, "abcdefgh", 8, 0, &err), 8);
    // The first write ends at offset 8 and this one begins at 10, so the file becomes 12 bytes
    // long and bytes 8 and 9 read as zero.
    EXPECT_EQ(os_file_pwrite(f, "XY", 2, 10, &err), 2); // leaves a zero gap
    char buffer[32] = {};
    EXPECT_EQ(os_file_pread(f, buffer, sizeof(buffer), 0, &err), 12);
    // The length is passed because the text holds null bytes; without it the expected string would
    // end after "abcdefgh".
    EXPECT_EQ(std::string(buffer, 12), std::string("abcdefgh\0\0XY", 12));
    EXPECT_EQ(os_file_pread(f, buffer, 4, 6, &err), 4);
    EXPECT_EQ(std::string(buffer, 4), std::string("gh\0\0", 4));
    // At and past the end of file.
    EXPECT_EQ(os_file_pread(f, buffer, 4, 12, &err), 0);
    EXPECT_EQ(os_file_pread(f, buffer, 4, 1000, &err), 0);
    // A request for no bytes gives 0 even where there is data, so a result of 0 means end of file
    // only when the length was not zero.
    EXPECT_EQ(os_file_pread(f, buffer, 0, 0, &err), 0);
    EXPECT_EQ(os_file_truncate(f, 3), 0);
    uint64_t size = 0;
    EXPECT_EQ(os_file_size(f, &size), 0);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(os_file_sync(f), 0);
    os_file_close(f);
    // A read-only handle cannot write: the first transfer fails.
    f = os_file_open(path.c_str(), OS_FILE_READ, &err);
    ASSERT_NE(f, nullptr);
    // Cleared first, so the code checked below has to come from the failed write.
    err = 0;
    EXPECT_EQ(os_file_pwrite(f, "z", 1, 0, &err), -1);
    EXPECT_EQ(err, OS_E_ACCES);
    os_file_close(f);
}

TEST(OsFile, StatTimesAreNanosecondsSince1970) {
    const std::string dir = scratch_dir("stat");
    const std::string path = dir + "/t.bin";
    int err = -1;
    OsFile f = open_new(path, &err);
    ASSERT_NE(f, nullptr);
    os_file_pwrite(f, "1234567", 7, 0, &err);
    // 1970-01-01 00:00:01 UTC in 100-ns ticks since 1601.
    const uint64_t ticks = (11644473600ull + 1) * 10000000ull;
    // FILETIME takes the low 32 bits first, then the high ones.
    FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // An OsFile is used here directly as the Win32 handle. The time is set after the write, since
    // a later write would change it again.
    ASSERT_TRUE(SetFileTime(static_cast<HANDLE>(f), nullptr, nullptr, &t));
    os_file_close(f);
    OsStat st{};
    ASSERT_EQ(os_stat(path.c_str(), &st), OS_OK);
    EXPECT_EQ(st.mtime_ns, 1000000000);
    EXPECT_EQ(st.size, 7u);
    EXPECT_EQ(st.is_dir, 0);
    ASSERT_EQ(os_stat(dir.c_str(), &st), OS_OK);
    EXPECT_EQ(st.is_dir, 1);
    EXPECT_EQ(os_stat((dir + "/none").c_str(), &st), OS_E_NOENT);
}

TEST(OsFile, DirectoryOperations) {
    const std::string dir = scratch_dir("ops");
    EXPECT_EQ(os_mkdir((dir + "/sub").c_str()), OS_OK);
    EXPECT_EQ(os_mkdir((dir + "/sub").c_str()), OS_E_EXIST);
    int err = -1;
    // This file keeps sub from being empty, which the NOTEMPTY check relies on.
    os_file_close(open_new(dir + "/sub/a", &err));
    os_file_close(open_new(dir + "/b", &err));
    // 40 characters and a terminator do not fit into the name[32] used for the listing.
    os_file_close(open_new(dir + "/" + std::string(40, 'n'), &err));
    EXPECT_EQ(os_rmdir((dir + "/sub").c_str()), OS_E_NOTEMPTY);

    // A trailing slash must make no difference to the listing.
    for (const std::string& path : {dir, dir + "/"}) {
        OsDir* d = os_dir_open(path.c_str(), &err);
        ASSERT_NE(d, nullptr) << path;
        std::set<std::string> seen;
        char name[32];
        int is_dir = -1;
        while (os_dir_next(d, name, sizeof(name), &is_dir)) {
            seen.insert(name);
            EXPECT_EQ(is_dir, std::string(name) == "sub" ? 1 : 0) << name;
        }
        os_dir_close(d);
        // "." and ".." and the name too long for the buffer are skipped.
        EXPECT_EQ(seen, (std::set<std::string>{"b", "sub"})) << path;
    }
    EXPECT_EQ(os_dir_open((dir + "/none").c_str(), &err), nullptr);
    EXPECT_EQ(err, OS_E_NOENT);

    // Rename replaces an existing target.
    OsFile f = open_new(dir + "/c", &err);
    // The old b is empty, so a size of 2 after the rename shows that the contents of c took its
    // place.
    os_file_pwrite(f, "cc", 2, 0, &err);
    os_file_close(f);
    EXPECT_EQ(os_rename((dir + "/c").c_str(), (dir + "/b").c_str()), OS_OK);
    OsStat st{};
    ASSERT_EQ(os_stat((dir + "/b").c_str(), &st), OS_OK);
    EXPECT_EQ(st.size, 2u);
    EXPECT_EQ(os_unlink((dir + "/b").c_str()), OS_OK);
    EXPECT_EQ(os_unlink((dir + "/b").c_str()), OS_E_NOENT);
    // sub can be removed only after the file in it is gone.
    EXPECT_EQ(os_unlink((dir + "/sub/a").c_str()), OS_OK);
    EXPECT_EQ(os_rmdir((dir + "/sub").c_str()), OS_OK);
}

TEST(OsFile, DriveLetterPathsMayExceedMaxPath) {
    // The scratch folder is a drive path; nest folders until the path is over 260.
    const std::string root = scratch_dir("long");
    std::string path = root;
    // Only drive paths get the long-path prefix, so the test makes sense only if the scratch
    // folder is one.
    ASSERT_EQ(path[1], ':');
    // Each round adds 51 characters, so the path ends between 300 and 350 long. Every folder is
    // made as soon as its name is added, so the parent of the next one exists.
    while (path.size() < 300) {
        path += "/" + std::string(50, 'd');
        ASSERT_EQ(os_mkdir(path.c_str()), OS_OK) << path.size();
    }
    const std::string file = path + "/leaf.txt";
    FILE* f = os_fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("deep", f);
    fclose(f);
    OsStat st{};
    ASSERT_EQ(os_stat(file.c_str(), &st), OS_OK);
    EXPECT_EQ(st.size, 4u);
    int err = -1;
    OsDir* d = os_dir_open(path.c_str(), &err);
    ASSERT_NE(d, nullptr);
    char name[64];
    int is_dir = 0;
    // The first entry is already the file, as "." and ".." are not returned.
    ASSERT_EQ(os_dir_next(d, name, sizeof(name), &is_dir), 1);
    EXPECT_STREQ(name, "leaf.txt");
    os_dir_close(d);
    EXPECT_EQ(os_unlink(file.c_str()), OS_OK);
    // The standard library cannot remove paths this long: take the tree down here.
    while (path.size() > root.size()) {
        // Works from the deepest folder up, cutting the path at its last slash until only root is
        // left. The file had to go first, because a folder with contents is refused.
        EXPECT_EQ(os_rmdir(path.c_str()), OS_OK);
        path.resize(path.rfind('/'));
    }
}

TEST(OsFile, FopenModeIsBounded) {
    const std::string path = scratch_dir("fopen") + "/x.txt";
    // A mode that is too long is refused outright, not shortened to one that would work. The open
    // below succeeds on the same path, so the refusal comes from the mode.
    EXPECT_EQ(os_fopen(path.c_str(), "wbbbbbbbbbbbbbbb"), nullptr); // 16 characters
    FILE* f = os_fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
}

} // namespace
