#pragma once

// AvPlayer (libSceAvPlayer) without a video decoder: the player calls are
// accepted, each movie file is inspected only far enough to log what it is,
// every movie has no streams and has already ended, and the game's callback
// gets the READY event so that its movie logic moves on. Rows of
// avplayer_symbols.

#include <cstddef>
#include <cstdint>

// Error code of the player library.
enum : uint32_t { AVP_INVALID_PARAMS = 0x806A0001u };

inline constexpr int kAvpSlots = 8;
// Handles are this plus the slot index; the guest treats them as opaque.
inline constexpr uint64_t kAvpHandleBase = 0x41560001ull;
// The part of the init data that is read and logged.
inline constexpr size_t kAvpInitBytes = 128;
inline constexpr int32_t kAvpEventReady = 2;

// The game's event callback: (object, event id, source id, event data).
using AvpEventCallback = __attribute__((sysv_abi)) void (*)(void* object, int32_t event,
                                                            int32_t source, void* data);

// One player. A slot is used by one game thread; the event thread only reads
// `used`, the generation, the callback, its object and the path, so nothing is
// locked.
struct AvpPlayer {
    int used;                  // claimed and released atomically
    uint32_t generation;       // raised by every claim, atomically
    uint32_t magic;            // not used; zero
    void* event_obj;
    AvpEventCallback event_cb; // null when the init data was not wholly readable
    int sources;
    int started;
    int looping;
    char path[512];            // the last source path
    uint64_t file_size;        // 0 when the file was not read
    char brand[5];             // MP4 major brand; empty when none
    uint64_t calls_active;
    uint64_t calls_video;
};

extern AvpPlayer g_avp[kAvpSlots];

__attribute__((sysv_abi)) uint64_t avp_init(const void* init);
__attribute__((sysv_abi)) int32_t avp_add_source(uint64_t handle, const char* path);
__attribute__((sysv_abi)) int32_t avp_stream_count(uint64_t handle);
__attribute__((sysv_abi)) int32_t avp_get_stream_info(uint64_t handle, uint32_t stream,
                                                      void* info);
__attribute__((sysv_abi)) int32_t avp_enable_stream(uint64_t handle, uint32_t stream);
__attribute__((sysv_abi)) int32_t avp_start(uint64_t handle);
__attribute__((sysv_abi)) int32_t avp_stop(uint64_t handle);
__attribute__((sysv_abi)) int32_t avp_set_looping(uint64_t handle, uint32_t flag);
__attribute__((sysv_abi)) bool avp_is_active(uint64_t handle);
__attribute__((sysv_abi)) bool avp_get_video_data_ex(uint64_t handle, void* frame);
__attribute__((sysv_abi)) int32_t avp_close(uint64_t handle);

// The event thread of one source (argument: the handle in the low 32 bits,
// the slot's generation in the high 32): READY after 20 ms while the player
// that added the source still holds the slot.
__attribute__((sysv_abi)) void* avp_ready_thread(void* arg);

// Area self-test through the entry points above; the number of failed checks.
int rt_avplayer_selftest(bool (*check)(bool ok, const char* what));
