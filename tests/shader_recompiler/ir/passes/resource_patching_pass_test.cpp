/*
 * Runs resource discovery and patching over one-block programs and checks what they leave behind.
 * A test emits guest accesses, calls Patch, then inspects the entries recorded in info and the
 * arguments of the rewritten instructions. Where a computed value matters, it is copied into a
 * vector register, the access itself is replaced or invalidated, dead code is dropped, and the
 * evaluator runs the block on one or 64 lanes. That order matters: arguments must be copied out
 * before their instruction is retired. Buffer tests keep instruction pointers across Patch and so
 * rely on accesses being rewritten in place.
 */
#include <algorithm>
#include <bit>
#include <new>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/flat_buffer_slot.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/resource_discover_pass.h"
#include "shader_recompiler/ir/passes/resource_patching_pass.h"
#include "shader_recompiler/records/profile.h"
#include "tests/common/fatal_test.h"
#include "tests/common/test_host.h"
#include "tests/shader_recompiler/ir/passes/resource_pass_fixture.h"
#include "tests/shader_recompiler/support/ir_evaluator.h"

namespace Shader::Optimization::Test {
namespace {

using IR::Opcode;

// Image types for the top four bits of descriptor dword 3. Cases elsewhere also pass 13 for an
// arrayed and 14 for a multisampled image as plain numbers.
constexpr u32 Color2D = 9;
constexpr u32 Cube = 11;

// dword 3 of an image descriptor of `type` with selectors x, y, z, w.
constexpr u32 ImageWord3(u32 type, u32 selectors = 0xFAC) {
    // The default selectors 0xFAC are 4, 5, 6, 7 in 3-bit fields from bit 0 up: 4 | 5 << 3 | 6 <<
    // 6 | 7 << 9. With type 9 the word is 0x90000FAC. The type is unsigned, so types of 8 and
    // above shift into bit 31 without signed overflow.
    return type << 28 | selectors;
}

// Builders for descriptors and addresses, the call into the two passes, and helpers that make the
// patched block fit for evaluation. The builders append to the block, so the order of calls in a
// test is the program order, which in turn decides the indices of the entries.
class PatchingTest : public ResourcePassFixture {
protected:
    // Gives the sixteen user-data registers a zeroed slot each in the flattened buffer. A test
    // whose outcome depends on descriptor contents held in registers has to fill this buffer as
    // well as user_data.
    PatchingTest() {
        info.flattened_ud_buf.assign(16, 0);
    }

    // Emits a new read at each call, so two handles built from the same registers are separate
    // instructions; that they still share an entry is up to the passes.
    IR::U32 Ud(u32 reg) {
        return ir.GetUserData(IR::ScalarReg(reg));
    }
    // A 4-dword descriptor read from user-data registers first..first+3.
    IR::Value UdSharp(u32 first) {
        return ir.CompositeConstruct(Ud(first), Ud(first + 1), Ud(first + 2), Ud(first + 3));
    }
    // The dwords are immediates, so the descriptor is known while patching and refers to no
    // user-data slot.
    IR::Value Inline4(const std::array<u32, 4>& words) {
        return ir.CompositeConstruct(ir.Imm32(words[0]), ir.Imm32(words[1]), ir.Imm32(words[2]),
                                     ir.Imm32(words[3]));
    }
    // Dwords 0 to 3 come from low and 4 to 7 from high. Most tests need just the format, type and
    // selectors, which sit in the low half, and leave the high half zero.
    IR::Value Image(const std::array<u32, 4>& low, const std::array<u32, 4>& high = {}) {
        return ir.ImageHandle(Inline4(low), Inline4(high));
    }
    // The order is fixed: index, then the per-lane offset, then the scalar offset. The index and
    // offset take part only when the matching enable flag is set on the access.
    IR::Value Address(const IR::U32& index, const IR::U32& offset, const IR::U32& soffset) {
        return ir.CompositeConstruct(index, offset, soffset);
    }
    IR::Value Coords(u32 c0, u32 c1, u32 c2, u32 c3) {
        return ir.CompositeConstruct(ir.Imm32(c0), ir.Imm32(c1), ir.Imm32(c2), ir.Imm32(c3));
    }
    // Puts the four words in the first group of the raw sample's address and zeros in the rest.
    // What a word means depends on flags: x and y come first for a plain sample, but an offset
    // word and a depth reference go before them when flagged.
    IR::Value Sample(const IR::Value& image, const IR::Value& sampler,
                     const std::array<f32, 4>& words, IR::TextureInstInfo flags = {}) {
        const IR::Value w0 = ir.CompositeConstruct(ir.Imm32(words[0]), ir.Imm32(words[1]),
                                                   ir.Imm32(words[2]), ir.Imm32(words[3]));
        const IR::Value zero = ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(0.0f),
                                                     ir.Imm32(0.0f), ir.Imm32(0.0f));
        return ir.ImageSampleRaw(image, sampler, w0, zero, zero, ir.Imm32(0.0f), flags);
    }
    // Discovery must come first, as patching works from the list it returns. Callers pass false
    // when the replaced values have types the structural check would refuse.
    void Patch(bool validate = true) {
        const ResourceDiscoveries discoveries = ResourceDiscoverPass(program, profile);
        ResourcePatchingPass(info, discoveries, profile);
        if (validate) {
            // The tests read registers as their inputs: checked as before SSA.
            ValidateProgram(program, "resource patching", false);
        }
    }
    // The first instruction of the block with opcode `op`.
    IR::Inst* Find(Opcode op) {
        // Searches in program order and reports a test failure when nothing matches. That failure
        // does not stop the caller, which therefore needs an ASSERT_NE before it uses the null
        // result.
        for (IR::Inst& inst : *block) {
            if (inst.GetOpcode() == op) {
                return &inst;
            }
        }
        ADD_FAILURE() << "no " << IR::NameOf(op);
        return nullptr;
    }

    // The opcode table types the coordinates of ImageSampleImplicitLod as
    // F32x4, while a sample passes as many as its image has: the structural
    // check refuses them, so sampling tests patch without it.
    void PatchSampling() {
        Patch(false);
    }
    // Retires what nothing uses, so that the evaluator sees only live code.
    void DropDeadCode() {
        // Operands stand before their users, so one forward sweep frees an operand only after
        // having passed it. In a chain a, b, c with c unused, the first sweep retires c, the
        // second b, the third a, and a fourth finds nothing and ends the loop. Instructions with
        // side effects stay, so tests must invalidate unwanted stores themselves.
        for (bool changed = true; changed;) {
            changed = false;
            for (IR::Inst& inst : *block) {
                if (inst.GetOpcode() != Opcode::Void && inst.Type() != IR::Type::Void &&
                    !inst.HasUses() && !inst.MayHaveSideEffects()) {
                    inst.Invalidate();
                    changed = true;
                }
            }
        }
    }
    // Component i of the F32 vector `vector` into vector register `reg` as bits.
    void Capture(u32 reg, const IR::Value& vector, u32 i) {
        // Appends to the end of the block, behind the code under test. The bit cast keeps the
        // exact float pattern, which tests turn back with std::bit_cast. Captured before Patch, a
        // value shows what the guest code receives; captured after it, what the host instruction
        // is given.
        IR::IREmitter end{*block};
        end.SetVectorReg(IR::VectorReg(reg),
                         end.BitCast<IR::U32>(IR::F32{end.CompositeExtract(vector, i)}));
    }

