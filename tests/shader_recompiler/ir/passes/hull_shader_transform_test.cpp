/*
 * Builds small shaders that compute LDS addresses from a block of tessellation constants, runs the
 * hull and domain passes on them and checks what their memory accesses become. The fixture keeps
 * the constants in host memory, passes their address in user data and installs a callback that
 * copies from that memory. A test emits code, calls Preprocess to locate the constants and fold
 * the strides, and then may apply the hull or domain transform. The last tests try the address
 * helpers alone and the fatal errors.
 */
#include <array>
#include <bit>
#include <iterator>
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "shader_recompiler/ir/passes/hull_shader_transform.h"
#include "shader_recompiler/records/runtime_info.h"
#include "tests/shader_recompiler/ir/passes/pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

// Static, so that the addresses fit the 40 bits of a descriptor.
alignas(16) u32 g_constants[9];
// Dwords 4 and 5 get the address of g_constants and the rest stay zero, like s10 and s11 in the
// direct descriptor.
alignas(16) u32 g_table[8];

constexpr u32 IN_STRIDE = 32;
constexpr u32 OUT_STRIDE = 48;

class Tessellation : public PassFixture {
protected:
    Tessellation() {
        // The callback is global, so the old one is kept for the destructor to put back; otherwise
        // it would leak into later tests.
        previous = Common::Host::guest_read_callback;
        Common::Host::guest_read_callback = [](void* dest, const void* source, std::size_t size) {
            std::memcpy(dest, source, size);
            return size;
        };
        // Word 0 is the input stride and word 1 the output stride, in bytes. Words 2 and 3 serve
        // as bases for control points and word 5 as the base of the patch constants. Word 4 must
        // survive the pass. The last valid index is 8.
        const std::array<u32, 9> words{IN_STRIDE, OUT_STRIDE, 0x100, 0x200, 44, 0x300, 6, 7, 8};
        std::memcpy(g_constants, words.data(), sizeof(g_constants));
        const u64 constants = reinterpret_cast<u64>(&g_constants[0]);
        const u64 table = reinterpret_cast<u64>(&g_table[0]);
        g_table[4] = static_cast<u32>(constants);
        g_table[5] = static_cast<u32>(constants >> 32);
        // s8-s9: the descriptor itself; s2-s3: a pointer to a table holding it at dword 4.
        user_data.assign(16, 0);
        user_data[8] = static_cast<u32>(constants);
        user_data[9] = static_cast<u32>(constants >> 32);
        user_data[2] = static_cast<u32>(table);
        user_data[3] = static_cast<u32>(table >> 32);
        info.user_data = user_data;
        info.l_stage = SwStage::TessellationControl;
        info.stage = HwStage::Hull;
        runtime_info.l_stage = SwStage::TessellationControl;
        runtime_info.logical.tcs.num_output_control_points = 3;
        runtime_info.logical.tcs.tess_type = 2;
        block = NewBlock();
        ir = IREmitter{*block};
        ir.Prologue();
    }

    ~Tessellation() override {
        Common::Host::guest_read_callback = previous;
    }

    // The descriptor, from user data directly or through the table pointer.
    Value Sharp(bool through_table) {
        if (!through_table) {
            return ir.CompositeConstruct(ir.GetUserData(ScalarReg{8}), ir.GetUserData(ScalarReg{9}),
                                         ir.GetUserData(ScalarReg{10}),
                                         ir.GetUserData(ScalarReg{11}));
        }
        const Value pointer =
            ir.CompositeConstruct(ir.GetUserData(ScalarReg{2}), ir.GetUserData(ScalarReg{3}));
        std::array<Value, 4> words;
        for (u32 i = 0; i < 4; ++i) {
            words[i] = ir.ReadConst(pointer, ir.Imm32(4 + i));
        }
        return ir.CompositeConstruct(words[0], words[1], words[2], words[3]);
    }

    // Emits the descriptor anew on each call, so several words mean several separate reads for the
    // pass to match.
    U32 Word(u32 index, bool through_table = false) {
        return ir.ReadConstBuffer(Sharp(through_table), ir.Imm32(index), BufferInstInfo{});
    }

