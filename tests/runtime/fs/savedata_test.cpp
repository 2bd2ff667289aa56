// Save data: mounts, the parameter file, searches, deletion, refused names, a
// save interrupted by the end of the process, and the guest's _exit waiting for
// a save that another thread is writing.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "fs_fixture.h"
#include "runtime/orvand_fs.h"
#include "runtime/orvand_kernel_time.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"
#include "runtime/orvand_savedata.h"
#include "tests/runtime/support/child_process.h"

using namespace fs_test;
using namespace runtime_test;

namespace {

// Drives the save data calls the way a guest would and compares each result with what lands in the
// host folders. Small helpers build the argument blocks, and a fixture gives every test its own
// roots, then unmounts all slots so that the next test starts at /savedata0 again. The last two
// suites write a save in this process, unmount it and start this same executable with "--child".
// That run enters fs_child_main at the end, overwrites the save and finishes in the way its mode
// asks for. The parent then judges by exit code, log and the files on disk.
constexpr int32_t sd(uint32_t c) {
    return static_cast<int32_t>(c);
}

// Guest-sized text fields: DirName char[32], TitleId char[10] + 6 padding bytes.
struct DirName {
    char text[32] = {};
    // Copies at most 31 characters into the zeroed array, so the text stays terminated; a longer
    // name is cut.
    explicit DirName(const char* s) { strncpy(text, s, sizeof text - 1); }
};
struct TitleId {
    char text[16] = {};
    // Up to 10 characters are copied and the 6 bytes behind them stay zero, so even a full-length
    // id ends in a zero.
    explicit TitleId(const char* s) { strncpy(text, s, 10); }
};

// Fills an SdMount from plain arguments. The name and id buffers are locals, so the pointers in
// the block hold just until this call returns.
int32_t mount(int32_t user, const char* dir, uint32_t mode, SdMountResult* result,
              const char* title = nullptr, uint64_t blocks = 100) {
    DirName name(dir);
    TitleId id(title ? title : "");
    SdMount m{};
    m.user = user;
    // Without a title the pointer stays null, which makes the call use the runtime's own title id;
    // the empty TitleId above exists because strncpy can't take a null source.
    m.title_id = title ? id.text : nullptr;
    m.dir = name.text;
    m.blocks = blocks;
    m.mode = mode;
    return sd_mount(&m, result);
}

// Builds the delete request by the same rules as mount(): a null title stands for the runtime's
// title id.
int32_t remove_save(int32_t user, const char* dir, const char* title = nullptr) {
    DirName name(dir);
    TitleId id(title ? title : "");
    SdDelete d{};
    d.user = user;
    d.title_id = title ? id.text : nullptr;
    d.dir = name.text;
    return sd_delete(&d);
}

// The three vectors run in parallel, one element per name written. hits counts all matches and can
// be larger than their size, as with 3 hits and room for 1.
struct Found {
    int32_t code = 0;
    uint32_t hits = 0;
    std::vector<std::string> names;
    std::vector<SdParam> params;
    std::vector<SdSearchInfo> infos;
};

// Runs one search with output arrays of exactly room elements and copies out the part that was
// filled in.
Found search(int32_t user, const char* pattern, uint32_t key, uint32_t order, uint32_t room = 16,
             const char* title = nullptr) {
    DirName pat(pattern ? pattern : "");
    TitleId id(title ? title : "");
    SdSearchCond cond{};
    cond.user = user;
    cond.title_id = title ? id.text : nullptr;
    // A null pattern and an empty one reach the call as different inputs, a null pointer and a
    // pointer to ""; the tests expect both to list everything.
    cond.dir = pattern ? pat.text : nullptr;
    cond.key = key;
    cond.order = order;
    struct Name32 {
        char s[32];
    };
    std::vector<Name32> names(room);
    std::vector<SdParam> params(room);
    std::vector<SdSearchInfo> infos(room);
    SdSearchResult result{};
    // Name32 is a bare char[32], so the vector's storage is laid out as the array of 32-byte names
    // that the call expects.
    result.dir_names = reinterpret_cast<char(*)[32]>(names.data());
    result.dir_names_num = room;
    result.params = params.data();
    result.infos = infos.data();
    Found f;
    f.code = sd_dir_name_search(&cond, &result);
    f.hits = result.hit_num;
    // Bounded by set_num, not hit_num: with 3 hits and room for 1, going by the hits would read
    // past the vectors. A call that is refused before writing leaves the zero from the
    // initialiser, so nothing is copied.
    for (uint32_t i = 0; i < result.set_num; ++i) {
        f.names.push_back(names[i].s);
        f.params.push_back(params[i]);
        f.infos.push_back(infos[i]);
    }
    return f;
}

// Uses memcpy since the offset need not be aligned for the type. There is no length check: at + 4
// must lie within the string.
uint32_t u32_at(const std::string& b, size_t at) {
    uint32_t v = 0;
    memcpy(&v, b.data() + at, 4);
    return v;
}

// The 8-byte counterpart of u32_at, with the same demand on the caller: at + 8 must not pass the
// end.
uint64_t u64_at(const std::string& b, size_t at) {
    uint64_t v = 0;
    memcpy(&v, b.data() + at, 8);
    return v;
}

class SaveData : public testing::Test {
protected:
    void SetUp() override {
        roots = configure_roots(std::string("sd_") +
                                testing::UnitTest::GetInstance()->current_test_info()->name());
        // The tear-down doesn't terminate the library, so when several tests share a process this
        // call must also succeed on an initialised one. A failure here makes gtest skip the test
        // body.
        ASSERT_EQ(sd_initialize(nullptr), 0);
    }
    void TearDown() override {
        // Mounts belong to the process, not to the fixture, so one left over would shift the slot
        // numbers the next test expects. Slots that are empty just return an error, which is
        // ignored.
        for (int n = 0; n < 15; ++n) {
            char mp[16] = {};
            snprintf(mp, sizeof mp, "/savedata%d", n);
            sd_umount(mp);
        }
        // BadNamesAndTitleIdsAreRefused changes the title id; save_dir() takes this one as its
        // default.
        rt_set_title_id("CUSA04826");
    }
    // Host path of a save: user root, "savedata", user number, title id, save name. It follows the
    // fixture's roots, so it doesn't apply after a test configures others.
    std::string save_dir(int user, const std::string& name, const std::string& title = "CUSA04826") {
        return roots.user + "/savedata/" + std::to_string(user) + "/" + title + "/" + name;
    }
    // SYSTEM-DATA of user 1 holding 200000 bytes 'O' (and the title "before"),
    // not mounted; returns those bytes.
    std::string write_old_save() {
        SdMountResult r;
        // EXPECT instead of ASSERT, because gtest's fatal checks end in a plain return and can't
        // be used in a function that returns a value.
        EXPECT_EQ(mount(1, "SYSTEM-DATA", MODE_CREATE, &r), 0);
        const std::string old_bytes(200000, 'O');
        EXPECT_EQ(guest_write_file("/savedata0/SAVE-DATA.DAT", old_bytes), 0);
        // The length 7 counts the six letters and the terminating zero.
        EXPECT_EQ(sd_set_param("/savedata0", 1, "before", 7), 0);
        EXPECT_EQ(sd_umount("/savedata0"), 0);
        return old_bytes;
    }
    Roots roots;
};

TEST_F(SaveData, MountCreatesTheSaveAndItsParamFile) {
    SdMountResult r;
    // Fills the result with a non-zero pattern, so the zero checks below pass only if the mount
    // wrote those fields.
    memset(&r, 0xAB, sizeof r);
    const int64_t before = int64_t(time(nullptr));
    ASSERT_EQ(mount(1, "SYSTEM-DATA", MODE_RDWR | MODE_CREATE, &r, nullptr, 123), 0);
    EXPECT_STREQ(r.mount_point, "/savedata0");
    EXPECT_EQ(r.mount_status, 1u);
    EXPECT_EQ(r.required_blocks, 0u);
    EXPECT_EQ(r.reserved[0], 0);

    const std::string dir = save_dir(1, "SYSTEM-DATA");
    const std::string param = read_host(dir + "/sce_sys/param.bin");
    // The checks below rely on this size. Texts start at 8, 136 and 264 and end before 1288, where
    // user_param sits; the time is at 1296, 32 reserved bytes at 1304, and the block count at 1336
    // fills the last 8 bytes up to 1344.
    ASSERT_EQ(param.size(), 1344u);
    EXPECT_EQ(param.substr(0, 4), "PDRO");
    EXPECT_EQ(u32_at(param, 4), 1u);
    EXPECT_EQ(param.substr(8, 1288 - 8), std::string(1280, '\0')); // texts
    EXPECT_EQ(u32_at(param, 1288), 0u);                           // user_param
    const int64_t mtime = int64_t(u64_at(param, 1296));
    // The time is in whole seconds, so it's checked against a range taken before and after the
    // mount, not against one value.
    EXPECT_GE(mtime, before);
    EXPECT_LE(mtime, int64_t(time(nullptr)));
    EXPECT_EQ(param.substr(1304, 32), std::string(32, '\0'));
    EXPECT_EQ(u64_at(param, 1336), 123u);

    // The mount point is a guest folder on the save.
    ASSERT_EQ(guest_write_file("/savedata0/SAVE-DATA.DAT", std::string(2000, 's')), 0);
    EXPECT_EQ(read_host(dir + "/SAVE-DATA.DAT"), std::string(2000, 's'));
    EXPECT_EQ(host_list(dir), (std::vector<std::string>{"SAVE-DATA.DAT", "sce_sys"}));
    ASSERT_EQ(sd_umount("/savedata0"), 0);
    EXPECT_EQ(sd_umount("/savedata0"), sd(SD_NOT_MOUNTED));
    EXPECT_EQ(k_open("/savedata0/SAVE-DATA.DAT", 0, 0), kernel_error(K_ENOENT));

    // MODE_CREATE insists on a new save and refuses this one, while MODE_CREATE2 opens it as it is
    // and reports status 0 instead of 1.
    EXPECT_EQ(mount(1, "SYSTEM-DATA", MODE_RDWR | MODE_CREATE, &r), sd(SD_EXISTS));
    ASSERT_EQ(mount(1, "SYSTEM-DATA", MODE_RDWR | MODE_CREATE2, &r), 0);
    EXPECT_EQ(r.mount_status, 0u);
    EXPECT_EQ(guest_read_file("/savedata0/SAVE-DATA.DAT"), std::string(2000, 's'));
    ASSERT_EQ(sd_umount("/savedata0"), 0);
    ASSERT_EQ(mount(1, "SYSTEM-DATA", MODE_RDONLY, &r), 0);
    EXPECT_EQ(k_open("/savedata0/SAVE-DATA.DAT", K_O_WRONLY, 0), kernel_error(K_EACCES));
    ASSERT_EQ(sd_umount("/savedata0"), 0);

    // These refusals differ in cause: no such save, create combined with read-only, both create
    // modes at once, a negative user, and null pointers. The check after them shows that none left
    // a folder behind.
    EXPECT_EQ(mount(1, "MISSING", MODE_RDWR, &r), sd(SD_NOT_FOUND));
    EXPECT_EQ(mount(1, "MISSING", MODE_RDONLY | MODE_CREATE, &r), sd(SD_PARAMETER));
    EXPECT_EQ(mount(1, "MISSING", MODE_CREATE | MODE_CREATE2, &r), sd(SD_PARAMETER));
    EXPECT_EQ(mount(-1, "MISSING", MODE_CREATE, &r), sd(SD_INVALID_LOGIN_USER));
    EXPECT_EQ(mount(1, "MISSING", MODE_CREATE, nullptr), sd(SD_PARAMETER));
    EXPECT_EQ(sd_mount(nullptr, &r), sd(SD_PARAMETER));
    EXPECT_EQ(sd_mount2(nullptr, &r), sd(SD_PARAMETER));
    EXPECT_FALSE(host_exists(save_dir(1, "MISSING")));

    // Mount2 takes the runtime's title id.
    DirName name("SECOND");
    SdMount2 m2{};
    m2.user = 1;
    m2.dir = name.text;
    m2.blocks = 7;
    m2.mode = MODE_CREATE2;
    ASSERT_EQ(sd_mount2(&m2, &r), 0);
    EXPECT_EQ(r.mount_status, 1u);
    EXPECT_TRUE(host_exists(save_dir(1, "SECOND") + "/sce_sys/param.bin"));

    // Not initialised: every call but unmount is refused.
    ASSERT_EQ(sd_terminate(), 0);
    EXPECT_EQ(sd_terminate(), sd(SD_NOT_INITIALIZED));
    EXPECT_EQ(mount(1, "SYSTEM-DATA", MODE_RDWR, &r), sd(SD_NOT_INITIALIZED));
    EXPECT_EQ(remove_save(1, "SYSTEM-DATA"), sd(SD_NOT_INITIALIZED));
    EXPECT_EQ(search(1, nullptr, 0, 0).code, sd(SD_NOT_INITIALIZED));
    // The mount point is still that of "SECOND": the refused mount above got the same result block
    // and must have left the name in it alone.
    EXPECT_EQ(sd_umount(r.mount_point), 0);
    ASSERT_EQ(sd_initialize(nullptr), 0);
}

TEST_F(SaveData, BusyAndFullMountSlots) {
    SdMountResult r;
    ASSERT_EQ(mount(1, "A", MODE_CREATE, &r), 0);
    EXPECT_STREQ(r.mount_point, "/savedata0");
    EXPECT_EQ(mount(1, "A", MODE_CREATE2, &r), sd(SD_BUSY));
    EXPECT_EQ(remove_save(1, "A"), sd(SD_BUSY));
    // The same name under another user is a separate save, so it isn't busy and takes the next
    // slot.
    ASSERT_EQ(mount(2, "A", MODE_CREATE, &r), 0);
    EXPECT_STREQ(r.mount_point, "/savedata1");
    // Slots 0 and 1 are in use; these 13 mounts take 2 to 14 and bring the total to 15, so the
    // next one finds no room.
    for (int i = 2; i < 15; ++i) {
        const std::string n = "S" + std::to_string(i);
        ASSERT_EQ(mount(1, n.c_str(), MODE_CREATE, &r), 0) << i;
        EXPECT_EQ(std::string(r.mount_point), "/savedata" + std::to_string(i));
    }
    EXPECT_EQ(mount(1, "S15", MODE_CREATE, &r), sd(SD_MOUNT_FULL));
    // A freed slot is taken again, lowest first.
    ASSERT_EQ(sd_umount("/savedata4"), 0);
    ASSERT_EQ(mount(1, "S15", MODE_CREATE, &r), 0);
    EXPECT_STREQ(r.mount_point, "/savedata4");
    EXPECT_EQ(sd_umount(nullptr), sd(SD_NOT_MOUNTED));
    EXPECT_EQ(sd_umount("/savedata"), sd(SD_NOT_MOUNTED));
}

// Directory names and title ids become folder names: anything but a plain
// name is refused before a folder is made or removed.
TEST_F(SaveData, BadNamesAndTitleIdsAreRefused) {
    SdMountResult r;
    // Covers an empty name, the two dot names, both path separators, the colon of a drive or
    // stream, and a space.
    const char* bad_dirs[] = {"", ".", "..", "a/b", "a\\b", "C:x", "a b", "x:y"};
    for (const char* dir : bad_dirs) {
        EXPECT_EQ(mount(1, dir, MODE_CREATE, &r), sd(SD_PARAMETER)) << dir;
        EXPECT_EQ(remove_save(1, dir), sd(SD_PARAMETER)) << dir;
    }
    const char* bad_titles[] = {"..", ".", "../x", "..\\x", "a\\b", "C:x", "x/y", "CUSA:0482"};
    for (const char* title : bad_titles) {
        EXPECT_EQ(mount(1, "GOOD", MODE_CREATE, &r, title), sd(SD_PARAMETER)) << title;
        EXPECT_EQ(remove_save(1, "GOOD", title), sd(SD_PARAMETER)) << title;
        EXPECT_EQ(search(1, nullptr, 0, 0, 16, title).code, sd(SD_PARAMETER)) << title;
    }
    // The same for the title id given at start-up (--title-id).
    DirName name("GOOD");
    SdMount2 m2{};
    m2.user = 1;
    m2.dir = name.text;
    m2.mode = MODE_CREATE;
    // This id comes from the runtime and not from the call's arguments, so it is tested through
    // sd_mount2 and through calls with a null title.
    for (const char* title : {"..", "..\\..", "a/..", "C:", "x:stream"}) {
        rt_set_title_id(title);
        EXPECT_EQ(sd_mount2(&m2, &r), sd(SD_PARAMETER)) << title;
        EXPECT_EQ(remove_save(1, "GOOD"), sd(SD_PARAMETER)) << title;
        EXPECT_EQ(search(1, nullptr, 0, 0).code, sd(SD_PARAMETER)) << title;
    }
    // Nothing was made anywhere.
    EXPECT_EQ(host_list(roots.base), (std::vector<std::string>{"game"}));

    // A plain title id is used as given, cut to 10 characters.
    rt_set_title_id("TEST000017777");
    // The id has 13 characters, so the folder is named after the first 10, "TEST000017".
    ASSERT_EQ(sd_mount2(&m2, &r), 0);
    EXPECT_TRUE(host_exists(save_dir(1, "GOOD", "TEST000017") + "/sce_sys/param.bin"));
    ASSERT_EQ(mount(1, "OTHER", MODE_CREATE, &r, "ABCD12345"), 0);
    EXPECT_TRUE(host_exists(save_dir(1, "OTHER", "ABCD12345")));
}

TEST_F(SaveData, SetParamIconAndUnmountTime) {
    SdMountResult r;
    ASSERT_EQ(mount(1, "P", MODE_CREATE, &r, nullptr, 55), 0);
    const std::string file = save_dir(1, "P") + "/sce_sys/param.bin";
    EXPECT_EQ(sd_set_param("/savedata0", 1, "A title", 8), 0);
    EXPECT_EQ(sd_set_param("/savedata0", 2, "Sub", 4), 0);
    // The text field runs from 264 to 1287, 1024 bytes, so 2000 letters are cut to 1023 and a
    // zero. Reading it back as a C string below would run on if that zero were missing.
    const std::string detail(2000, 'd');
    EXPECT_EQ(sd_set_param("/savedata0", 3, detail.c_str(), detail.size() + 1), 0);
    const uint32_t up = 0x12345678;
    EXPECT_EQ(sd_set_param("/savedata0", 4, &up, 4), 0);
    std::string p = read_host(file);
    ASSERT_EQ(p.size(), 1344u);
    EXPECT_STREQ(p.data() + 8, "A title");
    EXPECT_STREQ(p.data() + 136, "Sub");
    EXPECT_EQ(std::string(p.data() + 264), std::string(1023, 'd'));
    EXPECT_EQ(u32_at(p, 1288), 0x12345678u);
    EXPECT_EQ(u64_at(p, 1336), 55u);

    // Type 0 replaces the whole block. The time 7 is a marker that must not survive, and the 0x5A
    // bytes show that the reserved area is taken over as given.
    SdParam whole{};
    strcpy(whole.title, "Whole");
    whole.user_param = 9;
    whole.mtime = 7;
    memset(whole.reserved, 0x5A, sizeof whole.reserved);
    // One byte short of the struct is refused, as are an unknown type, a null buffer and a slot
    // with nothing mounted. None of these may change the file before the valid call below.
    EXPECT_EQ(sd_set_param("/savedata0", 0, &whole, sizeof whole - 1), sd(SD_PARAMETER));
    EXPECT_EQ(sd_set_param("/savedata0", 5, &whole, sizeof whole), sd(SD_PARAMETER));
    EXPECT_EQ(sd_set_param("/savedata0", 0, nullptr, sizeof whole), sd(SD_PARAMETER));
    EXPECT_EQ(sd_set_param("/savedata7", 0, &whole, sizeof whole), sd(SD_NOT_MOUNTED));
    ASSERT_EQ(sd_set_param("/savedata0", 0, &whole, sizeof whole), 0);
    p = read_host(file);
    EXPECT_STREQ(p.data() + 8, "Whole");
    // "Sub" from the earlier call is gone, since the empty subtitle of the whole block replaces
    // it.
    EXPECT_EQ(p[136], 0);
    EXPECT_EQ(u32_at(p, 1288), 9u);
    EXPECT_GT(int64_t(u64_at(p, 1296)), 7); // the write time, not the guest's
    EXPECT_EQ(p.substr(1304, 32), std::string(32, '\x5A'));

    const std::string png = "\x89PNG-icon-bytes-and-more";
    SdIcon icon{};
    icon.buf = png.data();
    icon.buf_size = png.size();
    // Smaller than buf_size on purpose: the file must end after data_size bytes, here at "-byt",
    // and not hold the full buffer.
    icon.data_size = 13;
    EXPECT_EQ(sd_save_icon("/savedata0", &icon), 0);
    EXPECT_EQ(read_host(save_dir(1, "P") + "/sce_sys/icon0.png"), png.substr(0, 13));
    EXPECT_EQ(sd_save_icon("/savedata0", nullptr), sd(SD_PARAMETER));
    EXPECT_EQ(sd_save_icon("/savedata9", &icon), sd(SD_NOT_MOUNTED));

    // A read-write unmount refreshes the time; a read-only one leaves the file alone.
    std::string old = p;
    // Plants a time of 5 in the file while the save is mounted, so a time near the present after
    // the unmount can only come from the unmount. The 60 seconds allow for a slow machine.
    const int64_t five = 5;
    memcpy(old.data() + 1296, &five, 8);
    write_host(file, old);
    ASSERT_EQ(sd_umount("/savedata0"), 0);
    EXPECT_GE(int64_t(u64_at(read_host(file), 1296)), int64_t(time(nullptr)) - 60);
    // The unmount has just changed the file, so the old bytes are put back before the read-only
    // round is compared byte for byte.
    write_host(file, old);
    ASSERT_EQ(mount(1, "P", MODE_RDONLY, &r), 0);
    // A read-only mount gives SD_BAD_MOUNTED, distinct from SD_NOT_MOUNTED for an empty slot.
    EXPECT_EQ(sd_set_param("/savedata0", 1, "x", 2), sd(SD_BAD_MOUNTED));
    EXPECT_EQ(sd_save_icon("/savedata0", &icon), sd(SD_BAD_MOUNTED));
    ASSERT_EQ(sd_umount("/savedata0"), 0);
    EXPECT_EQ(read_host(file), old);
    // A damaged parameter file stays as it is on unmount.
    write_host(file, "PDRO-short");
    ASSERT_EQ(mount(1, "P", MODE_RDWR, &r), 0);
    ASSERT_EQ(sd_umount("/savedata0"), 0);
    EXPECT_EQ(read_host(file), "PDRO-short");
}

TEST_F(SaveData, SearchFiltersSortsAndCounts) {
    SdMountResult r;
    struct Make {
        const char* name;
        uint32_t user_param;
    };
    // The user_param values 3, 1, 2 are chosen so that sorting by them gives a different order
    // than sorting by name.
    for (const Make& m : {Make{"save-1", 3}, Make{"SAVE2", 1}, Make{"xsave", 2}}) {
        ASSERT_EQ(mount(1, m.name, MODE_CREATE, &r), 0);
        ASSERT_EQ(sd_set_param(r.mount_point, 4, &m.user_param, 4), 0);
        if (!strcmp(m.name, "save-1")) {
            ASSERT_EQ(guest_write_file("/savedata0/big.dat", std::string(40000, 'b')), 0);
        }
        ASSERT_EQ(sd_umount(r.mount_point), 0);
    }
    // Never listed: a "sce_" folder, one without a valid parameter file, a plain file.
    const std::string title = roots.user + "/savedata/1/CUSA04826";
    const std::string good_param = read_host(title + "/SAVE2/sce_sys/param.bin");
    // Parents come before their children, as each call makes one folder.
    for (const char* dir : {"/sce_hidden", "/sce_hidden/sce_sys", "/noparam", "/broken",
                            "/broken/sce_sys", "/badmagic", "/badmagic/sce_sys"})
        os_mkdir((title + dir).c_str());
    write_host(title + "/sce_hidden/sce_sys/param.bin", good_param);
    // One byte short of 1344; the next one has the full size but a wrong first letter, so size and
    // magic are tested apart.
    write_host(title + "/broken/sce_sys/param.bin", good_param.substr(0, 1343));
    write_host(title + "/badmagic/sce_sys/param.bin", "XDRO" + good_param.substr(4));
    write_host(title + "/savefile", good_param);

    Found f = search(1, "SAVE%", 0, 0);
    ASSERT_EQ(f.code, 0);
    EXPECT_EQ(f.hits, 2u);
    // Matching ignores case, as "SAVE%" also finds "save-1", but sorting doesn't: 'S' comes before
    // 's'. If case were ignored there too, '-' would sort before '2' and "save-1" would lead.
    EXPECT_EQ(f.names, (std::vector<std::string>{"SAVE2", "save-1"}));
    f = search(1, "SAVE%", 0, 1);
    EXPECT_EQ(f.names, (std::vector<std::string>{"save-1", "SAVE2"}));
    // Each "_" takes exactly one character: "save-1" is one too long, and in "xsave" the second
    // letter is not an "a".
    f = search(1, "_ave_", 0, 0);
    EXPECT_EQ(f.names, (std::vector<std::string>{"SAVE2"}));
    f = search(1, "%save%", 0, 0);
    EXPECT_EQ(f.names, (std::vector<std::string>{"SAVE2", "save-1", "xsave"}));
    // Key 1 sorts by user_param: 1, 2, 3. The empty pattern filters nothing.
    f = search(1, "", 1, 0);
    EXPECT_EQ(f.names, (std::vector<std::string>{"SAVE2", "xsave", "save-1"}));
    ASSERT_EQ(f.params.size(), 3u);
    EXPECT_EQ(f.params[2].user_param, 3u);
    f = search(1, nullptr, 1, 1);
    EXPECT_EQ(f.names, (std::vector<std::string>{"save-1", "xsave", "SAVE2"}));
    // Used blocks: 40000 + 1344 bytes are two blocks of 32768.
    f = search(1, nullptr, 5, 0);
    ASSERT_EQ(f.names.size(), 3u);
    EXPECT_EQ(f.names[0], "save-1");
    EXPECT_EQ(f.infos[0].blocks, 100u);
    EXPECT_EQ(f.infos[0].free_blocks, 98u);
    EXPECT_EQ(f.infos[1].free_blocks, 99u);
    // Runs of "%" cost one pass over each name, even against a long name
    // that does not match (a name of 31 characters is listed only when it
    // holds a parameter file, so this one never is).
    os_mkdir((title + "/" + std::string(31, 'a')).c_str());
    // With the one character added below, the pattern is 31 long and just fits a DirName without
    // being cut.
    const std::string many(30, '%');
    f = search(1, (many + "z").c_str(), 0, 0);
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.hits, 0u);
    f = search(1, (many + "1").c_str(), 0, 0);
    EXPECT_EQ(f.names, (std::vector<std::string>{"save-1"}));
    f = search(1, "%a%e%", 0, 0);
    EXPECT_EQ(f.names, (std::vector<std::string>{"SAVE2", "save-1", "xsave"}));
    f = search(1, "%s%_", 0, 0);
    EXPECT_EQ(f.names, (std::vector<std::string>{"SAVE2", "save-1", "xsave"}));
    // "xsave" ends in its "e", which leaves nothing for the final "_" to match.
    f = search(1, "x%e_", 0, 0);
    EXPECT_EQ(f.hits, 0u);
    // Room for one name: every hit is counted, one is written.
    f = search(1, nullptr, 0, 0, 1);
    EXPECT_EQ(f.hits, 3u);
    // The one name written is the first in sorted order, so sorting has to come before the cut to
    // the room given.
    EXPECT_EQ(f.names, (std::vector<std::string>{"SAVE2"}));

