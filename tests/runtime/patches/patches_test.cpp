// The code patches on a planted synthetic image: segment 0 of the supported
// size holding the original bytes and constants at their offsets and zero
// caves, with relocations placed per case. The refusals are a table with their
// log lines; the written bytes are compared with the expected encodings and
// every written jump is decoded with Zydis; the projection patches are run in
// executable memory through a small function planted at the projection site.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <Zydis/Zydis.h>
#include <gtest/gtest.h>

#include "runtime/orvand_os.h"
#include "runtime/orvand_patches.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"

using namespace patch_layout;
using tundra::boot::Reloc;
using tundra::boot::Segment;

namespace {

constexpr uint64_t kImageBytes = 0x734000; // segment 0 up to its last 16 KiB page
constexpr uint64_t kCaller = 0x100000;     // a caller of the projection function
// The return address of the planted call: 4 bytes of sub and 5 of call come before it. The trace
// reports it as eboot+0x100009.
constexpr uint64_t kCallerReturn = kCaller + 9;

// The planted projection function after its prologue: *rdi = scale (xmm1).
constexpr uint8_t kProjectionBody[] = {
    0xF3, 0x0F, 0x11, 0x0F, // movss [rdi], xmm1
    0x48, 0x83, 0xC4, 0x18, // add rsp, 0x18
    0x5B,                   // pop rbx
    0x5D,                   // pop rbp
    0xC3,                   // ret
};

using ProjectionCall = __attribute__((sysv_abi)) void (*)(float* out, float fov, float scale,
                                                         float aspect, float znear, float zfar);

// Owns the mapping and the lists that view() points into, hence the deleted copies: a second owner
// would unmap the same memory again. A test changes the members or the bytes first and then passes
// view() to a patch.
struct SyntheticImage {
    uint8_t* base = nullptr;
    std::vector<Segment> segs{{0, kSegmentSize, tundra::boot::kSegmentRead |
                                                    tundra::boot::kSegmentExecute}};
    std::vector<Reloc> relocs;

    // Fresh anonymous memory reads as zero, which gives the empty caves the patches ask for. The
    // pages are executable so that project() can run the planted code.
    SyntheticImage() {
        base = static_cast<uint8_t*>(os_map_anon(nullptr, kImageBytes,
                                                 OS_PROT_READ | OS_PROT_WRITE | OS_PROT_EXEC,
                                                 OS_MAP_ANYWHERE));
        memcpy(base + kPresentSite, kPresentBytes, sizeof kPresentBytes);
        memcpy(base + kRateSite, kRateBytes, sizeof kRateBytes);
        for (const RateConstant& c : kRateConstants) memcpy(base + c.offset, &c.expected, 4);
        // Prologue and body are planted as two pieces, so that a patch can replace the first with
        // a jump and come back at kProjectionResume. The body undoes the stack changes of the
        // prologue, so a cave has to run the prologue before it returns there.
        memcpy(base + kProjectionSite, kPrologue, sizeof kPrologue);
        memcpy(base + kProjectionResume, kProjectionBody, sizeof kProjectionBody);
        // sub rsp, 8; call the projection site; add rsp, 8; ret (keeps the stack
        // aligned as at any call).
        const int32_t rel = static_cast<int32_t>(kProjectionSite - (kCaller + 9));
        const uint8_t caller[] = {0x48, 0x83, 0xEC, 0x08, 0xE8, 0, 0, 0, 0, 0x48, 0x83, 0xC4, 0x08, 0xC3};
        memcpy(base + kCaller, caller, sizeof caller);
        // A call displacement counts from the next instruction, here kCaller + 9, and goes into
        // the 4 bytes after the opcode at kCaller + 4.
        memcpy(base + kCaller + 5, &rel, 4);
        relocs.push_back({0x1000, tundra::boot::kRelocImage, 0, 0}); // far from every change
    }
    ~SyntheticImage() { os_unmap(base); }
    SyntheticImage(const SyntheticImage&) = delete;
    SyntheticImage& operator=(const SyntheticImage&) = delete;

