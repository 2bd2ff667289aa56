#include "runtime/orvand_thunk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/orvand_audit.h"
#include "runtime/orvand_rt.h"

namespace {

constexpr size_t kStubSize = 32;
constexpr int kThreadSlots = 24;
constexpr int kReportTop = 14;
constexpr int kThreadItems = 6;

// Per-thread call counts of a few guest threads worth watching (middleware
// decoders and servers); claimed once and never released.
struct ThreadCounts {
    char name[32];
    std::atomic<int> used;
    uint32_t* counts;
    uint32_t* reported;
};

int g_counting = 0;
ThunkInfo* g_info = nullptr;
uint64_t* g_slots = nullptr;
uint8_t* g_code = nullptr;
size_t g_count = 0;
ThreadCounts g_tc[kThreadSlots];

// -2 not decided yet, -1 not counted, else an index into g_tc.
thread_local int t_tslot = -2;

const char* shown_name(const char* name) {
    return name && name[0] ? name : "(unnamed)";
}

void put32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

bool watched_thread(const char* name) {
    return !std::strncmp(name, "CRI", 3) || !std::strncmp(name, "Cri", 3) ||
           !std::strncmp(name, "AvPlayer", 8) || !std::strncmp(name, "sp_game_server", 14);
}

void decide_thread_slot() {
    t_tslot = -1;
    const char* name = g_guest_thread_name ? g_guest_thread_name() : nullptr;
    if (!name || !watched_thread(name)) return;
    for (int s = 0; s < kThreadSlots; ++s) {
        int expected = 0;
        if (!g_tc[s].used.compare_exchange_strong(expected, 1)) continue;
        ThreadCounts& tc = g_tc[s];
        std::snprintf(tc.name, sizeof tc.name, "%s", name);
        const size_t n = g_count ? g_count : 1;
        uint32_t* counts = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
        tc.reported = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
        if (!counts || !tc.reported) std::abort();
        // Published last: the report may look at a claimed slot at any time and
        // must find its name and both arrays in place.
        __atomic_store_n(&tc.counts, counts, __ATOMIC_RELEASE);
        t_tslot = s;
        return;
    }
}

}  // namespace

// Saves the argument, variadic-count and scratch registers of the System V
// convention (xmm0-7 included), asks rt_first_call where to go, restores them
// and jumps there: the host function sees the guest's arguments untouched and
// returns straight to the guest. Entry rsp is 8 mod 16 (a return address on top),
// so 200 bytes of frame leave it 16-aligned for the call and the movaps.
asm(R"(
    .text
    .globl rt_first_call_common
    .p2align 4
rt_first_call_common:
    subq $200, %rsp
    movaps %xmm0, 0(%rsp)
    movaps %xmm1, 16(%rsp)
    movaps %xmm2, 32(%rsp)
    movaps %xmm3, 48(%rsp)
    movaps %xmm4, 64(%rsp)
    movaps %xmm5, 80(%rsp)
    movaps %xmm6, 96(%rsp)
    movaps %xmm7, 112(%rsp)
    movq %rdi, 128(%rsp)
    movq %rsi, 136(%rsp)
    movq %rdx, 144(%rsp)
    movq %rcx, 152(%rsp)
    movq %r8, 160(%rsp)
    movq %r9, 168(%rsp)
    movq %rax, 176(%rsp)
    movq %r10, 184(%rsp)
    movq %r11, 192(%rsp)
    movl %r11d, %edi
    movq 200(%rsp), %rsi
    movq 128(%rsp), %rdx
    call rt_first_call
    movq %rax, %r11
    movaps 0(%rsp), %xmm0
    movaps 16(%rsp), %xmm1
    movaps 32(%rsp), %xmm2
    movaps 48(%rsp), %xmm3
    movaps 64(%rsp), %xmm4
    movaps 80(%rsp), %xmm5
    movaps 96(%rsp), %xmm6
    movaps 112(%rsp), %xmm7
    movq 128(%rsp), %rdi
    movq 136(%rsp), %rsi
    movq 144(%rsp), %rdx
    movq 152(%rsp), %rcx
    movq 160(%rsp), %r8
    movq 168(%rsp), %r9
    movq 176(%rsp), %rax
    movq 184(%rsp), %r10
    addq $200, %rsp
    jmpq *%r11
)");

size_t rt_thunk_bytes(size_t n) {
    return n * 40 + 8;
}

void rt_thunks_init(void* area, size_t n) {
    g_code = static_cast<uint8_t*>(area);
    g_count = n;
    g_slots = reinterpret_cast<uint64_t*>(g_code + kStubSize * n);
    // Records live for the process; a second init (tests) leaves the old ones.
    g_info = new ThunkInfo[n ? n : 1]();
    const uint64_t common = reinterpret_cast<uint64_t>(&rt_first_call_common);
    std::memcpy(g_code + 40 * n, &common, 8);
}