    // Default settings, passed to both passes so that they decide on the same grounds.
    Profile profile{};
};

// A 32-bit load and a 16-bit store through one descriptor give a single entry that carries the
// union of their types and the written mark of the store.
TEST_F(PatchingTest, BufferAccessesOfOneDescriptorShareAnEntry) {
    const IR::Value handle = UdSharp(0);
    IR::Inst* load = ir.LoadBufferU32(1, handle, Address(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u)),
                                      {})
                         .Inst();
    ir.StoreBufferU16(handle, Address(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u)), ir.Imm16(7), {});
    // The store yields no value to take an instruction from, so it is fetched as the last one in
    // the block. This has to happen before anything else is emitted.
    IR::Inst* store = &*std::prev(block->end());
    Patch();

    ASSERT_EQ(info.buffers.size(), 1u);
    const BufferResource& entry = info.buffers[0];
    EXPECT_EQ(entry.used_types, IR::Type::U32 | IR::Type::U16);
    EXPECT_TRUE(entry.is_written);
    EXPECT_EQ(entry.buffer_type, BufferType::Guest);
    // One bit for each dword that comes from a user-data slot: four dwords from registers 0 to 3
    // give 0xF. A descriptor of immediates gives 0, as the next test shows.
    EXPECT_EQ(entry.sharp_flags, 0xF);
    EXPECT_EQ(entry.sharp_idx, (std::array<u16, 4>{0, 1, 2, 3}));
    EXPECT_EQ(load->Arg(0), IR::Value{0u});
    EXPECT_EQ(store->Arg(0), IR::Value{0u});
}

// Five loads make four entries: the patched descriptor, the plain one from the same registers, the
// inline one, and one entry shared by both GDS loads.
TEST_F(PatchingTest, PatternsAndGdsKeepTheirOwnEntries) {
    const IR::Value zero = Address(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u));
    // Sets a stride in the guest code by OR-ing into dword 1, where the stride starts at bit 16:
    // 0x00100000 is a stride of 16. The slots equal those of the plain descriptor, so the recorded
    // pattern is what must keep the two entries apart.
    const IR::Value strided = ir.CompositeConstruct(
        Ud(0), ir.BitwiseOr(Ud(1), ir.Imm32(0x00100000u)), Ud(2), Ud(3));
    (void)ir.LoadBufferU32(1, strided, zero, {});
    (void)ir.LoadBufferU32(1, UdSharp(0), zero, {});
    (void)ir.LoadShared(32, false, ir.Imm32(12u), true);
    (void)ir.LoadBufferU32(1, Inline4({0, 0, 0, 0}), zero, {});
    (void)ir.LoadShared(32, false, ir.Imm32(16u), true);
    Patch();

    ASSERT_EQ(info.buffers.size(), 4u);
    EXPECT_EQ(info.buffers[0].inline_addr_mode, static_cast<u8>(SharpPatch::StrideOr));
    EXPECT_EQ(info.buffers[0].inline_addr_hi, 0x00100000u);
    EXPECT_EQ(info.buffers[1].inline_addr_mode, 0);
    // Binding goes first: the GDS entry comes after every guest buffer.
    EXPECT_EQ(info.buffers[2].buffer_type, BufferType::Guest);
    EXPECT_EQ(info.buffers[2].sharp_flags, 0);
    // The first GDS load is emitted before the inline buffer's load, yet its entry has the last
    // index. Handles of GDS accesses can thus not be taken from the order of emission.
    EXPECT_EQ(info.buffers[3].buffer_type, BufferType::GdsBuffer);
    EXPECT_TRUE(info.buffers[3].is_written);

    // LoadSharedU32 at byte 12 reads element 3 of the GDS buffer.
    IR::Inst* gds_load = nullptr;
    // Both GDS loads now use handle 3. The first in program order is the one at byte 12, whose
    // element index is 12 >> 2 = 3; the other would give 16 >> 2 = 4.
    for (IR::Inst& inst : *block) {
        if (inst.GetOpcode() == Opcode::LoadBufferU32 && inst.Arg(0) == IR::Value{3u}) {
            gds_load = &inst;
            break;
        }
    }
    ASSERT_NE(gds_load, nullptr);
    IR::Test::Evaluator eval{1};
    IR::IREmitter end{*block};
    end.SetVectorReg(IR::VectorReg(0), IR::U32{gds_load->Arg(1)});
    DropDeadCode();
    // One backing store for each of the four entries, because buffer handles index this list.
    eval.buffers.assign(4, std::vector<u8>(64));
    eval.Run(program.blocks);
    EXPECT_EQ(eval.Lane(0).vgpr[0], 3u);
}

TEST_F(PatchingTest, SamplingHandleNamesImageAndSampler) {
    // The first dwords differ so that a, b and c cannot merge into one entry.
    const std::array<u32, 4> a{0x100, 0, 0, ImageWord3(Color2D)};
    const std::array<u32, 4> b{0x200, 0, 0, ImageWord3(Color2D)};
    const std::array<u32, 4> c{0x300, 0, 0, ImageWord3(Color2D)};
    (void)ir.ImageRead(Image(a), Coords(0, 0, 0, 0), ir.Imm32(0u), ir.Imm32(0u), {});
    (void)ir.ImageRead(Image(b), Coords(0, 0, 0, 0), ir.Imm32(0u), ir.Imm32(0u), {});
    (void)Sample(Image(a), Inline4({1, 0, 0, 0}), {0.5f, 0.5f, 0, 0});
    IR::Inst* sample = &*std::prev(block->end());
    (void)Sample(Image(c), Inline4({2, 0, 0, 0}), {0.5f, 0.5f, 0, 0});
    IR::Inst* second = &*std::prev(block->end());
    const ResourceDiscoveries discoveries = ResourceDiscoverPass(program, profile);
    Descriptors descriptors{info};
    // Applies the descriptor step alone, so the raw samples are still in the block with the
    // handles it wrote. The full pass goes on to replace them with host sampling opcodes.
    for (const ResourceDiscovery& discovery : discoveries) {
        PatchImageSharp(discovery, info, descriptors, profile);
    }
    EXPECT_EQ(sample->Arg(0), IR::Value{0u});
    // The low 16 bits are the image index and the high 16 the sampler index: image 2 with sampler
    // 1 is 1 << 16 | 2 = 0x10002. The first sample reuses image 0, already entered by the read of
    // a, and takes sampler 0, so its handle is 0.
    EXPECT_EQ(second->Arg(0), IR::Value{0x10002u});
    EXPECT_EQ(info.images.size(), 3u);
    EXPECT_EQ(info.samplers.size(), 2u);
}

TEST_F(PatchingTest, UnflattenedDwordWarnsAndBindsNull) {
    // No flattening pass has run here, so this memory read has no slot in the flattened buffer
    // that the entry could name.
    const IR::U32 unflattened = ir.ReadConst(Pointer(0), ir.Imm32(4u));
    (void)ir.LoadBufferU32(
        1, ir.CompositeConstruct(unflattened, Ud(1), Ud(2), Ud(3)),
        Address(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u)), {});
    // The capture must exist before Patch, or the warning would be logged before anything listens.
    TestHost::CapturedLog log;
    Patch();
    // The text must match the logged message letter for letter, its spelling included.
    EXPECT_NE(log.Text().find("Sharp source was not flatenned"), std::string::npos);
    ASSERT_EQ(info.buffers.size(), 1u);
    EXPECT_EQ(info.buffers[0].sharp_idx[0], UnresolvedSlot);
    // One unresolved dword is enough to turn the whole descriptor into the null buffer, although
    // the other three come from valid registers.
    EXPECT_EQ(info.buffers[0].GetSharp(info).dwords, AmdGpu::Buffer::Null().dwords);
}