    EXPECT_EQ(search(1, nullptr, 4, 0).code, sd(SD_PARAMETER));
    EXPECT_EQ(search(1, nullptr, 6, 0).code, sd(SD_PARAMETER));
    EXPECT_EQ(search(1, nullptr, 0, 2).code, sd(SD_PARAMETER));
    EXPECT_EQ(sd_dir_name_search(nullptr, nullptr), sd(SD_PARAMETER));
    {
        SdSearchCond cond{};
        cond.user = 1;
        SdSearchResult no_names{};
        // Room for 4 names but a null array to write them to.
        no_names.dir_names_num = 4;
        EXPECT_EQ(sd_dir_name_search(&cond, &no_names), sd(SD_PARAMETER));
    }
    // A user or title without any folder is an empty result, not an error.
    f = search(2, nullptr, 0, 0);
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.hits, 0u);
    f = search(1, nullptr, 0, 0, 16, "NOSUCHID0");
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.hits, 0u);
}

TEST_F(SaveData, DeleteRemovesOnlyTheSaveFolder) {
    SdMountResult r;
    ASSERT_EQ(mount(1, "DOOMED", MODE_CREATE, &r), 0);
    ASSERT_EQ(k_mkdir("/savedata0/deep", 0), 0);
    ASSERT_EQ(k_mkdir("/savedata0/deep/er", 0), 0);
    ASSERT_EQ(guest_write_file("/savedata0/deep/er/f.dat", "x"), 0);
    ASSERT_EQ(guest_write_file("/savedata0/top.dat", "y"), 0);
    EXPECT_EQ(remove_save(1, "DOOMED"), sd(SD_BUSY));
    ASSERT_EQ(sd_umount("/savedata0"), 0);
    ASSERT_EQ(mount(1, "KEEP", MODE_CREATE, &r), 0);
    ASSERT_EQ(sd_umount("/savedata0"), 0);
    // The same name of another user is another save.
    ASSERT_EQ(mount(2, "DOOMED", MODE_CREATE, &r), 0);
    ASSERT_EQ(sd_umount("/savedata0"), 0);

    // Deleting a save that doesn't exist succeeds, so a repeated delete is harmless to the guest.
    EXPECT_EQ(remove_save(1, "NEVER-MADE"), 0);
    EXPECT_EQ(remove_save(1, "DOOMED"), 0);
    EXPECT_FALSE(host_exists(save_dir(1, "DOOMED")));
    EXPECT_TRUE(host_exists(save_dir(1, "KEEP") + "/sce_sys/param.bin"));
    EXPECT_TRUE(host_exists(save_dir(2, "DOOMED") + "/sce_sys/param.bin"));
    EXPECT_EQ(remove_save(1, "DOOMED"), 0);
    EXPECT_EQ(mount(1, "DOOMED", MODE_RDWR, &r), sd(SD_NOT_FOUND));
}

