/*
 * Serves the guest's file calls from host folders. A guest path goes through resolve, which picks
 * a mount and builds the host path; open_impl then fills a KFile and puts it in g_files, and later
 * calls borrow it with get and hand it back with release. Files opened in a writable save mount go
 * through scratch_attach and are committed from their scratch copy on fsync, unmount or last
 * release. The inner functions return plain errno values, which the k_ functions turn into kernel
 * errors and the p_ functions into -1 plus the thread's errno. rt_fs_configure has to run before
 * guest paths resolve.
 */
#include "runtime/orvand_fs.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/orvand_fs_scratch.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"

// Call this only with a failure code: OS_OK has no case of its own and would come back as K_EIO,
// like any code not listed.
int fs_guest_errno(int os_code) {
    switch (os_code) {
    case OS_E_NOENT: return K_ENOENT;
    case OS_E_ACCES: return K_EACCES;
    case OS_E_EXIST: return K_EEXIST;
    case OS_E_NOTDIR: return K_ENOTDIR;
    case OS_E_ISDIR: return K_EISDIR;
    case OS_E_INVAL: return K_EINVAL;
    case OS_E_NOSPC: return K_ENOSPC;
    case OS_E_NOTEMPTY: return K_ENOTEMPTY;
    case OS_E_IO: return K_EIO;
    case OS_E_MFILE: return K_EMFILE;
    case OS_E_BUSY: return K_EBUSY;
    case OS_E_NAMETOOLONG: return K_ENAMETOOLONG;
    default: return K_EIO;
    }
}

// Folds only ASCII A to Z and the backslash, so "C:\Save\A" equals "c:/save/a", while bytes
// outside that range must match exactly.
bool fs_same_path(const char* a, const char* b) {
    // Host names are case-insensitive: two spellings are one save file.
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x == '\\') x = '/';
        if (y == '\\') y = '/';
        if (x != y) return false;
    }
    // The loop stops at the first terminator, so this holds only if both strings ended together:
    // "ab" against "abc" compares 0 with 'c' and fails.
    return *a == *b;
}