// Five accesses to one descriptor give four entries: the read and the write without a level share
// one, levels 2 and 3 get one each, and the level taken from a register gets its own.
TEST_F(PatchingTest, EmulatedMipLevelsAndSharedImageEntries) {
    const std::array<u32, 4> image{0x100, 0, 0, ImageWord3(Color2D)};
    IR::TextureInstInfo lod{};
    lod.has_lod = 1;
    const IR::Value white = ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(1.0f), ir.Imm32(1.0f),
                                                  ir.Imm32(1.0f));
    IR::TextureInstInfo depth{};
    depth.is_depth = 1;
    (void)ir.ImageRead(Image(image), Coords(1, 2, 0, 0), ir.Imm32(0u), ir.Imm32(0u), depth);
    // For a 2D image the level follows x and y, so has_lod makes the third word the level: 2 here
    // and 3 in the next write. An immediate level is recorded in the entry as static_mip.
    ir.ImageWrite(Image(image), Coords(1, 2, 2, 0), ir.Imm32(0u), ir.Imm32(0u), white, lod);
    ir.ImageWrite(Image(image), Coords(1, 2, 3, 0), ir.Imm32(0u), ir.Imm32(0u), white, lod);
    // The level is a register read, unknown while patching, which selects dynamic rather than
    // static storage.
    const IR::Value computed =
        ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u), Ud(0), ir.Imm32(0u));
    ir.ImageWrite(Image(image), computed, ir.Imm32(0u), ir.Imm32(0u), white, lod);
    // The third word is 3 again, but without has_lod it is no level. The write therefore joins the
    // entry of the first read instead of that of level 3.
    ir.ImageWrite(Image(image), Coords(1, 2, 3, 0), ir.Imm32(0u), ir.Imm32(0u), white, {});
    Patch();

    ASSERT_EQ(info.images.size(), 4u);
    // Read then written without a level: one entry, written, depth from the read.
    EXPECT_TRUE(info.images[0].is_written);
    // The write has no depth flag, so merging must keep the flag from the read rather than take
    // that of the latest access.
    EXPECT_TRUE(info.images[0].is_depth);
    EXPECT_EQ(info.images[0].mip_storage, static_cast<u16>(MipStorage::None));
    EXPECT_EQ(info.images[1].mip_storage, static_cast<u16>(MipStorage::Static));
    EXPECT_EQ(info.images[1].static_mip, 2);
    EXPECT_EQ(info.images[2].static_mip, 3);
    EXPECT_EQ(info.images[3].mip_storage, static_cast<u16>(MipStorage::Dynamic));
}

// A read, a size query and a level query of an fmask are replaced by values computed while
// patching. No image is bound, and the descriptor is entered in the fmask list instead.
TEST_F(PatchingTest, FmaskAccessesAreReplaced) {
    // Data format 44 (an fmask format), width field 63, height field 31.
    user_data = {0x100, 44u << 20, 63u | 31u << 14, ImageWord3(Color2D), 0, 0, 0, 0};
    // The descriptor's registers are named by slot, so the format that marks it as an fmask must
    // also be present in the flattened buffer. All sixteen registers are copied, which keeps the
    // buffer at its usual size.
    info.flattened_ud_buf.assign(user_data.begin(), user_data.end());
    const auto handle = [&] {
        return ir.ImageHandle(UdSharp(0), UdSharp(4));
    };
    const IR::Value read = ir.ImageRead(handle(), Coords(0, 0, 0, 0), ir.Imm32(0u),
                                        ir.Imm32(0u), {});
    const IR::Value query = ir.ImageQueryDimension(handle(), ir.Imm32(0u), ir.Imm1(false), {});
    const IR::Value lod = ir.ImageQueryLod(handle(), Coords(0, 0, 0, 0), {});
    ir.SetVectorReg(IR::VectorReg(0), IR::F32{ir.CompositeExtract(read, 1)});
    ir.SetVectorReg(IR::VectorReg(1), IR::U32{ir.CompositeExtract(query, 0)});
    ir.SetVectorReg(IR::VectorReg(2), IR::U32{ir.CompositeExtract(query, 1)});
    ir.SetVectorReg(IR::VectorReg(3), IR::U32{ir.CompositeExtract(query, 2)});
    ir.SetVectorReg(IR::VectorReg(4), IR::F32{ir.CompositeExtract(lod, 0)});
    // The stand-ins keep their own types (an F32x2 fmask, a U32 level), which
    // the users typed for the replaced results do not match.
    Patch(false);
    // The evaluator implements no image binding for these accesses; with the results replaced, the
    // remaining code works on constants.
    DropDeadCode();

    EXPECT_TRUE(info.images.empty());
    ASSERT_EQ(info.fmasks.size(), 1u);
    EXPECT_EQ(info.fmasks[0].sharp_idx, 0);
    IR::Test::Evaluator eval{1};
    eval.Run(program.blocks);
    // The second component of the read is compared as raw bits, not as a float value.
    EXPECT_EQ(eval.Lane(0).vgpr[0], 0xFEDCBA98u);
    EXPECT_EQ(eval.Lane(0).vgpr[1], 63u);
    EXPECT_EQ(eval.Lane(0).vgpr[2], 31u);
    EXPECT_EQ(eval.Lane(0).vgpr[3], 1u);
    EXPECT_EQ(eval.Lane(0).vgpr[4], 1u);
}

TEST_F(PatchingTest, FmaskStoreIsFatal) {
    user_data = {0x100, 44u << 20, 0, ImageWord3(Color2D), 0, 0, 0, 0};
    info.flattened_ud_buf.assign(user_data.begin(), user_data.end());
    ir.ImageWrite(ir.ImageHandle(UdSharp(0), UdSharp(4)), Coords(0, 0, 0, 0), ir.Imm32(0u),
                  ir.Imm32(0u), Coords(0, 0, 0, 0), {});
    EXPECT_TRUE(TestHost::FatalWith([&] { Patch(); },
                                    "FMask storage instructions are not supported"));
}

// Each descriptor has a different first dword, so none merge and each load asks for a new entry.
// The list holds 40; the request for one more throws std::bad_alloc and leaves the 40 already
// entered in place.
TEST_F(PatchingTest, FortyFirstBufferThrows) {
    for (u32 i = 0; i < 41; ++i) {
        (void)ir.LoadBufferU32(1, Inline4({i, 0, 0, 0}),
                               Address(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u)), {});
    }
    EXPECT_THROW(Patch(), std::bad_alloc);
    EXPECT_EQ(info.buffers.size(), 40u);
}

// The guest's buffer address in bytes, computed on the CPU.
u32 ReferenceAddress(const AmdGpu::Buffer& buffer, bool index_enable, bool offset_enable,
                     u32 inst_offset, u32 index, u32 voffset, u32 soffset, u32 lane) {
    // A disabled index counts as zero, but the lane number is still added when the descriptor asks
    // for it, so a buffer can be addressed by lane alone.
    u32 i = index_enable ? index : 0;
    if (buffer.AddTidEnable()) {
        i += lane;
    }
    const u32 offset = inst_offset + soffset + (offset_enable ? voffset : 0);
    const u32 stride = buffer.Stride();
    // The linear case returns before the index stride and element size are read, so they act as
    // divisors only for swizzled buffers.
    if (!buffer.SwizzleEnable()) {
        return i * stride + offset;
    }
    const u32 index_stride = buffer.IndexStride();
    const u32 element_size = buffer.ElementSize();
    // Records are grouped by index_stride, and inside a group the same element of neighbouring
    // records lies side by side. For index 9, offset 6, stride 16, index stride 8 and element size
    // 4 this is (9 / 8 * 16 + 6 / 4 * 4) * 8 + 9 % 8 * 4 + 6 % 4 = 160 + 4 + 2 = 166. The
    // divisions are meant to truncate.
    return (i / index_stride * stride + offset / element_size * element_size) * index_stride +
           (i % index_stride) * element_size + offset % element_size;
}

