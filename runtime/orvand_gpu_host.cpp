/*
 * Joins the runtime to the GPU library in both directions: the library gets a table of host
 * callbacks, and the runtime's calls are passed on once a successful start has set g_gpu_on.
 * Imports are looked up through rt_gpu_resolve, which puts wrappers in front of two exports. The
 * wrappers record a time stamp per submission and the flip rate the game asks for; the
 * once-a-second tick turns the stamps into statistics and releases a delayed flip-rate override.
 * Both sides share that state under g_ft_lock. A separate part forwards lookups to an optional
 * provider.
 */
#include "runtime/orvand_gpu_host.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "gpu/ogpu.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"

namespace {

// ---- Host callback table ------------------------------------------------------

void host_log(const char* line) {
    // The text goes in as an argument, not as the format, so a percent sign in a library message
    // is printed as it stands.
    rt_logf("%s", line);
}

void host_fatal(const char* message) {
    rt_logf("GPU FATAL: %s", message);
    rt_exit(5);
}

int host_protect(void* address, size_t length, int prot) {
    return os_protect(address, length, prot);
}

void host_window_closed() {
    rt_logf("game window closed by the player");
    rt_exit_after_writes(0);
}

int host_is_neo_mode() {
    return 0; // the base console model
}

// In the order of the record's slots.
constexpr OgpuHost kHost = {
    &host_log,
    &host_fatal,
    &host_protect,
    &os_safe_read,
    &rt_fd_alloc,
    &rt_fd_free,
    &host_window_closed,
    &rt_errno_cell,
    &rt_read_tsc,
    &rt_tsc_frequency,
    &rt_process_time_us,
    &rt_compiled_sdk_version,
    &host_is_neo_mode,
};

int g_gpu_on = 0; // set once on the main thread before the guest runs

// ---- Frame timing ---------------------------------------------------------------

using GuestCall10 = __attribute__((sysv_abi)) uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t,
                                                           uint64_t, uint64_t, uint64_t, uint64_t,
                                                           uint64_t, uint64_t);

// Compared as whole strings in rt_gpu_resolve: the same NID under another library name is not
// wrapped.
constexpr char kSubmitFlipKey[] = "xbxNatawohc#libSceGnmDriver";
constexpr char kSetFlipRateKey[] = "CBiu4mCE1DA#libSceVideoOut";
constexpr size_t kRing = 4096;

// rt_gpu_resolve fills each pointer before it returns the matching wrapper, so a guest that got
// the wrapper there finds it set.
GuestCall10 g_real_submit_flip = nullptr;
GuestCall10 g_real_set_flip_rate = nullptr;

// The two belong together: stamps from the first are converted to milliseconds with the second.
uint64_t (*g_clock_now)() = &rt_read_tsc;
uint64_t (*g_clock_frequency)() = &rt_tsc_frequency;

// Held while the ring, its counters and the flip-rate state below are changed. It is not
// recursive.
std::mutex g_ft_lock;
uint64_t g_ft_tsc[kRing];
// Total submissions, never reduced to the ring size; the newest stamp sits at (count - 1) % kRing.
uint64_t g_ft_count = 0;
uint64_t g_ft_count_at_stats = 0;
int g_frame_stats = 0;
int g_flip_rate_override = -1;
// Stays -1 until the game's first request, and the statistics line then shows -1.
int g_requested_flip_rate = -1;
int g_flip_rate_after = 0;
// Active: the game's requests are replaced. Due: the tick has seen the threshold pass. Attempted:
// the single delayed call has been made, whether it worked or not.
bool g_flip_override_active = false;
bool g_flip_override_due = false;
bool g_flip_override_attempted = false;
uint64_t g_flip_handle = 0;
bool g_flip_handle_known = false;

// The wrappers' work runs in host-convention functions: gcc cannot emit the
// Windows unwind data of a System V function that holds a lock guard.
[[gnu::noinline]] uint64_t set_flip_rate_locked(uint64_t handle, uint64_t rate, uint64_t a2,
                                                uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6,
                                                uint64_t a7, uint64_t a8, uint64_t a9) {
    std::scoped_lock lock{g_ft_lock};
    const int asked = static_cast<int>(rate);
    // A game that repeats the same rate for every frame gets one log line, not one per call.
    if (asked != g_requested_flip_rate) {
        g_requested_flip_rate = asked;
        const char* suffix = g_flip_override_active ? "; overridden by --flip-rate (experiment)"
                             : g_flip_rate_override >= 0
                                 ? "; --flip-rate is pending (--flip-rate-after)"
                                 : "";
        // A rate of 0 means a flip at every vblank and 1 at every second one, hence asked + 1.
        rt_logf("frame timing: the game asks for flip rate %d (a frame every %d vblank%s)%s", asked,
                asked + 1, asked == 0 ? "" : "s", suffix);
    }
    // Replaced only after the game's own value was stored, so the log and the statistics still
    // show what the game wanted.
    if (g_flip_override_active) rate = static_cast<uint64_t>(g_flip_rate_override);
    // Runs with g_ft_lock held, so the real export must not come back into either wrapper on this
    // thread: that would deadlock.
    const uint64_t result = g_real_set_flip_rate(handle, rate, a2, a3, a4, a5, a6, a7, a8, a9);
    // The status is the low 32 bits of the return register. A handle is kept only after a success,
    // so the delayed override goes to one the library has accepted.
    if (static_cast<int32_t>(result) == 0) {
        g_flip_handle = handle;
        g_flip_handle_known = true;
    }
    return result;
}