namespace {

// M_APP0 stands for every read-only mount, not just the game folder: resolve also returns it for a
// save slot mounted read-only. M_USER is the only kind that may be written, and M_NULL comes
// without a host path.
enum MountKind { M_NONE = 0, M_APP0 = 1, M_USER = 2, M_NULL = 3 };

// Valid slots are 0 to 14. The value 15 itself serves as the "no such slot" result while resolve
// parses a slot number.
constexpr int kSlots = 15;
// Limits the depth left after "." and ".." are worked out, not the number of components written in
// the path.
constexpr int kMaxComponents = 64;
constexpr int kMaxFd = 4096;

// An empty root means not configured, and an empty g_save_mount entry means the slot is not
// mounted. resolve reads all of these without a lock, so configuring and mounting must not run
// alongside guest file calls.
char g_game_root[1024];
char g_user_root[1024];
char g_save_mount[kSlots][kHostPath];
int g_save_ro[kSlots];

// First components under the user root whose folders exist already in this run.
std::mutex lk;
// Each row holds a name of at most 30 bytes plus its terminator; byte 31 is a flag that marks the
// row as filled in.
char made[16][32];
int nmade = 0;

enum class FileKind { regular, directory, null_device };

// One open file, shared by its g_files entry and by the calls now using it. h is set only for
// regular files and dir only for directories. refs is guarded by g_tab; pos, dir and dir_done are
// guarded by lock.
struct KFile {
    FileKind kind = FileKind::regular;
    OsFile h = nullptr;
    OsDir* dir = nullptr;
    char path[kHostPath] = {}; // the resolved host path
    uint64_t pos = 0;
    int readable = 0, writable = 0, append = 0;
    // Starts at 1 for the g_files entry itself, so a file stays alive between calls until
    // close_impl gives that reference up.
    int refs = 1;
    std::mutex lock;
    int dir_done = 0;
    // pread counts without the file's lock; the report reads under g_tab.
    std::atomic<uint64_t> reads{0}, read_bytes{0};
    // Totals already covered by the previous rt_fs_report; only that function uses them, under
    // g_tab.
    uint64_t rep_reads = 0, rep_bytes = 0;
    ScratchCopy* scratch = nullptr; // the save file's scratch copy entry
    bool save_writer = false;       // counted in g_save_writers
};

// Guards g_files and every KFile::refs. It is held only briefly and never together with a file's
// own lock, so the two need no order between them.
std::mutex g_tab;
KFile* g_files[kMaxFd];

// Save-mount files open for writing; each leaves the count once its commit is done.
std::atomic<int> g_save_writers{0};

std::atomic<uint64_t> g_opens{0};
std::atomic<uint64_t> g_failed_opens{0};

// Console-stream line buffers of the calling thread: [0] stdout, [1] stderr.
thread_local char t_line[2][512];
// Being per thread, the buffers need no lock, and partial lines from two threads cannot mix. A
// length stays between 0 and 511, which leaves one byte for the terminator.
thread_local size_t t_line_len[2];

int64_t kerr64(int e) {
    return static_cast<int64_t>(kernel_error(e));
}

// Trailing separators go because append_component adds its own "/". The loop keeps at least one
// character, so "/" stays as it is, and a null input gives the empty, unconfigured root.
void strip_root(char* out, size_t cap, const char* in) {
    snprintf(out, cap, "%s", in ? in : "");
    size_t n = strlen(out);
    while (n > 1 && (out[n - 1] == '/' || out[n - 1] == '\\')) out[--n] = 0;
}

// A slice of the caller's path without a terminator: it is valid only as long as that path, and
// has to be compared or printed with its length.
struct Component {
    const char* p;
    size_t n;
};

bool component_is(const Component& c, const char* text) {
    return c.n == strlen(text) && !memcmp(c.p, text, c.n);
}

// Appends "/" + component (or the root itself when first) to out; false when it reaches cap.
bool append_component(char* out, size_t cap, size_t* len, const char* p, size_t n, bool slash) {
    // The terminator needs a byte as well, hence the >= below. With cap 8 and "/data" (5) in
    // place, "/a" needs 7 and fits, while "/ab" needs 8 and is refused; on refusal out is left as
    // it was.
    const size_t need = *len + (slash ? 1 : 0) + n;
    if (need >= cap) return false;
    if (slash) out[(*len)++] = '/';
    memcpy(out + *len, p, n);
    *len += n;
    out[*len] = 0;
    return true;
}

// Makes the user root and the folder for a first component such as "data" the first time a path
// under it resolves. The mkdir results are not looked at: an existing folder is the normal case,
// and a real failure shows up in the file call that follows.
void ensure_user_folder(const Component& first) {
    std::lock_guard<std::mutex> g(lk);
    for (int i = 0; i < nmade; ++i)
        if (made[i][31] && component_is(first, made[i])) return;
    char dir[kHostPath];
    os_mkdir(g_user_root);
    snprintf(dir, sizeof dir, "%s/%.*s", g_user_root, int(first.n), first.p);
    os_mkdir(dir);
    // A name that does not fit the table is simply not remembered, and its mkdir calls are
    // repeated on the next path.
    if (nmade < 16 && first.n < 31) {
        memset(made[nmade], 0, 32);
        memcpy(made[nmade], first.p, first.n);
        made[nmade][31] = 1;
        ++nmade;
    }
}

// Maps a guest path onto a host path. *slot receives the save slot for paths
// under a save mount, else -1.
MountKind resolve(const char* path, char* host, size_t cap, int* err, int* slot) {
    *err = K_ENOENT;
    // The default covers every early return; only a path under a mounted save slot replaces it.
    if (slot) *slot = -1;
    if (!path || path[0] != '/') return M_NONE;
    Component parts[kMaxComponents + 1];
    int count = 0;
    for (const char* s = path; *s;) {
        while (*s == '/') ++s;
        if (!*s) break;
        const char* e = s;
        while (*e && *e != '/') ++e;
        const Component c{s, size_t(e - s)};
        s = e;
        if (c.n > 255) {
            *err = K_ENAMETOOLONG;
            return M_NONE;
        }
        // On the host "\" separates and ":" names a drive or a stream: either
        // would step past the checks below.
        if (memchr(c.p, '\\', c.n) || memchr(c.p, ':', c.n)) {
            *err = K_EINVAL;
            return M_NONE;
        }
        if (component_is(c, ".")) continue;
        // The first component names the mount and can't be removed. "/app0/sub/../a.bin" drops
        // "sub" and goes on, whereas "/app0/../etc/passwd" meets ".." with one component left and
        // ends with K_EACCES.
        if (component_is(c, "..")) {
            if (count <= 1) {
                *err = K_EACCES;
                return M_NONE;
            }
            --count;
            continue;
        }
        if (count >= kMaxComponents) {
            *err = K_ENAMETOOLONG;
            return M_NONE;
        }
        parts[count++] = c;
    }
    // A path such as "/" or "/." names no mount and keeps the default K_ENOENT.
    if (count == 0) return M_NONE;

    const Component& first = parts[0];
    MountKind kind = M_NONE;
    const char* base = nullptr;
    // Index of the first component appended to base. Mount names are dropped, so "/app0/x" becomes
    // the game root plus "/x", but the user folders keep theirs: "/data/x" becomes the user root
    // plus "/data/x".
    int from = 1;
    bool user_folder = false;
    if (component_is(first, "app0")) {
        kind = M_APP0;
        base = g_game_root;
    } else if (first.n > 8 && !memcmp(first.p, "savedata", 8) && first.p[8] >= '0' &&
               first.p[8] <= '9') {
        // The leading digits as atoi reads them, held at kSlots once past the
        // last slot so that a long number cannot overflow.
        int n = 0;
        // "savedata12" gives 1, then 12. "savedata150" gives 1, then 15, and stays at 15, which
        // the test below rejects. Text after the digits is ignored.
        for (size_t i = 8; i < first.n && first.p[i] >= '0' && first.p[i] <= '9'; ++i)
            n = std::min(kSlots, n * 10 + (first.p[i] - '0'));
        if (n >= kSlots || !g_save_mount[n][0]) return M_NONE;
        // A read-only save takes the kind of the game folder, so every write check that looks at
        // the kind refuses it without knowing about slots.
        kind = g_save_ro[n] ? M_APP0 : M_USER;
        base = g_save_mount[n];
        if (slot) *slot = n;
    } else if (component_is(first, "data") || component_is(first, "temp") || component_is(first, "temp0") ||
               component_is(first, "download0") || component_is(first, "download1")) {
        kind = M_USER;
        base = g_user_root;
        from = 0;
        user_folder = true;
    } else if (component_is(first, "dev") && count == 2 && component_is(parts[1], "null")) {
        // Returns before host is written, so callers must not read host for this kind.
        return M_NULL;
    } else {
        return M_NONE;
    }
    // Comparing the base pointer tells the game folder from a read-only save, which has the same
    // kind but a base already known to be non-empty.
    if ((kind == M_APP0 && base == g_game_root && !g_game_root[0]) ||
        (user_folder && !g_user_root[0]))
        return M_NONE;

    size_t len = 0;
    host[0] = 0;
    bool ok = append_component(host, cap, &len, base, strlen(base), false);
    for (int i = from; ok && i < count; ++i)
        ok = append_component(host, cap, &len, parts[i].p, parts[i].n, true);
    if (!ok) {
        *err = K_ENAMETOOLONG;
        return M_NONE;
    }
    // Done last, so a path refused for its length creates no folder. Every successful resolve
    // under a user folder can reach this, even one made for a stat.
    if (user_folder) ensure_user_folder(first);
    return kind;
}

// ---------------------------------------------------------------------------
// Open files

void release(KFile* f) {
    // Whether this was the last reference is decided under g_tab, but the slow host calls run
    // after it is dropped. By then close_impl has cleared the table entry, so no other thread can
    // find f.
    bool last;
    {
        std::lock_guard<std::mutex> g(g_tab);
        last = --f->refs == 0;
    }
    if (!last) return;
    if (f->kind == FileKind::regular && f->h) {
        // The scratch copy's bytes are flushed and its handle closed before scratch_release, which
        // may move the copy over the save file. The writer count drops after that, so
        // rt_fs_save_writers still counts this file during its commit.
        if (f->scratch && !f->scratch->in_place && f->writable) os_file_sync(f->h);
        os_file_close(f->h);
    }
    if (f->kind == FileKind::directory && f->dir) os_dir_close(f->dir);
    if (f->scratch) scratch_release(f->scratch);
    if (f->save_writer) g_save_writers.fetch_sub(1);
    delete f;
}

// Borrows the file: every non-null result needs exactly one release. The reference keeps f valid
// even if another thread closes the same fd meanwhile. Descriptors 0 to 2 are never in the table
// and give null.
KFile* get(int fd) {
    if (fd < 3 || fd >= kMaxFd) return nullptr;
    std::lock_guard<std::mutex> g(g_tab);
    KFile* f = g_files[fd];
    if (f) ++f->refs;
    return f;
}

// Returns the new fd or -errno. The KFile stays private to this call until the very end, so it is
// filled in without locks and torn down by hand on failure.
int open_impl(const char* path, int flags) {
    char host[kHostPath];
    int err = K_ENOENT, slot = -1;
    const MountKind kind = resolve(path, host, sizeof host, &err, &slot);
    if (kind == M_NONE) {
        g_failed_opens.fetch_add(1);
        rt_logf("fs: open %s -> errno %d (no such mount or path)", path ? path : "(null)", err);
        return -err;
    }
    // Creating or truncating counts as writing even when the access bits ask for reading only, so
    // neither can reach a read-only mount.
    const bool write_intent = flags & (K_O_WRONLY | K_O_RDWR | K_O_CREAT | K_O_TRUNC);
    if (write_intent && kind == M_APP0) {
        g_failed_opens.fetch_add(1);
        rt_logf("fs: open %s for writing refused: /app0 is read-only", path);
        return -K_EACCES;
    }
    const int fd = rt_fd_alloc();
    if (fd < 0) {
        g_failed_opens.fetch_add(1);
        return -K_EMFILE;
    }
    KFile* f = new KFile;
    // resolve leaves host unset for /dev/null, so it must not be copied here.
    snprintf(f->path, sizeof f->path, "%s", kind == M_NULL ? "" : host);
    f->readable = (flags & K_O_WRONLY) == 0;
    f->writable = (flags & 3) != 0;
    f->append = (flags & K_O_APPEND) != 0;

    int e = 0;
    bool fresh_copy = false; // this open made the scratch copy
    if (kind == M_NULL) {
        f->kind = FileKind::null_device;
    } else {
        OsStat st{};
        const int sr = os_stat(host, &st);
        if (sr == OS_OK && st.is_dir) {
            // Directories open for reading only. This also keeps writable at 0 on every directory
            // handle.
            if (write_intent) {
                e = K_EISDIR;
            } else {
                f->kind = FileKind::directory;
                int derr = 0;
                f->dir = os_dir_open(host, &derr);
                if (!f->dir) e = derr ? fs_guest_errno(derr) : K_EIO;
            }
        } else if (sr == OS_OK && (flags & K_O_DIRECTORY)) {
            e = K_ENOTDIR;
        } else if (sr != OS_OK && (flags & K_O_DIRECTORY)) {
            // With K_O_DIRECTORY a missing path fails with the stat error here, so the flag can
            // never lead to a plain file being created.
            e = fs_guest_errno(sr);
        } else {
            // A path that doesn't exist also arrives here, since os_file_open is what creates it
            // or reports the error.
            f->kind = FileKind::regular;
            // The shift moves the guest's create, truncate and exclusive bits onto the matching
            // OS_FILE_ bits. It works only while both sets keep the same order and a distance of 7
            // bits.
            int access = (f->readable ? OS_FILE_READ : 0) | (f->writable ? OS_FILE_WRITE : 0) |
                         ((flags >> 7) & (OS_FILE_CREATE | OS_FILE_TRUNCATE | OS_FILE_EXCLUSIVE));
            // io is the file really opened, while f->path keeps the path the guest named. For a
            // writable save mount, scratch_attach gets io and access by reference and can change
            // both before the open.
            char io[kHostPath];
            snprintf(io, sizeof io, "%s", host);
            if (slot >= 0 && kind == M_USER)
                e = scratch_attach(f->path, flags, sr == OS_OK, write_intent, io, &access, &fresh_copy,
                                   &f->scratch);
            if (!e) {
                int oerr = 0;
                f->h = os_file_open(io, access, &oerr);
                if (!f->h) e = oerr ? fs_guest_errno(oerr) : K_EIO;
            }
        }
    }
    // f was never put in g_files, so release is not used. There is no h to close either: every way
    // to an error leaves it null.
    if (e) {
        g_failed_opens.fetch_add(1);
        rt_logf("fs: open %s (%s) -> errno %d", path, host, e);
        rt_fd_free(fd);
        if (f->dir) os_dir_close(f->dir);
        if (f->scratch) {
            if (fresh_copy) {
                // A copy made for this failed open holds nothing the guest
                // wrote; moving it over the save file could only lose bytes.
                std::lock_guard<std::mutex> g(g_scratch_lock);
                // Under the lock, one user means that no other open has joined the copy since it
                // was made. With more users the copy may hold their writes and has to stay
                // committable.
                if (f->scratch->users == 1) f->scratch->save_gone = 1;
            }
            scratch_release(f->scratch);
        }
        delete f;
        return -e;
    }
    if (slot >= 0 && kind == M_USER && f->writable) {
        f->save_writer = true;
        g_save_writers.fetch_add(1);
    }
    // Successful opens stop being logged only when there have been more than 200 of them and more
    // than 50 failures; until both limits are passed, each one gets a line.
    const uint64_t opens = g_opens.fetch_add(1) + 1;
    if (opens <= 200 || g_failed_opens.load() <= 50)
        rt_logf("fs: open %s -> fd %d%s", path, fd, f->kind == FileKind::directory ? " (directory)" : "");
    // Publishing is the last step: from here another thread can find the file by fd, so all its
    // fields must be set already.
    std::lock_guard<std::mutex> g(g_tab);
    g_files[fd] = f;
    return fd;
}

int close_impl(int fd) {
    KFile* f;
    {
        std::lock_guard<std::mutex> g(g_tab);
        if (fd < 3 || fd >= kMaxFd || !g_files[fd]) return K_EBADF;
        f = g_files[fd];
        // The entry is cleared before rt_fd_free gives the number back. In the other order a
        // concurrent open could get the same fd and have its new entry wiped here.
        g_files[fd] = nullptr;
    }
    rt_fd_free(fd);
    release(f);
    return 0;
}

// Bytes read, or -errno. Called with f->lock held when position-based.
int64_t read_at(KFile* f, void* buffer, uint64_t count, uint64_t offset) {
    // The kind is checked before the access mode, because h is null for the null device and for
    // directories. The null device reads as end of file however it was opened.
    if (f->kind == FileKind::null_device) return 0;
    if (f->kind == FileKind::directory) return -K_EISDIR;
    if (!f->readable) return -K_EBADF;
    int err = 0;
    const int64_t got = os_file_pread(f->h, buffer, size_t(count), offset, &err);
    if (got < 0) return -fs_guest_errno(err);
    f->reads.fetch_add(1, std::memory_order_relaxed);
    f->read_bytes.fetch_add(uint64_t(got), std::memory_order_relaxed);
    return got;
}

int64_t write_at(KFile* f, const void* buffer, uint64_t count, uint64_t offset) {
    // Reports all bytes as taken, whatever the open mode was, since there is no host file behind
    // it.
    if (f->kind == FileKind::null_device) return int64_t(count);
    if (f->kind == FileKind::directory) return -K_EISDIR;
    if (!f->writable) return -K_EBADF;
    int err = 0;
    const int64_t put = os_file_pwrite(f->h, buffer, size_t(count), offset, &err);
    if (put < 0) return -fs_guest_errno(err);
    return put;
}

// The lock spans both the read and the move of pos, so two threads reading one fd get consecutive
// pieces, not the same one. A failed read leaves pos alone.
int64_t read_pos(int fd, void* buffer, uint64_t count) {
    KFile* f = get(fd);
    if (!f) return -K_EBADF;
    int64_t r;
    {
        std::lock_guard<std::mutex> g(f->lock);
        r = read_at(f, buffer, count, f->pos);
        if (r > 0) f->pos += uint64_t(r);
    }
    release(f);
    return r;
}

// Collects console output and logs it a line at a time. Text without a newline stays in the buffer
// until a later write from the same thread completes the line or fills it.
void guest_stream(int fd, const void* buffer, uint64_t count) {
    const int which = fd == 2 ? 1 : 0;
    const char* name = which ? "stderr" : "stdout";
    char* line = t_line[which];
    size_t& len = t_line_len[which];
    const char* p = static_cast<const char*>(buffer);
    for (uint64_t i = 0; i < count; ++i) {
        if (p[i] == '\n') {
            line[len] = 0;
            rt_logf("guest %s: %s", name, line);
            len = 0;
            continue;
        }
        // A full buffer is flushed only when another byte arrives, so a line of exactly 511 bytes
        // logs once with no empty line after it. A line of 600 bytes comes out as 511 and 89.
        if (len == 511) {
            line[len] = 0;
            rt_logf("guest %s: %s", name, line);
            len = 0;
        }
        line[len++] = p[i];
    }
}

int64_t write_pos(int fd, const void* buffer, uint64_t count) {
    if (fd == 1 || fd == 2) {
        guest_stream(fd, buffer, count);
        return int64_t(count);
    }
    KFile* f = get(fd);
    if (!f) return -K_EBADF;
    int64_t r;
    {
        std::lock_guard<std::mutex> g(f->lock);
        uint64_t offset = f->pos;
        if (f->append && f->kind == FileKind::regular) {
            // Append ignores pos and starts from the size at the time of the write. With 100 bytes
            // in the file, writing 20 goes to offset 100 and leaves pos at 120.
            uint64_t size = 0;
            if (os_file_size(f->h, &size) == 0) offset = size;
        }
        r = write_at(f, buffer, count, offset);
        if (r > 0) f->pos = offset + uint64_t(r);
    }
    release(f);
    return r;
}

// Division truncates toward zero, so times before the epoch need a correction: -1500000000 ns
// gives -1 with a negative remainder and becomes -2. fill_stat then gets 500000000 as the
// nanosecond part, which always lands in 0 to 999999999.
int64_t floor_seconds(int64_t ns) {
    int64_t s = ns / 1000000000;
    if (ns % 1000000000 < 0) --s;
    return s;
}

void fill_stat(KStat* out, const OsStat& st, const char* ino_text, uint16_t mode) {
    memset(out, 0, sizeof *out);
    out->st_dev = 1;
    // The inode number is a hash of the text passed in. stat_path passes the save's own path and
    // not that of the scratch copy, so the number is the same whether or not a copy exists.
    out->st_ino = rt_fs_fnv1a(ino_text);
    out->st_mode = mode;
    out->st_nlink = 1;
    auto ts = [](int64_t ns) {
        const int64_t s = floor_seconds(ns);
        return KTimespec{s, ns - s * 1000000000};
    };
    out->st_atim = ts(st.atime_ns);
    out->st_mtim = ts(st.mtime_ns);
    out->st_ctim = ts(st.ctime_ns);
    out->st_birthtim = out->st_ctim;
    out->st_size = int64_t(st.size);
    // Rounds up to 512-byte blocks: 513 bytes count as 2 and an empty file as 0.
    out->st_blocks = (int64_t(st.size) + 511) / 512;
    out->st_blksize = 65536;
}

uint16_t mode_for(bool is_dir, bool writable) {
    if (is_dir) return writable ? 040777 : 040555;
    return writable ? 0100777 : 0100555;
}

// 0 or errno.
int stat_path(const char* path, KStat* out) {
    char host[kHostPath];
    int err = K_ENOENT;
    const MountKind kind = resolve(path, host, sizeof host, &err, nullptr);
    if (kind == M_NONE) return err;
    const OsStat zero{};
    if (kind == M_NULL) {
        fill_stat(out, zero, "/dev/null", 020666);
        return 0;
    }
    char bytes[kHostPath];
    // While a save file has a scratch copy, the newest bytes may be there, so size and times are
    // taken from the path this call returns instead of from host.
    scratch_current_bytes_path(host, bytes, sizeof bytes);
    OsStat st{};
    const int r = os_stat(bytes, &st);
    if (r) return fs_guest_errno(r);
    fill_stat(out, st, host, mode_for(st.is_dir, kind == M_USER));
    return 0;
}

int stat_fd(int fd, KStat* out) {
    KFile* f = get(fd);
    if (!f) return K_EBADF;
    int e = 0;
    if (f->kind == FileKind::null_device) {
        fill_stat(out, OsStat{}, "/dev/null", 020666);
    } else {
        char bytes[kHostPath];
        scratch_current_bytes_path(f->path, bytes, sizeof bytes);
        OsStat st{};
        const int r = os_stat(bytes, &st);
        if (r) {
            e = fs_guest_errno(r);
        } else {
            const size_t n = strlen(g_game_root);
            const bool ro = n && !strncmp(f->path, g_game_root, n);
            fill_stat(out, st, f->path, mode_for(st.is_dir, !ro));
        }
    }
    release(f);
    return e;
}

// Resolves a path for a namespace change: 0 with the host path, else errno.
int writable_path(const char* path, char* host) {
    int err = K_ENOENT;
    const MountKind kind = resolve(path, host, kHostPath, &err, nullptr);
    if (kind == M_NONE) return err;
    // Refuses read-only mounts and /dev/null alike. In the null case host is unset, which is why
    // callers may use it only when the result is 0.
    if (kind != M_USER) return K_EACCES;
    return 0;
}

} // namespace