    // base + cp * stride + offset, as the guest computes LDS addresses.
    U32 Address(const U32& base, const U32& stride, u32 cp, u32 offset) {
        // Point 2 at offset 20, with word 3 as base, gives 2 * 48 + 0x200 + 20 = 628.
        return U32{ir.IAdd(ir.IAdd(ir.IMul(ir.Imm32(cp), stride), base), ir.Imm32(offset))};
    }

    void Preprocess() {
        Seal();
        TessellationPreprocess(program, runtime_info);
        Validate(true);
    }

    // The instructions of an opcode, in order.
    std::vector<Inst*> Find(Opcode op) const {
        std::vector<Inst*> found;
        for (Block* const b : program.blocks) {
            for (Inst& inst : *b) {
                if (inst.GetOpcode() == op) {
                    found.push_back(&inst);
                }
            }
        }
        return found;
    }

    // The expectation does not end the test, so an operand that is not immediate still needs a
    // return value.
    static u32 ImmArg(const Inst* inst, size_t i) {
        const Value arg = inst->Arg(i);
        EXPECT_TRUE(arg.IsImmediate()) << NameOf(inst->GetOpcode()) << " operand " << i;
        return arg.IsImmediate() ? arg.U32() : ~0u;
    }

    void Fold() {
        ConstantPropagationPass(program.post_order_blocks);
    }

    Common::Host::GuestReadCallback previous{};
    std::vector<u32> user_data;
    RuntimeInfo runtime_info{};
    Block* block{};
    IREmitter ir;
};

TEST_F(Tessellation, LocatesTheConstantsEitherWay) {
    for (const bool through_table : {false, true}) {
        SCOPED_TRACE(through_table);
        program.blocks.clear();
        // Both results return to fixed starting values, so the second round does not inherit the
        // first one's location. The direct route is expected to end with 104 again.
        info.tess_consts_dword_offset = -1;
        info.tess_consts_ptr_base = 104;
        block = NewBlock();
        ir = IREmitter{*block};
        const U32 stride = Word(1, through_table);
        const U32 address = Address(Word(3, through_table), stride, 2, 20);
        ir.WriteShared(32, ir.Imm32(7u), address);
        const U32 kept = Word(4, through_table);
        ir.StoreBufferU32(1, ir.Imm32(0u), ir.Imm32(0u), kept, {});
        Preprocess();
        // Through the table the location is s2 plus dword 4; directly it is user data dword 8.
        EXPECT_EQ(info.tess_consts_ptr_base, through_table ? 2u : 104u);
        EXPECT_EQ(info.tess_consts_dword_offset, through_table ? 4 : 8);
        EXPECT_EQ(runtime_info.logical.tcs.input_cp_stride, IN_STRIDE);
        EXPECT_EQ(runtime_info.logical.tcs.output_cp_stride, OUT_STRIDE);
        EXPECT_EQ(runtime_info.logical.tcs.output_cp_region_offset, 0x200u);
        // The region base is gone and the stride folded: 2 x 48 + 20.
        const auto writes = Find(Opcode::WriteSharedU32);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(ImmArg(writes[0], 0), 2 * OUT_STRIDE + 20);
        // The flags carry the region kind that GetAttributeRegionKind reads; an address based on
        // word 3 gets 1 here.
        EXPECT_EQ(writes[0]->Flags<u32>(), 1u);
        // Word 4 is left to the program.
        EXPECT_EQ(Find(Opcode::ReadConstBuffer).size(), 1u);
    }
}

