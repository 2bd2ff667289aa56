/*
 * Checks the instruction decoder from raw words to opcode, operands, modifiers and length. Corpus
 * rows are decoded one by one and as a single long program, while words assembled by hand reach
 * individual bit fields. Further tests feed it code it has to refuse: illegal encodings, ops
 * without a format row, malformed DPP controls and code cut off inside an instruction. A decode
 * context keeps its state between calls, and the slice it reads from advances past each decoded
 * instruction, so a wrong length shows up in whatever follows.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/decoder/decode.h"
#include "shader_recompiler/frontend/decoder/format.h"
#include "tests/shader_recompiler/frontend/decoder/gcn_test_util.h"

namespace Shader::Gcn::Test {
namespace {

// Marks an operand for which the expectation table makes no statement; the comparison skips it.
constexpr u32 kUnchecked = 0xFFFFFFFFu;

// Turns the enum into the plain number that the expectation table holds.
u32 Field(const InstOperand& operand) {
    return static_cast<u32>(operand.field);
}

// VOP3 word pair in the decoder's layout: op bits 17-25 with bit 9 of the op in bit 16.
u64 Vop3(u32 op, u32 vdst, u32 src0, u32 src1, u32 src2, u64 extra_low = 0, u64 extra_high = 0) {
    // Op 877 is 512 + 365: 365 goes into bits 17-25 and the 512 becomes bit 16, so with vdst 2 the
    // word is 0xD2DB0002.
    const u64 low = 0xD0000000u | ((op & 0x1FF) << 17) | (((op >> 9) & 1) << 16) | vdst |
                    extra_low;
    // Three 9-bit source codes side by side. Codes from 256 up name vector registers, so 257 is
    // v1. extra_high counts its bits from the start of this second word.
    const u64 high = src0 | (u64{src1} << 9) | (u64{src2} << 18) | extra_high;
    // The first instruction word sits in the low half, which is where DecodeVop3 takes it from.
    return low | (high << 32);
}

GcnInst DecodeVop3(u64 q) {
    return Decode({static_cast<u32>(q), static_cast<u32>(q >> 32)});
}

TEST(GcnDecode, KnownVectors) {
    const GcnInst endpgm = Decode({0xBF810000u});
    EXPECT_EQ(endpgm.opcode, Opcode::S_ENDPGM);
    // The opcode enum numbers the instructions of all encodings in one row. The op field in this
    // word is 1 and SOPP starts at 138, which makes 139.
    EXPECT_EQ(static_cast<u32>(endpgm.opcode), 139u);
    EXPECT_EQ(endpgm.encoding, InstEncoding::SOPP);
    EXPECT_EQ(endpgm.category, InstCategory::FlowControl);
    EXPECT_EQ(endpgm.length, 4u);

    const GcnInst mov = Decode({0x7E000200u});
    EXPECT_EQ(mov.opcode, Opcode::V_MOV_B32);
    // Op 1 of VOP1, whose rows start at 473.
    EXPECT_EQ(static_cast<u32>(mov.opcode), 474u);
    EXPECT_EQ(mov.length, 4u);
    EXPECT_EQ(mov.src_count, 1u);
    EXPECT_EQ(mov.dst_count, 1u);
    EXPECT_EQ(mov.src[0].field, OperandField::Sgpr);
    // Code 0 means s0 here and v0 in the destination; the field tells them apart.
    EXPECT_EQ(mov.src[0].code, 0u);
    EXPECT_EQ(mov.dst[0].field, OperandField::Vgpr);
    EXPECT_EQ(mov.dst[0].code, 0u);
    EXPECT_EQ(mov.src[0].type, ScalarType::Uint32);
}

// Every corpus instruction: the flat opcode of its name, its length, the
// encoding its first word classifies as, and a cursor that ends after it.
TEST(GcnDecode, MatchesLlvmCorpus) {
    std::set<InstEncoding> encodings;
    std::size_t decoded = 0;
    for (const CorpusEntry& entry : Corpus()) {
        // Incomplete rows have no usable format entry, and decoding one is fatal; they have a test
        // of their own below.
        if (!entry.complete) {
            continue;
        }
        SCOPED_TRACE(fmt::format("{} [{}]", entry.text, Hex(entry.words)));
        std::size_t consumed = 0;
        const GcnInst inst = Decode(entry.words, &consumed);
        EXPECT_EQ(static_cast<u32>(inst.opcode), entry.opcode)
            << GetOpcodeName(inst.opcode);
        EXPECT_EQ(inst.length, entry.length);
        // consumed counts dwords, while length counts bytes.
        EXPECT_EQ(consumed * 4, entry.length);
        EXPECT_EQ(inst.encoding, GetInstructionEncoding(entry.words[0]));
        EXPECT_NE(inst.encoding, InstEncoding::ILLEGAL);
        encodings.insert(inst.encoding);
        ++decoded;
    }
    EXPECT_EQ(encodings.size(), 17u) << "the corpus must cover every encoding";
    // A floor on the number of rows, so that an empty or shrunken corpus cannot pass by checking
    // nothing.
    EXPECT_GT(decoded, 1000u);
}

// The whole corpus as one program: each instruction's length places the next.
TEST(GcnDecode, CorpusAsOneProgramStaysAligned) {
    std::vector<u32> program;
    std::vector<u32> expected;
    for (const CorpusEntry& entry : Corpus()) {
        if (entry.complete) {
            program.insert(program.end(), entry.words.begin(), entry.words.end());
            expected.push_back(entry.opcode);
        }
    }
    GcnCodeSlice slice{std::span<const u32>{program}};
    // One context for the whole program, so anything left over from one instruction would show in
    // the next.
    GcnDecodeContext context;
    std::size_t index = 0;
    while (!slice.atEnd()) {
        // Wrong lengths can produce more instructions than were put in; stopping here keeps
        // expected[index] in range.
        ASSERT_LT(index, expected.size());
        const GcnInst inst = context.DecodeInstruction(slice);
        // Fatal to the test, because after one misread instruction the rest would be read from the
        // wrong place.
        ASSERT_EQ(static_cast<u32>(inst.opcode), expected[index]) << "instruction " << index;
        ++index;
    }
    // Catches the opposite case, where lengths that are too long swallow instructions at the end.
    EXPECT_EQ(index, expected.size());
}

TEST(GcnDecode, OperandFieldsAndCodesMatchLlvm) {
    // Without cases the loop below would pass without checking anything.
    ASSERT_FALSE(OperandCases().empty());
    for (const OperandCase& c : OperandCases()) {
        SCOPED_TRACE(fmt::format("{} [{}]", c.text, Hex(c.words)));
        std::size_t consumed = 0;
        const GcnInst inst = Decode(c.words, &consumed);
        EXPECT_EQ(consumed, c.words.size());
        EXPECT_EQ(inst.length, c.words.size() * 4);
        // The order has to match that of the expected array: three sources, then the first
        // destination.
        const InstOperand* operands[] = {&inst.src[0], &inst.src[1], &inst.src[2], &inst.dst[0]};
        for (std::size_t i = 0; i < 4; ++i) {
            if (c.expected[i].field == kUnchecked) {
                continue;
            }
            EXPECT_EQ(Field(*operands[i]), c.expected[i].field) << "operand " << i;
            EXPECT_EQ(operands[i]->code, c.expected[i].code) << "operand " << i;
        }
    }
}

// The VOP3-only and VOP3P instructions read as many sources as llvm-mc's
// operand list names after the destinations (VOP3B forms have two).
TEST(GcnDecode, Vop3SourceCountsMatchLlvmOperands) {
    std::size_t checked = 0;
    for (const CorpusEntry& entry : Corpus()) {
        const InstEncoding encoding = GetInstructionEncoding(entry.words[0]);
        // 559 is the flat number where the VOP3 rows begin. A lower opcode in this encoding is the
        // long form of an instruction from another table, such as V_ADD_F32, and is left out.
        const bool vop3_only = encoding == InstEncoding::VOP3 && entry.opcode >= 559;
        if (!entry.complete || (!vop3_only && encoding != InstEncoding::VOP3P)) {
            continue;
        }
        SCOPED_TRACE(entry.text);
        const std::string_view text{entry.text};
        // Operands are counted by their commas: a text with a destination and three sources has
        // three commas, so 4 operands - 1 destination = 3 sources.
        const u32 operands = 1 + static_cast<u32>(std::count(text.begin(), text.end(), ','));
        const Opcode opcode = static_cast<Opcode>(entry.opcode);
        // VOP3B forms list a scalar destination after the vector one.
        const u32 destinations = IsVop3BEncoding(opcode) ? 2 : 1;
        EXPECT_EQ(Decode(entry.words).src_count, operands - destinations);
        ++checked;
    }
    EXPECT_GT(checked, 60u);
}

TEST(GcnDecode, IncompleteCorpusRowsAreRefused) {
    std::size_t checked = 0;
    const CorpusEntry* first = nullptr;
    for (const CorpusEntry& entry : Corpus()) {
        if (entry.complete) {
            continue;
        }
        SCOPED_TRACE(entry.text);
        const std::string name{GetOpcodeName(static_cast<Opcode>(entry.opcode))};
        const u32 encoding = static_cast<u32>(GetInstructionEncoding(entry.words[0]));
        EXPECT_TRUE(FatalWith([&] { (void)Decode(entry.words); },
                              fmt::format("Assertion Failed!\nInstruction format table incomplete "
                                          "for opcode {} ({}, encoding = 0x{:x})",
                                          name, entry.opcode, encoding)));
        // Keeps the first incomplete row for the death test after the loop.
        first = first ? first : &entry;
        ++checked;
    }
    EXPECT_GT(checked, 20u);
    ASSERT_NE(first, nullptr);
    // EXPECT_DEATH runs the decode in a child process, so this also shows that the failure really
    // ends the process.
    EXPECT_DEATH((void)Decode(first->words), "Instruction format table incomplete for opcode");
}

TEST(GcnDecode, LiteralsAndExtraSources) {
    // V_ADD_F32 v1, literal, v2
    const GcnInst add = Decode({0x060204FFu, 0x12345678u});
    // Source code 255 announces a literal in the next dword, which makes 4 + 4 bytes. The code is
    // then replaced by the literal's value.
    EXPECT_EQ(add.length, 8u);
    EXPECT_EQ(add.src[0].field, OperandField::Literal);
    EXPECT_EQ(add.src[0].code, 0x12345678u);

    // V_MADAK_F32 v0, v1, v2, K: the literal is an extra third source.
    const GcnInst madak = Decode({0x42000501u, 0x3F800000u});
    EXPECT_EQ(madak.opcode, Opcode::V_MADAK_F32);
    // The instruction word encodes two sources; the trailing constant is appended as src[2] and
    // counted.
    EXPECT_EQ(madak.src_count, 3u);
    EXPECT_EQ(madak.length, 8u);
    EXPECT_EQ(madak.src[2].field, OperandField::Literal);
    EXPECT_EQ(madak.src[2].code, 0x3F800000u);
    EXPECT_EQ(madak.src[2].type, ScalarType::Float32);

    // S_SETREG_IMM32_B32 hwreg(1), 0x1234
    const GcnInst setreg = Decode({0xBA80F801u, 0x00001234u});
    EXPECT_EQ(setreg.src_count, 1u);
    EXPECT_EQ(setreg.src[0].field, OperandField::Literal);
    EXPECT_EQ(setreg.src[0].code, 0x1234u);
    // The literal takes the source slot, so the register selector is found solely in the control
    // bits, as the low 16 bits of the word.
    EXPECT_EQ(setreg.control.sopk.simm, 0xF801u);

    // Two literal sources (SOP2 src0 and src1 both 255): one dword, the second
    // keeps 255 as its code.
    std::size_t consumed = 0;
    const GcnInst twice = Decode({0x8003FFFFu, 0xCAFEu, 0xBF810000u}, &consumed);
    // Both sources refer to the same literal, so the third word, an S_ENDPGM, must be left unread.
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(twice.src[0].code, 0xCAFEu);
    EXPECT_EQ(twice.src[1].field, OperandField::Literal);
    EXPECT_EQ(twice.src[1].code, 255u);
}

TEST(GcnDecode, Vop3Forms) {
    // A compare: dst[0] and dst[1] from the same bits 0-7.
    const GcnInst cmp = DecodeVop3(Vop3(1, 6, 257, 258, 0));
    // The op numbers of compares carry over to VOP3 unchanged: op 1 is V_CMP_LT_F32 in both forms.
    EXPECT_EQ(cmp.opcode, Opcode::V_CMP_LT_F32);
    EXPECT_EQ(cmp.dst[0].field, OperandField::Vgpr);
    EXPECT_EQ(cmp.dst[0].code, 6u);
    EXPECT_EQ(cmp.dst[1].field, OperandField::Sgpr);
    EXPECT_EQ(cmp.dst[1].code, 6u);
    EXPECT_EQ(cmp.dst[1].type, ScalarType::Uint64);

    // V_ADD_I32 (op 293): carry-out in dst[1], two destinations.
    const GcnInst add = DecodeVop3(Vop3(293, 3, 257, 258, 0, u64{10} << 8));
    EXPECT_EQ(add.opcode, Opcode::V_ADD_I32);
    EXPECT_EQ(add.dst_count, 2u);
    EXPECT_EQ(add.dst[1].field, OperandField::Sgpr);
    EXPECT_EQ(add.dst[1].code, 10u);
    EXPECT_EQ(add.dst[1].type, ScalarType::Uint64);
    EXPECT_FALSE(add.src[2].abs) << "VOP3B has no abs bits";
    // s[16:17] as carry-out sets bit 12, which is not src0's op_sel there.
    const GcnInst carry16 = DecodeVop3(Vop3(293, 3, 257, 258, 0, u64{16} << 8));
    EXPECT_EQ(carry16.dst[1].code, 16u);
    EXPECT_FALSE(carry16.src[0].op_sel);
    // Elsewhere bits 12-15 are op_sel of src0-2 and dst0.
    const GcnInst sel = DecodeVop3(Vop3(771, 2, 257, 258, 0, u64{0b1011} << 12));
    // 0b1011 sets bits 12, 13 and 15, so src0, src1 and the destination are selected, while bit 14
    // for src2 is clear.
    EXPECT_TRUE(sel.src[0].op_sel);
    EXPECT_TRUE(sel.src[1].op_sel);
    EXPECT_FALSE(sel.src[2].op_sel);
    EXPECT_TRUE(sel.dst[0].op_sel);

    // V_MAD_U64_U32 (op 374): dst[1] set but one destination counted.
    const GcnInst mad = DecodeVop3(Vop3(374, 0, 258, 259, 260, u64{4} << 8));
    EXPECT_EQ(mad.opcode, Opcode::V_MAD_U64_U32);
    // Code that walks the destinations by dst_count misses the scalar one here, although dst[1] is
    // filled in.
    EXPECT_EQ(mad.dst_count, 1u);
    EXPECT_EQ(mad.dst[1].code, 4u);
    EXPECT_EQ(mad.src[2].type, ScalarType::Uint64);

    // Modifiers of V_FMA_F32: abs 8-10, clamp 11, neg 61-63, omod 59-60.
    const GcnInst fma = DecodeVop3(Vop3(331, 1, 256, 257, 258, (u64{0b101} << 8) | (1u << 11),
                                        (u64{3} << 27) | (u64{0b010} << 29)));
    EXPECT_EQ(fma.opcode, Opcode::V_FMA_F32);
    // 0b101 from bit 8 up marks the first and third source.
    EXPECT_TRUE(fma.src[0].abs);
    EXPECT_FALSE(fma.src[1].abs);
    EXPECT_TRUE(fma.src[2].abs);
    EXPECT_TRUE(fma.dst[0].clamp);
    EXPECT_FALSE(fma.src[0].neg);
    // 0b010 from bit 61 up negates the second source alone.
    EXPECT_TRUE(fma.src[1].neg);
    EXPECT_EQ(fma.dst[0].multiplier, 0.5f) << "omod 3 is 0.5, not 8";
    EXPECT_EQ(fma.src_count, 3u);

    // Bit 16 set: op 512 and above, flat 1071 and above (V_ADD3_U32 is op 877).
    const GcnInst add3 = DecodeVop3(Vop3(877, 2, 257, 258, 259));
    EXPECT_EQ(add3.opcode, Opcode::V_ADD3_U32);
    // The VOP3 rows start at 559, so op 877 becomes 1436.
    EXPECT_EQ(static_cast<u32>(add3.opcode), 559u + 877u);
    EXPECT_EQ(add3.src_count, 3u);
    EXPECT_EQ(add3.inst_class, 33u);
    const GcnInst add_nc = DecodeVop3(Vop3(771, 2, 257, 258, 0));
    EXPECT_EQ(add_nc.opcode, Opcode::V_ADD_NC_U16);
    EXPECT_EQ(add_nc.src[0].type, ScalarType::Uint16);

    // The VOP3 form of V_ADDC_U32 has src[2] Uint64 whatever the table says.
    const GcnInst addc = Decode({0xD2500400u, 0x001A0501u});
    EXPECT_EQ(addc.opcode, Opcode::V_ADDC_U32);
    EXPECT_EQ(addc.src_count, 3u);
    // The third source is the carry-in, a mask with one bit per lane, and so a pair of registers.
    // Its code is 0x001A0501 >> 18 = 6, the pair s[6:7].
    EXPECT_EQ(addc.src[2].type, ScalarType::Uint64);
    EXPECT_EQ(addc.src[2].field, OperandField::Sgpr);
    EXPECT_EQ(addc.src[2].code, 6u);
}

TEST(GcnDecode, Vop3PModifiers) {
    // v_pk_add_f16 v0, v1, v2 op_sel:[1,0] op_sel_hi:[0,1] neg_lo:[1,0] neg_hi:[0,1]
    const GcnInst pk = Decode({0xCC0F4A00u, 0x30020501u});
    EXPECT_EQ(pk.opcode, Opcode::V_PK_ADD_F16);
    EXPECT_EQ(pk.length, 8u);
    // In the first word bit 11 is op_sel of src0 and bit 9 is neg_hi of src1. In the second word
    // bit 28 is op_sel_hi of src1 and bit 29 is neg of src0.
    EXPECT_TRUE(pk.src[0].op_sel);
    EXPECT_FALSE(pk.src[1].op_sel);
    EXPECT_FALSE(pk.src[0].op_sel_hi);
    EXPECT_TRUE(pk.src[1].op_sel_hi);
    EXPECT_TRUE(pk.src[0].neg);
    EXPECT_FALSE(pk.src[1].neg);
    EXPECT_FALSE(pk.src[0].neg_hi);
    EXPECT_TRUE(pk.src[1].neg_hi);
    // A count of 0 does not mean that nothing is written: the instruction above names v0 as its
    // destination.
    EXPECT_EQ(pk.dst_count, 0u);
    EXPECT_EQ(pk.src[0].type, ScalarType::Float16);
}

TEST(GcnDecode, ScalarMemory) {
    // s_load_dwordx4 s[0:3], s[0:1], 0x4: count 4 in [13:9], imm offset kept.
    const GcnInst load = Decode({0xC0800104u});
    EXPECT_EQ(load.opcode, Opcode::S_LOAD_DWORDX4);
    // Derived from the opcode: the op field is 2 and 1 << 2 gives four dwords.
    EXPECT_EQ(load.control.smrd.count, 4u);
    EXPECT_EQ(load.control.smrd.imm, 1u);
    EXPECT_EQ(load.control.smrd.offset, 4u);
    // With imm set the offset is a number in the control bits and no operand. With imm clear, as
    // in the next load, the same bits name a register and src[1] is filled.
    EXPECT_EQ(load.src[1].field, OperandField::Undefined);
    EXPECT_EQ(load.inst_class, 50u);
    // s_buffer_load_dwordx16 with a register offset.
    const GcnInst buffer = Decode({0xC3000002u | (0u << 8) | (7u << 15)});
    EXPECT_EQ(buffer.opcode, Opcode::S_BUFFER_LOAD_DWORDX16);
    EXPECT_EQ(buffer.control.smrd.count, 16u);
    EXPECT_EQ(buffer.src[1].field, OperandField::Sgpr);
    EXPECT_EQ(buffer.src[1].type, ScalarType::Uint32);
    EXPECT_EQ(buffer.dst[0].code, 7u);
}

TEST(GcnDecode, DataShareControl) {
    struct Case {
        Opcode opcode;
        // dual and stride64 exclude each other in these rows: the ST64 form has stride set and
        // dual clear. Testing dual alone would miss the two-address ST64 instructions.
        bool dual, sign, stride64;
        // Bytes per element, so DS_READ2_B64 has 8 and not 16. DS_MIN_F32 is expected with 0.
        u32 size;
    };
    const Case cases[] = {
        {Opcode::DS_READ2ST64_B32, false, false, true, 4},
        {Opcode::DS_WRITE2_B32, true, false, false, 4},
        {Opcode::DS_READ2_B64, true, false, false, 8},
        {Opcode::DS_MIN_F32, false, false, false, 0},
        {Opcode::DS_MIN_I32, false, true, false, 4},
        {Opcode::DS_READ_U8, false, false, false, 1},
        {Opcode::DS_READ_I16, false, true, false, 2},
        {Opcode::DS_WRITE_B16, false, false, false, 2},
        {Opcode::DS_ADD_U64, false, false, false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(GetOpcodeName(c.opcode));
        // 1618 is the flat number of the first DS row; subtracting it gives the op as the
        // instruction word encodes it.
        const u32 op = static_cast<u32>(c.opcode) - 1618;
        // offset0 5, offset1 9, gds set.
        const GcnInst inst = Decode({0xD8000000u | (op << 18) | (1u << 17) | (9u << 8) | 5u,
                                     0x04030201u});
        EXPECT_EQ(inst.opcode, c.opcode);
        EXPECT_EQ(inst.control.ds.offset0, 5u);
        EXPECT_EQ(inst.control.ds.offset1, 9u);
        EXPECT_EQ(inst.control.ds.gds, 1u);
        EXPECT_EQ(inst.control.ds.dual, c.dual);
        EXPECT_EQ(inst.control.ds.sign, c.sign);
        EXPECT_EQ(inst.control.ds.stride, c.stride64);
        EXPECT_EQ(inst.control.ds.size, c.size);
        EXPECT_EQ(inst.control.ds.relative, op >= 212);
        // The second word holds one register number per byte, lowest first: 0x04030201 gives the
        // sources 1, 2, 3 and the destination 4.
        EXPECT_EQ(inst.src[0].code, 1u);
        EXPECT_EQ(inst.src[1].code, 2u);
        EXPECT_EQ(inst.src[2].code, 3u);
        EXPECT_EQ(inst.dst[0].code, 4u);
    }
}

TEST(GcnDecode, VectorMemoryControl) {
    // buffer_load_dwordx3 v[0:2], off, s[4:7], s1
    const GcnInst x3 = Decode({0xE03C0000u, 0x01010000u});
    EXPECT_EQ(x3.opcode, Opcode::BUFFER_LOAD_DWORDX3);
    EXPECT_EQ(x3.control.mubuf.count, 3u);
    EXPECT_EQ(x3.control.mubuf.dwords, 3u);
    EXPECT_EQ(x3.control.mubuf.size, 0u);
    // The raw field counts in groups of four registers, so 1 means s[4:7]. The offset in src[3] is
    // a plain register number, where 1 means s1.
    EXPECT_EQ(x3.src[2].code, 1u);
    EXPECT_EQ(x3.src[3].field, OperandField::Sgpr);
    EXPECT_EQ(x3.src[3].code, 1u);
    // buffer_load_dword v0, v1, s[0:3], s4 offen offset:16
    const GcnInst offen = Decode({0xE0301010u, 0x04000001u});
    // The low 12 bits of 0xE0301010 hold the offset, 0x010 = 16, and bit 12 is offen.
    EXPECT_EQ(offen.control.mubuf.offset, 16u);
    EXPECT_EQ(offen.control.mubuf.offen, 1u);
    EXPECT_EQ(offen.control.mubuf.count, 1u);
    // buffer_load_ushort: 16-bit sub-dword access.
    const GcnInst ushort = Decode({0xE0280000u, 0x01010000u});
    EXPECT_EQ(ushort.opcode, Opcode::BUFFER_LOAD_USHORT);
    // size and dwords complement each other: a sub-dword access has its bytes in size and 0
    // dwords, a whole-dword access the reverse.
    EXPECT_EQ(ushort.control.mubuf.size, 2u);
    EXPECT_EQ(ushort.control.mubuf.dwords, 0u);

    // tbuffer_load_format_x v0, off, s[0:3], s4 format:[BUF_DATA_FORMAT_32,BUF_NUM_FORMAT_FLOAT]
    const GcnInst tbuf = Decode({0xEBA00000u, 0x04000000u});
    EXPECT_EQ(tbuf.opcode, Opcode::TBUFFER_LOAD_FORMAT_X);
    // In 0xEBA00000 the data format sits in bits 19-22, where bit 21 gives 4, and the number
    // format in bits 23-25, which are all set and give 7.
    EXPECT_EQ(tbuf.control.mtbuf.dfmt, 4u);
    EXPECT_EQ(tbuf.control.mtbuf.nfmt, 7u);
    EXPECT_EQ(tbuf.control.mtbuf.count, 1u);
    EXPECT_EQ(tbuf.inst_class, 53u);

    // image_sample_c_lz_o v0, v[1:3], s[4:11], s[12:15] dmask:0x1
    const GcnInst sample = Decode({0xF0FC0100u, 0x00610001u});
    EXPECT_EQ(sample.opcode, Opcode::IMAGE_SAMPLE_C_LZ_O);
    // The modifier is a sum of bits, one per name suffix: C is 64, LZ is 32 and O is 128, together
    // 224.
    EXPECT_EQ(sample.control.mimg.mod, 224u);
    EXPECT_EQ(sample.control.mimg.dmask, 1u);
    EXPECT_EQ((sample.control.raw >> 34) & 0xFFFFFFu, 0u);
    // Both descriptor fields count in groups of four: 1 is the image at s4 and 3 is the sampler at
    // s12.
    EXPECT_EQ(sample.src[2].code, 1u);
    EXPECT_EQ(sample.src[3].code, 3u);
    EXPECT_EQ(sample.src[1].field, OperandField::Undefined);
    // As with VOP3P, the count says 0 although the sample writes v0.
    EXPECT_EQ(sample.dst_count, 0u);

    // image_gather4_c: src[0] type is Any.
    const GcnInst gather = Decode({0xF1200100u, 0x00610001u});
    EXPECT_EQ(gather.opcode, Opcode::IMAGE_GATHER4_C);
    EXPECT_EQ(gather.src[0].type, ScalarType::Any);

    // exp pos0 v0, v1, v2, v3 done
    const GcnInst exp = Decode({0xF80008CFu, 0x03020100u});
    EXPECT_EQ(exp.opcode, Opcode::EXP);
    EXPECT_EQ(exp.control.exp.en, 0xFu);
    // Taken from bits 4-9 of 0xF80008CF: 0x8C & 0x3F = 12, the first position target. Bit 11 is
    // done.
    EXPECT_EQ(exp.control.exp.target, 12u);
    EXPECT_EQ(exp.control.exp.done, 1u);
    EXPECT_EQ(exp.src[3].code, 3u);

    // v_interp_p1_f32 v3, v7, attr2.y
    const GcnInst interp = Decode({0xC80C0907u});
    EXPECT_EQ(interp.opcode, Opcode::V_INTERP_P1_F32);
    // Bits 10-15 of the word hold the attribute and bits 8-9 the channel: 0x0907 splits into 2 and
    // 1, and its low byte is v7.
    EXPECT_EQ(interp.control.vintrp.attr, 2u);
    EXPECT_EQ(interp.control.vintrp.chan, 1u);
}

TEST(GcnDecode, MimgModifierTable) {
    const auto mod = [](Opcode op) {
        // The table is indexed by the op within MIMG, whose flat numbers start at 1996.
        return GcnDecodeContext::GetMimgModifier(static_cast<u32>(op) - 1996);
    };
    // C 64 + B 2 + CL 4 + O 128 = 198. The rows below fix the other bits: D is 8, CD is 16 and L
    // is 1, so L with O gives 129.
    EXPECT_EQ(mod(Opcode::IMAGE_SAMPLE_C_B_CL_O), 198u);
    EXPECT_EQ(mod(Opcode::IMAGE_GATHER4_C_LZ), 96u);
    EXPECT_EQ(mod(Opcode::IMAGE_SAMPLE_CD_CL), 20u);
    EXPECT_EQ(mod(Opcode::IMAGE_SAMPLE_D), 8u);
    EXPECT_EQ(mod(Opcode::IMAGE_SAMPLE_L_O), 129u);
    EXPECT_EQ(mod(Opcode::IMAGE_GATHER4), 0u);
    EXPECT_EQ(mod(Opcode::IMAGE_GET_LOD), 0u);
    EXPECT_EQ(mod(Opcode::IMAGE_SAMPLE), 0u);
    EXPECT_EQ(GcnDecodeContext::GetMimgModifier(0), 0u);
    EXPECT_EQ(GcnDecodeContext::GetMimgModifier(112), 0u);
}

TEST(GcnDecode, OperandStateDoesNotLeakBetweenCalls) {
    // Shared by both decodes on purpose: the first fills three sources, the second needs just one.
    GcnDecodeContext context;
    const std::vector<u32> code{0xD2960001u, 0x1C0E0505u /* v_fma_f32 */, 0x7E000200u};
    GcnCodeSlice slice{std::span<const u32>{code}};
    const GcnInst fma = context.DecodeInstruction(slice);
    EXPECT_EQ(fma.src[2].field, OperandField::Vgpr);
    const GcnInst mov = context.DecodeInstruction(slice);
    EXPECT_EQ(mov.opcode, Opcode::V_MOV_B32);
    // Starts at 1 because src[0] belongs to the move itself.
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(mov.src[i].field, OperandField::Undefined);
        // An unused code is all ones and not 0, since 0 would read as s0.
        EXPECT_EQ(mov.src[i].code, 0xFFFFFFFFu);
        EXPECT_EQ(mov.src[i].sdwa_sel, SdwaSelNone);
        EXPECT_EQ(mov.src[i].sdwa_dst_unused, SdwaDstUnusedNone);
        EXPECT_FALSE(mov.src[i].dpp.has_value());
    }
    EXPECT_EQ(mov.dst[1].field, OperandField::Undefined);
    // 0.0 stands for no output modifier, so the value must not be used as a factor without
    // checking it.
    EXPECT_EQ(mov.dst[0].multiplier, 0.0f);
}