// 32-bit FNV-1a: XOR first, then multiply. Reading unsigned bytes matters, since a sign-extended
// byte above 0x7F would change the upper bits of the hash.
uint32_t rt_fs_fnv1a(const char* text) {
    uint32_t h = 0x811C9DC5u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        h ^= *p;
        h *= 16777619u;
    }
    return h;
}

// ---------------------------------------------------------------------------
// Host-side interface

void rt_fs_configure(const char* game_root, const char* user_root) {
    strip_root(g_game_root, sizeof g_game_root, game_root);
    strip_root(g_user_root, sizeof g_user_root, user_root);
    {
        std::lock_guard<std::mutex> g(lk);
        // The remembered folders belong to the previous user root; keeping them would stop
        // ensure_user_folder from making them under the new one.
        nmade = 0;
        memset(made, 0, sizeof made);
    }
    if (g_user_root[0]) scratch_remove_leftovers();
    rt_logf("fs: /app0 -> %s (read-only), writable mounts under %s",
            g_game_root[0] ? g_game_root : "(not configured)",
            g_user_root[0] ? g_user_root : "(not configured)");
}

const char* rt_fs_user_root() {
    return g_user_root;
}

// Files in save mounts that are open for writing or still committing. At zero, no such file has
// bytes left to commit.
int rt_fs_save_writers() {
    return g_save_writers.load();
}