TEST_F(Tessellation, HullWritesBecomeOutputAttributesAndPatches) {
    const U32 stride = Word(1);
    // An output control point through a computed index, and a patch constant.
    const U32 cp = ir.GetAttributeU32(Attribute::InvocationId, 0);
    // The point index is a run-time value, so the address cannot fold to a number. What counts is
    // the offset within the stride: (cp * 48 + 20) mod 48 = 20.
    const U32 out_address =
        U32{ir.IAdd(ir.IAdd(ir.IMul(cp, stride), Word(2)), ir.Imm32(20u))};
    ir.WriteShared(32, ir.BitCast<U32>(ir.Imm32(1.0f)), out_address);
    ir.WriteShared(64, ir.Imm64(0x0000000200000001ull),
                   U32{ir.IAdd(ir.IAdd(ir.IMul(cp, stride), Word(3)), ir.Imm32(8u))});
    ir.WriteShared(32, ir.Imm32(5u), U32{ir.IAdd(Word(5), ir.Imm32(12u))});
    Preprocess();
    HullShaderTransform(program, runtime_info);
    Fold();
    Validate(true);
    EXPECT_TRUE(Find(Opcode::WriteSharedU32).empty());
    EXPECT_TRUE(Find(Opcode::WriteSharedU64).empty());
    const auto outputs = Find(Opcode::SetTcsGenericAttribute);
    ASSERT_EQ(outputs.size(), 3u);
    // Operands 1 and 2 are attribute and component. Byte 20 gives 20 / 16 = 1 and (20 % 16) / 4 =
    // 1; the 64-bit write at byte 8 splits into components 2 and 3 of attribute 0.
    const std::array<std::array<u32, 2>, 3> expected{{{1, 1}, {0, 2}, {0, 3}}};
    for (size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(ImmArg(outputs[i], 1), expected[i][0]) << i;
        EXPECT_EQ(ImmArg(outputs[i], 2), expected[i][1]) << i;
    }
    const auto patches = Find(Opcode::SetPatch);
    ASSERT_EQ(patches.size(), 1u);
    // Byte 12 is dword 3 and becomes patch value 6 + 3 = 9. The domain test maps byte 16 to 6 + 4
    // = 10, so both stages must agree on this numbering.
    EXPECT_EQ(patches[0]->Arg(0).Patch(), static_cast<Patch>(9));
}

TEST_F(Tessellation, FactorStoresBecomeTessellationLevels) {
    // Leads Preprocess to the constants; without an LDS address based on them it ends in a fatal
    // error.
    ir.WriteShared(32, ir.Imm32(5u), U32{ir.IAdd(Word(5), ir.Imm32(0u))});
    const U32 base = ir.GetAttributeU32(Attribute::TessFactorsBufferBase, 0);
    const auto address = [&](u32 offset) {
        // The third component is the tess factor base, which sets these stores apart from the last
        // one below, where it is a plain zero.
        return ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(offset), base);
    };
    std::array<Value, 4> f;
    for (u32 i = 0; i < 4; ++i) {
        f[i] = ir.BitCast<U32>(ir.Imm32(1.0f + static_cast<f32>(i)));
    }
    ir.StoreBufferU32(4, ir.Imm32(0u), address(0), ir.CompositeConstruct(f[0], f[1], f[2], f[3]),
                      {});
    BufferInstInfo at16{};
    // Byte 16 of the instruction plus 0 from the address is factor dword 4, so the pair fills
    // dwords 4 and 5, the interior levels.
    at16.inst_offset = 16;
    ir.StoreBufferU32(2, ir.Imm32(0u), address(0), ir.CompositeConstruct(ir.Imm32(7u), f[1]),
                      at16);
    // Another buffer store stays.
    ir.StoreBufferU32(1, ir.Imm32(0u), ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u)),
                      ir.Imm32(3u), {});
    Preprocess();
    HullShaderTransform(program, runtime_info);
    Validate(true);
    EXPECT_EQ(Find(Opcode::StoreBufferU32x4).size() + Find(Opcode::StoreBufferU32x2).size(), 0u);
    EXPECT_EQ(Find(Opcode::StoreBufferU32).size(), 1u);
    IR::Test::Evaluator eval{1, 1};
    eval.user_data = user_data;
    eval.buffers = {std::vector<u8>(4)};
    eval.SetInput(Attribute::TessFactorsBufferBase, 0, 0u);
    eval.Run(program.blocks);
    const auto bits = [](f32 v) { return std::bit_cast<u32>(v); };
    // Factor dwords 0 to 3 become left, top, right and bottom in that order.
    EXPECT_EQ(eval.patches[Patch::TessellationLodLeft], bits(1.0f));
    EXPECT_EQ(eval.patches[Patch::TessellationLodTop], bits(2.0f));
    EXPECT_EQ(eval.patches[Patch::TessellationLodRight], bits(3.0f));
    EXPECT_EQ(eval.patches[Patch::TessellationLodBottom], bits(4.0f));
    EXPECT_EQ(eval.patches[Patch::TessellationLodInteriorU], 7u);
    EXPECT_EQ(eval.patches[Patch::TessellationLodInteriorV], bits(2.0f));
}

