/*
 * Runs resource discovery over hand-built descriptors and checks what it records for each use: the
 * instruction, the source dwords of the image or buffer, and those of the sampler. Where a shader
 * patches a descriptor word in a known way, the record names the pattern and holds the unpatched
 * source instead. Discoveries come back in emission order, so the tests index them by the order in
 * which they emitted the uses. Descriptors built from unsupported sources or shapes must end in a
 * fatal error.
 */
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/flat_buffer_slot.h"
#include "shader_recompiler/ir/passes/resource_discover_pass.h"
#include "shader_recompiler/records/profile.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/ir/passes/resource_pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

using IR::Opcode;

class DiscoveryTest : public ResourcePassFixture {
protected:
    IR::U32 Ud(u32 reg) {
        return ir.GetUserData(IR::ScalarReg(reg));
    }
    IR::Value Composite(const IR::Value& a, const IR::Value& b, const IR::Value& c,
                        const IR::Value& d) {
        return ir.CompositeConstruct(a, b, c, d);
    }
    // Emits a buffer load whose only varying part is the handle under test.
    IR::Value LoadThrough(const IR::Value& handle) {
        return ir.LoadBufferU32(1, handle, ir.Imm32(0u), {});
    }
    IR::Value Sample(const IR::Value& image, const IR::Value& sampler) {
        const IR::Value zero = ir.Imm32(0.0f);
        return ir.ImageSampleRaw(image, sampler, zero, zero, zero, zero, {});
    }
    // Walks everything emitted so far, so a test that calls it twice sees the earlier uses again.
    ResourceDiscoveries Discover() {
        return ResourceDiscoverPass(program, profile);
    }

    Profile profile{};
};

TEST_F(DiscoveryTest, BufferDescriptorsAndTheirPatterns) {
    const IR::U32 stride_source = Ud(1);
    // Dword 1 is a source ORed with an immediate. The record should split it into the source, in
    // `dwords[1]`, and the immediate, in `pattern_bits`.
    const IR::Value strided =
        Composite(Ud(0), ir.BitwiseOr(stride_source, ir.Imm32(0x00040000u)), Ud(2), Ud(3));
    // A PC-relative address: 0x100 + 0x40 folds to 0x140 in dword 0, and dword 1 is expected as 0
    // instead of Ud(5).
    const IR::Value inline_cbuf =
        Composite(ir.IAdd(ir.GetPcLo(ir.Imm32(0x100u)), ir.Imm32(0x40u)), Ud(5), Ud(6), Ud(7));
    const IR::U32 from_buffer = ir.ReadConstBuffer(Composite(Ud(8), Ud(9), Ud(10), Ud(11)),
                                                   ir.Imm32(2u), {});
    // Mixes the accepted plain sources in one descriptor: user data behind a ReadFirstLane, a
    // constant-buffer read, an immediate and bare user data.
    const IR::Value plain =
        Composite(ir.ReadFirstLane(Ud(4)), from_buffer, ir.Imm32(7u), Ud(3));
    (void)LoadThrough(strided);
    (void)LoadThrough(inline_cbuf);
    (void)LoadThrough(plain);
    const ResourceDiscoveries found = Discover();

    // The constant-buffer read, emitted first, is a buffer use as well.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].inst, from_buffer.Inst());
    const SharpReference& stride = found[1].sharp;
    EXPECT_EQ(stride.num_dwords, 4u);
    EXPECT_EQ(stride.pattern, SharpPatch::StrideOr);
    EXPECT_EQ(stride.dwords[1], stride_source);
    EXPECT_EQ(stride.pattern_bits, 0x00040000u);

    const SharpReference& cbuf = found[2].sharp;
    EXPECT_EQ(cbuf.pattern, SharpPatch::InlineCbuf);
    EXPECT_EQ(cbuf.dwords[0], IR::Value{u32{0x140}});
    EXPECT_EQ(cbuf.dwords[1], IR::Value{u32{0}});

    const SharpReference& sharp = found[3].sharp;
    EXPECT_EQ(sharp.pattern, SharpPatch::None);
    EXPECT_EQ(sharp.dwords[0].Inst()->GetOpcode(), Opcode::GetUserData) << "first lane stripped";
    EXPECT_EQ(sharp.dwords[2], IR::Value{u32{7}});
    EXPECT_TRUE(IR::IsSharpSource(*from_buffer.Inst()));
}