// Runs on the guest's submitting thread before each real submission: sends the delayed override if
// it is due, then stores the stamp. While no handle is known the attempt is not used up, and the
// next submission tests again.
[[gnu::noinline]] void note_submission(uint64_t stamp) {
    std::scoped_lock lock{g_ft_lock};
    if (g_flip_override_due && !g_flip_override_attempted && g_flip_handle_known &&
        g_real_set_flip_rate) {
        // Set before the outcome is known, so a failing call is not repeated on every frame.
        g_flip_override_attempted = true;
        const int32_t r = static_cast<int32_t>(g_real_set_flip_rate(
            g_flip_handle, static_cast<uint64_t>(g_flip_rate_override), 0, 0, 0, 0, 0, 0, 0,
            0));
        // After a failure this stays false and set_flip_rate_locked keeps passing the game's own
        // rates through.
        if (r == 0) g_flip_override_active = true;
        rt_logf("frame timing: delayed --flip-rate %d attempt on guest submission (threshold "
                "%d s; game requested %d; result %lld; %s)",
                g_flip_rate_override, g_flip_rate_after, g_requested_flip_rate,
                static_cast<long long>(r),
                r == 0 ? "override active" : "override failed; game rate retained");
    }
    // With 4096 slots, stamp number 4096 (counted from 0) overwrites stamp number 0.
    g_ft_tsc[g_ft_count % kRing] = stamp;
    ++g_ft_count;
}

__attribute__((sysv_abi)) uint64_t set_flip_rate_wrapper(uint64_t handle, uint64_t rate,
                                                         uint64_t a2, uint64_t a3, uint64_t a4,
                                                         uint64_t a5, uint64_t a6, uint64_t a7,
                                                         uint64_t a8, uint64_t a9) {
    return set_flip_rate_locked(handle, rate, a2, a3, a4, a5, a6, a7, a8, a9);
}