// A link inside a save that points out of the save tree is removed, never
// entered. The link is made by the test set-up on the build host (see
// CMakeLists.txt), since this host's own link calls make no usable links.
TEST_F(SaveData, DeleteDoesNotFollowLinksOutOfTheSave) {
    const std::string base = ORVAND_FS_LINK_DIR;
    // Reading the file through the link proves that the link works. With a broken one, the checks
    // below would pass without testing anything.
    ASSERT_EQ(read_host(base + "/user/savedata/1/CUSA04826/LINKED/escape/precious.txt"), "keep me\n")
        << "the link set-up did not run";
    // Moves the runtime to the prepared tree. The fixture's roots still point elsewhere, so the
    // path below is built by hand and not by save_dir().
    rt_fs_configure("", (base + "/user").c_str());
    const std::string save = base + "/user/savedata/1/CUSA04826/LINKED";
    write_host(save + "/sce_sys/param.bin", "own file");
    const int32_t result = remove_save(1, "LINKED");
    // A host that cannot remove the link (Wine, for a link of the build host)
    // keeps it and says so; everything else of the save is gone either way.
    if (result == 0) {
        EXPECT_FALSE(host_exists(save));
    } else {
        EXPECT_EQ(result, sd(SD_INTERNAL));
        EXPECT_EQ(host_list(save), (std::vector<std::string>{"escape"}));
    }
    // The target must be untouched in both cases, including the file one folder further down.
    EXPECT_EQ(read_host(base + "/outside/precious.txt"), "keep me\n");
    EXPECT_EQ(host_list(base + "/outside"), (std::vector<std::string>{"precious.txt", "sub"}));
    EXPECT_EQ(read_host(base + "/outside/sub/inner.txt"), "inner\n");
}

