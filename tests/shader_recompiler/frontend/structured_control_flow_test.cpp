#include "shader_recompiler/frontend/structured_control_flow.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "tests/shader_recompiler/frontend/structured_fixture.h"

namespace Shader::Gcn::Test {
namespace {

std::string WithoutSpaces(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\n') {
            out += c;
        }
    }
    return out;
}

// What the first build puts at the start of the entry block.
const std::string PROLOGUE = R"(
         Prologue
         SetExec #true
%1     = GetAttributeU32 LocalInvocationId, #0 (uses: 1)
         SetVectorRegister VGPR0, %1
%2     = GetAttributeU32 LocalInvocationId, #1 (uses: 1)
         SetVectorRegister VGPR1, %2
%3     = GetAttributeU32 LocalInvocationId, #2 (uses: 1)
         SetVectorRegister VGPR2, %3
)";

// Golden text of the blocks (with their successors) and the syntax list.
#define EXPECT_TEXT(actual, expected)                                                          \
    EXPECT_EQ(WithoutSpaces(actual), WithoutSpaces(expected)) << (actual)

// The shader's block, then a block of its own for the epilogue.
TEST_F(StructuredBuild, EndProgramReturns) {
    Build(Programs::ScfEnd);
    Structure();
    EXPECT_TEXT(Text(), R"(
Block $0 predecessors []
         SetGotoVariable #0, #false
         SetGotoVariable #0, #false
)" + PROLOGUE + R"(
successors [ $1 ]
Block $1 predecessors [$0]
         Epilogue
successors [ ]
Block: $0
Block: $1
Return
)");
}

// The If tests the negated branch condition; the branch target is the merge.
TEST_F(StructuredBuild, ForwardBranchBecomesIf) {
    Build(Programs::ScfSkip);
    Structure();
    EXPECT_TEXT(Text(), R"(
Block $0 predecessors []
         SetGotoVariable #2, #false
         SetGotoVariable #1, #false
         SetGotoVariable #0, #false
         SetGotoVariable #0, #false
)" + PROLOGUE + R"(
%4     = GetScc (uses: 1)
         Void
%5     = LogicalNot %4 (uses: 1)
%6     = ConditionRef %5 (uses: 0)
successors [ $1 $2 ]
Block $1 predecessors [$0]
         SetGotoVariable #1, #false
%7     = GetPcLo #8 (uses: 1)
         SetScalarRegister SGPR0, %7
         SetScalarRegister SGPR1, #0
successors [ $2 ]
Block $2 predecessors [$1, $0]
         SetGotoVariable #2, #false
successors [ $3 ]
Block $3 predecessors [$2]
         Epilogue
successors [ ]
Block: $0
If: cond = %6, body = $1, merge = $2
Block: $1
EndIf: merge = $2
Block: $2
Block: $3
Return
)");
}

// An empty header, the block as the body ending in its goto variable, and a
// continue block that tests it.
TEST_F(StructuredBuild, SelfLoopBecomesLoop) {
    Build(Programs::ScfSelfLoop);
    Structure();
    EXPECT_TEXT(Text(), R"(
Block $0 predecessors []
         SetGotoVariable #1, #false
         SetGotoVariable #0, #false
successors [ $1 ]
Block $1 predecessors [$0, $3]
successors [ $2 ]
Block $2 predecessors [$1]
         SetGotoVariable #0, #false
)" + PROLOGUE + R"(
%4     = GetScc (uses: 1)
         Void
         SetGotoVariable #0, %4
successors [ $3 ]
Block $3 predecessors [$2]
%5     = GetGotoVariable #0 (uses: 1)
%6     = ConditionRef %5 (uses: 0)
successors [ $1 $4 ]
Block $4 predecessors [$3]
         SetGotoVariable #1, #false
successors [ $5 ]
Block $5 predecessors [$4]
         Epilogue
successors [ ]
Block: $0
Block: $1
Loop: body = $2, continue = $3, merge = $4
Block: $2
Block: $3
Repeat: cond = %6, header = $1, merge = $4
Block: $4
Block: $5
Return
)");
}

// Nothing of the goto is left; the first block still falls into the second.
TEST_F(StructuredBuild, BranchToNextLeavesOnlyAssignments) {
    Build(Programs::ScfBranchNext);
    Structure();
    EXPECT_TEXT(Text(), R"(
Block $0 predecessors []
         SetGotoVariable #1, #false
         SetGotoVariable #0, #false
         SetGotoVariable #0, #false
)" + PROLOGUE + R"(
         SetGotoVariable #1, #false
successors [ $1 ]
Block $1 predecessors [$0]
successors [ $2 ]
Block $2 predecessors [$1]
         Epilogue
successors [ ]
Block: $0
Block: $1
Block: $2
Return
)");
}

// Nothing follows the loop: its merge block ends the list, unreachable.
TEST_F(StructuredBuild, EndlessLoopEndsUnreachable) {
    Build(Programs::ScfSpin);
    Structure();
    EXPECT_TEXT(Text(), R"(
Block $0 predecessors []
         SetGotoVariable #0, #false
successors [ $1 ]
Block $1 predecessors [$0, $3]
successors [ $2 ]
Block $2 predecessors [$1]
         SetGotoVariable #0, #false
)" + PROLOGUE + R"(
         SetGotoVariable #0, #true
successors [ $3 ]
Block $3 predecessors [$2]
%4     = GetGotoVariable #0 (uses: 1)
%5     = ConditionRef %4 (uses: 0)
successors [ $1 $4 ]
Block $4 predecessors [$3]
successors [ ]
Block: $0
Block: $1
Loop: body = $2, continue = $3, merge = $4
Block: $2
Block: $3
Repeat: cond = %5, header = $1, merge = $4
Block: $4
Unreachable
)");
}

TEST_F(StructuredBuild, ConditionalBlockNeedsItsCondition) {
    Build(Programs::ScfSkip);
    program.blocks.front()->SetCond(IR::Value{});
    EXPECT_TRUE(TestHost::FatalWith([&] { Structure(); }, "Assertion Failed!"));
}

} // namespace
} // namespace Shader::Gcn::Test