    // The view borrows pointers into both vectors, and a later push_back may move them, so a view
    // has to be taken after the last reloc_at.
    PatchImage view() const { return {base, segs.data(), segs.size(), relocs.data(), relocs.size()}; }
    std::vector<uint8_t> snapshot() const { return {base, base + kImageBytes}; }
    void reloc_at(uint64_t target) { relocs.push_back({target, tundra::boot::kRelocImage, 0, 0}); }
    // The argument order differs from the planted function's, which takes fov first. Under the
    // System V convention out arrives in rdi and the floats in xmm0 to xmm4, so scale is in xmm1,
    // where the body stores it from. The -1 in out shows a function that wrote nothing.
    float project(float scale, float aspect, float fov = 60.0f, float znear = 0.1f,
                  float zfar = 1000.0f) const {
        float out = -1.0f;
        reinterpret_cast<ProjectionCall>(base + kCaller)(&out, fov, scale, aspect, znear, zfar);
        return out;
    }
};

// The runtime log of one test, read back without its time stamps.
class Log {
public:
    // Opening the log sends later lines to this file, so a Log made after one patch and before the
    // next holds the lines of the second one alone.
    Log() : path_(runtime_test::scratch_dir("patches") + "/run.log") { rt_log_open(path_.c_str()); }
    std::vector<std::string> lines() const { return runtime_test::log_lines(path_); }
    std::string text() const { return runtime_test::read_text(path_); }

private:
    std::string path_;
};

// ---- Zydis -------------------------------------------------------------------

struct Decoded {
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
};

// Decodes the instruction at image offset `at`; false when it does not decode.
bool decode(const uint8_t* base, uint64_t at, Decoded* d) {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    // 15 bytes is the longest an x86 instruction can be.
    return ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, base + at, 15, &d->insn, d->ops));
}

// The image offset that operand `k` of the instruction at `at` names (a branch
// target or a RIP-relative address); the image counts as placed at 0.
uint64_t target_of(const uint8_t* base, uint64_t at, ZydisMnemonic mnemonic, int k = 0) {
    // The address handed to Zydis is the offset itself, so the result is an offset into the image
    // too: a 5-byte jump at 0x100 with displacement 0x20 gives 0x125. EXPECT is used because the
    // ASSERT macros cannot return from a function with a result.
    Decoded d;
    EXPECT_TRUE(decode(base, at, &d)) << std::hex << at;
    EXPECT_EQ(d.insn.mnemonic, mnemonic) << std::hex << at;
    ZyanU64 address = 0;
    EXPECT_TRUE(ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&d.insn, &d.ops[k], at, &address)))
        << std::hex << at;
    return address;
}

// The offsets of the instructions from `from` to `to`, which must decode
// exactly into that range.
std::vector<uint64_t> walk(const uint8_t* base, uint64_t from, uint64_t to) {
    std::vector<uint64_t> at;
    for (uint64_t p = from; p < to;) {
        Decoded d;
        if (!decode(base, p, &d)) {
            // Without a length there is no next position, so the walk ends here and the count
            // checked by the caller comes out short.
            ADD_FAILURE() << "no instruction at " << std::hex << p;
            break;
        }
        at.push_back(p);
        p += d.insn.length;
    }
    return at;
}

std::vector<uint8_t> bytes_at(const uint8_t* base, uint64_t at, size_t n) {
    return {base + at, base + at + n};
}

// ---- Refusals ------------------------------------------------------------------

enum class Which { rate, wide, trace };

struct RefusalCase {
    // Becomes part of the gtest name, so it takes letters, digits and underscores and must be
    // unique in the table.
    const char* name;
    Which patch;
    int rate;         // rate patch
    bool cell;        // widescreen: the GPU library's cell is there
    bool after_wide;  // trace: widescreen was applied (the site starts with E9)
    std::function<void(SyntheticImage&)> change;
    // The complete log of the patch call, in order; an empty list means that it logs nothing.
    std::vector<std::string> lines;
    bool applies;
};

const char kRateNotApplied[] = "--frame-rate 60 was not applied: the game runs at its own 30 fps";
const char kWideNotApplied[] = "--widescreen was not applied: 16:9 picture";
const char kRateApplied[] =
    "--frame-rate 60 (EXPERIMENTAL): engine rate 60, presentation mode 1, 6 literal 30 Hz "
    "constants set for 60 Hz. Battle clock validated; movement/animation parity is not yet fully "
    "validated (docs/reverse-engineering/NATIVE_60_EXPERIMENT.md)";
const char kWideApplied[] = "--widescreen (EXPERIMENTAL): 16:9 projections widened to the window "
                            "(Hor+); the frame fills windows wider than 16:9";
const char kTraceApplied[] = "--trace-projection: logging the game's perspective projections "
                             "(diagnostics; the picture is unchanged)";