// One row of the address test: a descriptor, the access made through it, and how the patched
// address should look. The name becomes part of the test's name, so it has to stay unique once
// spaces and hyphens are converted.
struct AddressCase {
    const char* name;
    std::array<u32, 4> sharp;
    Opcode op;
    bool index_enable;
    bool offset_enable;
    u32 inst_offset;
    u32 soffset;
    // Log2 of the unit the host access counts in: 0 for bytes, 1 for 16-bit, 2 for 32-bit and 3
    // for 64-bit elements. The patched address is the byte address shifted right by this.
    u32 element_shift;
    // Whether the address should be formed directly in elements, without a final shift. It is not
    // examined for rows with an element_shift of 0.
    bool fast;
};

// The stride starts at bit 16 of dword 1: Stride(16) is 0x00100000. Bit 31 of the same dword,
// added by some rows, turns on swizzling.
constexpr u32 Stride(u32 stride) {
    return stride << 16;
}

// A row is fast when it has no per-lane offset, swizzle or thread index, and both the stride and
// the sum of the constant offsets are multiples of the element. The first row has stride 16 and 4
// + 8 = 12, both divisible by 4. The second has 2 + 8 = 10, which is not, so the byte address must
// be built and shifted.
const AddressCase ADDRESS_CASES[] = {
    {"fast path", {0, Stride(16), 0, 0}, Opcode::LoadBufferU32, true, false, 4, 8, 2, true},
    {"unaligned offset", {0, Stride(16), 0, 0}, Opcode::LoadBufferU32, true, false, 2, 8, 2,
     false},
    {"bytes never misalign", {0, Stride(3), 0, 0}, Opcode::LoadBufferU8, true, false, 1, 0, 0,
     true},
    {"index and offset", {0, Stride(12), 0, 0}, Opcode::LoadBufferU16, true, true, 6, 4, 1,
     false},
    {"offset only", {0, Stride(12), 0, 0}, Opcode::StoreBufferU32, false, true, 16, 0, 2, false},
    {"64-bit elements", {0, Stride(24), 0, 0}, Opcode::LoadBufferU64, true, true, 8, 0, 3, false},
    // Index stride 8, element size 4.
    {"swizzled", {0, Stride(16) | 0x80000000u, 0, 1u << 19}, Opcode::LoadBufferU32, true, true,
     0, 0, 2, false},
    {"swizzled wide groups", {0, Stride(32) | 0x80000000u, 0, 3u << 19 | 2u << 21},
     Opcode::LoadBufferU8, true, true, 3, 5, 0, false},
    {"thread index", {0, Stride(8), 0, 1u << 23}, Opcode::LoadBufferU32, true, false, 0, 4, 2,
     false},
    {"format of the descriptor", {0, Stride(8), 0, 5u << 15}, Opcode::LoadBufferFormatF32, true,
     false, 0, 0, 2, true},
    {"byte format", {0, Stride(2), 0, 1u << 15}, Opcode::LoadBufferFormatF32, true, false, 1, 0,
     0, true},
};

// Combines the patching helpers with a row of the table; it adds no state of its own.
class BufferAddressTest : public PatchingTest,
                          public ::testing::WithParamInterface<AddressCase> {};

// Computes the patched element index on 64 lanes and compares it with the reference formula,
// shifted to elements. It also checks which of the two forms the pass chose.
TEST_P(BufferAddressTest, MatchesTheGuestFormula) {
    const AddressCase& c = GetParam();
    // The thread index row is refused outside compute, so the stage is set for the whole table.
    info.l_stage = SwStage::Compute;
    IR::BufferInstInfo flags{};
    flags.index_enable = c.index_enable;
    flags.offset_enable = c.offset_enable;
    flags.inst_offset = c.inst_offset;
    // Index and offset come from vector registers, so they differ by lane and cannot be folded
    // into constants while patching.
    const IR::U32 index = ir.GetVectorReg(IR::VectorReg(1));
    const IR::U32 voffset = ir.GetVectorReg(IR::VectorReg(2));
    const IR::Value address = Address(index, voffset, ir.Imm32(c.soffset));
    IR::Inst* inst{};
    const IR::Value handle = Inline4(c.sharp);
    // The format and width of the access decide its element size, so each opcode needs its own
    // builder. An opcode not listed falls to the 32-bit load; a row with a new opcode therefore
    // needs a case here as well.
    switch (c.op) {
    case Opcode::LoadBufferU8:
        inst = ir.LoadBufferU8(handle, address, flags).Inst();
        break;
    case Opcode::LoadBufferU16:
        inst = ir.LoadBufferU16(handle, address, flags).Inst();
        break;
    case Opcode::LoadBufferU64:
        inst = ir.LoadBufferU64(handle, address, flags).Inst();
        break;
    case Opcode::StoreBufferU32:
        ir.StoreBufferU32(1, handle, address, ir.Imm32(0u), flags);
        inst = &*std::prev(block->end());
        break;
    case Opcode::LoadBufferFormatF32:
        inst = ir.LoadBufferFormat(handle, address, flags).Inst();
        break;
    default:
        inst = ir.LoadBufferU32(1, handle, address, flags).Inst();
        break;
    }
    Patch();
    IR::IREmitter end{*block};
    // Copies the patched address to register 0 while the instruction still has its arguments. The
    // copy also keeps the address computation alive when dead code is dropped.
    end.SetVectorReg(IR::VectorReg(0), IR::U32{inst->Arg(1)});
    // Removes the access itself: only its address is evaluated.
    inst->Invalidate();
    // The fast path scales the index by the element: no shift follows.
    const IR::Inst* result = end.block->back().Arg(1).TryInstRecursive();
    ASSERT_NE(result, nullptr);
    // For byte accesses neither form ends in a shift, so the last opcode says nothing about the
    // path taken.
    if (c.element_shift > 0) {
        EXPECT_EQ(result->GetOpcode() == Opcode::IAdd32, c.fast) << c.name;
    }
    DropDeadCode();

    IR::Test::Evaluator eval{64};
    for (u32 lane = 0; lane < 64; ++lane) {
        // Steps of 7 and 13 make lanes land in different records, groups and positions within an
        // element. The same two formulas are passed to the reference below and must be changed
        // together with these.
        eval.Lane(lane).vgpr[1] = lane * 7 + 3;
        eval.Lane(lane).vgpr[2] = lane * 13 + 1;
    }
    eval.Run(program.blocks);
    const AmdGpu::Buffer buffer{c.sharp};
    for (u32 lane = 0; lane < 64; ++lane) {
        const u32 bytes = ReferenceAddress(buffer, c.index_enable, c.offset_enable,
                                           c.inst_offset, lane * 7 + 3, lane * 13 + 1, c.soffset,
                                           lane);
        // In the "index and offset" row, lane 1 has index 10 and offset 14: 10 * 12 + 6 + 4 + 14 =
        // 144 bytes, and 144 >> 1 = 72. In the "thread index" row, lane 5 has index 38 + 5 = 43:
        // 43 * 8 + 4 = 348 bytes, and 348 >> 2 = 87.
        ASSERT_EQ(eval.Lane(lane).vgpr[0], bytes >> c.element_shift) << c.name << " lane " << lane;
    }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, BufferAddressTest, ::testing::ValuesIn(ADDRESS_CASES),
                         [](const auto& param) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names. Spaces become underscores and hyphens are dropped, so
                             // "64-bit elements" turns into 64bit_elements.
                             std::string name = param.param.name;
                             std::ranges::replace(name, ' ', '_');
                             std::erase(name, '-');
                             return name;
                         });

