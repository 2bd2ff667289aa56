#pragma once

// What the matching tests share: guest records written at byte offsets of
// their own (never through the runtime's structs, so a wrong offset shows),
// the game's callbacks recording what they were handed, and polling waits.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/orvand_platform_matching.h"
#include "runtime/orvand_rt.h"

namespace matching_test {

inline void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline void put_ptr(uint8_t* p, const void* v) { put64(p, uint64_t(reinterpret_cast<uintptr_t>(v))); }
inline uint16_t get16(const std::string& s, size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, s.data() + at, 2);
    return v;
}
inline uint32_t get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
inline uint64_t get64(const std::string& s, size_t at) {
    uint64_t v = 0;
    std::memcpy(&v, s.data() + at, 8);
    return v;
}

// Guest records, sized generously.
struct Record {
    uint8_t bytes[256] = {};
    uint8_t* at(size_t offset) { return bytes + offset; }
};

// Integer attributes: 8 bytes each (id at 0, value at 4).
inline std::vector<uint8_t> int_attrs(const std::vector<std::pair<uint16_t, uint32_t>>& attrs) {
    std::vector<uint8_t> out(attrs.size() * 8 + 8);
    for (size_t i = 0; i < attrs.size(); ++i) {
        put16(&out[i * 8], attrs[i].first);
        put32(&out[i * 8 + 4], attrs[i].second);
    }
    return out;
}

// Binary attributes: 24 bytes each (id at 0, data at 8, size at 16).
struct BinAttr {
    uint16_t id;
    const void* data;
    uint64_t size;
};
inline std::vector<uint8_t> bin_attrs(const std::vector<BinAttr>& attrs) {
    std::vector<uint8_t> out(attrs.size() * 24 + 8);
    for (size_t i = 0; i < attrs.size(); ++i) {
        put16(&out[i * 24], attrs[i].id);
        put_ptr(&out[i * 24 + 8], attrs[i].data);
        put64(&out[i * 24 + 16], attrs[i].size);
    }
    return out;
}

struct CreateJoin {
    Record r;
    CreateJoin(uint16_t max_slot, uint32_t world, uint32_t flags) {
        put16(r.at(0), max_slot);
        put32(r.at(8), flags);
        put32(r.at(12), world);
    }
    CreateJoin& team(uint8_t id) { r.bytes[2] = id; return *this; }
    CreateJoin& lobby(uint64_t id) { put64(r.at(16), id); return *this; }
    CreateJoin& ints(const std::vector<uint8_t>& a, uint64_t n) {
        put_ptr(r.at(112), a.data());
        put64(r.at(120), n);
        return *this;
    }
    CreateJoin& bins(const std::vector<uint8_t>& a, uint64_t n) {
        put_ptr(r.at(128), a.data());
        put64(r.at(136), n);
        return *this;
    }
};

struct Search {
    Record r;
    std::vector<uint8_t> filters;
    explicit Search(uint32_t world = 0, uint32_t start = 1, uint32_t max = 20) {
        put32(r.at(4), world);
        put32(r.at(16), start);
        put32(r.at(20), max);
    }
    Search& flags(uint32_t filter, uint32_t attrs) {
        put32(r.at(24), filter);
        put32(r.at(28), attrs);
        return *this;
    }
    // Filters are 16 bytes: operator at 0, attribute id at 8, value at 12.
    Search& filter(uint8_t op, uint16_t id, uint32_t value) {
        const size_t at = filters.size();
        filters.resize(at + 16);
        filters[at] = op;
        put16(&filters[at + 8], id);
        put32(&filters[at + 12], value);
        put_ptr(r.at(32), filters.data());
        put64(r.at(40), filters.size() / 16);
        return *this;
    }
};

// Option record: callback at 0, argument at 8.
struct Option {
    Record r;
    Option(M2RequestCallback callback, void* arg) {
        put_ptr(r.at(0), reinterpret_cast<const void*>(callback));
        put_ptr(r.at(8), arg);
    }
};

struct ContextEvent {
    uint16_t ctx;
    uint16_t event;
    uint8_t cause;
    int32_t error;
    void* userdata;
    std::string thread;
};

struct RequestEvent {
    uint16_t ctx;
    uint32_t req;
    uint16_t event;
    int32_t error;
    uintptr_t data; // the answer's address while the callback ran
    void* arg;
    std::string bytes; // the answer as handed over
    std::string thread;
    int callback; // which test callback got it: 1 or 2
};

