/*
 * Rewrites machine code and constants in the mapped game image, and keeps the records that the
 * projection trace collects. For each patch a refusal function reads the image first and returns a
 * message or null; on null the patch fills its cave, then overwrites the site with a 5-byte jump
 * and 4 nops. Widescreen and trace share one site, so widescreen has to be applied first and the
 * trace told whether it was. While the game runs, the trace cave calls proj_trace, which hands
 * over to proj_record; that updates a table under a spinlock.
 */
#include "runtime/orvand_patches.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "runtime/orvand_gpu_host.h"
#include "runtime/orvand_rt.h"

using namespace patch_layout;

namespace {

using tundra::boot::Reloc;

// The widescreen cave: rax = the scale cell; when |aspect - 0.5625| < 0.002 (a
// projection built for 16:9) scale *= cell; then the displaced prologue and a
// jump back. The cell's address goes at bytes 2-9.
constexpr uint8_t kWideCode[kWideCaveBytes] = {
    0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0,             // mov rax, cell
    0xC5, 0xEA, 0x5C, 0x2D, 0x3E, 0x00, 0x00, 0x00, // vsubss xmm5, xmm2, [0.5625]
    0xC5, 0xD0, 0x54, 0x2D, 0x26, 0x00, 0x00, 0x00, // vandps xmm5, xmm5, [mask]
    0xC5, 0xF8, 0x2F, 0x2D, 0x32, 0x00, 0x00, 0x00, // vcomiss xmm5, [0.002]
    0x73, 0x04,                                     // jae past the multiply
    0xC5, 0xF2, 0x59, 0x08,                         // vmulss xmm1, xmm1, [rax]
    0x55, 0x48, 0x89, 0xE5, 0x53, 0x48, 0x83, 0xEC, 0x18, // the prologue
    0xE9, 0xA3, 0xC1, 0xCB, 0xFF,                   // jmp resume point
    0x90,                                           // padding to the data
    0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, // absolute-value mask
    0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F,
    0x00, 0x00, 0x10, 0x3F,                         // 0.5625
    0x6F, 0x12, 0x03, 0x3B,                         // 0.002
};
constexpr size_t kWideCellAt = 2;

// The 60 fps cave: the displaced virtual call with presentation mode 1.
constexpr uint8_t kRateCode[kRateCaveBytes] = {
    0x44, 0x89, 0xFE,                                           // mov esi, r15d
    0x81, 0x3D, 0x67, 0xF2, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, // cmp [frame counter], 0
    0x72, 0x05,                                                 // jb (never taken)
    0xBE, 0x01, 0x00, 0x00, 0x00,                               // mov esi, 1
    0xFF, 0x90, 0xF0, 0x00, 0x00, 0x00,                         // call [rax + 0xF0]
    0xE9, 0x54, 0x3D, 0xD0, 0xFF,                               // jmp resume point
};
// A jump's offset counts from the end of its 5 bytes: 0x433E6A + 5 + 0x2FC291 = 0x730100,
// kRateCave. The nops fill the rest of the 9 displaced bytes. Moving a site or a cave means
// recomputing these bytes by hand.
constexpr uint8_t kPresentJump[9] = {0xE9, 0x91, 0xC2, 0x2F, 0x00, 0x90, 0x90, 0x90, 0x90};
constexpr uint8_t kWideJump[9] = {0xE9, 0x2B, 0x3E, 0x34, 0x00, 0x90, 0x90, 0x90, 0x90};
constexpr uint8_t kTraceJump[9] = {0xE9, 0xEB, 0x3E, 0x34, 0x00, 0x90, 0x90, 0x90, 0x90};

// The trace cave's head: save rdi and xmm0-xmm4, call proj_trace(saved slots,
// return address of the patched function), restore. Its address goes at bytes 44-51.
constexpr uint8_t kTraceHead[88] = {
    0x57,                               // push rdi
    0x48, 0x83, 0xEC, 0x60,             // sub rsp, 0x60
    0xC5, 0xF8, 0x11, 0x04, 0x24,       // vmovups [rsp], xmm0
    0xC5, 0xF8, 0x11, 0x4C, 0x24, 0x10, // vmovups [rsp + 0x10], xmm1
    0xC5, 0xF8, 0x11, 0x54, 0x24, 0x20, // vmovups [rsp + 0x20], xmm2
    0xC5, 0xF8, 0x11, 0x5C, 0x24, 0x30, // vmovups [rsp + 0x30], xmm3
    0xC5, 0xF8, 0x11, 0x64, 0x24, 0x40, // vmovups [rsp + 0x40], xmm4
    0x48, 0x89, 0xE7,                   // mov rdi, rsp
    0x48, 0x8B, 0x74, 0x24, 0x68,       // mov rsi, [rsp + 0x68]
    0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, // mov rax, proj_trace
    0xFF, 0xD0,                         // call rax
    0xC5, 0xF8, 0x10, 0x04, 0x24,       // vmovups xmm0, [rsp]
    0xC5, 0xF8, 0x10, 0x4C, 0x24, 0x10,
    0xC5, 0xF8, 0x10, 0x54, 0x24, 0x20,
    0xC5, 0xF8, 0x10, 0x5C, 0x24, 0x30,
    0xC5, 0xF8, 0x10, 0x64, 0x24, 0x40,
    0x48, 0x83, 0xC4, 0x60, // add rsp, 0x60
    0x5F,                   // pop rdi
};
constexpr size_t kTraceCallAt = 44;
// Sits at byte 88 of the trace cave and goes back to kWideCave: 0x730200 + 88 + 5 - 0x11D =
// 0x730140.
constexpr uint8_t kTraceToWide[5] = {0xE9, 0xE3, 0xFE, 0xFF, 0xFF};
// Sits after the prologue, so its offset counts from byte 102: 0x730266 - 0x343F4D = 0x3EC319,
// kProjectionResume.
constexpr uint8_t kTraceToResume[5] = {0xE9, 0xB3, 0xC0, 0xCB, 0xFF};

struct Range {
    uint64_t start, end;
};

// Has to run before the other image checks because they read at fixed offsets. The exact size
// matters too: the caves start at 0x730100, just past the segment's end at 0x7300E4, so a longer
// segment could have its own bytes there.
bool supported_layout(const PatchImage& im, bool need_exec) {
    if (im.seg_count < 1) return false;
    const tundra::boot::Segment& s = im.segs[0];
    return s.address == 0 && s.size == kSegmentSize &&
           (!need_exec || (s.flags & tundra::boot::kSegmentExecute));
}

// A relocation writes 8 bytes at its target.
bool overlaps(const Reloc& r, const Range& range) {
    // Ranges are half open: for 0x433E6A-0x433E73 a relocation at 0x433E62 ends right before the
    // range and passes, while one at 0x433E63 overlaps by a byte.
    return r.target < range.end && r.target + 8 > range.start;
}

bool any_overlap(const PatchImage& im, const Range* ranges, size_t n) {
    for (size_t i = 0; i < im.reloc_count; ++i)
        for (size_t k = 0; k < n; ++k)
            if (overlaps(im.relocs[i], ranges[k])) return true;
    return false;
}

bool holds(const PatchImage& im, uint64_t offset, const uint8_t* bytes, size_t n) {
    return memcmp(im.base + offset, bytes, n) == 0;
}

bool all_zero(const PatchImage& im, uint64_t offset, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (im.base[offset + i] != 0) return false;
    return true;
}

// Checks neither bounds nor content: the callers run their refusal function first. memcpy also
// copes with unaligned offsets such as kRateSite + 1.
void put(const PatchImage& im, uint64_t offset, const void* bytes, size_t n) {
    memcpy(im.base + offset, bytes, n);
}

uint32_t bits_at(const PatchImage& im, uint64_t offset) {
    uint32_t v;
    memcpy(&v, im.base + offset, 4);
    return v;
}

constexpr Range kRateRanges[3] = {{kPresentSite, kPresentResume},
                                  {kRateCave, kRateCave + kRateCaveBytes},
                                  {kRateSite, kRateSite + sizeof kRateBytes}};

// The first reason the 60 fps patch cannot apply, or null. `text` holds a
// message with a number.
const char* rate_refusal(const PatchImage& im, char (&text)[96]) {
    if (!supported_layout(im, true)) return "--frame-rate 60: not the supported game build (segment layout)";
    if (!holds(im, kPresentSite, kPresentBytes, sizeof kPresentBytes) ||
        !holds(im, kRateSite, kRateBytes, sizeof kRateBytes))
        return "--frame-rate 60: original code does not match (other game build?); not applied";
    if (!all_zero(im, kRateCave, kRateCaveBytes))
        return "--frame-rate 60: trampoline area is not empty; not applied";
    for (const RateConstant& c : kRateConstants) {
        if (bits_at(im, c.offset) != c.expected) {
            snprintf(text, sizeof text, "--frame-rate 60: constant %#x does not match; not applied",
                     static_cast<unsigned>(c.offset));
            // Points into the caller's buffer, so the message lives only as long as that buffer.
            return text;
        }
    }
    for (size_t i = 0; i < im.reloc_count; ++i) {
        const Reloc& r = im.relocs[i];
        for (const Range& range : kRateRanges)
            if (overlaps(r, range)) return "--frame-rate 60: a relocation overlaps the change; not applied";
        for (const RateConstant& c : kRateConstants)
            if (overlaps(r, {c.offset, c.offset + 4}))
                return "--frame-rate 60: a relocation overlaps a constant; not applied";
    }
    return nullptr;
}

const char* wide_refusal(const float* cell, const PatchImage& im) {
    if (!cell) return "--widescreen: needs the GPU library; not applied";
    if (!supported_layout(im, true))
        return "--widescreen: not the supported game build (segment layout); not applied";
    // Fails once the trace has put its jump here, hence widescreen before trace.
    if (!holds(im, kProjectionSite, kPrologue, sizeof kPrologue))
        return "--widescreen: original code does not match (other game build?); not applied";
    if (!all_zero(im, kWideCave, kWideCaveBytes)) return "--widescreen: cave area is not empty; not applied";
    const Range ranges[2] = {{kProjectionSite, kProjectionResume},
                             {kWideCave, kWideCave + kWideCaveBytes}};
    if (any_overlap(im, ranges, 2)) return "--widescreen: a relocation overlaps the change; not applied";
    return nullptr;
}

const char* trace_refusal(bool wide, uint64_t length, const PatchImage& im) {
    if (!supported_layout(im, false)) return "--trace-projection: not the supported game build; not applied";
    // With widescreen applied the prologue is already gone, so the opcode of kWideJump is looked
    // for instead.
    const bool site_ok = wide ? im.base[kProjectionSite] == 0xE9
                              : holds(im, kProjectionSite, kPrologue, sizeof kPrologue);
    if (!site_ok) return "--trace-projection: unexpected code at the site; not applied";
    if (!all_zero(im, kTraceCave, length)) return "--trace-projection: cave area is not empty; not applied";
    const Range cave{kTraceCave, kTraceCave + length};
    if (any_overlap(im, &cave, 1)) return "--trace-projection: relocation overlap; not applied";
    return nullptr;
}

// ---- Projection records -------------------------------------------------------

ProjRecord g_proj[kProjRecords];
// Entries 0 to g_proj_n - 1 are filled, in order of first sight, and stay until proj_reset.
// g_proj_lock guards the table and both counters.
uint32_t g_proj_n = 0;
uint64_t g_proj_calls = 0;
std::atomic<bool> g_proj_lock{false};
const uint8_t* g_proj_base = nullptr;

// Spins and is not reentrant: a thread that takes it twice hangs. Keep the hold short; proj_record
// logs only after unlocking.
void proj_lock() {
    while (g_proj_lock.exchange(true, std::memory_order_acquire)) {
    }
}

void proj_unlock() {
    g_proj_lock.store(false, std::memory_order_release);
}

} // namespace