// A null host_dir unmounts the slot. Slots outside 0 to 14 are ignored.
void rt_fs_save_mount(int slot, const char* host_dir, int read_only) {
    if (slot < 0 || slot >= kSlots) return;
    if (!host_dir && g_save_mount[slot][0]) {
        // Files still open at unmount: their current bytes become the save.
        scratch_commit_inside(g_save_mount[slot]);
    }
    snprintf(g_save_mount[slot], sizeof g_save_mount[slot], "%s", host_dir ? host_dir : "");
    g_save_ro[slot] = host_dir ? read_only : 0;
}

// Returns 0 or an errno. For /dev/null it returns 0 and leaves host untouched. A result too long
// for cap is refused, never cut short.
int rt_fs_host_path(const char* path, char* host, size_t cap) {
    int err = K_ENOENT;
    char buf[kHostPath];
    const MountKind kind = resolve(path, buf, sizeof buf, &err, nullptr);
    if (kind == M_NONE) return err ? err : K_ENOENT;
    if (kind != M_NULL) {
        if (strlen(buf) >= cap) return K_ENAMETOOLONG;
        snprintf(host, cap, "%s", buf);
    }
    return 0;
}

// Logs what each open regular file has read since the previous call, by comparing its running
// totals with rep_reads and rep_bytes. Files without new reads are left out.
void rt_fs_report() {
    char line[1024];
    size_t len = 0;
    line[0] = 0;
    {
        std::lock_guard<std::mutex> g(g_tab);
        for (int fd = 3; fd < kMaxFd; ++fd) {
            KFile* f = g_files[fd];
            if (!f || f->kind != FileKind::regular) continue;
            const uint64_t reads = f->reads.load(std::memory_order_relaxed);
            const uint64_t read_bytes = f->read_bytes.load(std::memory_order_relaxed);
            if (reads == f->rep_reads) continue;
            // Starting an entry only below 864 leaves it at least 160 of the 1024 bytes. Files met
            // after that go unnamed, though their totals are still marked as reported.
            if (len < 864) {
                const char* base = strrchr(f->path, '/');
                base = base ? base + 1 : f->path;
                const int w = snprintf(line + len, sizeof line - len, "%s%s fd %d: %llu reads, %llu KiB",
                                       len ? "; " : "", base, fd,
                                       static_cast<unsigned long long>(reads - f->rep_reads),
                                       static_cast<unsigned long long>((read_bytes - f->rep_bytes) / 1024));
                // snprintf returns the length it wanted, which can exceed the space left; the
                // clamp keeps len inside the buffer.
                if (w > 0) len = std::min(sizeof line - 1, len + size_t(w));
            }
            f->rep_reads = reads;
            f->rep_bytes = read_bytes;
        }
    }
    rt_logf("fs: reads since the last report: %s", len ? line : "(none)");
}