TEST_F(Tessellation, InvocationInfoAndThePassThroughHull) {
    for (const bool passthrough : {false, true}) {
        SCOPED_TRACE(passthrough);
        program.blocks.clear();
        info.tess_consts_dword_offset = -1;
        block = NewBlock();
        ir = IREmitter{*block};
        ir.Prologue();
        const U32 packed = ir.GetAttributeU32(Attribute::PackedHullInvocationInfo, 0);
        ir.SetAttribute(Attribute::Param0, ir.Imm32(0.0f), 0);
        std::vector<U32> fields;
        // Preprocess replaces the field at bit 0 by zero and the one at bit 8 by the invocation
        // id, or by zero when a single output point makes 0 the one possible id. The field at bit
        // 16 stays a run-time value.
        for (const auto& [offset, count] : {std::pair{0u, 8u}, {8u, 5u}, {16u, 8u}}) {
            fields.push_back(ir.BitFieldExtract(packed, ir.Imm32(offset), ir.Imm32(count), false));
        }
        for (size_t i = 0; i < fields.size(); ++i) {
            const Value at = ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(4 * static_cast<u32>(i)),
                                                   ir.Imm32(0u));
            ir.StoreBufferU32(1, ir.Imm32(0u), at, fields[i], {});
        }
        ir.WriteShared(32, ir.Imm32(5u), U32{ir.IAdd(Word(3), ir.Imm32(4u))});
        runtime_info.logical.tcs.num_output_control_points = passthrough ? 1 : 3;
        // The pass-through layout: one output point laid out like the inputs.
        g_constants[1] = passthrough ? IN_STRIDE - 12 : OUT_STRIDE;
        // Preprocess reads these words through the callback, so the layout must be in place before
        // the call. The pass-through case has equal strides, 32 - 12 = 20 bytes, and one output
        // point.
        g_constants[0] = passthrough ? IN_STRIDE - 12 : IN_STRIDE;
        g_constants[3] = passthrough ? 0 : 0x200;
        Preprocess();
        const auto stores = Find(Opcode::StoreBufferU32);
        ASSERT_EQ(stores.size(), 3u);
        EXPECT_EQ(ImmArg(stores[0], 2), 0u);
        if (passthrough) {
            EXPECT_EQ(ImmArg(stores[1], 2), 0u);
        } else {
            const Inst* const id = stores[1]->Arg(2).TryInstRecursive();
            ASSERT_NE(id, nullptr);
            EXPECT_EQ(id->GetOpcode(), Opcode::GetAttributeU32);
            EXPECT_EQ(id->Arg(0).Attribute(), Attribute::InvocationId);
        }
        EXPECT_FALSE(stores[2]->Arg(2).IsImmediate());
        HullShaderTransform(program, runtime_info);
        Validate(true);
        // The pass-through hull's output point is a patch constant, and its
        // inputs (20 bytes: attributes 0 and 1) are copied to the outputs.
        EXPECT_EQ(Find(Opcode::SetPatch).size(), passthrough ? 1u : 0u);
        const auto copies = Find(Opcode::SetTcsGenericAttribute);
        // 20 bytes round up to two attributes of four components, hence 8 copies; the other hull
        // has just its own LDS write.
        EXPECT_EQ(copies.size(), passthrough ? 8u : 1u);
        if (passthrough) {
            for (u32 i = 0; i < 8; ++i) {
                EXPECT_EQ(ImmArg(copies[i], 1), i / 4);
                EXPECT_EQ(ImmArg(copies[i], 2), i % 4);
            }
            // Right after the instruction that follows the prologue.
            auto it = block->begin();
            // Position 0 is the prologue and position 1 the read of the packed info, so the
            // inserted copies start at position 2.
            std::advance(it, 2);
            EXPECT_EQ(it->GetOpcode(), Opcode::GetAttributeU32);
            EXPECT_EQ(it->Arg(0).Attribute(), Attribute::InvocationId);
        }
    }
}