TEST_F(PatchingTest, SwizzledAddressOfTheWorkedExample) {
    // Index stride 8, element size 4, stride 16: index 9 at byte offset 6 is byte 166.
    const std::array<u32, 4> sharp{0, Stride(16) | 0x80000000u, 0, 1u << 19};
    const AmdGpu::Buffer buffer{sharp};
    // Pins the reference formula itself to a number worked out by hand, so that the table test
    // does not rest on the formula alone.
    EXPECT_EQ(ReferenceAddress(buffer, true, true, 0, 9, 6, 0, 0), 166u);
    IR::BufferInstInfo flags{};
    flags.index_enable = 1;
    flags.offset_enable = 1;
    IR::Inst* load = ir.LoadBufferU32(1, Inline4(sharp),
                                      Address(ir.Imm32(9u), ir.Imm32(6u), ir.Imm32(0u)), flags)
                         .Inst();
    Patch();
    IR::IREmitter end{*block};
    end.SetVectorReg(IR::VectorReg(0), IR::U32{load->Arg(1)});
    load->Invalidate();
    DropDeadCode();
    IR::Test::Evaluator eval{1};
    eval.Run(program.blocks);
    // Byte 166 lies in 32-bit element 41; the two low bits, the position inside the element, are
    // lost in the shift.
    EXPECT_EQ(eval.Lane(0).vgpr[0], 166u >> 2);
}

// The fixture builds its info for a vertex stage and this test leaves it so; bit 23 of dword 3
// then asks for a lane number that the pass refuses to supply.
TEST_F(PatchingTest, ThreadIndexOutsideComputeIsFatal) {
    (void)ir.LoadBufferU32(1, Inline4({0, Stride(4), 0, 1u << 23}),
                           Address(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u)), {});
    EXPECT_TRUE(TestHost::FatalWith(
        [&] { Patch(); }, "Thread ID buffer addressing is not supported outside of compute."));
}

// The guest reads one old counter value for the whole group and adds a per-lane count to spread
// it. After patching each lane does its own atomic, so the count must no longer have an effect, or
// it would be applied twice.
TEST_F(PatchingTest, AppendCountersGiveEveryLaneItsOwnValue) {
    info.l_stage = SwStage::Compute;
    // The guest's pattern: the counter's old value plus the lane's count of
    // active lanes below it.
    const IR::U32 counter = ir.DataAppend(ir.Imm32(0u));
    // Takes the condition the append itself carries, so the ballot below counts the same lanes as
    // the counter operation.
    const IR::U1 exec = IR::U1{counter.Inst()->Arg(1)};
    const IR::Value halves = ir.UnpackUint2x32(ir.Ballot(exec));
    const IR::U32 high =
        ir.MaskedBitCount(IR::U32{ir.CompositeExtract(halves, 1)}, ir.Imm32(0u), true);
    // The high half's count is fed in as the base of the low half's, so the chain sums both. Lane
    // 40 would get 32 from the low half and 8 from the high half, 40 in all.
    const IR::U32 low = ir.MaskedBitCount(IR::U32{ir.CompositeExtract(halves, 0)}, high, false);
    ir.SetVectorReg(IR::VectorReg(0), IR::U32{ir.IAdd(counter, low)});
    // A consume with its -1 bias.
    const IR::U32 taken = ir.DataConsume(ir.Imm32(4u));
    // The consume stands for the value before the decrement, so the guest subtracts one: a counter
    // at 100 hands out 99 first. The lane count is then subtracted rather than added.
    const IR::U32 biased = IR::U32{ir.IAdd(taken, ir.Imm32(0xFFFFFFFFu))};
    const IR::Value halves2 = ir.UnpackUint2x32(ir.Ballot(IR::U1{taken.Inst()->Arg(1)}));
    const IR::U32 high2 =
        ir.MaskedBitCount(IR::U32{ir.CompositeExtract(halves2, 1)}, ir.Imm32(0u), true);
    const IR::U32 low2 = ir.MaskedBitCount(IR::U32{ir.CompositeExtract(halves2, 0)}, high2, false);
    ir.SetVectorReg(IR::VectorReg(1), IR::U32{ir.ISub(biased, low2)});
    Patch();

    // The append at byte 0 and the consume at byte 4 share the one GDS entry.
    ASSERT_EQ(info.buffers.size(), 1u);
    EXPECT_EQ(info.buffers[0].buffer_type, BufferType::GdsBuffer);
    DropDeadCode();
    IR::Test::Evaluator eval{64};
    for (u32 lane = 0; lane < 64; ++lane) {
        // The ballots and the counters depend on the active lanes, so all 64 are switched on: the
        // totals below assume it.
        eval.Lane(lane).exec = true;
    }
    eval.buffers.assign(1, std::vector<u8>(16));
    // Counters are 32-bit little-endian words; setting the lowest byte at address 4 starts the
    // consume counter at 100.
    eval.buffers[0][4] = 100;
    eval.Run(program.blocks);
    std::vector<bool> seen(64);
    for (u32 lane = 0; lane < 64; ++lane) {
        const u32 value = eval.Lane(lane).vgpr[0];
        // Stops the test before a value out of range is used as an index into seen.
        ASSERT_LT(value, 64u);
        EXPECT_FALSE(seen[value]) << "two lanes got " << value;
        seen[value] = true;
        // Lane 0 gets 99 and lane 63 gets 36, which is also what the counter holds at the end.
        EXPECT_EQ(eval.Lane(lane).vgpr[1], 100 - lane - 1);
    }
    EXPECT_EQ(eval.buffers[0][0], 64);
    EXPECT_EQ(eval.buffers[0][4], 100 - 64);
}

// The bias of -1 belongs to a consume. After an append it is fatal, and the message prints it as
// the unsigned number 4294967295.
TEST_F(PatchingTest, AppendWithMinusOneIsFatal) {
    const IR::U32 counter = ir.DataAppend(ir.Imm32(0u));
    const IR::U32 biased = IR::U32{ir.IAdd(counter, ir.Imm32(0xFFFFFFFFu))};
    ir.SetVectorReg(IR::VectorReg(0), IR::U32{ir.IAdd(biased, ir.Imm32(3u))});
    EXPECT_TRUE(TestHost::FatalWith([&] { Patch(); }, "Unexpected constant offset 4294967295"));
}

// Cube coordinates arrive with a bias of 1 on x and y: 1.5 and 1.25 become 0.5 and 0.25. Layer 10
// becomes 8, which fits going from eight layers per cube to six faces: 10 = 1 * 8 + 2 turns into 1
// * 6 + 2.
TEST_F(PatchingTest, CubeSampleUsesTheFaceLayer) {
    const std::array<u32, 4> cube{0x100, 0, 0, ImageWord3(Cube)};
    IR::TextureInstInfo flags{};
    flags.is_array = 1;
    flags.force_level0 = 1;
    const IR::Value texel = Sample(Image(cube), Inline4({0, 0, 0, 0}), {1.5f, 1.25f, 10.0f, 0},
                                   flags);
    ir.SetVectorReg(IR::VectorReg(0), IR::F32{ir.CompositeExtract(texel, 0)});
    PatchSampling();
    IR::Inst* sample = Find(Opcode::ImageSampleExplicitLod);
    ASSERT_NE(sample, nullptr);
    // Forcing level 0 turns the sample into one with an explicit level, with 0.0 as that argument.
    EXPECT_EQ(sample->Arg(2), IR::Value{0.0f});
    for (u32 i = 0; i < 3; ++i) {
        Capture(i + 1, sample->Arg(1), i);
    }
    // Nothing can sample a texture here, so the users of the texel get a constant. The sample is
    // then unused and goes with the dead code, while its coordinates live on through the captures.
    sample->ReplaceUsesWith(IR::Value{0.0f});
    DropDeadCode();
    IR::Test::Evaluator eval{1};
    eval.Run(program.blocks);
    EXPECT_EQ(std::bit_cast<f32>(eval.Lane(0).vgpr[1]), 0.5f);
    EXPECT_EQ(std::bit_cast<f32>(eval.Lane(0).vgpr[2]), 0.25f);
    EXPECT_EQ(std::bit_cast<f32>(eval.Lane(0).vgpr[3]), 8.0f);
}