void* rt_thunk_for(uint32_t index, void* target, const char* nid_lib, const char* name,
                   const char* origin) {
    if (index >= g_count) return nullptr;
    uint8_t* stub = g_code + kStubSize * index;
    ThunkInfo& t = g_info[index];
    if (t.target) return stub + 16;

    t.nid_lib = nid_lib ? nid_lib : "";
    t.name = name ? name : "";
    t.origin = origin ? origin : "";
    t.target = target;

    uint8_t* common_word = g_code + 40 * g_count;
    uint8_t* slot = reinterpret_cast<uint8_t*>(&g_slots[index]);
    std::memset(stub, 0, kStubSize);
    stub[0] = 0x41;  // mov r11d, index
    stub[1] = 0xBB;
    put32(stub + 2, index);
    stub[6] = 0xFF;  // jmp [rip + common word]
    stub[7] = 0x25;
    put32(stub + 8, uint32_t(int32_t(common_word - (stub + 12))));
    stub[16] = 0xFF;  // thunk entry: jmp [rip + slot]
    stub[17] = 0x25;
    put32(stub + 18, uint32_t(int32_t(slot - (stub + 22))));
    // The first call runs the stub's own head, and so the first-call path.
    __atomic_store_n(&g_slots[index], reinterpret_cast<uint64_t>(stub), __ATOMIC_RELEASE);
    return stub + 16;
}

void rt_thunk_set_counting(int on) {
    g_counting = on;
}

uint64_t rt_thunk_slot(uint32_t index) {
    return index < g_count ? __atomic_load_n(&g_slots[index], __ATOMIC_ACQUIRE) : 0;
}

const ThunkInfo* rt_thunk_info(uint32_t index) {
    return index < g_count ? &g_info[index] : nullptr;
}

extern "C" __attribute__((sysv_abi)) uint64_t rt_first_call(uint32_t index, uint64_t caller,
                                                            uint64_t a0) {
    ThunkInfo& t = g_info[index];
    const uint64_t target = reinterpret_cast<uint64_t>(t.target);
    if (t.called.exchange(1) == 0) {
        const char* note = "";
        const char* status = rt_audit_status(t.nid_lib, t.name, t.origin, &note);
        char where[512];
        rt_logf("FIRST CALL #%u %s %s [%s: %s] [%s] from %s a0=0x%llx", index,
                shown_name(t.name), t.nid_lib, t.origin, status, note ? note : "",
                rt_locate(caller, where, sizeof where), static_cast<unsigned long long>(a0));
    }
    if (!g_counting) {
        // One aligned store; a thread that still sees the old slot just passes
        // through here once more.
        __atomic_store_n(&g_slots[index], target, __ATOMIC_RELEASE);
        return target;
    }
    t.calls.fetch_add(1, std::memory_order_relaxed);
    if (t_tslot == -2) decide_thread_slot();
    if (t_tslot >= 0) {
        // Only this thread writes its counts; the report reads them without a lock.
        uint32_t* c = &g_tc[t_tslot].counts[index];
        __atomic_store_n(c, __atomic_load_n(c, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
    }
    return target;
}

void rt_thunk_report() {
    if (!g_counting) return;
    std::vector<std::pair<uint64_t, uint32_t>> pairs;
    for (size_t i = 0; i < g_count; ++i) {
        const uint64_t calls = g_info[i].calls.load(std::memory_order_relaxed);
        const uint64_t d = calls - g_info[i].reported;
        g_info[i].reported = calls;
        if (d) pairs.emplace_back(d, uint32_t(i));
    }
    auto by_count = [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    };
    std::sort(pairs.begin(), pairs.end(), by_count);
    const int top = int(std::min<size_t>(pairs.size(), kReportTop));
    rt_logf("import calls since the last report (%llu distinct imports; top %d):",
            static_cast<unsigned long long>(pairs.size()), top);
    for (int k = 0; k < top; ++k) {
        const ThunkInfo& t = g_info[pairs[k].second];
        rt_logf("  %8llu  %s (%s)", static_cast<unsigned long long>(pairs[k].first),
                shown_name(t.name), t.nid_lib);
    }

    for (int s = 0; s < kThreadSlots; ++s) {
        ThreadCounts& tc = g_tc[s];
        const uint32_t* counts = __atomic_load_n(&tc.counts, __ATOMIC_ACQUIRE);
        if (!tc.used.load() || !counts) continue;
        std::vector<std::pair<uint64_t, uint32_t>> diffs;
        uint64_t total = 0;
        for (size_t i = 0; i < g_count; ++i) {
            const uint32_t now = __atomic_load_n(&counts[i], __ATOMIC_RELAXED);
            const uint32_t d = now - tc.reported[i];
            tc.reported[i] = now;
            if (d) {
                diffs.emplace_back(d, uint32_t(i));
                total += d;
            }
        }
        std::sort(diffs.begin(), diffs.end(), by_count);
        char text[640];
        size_t used = 0;
        text[0] = 0;
        for (size_t k = 0; k < diffs.size() && k < kThreadItems && used + 1 < sizeof text; ++k) {
            const int w = std::snprintf(text + used, sizeof text - used, "%s%s x%llu",
                                        k ? ", " : "", shown_name(g_info[diffs[k].second].name),
                                        static_cast<unsigned long long>(diffs[k].first));
            if (w < 0) break;
            used = std::min(sizeof text - 1, used + size_t(w));
        }
        rt_logf("  thread [%s]: %llu import calls: %s", tc.name,
                static_cast<unsigned long long>(total), diffs.empty() ? "(none)" : text);
    }
}