TEST_F(Tessellation, DomainLoadsBecomeInputAttributesAndPatches) {
    info.l_stage = SwStage::TessellationEval;
    info.stage = HwStage::Vertex;
    runtime_info.l_stage = SwStage::TessellationEval;
    const U32 stride = Word(1);
    const U32 control = U32{ir.LoadShared(32, false, Address(Word(2), stride, 1, 36))};
    const U64 wide = U64{ir.LoadShared(64, false, Address(Word(3), stride, 0, 8))};
    const U32 patch = U32{ir.LoadShared(32, false, U32{ir.IAdd(Word(5), ir.Imm32(16u))})};
    const U64 wide_patch = U64{ir.LoadShared(64, false, U32{ir.IAdd(Word(5), ir.Imm32(16u))})};
    // The stores give the loaded values users, so the replacements for the loads are still needed.
    ir.StoreBufferU32(1, ir.Imm32(0u), ir.Imm32(0u), control, {});
    ir.StoreBufferU64(ir.Imm32(0u), ir.Imm32(4u), wide, {});
    ir.StoreBufferU32(1, ir.Imm32(0u), ir.Imm32(12u), patch, {});
    ir.StoreBufferU64(ir.Imm32(0u), ir.Imm32(16u), wide_patch, {});
    Preprocess();
    EXPECT_EQ(runtime_info.logical.tes.output_cp_stride, OUT_STRIDE);
    DomainShaderTransform(program, runtime_info);
    Fold();
    Validate(true);
    const auto reads = Find(Opcode::GetTessGenericAttribute);
    ASSERT_EQ(reads.size(), 3u);
    // The operands are control point, attribute and component. Point 1 at byte 36 gives 36 / 16 =
    // 2 and (36 % 16) / 4 = 1; the 64-bit load at byte 8 of point 0 yields components 2 and 3.
    const std::array<std::array<u32, 3>, 3> expected{{{1, 2, 1}, {0, 0, 2}, {0, 0, 3}}};
    for (size_t i = 0; i < reads.size(); ++i) {
        for (u32 arg = 0; arg < 3; ++arg) {
            EXPECT_EQ(ImmArg(reads[i], arg), expected[i][arg]) << i << " " << arg;
        }
    }
    const auto patches = Find(Opcode::GetPatch);
    // A 32-bit and a 64-bit load both start at byte 16, so 10 appears twice and the upper half
    // gives 11.
    ASSERT_EQ(patches.size(), 3u);
    EXPECT_EQ(patches[0]->Arg(0).Patch(), static_cast<Patch>(10));
    EXPECT_EQ(patches[1]->Arg(0).Patch(), static_cast<Patch>(10));
    EXPECT_EQ(patches[2]->Arg(0).Patch(), static_cast<Patch>(11));
}

// The kind travels in the instruction's flags, so one LDS load with changing flags is enough to
// try the cases.
TEST_F(Tessellation, RegionKinds) {
    Inst* const lds = &*block->PrependNewInst(block->end(), Opcode::LoadSharedU32, {Value{0u}});
    for (const u32 kind : {0u, 1u, 2u}) {
        lds->SetFlags(kind);
        EXPECT_EQ(GetAttributeRegionKind(lds, info, runtime_info), kind);
    }
    // One output point with equal strides is the pass-through layout: kind 1 is reported as 2, and
    // kind 2 itself is fatal.
    runtime_info.logical.tcs.num_output_control_points = 1;
    runtime_info.logical.tcs.input_cp_stride = 16;
    runtime_info.logical.tcs.output_cp_stride = 16;
    lds->SetFlags(1u);
    EXPECT_EQ(GetAttributeRegionKind(lds, info, runtime_info), 2u);
    lds->SetFlags(2u);
    EXPECT_DEATH((void)GetAttributeRegionKind(lds, info, runtime_info), "Assertion Failed!");
    // Back to three points, so that the next death comes from kind 3 itself and not from the
    // pass-through layout.
    runtime_info.logical.tcs.num_output_control_points = 3;
    lds->SetFlags(3u);
    EXPECT_DEATH((void)GetAttributeRegionKind(lds, info, runtime_info), "Assertion Failed!");
}

