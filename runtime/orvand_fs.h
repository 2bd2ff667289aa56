#pragma once

// Guest file system: the guest's paths (/app0, /savedata0-14, /data, /temp,
// /temp0, /download0-1, /dev/null) mapped onto host folders, the table of open
// guest files and the kernel's file entry points (rows of fs_symbols). The
// host-side interface used by other areas is in orvand_rt.h.

#include <cstddef>
#include <cstdint>

#include "runtime/orvand_kernel_time.h" // KTimespec
#include "runtime/orvand_rt.h"        // guest errno values

// Longest host path of a guest file.
inline constexpr size_t kHostPath = 1536;

// Shared by the file-system sources: the guest errno of an OS_E_ code, and
// whether two host paths name one file (host names ignore case; either slash).
int fs_guest_errno(int os_code);
bool fs_same_path(const char* a, const char* b);

// Guest open flags.
enum : int {
    K_O_WRONLY = 0x1,
    K_O_RDWR = 0x2,
    K_O_APPEND = 0x8,
    K_O_CREAT = 0x200,
    K_O_TRUNC = 0x400,
    K_O_EXCL = 0x800,
    K_O_DIRECTORY = 0x20000,
};

// The guest's stat record (120 bytes).
struct KStat {
    uint32_t st_dev;
    uint32_t st_ino;
    uint16_t st_mode;
    uint16_t st_nlink;
    uint32_t st_uid;
    uint32_t st_gid;
    uint32_t st_rdev;
    KTimespec st_atim;
    KTimespec st_mtim;
    KTimespec st_ctim;
    int64_t st_size;
    int64_t st_blocks;
    uint32_t st_blksize;
    uint32_t st_flags;
    uint32_t st_gen;
    int32_t st_lspare;
    KTimespec st_birthtim;
};
static_assert(sizeof(KStat) == 120);
static_assert(offsetof(KStat, st_atim) == 24 && offsetof(KStat, st_size) == 72 &&
              offsetof(KStat, st_blksize) == 88 && offsetof(KStat, st_birthtim) == 104);

// One entry as sceKernelGetdirentries writes it (264 bytes).
struct KDirent {
    uint32_t d_fileno;
    uint16_t d_reclen;
    uint8_t d_type;
    uint8_t d_namlen;
    char d_name[256];
};
static_assert(sizeof(KDirent) == 264);

// Kernel entry points: errors are 0x80020000 | errno (sign-extended for 64-bit results).
__attribute__((sysv_abi)) int32_t k_open(const char* path, int32_t flags, int32_t mode);
__attribute__((sysv_abi)) int32_t k_close(int32_t fd);
__attribute__((sysv_abi)) int64_t k_read(int32_t fd, void* buffer, uint64_t count);
__attribute__((sysv_abi)) int64_t k_write(int32_t fd, const void* buffer, uint64_t count);
__attribute__((sysv_abi)) int64_t k_pread(int32_t fd, void* buffer, uint64_t count, int64_t offset);
__attribute__((sysv_abi)) int64_t k_pwrite(int32_t fd, const void* buffer, uint64_t count,
                                           int64_t offset);
__attribute__((sysv_abi)) int64_t k_lseek(int32_t fd, int64_t offset, int32_t whence);
__attribute__((sysv_abi)) int32_t k_fsync(int32_t fd);
__attribute__((sysv_abi)) int32_t k_ftruncate(int32_t fd, int64_t length);
__attribute__((sysv_abi)) int32_t k_stat(const char* path, KStat* st);
__attribute__((sysv_abi)) int32_t k_fstat(int32_t fd, KStat* st);
__attribute__((sysv_abi)) int32_t k_mkdir(const char* path, int32_t mode);
__attribute__((sysv_abi)) int32_t k_rmdir(const char* path);
__attribute__((sysv_abi)) int32_t k_unlink(const char* path);
__attribute__((sysv_abi)) int32_t k_rename(const char* from, const char* to);
__attribute__((sysv_abi)) int32_t k_getdirentries(int32_t fd, void* buffer, uint32_t nbytes,
                                                  int64_t* basep);
// POSIX-named entry points: -1 with the guest errno set.
__attribute__((sysv_abi)) int64_t p_read(int32_t fd, void* buffer, uint64_t count);
__attribute__((sysv_abi)) int64_t p_write(int32_t fd, const void* buffer, uint64_t count);
__attribute__((sysv_abi)) int32_t p_fstat(int32_t fd, KStat* st);

// 32-bit FNV-1a of a text.
uint32_t rt_fs_fnv1a(const char* text);

// Writes a whole host file so that an end of the process at any point leaves
// either the old file or the new one: the bytes go to a scratch file beside the
// user root's save tree, which then replaces the target. 0 or a guest errno.
int rt_fs_write_file_atomic(const char* host_path, const void* data, size_t size);