bool native_rate_patch(int rate, const PatchImage& im) {
    if (rate == 30) return false;
    char text[96];
    const char* refusal = nullptr;
    if (rate != 60) {
        snprintf(text, sizeof text, "--frame-rate %d: only 30 and 60 are supported", rate);
        refusal = text;
    } else {
        refusal = rate_refusal(im, text);
    }
    if (refusal) {
        rt_logf("%s", refusal);
        rt_logf("--frame-rate %d was not applied: the game runs at its own 30 fps", rate);
        return false;
    }
    // Writing starts only after every check has passed, and the cave is filled before the jump
    // that leads into it.
    put(im, kRateCave, kRateCode, sizeof kRateCode);
    put(im, kPresentSite, kPresentJump, sizeof kPresentJump);
    const uint32_t sixty = 60;
    // Byte 0 is the opcode of mov edi, imm32. The 4 bytes after it change from 1E 00 00 00 (30) to
    // 3C 00 00 00 (60), and the call behind them stays.
    put(im, kRateSite + 1, &sixty, 4);
    for (const RateConstant& c : kRateConstants) put(im, c.offset, &c.value, 4);
    rt_logf("--frame-rate 60 (EXPERIMENTAL): engine rate 60, presentation mode 1, %u literal 30 Hz "
            "constants set for 60 Hz. Battle clock validated; movement/animation parity is not yet "
            "fully validated (docs/reverse-engineering/NATIVE_60_EXPERIMENT.md)",
            static_cast<unsigned>(std::size(kRateConstants)));
    return true;
}