// For rows that are decided by the arguments alone.
void nothing(SyntheticImage&) {}
// Changes the number in the segment table, not the mapping, which still covers the whole image.
void long_segment(SyntheticImage& im) {
    im.segs[0].size = 0x7300E8;
}
// Serves sites and caves alike: 0xCC replaces an original byte at a site and breaks the all-zero
// rule in a cave.
void byte_at(SyntheticImage& im, uint64_t at) {
    im.base[at] = 0xCC;
}

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, LogsItsLinesAndChangesNothing) {
    const RefusalCase& c = GetParam();
    SyntheticImage im;
    // Imitates the site after the widescreen patch, a jump and four filler bytes, without writing
    // its cave. The length is given because the text contains a zero byte.
    if (c.after_wide) memcpy(im.base + kProjectionSite, "\xE9\x2B\x3E\x34\x00\x90\x90\x90\x90", 9);
    c.change(im);
    // Taken after the row's own change, so the comparison below shows writes of the patch and
    // nothing else.
    const std::vector<uint8_t> before = im.snapshot();
    float cell = 1.25f;
    Log log;
    bool applied = false;
    switch (c.patch) {
    case Which::rate: applied = native_rate_patch(c.rate, im.view()); break;
    case Which::wide: applied = widescreen_patch(c.cell ? &cell : nullptr, im.view()); break;
    case Which::trace: applied = projection_trace_patch(c.after_wide, im.view()); break;
    }
    EXPECT_EQ(applied, c.applies);
    EXPECT_EQ(log.lines(), c.lines) << log.text();
    if (!c.applies) {
        EXPECT_TRUE(im.snapshot() == before) << "a refused patch wrote to the image";
    }
}

// Limits are probed from both sides. A relocation is 8 bytes wide: one at site - 7 ends on the
// first changed byte and is refused, one at site - 8 ends just before it and passes. One at
// 0x585C08 - 4 covers 0x585C04 to 0x585C0B and so meets the constant there. Rate 30 logs nothing
// and returns false, since the game runs at that rate by itself.
std::vector<RefusalCase> refusal_cases() {
    // The last byte shows that the checks for empty space and for relocations reach to the end of
    // the cave.
    const uint64_t rate_cave_last = kRateCave + kRateCaveBytes - 1;
    return {
        {"rate_50", Which::rate, 50, false, false, nothing,
         {"--frame-rate 50: only 30 and 60 are supported",
          "--frame-rate 50 was not applied: the game runs at its own 30 fps"},
         false},
        {"rate_30", Which::rate, 30, false, false, nothing, {}, false},
        {"rate_long_segment", Which::rate, 60, false, false, long_segment,
         {"--frame-rate 60: not the supported game build (segment layout)", kRateNotApplied}, false},
        {"rate_not_executable", Which::rate, 60, false, false,
         [](SyntheticImage& im) { im.segs[0].flags = tundra::boot::kSegmentRead; },
         {"--frame-rate 60: not the supported game build (segment layout)", kRateNotApplied}, false},
        {"rate_presentation_site", Which::rate, 60, false, false,
         [](SyntheticImage& im) { byte_at(im, kPresentSite + 8); },
         {"--frame-rate 60: original code does not match (other game build?); not applied",
          kRateNotApplied},
         false},
        {"rate_rate_site", Which::rate, 60, false, false,
         [](SyntheticImage& im) { byte_at(im, kRateSite + 1); },
         {"--frame-rate 60: original code does not match (other game build?); not applied",
          kRateNotApplied},
         false},
        {"rate_last_cave_byte", Which::rate, 60, false, false,
         [=](SyntheticImage& im) { byte_at(im, rate_cave_last); },
         {"--frame-rate 60: trampoline area is not empty; not applied", kRateNotApplied}, false},
        {"rate_changed_constant", Which::rate, 60, false, false,
         [](SyntheticImage& im) {
             // Differs from the value expected at 0x5791F0, and the log line has to name that
             // offset.
             const float f = 31.0f;
             memcpy(im.base + 0x5791F0, &f, 4);
         },
         {"--frame-rate 60: constant 0x5791f0 does not match; not applied", kRateNotApplied}, false},
        {"rate_reloc_7_before", Which::rate, 60, false, false,
         [](SyntheticImage& im) { im.reloc_at(kPresentSite - 7); },
         {"--frame-rate 60: a relocation overlaps the change; not applied", kRateNotApplied}, false},
        {"rate_reloc_8_before", Which::rate, 60, false, false,
         [](SyntheticImage& im) { im.reloc_at(kPresentSite - 8); }, {kRateApplied}, true},
        {"rate_reloc_in_cave", Which::rate, 60, false, false,
         [=](SyntheticImage& im) { im.reloc_at(rate_cave_last); },
         {"--frame-rate 60: a relocation overlaps the change; not applied", kRateNotApplied}, false},
        {"rate_reloc_on_constant", Which::rate, 60, false, false,
         [](SyntheticImage& im) { im.reloc_at(0x585C08 - 4); },
         {"--frame-rate 60: a relocation overlaps a constant; not applied", kRateNotApplied}, false},
        {"wide_without_gpu_library", Which::wide, 0, false, false, nothing,
         {"--widescreen: needs the GPU library; not applied", kWideNotApplied}, false},
        {"wide_long_segment", Which::wide, 0, true, false, long_segment,
         {"--widescreen: not the supported game build (segment layout); not applied",
          kWideNotApplied},
         false},
        {"wide_site", Which::wide, 0, true, false,
         [](SyntheticImage& im) { byte_at(im, kProjectionSite + 8); },
         {"--widescreen: original code does not match (other game build?); not applied",
          kWideNotApplied},
         false},
        {"wide_last_cave_byte", Which::wide, 0, true, false,
         [](SyntheticImage& im) { byte_at(im, kWideCave + kWideCaveBytes - 1); },
         {"--widescreen: cave area is not empty; not applied", kWideNotApplied}, false},
        {"wide_reloc_7_before_site", Which::wide, 0, true, false,
         [](SyntheticImage& im) { im.reloc_at(kProjectionSite - 7); },
         {"--widescreen: a relocation overlaps the change; not applied", kWideNotApplied}, false},
        {"wide_reloc_8_before_site", Which::wide, 0, true, false,
         [](SyntheticImage& im) { im.reloc_at(kProjectionSite - 8); }, {kWideApplied}, true},
        {"trace_long_segment", Which::trace, 0, false, false, long_segment,
         {"--trace-projection: not the supported game build; not applied"}, false},
        // The trace asks only for the address and size of segment 0.
        {"trace_not_executable", Which::trace, 0, false, false,
         [](SyntheticImage& im) { im.segs[0].flags = tundra::boot::kSegmentRead; },
         {kTraceApplied}, true},
        {"trace_unexpected_site", Which::trace, 0, false, false,
         [](SyntheticImage& im) { byte_at(im, kProjectionSite); },
         {"--trace-projection: unexpected code at the site; not applied"}, false},
        {"trace_last_cave_byte_alone", Which::trace, 0, false, false,
         [](SyntheticImage& im) { byte_at(im, kTraceCave + kTraceCaveAlone - 1); },
         {"--trace-projection: cave area is not empty; not applied"}, false},
        {"trace_last_cave_byte_after_wide", Which::trace, 0, false, true,
         [](SyntheticImage& im) { byte_at(im, kTraceCave + kTraceCaveWithWide - 1); },
         {"--trace-projection: cave area is not empty; not applied"}, false},
        // The shorter cave after widescreen leaves the byte after it alone.
        {"trace_byte_after_short_cave", Which::trace, 0, false, true,
         [](SyntheticImage& im) { byte_at(im, kTraceCave + kTraceCaveWithWide); },
         {kTraceApplied}, true},
        {"trace_reloc_in_cave", Which::trace, 0, false, false,
         [](SyntheticImage& im) { im.reloc_at(kTraceCave + kTraceCaveAlone - 1); },
         {"--trace-projection: relocation overlap; not applied"}, false},
        {"trace_reloc_on_site_is_not_checked", Which::trace, 0, false, false,
         [](SyntheticImage& im) { im.reloc_at(kProjectionSite); }, {kTraceApplied}, true},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, Refusal, testing::ValuesIn(refusal_cases()),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

// The flag and the bytes have to agree: with true the patch looks for the widescreen jump at the
// site, and the untouched prologue is refused.
TEST(TraceRefusal, WidescreenAppliedButThePrologueAtTheSite) {
    SyntheticImage im;
    Log log;
    EXPECT_FALSE(projection_trace_patch(true, im.view()));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"--trace-projection: unexpected code at the site; not applied"});
}