// SDWA words hand-encoded from their bit table.
TEST(GcnDecode, SubDwordAddressing) {
    // v_add_f32 v1, sdwa, v2 with src0 = v5 byte 1 sign-extended, src1 word 1,
    // dst word 0 with unused mode 2, clamp and omod 1.
    const u32 sdwa = 5u | (4u << 8) | (2u << 11) | (1u << 13) | (1u << 14) | (1u << 16) |
                     (1u << 19) | (1u << 21) | (5u << 24) | (1u << 28);
    std::size_t consumed = 0;
    const GcnInst add = Decode({0x060204F9u, sdwa}, &consumed);
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(add.length, 8u);
    // Source code 249 in the first word merely announces the SDWA dword; field and code have to
    // come from that second dword.
    EXPECT_EQ(add.src[0].field, OperandField::Vgpr);
    EXPECT_EQ(add.src[0].code, 5u);
    EXPECT_EQ(add.src[0].sdwa_sel, 1u);
    // For an SDWA source abs_hi carries the sign-extension bit 19; the ordinary abs comes from bit
    // 21.
    EXPECT_TRUE(add.src[0].abs_hi);
    EXPECT_TRUE(add.src[0].abs);
    EXPECT_FALSE(add.src[0].neg);
    EXPECT_EQ(add.src[1].field, OperandField::Vgpr);
    EXPECT_EQ(add.src[1].code, 2u);
    // Selectors 0-3 are bytes and 4-5 are words, so 5 is the upper word and the 4 of the
    // destination the lower one.
    EXPECT_EQ(add.src[1].sdwa_sel, 5u);
    EXPECT_TRUE(add.src[1].neg);
    EXPECT_EQ(add.dst[0].sdwa_sel, 4u);
    EXPECT_EQ(add.dst[0].sdwa_dst_unused, 2u);
    EXPECT_TRUE(add.dst[0].clamp);
    // The omod value 1 multiplies by 2.
    EXPECT_EQ(add.dst[0].multiplier, 2.0f);

    // Scalar sources: bit 23 with code 5 is s5, with 130 the inline integer 2;
    // bit 31 makes src1's register number a scalar code.
    const GcnInst scalar = Decode({0x060204F9u, 5u | (1u << 23) | (1u << 31)});
    EXPECT_EQ(scalar.src[0].field, OperandField::Sgpr);
    EXPECT_EQ(scalar.src[0].code, 5u);
    EXPECT_EQ(scalar.src[1].field, OperandField::Sgpr);
    EXPECT_EQ(scalar.src[1].code, 2u);
    const GcnInst inline_int = Decode({0x060204F9u, 130u | (1u << 23)});
    // The code keeps its encoded value 130; the integer is code - 128 = 2.
    EXPECT_EQ(inline_int.src[0].field, OperandField::IntPositive);
    EXPECT_EQ(inline_int.src[0].code, 130u);

    // VOPC (v_cmp_lt_f32 sdwa, v2): bit 15 clear writes VCC, set writes s[bits 8-14].
    const GcnInst vcc = Decode({0x7C0204F9u, 3u});
    EXPECT_EQ(vcc.opcode, Opcode::V_CMP_LT_F32);
    EXPECT_EQ(vcc.dst[0].field, OperandField::VccLo);
    const GcnInst sgpr = Decode({0x7C0204F9u, 3u | (10u << 8) | (1u << 15)});
    EXPECT_EQ(sgpr.dst[0].field, OperandField::Sgpr);
    EXPECT_EQ(sgpr.dst[0].code, 10u);

    // Outside VOP1/VOP2/VOPC: consumed with a warning, the field stays Sdwa.
    const GcnInst sop2 = Decode({0x800302F9u, 0xABCDu, 0xBF810000u}, &consumed);
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(sop2.length, 8u);
    EXPECT_EQ(sop2.src[0].field, OperandField::Sdwa);
    EXPECT_EQ(sop2.src[0].code, 0xABCDu);
}