TEST_F(DiscoveryTest, ImageAndSamplerPatterns) {
    const IR::U32 type_source = Ud(3);
    const IR::U32 depth_source = Ud(4);
    // Dword 3 keeps the low 28 bits of its source and gets 0xD in the top four: 0x9ABCDEF0 would
    // become 0xDABCDEF0. Both this patch and the one on dword 4 are needed for the cube pattern.
    const IR::Value low = Composite(Ud(0), Ud(1), Ud(2),
                                    ir.BitwiseOr(ir.Imm32(0xD0000000u),
                                                 ir.BitwiseAnd(type_source, ir.Imm32(0x0FFFFFFFu))));
    const IR::Value high =
        Composite(ir.BitwiseOr(Ud(5), ir.BitwiseAnd(depth_source, ir.Imm32(0xFFFFE000u))), Ud(6),
                  Ud(7), Ud(8));
    const IR::Value cube = ir.ImageHandle(low, high);
    // An empty high half marks a 128-bit descriptor, recorded with 4 dwords instead of 8.
    const IR::Value r128 = ir.ImageHandle(Composite(Ud(0), Ud(1), Ud(2), Ud(3)), IR::Value{});

    const IR::U32 sampler_word = Ud(9);
    const IR::U32 image_word = Ud(10);
    const auto sampler = [&](const IR::Value& word0) {
        return Composite(word0, Ud(11), Ud(12), Ud(13));
    };
    // If bits 12 to 19 of the image word are zero, bits 9 to 11 of the sampler word are cleared;
    // otherwise the word passes unchanged. The result depends on two words, so the image word is
    // recorded as `pattern_value`.
    const IR::U32 lod0 = IR::U32{ir.Select(
        ir.IEqual(ir.BitFieldExtract(image_word, ir.Imm32(12u), ir.Imm32(8u)), ir.Imm32(0u)),
        ir.BitwiseAnd(sampler_word, ir.Imm32(0xFFFFF1FFu)), sampler_word)};
    // Clears the low nine bits. The next pattern contains this same AND and then ORs in 0x12, so
    // the two differ only by the outer OR.
    const IR::U32 wrap = ir.BitwiseAnd(ir.Imm32(0xFFFFFE00u), sampler_word);
    const IR::U32 last_texel = ir.BitwiseOr(
        ir.Imm32(0x12u), ir.BitwiseAnd(ir.Imm32(0xFFFFFE00u), sampler_word));
    // Clears bits 9 to 11 and 16 to 18, without any condition on the image.
    const IR::U32 aniso = ir.BitwiseAnd(sampler_word, ir.Imm32(0xFFF8F1FFu));

    (void)Sample(cube, sampler(lod0));
    (void)Sample(r128, sampler(wrap));
    (void)Sample(r128, sampler(last_texel));
    (void)Sample(r128, sampler(aniso));
    (void)Sample(r128, sampler(sampler_word));
    const ResourceDiscoveries found = Discover();
    ASSERT_EQ(found.size(), 5u);

    EXPECT_EQ(found[0].sharp.num_dwords, 8u);
    EXPECT_EQ(found[0].sharp.pattern, SharpPatch::CubeTo2DArray);
    EXPECT_EQ(found[0].sharp.dwords[3], type_source);
    EXPECT_EQ(found[0].sharp.dwords[4], depth_source);
    EXPECT_EQ(found[1].sharp.num_dwords, 4u);
    EXPECT_EQ(found[1].sharp.pattern, SharpPatch::None);

    const std::vector<SharpPatch> expected{SharpPatch::DisableAnisoLod0, SharpPatch::ForceClampToWrap,
                                           SharpPatch::ForceClampToLastTexel,
                                           SharpPatch::ClearAnisoRatioAndThreshold,
                                           SharpPatch::None};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found[i].sampler.pattern, expected[i]) << i;
        EXPECT_EQ(found[i].sampler.num_dwords, 4u) << i;
        // Whatever the patch, dword 0 must be the bare sampler word, with the masks and the select
        // removed.
        EXPECT_EQ(found[i].sampler.dwords[0], sampler_word) << i;
    }
    EXPECT_EQ(found[0].sampler.pattern_value, image_word);
}