// ---- Written bytes ---------------------------------------------------------------

TEST(Applied, RatePatchWritesItsCodeJumpsAndConstants) {
    SyntheticImage im;
    ASSERT_TRUE(native_rate_patch(60, im.view()));
    const std::vector<uint8_t> cave = {0x44, 0x89, 0xFE, 0x81, 0x3D, 0x67, 0xF2, 0x0E, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x72, 0x05, 0xBE, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x90,
                                       0xF0, 0x00, 0x00, 0x00, 0xE9, 0x54, 0x3D, 0xD0, 0xFF};
    EXPECT_EQ(bytes_at(im.base, kRateCave, 31), cave);
    // The jump takes 5 bytes and 4 filler bytes cover what is left of the displaced code, so the
    // resume point is 9 bytes after the site.
    EXPECT_EQ(bytes_at(im.base, kPresentSite, 9),
              (std::vector<uint8_t>{0xE9, 0x91, 0xC2, 0x2F, 0x00, 0x90, 0x90, 0x90, 0x90}));
    EXPECT_EQ(bytes_at(im.base, kRateSite, 10),
              (std::vector<uint8_t>{0xBF, 0x3C, 0x00, 0x00, 0x00, 0xE8, 0x75, 0x41, 0x22, 0x00}));
    // One constant is a time step, 1/60 of a second, and the other five are rates of 60.
    const std::vector<std::pair<uint64_t, float>> constants = {
        {0x585C08, 1.0f / 60.0f}, {0x5791EC, 60.0f}, {0x5791F0, 60.0f},
        {0x575868, 60.0f},        {0x57586C, 60.0f}, {0x579200, 60.0f}};
    for (const auto& [at, value] : constants) {
        uint32_t bits;
        memcpy(&bits, im.base + at, 4);
        float f;
        memcpy(&f, &bits, 4);
        EXPECT_EQ(f, value) << std::hex << at;
    }
    uint32_t step;
    memcpy(&step, im.base + 0x585C08, 4);
    // Comparing the bits fixes the rounding of 1/60 as well: this is the nearest float, about
    // 0.016666668.
    EXPECT_EQ(step, 0x3C888889u);

    // The site jumps to the cave; the cave compares the frame counter, skips
    // one instruction, makes the displaced call and jumps back to the resume point.
    EXPECT_EQ(target_of(im.base, kPresentSite, ZYDIS_MNEMONIC_JMP), kRateCave);
    for (uint64_t nop = kPresentSite + 5; nop < kPresentResume; ++nop) EXPECT_EQ(im.base[nop], 0x90);
    const std::vector<uint64_t> at = walk(im.base, kRateCave, kRateCave + kRateCaveBytes);
    // Six instructions: the branch at[2] goes to at[4], so at[3] is the one it can skip, and at[4]
    // is the call that the jump at the site displaced.
    ASSERT_EQ(at.size(), 6u);
    EXPECT_EQ(target_of(im.base, at[1], ZYDIS_MNEMONIC_CMP), kFrameCounter);
    EXPECT_EQ(target_of(im.base, at[2], ZYDIS_MNEMONIC_JB), at[4]);
    Decoded call;
    ASSERT_TRUE(decode(im.base, at[4], &call));
    EXPECT_EQ(call.insn.mnemonic, ZYDIS_MNEMONIC_CALL);
    EXPECT_EQ(call.ops[0].mem.disp.value, 0xF0);
    EXPECT_EQ(target_of(im.base, at[5], ZYDIS_MNEMONIC_JMP), kPresentResume);
}