// Sampling words laid out as the translator does: (offset, reference, x, y).
TEST_F(PatchingTest, SampleWordWalkWithOffsetAndReference) {
    const std::array<u32, 4> image{0x100, 0, 0, ImageWord3(Color2D)};
    IR::TextureInstInfo flags{};
    flags.has_offset = 1;
    flags.is_depth = 1;
    flags.force_level0 = 1;
    // Offsets x = 5 and y = -1 (the 6-bit fields at bits 0 and 8).
    const f32 offset_word = std::bit_cast<f32>(0x00003F05u);
    const IR::Value texel =
        Sample(Image(image), Inline4({0, 0, 0, 0}), {offset_word, 0.5f, 0.25f, 0.75f}, flags);
    // Gives the texel a user, as a real shader would; the register's value is not checked.
    ir.SetVectorReg(IR::VectorReg(0), IR::F32{ir.CompositeExtract(texel, 0)});
    PatchSampling();
    IR::Inst* sample = Find(Opcode::ImageSampleDrefExplicitLod);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->Arg(2), IR::Value{0.5f}) << "reference";
    EXPECT_EQ(sample->Arg(3), IR::Value{0.0f}) << "level 0";
    // The coordinates and offsets are taken from the sample first, because it is retired before
    // the evaluator runs.
    const IR::Value coords = sample->Arg(1);
    const IR::Value offset = sample->Arg(4);
    Capture(1, coords, 0);
    Capture(2, coords, 1);
    IR::IREmitter end{*block};
    end.SetVectorReg(IR::VectorReg(3), IR::U32{end.CompositeExtract(offset, 0)});
    end.SetVectorReg(IR::VectorReg(4), IR::U32{end.CompositeExtract(offset, 1)});
    sample->ReplaceUsesWith(IR::Value{0.0f});
    DropDeadCode();
    IR::Test::Evaluator eval{1};
    eval.Run(program.blocks);
    EXPECT_EQ(std::bit_cast<f32>(eval.Lane(0).vgpr[1]), 0.25f);
    EXPECT_EQ(std::bit_cast<f32>(eval.Lane(0).vgpr[2]), 0.75f);
    EXPECT_EQ(eval.Lane(0).vgpr[3], 5u);
    // The 6-bit field 0x3F must be sign-extended; read as unsigned it would come out as 63.
    EXPECT_EQ(static_cast<s32>(eval.Lane(0).vgpr[4]), -1);
}

// Coordinates of a sample after the conversions, with the image size
// standing in as 64 x 32.
struct CoordinateCase {
    const char* name;
    u32 type;
    // First dword of the sampler. Bit 15 marks coordinates as given in texels instead of the range
    // 0 to 1.
    u32 sampler_word0;
    bool declared_array;
    std::array<f32, 4> words;
    Opcode expected;
    // Integer texel positions for a multisampled read, float bit patterns for a sample. The third
    // value counts only when declared_array is set.
    std::array<u32, 3> coords; // bits
};

// With a 64 x 32 image, a multisampled read needs texels, so 0.5 and 0.25 become 32 and 8. An
// ordinary sample needs normalised values, so texels 16 and 8 both become 0.25, from 16 / 64 and 8
// / 32. An array layer is an index and stays 3.0 in either form.
const CoordinateCase COORDINATE_CASES[] = {
    {"msaa normalised", 14, 0, false, {0.5f, 0.25f, 0, 0}, Opcode::ImageRead, {32, 8, 0}},
    {"msaa unnormalised", 14, 1u << 15, false, {3.0f, 7.0f, 0, 0}, Opcode::ImageRead, {3, 7, 0}},
    {"2d unnormalised", Color2D, 1u << 15, false, {16.0f, 8.0f, 0, 0},
     Opcode::ImageSampleImplicitLod, {std::bit_cast<u32>(0.25f), std::bit_cast<u32>(0.25f), 0}},
    {"array layer kept", 13, 1u << 15, true, {16.0f, 8.0f, 3.0f, 0},
     Opcode::ImageSampleImplicitLod,
     {std::bit_cast<u32>(0.25f), std::bit_cast<u32>(0.25f), std::bit_cast<u32>(3.0f)}},
    {"2d normalised", Color2D, 0, false, {0.5f, 0.75f, 0, 0}, Opcode::ImageSampleImplicitLod,
     {std::bit_cast<u32>(0.5f), std::bit_cast<u32>(0.75f), 0}},
};

class CoordinateTest : public PatchingTest,
                       public ::testing::WithParamInterface<CoordinateCase> {};

// Checks both the opcode a sample turns into and the coordinates it receives. The expected opcode
// also guides the search, so a wrong conversion fails at Find.
TEST_P(CoordinateTest, ConvertsBySamplerAndImage) {
    const CoordinateCase& c = GetParam();
    IR::TextureInstInfo flags{};
    flags.is_array = c.declared_array;
    const IR::Value texel = Sample(Image({0x100, 0, 0, ImageWord3(c.type)}),
                                   Inline4({c.sampler_word0, 0, 0, 0}), c.words, flags);
    ir.SetVectorReg(IR::VectorReg(0), IR::F32{ir.CompositeExtract(texel, 0)});
    PatchSampling();
    IR::Inst* result = Find(c.expected);
    ASSERT_NE(result, nullptr);
    if (c.expected == Opcode::ImageRead) {
        EXPECT_EQ(result->Arg(3), IR::Value{0u}) << "sample 0";
    }
    // A plain 2D access carries two components; a third exists to extract only for the arrayed
    // row.
    const u32 num_coords = c.declared_array ? 3 : 2;
    IR::IREmitter end{*block};
    for (u32 i = 0; i < num_coords; ++i) {
        // The component's type depends on the opcode: texel reads take integers and samples take
        // floats. Floats are cast to bits so that both kinds compare as u32.
        const IR::Value component = end.CompositeExtract(result->Arg(1), i);
        end.SetVectorReg(IR::VectorReg(1 + i), component.Type() == IR::Type::F32
                                                   ? IR::U32{end.BitCast<IR::U32>(IR::F32{component})}
                                                   : IR::U32{component});
    }
    result->ReplaceUsesWith(IR::Value{0.0f});
    for (IR::Inst& inst : *block) {
        if (inst.GetOpcode() == Opcode::ImageQueryDimensions) {
            // Emits the fixed size in front of the query it replaces, so it is defined before the
            // code that scales the coordinates. The query then has no users and is dropped.
            IR::IREmitter at{inst};
            inst.ReplaceUsesWith(at.CompositeConstruct(at.Imm32(64u), at.Imm32(32u),
                                                       at.Imm32(1u), at.Imm32(1u)));
        }
    }
    DropDeadCode();
    IR::Test::Evaluator eval{1};
    eval.Run(program.blocks);
    for (u32 i = 0; i < num_coords; ++i) {
        EXPECT_EQ(eval.Lane(0).vgpr[1 + i], c.coords[i]) << c.name << " coordinate " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, CoordinateTest, ::testing::ValuesIn(COORDINATE_CASES),
                         [](const auto& param) {
                             // These names contain spaces but no hyphens, so replacing the spaces
                             // is enough; a new name with other characters needs more.
                             std::string name = param.param.name;
                             std::ranges::replace(name, ' ', '_');
                             return name;
                         });

// The words after x and y are the level, 0, and the sample, 3. A multisampled image has no further
// levels, so level 0 is skipped with a warning, and the sample number has to come from the word
// after it.
TEST_F(PatchingTest, MsaaReadAtLevelZeroWarnsAndTakesTheNextSample) {
    IR::TextureInstInfo flags{};
    flags.has_lod = 1;
    (void)ir.ImageRead(Image({0x100, 0, 0, ImageWord3(14)}), Coords(1, 2, 0, 3), ir.Imm32(0u),
                       ir.Imm32(0u), flags);
    TestHost::CapturedLog log;
    Patch();
    const std::string text = log.Text();
    EXPECT_NE(text.find("Encountered a _mip instruction with MSAA image, and mipid is 0, "
                        "skipping LoD"),
              std::string::npos);
    IR::Inst* read = Find(Opcode::ImageRead);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Arg(3), IR::Value{3u});
    EXPECT_TRUE(read->Arg(2).IsEmpty());
    // The flag has to be cleared together with the level argument, so that the two agree that
    // there is no level.
    EXPECT_EQ(read->Flags<IR::TextureInstInfo>().has_lod, 0u);
}