// DPP words hand-encoded from their bit table.
TEST(GcnDecode, DataParallelPrimitive) {
    // v_mov_b32 v1, dpp: src v7, quad_perm 0x1b, bound_ctrl, bank 0x3, row 0xc.
    const u32 word = 7u | (0x1Bu << 8) | (1u << 19) | (1u << 20) | (0x3u << 24) | (0xCu << 28);
    std::size_t consumed = 0;
    const GcnInst mov = Decode({0x7E0202FAu, word}, &consumed);
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(mov.length, 8u);
    EXPECT_EQ(mov.src[0].field, OperandField::Vgpr);
    EXPECT_EQ(mov.src[0].code, 7u);
    // Bit 20 negates the source; bit 19, just below it, is bound_ctrl.
    EXPECT_TRUE(mov.src[0].neg);
    ASSERT_TRUE(mov.src[0].dpp.has_value());
    EXPECT_EQ(mov.src[0].dpp->ctrl, DppCtrl::DppQuadPerm);
    // 0x1B holds four 2-bit lane numbers, lowest first: 3, 2, 1, 0, which reverses each group of
    // four lanes.
    EXPECT_EQ(mov.src[0].dpp->value, 27u);
    EXPECT_TRUE(mov.src[0].dpp->bound_ctrl);
    EXPECT_EQ(mov.src[0].dpp->bank_mask, 0x3u);
    EXPECT_EQ(mov.src[0].dpp->row_mask, 0xCu);

    struct Case {
        // The 9-bit dpp_ctrl value, placed at bit 8 of the DPP dword.
        u32 control;
        DppCtrl ctrl;
        u16 value;
    };
    // For shifts and rotates the low four bits are the distance: 0x11F is 0x110 + 15, a right
    // shift by 15. The mirror forms have no distance and give 0.
    const Case cases[] = {{0x105, DppCtrl::DppRowShiftLeft, 5},
                          {0x11F, DppCtrl::DppRowShiftRight, 15},
                          {0x121, DppCtrl::DppRowRotateRight, 1},
                          {0x140, DppCtrl::DppRowMirror, 0},
                          {0x141, DppCtrl::DppRowHalfMirror, 0}};
    for (const Case& c : cases) {
        const GcnInst inst = Decode({0x7E0202FAu, 7u | (c.control << 8)});
        ASSERT_TRUE(inst.src[0].dpp.has_value());
        EXPECT_EQ(inst.src[0].dpp->ctrl, c.ctrl) << c.control;
        EXPECT_EQ(inst.src[0].dpp->value, c.value) << c.control;
    }
    // 0x100, 0x110 and 0x120 would be a shift or rotate by 0 and are refused, as are the values
    // just outside the two mirror codes.
    for (const u32 bad : {0x100u, 0x110u, 0x120u, 0x130u, 0x13Fu, 0x142u, 0x1FFu}) {
        EXPECT_TRUE(FatalWith([&] { (void)Decode({0x7E0202FAu, 7u | (bad << 8)}); },
                              "Unreachable code!\nmalformed dpp_ctrl"))
            << bad;
    }
    EXPECT_DEATH((void)Decode({0x7E0202FAu, 7u | (0x130u << 8)}), "malformed dpp_ctrl");
}

