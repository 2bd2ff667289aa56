/*
 * Checks the translation of scalar ALU instructions by running short programs on 64 lanes and
 * comparing registers, SCC, EXEC, VCC and M0 with a reference computed in plain C++. The lane
 * number decides a lane's operands and its incoming SCC. Tables of AluCase go to ScalarAlu::Check,
 * which runs the program, rebuilds the sources as an In from the state before the run, asks the
 * case's lambda for an Expect and lays that over the old state. Whatever the Expect leaves out
 * must therefore come through unchanged. The last two tests go round the tables and check how
 * unknown opcodes and unexpected kinds are rejected.
 */
#include <array>
#include <bit>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"
#include "tests/common/test_host.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "tests/shader_recompiler/frontend/translate/scalar_programs.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"

namespace Shader::Gcn::Test {
namespace {

using IR::Test::LaneState;
using TestHost::FatalWith;
namespace P = ScalarPrograms;

// Joins two words as a register pair holds them, the lower-numbered register first: Q(0x12345678,
// 0x9ABCDEF0) is 0x9ABCDEF012345678. hi is widened before the shift because shifting a u32 by 32
// is undefined.
constexpr u64 Q(u32 lo, u32 hi) {
    return u64{lo} | u64{hi} << 32;
}
constexpr u32 Lo(u64 v) {
    return static_cast<u32>(v);
}
constexpr u32 Hi(u64 v) {
    return static_cast<u32>(v >> 32);
}
// Reads the same 32 bits as two's complement, so 0xFFFFFFFF becomes -1. The signed references go
// through this, while wrapping arithmetic stays in u32, where overflow is defined.
s32 S(u32 v) {
    return static_cast<s32>(v);
}
bool Bit(u64 mask, u32 lane) {
    return ((mask >> lane) & 1) != 0;
}

// The sources of one lane: s10 = a, s11 = b, s[12:13] = c, s[14:15] = d and
// the old destination s20 = e (s21 = ~e).
struct Sources {
    u32 a, b;
    u64 c, d;
    u32 e;
};

// Chosen rows, each run on two lanes, with SCC clear and then set.
constexpr std::array<Sources, 18> Chosen{{
    // Carry at 0xFFFFFFFF + 1; a 64-bit add carrying into the high word.
    {0xFFFFFFFFu, 1, Q(0xFFFFFFFFu, 0x7FFFFFFFu), Q(1, 0), 0x8001u},
    // Signed overflow at 0x7FFFFFFF + 1; a 64-bit add carrying out.
    {0x7FFFFFFFu, 1, Q(0xFFFFFFFFu, 0xFFFFFFFFu), Q(1, 0), 0xFFFF8001u},
    {0x80000000u, 0xFFFFFFFFu, Q(0, 0), Q(1, 0), 0x7FFFu},
    {0x80000000u, 1, Q(0x80000000u, 0), Q(0x80000001u, 0), 0x8000u},
    // Equal operands.
    {5, 5, Q(5, 5), Q(5, 5), 0xFFFF8000u},
    {0, 0, 0, 0, 0x7FFFFFFFu},
    // 1 - 0xFFFFFFFF - SCC borrows even where 0xFFFFFFFF + SCC wraps to 0.
    {1, 0xFFFFFFFFu, Q(0xFFFFFFFFu, 0x80000000u), Q(0xFFFFFFFFu, 0x7FFFFFFFu), 0x80000000u},
    // Shifts by 33 and 65.
    {0x12345678u, 33, Q(0x12345678u, 0x9ABCDEF0u), Q(65, 0), 5},
    {0xDEADBEEFu, 65, Q(0xDEADBEEFu, 0x01234567u), Q(70, 0), 4},
    // Bit fields: width 8 at 4; width 16 at 4 with bits 23-31 of s1 set;
    // width 16 at 16, negative.
    {0x12345678u, 0x00080004u, Q(0x12345678u, 0x80000000u), Q(0, 0), 6},
    {0xF0F0F0F0u, 0xFF900004u, Q(0xF0F0F0F0u, 0xF0F0F0F0u), Q(~0u, ~0u), 0xFFFFFFFFu},
    {0x80000000u, 0x00100010u, Q(0, 0x80000000u), Q(63, 0), 0x12345678u},
    // Leading and trailing bits of 0 and 1.
    {0, 1, Q(0, 0), Q(0, 0), 0},
    {1, 0, Q(1, 0), Q(0, 1), 1},
    // A 96-bit add carrying through both words, and one whose middle word
    // carries only through the carry in.
    {0xFFFFFFFFu, 0xFFFFFFFFu, Q(~0u, ~0u), Q(~0u, ~0u), 0x8000u},
    {1, 0x7FFFFFFFu, Q(0xFFFFFFFFu, 0x80000000u), Q(3, 4), 0x7FFFu},
    // Bit 70 of a 64-bit value is its bit 6.
    {0x00400000u, 70, Q(0x40, 0), Q(0xFFFFFFFFu, 0), 0},
    {0x7FFFFFFFu, 70, Q(0xFFFFFFBFu, 0xFFFFFFFFu), Q(0x7FFFFFFFu, 0x80000000u), 0xFFFF7FFFu},
}};

// What the other lanes combine.
constexpr std::array<u32, 26> Values{
    0u,          1u,          2u,          5u,          31u,         32u,         33u,
    63u,         64u,         65u,         70u,         0x7FFFu,     0x8000u,     0xFFFFu,
    0x10000u,    0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu, 0x12345678u,
    0xDEADBEEFu, 0x00080004u, 0x0010001Fu, 0xF0F0F0F0u, 0x0F0F0F0Fu,
};

// Lanes 0 to 35 run the 18 chosen rows and lanes 36 to 63 mix entries of Values. The result
// depends on the lane number alone, so a failing lane can be reproduced.
Sources SourcesOf(u32 lane) {
    if (lane < 2 * Chosen.size()) {
        // Neighbouring lanes share a row: lanes 6 and 7 both get row 3. InitLane sets SCC on odd
        // lanes, so the pair differs in its carry in.
        return Chosen[lane / 2];
    }
    // One stride per operand keeps the seven from moving in step. All but 13 share no factor with
    // the 26 entries, so over the 28 mixed lanes those operands visit the whole table. Stride 13,
    // the high word of d, alternates between two entries.
    constexpr std::array<u32, 7> strides{1, 3, 5, 7, 11, 13, 17};
    const auto row = [&](u32 k) {
        // For lane 36, operand 0 takes index 36 % 26 = 10, the value 70, and operand 1 takes (108
        // + 7) % 26 = 11, the value 0x7FFF. The k * 7 term gives each operand its own starting
        // point.
        return Values[(lane * strides[k] + k * 7) % Values.size()];
    };
    return {row(0), row(1), Q(row(2), row(3)), Q(row(4), row(5)), row(6)};
}

// EXEC patterns every table runs under.
constexpr std::array<u64, 3> ExecMasks{~u64{0}, 0xF0F000FF12345678u, 0};

// Fills one lane before the run. The sources go in after the marker values, since they replace
// some of them.
void InitLane(u32 lane, LaneState& s, u64 exec_mask) {
    for (u32 r = 0; r < s.sgpr.size(); ++r) {
        // Each register holds a marker with its own number, so a stray write shows up in Mismatch
        // and a read from the wrong register gives a recognisable value, such as 0xC0DE000B for
        // s11.
        s.sgpr[r] = 0xC0DE0000u | r;
    }
    const Sources in = SourcesOf(lane);
    s.sgpr[10] = in.a;
    s.sgpr[11] = in.b;
    s.sgpr[12] = Lo(in.c);
    s.sgpr[13] = Hi(in.c);
    s.sgpr[14] = Lo(in.d);
    s.sgpr[15] = Hi(in.d);
    s.sgpr[20] = in.e;
    // The pair s[20:21] is thus never a plain sign or zero extension of e. The 64-bit bit-set and
    // bit-clear forms read it as their old destination.
    s.sgpr[21] = ~in.e;
    s.scc = (lane & 1) != 0;
    // A lane holds just its own bit of the wave mask. References that need the whole mask take it
    // from In::exec instead.
    s.exec = Bit(exec_mask, lane);
    // No case in the tables writes VCC or M0. The fixed patterns are there so that Mismatch can
    // notice a change.
    s.vcc_lo = 0x0F0F0F0Fu;
    s.vcc_hi = 0xF0F0F0F0u;
    s.m0 = 0x1234u;
}

// One lane's view before the instruction runs.
struct In {
    // Needed by results that are lane masks, where SCC or EXEC depends on which bit belongs to
    // this lane.
    u32 lane;
    u64 exec; // the wave's EXEC mask
    u32 a, b;
    u64 c, d;
    u32 e;
    u64 old; // s[20:21]
    bool scc;
};

// The reference's answer: the registers from s20 on, and SCC and EXEC
// where the instruction writes them.
struct Expect {
    // Only the first AluCase::dwords entries are used, so the zeroes behind a shorter result are
    // never compared.
    std::array<u32, 3> d{};
    // Empty means the instruction must leave SCC as it was, which differs from expecting false.
    // The same holds for exec below.
    std::optional<bool> scc;
    std::optional<bool> exec;
};

// One-word result. Leaving out scc states that the instruction keeps the old SCC, as for s_mov_b32
// or s_mul_i32.
Expect D(u32 v, std::optional<bool> scc = {}) {
    return {{v}, scc, {}};
}
Expect D64(u64 v, std::optional<bool> scc = {}) {
    return {{Lo(v), Hi(v)}, scc, {}};
}
// For comparisons, which write no register. Their cases set dwords to 0, so s20 and up are checked
// against their old contents.
Expect Scc(bool scc) {
    return {{}, scc, {}};
}
// A 64-bit lane mask result, SCC the lane's bit of it.
Expect Mask(u64 v, const In& x) {
    return D64(v, Bit(v, x.lane));
}

struct AluCase {
    std::string_view name;
    std::span<const u32> code;
    // From 0 to 3, the size of Expect::d. Check indexes that array with it and has no bound of its
    // own.
    u32 dwords; // registers written from s20
    std::function<Expect(const In&)> expected;
    // Lanes whose result the instruction leaves open, skipped.
    std::function<bool(const In&)> defined = {};
};

// Adds exactly in 64 bits and compares with the wrapped 32-bit sum. For 0x7FFFFFFF + 1 the exact
// sum is 2147483648 but the wrapped one is -2147483648, so it reports overflow.
bool AddOverflows(u32 x, u32 y) {
    const s64 r = s64{S(x)} + S(y);
    return r != S(x + y);
}
// The same test for a difference: 0x80000000 - 1 is exactly -2147483649 but wraps to 2147483647,
// an overflow.
bool SubOverflows(u32 x, u32 y) {
    const s64 r = s64{S(x)} - S(y);
    return r != S(x - y);
}

// Kinds in opcode order: EQ, LG, GT, GE, LT, LE.
bool Compare(u32 kind, bool is_signed, u32 x, u32 y) {
    // Widening to 64 bits lets one set of comparisons serve both readings. 0x80000000 becomes
    // -2147483648 when signed and 2147483648 when not, so it is less than 1 in the first case and
    // greater in the second.
    const s64 l = is_signed ? s64{S(x)} : s64{x};
    const s64 r = is_signed ? s64{S(y)} : s64{y};
    switch (kind) {
    case 0:
        return l == r;
    case 1:
        return l != r;
    case 2:
        return l > r;
    case 3:
        return l >= r;
    case 4:
        return l < r;
    default:
        // Kind 5. Callers pass i % 6, so no larger value gets here.
        return l <= r;
    }
}

u32 Ffbh(u32 v) {
    // countl_zero(0) is 32, but the expected answer when no bit is set is -1, hence the separate
    // case. An input of 1 gives 31.
    return v == 0 ? ~0u : static_cast<u32>(std::countl_zero(v));
}

// The ISA's bit-field extract, for fields inside the register.
u32 BitFieldExtract(u32 v, u32 field, bool is_signed) {
    // The offset is in bits 0-4 and the width in bits 16-22, other bits being ignored. Field
    // 0x00080004 means 8 bits from bit 4, which takes 0x67 out of 0x12345678.
    const u32 offset = field & 31;
    const u32 width = (field >> 16) & 0x7F;
    if (width == 0) {
        return 0;
    }
    // Done in 64 bits so that width 32 gives a full mask. A width of 64 or more would be an
    // undefined shift, so callers must filter with FieldInside first.
    const u64 bits = (u64{v} >> offset) & ((u64{1} << width) - 1);
    if (is_signed && width < 32 && ((bits >> (width - 1)) & 1) != 0) {
        // Copies the field's top bit upwards. Value 0x80000000 with field 0x00100010 yields bits
        // 0x8000, which become 0xFFFF8000. A 32-bit field already fills the register and skips
        // this.
        return static_cast<u32>(bits | (~u64{0} << width));
    }
    return static_cast<u32>(bits);
}
bool FieldInside(const In& x) {
    // Keeps the lane when the field ends at or below bit 32. Offset 4 with width 16 ends at 20 and
    // is checked; a width of 32 passes only with offset 0.
    return (x.b & 31) + ((x.b >> 16) & 0x7F) <= 32;
}

// First difference between two lane states in the registers an ALU
// instruction may touch; empty when they agree.
std::string Mismatch(const LaneState& got, const LaneState& want) {
    for (u32 r = 0; r < got.sgpr.size(); ++r) {
        if (got.sgpr[r] != want.sgpr[r]) {
            return fmt::format("s{} is {:#x}, expected {:#x}", r, got.sgpr[r], want.sgpr[r]);
        }
    }
    if (got.scc != want.scc) {
        return fmt::format("SCC is {}, expected {}", got.scc, want.scc);
    }
    if (got.exec != want.exec) {
        return fmt::format("EXEC is {}, expected {}", got.exec, want.exec);
    }
    if (got.vcc_lo != want.vcc_lo || got.vcc_hi != want.vcc_hi || got.m0 != want.m0) {
        return "VCC or M0 changed";
    }
    return {};
}

class ScalarAlu : public TranslateFixture {
protected:
    // Runs the program on 64 lanes, one for each bit of a lane mask. The returned block lets a
    // caller look at the emitted IR.
    IR::Block* Execute(std::span<const u32> code, u64 exec_mask) {
        return TranslateAndRun(code, 64, [&](u32 lane, LaneState& s) {
            InitLane(lane, s, exec_mask);
        });
    }