// The answer's size as the test knows it from the event.
inline size_t answer_size(uint16_t event, const void* data) {
    if (!data) return 0;
    switch (event) {
    case M2_REQUEST_EVENT_CREATE_JOIN_ROOM: return 216;
    case M2_REQUEST_EVENT_LEAVE_ROOM: return 8;
    case M2_REQUEST_EVENT_GET_WORLD_INFO_LIST: return 56;
    case M2_REQUEST_EVENT_SIGNALING_GET_PING_INFO: return 40;
    case M2_REQUEST_EVENT_SEARCH_ROOM: {
        uint32_t returned = 0;
        std::memcpy(&returned, static_cast<const uint8_t*>(data) + 8, 4);
        return 24 + 416 * size_t(returned);
    }
    default: return 0;
    }
}

class Recorder {
public:
    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        contexts_.clear();
        requests_.clear();
    }
    void context(const ContextEvent& e) {
        std::lock_guard<std::mutex> hold(lock_);
        contexts_.push_back(e);
    }
    void request(const RequestEvent& e) {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back(e);
    }
    std::vector<ContextEvent> contexts() {
        std::lock_guard<std::mutex> hold(lock_);
        return contexts_;
    }
    std::vector<RequestEvent> requests() {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }
    // Every delivery of request id `req`.
    std::vector<RequestEvent> deliveries(uint32_t req) {
        std::vector<RequestEvent> out;
        for (const RequestEvent& e : requests())
            if (e.req == req) out.push_back(e);
        return out;
    }

private:
    std::mutex lock_;
    std::vector<ContextEvent> contexts_;
    std::vector<RequestEvent> requests_;
};

inline Recorder g_recorder;

// The callbacks only forward: gcc cannot emit the Windows unwind data of a
// System V function whose locals need clean-up.
[[gnu::noinline]] inline void record_context(uint16_t ctx, uint16_t event, uint8_t cause,
                                             int32_t error, void* userdata) {
    g_recorder.context({ctx, event, cause, error, userdata, rt_current_thread_name()});
}

__attribute__((sysv_abi)) inline void on_context(uint16_t ctx, uint16_t event, uint8_t cause,
                                                 int32_t error, void* userdata) {
    record_context(ctx, event, cause, error, userdata);
}

[[gnu::noinline]] inline void record_request(int which, uint16_t ctx, uint32_t req, uint16_t event, int32_t error,
                           void* data, void* arg) {
    const size_t size = answer_size(event, data);
    g_recorder.request({ctx, req, event, error, reinterpret_cast<uintptr_t>(data), arg,
                        std::string(static_cast<const char*>(data), size),
                        rt_current_thread_name(), which});
}

__attribute__((sysv_abi)) inline void on_request(uint16_t ctx, uint32_t req, uint16_t event,
                                                 int32_t error, void* data, void* arg) {
    record_request(1, ctx, req, event, error, data, arg);
}

__attribute__((sysv_abi)) inline void on_request_2(uint16_t ctx, uint32_t req, uint16_t event,
                                                   int32_t error, void* data, void* arg) {
    record_request(2, ctx, req, event, error, data, arg);
}

inline uint64_t now_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Polls every 10 ms until done() holds or `ms` have passed.
template <typename F>
bool wait_until(F done, int ms = 5000) {
    const uint64_t end = now_ms() + uint64_t(ms);
    while (!done()) {
        if (now_ms() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The one delivery of `req` (waited for up to `ms`), or an empty event with req 0.
inline RequestEvent delivery(uint32_t req, int ms = 5000) {
    wait_until([&] { return !g_recorder.deliveries(req).empty(); }, ms);
    const std::vector<RequestEvent> got = g_recorder.deliveries(req);
    return got.empty() ? RequestEvent{} : got.front();
}

// Starts `ctx` and waits for its STARTED report; false when none came.
inline bool start_context(uint16_t ctx) {
    if (m2_context_start(ctx, 10000000) != 0) return false;
    return wait_until([&] {
        for (const ContextEvent& e : g_recorder.contexts())
            if (e.ctx == ctx && e.event == M2_EVENT_CONTEXT_STARTED) return true;
        return false;
    });
}

} // namespace matching_test
