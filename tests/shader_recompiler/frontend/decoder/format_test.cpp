/*
 * Pins the contents of the per-encoding instruction format tables and the opcode name table that
 * the decoder consults. Two numberings meet here: a flat opcode value, unique across encodings,
 * and a row index inside one encoding's table. MapEncodingOp turns the first into the second, and
 * the local FlatOfRow goes the other way so that table walks can name what they find. The tests go
 * from whole-table sizes and counts, through selected rows compared field by field, to rows that
 * must stay incomplete, VOP3 copies of shorter encodings, instruction classes and categories. The
 * expected numbers are literals, so a deliberate table change has to be matched here.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/decoder/decode.h"
#include "shader_recompiler/frontend/decoder/format.h"
#include "shader_recompiler/frontend/decoder/opcodes.h"

namespace Shader::Gcn {
namespace {

using C = InstCategory;
using T = ScalarType;

// Expected shape of one encoding's table: `base` is the flat opcode of row 0, `rows` the table
// length with gaps counted, and `complete` how many rows satisfy IsComplete(). SOPC, for instance,
// has 17 rows and 16 complete ones, the odd one out being S_SETVSKIP.
struct TableShape {
    InstEncoding encoding;
    u32 base;
    u32 rows;
    u32 complete;
};

// Bases mostly run on from each other: SOP2 starts at 0 with 45 rows, so SOPK starts at 45, and
// its 22 rows put SOP1 at 67. VOP3 breaks the pattern, since 559 + 884 is 1443 while VINTRP starts
// at 1583, so a base cannot be computed by summing the row counts before it.
constexpr TableShape kTables[] = {
    {InstEncoding::SOP2, 0, 45, 42},      {InstEncoding::SOPK, 45, 22, 19},
    {InstEncoding::SOP1, 67, 54, 48},     {InstEncoding::SOPC, 121, 17, 16},
    {InstEncoding::SOPP, 138, 27, 25},    {InstEncoding::VOPC, 165, 248, 215},
    {InstEncoding::VOP2, 413, 60, 55},    {InstEncoding::VOP1, 473, 86, 65},
    {InstEncoding::VOP3, 559, 884, 401},  {InstEncoding::VINTRP, 1583, 3, 3},
    {InstEncoding::SMRD, 1586, 32, 11},   {InstEncoding::DS, 1618, 256, 128},
    {InstEncoding::MUBUF, 1874, 114, 54}, {InstEncoding::MTBUF, 1988, 8, 8},
    {InstEncoding::MIMG, 1996, 112, 85},  {InstEncoding::EXP, 2108, 1, 1},
    {InstEncoding::VOP3P, 2109, 35, 22},
};

// Flat opcode of row `index` of an encoding's table.
u32 FlatOfRow(InstEncoding encoding, u32 index) {
    // VOP3 can encode the VOPC, VOP2 and VOP1 operations as well as its own. Those shared
    // operations keep the flat opcode of their short encoding, so three index windows must map
    // back into the other tables' ranges instead of adding the VOP3 base.
    if (encoding == InstEncoding::VOP3) {
        // The 248 VOPC rows sit at the start of the VOP3 table, so row 0 is flat 165 and row 247
        // is flat 412.
        if (index <= 247) return 165 + index;
        // VOP2 window of 60 rows: its base 413 less the window start 256 gives the 157, so row 256
        // is flat 413 and row 315 is flat 472.
        if (index >= 256 && index <= 315) return index + 157;
        // VOP1 window of 86 rows: 473 - 384 = 89, so row 384 is flat 473 and row 469 is flat 558.
        if (index >= 384 && index <= 469) return index + 89;
        // Everything outside the windows, including the holes between them, uses the VOP3 base:
        // row 248 becomes 807 and the last row, 883, becomes 1442.
        return 559 + index;
    }
    return GcnDecodeContext::GetOpMapOffset(encoding) + index;
}

TEST(GcnFormat, TableSizesAndCompleteRows) {
    for (const TableShape& shape : kTables) {
        const auto table = InstructionFormatTable(shape.encoding);
        // The checks below are the same for each encoding, so the trace adds the encoding's number
        // to a failure message to tell them apart.
        SCOPED_TRACE(static_cast<u32>(shape.encoding));
        EXPECT_EQ(GcnDecodeContext::GetOpMapOffset(shape.encoding), shape.base);
        EXPECT_EQ(table.size(), shape.rows);
        u32 complete = 0;
        for (u32 i = 0; i < table.size(); ++i) {
            const InstFormat& row = table[i];
            // Skipped rows are of two kinds: numbers with no opcode name, such as SOP2 row 12, and
            // named opcodes without a usable row, such as S_CBRANCH_G_FORK. Both count towards
            // `rows` but not `complete`, which is why SOP2 has 45 against 42.
            if (!row.IsComplete()) {
                continue;
            }
            ++complete;
            EXPECT_EQ(row.dst_count, 1u) << "row " << i;
            // Every complete row belongs to a named opcode.
            EXPECT_FALSE(GetOpcodeName(static_cast<Opcode>(FlatOfRow(shape.encoding, i))).empty())
                << "row " << i;
        }
        EXPECT_EQ(complete, shape.complete);
        // `rows` is the first index past the end. The lookup must answer with a default row there
        // and not run on into the next encoding: index 45 of SOP2 would otherwise correspond to
        // flat opcode 45, which is SOPK's first.
        EXPECT_EQ(InstructionFormat(shape.encoding, shape.rows), InstFormat{});
    }
}

TEST(GcnFormat, OpcodeNames) {
    u32 named = 0;
    // Runs 16 values beyond OpcodeLimit so that out-of-range opcodes are looked up too. They have
    // to give an empty name, or the total would exceed the expected count.
    for (u32 v = 0; v < OpcodeLimit + 16; ++v) {
        if (!GetOpcodeName(static_cast<Opcode>(v)).empty()) {
            ++named;
        }
    }
    EXPECT_EQ(named, 910u);
    // The constant must agree with the number of names found by walking the table, so adding or
    // removing a name changes both expectations.
    EXPECT_EQ(NumOpcodeNames, 910u);
    EXPECT_EQ(GetOpcodeName(Opcode::S_ADD_U32), "S_ADD_U32");
    EXPECT_EQ(GetOpcodeName(Opcode::V_PK_MAD_I16), "V_PK_MAD_I16");
    // Equals the VOP3P base in kTables, which makes this opcode row 0 of that table.
    EXPECT_EQ(static_cast<u32>(Opcode::V_PK_MAD_I16), 2109u);
    EXPECT_EQ(GetOpcodeName(static_cast<Opcode>(12)), ""); // a SOP2 gap
    // Exercises the fmt formatter for Opcode, which has to print the name and not the underlying
    // number.
    EXPECT_EQ(fmt::format("{} {}", Opcode::S_ENDPGM, Opcode::V_ADD3_U32), "S_ENDPGM V_ADD3_U32");
}

// An opcode together with the encoding to look it up in, because one opcode can have a different
// row in each encoding that carries it.
struct TellingRow {
    Opcode opcode;
    InstEncoding encoding;
    InstFormat row;
};

TEST(GcnFormat, TellingRows) {
    // Row initialisers are positional: instruction class, category, source count, destination
    // count, source type, destination type. V_MAD_I64_I32 shows the two types apart, reading three
    // Sint32 sources and producing a Sint64. The destination count is 1 even for S_ENDPGM, in line
    // with the check on complete rows above.
    const TellingRow rows[] = {
        {Opcode::S_ADD_U32, InstEncoding::SOP2, {1, C::ScalarALU, 2, 1, T::Uint32, T::Uint32}},
        {Opcode::S_CSELECT_B64, InstEncoding::SOP2, {6, C::ScalarALU, 2, 1, T::Uint64, T::Uint64}},
        {Opcode::S_SETPC_B64, InstEncoding::SOP1, {43, C::FlowControl, 1, 1, T::Uint64, T::Uint64}},
        {Opcode::S_GETPC_B64, InstEncoding::SOP1, {43, C::FlowControl, 0, 1, T::Uint64, T::Uint64}},
        {Opcode::S_ENDPGM, InstEncoding::SOPP, {43, C::FlowControl, 0, 1, T::Any, T::Any}},
        {Opcode::S_WAITCNT, InstEncoding::SOPP, {44, C::FlowControl, 0, 1, T::Any, T::Any}},
        {Opcode::S_LOAD_DWORDX4, InstEncoding::SMRD,
         {50, C::ScalarMemory, 1, 1, T::Uint32, T::Uint32}},
        {Opcode::S_BUFFER_LOAD_DWORD, InstEncoding::SMRD,
         {50, C::ScalarMemory, 1, 1, T::Float32, T::Float32}},
        {Opcode::S_MEMTIME, InstEncoding::SMRD, {51, C::ScalarMemory, 0, 1, T::Any, T::Uint64}},
        {Opcode::V_CMP_GT_F32, InstEncoding::VOPC, {27, C::VectorALU, 2, 1, T::Float32, T::Float32}},
        {Opcode::V_MAD_I64_I32, InstEncoding::VOP3, {35, C::VectorALU, 3, 1, T::Sint32, T::Sint64}},
        {Opcode::V_INTERP_P1_F32, InstEncoding::VINTRP,
         {77, C::VectorInterpolation, 1, 1, T::Float32, T::Float32}},
        {Opcode::BUFFER_LOAD_FORMAT_XYZW, InstEncoding::MUBUF,
         {53, C::VectorMemory, 4, 1, T::Uint32, T::Float32}},
        {Opcode::BUFFER_ATOMIC_ADD_X2, InstEncoding::MUBUF,
         {54, C::VectorMemory, 4, 1, T::Uint64, T::Uint32}},
        {Opcode::IMAGE_SAMPLE, InstEncoding::MIMG, {56, C::VectorMemory, 4, 1, T::Float32, T::Float32}},
        {Opcode::DS_READ_B32, InstEncoding::DS, {59, C::DataShare, 3, 1, T::Uint32, T::Uint32}},
        {Opcode::EXP, InstEncoding::EXP, {78, C::Export, 4, 1, T::Float32, T::Any}},
    };
    for (const TellingRow& r : rows) {
        SCOPED_TRACE(GetOpcodeName(r.opcode));
        // The format tables are indexed by row, not by flat opcode, so the opcode is converted
        // first. For S_CSELECT_B64 the row and the flat value coincide because SOP2 starts at 0;
        // for other encodings they differ.
        const u32 index = GcnDecodeContext::MapEncodingOp(r.encoding, r.opcode);
        EXPECT_EQ(InstructionFormat(r.encoding, index), r.row);
    }
}

// Named opcodes whose rows are incomplete, so that decoding them is refused.
TEST(GcnFormat, IncompleteRowsOfNamedOpcodes) {
    struct Row {
        Opcode opcode;
        InstEncoding encoding;
    };
    // Completeness belongs to the pair of opcode and encoding, not to the opcode alone.
    // V_CMP_LT_U16 is listed under both VOPC and VOP3, whereas V_TRUNC_F64 is listed only under
    // VOP3 because its VOP1 row is complete.
    const Row rows[] = {
        {Opcode::S_CBRANCH_G_FORK, InstEncoding::SOP2},
        {Opcode::S_CBRANCH_I_FORK, InstEncoding::SOPK},
        {Opcode::S_GETREG_REGRD_B32, InstEncoding::SOPK},
        {Opcode::S_CBRANCH_JOIN, InstEncoding::SOP1},
        {Opcode::S_MOV_REGRD_B32, InstEncoding::SOP1},
        {Opcode::S_SETVSKIP, InstEncoding::SOPC},
        {Opcode::S_SETKILL, InstEncoding::SOPP},
        {Opcode::V_CMP_LT_U16, InstEncoding::VOPC},
        {Opcode::V_CMP_LT_U16, InstEncoding::VOP3},
        {Opcode::V_SUBREV_F16, InstEncoding::VOP2},
        {Opcode::V_LDEXP_F16, InstEncoding::VOP2},
        {Opcode::V_CLREXCP, InstEncoding::VOP1},
        {Opcode::V_LOG_LEGACY_F32, InstEncoding::VOP1},
        {Opcode::V_EXP_LEGACY_F32, InstEncoding::VOP1},
        {Opcode::V_CLREXCP, InstEncoding::VOP3},
        {Opcode::V_LOG_LEGACY_F32, InstEncoding::VOP3},
        {Opcode::V_EXP_LEGACY_F32, InstEncoding::VOP3},
        {Opcode::V_CMP_EQ_U16, InstEncoding::VOP3},
        {Opcode::V_CMP_LE_U16, InstEncoding::VOP3},
        {Opcode::V_CMP_GT_U16, InstEncoding::VOP3},
        {Opcode::V_CMP_NE_U16, InstEncoding::VOP3},
        {Opcode::V_CMP_GE_U16, InstEncoding::VOP3},
        {Opcode::V_NOP, InstEncoding::VOP3},
        {Opcode::V_CVT_F32_UBYTE0, InstEncoding::VOP3},
        {Opcode::V_CVT_F32_UBYTE3, InstEncoding::VOP3},
        {Opcode::V_TRUNC_F64, InstEncoding::VOP3},
        {Opcode::V_CEIL_F64, InstEncoding::VOP3},
        {Opcode::V_RNDNE_F64, InstEncoding::VOP3},
        {Opcode::V_FLOOR_F64, InstEncoding::VOP3},
        {Opcode::S_DCACHE_INV, InstEncoding::SMRD},
        {Opcode::DS_NOP, InstEncoding::DS},
        {Opcode::DS_GWS_SEMA_RELEASE_ALL, InstEncoding::DS},
        {Opcode::DS_GWS_INIT, InstEncoding::DS},
        {Opcode::DS_GWS_SEMA_V, InstEncoding::DS},
        {Opcode::DS_GWS_SEMA_BR, InstEncoding::DS},
        {Opcode::DS_GWS_SEMA_P, InstEncoding::DS},
        {Opcode::DS_GWS_BARRIER, InstEncoding::DS},
        {Opcode::DS_WRITE_B96, InstEncoding::DS},
        {Opcode::DS_WRITE_B128, InstEncoding::DS},
        {Opcode::DS_CONDXCHG32_RTN_B128, InstEncoding::DS},
        {Opcode::DS_READ_B96, InstEncoding::DS},
        {Opcode::DS_READ_B128, InstEncoding::DS},
        {Opcode::BUFFER_WBINVL1_SC, InstEncoding::MUBUF},
        {Opcode::BUFFER_WBINVL1, InstEncoding::MUBUF},
        {Opcode::IMAGE_SAMPLE_CD_CL, InstEncoding::MIMG},
        {Opcode::IMAGE_SAMPLE_C_CD, InstEncoding::MIMG},
        {Opcode::IMAGE_SAMPLE_C_CD_CL, InstEncoding::MIMG},
        {Opcode::IMAGE_SAMPLE_CD_O, InstEncoding::MIMG},
        {Opcode::IMAGE_SAMPLE_CD_CL_O, InstEncoding::MIMG},
        {Opcode::IMAGE_SAMPLE_C_CD_O, InstEncoding::MIMG},
        {Opcode::IMAGE_SAMPLE_C_CD_CL_O, InstEncoding::MIMG},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(GetOpcodeName(r.opcode));
        EXPECT_FALSE(
            InstructionFormat(r.encoding, GcnDecodeContext::MapEncodingOp(r.encoding, r.opcode))
                .IsComplete());
    }
    const auto row = [](InstEncoding e, Opcode op) {
        return InstructionFormat(e, GcnDecodeContext::MapEncodingOp(e, op));
    };
    // Counterparts of entries in the list above that must stay usable: the plain IMAGE_SAMPLE_CD
    // beside its incomplete variants, and the short encodings of three opcodes whose VOP3 rows are
    // incomplete. They catch a change that blanks too much.
    EXPECT_TRUE(row(InstEncoding::MIMG, Opcode::IMAGE_SAMPLE_CD).IsComplete());
    EXPECT_TRUE(row(InstEncoding::VOP1, Opcode::V_TRUNC_F64).IsComplete());
    EXPECT_TRUE(row(InstEncoding::VOP1, Opcode::V_NOP).IsComplete());
    EXPECT_TRUE(row(InstEncoding::VOPC, Opcode::V_CMP_EQ_U16).IsComplete());
}

// Compares the VOP3 row of an operation with the row of its short encoding. The copy is not
// mechanical: some rows are identical, while others differ in source count, completeness or class,
// so one table cannot simply be generated from the other.
TEST(GcnFormat, PromotedVop3Rows) {
    const auto row = [](InstEncoding e, Opcode op) {
        return InstructionFormat(e, GcnDecodeContext::MapEncodingOp(e, op));
    };
    EXPECT_EQ(row(InstEncoding::VOP3, Opcode::V_ADD_F32), row(InstEncoding::VOP2, Opcode::V_ADD_F32));
    EXPECT_EQ(row(InstEncoding::VOP3, Opcode::V_CMP_GT_F32),
              row(InstEncoding::VOPC, Opcode::V_CMP_GT_F32));
    EXPECT_EQ(row(InstEncoding::VOP3, Opcode::V_MOV_B32), row(InstEncoding::VOP1, Opcode::V_MOV_B32));
    // These nine have one source more in VOP3 than in VOP2, so the VOP2 row cannot be reused for
    // them.
    for (const Opcode op : {Opcode::V_CNDMASK_B32, Opcode::V_MADMK_F32, Opcode::V_MADAK_F32,
                            Opcode::V_ADD_I32, Opcode::V_SUB_I32, Opcode::V_SUBREV_I32,
                            Opcode::V_ADDC_U32, Opcode::V_SUBB_U32, Opcode::V_SUBBREV_U32}) {
        SCOPED_TRACE(GetOpcodeName(op));
        EXPECT_EQ(row(InstEncoding::VOP2, op).src_count, 2u);
        EXPECT_EQ(row(InstEncoding::VOP3, op).src_count, 3u);
    }
    // The reverse of the usual case: the VOP2 rows of these two are expected to be incomplete in
    // the test above, yet their VOP3 rows are complete.
    for (const Opcode op : {Opcode::V_SUBREV_F16, Opcode::V_LDEXP_F16}) {
        const InstFormat vop3 = row(InstEncoding::VOP3, op);
        EXPECT_TRUE(vop3.IsComplete());
        EXPECT_EQ(vop3.inst_class, 20u);
        EXPECT_EQ(vop3.src_type, T::Float16);
    }
    // The conversions change instruction class with the encoding, 39 in VOP1 and 25 in VOP3, so
    // code that tests the class must allow for both.
    for (const Opcode op : {Opcode::V_CVT_F32_I32, Opcode::V_CVT_F32_U32, Opcode::V_CVT_U32_F32,
                            Opcode::V_CVT_I32_F32}) {
        EXPECT_EQ(row(InstEncoding::VOP1, op).inst_class, 39u);
        EXPECT_EQ(row(InstEncoding::VOP3, op).inst_class, 25u);
    }
}

// Classes the fetch-shader parser relies on.
TEST(GcnFormat, LoadClasses) {
    // Gathers flat opcodes from all the tables, so a row given one of these classes by mistake in
    // an unrelated encoding shows up as an extra element. Being sets, they hold a flat opcode once
    // even if both VOP3 and a short encoding list it.
    std::set<u32> class50;
    std::set<u32> class53;
    for (const TableShape& shape : kTables) {
        const auto table = InstructionFormatTable(shape.encoding);
        for (u32 i = 0; i < table.size(); ++i) {
            const u32 flat = FlatOfRow(shape.encoding, i);
            if (table[i].inst_class == 50) class50.insert(flat);
            if (table[i].inst_class == 53) class53.insert(flat);
        }
    }
    std::set<u32> want50;
    // Walks the numeric range with both ends included, so the expectation depends on the
    // enumerators between the two names being consecutive and belonging to the same family. An
    // opcode inserted into the range would be expected to have class 50 too.
    for (u32 op = static_cast<u32>(Opcode::S_LOAD_DWORD);
         op <= static_cast<u32>(Opcode::S_LOAD_DWORDX16); ++op) want50.insert(op);
    for (u32 op = static_cast<u32>(Opcode::S_BUFFER_LOAD_DWORD);
         op <= static_cast<u32>(Opcode::S_BUFFER_LOAD_DWORDX16); ++op) want50.insert(op);
    EXPECT_EQ(class50, want50);
    std::set<u32> want53;
    for (u32 op = static_cast<u32>(Opcode::BUFFER_LOAD_FORMAT_X);
         op <= static_cast<u32>(Opcode::BUFFER_STORE_FORMAT_XYZW); ++op) want53.insert(op);
    for (u32 op = static_cast<u32>(Opcode::TBUFFER_LOAD_FORMAT_X);
         op <= static_cast<u32>(Opcode::TBUFFER_STORE_FORMAT_XYZW); ++op) want53.insert(op);
    // Set equality works both ways: a missing opcode fails as well as an unexpected one. Class 53
    // covers stores as well as loads, and the typed TBUFFER forms along with the untyped ones.
    EXPECT_EQ(class53, want53);
}

TEST(GcnFormat, CategoryExceptions) {
    const auto row = [](InstEncoding e, Opcode op) {
        return InstructionFormat(e, GcnDecodeContext::MapEncodingOp(e, op));
    };
    // Register access opcodes that sit among the SOPK rows but are categorised as flow control, so
    // the category cannot be derived from the encoding.
    for (const Opcode op : {Opcode::S_GETREG_B32, Opcode::S_SETREG_B32, Opcode::S_SETREG_IMM32_B32}) {
        EXPECT_EQ(row(InstEncoding::SOPK, op).category, C::FlowControl) << GetOpcodeName(op);
    }
    EXPECT_EQ(row(InstEncoding::SOP1, Opcode::S_SWAPPC_B64).category, C::FlowControl);
    EXPECT_EQ(row(InstEncoding::SOPP, Opcode::S_TTRACEDATA).category, C::DebugProfile);
    // Each element spells out std::pair because the loop deduces its list type from the elements,
    // which nested braces alone would not allow.
    for (const auto& [e, op] : {std::pair{InstEncoding::SOP1, Opcode::S_RFE_B64},
                                std::pair{InstEncoding::SOP1, Opcode::S_MOV_FED_B32},
                                std::pair{InstEncoding::VOP1, Opcode::V_MOV_FED_B32},
                                std::pair{InstEncoding::VOP3, Opcode::V_MOV_FED_B32},
                                std::pair{InstEncoding::VOP3, Opcode::V_QSAD_U8},
                                std::pair{InstEncoding::SOPP, Opcode::S_SETHALT},
                                std::pair{InstEncoding::SOPP, Opcode::S_CBRANCH_CDBGUSER}}) {
        const InstFormat r = row(e, op);
        // An Undefined category does not make a row incomplete, so IsComplete() cannot stand in
        // for a check that the category is known.
        EXPECT_TRUE(r.IsComplete()) << GetOpcodeName(op);
        EXPECT_EQ(r.category, C::Undefined) << GetOpcodeName(op);
    }
}

TEST(GcnFormat, UnknownEncodingIsFatal) {
    // A bad encoding is treated differently from a bad index: an index past the end yields a
    // default row, but an unknown encoding ends the process. EXPECT_DEATH runs the call in a child
    // process and matches the text against its error output, so the test run itself carries on.
    EXPECT_DEATH(InstructionFormat(InstEncoding::ILLEGAL, 0), "Unreachable code!");
}

} // namespace
} // namespace Shader::Gcn
