/*
 * Answers room matching and signaling calls from tables held in this process. A game initialises
 * matching, creates a context and starts it; the world list needs only an existing context, the
 * other requests a started one. A request is checked under the lock, builds a zeroed heap answer
 * and passes it through post_locked to a thread running deliver, which looks the context up again
 * and calls the game. Room changes reach the directory after the lock is released. Signaling has
 * its own table and lock and does no more than manage ids.
 */
#include "runtime/orvand_platform_matching.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "runtime/orvand_platform.h"
#include "runtime/orvand_rooms.h"
#include "runtime/orvand_rt.h"
#include "runtime/orvand_system.h"

// Matching without a server: contexts start by themselves, the one room of the
// process is announced through the LAN room directory and searches read the
// rooms it has heard. Every answer reaches the game 30 ms after the call on a
// short-lived guest thread, as the platform answers asynchronously.
//
// Locking: g_m2_lock guards the contexts, the room, the callbacks and the
// request counter. The directory's lock may be taken inside it (the world-list
// snapshot only), never the reverse; game callbacks run with no lock held.
// gcc cannot emit the Windows unwind data of a System V function whose locals
// need clean-up, so the entry points are thin wrappers of host-convention bodies.

namespace {

// ---------------------------------------------------------------------------
// State

struct M2Context {
    // While this is 0, context_locked treats the slot's id as unknown, whatever the other fields
    // hold.
    int used;
    // started and starting are never set together: context_start sets starting, and finish_start
    // clears it as it sets started.
    int started;
    int starting;
    // An abort asked for during the start. finish_start reads and clears it, so it lasts for one
    // start only.
    int aborted;
    // Renewed whenever the slot is cleared, so a thread can tell a reused id from the context it
    // was made for. If slot 1 moves from generation 5 to 6, an answer posted under 5 is dropped
    // although the id is still 1.
    uint32_t generation;
    // At most 16 name bytes are copied in after the slot was zeroed, so even a full-length name
    // ends in a NUL.
    char online_id[20];
    M2RoomEventCallback room_cb;
    void* room_userdata;
    M2RequestCallback request_cb;
    void* request_arg;
};

struct M2Room {
    // Clearing this alone ends the room. info keeps its old contents, which count for nothing
    // while this is 0.
    int in_room;
    // The context that made the room. Destroying that context ends the room, destroying another
    // one does not.
    uint16_t ctx_id;
    RoomInfo info;
};

// A request waiting for its delivery thread, which owns and frees it.
struct M2Job {
    uint16_t ctx_id;
    // The context's generation when the request was posted, compared with the slot's at delivery.
    uint32_t generation;
    uint32_t req_id;
    uint16_t event;
    // post_locked sets this to 0: a request that cannot be answered fails in the call itself and
    // is not reported later.
    int error;
    void* data; // heap (calloc), or null
};

std::mutex g_m2_lock;
int g_np_m2_init = 0;
M2Context g_m2_ctx[kM2Contexts];
// Shared by the slots and not reset by terminate, so threads left over from before a terminate
// cannot match a context created after it.
uint32_t g_m2_generation = 0;
M2Room g_m2_room;
// One callback serves all contexts, unlike request_cb, which belongs to a single context.
M2ContextCallback g_m2_context_cb = nullptr;
void* g_m2_context_userdata = nullptr;
uint32_t g_m2_next_request = 1;

struct SigContext {
    int used;
    char online_id[20];
    void* handler;
    void* arg;
};

// Signaling shares no state with matching, and no function here takes both locks.
std::mutex g_sig_lock;
int g_np_sig_init = 0;
SigContext g_sig_ctx[kSigContexts];
int g_sig_last_id = 0;

// The cast comes before the multiplication, so the product is formed in 64 bits: 30 ms become
// 30000000 ns.
constexpr int64_t kAnswerDelayNs = int64_t(kM2AnswerDelayMs) * 1000000;

// The context of a guest id when it is 1-4 and in use, else null (locked).
M2Context* context_locked(uint16_t id) {
    // The id comes from the game, so its range is tested before it indexes the table. Ids are the
    // slot index plus 1, which leaves 0 free to mean no context.
    if (id < 1 || id > kM2Contexts) return nullptr;
    M2Context& c = g_m2_ctx[id - 1];
    return c.used ? &c : nullptr;
}

// Clears a slot with a fresh generation, so work queued for it is dropped (locked).
void reset_slot_locked(M2Context& c) {
    // Replaces the whole slot, callbacks included, and leaves used at 0. A caller that wants the
    // slot must set used again afterwards.
    c = M2Context{};
    c.generation = ++g_m2_generation;
}

// The process's room when ctx made it, or any room when ctx is 0, is left;
// returns the id to withdraw from the directory once the lock is released, or 0.
uint64_t leave_room_locked(uint16_t ctx) {
    // With a room made by context 2, an argument of 1 keeps the room and returns 0, while 2 or 0
    // leaves it and returns its id.
    if (!g_m2_room.in_room || (ctx && g_m2_room.ctx_id != ctx)) return 0;
    g_m2_room.in_room = 0;
    return g_m2_room.info.room_id;
}

// An online id's name bytes (at most 16, up to the first NUL) padded with 0.
void copy_np_id(char* out, size_t size, const char* name) {
    // size has to cover at least the 16 name bytes, because the copy below is not limited by it.
    std::memset(out, 0, size);
    std::memcpy(out, name, strnlen(name, kOnlineIdBytes));
}

// ---------------------------------------------------------------------------
// Contexts

[[gnu::noinline]] int32_t initialize() {
    std::lock_guard<std::mutex> hold(g_m2_lock);
    // A repeated initialise succeeds too and leaves contexts, callbacks and the room as they are.
    g_np_m2_init = 1;
    np_trace("sceNpMatching2Initialize");
    return 0;
}

// Gives each slot a new generation, so start and delivery threads still in their delay find the
// context gone and report nothing. The request counter is not reset, so numbering continues in the
// next session. The call also succeeds when matching was not initialised.
[[gnu::noinline]] int32_t terminate() {
    uint64_t withdraw = 0;
    {
        std::lock_guard<std::mutex> hold(g_m2_lock);
        g_np_m2_init = 0;
        for (M2Context& c : g_m2_ctx) reset_slot_locked(c);
        g_m2_context_cb = nullptr;
        g_m2_context_userdata = nullptr;
        withdraw = leave_room_locked(0);
    }
    // The id was carried out of the locked section for this call; 0 means that there was no room
    // to withdraw.
    if (withdraw) rt_rooms_unpublish(withdraw);
    np_trace("sceNpMatching2Terminate");
    return 0;
}

// Takes the lowest free slot, so an id becomes available again as soon as its context is
// destroyed. The player is the one in the caller's record or, without a record, the local user.
[[gnu::noinline]] int32_t create_context(const M2CreateContextParam* param, uint16_t* out) {
    std::lock_guard<std::mutex> hold(g_m2_lock);
    if (!g_np_m2_init) return M2_ERR_NOT_INITIALIZED;
    if (!param || !out) return M2_ERR_INVALID_ARGUMENT;
    int slot = -1;
    for (int i = 0; i < kM2Contexts && slot < 0; ++i)
        if (!g_m2_ctx[i].used) slot = i;
    if (slot < 0) {
        rt_logf("sceNpMatching2CreateContext: all %d contexts in use -> CONTEXT_MAX", kM2Contexts);
        return M2_ERR_CONTEXT_MAX;
    }
    M2Context& c = g_m2_ctx[slot];
    // A slot that was never used still has generation 0; this gives it a number of its own before
    // the first start or request.
    reset_slot_locked(c);
    c.used = 1;
    if (param->np_id) {
        // Copies a fixed 16 bytes without looking for a terminator. The slot was zeroed just above
        // and online_id is longer than that, so the name is terminated in any case.
        std::memcpy(c.online_id, param->np_id->handle.data, kOnlineIdBytes);
    } else {
        NpOnlineId local;
        local_online_id(&local);
        std::memcpy(c.online_id, local.data, kOnlineIdBytes);
    }
    *out = uint16_t(slot + 1);
    rt_logf("sceNpMatching2CreateContext(player '%.16s', service label %u) -> context %u",
            c.online_id, param->service_label, unsigned(slot + 1));
    return 0;
}

// Resetting the slot also drops a start or an answer still pending for it, even when the id is
// given out again at once. The context callback is not called.
[[gnu::noinline]] int32_t destroy_context(uint16_t ctx) {
    uint64_t withdraw = 0;
    {
        std::lock_guard<std::mutex> hold(g_m2_lock);
        if (!g_np_m2_init) return M2_ERR_NOT_INITIALIZED;
        M2Context* c = context_locked(ctx);
        if (!c) return M2_ERR_INVALID_CONTEXT_ID;
        reset_slot_locked(*c);
        withdraw = leave_room_locked(ctx);
    }
    if (withdraw) rt_rooms_unpublish(withdraw);
    np_trace("sceNpMatching2DestroyContext(context %u)", unsigned(ctx));
    return 0;
}

// A null callback unregisters the old one and clears its userdata. finish_start reads the pair
// after its delay, so a change made meanwhile applies to a start already under way.
[[gnu::noinline]] int32_t register_context_callback(M2ContextCallback callback, void* userdata) {
    std::lock_guard<std::mutex> hold(g_m2_lock);
    if (!g_np_m2_init) return M2_ERR_NOT_INITIALIZED;
    g_m2_context_cb = callback;
    g_m2_context_userdata = callback ? userdata : nullptr;
    rt_logf("sceNpMatching2RegisterContextCallback(callback %p, userdata %p)",
            reinterpret_cast<void*>(callback), userdata);
    return 0;
}

// Accepts a context that has not been started, so the game can register before the start.
[[gnu::noinline]] int32_t register_room_event_callback(uint16_t ctx, M2RoomEventCallback callback,
                                                       void* userdata) {
    std::lock_guard<std::mutex> hold(g_m2_lock);
    if (!g_np_m2_init) return M2_ERR_NOT_INITIALIZED;
    M2Context* c = context_locked(ctx);
    if (!c) return M2_ERR_INVALID_CONTEXT_ID;
    c->room_cb = callback;
    c->room_userdata = userdata;
    np_trace("sceNpMatching2RegisterRoomEventCallback(context %u, callback %p)", unsigned(ctx),
             callback);
    return 0;
}

// The start thread's argument: the context id and its generation at the start.
void* start_arg(uint16_t ctx, uint32_t generation) {
    // Packs both numbers into the one pointer a thread receives, so there is no block to free:
    // generation 5 and context 2 give 0x502. The ids 1-4 fit the low 8 bits, and a 64-bit pointer
    // has room for the full 32-bit generation above them.
    return reinterpret_cast<void*>(uintptr_t(generation) << 8 | ctx);
}

// The second half of context_start, run on the new thread. It settles the start under the lock and
// copies the callback out. The call follows after the release because the game may call these
// functions again from inside it and the mutex is not recursive.
[[gnu::noinline]] void finish_start(void* arg) {
    // Undoes start_arg: 0x502 comes apart into context 2 and generation 5.
    const uint16_t ctx = uint16_t(uintptr_t(arg) & 0xFF);
    const uint32_t generation = uint32_t(uintptr_t(arg) >> 8);
    rt_sleep_ns(kAnswerDelayNs);
    M2ContextCallback callback = nullptr;
    void* userdata = nullptr;
    bool aborted = false;
    {
        std::lock_guard<std::mutex> hold(g_m2_lock);
        M2Context* c = context_locked(ctx);
        // A context destroyed and created again during the delay has the same id. Without the
        // generation test this thread could complete the start of the new context.
        if (!c || c->generation != generation || !c->starting) {
            rt_logf("sceNpMatching2ContextStart(context %u): the context was destroyed before the "
                    "start completed; nothing reported",
                    unsigned(ctx));
            return;
        }
        aborted = c->aborted != 0;
        c->starting = 0;
        c->aborted = 0;
        // Set before the callback runs, so the game can send requests from inside it without
        // getting CONTEXT_NOT_STARTED.
        if (!aborted) c->started = 1;
        callback = g_m2_context_cb;
        userdata = g_m2_context_userdata;
    }
    if (aborted) {
        rt_logf("sceNpMatching2ContextStart(context %u): aborted by the game; reporting "
                "STOPPED/ABORTED to callback %p",
                unsigned(ctx), reinterpret_cast<void*>(callback));
        if (callback)
            callback(ctx, M2_EVENT_CONTEXT_STOPPED, M2_CAUSE_CONTEXT_ACTION, M2_ERR_ABORTED,
                     userdata);
        return;
    }
    rt_logf("sceNpMatching2ContextStart(context %u): reporting the context as started to the "
            "game's callback %p",
            unsigned(ctx), reinterpret_cast<void*>(callback));
    // Without a registered callback the context still counts as started; the event is just not
    // delivered.
    if (callback) callback(ctx, M2_EVENT_CONTEXT_STARTED, M2_CAUSE_CONTEXT_ACTION, 0, userdata);
    rt_logf("sceNpMatching2ContextStart(context %u): the game's context callback returned",
            unsigned(ctx));
}

// The lock guard and its clean-up stay in finish_start, whose noinline keeps them from being
// merged into this System V function.
__attribute__((sysv_abi)) void* start_thread(void* arg) {
    finish_start(arg);
    return nullptr;
}

// A return of 0 means that the start is under way; its result comes through the context callback.
// timeout_us is traced and has no influence on the delay.
[[gnu::noinline]] int32_t context_start(uint16_t ctx, uint64_t timeout_us) {
    uint32_t generation = 0;
    {
        std::lock_guard<std::mutex> hold(g_m2_lock);
        if (!g_np_m2_init) return M2_ERR_NOT_INITIALIZED;
        M2Context* c = context_locked(ctx);
        if (!c) return M2_ERR_INVALID_CONTEXT_ID;
        // A second start is refused during the delay as well as after it, so a context has at most
        // one start pending.
        if (c->started || c->starting) return M2_ERR_CONTEXT_ALREADY_STARTED;
        c->starting = 1;
        c->aborted = 0;
        generation = c->generation;
    }
    np_trace("sceNpMatching2ContextStart(context %u, timeout %llu us)", unsigned(ctx),
             static_cast<unsigned long long>(timeout_us));
    rt_rooms_start(); // offline or failing: rooms are neither announced nor heard
    if (rt_spawn_guest_thread(start_thread, start_arg(ctx, generation), "NpMatching2") != 0) {
        std::lock_guard<std::mutex> hold(g_m2_lock);
        M2Context* c = context_locked(ctx);
        // The lock was free during the spawn, so the context may have been destroyed or replaced.
        // The mark is taken back only from the context that received it.
        if (c && c->generation == generation) c->starting = 0;
        return M2_ERR_OUT_OF_MEMORY;
    }
    return 0;
}

// Reports on the calling thread before it returns, whereas a start is reported later from its own
// thread. A context that is still starting gets CONTEXT_NOT_STARTED, and a room the context made
// is left as it is.
[[gnu::noinline]] int32_t context_stop(uint16_t ctx) {
    M2ContextCallback callback = nullptr;
    void* userdata = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_m2_lock);
        if (!g_np_m2_init) return M2_ERR_NOT_INITIALIZED;
        M2Context* c = context_locked(ctx);
        if (!c) return M2_ERR_INVALID_CONTEXT_ID;
        if (!c->started) return M2_ERR_CONTEXT_NOT_STARTED;
        c->started = 0;
        callback = g_m2_context_cb;
        userdata = g_m2_context_userdata;
    }
    np_trace("sceNpMatching2ContextStop(context %u)", unsigned(ctx));
    // The callback was copied under the lock and is called without it, so the game may start the
    // context again from here.
    if (callback) callback(ctx, M2_EVENT_CONTEXT_STOPPED, M2_CAUSE_CONTEXT_ACTION, 0, userdata);
    return 0;
}