// The third word asks for level 1, which cannot be dropped without changing what is read, so
// patching stops.
TEST_F(PatchingTest, MsaaReadAtAnotherLevelIsFatal) {
    IR::TextureInstInfo flags{};
    flags.has_lod = 1;
    (void)ir.ImageRead(Image({0x100, 0, 0, ImageWord3(14)}), Coords(1, 2, 1, 3), ir.Imm32(0u),
                       ir.Imm32(0u), flags);
    EXPECT_TRUE(TestHost::FatalWith(
        [&] { Patch(); }, "Encountered a _mip instruction with MSAA image, and mipid is non-zero"));
}

// Four samples give three samplers: the last repeats the plain pattern with other coordinates and
// must reuse entry 0. All of them read the same registers, so the pattern in the first word is
// what tells the entries apart.
TEST_F(PatchingTest, SamplerPatternsKeepTheirOwnEntries) {
    const IR::Value image = Image({0x100, 0, 0, ImageWord3(Color2D)});
    const auto sampler = [&](const IR::U32& word0) {
        return ir.CompositeConstruct(word0, Ud(5), Ud(6), Ud(7));
    };
    // Plain, forced to wrap, and the anisotropy switched off at one level.
    (void)Sample(image, sampler(Ud(4)), {0.5f, 0.5f, 0, 0});
    (void)Sample(image, sampler(IR::U32{ir.BitwiseAnd(ir.Imm32(0xFFFFFE00u), Ud(4))}),
                 {0.5f, 0.5f, 0, 0});
    // Takes the eight bits from bit 12 of register 3, the image word. When they are zero, the
    // select below picks the sampler word with bits 9 to 11 cleared by 0xFFFFF1FF; otherwise it
    // keeps the word as it is.
    const IR::U32 levels = ir.BitFieldExtract(Ud(3), ir.Imm32(12u), ir.Imm32(8u));
    const IR::U32 no_aniso = IR::U32{ir.BitwiseAnd(Ud(4), ir.Imm32(0xFFFFF1FFu))};
    const IR::U32 word0 =
        IR::U32{ir.Select(ir.IEqual(levels, ir.Imm32(0u)), no_aniso, Ud(4))};
    (void)Sample(image, sampler(word0), {0.5f, 0.5f, 0, 0});
    (void)Sample(image, sampler(Ud(4)), {0.25f, 0.5f, 0, 0});
    PatchSampling();
    ASSERT_EQ(info.samplers.size(), 3u);
    EXPECT_EQ(info.samplers[0].patch_kind, 0);
    EXPECT_EQ(info.samplers[1].patch_kind, static_cast<u8>(SharpPatch::ForceClampToWrap));
    EXPECT_EQ(info.samplers[2].patch_kind, static_cast<u8>(SharpPatch::DisableAnisoLod0));
    EXPECT_EQ(info.samplers[2].patch_idx, 3) << "the image word the guest tests";
    // A plain sampler does not depend on an image word, so the slot for it stays unresolved.
    EXPECT_EQ(info.samplers[0].patch_idx, UnresolvedSlot);
    EXPECT_EQ(info.samplers[0].sharp_idx, (std::array<u16, 4>{4, 5, 6, 7}));
}

// Two images differ in number format and share a sampler that forces degamma. The conversion must
// be added for the unorm image and left out for the Srgb one, where it would be applied a second
// time.
TEST_F(PatchingTest, ForcedDegammaConvertsColourComponents) {
    // Sampler bit 20 forces degamma; an Srgb image (number format 9) is decoded by the host.
    const std::array<u32, 4> unorm{0x100, 10u << 20, 0, ImageWord3(Color2D)};
    const std::array<u32, 4> srgb{0x200, 10u << 20 | 9u << 26, 0, ImageWord3(Color2D)};
    const IR::Value sampler = Inline4({1u << 20, 0, 0, 0});
    const IR::Value linear = Sample(Image(unorm), sampler, {0.5f, 0.5f, 0, 0});
    const IR::Value kept = Sample(Image(srgb), sampler, {0.5f, 0.5f, 0, 0});
    for (u32 i = 0; i < 4; ++i) {
        // Captured before patching, so that these uses are redirected to the converted values.
        // Registers 0 to 3 hold the unorm texel and 4 to 7 the Srgb one.
        Capture(i, linear, i);
        Capture(4 + i, kept, i);
    }
    PatchSampling();
    // Every host sample returns 0.5 in each component.
    for (IR::Inst& inst : *block) {
        if (inst.GetOpcode() == Opcode::ImageSampleImplicitLod) {
            IR::IREmitter at{inst};
            const IR::F32 half = at.Imm32(0.5f);
            // Replaces the host sample by 0.5 for every user, the added conversion included, which
            // then computes on a known input.
            inst.ReplaceUsesWith(at.CompositeConstruct(half, half, half, half));
        }
    }
    DropDeadCode();
    IR::Test::Evaluator eval{1};
    eval.Run(program.blocks);
    const auto f = [&](u32 reg) { return std::bit_cast<f32>(eval.Lane(0).vgpr[reg]); };
    for (u32 i = 0; i < 3; ++i) {
        // The sRGB curve gives ((0.5 + 0.055) / 1.055) ^ 2.4, about 0.21404. The tolerance allows
        // for rounding in the power.
        EXPECT_NEAR(f(i), 0.21404f, 1e-4f) << "component " << i;
        EXPECT_EQ(f(4 + i), 0.5f);
    }
    EXPECT_EQ(f(3), 0.5f) << "alpha stays linear";
}

// Pairs a shared-memory opcode with the buffer opcode it should become and the shift from bytes to
// elements.
struct GdsCase {
    Opcode shared;
    Opcode buffer;
    u32 shift;
};