// The immediates' operand positions are part of each pattern.
TEST_F(DiscoveryTest, PatternsDoNotMatchWithTheImmediateSwapped) {
    const IR::U32 x = Ud(0);
    const IR::U32 y = Ud(1);
    // Starts as true, so the first check passes only if the matcher itself writes false.
    bool found = true;
    (void)CheckStridePatchPattern(ir.BitwiseOr(ir.Imm32(0x40000u), x), found);
    EXPECT_FALSE(found) << "stride";
    (void)CheckInlineCbufPattern(ir.IAdd(ir.GetPcLo(ir.Imm32(0u)), y), found);
    // Not a swap: the addend is in its usual place but is user data, so no constant address can be
    // folded.
    EXPECT_FALSE(found) << "inline cbuf with a computed addend";
    (void)CheckCubeTo2DArrayPattern(
        ir.BitwiseOr(ir.BitwiseAnd(x, ir.Imm32(0x0FFFFFFFu)), ir.Imm32(0xD0000000u)),
        ir.BitwiseOr(y, ir.BitwiseAnd(x, ir.Imm32(0xFFFFE000u))), found);
    // Only dword 3 has its operands swapped; dword 4 is well formed. One mismatching half rejects
    // the pair.
    EXPECT_FALSE(found) << "cube";
    (void)CheckCubeTo2DArrayPattern(
        ir.BitwiseOr(ir.Imm32(0xD0000000u), ir.BitwiseAnd(x, ir.Imm32(0x0FFFFFFFu))), IR::Value{},
        found);
    EXPECT_FALSE(found) << "cube of a 128-bit descriptor";
    (void)CheckForceClampToWrapPattern(ir.BitwiseAnd(x, ir.Imm32(0xFFFFFE00u)), found);
    EXPECT_FALSE(found) << "wrap";
    (void)CheckForceClampToLastTexelPattern(
        ir.BitwiseOr(ir.BitwiseAnd(ir.Imm32(0xFFFFFE00u), x), ir.Imm32(0x12u)), found);
    EXPECT_FALSE(found) << "last texel";
    (void)CheckClearAnisoRatioAndThresholdPattern(ir.BitwiseAnd(ir.Imm32(0xFFF8F1FFu), x), found);
    EXPECT_FALSE(found) << "aniso";
    (void)CheckDisableAnisoLod0Pattern(
        ir.Select(ir.IEqual(ir.Imm32(0u), ir.BitFieldExtract(y, ir.Imm32(12u), ir.Imm32(8u))),
                  ir.BitwiseAnd(x, ir.Imm32(0xFFFFF1FFu)), x),
        found);
    // The zero stands before the extracted field in the comparison; the rest of the select is as
    // the pattern wants it.
    EXPECT_FALSE(found) << "lod0";
}

TEST_F(DiscoveryTest, GdsAccessesAndOrder) {
    EXPECT_TRUE(Discover().empty());
    (void)ir.LoadShared(32, false, ir.Imm32(0u), false);
    // The last argument selects GDS. Only this load is a discovery; the otherwise equal one above
    // it, with false, is not reported.
    const IR::Value gds = ir.LoadShared(32, false, ir.Imm32(0u), true);
    std::vector<IR::Inst*> loads;
    for (int i = 0; i < 40; ++i) {
        loads.push_back(LoadThrough(Composite(Ud(0), Ud(1), Ud(2), Ud(3))).Inst());
    }
    const ResourceDiscoveries found = Discover();
    // One GDS access plus forty loads. Loads with equal descriptors are not folded together: each
    // use has its own entry.
    ASSERT_EQ(found.size(), 41u);
    EXPECT_EQ(found[0].inst, gds.Inst());
    // A GDS access has no descriptor, so its reference is empty.
    EXPECT_EQ(found[0].sharp.num_dwords, 0u);
    for (size_t i = 0; i < loads.size(); ++i) {
        EXPECT_EQ(found[i + 1].inst, loads[i]) << i;
    }
}

TEST_F(DiscoveryTest, DescriptorsFromOtherSourcesAreFatal) {
    // Swapped stride immediate: no pattern, and the OR is no constant source.
    (void)LoadThrough(
        Composite(Ud(0), ir.BitwiseOr(ir.Imm32(0x40000u), Ud(1)), Ud(2), Ud(3)));
    EXPECT_TRUE(TestHost::FatalWith([&] { (void)Discover(); }, "Assertion Failed!"));
}

TEST_F(DiscoveryTest, HandlesOfMoreThanEightDwordsAreFatal) {
    // CompositeConstruct is given four dwords at a time here, whereas a phi takes any number of
    // operands, which makes it an easy way to get a handle with nine. The operands are all
    // immediates, so it is the count that fails.
    IR::Inst* phi = &*block->PrependNewInst(block->begin(), Opcode::Phi);
    for (u32 i = 0; i < 9; ++i) {
        phi->AddPhiOperand(block, IR::Value{i});
    }
    (void)LoadThrough(IR::Value{phi});
    EXPECT_TRUE(
        TestHost::FatalWith([&] { (void)Discover(); }, "Descriptor of more than 8 dwords"));
}

TEST_F(DiscoveryTest, ImageWithoutHandleIsFatal) {
    (void)ir.ImageRead(Composite(Ud(0), Ud(1), Ud(2), Ud(3)), ir.Imm32(0u), ir.Imm32(0u),
                       ir.Imm32(0u), {});
    // The descriptor went straight to ImageRead without an ImageHandle around it. Emitting that is
    // accepted; discovery is what stops.
    EXPECT_TRUE(TestHost::FatalWith([&] { (void)Discover(); }, "Assertion Failed!"));
}

} // namespace
} // namespace Shader::Optimization::Test
