/*
 * Checks the opcode tables against facts stated separately from them. The row list is expanded a
 * second time with a macro that keeps just the number, which ties row order to table position. A
 * histogram of argument counts then guards the table as a whole, and hand-written rows guard
 * names, types and counts of single opcodes.
 */
#include <array>
#include <map>
#include <string_view>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/opcodes.h"

namespace {

using namespace Shader::IR;

// Every generated row carries its own number; it must equal its position.
constexpr std::array ROW_NUMBERS{
#define OPCODE(number, ...) number,
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
};

TEST(OpcodeTable, HoldsRowsZeroTo414InOrder) {
    ASSERT_EQ(ROW_NUMBERS.size(), 415u);
    ASSERT_EQ(Detail::META_TABLE.size(), 415u);
    for (size_t i = 0; i < ROW_NUMBERS.size(); ++i) {
        // Tables are indexed by opcode value, so a row out of place would give an opcode the
        // metadata of another.
        EXPECT_EQ(ROW_NUMBERS[i], static_cast<int>(i));
    }
}

TEST(OpcodeTable, ArgumentCountHistogramMatchesTheList) {
    // Counted from the opcode list independently of the generator.
    const std::map<int, int> expected{{0, 28}, {1, 130}, {2, 152}, {3, 82},
                                      {4, 13}, {5, 6},   {6, 4}};
    std::map<int, int> actual;
    for (size_t op = 0; op < Detail::NUM_OPCODES; ++op) {
        ++actual[Detail::NUM_ARGS[op]];
        // The seventh slot is never used; used slots come first.
        EXPECT_EQ(Detail::META_TABLE[op].arg_types[6], Type::Void);
        // For an opcode with two arguments this checks the slots from index 2 on, so that Void
        // marks the end of the list and never a gap in it.
        for (size_t arg = Detail::NUM_ARGS[op]; arg < Detail::MAX_ARG_TYPES; ++arg) {
            EXPECT_EQ(Detail::META_TABLE[op].arg_types[arg], Type::Void) << NameOf(Opcode(op));
        }
    }
    EXPECT_EQ(actual, expected);
}

TEST(OpcodeTable, SpotChecks) {
    struct Row {
        Opcode op;
        std::string_view name;
        Type result;
        size_t num_args;
    };
    const std::array rows{
        Row{Opcode::Phi, "Phi", Type::Opaque, 0},
        Row{Opcode::Void, "Void", Type::Void, 0},
        Row{Opcode::Prologue, "Prologue", Type::Void, 0},
        Row{Opcode::DebugPrint, "DebugPrint", Type::Void, 5},
        Row{Opcode::GetVirtualRegister, "GetVirtualRegister", Type::Opaque, 1},
        Row{Opcode::ReadTcsGenericOuputAttribute, "ReadTcsGenericOuputAttribute", Type::F32, 3},
        Row{Opcode::BufferAtomicInc32, "BufferAtomicInc32", Type::U32, 2},
        Row{Opcode::ImageAtomicInc32, "ImageAtomicInc32", Type::U32, 3},
        Row{Opcode::SharedAtomicInc64, "SharedAtomicInc64", Type::U64, 1},
        Row{Opcode::FPFrexpExp64, "FPFrexpExp64", Type::U32, 1},
        Row{Opcode::IAddCarry32, "IAddCarry32", Type::U32x2, 2},
        Row{Opcode::ImageSampleRaw, "ImageSampleRaw", Type::F32x4, 6},
        Row{Opcode::ImageGradient, "ImageGradient", Type::F32x4, 6},
        Row{Opcode::CompositeShuffleU32x4, "CompositeShuffleU32x4", Type::U32x4, 6},
        Row{Opcode::Memtime, "Memtime", Type::U64, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(NameOf(row.op), row.name);
        EXPECT_EQ(TypeOf(row.op), row.result) << row.name;
        EXPECT_EQ(NumArgsOf(row.op), row.num_args) << row.name;
    }
    // Memtime is the last of the 415 rows. The fixed numbers in the middle reveal rows that were
    // inserted or removed before them.
    EXPECT_EQ(static_cast<u32>(Opcode::Memtime), 414u);
    EXPECT_EQ(static_cast<u32>(Opcode::GetPcLo), 63u);
    EXPECT_EQ(static_cast<u32>(Opcode::IAdd32), 274u);
    EXPECT_EQ(ArgTypeOf(Opcode::DebugPrint, 0), Type::StringLiteral);
    EXPECT_EQ(ArgTypeOf(Opcode::ImageSampleImplicitLod, 1), Type::F32x4);
    EXPECT_EQ(ArgTypeOf(Opcode::PackUint2x16, 0), Type::F32x2);
    // The shift amount stays 32 bits wide although the shifted value has 64.
    EXPECT_EQ(ArgTypeOf(Opcode::ShiftLeftLogical64, 1), Type::U32);
    EXPECT_EQ(fmt::format("{}", Opcode::FPLdexp), "FPLdexp");
}

} // namespace
