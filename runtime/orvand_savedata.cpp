/*
 * Implements the guest's save-data calls on host folders, one folder per save under the user root,
 * user number and title id. A mount claims one of fifteen slots and points the matching
 * file-system mount at the save's folder; parameter and icon calls then find the slot again from
 * its "/savedataN" name, and an unmount releases it. Title, times and capacity live in
 * sce_sys/param.bin inside the save, which the search reads back for its results. The slot table
 * is guarded by g_lock, and most calls need a prior initialize. The self-test at the end walks one
 * save through this whole cycle.
 */
#include "runtime/orvand_savedata.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "formats/save_layout.h"
#include "runtime/orvand_fs.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"

namespace {

// Slots 0 to 14 give the mount points "/savedata0" to "/savedata14".
constexpr int kSlots = 15;
constexpr uint64_t kBlockSize = 32768;

// One mounted save. The fields below mean something while used is non-zero; blocks is the size
// asked for at the mount and serves when param.bin cannot be read.
struct Slot {
    int used;
    int ro;
    char dir_name[33];
    char host[kHostPath];
    int32_t user;
    uint64_t blocks;
};

// Guards g_slot and the file-system mount that belongs to each slot; both must change under one
// hold of the lock.
std::mutex g_lock;
Slot g_slot[kSlots];

// Save-data calls in flight, all threads and this one: the exit waits for the
// others' to finish.
std::atomic<int> g_calls{0};
// This thread's share of g_calls, so that a thread that exits from inside a save call does not
// wait for itself.
thread_local int t_calls = 0;

// Counts one save-data call for its scope.
struct CallScope {
    CallScope() {
        ++t_calls;
        g_calls.fetch_add(1);
    }
    ~CallScope() {
        g_calls.fetch_sub(1);
        --t_calls;
    }
    // A copy would run the destructor's decrements without matching increments and bring the
    // counts below the truth.
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};
std::atomic<int> g_init{0};
// The title-ID folder of the save tree: the game's own unless --title-id names
// another (set before the first save call).
char g_title_id[11] = {};
// The initialiser runs the lambda during static initialisation, which puts the default into the
// array, cut to ten characters.
const bool g_title_id_set = [] {
    snprintf(g_title_id, sizeof g_title_id, "%s", tundra::save_layout::kTitleId);
    return true;
}();

// Keeps the 32 bits as they are: an error constant with its top bit set reaches the guest as a
// negative number.
int32_t code(uint32_t c) {
    return static_cast<int32_t>(c);
}

// A save directory name: letters, digits, "-", "." and "_", not "." or "..".
bool valid_name(const char* name) {
    if (!name || !name[0] || !strcmp(name, ".") || !strcmp(name, "..")) return false;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        // Explicit ranges keep the result independent of the locale. With no "/" or "\" let
        // through, a name stays one path component.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Copies a fixed-size guest text field (not always NUL-terminated).
void copy_field(char* out, size_t cap, const char* in, size_t field) {
    // Stops at the NUL, at the field's end, or with one byte of cap left for the terminator. A
    // ten-character title id without a NUL, copied with field 10 and cap 11, gives n = 10 and the
    // terminator in out[10].
    size_t n = 0;
    while (n < field && n + 1 < cap && in[n]) ++n;
    memcpy(out, in, n);
    out[n] = 0;
}

// The title id of a request: the guest's (char[10]) or the default. The id
// becomes a folder name, so anything but a plain name is refused.
bool title_of(const char* given, char (&out)[11]) {
    if (given && given[0])
        copy_field(out, sizeof out, given, 10);
    else
        snprintf(out, sizeof out, "%s", g_title_id);
    // Checked after the cut to ten characters, so the text tested is the one used in the path. An
    // empty default fails here too.
    return valid_name(out);
}

// False when no user folder is configured: there is no save tree then.
bool title_folder(char* out, size_t cap, int32_t user, const char* title) {
    // User 1 with save SLOT01 ends up as root/save folder/1/title/SLOT01. The text is written even
    // when the result is false, and then starts at the host's root, so callers must test the
    // result first.
    snprintf(out, cap, "%s/%s/%d/%s", rt_fs_user_root(), tundra::save_layout::kSaveDataFolder, user, title);
    return rt_fs_user_root()[0] != 0;
}

bool is_dir(const char* path) {
    OsStat st{};
    return os_stat(path, &st) == OS_OK && st.is_dir;
}

// Creates every "/"-separated prefix of the path in turn; errors are ignored.
void make_dirs(const char* path) {
    char buf[kHostPath];
    snprintf(buf, sizeof buf, "%s", path);
    // Starts one character in, so the leading "/" of an absolute path is not cut to an empty name.
    // "/a/b" makes "/a" in the loop and "/a/b" after it. Prefixes that already exist make mkdir
    // fail, which is why do_mount judges success by is_dir afterwards.
    for (char* p = buf + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = 0;
        os_mkdir(buf);
        *p = '/';
    }
    os_mkdir(buf);
}

// The whole struct is zeroed first because it is written to disk byte for byte. The modification
// time stays 0 here; both callers set it before writing.
void fresh_param(ParamFile* pf, uint64_t blocks) {
    memset(pf, 0, sizeof *pf);
    memcpy(pf->magic, "PDRO", 4);
    pf->version = 1;
    pf->blocks = blocks;
}

bool read_param(const char* save, ParamFile* pf) {
    char path[kHostPath + 32];
    snprintf(path, sizeof path, "%s/sce_sys/param.bin", save);
    int err = 0;
    OsFile h = os_file_open(path, OS_FILE_READ, &err);
    if (!h) return false;
    // Read into a separate buffer, so the caller's record is filled by the parser from the bytes
    // that really arrived.
    ParamFile bytes;
    const int64_t got = os_file_pread(h, &bytes, sizeof bytes, 0, &err);
    os_file_close(h);
    // The test for a positive count comes first: a negative count turned into size_t would become
    // a huge length.
    return got > 0 && sd_param_parse(&bytes, size_t(got), pf);
}

// The parameter file is replaced whole, never rewritten in place.
bool write_param(const char* save, const ParamFile* pf) {
    char path[kHostPath + 32];
    snprintf(path, sizeof path, "%s/sce_sys", save);
    // The folder often exists already, so the result of mkdir is not looked at; the write below
    // decides.
    os_mkdir(path);
    snprintf(path, sizeof path, "%s/sce_sys/param.bin", save);
    return rt_fs_write_file_atomic(path, pf, sizeof *pf) == 0;
}

// Returns the slot mounted under this name, or -1 for null, an unknown name or a slot not in use.
// Callers hold g_lock and must keep it for as long as they use the slot.
int find_slot(const char* mount_point) {
    if (!mount_point) return -1;
    char mp[17];
    copy_field(mp, sizeof mp, mount_point, 16);
    // Names are built and compared whole, so "/savedata1" does not match slot 10 and a path below
    // a mount point matches nothing.
    for (int n = 0; n < kSlots; ++n) {
        if (!g_slot[n].used) continue;
        char name[16];
        snprintf(name, sizeof name, "/savedata%d", n);
        if (!strcmp(name, mp)) return n;
    }
    return -1;
}

// Total bytes of all files below a folder; links are not followed, and the
// depth limit bounds what is left.
uint64_t tree_bytes(const char* dir, int depth) {
    // Called with depth 0, this counts levels 0 to 32; deeper folders, and folders that cannot be
    // opened, add 0.
    if (depth > 32) return 0;
    OsDir* d = os_dir_open(dir, nullptr);
    if (!d) return 0;
    uint64_t total = 0;
    char name[256], path[kHostPath];
    int sub = 0;
    while (os_dir_next(d, name, sizeof name, &sub)) {
        snprintf(path, sizeof path, "%s/%s", dir, name);
        if (sub) {
            // A link to a folder could lead back up the tree, and its contents would be counted
            // twice.
            if (!os_is_link(path)) total += tree_bytes(path, depth + 1);
        } else {
            OsStat st{};
            if (os_stat(path, &st) == OS_OK) total += st.size;
        }
    }
    os_dir_close(d);
    return total;
}

// Removes everything below a folder, then the folder. Links and junctions are
// removed themselves, never entered: removal never leaves the save folder.
int remove_tree(const char* dir, int depth) {
    if (depth <= 32) {
        if (OsDir* d = os_dir_open(dir, nullptr)) {
            char name[256], path[kHostPath];
            int sub = 0;
            while (os_dir_next(d, name, sizeof name, &sub)) {
                snprintf(path, sizeof path, "%s/%s", dir, name);
                // Tested before the folder flag, since a link to a folder may be listed as a
                // folder and would then be entered.
                if (os_is_link(path)) {
                    // Some hosts remove a folder link like a folder and others like a file, so the
                    // second way is tried when the first fails.
                    if (os_rmdir(path) != OS_OK) os_unlink(path);
                } else if (sub) {
                    remove_tree(path, depth + 1);
                } else {
                    os_unlink(path);
                }
            }
            // Closed before the removal below, as some hosts refuse to remove a folder that is
            // still open.
            os_dir_close(d);
        }
    }
    // Failures further down are not passed up one by one: whatever could not be removed leaves its
    // folder non-empty, and that makes this last rmdir fail.
    return os_rmdir(dir);
}

// "%" matches any run, "_" any one character; others compare with bit 0x20 set.
// One pass with a single resume point: a run of "%" in a guest pattern must
// not make the search try every split of the name (that is exponential).
bool wild(const char* name, const char* pattern) {
    // Traced with "S%1" on "SLOT01": S matches, "%" sets star to "1" and resume to "LOT01". L, O,
    // T and 0 each fail against "1" and move resume on by one; then "1" matches and both texts
    // end, so the result is true.
    const char* star = nullptr; // just after the last "%" seen
    const char* resume = name;  // where that "%" ends its run so far
    while (*name) {
        if (*pattern == '%') {
            star = ++pattern;
            // The run starts out empty, so "SLOT%" also matches "SLOT" itself. The loop has ended
            // by then, and the trailing "%" is skipped below it.
            resume = name;
        } else if (*pattern && (*pattern == '_' || (*name | 0x20) == (*pattern | 0x20))) {
            // Bit 0x20 folds ASCII letter case and leaves digits, "-" and "." unchanged. The test
            // for a non-zero pattern character matters: NUL with that bit set equals a space,
            // which would step past the pattern's end.
            ++name;
            ++pattern;
        } else if (star) {
            pattern = star;
            // The last "%" takes one more character and matching restarts behind it. Earlier "%"
            // signs need no second try, since a longer run there could not help the rest.
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '%') ++pattern;
    // True when nothing but "%" was left of the pattern; "SLOT0" against "SLOT01" leaves "1" and
    // fails.
    return !*pattern;
}

// Mounts a save, creating it if the mode asks for that. Arguments are checked first; then slot
// choice, folder creation and slot entry happen under one hold of g_lock, so two threads cannot
// take the same slot or create the same save twice. Result is written on success only.
[[gnu::noinline]] int32_t do_mount(int32_t user, const char* title_id, const char* dir, uint64_t blocks, uint32_t mode,
                 SdMountResult* result) {
    // Declared first so that it is destroyed last, on every return path: the call counts as
    // running until its work is done.
    const CallScope counted;
    if (!g_init.load()) return code(SD_NOT_INITIALIZED);
    if (!result) return code(SD_PARAMETER);
    if (user < 0) return code(SD_INVALID_LOGIN_USER);
    char name[33];
    if (!dir) return code(SD_PARAMETER);
    copy_field(name, sizeof name, dir, 32);
    if (!valid_name(name)) return code(SD_PARAMETER);
    // The two flags differ for a save that exists: CREATE fails with SD_EXISTS, CREATE2 mounts it.
    // Both together would be contradictory.
    if ((mode & MODE_CREATE) && (mode & MODE_CREATE2)) return code(SD_PARAMETER);
    char title[11];
    if (!title_of(title_id, title)) return code(SD_PARAMETER);

    int n = -1;
    bool created = false;
    char save[kHostPath];
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (int i = 0; i < kSlots; ++i)
            if (g_slot[i].used && g_slot[i].user == user && !strcmp(g_slot[i].dir_name, name))
                return code(SD_BUSY);
        // Takes the lowest free slot, so the first mount with nothing else mounted is
        // "/savedata0".
        for (int i = 0; i < kSlots && n < 0; ++i)
            if (!g_slot[i].used) n = i;
        if (n < 0) return code(SD_MOUNT_FULL);

        char folder[kHostPath];
        if (!title_folder(folder, sizeof folder, user, title)) return code(SD_INTERNAL);
        snprintf(save, sizeof save, "%s/%s", folder, name);
        if (!is_dir(save)) {
            if (!(mode & (MODE_CREATE | MODE_CREATE2))) return code(SD_NOT_FOUND);
            // A new save needs its param.bin written, which a read-only mount could not go on to
            // fill.
            if (mode & MODE_RDONLY) return code(SD_PARAMETER);
            make_dirs(save);
            // make_dirs reports nothing, so this is where a failed creation shows.
            if (!is_dir(save)) return code(SD_INTERNAL);
            ParamFile pf;
            fresh_param(&pf, blocks);
            pf.param.mtime = int64_t(time(nullptr));
            if (!write_param(save, &pf)) return code(SD_NO_SPACE_FS);
            created = true;
        } else if (mode & MODE_CREATE) {
            return code(SD_EXISTS);
        }
        // The slot is filled in once every check and write above has passed, so none of the
        // earlier returns has a slot to give back.
        Slot& s = g_slot[n];
        s.used = 1;
        s.ro = (mode & MODE_RDONLY) ? 1 : 0;
        s.user = user;
        snprintf(s.dir_name, sizeof s.dir_name, "%s", name);
        snprintf(s.host, sizeof s.host, "%s", save);
        s.blocks = blocks;
        // Still under g_lock: an unmount of this slot by another thread
        // cannot clear the file-system slot before it is set.
        rt_fs_save_mount(n, save, s.ro);
    }
    // From here on the lock is free and another thread may unmount the slot, so the result and the
    // log line use local values and not g_slot.
    const bool ro = mode & MODE_RDONLY;
    memset(result, 0, sizeof *result);
    snprintf(result->mount_point, sizeof result->mount_point, "/savedata%d", n);
    result->mount_status = created ? 1 : 0;
    rt_logf("sceSaveDataMount: %s -> /savedata%d (%s%s) host %s", name, n,
            ro ? "read-only" : "read-write", created ? ", created" : "", save);
    return 0;
}

// One search result with what sorting and output need. The name holds 31 characters and its NUL,
// the same room as one row of the guest's name array.
struct Hit {
    char name[32];
    ParamFile pf;
    uint64_t used; // blocks
};

// Strict ordering for std::sort by the chosen key. Equal values, and keys without a case such as
// 0, fall back to the name, so the order does not depend on how the host lists the folder.
bool hit_less(const Hit& a, const Hit& b, uint32_t key) {
    auto cmp = [&](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    int c = 0;
    switch (key) {
    case 1: c = cmp(a.pf.param.user_param, b.pf.param.user_param); break;
    case 2: c = cmp(a.pf.blocks, b.pf.blocks); break;
    case 3: c = cmp(a.pf.param.mtime, b.pf.param.mtime); break;
    // Sorts by free blocks. A save of 96 blocks that uses 100 gives -4 and comes before a full one
    // with 0; unsigned, it would look like the largest.
    case 5:
        // Signed, as two's complement of the unsigned difference (no overflow).
        c = cmp(int64_t(a.pf.blocks - a.used), int64_t(b.pf.blocks - b.used));
        break;
    default: break;
    }
    if (c) return c < 0;
    return strcmp(a.name, b.name) < 0;
}

// Entry points (the System V wrappers below only forward).

[[gnu::noinline]] int32_t initialize_impl() {
    g_init.store(1);
    rt_logf("sceSaveDataInitialize: save folders under %s/savedata", rt_fs_user_root());
    return 0;
}

[[gnu::noinline]] int32_t terminate_impl() {
    // Exchange tests and clears in one step: of two terminate calls at once, one gets 0 and the
    // other SD_NOT_INITIALIZED.
    if (!g_init.exchange(0)) return code(SD_NOT_INITIALIZED);
    return 0;
}

[[gnu::noinline]] int32_t umount_impl(const char* mount_point) {
    const CallScope counted;
    int n;
    {
        std::lock_guard<std::mutex> g(g_lock);
        n = find_slot(mount_point);
        if (n < 0) return code(SD_NOT_MOUNTED);
        Slot& s = g_slot[n];
        ParamFile pf;
        // The unmount time becomes the save's modification time. Read-only mounts leave the file
        // untouched, and a missing or unreadable record is skipped without failing the unmount.
        if (!s.ro && read_param(s.host, &pf)) {
            pf.param.mtime = int64_t(time(nullptr));
            write_param(s.host, &pf);
        }
        // Cleared before the slot is free: a mount that takes the slot next
        // must not have its new folder cleared by this unmount.
        rt_fs_save_mount(n, nullptr, 0);
        s.used = 0;
    }
    return 0;
}

// Changes one part of param.bin, or all of it, by reading the record, editing the copy and writing
// it back. The lock is held throughout, so two such calls cannot lose each other's change.
[[gnu::noinline]] int32_t set_param_impl(const char* mount_point, uint32_t type, const void* buffer,
                                         uint64_t size) {
    const CallScope counted;
    if (!g_init.load()) return code(SD_NOT_INITIALIZED);
    if (!mount_point || !buffer || type > 4) return code(SD_PARAMETER);
    std::lock_guard<std::mutex> g(g_lock);
    const int n = find_slot(mount_point);
    if (n < 0) return code(SD_NOT_MOUNTED);
    const Slot& s = g_slot[n];
    if (s.ro) return code(SD_BAD_MOUNTED);
    ParamFile pf;
    // A save whose record is missing or unreadable gets a new one, with the capacity given at the
    // mount.
    if (!read_param(s.host, &pf)) fresh_param(&pf, s.blocks);
    const char* text = static_cast<const char*>(buffer);
    switch (type) {
    // Type 0 replaces the whole parameter block, 1 the title, 2 the subtitle, 3 the detail text
    // and 4 the user value. A wrong size for type 0 returns before anything is written.
    case 0:
        if (size != sizeof(SdParam)) return code(SD_PARAMETER);
        memcpy(&pf.param, buffer, sizeof(SdParam));
        break;
    case 1:
        // Cleared first because the full array goes to disk: after "Slot 10" is replaced by "A",
        // the old tail would otherwise remain behind the NUL.
        memset(pf.param.title, 0, sizeof pf.param.title);
        copy_field(pf.param.title, sizeof pf.param.title, text, 127);
        break;
    case 2:
        memset(pf.param.sub_title, 0, sizeof pf.param.sub_title);
        copy_field(pf.param.sub_title, sizeof pf.param.sub_title, text, 127);
        break;
    case 3:
        memset(pf.param.detail, 0, sizeof pf.param.detail);
        copy_field(pf.param.detail, sizeof pf.param.detail, text, 1023);
        break;
    case 4: memcpy(&pf.param.user_param, buffer, 4); break;
    }
    // Set after the switch, so it also replaces the time that came in with a type 0 block.
    pf.param.mtime = int64_t(time(nullptr));
    return write_param(s.host, &pf) ? 0 : code(SD_INTERNAL);
}

[[gnu::noinline]] int32_t save_icon_impl(const char* mount_point, const SdIcon* icon) {
    const CallScope counted;
    if (!g_init.load()) return code(SD_NOT_INITIALIZED);
    if (!mount_point || !icon || !icon->buf) return code(SD_PARAMETER);
    std::lock_guard<std::mutex> g(g_lock);
    const int n = find_slot(mount_point);
    if (n < 0) return code(SD_NOT_MOUNTED);
    const Slot& s = g_slot[n];
    if (s.ro) return code(SD_BAD_MOUNTED);
    char path[kHostPath + 32];
    snprintf(path, sizeof path, "%s/sce_sys", s.host);
    os_mkdir(path);
    snprintf(path, sizeof path, "%s/sce_sys/icon0.png", s.host);
    // The smaller of the two sizes bounds the read: with a buffer of 4096 bytes and a stated data
    // size of 9000, 4096 bytes are written.
    const uint64_t n_bytes = std::min(icon->buf_size, icon->data_size);
    return rt_fs_write_file_atomic(path, icon->buf, size_t(n_bytes)) ? code(SD_INTERNAL) : 0;
}

// Removes a save with everything in it. A mounted save gives SD_BUSY, while one that does not
// exist counts as deleted and gives 0.
[[gnu::noinline]] int32_t delete_impl(const SdDelete* request) {
    const CallScope counted;
    if (!g_init.load()) return code(SD_NOT_INITIALIZED);
    if (!request || !request->dir) return code(SD_PARAMETER);
    char name[33];
    copy_field(name, sizeof name, request->dir, 32);
    if (!valid_name(name)) return code(SD_PARAMETER);
    char title[11];
    if (!title_of(request->title_id, title)) return code(SD_PARAMETER);
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (const Slot& s : g_slot)
            if (s.used && s.user == request->user && !strcmp(s.dir_name, name)) return code(SD_BUSY);
    }
    char folder[kHostPath], save[kHostPath];
    if (!title_folder(folder, sizeof folder, request->user, title)) return 0;
    snprintf(save, sizeof save, "%s/%s", folder, name);
    if (!is_dir(save)) return 0;
    return remove_tree(save, 0) == OS_OK ? 0 : code(SD_INTERNAL);
}

// Lists the saves of one user and title that match a pattern, sorted by the chosen key. It
// collects all hits before writing names, because the sort decides which ones fit into the guest's
// arrays.
[[gnu::noinline]] int32_t search_impl(const SdSearchCond* cond, SdSearchResult* result) {
    if (!g_init.load()) return code(SD_NOT_INITIALIZED);
    // Room for names with no array to put them in would be written through null.
    if (!cond || !result || (result->dir_names_num && !result->dir_names) || cond->key == 4 ||
        cond->key > 5 || cond->order > 1)
        return code(SD_PARAMETER);
    char title[11];
    if (!title_of(cond->title_id, title)) return code(SD_PARAMETER);
    char pattern[33] = "";
    if (cond->dir) copy_field(pattern, sizeof pattern, cond->dir, 32);
    // Zeroed before the folder is opened, so a user without any save gets success with no hits.
    result->hit_num = 0;
    result->set_num = 0;
    char folder[kHostPath];
    if (!title_folder(folder, sizeof folder, cond->user, title)) return 0;
    OsDir* d = os_dir_open(folder, nullptr);
    if (!d) return 0;
    std::vector<Hit> hits;
    hits.reserve(16);
    char name[256], save[kHostPath];
    int sub = 0;
    while (os_dir_next(d, name, sizeof name, &sub)) {
        // Plain files and names that do not fit a Hit are passed over, and so are folders whose
        // names start with "sce_".
        if (!sub || strlen(name) > 31 || !strncmp(name, "sce_", 4)) continue;
        // An empty or absent pattern lists everything.
        if (pattern[0] && !wild(name, pattern)) continue;
        snprintf(save, sizeof save, "%s/%s", folder, name);
        Hit h{};
        // A folder counts as a save when its param.bin can be read and parsed.
        if (!read_param(save, &h.pf)) continue;
        snprintf(h.name, sizeof h.name, "%s", name);
        // Rounds up to whole blocks: 32769 bytes give 65536 / 32768 = 2, and 0 bytes give 0.
        h.used = (tree_bytes(save, 0) + kBlockSize - 1) / kBlockSize;
        hits.push_back(h);
    }
    os_dir_close(d);
    const uint32_t key = cond->key;
    std::sort(hits.begin(), hits.end(), [key](const Hit& a, const Hit& b) { return hit_less(a, b, key); });
    // Reverses the finished order, so for descending results saves with equal keys come in
    // descending name order as well.
    if (cond->order == 1) std::reverse(hits.begin(), hits.end());
    result->hit_num = uint32_t(hits.size());
    // hit_num tells how many saves match and set_num how many were stored: six hits with room for
    // four give 6 and 4. With room for none, the call just counts.
    result->set_num = std::min<uint32_t>(result->dir_names_num, uint32_t(hits.size()));
    for (uint32_t i = 0; i < result->set_num; ++i) {
        const Hit& h = hits[i];
        memset(result->dir_names[i], 0, 32);
        snprintf(result->dir_names[i], 32, "%s", h.name);
        // The parameter and info arrays are optional, but when given they need as many elements as
        // dir_names_num.
        if (result->params) result->params[i] = h.pf.param;
        if (result->infos) {
            memset(&result->infos[i], 0, sizeof result->infos[i]);
            result->infos[i].blocks = h.pf.blocks;
            // Clamped, since the subtraction is unsigned: 96 blocks with 3 used give 93, with 100
            // used 0.
            result->infos[i].free_blocks = h.used < h.pf.blocks ? h.pf.blocks - h.used : 0;
        }
    }
    return 0;
}

} // namespace

int rt_savedata_calls_elsewhere() {
    // With three calls running, one of them on this thread, the answer is 2.
    return g_calls.load() - t_calls;
}

void rt_set_title_id(const char* id) {
    // Null becomes an empty id, which is no valid name: requests that bring no title id of their
    // own then fail with SD_PARAMETER.
    copy_field(g_title_id, sizeof g_title_id, id ? id : "", 10);
    if (!valid_name(g_title_id))
        rt_logf("save data: title id \"%s\" is no plain folder name; save calls will be refused",
                g_title_id);
}

__attribute__((sysv_abi)) int32_t sd_initialize(const void* params) {
    (void)params;
    return initialize_impl();
}

__attribute__((sysv_abi)) int32_t sd_terminate() {
    return terminate_impl();
}

__attribute__((sysv_abi)) int32_t sd_mount(const SdMount* request, SdMountResult* result) {
    // Checked here because the fields are read before do_mount runs, so a null request gives
    // SD_PARAMETER even before initialize.
    if (!request) return code(SD_PARAMETER);
    return do_mount(request->user, request->title_id, request->dir, request->blocks, request->mode,
                    result);
}

__attribute__((sysv_abi)) int32_t sd_mount2(const SdMount2* request, SdMountResult* result) {
    if (!request) return code(SD_PARAMETER);
    // The null title id selects the default title.
    return do_mount(request->user, nullptr, request->dir, request->blocks, request->mode, result);
}

__attribute__((sysv_abi)) int32_t sd_umount(const char* mount_point) {
    return umount_impl(mount_point);
}

__attribute__((sysv_abi)) int32_t sd_set_param(const char* mount_point, uint32_t type,
                                               const void* buffer, uint64_t size) {
    return set_param_impl(mount_point, type, buffer, size);
}

__attribute__((sysv_abi)) int32_t sd_save_icon(const char* mount_point, const SdIcon* icon) {
    return save_icon_impl(mount_point, icon);
}

__attribute__((sysv_abi)) int32_t sd_delete(const SdDelete* request) {
    return delete_impl(request);
}

__attribute__((sysv_abi)) int32_t sd_dir_name_search(const SdSearchCond* cond,
                                                     SdSearchResult* result) {
    return search_impl(cond, result);
}

// The last field is 0, marking a function; rt_resolve skips such a row when data is asked for.
#define SD_ROW(name, fn) {name, "libSceSaveData", reinterpret_cast<void*>(&fn), 0}

// The extern declarations in the runtime header give this const array and its count external
// linkage; without them both would be local to this file.
const HostSymbol savedata_symbols[] = {
    SD_ROW("sceSaveDataInitialize", sd_initialize),
    SD_ROW("sceSaveDataTerminate", sd_terminate),
    SD_ROW("sceSaveDataMount", sd_mount),
    SD_ROW("sceSaveDataMount2", sd_mount2),
    SD_ROW("sceSaveDataUmount", sd_umount),
    SD_ROW("sceSaveDataSetParam", sd_set_param),
    SD_ROW("sceSaveDataSaveIcon", sd_save_icon),
    SD_ROW("sceSaveDataDelete", sd_delete),
    SD_ROW("sceSaveDataDirNameSearch", sd_dir_name_search),
};
const size_t savedata_symbols_count = sizeof savedata_symbols / sizeof savedata_symbols[0];

#undef SD_ROW

// ---------------------------------------------------------------------------
// Area self-test

namespace {

constexpr int32_t kSelftestUser = 1;
constexpr uint64_t kSelftestBlocks = 96;
constexpr uint32_t kParamAll = 0;
constexpr uint32_t kSelftestUserParam = 7;

bool host_file_is(const char* path, const char* text) {
    int err = 0;
    OsFile f = os_file_open(path, OS_FILE_READ, &err);
    if (!f) return false;
    char got[32] = {};
    const int64_t n = os_file_pread(f, got, sizeof got - 1, 0, &err);
    os_file_close(f);
    // Reads at most 31 bytes and needs the same length as well as the same bytes, so a longer file
    // that begins with the text fails.
    return n == int64_t(strlen(text)) && !memcmp(got, text, size_t(n));
}

// Checks the three output arrays together. Free space is compared with an upper bound because the
// space used depends on the files in the save.
bool finds_slot01(const SdSearchResult& r, const char (*names)[32], const SdParam* params,
                  const SdSearchInfo* infos) {
    return r.hit_num == 1 && r.set_num == 1 && !strcmp(names[0], "SLOT01") &&
           !strcmp(params[0].title, "Orvand") && !strcmp(params[0].sub_title, "Slot 1") &&
           params[0].user_param == kSelftestUserParam && infos[0].blocks == kSelftestBlocks &&
           infos[0].free_blocks <= kSelftestBlocks;
}

} // namespace

// Runs the real entry code against the configured user root. The steps build on each other: save
// data must not be initialized yet and no slot may be in use when it starts.
int rt_savedata_selftest(bool (*check)(bool ok, const char* what)) {
    int failed = 0;
    const AreaTally expect{check, &failed};
    SdMountResult mounted{};
    const auto mount = [&](uint32_t mode) {
        // Cleared before each mount, so a failed one cannot pass with values left by the one
        // before.
        memset(&mounted, 0, sizeof mounted);
        return do_mount(kSelftestUser, nullptr, "SLOT01", kSelftestBlocks, mode, &mounted);
    };
    expect(mount(MODE_RDWR) == code(SD_NOT_INITIALIZED),
           "savedata: mount before initialize is NOT_INITIALIZED");
    initialize_impl();
    SdDelete gone{};
    gone.user = kSelftestUser;
    gone.dir = "SLOT01";
    delete_impl(&gone); // a save left by an earlier run
    expect(mount(MODE_RDWR) == code(SD_NOT_FOUND),
           "savedata: mounting a missing save without CREATE is NOT_FOUND");
    expect(mount(MODE_RDWR | MODE_CREATE2) == 0 && mounted.mount_status == 1 &&
                   !strcmp(mounted.mount_point, "/savedata0"),
           "savedata: CREATE2 creates and reports CREATED");
    // Copied out, as the next use of the mount helper clears the result.
    char point[16];
    snprintf(point, sizeof point, "%s", mounted.mount_point);
    SdMountResult second{};
    expect(do_mount(kSelftestUser, nullptr, "SLOT01", kSelftestBlocks, MODE_RDWR, &second) ==
                   code(SD_BUSY),
           "savedata: mounting the same save twice is BUSY");
    char guest_path[64];
    snprintf(guest_path, sizeof guest_path, "%s/slot.dat", point);
    char folder[kHostPath], host_path[kHostPath + 16];
    const bool have_folder = title_folder(folder, sizeof folder, kSelftestUser, g_title_id);
    snprintf(host_path, sizeof host_path, "%s/SLOT01/slot.dat", folder);
    expect(rt_fs_test_write(guest_path, "PROGRESS") == 0 && have_folder &&
                   host_file_is(host_path, "PROGRESS"),
           "savedata: a file written under the mount point lands in the save");
    SdParam param{};
    snprintf(param.title, sizeof param.title, "Orvand");
    snprintf(param.sub_title, sizeof param.sub_title, "Slot 1");
    param.user_param = kSelftestUserParam;
    expect(set_param_impl(point, kParamAll, &param, sizeof param) == 0, "savedata: SetParam(ALL)");
    // The operands run from left to right, so the second unmount sees the slot already released.
    expect(umount_impl(point) == 0 && umount_impl(point) == code(SD_NOT_MOUNTED),
           "savedata: umount once, then NOT_MOUNTED");

    char names[4][32] = {};
    SdParam params[4] = {};
    SdSearchInfo infos[4] = {};
    // Key and order stay 0, which means ascending by name.
    SdSearchCond cond{};
    cond.user = kSelftestUser;
    cond.dir = "SLOT%";
    SdSearchResult found{};
    found.dir_names = names;
    found.dir_names_num = 4;
    found.params = params;
    found.infos = infos;
    expect(search_impl(&cond, &found) == 0 && finds_slot01(found, names, params, infos),
           "savedata: DirNameSearch finds the save with its parameters and capacity");
    cond.dir = "NOPE%";
    expect(search_impl(&cond, &found) == 0 && found.hit_num == 0,
           "savedata: a non-matching pattern finds nothing");
    expect(mount(MODE_RDONLY) == 0 && mounted.mount_status == 0,
           "savedata: remount read-only of an existing save");
    snprintf(point, sizeof point, "%s", mounted.mount_point);
    expect(set_param_impl(point, kParamAll, &param, sizeof param) == code(SD_BAD_MOUNTED),
           "savedata: SetParam on a read-only mount is BAD_MOUNTED");
    snprintf(guest_path, sizeof guest_path, "%s/slot.dat", point);
    // Checks the refusal and also that the first text is still in the file.
    expect(rt_fs_test_write(guest_path, "NOPE") != 0 && host_file_is(host_path, "PROGRESS"),
           "savedata: writing under a read-only mount is refused");
    // Needed before the delete, which would answer SD_BUSY for a mounted save.
    umount_impl(point);
    char save_dir[kHostPath + 16];
    snprintf(save_dir, sizeof save_dir, "%s/SLOT01", folder);
    expect(delete_impl(&gone) == 0 && have_folder && !is_dir(save_dir),
           "savedata: delete removes the save");
    cond.dir = "SLOT%";
    expect(search_impl(&cond, &found) == 0 && found.hit_num == 0,
           "savedata: deleted save no longer listed");
    return failed;
}
