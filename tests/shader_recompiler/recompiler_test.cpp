/*
 * Runs small compute shaders through the whole translation and uses the after_step hook to look at
 * the program between the steps. The main test adds exports at the first build, checks them
 * against a CPU model, then evaluates the program again after the later steps and expects the same
 * exports in each of 64 lanes. The driver tests check block order, the syntax list, the warning
 * about the first instruction and the refusal of empty code. Hooks must be set before Translate,
 * which calls them as it goes.
 */
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/recompiler_fixture.h"
#include "tests/shader_recompiler/support/structured_conditions.h"

namespace Shader::Test {
namespace {

constexpr std::string_view MARKER_WARNING = "First instruction is not s_mov_b32 vcc_hi, #imm";

struct Case {
    const char* name;
    std::span<const u32> code;
    // Must equal the length of the vector that reference returns, since the two lists are compared
    // whole.
    u32 num_exports; // v1 and up
    // The exported registers of a lane, computed on the CPU.
    std::function<std::vector<u32>(u32 lane)> reference;
};

const Case CASES[] = {
    {"Diamond", Programs::RcDiamond, 2,
     [](u32 lane) {
         // Lanes below 32 take the multiply and the others the shift: lane 10 gives 30 and lane 40
         // gives 160. Both paths need lanes, or one side of the branch would go untested.
         const u32 v1 = lane < 32 ? 3 * lane : lane << 2;
         return std::vector<u32>{v1, v1 ^ lane};
     }},
    {"Loop", Programs::RcLoop, 4,
     [](u32 lane) {
         const u32 n = lane & 7;
         // The sum of 0 to n - 1: n = 3 gives 3 * 2 / 2 = 3. For n = 0 the unsigned n - 1 wraps,
         // but the product is still 0.
         const u32 sum = n * (n - 1) / 2;
         return std::vector<u32>{n, n, sum, sum};
     }},
    {"ScalarLoop", Programs::RcScalarLoop, 2,
     [](u32 lane) { return std::vector<u32>{0 + 1 + 2 + 3 + 4, 5 + lane}; }},
    {"NestedLoopWithBreak", Programs::RcNestedBreak, 5,
     [](u32 lane) {
         const u32 n = lane & 3;
         // The last value is three times the sum of 1 to n: n = 3 gives 3 * 3 * 4 / 2 = 18. Lanes
         // with n = 0 must end with 0.
         return std::vector<u32>{n, 3, n, 0, 3 * n * (n + 1) / 2};
     }},
};

// Reads the exports back with the mapping that ExportVgprs writes, four registers to an attribute:
// v4 is Param0 component 3 and v5 is Param1 component 0. The two must change together.
std::vector<u32> Exports(const LaneOutputs& outputs, u32 count) {
    std::vector<u32> values;
    for (u32 reg = 1; reg <= count; ++reg) {
        const auto attribute =
            static_cast<IR::Attribute>(static_cast<u32>(IR::Attribute::Param0) + (reg - 1) / 4);
        const auto it = outputs.find({attribute, (reg - 1) % 4});
        // An export that is absent becomes a conspicuous number instead of 0, which is a valid
        // result in several cases.
        values.push_back(it == outputs.end() ? 0xDEADDEADu : it->second);
    }
    return values;
}

class Pipeline : public RecompilerFixture, public ::testing::WithParamInterface<Case> {};

// Every step leaves each lane's results as the first build computes them,
// and those are the CPU's.
TEST_P(Pipeline, EveryStepKeepsTheResults) {
    const Case& c = GetParam();
    std::vector<std::string> steps;
    std::vector<LaneOutputs> reference;
    // Captures the locals by reference, which works because the hook runs inside the Translate
    // call below. An ASSERT in here leaves just the lambda: the translation goes on and the later
    // steps are still recorded.
    hooks.after_step = [&](std::string_view step, IR::Program& program) {
        steps.emplace_back(step);
        if (step == "first build") {
            // Without these exports dead code elimination could remove the computation. They go in
            // before the reference is taken, so that it covers them.
            ExportVgprs(program, c.num_exports);
            reference = Evaluate(program);
            for (u32 lane = 0; lane < 64; ++lane) {
                ASSERT_EQ(Exports(reference[lane], c.num_exports), c.reference(lane))
                    << "lane " << lane;
            }
            return;
        }
        if (step == "phi lowering") {
            return; // no edges until the second build
        }
        if (step == "second build") {
            // Done once, ahead of Evaluate; the steps after the second build are evaluated without
            // repeating it.
            IR::Test::SetStructuredConditions(program);
        }
        const std::vector<LaneOutputs> outputs = Evaluate(program);
        for (u32 lane = 0; lane < 64; ++lane) {
            // Compares the full export maps, so an export that a step adds or loses fails too, not
            // just a changed value.
            ASSERT_EQ(outputs[lane], reference[lane])
                << "lane " << lane << " after " << step << "\n"
                << IR::DumpProgramText(program);
        }
    };
    const IR::Program program = Translate(c.code);
    // Fixes the exact order, including the steps that run twice, such as constant propagation. A
    // step added to or moved in the translation has to be changed here as well.
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "first build",
                         "clip distance injection",
                         "fp64 lowering",
                         "SSA rewrite",
                         "constant propagation",
                         "ring access elimination",
                         "read-lane elimination",
                         "resource discovery",
                         "resource-table flattening",
                         "resource patching",
                         "buffer format lowering",
                         "shared memory simplification",
                         "shared memory to storage",
                         "user clip planes",
                         "phi simplification",
                         "inverse ballot elimination",
                         "hardware intrinsics lowering",
                         "phi lowering",
                         "second build",
                         "SSA repair",
                         "SSA rewrite",
                         "shared memory barriers",
                         "dead code elimination",
                         "wave64 ballot lowering",
                         "constant propagation",
                         "dead code elimination",
                         "shader info collection"}));
    // Only the exports and what they need are left.
    for (const IR::Block* const block : program.blocks) {
        for (const IR::Inst& inst : block->Instructions()) {
            EXPECT_NE(inst.GetOpcode(), IR::Opcode::Void);
            EXPECT_NE(inst.GetOpcode(), IR::Opcode::SetVectorRegister);
        }
    }
}

