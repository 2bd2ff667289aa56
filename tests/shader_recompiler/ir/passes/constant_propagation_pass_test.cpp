/*
 * Builds short instruction sequences in one block, runs constant propagation over them and checks
 * what is left. Most results are read through a SetVirtualRegister user appended after the
 * instruction under test, because a fold shows up as a changed argument of that user. Folds of
 * immediates are compared with the same operation computed on the host, over a shared operand
 * list. The other tests use attribute reads as unknown values and check which algebraic rewrites
 * happen and which instructions must stay. A test keeps its block from one fold to the next, so
 * instructions pile up and each run goes over the earlier ones again.
 */
#include <bit>
#include <functional>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/shader_recompiler/ir/passes/pass_fixture.h"

namespace Shader::Optimization::Test {
namespace {

// Supplies one block, an emitter that writes to it and three values unknown to the pass: two
// integers and a flag. They are attribute reads, so a result that names one of them can only come
// from an identity, not from arithmetic on immediates.
class ConstantPropagation : public PassFixture {
protected:
    ConstantPropagation() : block{NewBlock()}, ir{*block} {
        x = ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
        y = ir.GetAttributeU32(Attribute::LocalInvocationId, 1);
        flag = ir.GetAttributeU1(Attribute::IsFrontFace);
    }

    // `inst` with a user, so that the fold's replacement can be read back.
    Inst* Use(const Value& value) {
        // Each user gets its own register number, typed after the value. The register is argument
        // 0 and the value argument 1, which is why the tests read Arg(1).
        const VirtualReg reg{next_reg++, value.Type()};
        return &*block->AppendNewInst(Opcode::SetVirtualRegister, {Value{reg}, value});
    }

    // Folds `op(args)` alone and returns what its user reads afterwards.
    Value Fold(Opcode op, std::initializer_list<Value> args) {
        // The user has to exist before the pass runs, since the replacement is seen only in its
        // argument. Afterwards that is an immediate if the fold happened, or still `inst` if it
        // did not.
        Inst* const inst = &*block->AppendNewInst(op, args);
        Inst* const user = Use(Value{inst});
        Run();
        return user->Arg(1);
    }

    // May be called many times in one test; Fold does so for every operand pair. Instructions have
    // to be appended before the call to be covered by it.
    void Run() {
        Seal();
        ConstantPropagationPass(program.post_order_blocks);
    }