// The expected cave, byte for byte. The address of the cell can differ from run to run, so its 8
// bytes at offset 2 are filled in here; the rest is fixed.
std::vector<uint8_t> wide_cave(float* cell) {
    std::vector<uint8_t> code = {
        0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xC5, 0xEA, 0x5C, 0x2D, 0x3E, 0x00, 0x00, 0x00,
        0xC5, 0xD0, 0x54, 0x2D, 0x26, 0x00, 0x00, 0x00, 0xC5, 0xF8, 0x2F, 0x2D, 0x32, 0x00,
        0x00, 0x00, 0x73, 0x04, 0xC5, 0xF2, 0x59, 0x08, 0x55, 0x48, 0x89, 0xE5, 0x53, 0x48,
        0x83, 0xEC, 0x18, 0xE9, 0xA3, 0xC1, 0xCB, 0xFF, 0x90, 0x66, 0x0F, 0x1F, 0x84, 0x00,
        0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF,
        0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x10, 0x3F, 0x6F, 0x12, 0x03, 0x3B};
    const uint64_t address = reinterpret_cast<uint64_t>(cell);
    memcpy(code.data() + 2, &address, 8);
    return code;
}

TEST(Applied, WidescreenWritesItsCaveAndJumps) {
    SyntheticImage im;
    float cell = 1.25f;
    Log log;
    ASSERT_TRUE(widescreen_patch(&cell, im.view()));
    EXPECT_EQ(log.lines(), std::vector<std::string>{kWideApplied});
    EXPECT_EQ(bytes_at(im.base, kWideCave, kWideCaveBytes), wide_cave(&cell));
    EXPECT_EQ(target_of(im.base, kProjectionSite, ZYDIS_MNEMONIC_JMP), kWideCave);
    EXPECT_EQ(bytes_at(im.base, kProjectionSite + 5, 4), std::vector<uint8_t>(4, 0x90));
    // The code up to the data decodes whole; its loads name the data of the cave.
    const std::vector<uint64_t> at = walk(im.base, kWideCave, kWideCave + 64);
    ASSERT_EQ(at.size(), 13u);
    // Code and padding fill the first 64 bytes and the data follows: 16 bytes at 64, then one
    // float each at 80 and 84. Walking past 64 would decode data as instructions.
    EXPECT_EQ(target_of(im.base, kWideCave + 10, ZYDIS_MNEMONIC_VSUBSS, 2), kWideCave + 80);
    EXPECT_EQ(target_of(im.base, kWideCave + 18, ZYDIS_MNEMONIC_VANDPS, 2), kWideCave + 64);
    EXPECT_EQ(target_of(im.base, kWideCave + 26, ZYDIS_MNEMONIC_VCOMISS, 1), kWideCave + 84);
    // This branch to offset 40 is the way past the scaling for other aspect ratios.
    EXPECT_EQ(target_of(im.base, kWideCave + 34, ZYDIS_MNEMONIC_JNB), kWideCave + 40);
    EXPECT_EQ(target_of(im.base, kWideCave + 49, ZYDIS_MNEMONIC_JMP), kProjectionResume);
}

