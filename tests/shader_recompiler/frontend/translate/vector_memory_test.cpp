/*
 * Checks how buffer and image memory instructions of the GCN shader ISA are translated to IR. Most
 * tests turn one encoded instruction into a fresh block and compare its text dump with a golden
 * listing, which pins operand order, register numbers, casts and use counts together. Two
 * table-driven tests cover what is shorter to state as values: the flag words, and the opcode,
 * argument count and write-back of the listed 32-bit buffer atomics. The remaining tests expect
 * translation to stop fatally or the opcode to be reported missing. The dump, table and fatal
 * tests share one helper that rebuilds the fixture's translator for each program.
 */
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/shader_recompiler/frontend/translate/translate_programs.h"
#include "tests/shader_recompiler/support/ir_text.h"

namespace Shader::Gcn::Test {
namespace {

using IR::Opcode;
using TestHost::FatalWith;
namespace P = Programs;

// Every program here is one 8-byte instruction translated at offset 0x40.
constexpr u32 CodeOffset = 0x48;

// Adds to the shared translation fixture the three steps these tests repeat: translate a program,
// look an instruction up by opcode, and dump the whole block. The info, runtime_info, profile and
// translator it works on come from the base class, so a test that translates several programs
// reuses the same info for all of them.
class VectorMemory : public TranslateFixture {
protected:
    // Translates `code` into a new block and returns that block. Callers only read it and never
    // free it. A program that translation refuses ends in a fatal stop in here, which is why the
    // fatal tests wrap this very call.
    IR::Block* Emit(std::span<const u32> code) {
        IR::Block* block = NewBlock();
        // emplace destroys the translator of the previous call and builds another in its place, so
        // a loop over many programs starts each one with a newly constructed translator. Only the
        // info, runtime_info and profile objects carry over.
        translator.emplace(info, runtime_info, profile);
        // 0x40 is the start offset of the program. With its 8 bytes the instruction ends at 0x48,
        // the value the flag words must carry as code offset, so changing this start means
        // changing CodeOffset and the image flag constants too.
        translator->Translate(block, 0x40, IR::Condition::True, DecodeAll(code));
        return block;
    }

    // The first instruction of `op` in `block`, or null.
    static const IR::Inst* Find(const IR::Block& block, Opcode op) {
        // Scans in block order, so with several matches the earliest wins. The tests rely on this
        // for memory operations, of which each program yields one.
        for (const IR::Inst& inst : block) {
            if (inst.GetOpcode() == op) {
                return &inst;
            }
        }
        // Null is a normal answer here: some callers assert that an opcode is present, while the
        // atomic test expects null to prove that no register write was emitted.
        return nullptr;
    }

