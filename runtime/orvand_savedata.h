#pragma once

// Save data (libSceSaveData): every save is a host folder
// <user root>/savedata/<user id>/<title id>/<directory name> holding what the
// game wrote through its mount point and sce_sys/param.bin. Rows of
// savedata_symbols.

#include <cstddef>
#include <cstdint>
#include <cstring>

// Error codes of the save library.
enum : uint32_t {
    SD_PARAMETER = 0x809F0000u,
    SD_NOT_INITIALIZED = 0x809F0001u,
    SD_BUSY = 0x809F0003u,
    SD_NOT_MOUNTED = 0x809F0004u,
    SD_EXISTS = 0x809F0007u,
    SD_NOT_FOUND = 0x809F0008u,
    SD_NO_SPACE_FS = 0x809F000Au,
    SD_INTERNAL = 0x809F000Bu,
    SD_MOUNT_FULL = 0x809F000Cu,
    SD_BAD_MOUNTED = 0x809F000Du,
    SD_INVALID_LOGIN_USER = 0x809F0011u,
};

// Mount mode bits; only RDONLY, CREATE and CREATE2 change behaviour.
enum : uint32_t {
    MODE_RDONLY = 1,
    MODE_RDWR = 2,
    MODE_CREATE = 4,
    MODE_DESTRUCT_OFF = 8,
    MODE_COPY_ICON = 16,
    MODE_CREATE2 = 32,
};

// Guest records (little-endian, platform layouts).
struct SdParam {
    char title[128];
    char sub_title[128];
    char detail[1024];
    uint32_t user_param;
    int32_t pad0;
    int64_t mtime;
    uint8_t reserved[32];
};
static_assert(sizeof(SdParam) == 1328);

// sce_sys/param.bin, exactly 1344 bytes.
struct ParamFile {
    char magic[4]; // "PDRO"
    uint32_t version;
    SdParam param;
    uint64_t blocks;
};
static_assert(sizeof(ParamFile) == 1344);

// A parameter file's bytes: false unless they begin with a whole record and
// its magic. The record's texts are taken as stored, terminated or not.
inline bool sd_param_parse(const void* bytes, size_t size, ParamFile* out) {
    if (size < sizeof *out || std::memcmp(bytes, "PDRO", 4) != 0) return false;
    std::memcpy(out, bytes, sizeof *out);
    return true;
}

struct SdMount {
    int32_t user;
    int32_t pad;
    const char* title_id; // char[10] + 6 padding bytes, may be null
    const char* dir;      // char[32]
    const void* fingerprint;
    uint64_t blocks;
    uint32_t mode;
    uint8_t reserved[32];
};
static_assert(sizeof(SdMount) == 80);

struct SdMount2 {
    int32_t user;
    int32_t pad;
    const char* dir;
    uint64_t blocks;
    uint32_t mode;
    uint8_t reserved[36];
};
static_assert(sizeof(SdMount2) == 64);

struct SdMountResult {
    char mount_point[16];
    uint64_t required_blocks;
    uint32_t unused;
    uint32_t mount_status;
    uint8_t reserved[28];
    uint32_t pad;
};
static_assert(sizeof(SdMountResult) == 64);

struct SdDelete {
    int32_t user;
    int32_t pad;
    const char* title_id;
    const char* dir;
    uint32_t unused;
    uint8_t reserved[32];
    uint32_t pad2;
};
static_assert(sizeof(SdDelete) == 64);

struct SdSearchCond {
    int32_t user;
    int32_t pad;
    const char* title_id;
    const char* dir; // name pattern ("%" any run, "_" one character), may be null or empty
    uint32_t key;    // 0 name, 1 user_param, 2 blocks, 3 mtime, 5 free blocks
    uint32_t order;  // 1 descending
    uint8_t reserved[32];
};
static_assert(sizeof(SdSearchCond) == 64);

struct SdSearchInfo {
    uint64_t blocks;
    uint64_t free_blocks;
    uint8_t reserved[32];
};
static_assert(sizeof(SdSearchInfo) == 48);

struct SdSearchResult {
    uint32_t hit_num;
    uint32_t pad;
    char (*dir_names)[32];
    uint32_t dir_names_num;
    uint32_t set_num;
    SdParam* params;
    SdSearchInfo* infos;
    uint8_t reserved[12];
    uint32_t pad2;
};
static_assert(sizeof(SdSearchResult) == 56);

struct SdIcon {
    const void* buf;
    uint64_t buf_size;
    uint64_t data_size;
    uint8_t reserved[32];
};
static_assert(sizeof(SdIcon) == 56);

// The platform's offsets, where natural alignment alone would not show a slip.
static_assert(offsetof(ParamFile, param) == 8 && offsetof(ParamFile, blocks) == 1336);
static_assert(offsetof(SdParam, user_param) == 1280 && offsetof(SdParam, mtime) == 1288);
static_assert(offsetof(SdMount, blocks) == 32 && offsetof(SdMount, mode) == 40);
static_assert(offsetof(SdMount2, blocks) == 16 && offsetof(SdMount2, mode) == 24);
static_assert(offsetof(SdMountResult, required_blocks) == 16 &&
              offsetof(SdMountResult, mount_status) == 28);
static_assert(offsetof(SdDelete, dir) == 16 && offsetof(SdDelete, unused) == 24);
static_assert(offsetof(SdSearchCond, key) == 24 && offsetof(SdSearchCond, order) == 28);
static_assert(offsetof(SdSearchResult, set_num) == 20 && offsetof(SdSearchResult, infos) == 32);
static_assert(offsetof(SdIcon, data_size) == 16);

__attribute__((sysv_abi)) int32_t sd_initialize(const void* params);
__attribute__((sysv_abi)) int32_t sd_terminate();
__attribute__((sysv_abi)) int32_t sd_mount(const SdMount* request, SdMountResult* result);
__attribute__((sysv_abi)) int32_t sd_mount2(const SdMount2* request, SdMountResult* result);
__attribute__((sysv_abi)) int32_t sd_umount(const char* mount_point);
__attribute__((sysv_abi)) int32_t sd_set_param(const char* mount_point, uint32_t type,
                                               const void* buffer, uint64_t size);
__attribute__((sysv_abi)) int32_t sd_save_icon(const char* mount_point, const SdIcon* icon);
__attribute__((sysv_abi)) int32_t sd_delete(const SdDelete* request);
__attribute__((sysv_abi)) int32_t sd_dir_name_search(const SdSearchCond* cond,
                                                     SdSearchResult* result);

// Area self-test on the save "SLOT01" of user 1, through the internal entry
// points; the number of failed checks. Initialises the library, so a second
// run fails its first check.
int rt_savedata_selftest(bool (*check)(bool ok, const char* what));