// The part that both forms of the trace cave share: 88 bytes, with the address of proj_trace
// filled in at offset 44. After it comes a jump to the widescreen cave, or the prologue and a jump
// to the resume point.
std::vector<uint8_t> trace_head() {
    std::vector<uint8_t> head = {
        0x57, 0x48, 0x83, 0xEC, 0x60, 0xC5, 0xF8, 0x11, 0x04, 0x24, 0xC5, 0xF8, 0x11, 0x4C,
        0x24, 0x10, 0xC5, 0xF8, 0x11, 0x54, 0x24, 0x20, 0xC5, 0xF8, 0x11, 0x5C, 0x24, 0x30,
        0xC5, 0xF8, 0x11, 0x64, 0x24, 0x40, 0x48, 0x89, 0xE7, 0x48, 0x8B, 0x74, 0x24, 0x68,
        0x48, 0xB8, 0,    0,    0,    0,    0,    0,    0,    0,    0xFF, 0xD0, 0xC5, 0xF8,
        0x10, 0x04, 0x24, 0xC5, 0xF8, 0x10, 0x4C, 0x24, 0x10, 0xC5, 0xF8, 0x10, 0x54, 0x24,
        0x20, 0xC5, 0xF8, 0x10, 0x5C, 0x24, 0x30, 0xC5, 0xF8, 0x10, 0x64, 0x24, 0x40, 0x48,
        0x83, 0xC4, 0x60, 0x5F};
    const uint64_t address = reinterpret_cast<uint64_t>(&proj_trace);
    memcpy(head.data() + 44, &address, 8);
    return head;
}

TEST(Applied, TraceAfterWidescreenJumpsToTheWidescreenCave) {
    SyntheticImage im;
    float cell = 1.25f;
    // Widescreen has to come first: the trace then takes over the jump at the site and leads into
    // the widescreen cave, which still runs the prologue and ends at the resume point.
    ASSERT_TRUE(widescreen_patch(&cell, im.view()));
    Log log;
    ASSERT_TRUE(projection_trace_patch(true, im.view()));
    EXPECT_EQ(log.lines(), std::vector<std::string>{kTraceApplied});
    std::vector<uint8_t> expected = trace_head();
    for (uint8_t b : {0xE9, 0xE3, 0xFE, 0xFF, 0xFF}) expected.push_back(b);
    EXPECT_EQ(bytes_at(im.base, kTraceCave, kTraceCaveWithWide), expected);
    EXPECT_EQ(bytes_at(im.base, kProjectionSite, 9),
              (std::vector<uint8_t>{0xE9, 0xEB, 0x3E, 0x34, 0x00, 0x90, 0x90, 0x90, 0x90}));
    // Site -> trace cave -> widescreen cave -> resume point.
    EXPECT_EQ(target_of(im.base, kProjectionSite, ZYDIS_MNEMONIC_JMP), kTraceCave);
    const std::vector<uint64_t> at = walk(im.base, kTraceCave, kTraceCave + kTraceCaveWithWide);
    // 18 instructions of the shared head and one jump; without widescreen the four of the prologue
    // are added, which gives 23.
    ASSERT_EQ(at.size(), 19u);
    EXPECT_EQ(at.back(), kTraceCave + 88);
    EXPECT_EQ(target_of(im.base, at.back(), ZYDIS_MNEMONIC_JMP), kWideCave);
    EXPECT_EQ(target_of(im.base, kWideCave + 49, ZYDIS_MNEMONIC_JMP), kProjectionResume);
    Decoded load;
    // This instruction starts 2 bytes before the address it loads, at offset 42 against 44 in
    // trace_head.
    ASSERT_TRUE(decode(im.base, kTraceCave + 42, &load));
    EXPECT_EQ(load.insn.mnemonic, ZYDIS_MNEMONIC_MOV);
    EXPECT_EQ(load.ops[1].imm.value.u, reinterpret_cast<uint64_t>(&proj_trace));
}