    // Declared before `ir`: members are initialised in declaration order, and the emitter is built
    // from *block.
    Block* block;
    IREmitter ir;
    U32 x;
    U32 y;
    U1 flag;
    u32 next_reg = 0;
};

// Picked for edges: 31, 32 and 33 lie around the shift width, 0x80000000 is the lowest signed
// value, and 0xFFFFFFF0 and 0xFFFFFFFF are -16 and -1 when signed but near the maximum when
// unsigned.
constexpr u32 OPERANDS[] = {0u, 1u, 4u, 5u, 31u, 32u, 33u, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu,
                            0x12345678u};

// Pairs an opcode with the host computation it has to equal. The functions work on u32, so sums,
// differences and products wrap modulo 2^32 without undefined behaviour.
struct BinaryRow {
    Opcode op;
    std::function<u32(u32, u32)> cpu;
};

TEST_F(ConstantPropagation, BinaryIntegerFoldsMatchTheCpu) {
    const BinaryRow rows[] = {
        {Opcode::IAdd32, [](u32 a, u32 b) { return a + b; }},
        {Opcode::ISub32, [](u32 a, u32 b) { return a - b; }},
        {Opcode::IMul32, [](u32 a, u32 b) { return a * b; }},
        {Opcode::UDiv32, [](u32 a, u32 b) { return a / b; }},
        {Opcode::UMod32, [](u32 a, u32 b) { return a % b; }},
        // Shift counts are taken modulo 32, as the hardware does.
        {Opcode::ShiftLeftLogical32, [](u32 a, u32 b) { return a << (b % 32); }},
        {Opcode::ShiftRightLogical32, [](u32 a, u32 b) { return a >> (b % 32); }},
        {Opcode::ShiftRightArithmetic32,
         [](u32 a, u32 b) { return static_cast<u32>(static_cast<s32>(a) >> (b % 32)); }},
        {Opcode::BitwiseAnd32, [](u32 a, u32 b) { return a & b; }},
        {Opcode::BitwiseOr32, [](u32 a, u32 b) { return a | b; }},
        {Opcode::BitwiseXor32, [](u32 a, u32 b) { return a ^ b; }},
        {Opcode::UMin32, [](u32 a, u32 b) { return a < b ? a : b; }},
        {Opcode::UMax32, [](u32 a, u32 b) { return a < b ? b : a; }},
    };
    for (const BinaryRow& row : rows) {
        for (const u32 a : OPERANDS) {
            for (const u32 b : OPERANDS) {
                // The host lambda would divide by zero, which is undefined in C++. That the pass
                // leaves such a division alone is checked in
                // LeavesUndefinedAndUnlistedOperationsAlone.
                if ((row.op == Opcode::UDiv32 || row.op == Opcode::UMod32) && b == 0) {
                    continue;
                }
                SCOPED_TRACE(fmt::format("{}({:#x}, {:#x})", row.op, a, b));
                EXPECT_EQ(Fold(row.op, {Value{a}, Value{b}}), Value{row.cpu(a, b)});
            }
        }
    }
    // A literal result that does not go through the lambdas: 33 % 32 = 1, and 1 << 1 = 2.
    EXPECT_EQ(Fold(Opcode::ShiftLeftLogical32, {Value{1u}, Value{33u}}), Value{2u});
}

TEST_F(ConstantPropagation, ComparesMatchTheCpu) {
    struct Row {
        Opcode op32;
        Opcode op64;
        std::function<bool(s64, s64)> cpu_signed; // on sign-extended operands
        // Chooses how the 32-bit operands are widened to s64: with the sign if true, with zeros if
        // false. Zero-extended values are not negative, so one s64 comparison serves both kinds:
        // 0x80000000 against 1 is less when signed (-2147483648) and greater when unsigned
        // (2147483648).
        bool is_signed;
    };
    const auto lt = [](s64 a, s64 b) { return a < b; };
    const auto le = [](s64 a, s64 b) { return a <= b; };
    const auto gt = [](s64 a, s64 b) { return a > b; };
    const auto ge = [](s64 a, s64 b) { return a >= b; };
    const auto eq = [](s64 a, s64 b) { return a == b; };
    const auto ne = [](s64 a, s64 b) { return a != b; };
    // Equality gives the same answer under either extension, so the last two rows could carry
    // either flag value.
    const Row rows[] = {
        {Opcode::SLessThan32, Opcode::SLessThan64, lt, true},
        {Opcode::ULessThan32, Opcode::ULessThan64, lt, false},
        {Opcode::SLessThanEqual32, Opcode::SLessThanEqual64, le, true},
        {Opcode::ULessThanEqual32, Opcode::ULessThanEqual64, le, false},
        {Opcode::SGreaterThan32, Opcode::SGreaterThan64, gt, true},
        {Opcode::UGreaterThan32, Opcode::UGreaterThan64, gt, false},
        {Opcode::SGreaterThanEqual32, Opcode::SGreaterThanEqual64, ge, true},
        {Opcode::UGreaterThanEqual32, Opcode::UGreaterThanEqual64, ge, false},
        {Opcode::IEqual32, Opcode::IEqual64, eq, false},
        {Opcode::INotEqual32, Opcode::INotEqual64, ne, false},
    };
    for (const Row& row : rows) {
        for (const u32 a : OPERANDS) {
            for (const u32 b : OPERANDS) {
                SCOPED_TRACE(fmt::format("{}({:#x}, {:#x})", row.op32, a, b));
                const s64 sa = row.is_signed ? s64{static_cast<s32>(a)} : s64{a};
                const s64 sb = row.is_signed ? s64{static_cast<s32>(b)} : s64{b};
                EXPECT_EQ(Fold(row.op32, {Value{a}, Value{b}}), Value{row.cpu_signed(sa, sb)});
                // The 64-bit forms, with the operand in the high word.
                const u64 wa = u64{a} << 32 | 7;
                // Both low words are 7, so the high words alone decide the order and the 32-bit
                // result is expected again. A fold that looked only at the low words would find
                // every pair equal.
                const u64 wb = u64{b} << 32 | 7;
                EXPECT_EQ(Fold(row.op64, {Value{wa}, Value{wb}}), Value{row.cpu_signed(sa, sb)});
            }
        }
    }
}

TEST_F(ConstantPropagation, UnaryFoldsMatchTheCpu) {
    // Shifts bit 0 in first, so it ends up at the top: bit i moves to 31 - i, and 1 becomes
    // 0x80000000.
    const auto reverse = [](u32 v) {
        u32 r = 0;
        for (u32 i = 0; i < 32; ++i) {
            r = (r << 1) | ((v >> i) & 1);
        }
        return r;
    };
    // v & (v - 1) clears the lowest set bit, so the loop runs once per set bit: 0b101, 0b100, 0
    // gives 2. Zero skips the loop and counts 0.
    const auto count = [](u64 v) {
        u32 n = 0;
        for (; v != 0; v &= v - 1) {
            ++n;
        }
        return n;
    };
    for (const u32 a : OPERANDS) {
        SCOPED_TRACE(fmt::format("{:#x}", a));
        EXPECT_EQ(Fold(Opcode::BitReverse32, {Value{a}}), Value{reverse(a)});
        EXPECT_EQ(Fold(Opcode::BitCount32, {Value{a}}), Value{count(a)});
        // The operand holds `a` in both halves, so a fold that dropped the high word would return
        // half the expected count.
        EXPECT_EQ(Fold(Opcode::BitCount64, {Value{u64{a} << 32 | a}}), Value{2 * count(a)});
        EXPECT_EQ(Fold(Opcode::BitwiseNot32, {Value{a}}), Value{~a});
        // As f32, 0xFFFFFFF0 and 0xFFFFFFFF are NaN patterns, so the cast has to carry the bits
        // over rather than convert a number.
        EXPECT_EQ(Fold(Opcode::BitCastU32F32, {Value{std::bit_cast<f32>(a)}}), Value{a});
        EXPECT_EQ(Fold(Opcode::BitCastF32U32, {Value{a}}), Value{std::bit_cast<f32>(a)});
        // Negation is expected to flip the sign bit and nothing else, for zeros and NaNs too: 0.0
        // (0x00000000) becomes -0.0 (0x80000000).
        EXPECT_EQ(Fold(Opcode::FPNeg32, {Value{std::bit_cast<f32>(a)}}),
                  Value{std::bit_cast<f32>(a ^ 0x80000000u)});
        // Large operands do not fit the 24-bit significand, so the fold has to round as the host
        // does: 0xFFFFFFFF becomes 4294967296.0 under round to nearest.
        EXPECT_EQ(Fold(Opcode::ConvertF32U32, {Value{a}}), Value{static_cast<f32>(a)});
        // The shifted operand covers bits 8 to 39 and the mask clears bits 0 to 11, so both words
        // matter: 0xFFFFFFFF gives 0xFFFFFFF000.
        EXPECT_EQ(Fold(Opcode::BitwiseAnd64, {Value{u64{a} << 8}, Value{~u64{0} << 12}}),
                  Value{(u64{a} << 8) & (~u64{0} << 12)});
        EXPECT_EQ(Fold(Opcode::BitwiseOr64, {Value{u64{a} << 32}, Value{u64{a}}}),
                  Value{u64{a} << 32 | a});
    }
    EXPECT_EQ(Fold(Opcode::LogicalNot, {Value{true}}), Value{false});
}

// Bit by bit, as the hardware defines the fields.
u64 InsertBits(u64 base, u64 insert, u32 offset, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        // The one has to be 64 bits wide, because the 64-bit cases reach bit 47 and a 32-bit shift
        // would be undefined there.
        const u64 bit = u64{1} << (offset + i);
        // Sets or clears the target bit instead of or-ing it in, so zeros in `insert` overwrite
        // ones in `base`. With a count of 0 the loop does not run and `base` comes back unchanged.
        base = ((insert >> i) & 1) ? base | bit : base & ~bit;
    }
    return base;
}

// Needs offset + count <= 32, since a larger sum would shift a u32 by its full width or more. A
// count of 0 yields 0.
u32 ExtractBits(u32 base, u32 offset, u32 count, bool is_signed) {
    u32 result = 0;
    for (u32 i = 0; i < count; ++i) {
        result |= ((base >> (offset + i)) & 1) << i;
    }
    // Copies the field's top bit upwards: 0xF0 at offset 4, count 4 gives 0xF, bit 3 is set, and
    // or-ing 0xFFFFFFF0 makes 0xFFFFFFFF. A count of 0 has no top bit, and a count of 32 leaves
    // nothing to fill and would make the shift undefined.
    if (is_signed && count > 0 && count < 32 && ((result >> (count - 1)) & 1)) {
        result |= ~0u << count;
    }
    return result;
}

TEST_F(ConstantPropagation, BitFieldsMatchTheCpu) {
    const u32 bases[] = {0u, 0xF0u, 0x80000000u, 0xFFFFFFFFu, 0x12345678u};
    // Pairs of offset and count, all within 32 bits. They include the empty field, the full word
    // and fields that end exactly at bit 31, such as {1, 31} and {28, 4}.
    const std::pair<u32, u32> fields[] = {{0, 0}, {0, 1}, {4, 4}, {0, 31}, {1, 31},
                                          {0, 32}, {31, 1}, {28, 4}, {16, 8}};
    for (const u32 base : bases) {
        for (const auto& [offset, count] : fields) {
            SCOPED_TRACE(fmt::format("{:#x} [{}, +{}]", base, offset, count));
            EXPECT_EQ(Fold(Opcode::BitFieldUExtract, {Value{base}, Value{offset}, Value{count}}),
                      Value{ExtractBits(base, offset, count, false)});
            // An empty signed extract is left unfolded, as a later test checks, while an empty
            // unsigned one folds to 0.
            if (count > 0) {
                EXPECT_EQ(
                    Fold(Opcode::BitFieldSExtract, {Value{base}, Value{offset}, Value{count}}),
                    Value{ExtractBits(base, offset, count, true)});
            }
            // The 32-bit insert is not folded for a count of 32, so the full-word field is left
            // out here.
            if (count < 32 && offset + count <= 32) {
                // The insert's bits above `count` are dropped, as at run time.
                EXPECT_EQ(Fold(Opcode::BitFieldInsert32,
                               {Value{base}, Value{0xA5A5A5A5u}, Value{offset}, Value{count}}),
                          Value{static_cast<u32>(InsertBits(base, 0xA5A5A5A5u, offset, count))});
                // Adding 16 to the offset moves fields across or past the word boundary: {0, 31}
                // covers bits 16 to 46 and {16, 8} bits 32 to 39.
                const u64 wide = u64{base} << 32 | 0x0F0F0F0Fu;
                EXPECT_EQ(Fold(Opcode::BitFieldInsert64, {Value{wide}, Value{~u64{0}},
                                                          Value{offset + 16}, Value{count}}),
                          Value{InsertBits(wide, ~u64{0}, offset + 16, count)});
            }
        }
    }
    // These two expectations are literals, so they hold the pass to a result even if ExtractBits
    // shared its mistake.
    EXPECT_EQ(Fold(Opcode::BitFieldSExtract, {Value{0xF0u}, Value{4u}, Value{4u}}),
              Value{0xFFFFFFFFu});
    EXPECT_EQ(Fold(Opcode::BitFieldUExtract, {Value{0xABCDu}, Value{4u}, Value{0u}}), Value{0u});
}

// Division by an immediate 0 and fields outside their range are left to the
// run-time instruction, as are the operations without a fold.
TEST_F(ConstantPropagation, LeavesUndefinedAndUnlistedOperationsAlone) {
    // The arguments are a vector because the opcodes take from one to four of them. The extracts
    // at offset 30 with count 4 would end at bit 33, past the word.
    const struct {
        Opcode op;
        std::vector<Value> args;
    } cases[] = {
        {Opcode::UDiv32, {Value{5u}, Value{0u}}},
        {Opcode::UMod32, {Value{5u}, Value{0u}}},
        {Opcode::BitFieldInsert32, {Value{1u}, Value{2u}, Value{32u}, Value{1u}}},
        {Opcode::BitFieldInsert32, {Value{1u}, Value{2u}, Value{0u}, Value{32u}}},
        {Opcode::BitFieldInsert64, {Value{u64{1}}, Value{u64{2}}, Value{64u}, Value{1u}}},
        {Opcode::BitFieldSExtract, {Value{1u}, Value{0u}, Value{0u}}},
        {Opcode::BitFieldSExtract, {Value{1u}, Value{30u}, Value{4u}}},
        {Opcode::BitFieldUExtract, {Value{1u}, Value{30u}, Value{4u}}},
        {Opcode::SelectU64, {Value{true}, Value{u64{1}}, Value{u64{2}}}},
        {Opcode::LogicalXor, {Value{true}, Value{false}}},
        {Opcode::BitwiseXor64, {Value{u64{1}}, Value{u64{3}}}},
        {Opcode::FPAdd32, {Value{1.0f}, Value{2.0f}}},
        {Opcode::SDiv32, {Value{8u}, Value{2u}}},
        {Opcode::SMin32, {Value{8u}, Value{2u}}},
        {Opcode::ConvertS32F32, {Value{2.0f}}},
        {Opcode::InverseBallot, {Value{u64{0x1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", c.op));
        // Inserting before end() puts the instruction last, and this call takes a span, as the
        // argument count is only known at run time.
        Inst* const inst =
            &*block->PrependNewInst(block->end(), c.op, std::span<const Value>{c.args});
        Inst* const user = Use(Value{inst});
        Run();
        // Both checks are needed: the opcode shows a rewrite in place, the user's argument a
        // replacement by another value.
        EXPECT_EQ(inst->GetOpcode(), c.op);
        EXPECT_EQ(user->Arg(1), Value{inst});
    }
}

TEST_F(ConstantPropagation, ReassociatesWithTheImmediateSecond) {
    Inst* const swapped = &*block->AppendNewInst(Opcode::IAdd32, {Value{5u}, x});
    Inst* const inner = &*block->AppendNewInst(Opcode::IAdd32, {x, Value{3u}});
    // (x + 3) + 4 has to become x + 7, which reads x directly and no longer goes through `inner`.
    Inst* const outer = &*block->AppendNewInst(Opcode::IAdd32, {Value{inner}, Value{4u}});
    Inst* const mul_inner = &*block->AppendNewInst(Opcode::IMul32, {x, Value{3u}});
    // The immediate comes first here, so the rewrite takes two steps: swap to (x * 3) * 2, then
    // merge to x * 6.
    Inst* const mul_outer = &*block->AppendNewInst(Opcode::IMul32, {Value{2u}, Value{mul_inner}});
    Inst* const and_inner = &*block->AppendNewInst(Opcode::LogicalAnd, {flag, Value{true}});
    Use(Value{swapped});
    Use(Value{outer});
    Use(Value{mul_outer});
    // These instructions reduce to an operand or an immediate, so their users are checked. The
    // three above are rewritten in place and are checked through their own arguments.
    const Inst* const users[] = {
        Use(Value{&*block->AppendNewInst(Opcode::IAdd32, {x, Value{0u}})}),
        Use(Value{&*block->AppendNewInst(Opcode::IMul32, {x, Value{0u}})}),
        Use(Value{&*block->AppendNewInst(Opcode::IMul32, {Value{1u}, x})}),
        Use(Value{&*block->AppendNewInst(Opcode::LogicalAnd, {flag, Value{false}})}),
        Use(Value{and_inner}),
        Use(Value{&*block->AppendNewInst(Opcode::LogicalOr, {Value{true}, flag})}),
        Use(Value{&*block->AppendNewInst(Opcode::LogicalOr, {flag, Value{false}})}),
        Use(Value{&*block->AppendNewInst(Opcode::LogicalOr, {Value{false}, Value{true}})}),
    };
    Run();
    EXPECT_EQ(swapped->Arg(0), x);
    EXPECT_EQ(swapped->Arg(1), Value{5u});
    EXPECT_EQ(outer->Arg(0), x);
    EXPECT_EQ(outer->Arg(1), Value{7u});
    EXPECT_EQ(mul_outer->Arg(0), x);
    EXPECT_EQ(mul_outer->Arg(1), Value{6u});
    // Matches `users` by position, so a new entry has to go into both lists at the same index.
    const Value expected[] = {x,          Value{0u},    x,    Value{false},
                              flag,       Value{true},  flag, Value{true}};
    for (size_t i = 0; i < std::size(users); ++i) {
        EXPECT_EQ(users[i]->Arg(1), expected[i]) << i;
    }
}

TEST_F(ConstantPropagation, ExtractsThroughInsertChainsAndConstructs) {
    const Value a = x;
    const Value b = y;
    const Value construct = ir.CompositeConstruct(a, b, ir.Imm32(3u), ir.Imm32(4u));
    // Makes {x, y, 9, 4}. Extracting element 1 has to pass over this insert to reach y in the
    // construct; extracting element 2 has to stop at it and give 9, not the 3 underneath.
    Inst* const insert =
        &*block->AppendNewInst(Opcode::CompositeInsertU32x4, {construct, Value{9u}, Value{2u}});
    const Inst* const through = Use(Value{&*block->AppendNewInst(
        Opcode::CompositeExtractU32x4, {Value{insert}, Value{1u}})});
    const Inst* const inserted = Use(Value{&*block->AppendNewInst(
        Opcode::CompositeExtractU32x4, {Value{insert}, Value{2u}})});
    // An insert at an index that is not immediate stops the walk.
    Inst* const dynamic =
        &*block->AppendNewInst(Opcode::CompositeInsertU32x4, {construct, Value{9u}, x});
    // The index x might be 1 at run time, so element 1 could be either y or 9 and the extract has
    // to stay.
    const Inst* const stopped = Use(Value{&*block->AppendNewInst(
        Opcode::CompositeExtractU32x4, {Value{dynamic}, Value{1u}})});
    const Value floats = ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(2.0f));
    const Inst* const float_element = Use(Value{&*block->AppendNewInst(
        Opcode::CompositeExtractF32x2, {floats, Value{1u}})});
    Run();
    EXPECT_EQ(through->Arg(1), b);
    EXPECT_EQ(inserted->Arg(1), Value{9u});
    EXPECT_EQ(stopped->Arg(1).Inst()->GetOpcode(), Opcode::CompositeExtractU32x4);
    EXPECT_EQ(float_element->Arg(1), Value{2.0f});
}

TEST_F(ConstantPropagation, ConstructOfItsOwnExtractsIsTheVector) {
    const Value vector = ir.UnpackUint2x32(ir.Memtime());
    const Value lo = ir.CompositeExtract(vector, 0);
    const Value hi = ir.CompositeExtract(vector, 1);
    const Inst* const in_order = Use(ir.CompositeConstruct(lo, hi));
    // Same two extracts in the wrong order: this is a different vector, so matching only the
    // common source would be an error.
    const Inst* const swapped = Use(ir.CompositeConstruct(hi, lo));
    Run();
    EXPECT_EQ(in_order->Arg(1), vector);
    EXPECT_EQ(swapped->Arg(1).Inst()->GetOpcode(), Opcode::CompositeConstructU32x2);
}

TEST_F(ConstantPropagation, CancelsInversePairs) {
    const U64 wide = ir.Memtime();
    const Value halves = ir.UnpackUint2x32(wide);
    const Inst* const repacked = Use(ir.PackUint2x32(halves));
    // Unpacking this has to lead back to the construct of x and y, without the pack between them.
    const Value packed = ir.PackUint2x32(ir.CompositeConstruct(x, y));
    Inst* const unpacked = &*block->AppendNewInst(Opcode::UnpackUint2x32, {packed});
    const Inst* const unpack_user = Use(Value{unpacked});
    const Value half_pair = ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(2.0f));
    Inst* const half = &*block->AppendNewInst(Opcode::PackHalf2x16, {half_pair});
    const Inst* const half_user =
        Use(Value{&*block->AppendNewInst(Opcode::UnpackHalf2x16, {Value{half}})});
    const F32 f = ir.BitCast<F32, U32>(x);
    // The round trip is expected to give back `f` itself, not `f` rounded to 16-bit precision.
    Inst* const to_half = &*block->AppendNewInst(Opcode::ConvertF16F32, {f});
    const Inst* const round_trip =
        Use(Value{&*block->AppendNewInst(Opcode::ConvertF32F16, {Value{to_half}})});
    const Inst* const bits = Use(ir.BitCast<U32, F32>(f));
    const Inst* const not_not = Use(ir.LogicalNot(ir.LogicalNot(flag)));
    const Inst* const ballot = Use(ir.InverseBallot(ir.Ballot(flag)));
    // With no bit set, or all of them, the answer is the same in every lane and can be an
    // immediate. A mask such as 0x1 depends on the lane and stays, as checked above.
    const Inst* const none = Use(ir.InverseBallot(ir.Imm64(u64{0})));
    const Inst* const all = Use(ir.InverseBallot(ir.Imm64(~u64{0})));
    Run();
    EXPECT_EQ(repacked->Arg(1), Value{wide});
    EXPECT_EQ(unpack_user->Arg(1).Inst()->GetOpcode(), Opcode::CompositeConstructU32x2);
    EXPECT_EQ(half_user->Arg(1), half_pair);
    EXPECT_EQ(round_trip->Arg(1), Value{f});
    EXPECT_EQ(bits->Arg(1), x);
    EXPECT_EQ(not_not->Arg(1), flag);
    EXPECT_EQ(ballot->Arg(1), flag);
    EXPECT_EQ(none->Arg(1), Value{false});
    EXPECT_EQ(all->Arg(1), Value{true});
}

TEST_F(ConstantPropagation, UnpacksAnImmediateIntoItsHalves) {
    const Inst* const user = Use(ir.UnpackUint2x32(ir.Imm64(u64{5} << 32 | 7)));
    Run();
    const Inst* const construct = user->Arg(1).Inst();
    ASSERT_EQ(construct->GetOpcode(), Opcode::CompositeConstructU32x2);
    // The low word is element 0: 5 << 32 | 7 splits into 7 and then 5.
    EXPECT_EQ(construct->Arg(0), Value{7u});
    EXPECT_EQ(construct->Arg(1), Value{5u});
    // It stands where the unpack stood, which leaves the block.
    EXPECT_EQ(&*std::next(Block::InstructionList::s_iterator_to(*construct)), user);
}

TEST_F(ConstantPropagation, SelectsAndDiscards) {
    const Inst* const picked = Use(ir.Select(ir.Imm1(false), x, y));
    const Inst* const as_flag = Use(ir.Select(flag, ir.Imm1(true), ir.Imm1(false)));
    // Only the select of true and false equals its condition. This one is the negation and stays a
    // select.
    const Inst* const kept = Use(ir.Select(flag, ir.Imm1(false), ir.Imm1(true)));
    ir.Discard(ir.Imm1(true));
    // Discard's result is not used here, so the instruction is fetched as the last of the block
    // and has to be taken before the next one is emitted.
    Inst* const always = &block->back();
    ir.Discard(ir.Imm1(false));
    Inst* const never = &block->back();
    ir.Discard(flag);
    Inst* const maybe = &block->back();
    Run();
    EXPECT_EQ(picked->Arg(1), y);
    EXPECT_EQ(as_flag->Arg(1), flag);
    EXPECT_EQ(kept->Arg(1).Inst()->GetOpcode(), Opcode::SelectU1);
    // A known condition settles the discard: true makes it unconditional, false turns it into
    // Void. An unknown flag leaves it conditional.
    EXPECT_EQ(always->GetOpcode(), Opcode::Discard);
    EXPECT_EQ(never->GetOpcode(), Opcode::Void);
    EXPECT_EQ(maybe->GetOpcode(), Opcode::DiscardCond);
    Validate(true);
}

} // namespace
} // namespace Shader::Optimization::Test