[[gnu::noinline]] int32_t abort_context_start(uint16_t ctx) {
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> hold(g_m2_lock);
        if (!g_np_m2_init) return M2_ERR_NOT_INITIALIZED;
        M2Context* c = context_locked(ctx);
        if (!c) return M2_ERR_INVALID_CONTEXT_ID;
        // Only a flag is set; the start thread sees it after its delay and reports the abort.
        // Before a start or after its completion there is nothing to abort.
        if (c->starting)
            c->aborted = 1;
        else
            result = M2_ERR_CONTEXT_NOT_STARTED;
    }
    np_trace("sceNpMatching2AbortContextStart(context %u) -> 0x%08x", unsigned(ctx),
             unsigned(result));
    return result;
}

[[gnu::noinline]] int32_t get_server_id(uint16_t ctx, uint16_t* out) {
    {
        std::lock_guard<std::mutex> hold(g_m2_lock);
        if (!g_np_m2_init) return M2_ERR_NOT_INITIALIZED;
        if (!context_locked(ctx)) return M2_ERR_INVALID_CONTEXT_ID;
    }
    // Tested after the context, so a call with a bad id and a null pointer gets the error for the
    // id.
    if (!out) return M2_ERR_INVALID_ARGUMENT;
    *out = kServerId;
    np_trace("sceNpMatching2GetServerId(context %u) -> server %u", unsigned(ctx),
             unsigned(kServerId));
    return 0;
}