TEST(Applied, TraceAloneRunsThePrologueAndJumpsToTheResumePoint) {
    SyntheticImage im;
    ASSERT_TRUE(projection_trace_patch(false, im.view()));
    std::vector<uint8_t> expected = trace_head();
    // The jump at the site has overwritten the prologue, and without a widescreen cave nothing
    // else runs it, so this cave carries a copy.
    for (uint8_t b : kPrologue) expected.push_back(b);
    for (uint8_t b : {0xE9, 0xB3, 0xC0, 0xCB, 0xFF}) expected.push_back(b);
    EXPECT_EQ(bytes_at(im.base, kTraceCave, kTraceCaveAlone), expected);
    EXPECT_EQ(target_of(im.base, kProjectionSite, ZYDIS_MNEMONIC_JMP), kTraceCave);
    const std::vector<uint64_t> at = walk(im.base, kTraceCave, kTraceCave + kTraceCaveAlone);
    ASSERT_EQ(at.size(), 23u);
    EXPECT_EQ(target_of(im.base, at.back(), ZYDIS_MNEMONIC_JMP), kProjectionResume);
}

// ---- Run in executable memory ----------------------------------------------------

TEST(Executed, WidescreenScalesOnly16By9Projections) {
    SyntheticImage im;
    // Settles that the planted function works by itself, so a later difference comes from the
    // patch.
    EXPECT_EQ(im.project(2.0f, 0.5625f), 2.0f); // the planted function unpatched
    float cell = 1.25f;
    ASSERT_TRUE(widescreen_patch(&cell, im.view()));
    // 0.5625 is 9/16, so scale is multiplied by the cell: 2.0 * 1.25 = 2.5. An aspect of 0.75,
    // which is 3/4, passes through unchanged.
    EXPECT_EQ(im.project(2.0f, 0.5625f), 2.5f);
    EXPECT_EQ(im.project(2.0f, 0.75f), 2.0f);
    EXPECT_EQ(im.project(2.0f, 0.5625f + 0.0015f), 2.5f); // inside the tolerance
    EXPECT_EQ(im.project(2.0f, 0.5625f + 0.0025f), 2.0f);
    // The cave holds the cell's address, not its value, so the cell has to live as long as patched
    // code may run. 2.0 * 1.5 = 3.0.
    cell = 1.5f; // the cell is read at every call
    EXPECT_EQ(im.project(2.0f, 0.5625f), 3.0f);
}

TEST(Executed, TraceRecordsEachDistinctProjectionOnceAndKeepsTheResult) {
    SyntheticImage im;
    float cell = 1.25f;
    ASSERT_TRUE(widescreen_patch(&cell, im.view()));
    ASSERT_TRUE(projection_trace_patch(true, im.view()));
    // Clears the records that other tests left in the process and sets the base that return
    // addresses are measured from; it has to come before the first traced call.
    proj_reset(im.base);
    Log log;
    EXPECT_EQ(im.project(2.0f, 0.5625f, 60.0f, 0.5f, 500.0f), 2.5f);
    EXPECT_EQ(im.project(2.0f, 0.5625f, 60.0f, 0.5f, 500.0f), 2.5f);
    EXPECT_EQ(im.project(2.0f, 0.75f, 45.0f, 0.25f, 100.0f), 2.0f);
    ProjRecord r[kProjRecords];
    // The first two calls are identical and share a record, so three calls give two entries and
    // two log lines.
    ASSERT_EQ(proj_entries(r), 2u);
    EXPECT_EQ(proj_call_count(), 3u);
    EXPECT_EQ(r[0].site, kCallerReturn);
    EXPECT_EQ(r[0].count, 2u);
    EXPECT_EQ(r[0].fov, 60.0f);
    EXPECT_EQ(r[0].scale, 2.0f); // before the widescreen cave scales it
    EXPECT_EQ(r[0].aspect, 0.5625f);
    EXPECT_EQ(r[0].znear, 0.5f);
    EXPECT_EQ(r[0].zfar, 500.0f);
    EXPECT_EQ(r[1].count, 1u);
    EXPECT_EQ(r[1].aspect, 0.75f);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "projection #1: called from eboot+0x100009: fov 60.000 deg, scale 2.0000, h/w "
                  "0.5625, near 0.5000, far 500.0",
                  "projection #2: called from eboot+0x100009: fov 45.000 deg, scale 2.0000, h/w "
                  "0.7500, near 0.2500, far 100.0"}));
}

TEST(Executed, TraceAloneKeepsTheResult) {
    SyntheticImage im;
    ASSERT_TRUE(projection_trace_patch(false, im.view()));
    proj_reset(im.base);
    EXPECT_EQ(im.project(2.0f, 0.5625f), 2.0f);
    EXPECT_EQ(proj_call_count(), 1u);
}