// Writes through the same open, write and close as a guest call, so mount rules and scratch copies
// apply. Returns 0 or a positive errno; a short write is K_EIO.
int rt_fs_test_write(const char* path, const char* text) {
    const int fd = open_impl(path, K_O_WRONLY | K_O_CREAT | K_O_TRUNC);
    if (fd < 0) return -fd;
    const uint64_t n = strlen(text);
    const int64_t put = write_pos(fd, text, n);
    close_impl(fd);
    if (put < 0) return int(-put);
    return uint64_t(put) == n ? 0 : K_EIO;
}

// Writes everything to a new scratch file, then syncs and closes it, and only then calls
// replace_save_file. A failure before that step leaves host_path untouched, and any failure
// removes the scratch file.
int rt_fs_write_file_atomic(const char* host_path, const void* data, size_t size) {
    if (!g_user_root[0]) return K_ENOENT; // no save tree to hold the scratch file
    char tmp[kHostPath];
    scratch_new_path(tmp, sizeof tmp);
    int err = 0;
    OsFile h = os_file_open(tmp, OS_FILE_WRITE | OS_FILE_CREATE | OS_FILE_TRUNCATE, &err);
    if (!h) return fs_guest_errno(err ? err : OS_E_IO);
    const int64_t put = os_file_pwrite(h, data, size, 0, &err);
    int e = 0;
    if (put < 0)
        e = fs_guest_errno(err);
    else if (size_t(put) != size)
        e = K_ENOSPC;
    // The sync must succeed before the replacement; otherwise the new name could point at data
    // that is not on disk yet.
    if (!e && os_file_sync(h) != 0) e = K_EIO;
    os_file_close(h);
    if (!e) e = replace_save_file(tmp, host_path);
    if (e) os_unlink(tmp);
    return e;
}

// ---------------------------------------------------------------------------
// Guest entry points. The System V wrappers hold no locks or other objects
// with destructors: their cleanup records would not fit the ABI's frames.