// ---------------------------------------------------------------------------
// Requests

[[gnu::noinline]] void deliver(M2Job* job) {
    // Each request sleeps on its own thread, so requests posted close together may be reported in
    // a different order.
    rt_sleep_ns(kAnswerDelayNs);
    M2RequestCallback callback = nullptr;
    void* arg = nullptr;
    const char* why = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_m2_lock);
        // Looked up after the delay, so a context destroyed in the meantime and a callback
        // replaced in the meantime are both taken into account.
        const M2Context* c = context_locked(job->ctx_id);
        if (!c || c->generation != job->generation) {
            why = "the context is gone";
        } else if (!c->request_cb) {
            why = "no request callback was ever given";
        } else {
            callback = c->request_cb;
            arg = c->request_arg;
        }
    }
    if (why) {
        rt_logf("Matching2 request %u (event 0x%04x): %s; nothing reported", job->req_id,
                unsigned(job->event), why);
    } else {
        np_trace("Matching2 request %u: reporting event 0x%04x, error 0x%08x to callback %p",
                 job->req_id, unsigned(job->event), unsigned(job->error),
                 reinterpret_cast<void*>(callback));
        // The answer is freed as soon as the callback returns, so the game has to copy what it
        // wants to keep.
        callback(job->ctx_id, job->req_id, job->event, job->error, job->data, arg);
    }
    // Both outcomes end here. free accepts the null data of an event that carries none.
    std::free(job->data);
    delete job;
}