TEST_F(Tessellation, ModuloRoutines) {
    const U32 x = ir.GetAttributeU32(Attribute::InvocationId, 0);
    constexpr u32 s = 48;
    struct Case {
        U32 address;
        bool dropped;
        std::optional<u32> folded;
    };
    // Modulo 48 the product x * 48 vanishes, leaving 8 in the first case and 0 in the third. The
    // last still counts as a multiple after a 24-bit extract and another factor. The second drops
    // nothing: x is no multiple, and 2 * 48 is not accepted as one, as the final checks show.
    const Case cases[] = {
        {U32{ir.IAdd(ir.IMul(x, ir.Imm32(s)), ir.Imm32(8u))}, true, 8},
        {U32{ir.IAdd(x, ir.Imm32(2 * s))}, false, std::nullopt},
        {U32{ir.IMul(x, ir.Imm32(s))}, true, 0},
        {U32{ir.IMul(ir.BitFieldExtract(ir.IMul(ir.Imm32(s), x), ir.Imm32(0u), ir.Imm32(24u), false),
                     x)},
         true, 0},
    };
    for (const Case& c : cases) {
        std::vector<U32> kept;
        EXPECT_EQ(TryOptimizeAddendInModulo(c.address, s, kept), c.dropped);
        const U32 result = TryOptimizeAddressModulo(c.address, s, ir);
        if (!c.dropped) {
            EXPECT_EQ(result.Inst(), c.address.Inst());
            continue;
        }
        // Gives the result a user and makes the store the block's last instruction, where
        // block->back() finds the folded operand.
        ir.StoreBufferU32(1, ir.Imm32(0u), ir.Imm32(0u), result, {});
        Seal();
        Fold();
        const Inst& store = block->back();
        ASSERT_TRUE(store.Arg(2).IsImmediate());
        EXPECT_EQ(store.Arg(2).U32(), *c.folded);
    }
    EXPECT_FALSE(IsDivisibleByStride(ir.Imm32(2 * s), s));
    EXPECT_TRUE(IsDivisibleByStride(ir.Imm32(s), s));
}

using TessellationDeathTest = Tessellation;

// EXPECT_DEATH runs the pass in a child process, so the program here stays as built and later
// cases can extend or reuse it.
TEST_F(TessellationDeathTest, FaultsAreFatal) {
    // No LDS address leads to the constants.
    ir.WriteShared(32, ir.Imm32(1u), ir.GetAttributeU32(Attribute::InvocationId, 0));
    Seal();
    EXPECT_DEATH(TessellationPreprocess(program, runtime_info), "Assertion Failed!");

    // A word past the end.
    ir.WriteShared(32, ir.Imm32(1u), U32{ir.IAdd(Word(3), ir.Imm32(4u))});
    (void)ir.IAdd(Word(9), ir.Imm32(1u));
    // Word 3 now leads to the constants, so this death comes from word 9, one past the last index.
    EXPECT_DEATH(TessellationPreprocess(program, runtime_info), "Read past end");

    // A descriptor of neither pattern.
    program.blocks.clear();
    block = NewBlock();
    ir = IREmitter{*block};
    const Value odd = ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u), ir.Imm32(3u), ir.Imm32(4u));
    ir.WriteShared(32, ir.Imm32(1u), ir.ReadConstBuffer(odd, ir.Imm32(3u), {}));
    Seal();
    EXPECT_DEATH(TessellationPreprocess(program, runtime_info),
                 "Failed to match tess constant sharp");

    // Two blocks, two locations.
    program.blocks.clear();
    block = NewBlock();
    Block* const second = NewBlock();
    block->AddBranch(second);
    ir = IREmitter{*block};
    ir.WriteShared(32, ir.Imm32(1u), U32{ir.IAdd(Word(3), ir.Imm32(4u))});
    ir = IREmitter{*second};
    // The first block uses s8 and s9, this one the table pointer. Both reach the same constants,
    // but the pass accepts just one location.
    ir.WriteShared(32, ir.Imm32(1u), U32{ir.IAdd(Word(3, true), ir.Imm32(4u))});
    Seal();
    EXPECT_DEATH(TessellationPreprocess(program, runtime_info), "TessConstants V# is ambiguous");

    // The constants cannot be read.
    Common::Host::guest_read_callback = nullptr;
    EXPECT_DEATH(TessellationPreprocess(program, runtime_info),
                 "Failed to read the tessellation constants at");
}

} // namespace
} // namespace Shader::Optimization::Test
