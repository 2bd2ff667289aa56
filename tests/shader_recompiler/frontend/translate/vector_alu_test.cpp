/*
 * Runs short GCN vector ALU programs through the shader translator and compares the outcome with
 * references written in plain C++. A test gives Execute a program, which starts 64 lanes from
 * InitLane and an optional adjust hook; `before` then holds the starting states and `eval` the
 * final ones. CheckResults compares v0 or v[8:9] lane by lane, while RunCompares gathers one
 * condition bit per lane and compares it with VCC or s[4:5] and with EXEC. Both `before` and
 * `eval` belong to the latest run, so checks have to follow their own Execute. Other checks look
 * at the emitted IR, at a fatal error or at the translation_failed flag.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/shader_recompiler/support/ir_text.h"

namespace Shader::Gcn::Test {
namespace {

using IR::Test::LaneState;
using TestHost::FatalWith;
namespace P = Programs;

// Row values: ordinary floats, +-0, +-inf, NaN, denormals, the largest
// float, 0x80000000, 0xFFFFFFFF, shift amounts around 32 and 64, 24- and
// 16-bit edges, and double high words (1.0, +inf).
constexpr std::array<u32, 34> Values{
    0x00000000u, 0x80000000u, 0x3F800000u, 0xBF800000u, 0x40200000u, 0xC0700000u, 0x7F800000u,
    0xFF800000u, 0x7FC00000u, 0x00000001u, 0x807FFFFFu, 0x7F7FFFFFu, 0x3EAAAAABu, 0x4B000001u,
    0x42C80000u, 0xC2F6E979u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x00000002u, 0x0000001Fu, 0x00000020u,
    0x00000021u, 0x0000003Fu, 0x00000040u, 0x00800000u, 0x00FFFFFFu, 0x007FFFFFu, 0x0000FFFFu,
    0x00008000u, 0x12345678u, 0xDEADBEEFu, 0x00000007u, 0x3FF00000u, 0x7FF00000u,
};

// The value of VGPR `reg` in lane `lane`: each register walks the rows at
// its own stride, so the lanes pair every kind of row with many others.
u32 Row(u32 lane, u32 reg) {
    // One stride for each of v0 to v7, so `reg` must stay below 8. A stride with no factor in
    // common with the 34 rows visits every row in lanes 0 to 33; the 17 of v7 shares one and gives
    // v7 just four different values over 64 lanes.
    constexpr std::array<u32, 8> strides{1, 1, 5, 7, 11, 13, 3, 17};
    constexpr auto n = static_cast<u32>(Values.size());
    // Lanes 34 to 63 start a second pass, and lane / n moves it on by `reg` rows so that it
    // differs from the first. For v1, lane 0 gives row 3 (-1.0) and lane 34 gives (34 + 4) % 34,
    // row 4 (2.5). Adding or moving rows shifts all these pairings, and some tests count on
    // particular rows turning up.
    return Values[(lane * strides[reg] + reg * (lane / n + 3)) % n];
}

f32 F(u32 bits) {
    return std::bit_cast<f32>(bits);
}
// The low word comes first, as in a register pair: D(0, 0x3FF00000) is 1.0.
f64 D(u32 lo, u32 hi) {
    return std::bit_cast<f64>(u64{lo} | u64{hi} << 32);
}
u64 Q(u32 lo, u32 hi) {
    // `hi` is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return u64{lo} | u64{hi} << 32;
}

// The state every case starts from.
void InitLane(u32 lane, LaneState& s) {
    // v1 to v7 are the sources. v0, v8 and v9 are set apart below because the results land there.
    for (u32 reg = 1; reg < 8; ++reg) {
        s.vgpr[reg] = Row(lane, reg);
    }
    // A fixed pattern makes a missing write show up. It is also an input: the multiply-accumulate
    // cases add v0, and the 16-bit cases expect the half they don't write to keep these bits.
    s.vgpr[0] = 0xA5A5A5A5u;
    s.vgpr[8] = 0x5A5A5A5Au;
    s.vgpr[9] = 0x5A5A5A5Au;
    // s[4:5] takes the masks of the forms with a named scalar destination, so it starts from
    // values that are easy to tell from a result.
    s.sgpr[4] = 0x11111111u;
    s.sgpr[5] = 0x22222222u;
    // Carry-in masks: every third lane in VCC, every fourth in s[6:7].
    s.vcc_lo = 0x49249249u;
    // The step of three runs on across the two words: the low word ends with bit 30, so the next
    // lane is 33, which is bit 1 here.
    s.vcc_hi = 0x92492492u;
    s.sgpr[6] = 0x11111111u;
    s.sgpr[7] = 0x11111111u;
    // Lanes 0, 5, 10 and so on start inactive. This matters to the compares that write EXEC, whose
    // mask may hold active lanes only.
    s.exec = lane % 5 != 0;
}

bool Bit(u32 lo, u32 hi, u32 lane) {
    // Lane 33 reads bit 1 of `hi`. The shift binds tighter than the mask, so a single bit is left
    // before the test against zero.
    return ((lane < 32 ? lo : hi) >> (lane % 32) & 1) != 0;
}


// Declared ahead because the fixture names it in CheckResults before its definition.
struct ResultCase;

// The test framework builds a new fixture object for each TEST_F, so an `adjust` set in one test
// doesn't reach the next. Inside one test it stays in force for each later Execute.
class VectorAlu : public TranslateFixture {
protected:
    // Translates `code` into a fresh block and runs it on 64 lanes from
    // InitLane. Returns the block; `before` gets the starting states.
    IR::Block* Execute(std::span<const u32> code) {
        // With 64 lanes a mask fills both of its 32-bit words. The hook is called last, so it can
        // overwrite whatever InitLane has set.
        return TranslateAndRun(code, 64, [&](u32 lane, LaneState& s) {
            InitLane(lane, s);
            if (adjust) {
                adjust(lane, s);
            }
        });
    }

    // Runs each case and compares every lane with its reference.
    void CheckResults(std::span<const ResultCase> cases);

    // Changes to the starting state of each lane, after InitLane.
    std::function<void(u32, LaneState&)> adjust;
};

// A 32-bit result in v0 (or 64-bit in v[8:9]) against its reference, lane
// by lane; float results match when both are NaN, whatever the payload.
struct ResultCase {
    // The tables fill these fields by position, so their order is part of every case: a tail of
    // `true, false, 2` means a 32-bit float with a distance of 2.
    std::string_view name;
    // A view only: the program array has to outlive the case.
    std::span<const u32> code;
    // Gets the starting state of the lane and returns raw bits. A 32-bit result must come back
    // unsigned: a signed -1 would widen to 0xFFFFFFFFFFFFFFFF and never equal the zero-extended
    // v0. This is why the signed references end in a u32 cast.
    std::function<u64(const LaneState&, u32 lane)> expected;
    bool is_float = false;
    // Reads the result from v[8:9] and turns the `ulps` distance off.
    bool is_64 = false;
    // Distance allowed to a 32-bit float reference, for transcendentals.
    u32 ulps = 0;
    // Two 16-bit floats: each half matches when both are NaN.
    bool is_half = false;
    // Either zero passes for a zero half: min and max of +0 and -0 may give either.
    bool any_zero_sign = false;
};

bool IsHalfNan(u32 half) {
    // All exponent bits set with a nonzero fraction: 0x7E00 and 0xFE00 are NaN, while 0x7C00 is
    // infinity and gives false.
    return (half & 0x7C00u) == 0x7C00u && (half & 0x3FFu) != 0;
}

// The position of a float on the line of all floats, -0.0 next to +0.0.
s64 Ordinal(u32 bits) {
    // Float bit patterns grow with magnitude, so the difference of two ordinals counts the floats
    // between them, also across zero: 0x80000001 gives -1 and 0x00000001 gives 1, two steps apart.
    // Both zeros give 0.
    return (bits & 0x80000000u) ? -s64{bits & 0x7FFFFFFFu} : s64{bits};
}

bool SameResult(const ResultCase& c, u64 got, u64 expected) {
    // Identical bits pass for every kind of case. What follows only loosens the comparison, so
    // equal infinities and equal zeros are settled here.
    if (got == expected) {
        return true;
    }
    // Half cases are decided entirely in this branch, and is_float and ulps play no part in them.
    // Both halves of the word have to match, including one that the instruction should have kept.
    if (c.is_half) {
        for (const u32 shift : {0u, 16u}) {
            const u32 g = static_cast<u32>(got >> shift) & 0xFFFFu;
            const u32 e = static_cast<u32>(expected >> shift) & 0xFFFFu;
            // Masking the sign off makes 0x0000 and 0x8000 both count as zero. The allowance needs
            // a zero on both sides, so a zero against the smallest denormal still fails.
            const bool zeros = c.any_zero_sign && (g & 0x7FFFu) == 0 && (e & 0x7FFFu) == 0;
            if (g != e && !zeros && !(IsHalfNan(g) && IsHalfNan(e))) {
                return false;
            }
        }
        return true;
    }
    // Integer results get no tolerance at all.
    if (!c.is_float) {
        return false;
    }
    if (c.ulps != 0 && !c.is_64) {
        const u32 g = static_cast<u32>(got), e = static_cast<u32>(expected);
        // An infinite reference must be met exactly: 0x7F7FFFFF, the largest finite float, is one
        // step from 0x7F800000 and would otherwise pass for infinity with a distance of 1. Zeros
        // of opposite sign have the distance 0 and pass here, though not in a case with ulps 0.
        if (!std::isnan(F(g)) && !std::isnan(F(e)) && !std::isinf(F(e)) &&
            std::llabs(Ordinal(g) - Ordinal(e)) <= c.ulps) {
            return true;
        }
    }
    // The last chance is NaN on both sides. The width decides how the bits are read, as a double's
    // low word means nothing as a float.
    return c.is_64 ? std::isnan(std::bit_cast<f64>(got)) && std::isnan(std::bit_cast<f64>(expected))
                   : std::isnan(F(static_cast<u32>(got))) && std::isnan(F(static_cast<u32>(expected)));
}


// A lane mask in VCC (or s[4:5]) from a per-lane condition.
struct CompareCase {
    std::string_view name;
    std::span<const u32> code;
    // Sees the starting state of one lane. It need not look at EXEC, which RunCompares adds where
    // it applies.
    std::function<bool(const LaneState&)> cond;
    // The mask goes to s[4:5] instead of VCC, and VCC must then stay as it was.
    bool sdst = false;
    // The CMPX forms: the mask also becomes the new EXEC.
    bool set_exec = false;
};

void VectorAlu::CheckResults(std::span<const ResultCase> cases) {
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Refills `before` and `eval`. After the loop both still belong to the last case, which
        // some tests use for further checks.
        Execute(c.code);
        // Inactive lanes are compared as well: the references don't depend on EXEC, so a result is
        // expected in all 64.
        for (u32 lane = 0; lane < 64; ++lane) {
            const LaneState& s = eval.Lane(lane);
            // Braces widen v0 with zero high bits, which lets one 64-bit comparison serve both
            // widths.
            const u64 got = c.is_64 ? Q(s.vgpr[8], s.vgpr[9]) : u64{s.vgpr[0]};
            const u64 expected = c.expected(before[lane], lane);
            EXPECT_TRUE(SameResult(c, got, expected))
                << fmt::format("lane {}: got {:#x}, expected {:#x}; sources {:#x} {:#x} {:#x}", lane,
                               got, expected, before[lane].vgpr[1], before[lane].vgpr[2],
                               before[lane].vgpr[3]);
        }
    }
    // One check after the loop, on the flag as the last case leaves it. The values above are what
    // points to a single case.
    EXPECT_FALSE(info.translation_failed);
}

// Covers a register, an inline constant and source modifiers. The negated absolute value amounts
// to setting the sign bit, whatever v1 held: 0x3F800000 and 0xBF800000 both become 0xBF800000.
TEST_F(VectorAlu, MovesReadTheSourceAsFloat) {
    const std::array<ResultCase, 3> cases{{
        {"v_mov_b32 v0, v1", P::VaMove1, [](const LaneState& s, u32) { return s.vgpr[1]; }},
        // The inline integer passes as its bit pattern.
        {"v_mov_b32 v0, -1", P::VaMove2, [](const LaneState&, u32) { return 0xFFFFFFFFu; }},
        {"v_mov_b32_e64 v0, -|v1|", P::VaMove3,
         [](const LaneState& s, u32) { return s.vgpr[1] | 0x80000000u; }},
    }};
    CheckResults(cases);
    IR::Block* nop = Execute(P::VaMove0);
    // A no-op must leave no instruction behind, not merely unchanged registers.
    EXPECT_TRUE(nop->empty());
    EXPECT_FALSE(info.translation_failed);
}

// Runs each compare and checks the mask, EXEC and that nothing else moved.
void RunCompares(std::span<const CompareCase> cases,
                 const std::function<IR::Block*(std::span<const u32>)>& execute,
                 const std::function<const LaneState&(u32)>& lane_after,
                 const std::vector<LaneState>& before) {
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The callbacks give this free function access to protected members of the fixture.
        // `before` is a reference that this call refills, so the expected mask has to be built
        // after it.
        execute(c.code);
        u64 expected_mask = 0;
        for (u32 lane = 0; lane < 64; ++lane) {
            // A plain compare is expected to set bits for inactive lanes too; only the forms that
            // write EXEC drop them. Lane 0 starts inactive, so bit 0 is clear in the expected mask
            // of every CMPX case, even the one that is always true.
            const bool active = !c.set_exec || before[lane].exec;
            if (active && c.cond(before[lane])) {
                expected_mask |= u64{1} << lane;
            }
        }
        // The mask is a scalar pair holding the bits of all lanes, so lane 0's copy of the
        // registers is enough to check it.
        const LaneState& first = lane_after(0);
        const u32 lo = c.sdst ? first.sgpr[4] : first.vcc_lo;
        const u32 hi = c.sdst ? first.sgpr[5] : first.vcc_hi;
        EXPECT_EQ(Q(lo, hi), expected_mask);
        // With a named destination a stray write to VCC would otherwise go unseen.
        if (c.sdst) {
            EXPECT_EQ(first.vcc_lo, before[0].vcc_lo);
            EXPECT_EQ(first.vcc_hi, before[0].vcc_hi);
        }
        // EXEC is checked lane by lane. After CMPX it equals the mask; after a plain compare it is
        // the starting pattern.
        for (u32 lane = 0; lane < 64; ++lane) {
            const bool expected_exec =
                c.set_exec ? ((expected_mask >> lane) & 1) != 0 : before[lane].exec;
            EXPECT_EQ(lane_after(lane).exec, expected_exec) << "lane " << lane;
        }
    }
}

// The rows bring NaN against ordinary numbers, which separates the look-alike forms. Lane 13 has
// v1 = 0xFFFFFFFF, a NaN, and v2 = -1.0: `lg`, written as less or greater, is false there, while
// `neq` and the other negated forms are true. Rewriting !(a >= b) as a < b in a reference would
// lose this.
TEST_F(VectorAlu, FloatComparesMatchTheIsa) {
    using L = const LaneState&;
    const auto a = [](L s) { return F(s.vgpr[1]); };
    const auto b = [](L s) { return F(s.vgpr[2]); };
    const auto nan = [&](L s) { return std::isnan(a(s)) || std::isnan(b(s)); };
    const std::vector<CompareCase> cases{
        {"v_cmp_f_f32", P::VaCmpF320, [](L) { return false; }},
        {"v_cmp_lt_f32", P::VaCmpF321, [&](L s) { return a(s) < b(s); }},
        {"v_cmp_eq_f32", P::VaCmpF322, [&](L s) { return a(s) == b(s); }},
        {"v_cmp_le_f32", P::VaCmpF323, [&](L s) { return a(s) <= b(s); }},
        {"v_cmp_gt_f32", P::VaCmpF324, [&](L s) { return a(s) > b(s); }},
        {"v_cmp_lg_f32", P::VaCmpF325, [&](L s) { return a(s) < b(s) || a(s) > b(s); }},
        {"v_cmp_ge_f32", P::VaCmpF326, [&](L s) { return a(s) >= b(s); }},
        {"v_cmp_u_f32", P::VaCmpF327, nan},
        // The negated forms hold for NaN: x != x through NEQ.
        {"v_cmp_nge_f32", P::VaCmpF328, [&](L s) { return !(a(s) >= b(s)); }},
        {"v_cmp_ngt_f32", P::VaCmpF329, [&](L s) { return !(a(s) > b(s)); }},
        {"v_cmp_nle_f32", P::VaCmpF3210, [&](L s) { return !(a(s) <= b(s)); }},
        {"v_cmp_neq_f32", P::VaCmpF3211, [&](L s) { return !(a(s) == b(s)); }},
        {"v_cmp_nlt_f32", P::VaCmpF3212, [&](L s) { return !(a(s) < b(s)); }},
        {"v_cmp_lt_f32_e64 s[4:5]", P::VaCmpF3213, [&](L s) { return a(s) < b(s); }, true},
        {"v_cmp_neq_f32_e64 s[4:5]", P::VaCmpF3214, [&](L s) { return !(a(s) == b(s)); }, true},
        {"v_cmp_lt_f32_e64 s[4:5], -|v1|", P::VaCmpF3215,
         [&](L s) { return -std::fabs(a(s)) < b(s); }, true},
        {"v_cmpx_f_f32", P::VaCmpxF320, [](L) { return false; }, false, true},
        {"v_cmpx_lt_f32", P::VaCmpxF321, [&](L s) { return a(s) < b(s); }, false, true},
        {"v_cmpx_eq_f32", P::VaCmpxF322, [&](L s) { return a(s) == b(s); }, false, true},
        {"v_cmpx_le_f32", P::VaCmpxF323, [&](L s) { return a(s) <= b(s); }, false, true},
        {"v_cmpx_gt_f32", P::VaCmpxF324, [&](L s) { return a(s) > b(s); }, false, true},
        {"v_cmpx_lg_f32", P::VaCmpxF325, [&](L s) { return a(s) < b(s) || a(s) > b(s); }, false,
         true},
        {"v_cmpx_ge_f32", P::VaCmpxF326, [&](L s) { return a(s) >= b(s); }, false, true},
        {"v_cmpx_nge_f32", P::VaCmpxF327, [&](L s) { return !(a(s) >= b(s)); }, false, true},
        {"v_cmpx_nlg_f32", P::VaCmpxF328, [&](L s) { return !(a(s) < b(s) || a(s) > b(s)); },
         false, true},
        {"v_cmpx_ngt_f32", P::VaCmpxF329, [&](L s) { return !(a(s) > b(s)); }, false, true},
        {"v_cmpx_nle_f32", P::VaCmpxF3210, [&](L s) { return !(a(s) <= b(s)); }, false, true},
        {"v_cmpx_neq_f32", P::VaCmpxF3211, [&](L s) { return !(a(s) == b(s)); }, false, true},
        {"v_cmpx_nlt_f32", P::VaCmpxF3212, [&](L s) { return !(a(s) < b(s)); }, false, true},
        {"v_cmpx_tru_f32", P::VaCmpxF3213, [](L) { return true; }, false, true},
        {"v_cmpx_gt_f32_e64 s[4:5]", P::VaCmpxF3214, [&](L s) { return a(s) > b(s); }, true,
         true},
    };
    // The wrappers capture the fixture by reference. The second one needs its written return type,
    // since a lambda would otherwise return the lane state by value and leave a reference to a
    // temporary.
    RunCompares(
        cases, [&](std::span<const u32> code) { return Execute(code); },
        [&](u32 lane) -> const LaneState& { return eval.Lane(lane); }, before);
    EXPECT_FALSE(info.translation_failed);
}

// Sources are the pairs v[2:3] and v[4:5]. Since each word walks the rows on its own, a high word
// of 0x7FF00000 is infinity over a zero low word and NaN over any other.
TEST_F(VectorAlu, DoubleComparesMatchTheIsa) {
    using L = const LaneState&;
    const auto a = [](L s) { return D(s.vgpr[2], s.vgpr[3]); };
    const auto b = [](L s) { return D(s.vgpr[4], s.vgpr[5]); };
    const std::vector<CompareCase> cases{
        {"v_cmp_f_f64", P::VaCmpF640, [](L) { return false; }},
        {"v_cmp_lt_f64", P::VaCmpF641, [&](L s) { return a(s) < b(s); }},
        {"v_cmp_eq_f64", P::VaCmpF642, [&](L s) { return a(s) == b(s); }},
        {"v_cmp_le_f64", P::VaCmpF643, [&](L s) { return a(s) <= b(s); }},
        {"v_cmp_gt_f64", P::VaCmpF644, [&](L s) { return a(s) > b(s); }},
        {"v_cmp_lg_f64", P::VaCmpF645, [&](L s) { return a(s) < b(s) || a(s) > b(s); }},
        {"v_cmp_ge_f64", P::VaCmpF646, [&](L s) { return a(s) >= b(s); }},
        {"v_cmp_u_f64", P::VaCmpF647,
         [&](L s) { return std::isnan(a(s)) || std::isnan(b(s)); }},
        {"v_cmp_nge_f64", P::VaCmpF648, [&](L s) { return !(a(s) >= b(s)); }},
        {"v_cmp_ngt_f64", P::VaCmpF649, [&](L s) { return !(a(s) > b(s)); }},
        {"v_cmp_nle_f64", P::VaCmpF6410, [&](L s) { return !(a(s) <= b(s)); }},
        {"v_cmp_neq_f64", P::VaCmpF6411, [&](L s) { return !(a(s) == b(s)); }},
        {"v_cmp_nlt_f64", P::VaCmpF6412, [&](L s) { return !(a(s) < b(s)); }},
        {"v_cmp_lt_f64_e64 s[4:5]", P::VaCmpF6413, [&](L s) { return a(s) < b(s); }, true},
    };
    RunCompares(
        cases, [&](std::span<const u32> code) { return Execute(code); },
        [&](u32 lane) -> const LaneState& { return eval.Lane(lane); }, before);
    EXPECT_FALSE(info.translation_failed);
}

// The condition of an integer compare by its position in the fixture's
// order: f, lt, eq, le, gt, ne, ge, t.
template <typename T>
bool IntegerCondition(u32 index, T a, T b) {
    // All eight answers are computed and one is picked, so `index` must be below 8. T decides the
    // order: 0xFFFFFFFF against 2 is less as s32 and greater as u32, while eq and ne don't care.
    const std::array<bool, 8> results{false, a < b,  a == b, a <= b,
                                      a > b, a != b, a >= b, true};
    return results[index];
}

// Integer compares the dispatcher translates; the others go to the missing
// list (V_CMP_F_I32, V_CMP_T_I32 and most 64-bit CMPX forms).
TEST_F(VectorAlu, IntegerComparesMatchTheIsa) {
    using L = const LaneState&;
    // The position in this array is the only link between a program and its meaning, so the
    // entries have to stay in the index order explained below. The same holds for the 64-bit
    // array.
    const std::array<std::span<const u32>, 32> i32_programs{
        P::VaCmpI320,  P::VaCmpI321,  P::VaCmpI322,  P::VaCmpI323,  P::VaCmpI324,  P::VaCmpI325,
        P::VaCmpI326,  P::VaCmpI327,  P::VaCmpI328,  P::VaCmpI329,  P::VaCmpI3210, P::VaCmpI3211,
        P::VaCmpI3212, P::VaCmpI3213, P::VaCmpI3214, P::VaCmpI3215, P::VaCmpI3216, P::VaCmpI3217,
        P::VaCmpI3218, P::VaCmpI3219, P::VaCmpI3220, P::VaCmpI3221, P::VaCmpI3222, P::VaCmpI3223,
        P::VaCmpI3224, P::VaCmpI3225, P::VaCmpI3226, P::VaCmpI3227, P::VaCmpI3228, P::VaCmpI3229,
        P::VaCmpI3230, P::VaCmpI3231,
    };
    const std::array<std::span<const u32>, 32> i64_programs{
        P::VaCmpI640,  P::VaCmpI641,  P::VaCmpI642,  P::VaCmpI643,  P::VaCmpI644,  P::VaCmpI645,
        P::VaCmpI646,  P::VaCmpI647,  P::VaCmpI648,  P::VaCmpI649,  P::VaCmpI6410, P::VaCmpI6411,
        P::VaCmpI6412, P::VaCmpI6413, P::VaCmpI6414, P::VaCmpI6415, P::VaCmpI6416, P::VaCmpI6417,
        P::VaCmpI6418, P::VaCmpI6419, P::VaCmpI6420, P::VaCmpI6421, P::VaCmpI6422, P::VaCmpI6423,
        P::VaCmpI6424, P::VaCmpI6425, P::VaCmpI6426, P::VaCmpI6427, P::VaCmpI6428, P::VaCmpI6429,
        P::VaCmpI6430, P::VaCmpI6431,
    };
    // Index: type * 16 + cmpx * 8 + condition, as the fixture lists them.
    const auto handled32 = [](u32 i) {
        // The signed 32-bit forms lack conditions 0 and 7, both plain and CMPX: indices 0, 7, 8
        // and 15. The unsigned ones are all there, which makes 28 of 32.
        const u32 cond = i % 8;
        return i >= 16 || (cond != 0 && cond != 7);
    };
    const auto handled64 = [](u32 i) {
        const u32 cond = i % 8;
        const bool cmpx = (i / 8) % 2 == 1;
        if (i < 16) {
            // Signed 64-bit: all eight plain forms, but only eq among the CMPX ones, index 10.
            return !cmpx || cond == 2;
        }
        // Unsigned 64-bit: plain lt, eq, gt and ne (17, 18, 20, 21), and CMPX eq and ne (26, 29).
        // With the nine signed ones this makes 15 of 32. A form that gains a translation has to be
        // added here, or the loop at the end fails.
        return cmpx ? (cond == 2 || cond == 5) : (cond == 1 || cond == 2 || cond == 4 || cond == 5);
    };
    std::vector<CompareCase> cases;
    for (u32 i = 0; i < 32; ++i) {
        // Index 26 is 1 * 16 + 1 * 8 + 2: unsigned, CMPX, eq. The reference lambdas copy these
        // values, because the cases run after the loop, when its variables are gone.
        const u32 cond = i % 8;
        const bool cmpx = (i / 8) % 2 == 1;
        const bool is_signed = i < 16;
        if (handled32(i)) {
            cases.push_back({"32-bit", i32_programs[i],
                             [=](L s) {
                                 return is_signed ? IntegerCondition(cond, static_cast<s32>(s.vgpr[1]),
                                                                     static_cast<s32>(s.vgpr[2]))
                                                  : IntegerCondition(cond, s.vgpr[1], s.vgpr[2]);
                             },
                             false, cmpx});
        }
        if (handled64(i)) {
            cases.push_back({"64-bit", i64_programs[i],
                             [=](L s) {
                                 // The 64-bit forms read v[2:3] and v[4:5] rather than v1 and v2,
                                 // and the signed ones convert only after the words are joined.
                                 const u64 a = Q(s.vgpr[2], s.vgpr[3]);
                                 const u64 b = Q(s.vgpr[4], s.vgpr[5]);
                                 return is_signed ? IntegerCondition(cond, static_cast<s64>(a),
                                                                     static_cast<s64>(b))
                                                  : IntegerCondition(cond, a, b);
                             },
                             false, cmpx});
        }
    }
    // The _e64 forms stand outside the index scheme: programs 32 and 33 name s[4:5] as the
    // destination.
    cases.push_back({"v_cmp_lt_i32_e64 s[4:5]", P::VaCmpI3232,
                     [](L s) { return static_cast<s32>(s.vgpr[1]) < static_cast<s32>(s.vgpr[2]); },
                     true});
    cases.push_back({"v_cmpx_ge_u32_e64 s[4:5]", P::VaCmpI3233,
                     [](L s) { return s.vgpr[1] >= s.vgpr[2]; }, true, true});
    cases.push_back({"v_cmp_gt_u64_e64 s[4:5]", P::VaCmpI6432,
                     [](L s) { return Q(s.vgpr[2], s.vgpr[3]) > Q(s.vgpr[4], s.vgpr[5]); },
                     true});
    RunCompares(
        cases, [&](std::span<const u32> code) { return Execute(code); },
        [&](u32 lane) -> const LaneState& { return eval.Lane(lane); }, before);
    EXPECT_FALSE(info.translation_failed);

    // The rest are reported.
    for (u32 i = 0; i < 32; ++i) {
        // Goes over the same 64 positions and takes those the first loop left out: 4 narrow and 17
        // wide ones.
        for (const bool wide : {false, true}) {
            if (wide ? handled64(i) : handled32(i)) {
                continue;
            }
            SCOPED_TRACE(fmt::format("{} compare {}", wide ? 64 : 32, i));
            // Cleared before each program so that an earlier report can't stand in for this one.
            info.translation_failed = false;
            Execute(wide ? i64_programs[i] : i32_programs[i]);
            EXPECT_TRUE(info.translation_failed);
        }
    }
}

// The 0x3c case has to stay last, since the zero check below reads the mask it leaves in s[4:5].
// v1 holds +0.0 in lane 31 and -0.0 in lane 32, which also puts the two bits in different words of
// the mask.
TEST_F(VectorAlu, ClassMasksByBitGroup) {
    using L = const LaneState&;
    const auto a = [](L s) { return F(s.vgpr[1]); };
    const std::vector<CompareCase> cases{
        {"class 3", P::VaClass1, [&](L s) { return std::isnan(a(s)); }, true},
        // Negative classes: +0.0 is not among them, -0.0 is.
        {"class 0x3c", P::VaClass2,
         [&](L s) { return std::signbit(a(s)) && !std::isnan(a(s)); }, true},
    };
    RunCompares(
        cases, [&](std::span<const u32> code) { return Execute(code); },
        [&](u32 lane) -> const LaneState& { return eval.Lane(lane); }, before);
    // Both zeros are among the rows: +0.0 is not negative, -0.0 is.
    u32 zeros = 0;
    for (u32 lane = 0; lane < 64; ++lane) {
        // Dropping the sign bit finds both zeros.
        if ((before[lane].vgpr[1] & 0x7FFFFFFFu) == 0) {
            const bool negative = Bit(eval.Lane(0).sgpr[4], eval.Lane(0).sgpr[5], lane);
            // Among the zeros a nonzero pattern can only be 0x80000000, so this expects the bit
            // for -0.0 alone.
            EXPECT_EQ(negative, before[lane].vgpr[1] != 0) << "lane " << lane;
            ++zeros;
        }
    }
    // Guards the check itself: with the zeros gone from the rows of v1 the loop would test
    // nothing. The present rows give exactly two.
    EXPECT_GE(zeros, 2u);

    // A mask in a register is left to the class compare of the IR.
    IR::Block* block = NewBlock();
    // Translated but not run; it is the name of the instruction in the dump that counts.
    TranslatorAt(block).EmitVectorAlu(DecodeAll(P::VaClass0)[0]);
    EXPECT_NE(IR::Test::Dump(*block).find("FPCmpClass32"), std::string::npos);

    // This mask ends in a fatal error with its value in the message, unlike missing opcodes, which
    // set translation_failed.
    EXPECT_TRUE(FatalWith([&] { Execute(P::VaClass3); }, "Unsupported float class mask: 0x20"));
}

TEST_F(VectorAlu, ConditionalMoveAndCarries) {
    using L = const LaneState&;
    // Both readers work on the starting state. The short forms take their carry-in from VCC and
    // the _e64 forms from s[6:7]; the two patterns differ, so reading the wrong one shows.
    const auto vcc = [](L s, u32 lane) { return Bit(s.vcc_lo, s.vcc_hi, lane); };
    const auto s67 = [](L s, u32 lane) { return Bit(s.sgpr[6], s.sgpr[7], lane); };
    struct CarryCase {
        std::string_view name;
        std::span<const u32> code;
        // (result, carry out) from the sources and the carry-in.
        std::function<std::pair<u32, bool>(u32, u32, bool)> op;
        // Selects both ends at once: carry-in from s[6:7] and carry-out to s[4:5], or VCC for
        // both.
        bool sdst;
    };
    // The sum is widened for the carry only; the result itself wraps. The carry-in is ignored here
    // and in the next two.
    const auto add = [](u32 a, u32 b, bool) { return std::pair{a + b, u64{a} + b > 0xFFFFFFFFu}; };
    const auto sub = [](u32 a, u32 b, bool) { return std::pair{a - b, b > a}; };
    const auto subrev = [](u32 a, u32 b, bool) { return std::pair{b - a, a > b}; };
    // The carry-in can cause the overflow by itself: 0xFFFFFFFF + 0 + 1 gives the result 0 with a
    // carry.
    const auto addc = [](u32 a, u32 b, bool c) {
        const u64 sum = u64{a} + b + c;
        return std::pair{static_cast<u32>(sum), sum > 0xFFFFFFFFu};
    };
    const auto subb = [](u32 a, u32 b, bool c) {
        // b + c is widened because it may pass 32 bits: with a = 0, b = 0xFFFFFFFF and c = 1 the
        // sum is 0x100000000, which is above a and borrows. In 32 bits it would wrap to 0 and the
        // borrow would be lost.
        return std::pair{a - b - c, u64{b} + c > a};
    };
    const auto subbrev = [](u32 a, u32 b, bool c) {
        return std::pair{b - a - c, u64{a} + c > b};
    };
    const std::vector<CarryCase> cases{
        {"v_add_i32", P::VaCarry2, add, false},       {"v_add_i32_e64", P::VaCarry3, add, true},
        {"v_sub_i32", P::VaCarry4, sub, false},       {"v_sub_i32_e64", P::VaCarry5, sub, true},
        {"v_subrev_i32", P::VaCarry6, subrev, false}, {"v_subrev_i32_e64", P::VaCarry7, subrev, true},
        {"v_addc_u32", P::VaCarry8, addc, false},     {"v_addc_u32_e64", P::VaCarry9, addc, true},
        {"v_subb_u32", P::VaCarry10, subb, false},    {"v_subb_u32_e64", P::VaCarry11, subb, true},
        {"v_subbrev_u32", P::VaCarry12, subbrev, false},
        {"v_subbrev_u32_e64", P::VaCarry13, subbrev, true},
    };
    for (const CarryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Execute(c.code);
        u64 mask = 0;
        for (u32 lane = 0; lane < 64; ++lane) {
            const LaneState& s = before[lane];
            const bool carry_in = c.sdst ? s67(s, lane) : vcc(s, lane);
            const auto [result, carry] = c.op(s.vgpr[1], s.vgpr[2], carry_in);
            EXPECT_EQ(eval.Lane(lane).vgpr[0], result) << "lane " << lane;
            // Inactive lanes put their carry in the mask too, as with the plain compares.
            mask |= u64{carry} << lane;
        }
        const LaneState& out = eval.Lane(0);
        EXPECT_EQ(c.sdst ? Q(out.sgpr[4], out.sgpr[5]) : Q(out.vcc_lo, out.vcc_hi), mask);
        if (c.sdst) {
            // The _e64 forms must leave VCC with its starting pattern.
            EXPECT_EQ(Q(out.vcc_lo, out.vcc_hi), Q(before[0].vcc_lo, before[0].vcc_hi));
        }
    }

    for (const bool sdst : {false, true}) {
        SCOPED_TRACE(sdst ? "v_cndmask_b32_e64" : "v_cndmask_b32");
        // The explicit spans give both arms of the conditional one common type.
        Execute(sdst ? std::span<const u32>{P::VaCarry1} : std::span<const u32>{P::VaCarry0});
        for (u32 lane = 0; lane < 64; ++lane) {
            const LaneState& s = before[lane];
            // A set bit picks the second source, v2, and a clear one v1.
            const bool pick = sdst ? s67(s, lane) : vcc(s, lane);
            EXPECT_EQ(eval.Lane(lane).vgpr[0], pick ? s.vgpr[2] : s.vgpr[1]) << "lane " << lane;
        }
    }

    // V_MAD_U64_U32 puts its carry in the named pair and leaves VCC alone.
    Execute(P::VaCarry14);
    u64 mask = 0;
    for (u32 lane = 0; lane < 64; ++lane) {
        const LaneState& s = before[lane];
        const u64 c = Q(s.vgpr[4], s.vgpr[5]);
        const u64 product = u64{s.vgpr[1]} * s.vgpr[2];
        const u64 sum = product + c;
        EXPECT_EQ(Q(eval.Lane(lane).vgpr[8], eval.Lane(lane).vgpr[9]), sum) << "lane " << lane;
        // Two 32-bit factors can't overflow 64 bits, so only the addition can. A wrapped sum is
        // smaller than either addend: 0xFFFFFFFE00000001 + 0x1FFFFFFFF wraps to 0, below the
        // product, and counts as a carry.
        mask |= u64{sum < product} << lane;
    }
    // Makes sure the rows produce at least one carry; otherwise a mask left at zero would pass the
    // next check.
    EXPECT_NE(mask, 0u);
    EXPECT_EQ(Q(eval.Lane(0).sgpr[4], eval.Lane(0).sgpr[5]), mask);
    EXPECT_EQ(Q(eval.Lane(0).vcc_lo, eval.Lane(0).vcc_hi), Q(before[0].vcc_lo, before[0].vcc_hi));
    EXPECT_FALSE(info.translation_failed);
}

using L = const LaneState&;

f32 A(L s) {
    return F(s.vgpr[1]);
}
f32 Bf(L s) {
    return F(s.vgpr[2]);
}
f32 C(L s) {
    return F(s.vgpr[3]);
}
u64 Fb(f32 value) {
    // Goes through u32, so the bits of a negative float reach u64 without sign extension.
    return std::bit_cast<u32>(value);
}
u64 Db(f64 value) {
    return std::bit_cast<u64>(value);
}
f32 Clamp(f32 value) {
    // The test for NaN makes it clamp to 0 by rule rather than by the way fmax treats it.
    return std::isnan(value) ? 0.0f : std::fmin(std::fmax(value, 0.0f), 1.0f);
}

// Output modifiers apply after the operation, and clamp after the scaling: with v1 = -1.0 and v2 =
// 2.5, -|v1| + v2 is 1.5, doubled 3.0, clamped 1.0. The two accumulate cases take the starting
// pattern of v0 as their addend. Cases built on std::fma expect a single rounding of product and
// sum.
TEST_F(VectorAlu, FloatArithmetic) {
    // The legacy min and max return the second source when either is NaN: (NaN, 2.5) gives 2.5,
    // but (2.5, NaN) gives NaN. fmin and fmax would give 2.5 both times.
    const auto legacy = [](f32 a, f32 b, f32 r) { return std::isnan(a) || std::isnan(b) ? b : r; };
    const std::vector<ResultCase> cases{
        {"v_add_f32", P::VaFloat0, [](L s, u32) { return Fb(A(s) + Bf(s)); }, true},
        {"v_sub_f32", P::VaFloat1, [](L s, u32) { return Fb(A(s) - Bf(s)); }, true},
        {"v_subrev_f32", P::VaFloat2, [](L s, u32) { return Fb(Bf(s) - A(s)); }, true},
        {"v_mul_f32", P::VaFloat3, [](L s, u32) { return Fb(A(s) * Bf(s)); }, true},
        {"v_add_f32_e64 -|v1|, v2 mul:2 clamp", P::VaFloat4,
         [](L s, u32) { return Fb(Clamp((-std::fabs(A(s)) + Bf(s)) * 2.0f)); }, true},
        {"v_min_f32", P::VaFloat5, [](L s, u32) { return Fb(std::fmin(A(s), Bf(s))); }, true},
        {"v_max_f32", P::VaFloat6, [](L s, u32) { return Fb(std::fmax(A(s), Bf(s))); }, true},
        {"v_min_legacy_f32", P::VaFloat7,
         [&](L s, u32) { return Fb(legacy(A(s), Bf(s), std::fmin(A(s), Bf(s)))); }, true},
        {"v_max_legacy_f32", P::VaFloat8,
         [&](L s, u32) { return Fb(legacy(A(s), Bf(s), std::fmax(A(s), Bf(s)))); }, true},
        // A zero source gives +0.0, even against infinity or NaN.
        {"v_mul_legacy_f32", P::VaFloat9,
         [](L s, u32) { return A(s) == 0.0f || Bf(s) == 0.0f ? 0u : Fb(A(s) * Bf(s)); }, true},
        {"v_mac_f32", P::VaFloat10, [](L s, u32) { return Fb(A(s) * Bf(s) + F(s.vgpr[0])); },
         true},
        {"v_mac_legacy_f32", P::VaFloat11,
         [](L s, u32) { return Fb(A(s) * Bf(s) + F(s.vgpr[0])); }, true},
        {"v_mad_f32", P::VaFloat12, [](L s, u32) { return Fb(A(s) * Bf(s) + C(s)); }, true},
        {"v_mad_legacy_f32", P::VaFloat13, [](L s, u32) { return Fb(A(s) * Bf(s) + C(s)); },
         true},
        {"v_madmk_f32", P::VaFloat14, [](L s, u32) { return Fb(A(s) * 3.0f + Bf(s)); }, true},
        {"v_madak_f32", P::VaFloat15, [](L s, u32) { return Fb(std::fma(A(s), Bf(s), 3.0f)); },
         true},
        {"v_fma_f32", P::VaFloat16, [](L s, u32) { return Fb(std::fma(A(s), Bf(s), C(s))); },
         true},
        {"v_min3_f32", P::VaFloat17,
         [](L s, u32) { return Fb(std::fmin(std::fmin(A(s), Bf(s)), C(s))); }, true},
        {"v_max3_f32", P::VaFloat18,
         [](L s, u32) { return Fb(std::fmax(std::fmax(A(s), Bf(s)), C(s))); }, true},
        {"v_med3_f32", P::VaFloat19,
         [](L s, u32) {
             const f32 a = A(s), b = Bf(s), c = C(s);
             // The middle value without sorting: for 3, 1, 2 the pair gives min 1 and max 3, the
             // max limited by c is 2, and the larger of 1 and 2 is 2.
             return Fb(std::fmax(std::fmin(a, b), std::fmin(std::fmax(a, b), c)));
         },
         true},
        {"v_ldexp_f32", P::VaFloat20,
         [](L s, u32) { return Fb(std::ldexp(A(s), static_cast<s32>(s.vgpr[2]))); }, true},
        {"v_mul_f32_e64 v1, -v2 div:2", P::VaFloat21,
         [](L s, u32) { return Fb(A(s) * -Bf(s) * 0.5f); }, true},
    };
    CheckResults(cases);
}

// Sources are v[2:3], v[4:5] and v[6:7], and the result is v[8:9]. The two trailing flags mark
// float and 64-bit. Leaving out the second would compare v0, which still holds its starting
// pattern.
TEST_F(VectorAlu, DoubleArithmetic) {
    const auto a = [](L s) { return D(s.vgpr[2], s.vgpr[3]); };
    const auto b = [](L s) { return D(s.vgpr[4], s.vgpr[5]); };
    const auto c = [](L s) { return D(s.vgpr[6], s.vgpr[7]); };
    const std::vector<ResultCase> cases{
        {"v_add_f64", P::VaDouble0, [&](L s, u32) { return Db(a(s) + b(s)); }, true, true},
        {"v_mul_f64", P::VaDouble1, [&](L s, u32) { return Db(a(s) * b(s)); }, true, true},
        {"v_max_f64", P::VaDouble2, [&](L s, u32) { return Db(std::fmax(a(s), b(s))); }, true,
         true},
        {"v_fma_f64", P::VaDouble3, [&](L s, u32) { return Db(std::fma(a(s), b(s), c(s))); },
         true, true},
        {"v_add_f64 -v, |v|", P::VaDouble4,
         [&](L s, u32) { return Db(-a(s) + std::fabs(b(s))); }, true, true},
    };
    CheckResults(cases);
}

s32 S(u32 value) {
    return static_cast<s32>(value);
}
// The low 24 bits, sign-extended when `is_signed`.
s32 Low24(u32 value, bool is_signed) {
    // Shifting up by 8 drops the top byte and puts bit 23 in the sign position, and the arithmetic
    // shift back copies it down: 0x00FFFFFF becomes -1 when signed and 16777215 when not.
    return is_signed ? S(value << 8) >> 8 : S(value & 0xFFFFFFu);
}
u32 Med3(u32 a, u32 b, u32 c, bool is_signed) {
    // Only the comparison depends on the sign; the values pass through as raw bits. For
    // 0xFFFFFFFF, 2 and 7 the median is 2 when signed, with -1 lowest, and 7 when unsigned.
    const auto less = [&](u32 x, u32 y) { return is_signed ? S(x) < S(y) : x < y; };
    const auto mn = [&](u32 x, u32 y) { return less(x, y) ? x : y; };
    const auto mx = [&](u32 x, u32 y) { return less(x, y) ? y : x; };
    return mx(mn(a, b), mn(mx(a, b), c));
}

// The high-half multiplies are where the sign shows: 0xFFFFFFFF times 2 has the high word 1
// unsigned, but 0xFFFFFFFF when read as -1 times 2. The low halves agree, so both v_mul_lo forms
// share one reference.
TEST_F(VectorAlu, IntegerArithmetic) {
    const auto a = [](L s) { return s.vgpr[1]; };
    const auto b = [](L s) { return s.vgpr[2]; };
    const auto c = [](L s) { return s.vgpr[3]; };
    const std::vector<ResultCase> cases{
        {"v_min_i32", P::VaInt0, [&](L s, u32) { return u32(std::min(S(a(s)), S(b(s)))); }},
        {"v_max_i32", P::VaInt1, [&](L s, u32) { return u32(std::max(S(a(s)), S(b(s)))); }},
        {"v_min_u32", P::VaInt2, [&](L s, u32) { return std::min(a(s), b(s)); }},
        {"v_max_u32", P::VaInt3, [&](L s, u32) { return std::max(a(s), b(s)); }},
        {"v_min3_i32", P::VaInt4,
         [&](L s, u32) { return u32(std::min({S(a(s)), S(b(s)), S(c(s))})); }},
        {"v_max3_i32", P::VaInt5,
         [&](L s, u32) { return u32(std::max({S(a(s)), S(b(s)), S(c(s))})); }},
        {"v_med3_i32", P::VaInt6, [&](L s, u32) { return Med3(a(s), b(s), c(s), true); }},
        {"v_min3_u32", P::VaInt7, [&](L s, u32) { return std::min({a(s), b(s), c(s)}); }},
        {"v_max3_u32", P::VaInt8, [&](L s, u32) { return std::max({a(s), b(s), c(s)}); }},
        {"v_med3_u32", P::VaInt9, [&](L s, u32) { return Med3(a(s), b(s), c(s), false); }},
        {"v_mul_lo_u32", P::VaInt10, [&](L s, u32) { return a(s) * b(s); }},
        {"v_mul_lo_i32", P::VaInt11, [&](L s, u32) { return a(s) * b(s); }},
        {"v_mul_hi_u32", P::VaInt12, [&](L s, u32) { return (u64{a(s)} * b(s)) >> 32; }},
        {"v_mul_hi_i32", P::VaInt13,
         [&](L s, u32) { return u32(u64(s64{S(a(s))} * S(b(s))) >> 32); }},
        {"v_mul_i32_i24", P::VaInt14,
         [&](L s, u32) { return u32(Low24(a(s), true) * Low24(b(s), true)); }},
        {"v_mul_u32_u24", P::VaInt15,
         [&](L s, u32) { return u32(Low24(a(s), false)) * u32(Low24(b(s), false)); }},
        {"v_mad_i32_i24", P::VaInt16,
         [&](L s, u32) { return u32(Low24(a(s), true) * Low24(b(s), true)) + c(s); }},
        {"v_mad_u32_u24", P::VaInt17,
         [&](L s, u32) { return u32(Low24(a(s), false)) * u32(Low24(b(s), false)) + c(s); }},
        {"v_sad_u32", P::VaInt18,
         [&](L s, u32) { return (a(s) > b(s) ? a(s) - b(s) : b(s) - a(s)) + c(s); }},
        {"v_sad_u32 0", P::VaInt19, [&](L s, u32) { return b(s) + c(s); }},
        {"v_bcnt_u32_b32", P::VaInt20,
         [&](L s, u32) { return static_cast<u32>(std::popcount(a(s))) + b(s); }},
    };
    CheckResults(cases);

    // V_SAD_U32 with 0 skips the difference.
    IR::Block* block = NewBlock();
    // Only the dump is checked here. The result table above already covers the value v2 + v3.
    TranslatorAt(block).EmitVectorAlu(DecodeAll(P::VaInt19)[0]);
    const std::string dump = IR::Test::Dump(*block);
    EXPECT_EQ(dump.find("Max"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Min"), std::string::npos) << dump;

    // The evaluator has no masked bit count: the two halves are told apart
    // by the flag of the IR instruction.
    for (const bool high : {false, true}) {
        IR::Block* mbcnt = NewBlock();
        TranslatorAt(mbcnt).EmitVectorAlu(DecodeAll(high ? std::span<const u32>{P::VaInt22}
                                                          : std::span<const u32>{P::VaInt21})[0]);
        // Without this a block that lacks the instruction would pass, because the loop would have
        // nothing to compare.
        bool found = false;
        for (const IR::Inst& inst : *mbcnt) {
            if (inst.GetOpcode() == IR::Opcode::MaskedBitCount32) {
                EXPECT_EQ(inst.Arg(2).U1(), high);
                found = true;
            }
        }
        EXPECT_TRUE(found);
    }
}

// The `rev` shifts take the amount from v1 and the value from v2, the others the reverse.
TEST_F(VectorAlu, BitOperations) {
    const auto a = [](L s) { return s.vgpr[1]; };
    const auto b = [](L s) { return s.vgpr[2]; };
    const auto c = [](L s) { return s.vgpr[3]; };
    const auto a64 = [](L s) { return Q(s.vgpr[2], s.vgpr[3]); };
    const auto bfe = [](u32 base, u32 offset, u32 width, bool is_signed) -> u32 {
        // Offset and width keep their low five bits, so a width of 32 in a register becomes 0 and
        // gives 0.
        offset &= 31;
        width &= 31;
        // Has to come before the sign test below, whose width - 1 would wrap around and make the
        // shift count invalid.
        if (width == 0) {
            return 0;
        }
        const u32 field = static_cast<u32>((u64{base} >> offset) & ((u64{1} << width) - 1));
        // The top bit of the field is its sign. For 0xDEADBEEF with offset 8 and width 16 the
        // field is 0xADBE, bit 15 is set, and the result is 0xFFFFADBE; 0x12345678 gives 0x3456
        // and stays positive.
        if (is_signed && (field >> (width - 1)) & 1) {
            return field | ~static_cast<u32>((u64{1} << width) - 1);
        }
        return field;
    };
    const auto align = [](u32 hi, u32 lo, u32 shift) {
        // Shifts the 64-bit pair right and keeps the low word: 0x12345678 and 0xDEADBEEF by 8 give
        // 0x78DEADBE. A shift of 0 returns the low source unchanged.
        return static_cast<u32>((u64{hi} << 32 | lo) >> (shift & 31));
    };
    // Zero has no set bit and gives all ones, where countl_zero would give 32. The signed variant
    // below complements negative inputs first, so 0xFFFFFFFF, with no bit unlike its sign, ends
    // here as well.
    const auto ffbh = [](u32 v) { return v == 0 ? 0xFFFFFFFFu : u32(std::countl_zero(v)); };
    // The references mask each amount to 31 or 63, both to follow the instructions and because C++
    // leaves larger shifts undefined. The rows include such amounts: 0x20 shifts a word by 0 and
    // 0x21 by 1.
    const std::vector<ResultCase> cases{
        {"v_and_b32", P::VaBits0, [&](L s, u32) { return a(s) & b(s); }},
        {"v_or_b32", P::VaBits1, [&](L s, u32) { return a(s) | b(s); }},
        {"v_xor_b32", P::VaBits2, [&](L s, u32) { return a(s) ^ b(s); }},
        {"v_not_b32", P::VaBits3, [&](L s, u32) { return ~a(s); }},
        {"v_bfrev_b32", P::VaBits4,
         [&](L s, u32) {
             u32 r = 0;
             for (u32 i = 0; i < 32; ++i) {
                 // Bit i moves to bit 31 - i, so 0x00000001 becomes 0x80000000.
                 r |= ((a(s) >> i) & 1) << (31 - i);
             }
             return r;
         }},
        {"v_lshl_b32", P::VaBits5, [&](L s, u32) { return a(s) << (b(s) & 31); }},
        {"v_lshr_b32", P::VaBits6, [&](L s, u32) { return a(s) >> (b(s) & 31); }},
        {"v_ashr_i32", P::VaBits7, [&](L s, u32) { return u32(S(a(s)) >> (b(s) & 31)); }},
        {"v_lshlrev_b32", P::VaBits8, [&](L s, u32) { return b(s) << (a(s) & 31); }},
        {"v_lshrrev_b32", P::VaBits9, [&](L s, u32) { return b(s) >> (a(s) & 31); }},
        {"v_ashrrev_i32", P::VaBits10, [&](L s, u32) { return u32(S(b(s)) >> (a(s) & 31)); }},
        // Amounts 0, 63 and 64 are among the rows of v1.
        {"v_lshl_b64", P::VaBits11, [&](L s, u32) { return a64(s) << (a(s) & 63); }, false,
         true},
        {"v_lshr_b64", P::VaBits12, [&](L s, u32) { return a64(s) >> (a(s) & 63); }, false,
         true},
        {"v_ashr_i64", P::VaBits13,
         [&](L s, u32) { return u64(static_cast<s64>(a64(s)) >> (a(s) & 63)); }, false, true},
        {"v_bfm_b32", P::VaBits14,
         [&](L s, u32) { return ((1u << (a(s) & 31)) - 1) << (b(s) & 31); }},
        {"v_bfe_u32", P::VaBits15, [&](L s, u32) { return bfe(a(s), b(s), c(s), false); }},
        {"v_bfe_i32 v1, 8, 16", P::VaBits16, [&](L s, u32) { return bfe(a(s), 8, 16, true); }},
        // An immediate count of 32 is the whole word.
        {"v_bfe_u32 v1, 0, 32", P::VaBits17, [&](L s, u32) { return a(s); }},
        {"v_bfi_b32", P::VaBits18, [&](L s, u32) { return (a(s) & b(s)) | (~a(s) & c(s)); }},
        {"v_alignbit_b32", P::VaBits19, [&](L s, u32) { return align(a(s), b(s), c(s)); }},
        {"v_alignbit_b32 by 0", P::VaBits20, [&](L s, u32) { return b(s); }},
        {"v_alignbyte_b32", P::VaBits21,
         [&](L s, u32) { return align(a(s), b(s), (c(s) & 3) * 8); }},
        {"v_ffbl_b32", P::VaBits22,
         [&](L s, u32) { return a(s) == 0 ? 0xFFFFFFFFu : u32(std::countr_zero(a(s))); }},
        {"v_ffbh_u32", P::VaBits23, [&](L s, u32) { return ffbh(a(s)); }},
        {"v_ffbh_i32", P::VaBits24,
         [&](L s, u32) { return ffbh(S(a(s)) < 0 ? ~a(s) : a(s)); }},
    };
    CheckResults(cases);
}

// The v_cvt_off cases use fixed inputs, so their references are constants: 8 is the nibble -8, or
// -0.5; 7 is 7/16, or 0.4375; 0x1f keeps 0xF, which is -1, or -0.0625.
TEST_F(VectorAlu, Conversions) {
    const auto a = [](L s) { return s.vgpr[1]; };
    const auto a64 = [](L s) { return D(s.vgpr[2], s.vgpr[3]); };
    const auto ubyte = [&](u32 n) {
        // Copies `n`, which ends when the outer lambda returns. Byte 1 of 0xDEADBEEF is 0xBE, so
        // the result is 190.0.
        return [=](L s, u32) { return Fb(static_cast<f32>((a(s) >> (8 * n)) & 0xFF)); };
    };
    const std::vector<ResultCase> cases{
        {"v_cvt_f32_i32", P::VaConvert0, [&](L s, u32) { return Fb(static_cast<f32>(S(a(s)))); },
         true},
        {"v_cvt_f32_u32", P::VaConvert1, [&](L s, u32) { return Fb(static_cast<f32>(a(s))); },
         true},
        {"v_cvt_f64_i32", P::VaConvert2, [&](L s, u32) { return Db(static_cast<f64>(S(a(s)))); },
         true, true},
        {"v_cvt_f64_u32", P::VaConvert3, [&](L s, u32) { return Db(static_cast<f64>(a(s))); },
         true, true},
        {"v_cvt_f64_f32", P::VaConvert4, [&](L s, u32) { return Db(static_cast<f64>(A(s))); },
         true, true},
        {"v_cvt_f32_f64", P::VaConvert5, [&](L s, u32) { return Fb(static_cast<f32>(a64(s))); },
         true},
        {"v_cvt_f32_ubyte0", P::VaConvert7, ubyte(0), true},
        {"v_cvt_f32_ubyte1", P::VaConvert8, ubyte(1), true},
        {"v_cvt_f32_ubyte2", P::VaConvert9, ubyte(2), true},
        {"v_cvt_f32_ubyte3", P::VaConvert10, ubyte(3), true},
        // Only the low four bits count, as a signed nibble over 16.
        {"v_cvt_off_f32_i4 8", P::VaConvert11, [](L, u32) { return Fb(-0.5f); }, true},
        {"v_cvt_off_f32_i4 7", P::VaConvert12, [](L, u32) { return Fb(0.4375f); }, true},
        {"v_cvt_off_f32_i4 0x1f", P::VaConvert13, [](L, u32) { return Fb(-0.0625f); }, true},
        {"v_cvt_pk_u16_u32", P::VaConvert18,
         [&](L s, u32) { return (a(s) & 0xFFFFu) | s.vgpr[2] << 16; }},
    };
    CheckResults(cases);
    // Run after the table because it is expected to end in an assertion.
    EXPECT_TRUE(FatalWith([&] { Execute(P::VaConvert14); }, "Assertion Failed!"));

    // Halves on both paths of the device profile.
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "float16" : "no float16");
        // Has to be set before CheckResults, which translates the programs anew. Both settings
        // must give the same values. The flag stays on for the rest of this test.
        profile.support_float16 = native;
        const std::vector<ResultCase> halves{
            {"v_cvt_f16_f32", P::VaConvert15,
             [&](L s, u32) { return u32{IR::Test::F32ToF16(A(s))}; }},
            {"v_cvt_f32_f16", P::VaConvert16,
             [&](L s, u32) { return Fb(IR::Test::F16ToF32(static_cast<u16>(a(s)))); }, true},
        };
        CheckResults(halves);
    }

    // V_CVT_PK_U8_F32 with byte index 5 writes byte 1 and keeps the others.
    Execute(P::VaConvert20);
    for (u32 lane = 0; lane < 64; ++lane) {
        const LaneState& s = before[lane];
        const u32 got = eval.Lane(lane).vgpr[0];
        // Compares everything but byte 1 with v3, the word the converted byte is inserted into.
        // Only the low two bits of the index count, so 5 selects byte 1.
        EXPECT_EQ(got & ~0xFF00u, s.vgpr[3] & ~0xFF00u) << "lane " << lane;
        const f32 value = A(s);
        // The value is checked just where no rounding or saturation comes in: whole numbers from 0
        // to 255. The rows that pass are the two zeros, 1.0 and 100.0; NaN fails the first
        // comparison.
        if (value >= 0.0f && value <= 255.0f && value == std::floor(value)) {
            EXPECT_EQ((got >> 8) & 0xFF, static_cast<u32>(value)) << "lane " << lane;
        }
    }
}

TEST_F(VectorAlu, SingleSourceFloatOperations) {
    const auto a64 = [](L s) { return D(s.vgpr[2], s.vgpr[3]); };
    const auto rcp_legacy = [](L s, u32) {
        const f32 r = 1.0f / A(s);
        // Any infinite reciprocal turns into a zero of the same sign. That covers more than zero
        // inputs: 1 / 0x00000001, the smallest denormal, overflows a float and so gives +0.0 too.
        return Fb(std::isinf(r) ? std::copysign(0.0f, r) : r);
    };
    // The ulps are small allowances for functions whose last bits may differ. The rounding
    // operations and the legacy reciprocal have none and must match exactly. nearbyint in the
    // default mode rounds ties to even, so 2.5 gives 2.0.
    const std::vector<ResultCase> cases{
        {"v_floor_f32", P::VaUnary0, [](L s, u32) { return Fb(std::floor(A(s))); }, true},
        {"v_trunc_f32", P::VaUnary2, [](L s, u32) { return Fb(std::trunc(A(s))); }, true},
        {"v_ceil_f32", P::VaUnary3, [](L s, u32) { return Fb(std::ceil(A(s))); }, true},
        {"v_rndne_f32", P::VaUnary4, [](L s, u32) { return Fb(std::nearbyint(A(s))); }, true},
        {"v_exp_f32", P::VaUnary5, [](L s, u32) { return Fb(std::exp2(A(s))); }, true, false, 2},
        {"v_log_f32", P::VaUnary6, [](L s, u32) { return Fb(std::log2(A(s))); }, true, false, 2},
        {"v_rcp_f32", P::VaUnary7, [](L s, u32) { return Fb(1.0f / A(s)); }, true, false, 1},
        {"v_rsq_f32", P::VaUnary8, [](L s, u32) { return Fb(1.0f / std::sqrt(A(s))); }, true,
         false, 2},
        {"v_sqrt_f32", P::VaUnary9, [](L s, u32) { return Fb(std::sqrt(A(s))); }, true, false,
         1},
        {"v_floor_f64", P::VaUnary12, [&](L s, u32) { return Db(std::floor(a64(s))); }, true,
         true},
        {"v_rcp_f64", P::VaUnary13, [&](L s, u32) { return Db(1.0 / a64(s)); }, true, true},
        // +-0.0 give zeros of their sign, not infinities.
        {"v_rcp_legacy_f32", P::VaUnary16, rcp_legacy, true},
        {"v_log_clamp_f32", P::VaUnary17, [](L s, u32) { return Fb(std::log2(A(s))); }, true,
         false, 2},
        {"v_rcp_iflag_f32", P::VaUnary18, [](L s, u32) { return Fb(1.0f / A(s)); }, true, false,
         1},
        {"v_rsq_legacy_f32", P::VaUnary19, [](L s, u32) { return Fb(1.0f / std::sqrt(A(s))); },
         true, false, 2},
    };
    CheckResults(cases);
}

// The major axis as the cube instructions pick it: z, then y, then x win ties.
u32 MajorAxis(f32 x, f32 y, f32 z) {
    // The `>=` comparisons settle ties: (1, 1, 1) gives z and (1, 1, 0) gives y. A comparison with
    // NaN is false, so a NaN in x or y ends at axis 0, while a NaN in z leaves the choice to y and
    // x.
    if (std::fabs(z) >= std::fabs(x) && std::fabs(z) >= std::fabs(y)) {
        return 2;
    }
    return std::fabs(y) >= std::fabs(x) ? 1 : 0;
}

TEST_F(VectorAlu, CubeMapCoordinates) {
    // The named directions in lanes 0-2, rows elsewhere.
    const std::array<std::array<f32, 3>, 3> directions{{{0, 0, -1}, {1, 1, 0}, {1, 1, 1}}};
    // Replaces v1 to v3 in lanes 0 to 2 only. The hook stays set, so the later Execute calls in
    // this test start from the same directions.
    adjust = [&](u32 lane, LaneState& s) {
        if (lane < directions.size()) {
            for (u32 i = 0; i < 3; ++i) {
                s.vgpr[1 + i] = std::bit_cast<u32>(directions[lane][i]);
            }
        }
    };
    const auto id = [](L s, u32) {
        const f32 x = A(s), y = Bf(s), z = C(s);
        // One candidate face per axis, even for the positive and odd for the negative side. The
        // test is `< 0`, so -0.0 counts as positive.
        const std::array<f32, 3> faces{x < 0 ? 1.0f : 0.0f, y < 0 ? 3.0f : 2.0f,
                                       z < 0 ? 5.0f : 4.0f};
        return Fb(faces[MajorAxis(x, y, z)]);
    };
    const std::vector<ResultCase> cases{
        {"v_cubeid_f32", P::VaCube0, id, true},
        {"v_cubesc_f32", P::VaCube1,
         [](L s, u32) {
             const f32 x = A(s), y = Bf(s), z = C(s);
             // All three candidates are computed and the major axis selects one; the references
             // for the other coordinates work the same way. For (0, 0, -1) the axis is z and z is
             // negative, so the result is -x.
             const std::array<f32, 3> r{x < 0 ? z : -z, x, z < 0 ? -x : x};
             return Fb(r[MajorAxis(x, y, z)]);
         },
         true},
        {"v_cubetc_f32", P::VaCube2,
         [](L s, u32) {
             const f32 x = A(s), y = Bf(s), z = C(s);
             const std::array<f32, 3> r{-y, y < 0 ? -z : z, -y};
             return Fb(r[MajorAxis(x, y, z)]);
         },
         true},
        {"v_cubema_f32", P::VaCube3,
         [](L s, u32) {
             const f32 x = A(s), y = Bf(s), z = C(s);
             const std::array<f32, 3> r{2 * x, 2 * y, 2 * z};
             return Fb(r[MajorAxis(x, y, z)]);
         },
         true},
    };
    CheckResults(cases);
    // Relies on the cubema case being last in the table, as CheckResults leaves its lanes in
    // `eval`.
    EXPECT_EQ(eval.Lane(0).vgpr[0], std::bit_cast<u32>(-2.0f)); // cubema of (0, 0, -1)
    Execute(P::VaCube0);
    // The three directions cover a plain negative axis (5), a tie of x and y that y wins (2), and
    // a three-way tie that z wins (4).
    EXPECT_EQ(F(eval.Lane(0).vgpr[0]), 5.0f);
    EXPECT_EQ(F(eval.Lane(1).vgpr[0]), 2.0f);
    EXPECT_EQ(F(eval.Lane(2).vgpr[0]), 4.0f);

    // With the native face index the IR asks for it directly (the evaluator
    // has no such instruction).
    profile.supports_amd_gcn_shader = true;
    IR::Block* block = NewBlock();
    TranslatorAt(block).EmitVectorAlu(DecodeAll(P::VaCube0)[0]);
    const std::string dump = IR::Test::Dump(*block);
    EXPECT_NE(dump.find("CubeFaceIndex"), std::string::npos) << dump;
    // No select may remain: the face has to come from the single instruction, not from comparing
    // axes.
    EXPECT_EQ(dump.find("Select"), std::string::npos) << dump;
}

TEST_F(VectorAlu, LaneRelativeMoves) {
    runtime_info.num_allocated_vgprs = 8;
    // M0 walks 0..9 over the lanes: 6 and above point past v7.
    adjust = [](u32 lane, LaneState& s) {
        s.m0 = lane % 10;
        // A different v0 in each lane makes the out-of-range fallback visible: lane 6 has M0 = 6,
        // v2 + 6 is past v7, and the result is v0 = 0xA6.
        s.vgpr[0] = 0xA0u + lane;
    };
    Execute(P::VaMovrel0); // v_movrels_b32 v0, v2
    for (u32 lane = 0; lane < 64; ++lane) {
        const LaneState& s = before[lane];
        // In range means 2 + M0 below 8, so M0 from 0 to 5 reads v2 to v7.
        const u32 expected = s.m0 + 2 < 8 ? s.vgpr[2 + s.m0] : s.vgpr[0];
        EXPECT_EQ(eval.Lane(lane).vgpr[0], expected) << "lane " << lane;
    }
    Execute(P::VaMovrel1); // v_movreld_b32 v2, v1
    for (u32 lane = 0; lane < 64; ++lane) {
        const LaneState& s = before[lane];
        // Goes on to v8 and v9 to show that a destination past the allocated registers writes
        // nothing: M0 = 6 would hit v8, which must keep its pattern.
        for (u32 reg = 0; reg < 10; ++reg) {
            // The lower bound comes first because reg - 2 is unsigned and wraps for v0 and v1.
            const bool target = reg >= 2 && reg < 8 && reg - 2 == s.m0;
            EXPECT_EQ(eval.Lane(lane).vgpr[reg], target ? s.vgpr[1] : s.vgpr[reg])
                << "lane " << lane << " v" << reg;
        }
    }
    Execute(P::VaMovrel2); // v_movrelsd_b32 v1, v2
    for (u32 lane = 0; lane < 64; ++lane) {
        const LaneState& s = before[lane];
        // Source and destination both move by M0 but from different bases, so they leave the range
        // at different points. In lane 6, M0 = 6 puts the source at v8, which falls back to v0,
        // while the destination is v7, still in range, and receives 0xA6.
        const u32 value = s.m0 + 2 < 8 ? s.vgpr[2 + s.m0] : s.vgpr[0];
        for (u32 reg = 1; reg < 8; ++reg) {
            const bool target = reg - 1 == s.m0;
            EXPECT_EQ(eval.Lane(lane).vgpr[reg], target ? value : s.vgpr[reg])
                << "lane " << lane << " v" << reg;
        }
    }

    // Every VGPR from the base on is rewritten, each with a select.
    IR::Block* block = NewBlock();
    TranslatorAt(block).EmitVectorAlu(DecodeAll(P::VaMovrel1)[0]);
    u32 writes = 0;
    for (const IR::Inst& inst : *block) {
        writes += inst.GetOpcode() == IR::Opcode::SetVectorRegister ? 1 : 0;
    }
    // The base is v2 and the count 8, so v2 to v7 are written: 8 - 2 = 6.
    EXPECT_EQ(writes, 6u);

    // A base not below the count reads v0 with no selects.
    runtime_info.num_allocated_vgprs = 2;
    IR::Block* past = NewBlock();
    TranslatorAt(past).EmitVectorAlu(DecodeAll(P::VaMovrel0)[0]);
    EXPECT_EQ(IR::Test::Dump(*past).find("Select"), std::string::npos);
}

// These programs belong here as long as their opcodes have no translation. One that gains it
// should move to a result table.
TEST_F(VectorAlu, MissingOpcodesFailTheShader) {
    const std::array<std::span<const u32>, 18> programs{
        P::VaMissing0,  P::VaMissing1,  P::VaMissing2,  P::VaMissing3,  P::VaMissing4,
        P::VaMissing5,  P::VaMissing6,  P::VaMissing7,  P::VaMissing8,  P::VaMissing9,
        P::VaMissing10, P::VaMissing11, P::VaMissing12, P::VaMissing13, P::VaMissing14,
        P::VaMissing15, P::VaMissing16, P::VaMissing17,
    };
    ExpectMissing(programs, &Translator::EmitVectorAlu);
}

} // namespace
} // namespace Shader::Gcn::Test

namespace Shader::Gcn::Test {
namespace {

// The ISA's float-to-integer conversions: NaN gives 0, out-of-range values
// saturate, the rest truncate.
u32 ToI32(f64 value) {
    // Has to come first: clamp passes NaN through, and converting that to an integer is undefined
    // in C++.
    if (std::isnan(value)) {
        return 0;
    }
    // A double holds both limits exactly, which a float can't do for 2147483647, and widening a
    // float source loses nothing. -3.75 truncates to -3, or 0xFFFFFFFD, and +inf gives 0x7FFFFFFF.
    return static_cast<u32>(static_cast<s32>(std::clamp(std::trunc(value), -2147483648.0,
                                                        2147483647.0)));
}
u32 ToU32(f64 value) {
    if (std::isnan(value)) {
        return 0;
    }
    // Negative values end at 0: -3.75 truncates to -3 and is then raised to the lower limit.
    return static_cast<u32>(std::clamp(std::trunc(value), 0.0, 4294967295.0));
}

// The v_cvt_rpi case adds 0.5 in single precision and takes the floor, so ties go up: 2.5 gives 3
// and -3.75 gives -4. The truncation in ToI32 then has no effect.
TEST_F(VectorAlu, FloatToIntegerConversions) {
    const auto a64 = [](L s) { return D(s.vgpr[2], s.vgpr[3]); };
    const std::vector<ResultCase> cases{
        {"v_cvt_i32_f32", P::VaConvertInt0, [](L s, u32) { return ToI32(A(s)); }},
        {"v_cvt_u32_f32", P::VaConvertInt1, [](L s, u32) { return ToU32(A(s)); }},
        {"v_cvt_i32_f64", P::VaConvertInt2, [&](L s, u32) { return ToI32(a64(s)); }},
        {"v_cvt_rpi_i32_f32", P::VaConvertInt3,
         [](L s, u32) { return ToI32(std::floor(static_cast<f64>(A(s) + 0.5f))); }},
    };
    CheckResults(cases);
}

f32 Lo16(u32 value) {
    // The cast keeps the low 16 bits. Every half is exactly representable as a single, so the
    // operations on these values start from exact inputs.
    return IR::Test::F16ToF32(static_cast<u16>(value));
}
f32 Hi16(u32 value) {
    return IR::Test::F16ToF32(static_cast<u16>(value >> 16));
}
u32 Half(f32 value) {
    // Rounding back to a half happens here, once, after the operation in single precision.
    return IR::Test::F32ToF16(value);
}
// `half` in the low (or high) 16 bits of `into`, the other half kept.
u32 Merge(u32 into, u32 half, bool high) {
    // With v0 at 0xA5A5A5A5, the half 0x3C00 gives 0xA5A53C00 in the low place and 0x3C00A5A5 in
    // the high one. Bits of `half` above 16 are dropped in both, which the left shifts below rely
    // on.
    return high ? (into & 0xFFFFu) | half << 16 : (into & 0xFFFF0000u) | (half & 0xFFFFu);
}

// Each case writes one half of v0 and keeps the other. The comparison covers the whole word, so a
// write that clears the other half fails.
TEST_F(VectorAlu, SixteenBitHalves) {
    using Op = std::function<f32(f32, f32)>;
    const auto binary = [](const Op& op) {
        // Copies `op`, as the reference to the outer parameter would be dead by the time the case
        // runs.
        return [=](L s, u32) {
            return Merge(s.vgpr[0], Half(op(Lo16(s.vgpr[1]), Lo16(s.vgpr[2]))), false);
        };
    };
    const auto b16 = [](L s) { return s.vgpr[2] & 0xFFFFu; };
    // A 16-bit shift uses the low four bits of the amount, so 0x1F shifts by 15 and 0x20 by 0.
    const auto n = [](L s) { return s.vgpr[1] & 15u; };
    const std::vector<ResultCase> cases{
        {"v_add_f16", P::VaHalf0, binary(std::plus<f32>{})},
        {"v_sub_f16", P::VaHalf1, binary(std::minus<f32>{})},
        {"v_mul_f16", P::VaHalf2, binary(std::multiplies<f32>{})},
        {"v_max_f16", P::VaHalf3, binary([](f32 x, f32 y) { return std::fmax(x, y); })},
        {"v_min_f16", P::VaHalf4, binary([](f32 x, f32 y) { return std::fmin(x, y); })},
        // The high half of v1 in, the high half of v0 out.
        {"v_add_f16 v0.h, v1.h, v2", P::VaHalf5,
         [](L s, u32) {
             return Merge(s.vgpr[0], Half(Hi16(s.vgpr[1]) + Lo16(s.vgpr[2])), true);
         }},
        {"v_lshlrev_b16", P::VaHalf6,
         [&](L s, u32) { return Merge(s.vgpr[0], b16(s) << n(s), false); }},
        {"v_lshrrev_b16", P::VaHalf7,
         [&](L s, u32) { return Merge(s.vgpr[0], b16(s) >> n(s), false); }},
        {"v_ashrrev_i16 v0, v1, v2.h", P::VaHalf8,
         [&](L s, u32) {
             // Converted to s16 first, so the sign fills in from the left: 0xDEAD shifted by 4
             // gives 0xFDEA.
             const s32 value = static_cast<s16>(s.vgpr[2] >> 16);
             return Merge(s.vgpr[0], static_cast<u32>(value >> n(s)), false);
         }},
    };
    // Takes a copy because the table is const and the flags have to be set.
    for (ResultCase c : cases) {
        c.is_half = true;
        // Only min and max may return either zero; the additions and the multiply must get the
        // sign of zero right. Matching is by the full name, so renaming a case changes how it is
        // checked.
        c.any_zero_sign = c.name == "v_max_f16" || c.name == "v_min_f16";
        CheckResults({&c, 1});
    }
}

// Each half of a packed result from the matching halves of the sources.
template <typename Op>
auto PackedFloat(Op op) {
    return [=](L s, u32) {
        // `op` takes three values throughout; the two-source operations just ignore the last.
        const u32 lo = Half(op(Lo16(s.vgpr[1]), Lo16(s.vgpr[2]), Lo16(s.vgpr[3])));
        const u32 hi = Half(op(Hi16(s.vgpr[1]), Hi16(s.vgpr[2]), Hi16(s.vgpr[3])));
        return u64{lo | hi << 16};
    };
}
// Passes zero-extended halves and cuts each result to 16 bits before placing it, so a carry out of
// the low half never reaches the high one: 0xFFFF + 1 leaves 0x0000 there. Operations that depend
// on the sign have to convert with S16 themselves.
template <typename Op>
auto PackedInt(Op op) {
    return [=](L s, u32) {
        u32 result = 0;
        for (const u32 shift : {0u, 16u}) {
            const u32 a = (s.vgpr[1] >> shift) & 0xFFFFu, b = (s.vgpr[2] >> shift) & 0xFFFFu;
            const u32 c = (s.vgpr[3] >> shift) & 0xFFFFu;
            result |= (static_cast<u32>(op(a, b, c)) & 0xFFFFu) << shift;
        }
        return u64{result};
    };
}
s32 S16(u32 half) {
    // Reads bit 15 as the sign: 0x8000 becomes -32768.
    return static_cast<s16>(half);
}

TEST_F(VectorAlu, PackedHalves) {
    // Clamps a float to 0 to 1, with NaN going to 0 as in Clamp above.
    const auto sat = [](f32 x) { return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f); };
    // Without clamp the signed and unsigned additions give the same bits. The clamp cases tell
    // them apart by their limits: 0xFFFF + 2 stays at 0xFFFF unsigned, and 32767 - (-1) stops at
    // 32767 signed.
    std::vector<ResultCase> cases{
        {"v_pk_add_f16", P::VaPacked0, PackedFloat([](f32 a, f32 b, f32) { return a + b; })},
        {"v_pk_mul_f16", P::VaPacked1, PackedFloat([](f32 a, f32 b, f32) { return a * b; })},
        {"v_pk_min_f16", P::VaPacked2,
         PackedFloat([](f32 a, f32 b, f32) { return std::fmin(a, b); })},
        {"v_pk_max_f16", P::VaPacked3,
         PackedFloat([](f32 a, f32 b, f32) { return std::fmax(a, b); })},
        {"v_pk_fma_f16", P::VaPacked4,
         PackedFloat([](f32 a, f32 b, f32 c) { return std::fma(a, b, c); })},
        {"v_pk_add_u16", P::VaPacked5, PackedInt([](u32 a, u32 b, u32) { return a + b; })},
        {"v_pk_sub_u16", P::VaPacked6, PackedInt([](u32 a, u32 b, u32) { return a - b; })},
        {"v_pk_mul_lo_u16", P::VaPacked7, PackedInt([](u32 a, u32 b, u32) { return a * b; })},
        {"v_pk_add_i16", P::VaPacked8,
         PackedInt([](u32 a, u32 b, u32) { return S16(a) + S16(b); })},
        {"v_pk_sub_i16", P::VaPacked9,
         PackedInt([](u32 a, u32 b, u32) { return S16(a) - S16(b); })},
        {"v_pk_max_u16", P::VaPacked10,
         PackedInt([](u32 a, u32 b, u32) { return std::max(a, b); })},
        {"v_pk_min_u16", P::VaPacked11,
         PackedInt([](u32 a, u32 b, u32) { return std::min(a, b); })},
        {"v_pk_mad_u16", P::VaPacked12, PackedInt([](u32 a, u32 b, u32 c) { return a * b + c; })},
        {"v_pk_lshlrev_b16", P::VaPacked13,
         PackedInt([](u32 a, u32 b, u32) { return b << (a & 15); })},
        {"v_pk_lshrrev_b16", P::VaPacked14,
         PackedInt([](u32 a, u32 b, u32) { return b >> (a & 15); })},
        // op_sel:[1,0] op_sel_hi:[0,1] neg_hi:[0,1] clamp: v1's halves swap, v2's
        // high half is negated, both results saturate.
        {"v_pk_add_f16 swizzled, clamped", P::VaPacked15,
         [=](L s, u32) {
             // The low result takes the high half of v1 and the low half of v2. The next line
             // takes the two others and subtracts, which is the negation of v2's high half.
             const u32 lo = Half(sat(Hi16(s.vgpr[1]) + Lo16(s.vgpr[2])));
             const u32 hi = Half(sat(Lo16(s.vgpr[1]) - Hi16(s.vgpr[2])));
             return u64{lo | hi << 16};
         }},
        {"v_pk_add_u16 clamp", P::VaPacked16,
         PackedInt([](u32 a, u32 b, u32) { return std::min(a + b, 0xFFFFu); })},
        {"v_pk_sub_i16 clamp", P::VaPacked17,
         PackedInt([](u32 a, u32 b, u32) { return std::clamp(S16(a) - S16(b), -32768, 32767); })},
    };
    for (ResultCase& c : cases) {
        // The name decides: a case containing "f16" is compared by halves with NaN tolerance, the
        // others bit for bit. A new float case therefore needs "f16" in its name.
        c.is_half = c.name.find("f16") != std::string_view::npos;
        c.any_zero_sign = c.name == "v_pk_min_f16" || c.name == "v_pk_max_f16";
    }
    CheckResults(cases);
}

TEST_F(VectorAlu, MixedPrecisionMultiplyAdd) {
    // Separate multiply and add, in single precision.
    const auto mad = [](f32 a, f32 b, f32 c) {
        // volatile keeps the compiler from fusing the two operations into one fma, which would
        // round once and could differ in the last bit.
        volatile f32 product = a * b;
        return product + c;
    };
    // The trailing `false, false, 0, true` skips is_float, is_64 and ulps to reach is_half, so
    // these cases compare the written and the kept half separately.
    const std::vector<ResultCase> cases{
        {"v_mad_mix_f32 of singles", P::VaMix0,
         [=](L s, u32) { return Fb(mad(F(s.vgpr[1]), F(s.vgpr[2]), F(s.vgpr[3]))); }, true},
        // op_sel:[1,0,0] op_sel_hi:[1,1,0]: the high half of v1, the low half of v2.
        {"v_mad_mix_f32 of halves", P::VaMix1,
         [=](L s, u32) { return Fb(mad(Hi16(s.vgpr[1]), Lo16(s.vgpr[2]), F(s.vgpr[3]))); },
         true},
        {"v_mad_mixlo_f16", P::VaMix2,
         [=](L s, u32) {
             return u64{Merge(s.vgpr[0], Half(mad(F(s.vgpr[1]), F(s.vgpr[2]), F(s.vgpr[3]))),
                              false)};
         },
         false, false, 0, true},
        // The low half of D is kept.
        {"v_mad_mixhi_f16", P::VaMix3,
         [=](L s, u32) {
             return u64{Merge(s.vgpr[0], Half(mad(Lo16(s.vgpr[1]), F(s.vgpr[2]), F(s.vgpr[3]))),
                              true)};
         },
         false, false, 0, true},
    };
    CheckResults(cases);
}

f32 Med3F(f32 a, f32 b, f32 c) {
    // fmin and fmax ignore a single NaN, so the result stays a number: (NaN, 1, 2) gives 1, and
    // (1, 2, NaN) gives 2.
    return std::fmax(std::fmin(a, b), std::fmin(std::fmax(a, b), c));
}

TEST_F(VectorAlu, SixteenBitThreeSourceOperations) {
    // Takes a plain function pointer, to which both Med3F and the lambdas without captures
    // convert.
    const auto ternary = [](f32 (*op)(f32, f32, f32)) {
        return [=](L s, u32) {
            return u64{Merge(s.vgpr[0],
                             Half(op(Lo16(s.vgpr[1]), Lo16(s.vgpr[2]), Lo16(s.vgpr[3]))), false)};
        };
    };
    std::vector<ResultCase> cases{
        {"v_min3_f16", P::VaHalf9,
         ternary([](f32 a, f32 b, f32 c) { return std::fmin(std::fmin(a, b), c); })},
        {"v_max3_f16", P::VaHalf10,
         ternary([](f32 a, f32 b, f32 c) { return std::fmax(std::fmax(a, b), c); })},
        {"v_med3_f16", P::VaHalf11, ternary(Med3F)},
        // The high halves of v1 and v3 in, the high half of v0 out.
        {"v_med3_f16 v0.h, v1.h, v2, v3.h", P::VaHalf12,
         [](L s, u32) {
             return u64{Merge(s.vgpr[0],
                              Half(Med3F(Hi16(s.vgpr[1]), Lo16(s.vgpr[2]), Hi16(s.vgpr[3]))),
                              true)};
         }},
    };
    for (ResultCase& c : cases) {
        c.is_half = true;
        // All of these are built from min and max, so each may return either zero when +0 meets
        // -0.
        c.any_zero_sign = true;
    }
    CheckResults(cases);
}

// The order of the two steps is what sets these apart: with 1, 2 and 4, v_lshl_add_u32 gives (1 <<
// 2) + 4 = 8 and v_add_lshl_u32 gives (1 + 2) << 4 = 48. Sums wrap at 32 bits, and shift amounts
// keep their low five bits.
TEST_F(VectorAlu, ThreeSourceBitOperations) {
    const auto a = [](L s) { return s.vgpr[1]; };
    const auto b = [](L s) { return s.vgpr[2]; };
    const auto c = [](L s) { return s.vgpr[3]; };
    const std::vector<ResultCase> cases{
        {"v_lshl_add_u32", P::VaTernary0, [&](L s, u32) { return (a(s) << (b(s) & 31)) + c(s); }},
        {"v_add_lshl_u32", P::VaTernary1, [&](L s, u32) { return (a(s) + b(s)) << (c(s) & 31); }},
        {"v_add3_u32", P::VaTernary2, [&](L s, u32) { return a(s) + b(s) + c(s); }},
        {"v_lshl_or_b32", P::VaTernary3, [&](L s, u32) { return (a(s) << (b(s) & 31)) | c(s); }},
        {"v_and_or_b32", P::VaTernary4, [&](L s, u32) { return (a(s) & b(s)) | c(s); }},
        {"v_or3_b32", P::VaTernary5, [&](L s, u32) { return a(s) | b(s) | c(s); }},
    };
    CheckResults(cases);
}

} // namespace
} // namespace Shader::Gcn::Test