__attribute__((sysv_abi)) uint64_t submit_flip_wrapper(uint64_t a0, uint64_t a1, uint64_t a2,
                                                       uint64_t a3, uint64_t a4, uint64_t a5,
                                                       uint64_t a6, uint64_t a7, uint64_t a8,
                                                       uint64_t a9) {
    // The clock is read before note_submission takes the lock, so waiting for the lock does not
    // shift the stamp.
    note_submission(g_clock_now());
    // Outside the lock: the real call may block on the GPU.
    return g_real_submit_flip(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

} // namespace

const OgpuHost* rt_gpu_host_table() {
    return &kHost;
}

int rt_gpu_start(const char* title, const char* data_dir, const char* capture_dir, int width,
                 int height, int display) {
    // Handed over before ogpu_init, so the callbacks are in place while the library starts. The
    // table has static storage and stays valid for the whole run.
    ogpu_set_host(&kHost);
    OgpuConfig config{};
    config.title = title;
    config.data_dir = data_dir;
    config.capture_dir = capture_dir;
    config.width = width;
    config.height = height;
    config.headless_window = 0;
    // Each bit is reduced to 0 or 1: a display value of 3 sets both fields to 1, although the
    // second flag's bit has the value 2.
    config.fullscreen = (display & RT_DISPLAY_FULLSCREEN) ? 1 : 0;
    config.match_refresh = (display & RT_DISPLAY_MATCH_REFRESH) ? 1 : 0;
    rt_logf("GPU library: starting (window %dx%d%s%s, data %s, captures %s)", width, height,
            config.fullscreen ? ", borderless fullscreen" : "",
            config.match_refresh ? ", refresh matching" : "", data_dir, capture_dir);
    // Failure returns before the flag and the hooks below are set, so the other entry points keep
    // giving their "off" answers.
    if (ogpu_init(&config) != 0) {
        rt_logf("GPU library: initialization failed");
        return 1;
    }
    g_gpu_on = 1;
    rt_exit_wait_add({&ogpu_pending_writes,
                      "a screenshot or the shader cache was still being written after 2 s; ending "
                      "without it (no picture under its name; the next start builds again what "
                      "the cache lacks)"});
    // This also makes the keyboard usable as a pad: the input code allows it only while a focus
    // query is installed.
    rt_input_set_focus_hook(&ogpu_window_focused);
    os_set_fault_prehook(&fault_prehook);
    rt_logf("GPU library: ready, %u exports registered", ogpu_symbol_count());
    return 0;
}

void* rt_gpu_resolve(const char* nid_lib) {
    if (!g_gpu_on) return nullptr;
    const uint64_t address = ogpu_resolve(nid_lib);
    // Tested before the wrapping, so an export the library lacks never yields a wrapper around a
    // null pointer.
    if (!address) return nullptr;
    if (!std::strcmp(nid_lib, kSubmitFlipKey)) {
        g_real_submit_flip = reinterpret_cast<GuestCall10>(address);
        return reinterpret_cast<void*>(&submit_flip_wrapper);
    }
    if (!std::strcmp(nid_lib, kSetFlipRateKey)) {
        g_real_set_flip_rate = reinterpret_cast<GuestCall10>(address);
        return reinterpret_cast<void*>(&set_flip_rate_wrapper);
    }
    return reinterpret_cast<void*>(address);
}

const char* rt_gpu_symbol_name(const char* nid_lib) {
    return g_gpu_on ? ogpu_symbol_name(nid_lib) : "";
}

// A range reported while the library is off is dropped, not queued for a later start.
void rt_gpu_mem_map(uint64_t address, uint64_t length) {
    if (g_gpu_on) ogpu_mem_map(address, length);
}

void rt_gpu_mem_unmap(uint64_t address, uint64_t length) {
    if (g_gpu_on) ogpu_mem_unmap(address, length);
}

int fault_prehook(OsFault* fault) {
    // Zero tells the caller that the fault was not handled here.
    if (!g_gpu_on) return 0;
    return ogpu_handle_fault(fault->native, reinterpret_cast<void*>(fault->address));
}

void rt_gpu_capture(int n) {
    if (g_gpu_on) ogpu_request_capture(n);
}

float* rt_gpu_widescreen(int enable) {
    return g_gpu_on ? ogpu_widescreen(enable) : nullptr;
}

void rt_gpu_fsr_probe() {
    if (!g_gpu_on) return;
    (void)ogpu_fsr_probe();
    rt_logf("%s", ogpu_fsr_report());
}

// The slot order is shared with rt_gpu_log_stats, which reads the array by index; change both
// together.
void rt_gpu_stats(uint64_t out[5]) {
    OgpuStats stats{};
    if (g_gpu_on) ogpu_get_stats(&stats);
    out[0] = stats.draws;
    out[1] = stats.dispatches;
    out[2] = stats.flips_requested;
    out[3] = stats.gnm_frames;
    out[4] = stats.mem_maps;
}

void rt_gpu_log_stats(const char* when, const uint64_t stats[5]) {
    rt_logf("GPU stats %s: draws=%llu dispatches=%llu flips=%llu gnm_frames=%llu gpu_maps=%llu",
            when, static_cast<unsigned long long>(stats[0]),
            static_cast<unsigned long long>(stats[1]), static_cast<unsigned long long>(stats[2]),
            static_cast<unsigned long long>(stats[3]), static_cast<unsigned long long>(stats[4]));
}

void rt_gpu_finish_for_exit() {
    if (!g_gpu_on) return;
    // The software driver runs submitted work (and compiles for it) on
    // threads of its own that the end of the process does not stop first:
    // tearing the libraries down under them can crash its shader compiler.
    constexpr uint32_t kWaitMs = 3000;
    // A zero result means the wait ran out. The exit goes on regardless, and the statistics are
    // read after the wait.
    if (!ogpu_finish_for_exit(kWaitMs)) {
        rt_logf("exit: the GPU had not finished its work after %u ms; ending without it", kWaitMs);
    }
    uint64_t stats[5];
    rt_gpu_stats(stats);
    rt_gpu_log_stats("at exit", stats);
}

// With a delay of 0 or less the override is active at once, but nothing is sent: it takes effect
// at the game's next request. With flip_rate 0 and a delay of 30, the tick at second 30 marks it
// due and a later submission sends it. The stamps and counters are kept.
void rt_gpu_timing_configure(int frame_stats, int flip_rate, int flip_rate_after) {
    std::scoped_lock lock{g_ft_lock};
    g_flip_override_due = false;
    g_flip_override_attempted = false;
    g_flip_handle_known = false;
    g_flip_rate_override = flip_rate;
    g_frame_stats = frame_stats;
    g_flip_rate_after = std::max(flip_rate_after, 0);
    g_flip_override_active = flip_rate >= 0 && flip_rate_after <= 0;
}

void rt_gpu_timing_tick(int second) {
    std::vector<uint64_t> intervals;
    uint64_t frames = 0;
    int requested = 0;
    bool overridden = false;
    uint64_t (*frequency)() = nullptr;
    {
        std::scoped_lock lock{g_ft_lock};
        // Comes before the statistics test, so the override also works with statistics off and in
        // seconds that are not multiples of 5. The tick only raises the flag; note_submission
        // makes the call.
        if (g_flip_rate_override >= 0 && g_flip_rate_after > 0 && second >= g_flip_rate_after)
            g_flip_override_due = true;
        if (!g_frame_stats || second % 5 != 0) return;
        frames = g_ft_count - g_ft_count_at_stats;
        g_ft_count_at_stats = g_ft_count;
        // One slot is given up because each interval needs the stamp before it: 4095 intervals use
        // 4096 stamps. With more frames than that, the rate counts them all but the percentiles
        // cover the newest 4095.
        const uint64_t newest = std::min<uint64_t>(frames, kRing - 1);
        intervals.reserve(newest);
        // The first interval reaches back to the last stamp of the previous period, so a stall
        // across the boundary is counted.
        for (uint64_t i = g_ft_count - newest; i < g_ft_count; ++i) {
            if (i == 0) continue; // the first submission has no predecessor
            intervals.push_back(g_ft_tsc[i % kRing] - g_ft_tsc[(i - 1) % kRing]);
        }
        // Copied out under the lock, so that sorting and logging do not hold up the guest's
        // submissions.
        requested = g_requested_flip_rate;
        overridden = g_flip_override_active;
        frequency = g_clock_frequency;
    }
    // Reached with no new frames, or when the only one is the very first submission.
    if (intervals.empty()) {
        rt_logf("frame timing t=%ds: %llu guest frames in the last 5 s", second,
                static_cast<unsigned long long>(frames));
        return;
    }
    std::sort(intervals.begin(), intervals.end());
    const size_t n = intervals.size();
    // Milliseconds per tick: at 3 GHz an interval of 50,000,000 ticks becomes 16.67 ms.
    const double ms = 1000.0 / static_cast<double>(frequency());
    // Percentiles are picked by index from the sorted list: for 300 intervals, 150, 285, 297 and
    // 299. For a single interval all four are index 0.
    rt_logf("frame timing t=%ds: %llu guest frames in 5 s = %.2f fps; frame time ms p50 %.2f p95 "
            "%.2f p99 %.2f max %.2f (game flip rate %d%s)",
            second, static_cast<unsigned long long>(frames), static_cast<double>(frames) / 5.0,
            static_cast<double>(intervals[n / 2]) * ms,
            static_cast<double>(intervals[n * 95 / 100]) * ms,
            static_cast<double>(intervals[n * 99 / 100]) * ms,
            static_cast<double>(intervals[n - 1]) * ms, requested, overridden ? ", overridden" : "");
}

// Each null falls back on its own, so pass both or neither. Stamps already in the ring are not
// converted.
void rt_gpu_timing_set_clock(uint64_t (*now)(), uint64_t (*frequency)()) {
    std::scoped_lock lock{g_ft_lock};
    g_clock_now = now ? now : &rt_read_tsc;
    g_clock_frequency = frequency ? frequency : &rt_tsc_frequency;
}

// ---- ornet layer --------------------------------------------------------------

namespace {

// Not owned: the provider must stay alive for as long as it is set here.
std::atomic<const RtOrnetProvider*> g_ornet{nullptr};

} // namespace

void rt_ornet_set_provider(const RtOrnetProvider* provider) {
    g_ornet.store(provider);
}

int rt_ornet_available() {
    return g_ornet.load() ? 1 : 0;
}

void rt_ornet_setup(const char* game_root) {
    // Loaded once into a local, so a provider removed meanwhile cannot turn the pointer null
    // between the test and the call.
    if (const RtOrnetProvider* p = g_ornet.load()) {
        p->setup(game_root);
        return;
    }
    rt_logf("--lumonet: this build has no online libraries (gpu/ornet)");
}

void* rt_ornet_resolve(const char* nid_lib) {
    const RtOrnetProvider* p = g_ornet.load();
    return p ? p->resolve(nid_lib) : nullptr;
}

// Does nothing even with a provider set: RtOrnetProvider has no start entry to call.
void rt_ornet_start() {}
