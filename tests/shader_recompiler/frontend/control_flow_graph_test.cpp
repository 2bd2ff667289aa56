/*
 * Decodes small programs, builds their control flow graph and compares it with blocks written out
 * by hand. In the table test, real and expected blocks are turned into strings of the same form,
 * so successor pointers become begin addresses and a mismatch prints in full. The remaining tests
 * cover the Graphviz text, the log line for a removed block, and shapes that end in a fatal error.
 * The graph is built entirely in the CFG constructor, so logs and errors have to be caught around
 * that construction.
 */
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decoder/decode.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"

namespace Shader::Gcn::Test {
namespace {

using IR::Condition;
using TestHost::FatalWith;

// One block as the tests write it: successors by their begin, -1 for none.
struct ExpectedBlock {
    // begin and end are byte offsets. An ordinary block has end just past its last instruction,
    // but the one-instruction pieces cut out by an EXEC scope are expected with end equal to
    // begin, as in {4, 4, 1, 1}.
    u32 begin;
    u32 end;
    u32 begin_index;
    // Inclusive, unlike end: the two instructions of MovEnd are indices 0 to 1 over the bytes 0 to
    // 8.
    u32 end_index;
    Condition cond;
    EndClass end_kind;
    // Signed and wider than an offset, so that -1 cannot collide with a u32 begin.
    s64 branch_true;
    s64 branch_false;
    // Edges from a removed block stay counted. In Survivor the block at 12 expects 1, though no
    // block left in the list leads to it.
    u32 pred_count;
};

// The format string has to stay the same as in the overload below, since the table test compares
// the two results as text.
std::string Describe(const Block& b) {
    // A null successor becomes -1, which is how the expected blocks write it.
    const auto target = [](const Block* t) { return t ? static_cast<s64>(t->begin) : -1; };
    return fmt::format("{{{:#x}, {:#x}, {}, {}, {}, {}, {}, {}, {}}}", b.begin, b.end,
                       b.begin_index, b.end_index, b.cond, static_cast<u32>(b.end_kind),
                       target(b.branch_true), target(b.branch_false), b.pred_count);
}

std::string Describe(const ExpectedBlock& b) {
    return fmt::format("{{{:#x}, {:#x}, {}, {}, {}, {}, {}, {}, {}}}", b.begin, b.end,
                       b.begin_index, b.end_index, b.cond, static_cast<u32>(b.end_kind),
                       b.branch_true, b.branch_false, b.pred_count);
}

struct CfgCase {
    // Becomes the test's name suffix, so it has to be unique in the table and made of characters
    // that GoogleTest accepts in a name.
    const char* name;
    // A view that does not own its words; the program array has to outlive the test parameter.
    std::span<const u32> code;
    // Byte offsets in ascending order, with 0 and the end of the code among them. The cuts made by
    // an EXEC scope add none: Saveexec has blocks at 0, 4 and 8 but the labels 0 and 20.
    std::vector<u32> labels;
    std::vector<ExpectedBlock> blocks;
};

constexpr auto Exit = EndClass::Exit;
constexpr auto Branch = EndClass::Branch;

class CfgTable : public ::testing::TestWithParam<CfgCase> {};

TEST_P(CfgTable, BlocksAndLinks) {
    const CfgCase& c = GetParam();
    const std::vector<GcnInst> insts = DecodeAll(c.code);
    // Declared before the CFG, so the pool is destroyed after the graph that takes its blocks from
    // it.
    Common::ObjectPool<Block> pool{64};
    const CFG cfg{pool, insts};
    EXPECT_EQ(std::vector<u32>(cfg.label_offsets.begin(), cfg.label_offsets.end()), c.labels);
    // One entry more than there are instructions, so the index just past the last one can be
    // looked up too.
    ASSERT_EQ(cfg.pc_of_index.size(), insts.size() + 1);
    std::vector<std::string> got, want;
    for (const Block& b : cfg.blocks) {
        got.push_back(Describe(b));
        // Holds because end_index names the last instruction itself; an index one past it would
        // compare the wrong opcode, or read beyond insts in the final block.
        EXPECT_EQ(b.end_inst.opcode, insts[b.end_index].opcode) << Describe(b);
    }
    for (const ExpectedBlock& b : c.blocks) {
        want.push_back(Describe(b));
    }
    // Comparing whole lists also catches a missing, extra or misplaced block, and a failure prints
    // the graph.
    EXPECT_EQ(got, want) << cfg.Dot();
}

namespace P = Programs;

// A row reads as name, code, labels, blocks. In Scc0Next the first block covers the bytes 0 to 4
// and goes to 8 if SCC is 1, otherwise to 4. The block at 8 is then reached from 0 and from 4,
// hence its count of 2. A scope's head has the condition Execnz: its true edge enters the body and
// its false edge skips to the tail.
INSTANTIATE_TEST_SUITE_P(
    Programs, CfgTable,
    ::testing::Values(
        CfgCase{"MovEnd", P::CfgMovEnd, {0, 8}, {{0, 8, 0, 1, Condition::True, Exit, -1, -1, 0}}},
        // The SCC0 of simm16 0 adds no label and leaves one True edge.
        CfgCase{"Scc0Next",
                P::CfgScc0Next,
                {0, 4, 8, 16},
                {{0, 4, 0, 0, Condition::Scc1, Branch, 8, 4, 0},
                 {4, 8, 1, 1, Condition::True, Branch, 8, -1, 1},
                 {8, 16, 2, 3, Condition::True, Exit, -1, -1, 2}}},
        // The block of nops after the S_SETPC_B64 is reached by nothing.
        CfgCase{"Setpc",
                P::CfgSetpc,
                {0, 0x24, 0x34, 0x3c},
                {{0, 0x24, 0, 7, Condition::True, Branch, 0x34, -1, 0},
                 {0x34, 0x3c, 12, 13, Condition::True, Exit, -1, -1, 2}}},
        CfgCase{"SetpcSub",
                P::CfgSetpcSub,
                {0, 0x14},
                {{0, 0x14, 0, 3, Condition::True, Branch, 0, -1, 1}}},
        // Head, body and a tail that takes over the head's end.
        CfgCase{"Saveexec",
                P::CfgSaveexec,
                {0, 20},
                {{0, 0, 0, 0, Condition::Execnz, Branch, 4, 8, 0},
                 {4, 4, 1, 1, Condition::True, Branch, 8, -1, 1},
                 {8, 20, 2, 4, Condition::True, Exit, -1, -1, 2}}},
        CfgCase{"Cmpx",
                P::CfgCmpx,
                {0, 12},
                {{0, 0, 0, 0, Condition::Execnz, Branch, 4, 8, 0},
                 {4, 4, 1, 1, Condition::True, Branch, 8, -1, 1},
                 {8, 12, 2, 2, Condition::True, Exit, -1, -1, 2}}},
        // The V_CMPX ends its block only because the loop head follows: the
        // block falls through, with no false successor to look up.
        CfgCase{"CmpxBeforeLoop",
                P::CfgCmpxBeforeLoop,
                {0, 12, 24, 28},
                {{0, 12, 0, 1, Condition::True, Branch, 12, -1, 0},
                 {12, 24, 2, 4, Condition::Scc0, Branch, 12, 24, 2},
                 {24, 28, 5, 5, Condition::True, Exit, -1, -1, 1}}},
        CfgCase{"SaveexecOrRestore",
                P::CfgSaveexecOrRestore,
                {0, 24},
                {{0, 0, 0, 0, Condition::Execnz, Branch, 4, 12, 0},
                 {4, 4, 1, 1, Condition::True, Branch, 12, -1, 1},
                 {12, 24, 2, 4, Condition::True, Exit, -1, -1, 2}}},
        CfgCase{"SkipToLatch",
                P::CfgSkipToLatch,
                {0, 4, 12, 20, 24, 28, 32},
                {{0, 4, 0, 0, Condition::True, Branch, 12, -1, 0},
                 {4, 12, 1, 2, Condition::Scc0, Branch, 28, 12, 1},
                 {12, 20, 3, 4, Condition::Execz, Branch, 24, 20, 2},
                 {20, 24, 5, 5, Condition::True, Branch, 24, -1, 1},
                 {24, 28, 6, 6, Condition::True, Branch, 4, -1, 2},
                 {28, 32, 7, 7, Condition::True, Exit, -1, -1, 1}}},
        CfgCase{"ScalarScope",
                P::CfgScalarScope,
                {0, 20},
                {{0, 20, 0, 4, Condition::True, Exit, -1, -1, 0}}},
        // The S_ANDN2_B64 closes the then-scope; its tail opens the else-scope.
        CfgCase{"IfElse",
                P::CfgIfElse,
                {0, 24},
                {{0, 0, 0, 0, Condition::Execnz, Branch, 4, 8, 0},
                 {4, 4, 1, 1, Condition::True, Branch, 8, -1, 1},
                 {8, 8, 2, 2, Condition::Execnz, Branch, 12, 16, 2},
                 {12, 12, 3, 3, Condition::True, Branch, 16, -1, 1},
                 {16, 24, 4, 5, Condition::True, Exit, -1, -1, 2}}},
        // A scope that reaches the end of a falling-through block goes on to
        // the block after it.
        CfgCase{"ScopeToFallthrough",
                P::CfgScopeToFallthrough,
                {0, 4, 12, 16},
                {{0, 4, 0, 0, Condition::Scc1, Branch, 12, 4, 0},
                 {4, 4, 1, 1, Condition::Execnz, Branch, 8, 12, 1},
                 {8, 8, 2, 2, Condition::True, Branch, 12, -1, 1},
                 {12, 16, 3, 3, Condition::True, Exit, -1, -1, 3}}},
        // The second block goes; the fourth, which only it reached, stays.
        CfgCase{"Survivor",
                P::CfgSurvivor,
                {0, 4, 8, 12, 20},
                {{0, 4, 0, 0, Condition::True, Branch, 8, -1, 0},
                 {8, 12, 2, 2, Condition::True, Exit, -1, -1, 1},
                 {12, 20, 3, 4, Condition::True, Exit, -1, -1, 1}}}),
    [](const auto& info) { return std::string{info.param.name}; });

// A conditional block labels its true edge with the condition and leaves the false edge bare. A
// block that ends the program points to a numbered Exit node instead of another block.
TEST(Cfg, DotOfSplitAndExit) {
    const std::vector<GcnInst> insts = DecodeAll(Programs::CfgSaveexec);
    Common::ObjectPool<Block> pool{64};
    const CFG cfg{pool, insts};
    EXPECT_EQ(cfg.Dot(),
              "digraph shader {\n"
              "\tsubgraph cluster_0 {\n"
              "\t\tnode [style=filled];\n"
              "\t\t\"0x0\";\n"
              "\t\t\"0x0\"->\"0x4\" [label=\"Execnz\"]\n"
              "\t\t\"0x0\"->\"0x8\"\n"
              "\t\t\"0x4\";\n"
              "\t\t\"0x4\"->\"0x8\"\n"
              "\t\t\"0x8\";\n"
              "\t\t\"0x8\"->N0;\n"
              "\t\tN0 [label=\"Exit\"][shape=square][style=stripped];\n"
              "\t\tlabel = \"main\";\n"
              "\t}\n"
              "\tStart -> \"0x0\";\n"
              "\tStart [shape=diamond];\n"
              "}\n");
}

// With no first block to point at, Start is written without an arrow.
TEST(Cfg, DotOfEmptyProgram) {
    Common::ObjectPool<Block> pool{4};
    const CFG cfg{pool, {}};
    EXPECT_TRUE(cfg.blocks.empty());
    EXPECT_EQ(cfg.Dot(),
              "digraph shader {\n\tsubgraph cluster_0 {\n\t\tnode [style=filled];\n"
              "\t\tlabel = \"main\";\n\t}\nStart;\n\tStart [shape=diamond];\n}\n");
}

TEST(Cfg, ReportsRemovedBlock) {
    // Must exist before the CFG is built, because the removal is logged during construction.
    TestHost::CapturedLog log;
    const std::vector<GcnInst> insts = DecodeAll(Programs::CfgSurvivor);
    Common::ObjectPool<Block> pool{64};
    const CFG cfg{pool, insts};
    EXPECT_NE(log.Text().find("Removing unreachable block begin=0x4"), std::string::npos)
        << log.Text();
}

TEST(Cfg, FatalShapes) {
    Common::ObjectPool<Block> pool{64};
    // The graph is dropped at once; building it is what has to fail.
    const auto build = [&pool](std::span<const u32> code) {
        const std::vector<GcnInst> insts = DecodeAll(code);
        const CFG cfg{pool, insts};
    };
    EXPECT_TRUE(FatalWith([&] { build(Programs::Setpc); },
                          "S_SETPC_B64 without a resolvable offset at PC 0x0 (Index 0): "
                          "Involved instructions not recognized or invalid pattern"));
    // The decoder's tables have no format for the fork and join instructions,
    // so one is put by hand at the end of the block [4, 8).
    for (const Opcode op : {Opcode::S_CBRANCH_G_FORK, Opcode::S_CBRANCH_I_FORK,
                            Opcode::S_CBRANCH_JOIN}) {
        // Decoded afresh in each round, so the opcode patched in the round before does not remain.
        std::vector<GcnInst> insts = DecodeAll(Programs::CfgScc0Next);
        insts[1].opcode = op;
        EXPECT_TRUE(FatalWith([&] { const CFG cfg{pool, insts}; }, "Unreachable code!"))
            << GetOpcodeName(op);
    }
}

} // namespace
} // namespace Shader::Gcn::Test