namespace {

[[gnu::noinline]] int32_t k_open_impl(const char* path, int32_t flags, int32_t mode) {
    (void)mode;
    const int r = open_impl(path, flags);
    return r < 0 ? kernel_error(-r) : r;
}

[[gnu::noinline]] int32_t k_close_impl(int32_t fd) {
    const int e = close_impl(fd);
    return e ? kernel_error(e) : 0;
}

[[gnu::noinline]] int64_t k_read_impl(int32_t fd, void* buffer, uint64_t count) {
    const int64_t r = read_pos(fd, buffer, count);
    return r < 0 ? kerr64(int(-r)) : r;
}

[[gnu::noinline]] int64_t k_write_impl(int32_t fd, const void* buffer, uint64_t count) {
    const int64_t r = write_pos(fd, buffer, count);
    return r < 0 ? kerr64(int(-r)) : r;
}

// Takes no file lock and never touches pos, so several threads can read one file at different
// offsets at once. A bad fd is reported before a negative offset.
[[gnu::noinline]] int64_t k_pread_impl(int32_t fd, void* buffer, uint64_t count, int64_t offset) {
    KFile* f = get(fd);
    if (!f) return kerr64(K_EBADF);
    const int64_t r = offset < 0 ? -K_EINVAL : read_at(f, buffer, count, uint64_t(offset));
    release(f);
    return r < 0 ? kerr64(int(-r)) : r;
}

[[gnu::noinline]] int64_t k_pwrite_impl(int32_t fd, const void* buffer, uint64_t count,
                                           int64_t offset) {
    KFile* f = get(fd);
    if (!f) return kerr64(K_EBADF);
    const int64_t r = offset < 0 ? -K_EINVAL : write_at(f, buffer, count, uint64_t(offset));
    release(f);
    return r < 0 ? kerr64(int(-r)) : r;
}

[[gnu::noinline]] int64_t k_lseek_impl(int32_t fd, int64_t offset, int32_t whence) {
    KFile* f = get(fd);
    if (!f) return kerr64(K_EBADF);
    int64_t r;
    {
        std::lock_guard<std::mutex> g(f->lock);
        // For a directory, offset and whence are ignored: every seek goes back to the start.
        if (f->kind == FileKind::directory) {
            f->pos = 0;
            f->dir_done = 0;
            // A rewind starts the host listing again.
            if (f->dir) os_dir_close(f->dir);
            f->dir = os_dir_open(f->path, nullptr);
            r = 0;
        } else {
            int64_t next = 0;
            bool ok = true;
            // A sum past the int64 range is refused like a negative one.
            if (whence == 0) {
                next = offset;
            } else if (whence == 1) {
                ok = !__builtin_add_overflow(int64_t(f->pos), offset, &next);
            } else if (whence == 2) {
                uint64_t size = 0;
                if (f->kind == FileKind::regular && os_file_size(f->h, &size) == 0)
                    ok = !__builtin_add_overflow(int64_t(size), offset, &next);
                else
                    next = offset;
            } else {
                ok = false;
            }
            if (!ok || next < 0) {
                r = kerr64(K_EINVAL);
            } else {
                f->pos = uint64_t(next);
                r = next;
            }
        }
    }
    release(f);
    return r;
}

[[gnu::noinline]] int32_t k_fsync_impl(int32_t fd) {
    KFile* f = get(fd);
    if (!f) return kernel_error(K_EBADF);
    if (f->kind == FileKind::regular && f->writable) {
        // The handle is flushed first so that the commit works from bytes already on disk. A copy
        // whose save was deleted or replaced is not committed, as that would bring the old file
        // back.
        os_file_sync(f->h);
        if (f->scratch) {
            std::lock_guard<std::mutex> g(g_scratch_lock);
            if (!f->scratch->save_gone && !f->scratch->in_place) scratch_commit(f->scratch);
        }
    }
    release(f);
    return 0;
}

[[gnu::noinline]] int32_t k_ftruncate_impl(int32_t fd, int64_t length) {
    KFile* f = get(fd);
    if (!f) return kernel_error(K_EBADF);
    int32_t r;
    // A handle not open for writing gives K_EBADF, and every other refusal gives K_EINVAL,
    // including a negative length and the null device. The position does not move.
    if (!f->writable)
        r = kernel_error(K_EBADF);
    else if (f->kind == FileKind::regular && length >= 0 && os_file_truncate(f->h, uint64_t(length)) == 0)
        r = 0;
    else
        r = kernel_error(K_EINVAL);
    release(f);
    return r;
}

[[gnu::noinline]] int32_t k_stat_impl(const char* path, KStat* st) {
    const int e = stat_path(path, st);
    if (!e) return 0;
    if (path) rt_logf("fs: stat %s -> errno %d", path, e);
    return kernel_error(e);
}

[[gnu::noinline]] int32_t k_fstat_impl(int32_t fd, KStat* st) {
    const int e = stat_fd(fd, st);
    return e ? kernel_error(e) : 0;
}

[[gnu::noinline]] int32_t k_mkdir_impl(const char* path, int32_t mode) {
    (void)mode;
    char host[kHostPath];
    int e = writable_path(path, host);
    if (!e) {
        const int r = os_mkdir(host);
        if (r) e = fs_guest_errno(r);
    }
    return e ? kernel_error(e) : 0;
}

[[gnu::noinline]] int32_t k_rmdir_impl(const char* path) {
    char host[kHostPath];
    int e = writable_path(path, host);
    if (!e) {
        const int r = os_rmdir(host);
        if (r) e = fs_guest_errno(r);
    }
    return e ? kernel_error(e) : 0;
}

[[gnu::noinline]] int32_t k_unlink_impl(const char* path) {
    char host[kHostPath];
    int e = writable_path(path, host);
    if (!e) {
        // The lock covers both the unlink and the mark. Without it a commit could run between the
        // two and put the deleted save file back.
        std::lock_guard<std::mutex> g(g_scratch_lock);
        const int r = os_unlink(host);
        if (r) {
            e = fs_guest_errno(r);
        } else if (ScratchCopy* s = scratch_find(host)) {
            s->save_gone = 1;
        }
    }
    return e ? kernel_error(e) : 0;
}

[[gnu::noinline]] int32_t k_rename_impl(const char* from, const char* to) {
    char a[kHostPath], b[kHostPath];
    // Both paths are resolved before either kind is checked.
    int ea = K_ENOENT, eb = K_ENOENT;
    const MountKind ka = resolve(from, a, sizeof a, &ea, nullptr);
    if (ka == M_NONE) return kernel_error(ea);
    const MountKind kb = resolve(to, b, sizeof b, &eb, nullptr);
    if (kb == M_NONE) return kernel_error(eb);
    if (ka != M_USER || kb != M_USER) return kernel_error(K_EACCES);
    int e = 0;
    {
        // Both copies are looked up before the host rename, and the lock is held until the entries
        // match the new names, so no commit can use an old path in between.
        std::lock_guard<std::mutex> g(g_scratch_lock);
        ScratchCopy* moved = scratch_find(a);
        ScratchCopy* replaced = scratch_find(b);
        const int r = os_rename(a, b);
        if (r) {
            e = fs_guest_errno(r);
        } else {
            // Both lookups give the same result when neither path has a copy or both lead to one
            // entry; marking that entry as gone would then lose the file being renamed. Otherwise
            // the target's old copy loses its save file and the moved copy commits to the new
            // path.
            if (moved != replaced) {
                if (replaced) replaced->save_gone = 1;
                if (moved) snprintf(moved->save_path, sizeof moved->save_path, "%s", b);
            }
            // Open files inside a renamed folder move with it.
            scratch_retarget_inside(a, b);
        }
    }
    return e ? kernel_error(e) : 0;
}

[[gnu::noinline]] int32_t k_getdirentries_impl(int32_t fd, void* buffer, uint32_t nbytes,
                                                  int64_t* basep) {
    KFile* f = get(fd);
    if (!f) return kernel_error(K_EBADF);
    if (f->kind != FileKind::directory) {
        release(f);
        return kernel_error(K_ENOTDIR);
    }
    uint32_t written = 0;
    {
        std::lock_guard<std::mutex> g(f->lock);
        // Reports the position before this call's entries, counted in bytes of records handed out
        // so far.
        if (basep) *basep = int64_t(f->pos);
        char* out = static_cast<char*>(buffer);
        // Only whole records are written, so the unsigned subtraction cannot wrap. A buffer
        // smaller than one record gets 0 bytes without marking the listing as finished.
        while (!f->dir_done && nbytes - written >= sizeof(KDirent)) {
            char name[256];
            int is_dir = 0;
            if (!f->dir || !os_dir_next(f->dir, name, sizeof name, &is_dir)) {
                // Remembers the end so that later calls return 0 without asking the host again; a
                // seek clears it.
                f->dir_done = 1;
                break;
            }
            KDirent d{};
            d.d_fileno = rt_fs_fnv1a(name);
            d.d_reclen = sizeof(KDirent);
            d.d_type = is_dir ? 4 : 8;
            d.d_namlen = uint8_t(strlen(name));
            memcpy(d.d_name, name, strlen(name));
            // Copied bytewise because the guest's buffer may not be aligned for a KDirent.
            memcpy(out + written, &d, sizeof d);
            written += sizeof(KDirent);
        }
        f->pos += written;
    }
    release(f);
    return int32_t(written);
}

[[gnu::noinline]] int64_t p_read_impl(int32_t fd, void* buffer, uint64_t count) {
    // Standard input is always at end of file here, whereas k_read_impl refuses descriptor 0 with
    // K_EBADF.
    if (fd == 0) return 0;
    const int64_t r = read_pos(fd, buffer, count);
    if (r >= 0) return r;
    *rt_errno_cell() = int(-r);
    return -1;
}

[[gnu::noinline]] int64_t p_write_impl(int32_t fd, const void* buffer, uint64_t count) {
    const int64_t r = write_pos(fd, buffer, count);
    if (r >= 0) return r;
    *rt_errno_cell() = int(-r);
    return -1;
}

[[gnu::noinline]] int32_t p_fstat_impl(int32_t fd, KStat* st) {
    // The standard streams have no KFile, so they are described as a character device instead of
    // failing in stat_fd.
    if (fd >= 0 && fd <= 2) {
        fill_stat(st, OsStat{}, "/dev/tty", 020620);
        return 0;
    }
    const int e = stat_fd(fd, st);
    if (!e) return 0;
    *rt_errno_cell() = e;
    return -1;
}

} // namespace

