/*
 * Exercises the passes that rework compute shared memory: simplifying access widths, moving the
 * memory to a storage buffer, and placing barriers between conflicting accesses. Most tests build
 * a program, seal it, run one or more passes and validate the result. They then count the
 * remaining opcodes and, where contents matter, run the program in the evaluator over 64 lanes and
 * compare bytes. The barrier tests also fill the syntax list, and check the order of accesses
 * within a block instead of running anything.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/passes/shared_memory_passes.h"
#include "shader_recompiler/records/profile.h"
#include "shader_recompiler/records/runtime_info.h"
#include "tests/shader_recompiler/ir/passes/pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

// Describes a workgroup of 64 x 1 x 1 threads and a device limit of 64 KiB of shared memory. Tests
// adjust runtime_info and profile between building a program and running a pass, to choose which
// path the pass takes.
class SharedMemory : public PassFixture {
protected:
    SharedMemory() {
        info.stage = HwStage::Compute;
        runtime_info.hw.cs_info.num_thread_x = 64;
        runtime_info.hw.cs_info.num_thread_y = 1;
        runtime_info.hw.cs_info.num_thread_z = 1;
        profile.max_shared_memory_size = 64 * 1024;
    }

    // An evaluator for 64 lanes of one workgroup.
    static IR::Test::Evaluator Workgroup(u32 workgroup) {
        // All 64 lanes belong to one group. Component 0 of LocalInvocationId is the lane number,
        // so an address computed from it differs per lane, while the workgroup index is the same
        // for the whole group.
        IR::Test::Evaluator eval{64, 64};
        std::vector<u32> ids(64);
        for (u32 lane = 0; lane < 64; ++lane) {
            ids[lane] = lane;
        }
        eval.SetInput(Attribute::LocalInvocationId, 0, ids);
        eval.SetInput(Attribute::WorkgroupIndex, 0, workgroup);
        return eval;
    }

    // A run of one workgroup over `shared` (when given) and the evaluator's
    // buffers; returns the evaluator for its results.
    IR::Test::Evaluator Run(u32 workgroup, std::vector<std::vector<u8>> buffers = {},
                            const std::vector<u8>* shared = nullptr) const {
        IR::Test::Evaluator eval = Workgroup(workgroup);
        eval.buffers = std::move(buffers);
        if (shared) {
            // The bytes are copied over the start of the evaluator's shared memory, so the
            // caller's vector must not be larger than that memory. What lies beyond it keeps the
            // evaluator's own initial contents.
            std::memcpy(eval.shared_memory.data(), shared->data(), shared->size());
        }
        eval.Run(program.blocks);
        return eval;
    }

    RuntimeInfo runtime_info{};
    Profile profile{};
};

// Each lane stores the 16-bit half at 6 (the high half of the word at 4).
TEST_F(SharedMemory, SimplifyReadsTheHalfOfTheWord) {
    Block* const block = NewBlock();
    IREmitter ir{*block};
    const U32 id = ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
    const U16 half{ir.LoadShared(16, false, ir.Imm32(6u))};
    ir.StoreBufferU32(1, ir.Imm32(0u), ir.IMul(id, ir.Imm32(4u)), ir.UConvert(32, half), {});
    Seal();
    SharedMemorySimplifyPass(program, profile);
    Validate(true);
    EXPECT_EQ(Count(Opcode::LoadSharedU16), 0u);
    EXPECT_EQ(Count(Opcode::LoadSharedU32), 1u);
    // Little-endian order puts 0x1234 at bytes 4 and 5 and 0xBEEF at bytes 6 and 7, so a load that
    // took the wrong half would return 0x1234.
    std::vector<u8> shared(8);
    const u32 word = 0xBEEF1234u;
    std::memcpy(shared.data() + 4, &word, 4);
    const auto eval = Run(0, {std::vector<u8>(256)}, &shared);
    u32 loaded{};
    // Lane 17 stands for the rest: each lane loads the same half and stores it at four times its
    // number, which is why the buffer has 64 x 4 = 256 bytes.
    std::memcpy(&loaded, eval.buffers[0].data() + 4 * 17, 4);
    EXPECT_EQ(loaded, 0xBEEFu);
}

// All 64 lanes write 16-bit halves in one instruction, two lanes per word:
// neither half may be lost.
TEST_F(SharedMemory, SimplifyKeepsBothHalvesOfAWordWrittenAtOnce) {
    Block* const block = NewBlock();
    IREmitter ir{*block};
    const U32 id = ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
    const U32 value = ir.IAdd(id, ir.Imm32(0x100u));
    // Lanes 0 and 1 write 0x100 and 0x101 to bytes 0 to 3, which is one word. If the lanes all
    // read that word, replaced their half and wrote it back, the last writer would restore the old
    // contents of the other half.
    ir.WriteShared(16, ir.UConvert(16, value), ir.IMul(id, ir.Imm32(2u)));
    Seal();
    SharedMemorySimplifyPass(program, profile);
    Validate(true);
    EXPECT_EQ(Count(Opcode::WriteSharedU16), 0u);
    // The fill pattern of 0xAA exposes a rewrite that merges the new half into the word without
    // clearing the old bits first.
    std::vector<u8> shared(128, 0xAA);
    const auto eval = Run(0, {}, &shared);
    for (u32 lane = 0; lane < 64; ++lane) {
        u16 half{};
        std::memcpy(&half, eval.shared_memory.data() + 2 * lane, 2);
        EXPECT_EQ(half, 0x100u + lane) << "lane " << lane;
    }
}

// A 64-bit atomic cannot be split into two 32-bit ones, so its presence keeps the plain 64-bit
// accesses whole too. Without it the 64-bit load and write each become two 32-bit ones, and
// together with the write at 0 that makes 2 + 1 = 3 writes.
TEST_F(SharedMemory, SimplifySplitsWideAccessesOnlyWithoutWideAtomics) {
    for (const bool wide_atomic : {false, true}) {
        SCOPED_TRACE(wide_atomic);
        program.blocks.clear();
        Block* const block = NewBlock();
        IREmitter ir{*block};
        const U64 value{ir.LoadShared(64, false, ir.Imm32(8u))};
        ir.WriteShared(64, value, ir.Imm32(16u));
        ir.WriteShared(32, ir.Imm32(5u), ir.Imm32(0u));
        if (wide_atomic) {
            (void)ir.SharedAtomicIAdd(ir.Imm32(24u), ir.Imm64(1ull), false);
        }
        Seal();
        // Has to be asked before the simplify pass, since this tests the type found in the program
        // as it was built.
        EXPECT_EQ(CalculateSpecialSharedAtomicTypes(program),
                  wide_atomic ? Type::U64 : Type::Void);
        SharedMemorySimplifyPass(program, profile);
        Validate(true);
        EXPECT_EQ(Count(Opcode::LoadSharedU64), wide_atomic ? 1u : 0u);
        EXPECT_EQ(Count(Opcode::WriteSharedU64), wide_atomic ? 1u : 0u);
        EXPECT_EQ(Count(Opcode::WriteSharedU32), wide_atomic ? 1u : 3u);
        // The pair of 32-bit copies must carry both halves in the right order: the word at byte 8
        // has to arrive unchanged at byte 16.
        if (!wide_atomic) {
            std::vector<u8> shared(32);
            const u64 word = 0x0123456789ABCDEFull;
            std::memcpy(shared.data() + 8, &word, 8);
            const auto eval = Run(0, {}, &shared);
            u64 copied{};
            std::memcpy(&copied, eval.shared_memory.data() + 16, 8);
            EXPECT_EQ(copied, word);
        } else {
            // Both widths remain, which a device without explicit layouts
            // cannot alias: the memory moves to a storage buffer.
            EXPECT_EQ(CalculateSharedMemoryTypes(program), Type::U32 | Type::U64);
            // 32 bytes are far below the limit of 64 KiB, so size cannot be the reason for the
            // move; the mix of widths is.
            runtime_info.hw.cs_info.shared_memory_size = 32;
            SharedMemoryToStoragePass(program, runtime_info, profile);
            Validate(true);
            ASSERT_EQ(info.buffers.size(), 1u);
            EXPECT_EQ(info.buffers[0].buffer_type, BufferType::SharedMemory);
            EXPECT_EQ(info.buffers[0].used_types, Type::U32 | Type::U64);
            EXPECT_TRUE(info.buffers[0].is_written);
            EXPECT_EQ(Count(Opcode::LoadBufferU64), 1u);
            EXPECT_EQ(Count(Opcode::BufferAtomicIAdd64), 1u);
        }
    }
}

// A single width and 4096 bytes, well under the limit, give the pass nothing to do. Comparing the
// text dump before and after catches a change that opcode counts would miss.
TEST_F(SharedMemory, StorageKeepsSharedMemoryThatFits) {
    Block* const block = NewBlock();
    IREmitter ir{*block};
    const U32 id = ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
    ir.WriteShared(32, id, ir.IMul(id, ir.Imm32(4u)));
    (void)ir.SharedAtomicIAdd(ir.Imm32(0u), id, false);
    Seal();
    runtime_info.hw.cs_info.shared_memory_size = 4096;
    const std::string before = Text();
    SharedMemoryToStoragePass(program, runtime_info, profile);
    EXPECT_EQ(Text(), before);
    EXPECT_TRUE(info.buffers.empty());
}

// Writes, reads and an atomic of every width; run once in shared memory and
// once moved to a storage buffer, over two workgroups: the same bytes.
TEST_F(SharedMemory, StorageLeavesTheSameBytesAsSharedMemory) {
    constexpr u32 size = 2048;
    for (const bool explicit_layout : {false, true}) {
        SCOPED_TRACE(explicit_layout);
        // The previous round left a rewritten program and a shared memory buffer in info. Both
        // must go, or the next round would start from moved accesses and find two buffers.
        program.blocks.clear();
        info.buffers.clear();
        Block* const block = NewBlock();
        IREmitter ir{*block};
        const U32 id = ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
        const U32 workgroup = ir.GetAttributeU32(Attribute::WorkgroupIndex, 0);
        // The regions do not overlap: words take bytes 0 to 255, halves 256 to 383, 64-bit values
        // 384 to 895, the atomic sits at 900, and results take 1024 to 1279. Differences can thus
        // be traced to one access width.
        const U32 word_at = ir.IMul(id, ir.Imm32(4u));
        ir.WriteShared(32, ir.IAdd(ir.IMul(id, ir.Imm32(7u)), workgroup), word_at);
        ir.WriteShared(16, ir.UConvert(16, ir.IAdd(id, ir.Imm32(0x300u))),
                       ir.IAdd(ir.IMul(id, ir.Imm32(2u)), ir.Imm32(256u)));
        // The workgroup index is the low dword and the lane number the high one, so the high dword
        // read back later reveals the lane that wrote it.
        const U64 wide{ir.PackUint2x32(ir.CompositeConstruct(workgroup, id))};
        ir.WriteShared(64, wide, ir.IAdd(ir.IMul(id, ir.Imm32(8u)), ir.Imm32(384u)));
        (void)ir.SharedAtomicIAdd(ir.Imm32(900u), id, false);
        // Read a neighbour's values back through every width.
        const U32 next = ir.BitwiseAnd(ir.IAdd(id, ir.Imm32(1u)), ir.Imm32(63u));
        const U32 x{ir.UConvert(
            32, U16{ir.LoadShared(16, false, ir.IAdd(ir.IMul(next, ir.Imm32(2u)), ir.Imm32(256u)))})};
        const U64 y{ir.LoadShared(64, false, ir.IAdd(ir.IMul(next, ir.Imm32(8u)), ir.Imm32(384u)))};
        const U32 y_high{ir.CompositeExtract(ir.UnpackUint2x32(y), 1)};
        const U32 z{ir.LoadShared(32, false, ir.IMul(next, ir.Imm32(4u)))};
        ir.WriteShared(32, ir.IAdd(ir.IAdd(x, y_high), z), ir.IAdd(word_at, ir.Imm32(1024u)));
        Seal();

        // The reference must be taken before the passes rewrite the program. Each workgroup starts
        // from zeroed memory, just as the storage buffer does below.
        std::vector<std::vector<u8>> expected;
        for (u32 group = 0; group < 2; ++group) {
            const std::vector<u8> zero(size);
            const auto eval = Run(group, {}, &zero);
            expected.emplace_back(eval.shared_memory.begin(), eval.shared_memory.begin() + size);
        }

        profile.supports_workgroup_explicit_memory_layout = explicit_layout;
        // Half the size in use, so the memory cannot stay where it is even when explicit layouts
        // would allow mixed widths to alias.
        profile.max_shared_memory_size = size / 2;
        runtime_info.hw.cs_info.shared_memory_size = size;
        // Simplifying comes first, because the widths it leaves behind become the used types of
        // the storage buffer: with explicit layouts all three remain, otherwise 32-bit accesses
        // alone.
        SharedMemorySimplifyPass(program, profile);
        SharedMemoryToStoragePass(program, runtime_info, profile);
        Validate(true);
        ASSERT_EQ(info.buffers.size(), 1u);
        EXPECT_EQ(info.buffers[0].used_types,
                  explicit_layout ? Type::U16 | Type::U32 | Type::U64 : Type::U32);
        for (const Opcode op : {Opcode::LoadSharedU16, Opcode::LoadSharedU32,
                                Opcode::LoadSharedU64, Opcode::WriteSharedU16,
                                Opcode::WriteSharedU32, Opcode::WriteSharedU64,
                                Opcode::SharedAtomicIAdd32}) {
            EXPECT_EQ(Count(op), 0u) << NameOf(op);
        }
        // One buffer holds the regions of both workgroups back to back, 2048 bytes each, so the
        // moved accesses have to add an offset that depends on the workgroup index.
        std::vector<std::vector<u8>> buffers{std::vector<u8>(2 * size)};
        for (u32 group = 0; group < 2; ++group) {
            IR::Test::Evaluator eval = Workgroup(group);
            eval.buffers = buffers;
            eval.element_indexed = {0};
            eval.Run(program.blocks);
            // The second workgroup continues on the bytes left by the first. Comparing after both
            // have run shows whether either one wrote into the other's region.
            buffers = eval.buffers;
        }
        for (u32 group = 0; group < 2; ++group) {
            const std::vector<u8> region(buffers[0].begin() + group * size,
                                         buffers[0].begin() + (group + 1) * size);
            EXPECT_EQ(region, expected[group]) << "workgroup " << group;
        }
    }
}

using SharedMemoryDeathTest = SharedMemory;

TEST_F(SharedMemoryDeathTest, StorageRefusesWideIncrements) {
    Block* const block = NewBlock();
    IREmitter ir{*block};
    (void)ir.SharedAtomicInc<U64>(ir.Imm32(0u), false);
    Seal();
    // 128 KiB exceeds the limit of 64 KiB, which forces the pass to convert the increment instead
    // of leaving it in shared memory. There it stops, as it does not convert a 64-bit increment.
    runtime_info.hw.cs_info.shared_memory_size = 128 * 1024;
    EXPECT_DEATH(SharedMemoryToStoragePass(program, runtime_info, profile), "Unreachable code!");
}

// The barrier pass: a syntax list of plain blocks and ifs.
class SharedMemoryBarriers : public SharedMemory {
protected:
    // Barriers are requested through the profile, and the shared memory size is set to a non-zero
    // value so that the workgroup counts as using it.
    SharedMemoryBarriers() {
        runtime_info.hw.cs_info.shared_memory_size = 4096;
        profile.needs_lds_barriers = true;
    }

    // Nodes are appended, so the calls must follow the structured order of the program. NewBlock
    // does not do this, and a test has to add its blocks here as well.
    void AddBlockNode(Block* block) {
        AbstractSyntaxNode node{};
        node.type = AbstractSyntaxNode::Type::Block;
        node.data.block = block;
        program.syntax_list.push_back(node);
    }

    // Write, read, read, write in one block.
    Block* AccessBlock() {
        Block* const block = NewBlock();
        IREmitter ir{*block};
        const U32 id = ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
        const U32 at = ir.IMul(id, ir.Imm32(4u));
        ir.WriteShared(32, id, at);
        const U32 a{ir.LoadShared(32, false, at)};
        const U32 b{ir.LoadShared(32, false, ir.Imm32(0u))};
        ir.WriteShared(32, ir.IAdd(a, b), at);
        ir.StoreBufferU32(1, ir.Imm32(0u), at, a, {});
        return block;
    }

    // The opcodes of the block's shared accesses and barriers, in order.
    static std::string Sequence(const Block& block) {
        // Opcodes other than these four are skipped, so address arithmetic and attribute reads do
        // not appear in the string.
        std::string text;
        for (const Inst& inst : block) {
            switch (inst.GetOpcode()) {
            case Opcode::Barrier:
                text += "B";
                break;
            case Opcode::LoadSharedU32:
                text += "r";
                break;
            case Opcode::WriteSharedU32:
                text += "w";
                break;
            case Opcode::StoreBufferU32:
                text += "s";
                break;
            default:
                break;
            }
        }
        return text;
    }
};

TEST_F(SharedMemoryBarriers, OneWaveWorkgroupsGetBarriersBetweenConflicts) {
    struct Case {
        u32 x, y;
        const char* expected;
    };
    // 8 x 8 x 1 = 64 threads fit in one wave, and barriers separate write from read, read from
    // write, and the last write from the buffer store, but not the two reads. With 16 x 16 = 256
    // threads the workgroup spans several waves and the pass leaves the block as it is.
    for (const Case& c : {Case{8, 8, "wBrrBwBs"}, Case{16, 16, "wrrws"}}) {
        SCOPED_TRACE(c.x);
        program.blocks.clear();
        program.syntax_list.clear();
        Block* const block = AccessBlock();
        AddBlockNode(block);
        Seal();
        runtime_info.hw.cs_info.num_thread_x = c.x;
        runtime_info.hw.cs_info.num_thread_y = c.y;
        SharedMemoryBarrierPass(program, runtime_info, profile);
        Validate(true);
        EXPECT_EQ(Sequence(*block), c.expected);
    }
}

// Only threads with x below 5 enter the body, and a barrier there would wait for threads that
// never reach it. The body therefore keeps its sequence without barriers, although the same block
// gets three when it stands alone, and one barrier at the start of the merge block covers its
// accesses.
TEST_F(SharedMemoryBarriers, DivergentIfGetsOneBarrierAtItsMerge) {
    Block* const head = NewBlock();
    Block* const body = AccessBlock();
    Block* const merge = NewBlock();
    // The branches and the syntax list describe the same structure and must agree: head goes to
    // body or merge, and body to merge.
    head->AddBranch(body);
    head->AddBranch(merge);
    body->AddBranch(merge);
    IREmitter head_ir{*head};
    const U32 id = head_ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
    // The same condition value serves the block's branch and the If node.
    const U1 cond = head_ir.ConditionRef(head_ir.ILessThan(id, head_ir.Imm32(5u), false));
    head->SetCond(cond);
    IREmitter merge_ir{*merge};
    merge_ir.StoreBufferU32(1, merge_ir.Imm32(0u), merge_ir.Imm32(0u), id, {});

    // The list reads head, If, body, EndIf, merge, so the body's node has to lie between the two
    // markers for the if to enclose it.
    AddBlockNode(head);
    AbstractSyntaxNode if_node{};
    if_node.type = AbstractSyntaxNode::Type::If;
    if_node.data.if_node.cond = cond;
    if_node.data.if_node.body = body;
    if_node.data.if_node.merge = merge;
    program.syntax_list.push_back(if_node);
    AddBlockNode(body);
    AbstractSyntaxNode end_if{};
    end_if.type = AbstractSyntaxNode::Type::EndIf;
    end_if.data.end_if.merge = merge;
    program.syntax_list.push_back(end_if);
    AddBlockNode(merge);
    Seal();
    runtime_info.hw.cs_info.num_thread_x = 8;
    runtime_info.hw.cs_info.num_thread_y = 8;
    SharedMemoryBarrierPass(program, runtime_info, profile);
    Validate(true);
    EXPECT_EQ(Sequence(*body), "wrrws");
    EXPECT_EQ(Sequence(*merge), "Bs");
    // The head has no shared accesses, and no barrier is placed ahead of the if either.
    EXPECT_EQ(Sequence(*head), "");
}

} // namespace
} // namespace Shader::Optimization::Test