// A run that ends between two writes of a save (a window close, the guest's
// _exit or a stop by the launcher) leaves the save as it was before.
struct InterruptCase {
    const char* mode;
    unsigned long exit_code;
    bool new_bytes; // the save holds the child's bytes afterwards
};

// Inherits the fixture for its roots and clean-up; the parameter picks how the child ends.
class InterruptedSave : public SaveData, public testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptedSave, OldSaveStaysWhole) {
    const InterruptCase& c = GetParam();
    const std::string old_bytes = write_old_save();
    SdMountResult r;
    const std::string dir = save_dir(1, "SYSTEM-DATA");

    // The child gets the same user root, so it works on the save just written. That save is
    // unmounted by then and no longer held by this process.
    const ChildResult child = run_child(self_exe(), "runtime_fs_tests", {"--child", c.mode, roots.user});
    EXPECT_EQ(child.exit_code, c.exit_code) << child.err;

    // What the launcher's save tools would copy while the runtime is not running.
    const std::string expected = c.new_bytes ? std::string(100000, 'N') + std::string(100000, 'M') : old_bytes;
    // Compared to a bool so that a failure doesn't print two strings of 200000 bytes.
    EXPECT_EQ(read_host(dir + "/SAVE-DATA.DAT") == expected, true);
    const std::string param = read_host(dir + "/sce_sys/param.bin");
    ASSERT_EQ(param.size(), 1344u);
    EXPECT_STREQ(param.data() + 8, c.new_bytes ? "after" : "before");
    // The exact list also shows that no temporary file of an unfinished write stays in the save.
    EXPECT_EQ(host_list(dir), (std::vector<std::string>{"SAVE-DATA.DAT", "sce_sys"}));

