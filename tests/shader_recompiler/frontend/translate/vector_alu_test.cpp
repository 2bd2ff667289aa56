#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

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
    constexpr std::array<u32, 8> strides{1, 1, 5, 7, 11, 13, 3, 17};
    constexpr auto n = static_cast<u32>(Values.size());
    return Values[(lane * strides[reg] + reg * (lane / n + 3)) % n];
}

f32 F(u32 bits) {
    return std::bit_cast<f32>(bits);
}
f64 D(u32 lo, u32 hi) {
    return std::bit_cast<f64>(u64{lo} | u64{hi} << 32);
}
u64 Q(u32 lo, u32 hi) {
    return u64{lo} | u64{hi} << 32;
}

// The state every case starts from.
void InitLane(u32 lane, LaneState& s) {
    for (u32 reg = 1; reg < 8; ++reg) {
        s.vgpr[reg] = Row(lane, reg);
    }
    s.vgpr[0] = 0xA5A5A5A5u;
    s.vgpr[8] = 0x5A5A5A5Au;
    s.vgpr[9] = 0x5A5A5A5Au;
    s.sgpr[4] = 0x11111111u;
    s.sgpr[5] = 0x22222222u;
    // Carry-in masks: every third lane in VCC, every fourth in s[6:7].
    s.vcc_lo = 0x49249249u;
    s.vcc_hi = 0x92492492u;
    s.sgpr[6] = 0x11111111u;
    s.sgpr[7] = 0x11111111u;
    s.exec = lane % 5 != 0;
}

bool Bit(u32 lo, u32 hi, u32 lane) {
    return ((lane < 32 ? lo : hi) >> (lane % 32) & 1) != 0;
}


class VectorAlu : public TranslateFixture {
protected:
    // Translates `code` into a fresh block and runs it on 64 lanes from
    // InitLane. Returns the block; `before` gets the starting states.
    IR::Block* Execute(std::span<const u32> code) {
        const std::vector<GcnInst> insts = DecodeAll(code);
        IR::Block* block = NewBlock();
        translator.emplace(info, runtime_info, profile);
        translator->Translate(block, 0, IR::Condition::True, insts);
        eval = IR::Test::Evaluator{64, 64};
        before.clear();
        for (u32 lane = 0; lane < 64; ++lane) {
            InitLane(lane, eval.Lane(lane));
            before.push_back(eval.Lane(lane));
        }
        Run(block);
        return block;
    }

    std::vector<LaneState> before;
};

// A 32-bit result in v0 against its reference, lane by lane.
struct ResultCase {
    std::string_view name;
    std::span<const u32> code;
    std::function<u32(const LaneState&)> expected;
};

// A lane mask in VCC (or s[4:5]) from a per-lane condition.
struct CompareCase {
    std::string_view name;
    std::span<const u32> code;
    std::function<bool(const LaneState&)> cond;
    bool sdst = false;
    bool set_exec = false;
};

TEST_F(VectorAlu, MovesReadTheSourceAsFloat) {
    const std::array<ResultCase, 3> cases{{
        {"v_mov_b32 v0, v1", P::VaMove1, [](const LaneState& s) { return s.vgpr[1]; }},
        // The inline integer passes as its bit pattern.
        {"v_mov_b32 v0, -1", P::VaMove2, [](const LaneState&) { return 0xFFFFFFFFu; }},
        {"v_mov_b32_e64 v0, -|v1|", P::VaMove3,
         [](const LaneState& s) { return s.vgpr[1] | 0x80000000u; }},
    }};
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Execute(c.code);
        for (u32 lane = 0; lane < 64; ++lane) {
            EXPECT_EQ(eval.Lane(lane).vgpr[0], c.expected(before[lane])) << "lane " << lane;
        }
    }
    IR::Block* nop = Execute(P::VaMove0);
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
        execute(c.code);
        u64 expected_mask = 0;
        for (u32 lane = 0; lane < 64; ++lane) {
            const bool active = !c.set_exec || before[lane].exec;
            if (active && c.cond(before[lane])) {
                expected_mask |= u64{1} << lane;
            }
        }
        const LaneState& first = lane_after(0);
        const u32 lo = c.sdst ? first.sgpr[4] : first.vcc_lo;
        const u32 hi = c.sdst ? first.sgpr[5] : first.vcc_hi;
        EXPECT_EQ(Q(lo, hi), expected_mask);
        if (c.sdst) {
            EXPECT_EQ(first.vcc_lo, before[0].vcc_lo);
            EXPECT_EQ(first.vcc_hi, before[0].vcc_hi);
        }
        for (u32 lane = 0; lane < 64; ++lane) {
            const bool expected_exec =
                c.set_exec ? ((expected_mask >> lane) & 1) != 0 : before[lane].exec;
            EXPECT_EQ(lane_after(lane).exec, expected_exec) << "lane " << lane;
        }
    }
}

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
    RunCompares(
        cases, [&](std::span<const u32> code) { return Execute(code); },
        [&](u32 lane) -> const LaneState& { return eval.Lane(lane); }, before);
    EXPECT_FALSE(info.translation_failed);
}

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
    const std::array<bool, 8> results{false, a < b,  a == b, a <= b,
                                      a > b, a != b, a >= b, true};
    return results[index];
}

