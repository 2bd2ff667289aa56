/*
 * Pins down the small value types of the IR: type masks and their names, tagged values with their
 * equality and hash, typed wrappers that check a mask on construction, and register and attribute
 * arithmetic. Much of it is checked in pairs, with an ordinary test for accepted input and a death
 * test for the message printed on refusal. Several expectations fix raw enum numbers, so
 * renumbering a type or an attribute breaks them even if the names stay the same.
 */
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/condition.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/type.h"
#include "shader_recompiler/ir/value.h"
#include "tests/shader_recompiler/ir/ir_test_util.h"

namespace {

using namespace Shader::IR;

TEST(IrType, Names) {
    EXPECT_EQ(NameOf(Type::Void), "Void");
    // 4097 is 4096 + 1, two bits of the mask; names are joined from the lowest bit up, so Opaque
    // comes before F32.
    EXPECT_EQ(NameOf(static_cast<Type>(4097)), "Opaque|F32");
    // 67108864 is 1 << 26, the highest bit that has a name.
    EXPECT_EQ(NameOf(static_cast<Type>(67108864)), "StringLiteral");
    EXPECT_EQ(NameOf(Type::U32 | Type::U64), "U32|U64");
    // Bits above 26 are ignored.
    EXPECT_EQ(NameOf(static_cast<Type>((1u << 27) | 512u)), "U32");
    EXPECT_EQ(fmt::format("{}", Type::F64x3), "F64x3");
}

TEST(IrType, Compatibility) {
    EXPECT_TRUE(AreTypesCompatible(Type::U32, Type::Opaque));
    EXPECT_TRUE(AreTypesCompatible(Type::Opaque, Type::F64));
    EXPECT_TRUE(AreTypesCompatible(Type::F32, Type::F32));
    // Opaque matches on either side, but sharing a bit with a wider mask is not enough here. The
    // typed values further down are what accept a member of a mask.
    EXPECT_FALSE(AreTypesCompatible(Type::U32, Type::U32 | Type::U64));
    EXPECT_FALSE(AreTypesCompatible(Type::Void, Type::U32));
}

TEST(IrValue, EqualityByKind) {
    EXPECT_EQ(Value{}, Value{});
    EXPECT_EQ(Value{u32{7}}, Value{u32{7}});
    EXPECT_NE(Value{u32{7}}, Value{u32{8}});
    // Same number, different tag.
    EXPECT_NE(Value{u32{7}}, Value{u64{7}});
    EXPECT_NE(Value{ScalarReg{3}}, Value{VectorReg{3}});
    // Floats compare by their bits.
    EXPECT_NE(Value{0.0f}, Value{-0.0f});
    EXPECT_EQ(Value{1.5}, Value{1.5});
    EXPECT_EQ(Value{true}, Value{true});
    EXPECT_NE(Value{true}, Value{false});
    EXPECT_EQ(Value{u16{0xFFFF}}, Value{u16{0xFFFF}});
    EXPECT_EQ(Value{Attribute::Param3}, Value{Attribute::Param3});
    // Texts compare by their bytes, not their addresses.
    const std::string a = "format {}";
    const std::string b = "format {}";
    // Confirms that the two texts lie at different addresses; otherwise the next check would also
    // pass on a pointer comparison.
    EXPECT_NE(a.c_str(), b.c_str());
    EXPECT_EQ(Value{a.c_str()}, Value{b.c_str()});
    EXPECT_NE(Value{a.c_str()}, Value{"format"});
}

TEST(IrValue, HashFollowsTheMixingRule) {
    // Restates the hash step so that the expected numbers do not come from the code under test.
    // The type tag is mixed in first, then the payload with that result as seed.
    const auto combine = [](u64 seed, u64 v) {
        return v ^ ((v << 12) + (v >> 4) + 0x9e3779b9 + seed);
    };
    // Void has tag 0 and no payload, so the hash is one step: 0 ^ (0 + 0 + 0x9e3779b9 + 0) =
    // 0x9e3779b9.
    const u64 h_void = combine(0, 0);
    EXPECT_EQ(Value{}.Hash(), h_void);
    // 512 is the tag of U32; 128 and 4096 below are those of U8 and F32.
    const u64 h_u32 = combine(0, 512);
    EXPECT_EQ(Value{u32{5}}.Hash(), combine(h_u32, 5));
    // Payloads are zero-extended from their width.
    EXPECT_EQ(Value{u8{0xFF}}.Hash(), combine(combine(0, 128), 0xFF));
    EXPECT_EQ(Value{f32{1.0f}}.Hash(), combine(combine(0, 4096), 0x3f800000));

    Inst inst{Opcode::LaneId, 0};
    // An instruction hashes to its plain address, without mixing, so the hash differs from one run
    // to the next.
    EXPECT_EQ(Value{&inst}.Hash(), reinterpret_cast<u64>(&inst));

    // The two u32 ones collapse into one entry, while u64 1 and 1.0f differ by tag: three remain.
    std::unordered_set<Value> set{Value{u32{1}}, Value{u32{1}}, Value{u64{1}}, Value{1.0f}};
    EXPECT_EQ(set.size(), 3u);
}

TEST(IrValueDeathTest, KindsWithoutHashOrEquality) {
    EXPECT_DEATH((void)Value{Patch::Component0}.Hash(), "Invalid type Patch");
    EXPECT_DEATH((void)(Value{VirtualReg{1, Type::U32}} == Value{VirtualReg{1, Type::U32}}),
                 "Invalid type VirtualReg");
}

TEST(IrValue, TypeOfInstructionValues) {
    Inst add{Opcode::IAdd64, 0};
    EXPECT_EQ(Value{&add}.Type(), Type::U64);
    EXPECT_TRUE(Value{&add}.IsInst());
    EXPECT_FALSE(Value{&add}.IsImmediate());
    EXPECT_FALSE(Value{&add}.IsPhi());
    EXPECT_TRUE(Value{ScalarReg{1}}.IsImmediate());

    // The Phi opcode fixes no result type of its own; it is taken from the number given here as
    // the second argument.
    Inst phi{Opcode::Phi, static_cast<u32>(Type::F32)};
    EXPECT_EQ(Value{&phi}.Type(), Type::F32);
    EXPECT_TRUE(Value{&phi}.IsPhi());
}

TEST(IrTypedValue, AcceptsValuesInItsMask) {
    const U32U64 wide{Value{u64{3}}};
    EXPECT_EQ(wide.U64(), 3u);
    Inst add{Opcode::IAdd32, 0};
    const U32U64 from_inst{Value{&add}};
    // The wrapper reports the type of the value it holds, not its mask: U32, not U32|U64.
    EXPECT_EQ(from_inst.Type(), Type::U32);
    const F32F64 f{Value{2.0}};
    EXPECT_EQ(f.Type(), Type::F64);
}

TEST(IrTypedValueDeathTest, RejectsValuesOutsideItsMask) {
    EXPECT_DEATH((void)U32{Value{}}, "Incompatible types U32 and Void");
    // The expected message is a regular expression, so the bar must be escaped or it would mean
    // "either of the two".
    EXPECT_DEATH((void)U32U64{Value{1.0f}}, "Incompatible types U32\\|U64 and F32");
    Inst cmp{Opcode::IEqual32, 0};
    EXPECT_DEATH((void)F32{Value{&cmp}}, "Incompatible types F32 and U1");
}

TEST(IrRegisters, ArithmeticWithinTheRegisterFile) {
    // 103 is the last scalar register and 255 the last vector register. Both sums land exactly on
    // the edge, and one more aborts, as the death test shows for 104.
    EXPECT_EQ(ScalarReg{100} + 3, ScalarReg{103});
    EXPECT_EQ(VectorReg{250} + 5, VectorReg{255});
    EXPECT_EQ(VectorReg{5} + (-5), VectorReg{0});
    EXPECT_EQ(Attribute::Param30 + 1, Attribute::Param31);
    // Param0 has the number 32, so three further is 35.
    EXPECT_EQ(Attribute::Param0 + 3, static_cast<Attribute>(35));
}

TEST(IrRegistersDeathTest, ArithmeticOutOfRange) {
    EXPECT_DEATH((void)(ScalarReg{100} + 4), "Overflow on register arithmetic");
    EXPECT_DEATH((void)(VectorReg{0} + (-1)), "Underflow on register arithmetic");
    EXPECT_DEATH((void)(Attribute::Param31 + 1), "Overflow on register arithmetic");
}

TEST(IrRegisters, TextForms) {
    EXPECT_EQ(fmt::format("{}", ScalarReg{12}), "SGPR12");
    EXPECT_EQ(fmt::format("{}", VectorReg{255}), "VGPR255");
    EXPECT_EQ(fmt::format("{}", VirtualReg{3, Type::U32}), "REG3_U32");
    EXPECT_EQ(RegTagInfo(RegTag{RegTag::Scalar, 7, {}}), "SGPR7");
    EXPECT_EQ(RegTagInfo(RegTag{RegTag::Vector, 9, {}}), "VGPR9");
    EXPECT_EQ(RegTagInfo(RegTag{RegTag::Scc, 0, {}}), "SCC");
    EXPECT_EQ(RegTagInfo(RegTag{RegTag::VccHi, 0, {}}), "VCC_HI");
    EXPECT_EQ(RegTagInfo(RegTag{RegTag::Goto, 4, {}}), "GOTO4");
    EXPECT_EQ(RegTagInfo(RegTag{RegTag::Virtual, 2, Type::F32}), "REG2_F32");
    // Vector registers follow the 104 scalar ones in the flat numbering: 104 + 9 = 113.
    EXPECT_EQ((RegTag{RegTag::Vector, 9, {}}).FlatIndex(), 113u);
}

TEST(IrAttributes, Names) {
    EXPECT_EQ(NameOf(Attribute::RenderTarget7), "RenderTarget7");
    EXPECT_EQ(NameOf(Attribute::Position2), "Position2");
    EXPECT_EQ(NameOf(Attribute::Param31), "Param31");
    EXPECT_EQ(NameOf(Attribute::ClipDistance), "ClipDistance");
    EXPECT_EQ(NameOf(Attribute::TessFactorsBufferBase), "TessFactorsBufferBase");
    EXPECT_EQ(NameOf(Attribute::IsHelperInvocation), "IsHelperInvocation");
    // A number without an attribute still gets a printable name, unlike an unknown Condition,
    // which aborts.
    EXPECT_EQ(NameOf(static_cast<Attribute>(20)), "<reserved attribute 20>");
    EXPECT_EQ(NameOf(static_cast<Attribute>(10)), "<reserved attribute 10>");
    EXPECT_EQ(NameOf(static_cast<Attribute>(101)), "<reserved attribute 101>");
    EXPECT_EQ(NameOf(Patch::TessellationLodInteriorV), "TessellationLodInteriorV");
    EXPECT_EQ(NameOf(static_cast<Patch>(9)), "Component3");
    EXPECT_EQ(fmt::format("{}", Attribute::FragCoord), "FragCoord");
}

TEST(IrConditions, NamesHonourWidth) {
    EXPECT_EQ(fmt::format("{}", Condition::Execnz), "Execnz");
    // The width applies to the whole name: Scc0 has four letters and gets two spaces.
    EXPECT_EQ(fmt::format("[{:>6}]", Condition::Scc0), "[  Scc0]");
    EXPECT_EQ(fmt::format("[{:<6}]", Condition::True), "[True  ]");
}

TEST(IrConditionsDeathTest, UnknownValue) {
    EXPECT_DEATH((void)NameOf(static_cast<Condition>(8)), "Unreachable code!");
}

TEST(IrRegistersDeathTest, OpaqueVirtualRegister) {
    // A virtual register needs a concrete type, which is also part of its text form, as in
    // REG3_U32.
    EXPECT_DEATH((void)VirtualReg(1, Type::Opaque), "Assertion Failed!");
}

} // namespace
