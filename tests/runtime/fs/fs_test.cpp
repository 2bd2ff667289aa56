// Guest file system: path resolution, read-only /app0, positions, listings,
// console streams and the scratch copies of save files.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "fs_fixture.h"
#include "runtime/orvand_fs.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"

using namespace fs_test;
using namespace runtime_test;

namespace {

// Every test starts with /app0/a.bin and /app0/sub/b.txt in a scratch folder named after it. Save
// mounts belong to the whole process, so TearDown clears slots 0 to 14 whether or not the test
// mounted them.
class GuestFs : public testing::Test {
protected:
    void SetUp() override {
        roots = configure_roots(testing::UnitTest::GetInstance()->current_test_info()->name());
        // Byte n holds the digit n % 10, so the content tells the offset modulo ten: bytes 50 to
        // 54 read "01234".
        for (int i = 0; i < 100; ++i) bytes += char('0' + i % 10);
        write_host(roots.game + "/a.bin", bytes);
        os_mkdir((roots.game + "/sub").c_str());
        write_host(roots.game + "/sub/b.txt", "hello");
    }
    void TearDown() override {
        for (int n = 0; n < 15; ++n) rt_fs_save_mount(n, nullptr, 0);
    }
    Roots roots;
    std::string bytes; // content of /app0/a.bin
};

// When err is 0 but suffix is null, just the return code is checked. The root letter plays no part
// for refused paths.
struct Resolution {
    const char* path;
    int err;            // 0: resolves
    const char* suffix; // expected host path after the root ("" for /dev/null)
    char root;          // 'g' game root, 'u' user root, 's' save slot 0, 'n' none
};

// One table of every path rule: mounts, normalisation and refused escapes.
TEST_F(GuestFs, PathResolutionTable) {
    // The slot folder lies beside the user root, so a /savedata0 path that resolved into the user
    // root instead would show.
    const std::string slot = roots.base + "/slot0";
    os_mkdir(slot.c_str());
    rt_fs_save_mount(0, slot.c_str(), 0);
    const std::string long_name(256, 'n');
    const std::string max_name(255, 'n');
    // The mount name plus 64 parts makes 65 components and is refused; with 63 parts the path has
    // 64 and passes. The refused path is just 133 characters long with short names, so the number
    // of components is what stops it.
    std::string deep = "/data";
    for (int i = 0; i < 64; ++i) deep += "/d";
    std::string deepest = "/data";
    for (int i = 0; i < 63; ++i) deepest += "/d";
    // The table keeps bare pointers, so these strings must stay alive as named variables until the
    // loop ends.
    const std::string long_path = "/data/" + long_name;
    const std::string max_path = "/data/" + max_name;
    // ".." is worked out on the text of the path, not on the disk: /app0/a/../b resolves although
    // there is no folder a. It may go back as far as the mount itself, as in /app0/sub/.., but not
    // above it. /datax is not taken for /data. 4294967296 is 2 to the power 32 and would turn into
    // slot 0 if it were cut to 32 bits, so it must give K_ENOENT.
    const Resolution table[] = {
        {"/app0", 0, "", 'g'},
        {"/app0/a.bin", 0, "/a.bin", 'g'},
        {"/app0/a/../b", 0, "/b", 'g'},
        {"//app0///a", 0, "/a", 'g'},
        {"/app0/./sub/./b.txt", 0, "/sub/b.txt", 'g'},
        {"/app0/sub/..", 0, "", 'g'},
        {"/app0/..", K_EACCES, nullptr, 'n'},
        {"/app0/../etc/passwd", K_EACCES, nullptr, 'n'},
        {"/app0/sub/../../x", K_EACCES, nullptr, 'n'},
        {"/data/a/../../x", K_EACCES, nullptr, 'n'},
        {"/..", K_EACCES, nullptr, 'n'},
        // Host separators and drive or stream syntax inside a component.
        {"/app0/..\\..\\x", K_EINVAL, nullptr, 'n'},
        {"/app0/sub\\..\\..\\x", K_EINVAL, nullptr, 'n'},
        {"/data/C:x", K_EINVAL, nullptr, 'n'},
        {"/data/file:stream", K_EINVAL, nullptr, 'n'},
        {"/data/x", 0, "/data/x", 'u'},
        {"/temp/x", 0, "/temp/x", 'u'},
        {"/temp0/x", 0, "/temp0/x", 'u'},
        {"/download0/x", 0, "/download0/x", 'u'},
        {"/download1", 0, "/download1", 'u'},
        {"/datax/y", K_ENOENT, nullptr, 'n'},
        {"/savedata0/f.dat", 0, "/f.dat", 's'},
        // The slot number is read as atoi reads it; a huge one is no slot.
        {"/savedata00/f.dat", 0, "/f.dat", 's'},
        {"/savedata0x/f.dat", 0, "/f.dat", 's'},
        {"/savedata99999999999999999999/f.dat", K_ENOENT, nullptr, 'n'},
        {"/savedata4294967296/f.dat", K_ENOENT, nullptr, 'n'},
        {"/savedata1/f.dat", K_ENOENT, nullptr, 'n'},
        {"/savedata15/f.dat", K_ENOENT, nullptr, 'n'},
        {"/savedata/f.dat", K_ENOENT, nullptr, 'n'},
        {"/savedata0/..", K_EACCES, nullptr, 'n'},
        {"/dev/null", 0, "", 'n'},
        {"/dev/zero", K_ENOENT, nullptr, 'n'},
        {"/dev/null/x", K_ENOENT, nullptr, 'n'},
        {"/dev", K_ENOENT, nullptr, 'n'},
        {"/nowhere/x", K_ENOENT, nullptr, 'n'},
        {"/", K_ENOENT, nullptr, 'n'},
        {"", K_ENOENT, nullptr, 'n'},
        {"app0/a.bin", K_ENOENT, nullptr, 'n'},
        {long_path.c_str(), K_ENAMETOOLONG, nullptr, 'n'},
        {max_path.c_str(), 0, nullptr, 'u'},
        {deep.c_str(), K_ENAMETOOLONG, nullptr, 'n'},
        {deepest.c_str(), 0, nullptr, 'u'},
    };
    for (const Resolution& r : table) {
        // /dev/null resolves with 0 and yet writes no host path, so this text must still be there
        // afterwards.
        char host[1536] = "(untouched)";
        EXPECT_EQ(rt_fs_host_path(r.path, host, sizeof host), r.err) << r.path;
        if (r.err || !r.suffix) continue;
        std::string root;
        if (r.root == 'g') root = roots.game;
        if (r.root == 'u') root = roots.user;
        if (r.root == 's') root = slot;
        if (r.root == 'n')
            EXPECT_STREQ(host, "(untouched)") << r.path;
        else
            EXPECT_EQ(std::string(host), root + r.suffix) << r.path;
    }
    EXPECT_EQ(rt_fs_host_path(nullptr, nullptr, 0), K_ENOENT);
    // The kernel entry points report the same errors.
    EXPECT_EQ(k_open("/app0/../etc/passwd", 0, 0), kernel_error(K_EACCES));
    EXPECT_EQ(k_open("/data/C:x", K_O_WRONLY | K_O_CREAT, 0), kernel_error(K_EINVAL));
    EXPECT_EQ(k_open(nullptr, 0, 0), kernel_error(K_ENOENT));
    // Nothing was created outside the user root by the refused paths.
    EXPECT_EQ(host_list(roots.base), (std::vector<std::string>{"game", "slot0", "user"}));
}

TEST_F(GuestFs, UnconfiguredRootsResolveNothing) {
    rt_fs_configure(nullptr, "");
    char host[1536];
    EXPECT_EQ(rt_fs_host_path("/app0/a.bin", host, sizeof host), K_ENOENT);
    EXPECT_EQ(rt_fs_host_path("/data/x", host, sizeof host), K_ENOENT);
    // Trailing separators are stripped from the roots.
    rt_fs_configure((roots.game + "/\\/").c_str(), (roots.user + "/").c_str());
    // The game root given above ends in three separators; a path with them left in would not equal
    // the plain one.
    ASSERT_EQ(rt_fs_host_path("/app0/a.bin", host, sizeof host), 0);
    EXPECT_EQ(std::string(host), roots.game + "/a.bin");
}

TEST_F(GuestFs, App0IsReadOnly) {
    // K_O_CREAT and K_O_TRUNC also stand alone here, without write access, and must be refused as
    // well. The answer is K_EACCES both for the file that exists and for the one that does not, so
    // a missing file does not hide the read-only mount.
    const int32_t writes[] = {K_O_WRONLY, K_O_RDWR, K_O_CREAT, K_O_TRUNC, K_O_WRONLY | K_O_APPEND};
    for (int32_t flags : writes) {
        EXPECT_EQ(k_open("/app0/a.bin", flags, 0), kernel_error(K_EACCES)) << flags;
        EXPECT_EQ(k_open("/app0/new.bin", flags, 0), kernel_error(K_EACCES)) << flags;
    }
    EXPECT_EQ(k_open("/app0/missing", 0, 0), kernel_error(K_ENOENT));
    EXPECT_EQ(k_mkdir("/app0/d", 0777), kernel_error(K_EACCES));
    EXPECT_EQ(k_unlink("/app0/a.bin"), kernel_error(K_EACCES));
    EXPECT_EQ(k_rmdir("/app0/sub"), kernel_error(K_EACCES));
    EXPECT_EQ(k_rename("/app0/a.bin", "/data/a.bin"), kernel_error(K_EACCES));
    EXPECT_EQ(k_rename("/data/x", "/app0/x"), kernel_error(K_EACCES));
    // Both paths are resolved before the mounts are checked.
    EXPECT_EQ(k_rename("/app0/a.bin", "/nowhere/x"), kernel_error(K_ENOENT));
    // Here resolution itself gives K_EACCES, since the path climbs out of its mount. With
    // /nowhere/x it gives K_ENOENT, even though the other path is on the read-only mount.
    EXPECT_EQ(k_rename("/app0/a.bin", "/app0/.."), kernel_error(K_EACCES));
    EXPECT_EQ(k_rename("/nowhere/x", "/app0/a.bin"), kernel_error(K_ENOENT));
    EXPECT_EQ(read_host(roots.game + "/a.bin"), bytes);
    EXPECT_FALSE(host_exists(roots.game + "/new.bin"));

    KStat st{};
    ASSERT_EQ(k_stat("/app0/a.bin", &st), 0);
    // 0100000 marks a regular file, 040000 a folder, and 0555 has no write bits; on the writable
    // mounts the permission part is 0777.
    EXPECT_EQ(st.st_mode, 0100555);
    EXPECT_EQ(st.st_size, 100);
    // The size is rounded up to 512-byte blocks: 100 bytes take 1, and the 1000 bytes of b.bin in
    // a later test take 2.
    EXPECT_EQ(st.st_blocks, 1);
    EXPECT_EQ(st.st_blksize, 65536u);
    EXPECT_EQ(st.st_dev, 1u);
    EXPECT_EQ(st.st_nlink, 1);
    ASSERT_EQ(k_stat("/app0/sub", &st), 0);
    EXPECT_EQ(st.st_mode, 040555);
    const int32_t fd = k_open("/app0/a.bin", 0, 0);
    ASSERT_GE(fd, 3);
    ASSERT_EQ(k_fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode, 0100555);
    EXPECT_EQ(st.st_ino, rt_fs_fnv1a((roots.game + "/a.bin").c_str()));
    // A descriptor opened for reading answers writes with K_EBADF, not with the K_EACCES that the
    // mount gives on open.
    EXPECT_EQ(k_write(fd, "x", 1), int64_t(kernel_error(K_EBADF)));
    EXPECT_EQ(k_ftruncate(fd, 0), kernel_error(K_EBADF));
    EXPECT_EQ(k_close(fd), 0);
}

TEST_F(GuestFs, SeekAndReadPastTheEnd) {
    const int32_t fd = k_open("/app0/a.bin", 0, 0);
    ASSERT_GE(fd, 3);
    char buf[256] = {};
    EXPECT_EQ(k_read(fd, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), bytes.substr(0, 10));
    // The third argument is 0 for the start, 1 for the current position and 2 for the end, so a
    // zero offset with 1 just asks for the position.
    EXPECT_EQ(k_lseek(fd, 0, 1), 10);
    // pread reads at its offset and leaves the position alone.
    EXPECT_EQ(k_pread(fd, buf, 5, 50), 5);
    EXPECT_EQ(std::string(buf, 5), bytes.substr(50, 5));
    EXPECT_EQ(k_lseek(fd, 0, 1), 10);
    // The 64-bit calls return the 32-bit kernel error with its sign extended: 0x80020000 plus the
    // errno, here 0x16, which is 22, K_EINVAL.
    EXPECT_EQ(k_pread(fd, buf, 5, -1), int64_t(0xFFFFFFFF80020016ull));
    // 50 bytes are asked for at offset 90 of 100, so 10 come back; at offset 100 none do, and that
    // is no error.
    EXPECT_EQ(k_pread(fd, buf, 50, 90), 10);
    EXPECT_EQ(k_pread(fd, buf, 50, 100), 0);
    // From the end: a short read, then 0.
    EXPECT_EQ(k_lseek(fd, -10, 2), 90);
    EXPECT_EQ(k_read(fd, buf, 100), 10);
    EXPECT_EQ(std::string(buf, 10), bytes.substr(90));
    EXPECT_EQ(k_read(fd, buf, 100), 0);
    EXPECT_EQ(k_lseek(fd, 0, 2), 100);
    EXPECT_EQ(k_read(fd, buf, 100), 0);
    // Past the end is allowed and reads nothing.
    EXPECT_EQ(k_lseek(fd, 5000, 0), 5000);
    EXPECT_EQ(k_read(fd, buf, 100), 0);
    // 5000 - 6000 is negative, so the call is refused, and the next line shows the position still
    // at 5000.
    EXPECT_EQ(k_lseek(fd, -6000, 1), int64_t(0xFFFFFFFF80020016ull));
    EXPECT_EQ(k_lseek(fd, 0, 1), 5000);
    EXPECT_EQ(k_lseek(fd, 0, 3), int64_t(0xFFFFFFFF80020016ull));
    // Sums past the int64 range are refused and leave the position alone.
    EXPECT_EQ(k_lseek(fd, INT64_MAX, 0), INT64_MAX);
    // One more than INT64_MAX does not fit the type; 100 plus INT64_MAX, on the next line,
    // overflows in the same way.
    EXPECT_EQ(k_lseek(fd, 1, 1), int64_t(0xFFFFFFFF80020016ull));
    EXPECT_EQ(k_lseek(fd, INT64_MAX, 2), int64_t(0xFFFFFFFF80020016ull));
    EXPECT_EQ(k_lseek(fd, 0, 1), INT64_MAX);
    EXPECT_EQ(k_close(fd), 0);
    // A closed number is EBADF everywhere.
    EXPECT_EQ(k_close(fd), kernel_error(K_EBADF));
    EXPECT_EQ(k_read(fd, buf, 1), int64_t(0xFFFFFFFF80020009ull));
    EXPECT_EQ(k_lseek(fd, 0, 0), int64_t(0xFFFFFFFF80020009ull));
    // The console numbers cannot be closed, and -1 and 4096 name no open file.
    for (int32_t std_fd : {0, 1, 2, -1, 4096}) EXPECT_EQ(k_close(std_fd), kernel_error(K_EBADF)) << std_fd;
}

TEST_F(GuestFs, WritesAppendAndTruncateUnderData) {
    const int32_t fd = k_open("/data/log.txt", K_O_RDWR | K_O_CREAT | K_O_TRUNC, 0);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(k_write(fd, "hello", 5), 5);
    // The pwrite turns "hello" into "Jello" but leaves the position at 5. The refused truncation
    // changes nothing, and the second one cuts the file to "Je".
    EXPECT_EQ(k_pwrite(fd, "J", 1, 0), 1);
    EXPECT_EQ(k_lseek(fd, 0, 1), 5);
    EXPECT_EQ(k_ftruncate(fd, -1), kernel_error(K_EINVAL));
    EXPECT_EQ(k_ftruncate(fd, 2), 0);
    EXPECT_EQ(k_fsync(fd), 0);
    EXPECT_EQ(k_close(fd), 0);
    EXPECT_EQ(read_host(roots.user + "/data/log.txt"), "Je");
    // A fresh descriptor with no seek: K_O_APPEND alone puts the "!!" after "Je" instead of over
    // it.
    const int32_t ap = k_open("/data/log.txt", K_O_WRONLY | K_O_APPEND, 0);
    ASSERT_GE(ap, 3);
    EXPECT_EQ(k_write(ap, "!!", 2), 2);
    // Access is checked even when no bytes are asked for, so a zero-byte read fails as well.
    EXPECT_EQ(k_read(ap, nullptr, 0), int64_t(0xFFFFFFFF80020009ull)); // write-only
    EXPECT_EQ(k_close(ap), 0);
    EXPECT_EQ(guest_read_file("/data/log.txt"), "Je!!");
    // Exclusive creation of an existing file.
    EXPECT_EQ(k_open("/data/log.txt", K_O_WRONLY | K_O_CREAT | K_O_EXCL, 0), kernel_error(K_EEXIST));
    // /dev/null takes every write and reads nothing.
    const int32_t null_fd = k_open("/dev/null", K_O_RDWR, 0);
    ASSERT_GE(null_fd, 3);
    EXPECT_EQ(k_write(null_fd, "abc", 3), 3);
    char c;
    EXPECT_EQ(k_read(null_fd, &c, 1), 0);
    KStat st{};
    EXPECT_EQ(k_fstat(null_fd, &st), 0);
    // 020000 marks a character device; the console streams in a later test have it too, with 0620.
    EXPECT_EQ(st.st_mode, 020666);
    EXPECT_EQ(st.st_ino, rt_fs_fnv1a("/dev/null"));
    EXPECT_EQ(k_close(null_fd), 0);
    // Renames and removals stay on writable mounts.
    EXPECT_EQ(k_mkdir("/data/d", 0), 0);
    EXPECT_EQ(k_mkdir("/data/d", 0), kernel_error(K_EEXIST));
    EXPECT_EQ(k_rename("/data/log.txt", "/temp/moved.txt"), 0);
    EXPECT_EQ(read_host(roots.user + "/temp/moved.txt"), "Je!!");
    EXPECT_EQ(k_unlink("/temp/moved.txt"), 0);
    EXPECT_EQ(k_unlink("/temp/moved.txt"), kernel_error(K_ENOENT));
    EXPECT_EQ(k_rmdir("/data/d"), 0);
    EXPECT_EQ(k_mkdir("/dev/null", 0), kernel_error(K_EACCES));
    EXPECT_EQ(rt_fs_test_write("/data/t.txt", "text"), 0);
    EXPECT_EQ(read_host(roots.user + "/data/t.txt"), "text");
    EXPECT_EQ(rt_fs_test_write("/app0/t.txt", "text"), K_EACCES);
}

TEST_F(GuestFs, DirectoryListingWithStat) {
    ASSERT_EQ(k_mkdir("/data/dir", 0), 0);
    ASSERT_EQ(guest_write_file("/data/dir/a.txt", "12345"), 0);
    ASSERT_EQ(guest_write_file("/data/dir/b.bin", std::string(1000, 'b')), 0);
    ASSERT_EQ(k_mkdir("/data/dir/sub", 0), 0);

    EXPECT_EQ(k_open("/data/dir", K_O_WRONLY, 0), kernel_error(K_EISDIR));
    EXPECT_EQ(k_open("/data/dir/a.txt", K_O_DIRECTORY, 0), kernel_error(K_ENOTDIR));
    EXPECT_EQ(k_open("/data/dir/none", K_O_DIRECTORY, 0), kernel_error(K_ENOENT));
    const int32_t file_fd = k_open("/data/dir/a.txt", 0, 0);
    // The buffer holds exactly one 264-byte record, so the call fails because of the descriptor
    // and not for lack of room.
    char small[264];
    EXPECT_EQ(k_getdirentries(file_fd, small, sizeof small, nullptr), kernel_error(K_ENOTDIR));
    k_close(file_fd);

    const int32_t fd = k_open("/data/dir", K_O_DIRECTORY, 0);
    ASSERT_GE(fd, 3);
    // There is room for eight records and the folder has three entries, so one call can return all
    // of them. "." and ".." are not listed.
    char buf[264 * 8];
    // Too small for one record: nothing, and no entry is lost.
    EXPECT_EQ(k_getdirentries(fd, buf, 263, nullptr), 0);
    auto list = [&](std::vector<std::string>* names, int64_t* base) {
        const int32_t n = k_getdirentries(fd, buf, sizeof buf, base);
        for (int32_t at = 0; at + 264 <= n; at += 264) {
            KDirent d;
            // Copied out because a char buffer need not be aligned for KDirent.
            memcpy(&d, buf + at, sizeof d);
            EXPECT_EQ(d.d_reclen, 264);
            EXPECT_EQ(d.d_namlen, strlen(d.d_name));
            // The number is hashed from the bare name here, while st_ino of a file uses its whole
            // host path.
            EXPECT_EQ(d.d_fileno, rt_fs_fnv1a(d.d_name));
            names->push_back(std::string(d.d_name) + (d.d_type == 4 ? "/" : d.d_type == 8 ? "" : "?"));
        }
        return n;
    };
    std::vector<std::string> names;
    int64_t base = -1;
    // base gets the position before the call: 0 at first, then 792, three records of 264 bytes,
    // once all are read.
    EXPECT_EQ(list(&names, &base), 3 * 264);
    EXPECT_EQ(base, 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.bin", "sub/"}));
    // At the end it stays at 0 until rewound.
    EXPECT_EQ(list(&names, &base), 0);
    EXPECT_EQ(base, 3 * 264);
    EXPECT_EQ(list(&names, &base), 0);
    // For a folder the offset is not used: asking for 12345 gives 0 and starts the listing again.
    EXPECT_EQ(k_lseek(fd, 12345, 0), 0);
    names.clear();
    // One record at a time after the rewind.
    while (k_getdirentries(fd, buf, 300, nullptr) == 264) {
        // 300 bytes have room for one record, not two, so each call must go on where the last one
        // stopped.
        KDirent d;
        memcpy(&d, buf, sizeof d);
        names.push_back(d.d_name);
    }
    EXPECT_EQ(names.size(), 3u);
    KStat st{};
    ASSERT_EQ(k_fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode, 040777);
    EXPECT_EQ(k_read(fd, buf, 1), int64_t(0xFFFFFFFF80020015ull)); // EISDIR
    EXPECT_EQ(k_close(fd), 0);

    ASSERT_EQ(k_stat("/data/dir/a.txt", &st), 0);
    EXPECT_EQ(st.st_mode, 0100777);
    EXPECT_EQ(st.st_size, 5);
    ASSERT_EQ(k_stat("/data/dir/b.bin", &st), 0);
    EXPECT_EQ(st.st_size, 1000);
    EXPECT_EQ(st.st_blocks, 2);
    // The bound lies in September 2020 and checks that the field holds Unix seconds.
    EXPECT_GT(st.st_mtim.tv_sec, 1600000000);
    EXPECT_GE(st.st_mtim.tv_nsec, 0);
    EXPECT_LT(st.st_mtim.tv_nsec, 1000000000);
    EXPECT_EQ(st.st_birthtim.tv_sec, st.st_ctim.tv_sec);
    ASSERT_EQ(k_stat("/data/dir/sub", &st), 0);
    EXPECT_EQ(st.st_mode, 040777);
    EXPECT_EQ(k_stat("/data/dir/none", &st), kernel_error(K_ENOENT));
    ASSERT_EQ(k_stat("/dev/null", &st), 0);
    EXPECT_EQ(st.st_mode, 020666);
    // Non-empty folders are not removed.
    EXPECT_EQ(k_rmdir("/data/dir"), kernel_error(K_ENOTEMPTY));
}

TEST_F(GuestFs, ConsoleDescriptorsBecomeLogLines) {
    const std::string log = roots.base + "/console.log";
    rt_log_open(log.c_str());
    // "a" ends its line and is logged; "b" waits until the "c\n" of the next call completes it.
    // k_write and p_write share that waiting line.
    EXPECT_EQ(k_write(1, "a\nb", 3), 3);
    EXPECT_EQ(p_write(1, "c\n", 2), 2);
    EXPECT_EQ(k_write(2, "oops\n", 5), 5);
    const std::string long_text(600, 'z');
    // A log line takes at most 511 of these characters: the first 511 go out as one line, and the
    // other 89 wait for the newline.
    EXPECT_EQ(k_write(1, long_text.data(), long_text.size()), 600);
    EXPECT_EQ(k_write(1, "\n", 1), 1);
    // Another thread's partial line does not mix into this one.
    std::thread([] { k_write(1, "other", 5); }).join();
    EXPECT_EQ(k_write(1, "mine\n", 5), 5);
    // Opening another log ends the writing to the first one, so its text can be read and counted.
    rt_log_open((roots.base + "/after.log").c_str());
    const std::string text = read_text(log);
    auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("] guest stdout: a\n"), 1u) << text;
    EXPECT_EQ(count("] guest stdout: bc\n"), 1u) << text;
    EXPECT_EQ(count("] guest stderr: oops\n"), 1u) << text;
    EXPECT_EQ(count("] guest stdout: " + std::string(511, 'z') + "\n"), 1u) << text;
    EXPECT_EQ(count("] guest stdout: " + std::string(89, 'z') + "\n"), 1u) << text;
    EXPECT_EQ(count("] guest stdout: mine\n"), 1u) << text;
    // "other" got no newline, and it is not logged when its thread ends either.
    EXPECT_EQ(count("other"), 0u) << text;

    // The POSIX rows: fstat of the console streams, reads of descriptor 0, errno.
    KStat st{};
    // p_fstat knows the console streams, while k_fstat refuses the same number.
    EXPECT_EQ(p_fstat(1, &st), 0);
    EXPECT_EQ(st.st_mode, 020620);
    EXPECT_EQ(st.st_ino, rt_fs_fnv1a("/dev/tty"));
    EXPECT_EQ(k_fstat(1, &st), kernel_error(K_EBADF));
    char c;
    EXPECT_EQ(p_read(0, &c, 1), 0);
    *rt_errno_cell() = 0;
    // The p_ calls return -1 and put the bare errno in the cell. Clearing the cell first keeps an
    // old value from passing the check.
    EXPECT_EQ(p_write(77, "x", 1), -1);
    EXPECT_EQ(*rt_errno_cell(), K_EBADF);
    EXPECT_EQ(p_fstat(77, &st), -1);
    EXPECT_EQ(p_read(77, &c, 1), -1);
}

// Guest threads open, read and close at once; numbers are handed out lowest
// first and all come back.
TEST_F(GuestFs, ConcurrentOpensShareTheDescriptorTable) {
    std::vector<std::thread> threads;
    // One int for each thread, so no two threads write the same element. The counts are checked on
    // the main thread after the joins.
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const int32_t fd = k_open("/app0/a.bin", 0, 0);
                char buf[100];
                if (fd < 3 || k_pread(fd, buf, 100, 0) != 100 || std::string(buf, 100) != bytes ||
                    k_close(fd) != 0)
                    ++bad[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bad, std::vector<int>(8, 0));
    // With all 320 opens closed again, the lowest file number is free.
    const int32_t fd = k_open("/app0/a.bin", 0, 0);
    EXPECT_EQ(fd, 3);
    k_close(fd);
}

TEST_F(GuestFs, ReadReportCountsReadsPerFile) {
    const std::string log = roots.base + "/report.log";
    rt_log_open(log.c_str());
    const int32_t fd = k_open("/app0/a.bin", 0, 0);
    char buf[64];
    k_read(fd, buf, 10);
    k_read(fd, buf, 10);
    rt_fs_report();
    rt_fs_report();
    k_close(fd);
    rt_log_open((roots.base + "/after.log").c_str());
    const std::string text = read_text(log);
    // The two reads make 20 bytes, less than one KiB, and show as 0. The file is named relative to
    // /app0. The first report clears the counts, so the second finds none.
    EXPECT_NE(text.find("fs: reads since the last report: a.bin fd " + std::to_string(fd) +
                        ": 2 reads, 0 KiB\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("fs: reads since the last report: (none)\n"), std::string::npos) << text;
}

// Save files opened for writing go to a scratch copy; every descriptor, stat
// and read sees the new bytes, and the save file changes when the last
// descriptor closes.
TEST_F(GuestFs, SaveFileWritesReplaceTheFileOnClose) {
    const std::string slot = roots.user + "/save";
    os_mkdir(roots.user.c_str());
    os_mkdir(slot.c_str());
    write_host(slot + "/game.dat", "OLD-BYTES");
    rt_fs_save_mount(0, slot.c_str(), 0);

    const int32_t w = k_open("/savedata0/game.dat", K_O_RDWR, 0);
    ASSERT_GE(w, 3);
    // "OLD-BYTES" becomes "NEW-BYTES", and 11 more bytes at offset 9 make it 20 long.
    EXPECT_EQ(k_pwrite(w, "NEW", 3, 0), 3);
    EXPECT_EQ(k_pwrite(w, "-MORE-BYTES", 11, 9), 11);
    // The save file is untouched while the write goes on ...
    EXPECT_EQ(read_host(slot + "/game.dat"), "OLD-BYTES");
    // ... but the guest sees its writes everywhere.
    EXPECT_EQ(guest_read_file("/savedata0/game.dat"), "NEW-BYTES-MORE-BYTES");
    KStat st{};
    ASSERT_EQ(k_stat("/savedata0/game.dat", &st), 0);
    EXPECT_EQ(st.st_size, 20);
    EXPECT_EQ(st.st_mode, 0100777);
    ASSERT_EQ(k_fstat(w, &st), 0);
    EXPECT_EQ(st.st_size, 20);
    // The name in capitals means the same file, so w2 shares the scratch copy of w, and its "n"
    // lands at position 0 of the new bytes. The save file changes when w2 closes, not when w does.
    const int32_t w2 = k_open("/savedata0/GAME.DAT", K_O_WRONLY, 0);
    ASSERT_GE(w2, 3);
    EXPECT_EQ(k_write(w2, "n", 1), 1);
    EXPECT_EQ(k_open("/savedata0/game.dat", K_O_WRONLY | K_O_CREAT | K_O_EXCL, 0), kernel_error(K_EEXIST));
    EXPECT_EQ(k_close(w), 0);
    EXPECT_EQ(read_host(slot + "/game.dat"), "OLD-BYTES");
    EXPECT_EQ(k_close(w2), 0);
    EXPECT_EQ(read_host(slot + "/game.dat"), "nEW-BYTES-MORE-BYTES");

    // A new file shows in the folder at once and gets its bytes on close.
    const int32_t c = k_open("/savedata0/new.dat", K_O_WRONLY | K_O_CREAT, 0);
    ASSERT_GE(c, 3);
    EXPECT_EQ(k_write(c, "fresh", 5), 5);
    EXPECT_EQ(host_list(slot), (std::vector<std::string>{"game.dat", "new.dat"}));
    // fsync writes the save file out at once.
    EXPECT_EQ(k_fsync(c), 0);
    EXPECT_EQ(read_host(slot + "/new.dat"), "fresh");
    // Written after the fsync, so unmounting has something left to write out.
    EXPECT_EQ(k_write(c, "!", 1), 1);
    // Unmounting with the file still open writes it out too.
    rt_fs_save_mount(0, nullptr, 0);
    EXPECT_EQ(read_host(slot + "/new.dat"), "fresh!");
    // The descriptor outlives its mount; closing it succeeds and leaves the bytes as the unmount
    // wrote them.
    EXPECT_EQ(k_close(c), 0);
    EXPECT_EQ(read_host(slot + "/new.dat"), "fresh!");

    // Unlinking an open save file: the close does not bring it back.
    rt_fs_save_mount(0, slot.c_str(), 0);
    const int32_t u = k_open("/savedata0/game.dat", K_O_WRONLY | K_O_TRUNC, 0);
    ASSERT_GE(u, 3);
    // The unlink removes the name while u stays usable: the write succeeds, but its bytes have no
    // file to go to at the close.
    EXPECT_EQ(k_unlink("/savedata0/game.dat"), 0);
    EXPECT_EQ(k_write(u, "gone", 4), 4);
    EXPECT_EQ(k_close(u), 0);
    EXPECT_FALSE(host_exists(slot + "/game.dat"));
    // Renaming an open save file: the bytes land under the new name.
    const int32_t r = k_open("/savedata0/new.dat", K_O_WRONLY | K_O_TRUNC, 0);
    ASSERT_GE(r, 3);
    EXPECT_EQ(k_write(r, "renamed", 7), 7);
    // The scratch copy must follow the rename. If it kept its old target, the close would make
    // new.dat again next to other.dat.
    EXPECT_EQ(k_rename("/savedata0/new.dat", "/savedata0/other.dat"), 0);
    EXPECT_EQ(k_close(r), 0);
    EXPECT_EQ(host_list(slot), (std::vector<std::string>{"other.dat"}));
    EXPECT_EQ(read_host(slot + "/other.dat"), "renamed");
    // No scratch copy is left behind.
    EXPECT_EQ(host_list(roots.user + "/savedata-work"), std::vector<std::string>{});
}

// The guest sees one file whatever order its descriptors were opened in: a
// reader opened before a writer reads the writer's bytes, and a folder renamed
// with a file open inside takes the file's new bytes along.
TEST_F(GuestFs, SaveFileSharingFollowsOpenOrderAndFolderRenames) {
    const std::string slot = roots.user + "/save";
    os_mkdir(roots.user.c_str());
    os_mkdir(slot.c_str());
    os_mkdir((slot + "/dir").c_str());
    write_host(slot + "/game.dat", "OLD-BYTES");
    write_host(slot + "/dir/inner.dat", "inner-old");
    rt_fs_save_mount(0, slot.c_str(), 0);

    // Opened before there is a scratch copy. Once the writer has one, this descriptor must read
    // from it too, or it would go on returning "OLD-BYTES".
    const int32_t reader = k_open("/savedata0/game.dat", 0, 0);
    ASSERT_GE(reader, 3);
    char buf[64] = {};
    EXPECT_EQ(k_read(reader, buf, 3), 3);
    const int32_t writer = k_open("/savedata0/game.dat", K_O_RDWR, 0);
    ASSERT_GE(writer, 3);
    EXPECT_EQ(k_pwrite(writer, "NEW", 3, 0), 3);
    EXPECT_EQ(k_pwrite(writer, "-TAIL", 5, 9), 5);
    EXPECT_EQ(k_pread(reader, buf, sizeof buf, 0), 14);
    EXPECT_EQ(std::string(buf, 14), "NEW-BYTES-TAIL");
    KStat st{};
    ASSERT_EQ(k_fstat(reader, &st), 0);
    EXPECT_EQ(st.st_size, 14);
    ASSERT_EQ(k_stat("/savedata0/game.dat", &st), 0);
    EXPECT_EQ(st.st_size, 14);
    EXPECT_EQ(k_close(writer), 0);
    EXPECT_EQ(k_close(reader), 0);
    EXPECT_EQ(read_host(slot + "/game.dat"), "NEW-BYTES-TAIL");
    // With nothing open any more, the next writer gets a scratch copy again.
    const int32_t later = k_open("/savedata0/game.dat", K_O_WRONLY | K_O_TRUNC, 0);
    ASSERT_GE(later, 3);
    EXPECT_EQ(k_write(later, "third", 5), 5);
    EXPECT_EQ(read_host(slot + "/game.dat"), "NEW-BYTES-TAIL");
    EXPECT_EQ(k_close(later), 0);
    EXPECT_EQ(read_host(slot + "/game.dat"), "third");

    const int32_t inner = k_open("/savedata0/dir/inner.dat", K_O_WRONLY | K_O_TRUNC, 0);
    ASSERT_GE(inner, 3);
    EXPECT_EQ(k_write(inner, "inner-", 6), 6);
    // The open descriptor was made under the old folder name. It goes on at position 6, and its
    // bytes must reach moved/inner.dat without bringing dir back.
    EXPECT_EQ(k_rename("/savedata0/dir", "/savedata0/moved"), 0);
    EXPECT_EQ(guest_read_file("/savedata0/moved/inner.dat"), "inner-");
    EXPECT_EQ(k_write(inner, "new", 3), 3);
    EXPECT_EQ(k_close(inner), 0);
    EXPECT_EQ(host_list(slot), (std::vector<std::string>{"game.dat", "moved"}));
    EXPECT_EQ(host_list(slot + "/moved"), std::vector<std::string>{"inner.dat"});
    EXPECT_EQ(read_host(slot + "/moved/inner.dat"), "inner-new");
    EXPECT_EQ(host_list(roots.user + "/savedata-work"), std::vector<std::string>{});
}

// Another program holding the save file open (a virus scanner, the user's
// viewer) makes the host refuse to replace it; the bytes still arrive.
TEST_F(GuestFs, SaveFileHeldByAnotherProgramStillGetsTheBytes) {
    const std::string slot = roots.user + "/save";
    os_mkdir(roots.user.c_str());
    os_mkdir(slot.c_str());
    write_host(slot + "/game.dat", "OLD-BYTES");
    rt_fs_save_mount(0, slot.c_str(), 0);
    std::wstring w;
    ASSERT_TRUE(os_wide_path((slot + "/game.dat").c_str(), &w));
    // FILE_SHARE_DELETE is left out, so while this handle is open Windows refuses to delete,
    // rename or replace the file. Writing into it is still allowed by FILE_SHARE_WRITE.
    HANDLE held = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const int32_t fd = k_open("/savedata0/game.dat", K_O_WRONLY | K_O_TRUNC, 0);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(k_write(fd, "NEW", 3), 3);
    EXPECT_EQ(k_close(fd), 0);
    // Read while the handle is still open: the bytes must be there right after k_close, not once
    // the other program lets go. The same check after CloseHandle shows that nothing changes them
    // later.
    EXPECT_EQ(read_host(slot + "/game.dat"), "NEW");
    CloseHandle(held);
    EXPECT_EQ(read_host(slot + "/game.dat"), "NEW");
    EXPECT_EQ(host_list(roots.user + "/savedata-work"), std::vector<std::string>{});
}

TEST_F(GuestFs, ReadOnlySaveMountRefusesWrites) {
    const std::string slot = roots.base + "/ro";
    os_mkdir(slot.c_str());
    write_host(slot + "/f.dat", "keep");
    // The last argument, 1, makes the mount read-only, as /app0 is: writes give K_EACCES, and the
    // mode has 0555 where a writable slot shows 0777.
    rt_fs_save_mount(3, slot.c_str(), 1);
    EXPECT_EQ(k_open("/savedata3/f.dat", K_O_WRONLY, 0), kernel_error(K_EACCES));
    EXPECT_EQ(k_unlink("/savedata3/f.dat"), kernel_error(K_EACCES));
    EXPECT_EQ(guest_read_file("/savedata3/f.dat"), "keep");
    KStat st{};
    ASSERT_EQ(k_stat("/savedata3/f.dat", &st), 0);
    EXPECT_EQ(st.st_mode, 0100555);
    rt_fs_save_mount(3, nullptr, 0);
    EXPECT_EQ(k_open("/savedata3/f.dat", 0, 0), kernel_error(K_ENOENT));
}

} // namespace
