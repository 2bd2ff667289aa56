/*
 * Checks the lowering of formatted buffer accesses to raw ones by running the lowered program and
 * comparing its results with a decoder written here for the CPU. A test binds descriptors, emits
 * loads or stores whose handle is the position of a descriptor in info.buffers, lowers the program
 * and runs it on one evaluator lane. Loaded components travel as plain bits through vector
 * registers; stored ones are read back from the evaluator's buffers. Where buffers are supplied,
 * they must be in the order of the Bind calls and be set before the evaluator runs.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/lower_buffer_format_to_raw.h"
#include "tests/common/fatal_test.h"
#include "tests/common/test_host.h"
#include "tests/shader_recompiler/ir/passes/resource_pass_fixture.h"
#include "tests/shader_recompiler/support/ir_evaluator.h"

namespace Shader::Optimization::Test {
namespace {

using IR::Opcode;

// These numbers go unchanged into Word3 and inst_data_fmt, so they have to match the encoding that
// the pass reads. F11_11_10 has no case in Layout; its expected values are worked out by hand in
// TypedAccessIgnoresTheDescriptor.
enum Dfmt : u32 {
    F8 = 1,
    F16 = 2,
    F8_8 = 3,
    F32 = 4,
    F16_16 = 5,
    F10_11_11 = 6,
    F11_11_10 = 7,
    F10_10_10_2 = 8,
    F2_10_10_10 = 9,
    F8_8_8_8 = 10,
    F32_32 = 11,
    F16_16_16_16 = 12,
    F32_32_32 = 13,
    F32_32_32_32 = 14,
};
enum Nfmt : u32 {
    Unorm = 0,
    Snorm = 1,
    Uscaled = 2,
    Sscaled = 3,
    Uint = 4,
    Sint = 5,
    SnormNz = 6,
    Float = 7,
};

// Three bits per position: 4 to 7 pick red, green, blue and alpha, while 0 and 1 give the
// constants zero and one. This is the identity order, 0xFAC.
constexpr u32 RGBA = 4 | 5 << 3 | 6 << 6 | 7 << 9;

// Selectors fill bits 0 to 11, the number format starts at bit 12 and the data format at bit 15.
// Word3(F8_8_8_8, Uint) is 0xFAC | 4 << 12 | 10 << 15 = 0x54FAC.
constexpr u32 Word3(u32 dfmt, u32 nfmt, u32 selectors = RGBA) {
    return selectors | nfmt << 12 | dfmt << 15;
}

// The bit fields of each component, from the lowest address and bit.
std::vector<std::pair<u32, u32>> Layout(u32 dfmt) {
    // The default stands for F32_32_32_32, but a format without a case would land there too, so
    // add its case before adding it to AcceptedFormats.
    switch (dfmt) {
    case F8:
        return {{0, 8}};
    case F16:
        return {{0, 16}};
    case F8_8:
        return {{0, 8}, {8, 8}};
    case F32:
        return {{0, 32}};
    case F16_16:
        return {{0, 16}, {16, 16}};
    case F2_10_10_10:
        return {{0, 10}, {10, 10}, {20, 10}, {30, 2}};
    case F8_8_8_8:
        return {{0, 8}, {8, 8}, {16, 8}, {24, 8}};
    case F32_32:
        return {{0, 32}, {32, 32}};
    case F16_16_16_16:
        return {{0, 16}, {16, 16}, {32, 16}, {48, 16}};
    case F32_32_32:
        return {{0, 32}, {32, 32}, {64, 32}};
    default:
        return {{0, 32}, {32, 32}, {64, 32}, {96, 32}};
    }
}

// Gathers the field bit by bit, so it may start inside a byte and cross into the next: offset 10,
// width 10 takes six bits of byte 1 and four of byte 2. The caller must keep offset + width within
// the bytes given.
u32 Field(const std::vector<u8>& bytes, u32 offset, u32 width) {
    u32 value = 0;
    for (u32 bit = 0; bit < width; ++bit) {
        const u32 at = offset + bit;
        value |= ((bytes[at / 8] >> (at % 8)) & 1u) << bit;
    }
    return value;
}

// Moves the field's sign bit to bit 31 and shifts it back arithmetically: 0x80 with width 8
// becomes 0x80000000, then -128.
s32 SignExtend(u32 value, u32 width) {
    return width == 32 ? static_cast<s32>(value)
                       : static_cast<s32>(value << (32 - width)) >> (32 - width);
}

// What a shader reads of one component: float bits, or the integer for Uint and Sint.
u32 Decode(u32 v, u32 width, u32 nfmt) {
    // Width 32 is kept apart because shifting a 32-bit one by 32 is undefined. For 8 bits the
    // result is 255.
    const f32 max_unsigned = static_cast<f32>(width == 32 ? 4294967296.0 : (1u << width) - 1);
    switch (nfmt) {
    // Full-width Unorm divides by 2^32, not 2^32 - 1, so 0x80000000 gives exactly 0.5.
    case Unorm:
        return std::bit_cast<u32>(width == 32 ? static_cast<f32>(v) / 4294967296.0f
                                              : static_cast<f32>(v) / max_unsigned);
    // The negative range has one value more than the positive one: byte 0x80 is -128 / 127, which
    // the clamp brings to -1.0.
    case Snorm: {
        const f32 scale = static_cast<f32>((1u << (width - 1)) - 1);
        return std::bit_cast<u32>(
            std::max(static_cast<f32>(SignExtend(v, width)) / scale, -1.0f));
    }
    case Uscaled:
        return std::bit_cast<u32>(static_cast<f32>(v));
    case Sscaled:
        return std::bit_cast<u32>(static_cast<f32>(SignExtend(v, width)));
    case Uint:
        return v;
    case Sint:
        return static_cast<u32>(SignExtend(v, width));
    // Maps to odd numerators, so no input decodes to zero: for a byte, -128 gives -255 / 255, 0
    // gives 1 / 255 and 127 gives 255 / 255.
    case SnormNz:
        return std::bit_cast<u32>(static_cast<f32>(2 * SignExtend(v, width) + 1) / max_unsigned);
    default: // Float
        if (width == 16) {
            return std::bit_cast<u32>(IR::Test::F16ToF32(static_cast<u16>(v)));
        }
        return v; // 32-bit floats, and Format8 read as Uint
    }
}

// Holds the program under test and the evaluator together. Loads and stores made through Load and
// Store use handle 0, thus the first descriptor bound.
class FormatTest : public ResourcePassFixture {
protected:
    FormatTest() {
        info.flattened_ud_buf.assign(16, 0);
    }
    void Bind(std::array<u32, 4> sharp) {
        BufferResource entry{};
        entry.inline_sharp = sharp;
        info.buffers.push_back(entry);
    }
    // Fills registers reg to reg + 3. The bit cast keeps the exact pattern, so integer formats can
    // be checked through Reg and float formats through Value.
    void Capture(u32 reg, const IR::Value& vector) {
        for (u32 i = 0; i < 4; ++i) {
            ir.SetVectorReg(IR::VectorReg(reg + i),
                            ir.BitCast<IR::U32>(IR::F32{ir.CompositeExtract(vector, i)}));
        }
    }
    IR::Value Load(IR::BufferInstInfo flags = {}) {
        return ir.LoadBufferFormat(ir.Imm32(0u), ir.Imm32(0u), flags);
    }
    void Store(std::array<f32, 4> v, IR::BufferInstInfo flags = {}) {
        ir.StoreBufferFormat(ir.Imm32(0u), ir.Imm32(0u),
                             ir.CompositeConstruct(ir.Imm32(v[0]), ir.Imm32(v[1]),
                                                   ir.Imm32(v[2]), ir.Imm32(v[3])),
                             flags);
    }
    // Lowers, checks that no formatted access is left and runs one lane.
    void Run(std::vector<u8> bytes) {
        // Sets up a single buffer, so a test that reads through more than one descriptor has to
        // lower and run by itself. A failed ASSERT returns from Run alone; the calling test still
        // goes on to its own expectations.
        LowerBufferFormatToRaw(program);
        ValidateProgram(program, "buffer format lowering", false);
        for (const IR::Inst& inst : *block) {
            ASSERT_NE(inst.GetOpcode(), Opcode::LoadBufferFormatF32);
            ASSERT_NE(inst.GetOpcode(), Opcode::StoreBufferFormatF32);
        }
        eval.buffers = {std::move(bytes)};
        eval.Run(program.blocks);
    }
    u32 Reg(u32 reg) const {
        return eval.Lane(0).vgpr[reg];
    }
    f32 Value(u32 reg) const {
        return std::bit_cast<f32>(Reg(reg));
    }

    IR::Test::Evaluator eval{1};
};

// Sixteen bytes, enough for the widest format. They start with the lowest and highest signed byte,
// hold -8.0 as the second half float (0xC800) and 1.0 as the third dword (0x3F800000), so signs
// and field borders matter.
const std::vector<u8> PATTERN{0x80, 0x7F, 0x00, 0xC8, 0x12, 0x34, 0xFE, 0x01,
                              0x00, 0x00, 0x80, 0x3F, 0xFF, 0xFF, 0x00, 0x80};

struct FormatCase {
    u32 dfmt;
    u32 nfmt;
};

// Walks the product of data and number formats and drops the pairs that are not accepted. F8 with
// Float stays in, as Decode returns its raw byte.
std::vector<FormatCase> AcceptedFormats() {
    std::vector<FormatCase> cases;
    for (const u32 dfmt : {F8, F16, F8_8, F32, F16_16, F2_10_10_10, F8_8_8_8, F32_32,
                           F16_16_16_16, F32_32_32, F32_32_32_32}) {
        const bool dword = dfmt == F32 || dfmt == F32_32 || dfmt == F32_32_32 ||
                           dfmt == F32_32_32_32;
        for (u32 nfmt = Unorm; nfmt <= Float; ++nfmt) {
            if (dword && (nfmt == Snorm || nfmt == SnormNz)) {
                continue; // fatal, below
            }
            if (dfmt == F2_10_10_10 && (nfmt == SnormNz || nfmt == Float)) {
                continue;
            }
            if ((dfmt == F8_8 || dfmt == F8_8_8_8) && nfmt == Float) {
                continue;
            }
            cases.push_back({dfmt, nfmt});
        }
    }
    return cases;
}

class FormatTableTest : public FormatTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTableTest, LoadsMatchTheCpuDecoder) {
    const FormatCase c = GetParam();
    Bind({0, 0, 16, Word3(c.dfmt, c.nfmt)});
    Capture(0, Load());
    Run(PATTERN);
    const auto layout = Layout(c.dfmt);
    // Components the format lacks are expected as 0, alpha included: F16_16 gives (x, y, 0, 0),
    // while F8 gives (x, 0, 0, x).
    for (u32 i = 0; i < 4; ++i) {
        // A one-component format reads alpha from its only component.
        const u32 component = layout.size() == 1 && i == 3 ? 0 : i;
        const u32 expected =
            component < layout.size()
                ? Decode(Field(PATTERN, layout[component].first, layout[component].second),
                         layout[component].second, c.nfmt)
                : 0;
        // Compares bits instead of floats, so NaN patterns can match and the two zeros differ.
        EXPECT_EQ(Reg(i), expected) << "component " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTableTest, ::testing::ValuesIn(AcceptedFormats()),
                         [](const auto& param) {
                             // The name carries the numeric values, such as dfmt10_nfmt4, and has
                             // to be unique for each pair.
                             return "dfmt" + std::to_string(param.param.dfmt) + "_nfmt" +
                                    std::to_string(param.param.nfmt);
                         });

TEST_F(FormatTest, NamedValues) {
    // SnormNz bytes 0x80, 0x00 and 0x7F.
    Bind({0, 0, 16, Word3(F8_8_8_8, SnormNz)});
    // Unorm Format32 0x80000000.
    Bind({0, 0, 16, Word3(F32, Unorm)});
    // Uscaled byte 200.
    Bind({0, 0, 16, Word3(F8, Uscaled)});
    Capture(0, Load());
    IR::Value unorm = ir.LoadBufferFormat(ir.Imm32(1u), ir.Imm32(0u), {});
    Capture(4, unorm);
    Capture(8, ir.LoadBufferFormat(ir.Imm32(2u), ir.Imm32(0u), {}));
    // Run would supply one buffer only, and the three loads here use handles 0, 1 and 2.
    LowerBufferFormatToRaw(program);
    eval.buffers = {{0x80, 0x00, 0x7F, 0x00}, {0x00, 0x00, 0x00, 0x80}, {200}};
    eval.Run(program.blocks);
    EXPECT_EQ(Value(0), -1.0f);
    EXPECT_EQ(Value(1), 1.0f / 255.0f);
    EXPECT_EQ(Value(2), 1.0f);
    EXPECT_EQ(Value(4), 0.5f);
    // One component: green reads 0.0, alpha reads component 0.
    EXPECT_EQ(Value(8), 200.0f);
    EXPECT_EQ(Value(9), 0.0f);
    EXPECT_EQ(Value(11), 200.0f);
}

TEST_F(FormatTest, SelectorsOfTheDescriptor) {
    // Format32 with (red, alpha, zero, one): alpha reads component 0.
    Bind({0, 0, 16, Word3(F32, Float, 4 | 7 << 3 | 0 << 6 | 1 << 9)});
    Capture(0, Load());
    // Little endian 0x40400000, which is 3.0.
    Run({0x00, 0x00, 0x40, 0x40});
    EXPECT_EQ(Value(0), 3.0f);
    EXPECT_EQ(Value(1), 3.0f);
    EXPECT_EQ(Value(2), 0.0f);
    EXPECT_EQ(Value(3), 1.0f);
}

TEST_F(FormatTest, TypedAccessIgnoresTheDescriptor) {
    // A null descriptor, but the instruction names Format16_16 Float.
    info.buffers.push_back(BufferResource{});
    info.buffers[0].sharp_flags = 1;
    info.buffers[0].sharp_idx = {UnresolvedSlot, 0, 0, 0};
    IR::BufferInstInfo flags{};
    // A format given in the instruction takes the place of the one in the descriptor, so the load
    // must give data although the descriptor is null.
    flags.inst_data_fmt = F16_16;
    flags.inst_num_fmt = Float;
    Capture(0, Load(flags));
    IR::BufferInstInfo small{};
    small.inst_data_fmt = F11_11_10;
    small.inst_num_fmt = Float;
    Capture(4, Load(small));
    // The halves are 0x3C00 (1.0) and 0x4000 (2.0). Both loads read this same dword, 0x40003C00.
    Run({0x00, 0x3C, 0x00, 0x40});
    EXPECT_EQ(Value(0), 1.0f);
    EXPECT_EQ(Value(1), 2.0f);
    EXPECT_EQ(Value(3), 0.0f);
    // x and z exchanged: x is the 10-bit field at the top; w is 0.0, not 1.0.
    EXPECT_EQ(Value(4), 1.0f / 128.0f);
    // The low 11 bits are 0x400: exponent 16 and mantissa 0, so 2^(16 - 15) = 2.0. The top ten are
    // 0x100: exponent 8, so 2^(8 - 15) = 1 / 128.
    EXPECT_EQ(Value(6), 2.0f);
    EXPECT_EQ(Value(7), 0.0f);
}

TEST_F(FormatTest, StoresPackTheirComponents) {
    Bind({0, 0, 16, Word3(F32, Unorm)});
    Bind({0, 0, 16, Word3(F32, Unorm)});
    Bind({0, 0, 16, Word3(F8_8_8_8, Uscaled)});
    Bind({0, 0, 16, Word3(F16_16_16_16, Uint)});
    // Selectors (green, green, zero, red): green twice, blue and alpha by none.
    Bind({0, 0, 16, Word3(F8_8_8_8, Uint, 5 | 5 << 3 | 0 << 6 | 4 << 9)});
    const auto store = [&](u32 handle, std::array<f32, 4> v) {
        ir.StoreBufferFormat(ir.Imm32(handle), ir.Imm32(0u),
                             ir.CompositeConstruct(ir.Imm32(v[0]), ir.Imm32(v[1]),
                                                   ir.Imm32(v[2]), ir.Imm32(v[3])),
                             {});
    };
    store(0, {1.0f, 0, 0, 0});
    store(1, {0.25f, 0, 0, 0});
    store(2, {200.0f, 1.0f, 2.0f, 3.0f});
    // Uint stores take the component's bits as an integer. Passing 1.0f instead would offer
    // 0x3F800000, whose low 16 bits are 0.
    const auto bits = [](u32 v) { return std::bit_cast<f32>(v); };
    store(3, {bits(1), bits(2), bits(3), bits(4)});
    store(4, {bits(7), bits(9), bits(11), bits(13)});
    LowerBufferFormatToRaw(program);
    // Eight bytes hold the widest store here, four 16-bit fields. The 0xAA filling shows a field
    // that was not written.
    eval.buffers.assign(5, std::vector<u8>(8, 0xAA));
    eval.Run(program.blocks);
    const auto dword = [&](u32 buffer, u32 index) {
        u32 v;
        std::memcpy(&v, eval.buffers[buffer].data() + 4 * index, 4);
        return v;
    };
    EXPECT_EQ(dword(0, 0), 0xFFFFFFFFu) << "1.0 saturates";
    // 0.25 * 2^32 is 0x40000000. The same scaling of 1.0 would need 33 bits, hence the saturation
    // above.
    EXPECT_EQ(dword(1, 0), 0x40000000u);
    // The first component lands in the lowest byte: 200 is 0xC8, followed by 1, 2 and 3.
    EXPECT_EQ(dword(2, 0), 0x030201C8u);
    EXPECT_EQ(dword(3, 0), 0x00020001u);
    EXPECT_EQ(dword(3, 1), 0x00040003u);
    // Red from position 3, green from position 0 (its first), blue and alpha 0.
    EXPECT_EQ(dword(4, 0), 0x0000070Du);
}

TEST_F(FormatTest, NullDescriptorAndFormat15) {
    Bind({0, 0, 16, Word3(0, Unorm)});
    Bind({0, 0, 16, Word3(15, Unorm)});
    Capture(0, Load());
    Store({1.0f, 2.0f, 3.0f, 4.0f});
    Capture(4, ir.LoadBufferFormat(ir.Imm32(1u), ir.Imm32(0u), {}));
    ir.StoreBufferFormat(ir.Imm32(1u), ir.Imm32(0u),
                         ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(1.0f), ir.Imm32(1.0f),
                                               ir.Imm32(1.0f)),
                         {});
    TestHost::CapturedLog log;
    LowerBufferFormatToRaw(program);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Skipping lowering for null buffer sharp"), std::string::npos);
    // The check relies on the buffer opcodes standing next to each other in the enumeration, from
    // LoadBufferU8 to StoreBufferFormatF32.
    for (const IR::Inst& inst : *block) {
        EXPECT_FALSE(inst.GetOpcode() >= Opcode::LoadBufferU8 &&
                     inst.GetOpcode() <= Opcode::StoreBufferFormatF32)
            << "no buffer access is left: " << IR::NameOf(inst.GetOpcode());
    }
    // No buffers are given to the evaluator, since the accesses are expected to be gone; both
    // loads must have become zeros.
    eval.Run(program.blocks);
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_EQ(Reg(i), 0u);
    }
}

TEST_F(FormatTest, UnsupportedFormatsAreFatal) {
    struct Case {
        u32 word3;
        const char* message;
    };
    const Case cases[] = {
        {Word3(F32, Snorm), "Assertion Failed!"},
        {Word3(F32_32, SnormNz), "data_fmt = 11"},
        {Word3(F8_8_8_8, Float), "Unsupported 4x8 number format"},
    };
    for (const Case& c : cases) {
        // Bind appends, and Load uses handle 0, so the earlier case's descriptor has to go first.
        info.buffers.clear();
        Bind({0, 0, 16, c.word3});
        // Each case gets a new block with a single load. In a shared block, the load that stopped
        // the previous lowering would be met again.
        IR::Block* fresh = pools.block_pool.Create(pools.inst_pool);
        program.blocks = {fresh};
        ir = IR::IREmitter{*fresh};
        (void)Load();
        EXPECT_TRUE(TestHost::FatalWith([&] { LowerBufferFormatToRaw(program); }, c.message))
            << c.message;
    }
    // Puts the fixture's own block back, so that the program does not end on the block of the last
    // case.
    program.blocks = {block};
}

} // namespace
} // namespace Shader::Optimization::Test