TEST(GcnDecode, IllegalEncodingIsFatal) {
    for (const u32 word : {0xD4000000u, 0xDC000000u, 0xE4000000u, 0xEC000000u, 0xF4000000u,
                           0xFC000000u}) {
        EXPECT_EQ(GetInstructionEncoding(word), InstEncoding::ILLEGAL);
        // The extra zero word rules out the code ending too early as the cause of the failure.
        EXPECT_TRUE(FatalWith([&] { (void)Decode({word, 0u}); },
                              fmt::format("Assertion Failed!\nillegal encoding: {:#x}", word)));
    }
    EXPECT_DEATH((void)Decode({0xFC000000u, 0u}), "illegal encoding: 0xfc000000");
}

// An op beyond its format table reads as an incomplete row, never past the
// table (SOP2 op 45 has the flat value of SOPK's first row; VOP3 op 1023 lies
// past the 884-row VOP3 table).
TEST(GcnDecode, OpBeyondTableIsIncomplete) {
    // The lookup checks the op against the encoding's own table; a plain flat index would land in
    // the next encoding's rows.
    EXPECT_EQ(InstructionFormat(InstEncoding::SOP2, 45), InstFormat{});
    EXPECT_EQ(InstructionFormat(InstEncoding::VOP3, 1023), InstFormat{});
    const char* message = "Instruction format table incomplete";
    EXPECT_TRUE(FatalWith([] { (void)Decode({0x80000000u | (45u << 23)}); }, message));
    EXPECT_TRUE(FatalWith([] { (void)Decode({0xBF000000u | (127u << 16)}); }, message));
    EXPECT_TRUE(FatalWith([] { (void)DecodeVop3(Vop3(1023, 0, 256, 256, 256)); }, message));
    // Op 900 still fits the 10-bit op field but lies past the 884 rows.
    EXPECT_TRUE(FatalWith([] { (void)DecodeVop3(Vop3(900, 0, 256, 256, 256)); }, message));
}