// ---- Projection records ------------------------------------------------------------

// Five 16-byte slots as the trace cave saves xmm0-xmm4.
struct Slots {
    float v[5][4] = {};
    // The value goes into the first of the four floats of its slot, where a scalar argument sits
    // in an xmm register; the other three stay 0. The order is that of the planted function's
    // arguments.
    Slots(float fov, float scale, float aspect, float znear, float zfar) {
        const float a[5] = {fov, scale, aspect, znear, zfar};
        for (int i = 0; i < 5; ++i) v[i][0] = a[i];
    }
};

// A made-up base address: these tests pass sites relative to it, and records keep the difference,
// so kBase + 0x20 is stored as 0x20.
constexpr uint64_t kBase = 0x40000000;

TEST(ProjRecords, The65thDistinctProjectionIsCountedButNotStored) {
    proj_reset(reinterpret_cast<const uint8_t*>(kBase));
    Log log;
    // The 65 values of fov, 0 to 64, make 65 distinct projections. The temporary lives until the
    // call has returned, so its array may be passed by pointer.
    for (int i = 0; i < 65; ++i) proj_record(Slots(float(i), 1, 0.5625f, 0.1f, 100).v, kBase + 0x10);
    ProjRecord r[kProjRecords];
    EXPECT_EQ(proj_entries(r), 64u);
    // Calls are counted apart from entries, so the one that found no room still raises this
    // number.
    EXPECT_EQ(proj_call_count(), 65u);
    EXPECT_EQ(r[63].fov, 63.0f);
    const std::string text = log.text();
    // Numbers in the log start at 1, so #64 is r[63] with fov 63.
    EXPECT_NE(text.find("] projection #64: called from eboot+0x10: fov 63.000 deg"), std::string::npos);
    EXPECT_EQ(text.find("projection #65"), std::string::npos) << text;
    // A known one still counts once the table is full.
    proj_record(Slots(3, 1, 0.5625f, 0.1f, 100).v, kBase + 0x10);
    proj_entries(r);
    EXPECT_EQ(r[3].count, 2u);
}

TEST(ProjRecords, DifferentSitesAndNaNsNeverMatch) {
    proj_reset(reinterpret_cast<const uint8_t*>(kBase));
    // NaN compares unequal to itself, so a projection with a NaN in it makes a new record at each
    // call, even for the same arguments: five calls leave five entries.
    const float nan = std::nanf("");
    proj_record(Slots(60, 1, 0.5625f, 0.1f, 100).v, kBase + 0x10);
    proj_record(Slots(60, 1, 0.5625f, 0.1f, 100).v, kBase + 0x20);
    proj_record(Slots(nan, 1, 0.5625f, 0.1f, 100).v, kBase + 0x10);
    proj_record(Slots(nan, 1, 0.5625f, 0.1f, 100).v, kBase + 0x10);
    proj_record(Slots(60, 1, 0.5625f, 0.1f, nan).v, kBase + 0x10);
    ProjRecord r[kProjRecords];
    ASSERT_EQ(proj_entries(r), 5u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(r[i].count, 1u) << i;
    EXPECT_EQ(r[1].site, 0x20u);
}

TEST(ProjRecords, CountLineEvery6000Builds) {
    proj_reset(reinterpret_cast<const uint8_t*>(kBase));
    // Fills the table before the log is opened, which keeps the 64 first-sight lines out of it.
    for (int i = 0; i < 64; ++i) proj_record(Slots(float(i), 1, 0.5625f, 0.1f, 100).v, kBase + 8);
    Log log;
    // 5936 more calls with fov 0, which is #1: with its first one that makes 5937 of the 6000, and
    // the others stay at 1.
    for (int i = 64; i < 6000; ++i) proj_record(Slots(0, 1, 0.5625f, 0.1f, 100).v, kBase + 8);
    std::string expected = "projection counts after 6000 builds: #1=5937";
    for (int i = 2; i <= 64; ++i) expected += " #" + std::to_string(i) + "=1";
    EXPECT_EQ(log.lines(), std::vector<std::string>{expected});
    EXPECT_LT(expected.size(), 1023u); // the whole line fits the log line
    // 6000 further calls with fov 1 take #2 from 1 to 6001 and bring the second line at 12000,
    // while #1 stays at 5937.
    for (int i = 6000; i < 12000; ++i) proj_record(Slots(1, 1, 0.5625f, 0.1f, 100).v, kBase + 8);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 finds the text at the start of the line or not at all; the rest of the
    // line is left unchecked.
    EXPECT_EQ(lines[1].rfind("projection counts after 12000 builds: #1=5937 #2=6001 #3=1", 0), 0u)
        << lines[1];
}

} // namespace