__attribute__((sysv_abi)) void* request_thread(void* arg) {
    deliver(static_cast<M2Job*>(arg));
    return nullptr;
}

// The option's callback, when it names one, becomes the context's (locked).
void take_option_locked(M2Context& c, const M2Option* option) {
    // An option without a callback changes nothing, so one given earlier goes on serving. As it is
    // stored in the context and not in the job, a new callback also receives answers still pending
    // for earlier requests.
    if (option && option->callback) {
        c.request_cb = option->callback;
        c.request_arg = option->arg;
    }
}

// The shared checks of a request on a started context (locked).
int32_t begin_locked(uint16_t ctx, const void* request, const M2Option* option,
                     const uint32_t* out) {
    // The order decides which error a call with several problems gets: a null argument is reported
    // ahead of an unknown context, and that ahead of one not started.
    if (!g_np_m2_init) return M2_ERR_NOT_INITIALIZED;
    if (!request || !out) return M2_ERR_INVALID_ARGUMENT;
    M2Context* c = context_locked(ctx);
    if (!c) return M2_ERR_INVALID_CONTEXT_ID;
    if (!c->started) return M2_ERR_CONTEXT_NOT_STARTED;
    // Taken once the shared checks have passed. It stays in force even when the request then fails
    // for a reason of its own.
    take_option_locked(*c, option);
    return 0;
}

// Queues the answer for delivery 30 ms from now (locked). The job owns data
// from here on; on failure data is freed and the call fails.
int32_t post_locked(uint16_t ctx, uint16_t event, void* data, uint32_t* out) {
    // The caller has checked ctx in the same locked section, so the index is valid and the
    // generation is that of the checked context.
    M2Job* job = new (std::nothrow)
        M2Job{ctx, g_m2_ctx[ctx - 1].generation, g_m2_next_request, event, 0, data};
    if (!job) {
        std::free(data);
        return M2_ERR_OUT_OF_MEMORY;
    }
    // The thread may run at once, but deliver needs g_m2_lock, which is held here. The request id
    // is therefore in *out before the game's callback can see it.
    if (rt_spawn_guest_thread(request_thread, job, "NpMatching2Req") != 0) {
        // No thread took the job over, so both blocks are released here and callers must not touch
        // data after a failure.
        delete job;
        std::free(data);
        return M2_ERR_OUT_OF_MEMORY;
    }
    *out = g_m2_next_request;
    // Advanced only after a successful post, so a failed call uses up no id. After 0xFFFFFFFF the
    // counter skips 0 and continues with 1.
    if (++g_m2_next_request == 0) g_m2_next_request = 1;
    return 0;
}

// The room's searchable attributes replaced by the given arrays; an array not
// given leaves that kind unchanged.
void m2_copy_attrs(RoomInfo* room, const M2Attrs& attrs) {
    // A given array with a count of 0 removes the room's integer attributes, whereas a null
    // pointer keeps them.
    if (attrs.ints) {
        if (attrs.n_int > uint64_t(kRoomIntAttrs))
            rt_logf("Matching2: %llu int search attributes given, %d kept",
                    static_cast<unsigned long long>(attrs.n_int), kRoomIntAttrs);
        // The limit is applied in 64 bits before the cast: a count of 256 narrowed first would
        // become 0.
        room->n_int = uint8_t(std::min<uint64_t>(attrs.n_int, kRoomIntAttrs));
        for (int i = 0; i < room->n_int; ++i)
            room->ints[i] = RoomIntAttr{attrs.ints[i].id, attrs.ints[i].num};
    }
    if (attrs.bins) {
        room->n_bin = uint8_t(std::min<uint64_t>(attrs.n_bin, kRoomBinAttrs));
        for (int i = 0; i < room->n_bin; ++i) {
            const M2BinAttr& given = attrs.bins[i];
            if (given.size > kRoomBinMax)
                rt_logf("Matching2: bin search attribute %u is %llu bytes; %d kept",
                        unsigned(given.id), static_cast<unsigned long long>(given.size),
                        int(kRoomBinMax));
            RoomBinAttr& kept = room->bins[i];
            kept.id = given.id;
            // This length also bounds the copy below, so a longer value loses its tail and is
            // announced with the shorter length.
            kept.len = uint16_t(std::min<uint64_t>(given.size, kRoomBinMax));
            // Without data the attribute keeps its length and the bytes it had.
            if (given.data) std::memcpy(kept.data, given.data, kept.len);
        }
    }
}