// Integer compares the dispatcher translates; the others go to the missing
// list (V_CMP_F_I32, V_CMP_T_I32 and most 64-bit CMPX forms).
TEST_F(VectorAlu, IntegerComparesMatchTheIsa) {
    using L = const LaneState&;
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
        const u32 cond = i % 8;
        return i >= 16 || (cond != 0 && cond != 7);
    };
    const auto handled64 = [](u32 i) {
        const u32 cond = i % 8;
        const bool cmpx = (i / 8) % 2 == 1;
        if (i < 16) {
            return !cmpx || cond == 2;
        }
        return cmpx ? (cond == 2 || cond == 5) : (cond == 1 || cond == 2 || cond == 4 || cond == 5);
    };
    std::vector<CompareCase> cases;
    for (u32 i = 0; i < 32; ++i) {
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
                                 const u64 a = Q(s.vgpr[2], s.vgpr[3]);
                                 const u64 b = Q(s.vgpr[4], s.vgpr[5]);
                                 return is_signed ? IntegerCondition(cond, static_cast<s64>(a),
                                                                     static_cast<s64>(b))
                                                  : IntegerCondition(cond, a, b);
                             },
                             false, cmpx});
        }
    }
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
        for (const bool wide : {false, true}) {
            if (wide ? handled64(i) : handled32(i)) {
                continue;
            }
            SCOPED_TRACE(fmt::format("{} compare {}", wide ? 64 : 32, i));
            info.translation_failed = false;
            Execute(wide ? i64_programs[i] : i32_programs[i]);
            EXPECT_TRUE(info.translation_failed);
        }
    }
}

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
        if ((before[lane].vgpr[1] & 0x7FFFFFFFu) == 0) {
            const bool negative = Bit(eval.Lane(0).sgpr[4], eval.Lane(0).sgpr[5], lane);
            EXPECT_EQ(negative, before[lane].vgpr[1] != 0) << "lane " << lane;
            ++zeros;
        }
    }
    EXPECT_GE(zeros, 2u);

    // A mask in a register is left to the class compare of the IR.
    IR::Block* block = NewBlock();
    TranslatorAt(block).EmitVectorAlu(DecodeAll(P::VaClass0)[0]);
    EXPECT_NE(IR::Test::Dump(*block).find("FPCmpClass32"), std::string::npos);

    EXPECT_TRUE(FatalWith([&] { Execute(P::VaClass3); }, "Unsupported float class mask: 0x20"));
}

TEST_F(VectorAlu, ConditionalMoveAndCarries) {
    using L = const LaneState&;
    const auto vcc = [](L s, u32 lane) { return Bit(s.vcc_lo, s.vcc_hi, lane); };
    const auto s67 = [](L s, u32 lane) { return Bit(s.sgpr[6], s.sgpr[7], lane); };
    struct CarryCase {
        std::string_view name;
        std::span<const u32> code;
        // (result, carry out) from the sources and the carry-in.
        std::function<std::pair<u32, bool>(u32, u32, bool)> op;
        bool sdst;
    };
    const auto add = [](u32 a, u32 b, bool) { return std::pair{a + b, u64{a} + b > 0xFFFFFFFFu}; };
    const auto sub = [](u32 a, u32 b, bool) { return std::pair{a - b, b > a}; };
    const auto subrev = [](u32 a, u32 b, bool) { return std::pair{b - a, a > b}; };
    const auto addc = [](u32 a, u32 b, bool c) {
        const u64 sum = u64{a} + b + c;
        return std::pair{static_cast<u32>(sum), sum > 0xFFFFFFFFu};
    };
    const auto subb = [](u32 a, u32 b, bool c) {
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
            mask |= u64{carry} << lane;
        }
        const LaneState& out = eval.Lane(0);
        EXPECT_EQ(c.sdst ? Q(out.sgpr[4], out.sgpr[5]) : Q(out.vcc_lo, out.vcc_hi), mask);
        if (c.sdst) {
            EXPECT_EQ(Q(out.vcc_lo, out.vcc_hi), Q(before[0].vcc_lo, before[0].vcc_hi));
        }
    }

    for (const bool sdst : {false, true}) {
        SCOPED_TRACE(sdst ? "v_cndmask_b32_e64" : "v_cndmask_b32");
        Execute(sdst ? std::span<const u32>{P::VaCarry1} : std::span<const u32>{P::VaCarry0});
        for (u32 lane = 0; lane < 64; ++lane) {
            const LaneState& s = before[lane];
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
        mask |= u64{sum < product} << lane;
    }
    EXPECT_NE(mask, 0u);
    EXPECT_EQ(Q(eval.Lane(0).sgpr[4], eval.Lane(0).sgpr[5]), mask);
    EXPECT_EQ(Q(eval.Lane(0).vcc_lo, eval.Lane(0).vcc_hi), Q(before[0].vcc_lo, before[0].vcc_hi));
    EXPECT_FALSE(info.translation_failed);
}

} // namespace
} // namespace Shader::Gcn::Test
