/*
 * Checks the instruction record's own queries without running the decoder. Inst builds a record
 * from an opcode and an immediate, and the tests ask it for branch targets, control-flow
 * predicates and the compare-and-write-exec class. Opcodes the predicates refuse must end in a
 * fatal error with a known message. The last test covers how the decoder's enumerations print
 * through fmt.
 */
#include <gtest/gtest.h>

#include "shader_recompiler/frontend/decoder/instruction.h"
#include "tests/shader_recompiler/frontend/decoder/gcn_test_util.h"

namespace Shader::Gcn {
namespace {

using Test::FatalWith;

// The braces zero the record first, so apart from the opcode and simm a test sees only defaults.
// The immediate is stored through sopp for other encodings too, where it stays 0 in these tests.
GcnInst Inst(Opcode opcode, u16 simm = 0) {
    GcnInst inst{};
    inst.opcode = opcode;
    inst.control.sopp.simm = simm;
    return inst;
}

// The target is pc + 4 + simm * 4, with simm read as signed 16-bit. 0xFFFF is -1, which cancels
// the 4 and branches to itself. 0x8000 is -32768, or -0x20000 bytes, so that case starts at
// 0x20000 to keep the result, 4, from wrapping below zero.
TEST(GcnInstruction, BranchTarget) {
    EXPECT_EQ(Inst(Opcode::S_BRANCH, 0xFFFF).BranchTarget(0x40), 0x40u);
    EXPECT_EQ(Inst(Opcode::S_BRANCH, 0).BranchTarget(0x40), 0x44u);
    EXPECT_EQ(Inst(Opcode::S_BRANCH, 0x7FFF).BranchTarget(0x40), 0x40u + 4u + 0x1FFFCu);
    EXPECT_EQ(Inst(Opcode::S_BRANCH, 0x8000).BranchTarget(0x20000), 0x20004u - 0x20000u);
}

// Each row with a branch or fork flag also terminates. S_ENDPGM terminates without being either,
// while S_SWAPPC_B64 sets no flag although it changes the program counter.
TEST(GcnInstruction, BranchPredicates) {
    struct Case {
        Opcode opcode;
        bool unconditional, conditional, fork, terminate;
    };
    const Case cases[] = {
        {Opcode::S_BRANCH, true, false, false, true},
        {Opcode::S_SETPC_B64, true, false, false, true},
        {Opcode::S_CBRANCH_SCC0, false, true, false, true},
        {Opcode::S_CBRANCH_SCC1, false, true, false, true},
        {Opcode::S_CBRANCH_VCCZ, false, true, false, true},
        {Opcode::S_CBRANCH_VCCNZ, false, true, false, true},
        {Opcode::S_CBRANCH_EXECZ, false, true, false, true},
        {Opcode::S_CBRANCH_EXECNZ, false, true, false, true},
        {Opcode::S_CBRANCH_I_FORK, false, false, true, true},
        {Opcode::S_CBRANCH_G_FORK, false, false, true, true},
        {Opcode::S_CBRANCH_JOIN, false, false, true, true},
        {Opcode::S_ENDPGM, false, false, false, true},
        {Opcode::S_SWAPPC_B64, false, false, false, false},
        {Opcode::S_SENDMSG, false, false, false, false},
        {Opcode::S_NOP, false, false, false, false},
        {Opcode::V_MOV_B32, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(GetOpcodeName(c.opcode));
        const GcnInst inst = Inst(c.opcode);
        EXPECT_EQ(inst.IsUnconditionalBranch(), c.unconditional);
        EXPECT_EQ(inst.IsConditionalBranch(), c.conditional);
        EXPECT_EQ(inst.IsFork(), c.fork);
        EXPECT_EQ(inst.IsTerminateInstruction(), c.terminate);
    }
}

TEST(GcnInstruction, DebuggerBranchesAreFatal) {
    for (const Opcode op : {Opcode::S_CBRANCH_CDBGSYS, Opcode::S_CBRANCH_CDBGUSER,
                            Opcode::S_CBRANCH_CDBGSYS_OR_USER,
                            Opcode::S_CBRANCH_CDBGSYS_AND_USER}) {
        const GcnInst inst = Inst(op);
        // Both calls expect the text naming IsConditionalBranch, so IsTerminateInstruction has to
        // fail by way of that predicate.
        const char* message = "IsConditionalBranch: Assertion Failed!\nUnimplemented code!";
        EXPECT_TRUE(FatalWith([&] { (void)inst.IsConditionalBranch(); }, message))
            << GetOpcodeName(op);
        EXPECT_TRUE(FatalWith([&] { (void)inst.IsTerminateInstruction(); }, message))
            << GetOpcodeName(op);
    }
    // Runs in a child process, so the real fatal exit is seen without ending the test run.
    EXPECT_DEATH((void)Inst(Opcode::S_CBRANCH_CDBGSYS).IsTerminateInstruction(),
                 "IsConditionalBranch: Assertion Failed!\nUnimplemented code!");
}

TEST(GcnInstruction, Cmpx) {
    u32 count = 0;
    // Tries each value below OpcodeLimit. The name check catches an opcode wrongly flagged, and
    // the total below catches one that is missed, since a lost match lowers the count.
    for (u32 v = 0; v < OpcodeLimit; ++v) {
        const Opcode op = static_cast<Opcode>(v);
        const bool cmpx = Inst(op).IsCmpx();
        count += cmpx;
        if (cmpx) {
            const std::string_view name = GetOpcodeName(op);
            EXPECT_TRUE(name.starts_with("V_CMPX_") || name.starts_with("V_CMPSX_")) << name;
        }
    }
    EXPECT_EQ(count, 98u);
    EXPECT_FALSE(Inst(Opcode::V_CMP_EQ_F32).IsCmpx());
    EXPECT_FALSE(Inst(Opcode::V_CMP_CLASS_F32).IsCmpx());
    EXPECT_TRUE(Inst(Opcode::V_CMPX_CLASS_F32).IsCmpx());
    EXPECT_TRUE(Inst(Opcode::V_CMPSX_LT_F64).IsCmpx());
    EXPECT_TRUE(Inst(Opcode::V_CMPX_T_U64).IsCmpx());
}

TEST(GcnInstruction, EnumerationNames) {
    EXPECT_EQ(fmt::format("{}", InstCategory::VectorALU), "VectorALU");
    EXPECT_EQ(fmt::format("{}", InstEncoding::VOP3P), "VOP3P");
    EXPECT_EQ(fmt::format("{}", ScalarType::Float64), "Float64");
    // The printed name can differ from the enumerator's.
    EXPECT_EQ(fmt::format("{}", OperandField::ConstIntPos), "IntPositive");
    // A value without a name prints as its decimal number.
    EXPECT_EQ(fmt::format("{}", static_cast<OperandField>(110)), "110");
}

} // namespace
} // namespace Shader::Gcn