bool widescreen_patch(float* scale_cell, const PatchImage& im) {
    if (const char* refusal = wide_refusal(scale_cell, im)) {
        rt_logf("%s", refusal);
        rt_logf("--widescreen was not applied: 16:9 picture");
        return false;
    }
    uint8_t code[kWideCaveBytes];
    memcpy(code, kWideCode, sizeof code);
    // The cave holds the cell's address, not its value, so the scale is read anew at each matching
    // projection and the cell has to stay valid while the game runs. With a cell of 0.75, a
    // projection with aspect 0.5625 and scale 1 gets scale 0.75; one with aspect 0.75 is 0.1875
    // off and keeps its scale.
    const uint64_t cell = reinterpret_cast<uint64_t>(scale_cell);
    memcpy(code + kWideCellAt, &cell, 8);
    put(im, kWideCave, code, sizeof code);
    put(im, kProjectionSite, kWideJump, sizeof kWideJump);
    rt_logf("--widescreen (EXPERIMENTAL): 16:9 projections widened to the window (Hor+); the frame "
            "fills windows wider than 16:9");
    rt_gpu_widescreen(1);
    return true;
}

bool projection_trace_patch(bool widescreen_applied, const PatchImage& im) {
    const uint64_t length = widescreen_applied ? kTraceCaveWithWide : kTraceCaveAlone;
    if (const char* refusal = trace_refusal(widescreen_applied, length, im)) {
        rt_logf("%s", refusal);
        return false;
    }
    // Sized for the longer variant: 88 head + 9 prologue + 5 jump = 102. With widescreen it is 88
    // + 5 = 93, and only that many bytes are copied to the cave.
    uint8_t code[kTraceCaveAlone];
    memcpy(code, kTraceHead, sizeof kTraceHead);
    const uint64_t target = reinterpret_cast<uint64_t>(&proj_trace);
    memcpy(code + kTraceCallAt, &target, 8);
    if (widescreen_applied) {
        // The widescreen cave runs the displaced prologue itself, so running it here too would set
        // up the frame twice. The trace comes first and so records the scale before widening.
        memcpy(code + sizeof kTraceHead, kTraceToWide, sizeof kTraceToWide);
    } else {
        memcpy(code + sizeof kTraceHead, kPrologue, sizeof kPrologue);
        memcpy(code + sizeof kTraceHead + sizeof kPrologue, kTraceToResume, sizeof kTraceToResume);
    }
    // Set before the jump goes in, so that the first traced call already has a base to subtract.
    g_proj_base = im.base;
    put(im, kTraceCave, code, length);
    put(im, kProjectionSite, kTraceJump, sizeof kTraceJump);
    rt_logf("--trace-projection: logging the game's perspective projections (diagnostics; the "
            "picture is unchanged)");
    return true;
}