    // The next run finds the same save, and the scratch copy is gone.
    rt_fs_configure(roots.game.c_str(), roots.user.c_str());
    EXPECT_EQ(host_list(roots.user + "/savedata-work"), std::vector<std::string>{});
    ASSERT_EQ(mount(1, "SYSTEM-DATA", MODE_RDWR, &r), 0);
    EXPECT_EQ(guest_read_file("/savedata0/SAVE-DATA.DAT") == expected, true);
    Found f = search(1, nullptr, 0, 0);
    EXPECT_EQ(f.names, (std::vector<std::string>{"SYSTEM-DATA"}));
}

INSTANTIATE_TEST_SUITE_P(EndOfRun, InterruptedSave,
                         testing::Values(InterruptCase{"save-interrupted", 9, false},
                                         InterruptCase{"save-completed", 0, true}),
                         [](const testing::TestParamInfo<InterruptCase>& info) {
                             // Names the case by its exit code: 9 is "Interrupted", 0 is
                             // "Completed".
                             return std::string(info.param.exit_code ? "Interrupted" : "Completed");
                         });

// The guest's _exit while another thread writes a save: it waits at most 2 s
// for the file to be closed (and so committed), and keeps its exit code. A
// further kind of write joins the same wait: the save finishes at 300 ms, the
// other one at 600 ms or never.
struct ExitWaitCase {
    const char* mode;
    unsigned long exit_code;
    bool new_bytes;        // the writer finished: its bytes are the save
    // A kept exit code alone can't show this, so the test looks for the message in the log as
    // well.
    bool waited_out;       // the wait ran out after about 2 s and said so
    bool other_waited_out; // ... with the other kind still writing
};