// Code from outside: what stops DecodeInstruction is a message here, and the
// slice stays where it was; good code decodes exactly as DecodeInstruction does.
TEST(GcnDecode, TryDecodeAnswersBadCodeWithItsMessage) {
    struct Case {
        const char* what;
        std::vector<u32> words;
        // Compared as a prefix, so a row may leave out the variable end of a message.
        const char* message; // prefix; null: decoded
    };
    const Case cases[] = {
        {"no code", {}, "no instruction: the code has ended"},
        {"illegal encoding", {0xFC000000u, 0u}, "illegal encoding: 0xfc000000"},
        {"op past its format table", {0x80000000u | (45u << 23)}, "Instruction format table incomplete for opcode"},
        {"malformed DPP control", {0x7E0202FAu, 7u | (0x130u << 8)}, "malformed dpp_ctrl"},
        {"literal missing", {0x060204FFu}, "shader code ends inside an instruction (word 2 needed, 1 left)"},
        {"VOP3 second dword missing", {0xD2960001u}, "shader code ends inside an instruction (word 2 needed, 1 left)"},
        {"DPP dword missing", {0x7E0202FAu}, "shader code ends inside an instruction"},
        {"literal on the last word", {0x060204FFu, 1u}, nullptr},
        {"VOP3 followed by more code", {0xD2960001u, 0x00020501u, 0xBF810000u}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GcnCodeSlice code(c.words);
        // A new context per case, so that a refused instruction cannot influence the next one.
        GcnDecodeContext decoder;
        GcnInst inst;
        std::string error;
        const bool ok = decoder.TryDecodeInstruction(code, inst, error);
        if (c.message) {
            EXPECT_FALSE(ok);
            // substr shortens itself when the error is shorter than expected, so the comparison
            // then fails instead of reading too far.
            EXPECT_EQ(error.substr(0, std::string(c.message).size()), c.message) << error;
            // A refused instruction must not move the slice; the caller can still tell where the
            // bad word is.
            EXPECT_EQ(code.position(), c.words.data());
            continue;
        }
        ASSERT_TRUE(ok) << error;
        std::size_t consumed = 0;
        // Decode aborts on bad code, so it is called after the refused cases have left the loop
        // body.
        const GcnInst reference = Decode(c.words, &consumed);
        EXPECT_EQ(inst.opcode, reference.opcode);
        EXPECT_EQ(inst.length, reference.length);
        EXPECT_EQ(static_cast<std::size_t>(code.position() - c.words.data()), consumed);
    }
}

// A cut-off instruction is refused instead of read beyond the code.
TEST(GcnDecode, CodeEndingInsideAnInstructionIsFatal) {
    // The shared part of the message; the word counts that follow it differ from case to case.
    const char* message = "shader code ends inside an instruction";
    EXPECT_DEATH((void)Decode(std::span<const u32>{}), message);
    EXPECT_TRUE(FatalWith([] { (void)Decode({0x060204FFu}); }, message)); // literal missing
    EXPECT_TRUE(FatalWith([] { (void)Decode({0xD2960001u}); }, message)); // VOP3 second dword
    EXPECT_TRUE(FatalWith([] { (void)Decode({0x060204F9u}); }, message)); // SDWA dword missing
    EXPECT_TRUE(FatalWith([] { (void)Decode({0x7E0202FAu}); }, message)); // DPP dword missing
    EXPECT_TRUE(FatalWith([] { (void)Decode({0xBA80F801u}); }, message)); // S_SETREG_IMM32 literal
    // A literal that is present is read even at the very end.
    std::size_t consumed = 0;
    // The bounds check must allow the last word: two words are needed and two are there.
    EXPECT_EQ(Decode({0x060204FFu, 1u}, &consumed).length, 8u);
    EXPECT_EQ(consumed, 2u);
}

TEST(GcnDecode, EncodingHelpers) {
    // Bytes of the bare encoding, without a literal or an SDWA or DPP dword. An illegal encoding
    // has length 0.
    EXPECT_EQ(GcnDecodeContext::GetEncodingLength(InstEncoding::SMRD), 4u);
    EXPECT_EQ(GcnDecodeContext::GetEncodingLength(InstEncoding::VOP3P), 8u);
    EXPECT_EQ(GcnDecodeContext::GetEncodingLength(InstEncoding::ILLEGAL), 0u);
    EXPECT_EQ(GcnDecodeContext::GetOpMapOffset(InstEncoding::SOP2), 0u);
    EXPECT_EQ(GcnDecodeContext::GetOpMapOffset(InstEncoding::MIMG), 1996u);
    EXPECT_EQ(GcnDecodeContext::GetOpMapOffset(InstEncoding::ILLEGAL), 0u);
    EXPECT_EQ(GcnDecodeContext::MapEncodingOp(InstEncoding::VOP3, Opcode::V_CMP_LT_F32), 1u);
    // Inside VOP3 the short encodings keep their op plus a fixed start: compares at 0, VOP2 at 256
    // and VOP1 at 384. V_ADD_F32 is 256 + 3 and V_MOV_B32 is 384 + 1.
    EXPECT_EQ(GcnDecodeContext::MapEncodingOp(InstEncoding::VOP3, Opcode::V_ADD_F32), 259u);
    EXPECT_EQ(GcnDecodeContext::MapEncodingOp(InstEncoding::VOP3, Opcode::V_MOV_B32), 385u);
    EXPECT_EQ(GcnDecodeContext::MapEncodingOp(InstEncoding::VOP3, Opcode::V_MAD_F32), 321u);
    EXPECT_EQ(GcnDecodeContext::MapEncodingOp(InstEncoding::DS, Opcode::DS_READ_B32), 54u);
    EXPECT_TRUE(HasAdditionalLiteral(InstEncoding::SOPK, Opcode::S_SETREG_IMM32_B32));
    EXPECT_TRUE(HasAdditionalLiteral(InstEncoding::VOP2, Opcode::V_MADMK_F32));
    // The answer depends on the encoding as well as the opcode: the extra literal belongs to the
    // VOP2 form.
    EXPECT_FALSE(HasAdditionalLiteral(InstEncoding::VOP3, Opcode::V_MADMK_F32));
    EXPECT_TRUE(IsVop3BEncoding(Opcode::V_DIV_SCALE_F64));
    EXPECT_FALSE(IsVop3BEncoding(Opcode::V_ADD_F32));

    struct FieldCase {
        u32 code;
        OperandField field;
    };
    // Mostly the two ends of each range: 129-192 are the integers 1 to 64 and 193-208 are -1 to
    // -16, with zero as a field of its own. Codes without a named field, such as 104 and 209, come
    // back as their own number.
    const FieldCase fields[] = {
        {0, OperandField::Sgpr},        {103, OperandField::Sgpr},
        {104, static_cast<OperandField>(104)}, {106, OperandField::VccLo},
        {124, OperandField::M0},        {127, OperandField::ExecHi},
        {128, OperandField::IntZero},   {129, OperandField::IntPositive},
        {192, OperandField::IntPositive}, {193, OperandField::IntNegative},
        {208, OperandField::IntNegative}, {209, static_cast<OperandField>(209)},
        {240, OperandField::FloatHalf}, {247, OperandField::FloatNegFour},
        {249, OperandField::Sdwa},      {250, OperandField::Dpp},
        {253, OperandField::Scc},       {255, OperandField::Literal},
        {256, OperandField::Vgpr},      {511, OperandField::Vgpr},
    };
    for (const FieldCase& c : fields) {
        EXPECT_EQ(GcnDecodeContext::GetOperandField(c.code), c.field) << c.code;
    }
}

} // namespace
} // namespace Shader::Gcn::Test
