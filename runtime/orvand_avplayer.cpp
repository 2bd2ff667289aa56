/*
 * Serves a game's movie-player calls from a fixed pool of slots: avp_init claims one and returns
 * its handle, later calls find the slot again through player_of, and avp_close frees it.
 * avp_add_source stores the path, inspects the file for the log and, if the game gave a callback,
 * starts a guest thread that reports READY. That thread can outlive the player, so it carries the
 * slot's generation and drops the event once the slot is freed or claimed again. A file that
 * cannot be opened or a thread that cannot start is only logged.
 */
#include "runtime/orvand_avplayer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "runtime/orvand_fs.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"

// Static storage starts zeroed, so every slot begins free with generation 0, and its first claim
// makes that 1.
AvpPlayer g_avp[kAvpSlots];

namespace {

constexpr char kInitTag[] = "sceAvPlayerInit data";
// 511 bytes: os_safe_read's count is used as the index of the closing NUL, so one byte of the path
// must stay free for it.
constexpr size_t kPathMax = sizeof(AvpPlayer::path) - 1;
constexpr size_t kHeaderBytes = 16;
constexpr auto kReadyDelay = std::chrono::milliseconds(20);

// Word offsets in the init data (64-bit words).
enum : size_t {
    // Word 1 is byte offset 8 and word 11 is byte offset 88. Only the event object and callback
    // affect the player; the other words named here are just logged.
    kAllocate = 1,
    kDeallocate = 2,
    kAllocateTexture = 3,
    kDeallocateTexture = 4,
    kFileOpen = 6,
    kFileClose = 7,
    kFileReadOffset = 8,
    kFileSize = 9,
    kEventObject = 10,
    kEventCallback = 11,
};

int32_t invalid() {
    return static_cast<int32_t>(AVP_INVALID_PARAMS);
}

// Slot 0 gives 0x41560001 and slot 7 gives 0x41560008, so 0 can mean failure in avp_init. A slot
// claimed again gives the same handle, which is why the event thread compares the generation as
// well.
uint64_t handle_of(int slot) {
    return kAvpHandleBase + static_cast<uint64_t>(slot);
}

// The player of a valid handle, or null.
AvpPlayer* player_of(uint64_t handle) {
    // The range check comes before the subtraction, which is unsigned and would wrap for a smaller
    // handle; past it the index is 0 to 7.
    if (handle < kAvpHandleBase || handle >= kAvpHandleBase + kAvpSlots) return nullptr;
    AvpPlayer* p = &g_avp[handle - kAvpHandleBase];
    return __atomic_load_n(&p->used, __ATOMIC_ACQUIRE) ? p : nullptr;
}

// The lowest free slot, claimed and cleared; -1 when all are in use. Claimed
// with a compare-and-set, so two threads starting players never share one.
int claim_slot() {
    for (int i = 0; i < kAvpSlots; ++i) {
        int expected = 0;
        // Only the thread that turns used from 0 to 1 gets the slot; a failed exchange moves on to
        // the next one.
        if (!__atomic_compare_exchange_n(&g_avp[i].used, &expected, 1, false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_RELAXED))
            continue;
        AvpPlayer& p = g_avp[i];
        // Raised before the fields below are cleared, so that an event thread of the previous
        // player finds a different generation when it checks again after its copies. It is never
        // reset, unlike the rest of the slot.
        __atomic_add_fetch(&p.generation, 1, __ATOMIC_ACQ_REL);
        p.magic = 0;
        p.event_obj = nullptr;
        p.event_cb = nullptr;
        p.sources = p.started = p.looping = 0;
        // An empty path keeps the log lines of calls made before any source was added well-formed.
        p.path[0] = 0;
        p.file_size = 0;
        p.brand[0] = 0;
        p.calls_active = p.calls_video = 0;
        return i;
    }
    return -1;
}

unsigned long long word(const uint64_t* words, size_t index) {
    return static_cast<unsigned long long>(words[index]);
}

// The raw init data as rows of four words; the bytes that could not be read
// show as zero, and a line after the rows says how many were readable.
void log_init_words(const uint64_t* words, size_t readable) {
    // Rounds up so that a partly read word is still shown: 13 readable bytes give 2 words, all 128
    // give 16 words in four rows, and 0 gives no row at all.
    const size_t shown = (readable + 7) / 8;
    for (size_t row = 0; row < shown; row += 4) {
        // Each word takes a space and 16 hex digits, 17 characters; four of them and the NUL fill
        // the 69 bytes exactly.
        char text[4 * 17 + 1];
        size_t len = 0;
        for (size_t w = row; w < row + 4 && w < shown; ++w)
            len += static_cast<size_t>(
                std::snprintf(text + len, sizeof text - len, " %016llx", word(words, w)));
        text[len] = 0;
        // The label is a byte offset: the row starting at word 4 is printed as +020.
        rt_logf("%s +%03llx:%s", kInitTag, static_cast<unsigned long long>(row * 8), text);
    }
    if (readable < kAvpInitBytes)
        rt_logf("%s: only %llu of %llu bytes readable", kInitTag,
                static_cast<unsigned long long>(readable),
                static_cast<unsigned long long>(kAvpInitBytes));
}

// What the file of a source is: its size and MP4 brand are stored in the player.
// Null when it was read, else the reason it could not be opened.
const char* inspect_file(AvpPlayer* p) {
    char host[kHostPath];
    host[0] = 0; // /dev/null resolves without a host path, and then fails to open
    if (rt_fs_host_path(p->path, host, sizeof host) != 0) return "path does not resolve under /app0";
    int err = 0;
    OsFile f = os_file_open(host, OS_FILE_READ, &err);
    if (!f) return "open failed";
    // Zeroed, and the brand is taken only when at least 12 bytes arrived: 4 of box size, 4 of type
    // and 4 of brand.
    unsigned char head[kHeaderBytes] = {};
    const int64_t got = os_file_pread(f, head, sizeof head, 0, &err);
    uint64_t size = 0;
    // A size that cannot be read becomes 0 and does not count as a failure; the file still passes
    // as opened.
    if (os_file_size(f, &size) != 0) size = 0;
    os_file_close(f);
    p->file_size = size;
    // An ISO base media file opens with a box "size, 'ftyp', major brand".
    if (got >= 12 && std::memcmp(head + 4, "ftyp", 4) == 0) {
        // Bytes 8 to 11 of the file, for example "isom"; brand has a fifth byte for the NUL.
        std::memcpy(p->brand, head + 8, 4);
        p->brand[4] = 0;
    }
    return nullptr;
}

} // namespace