    // The dump of `code`'s translation, for golden comparisons.
    std::string DumpOf(std::span<const u32> code) {
        // The expected listings open with the line break that follows R"( and end with one after
        // the last instruction, and the comparison is exact. The %N numbers follow emission order
        // and instructions without a result get none, so merely swapping two independent register
        // reads in the translator renumbers the listing and fails the test.
        return Golden(*Emit(code));
    }
};

// The flags of each encoding's IR instruction against the bits its fields
// give. Buffer flags: [0] idxen [1] offen [13:2] offset [14] slc [15] glc
// [16] typed [20:17] dfmt [23:21] nfmt, the code offset at [47:32]. Image
// flags: [0] compare [1] bias [2] clamp [3] lod zero [4] lod [5] offset
// [7:6] gather component [8] derivatives [9] da [10] unorm [11] gather
// [12] r128, the code offset of sampling at [31:16].
TEST_F(VectorMemory, FlagWordsFollowTheInstructionFields) {
    // One row of the table. The name and the code are views that own nothing, so they must point
    // at storage that outlives the loop; the literals and the program arrays used below do.
    struct Case {
        std::string_view name;
        std::span<const u32> code;
        Opcode op;
        // The expected low 32 bits of the flags only. The `buffer` member next to it decides what
        // the upper half has to hold: the code offset for buffer accesses, 0 for image accesses.
        u32 flags;
        bool buffer;
    };
    // Worked buffer rows: 0xC043 is idxen (1) + offen (2) + offset 16 << 2 (0x40) + slc (0x4000) +
    // glc (0x8000). 0x3FFD is idxen plus the largest offset, 4095 << 2 = 0x3FFC. 0x35FFFE holds
    // typed, dfmt 10 and nfmt 1 above a low half with offen, offset 4095, slc and glc. The format
    // load has bit 16 set as well, but leaves dfmt and nfmt 0. Worked image row: 0x481601 is code
    // offset 0x48 over r128 (0x1000), unorm (0x400), da (0x200) and compare (1).
    const std::vector<Case> cases{
        {"idxen offen offset glc slc", P::VmLoadIdxOff, Opcode::LoadBufferU32, 0xC043, true},
        {"idxen offset 4095", P::VmLoadIdx, Opcode::LoadBufferU32, 0x3FFD, true},
        {"offen glc", P::VmLoadOff, Opcode::LoadBufferU32, 0x8002, true},
        {"slc", P::VmLoadNone, Opcode::LoadBufferU32, 0x4000, true},
        {"tbuffer 8_8_8_8 snorm", P::VmLoadTyped, Opcode::LoadBufferFormatF32, 0x35FFFE, true},
        {"format load", P::VmLoadFormatXy, Opcode::LoadBufferFormatF32, 0x10021, true},
        {"tbuffer store 32_32_32 float", P::VmStoreTypedX, Opcode::StoreBufferFormatF32,
         0xFB0031, true},
        {"raw store", P::VmStoreByte, Opcode::StoreBufferU8, 0x0, true},
        {"atomic glc", P::VmAtomicGlc2, Opcode::BufferAtomicIAdd32, 0x8011, true},
        {"atomic x2 offen", P::VmAtomicX23, Opcode::BufferAtomicUMax64, 0x2, true},
        {"sample", P::VmSample, Opcode::ImageSampleRaw, 0x480000, false},
        {"compare", P::VmSampleC, Opcode::ImageSampleRaw, 0x480001, false},
        {"compare da unorm r128", P::VmSampleCArrayR128, Opcode::ImageSampleRaw, 0x481601,
         false},
        {"bias offset", P::VmSampleBO, Opcode::ImageSampleRaw, 0x480022, false},
        {"derivatives offset", P::VmSampleDO, Opcode::ImageSampleRaw, 0x480120, false},
        {"coarse derivatives", P::VmSampleCd, Opcode::ImageSampleRaw, 0x480100, false},
        {"lod", P::VmSampleL, Opcode::ImageSampleRaw, 0x480010, false},
        {"lod zero offset", P::VmSampleLzO, Opcode::ImageSampleRaw, 0x480028, false},
        {"compare lod zero offset", P::VmSampleCLzO, Opcode::ImageSampleRaw, 0x480029, false},
        {"gather dmask 0b0100", P::VmGather4, Opcode::ImageSampleRaw, 0x480880, false},
        {"gather compare", P::VmGather4CLzO, Opcode::ImageSampleRaw, 0x480829, false},
        {"load mip da", P::VmLoadMip, Opcode::ImageRead, 0x210, false},
        {"store", P::VmStore, Opcode::ImageWrite, 0x0, false},
        {"resinfo", P::VmResinfo, Opcode::ImageQueryDimensions, 0x0, false},
        {"get lod", P::VmGetLod, Opcode::ImageQueryLod, 0x0, false},
        {"image atomic", P::VmImageCmpswap, Opcode::ImageAtomicCmpSwap32, 0x0, false},
    };
    // All rows share the fixture's info, while block and translator are new for each row.
    for (const Case& c : cases) {
        // Adds the row's name to any failure message below; without it a failed flag comparison
        // would not tell which encoding it came from.
        SCOPED_TRACE(c.name);
        const IR::Block* block = Emit(c.code);
        // The address and descriptor reads come before the memory operation in the block, so the
        // operation has to be searched for by opcode and cannot be taken from the front.
        const IR::Inst* inst = Find(*block, c.op);
        // ASSERT rather than EXPECT, because the lines below dereference the pointer. It leaves
        // the whole test, so the rows after a missing opcode are not checked.
        ASSERT_NE(inst, nullptr) << IR::Test::Dump(*block);
        // The cast drops the upper half, which the next check covers. For sampling rows this half
        // already includes the code offset: 0x480000 is a sample with no modifier bits at all.
        EXPECT_EQ(static_cast<u32>(inst->Flags()), c.flags);
        // Image rows must leave the upper half 0, since sampling keeps its code offset in bits
        // 31:16 and the other image operations listed here carry none.
        EXPECT_EQ(inst->Flags() >> 32, c.buffer ? CodeOffset : 0u);
        // The loop never resets this field of the shared info, so the first trace that reports it
        // is the one to look at.
        EXPECT_FALSE(info.translation_failed);
    }
}

// The address operand has three fixed slots: index, offset register and scalar offset. With both
// idxen and offen the index comes from VADDR (v2) and the offset from the register after it (v3),
// while a disabled part becomes the constant 0 and reads no register. The slots never shift, so a
// lone offset still sits in the second one.
TEST_F(VectorMemory, AddressTakesIndexThenOffsetRegister) {
    // This program has a constant offset of 16 with glc and slc set, yet none of that appears in
    // the text: the listings print no flags for buffer operations. A wrong buffer flag word
    // therefore passes here and is caught only by the flag table above.
    EXPECT_EQ(DumpOf(P::VmLoadIdxOff), R"(
Block predecessors []
%1     = GetVectorRegister VGPR2 (uses: 1)
%2     = GetVectorRegister VGPR3 (uses: 1)
%3     = GetScalarRegister SGPR4 (uses: 1)
%4     = CompositeConstructU32x3 %1, %2, %3 (uses: 1)
%5     = GetScalarRegister SGPR8 (uses: 1)
%6     = GetScalarRegister SGPR9 (uses: 1)
%7     = GetScalarRegister SGPR10 (uses: 1)
%8     = GetScalarRegister SGPR11 (uses: 1)
%9     = CompositeConstructU32x4 %5, %6, %7, %8 (uses: 1)
%10    = LoadBufferU32 %9, %4 (uses: 1)
         SetVectorRegister VGPR5, %10
)");
    // Without idxen and offen both parts are 0: the address is (0, 0, soffset).
    EXPECT_EQ(DumpOf(P::VmLoadNone), R"(
Block predecessors []
%1     = GetScalarRegister SGPR4 (uses: 1)
%2     = CompositeConstructU32x3 #0, #0, %1 (uses: 1)
%3     = GetScalarRegister SGPR8 (uses: 1)
%4     = GetScalarRegister SGPR9 (uses: 1)
%5     = GetScalarRegister SGPR10 (uses: 1)
%6     = GetScalarRegister SGPR11 (uses: 1)
%7     = CompositeConstructU32x4 %3, %4, %5, %6 (uses: 1)
%8     = LoadBufferU32 %7, %2 (uses: 1)
         SetVectorRegister VGPR5, %8
)");
    // offen alone: the offset is VADDR itself.
    EXPECT_EQ(DumpOf(P::VmLoadOff), R"(
Block predecessors []
%1     = GetVectorRegister VGPR2 (uses: 1)
%2     = GetScalarRegister SGPR4 (uses: 1)
%3     = CompositeConstructU32x3 #0, %1, %2 (uses: 1)
%4     = GetScalarRegister SGPR8 (uses: 1)
%5     = GetScalarRegister SGPR9 (uses: 1)
%6     = GetScalarRegister SGPR10 (uses: 1)
%7     = GetScalarRegister SGPR11 (uses: 1)
%8     = CompositeConstructU32x4 %4, %5, %6, %7 (uses: 1)
%9     = LoadBufferU32 %8, %3 (uses: 1)
         SetVectorRegister VGPR5, %9
)");
}

// A loaded value has to end up as 32-bit words in consecutive VGPRs. Narrow loads are widened by a
// separate conversion, multi-dword loads are split with one extract per register, and float
// results are cast to their bits because registers hold U32.
TEST_F(VectorMemory, LoadsWidenAndSpreadOverVgprs) {
    // The signed conversion repeats the sign bit upward: a loaded byte 0x80 reaches v5 as
    // 0xFFFFFF80.
    EXPECT_EQ(DumpOf(P::VmLoadSbyte), R"(
Block predecessors []
%1     = CompositeConstructU32x3 #0, #0, #0 (uses: 1)
%2     = GetScalarRegister SGPR8 (uses: 1)
%3     = GetScalarRegister SGPR9 (uses: 1)
%4     = GetScalarRegister SGPR10 (uses: 1)
%5     = GetScalarRegister SGPR11 (uses: 1)
%6     = CompositeConstructU32x4 %2, %3, %4, %5 (uses: 1)
%7     = LoadBufferU8 %6, %1 (uses: 1)
%8     = ConvertS32S8 %7 (uses: 1)
         SetVectorRegister VGPR5, %8
)");
    // The unsigned conversion fills with zeros: 0x8000 reaches v5 as 0x00008000. Loading sign and
    // width are thus told apart by the conversion, not by the load opcode, which is an unsigned
    // one in both cases.
    EXPECT_EQ(DumpOf(P::VmLoadUshort), R"(
Block predecessors []
%1     = CompositeConstructU32x3 #0, #0, #0 (uses: 1)
%2     = GetScalarRegister SGPR8 (uses: 1)
%3     = GetScalarRegister SGPR9 (uses: 1)
%4     = GetScalarRegister SGPR10 (uses: 1)
%5     = GetScalarRegister SGPR11 (uses: 1)
%6     = CompositeConstructU32x4 %2, %3, %4, %5 (uses: 1)
%7     = LoadBufferU16 %6, %1 (uses: 1)
%8     = ConvertU32U16 %7 (uses: 1)
         SetVectorRegister VGPR5, %8
)");
    // One load returns a three-component vector, hence its three uses, and the extracts fill v4,
    // v5 and v6 in component order. There is one memory access, not three.
    EXPECT_EQ(DumpOf(P::VmLoadDwordx3), R"(
Block predecessors []
%1     = CompositeConstructU32x3 #0, #0, #0 (uses: 1)
%2     = GetScalarRegister SGPR8 (uses: 1)
%3     = GetScalarRegister SGPR9 (uses: 1)
%4     = GetScalarRegister SGPR10 (uses: 1)
%5     = GetScalarRegister SGPR11 (uses: 1)
%6     = CompositeConstructU32x4 %2, %3, %4, %5 (uses: 1)
%7     = LoadBufferU32x3 %6, %1 (uses: 3)
%8     = CompositeExtractU32x3 %7, #0 (uses: 1)
         SetVectorRegister VGPR4, %8
%9     = CompositeExtractU32x3 %7, #1 (uses: 1)
         SetVectorRegister VGPR5, %9
%10    = CompositeExtractU32x3 %7, #2 (uses: 1)
         SetVectorRegister VGPR6, %10
)");
    // Format loads return a four-component float vector, so each component takes an extract and a
    // bit cast before its register write. The cast keeps the bit pattern; a numeric conversion
    // would turn 1.0 into 1 instead of 0x3F800000.
    EXPECT_EQ(DumpOf(P::VmLoadTyped), R"(
Block predecessors []
%1     = GetVectorRegister VGPR3 (uses: 1)
%2     = GetScalarRegister SGPR4 (uses: 1)
%3     = CompositeConstructU32x3 #0, %1, %2 (uses: 1)
%4     = GetScalarRegister SGPR8 (uses: 1)
%5     = GetScalarRegister SGPR9 (uses: 1)
%6     = GetScalarRegister SGPR10 (uses: 1)
%7     = GetScalarRegister SGPR11 (uses: 1)
%8     = CompositeConstructU32x4 %4, %5, %6, %7 (uses: 1)
%9     = LoadBufferFormatF32 %8, %3 (uses: 4)
%10    = CompositeExtractF32x4 %9, #0 (uses: 1)
%11    = BitCastU32F32 %10 (uses: 1)
         SetVectorRegister VGPR4, %11
%12    = CompositeExtractF32x4 %9, #1 (uses: 1)
%13    = BitCastU32F32 %12 (uses: 1)
         SetVectorRegister VGPR5, %13
%14    = CompositeExtractF32x4 %9, #2 (uses: 1)
%15    = BitCastU32F32 %14 (uses: 1)
         SetVectorRegister VGPR6, %15
%16    = CompositeExtractF32x4 %9, #3 (uses: 1)
%17    = BitCastU32F32 %16 (uses: 1)
         SetVectorRegister VGPR7, %17
)");
}

// Stores mirror the loads: the data registers are read after the descriptor, then narrowed,
// grouped or cast to the type the store opcode takes. Format stores take a four-component float
// vector whatever the number of components in the encoding, so the tail is filled with 0.
TEST_F(VectorMemory, StoresNarrowOrPadToFour) {
    // A typed store of one component writes (x, 0, 0, 0).
    EXPECT_EQ(DumpOf(P::VmStoreTypedX), R"(
Block predecessors []
%1     = GetVectorRegister VGPR2 (uses: 1)
%2     = CompositeConstructU32x3 %1, #0, #0 (uses: 1)
%3     = GetScalarRegister SGPR8 (uses: 1)
%4     = GetScalarRegister SGPR9 (uses: 1)
%5     = GetScalarRegister SGPR10 (uses: 1)
%6     = GetScalarRegister SGPR11 (uses: 1)
%7     = CompositeConstructU32x4 %3, %4, %5, %6 (uses: 1)
%8     = GetVectorRegister VGPR5 (uses: 1)
%9     = BitCastF32U32 %8 (uses: 1)
%10    = CompositeConstructF32x4 %9, #0, #0, #0 (uses: 1)
         StoreBufferFormatF32 %7, %2, %10
)");
    // Three components come from v4 to v6 and only the fourth slot is padding. No register is read
    // for it, so v7 must not show up in the listing.
    EXPECT_EQ(DumpOf(P::VmStoreFormatXyz), R"(
Block predecessors []
%1     = CompositeConstructU32x3 #0, #0, #0 (uses: 1)
%2     = GetScalarRegister SGPR8 (uses: 1)
%3     = GetScalarRegister SGPR9 (uses: 1)
%4     = GetScalarRegister SGPR10 (uses: 1)
%5     = GetScalarRegister SGPR11 (uses: 1)
%6     = CompositeConstructU32x4 %2, %3, %4, %5 (uses: 1)
%7     = GetVectorRegister VGPR4 (uses: 1)
%8     = BitCastF32U32 %7 (uses: 1)
%9     = GetVectorRegister VGPR5 (uses: 1)
%10    = BitCastF32U32 %9 (uses: 1)
%11    = GetVectorRegister VGPR6 (uses: 1)
%12    = BitCastF32U32 %11 (uses: 1)
%13    = CompositeConstructF32x4 %8, %10, %12, #0 (uses: 1)
         StoreBufferFormatF32 %6, %1, %13
)");
    // Narrowing keeps the low half of the register: 0x12345678 in v5 is stored as 0x5678.
    EXPECT_EQ(DumpOf(P::VmStoreShort), R"(
Block predecessors []
%1     = CompositeConstructU32x3 #0, #0, #0 (uses: 1)
%2     = GetScalarRegister SGPR8 (uses: 1)
%3     = GetScalarRegister SGPR9 (uses: 1)
%4     = GetScalarRegister SGPR10 (uses: 1)
%5     = GetScalarRegister SGPR11 (uses: 1)
%6     = CompositeConstructU32x4 %2, %3, %4, %5 (uses: 1)
%7     = GetVectorRegister VGPR5 (uses: 1)
%8     = ConvertU16U32 %7 (uses: 1)
         StoreBufferU16 %6, %1, %8
)");
    // Raw dword stores stay in U32 throughout, with neither a float cast nor padding: the vector
    // is exactly as wide as the store.
    EXPECT_EQ(DumpOf(P::VmStoreDwordx2), R"(
Block predecessors []
%1     = CompositeConstructU32x3 #0, #0, #0 (uses: 1)
%2     = GetScalarRegister SGPR8 (uses: 1)
%3     = GetScalarRegister SGPR9 (uses: 1)
%4     = GetScalarRegister SGPR10 (uses: 1)
%5     = GetScalarRegister SGPR11 (uses: 1)
%6     = CompositeConstructU32x4 %2, %3, %4, %5 (uses: 1)
%7     = GetVectorRegister VGPR4 (uses: 1)
%8     = GetVectorRegister VGPR5 (uses: 1)
%9     = CompositeConstructU32x2 %7, %8 (uses: 1)
         StoreBufferU32x2 %6, %1, %9
)");
}

// The address words are read from consecutive VGPRs starting at v4, cast to floats, and packed
// into three four-component vectors plus a single last operand, which is 0 in each listing here.
// Unused slots are 0, so the operand count does not depend on the modifiers. A sample with
// explicit lod reads four words (v4 to v7); a compare adds one, bias with offset adds two (up to
// v9), and offset with derivatives adds seven (up to v14). Which word means what is told by the
// flag bits alone.
TEST_F(VectorMemory, SampleAddressWordsPackIntoFourOperands) {
    // Offset, derivatives and coordinates: eleven words, then zeros.
    EXPECT_EQ(DumpOf(P::VmSampleDO), R"(
Block predecessors []
%1     = GetVectorRegister VGPR4 (uses: 1)
%2     = BitCastF32U32 %1 (uses: 1)
%3     = GetVectorRegister VGPR5 (uses: 1)
%4     = BitCastF32U32 %3 (uses: 1)
%5     = GetVectorRegister VGPR6 (uses: 1)
%6     = BitCastF32U32 %5 (uses: 1)
%7     = GetVectorRegister VGPR7 (uses: 1)
%8     = BitCastF32U32 %7 (uses: 1)
%9     = CompositeConstructF32x4 %2, %4, %6, %8 (uses: 1)
%10    = GetVectorRegister VGPR8 (uses: 1)
%11    = BitCastF32U32 %10 (uses: 1)
%12    = GetVectorRegister VGPR9 (uses: 1)
%13    = BitCastF32U32 %12 (uses: 1)
%14    = GetVectorRegister VGPR10 (uses: 1)
%15    = BitCastF32U32 %14 (uses: 1)
%16    = GetVectorRegister VGPR11 (uses: 1)
%17    = BitCastF32U32 %16 (uses: 1)
%18    = CompositeConstructF32x4 %11, %13, %15, %17 (uses: 1)
%19    = GetVectorRegister VGPR12 (uses: 1)
%20    = BitCastF32U32 %19 (uses: 1)
%21    = GetVectorRegister VGPR13 (uses: 1)
%22    = BitCastF32U32 %21 (uses: 1)
%23    = GetVectorRegister VGPR14 (uses: 1)
%24    = BitCastF32U32 %23 (uses: 1)
%25    = CompositeConstructF32x4 %20, %22, %24, #0 (uses: 1)
%26    = GetScalarRegister SGPR8 (uses: 1)
%27    = GetScalarRegister SGPR9 (uses: 1)
%28    = GetScalarRegister SGPR10 (uses: 1)
%29    = GetScalarRegister SGPR11 (uses: 1)
%30    = CompositeConstructU32x4 %26, %27, %28, %29 (uses: 1)
%31    = GetScalarRegister SGPR12 (uses: 1)
%32    = GetScalarRegister SGPR13 (uses: 1)
%33    = GetScalarRegister SGPR14 (uses: 1)
%34    = GetScalarRegister SGPR15 (uses: 1)
%35    = CompositeConstructU32x4 %31, %32, %33, %34 (uses: 1)
%36    = ImageHandle %30, %35 (uses: 1)
%37    = GetScalarRegister SGPR16 (uses: 1)
%38    = GetScalarRegister SGPR17 (uses: 1)
%39    = GetScalarRegister SGPR18 (uses: 1)
%40    = GetScalarRegister SGPR19 (uses: 1)
%41    = CompositeConstructU32x4 %37, %38, %39, %40 (uses: 1)
%42    = ImageSampleRaw (flags=0x480120)  %36, %41, %9, %18, %25, #0 (uses: 4)
%43    = CompositeExtractF32x4 %42, #0 (uses: 1)
%44    = BitCastU32F32 %43 (uses: 1)
         SetVectorRegister VGPR0, %44
%45    = CompositeExtractF32x4 %42, #1 (uses: 1)
%46    = BitCastU32F32 %45 (uses: 1)
         SetVectorRegister VGPR1, %46
%47    = CompositeExtractF32x4 %42, #2 (uses: 1)
%48    = BitCastU32F32 %47 (uses: 1)
         SetVectorRegister VGPR2, %48
%49    = CompositeExtractF32x4 %42, #3 (uses: 1)
%50    = BitCastU32F32 %49 (uses: 1)
         SetVectorRegister VGPR3, %50
)");
    // Five words with bias and offset; dmask 0xF fills four VGPRs.
    EXPECT_EQ(DumpOf(P::VmSampleBO), R"(
Block predecessors []
%1     = GetVectorRegister VGPR4 (uses: 1)
%2     = BitCastF32U32 %1 (uses: 1)
%3     = GetVectorRegister VGPR5 (uses: 1)
%4     = BitCastF32U32 %3 (uses: 1)
%5     = GetVectorRegister VGPR6 (uses: 1)
%6     = BitCastF32U32 %5 (uses: 1)
%7     = GetVectorRegister VGPR7 (uses: 1)
%8     = BitCastF32U32 %7 (uses: 1)
%9     = CompositeConstructF32x4 %2, %4, %6, %8 (uses: 1)
%10    = GetVectorRegister VGPR8 (uses: 1)
%11    = BitCastF32U32 %10 (uses: 1)
%12    = GetVectorRegister VGPR9 (uses: 1)
%13    = BitCastF32U32 %12 (uses: 1)
%14    = CompositeConstructF32x4 %11, %13, #0, #0 (uses: 1)
%15    = CompositeConstructF32x4 #0, #0, #0, #0 (uses: 1)
%16    = GetScalarRegister SGPR8 (uses: 1)
%17    = GetScalarRegister SGPR9 (uses: 1)
%18    = GetScalarRegister SGPR10 (uses: 1)
%19    = GetScalarRegister SGPR11 (uses: 1)
%20    = CompositeConstructU32x4 %16, %17, %18, %19 (uses: 1)
%21    = GetScalarRegister SGPR12 (uses: 1)
%22    = GetScalarRegister SGPR13 (uses: 1)
%23    = GetScalarRegister SGPR14 (uses: 1)
%24    = GetScalarRegister SGPR15 (uses: 1)
%25    = CompositeConstructU32x4 %21, %22, %23, %24 (uses: 1)
%26    = ImageHandle %20, %25 (uses: 1)
%27    = GetScalarRegister SGPR16 (uses: 1)
%28    = GetScalarRegister SGPR17 (uses: 1)
%29    = GetScalarRegister SGPR18 (uses: 1)
%30    = GetScalarRegister SGPR19 (uses: 1)
%31    = CompositeConstructU32x4 %27, %28, %29, %30 (uses: 1)
%32    = ImageSampleRaw (flags=0x480022)  %26, %31, %9, %14, %15, #0 (uses: 4)
%33    = CompositeExtractF32x4 %32, #0 (uses: 1)
%34    = BitCastU32F32 %33 (uses: 1)
         SetVectorRegister VGPR0, %34
%35    = CompositeExtractF32x4 %32, #1 (uses: 1)
%36    = BitCastU32F32 %35 (uses: 1)
         SetVectorRegister VGPR1, %36
%37    = CompositeExtractF32x4 %32, #2 (uses: 1)
%38    = BitCastU32F32 %37 (uses: 1)
         SetVectorRegister VGPR2, %38
%39    = CompositeExtractF32x4 %32, #3 (uses: 1)
%40    = BitCastU32F32 %39 (uses: 1)
         SetVectorRegister VGPR3, %40
)");
}

// A depth compare yields one value, taken from component 0 and extracted once, then copied to the
// registers dmask asks for. Components 0 to 2 receive that value and component 3 receives the
// constant 1, so a full mask gives (r, r, r, 1) in v0 to v3. The program with the short descriptor
// writes just two registers, both with the result.
TEST_F(VectorMemory, CompareResultFillsThreeVgprsAndOne) {
    // The extract shows three uses while each register write has its own cast, and the constant 1
    // goes through a cast too, so v3 receives the bits of a float and not the integer 1. In the
    // listing after this one, the <null> text is simply how the dump prints the handle's empty
    // second operand; it is part of the expected output.
    EXPECT_EQ(DumpOf(P::VmSampleC), R"(
Block predecessors []
%1     = GetVectorRegister VGPR4 (uses: 1)
%2     = BitCastF32U32 %1 (uses: 1)
%3     = GetVectorRegister VGPR5 (uses: 1)
%4     = BitCastF32U32 %3 (uses: 1)
%5     = GetVectorRegister VGPR6 (uses: 1)
%6     = BitCastF32U32 %5 (uses: 1)
%7     = GetVectorRegister VGPR7 (uses: 1)
%8     = BitCastF32U32 %7 (uses: 1)
%9     = CompositeConstructF32x4 %2, %4, %6, %8 (uses: 1)
%10    = GetVectorRegister VGPR8 (uses: 1)
%11    = BitCastF32U32 %10 (uses: 1)
%12    = CompositeConstructF32x4 %11, #0, #0, #0 (uses: 1)
%13    = CompositeConstructF32x4 #0, #0, #0, #0 (uses: 1)
%14    = GetScalarRegister SGPR8 (uses: 1)
%15    = GetScalarRegister SGPR9 (uses: 1)
%16    = GetScalarRegister SGPR10 (uses: 1)
%17    = GetScalarRegister SGPR11 (uses: 1)
%18    = CompositeConstructU32x4 %14, %15, %16, %17 (uses: 1)
%19    = GetScalarRegister SGPR12 (uses: 1)
%20    = GetScalarRegister SGPR13 (uses: 1)
%21    = GetScalarRegister SGPR14 (uses: 1)
%22    = GetScalarRegister SGPR15 (uses: 1)
%23    = CompositeConstructU32x4 %19, %20, %21, %22 (uses: 1)
%24    = ImageHandle %18, %23 (uses: 1)
%25    = GetScalarRegister SGPR16 (uses: 1)
%26    = GetScalarRegister SGPR17 (uses: 1)
%27    = GetScalarRegister SGPR18 (uses: 1)
%28    = GetScalarRegister SGPR19 (uses: 1)
%29    = CompositeConstructU32x4 %25, %26, %27, %28 (uses: 1)
%30    = ImageSampleRaw (flags=0x480001)  %24, %29, %9, %12, %13, #0 (uses: 1)
%31    = CompositeExtractF32x4 %30, #0 (uses: 3)
%32    = BitCastU32F32 %31 (uses: 1)
         SetVectorRegister VGPR0, %32
%33    = BitCastU32F32 %31 (uses: 1)
         SetVectorRegister VGPR1, %33
%34    = BitCastU32F32 %31 (uses: 1)
         SetVectorRegister VGPR2, %34
%35    = BitCastU32F32 #1 (uses: 1)
         SetVectorRegister VGPR3, %35
)");
    // A four-dword descriptor: the high half of the handle is not read.
    EXPECT_EQ(DumpOf(P::VmSampleCArrayR128), R"(
Block predecessors []
%1     = GetVectorRegister VGPR4 (uses: 1)
%2     = BitCastF32U32 %1 (uses: 1)
%3     = GetVectorRegister VGPR5 (uses: 1)
%4     = BitCastF32U32 %3 (uses: 1)
%5     = GetVectorRegister VGPR6 (uses: 1)
%6     = BitCastF32U32 %5 (uses: 1)
%7     = GetVectorRegister VGPR7 (uses: 1)
%8     = BitCastF32U32 %7 (uses: 1)
%9     = CompositeConstructF32x4 %2, %4, %6, %8 (uses: 1)
%10    = GetVectorRegister VGPR8 (uses: 1)
%11    = BitCastF32U32 %10 (uses: 1)
%12    = CompositeConstructF32x4 %11, #0, #0, #0 (uses: 1)
%13    = CompositeConstructF32x4 #0, #0, #0, #0 (uses: 1)
%14    = GetScalarRegister SGPR8 (uses: 1)
%15    = GetScalarRegister SGPR9 (uses: 1)
%16    = GetScalarRegister SGPR10 (uses: 1)
%17    = GetScalarRegister SGPR11 (uses: 1)
%18    = CompositeConstructU32x4 %14, %15, %16, %17 (uses: 1)
%19    = ImageHandle %18, <null><type error: Void != U32x4> (uses: 1)
%20    = GetScalarRegister SGPR16 (uses: 1)
%21    = GetScalarRegister SGPR17 (uses: 1)
%22    = GetScalarRegister SGPR18 (uses: 1)
%23    = GetScalarRegister SGPR19 (uses: 1)
%24    = CompositeConstructU32x4 %20, %21, %22, %23 (uses: 1)
%25    = ImageSampleRaw (flags=0x481601)  %19, %24, %9, %12, %13, #0 (uses: 1)
%26    = CompositeExtractF32x4 %25, #0 (uses: 2)
%27    = BitCastU32F32 %26 (uses: 1)
         SetVectorRegister VGPR0, %27
%28    = BitCastU32F32 %26 (uses: 1)
         SetVectorRegister VGPR1, %28
)");
}

// Written components are packed into consecutive registers and not placed by component number.
// Here components 0 and 3 are enabled, so component 3 lands in v1 and v2 and v3 stay untouched.
// The sample still returns four components; the mask acts only on the extracts.
TEST_F(VectorMemory, SampleWritesOnlyTheDmaskComponents) {
    EXPECT_EQ(DumpOf(P::VmSampleL), R"(
Block predecessors []
%1     = GetVectorRegister VGPR4 (uses: 1)
%2     = BitCastF32U32 %1 (uses: 1)
%3     = GetVectorRegister VGPR5 (uses: 1)
%4     = BitCastF32U32 %3 (uses: 1)
%5     = GetVectorRegister VGPR6 (uses: 1)
%6     = BitCastF32U32 %5 (uses: 1)
%7     = GetVectorRegister VGPR7 (uses: 1)
%8     = BitCastF32U32 %7 (uses: 1)
%9     = CompositeConstructF32x4 %2, %4, %6, %8 (uses: 1)
%10    = CompositeConstructF32x4 #0, #0, #0, #0 (uses: 1)
%11    = CompositeConstructF32x4 #0, #0, #0, #0 (uses: 1)
%12    = GetScalarRegister SGPR8 (uses: 1)
%13    = GetScalarRegister SGPR9 (uses: 1)
%14    = GetScalarRegister SGPR10 (uses: 1)
%15    = GetScalarRegister SGPR11 (uses: 1)
%16    = CompositeConstructU32x4 %12, %13, %14, %15 (uses: 1)
%17    = GetScalarRegister SGPR12 (uses: 1)
%18    = GetScalarRegister SGPR13 (uses: 1)
%19    = GetScalarRegister SGPR14 (uses: 1)
%20    = GetScalarRegister SGPR15 (uses: 1)
%21    = CompositeConstructU32x4 %17, %18, %19, %20 (uses: 1)
%22    = ImageHandle %16, %21 (uses: 1)
%23    = GetScalarRegister SGPR16 (uses: 1)
%24    = GetScalarRegister SGPR17 (uses: 1)
%25    = GetScalarRegister SGPR18 (uses: 1)
%26    = GetScalarRegister SGPR19 (uses: 1)
%27    = CompositeConstructU32x4 %23, %24, %25, %26 (uses: 1)
%28    = ImageSampleRaw (flags=0x480010)  %22, %27, %9, %10, %11, #0 (uses: 2)
%29    = CompositeExtractF32x4 %28, #0 (uses: 1)
%30    = BitCastU32F32 %29 (uses: 1)
         SetVectorRegister VGPR0, %30
%31    = CompositeExtractF32x4 %28, #3 (uses: 1)
%32    = BitCastU32F32 %31 (uses: 1)
         SetVectorRegister VGPR1, %32
)");
}

// For a gather, dmask does not choose which registers are written. It names the channel to fetch:
// 0b0100 is bit 2, stored as component 2 in flag bits 7:6 (0x80), next to the gather bit (0x800).
// The result is four texels of that channel, so v0 to v3 are all written although one mask bit is
// set.
TEST_F(VectorMemory, GatherWritesFourVgprs) {
    EXPECT_EQ(DumpOf(P::VmGather4), R"(
Block predecessors []
%1     = GetVectorRegister VGPR4 (uses: 1)
%2     = BitCastF32U32 %1 (uses: 1)
%3     = GetVectorRegister VGPR5 (uses: 1)
%4     = BitCastF32U32 %3 (uses: 1)
%5     = GetVectorRegister VGPR6 (uses: 1)
%6     = BitCastF32U32 %5 (uses: 1)
%7     = GetVectorRegister VGPR7 (uses: 1)
%8     = BitCastF32U32 %7 (uses: 1)
%9     = CompositeConstructF32x4 %2, %4, %6, %8 (uses: 1)
%10    = CompositeConstructF32x4 #0, #0, #0, #0 (uses: 1)
%11    = CompositeConstructF32x4 #0, #0, #0, #0 (uses: 1)
%12    = GetScalarRegister SGPR8 (uses: 1)
%13    = GetScalarRegister SGPR9 (uses: 1)
%14    = GetScalarRegister SGPR10 (uses: 1)
%15    = GetScalarRegister SGPR11 (uses: 1)
%16    = CompositeConstructU32x4 %12, %13, %14, %15 (uses: 1)
%17    = GetScalarRegister SGPR12 (uses: 1)
%18    = GetScalarRegister SGPR13 (uses: 1)
%19    = GetScalarRegister SGPR14 (uses: 1)
%20    = GetScalarRegister SGPR15 (uses: 1)
%21    = CompositeConstructU32x4 %17, %18, %19, %20 (uses: 1)
%22    = ImageHandle %16, %21 (uses: 1)
%23    = GetScalarRegister SGPR16 (uses: 1)
%24    = GetScalarRegister SGPR17 (uses: 1)
%25    = GetScalarRegister SGPR18 (uses: 1)
%26    = GetScalarRegister SGPR19 (uses: 1)
%27    = CompositeConstructU32x4 %23, %24, %25, %26 (uses: 1)
%28    = ImageSampleRaw (flags=0x480880)  %22, %27, %9, %10, %11, #0 (uses: 4)
%29    = CompositeExtractF32x4 %28, #0 (uses: 1)
%30    = BitCastU32F32 %29 (uses: 1)
         SetVectorRegister VGPR0, %30
%31    = CompositeExtractF32x4 %28, #1 (uses: 1)
%32    = BitCastU32F32 %31 (uses: 1)
         SetVectorRegister VGPR1, %32
%33    = CompositeExtractF32x4 %28, #2 (uses: 1)
%34    = BitCastU32F32 %33 (uses: 1)
         SetVectorRegister VGPR2, %34
%35    = CompositeExtractF32x4 %28, #3 (uses: 1)
%36    = BitCastU32F32 %35 (uses: 1)
         SetVectorRegister VGPR3, %36
)");
}

// The flags hold one component number in two bits, so a mask with two bits set has no encoding,
// unlike for a plain sample, where each set bit adds a register.
TEST_F(VectorMemory, GatherDmaskMustNameOneComponent) {
    // The block is of no interest, as the call is expected not to return normally; the cast to
    // void marks the dropped result. The message is checked as well, so a fatal stop for some
    // other reason does not pass.
    EXPECT_TRUE(FatalWith([&] { (void)Emit(P::VmGather4TwoBits); },
                          "Unexpected bits in gather dmask"));
    // With a compare only the first component can be gathered.
    EXPECT_TRUE(FatalWith([&] { (void)Emit(P::VmGather4CGreen); },
                          "Unexpected bits in gather dmask"));
}

// Storage accesses keep their four address words as integers, without the float casts of sampling,
// and read no sampler registers. Data follows the same dmask packing as samples. The reads also
// have a fixed order that the numbering depends on: loads and stores read the address before the
// descriptor, and atomics read their data between the two.
TEST_F(VectorMemory, StorageImageAccessesGatherTheirRegisters) {
    // The mip level has no operand of its own here: v4 to v7 go in as one vector, the lod bit of
    // the flags (0x10) marks the access, and two U32 operands stay empty, printed as <null>.
    // Components 0, 1 and 3 are enabled and fill v0, v1 and v2.
    EXPECT_EQ(DumpOf(P::VmLoadMip), R"(
Block predecessors []
%1     = GetVectorRegister VGPR4 (uses: 1)
%2     = GetVectorRegister VGPR5 (uses: 1)
%3     = GetVectorRegister VGPR6 (uses: 1)
%4     = GetVectorRegister VGPR7 (uses: 1)
%5     = CompositeConstructU32x4 %1, %2, %3, %4 (uses: 1)
%6     = GetScalarRegister SGPR8 (uses: 1)
%7     = GetScalarRegister SGPR9 (uses: 1)
%8     = GetScalarRegister SGPR10 (uses: 1)
%9     = GetScalarRegister SGPR11 (uses: 1)
%10    = CompositeConstructU32x4 %6, %7, %8, %9 (uses: 1)
%11    = GetScalarRegister SGPR12 (uses: 1)
%12    = GetScalarRegister SGPR13 (uses: 1)
%13    = GetScalarRegister SGPR14 (uses: 1)
%14    = GetScalarRegister SGPR15 (uses: 1)
%15    = CompositeConstructU32x4 %11, %12, %13, %14 (uses: 1)
%16    = ImageHandle %10, %15 (uses: 1)
%17    = ImageRead %16, %5, <null><type error: Void != U32>, <null><type error: Void != U32> (uses: 3)
%18    = CompositeExtractF32x4 %17, #0 (uses: 1)
%19    = BitCastU32F32 %18 (uses: 1)
         SetVectorRegister VGPR0, %19
%20    = CompositeExtractF32x4 %17, #1 (uses: 1)
%21    = BitCastU32F32 %20 (uses: 1)
         SetVectorRegister VGPR1, %21
%22    = CompositeExtractF32x4 %17, #3 (uses: 1)
%23    = BitCastU32F32 %22 (uses: 1)
         SetVectorRegister VGPR2, %23
)");
    // The packing in reverse: v0 goes to component 0 and the next register, v1, to component 2.
    // Components outside the mask are written as 0 and consume no register, so indexing registers
    // by component number would read v2 by mistake.
    EXPECT_EQ(DumpOf(P::VmStore), R"(
Block predecessors []
%1     = GetVectorRegister VGPR4 (uses: 1)
%2     = GetVectorRegister VGPR5 (uses: 1)
%3     = GetVectorRegister VGPR6 (uses: 1)
%4     = GetVectorRegister VGPR7 (uses: 1)
%5     = CompositeConstructU32x4 %1, %2, %3, %4 (uses: 1)
%6     = GetScalarRegister SGPR8 (uses: 1)
%7     = GetScalarRegister SGPR9 (uses: 1)
%8     = GetScalarRegister SGPR10 (uses: 1)
%9     = GetScalarRegister SGPR11 (uses: 1)
%10    = CompositeConstructU32x4 %6, %7, %8, %9 (uses: 1)
%11    = GetScalarRegister SGPR12 (uses: 1)
%12    = GetScalarRegister SGPR13 (uses: 1)
%13    = GetScalarRegister SGPR14 (uses: 1)
%14    = GetScalarRegister SGPR15 (uses: 1)
%15    = CompositeConstructU32x4 %11, %12, %13, %14 (uses: 1)
%16    = ImageHandle %10, %15 (uses: 1)
%17    = GetVectorRegister VGPR0 (uses: 1)
%18    = BitCastF32U32 %17 (uses: 1)
%19    = GetVectorRegister VGPR1 (uses: 1)
%20    = BitCastF32U32 %19 (uses: 1)
%21    = CompositeConstructF32x4 %18, #0, %20, #0 (uses: 1)
         ImageWrite %16, %5, <null><type error: Void != U32>, <null><type error: Void != U32>, %21
)");
    // The query takes the single word v4 in place of an address vector and reads it after the
    // descriptor. Its result is an integer vector, so the extracts go to the registers without
    // casts. Component 0 is not enabled, which moves components 1 to 3 down to v0 to v2.
    EXPECT_EQ(DumpOf(P::VmResinfo), R"(
Block predecessors []
%1     = GetScalarRegister SGPR8 (uses: 1)
%2     = GetScalarRegister SGPR9 (uses: 1)
%3     = GetScalarRegister SGPR10 (uses: 1)
%4     = GetScalarRegister SGPR11 (uses: 1)
%5     = CompositeConstructU32x4 %1, %2, %3, %4 (uses: 1)
%6     = GetScalarRegister SGPR12 (uses: 1)
%7     = GetScalarRegister SGPR13 (uses: 1)
%8     = GetScalarRegister SGPR14 (uses: 1)
%9     = GetScalarRegister SGPR15 (uses: 1)
%10    = CompositeConstructU32x4 %6, %7, %8, %9 (uses: 1)
%11    = ImageHandle %5, %10 (uses: 1)
%12    = GetVectorRegister VGPR4 (uses: 1)
%13    = ImageQueryDimensions %11, %12, #true (uses: 3)
%14    = CompositeExtractU32x4 %13, #1 (uses: 1)
         SetVectorRegister VGPR0, %14
%15    = CompositeExtractU32x4 %13, #2 (uses: 1)
         SetVectorRegister VGPR1, %15
%16    = CompositeExtractU32x4 %13, #3 (uses: 1)
         SetVectorRegister VGPR2, %16
)");
    // This query uses a float address like a sample, but its operands are just the image handle
    // and that one vector. Its two enabled components go to v0 and v1.
    EXPECT_EQ(DumpOf(P::VmGetLod), R"(
Block predecessors []
%1     = GetVectorRegister VGPR4 (uses: 1)
%2     = BitCastF32U32 %1 (uses: 1)
%3     = GetVectorRegister VGPR5 (uses: 1)
%4     = BitCastF32U32 %3 (uses: 1)
%5     = GetVectorRegister VGPR6 (uses: 1)
%6     = BitCastF32U32 %5 (uses: 1)
%7     = GetVectorRegister VGPR7 (uses: 1)
%8     = BitCastF32U32 %7 (uses: 1)
%9     = CompositeConstructF32x4 %2, %4, %6, %8 (uses: 1)
%10    = GetScalarRegister SGPR8 (uses: 1)
%11    = GetScalarRegister SGPR9 (uses: 1)
%12    = GetScalarRegister SGPR10 (uses: 1)
%13    = GetScalarRegister SGPR11 (uses: 1)
%14    = CompositeConstructU32x4 %10, %11, %12, %13 (uses: 1)
%15    = GetScalarRegister SGPR12 (uses: 1)
%16    = GetScalarRegister SGPR13 (uses: 1)
%17    = GetScalarRegister SGPR14 (uses: 1)
%18    = GetScalarRegister SGPR15 (uses: 1)
%19    = CompositeConstructU32x4 %15, %16, %17, %18 (uses: 1)
%20    = ImageHandle %14, %19 (uses: 1)
%21    = ImageQueryLod %20, %9 (uses: 2)
%22    = CompositeExtractF32x4 %21, #0 (uses: 1)
%23    = BitCastU32F32 %22 (uses: 1)
         SetVectorRegister VGPR0, %23
%24    = CompositeExtractF32x4 %21, #1 (uses: 1)
%25    = BitCastU32F32 %24 (uses: 1)
         SetVectorRegister VGPR1, %25
)");
    // The compare value is VDATA + 1; the old value returns to VDATA.
    EXPECT_EQ(DumpOf(P::VmImageCmpswap), R"(
Block predecessors []
%1     = GetVectorRegister VGPR4 (uses: 1)
%2     = GetVectorRegister VGPR5 (uses: 1)
%3     = GetVectorRegister VGPR6 (uses: 1)
%4     = GetVectorRegister VGPR7 (uses: 1)
%5     = CompositeConstructU32x4 %1, %2, %3, %4 (uses: 1)
%6     = GetVectorRegister VGPR0 (uses: 1)
%7     = GetScalarRegister SGPR8 (uses: 1)
%8     = GetScalarRegister SGPR9 (uses: 1)
%9     = GetScalarRegister SGPR10 (uses: 1)
%10    = GetScalarRegister SGPR11 (uses: 1)
%11    = CompositeConstructU32x4 %7, %8, %9, %10 (uses: 1)
%12    = GetScalarRegister SGPR12 (uses: 1)
%13    = GetScalarRegister SGPR13 (uses: 1)
%14    = GetScalarRegister SGPR14 (uses: 1)
%15    = GetScalarRegister SGPR15 (uses: 1)
%16    = CompositeConstructU32x4 %12, %13, %14, %15 (uses: 1)
%17    = ImageHandle %11, %16 (uses: 1)
%18    = GetVectorRegister VGPR1 (uses: 1)
%19    = ImageAtomicCmpSwap32 %17, %5, %6, %18 (uses: 1)
         SetVectorRegister VGPR0, %19
)");
    // A float atomic has its data cast from the register bits to a float first. Nothing is written
    // back here: the atomic shows zero uses and ends the block, whereas the compare-swap above
    // stores its result in v0.
    EXPECT_EQ(DumpOf(P::VmImageFmax), R"(
Block predecessors []
%1     = GetVectorRegister VGPR4 (uses: 1)
%2     = GetVectorRegister VGPR5 (uses: 1)
%3     = GetVectorRegister VGPR6 (uses: 1)
%4     = GetVectorRegister VGPR7 (uses: 1)
%5     = CompositeConstructU32x4 %1, %2, %3, %4 (uses: 1)
%6     = GetVectorRegister VGPR0 (uses: 1)
%7     = BitCastF32U32 %6 (uses: 1)
%8     = GetScalarRegister SGPR8 (uses: 1)
%9     = GetScalarRegister SGPR9 (uses: 1)
%10    = GetScalarRegister SGPR10 (uses: 1)
%11    = GetScalarRegister SGPR11 (uses: 1)
%12    = CompositeConstructU32x4 %8, %9, %10, %11 (uses: 1)
%13    = GetScalarRegister SGPR12 (uses: 1)
%14    = GetScalarRegister SGPR13 (uses: 1)
%15    = GetScalarRegister SGPR14 (uses: 1)
%16    = GetScalarRegister SGPR15 (uses: 1)
%17    = CompositeConstructU32x4 %13, %14, %15, %16 (uses: 1)
%18    = ImageHandle %12, %17 (uses: 1)
%19    = ImageAtomicFMax32 %18, %5, %7 (uses: 0)
)");
}

// Each 32-bit buffer atomic without and with glc: the opcode it becomes and,
// with glc only, the old value written back to VDATA (v2) as its type.
TEST_F(VectorMemory, BufferAtomicsReturnTheOldValueOnlyWithGlc) {
    // A pair of encodings of one operation, differing in whether the old value is returned. Both
    // must give the same opcode, which is why a single `op` serves the two halves of the loop.
    struct Case {
        std::span<const u32> plain;
        std::span<const u32> glc;
        Opcode op;
    };
    // The program numbers follow the order of the rows, so a swapped pair shows up as a missing
    // opcode. Only operations with an IR opcode of their own belong here; a subtraction, for one,
    // is in the list of missing ones at the end.
    const std::vector<Case> cases{
        {P::VmAtomic0, P::VmAtomicGlc0, Opcode::BufferAtomicSwap32},
        {P::VmAtomic1, P::VmAtomicGlc1, Opcode::BufferAtomicCmpSwap32},
        {P::VmAtomic2, P::VmAtomicGlc2, Opcode::BufferAtomicIAdd32},
        {P::VmAtomic3, P::VmAtomicGlc3, Opcode::BufferAtomicSMin32},
        {P::VmAtomic4, P::VmAtomicGlc4, Opcode::BufferAtomicUMin32},
        {P::VmAtomic5, P::VmAtomicGlc5, Opcode::BufferAtomicSMax32},
        {P::VmAtomic6, P::VmAtomicGlc6, Opcode::BufferAtomicUMax32},
        {P::VmAtomic7, P::VmAtomicGlc7, Opcode::BufferAtomicAnd32},
        {P::VmAtomic8, P::VmAtomicGlc8, Opcode::BufferAtomicOr32},
        {P::VmAtomic9, P::VmAtomicGlc9, Opcode::BufferAtomicXor32},
        {P::VmAtomic10, P::VmAtomicGlc10, Opcode::BufferAtomicInc32},
        {P::VmAtomic11, P::VmAtomicGlc11, Opcode::BufferAtomicDec32},
        {P::VmAtomic12, P::VmAtomicGlc12, Opcode::BufferAtomicFCmpSwap32},
        {P::VmAtomic13, P::VmAtomicGlc13, Opcode::BufferAtomicFMin32},
        {P::VmAtomic14, P::VmAtomicGlc14, Opcode::BufferAtomicFMax32},
    };
    // For each row the form without glc is checked first and then the form with it. The second
    // translation rebuilds the translator, and from there on only the second block is read.
    for (const Case& c : cases) {
        // The opcode's name serves as the label, as the rows carry no text of their own.
        SCOPED_TRACE(fmt::format("{}", c.op));
        const IR::Block* plain = Emit(c.plain);
        const IR::Inst* atomic = Find(*plain, c.op);
        // The argument count is read through this pointer below, so a missing atomic has to end
        // the test here.
        ASSERT_NE(atomic, nullptr) << IR::Test::Dump(*plain);
        // Without glc the old value must be dropped. A write in this form would overwrite the data
        // register, which the shader still expects to hold its operand.
        EXPECT_EQ(Find(*plain, Opcode::SetVectorRegister), nullptr) << IR::Test::Dump(*plain);
        // Inc and Dec take no data.
        const bool no_data = c.op == Opcode::BufferAtomicInc32 || c.op == Opcode::BufferAtomicDec32;
        // Descriptor and address make 2 arguments, the data value makes 3, and a compare-swap adds
        // the compare value for 4. So an increment has 2, an add 3, and both the integer and the
        // float compare-swap 4.
        EXPECT_EQ(atomic->NumArgs(), no_data ? 2u : (c.op == Opcode::BufferAtomicCmpSwap32 ||
                                                     c.op == Opcode::BufferAtomicFCmpSwap32)
                                                        ? 4u
                                                        : 3u);

        // Same operation, now returning the old value, which adds a register write after the
        // atomic.
        const IR::Block* glc = Emit(c.glc);
        // The write-back has to be the final instruction. If it were left out, the last
        // instruction would be the atomic itself and the opcode check would fail.
        const IR::Inst& last = glc->back();
        ASSERT_EQ(last.GetOpcode(), Opcode::SetVectorRegister) << IR::Test::Dump(*glc);
        // Argument 0 of a register write is the destination: the old value replaces the data in
        // the same register, v2.
        EXPECT_EQ(last.Arg(0), IR::Value{IR::VectorReg{2}});
        // Makes sure the written value is the result of an instruction and not a constant before
        // Inst() is called on it.
        ASSERT_TRUE(last.Arg(1).IsInst());
        // Float results reach the register as their bits.
        const IR::Inst* written = last.Arg(1).Inst();
        // Steps over a single cast. The float compare-swap, minimum and maximum return a float, so
        // the atomic sits one level behind the cast; for the integer operations the written value
        // is the atomic already.
        if (written->GetOpcode() == Opcode::BitCastU32F32) {
            written = written->Arg(0).Inst();
        }
        // Ties the write to the atomic: a write of the unchanged operand read from v2 would
        // satisfy the checks before this one.
        EXPECT_EQ(written->GetOpcode(), c.op);
        // VDATA + 1 of the compare-swaps is read, never written.
        u32 writes = 0;
        // Adds 1 for each register write, as the comparison yields a bool. Checking the last
        // instruction alone would miss an extra write to v3 placed ahead of it.
        for (const IR::Inst& inst : *glc) {
            writes += inst.GetOpcode() == Opcode::SetVectorRegister;
        }
        EXPECT_EQ(writes, 1u);
    }
}

// The full listings behind the table above, which looks only at opcodes, counts and the
// write-back. They fix the order of the reads: address, data, descriptor, and last the compare
// value, which is why v3 follows s8 to s11 in the swaps.
TEST_F(VectorMemory, BufferAtomicRegisters) {
    // SRSRC 2 is s8-s11; the swap's value is VDATA, the compare VDATA + 1.
    EXPECT_EQ(DumpOf(P::VmAtomicGlc1), R"(
Block predecessors []
%1     = GetVectorRegister VGPR1 (uses: 1)
%2     = GetScalarRegister SGPR4 (uses: 1)
%3     = CompositeConstructU32x3 %1, #0, %2 (uses: 1)
%4     = GetVectorRegister VGPR2 (uses: 1)
%5     = GetScalarRegister SGPR8 (uses: 1)
%6     = GetScalarRegister SGPR9 (uses: 1)
%7     = GetScalarRegister SGPR10 (uses: 1)
%8     = GetScalarRegister SGPR11 (uses: 1)
%9     = CompositeConstructU32x4 %5, %6, %7, %8 (uses: 1)
%10    = GetVectorRegister VGPR3 (uses: 1)
%11    = BufferAtomicCmpSwap32 %9, %3, %4, %10 (uses: 1)
         SetVectorRegister VGPR2, %11
)");
    // The float compare-swap compares floats.
    EXPECT_EQ(DumpOf(P::VmAtomicGlc12), R"(
Block predecessors []
%1     = GetVectorRegister VGPR1 (uses: 1)
%2     = GetScalarRegister SGPR4 (uses: 1)
%3     = CompositeConstructU32x3 %1, #0, %2 (uses: 1)
%4     = GetVectorRegister VGPR2 (uses: 1)
%5     = BitCastF32U32 %4 (uses: 1)
%6     = GetScalarRegister SGPR8 (uses: 1)
%7     = GetScalarRegister SGPR9 (uses: 1)
%8     = GetScalarRegister SGPR10 (uses: 1)
%9     = GetScalarRegister SGPR11 (uses: 1)
%10    = CompositeConstructU32x4 %6, %7, %8, %9 (uses: 1)
%11    = GetVectorRegister VGPR3 (uses: 1)
%12    = BitCastF32U32 %11 (uses: 1)
%13    = BufferAtomicFCmpSwap32 %10, %3, %5, %12 (uses: 1)
%14    = BitCastU32F32 %13 (uses: 1)
         SetVectorRegister VGPR2, %14
)");
    // The data register is read before the operation is chosen, so v2 appears with zero uses even
    // though an increment takes no data. The listing holds the translator's direct output, unused
    // reads included.
    EXPECT_EQ(DumpOf(P::VmAtomic10), R"(
Block predecessors []
%1     = GetVectorRegister VGPR1 (uses: 1)
%2     = GetScalarRegister SGPR4 (uses: 1)
%3     = CompositeConstructU32x3 %1, #0, %2 (uses: 1)
%4     = GetVectorRegister VGPR2 (uses: 0)
%5     = GetScalarRegister SGPR8 (uses: 1)
%6     = GetScalarRegister SGPR9 (uses: 1)
%7     = GetScalarRegister SGPR10 (uses: 1)
%8     = GetScalarRegister SGPR11 (uses: 1)
%9     = CompositeConstructU32x4 %5, %6, %7, %8 (uses: 1)
%10    = BufferAtomicInc32 %9, %3 (uses: 0)
)");
    // The 64-bit maximum reads VDATA and VDATA + 1 as one value, low word first.
    EXPECT_EQ(DumpOf(P::VmAtomicX23), R"(
Block predecessors []
%1     = GetVectorRegister VGPR1 (uses: 1)
%2     = CompositeConstructU32x3 #0, %1, #0 (uses: 1)
%3     = GetVectorRegister VGPR2 (uses: 1)
%4     = GetVectorRegister VGPR3 (uses: 1)
%5     = CompositeConstructU32x2 %3, %4 (uses: 1)
%6     = PackUint2x32 %5 (uses: 1)
%7     = GetScalarRegister SGPR8 (uses: 1)
%8     = GetScalarRegister SGPR9 (uses: 1)
%9     = GetScalarRegister SGPR10 (uses: 1)
%10    = GetScalarRegister SGPR11 (uses: 1)
%11    = CompositeConstructU32x4 %7, %8, %9, %10 (uses: 1)
%12    = BufferAtomicUMax64 %11, %2, %6 (uses: 0)
)");
}

// 64-bit atomics are translated only in the form that returns nothing, as the maximum in the test
// above shows. Asking for the old value must stop the translation and not silently leave the
// destination registers unwritten.
TEST_F(VectorMemory, SixtyFourBitAtomicWithGlcIsFatal) {
    EXPECT_TRUE(FatalWith([&] { (void)Emit(P::VmAtomicUmaxX2Glc); }, "Unreachable code!"));
}

// Opcodes that the translator has no case for must be reported as missing. One of them is a sample
// with lod clamp, which agrees with the flag table, where no image row sets the clamp bit (bit 2).
TEST_F(VectorMemory, UnlistedOpcodesAreReportedMissing) {
    // The size is spelled out, so a fifth program needs it raised. With fewer programs than the
    // size says, the remaining entries would be empty spans and not a compile error.
    const std::array<std::span<const u32>, 4> programs{P::VmAtomicSub, P::VmAtomicSwapX2,
                                                       P::VmSampleCl, P::VmImageSub};
    // Passes the member function by pointer, so the check names the handler it is about; these
    // programs do not go through the fixture's own translate helper.
    ExpectMissing(programs, &Translator::EmitVectorMemory);
}

} // namespace
} // namespace Shader::Gcn::Test
