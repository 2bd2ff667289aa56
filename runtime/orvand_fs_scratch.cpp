#include "runtime/orvand_fs_scratch.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"

std::mutex g_scratch_lock;

namespace {

ScratchCopy* g_entries = nullptr; // guarded by g_scratch_lock
std::atomic<unsigned> g_name_counter{0};

void scratch_folder(char* out, size_t cap) {
    snprintf(out, cap, "%s/savedata-work", rt_fs_user_root());
}

// Copies src to a new file dst (created or truncated); 0 or a guest errno.
int copy_file(const char* src, const char* dst) {
    int err = 0;
    OsFile in = os_file_open(src, OS_FILE_READ, &err);
    if (!in) return fs_guest_errno(err ? err : OS_E_IO);
    OsFile out = os_file_open(dst, OS_FILE_WRITE | OS_FILE_CREATE | OS_FILE_TRUNCATE, &err);
    if (!out) {
        os_file_close(in);
        return fs_guest_errno(err ? err : OS_E_IO);
    }
    static thread_local char buf[65536];
    uint64_t at = 0;
    int result = 0;
    for (;;) {
        const int64_t got = os_file_pread(in, buf, sizeof buf, at, &err);
        if (got < 0) {
            result = fs_guest_errno(err);
            break;
        }
        if (got == 0) break;
        const int64_t put = os_file_pwrite(out, buf, size_t(got), at, &err);
        if (put != got) {
            result = put < 0 ? fs_guest_errno(err) : K_ENOSPC;
            break;
        }
        at += uint64_t(got);
    }
    if (!result && os_file_sync(out) != 0) result = K_EIO;
    os_file_close(in);
    os_file_close(out);
    return result;
}

} // namespace

// A fresh scratch file name in the save tree's work folder (created on demand).
void scratch_new_path(char* out, size_t cap) {
    char dir[kHostPath];
    scratch_folder(dir, sizeof dir);
    os_mkdir(rt_fs_user_root());
    os_mkdir(dir);
    snprintf(out, cap, "%s/%ld-%u.tmp", dir, long(getpid()), g_name_counter.fetch_add(1));
}

// Moves src over the save file; 0 or a guest errno. The host refuses to
// replace a file that another program holds open for a moment (a virus
// scanner, an indexer): the rename is tried again, and as a last resort the
// bytes are copied into the file in place, so that no write is lost.
int replace_save_file(const char* src, const char* target) {
    int r = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r = os_rename(src, target);
        if (!r) return 0;
    }
    if (copy_file(src, target) == 0) {
        os_unlink(src);
        return 0;
    }
    return fs_guest_errno(r);
}

ScratchCopy* scratch_find(const char* target) {
    for (ScratchCopy* s = g_entries; s; s = s->next)
        if (!s->save_gone && fs_same_path(s->save_path, target)) return s;
    return nullptr;
}

// Puts the scratch copy's current bytes in place of the save file while
// descriptors keep using the copy. Called under g_scratch_lock.
int scratch_commit(ScratchCopy* s) {
    char tmp[kHostPath];
    scratch_new_path(tmp, sizeof tmp);
    int e = copy_file(s->copy_path, tmp);
    if (!e) e = replace_save_file(tmp, s->save_path);
    if (e) {
        os_unlink(tmp);
        rt_logf("fs: could not write %s: errno %d (the new bytes stay in %s)", s->save_path, e, s->copy_path);
    }
    return e;
}

// Drops one descriptor's use of a scratch copy; the last one moves the copy
// over the save file. The descriptor's host handle is closed already.
void scratch_release(ScratchCopy* s) {
    std::lock_guard<std::mutex> g(g_scratch_lock);
    if (--s->users > 0) return;
    for (ScratchCopy** p = &g_entries; *p; p = &(*p)->next)
        if (*p == s) {
            *p = s->next;
            break;
        }
    if (s->in_place) {
        // nothing to move: the descriptors wrote the save file itself
    } else if (s->save_gone) {
        os_unlink(s->copy_path);
    } else if (const int e = replace_save_file(s->copy_path, s->save_path)) {
        rt_logf("fs: could not write %s: errno %d (the new bytes stay in %s)", s->save_path, e, s->copy_path);
    }
    delete s;
}