// Logs the init data before it claims a slot, so the words reach the log even when the pool is
// full. Returns 0 for null init data or a full pool, otherwise a handle that stays valid until
// avp_close.
__attribute__((sysv_abi)) uint64_t avp_init(const void* init) {
    if (!init) {
        rt_logf("sceAvPlayerInit(NULL): rejected");
        return 0;
    }
    rt_logf("sceAvPlayerInit(init data %p): NO DECODER - movies will not play. Raw init data "
            "follows (layout from public SDK headers, unverified):",
            init);
    uint64_t words[kAvpInitBytes / 8] = {};
    // The pointer comes from the game, so the bytes are copied through os_safe_read, whose count
    // tells how much of the block was readable.
    const size_t readable = os_safe_read(words, init, kAvpInitBytes);
    log_init_words(words, readable);
    const bool whole = readable == kAvpInitBytes;
    if (whole)
        rt_logf("sceAvPlayerInit: allocate=%#llx deallocate=%#llx allocateTexture=%#llx "
                "deallocateTexture=%#llx | file replacement: open=%#llx close=%#llx "
                "readOffset=%#llx size=%#llx | event callback=%#llx",
                word(words, kAllocate), word(words, kDeallocate), word(words, kAllocateTexture),
                word(words, kDeallocateTexture), word(words, kFileOpen), word(words, kFileClose),
                word(words, kFileReadOffset), word(words, kFileSize), word(words, kEventCallback));

    const int slot = claim_slot();
    if (slot < 0) {
        rt_logf("sceAvPlayerInit: all %d player slots are in use", kAvpSlots);
        return 0;
    }
    AvpPlayer& p = g_avp[slot];
    // After a short read the callback word could be zero or incomplete, so neither event word is
    // used; both fields keep the null set by claim_slot and no event thread will start.
    if (whole) {
        p.event_obj = reinterpret_cast<void*>(words[kEventObject]);
        p.event_cb = reinterpret_cast<AvpEventCallback>(words[kEventCallback]);
    }
    const uint64_t handle = handle_of(slot);
    rt_logf("sceAvPlayerInit -> player handle %#llx (opaque)",
            static_cast<unsigned long long>(handle));
    return handle;
}