[[gnu::noinline]] void proj_record(const void* args, uint64_t return_address) {
    float a[5];
    // The slots are 16 bytes apart because the cave stores whole xmm registers; the float is the
    // lowest 4 bytes of each.
    for (int i = 0; i < 5; ++i) memcpy(&a[i], static_cast<const uint8_t*>(args) + 16 * i, 4);
    const uint64_t site = return_address - reinterpret_cast<uint64_t>(g_proj_base);
    uint32_t added = 0; // entry number of a new entry, 0 when none
    uint64_t calls;
    proj_lock();
    // Linear search on exact equality: a field of view that changes by the smallest step makes a
    // new entry, so a smooth zoom can use up the table.
    uint32_t i = 0;
    // A NaN compares unequal, so it never matches an entry.
    while (i < g_proj_n && !(g_proj[i].site == site && g_proj[i].fov == a[0] &&
                             g_proj[i].scale == a[1] && g_proj[i].aspect == a[2] &&
                             g_proj[i].znear == a[3] && g_proj[i].zfar == a[4]))
        ++i;
    if (i < g_proj_n) {
        ++g_proj[i].count;
    } else if (g_proj_n < kProjRecords) {
        // With 64 entries in use a new projection is dropped, though g_proj_calls still counts it,
        // so the entry counts can add up to less than the calls.
        g_proj[g_proj_n] = {site, a[0], a[1], a[2], a[3], a[4], 1};
        added = ++g_proj_n;
    }
    // Taken under the lock, so each call gets its own number and just one thread sees a given
    // multiple of 6000.
    calls = ++g_proj_calls;
    proj_unlock();
    if (added)
        rt_logf("projection #%u: called from eboot+%#llx: fov %.3f deg, scale %.4f, h/w %.4f, near "
                "%.4f, far %.1f",
                added, static_cast<unsigned long long>(site), double(a[0]), double(a[1]),
                double(a[2]), double(a[3]), double(a[4]));
    if (calls % 6000 != 0) return;
    char text[1024];
    size_t used = 0;
    text[0] = 0;
    proj_lock();
    // An item is at most 26 characters, so the text stays inside the buffer.
    for (uint32_t k = 0; k < g_proj_n && used <= 991; ++k) {
        const int n = snprintf(text + used, sizeof text - used, " #%u=%llu", k + 1,
                               static_cast<unsigned long long>(g_proj[k].count));
        if (n > 0) used += static_cast<size_t>(n);
    }
    proj_unlock();
    rt_logf("projection counts after %llu builds:%s", static_cast<unsigned long long>(calls), text);
}

// The cave passes its arguments in rdi and rsi; without sysv_abi a Windows build would look in rcx
// and rdx.
__attribute__((sysv_abi)) void proj_trace(const void* args, uint64_t return_address) {
    proj_record(args, return_address);
}

// Writes only the first n records and leaves the rest of out as it was, so a caller must not read
// past the returned count.
uint32_t proj_entries(ProjRecord out[kProjRecords]) {
    proj_lock();
    const uint32_t n = g_proj_n;
    memcpy(out, g_proj, sizeof(ProjRecord) * n);
    proj_unlock();
    return n;
}

uint64_t proj_call_count() {
    proj_lock();
    const uint64_t n = g_proj_calls;
    proj_unlock();
    return n;
}

// Old records stay in memory but count as gone, since readers stop at g_proj_n.
void proj_reset(const uint8_t* image_base) {
    proj_lock();
    g_proj_n = 0;
    g_proj_calls = 0;
    g_proj_base = image_base;
    proj_unlock();
}