// The case name becomes part of the test name, so it must be unique and consist of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Shaders, Pipeline, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string{info.param.name}; });

using Driver = RecompilerFixture;

TEST_F(Driver, FirstBuildTakesTheTakenSuccessorFirst) {
    hooks.after_step = [&](std::string_view step, IR::Program& program) {
        if (step != "first build") {
            return;
        }
        // cmp+branch | mul+jump | shift | xor+end: VCCZ is taken to the shift.
        ASSERT_EQ(program.blocks.size(), 4u);
        const auto successors = program.blocks[0]->ImmSuccessors();
        ASSERT_EQ(successors.size(), 2u);
        // The taken target comes first although it lies later in the code: block 2 is the shift,
        // and block 1 is the fall-through.
        EXPECT_EQ(successors[0], program.blocks[2]);
        EXPECT_EQ(successors[1], program.blocks[1]);
        EXPECT_FALSE(program.blocks[0]->Cond().IsEmpty());
    };
    (void)Translate(Programs::RcDiamond);
}

TEST_F(Driver, SecondBuildListsTheSyntaxBlocks) {
    size_t first_build_blocks = 0;
    hooks.after_step = [&](std::string_view step, IR::Program& program) {
        if (step == "first build") {
            first_build_blocks = program.blocks.size();
        }
        if (step != "second build") {
            return;
        }
        EXPECT_EQ(program.blocks, GenerateBlocks(program.syntax_list));
        // In post order the entry block is finished last, so it must match the first node of the
        // syntax list.
        EXPECT_EQ(program.post_order_blocks.back(), program.syntax_list.front().data.block);
        // Merge, loop and return blocks of the structuring.
        EXPECT_GT(program.blocks.size(), first_build_blocks);
    };
    (void)Translate(Programs::RcNestedBreak);
}

// s_mov_b32 vcc_hi; v_cmpx; loop: v_add; s_cmp; s_cbranch_scc0 loop; s_endpgm.
// The V_CMPX block once had a test and no false successor, and structuring
// failed to find the missing block's label.
TEST_F(Driver, TranslatesAVcmpxThatEndsTheBlockBeforeALoop) {
    hooks.after_step = [&](std::string_view step, IR::Program& program) {
        if (step == "first build") {
            ASSERT_EQ(program.blocks.size(), 3u);
            // The block simply runs on into the loop, so it has one successor and no second edge
            // for a false case.
            EXPECT_EQ(program.blocks[0]->ImmSuccessors().size(), 1u);
        }
    };
    const IR::Program program = Translate(Programs::CfgCmpxBeforeLoop);
    EXPECT_FALSE(program.blocks.empty());
}

TEST_F(Driver, WarnsOnceWithoutTheStageMarker) {
    // Has to exist before Translate runs, or the warning would be missed.
    TestHost::CapturedLog log;
    (void)Translate(Programs::RcLoop);
    const std::string text = log.Text();
    const size_t first = text.find(MARKER_WARNING);
    ASSERT_NE(first, std::string::npos) << text;
    // The search resumes one character past the first hit, so a second warning anywhere later in
    // the log would be found.
    EXPECT_EQ(text.find(MARKER_WARNING, first + 1), std::string::npos);
}

TEST_F(Driver, NoWarningWithTheStageMarker) {
    // s_mov_b32 vcc_hi, 0x1234, then the loop.
    std::vector<u32> code{0xBEEB03FFu, 0x1234u};
    // The marker counts only as the first instruction, so the loop goes behind it. Branches in
    // this instruction set are relative, so moving the code by two words keeps their targets.
    code.insert(code.end(), Programs::RcLoop.begin(), Programs::RcLoop.end());
    TestHost::CapturedLog log;
    (void)Translate(code);
    EXPECT_EQ(log.Text().find(MARKER_WARNING), std::string::npos);
}

TEST_F(Driver, RefusesEmptyCode) {
    // The empty braces become a span of length zero.
    EXPECT_TRUE(TestHost::FatalWith([&] { (void)Translate({}); }, "Shader program has no code"));
}

} // namespace
} // namespace Shader::Test