class ExitWaitsForSave : public SaveData, public testing::WithParamInterface<ExitWaitCase> {};

TEST_P(ExitWaitsForSave, OnlyAsLongAsTheWriterNeeds) {
    const ExitWaitCase& c = GetParam();
    const std::string old_bytes = write_old_save();
    const std::string log = roots.base + "/exit.log";
    // Measured around the whole child, including its start and first write, so the time can only
    // be used as a lower limit.
    const auto start = std::chrono::steady_clock::now();
    const ChildResult child =
        run_child(self_exe(), "runtime_fs_tests", {"--child", c.mode, roots.user, log});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string text = read_text(log);
    EXPECT_EQ(child.exit_code, c.exit_code) << child.err << text;
    const std::string expected =
        c.new_bytes ? std::string(100000, 'N') + std::string(100000, 'M') : old_bytes;
    EXPECT_EQ(read_host(save_dir(1, "SYSTEM-DATA") + "/SAVE-DATA.DAT") == expected, true);
    const bool said = text.find("] exit: a save was still being written after 2 s; ending "
                                "without it (the save as last committed is kept)\n") !=
                      std::string::npos;
    EXPECT_EQ(said, c.waited_out) << text;
    const bool other_said = text.find("] exit: the other write ran out\n") != std::string::npos;
    EXPECT_EQ(other_said, c.other_waited_out) << text;
    // Exit code and save are the same whether or not the exit waited for the second kind. The
    // marker, written at about 600 ms, is what tells the two apart.
    if (std::string(c.mode) == "exit-other-finishes") {
        FILE* marker = fopen((log + ".other").c_str(), "rb");
        EXPECT_NE(marker, nullptr) << "the other write was waited for";
        if (marker != nullptr) fclose(marker);
    }
    if (c.waited_out || c.other_waited_out) {
        // A little under the 2 s of the wait, to leave room for timer rounding.
        EXPECT_GE(seconds, 1.9);
    }
}

