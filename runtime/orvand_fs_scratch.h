#pragma once

// Scratch copies of save files, for the guest file system (orvand_fs.cpp).
//
// Write protocol: a save file opened for writing is written to a scratch copy
// in the user root's "savedata-work" folder, which every descriptor of that
// file shares. The copy replaces the save file when its last descriptor
// closes, and its current bytes replace it at fsync and at unmount: a rename,
// tried again while another program holds the file, else a copy in place. So a
// run that ends in the middle of a save leaves the old file whole, and copies
// left by such a run are deleted at the next start. A file already open for
// reading when a writer comes is written in place instead: the earlier reader
// must see the writes.

#include <cstddef>
#include <mutex>

#include "runtime/orvand_fs.h"

// One save file that descriptors use through the protocol above.
struct ScratchCopy {
    ScratchCopy* next;
    char save_path[kHostPath];  // the save file
    char copy_path[kHostPath];  // the scratch copy that descriptors read and write
    int users;                  // descriptors using the entry
    int save_gone;              // the save file was unlinked or replaced by a rename
    int in_place;               // no copy: descriptors use the save file itself
};

// Guards every entry and their list. The functions below that say "locked"
// expect it held; the others take it.
extern std::mutex g_scratch_lock;

// Entry point of a save-mount open: a writer gets the file's copy (a new one,
// or the one open already), a reader the copy when there is one, else an
// in-place entry. Writes to *io the host path to open and narrows *access;
// sets *created when this call made the copy and *entry to the entry the
// descriptor now uses (one more user). 0 or a guest errno.
int scratch_attach(const char* save_path, int flags, bool exists, bool write_intent, char* io,
                   int* access, bool* created, ScratchCopy** entry);
// Drops one descriptor's use; the last one moves the copy over the save file.
void scratch_release(ScratchCopy* entry);
// The entry of a save file that is still in place, or null. Locked.
ScratchCopy* scratch_find(const char* save_path);
// Puts the copy's current bytes in place of the save file while descriptors
// keep using the copy; 0 or a guest errno (logged). Locked.
int scratch_commit(ScratchCopy* entry);
// Commits every copy of a save file inside the folder (an unmount).
void scratch_commit_inside(const char* folder);
// After a folder was renamed: the entries of files inside it follow. Locked.
void scratch_retarget_inside(const char* from, const char* to);
// The host path that holds the current bytes of a save file (its copy while
// one is open), for stat.
void scratch_current_bytes_path(const char* save_path, char* out, size_t cap);
// A fresh file name in the scratch folder (made on demand).
void scratch_new_path(char* out, size_t cap);
// Moves src over the save file, as the protocol does; 0 or a guest errno.
int replace_save_file(const char* src, const char* save_path);
// Deletes the copies a run that ended mid-save left behind.
void scratch_remove_leftovers();