// Returns an error only for an unknown handle or a null path. Each further call replaces the
// stored path and, with a callback present, starts another event thread.
__attribute__((sysv_abi)) int32_t avp_add_source(uint64_t handle, const char* path) {
    AvpPlayer* p = player_of(handle);
    if (!p || !path) return invalid();
    // Bytes past the path's end may be read too (never past a readable page);
    // the NUL cuts them off.
    p->path[os_safe_read(p->path, path, kPathMax)] = 0;
    ++p->sources;
    // Cleared before the inspection, which returns early when the file cannot be opened; otherwise
    // the previous source's size and brand would remain.
    p->file_size = 0;
    p->brand[0] = 0;

    if (const char* reason = inspect_file(p)) {
        rt_logf("sceAvPlayerAddSource('%s'): file cannot be opened (%s); a source is still "
                "accepted. NOT DECODED either way",
                p->path, reason);
    } else {
        rt_logf("sceAvPlayerAddSource('%s'): file exists, %llu bytes, MP4 brand '%s'. NOT DECODED: "
                "the movie is reported as having no streams and ends immediately",
                p->path, static_cast<unsigned long long>(p->file_size),
                p->brand[0] ? p->brand : "(not an MP4 ftyp header)");
    }

    if (!p->event_cb) {
        rt_logf("sceAvPlayerAddSource: the game gave no event callback; no READY event is delivered");
        return 0;
    }
    const uint64_t generation = __atomic_load_n(&p->generation, __ATOMIC_ACQUIRE);
    // The handle fits in 32 bits, so both values travel in one pointer without an allocation to
    // free: generation 3 of slot 0 becomes 0x0000000341560001. The generation is held in 64 bits
    // because shifting a 32-bit value by 32 is undefined.
    void* const arg = reinterpret_cast<void*>(handle | generation << 32);
    if (rt_spawn_guest_thread(avp_ready_thread, arg, "AvPlayer Event") != 0)
        rt_logf("sceAvPlayerAddSource: could not start the event thread; READY will not be delivered");
    return 0;
}