    // Runs each case under every EXEC pattern and compares each lane with
    // the reference.
    void Check(std::span<const AluCase> cases) {
        // The program is translated and run again for each mask, since the mask is part of the
        // lanes' starting state.
        for (const u64 exec_mask : ExecMasks) {
            for (const AluCase& c : cases) {
                SCOPED_TRACE(fmt::format("{}, EXEC {:#018x}", c.name, exec_mask));
                Execute(c.code, exec_mask);
                u32 checked = 0;
                bool reported = false;
                for (u32 lane = 0; lane < 64; ++lane) {
                    const LaneState& b = before[lane];
                    // Built from the state saved before the run, not from SourcesOf, so the
                    // reference works on exactly what the lane held even where the instruction
                    // overwrites one of its sources.
                    const In in{lane,         exec_mask,    b.sgpr[10], b.sgpr[11],
                                Q(b.sgpr[12], b.sgpr[13]),  Q(b.sgpr[14], b.sgpr[15]),
                                b.sgpr[20],   Q(b.sgpr[20], b.sgpr[21]), b.scc};
                    // The predicate answers true for lanes to compare, and a case without one
                    // compares them all. It has to run before expected, because BitFieldExtract
                    // may shift too far on the rejected lanes.
                    if (c.defined && !c.defined(in)) {
                        continue;
                    }
                    ++checked;
                    const Expect e = c.expected(in);
                    // Starting from the old state makes untouched registers and flags part of the
                    // check: whatever the reference does not set must still hold its value from
                    // before.
                    LaneState want = b;
                    for (u32 i = 0; i < c.dwords; ++i) {
                        want.sgpr[20 + i] = e.d[i];
                    }
                    want.scc = e.scc.value_or(b.scc);
                    want.exec = e.exec.value_or(b.exec);
                    const std::string diff = Mismatch(eval.Lane(lane), want);
                    // The first lane that differs tells enough.
                    if (!diff.empty() && !std::exchange(reported, true)) {
                        ADD_FAILURE() << fmt::format(
                            "lane {}: {}; sources {:#x} {:#x} {:#x} {:#x}, old {:#x}, SCC {}",
                            lane, diff, in.a, in.b, in.c, in.d, in.old, in.scc);
                    }
                }
                // Stops a predicate from passing a case by skipping nearly everything: at least
                // half of the 64 lanes must have been compared.
                EXPECT_GE(checked, 32u);
            }
        }
        // Checked once after the whole table, so a failure here does not say which case caused it.
        EXPECT_FALSE(info.translation_failed);
    }
};

TEST_F(ScalarAlu, Sop2) {
    // SCC differs by group: carry or borrow for the unsigned adds and subtracts, signed overflow
    // for the _i32 ones, "the first operand was chosen" for min and max, and "result is not zero"
    // for the logical, shift and extract forms. s_cselect_b32, s_bfm_b32 and s_mul_i32 give none,
    // so SCC must be kept.
    const std::array<AluCase, 26> cases{{
        {"s_add_u32", P::Sop20, 1,
         [](const In& x) { return D(x.a + x.b, ((u64{x.a} + x.b) >> 32) != 0); }},
        {"s_sub_u32", P::Sop21, 1, [](const In& x) { return D(x.a - x.b, x.b > x.a); }},
        {"s_add_i32", P::Sop22, 1,
         [](const In& x) { return D(x.a + x.b, AddOverflows(x.a, x.b)); }},
        {"s_sub_i32", P::Sop23, 1,
         [](const In& x) { return D(x.a - x.b, SubOverflows(x.a, x.b)); }},
        {"s_addc_u32", P::Sop24, 1,
         [](const In& x) {
             // The largest sum is 0x1FFFFFFFF, so the high word is exactly the carry out, 0 or 1.
             const u64 sum = u64{x.a} + x.b + (x.scc ? 1 : 0);
             return D(Lo(sum), Hi(sum) != 0);
         }},
        {"s_subb_u32", P::Sop25, 1,
         [](const In& x) {
             const u32 borrow = x.scc ? 1 : 0;
             // The borrow is added to b in 64 bits. For 1 - 0xFFFFFFFF - 1 the result is 1 and the
             // test is 0x100000000 > 1, a borrow; in 32 bits it would read 0 > 1 and miss it.
             return D(x.a - x.b - borrow, u64{x.b} + borrow > x.a);
         }},
        {"s_min_i32", P::Sop26, 1,
         [](const In& x) {
             const u32 v = static_cast<u32>(std::min(S(x.a), S(x.b)));
             // Equal operands also set SCC, since the result then equals a. The same goes for the
             // other three min and max cases.
             return D(v, v == x.a);
         }},
        {"s_min_u32", P::Sop27, 1,
         [](const In& x) {
             const u32 v = std::min(x.a, x.b);
             return D(v, v == x.a);
         }},
        {"s_max_i32", P::Sop28, 1,
         [](const In& x) {
             const u32 v = static_cast<u32>(std::max(S(x.a), S(x.b)));
             return D(v, v == x.a);
         }},
        {"s_max_u32", P::Sop29, 1,
         [](const In& x) {
             const u32 v = std::max(x.a, x.b);
             return D(v, v == x.a);
         }},
        {"s_cselect_b32", P::Sop210, 1, [](const In& x) { return D(x.scc ? x.a : x.b); }},
        {"s_and_b32", P::Sop211, 1, [](const In& x) { return D(x.a & x.b, (x.a & x.b) != 0); }},
        {"s_andn2_b32", P::Sop212, 1,
         [](const In& x) { return D(x.a & ~x.b, (x.a & ~x.b) != 0); }},
        {"s_nand_b32", P::Sop213, 1,
         [](const In& x) { return D(~(x.a & x.b), ~(x.a & x.b) != 0); }},
        {"s_or_b32", P::Sop214, 1, [](const In& x) { return D(x.a | x.b, (x.a | x.b) != 0); }},
        {"s_xor_b32", P::Sop215, 1, [](const In& x) { return D(x.a ^ x.b, (x.a ^ x.b) != 0); }},
        {"s_lshl_b32", P::Sop216, 1,
         [](const In& x) {
             // Only the low five bits of the count matter, so 33 shifts by 1 and 0x12345678 gives
             // 0x2468ACF0. Masking also keeps the C++ shift defined.
             const u32 v = x.a << (x.b & 31);
             return D(v, v != 0);
         }},
        {"s_lshr_b32", P::Sop217, 1,
         [](const In& x) {
             const u32 v = x.a >> (x.b & 31);
             return D(v, v != 0);
         }},
        {"s_ashr_i32", P::Sop218, 1,
         [](const In& x) {
             // The signed shift copies the sign bit down: 0x80000000 by 1 is 0xC0000000, where the
             // logical shift gives 0x40000000.
             const u32 v = static_cast<u32>(S(x.a) >> (x.b & 31));
             return D(v, v != 0);
         }},
        {"s_bfm_b32", P::Sop219, 1,
         [](const In& x) { return D(((1u << (x.a & 31)) - 1) << (x.b & 31)); }},
        {"s_mul_i32", P::Sop220, 1, [](const In& x) { return D(x.a * x.b); }},
        {"s_bfe_u32", P::Sop221, 1,
         [](const In& x) {
             // Lanes whose field runs past bit 31 are left out by FieldInside, given as the case's
             // last member.
             const u32 v = BitFieldExtract(x.a, x.b, false);
             return D(v, v != 0);
         },
         FieldInside},
        {"s_bfe_i32", P::Sop222, 1,
         [](const In& x) {
             const u32 v = BitFieldExtract(x.a, x.b, true);
             return D(v, v != 0);
         },
         FieldInside},
        {"s_absdiff_i32", P::Sop223, 1,
         [](const In& x) {
             const u32 diff = x.a - x.b;
             // The difference wraps first and its sign is judged afterwards. 0x80000000 and 1 give
             // diff 0x7FFFFFFF, which is kept although the true distance is 0x80000001.
             const u32 v = S(diff) < 0 ? 0u - diff : diff;
             return D(v, v != 0);
         }},
        {"s_add_u32 s20, s10, 0x12345678", P::Sop224, 1,
         [](const In& x) {
             const u64 sum = u64{x.a} + 0x12345678u;
             return D(Lo(sum), Hi(sum) != 0);
         }},
        {"s_add_u32 s20, -1, s11", P::Sop225, 1,
         [](const In& x) { return D(x.b - 1, x.b != 0); }},
    }};
    Check(cases);
}

// The 64-bit bitwise forms give SCC per lane, the lane's bit of the result
// (the lane-mask reading of SCC = D != 0).
TEST_F(ScalarAlu, Sop2Wide) {
    // s_cselect_b64 leaves SCC alone and the two shifts set it from the whole value. The rest use
    // Mask, so two lanes with the same sources can expect different SCC.
    const std::array<AluCase, 12> cases{{
        {"s_cselect_b64", P::Sop2Wide0, 2, [](const In& x) { return D64(x.scc ? x.c : x.d); }},
        {"s_and_b64", P::Sop2Wide1, 2, [](const In& x) { return Mask(x.c & x.d, x); }},
        {"s_andn2_b64", P::Sop2Wide2, 2, [](const In& x) { return Mask(x.c & ~x.d, x); }},
        {"s_nand_b64", P::Sop2Wide3, 2, [](const In& x) { return Mask(~(x.c & x.d), x); }},
        {"s_or_b64", P::Sop2Wide4, 2, [](const In& x) { return Mask(x.c | x.d, x); }},
        {"s_orn2_b64", P::Sop2Wide5, 2, [](const In& x) { return Mask(x.c | ~x.d, x); }},
        {"s_nor_b64", P::Sop2Wide6, 2, [](const In& x) { return Mask(~(x.c | x.d), x); }},
        {"s_xor_b64", P::Sop2Wide7, 2, [](const In& x) { return Mask(x.c ^ x.d, x); }},
        {"s_xnor_b64", P::Sop2Wide8, 2, [](const In& x) { return Mask(~(x.c ^ x.d), x); }},
        {"s_lshl_b64 by s11", P::Sop2Wide9, 2,
         [](const In& x) {
             // A 64-bit shift uses six bits of the count: 70 shifts by 6, so 0x40 becomes 0x1000.
             // SCC here asks whether the whole result is nonzero.
             const u64 v = x.c << (x.b & 63);
             return D64(v, v != 0);
         }},
        {"s_ashr_i64 by s11", P::Sop2Wide10, 2,
         [](const In& x) {
             const u64 v = static_cast<u64>(static_cast<s64>(x.c) >> (x.b & 63));
             return D64(v, v != 0);
         }},
        {"s_and_b64 s[20:21], exec, s[12:13]", P::Sop2Wide11, 2,
         [](const In& x) { return Mask(x.exec & x.c, x); }},
    }};
    Check(cases);
}

TEST_F(ScalarAlu, Sop1) {
    const std::array<AluCase, 13> cases{{
        {"s_mov_b32", P::Sop10, 1, [](const In& x) { return D(x.a); }},
        {"s_mov_b32 literal", P::Sop11, 1, [](const In&) { return D(0x12345678u); }},
        {"s_not_b32", P::Sop12, 1, [](const In& x) { return D(~x.a, ~x.a != 0); }},
        {"s_brev_b32", P::Sop13, 1,
         [](const In& x) {
             u32 v = 0;
             for (u32 i = 0; i < 32; ++i) {
                 // Bit i moves to bit 31 - i, so an input of 1 gives 0x80000000.
                 v |= ((x.a >> i) & 1) << (31 - i);
             }
             return D(v);
         }},
        {"s_bcnt1_i32_b32", P::Sop14, 1,
         [](const In& x) {
             const u32 v = static_cast<u32>(std::popcount(x.a));
             return D(v, v != 0);
         }},
        {"s_ff1_i32_b32", P::Sop15, 1,
         [](const In& x) {
             // countr_zero(0) would be 32, while the expected answer for no set bit is -1. SCC is
             // not given, so it must keep its old value.
             return D(x.a == 0 ? ~0u : static_cast<u32>(std::countr_zero(x.a)));
         }},
        {"s_flbit_i32_b32", P::Sop16, 1, [](const In& x) { return D(Ffbh(x.a)); }},
        {"s_bitset0_b32", P::Sop17, 1, [](const In& x) { return D(x.e & ~(1u << (x.b & 31))); }},
        {"s_bitset1_b32", P::Sop18, 1, [](const In& x) { return D(x.e | (1u << (x.b & 31))); }},
        {"s_abs_i32", P::Sop19, 1,
         [](const In& x) {
             // 0x80000000 has no positive counterpart and negates to itself, so it is returned as
             // it is, with SCC set.
             const u32 v = S(x.a) < 0 ? 0u - x.a : x.a;
             return D(v, v != 0);
         }},
        {"s_bcnt1_i32_b64", P::Sop110, 1,
         [](const In& x) {
             const u32 v = static_cast<u32>(std::popcount(x.c));
             return D(v, v != 0);
         }},
        {"s_ff1_i32_b64", P::Sop111, 1,
         [](const In& x) {
             return D(x.c == 0 ? ~0u : static_cast<u32>(std::countr_zero(x.c)));
         }},
        {"s_flbit_i32_b64", P::Sop112, 1,
         [](const In& x) {
             return D(x.c == 0 ? ~0u : static_cast<u32>(std::countl_zero(x.c)));
         }},
    }};
    Check(cases);
}

TEST_F(ScalarAlu, Sop1Wide) {
    const std::array<AluCase, 8> cases{{
        {"s_mov_b64", P::Sop1Wide0, 2, [](const In& x) { return D64(x.c); }},
        {"s_not_b64", P::Sop1Wide1, 2, [](const In& x) { return D64(~x.c, Bit(~x.c, x.lane)); }},
        // Leaves its destination as it was.
        {"s_wqm_b64", P::Sop1Wide2, 2, [](const In& x) { return D64(x.old); }},
        {"s_bitset0_b64", P::Sop1Wide3, 2,
         [](const In& x) { return D64(x.old & ~(u64{1} << (x.b & 63))); }},
        {"s_bitset1_b64", P::Sop1Wide4, 2,
         [](const In& x) { return D64(x.old | (u64{1} << (x.b & 63))); }},
        // D is the old EXEC; EXEC and SCC the lane's bit of the new mask.
        {"s_and_saveexec_b64", P::Sop1Wide5, 2,
         [](const In& x) {
             // The new mask is the old EXEC combined with c, but the pair s[20:21] receives the
             // old EXEC. Under the zero mask this leaves every lane off, while the orn2 form below
             // turns every lane on.
             const bool lane = Bit(x.exec & x.c, x.lane);
             return Expect{{Lo(x.exec), Hi(x.exec)}, lane, lane};
         }},
        {"s_orn2_saveexec_b64", P::Sop1Wide6, 2,
         [](const In& x) {
             const bool lane = Bit(~x.exec | x.c, x.lane);
             return Expect{{Lo(x.exec), Hi(x.exec)}, lane, lane};
         }},
        {"s_mov_b64 s[20:21], exec", P::Sop1Wide7, 2, [](const In& x) { return D64(x.exec); }},
    }};
    Check(cases);
}

TEST_F(ScalarAlu, ExecDestination) {
    // dwords is 0 throughout, so s20 and up must stay as they were. The move changes EXEC alone;
    // the two logical forms also set SCC to the lane's new EXEC bit.
    const std::array<AluCase, 3> cases{{
        {"s_mov_b64 exec, s[12:13]", P::ExecDst0, 0,
         [](const In& x) { return Expect{{}, {}, Bit(x.c, x.lane)}; }},
        {"s_and_b64 exec, exec, s[12:13]", P::ExecDst1, 0,
         [](const In& x) {
             const bool lane = Bit(x.exec & x.c, x.lane);
             return Expect{{}, lane, lane};
         }},
        {"s_andn2_b64 exec, s[12:13], exec", P::ExecDst2, 0,
         [](const In& x) {
             const bool lane = Bit(x.c & ~x.exec, x.lane);
             return Expect{{}, lane, lane};
         }},
    }};
    Check(cases);
}

TEST_F(ScalarAlu, Sopk) {
    // These instructions take s20 both as a source and as the destination, so the references read
    // the old value from x.e.
    constexpr u32 k = 0xFFFF8000u; // 0x8000 sign-extended
    std::vector<AluCase> cases{
        {"s_movk_i32 0x8000", P::Sopk0, 1, [](const In&) { return D(k); }},
        {"s_movk_i32 0x1234", P::Sopk1, 1, [](const In&) { return D(0x1234u); }},
        {"s_cmovk_i32 0x8000", P::Sopk2, 1, [](const In& x) { return D(x.scc ? k : x.e); }},
        {"s_addk_i32 0x8000", P::Sopk3, 1,
         [](const In& x) { return D(x.e + k, AddOverflows(x.e, k)); }},
        {"s_addk_i32 0x7fff", P::Sopk4, 1,
         [](const In& x) { return D(x.e + 0x7FFFu, AddOverflows(x.e, 0x7FFFu)); }},
        {"s_mulk_i32 0x8000", P::Sopk5, 1, [](const In& x) { return D(x.e * k); }},
        {"s_cmpk_lt_i32 5", P::Sopk18, 0, [](const In& x) { return Scc(S(x.e) < 5); }},
        {"s_cmpk_gt_u32 0x7fff", P::Sopk19, 0, [](const In& x) { return Scc(x.e > 0x7FFFu); }},
    };
    // s20 against 0x8000: sign-extended for the signed kinds; the ISA
    // zero-extends it for the unsigned ones.
    const std::array<std::span<const u32>, 12> compares{
        P::Sopk6,  P::Sopk7,  P::Sopk8,  P::Sopk9,  P::Sopk10, P::Sopk11,
        P::Sopk12, P::Sopk13, P::Sopk14, P::Sopk15, P::Sopk16, P::Sopk17,
    };
    // AluCase::name is a string_view into these strings, so they have to live until Check has
    // returned.
    static const std::array<std::string, 12> names{
        "s_cmpk_eq_i32", "s_cmpk_lg_i32", "s_cmpk_gt_i32", "s_cmpk_ge_i32",
        "s_cmpk_lt_i32", "s_cmpk_le_i32", "s_cmpk_eq_u32", "s_cmpk_lg_u32",
        "s_cmpk_gt_u32", "s_cmpk_ge_u32", "s_cmpk_lt_u32", "s_cmpk_le_u32",
    };
    for (u32 i = 0; i < compares.size(); ++i) {
        // The first six programs are the signed kinds and the next six the unsigned ones, both in
        // the order Compare expects. With s20 = 0xFFFF8000 the signed "eq" holds and the unsigned
        // one does not; with s20 = 0x8000 it is the other way round.
        const bool is_signed = i < 6;
        cases.push_back({names[i], compares[i], 0, [i, is_signed](const In& x) {
                             return Scc(Compare(i % 6, is_signed, x.e, is_signed ? k : 0x8000u));
                         }});
    }
    Check(cases);
}

TEST_F(ScalarAlu, Sopc) {
    std::vector<AluCase> cases{
        {"s_bitcmp0_b32", P::Sopc12, 0,
         [](const In& x) { return Scc(((x.a >> (x.b & 31)) & 1) == 0); }},
        {"s_bitcmp1_b32", P::Sopc13, 0,
         [](const In& x) { return Scc(((x.a >> (x.b & 31)) & 1) == 1); }},
        {"s_bitcmp0_b64", P::Sopc14, 0,
         [](const In& x) { return Scc(((x.c >> (x.b & 63)) & 1) == 0); }},
        {"s_bitcmp1_b64", P::Sopc15, 0,
         [](const In& x) { return Scc(((x.c >> (x.b & 63)) & 1) == 1); }},
    };
    const std::array<std::span<const u32>, 12> compares{
        P::Sopc0, P::Sopc1, P::Sopc2, P::Sopc3, P::Sopc4,  P::Sopc5,
        P::Sopc6, P::Sopc7, P::Sopc8, P::Sopc9, P::Sopc10, P::Sopc11,
    };
    static const std::array<std::string, 12> names{
        "s_cmp_eq_i32", "s_cmp_lg_i32", "s_cmp_gt_i32", "s_cmp_ge_i32",
        "s_cmp_lt_i32", "s_cmp_le_i32", "s_cmp_eq_u32", "s_cmp_lg_u32",
        "s_cmp_gt_u32", "s_cmp_ge_u32", "s_cmp_lt_u32", "s_cmp_le_u32",
    };
    for (u32 i = 0; i < compares.size(); ++i) {
        // compares, names and Compare must keep the same order, because i picks from all three: i
        // = 8 is program Sopc8, "s_cmp_gt_u32", kind 2 unsigned.
        const bool is_signed = i < 6;
        cases.push_back({names[i], compares[i], 0, [i, is_signed](const In& x) {
                             return Scc(Compare(i % 6, is_signed, x.a, x.b));
                         }});
    }
    Check(cases);
}

// Wider arithmetic from word instructions chained through SCC.
TEST_F(ScalarAlu, CarryChains) {
    // No reference here reads the incoming SCC, so both lanes of a chosen row must agree. A chain
    // that let the old SCC into its lowest word would fail on odd lanes.
    const std::array<AluCase, 3> cases{{
        {"64-bit add", P::Chain0, 2,
         [](const In& x) {
             // An unsigned sum that wrapped is smaller than either operand: 0xFFFFFFFFFFFFFFFF + 1
             // is 0, less than c, so the carry is set.
             const u64 v = x.c + x.d;
             return D64(v, v < x.c);
         }},
        {"96-bit add", P::Chain1, 3,
         [](const In& x) {
             using u128 = unsigned __int128;
             // The left operand is a, b and the low word of d; the right one is c and the high
             // word of d. With a = 1, b = 0x7FFFFFFF, c = 0x80000000FFFFFFFF and d words 3 and 4,
             // the low and middle words both become 0 and carry, so the top is 3 + 4 + 1 = 8. Bit
             // 96 stays clear, and so does SCC.
             const u128 lhs = u128{x.a} | u128{x.b} << 32 | u128{Lo(x.d)} << 64;
             const u128 rhs = u128{x.c} | u128{Hi(x.d)} << 64;
             const u128 sum = lhs + rhs;
             return Expect{{static_cast<u32>(sum), static_cast<u32>(sum >> 32),
                            static_cast<u32>(sum >> 64)},
                           static_cast<bool>((sum >> 96) & 1),
                           {}};
         }},
        {"64-bit subtract", P::Chain2, 2, [](const In& x) { return D64(x.c - x.d, x.d > x.c); }},
    }};
    Check(cases);
}

// Each logs, fails the shader and emits nothing; translation goes on.
TEST_F(ScalarAlu, MissingOpcodesAreReported) {
    const std::array<std::span<const u32>, 31> programs{
        P::Missing0,  P::Missing1,  P::Missing2,  P::Missing3,  P::Missing4,  P::Missing5,
        P::Missing6,  P::Missing7,  P::Missing8,  P::Missing9,  P::Missing10, P::Missing11,
        P::Missing12, P::Missing13, P::Missing14, P::Missing15, P::Missing16, P::Missing17,
        P::Missing18, P::Missing19, P::Missing20, P::Missing21, P::Missing22, P::Missing23,
        P::Missing24, P::Missing25, P::Missing26, P::Missing27, P::Missing28, P::Missing29,
        P::Missing30,
    };
    std::vector<GcnInst> insts;
    for (const std::span<const u32> code : programs) {
        // Only the first instruction of each program is used, and at() throws if decoding gave
        // none.
        insts.push_back(DecodeAll(code).at(0));
    }
    // The decoder refuses opcodes without a format row (the unnamed values
    // of SOP2, SOPK and SOP1, S_MOV_FED_B32 past S_ABS_I32, S_DCACHE_INV), so
    // they are made by hand and handed to their family entry.
    for (const auto& [opcode, encoding] : {std::pair{12u, InstEncoding::SOP2},
                                           std::pair{46u, InstEncoding::SOPK},
                                           std::pair{67u, InstEncoding::SOP1},
                                           std::pair{102u, InstEncoding::SOP1},
                                           std::pair{120u, InstEncoding::SOP1},
                                           std::pair{1617u, InstEncoding::SMRD}}) {
        // Encoding and operands are filled in but the category is not. The loop below relies on
        // that to tell these from decoded instructions.
        GcnInst inst{};
        inst.opcode = static_cast<Opcode>(opcode);
        inst.encoding = encoding;
        inst.src[0].field = inst.src[1].field = inst.dst[0].field = OperandField::Sgpr;
        inst.src[0].code = 10;
        inst.src[1].code = 11;
        inst.dst[0].code = 20;
        insts.push_back(inst);
    }
    for (const GcnInst& inst : insts) {
        SCOPED_TRACE(fmt::format("opcode {}", static_cast<u32>(inst.opcode)));
        // Cleared for each opcode, or the failure left by the previous one would satisfy the check
        // below.
        info.translation_failed = false;
        // A fresh block per instruction, so that being empty afterwards says something about this
        // opcode alone.
        IR::Block* block = NewBlock();
        Translator& tr = TranslatorAt(block);
        TestHost::CapturedLog log;
        // The encoding is looked at first, because the hand-made SMRD instruction has no category
        // set either and would otherwise go to the ALU entry.
        if (inst.encoding == InstEncoding::SMRD) {
            tr.EmitScalarMemory(inst);
        } else if (inst.category == InstCategory::Undefined) {
            tr.EmitScalarAlu(inst);
        } else {
            tr.TranslateInstruction(inst);
        }
        EXPECT_TRUE(info.translation_failed);
        EXPECT_TRUE(block->empty());
        // The message has to carry both the opcode's formatted name and its number, so a report
        // for a different opcode does not count.
        EXPECT_NE(log.Text().find(fmt::format("Unknown opcode {} ({},", inst.opcode,
                                              static_cast<u32>(inst.opcode))),
                  std::string::npos)
            << log.Text();
    }
}

// No dispatcher passes these; a direct call stops.
TEST_F(ScalarAlu, ImpossibleKindsAreFatal) {
    Translator& tr = TranslatorAt(NewBlock());
    // A valid decoded instruction, so that the kind or the bit count passed beside it is what
    // triggers the stop.
    const GcnInst cmp = DecodeAll(P::Sopc0).at(0);
    EXPECT_TRUE(FatalWith([&] { tr.S_CMP(ConditionOp::TRU, false, cmp); },
                          "Unexpected scalar comparison 7"));
    EXPECT_TRUE(FatalWith([&] { tr.S_CMPK(ConditionOp::U, true, DecodeAll(P::Sopk6).at(0)); },
                          "Unexpected scalar comparison 8"));
    EXPECT_TRUE(FatalWith([&] { tr.S_BITCMP(true, 16, cmp); }, "Unexpected bit count 16"));
}

} // namespace
} // namespace Shader::Gcn::Test