TEST_F(PatchingTest, SharedAccessesOfTheGdsBecomeBufferAccesses) {
    // Compared by position with the accesses found in the block, so the rows must stay in the
    // order in which the accesses are emitted below.
    const GdsCase cases[] = {
        {Opcode::LoadSharedU16, Opcode::LoadBufferU16, 1},
        {Opcode::LoadSharedU64, Opcode::LoadBufferU64, 3},
        {Opcode::WriteSharedU32, Opcode::StoreBufferU32, 2},
        {Opcode::WriteSharedU64, Opcode::StoreBufferU64, 3},
        {Opcode::SharedAtomicIAdd32, Opcode::BufferAtomicIAdd32, 2},
        {Opcode::SharedAtomicUMax32, Opcode::BufferAtomicUMax32, 2},
        {Opcode::SharedAtomicSMin32, Opcode::BufferAtomicSMin32, 2},
        {Opcode::SharedAtomicCmpSwap32, Opcode::BufferAtomicCmpSwap32, 2},
    };
    // Byte 40 is a multiple of every access size used: it is element 20, 10 or 5 for 16, 32 or 64
    // bits.
    const IR::U32 address = ir.Imm32(40u);
    (void)ir.LoadShared(16, false, address, true);
    (void)ir.LoadShared(64, false, address, true);
    ir.WriteShared(32, ir.Imm32(5u), address, true);
    ir.WriteShared(64, ir.Imm64(u64{5}), address, true);
    (void)ir.SharedAtomicIAdd(address, ir.Imm32(1u), true);
    (void)ir.SharedAtomicIMax(address, ir.Imm32(1u), false, true);
    (void)ir.SharedAtomicIMin(address, ir.Imm32(1u), true, true);
    (void)ir.SharedAtomicCmpSwap(address, ir.Imm32(7u), ir.Imm32(9u), true);
    Patch();
    ASSERT_EQ(info.buffers.size(), 1u);
    // All eight accesses meet in the one GDS entry, whose types are the union of the three widths.
    EXPECT_EQ(info.buffers[0].used_types, IR::Type::U32 | IR::Type::U16 | IR::Type::U64);
    std::vector<IR::Inst*> accesses;
    for (IR::Inst& inst : *block) {
        if (IsBufferOpcode(inst.GetOpcode())) {
            accesses.push_back(&inst);
        }
    }
    ASSERT_EQ(accesses.size(), std::size(cases));
    for (size_t i = 0; i < accesses.size(); ++i) {
        const IR::Inst& access = *accesses[i];
        EXPECT_EQ(access.GetOpcode(), cases[i].buffer) << IR::NameOf(cases[i].shared);
        EXPECT_EQ(access.Arg(0), IR::Value{0u});
        const IR::Inst* shift = access.Arg(1).TryInstRecursive();
        ASSERT_NE(shift, nullptr);
        // Patching does not fold the constant address, so the shift is still an instruction whose
        // amount can be examined.
        EXPECT_EQ(shift->GetOpcode(), Opcode::ShiftRightLogical32);
        EXPECT_EQ(shift->Arg(1), IR::Value{cases[i].shift}) << IR::NameOf(cases[i].shared);
    }
    // Compare-swap keeps its operands in order.
    EXPECT_EQ(accesses.back()->Arg(2), IR::Value{7u});
    EXPECT_EQ(accesses.back()->Arg(3), IR::Value{9u});
}

// The 64-bit operand selects a 64-bit signed minimum, which has no buffer opcode to turn into, so
// patching must stop rather than narrow it.
TEST_F(PatchingTest, GdsAtomicWithoutBufferFormIsFatal) {
    (void)ir.SharedAtomicIMin(ir.Imm32(0u), ir.Imm64(u64{1}), true, true);
    EXPECT_TRUE(TestHost::FatalWith([&] { Patch(); }, "Unexpected opcode SharedAtomicSMin64"));
}

// A storage image has no selector support on the host side here, so the pass reorders components
// itself: in one direction after a read and in the opposite one before a write.
TEST_F(PatchingTest, StorageImageSwizzles) {
    // Format4_4_4_4 (19) with selectors x, y, z, w, read and written back.
    const std::array<u32, 4> nibbles{0x100, 19u << 20, 0, ImageWord3(Color2D, 0xFAC)};
    // Format8_8_8_8 (10) written with selectors (6, 5, 4, 7).
    const u32 bgra = 6 | 5 << 3 | 4 << 6 | 7 << 9;
    const std::array<u32, 4> bytes{0x200, 10u << 20, 0, ImageWord3(Color2D, bgra)};
    const IR::Value read =
        ir.ImageRead(Image(nibbles), Coords(0, 0, 0, 0), ir.Imm32(0u), ir.Imm32(0u), {});
    // Writes the value just read to the same image, so the two reorderings must cancel out.
    ir.ImageWrite(Image(nibbles), Coords(0, 0, 0, 0), ir.Imm32(0u), ir.Imm32(0u), read, {});
    const IR::Value value = ir.CompositeConstruct(ir.Imm32(10.0f), ir.Imm32(11.0f),
                                                  ir.Imm32(12.0f), ir.Imm32(13.0f));
    ir.ImageWrite(Image(bytes), Coords(0, 0, 0, 0), ir.Imm32(0u), ir.Imm32(0u), value, {});
    for (u32 i = 0; i < 4; ++i) {
        // These uses exist before patching and so receive the texel in the guest's order.
        Capture(8 + i, read, i);
    }
    Patch();

    std::vector<IR::Inst*> writes;
    for (IR::Inst& inst : *block) {
        if (inst.GetOpcode() == Opcode::ImageWrite) {
            writes.push_back(&inst);
        }
    }
    ASSERT_EQ(writes.size(), 2u);
    for (u32 i = 0; i < 4; ++i) {
        // Taken after patching, from the value argument each write now has: registers 4 to 7 for
        // the nibble image, 0 to 3 for the byte image.
        Capture(4 + i, writes[0]->Arg(4), i);
        Capture(i, writes[1]->Arg(4), i);
    }
    // Writes have side effects and would survive the removal of dead code, so they are retired by
    // hand once their values are captured.
    writes[0]->Invalidate();
    writes[1]->Invalidate();
    // The host texel stands as (1, 2, 3, 4).
    IR::Inst* host_read = Find(Opcode::ImageRead);
    ASSERT_NE(host_read, nullptr);
    IR::IREmitter before{*host_read};
    // Placed before the read so that the constant precedes the reordering code, which becomes a
    // user of it instead of the read.
    host_read->ReplaceUsesWith(before.CompositeConstruct(
        before.Imm32(1.0f), before.Imm32(2.0f), before.Imm32(3.0f), before.Imm32(4.0f)));
    DropDeadCode();
    IR::Test::Evaluator eval{1};
    eval.Run(program.blocks);
    const auto f = [&](u32 reg) { return std::bit_cast<f32>(eval.Lane(0).vgpr[reg]); };
    // Read as (y, z, w, x), written back as it was; the byte write reorders.
    EXPECT_EQ((std::array{f(8), f(9), f(10), f(11)}), (std::array{2.0f, 3.0f, 4.0f, 1.0f}));
    // The guest's (2, 3, 4, 1) goes back to the host's (1, 2, 3, 4), which shows that the write
    // undoes the read.
    EXPECT_EQ((std::array{f(4), f(5), f(6), f(7)}), (std::array{1.0f, 2.0f, 3.0f, 4.0f}));
    // Selectors (6, 5, 4, 7) exchange the first and third components: (10, 11, 12, 13) is stored
    // as (12, 11, 10, 13).
    EXPECT_EQ((std::array{f(0), f(1), f(2), f(3)}), (std::array{12.0f, 11.0f, 10.0f, 13.0f}));
}

} // namespace
} // namespace Shader::Optimization::Test