// After a folder was renamed from `from` to `to`: the entries of files inside
// it follow, so that their bytes land in the moved folder. Called under
// g_scratch_lock.
void scratch_retarget_inside(const char* from, const char* to) {
    const size_t n = strlen(from);
    for (ScratchCopy* s = g_entries; s; s = s->next) {
        if (s->save_gone || strlen(s->save_path) <= n || s->save_path[n] != '/') continue;
        char head[kHostPath];
        memcpy(head, s->save_path, n);
        head[n] = 0;
        if (!fs_same_path(head, from)) continue;
        char moved[kHostPath];
        const int w = snprintf(moved, sizeof moved, "%s%s", to, s->save_path + n);
        if (w > 0 && size_t(w) < sizeof moved) memcpy(s->save_path, moved, size_t(w) + 1);
    }
}

// Host path that holds the current bytes of a save file (its scratch copy while
// one is open), for stat.
void scratch_current_bytes_path(const char* host, char* out, size_t cap) {
    std::lock_guard<std::mutex> g(g_scratch_lock);
    const ScratchCopy* s = scratch_find(host);
    snprintf(out, cap, "%s", s && !s->in_place ? s->copy_path : host);
}

void scratch_commit_inside(const char* folder) {
    const size_t n = strlen(folder);
    std::lock_guard<std::mutex> g(g_scratch_lock);
    for (ScratchCopy* s = g_entries; s; s = s->next)
        if (!s->save_gone && !s->in_place && !strncmp(s->save_path, folder, n) &&
            s->save_path[n] == '/')
            scratch_commit(s);
}

void scratch_remove_leftovers() {
    char dir[kHostPath], name[256], file[kHostPath];
    scratch_folder(dir, sizeof dir);
    OsDir* d = os_dir_open(dir, nullptr);
    if (!d) return;
    int is_dir = 0;
    while (os_dir_next(d, name, sizeof name, &is_dir))
        if (!is_dir) {
            snprintf(file, sizeof file, "%s/%s", dir, name);
            os_unlink(file);
        }
    os_dir_close(d);
}

int scratch_attach(const char* save_path, int flags, bool exists, bool write_intent, char* io,
                   int* access, bool* created, ScratchCopy** entry) {
    if (!rt_fs_user_root()[0]) return 0; // no scratch folder: the file is written in place
    std::lock_guard<std::mutex> g(g_scratch_lock);
    ScratchCopy* s = scratch_find(save_path);
    if (s && s->in_place) {
        // Open already without a copy: this descriptor uses the save file too.
    } else if (s) {
        if ((flags & K_O_CREAT) && (flags & K_O_EXCL)) return K_EEXIST;
        *access &= OS_FILE_READ | OS_FILE_WRITE | OS_FILE_TRUNCATE;
    } else if (!write_intent) {
        // Readers are recorded so that a later writer knows they hold the file.
        s = new ScratchCopy{};
        snprintf(s->save_path, sizeof s->save_path, "%s", save_path);
        s->in_place = 1;
        s->next = g_entries;
        g_entries = s;
    } else {
        if (!exists && !(flags & K_O_CREAT)) return K_ENOENT;
        if (exists && (flags & K_O_CREAT) && (flags & K_O_EXCL)) return K_EEXIST;
        s = new ScratchCopy{};
        snprintf(s->save_path, sizeof s->save_path, "%s", save_path);
        scratch_new_path(s->copy_path, sizeof s->copy_path);
        int e = 0;
        if (exists && !(flags & K_O_TRUNC)) {
            e = copy_file(save_path, s->copy_path);
        } else {
            int err = 0;
            OsFile h = os_file_open(s->copy_path, OS_FILE_WRITE | OS_FILE_CREATE | OS_FILE_TRUNCATE, &err);
            if (!h) e = fs_guest_errno(err ? err : OS_E_IO);
            os_file_close(h);
            // The new file shows in listings at once; it stays empty until the
            // copy replaces it.
            if (!e && !exists) {
                h = os_file_open(save_path, OS_FILE_WRITE | OS_FILE_CREATE, &err);
                if (!h) e = fs_guest_errno(err ? err : OS_E_IO);
                os_file_close(h);
            }
        }
        if (e) {
            os_unlink(s->copy_path);
            delete s;
            return e;
        }
        s->next = g_entries;
        g_entries = s;
        *access &= OS_FILE_READ | OS_FILE_WRITE;
        *created = true;
    }
    ++s->users;
    *entry = s;
    if (!s->in_place) snprintf(io, kHostPath, "%s", s->copy_path);
    return 0;
}