__attribute__((sysv_abi)) void* avp_ready_thread(void* arg) {
    // sleep_until keeps sleeping until the clock has passed the deadline.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kReadyDelay);
    // Undoes the packing of avp_add_source: the high half is the generation at the time the source
    // was added, the low half the handle.
    const uint64_t word = reinterpret_cast<uint64_t>(arg);
    const uint32_t generation = static_cast<uint32_t>(word >> 32);
    const AvpPlayer* p = player_of(word & 0xFFFFFFFFu);
    // A player that reused the slot within the delay has another source.
    const auto same_player = [&] {
        // Both tests are needed: closing clears used but leaves the generation alone, while a new
        // claim sets used again and changes the generation.
        return __atomic_load_n(&p->used, __ATOMIC_ACQUIRE) &&
               __atomic_load_n(&p->generation, __ATOMIC_ACQUIRE) == generation;
    };
    if (!p || !same_player()) return nullptr;
    // Copied to locals so that the call below uses the very values the second check covered, not a
    // fresh read of the slot.
    const AvpEventCallback cb = p->event_cb;
    void* const object = p->event_obj;
    // Read again: a claim between the check and the copies clears them.
    if (!cb || !same_player()) return nullptr;
    rt_logf("sceAvPlayer: delivering event READY (2) for '%s' to the game's callback %p (object "
            "%p). No decoder: the source has ZERO streams",
            p->path, reinterpret_cast<void*>(cb), object);
    // Runs game code on this thread, with source id 0 and no event data.
    cb(object, kAvpEventReady, 0, nullptr);
    rt_logf("sceAvPlayer: the game's READY callback returned");
    return nullptr;
}

__attribute__((sysv_abi)) int32_t avp_stream_count(uint64_t handle) {
    return player_of(handle) ? 0 : invalid();
}

// With zero streams no index can be valid, so every call is refused and the info record is left
// unwritten.
__attribute__((sysv_abi)) int32_t avp_get_stream_info(uint64_t, uint32_t, void*) {
    return invalid();
}

// Refused for the same reason: there is no stream to enable.
__attribute__((sysv_abi)) int32_t avp_enable_stream(uint64_t, uint32_t) {
    return invalid();
}

__attribute__((sysv_abi)) int32_t avp_start(uint64_t handle) {
    AvpPlayer* p = player_of(handle);
    if (!p) return invalid();
    // Recorded only; avp_is_active answers false whether or not this is set.
    p->started = 1;
    rt_logf("sceAvPlayerStart('%s'): nothing is played (no decoder)", p->path);
    return 0;
}

__attribute__((sysv_abi)) int32_t avp_stop(uint64_t handle) {
    AvpPlayer* p = player_of(handle);
    if (!p) return invalid();
    p->started = 0;
    return 0;
}

__attribute__((sysv_abi)) int32_t avp_set_looping(uint64_t handle, uint32_t flag) {
    AvpPlayer* p = player_of(handle);
    if (!p) return invalid();
    p->looping = static_cast<int>(flag & 1);
    if (flag)
        rt_logf("sceAvPlayerSetLooping(true) for '%s': recorded; with no stream the player is still "
                "inactive",
                p->path);
    return 0;
}

// False for a valid and an unknown handle alike, which a game polling for the end of a movie reads
// as finished.
__attribute__((sysv_abi)) bool avp_is_active(uint64_t handle) {
    AvpPlayer* p = player_of(handle);
    // The counter is zeroed by each claim, so the line is logged once per player however often the
    // game polls, and avp_close can report the total.
    if (p && ++p->calls_active == 1)
        rt_logf("sceAvPlayerIsActive('%s'): false (no decoder: movie treated as finished)", p->path);
    return false;
}

__attribute__((sysv_abi)) bool avp_get_video_data_ex(uint64_t handle, void* frame) {
    (void)frame; // no frame is ever written
    AvpPlayer* p = player_of(handle);
    // Logs the first poll only, as in avp_is_active.
    if (p && ++p->calls_video == 1)
        rt_logf("sceAvPlayerGetVideoDataEx('%s'): no frame (no decoder)", p->path);
    return false;
}

__attribute__((sysv_abi)) int32_t avp_close(uint64_t handle) {
    AvpPlayer* p = player_of(handle);
    if (!p) return invalid();
    // Logged before the release: once used is 0 another thread may claim the slot and clear the
    // path and the counters.
    rt_logf("sceAvPlayerClose('%s'): %d source(s) were added, %llu IsActive and %llu GetVideoDataEx "
            "polls",
            p->path, p->sources, static_cast<unsigned long long>(p->calls_active),
            static_cast<unsigned long long>(p->calls_video));
    // Makes the handle invalid and drops a READY event whose thread has not yet passed its checks.
    // The release store pairs with the acquiring reads of used.
    __atomic_store_n(&p->used, 0, __ATOMIC_RELEASE);
    return 0;
}