INSTANTIATE_TEST_SUITE_P(
    GuestExit, ExitWaitsForSave,
    testing::Values(ExitWaitCase{"exit-writer-finishes", 0, true, false, false},
                    ExitWaitCase{"exit-writer-hangs", 5, false, true, false},
                    ExitWaitCase{"exit-other-finishes", 0, true, false, false},
                    ExitWaitCase{"exit-other-hangs", 0, true, false, true}),
    [](const testing::TestParamInfo<ExitWaitCase>& info) {
        const std::string mode = info.param.mode;
        // Both modes have waited_out false and would fall through to "WriterFinishes", but gtest
        // needs a different name for each case.
        if (mode == "exit-other-finishes") return std::string("OtherWriteFinishesLater");
        if (mode == "exit-other-hangs") return std::string("OtherWriteNeverFinishes");
        return std::string(info.param.waited_out ? "WriterNeverFinishes" : "WriterFinishes");
    });

} // namespace

// Child side of the interrupted-save and exit tests: a second "run" on the same
// user folder.
int fs_child_main(int argc, char** argv) {
    // Codes from 100 up mark the step that failed and stay clear of 0, 5 and 9, which the parent
    // expects from runs that went as planned.
    if (argc < 4) return 100;
    const std::string mode = argv[2];
    rt_fs_configure("", argv[3]);
    if (sd_initialize(nullptr) != 0) return 101;
    DirName name("SYSTEM-DATA");
    SdMount2 m{};
    m.user = 1;
    m.dir = name.text;
    // No create flag: the save must already be there from the parent, otherwise the child stops
    // with 102.
    m.mode = MODE_RDWR;
    SdMountResult r{};
    if (sd_mount2(&m, &r) != 0) return 102;
    // Truncates at once, yet the parent expects the old 200000 bytes if this run is cut off. So
    // neither this nor the write below may reach the committed save before the file is closed.
    const int32_t fd = k_open("/savedata0/SAVE-DATA.DAT", K_O_WRONLY | K_O_TRUNC, 0);
    if (fd < 0) return 103;
    const std::string first(100000, 'N');
    if (k_write(fd, first.data(), first.size()) != int64_t(first.size())) return 104;
    if (mode == "exit-other-finishes" || mode == "exit-other-hangs") {
        if (argc < 5) return 110;
        rt_log_open(argv[4]);
        // Static because the lambda captures nothing and so can be a plain function, and because
        // the detached thread still uses the counter while k_exit waits.
        static std::atomic<int> other_writes{1};
        rt_exit_wait_add({[] { return other_writes.load(); }, "the other write ran out"});
        const bool other_finishes = mode == "exit-other-finishes";
        const std::string marker = std::string(argv[4]) + ".other";
        // Captures by value, as the thread is detached and runs beside k_exit instead of being
        // joined.
        std::thread([fd, other_finishes, marker] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::string second(100000, 'M');
            k_write(fd, second.data(), second.size());
            // The close commits the save at about 300 ms; from here on just the other kind is
            // pending.
            k_close(fd);
            // The counter stays at 1, so the exit has to give up on this kind by itself.
            if (!other_finishes) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Written only if the exit waited for this kind too.
            FILE* done = fopen(marker.c_str(), "wb");
            if (done != nullptr) fclose(done);
            // Must come after the marker is written: once the count is 0, the exit may end the
            // process at any moment.
            other_writes.store(0);
        }).detach();
        k_exit(0);
    }
    if (mode == "exit-writer-finishes" || mode == "exit-writer-hangs") {
        if (argc < 5) return 110;
        rt_log_open(argv[4]);
        const bool finishes = mode == "exit-writer-finishes";
        std::thread([fd, finishes] {
            // Far longer than the wait, so the file is never closed and the process ends with this
            // thread asleep.
            if (!finishes) std::this_thread::sleep_for(std::chrono::hours(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::string second(100000, 'M');
            k_write(fd, second.data(), second.size());
            k_close(fd);
        }).detach();
        // The hanging case uses 5 to show that the guest's code is kept even when the wait runs
        // out.
        k_exit(finishes ? 0 : 5);
    }
    // The end of a run as the launcher's stop or a window close makes it: at once.
    if (mode == "save-interrupted") TerminateProcess(GetCurrentProcess(), 9);
    const std::string second(100000, 'M');
    if (k_write(fd, second.data(), second.size()) != int64_t(second.size())) return 106;
    // Set while the data file is still open, so the completed run changes both files and the
    // parent can check bytes and title together.
    if (sd_set_param("/savedata0", 1, "after", 6) != 0) return 105;
    if (k_close(fd) != 0) return 107;
    if (sd_umount("/savedata0") != 0) return 108;
    return 0;
}