// Uses calloc because deliver releases answers with free, and because fields left unset reach the
// game as zeros. No constructor runs, so T has to be plain data. Returns null when memory runs
// out.
template <typename T>
T* new_answer() {
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// Does its own checks instead of calling begin_locked, so the list can also be asked for on a
// context that is not started.
[[gnu::noinline]] int32_t get_world_info_list(uint16_t ctx, const void* request,
                                              const M2Option* option, uint32_t* out) {
    uint32_t req_id = 0;
    int rooms = 0;
    {
        std::lock_guard<std::mutex> hold(g_m2_lock);
        if (!g_np_m2_init) return M2_ERR_NOT_INITIALIZED;
        if (!request || !out) return M2_ERR_INVALID_ARGUMENT;
        M2Context* c = context_locked(ctx);
        if (!c) return M2_ERR_INVALID_CONTEXT_ID;
        // The request starts with a 16-bit server id, the only part of it that is read.
        if (*static_cast<const uint16_t*>(request) != kServerId) return M2_ERR_INVALID_SERVER_ID;
        take_option_locked(*c, option);
        auto* answer = new_answer<M2WorldListAnswer>();
        std::unique_ptr<RoomInfo[]> heard(new (std::nothrow) RoomInfo[kRoomsRemote]);
        // One of the two may have succeeded: heard releases itself, and answer is freed by hand,
        // where null does no harm.
        if (!answer || !heard) {
            std::free(answer);
            return M2_ERR_OUT_OF_MEMORY;
        }
        // The directory's lock nests inside g_m2_lock here, and only here.
        rooms = rt_rooms_snapshot(heard.get(), kRoomsRemote, rt_rooms_now_ms());
        // The pointer leads into the same block, so one free releases the list together with its
        // single world.
        answer->worlds = &answer->world;
        answer->world_count = 1;
        answer->world.world_id = kWorldId;
        answer->world.rooms = uint32_t(rooms);
        const int32_t r = post_locked(ctx, M2_REQUEST_EVENT_GET_WORLD_INFO_LIST, answer, out);
        if (r) return r;
        req_id = *out;
    }
    rt_logf("sceNpMatching2GetWorldInfoList(context %u, server %u) -> request %u: one local world "
            "(id %u), %d room(s) heard on the network",
            unsigned(ctx), unsigned(kServerId), req_id, kWorldId, rooms);
    return 0;
}

// Describes the new room twice, in info for the directory and in answer for the game. The two must
// agree on slots, flags and ids. The calling player becomes its owner and only member.
[[gnu::noinline]] int32_t create_join_room(uint16_t ctx, const M2CreateJoinRequest* request,
                                           const M2Option* option, uint32_t* out) {
    RoomInfo info{};
    uint32_t req_id = 0;
    {
        std::lock_guard<std::mutex> hold(g_m2_lock);
        const int32_t begun = begin_locked(ctx, request, option, out);
        if (begun) return begun;
        // Holds for the whole process: a second context cannot make a room while the first one's
        // exists.
        if (g_m2_room.in_room) return M2_ERR_ALREADY_JOINED;
        // The lower bound also keeps the open slots, max_slot - 1 below, from falling under 0.
        if (request->max_slot < 1 || request->max_slot > kM2MaxSlot)
            return M2_ERR_INVALID_ARGUMENT;
        const M2Context& c = g_m2_ctx[ctx - 1];
        info.room_id = rt_rooms_new_id();
        info.world_id = request->world_id;
        info.max_slot = request->max_slot;
        info.cur_members = 1;
        info.flags = request->flag_attr;
        std::memcpy(info.owner, c.online_id, sizeof info.owner);
        m2_copy_attrs(&info, request->attrs);

        auto* answer = new_answer<M2CreateJoinAnswer>();
        if (!answer) return M2_ERR_OUT_OF_MEMORY;
        // These pointers lead into the answer block itself, and members, me and owner all name the
        // same member record.
        answer->room = &answer->room_data;
        answer->members = &answer->member;
        answer->member_count = 1;
        answer->me = &answer->member;
        answer->owner = &answer->member;
        M2RoomInternal& room = answer->room_data;
        room.public_slots = info.max_slot;
        // The creator takes one slot, so a room for 8 is reported with 7 open.
        room.open_public_slots = uint16_t(info.max_slot - 1);
        room.max_slot = info.max_slot;
        room.server_id = kServerId;
        room.world_id = info.world_id;
        room.lobby_id = request->lobby_id;
        room.room_id = info.room_id;
        // Bit 0 is the creator's slot, the same value joined_mask gives a search for one member.
        room.joined_slot_mask = 1;
        room.flags = info.flags;
        M2Member& me = answer->member;
        r_current_tick(&me.join_date);
        copy_np_id(me.np_id, sizeof me.np_id, c.online_id);
        me.member_id = 1;
        me.team_id = request->team_id;
        me.nat_type = kNatType;
        me.flag_attr = kOwnerFlag;

        // Installed before the post and taken back if that fails. Both happen under one hold of
        // the lock, so no other call sees a room whose creation failed.
        g_m2_room = M2Room{1, ctx, info};
        const int32_t r = post_locked(ctx, M2_REQUEST_EVENT_CREATE_JOIN_ROOM, answer, out);
        if (r) {
            g_m2_room.in_room = 0;
            return r;
        }
        req_id = *out;
    }
    rt_rooms_start();
    // Reached only after a successful post. info is the local copy, so g_m2_room is not read
    // outside the lock.
    rt_rooms_publish(&info);
    rt_logf("sceNpMatching2CreateJoinRoom(context %u, world %u, %u slots, flags 0x%08x, %u int / "
            "%u bin search attributes) -> request %u: room %016llx owned by this instance, "
            "announced on the local network",
            unsigned(ctx), info.world_id, unsigned(info.max_slot), info.flags,
            unsigned(info.n_int), unsigned(info.n_bin), req_id,
            static_cast<unsigned long long>(info.room_id));
    return 0;
}

// Once the id matches, the room is left whether or not an answer can be posted; after an error a
// second try gets ROOM_NOT_FOUND.
[[gnu::noinline]] int32_t leave_room(uint16_t ctx, const uint64_t* request,
                                     const M2Option* option, uint32_t* out) {
    uint64_t room_id = 0;
    int32_t r = 0;
    {
        std::lock_guard<std::mutex> hold(g_m2_lock);
        const int32_t begun = begin_locked(ctx, request, option, out);
        if (begun) return begun;
        if (!g_m2_room.in_room || g_m2_room.info.room_id != *request) return M2_ERR_ROOM_NOT_FOUND;
        // The argument 0 skips the test for the creator, so any started context can leave the room
        // by naming its id.
        room_id = leave_room_locked(0);
        auto* answer = new_answer<uint64_t>();
        if (answer) {
            *answer = room_id;
            r = post_locked(ctx, M2_REQUEST_EVENT_LEAVE_ROOM, answer, out);
        } else {
            r = M2_ERR_OUT_OF_MEMORY;
        }
    }
    // Comes before the error return because the room is already left in g_m2_room, and the
    // directory must stop announcing it in either case.
    rt_rooms_unpublish(room_id);
    if (r) return r;
    rt_logf("sceNpMatching2LeaveRoom(context %u, room %016llx) -> request %u: the room is no "
            "longer announced",
            unsigned(ctx), static_cast<unsigned long long>(room_id), *out);
    return 0;
}

[[gnu::noinline]] int32_t set_room_data_external(uint16_t ctx, const M2SetRoomDataRequest* request,
                                                 const M2Option* option, uint32_t* out) {
    RoomInfo info{};
    uint32_t req_id = 0;
    {
        std::lock_guard<std::mutex> hold(g_m2_lock);
        const int32_t begun = begin_locked(ctx, request, option, out);
        if (begun) return begun;
        if (!g_m2_room.in_room || g_m2_room.info.room_id != request->room_id)
            return M2_ERR_ROOM_NOT_FOUND;
        // Changes the room in place, on behalf of any started context that names its id.
        m2_copy_attrs(&g_m2_room.info, request->attrs);
        // A failed post leaves the attributes changed but not announced.
        const int32_t r = post_locked(ctx, M2_REQUEST_EVENT_SET_ROOM_DATA_EXTERNAL, nullptr, out);
        if (r) return r;
        // Copied after the change, so the complete room is announced again and not just the
        // attributes given.
        info = g_m2_room.info;
        req_id = *out;
    }
    rt_rooms_publish(&info);
    rt_logf("sceNpMatching2SetRoomDataExternal(context %u, room %016llx, %u int / %u bin search "
            "attributes) -> request %u",
            unsigned(ctx), static_cast<unsigned long long>(info.room_id), unsigned(info.n_int),
            unsigned(info.n_bin), req_id);
    return 0;
}

[[gnu::noinline]] int32_t signaling_get_ping_info(uint16_t ctx, const uint64_t* request,
                                                  const M2Option* option, uint32_t* out) {
    uint32_t req_id = 0;
    {
        std::lock_guard<std::mutex> hold(g_m2_lock);
        const int32_t begun = begin_locked(ctx, request, option, out);
        if (begun) return begun;
        auto* answer = new_answer<M2PingInfo>();
        if (!answer) return M2_ERR_OUT_OF_MEMORY;
        answer->server_id = kServerId;
        answer->world_id = kWorldId;
        // Copied from the request without comparing it with g_m2_room, so the game can also ask
        // about a room it found in a search. Fields not set here stay zero from calloc.
        answer->room_id = *request;
        const int32_t r = post_locked(ctx, M2_REQUEST_EVENT_SIGNALING_GET_PING_INFO, answer, out);
        if (r) return r;
        req_id = *out;
    }
    rt_logf("sceNpMatching2SignalingGetPingInfo(context %u, room %016llx) -> request %u: no ping "
            "is measured in this mode (rtt 0)",
            unsigned(ctx), static_cast<unsigned long long>(*request), req_id);
    return 0;
}

// ---------------------------------------------------------------------------
// Room search

bool compare(uint8_t op, uint32_t room_value, uint32_t value) {
    // The room's value stands on the left: operator 3 with a room value of 5 and a filter value of
    // 10 holds, as 5 < 10.
    switch (op) {
    case 1: return room_value == value;
    case 2: return room_value != value;
    case 3: return room_value < value;
    case 4: return room_value <= value;
    case 5: return room_value > value;
    case 6: return room_value >= value;
    default: return true; // unknown operators exclude nothing
    }
}

// Has to accept the same numbers as the cases of compare, since search_room uses it to log those
// that fall to the default.
bool known_operator(uint8_t op) {
    return op >= 1 && op <= 6;
}

// The room has the filter's attribute (the last of several with its id
// decides) and its value holds for the operator.
bool filter_passes(const RoomInfo& room, const M2IntFilter& filter) {
    const RoomIntAttr* found = nullptr;
    // The count belongs to a room heard from elsewhere, so it is held to the array's size before
    // it bounds the loop.
    for (int i = 0; i < std::min<int>(room.n_int, kRoomIntAttrs); ++i)
        if (room.ints[i].id == filter.attr_id) found = &room.ints[i];
    return found && compare(filter.op, found->value, filter.value);
}

// A room has to pass every test; the first that fails rejects it.
bool room_matches(const RoomInfo& room, const M2SearchRequest& request) {
    if (room.flags & kHiddenRoomFlag) return false;
    if (request.world_id != 0 && room.world_id != request.world_id) return false;
    // The XOR marks the bits that differ and the mask keeps those the search asks about. Room
    // flags 0b101 against a wanted 0b001 differ in bit 2: a mask of 0b001 accepts the room, 0b100
    // rejects it, and 0 accepts any flags.
    if ((room.flags ^ request.flag_attr) & request.flag_filter) return false;
    // Without an array the filter count is ignored, as search_room does for its log.
    if (!request.filters) return true;
    for (uint64_t i = 0; i < request.n_filters; ++i)
        if (!filter_passes(room, request.filters[i])) return false;
    return true;
}

uint64_t joined_mask(uint16_t members) {
    // Shifting a 64-bit value by 64 or more is undefined, hence the separate case. 3 members give
    // 0b111 and none give 0; only the count is used, so members appear to fill the slots from the
    // first.
    return members >= 64 ? ~0ull : (1ull << members) - 1;
}

// Expects a zeroed block. The name, the attributes and their bytes lie in the block that points to
// them, so it must not be moved or copied once it is filled.
void fill_block(M2RoomBlock& block, const RoomInfo& room) {
    M2RoomExternal& ext = block.room;
    ext.max_slot = room.max_slot;
    ext.cur_members = room.cur_members;
    ext.flags = room.flags;
    ext.server_id = kServerId;
    ext.world_id = room.world_id;
    ext.room_id = room.room_id;
    ext.joined_slot_mask = joined_mask(room.cur_members);
    ext.public_slots = room.max_slot;
    // Both numbers come from the heard room, so the difference may be negative: 4 slots with 6
    // members would wrap to 65534 in 16 bits and give 0 instead.
    ext.open_public_slots =
        uint16_t(room.max_slot > room.cur_members ? room.max_slot - room.cur_members : 0);
    copy_np_id(block.owner_np_id, sizeof block.owner_np_id, room.owner);
    ext.owner_np_id = block.owner_np_id;
    const int n_int = std::min<int>(room.n_int, kRoomIntAttrs);
    const int n_bin = std::min<int>(room.n_bin, kRoomBinAttrs);
    for (int i = 0; i < n_int; ++i)
        block.ints[i] = M2IntAttr{room.ints[i].id, 0, room.ints[i].value};
    for (int i = 0; i < n_bin; ++i) {
        // Limited again before the copy, because this length decides how many bytes are read from
        // one record and written to the other.
        const uint16_t len = std::min<uint16_t>(room.bins[i].len, kRoomBinMax);
        std::memcpy(block.bin_data[i], room.bins[i].data, len);
        block.bins[i].id = room.bins[i].id;
        block.bins[i].data = block.bin_data[i];
        block.bins[i].size = len;
    }
    // A room without attributes gets a null pointer along with the count 0, and not a pointer to
    // empty records.
    ext.int_attr = n_int ? block.ints : nullptr;
    ext.int_attrs = uint64_t(n_int);
    ext.search_bin_attr = n_bin ? block.bins : nullptr;
    ext.search_bin_attrs = uint64_t(n_bin);
}

// Works in three stages: checks under the lock, filtering and building with the lock released,
// then the post under the lock again. Other matching calls are not held up while rooms are
// compared, and the directory's lock is not nested.
[[gnu::noinline]] int32_t search_room(uint16_t ctx, const M2SearchRequest* request,
                                      const M2Option* option, uint32_t* out) {
    {
        std::lock_guard<std::mutex> hold(g_m2_lock);
        const int32_t begun = begin_locked(ctx, request, option, out);
        if (begun) return begun;
    }
    rt_rooms_start();
    std::unique_ptr<RoomInfo[]> heard(new (std::nothrow) RoomInfo[kRoomsRemote]);
    if (!heard) return M2_ERR_OUT_OF_MEMORY;
    const int n_heard = rt_rooms_snapshot(heard.get(), kRoomsRemote, rt_rooms_now_ms());

    const uint64_t n_filters = request->filters ? request->n_filters : 0;
    // Checked once per search ahead of the room loop, so an unknown operator is logged once and
    // not for each room.
    for (uint64_t i = 0; i < n_filters; ++i)
        if (!known_operator(request->filters[i].op))
            rt_logf("Matching2 SearchRoom: unknown operator %u; not used to exclude rooms",
                    unsigned(request->filters[i].op));
    // Holds indexes into heard and not copies of rooms. It has as many entries as the snapshot was
    // allowed to fill, so one index per room fits.
    int matches[kRoomsRemote];
    int total = 0;
    for (int i = 0; i < n_heard; ++i)
        if (room_matches(heard[i], *request)) matches[total++] = i;

    // Positions count from 1, and 0 is read as 1.
    const uint32_t start = request->start ? request->start : 1;
    // 0 and values above the limit both mean the limit.
    const uint32_t max =
        request->max >= 1 && request->max <= kM2SearchMax ? request->max : kM2SearchMax;
    // With 5 matches, start 4 and room for more, 5 - 4 + 1 gives 2. The comparison comes first
    // because the subtraction is unsigned: start 7 would wrap to a huge count instead of giving 0.
    const uint32_t returned =
        start > uint32_t(total) ? 0 : std::min<uint32_t>(max, uint32_t(total) - start + 1);
    // The head and the room blocks share one allocation, so deliver releases the whole answer with
    // a single free.
    const size_t size = sizeof(M2SearchHead) + returned * sizeof(M2RoomBlock);
    auto* answer = static_cast<uint8_t*>(std::calloc(1, size));
    if (!answer) return M2_ERR_OUT_OF_MEMORY;
    auto* head = reinterpret_cast<M2SearchHead*>(answer);
    auto* blocks = reinterpret_cast<M2RoomBlock*>(answer + sizeof(M2SearchHead));
    head->start = start;
    head->total = uint32_t(total);
    head->returned = returned;
    head->rooms = blocks;
    for (uint32_t i = 0; i < returned; ++i) {
        // start counts from 1 and matches from 0, so start 4 puts matches[3] into the first block.
        fill_block(blocks[i], heard[matches[start - 1 + i]]);
        // The blocks lie side by side and are linked as well; the last one ends the chain with
        // null.
        blocks[i].room.next = i + 1 < returned ? &blocks[i + 1].room : nullptr;
    }

    uint32_t req_id = 0;
    {
        std::lock_guard<std::mutex> hold(g_m2_lock);
        // The context may have been destroyed while the lock was free, and post_locked relies on
        // its caller having checked the id.
        if (!context_locked(ctx)) {
            std::free(answer);
            return M2_ERR_INVALID_CONTEXT_ID;
        }
        const int32_t r = post_locked(ctx, M2_REQUEST_EVENT_SEARCH_ROOM, answer, out);
        // On failure post_locked has already freed the answer.
        if (r) return r;
        req_id = *out;
    }
    rt_logf("sceNpMatching2SearchRoom(context %u, world %u, from %u max %u, %llu int filters, "
            "flags 0x%x/0x%x) -> request %u: %d room(s) heard on the network, %d match, %u "
            "returned",
            unsigned(ctx), request->world_id, start, max,
            static_cast<unsigned long long>(n_filters), request->flag_filter, request->flag_attr,
            req_id, n_heard, total, returned);
    return 0;
}

// ---------------------------------------------------------------------------
// Signaling

[[gnu::noinline]] int32_t signaling_set_init(int on) {
    std::lock_guard<std::mutex> hold(g_sig_lock);
    g_np_sig_init = on;
    // Only a terminate clears the table and lets numbering begin at 1 again; a repeated initialise
    // keeps the existing contexts.
    if (!on) {
        for (SigContext& c : g_sig_ctx) c = SigContext{};
        g_sig_last_id = 0;
    }
    np_trace("%s", on ? "sceNpSignalingInitialize" : "sceNpSignalingTerminate");
    return 0;
}

[[gnu::noinline]] int32_t signaling_create(const NpId* np_id, void* handler, void* arg,
                                           int32_t* out) {
    std::lock_guard<std::mutex> hold(g_sig_lock);
    if (!g_np_sig_init) return SIG_ERR_NOT_INITIALIZED;
    // The player's record is required here, whereas create_context falls back to the local user.
    if (!np_id || !out) return SIG_ERR_INVALID_ARGUMENT;
    for (int tries = 0; tries < kSigContexts; ++tries) {
        // The search begins just behind the id given last and wraps: with a table of 4 and a last
        // id of 3 it tries 4, 1, 2, 3. An id just deleted is thus not handed out again while
        // another is free.
        const int id = (g_sig_last_id + tries) % kSigContexts + 1;
        SigContext& c = g_sig_ctx[id - 1];
        if (c.used) continue;
        c = SigContext{};
        c.used = 1;
        std::memcpy(c.online_id, np_id->handle.data, kOnlineIdBytes);
        c.handler = handler;
        c.arg = arg;
        g_sig_last_id = id;
        *out = id;
        rt_logf("sceNpSignalingCreateContext(player '%.16s', handler %p) -> context %d (no "
                "connection can be made yet)",
                c.online_id, handler, id);
        return 0;
    }
    rt_logf("sceNpSignalingCreateContext: all %d contexts in use", kSigContexts);
    return SIG_ERR_CTXID_NOT_AVAILABLE;
}

[[gnu::noinline]] int32_t signaling_delete(int32_t ctx) {
    std::lock_guard<std::mutex> hold(g_sig_lock);
    if (!g_np_sig_init) return SIG_ERR_NOT_INITIALIZED;
    // Evaluated from left to right, so the table is read only for an id within its range.
    const bool found = ctx >= 1 && ctx <= kSigContexts && g_sig_ctx[ctx - 1].used;
    if (found) g_sig_ctx[ctx - 1] = SigContext{};
    np_trace("sceNpSignalingDeleteContext(context %d)%s", ctx, found ? "" : ": no such context");
    // Deleting an unknown id leaves a note in the trace and still counts as success.
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Entry points

#define M2_API __attribute__((sysv_abi))

// Nothing in param is read, so null is accepted as well.
M2_API int32_t m2_initialize(const void* param) {
    (void)param;
    return initialize();
}

M2_API int32_t m2_terminate() {
    return terminate();
}

// The cast checks nothing; a null param passes through and is refused in create_context.
M2_API int32_t m2_create_context(const void* param, uint16_t* ctx_out) {
    return create_context(static_cast<const M2CreateContextParam*>(param), ctx_out);
}

M2_API int32_t m2_destroy_context(uint16_t ctx) {
    return destroy_context(ctx);
}

M2_API int32_t m2_register_context_callback(M2ContextCallback callback, void* userdata) {
    return register_context_callback(callback, userdata);
}

M2_API int32_t m2_register_room_event_callback(uint16_t ctx, M2RoomEventCallback callback,
                                               void* userdata) {
    return register_room_event_callback(ctx, callback, userdata);
}

M2_API int32_t m2_context_start(uint16_t ctx, uint64_t timeout_us) {
    return context_start(ctx, timeout_us);
}

M2_API int32_t m2_context_stop(uint16_t ctx) {
    return context_stop(ctx);
}

M2_API int32_t m2_abort_context_start(uint16_t ctx) {
    return abort_context_start(ctx);
}

M2_API int32_t m2_get_server_id(uint16_t ctx, uint16_t* server_out) {
    return get_server_id(ctx, server_out);
}

// request stays untyped because the body reads just its leading server id.
M2_API int32_t m2_get_world_info_list(uint16_t ctx, const void* request, const void* option,
                                      uint32_t* request_out) {
    return get_world_info_list(ctx, request, static_cast<const M2Option*>(option), request_out);
}

M2_API int32_t m2_create_join_room(uint16_t ctx, const void* request, const void* option,
                                   uint32_t* request_out) {
    return create_join_room(ctx, static_cast<const M2CreateJoinRequest*>(request),
                            static_cast<const M2Option*>(option), request_out);
}

// The request is read as a bare 64-bit room id.
M2_API int32_t m2_leave_room(uint16_t ctx, const void* request, const void* option,
                             uint32_t* request_out) {
    return leave_room(ctx, static_cast<const uint64_t*>(request),
                      static_cast<const M2Option*>(option), request_out);
}

M2_API int32_t m2_set_room_data_external(uint16_t ctx, const void* request, const void* option,
                                         uint32_t* request_out) {
    return set_room_data_external(ctx, static_cast<const M2SetRoomDataRequest*>(request),
                                  static_cast<const M2Option*>(option), request_out);
}

M2_API int32_t m2_search_room(uint16_t ctx, const void* request, const void* option,
                              uint32_t* request_out) {
    return search_room(ctx, static_cast<const M2SearchRequest*>(request),
                       static_cast<const M2Option*>(option), request_out);
}

M2_API int32_t m2_signaling_get_ping_info(uint16_t ctx, const void* request, const void* option,
                                          uint32_t* request_out) {
    return signaling_get_ping_info(ctx, static_cast<const uint64_t*>(request),
                                   static_cast<const M2Option*>(option), request_out);
}

M2_API int32_t sig_initialize(const void* param) {
    (void)param;
    return signaling_set_init(1);
}

M2_API int32_t sig_terminate() {
    return signaling_set_init(0);
}

// np_id points at the player's record directly, while m2_create_context receives it inside a
// parameter record.
M2_API int32_t sig_create_context(const void* np_id, void* handler, void* arg, int32_t* ctx_out) {
    return signaling_create(static_cast<const NpId*>(np_id), handler, arg, ctx_out);
}

M2_API int32_t sig_delete_context(int32_t ctx) {
    return signaling_delete(ctx);
}

#undef M2_API