__attribute__((sysv_abi)) int32_t k_open(const char* path, int32_t flags, int32_t mode) {
    return k_open_impl(path, flags, mode);
}

__attribute__((sysv_abi)) int32_t k_close(int32_t fd) {
    return k_close_impl(fd);
}

__attribute__((sysv_abi)) int64_t k_read(int32_t fd, void* buffer, uint64_t count) {
    return k_read_impl(fd, buffer, count);
}

__attribute__((sysv_abi)) int64_t k_write(int32_t fd, const void* buffer, uint64_t count) {
    return k_write_impl(fd, buffer, count);
}

__attribute__((sysv_abi)) int64_t k_pread(int32_t fd, void* buffer, uint64_t count, int64_t offset) {
    return k_pread_impl(fd, buffer, count, offset);
}

__attribute__((sysv_abi)) int64_t k_pwrite(int32_t fd, const void* buffer, uint64_t count, int64_t offset) {
    return k_pwrite_impl(fd, buffer, count, offset);
}

__attribute__((sysv_abi)) int64_t k_lseek(int32_t fd, int64_t offset, int32_t whence) {
    return k_lseek_impl(fd, offset, whence);
}

__attribute__((sysv_abi)) int32_t k_fsync(int32_t fd) {
    return k_fsync_impl(fd);
}

__attribute__((sysv_abi)) int32_t k_ftruncate(int32_t fd, int64_t length) {
    return k_ftruncate_impl(fd, length);
}

__attribute__((sysv_abi)) int32_t k_stat(const char* path, KStat* st) {
    return k_stat_impl(path, st);
}

__attribute__((sysv_abi)) int32_t k_fstat(int32_t fd, KStat* st) {
    return k_fstat_impl(fd, st);
}

__attribute__((sysv_abi)) int32_t k_mkdir(const char* path, int32_t mode) {
    return k_mkdir_impl(path, mode);
}

__attribute__((sysv_abi)) int32_t k_rmdir(const char* path) {
    return k_rmdir_impl(path);
}

__attribute__((sysv_abi)) int32_t k_unlink(const char* path) {
    return k_unlink_impl(path);
}

__attribute__((sysv_abi)) int32_t k_rename(const char* from, const char* to) {
    return k_rename_impl(from, to);
}

__attribute__((sysv_abi)) int32_t k_getdirentries(int32_t fd, void* buffer, uint32_t nbytes, int64_t* basep) {
    return k_getdirentries_impl(fd, buffer, nbytes, basep);
}

__attribute__((sysv_abi)) int64_t p_read(int32_t fd, void* buffer, uint64_t count) {
    return p_read_impl(fd, buffer, count);
}

__attribute__((sysv_abi)) int64_t p_write(int32_t fd, const void* buffer, uint64_t count) {
    return p_write_impl(fd, buffer, count);
}

__attribute__((sysv_abi)) int32_t p_fstat(int32_t fd, KStat* st) {
    return p_fstat_impl(fd, st);
}

// ---------------------------------------------------------------------------
// Host table

#define FS_ROW(name, fn) {name, "libkernel", reinterpret_cast<void*>(&fn), 0}

// The sceKernel names lead to functions that return kernel errors, while "_read", "_write" and
// "fstat" lead to those that return -1 and set errno. A new row must use the variant that fits its
// name.
const HostSymbol fs_symbols[] = {
    FS_ROW("sceKernelOpen", k_open),
    FS_ROW("sceKernelClose", k_close),
    FS_ROW("sceKernelRead", k_read),
    FS_ROW("sceKernelWrite", k_write),
    FS_ROW("sceKernelPread", k_pread),
    FS_ROW("sceKernelPwrite", k_pwrite),
    FS_ROW("sceKernelLseek", k_lseek),
    FS_ROW("sceKernelFsync", k_fsync),
    FS_ROW("sceKernelFtruncate", k_ftruncate),
    FS_ROW("sceKernelStat", k_stat),
    FS_ROW("sceKernelFstat", k_fstat),
    FS_ROW("sceKernelMkdir", k_mkdir),
    FS_ROW("sceKernelRmdir", k_rmdir),
    FS_ROW("sceKernelUnlink", k_unlink),
    FS_ROW("sceKernelRename", k_rename),
    FS_ROW("sceKernelGetdirentries", k_getdirentries),
    FS_ROW("_read", p_read),
    FS_ROW("_write", p_write),
    FS_ROW("fstat", p_fstat),
};
const size_t fs_symbol_count = sizeof fs_symbols / sizeof fs_symbols[0];

#undef FS_ROW

// ---------------------------------------------------------------------------
// Area self-test

namespace {

constexpr size_t kPatternBytes = 100000;

// Byte 0 is 3, byte 36 is 255 and byte 37 wraps to 6. As 7 is odd, 256 neighbouring bytes all
// differ, so a read from a wrong offset is noticed unless it is off by a multiple of 256.
uint8_t pattern_byte(size_t i) {
    return uint8_t((7 * i + 3) % 256);
}

bool pattern_at(const uint8_t* bytes, size_t n, size_t offset) {
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != pattern_byte(offset + i)) return false;
    return true;
}

bool write_host_file(const char* path, const void* data, size_t size) {
    int err = 0;
    OsFile f = os_file_open(path, OS_FILE_WRITE | OS_FILE_CREATE | OS_FILE_TRUNCATE, &err);
    if (!f) return false;
    const bool ok = os_file_pwrite(f, data, size, 0, &err) == int64_t(size);
    os_file_close(f);
    return ok;
}

// The folders and files of the test: "<scratch>/fs-selftest/game" with a.bin
// and sub/b.txt, "<scratch>/fs-selftest/user" with the save folder slot0.
bool build_tree(const char* scratch, char (&game)[kHostPath], char (&user)[kHostPath],
                char (&slot)[kHostPath]) {
    char base[kHostPath];
    char path[kHostPath];
    snprintf(base, sizeof base, "%s/fs-selftest", scratch);
    snprintf(game, sizeof game, "%s/game", base);
    snprintf(user, sizeof user, "%s/user", base);
    snprintf(slot, sizeof slot, "%s/slot0", user);
    snprintf(path, sizeof path, "%s/sub", game);
    // Parents come before their children, and folders left by an earlier run are accepted, so the
    // test can be repeated in the same place.
    for (const char* dir : {scratch, static_cast<const char*>(base), static_cast<const char*>(game),
                            static_cast<const char*>(path), static_cast<const char*>(user),
                            static_cast<const char*>(slot)}) {
        const int made = os_mkdir(dir);
        if (made != OS_OK && made != OS_E_EXIST) return false;
    }
    std::vector<uint8_t> bytes(kPatternBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern_byte(i);
    snprintf(path, sizeof path, "%s/a.bin", game);
    if (!write_host_file(path, bytes.data(), bytes.size())) return false;
    snprintf(path, sizeof path, "%s/sub/b.txt", game);
    return write_host_file(path, "hello", 5);
}

// Walks whole records only. True needs both the exact name and type 8, a regular file.
bool lists_b_txt(const uint8_t* buffer, int32_t n) {
    for (int32_t at = 0; at + int32_t(sizeof(KDirent)) <= n; at += int32_t(sizeof(KDirent))) {
        KDirent d;
        memcpy(&d, buffer + at, sizeof d);
        if (d.d_namlen == 5 && !memcmp(d.d_name, "b.txt", 5)) return d.d_type == 8;
    }
    return false;
}

} // namespace