// Builds one table row from the exported name and the function's address; the cast drops the
// signature, so the function must itself have the calling convention and parameters the game uses.
#define AVP_ROW(name, fn) {name, "libSceAvPlayer", reinterpret_cast<void*>(&fn), 0}

const HostSymbol avplayer_symbols[] = {
    AVP_ROW("sceAvPlayerInit", avp_init),
    AVP_ROW("sceAvPlayerAddSource", avp_add_source),
    AVP_ROW("sceAvPlayerStreamCount", avp_stream_count),
    AVP_ROW("sceAvPlayerGetStreamInfo", avp_get_stream_info),
    AVP_ROW("sceAvPlayerEnableStream", avp_enable_stream),
    AVP_ROW("sceAvPlayerStart", avp_start),
    AVP_ROW("sceAvPlayerStop", avp_stop),
    AVP_ROW("sceAvPlayerSetLooping", avp_set_looping),
    AVP_ROW("sceAvPlayerIsActive", avp_is_active),
    AVP_ROW("sceAvPlayerGetVideoDataEx", avp_get_video_data_ex),
    AVP_ROW("sceAvPlayerClose", avp_close),
};
const size_t avplayer_symbols_count = sizeof avplayer_symbols / sizeof avplayer_symbols[0];

#undef AVP_ROW

// ---------------------------------------------------------------------------
// Area self-test

namespace {

// The entry point as an opaque pointer: with direct System V calls this
// compiler fails while laying out the self-test's frame.
template <class Fn>
Fn entry(Fn fn) {
    // The volatile read hides the target from the optimiser, so the call stays indirect.
    Fn volatile held = fn;
    return held;
}

} // namespace

// Works on the real pool: it needs one free slot, takes it through avp_init and gives it back in
// the last check. The checks build on one another, so their order matters.
int rt_avplayer_selftest(bool (*check)(bool ok, const char* what)) {
    int failed = 0;
    const AreaTally expect{check, &failed};
    expect(entry(&avp_init)(nullptr) == 0, "avplayer: Init(NULL) is rejected");
    // Init data without an event callback: no event thread is started.
    const uint64_t init[kAvpInitBytes / 8] = {};
    const uint64_t handle = entry(&avp_init)(init);
    expect(handle >= kAvpHandleBase && handle < kAvpHandleBase + kAvpSlots, "avplayer: Init returns a handle");
    // Adding the slot count to any valid handle lands past the last one: 0x41560001 + 8 is
    // 0x41560009, while the highest handle is 0x41560008.
    expect(entry(&avp_add_source)(handle + kAvpSlots, "/app0/x.mp4") == invalid(),
           "avplayer: AddSource on an unknown handle is INVALID_PARAMS");
    expect(entry(&avp_add_source)(handle, "/app0/does-not-exist.mp4") == 0,
           "avplayer: AddSource accepts a source that cannot be opened (logged)");
    expect(entry(&avp_stream_count)(handle) == 0, "avplayer: no streams are reported (no decoder)");
    expect(entry(&avp_start)(handle) == 0 && !entry(&avp_is_active)(handle),
           "avplayer: after Start the player is not active (no decoder)");
    uint8_t frame[64] = {};
    expect(!entry(&avp_get_video_data_ex)(handle, frame),
           "avplayer: GetVideoDataEx never returns a frame");
    // The && fixes the order: the first close must succeed before the second is tried and finds
    // the slot free.
    expect(entry(&avp_close)(handle) == 0 && entry(&avp_close)(handle) == invalid(),
           "avplayer: Close once, then the handle is invalid");
    return failed;
}
