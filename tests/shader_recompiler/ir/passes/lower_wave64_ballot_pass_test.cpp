/*
 * Tests the emulation of 64-lane waves on hosts with smaller subgroups, where ballots and lane
 * reads go through slots in shared memory guarded by barriers. Fixture helpers build the blocks
 * together with the syntax list from which uniform control flow is found, so both must describe
 * the same structure. The lowered program is run for a whole workgroup and compared with masks
 * computed per wave on the CPU. Further tests check the scratch size, programs left alone,
 * divergent code and configurations that are refused.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/records/profile.h"
#include "shader_recompiler/records/runtime_info.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/ir/passes/pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

using NodeType = AbstractSyntaxNode::Type;

// Starts from a case that needs emulation: a compute program with 64 lanes on subgroups of 32.
// Tests change the stage, workgroup or profile from there.
class Wave64 : public PassFixture {
protected:
    Wave64() {
        info.stage = HwStage::Compute;
        profile.subgroup_size = 32;
        profile.max_shared_memory_size = 32 * 1024;
        Workgroup(64);
    }

    // Leaving out guest_shared sets it back to 0, so a later call also discards the size an
    // earlier one gave.
    void Workgroup(u32 x, u32 y = 1, u32 guest_shared = 0) {
        HwComputeRuntimeInfo& cs = runtime_info.hw.cs_info;
        cs.shared_memory_size = guest_shared;
        cs.num_thread_x = x;
        cs.num_thread_y = y;
        cs.num_thread_z = 1;
    }

    // Appends in call order, which is the order of the structured program: an If node, its body,
    // the EndIf, then the merge block.
    void Node(NodeType type, AbstractSyntaxNode::Data data) {
        AbstractSyntaxNode node{};
        node.type = type;
        node.data = data;
        program.syntax_list.push_back(node);
    }

    void BlockNode(Block* block) {
        Node(NodeType::Block, {.block = block});
    }

    // A block of its own in the syntax list, at depth 0.
    Block* UniformBlock() {
        Block* const block = NewBlock();
        BlockNode(block);
        return block;
    }

    // Adds the opening node only. The caller lists the body's blocks next and closes with
    // EndIfNode on the same merge block; another one is a fatal error.
    void IfNode(const U1& cond, Block* body, Block* merge) {
        AbstractSyntaxNode::Data data{};
        data.if_node = {cond, body, merge};
        Node(NodeType::If, data);
    }

    void EndIfNode(Block* merge) {
        AbstractSyntaxNode::Data data{};
        data.end_if = {merge};
        Node(NodeType::EndIf, data);
    }

    // Workgroup of `lanes` on subgroups of `subgroup`; shared memory starts
    // with a pattern, so a slot read before it is written shows.
    IR::Test::Evaluator Run(u32 lanes, u32 subgroup) const {
        IR::Test::Evaluator eval{lanes, subgroup};
        std::vector<u32> ids(lanes);
        for (u32 lane = 0; lane < lanes; ++lane) {
            ids[lane] = lane;
        }
        eval.SetInput(Attribute::LocalInvocationIndex, 0, ids);
        // The x id may equal the index because workgroups that are run have a single row, with y
        // and z equal to 1.
        eval.SetInput(Attribute::LocalInvocationId, 0, ids);
        std::fill(eval.shared_memory.begin(), eval.shared_memory.end(), u8{0xA5});
        eval.Run(program.blocks);
        return eval;
    }

    // Outputs take floats, so the integer is passed as its bits and the evaluator's outputs can be
    // compared as u32.
    static void Output(IREmitter& ir, Attribute attr, u32 comp, const U32& value) {
        ir.SetAttribute(attr, ir.BitCast<F32, U32>(value), comp);
    }

    // Half 0 holds lanes 0 to 31 of the wave and half 1 holds lanes 32 to 63.
    static U32 Half(IREmitter& ir, const U64& mask, u32 half) {
        return U32{ir.CompositeExtract(ir.UnpackUint2x32(mask), half)};
    }

    RuntimeInfo runtime_info{};
    Profile profile{};
};

// A pseudo-random predicate of the lane, and the value each lane offers.
u32 PredicateOf(u32 lane) {
    return ((lane * 0x9E3779B1u) >> 17) & 1;
}
// Not zero for the lanes used, which tells a real value from the 0 of a missing lane. Lane 40
// offers 127 and lane 63 offers 196.
u32 ValueOf(u32 lane) {
    return lane * 3 + 7;
}

TEST_F(Wave64, BallotsReadsAndMasksSeeTheWholeWave) {
    constexpr u32 guest_shared = 100; // the scratch starts at 104
    for (const u32 workgroup : {48u, 64u, 128u}) {
        for (const u32 subgroup : {8u, 16u, 32u}) {
            SCOPED_TRACE(testing::Message() << workgroup << " lanes, subgroups of " << subgroup);
            // Each combination starts from an empty program, since the lowered blocks of the
            // previous one would otherwise be run again.
            program.blocks.clear();
            program.syntax_list.clear();
            info.extra_shared_memory = 0;
            Workgroup(workgroup, 1, guest_shared);
            profile.subgroup_size = subgroup;
            Block* const block = UniformBlock();
            IREmitter ir{*block};
            const U32 index = ir.GetAttributeU32(Attribute::LocalInvocationIndex, 0);
            const U1 p = ir.INotEqual(
                ir.BitwiseAnd(ir.ShiftRightLogical(ir.IMul(index, ir.Imm32(0x9E3779B1u)),
                                                   ir.Imm32(17u)),
                              ir.Imm32(1u)),
                ir.Imm32(0u));
            const U64 ballot = ir.Ballot(p);
            const U32 value{ir.IAdd(ir.IMul(index, ir.Imm32(3u)), ir.Imm32(7u))};
            Output(ir, Attribute::RenderTarget0, 0, Half(ir, ballot, 0));
            Output(ir, Attribute::RenderTarget0, 1, Half(ir, ballot, 1));
            Output(ir, Attribute::RenderTarget0, 2, ir.ReadLane(value, ir.Imm32(40u)));
            Output(ir, Attribute::RenderTarget0, 3, ir.ReadLane(value, ir.Imm32(63u)));
            Output(ir, Attribute::RenderTarget1, 0,
                   ir.GetAttributeU32(Attribute::SubgroupLtMask, 0));
            Output(ir, Attribute::RenderTarget1, 1,
                   ir.GetAttributeU32(Attribute::SubgroupLtMask, 1));
            Seal();
            LowerWave64BallotPass(program, runtime_info, profile);
            Validate(true);
            // One 4-byte slot per subgroup, counted on the workgroup rounded up to full waves,
            // plus 4 bytes of padding from 100 to 104. With 48 lanes on subgroups of 8 that is 4 +
            // 4 * 64 / 8 = 36.
            EXPECT_EQ(info.extra_shared_memory, 4 + 4 * ((workgroup + 63) / 64 * 64) / subgroup);
            const IR::Test::Evaluator eval = Run(workgroup, subgroup);
            // Covers the program's own 100 bytes and the padding after them; the filling must
            // still be there once the slots have been used.
            for (u32 byte = 0; byte < 104; ++byte) {
                ASSERT_EQ(eval.shared_memory[byte], 0xA5) << "guest byte " << byte;
            }
            for (u32 lane = 0; lane < workgroup; ++lane) {
                // Masks and lane numbers count from the start of the wave. In a workgroup of 128,
                // lane 70 belongs to the wave at 64, so its read of lane 40 gives the value of
                // lane 104.
                const u32 wave = lane / 64 * 64;
                u64 mask = 0;
                // Stops at the end of the workgroup, so with 48 lanes bits 48 to 63 of the ballot
                // are expected to be zero.
                for (u32 other = wave; other < std::min(wave + 64, workgroup); ++other) {
                    mask |= u64{PredicateOf(other)} << (other - wave);
                }
                // A lane beyond the workgroup reads as 0.
                const auto read = [&](u32 at) {
                    return wave + at < workgroup ? ValueOf(wave + at) : 0u;
                };
                // The bits under the lane's own number in the wave: none for lane 0, and for lane
                // 40 the full low word with 0xFF in the high one.
                const u64 below = (u64{1} << (lane % 64)) - 1;
                const auto& out = eval.Lane(lane).outputs;
                EXPECT_EQ(out.at({Attribute::RenderTarget0, 0}), static_cast<u32>(mask)) << lane;
                EXPECT_EQ(out.at({Attribute::RenderTarget0, 1}), mask >> 32) << lane;
                EXPECT_EQ(out.at({Attribute::RenderTarget0, 2}), read(40)) << lane;
                EXPECT_EQ(out.at({Attribute::RenderTarget0, 3}), read(63)) << lane;
                EXPECT_EQ(out.at({Attribute::RenderTarget1, 0}), static_cast<u32>(below)) << lane;
                EXPECT_EQ(out.at({Attribute::RenderTarget1, 1}), below >> 32) << lane;
            }
            const auto& lane40 = eval.Lane(40).outputs;
            EXPECT_EQ(lane40.at({Attribute::RenderTarget1, 1}), 0xFFu);
            EXPECT_EQ(eval.Lane(10).outputs.at({Attribute::RenderTarget1, 1}), 0u);
        }
    }
}

TEST_F(Wave64, ScratchSizeCoversEverySubgroupOfTheRoundedWorkgroup) {
    struct Case {
        u32 guest, x, y, subgroup, extra;
    };
    // The extra bytes include the padding up to a multiple of 8. With 6 guest bytes and 8x8 lanes
    // on subgroups of 16, it is 2 + 4 * 4 = 18. With 32 lanes on subgroups of 8, the rounding to
    // 64 gives 8 slots, so 32.
    for (const Case& c : {Case{100, 128, 1, 32, 20}, Case{0, 48, 1, 32, 8}, Case{0, 48, 1, 8, 32},
                          Case{100, 128, 1, 8, 68}, Case{6, 8, 8, 16, 18},
                          Case{0, 32, 1, 8, 32}}) {
        SCOPED_TRACE(testing::Message() << c.guest << " " << c.x << "x" << c.y << " " << c.subgroup);
        program.blocks.clear();
        program.syntax_list.clear();
        Workgroup(c.x, c.y, c.guest);
        profile.subgroup_size = c.subgroup;
        IREmitter ir{*UniformBlock()};
        const U64 ballot = ir.Ballot(ir.Imm1(true));
        // Uses the high half, because a ballot read through its low half alone keeps the host
        // operation and would need no scratch.
        Output(ir, Attribute::RenderTarget0, 0, Half(ir, ballot, 1));
        Seal();
        LowerWave64BallotPass(program, runtime_info, profile);
        // The field is not reset between cases, so this also checks that the pass sets it and does
        // not add to it: the second case expects 8 right after a 20.
        EXPECT_EQ(info.extra_shared_memory, c.extra);
        EXPECT_EQ(Count(Opcode::Barrier), 2u);
    }
}

TEST_F(Wave64, LeavesProgramsThatNeedNoEmulationUntouched) {
    struct Case {
        HwStage stage;
        u32 workgroup, subgroup;
    };
    // In order: the workgroup fits in one subgroup, the host already has 64 lanes, the workgroup
    // fits again at a smaller size, and the stage is not compute.
    for (const Case& c : {Case{HwStage::Compute, 32, 32}, Case{HwStage::Compute, 128, 64},
                          Case{HwStage::Compute, 8, 8}, Case{HwStage::Fragment, 128, 32}}) {
        SCOPED_TRACE(testing::Message() << c.workgroup << " " << c.subgroup);
        program.blocks.clear();
        program.syntax_list.clear();
        info.stage = c.stage;
        // An arbitrary mark that shows whether the pass wrote the field at all.
        info.extra_shared_memory = 7;
        Workgroup(c.workgroup);
        profile.subgroup_size = c.subgroup;
        IREmitter ir{*UniformBlock()};
        const U32 index = ir.GetAttributeU32(Attribute::LocalInvocationIndex, 0);
        Output(ir, Attribute::RenderTarget0, 0,
               Half(ir, ir.Ballot(ir.IEqual(index, ir.Imm32(3u))), 1));
        Output(ir, Attribute::RenderTarget0, 1, ir.ReadLane(index, ir.Imm32(40u)));
        Output(ir, Attribute::RenderTarget0, 2, ir.GetAttributeU32(Attribute::SubgroupLtMask, 1));
        Seal();
        const std::string before = Text();
        LowerWave64BallotPass(program, runtime_info, profile);
        EXPECT_EQ(Text(), before);
        EXPECT_EQ(info.extra_shared_memory, 7u);
    }
}

// Barriers may stand only where the whole workgroup arrives: outside loops
// and outside ifs on the lane. The rest keeps its host meaning, with a warning.
TEST_F(Wave64, LowersOnlyInUniformControlFlow) {
    // head -> (lane_body | merge) -> merge -> (uniform_body | exit) -> exit,
    // then a loop: exit -> header <-> header -> tail.
    Block* const head = UniformBlock();
    Block* const lane_body = NewBlock();
    Block* const merge = NewBlock();
    Block* const uniform_body = NewBlock();
    Block* const exit = NewBlock();
    Block* const header = NewBlock();
    Block* const tail = NewBlock();
    // The same structure is given twice, as branches here and as syntax nodes below.
    for (const auto& [from, to] : std::vector<std::pair<Block*, Block*>>{
             {head, lane_body}, {head, merge}, {lane_body, merge}, {merge, uniform_body},
             {merge, exit}, {uniform_body, exit}, {exit, header}, {header, header},
             {header, tail}}) {
        from->AddBranch(to);
    }
    IREmitter head_ir{*head};
    const U32 value = head_ir.GetAttributeU32(Attribute::Param0, 0);
    // This condition differs between lanes, so a part of the workgroup may skip the body, and a
    // barrier there would wait for lanes that do not come.
    const U1 on_lane = head_ir.IEqual(head_ir.LaneId(), head_ir.Imm32(0u));
    head->SetCond(head_ir.ConditionRef(on_lane));
    IfNode(on_lane, lane_body, merge);
    BlockNode(lane_body);
    EndIfNode(merge);
    BlockNode(merge);
    IREmitter merge_ir{*merge};
    // The workgroup id is the same for all lanes of a workgroup, so they enter or skip this body
    // together.
    const U1 on_workgroup =
        merge_ir.IEqual(merge_ir.GetAttributeU32(Attribute::WorkgroupId, 0), merge_ir.Imm32(0u));
    merge->SetCond(merge_ir.ConditionRef(on_workgroup));
    IfNode(on_workgroup, uniform_body, exit);
    BlockNode(uniform_body);
    EndIfNode(exit);
    BlockNode(exit);
    AbstractSyntaxNode::Data loop{};
    loop.loop = {header, header, tail};
    Node(NodeType::Loop, loop);
    BlockNode(header);
    AbstractSyntaxNode::Data repeat{};
    repeat.repeat = {on_workgroup, header, tail};
    Node(NodeType::Repeat, repeat);
    BlockNode(tail);

    // Writes the result to an output so that the read has a use; the check after the pass depends
    // on that.
    const auto read = [&](Block* block) {
        IREmitter ir{*block};
        const U32 result = ir.ReadLane(value, ir.Imm32(40u));
        Output(ir, Attribute::RenderTarget0, 0, result);
        return result.Inst();
    };
    Inst* const in_lane_if = read(lane_body);
    Inst* const after_lane_if = read(merge);
    Inst* const in_uniform_if = read(uniform_body);
    IREmitter header_ir{*header};
    Inst* const ballot_in_loop = header_ir.Ballot(on_lane).Inst();
    Output(header_ir, Attribute::RenderTarget0, 1, Half(header_ir, U64{ballot_in_loop}, 1));
    // Read only through its low half: the host's own ballot does.
    Inst* const low_only = header_ir.Ballot(on_lane).Inst();
    Output(header_ir, Attribute::RenderTarget0, 2, header_ir.BallotFindLsb(U64{low_only}));
    header->SetCond(header_ir.ConditionRef(on_workgroup));
    Inst* const in_tail = read(tail);
    Seal();

    TestHost::CapturedLog log;
    LowerWave64BallotPass(program, runtime_info, profile);
    Validate(true);
    // A lowered instruction has had its uses moved to the replacement. One that keeps its host
    // meaning is still used by its output.
    const auto lowered = [](const Inst* inst) { return !inst->HasUses(); };
    EXPECT_FALSE(lowered(in_lane_if));
    EXPECT_TRUE(lowered(after_lane_if));
    EXPECT_TRUE(lowered(in_uniform_if));
    EXPECT_FALSE(lowered(ballot_in_loop));
    EXPECT_FALSE(lowered(low_only));
    EXPECT_TRUE(lowered(in_tail));
    const std::string text = log.Text();
    // Counts occurrences, moving on by one character after each match.
    const auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("ReadLane instruction in non uniform control flow"), 1u) << text;
    // One warning for two ballots in the loop: the one read only through its low half needs no
    // lowering, so there is nothing to warn about.
    EXPECT_EQ(count("Ballot instruction in non uniform control flow"), 1u) << text;
    // The three reads are those in merge, uniform_body and tail.
    EXPECT_EQ(count("Lowering ReadLane instruction for wave64"), 3u) << text;
}

TEST_F(Wave64, UnclosedLoopsAndIfsLeaveNoUniformBlock) {
    Block* const a = NewBlock();
    Block* const b = NewBlock();
    const U1 cond = IREmitter{*a}.Imm1(true);
    BlockNode(a);
    IfNode(cond, b, b);
    BlockNode(b);
    // With the if still open even block a, listed before it, is not reported: an unbalanced list
    // yields nothing.
    EXPECT_TRUE(FindUniformBlocks(program.syntax_list).empty());
    EndIfNode(b);
    // The condition is a constant, the same on every lane, so the block inside the if counts as
    // uniform along with a.
    EXPECT_EQ(FindUniformBlocks(program.syntax_list).size(), 2u);
    AbstractSyntaxNode::Data repeat{};
    // A Repeat without its Loop is unbalanced in the other direction and empties the result again.
    repeat.repeat = {cond, a, b};
    Node(NodeType::Repeat, repeat);
    EXPECT_TRUE(FindUniformBlocks(program.syntax_list).empty());

    program.syntax_list.clear();
    IfNode(cond, a, b);
    // Closes the if on block a although it named b as its merge, which is an assertion failure and
    // not an empty result.
    EndIfNode(a);
    EXPECT_TRUE(TestHost::FatalWith([&] { (void)FindUniformBlocks(program.syntax_list); },
                                    "Assertion Failed!"));
}

TEST_F(Wave64, StopsWhereTheEmulationCannotBeBuilt) {
    // Makes a new program for each attempt, since one that was stopped in the pass may already be
    // partly changed. The read of lane 40 is what calls for emulation.
    const auto build = [&] {
        program.blocks.clear();
        program.syntax_list.clear();
        IREmitter ir{*UniformBlock()};
        Output(ir, Attribute::RenderTarget0, 0, ir.ReadLane(ir.Imm32(1u), ir.Imm32(40u)));
        Seal();
    };
    // 24 does not divide 64, and 128 is larger than a wave. The workgroup of 256 is bigger than
    // both, so it does not fit in one subgroup and the size check is reached.
    for (const u32 subgroup : {24u, 128u}) {
        build();
        Workgroup(256);
        profile.subgroup_size = subgroup;
        EXPECT_TRUE(TestHost::FatalWith(
            [&] { LowerWave64BallotPass(program, runtime_info, profile); },
            "host subgroup size that divides 64, not " + std::to_string(subgroup)));
    }
    // A guest that fills the device leaves no room for the slots.
    build();
    // 128 lanes on subgroups of 8 need 16 slots, or 64 bytes, while only 8 are left under the
    // limit of 32768.
    Workgroup(128, 1, 32 * 1024 - 8);
    profile.subgroup_size = 8;
    EXPECT_TRUE(TestHost::FatalWith([&] { LowerWave64BallotPass(program, runtime_info, profile); },
                                    "needs 64 bytes of shared memory beyond the program's 32760"));
    build();
    // The exact limit: 32704 + 64 = 32768 still fits, and 32704 is a multiple of 8, so no padding
    // is added.
    Workgroup(128, 1, 32 * 1024 - 64);
    LowerWave64BallotPass(program, runtime_info, profile);
    EXPECT_EQ(info.extra_shared_memory, 64u);
}

} // namespace
} // namespace Shader::Optimization::Test