// Runs the guest functions against a small tree under scratch_dir and returns the number of failed
// checks. It sets its own roots and does not restore the old ones, so call rt_fs_configure again
// before real use.
int rt_fs_selftest(const char* scratch_dir, AreaCheck check) {
    int failed = 0;
    const AreaTally expect{check, &failed};
    char game[kHostPath], user[kHostPath], slot[kHostPath];
    if (!build_tree(scratch_dir, game, user, slot)) {
        // Without the tree nothing else can run, so this counts as one failure under the name of
        // the first check.
        expect(false, "fs: open an existing /app0 file");
        return failed;
    }
    rt_fs_configure(game, user);
    rt_fs_save_mount(0, slot, 0);

    const int32_t fd = k_open_impl("/app0/a.bin", 0, 0);
    expect(fd >= 3, "fs: open an existing /app0 file");
    std::vector<uint8_t> buffer(4096);
    expect(k_read_impl(fd, buffer.data(), 4096) == 4096 && pattern_at(buffer.data(), 4096, 0),
           "fs: read returns the file's bytes");
    expect(k_lseek_impl(fd, 0, 1) == 4096, "fs: lseek(cur) reports the position after a read");
    // 50000 lies well away from the current position of 4096, so a pread that wrongly used or
    // moved pos would show up here or in the next check.
    expect(k_pread_impl(fd, buffer.data(), 100, 50000) == 100 &&
                   pattern_at(buffer.data(), 100, 50000),
           "fs: pread at an offset leaves the position alone and returns the bytes");
    expect(k_lseek_impl(fd, 0, 1) == 4096, "fs: pread did not move the position");
    expect(k_lseek_impl(fd, -10, 2) == int64_t(kPatternBytes) - 10 &&
                   k_read_impl(fd, buffer.data(), 100) == 10 &&
                   pattern_at(buffer.data(), 10, kPatternBytes - 10),
           "fs: lseek(end) then a short read at EOF");
    expect(k_read_impl(fd, buffer.data(), 100) == 0, "fs: read at EOF returns 0");
    KStat st{};
    expect(k_fstat_impl(fd, &st) == 0 && st.st_size == int64_t(kPatternBytes) &&
                   st.st_mode == 0100555,
           "fs: fstat reports size, regular file and read-only mode");
    // The second close sees the entry already cleared, which shows that the first one removed it
    // from the table.
    expect(k_close_impl(fd) == 0 && k_close_impl(fd) == kernel_error(K_EBADF),
           "fs: close succeeds once, then EBADF");
    expect(k_open_impl("/app0/missing", 0, 0) == kernel_error(K_ENOENT),
           "fs: open of a missing file is ENOENT");
    const int32_t write_app0 = k_open_impl("/app0/new.bin", K_O_WRONLY | K_O_CREAT, 0666);
    expect(write_app0 < 0, "fs: opening /app0 for writing is refused");
    if (write_app0 >= 0) k_close_impl(write_app0);
    const int32_t escape = k_open_impl("/app0/../etc/passwd", 0, 0);
    expect(escape < 0, "fs: .. cannot leave the mount");
    if (escape >= 0) k_close_impl(escape);
    expect(k_open_impl("/nowhere/x", 0, 0) == kernel_error(K_ENOENT),
           "fs: unknown mount is ENOENT");
    const int32_t stat_dir = k_stat_impl("/app0/sub", &st);
    if (stat_dir != 0) rt_logf("fs: stat %s -> errno %d", "/app0/sub", stat_dir & 0xFFFF);
    expect(stat_dir == 0 && (st.st_mode & 0170000) == 040000, "fs: stat of a directory");
    const int32_t dir = k_open_impl("/app0/sub", K_O_DIRECTORY, 0);
    std::vector<uint8_t> entries(1024);
    int64_t base = 0;
    const int32_t listed = dir >= 0 ? k_getdirentries_impl(dir, entries.data(), 1024, &base) : -1;
    expect(listed > 0 && lists_b_txt(entries.data(), listed),
           "fs: getdirentries lists b.txt as a regular file");
    expect(dir >= 0 && k_getdirentries_impl(dir, entries.data(), 1024, &base) == 0,
           "fs: getdirentries returns 0 at the end");
    if (dir >= 0) k_close_impl(dir);

    const int32_t save = k_open_impl("/savedata0/slot.dat", K_O_RDWR | K_O_CREAT | K_O_TRUNC, 0666);
    char back[8] = {};
    expect(save >= 0 && k_write_impl(save, "SAVE", 4) == 4 &&
                   k_pread_impl(save, back, sizeof back, 0) == 4 && !memcmp(back, "SAVE", 4),
           "fs: write then read back in /savedata0");
    expect(save >= 0 && k_ftruncate_impl(save, 2) == 0 && k_fstat_impl(save, &st) == 0 &&
                   st.st_size == 2,
           "fs: ftruncate shrinks the file");
    // Closed before the rename so that the last release has finished with the scratch copy and the
    // file is in place under /savedata0.
    if (save >= 0) k_close_impl(save);
    expect(k_mkdir_impl("/data/dir", 0777) == 0 &&
                   k_mkdir_impl("/data/dir", 0777) == kernel_error(K_EEXIST),
           "fs: mkdir then EEXIST");
    expect(k_rename_impl("/savedata0/slot.dat", "/data/dir/slot2.dat") == 0 &&
                   k_stat_impl("/data/dir/slot2.dat", &st) == 0 && st.st_size == 2 &&
                   k_stat_impl("/savedata0/slot.dat", &st) == kernel_error(K_ENOENT),
           "fs: rename between writable mounts");
    expect(k_unlink_impl("/data/dir/slot2.dat") == 0 && k_rmdir_impl("/data/dir") == 0,
           "fs: unlink and rmdir");
    expect(k_unlink_impl("/app0/a.bin") < 0 && k_stat_impl("/app0/a.bin", &st) == 0,
           "fs: unlink under /app0 is refused");
    const int32_t null = k_open_impl("/dev/null", K_O_WRONLY, 0);
    expect(null >= 0 && k_write_impl(null, "x", 1) == 1, "fs: /dev/null accepts writes");
    if (null >= 0) k_close_impl(null);
    // Unmounting leaves slot 0 free for whoever mounts a save next.
    rt_fs_save_mount(0, nullptr, 0);
    return failed;
}
