/*
 * Builds small SPIR-V modules through the assembler's Module and compares the words of the result
 * with words worked out by hand from the SPIR-V encoding. The binary that Assemble returns is cut
 * back into instructions, filtered by opcode, and checked for order, count and exact operands,
 * with a text dump for failure messages. Many tests start from a shared module whose void function
 * is already open, so they place a label, emit the body and then let the helper close the function
 * and add the entry point. Types and constants can be requested at any point of this, since they
 * land in their own section. Wrong calls are tested apart, each in a child process that has to end
 * with a fixed exit code and message.
 */
#include "shader_recompiler/spirv_asm/spirv_asm.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/container/static_vector.hpp>
#include <gtest/gtest.h>

#include "common/host_hooks.h"

namespace {

using SpvAsm::Id;
using SpvAsm::Module;
using Words = std::vector<std::uint32_t>;

// One instruction cut out of a module. Because words keeps the header word at index 0, operands
// start at index 1: for an instruction with a type and a result, words[1] is the type id and
// words[2] the result id.
struct Instruction {
    spv::Op op;
    Words words; // whole instruction, header included
};

// Walks the binary by the word count in the high half of each instruction's first word; the low
// half is the opcode. A first word of 0x0004003D gives count 4 and opcode 61 (OpLoad), so the next
// instruction starts four words later.
std::vector<Instruction> Split(const Words& module) {
    std::vector<Instruction> out;
    // Skips the five header words: magic, version, generator, id bound and schema.
    std::size_t at = 5;
    while (at < module.size()) {
        const std::uint32_t count = module[at] >> 16;
        // A count of 0 would never advance the loop, and a count past the end would copy beyond
        // the vector. Either one fails the test but still returns the instructions read so far, so
        // a caller can get a short list.
        if (count == 0 || at + count > module.size()) {
            ADD_FAILURE() << "broken instruction at word " << at;
            break;
        }
        out.push_back({static_cast<spv::Op>(module[at] & 0xFFFF), Words(module.begin() + at, module.begin() + at + count)});
        at += count;
    }
    return out;
}

// Keeps the order of the module, so index 0 is the first instruction of that opcode in the binary.
// The result owns copies of the words, which lets callers pass a temporary such as m.Finish()
// directly.
std::vector<Instruction> Only(const Words& module, spv::Op op) {
    std::vector<Instruction> all = Split(module);
    std::erase_if(all, [op](const Instruction& i) { return i.op != op; });
    return all;
}

// One line per instruction, the opcode number and then the operands in decimal; the header word is
// left out. A 32-bit unsigned OpTypeInt with result id 3 reads "21: 3 32 0". Strings show up as
// their packed words.
std::string Dump(const Words& module) {
    std::string text;
    for (const Instruction& i : Split(module)) {
        text += std::to_string(static_cast<unsigned>(i.op)) + ":";
        for (std::size_t k = 1; k < i.words.size(); ++k) {
            text += " " + std::to_string(i.words[k]);
        }
        text += "\n";
    }
    return text;
}

// A module with one empty compute entry point.
struct Minimal : Module {
    // Leaves the function open and without a block. A test has to call AddLabel before it emits
    // body instructions, and several misuse cases depend on exactly this half-built state.
    Minimal() {
        AddCapability(spv::Capability::Shader);
        void_type = TypeVoid();
        main = OpFunction(void_type, spv::FunctionControlMask::MaskNone, TypeFunction(void_type));
    }
    // Puts OpReturn into the block that is open at the time, so a test that has ended its function
    // itself must call Assemble instead. The entry point is added after the body, although it
    // precedes the body in the binary.
    Words Finish() {
        OpReturn();
        OpFunctionEnd();
        AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main");
        AddExecutionMode(main, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
        return Assemble();
    }
    Id void_type, main;
};

// Rank of each opcode in the SPIR-V logical layout.
int SectionRank(spv::Op op) {
    // Opcodes that are not listed fall into rank 10 together with the function bodies. A test that
    // declares another type, for example an image, has to list its opcode here first, or the
    // declarations after it would count as out of order.
    switch (op) {
    case spv::Op::OpCapability: return 0;
    case spv::Op::OpExtension: return 1;
    case spv::Op::OpExtInstImport: return 2;
    case spv::Op::OpMemoryModel: return 3;
    case spv::Op::OpEntryPoint: return 4;
    case spv::Op::OpExecutionMode: return 5;
    case spv::Op::OpString: return 6;
    case spv::Op::OpName:
    case spv::Op::OpMemberName: return 7;
    case spv::Op::OpDecorate:
    case spv::Op::OpMemberDecorate: return 8;
    // Types, constants and global variables share one rank because SPIR-V lets them interleave: an
    // array type needs its length constant before it. OpVariable belongs here only as a global; a
    // function-local one would come after rank 10 and be reported.
    case spv::Op::OpTypeVoid:
    case spv::Op::OpTypeBool:
    case spv::Op::OpTypeInt:
    case spv::Op::OpTypeFloat:
    case spv::Op::OpTypeVector:
    case spv::Op::OpTypeStruct:
    case spv::Op::OpTypeRuntimeArray:
    case spv::Op::OpTypePointer:
    case spv::Op::OpTypeFunction:
    case spv::Op::OpConstant:
    case spv::Op::OpConstantTrue:
    case spv::Op::OpVariable: return 9;
    default: return 10;
    }
}

TEST(SpvAsmModule, SectionsFollowTheLogicalLayoutWhateverTheCallOrder) {
    // The version word holds the major number in bits 16 to 23 and the minor number in bits 8 to
    // 15, so 0x00010500 is SPIR-V 1.5. The same word is expected back at index 1 of the header.
    Module m(0x00010500);
    // Deliberately in reverse order of the layout.
    const Id void_type = m.TypeVoid();
    const Id f32 = m.TypeFloat(32);
    const Id main = m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
    m.AddLabel();
    const Id x = m.OpFAdd(f32, m.Constant(f32, 1.0f), m.Constant(f32, 2.0f));
    m.Decorate(x, spv::Decoration::NoContraction);
    // The square root is a GLSL.std.450 instruction, and no call here imports that set. This line
    // alone fills the import section that the loop at the end expects.
    m.OpSqrt(f32, x);
    m.Name(main, "main");
    m.String("hash");
    m.OpReturn();
    m.OpFunctionEnd();
    // The id returned by Decorate is used as the struct type itself, which allows a type to be
    // declared and decorated in one expression.
    const Id block = m.Decorate(m.TypeStruct(m.TypeRuntimeArray(f32)), spv::Decoration::Block);
    m.AddGlobalVariable(m.TypePointer(spv::StorageClass::StorageBuffer, block), spv::StorageClass::StorageBuffer);
    m.AddExecutionMode(main, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main");
    m.SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
    m.AddExtension("SPV_KHR_float_controls");
    m.AddCapability(spv::Capability::Shader);

    const Words words = m.Assemble();
    ASSERT_GE(words.size(), 5u);
    EXPECT_EQ(words[0], SpvAsm::kSpirvMagic);
    EXPECT_EQ(words[1], 0x00010500u);
    EXPECT_EQ(words[3], m.Bound());
    EXPECT_EQ(words[4], 0u);
    // rank holds the highest section reached so far. With ranks 0, 9, 8, 9 only the 8 is reported,
    // because the maximum stays at 9 after the failure.
    int rank = 0;
    std::map<int, int> seen;
    for (const Instruction& i : Split(words)) {
        const int r = SectionRank(i.op);
        EXPECT_GE(r, rank) << "opcode " << static_cast<unsigned>(i.op) << " out of order\n" << Dump(words);
        rank = std::max(rank, r);
        ++seen[r];
    }
    // The order check would also pass if a section were missing altogether, so each rank from 0 to
    // 10 must have been seen at least once. Indexing the map with an unseen rank yields 0.
    for (int r = 0; r <= 10; ++r) {
        EXPECT_GE(seen[r], 1) << "section " << r << " is empty\n" << Dump(words);
    }
}

TEST(SpvAsmModule, CapabilitiesExtensionsAndImportsAreWrittenOnce) {
    Minimal m;
    m.AddCapability(spv::Capability::Int64);
    // Minimal has already added Shader, so this is a repeat. The first request decides the
    // position: Shader stays ahead of Int64 in the output.
    m.AddCapability(spv::Capability::Shader);
    m.AddCapability(spv::Capability::Int64);
    m.AddExtension("SPV_KHR_shader_clock");
    m.AddExtension("SPV_KHR_shader_clock");
    const Id f32 = m.TypeFloat(32);
    m.AddLabel();
    const Id a = m.Constant(f32, 1.0f);
    // The inner call is an argument and runs first, so FMax becomes ext[0] and FAbs ext[1] below.
    m.OpFAbs(f32, m.OpFMax(f32, a, a));
    m.OpFMin3AMD(f32, a, a, a);
    m.OpFMax3AMD(f32, a, a, a);
    const Words words = m.Finish();

    const auto caps = Only(words, spv::Op::OpCapability);
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_EQ(caps[0].words[1], static_cast<std::uint32_t>(spv::Capability::Shader));
    EXPECT_EQ(caps[1].words[1], static_cast<std::uint32_t>(spv::Capability::Int64));
    // The vendor set brings its extension along.
    const auto extensions = Only(words, spv::Op::OpExtension);
    ASSERT_EQ(extensions.size(), 2u);
    // SPIR-V strings are nul-terminated and packed from the low byte of each word up, so on a
    // little-endian host the words read as a C string. The text starts at word 1 here, but at word
    // 2 in an import, whose word 1 is the result id.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&extensions[0].words[1])), "SPV_KHR_shader_clock");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&extensions[1].words[1])), "SPV_AMD_shader_trinary_minmax");
    const auto imports = Only(words, spv::Op::OpExtInstImport);
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&imports[0].words[2])), "GLSL.std.450");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&imports[1].words[2])), "SPV_AMD_shader_trinary_minmax");

    // OpExtInst: type, result, set, instruction number, operands. GLSL FMax is 40, FAbs 4; FMin3AMD is 1.
    const auto ext = Only(words, spv::Op::OpExtInst);
    ASSERT_EQ(ext.size(), 4u);
    // The length of 7 is the header word, four fixed operands and the two arguments of FMax; 12 is
    // OpExtInst. The result id is taken from the instruction itself because the test did not keep
    // it.
    EXPECT_EQ(ext[0].words, (Words{(7u << 16) | 12u, f32.value, ext[0].words[2], imports[0].words[1], 40u,
                                   a.value, a.value}));
    EXPECT_EQ(ext[1].words[4], 4u);
    EXPECT_EQ(ext[2].words[3], imports[1].words[1]);
    EXPECT_EQ(ext[2].words[4], 1u);
}

TEST(SpvAsmModule, NonSemanticSetsBringTheirExtensionBeforeVersion16) {
    // Non-semantic instruction sets need the SPV_KHR_non_semantic_info extension up to SPIR-V 1.5
    // and are part of the core from 1.6. The same calls must therefore write one OpExtension for
    // the first version and none for the second.
    for (const std::uint32_t version : {0x00010500u, 0x00010600u}) {
        Module m(version);
        m.AddCapability(spv::Capability::Shader);
        const Id void_type = m.TypeVoid();
        m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
        m.AddLabel();
        const Id print = m.OpDebugPrintf(m.String("%u"), m.Constant(m.TypeInt(32, false), 5u));
        m.OpReturn();
        m.OpFunctionEnd();
        const Words words = m.Assemble();
        EXPECT_EQ(Only(words, spv::Op::OpExtension).size(), version < 0x00010600u ? 1u : 0u) << version;
        const auto ext = Only(words, spv::Op::OpExtInst);
        ASSERT_EQ(ext.size(), 1u);
        EXPECT_EQ(ext[0].words[1], void_type.value); // DebugPrintf results are void
        EXPECT_EQ(ext[0].words[2], print.value);
    }
}

TEST(SpvAsmTypes, SameTypeGivesSameIdAndOneDeclaration) {
    Module m;
    const Id u32 = m.TypeInt(32, false);
    const Id f32 = m.TypeFloat(32);
    const Id image = m.TypeImage(f32, spv::Dim::Dim2D, 0, false, false, 1, spv::ImageFormat::Unknown);
    // make repeats the whole declaration, so the loop can request the same type twice and compare
    // the two answers.
    struct Case {
        const char* what;
        std::function<Id()> make;
    };
    const std::vector<Case> cases{
        {"void", [&] { return m.TypeVoid(); }},
        {"bool", [&] { return m.TypeBool(); }},
        {"u32", [&] { return m.TypeInt(32, false); }},
        {"s32", [&] { return m.TypeInt(32, true); }},
        {"u8", [&] { return m.TypeInt(8, false); }},
        {"s16", [&] { return m.TypeInt(16, true); }},
        {"u64", [&] { return m.TypeInt(64, false); }},
        {"f16", [&] { return m.TypeFloat(16); }},
        {"f64", [&] { return m.TypeFloat(64); }},
        {"uvec2", [&] { return m.TypeVector(u32, 2); }},
        {"uvec4", [&] { return m.TypeVector(u32, 4); }},
        {"vec3", [&] { return m.TypeVector(f32, 3); }},
        {"array", [&] { return m.TypeArray(u32, m.Constant(u32, 4u)); }},
        {"runtime array", [&] { return m.TypeRuntimeArray(u32); }},
        {"struct", [&] { return m.TypeStruct(u32, f32); }},
        {"struct swapped", [&] { return m.TypeStruct(f32, u32); }},
        {"empty struct", [&] { return m.TypeStruct(); }},
        {"input pointer", [&] { return m.TypePointer(spv::StorageClass::Input, u32); }},
        {"output pointer", [&] { return m.TypePointer(spv::StorageClass::Output, u32); }},
        {"workgroup pointer", [&] { return m.TypePointer(spv::StorageClass::Workgroup, u32); }},
        {"function", [&] { return m.TypeFunction(u32, u32, f32); }},
        {"function no params", [&] { return m.TypeFunction(u32); }},
        {"image", [&] { return m.TypeImage(f32, spv::Dim::Dim2D, 0, false, false, 1, spv::ImageFormat::Unknown); }},
        {"storage image",
         [&] { return m.TypeImage(f32, spv::Dim::Dim2D, 0, false, false, 2, spv::ImageFormat::Rgba8); }},
        {"sampler", [&] { return m.TypeSampler(); }},
        {"sampled image", [&] { return m.TypeSampledImage(image); }},
    };
    // Maps each id to the case that got it first, so that a clash names both types. This is what
    // shows that width, signedness, member order and storage class all count towards a type's
    // identity.
    std::map<std::uint32_t, const char*> owners;
    for (const Case& c : cases) {
        const Id first = c.make();
        // Counted after the first request, which may itself add several instructions, such as the
        // array and its length constant. Equal ids alone would not reveal a second declaration
        // written under the same id. It also means that Assemble must leave the module usable,
        // since building goes on after it.
        const std::size_t declared = Split(m.Assemble()).size();
        EXPECT_EQ(c.make(), first) << c.what;
        EXPECT_EQ(Split(m.Assemble()).size(), declared) << c.what << " declared twice";
        const auto [it, fresh] = owners.emplace(first.value, c.what);
        EXPECT_TRUE(fresh) << c.what << " shares its id with " << it->second;
    }
}

TEST(SpvAsmTypes, DistinctAggregatesNeverShareAnId) {
    Module m;
    const Id u32 = m.TypeInt(32, false);
    const Id shared = m.TypeStruct(u32);
    // Decorations such as Offset or ArrayStride belong to an id, so two layouts with equal members
    // need two ids. A distinct type is neither taken from the shared ones nor offered for reuse:
    // the next line asks for the same members and must get yet another id.
    const Id own = m.TypeStructDistinct(std::vector<Id>{u32});
    EXPECT_NE(own, shared);
    EXPECT_NE(m.TypeStructDistinct(std::vector<Id>{u32}), own);
    EXPECT_EQ(m.TypeStruct(u32), shared); // the shared one stays shared
    const Id length = m.Constant(u32, 8u);
    EXPECT_NE(m.TypeArrayDistinct(u32, length), m.TypeArray(u32, length));
    EXPECT_NE(m.TypeRuntimeArrayDistinct(u32), m.TypeRuntimeArray(u32));
    EXPECT_EQ(m.TypeArray(u32, length), m.TypeArray(u32, length));
}

TEST(SpvAsmConstants, SameValueAndTypeGiveSameId) {
    Module m;
    const Id u32 = m.TypeInt(32, false);
    const Id s32 = m.TypeInt(32, true);
    const Id f32 = m.TypeFloat(32);
    const Id bool_type = m.TypeBool();
    const Id one = m.Constant(u32, 1u);
    EXPECT_EQ(m.Constant(u32, 1), one);
    EXPECT_EQ(m.Constant(u32, std::uint64_t{1}), one);
    // Signed and unsigned 1 have the same literal word, so only the type tells these two constants
    // apart.
    EXPECT_NE(m.Constant(s32, 1), one);
    EXPECT_NE(m.Constant(f32, 1.0f), one);
    EXPECT_NE(m.Constant(u32, 2u), one);
    EXPECT_EQ(m.Constant(f32, 1), m.Constant(f32, 1.0f));
    EXPECT_EQ(m.Constant(f32, 1.0), m.Constant(f32, 1.0f));
    // The two zeros compare equal as floats but have different bits, 0 and 0x80000000. Reuse has
    // to go by the bits, or a negative zero would turn into a positive one.
    EXPECT_NE(m.Constant(f32, 0.0f), m.Constant(f32, -0.0f));
    EXPECT_EQ(m.ConstantTrue(bool_type), m.ConstantTrue(bool_type));
    EXPECT_NE(m.ConstantTrue(bool_type), m.ConstantFalse(bool_type));
    const Id uvec2 = m.TypeVector(u32, 2);
    const Id pair = m.ConstantComposite(uvec2, one, m.Constant(u32, 2u));
    EXPECT_EQ(m.ConstantComposite(uvec2, one, m.Constant(u32, 2u)), pair);
    EXPECT_NE(m.ConstantComposite(uvec2, m.Constant(u32, 2u), one), pair);
    EXPECT_EQ(m.ConstantNull(uvec2), m.ConstantNull(uvec2));
    // The six scalars are u32 1 and 2, s32 1, and f32 1.0, 0.0 and -0.0. The booleans, the
    // composites and the null constant have opcodes of their own and are not counted.
    EXPECT_EQ(Only(m.Assemble(), spv::Op::OpConstant).size(), 6u) << Dump(m.Assemble());
}

TEST(SpvAsmConstants, EncodedForTheWidthAndSignednessOfTheType) {
    Module m;
    const Id u8 = m.TypeInt(8, false);
    const Id s8 = m.TypeInt(8, true);
    const Id u16 = m.TypeInt(16, false);
    const Id s16 = m.TypeInt(16, true);
    const Id u32 = m.TypeInt(32, false);
    const Id u64 = m.TypeInt(64, false);
    const Id s64 = m.TypeInt(64, true);
    const Id f16 = m.TypeFloat(16);
    const Id f32 = m.TypeFloat(32);
    const Id f64 = m.TypeFloat(64);
    // expected holds only the literal words that follow the type and result ids. Integers narrower
    // than 32 bits still take a full word, with the upper bits filled by zeros or by the sign:
    // 0x80 as s8 gives 0xFFFFFF80. 64-bit values take two words, low word first, so 0x100000002
    // becomes {2, 1}.
    struct Case {
        Id type;
        SpvAsm::Literal value;
        Words expected;
    };
    // A half float has 1 sign, 5 exponent and 10 mantissa bits. 1.5 has biased exponent 15 and
    // mantissa 0x200, so it is 0x3C00 + 0x200 = 0x3E00. Ties go to the even pattern: 0x1.8p-24
    // lies halfway between 1 and 2 units of 2^-24 and becomes 2, while 0x1p-25 lies between 0 and
    // 1 and becomes 0.
    const std::vector<Case> cases{
        {u8, 255u, {0xFF}},
        {u8, 0x1FFu, {0xFF}}, // truncated to the width
        {s8, -1, {0xFFFFFFFF}}, // sign-extended
        {s8, 0x80u, {0xFFFFFF80}},
        {u16, 0xFFFFu, {0xFFFF}},
        {s16, -2, {0xFFFFFFFE}},
        {s16, 0x7FFF, {0x7FFF}},
        {u32, -1, {0xFFFFFFFF}},
        {u64, 0x100000002ull, {2, 1}},
        {u64, 1u, {1, 0}},
        {s64, -1, {0xFFFFFFFF, 0xFFFFFFFF}},
        {f32, 1.0f, {0x3F800000}},
        {f32, 2, {0x40000000}},
        {f32, 0.1, {std::bit_cast<std::uint32_t>(0.1f)}},
        {f64, 2.25, {0, 0x40020000}},
        {f64, 1.0f, {0, 0x3FF00000}},
        {f16, 1.5f, {0x3E00}},
        {f16, -0.0f, {0x8000}},
        {f16, 65504.0f, {0x7BFF}},
        {f16, 65520.0f, {0x7C00}}, // rounds up to infinity
        {f16, 1.0e6f, {0x7C00}},
        {f16, std::numeric_limits<float>::infinity(), {0x7C00}},
        {f16, 0x1p-24f, {0x0001}}, // smallest denormal
        {f16, 0x1p-25f, {0x0000}}, // halfway: ties to even
        {f16, 0x1.8p-24f, {0x0002}},
        {f16, 0x1p-14f, {0x0400}}, // smallest normal
        {f16, 1.0009765625f, {0x3C01}},
        {f16, 1.00048828125f, {0x3C00}}, // halfway between 0x3C00 and 0x3C01: even
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Id id = m.Constant(cases[i].type, cases[i].value);
        bool found = false;
        // Looks the constant up by its id, not by its position, since several cases end in the
        // same bits and may share one instruction: 255 and 0x1FF are both 0xFF as u8. found
        // catches the case where no instruction has the id, which would otherwise pass without a
        // comparison.
        for (const Instruction& inst : Only(m.Assemble(), spv::Op::OpConstant)) {
            if (inst.words[2] == id.value) {
                found = true;
                EXPECT_EQ(Words(inst.words.begin() + 3, inst.words.end()), cases[i].expected) << "case " << i;
                EXPECT_EQ(inst.words[1], cases[i].type.value);
            }
        }
        EXPECT_TRUE(found) << "case " << i;
    }
    // Many bit patterns are NaN, so this is tested by its properties instead of one value: all
    // exponent bits set and a mantissa that is not zero. With a zero mantissa, 0x7C00, it would
    // have become infinity.
    const Id nan = m.Constant(f16, std::numeric_limits<float>::quiet_NaN());
    for (const Instruction& inst : Only(m.Assemble(), spv::Op::OpConstant)) {
        if (inst.words[2] == nan.value) {
            EXPECT_EQ(inst.words[3] & 0x7C00u, 0x7C00u);
            EXPECT_NE(inst.words[3] & 0x3FFu, 0u);
        }
    }
}

TEST(SpvAsmDebug, NamesAddOnlyTheirOwnWords) {
    // The same module with and without debug names: removing the OpName and
    // OpMemberName instructions from the named one must give the other.
    const auto build = [](bool named) {
        Minimal m;
        const Id u32 = m.TypeInt(32, false);
        const Id block = m.TypeStruct(u32, u32);
        if (named) {
            m.Name(block, "AuxData");
            m.MemberName(block, 1, "abc");
            // An empty name still has to produce an instruction, which is why three OpName
            // instructions are expected below.
            m.Name(u32, "");
            m.Name(m.main, "main");
        }
        m.AddLabel();
        return m.Finish();
    };
    const Words plain = build(false);
    const Words named = build(true);
    ASSERT_NE(plain, named);
    const auto names = Only(named, spv::Op::OpName);
    const auto members = Only(named, spv::Op::OpMemberName);
    ASSERT_EQ(names.size(), 3u);
    ASSERT_EQ(members.size(), 1u);
    // "AuxData" is 7 bytes + nul: two words. "" is one nul word. "main" needs a second word for its nul.
    EXPECT_EQ(names[0].words, (Words{(4u << 16) | 5u, names[0].words[1], 0x44787541u, 0x00617461u}));
    EXPECT_EQ(names[1].words, (Words{(3u << 16) | 5u, names[1].words[1], 0u}));
    EXPECT_EQ(names[2].words, (Words{(4u << 16) | 5u, names[2].words[1], 0x6E69616Du, 0u}));
    // After the target type comes the member index 1, then "abc" with its nul in a single word.
    // The first character sits in the lowest byte, hence 0x00636261.
    EXPECT_EQ(members[0].words, (Words{(4u << 16) | 6u, members[0].words[1], 1u, 0x00636261u}));
    // The header is taken over unchanged, so the final comparison also covers the id bound: adding
    // names must not use up any ids.
    Words stripped(named.begin(), named.begin() + 5);
    for (const Instruction& i : Split(named)) {
        if (i.op != spv::Op::OpName && i.op != spv::Op::OpMemberName) {
            stripped.insert(stripped.end(), i.words.begin(), i.words.end());
        }
    }
    EXPECT_EQ(stripped, plain);
}

TEST(SpvAsmPhi, DeferredOperandsArePatchedInEmissionOrder) {
    Minimal m;
    const Id u32 = m.TypeInt(32, false);
    const Id entry = m.AddLabel();
    // OpLabel only reserves an id, and AddLabel with that id places the block later. This lets the
    // phis below name b and c as parents before those blocks exist.
    const Id a = m.OpLabel();
    const Id b = m.OpLabel();
    const Id c = m.OpLabel();
    m.OpBranch(a);
    m.AddLabel(a);
    const Id first = m.DeferredOpPhi(u32, entry, b);
    const Id second = m.DeferredOpPhi(u32, std::vector<Id>{entry, b, c});
    // A local variable declared after the phis moves code in front of them.
    m.AddLocalVariable(m.TypePointer(spv::StorageClass::Function, u32), spv::StorageClass::Function);
    m.OpBranch(b);
    m.AddLabel(b);
    m.OpBranch(c);
    m.AddLabel(c);
    m.OpReturn();
    m.OpFunctionEnd();

    std::vector<std::pair<std::size_t, Id>> calls;
    // The callback receives the operand's index within its phi and the parent given at creation,
    // and returns the value and parent to write. The index starts again at 0 for each phi. New
    // constants are declared while patching is under way, so this must not disturb the phi code
    // being patched.
    m.PatchDeferredPhi([&](std::size_t index, Id parent) -> std::pair<Id, Id> {
        calls.emplace_back(index, parent);
        const auto n = static_cast<std::uint32_t>(calls.size());
        // The returned parents 1001 to 1005 differ from the ones passed in, which proves that the
        // callback's answer is written and not the original parent. They are not real labels; the
        // module is only read back as words.
        return {m.Constant(u32, n), Id{1000 + n}};
    });
    const std::vector<std::pair<std::size_t, Id>> expected{{0, entry}, {1, b}, {0, entry}, {1, b}, {2, c}};
    EXPECT_EQ(calls, expected);

    m.AddEntryPoint(spv::ExecutionModel::GLCompute, m.main, "main");
    const Words words = m.Assemble();
    const auto phis = Only(words, spv::Op::OpPhi);
    ASSERT_EQ(phis.size(), 2u);
    // Three fixed words and two value and parent pairs make 7; the second phi has three pairs and
    // so 9. Asking for the constants again returns the ids created in the callback.
    EXPECT_EQ(phis[0].words, (Words{(7u << 16) | 245u, u32.value, first.value, m.Constant(u32, 1u).value, 1001u,
                                    m.Constant(u32, 2u).value, 1002u}));
    EXPECT_EQ(phis[1].words,
              (Words{(9u << 16) | 245u, u32.value, second.value, m.Constant(u32, 3u).value, 1003u,
                     m.Constant(u32, 4u).value, 1004u, m.Constant(u32, 5u).value, 1005u}));
    // Patching again finds nothing left to patch.
    bool called = false;
    m.PatchDeferredPhi([&](std::size_t, Id parent) -> std::pair<Id, Id> {
        called = true;
        return {parent, parent};
    });
    EXPECT_FALSE(called);
}

TEST(SpvAsmFunctions, LocalVariablesOpenTheFirstBlock) {
    Minimal m;
    const Id u32 = m.TypeInt(32, false);
    const Id pointer = m.TypePointer(spv::StorageClass::Function, u32);
    const Id zero = m.Constant(u32, 0u);
    m.AddLabel();
    m.OpUndef(u32);
    const Id late = m.OpLabel();
    m.OpBranch(late);
    m.AddLabel(late);
    // Declared while the second block is current and after the first block already contains an
    // OpUndef. SPIR-V wants function variables at the start of the first block, so the assembler
    // has to move it in front of both.
    const Id var = m.AddLocalVariable(pointer, spv::StorageClass::Function, zero);
    m.OpStore(var, zero);
    const Words words = m.Finish();
    const std::vector<Instruction> all = Split(words);
    const auto label = std::find_if(all.begin(), all.end(), [](const Instruction& i) { return i.op == spv::Op::OpLabel; });
    ASSERT_NE(label, all.end());
    ASSERT_NE(label + 1, all.end());
    // The word right after the first label must be the variable: opcode 59 with storage class 7
    // (Function), and 5 words long because the initializer is present.
    EXPECT_EQ((label + 1)->words, (Words{(5u << 16) | 59u, pointer.value, var.value, 7u, zero.value}));
}

// Misuse is a bug of the backend: a fatal check that logs the detail and ends
// the process through the host's fatal callback (code 5 in the runtime), never
// an exception that could leave a recompiler thread.
void ExitLikeTheRuntime(const char*) {
    // Ends the process at once, without static destructors or atexit handlers, so nothing else can
    // change the exit code the test expects.
    std::_Exit(5);
}

// what is pasted into a regular expression, so a new text with characters such as parentheses or
// dots would need them escaped.
struct Misuse {
    const char* what;
    std::function<void()> run;
};

TEST(SpvAsmMisuseDeathTest, EndsTheProcessWithTheDetail) {
    // Each entry makes its module valid up to the one wrong call, so that no other check fires
    // first. For the last one, 65535 * 4 characters plus the nul fill 65536 words; with the header
    // word and the target id that is 65538, more than the 16-bit word count can hold.
    const Misuse cases[]{
        {"integer width 24 is not 8", [] { Module{}.TypeInt(24, false); }},
        {"float width 8 is not 16", [] { Module{}.TypeFloat(8); }},
        {"vector component count 5 is not", [] {
             Module m;
             m.TypeVector(m.TypeInt(32, false), 5);
         }},
        {"floating-point literal for the integer constant type", [] {
             Module m;
             m.Constant(m.TypeInt(32, false), 1.5f);
         }},
        {"which is not a scalar integer or float type", [] {
             Module m;
             m.Constant(m.TypeVector(m.TypeInt(32, false), 2), 1u);
         }},
        {"which is not a scalar integer or float type", [] {
             Module m;
             m.Constant(m.TypeBool(), 1u);
         }},
        {"Constant of id 0", [] { Module{}.Constant(Id{}, 1u); }},
        {"AddLabel outside a function", [] { Module{}.AddLabel(); }},
        {"OpFunctionEnd outside a function", [] { Module{}.OpFunctionEnd(); }},
        {"which is not an unplaced label", [] {
             // Bound() + 5 is an id that was never handed out. The next case uses one that was,
             // but whose block has already been placed.
             Minimal m;
             m.AddLabel(Id{m.Bound() + 5});
         }},
        {"which is not an unplaced label", [] {
             Minimal m;
             m.AddLabel(m.AddLabel());
         }},
        {"OpFunction inside a function", [] {
             Minimal m;
             m.OpFunction(m.void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(m.void_type));
         }},
        {"a local variable must have storage class Function", [] {
             Minimal m;
             m.AddLabel();
             m.AddLocalVariable(m.TypePointer(spv::StorageClass::Private, m.TypeBool()), spv::StorageClass::Private);
         }},
        {"a global variable cannot have storage class Function", [] {
             Module m;
             m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Function, m.TypeBool()),
                                 spv::StorageClass::Function);
         }},
        {"local variables in a function without blocks", [] {
             // There is no AddLabel here, so when the function ends the variable has no first
             // block to go into.
             Minimal m;
             m.AddLocalVariable(m.TypePointer(spv::StorageClass::Function, m.TypeBool()), spv::StorageClass::Function);
             m.OpFunctionEnd();
         }},
        {"Assemble with an open function", [] { Minimal{}.Assemble(); }},
        {"Assemble with 1 unpatched deferred phis", [] {
             Minimal m;
             const Id entry = m.AddLabel();
             m.DeferredOpPhi(m.TypeBool(), entry);
             m.Finish();
         }},
        {"OpLoad operands without a mask", [] {
             Minimal m;
             m.AddLabel();
             const Id u32 = m.TypeInt(32, false);
             // The literal 4 only has a meaning next to the Aligned bit; without a mask a reader
             // of the binary would take it for the mask itself.
             const SpvAsm::Operand alignment[]{4u};
             m.OpLoad(u32, m.AddLocalVariable(m.TypePointer(spv::StorageClass::Function, u32),
                                              spv::StorageClass::Function),
                      std::nullopt, alignment);
         }},
        {"OpPhi operands come in value and parent pairs", [] {
             Minimal m;
             m.AddLabel();
             m.OpPhi(m.TypeBool(), m.AddLabel());
         }},
        {"instruction 5 of 65538 words, above 65535", [] { Minimal{}.Name(Id{1}, std::string(65535 * 4, 'n')); }},
    };
    for (const Misuse& misuse : cases) {
        // The statement runs in a child process, so the replaced callback does not reach the other
        // tests, and each case has to set it again. The case fails if run returns normally, if the
        // exit code is not 5, or if the error output does not match.
        EXPECT_EXIT(
            {
                Common::Host::fatal_callback = &ExitLikeTheRuntime;
                misuse.run();
            },
            ::testing::ExitedWithCode(5), std::string("Assertion Failed!\nSpvAsm: .*") + misuse.what)
            << misuse.what;
    }
}

TEST(SpvAsmInstructions, OptionalOperandsAndLiteralsAreEncoded) {
    Minimal m;
    const Id u32 = m.TypeInt(32, false);
    const Id f32 = m.TypeFloat(32);
    const Id vec4 = m.TypeVector(f32, 4);
    const Id pointer = m.TypePointer(spv::StorageClass::Private, u32);
    const Id var = m.AddGlobalVariable(pointer, spv::StorageClass::Private);
    const Id sampled = m.TypeSampledImage(m.TypeImage(f32, spv::Dim::Dim2D, 0, false, false, 1,
                                                      spv::ImageFormat::Unknown));
    m.AddLabel();
    const Id plain = m.OpLoad(u32, var);
    const Id aligned = m.OpLoad(u32, var, spv::MemoryAccessMask::Aligned, 4u);
    // An explicit empty mask must be encoded like no mask at all, so this load is expected to have
    // 4 words, the same as the plain one.
    const Id none = m.OpLoad(u32, var, spv::MemoryAccessMask::MaskNone);
    m.OpStore(var, plain, spv::MemoryAccessMask::Volatile);
    const Id undef_image = m.OpUndef(sampled);
    const Id coord = m.OpUndef(m.TypeVector(f32, 2));
    const Id bias = m.Constant(f32, 0.5f);
    const Id sample = m.OpImageSampleImplicitLod(vec4, undef_image, coord);
    const Id sample_none = m.OpImageSampleImplicitLod(vec4, undef_image, coord, spv::ImageOperandsMask::MaskNone,
                                                      std::span<const Id>{});
    const Id sample_bias = m.OpImageSampleImplicitLod(vec4, undef_image, coord, spv::ImageOperandsMask::Bias, bias);
    const Id extract = m.OpCompositeExtract(f32, sample, 3u);
    // Indexes 0 to 3 pick from the first vector and 4 to 7 from the second, so 5 and 7 are
    // components 1 and 3 of the second. They are plain literals in the instruction, not ids of
    // constants.
    const Id shuffle = m.OpVectorShuffle(vec4, sample, sample, 0u, 5u, 2u, 7u);
    // The two OpLabel arguments may be evaluated in either order, so the checks below look only at
    // the length and at the first branch weight, not at the label ids.
    m.OpBranchConditional(m.ConstantTrue(m.TypeBool()), m.OpLabel(), m.OpLabel(), 3, 1);
    m.Decorate(var, spv::Decoration::BuiltIn, spv::BuiltIn::Position);
    m.MemberDecorate(m.TypeStruct(u32), 0, spv::Decoration::Offset, 16u);
    m.OpFunctionEnd();
    const Words words = m.Assemble();

    const auto loads = Only(words, spv::Op::OpLoad);
    ASSERT_EQ(loads.size(), 3u);
    EXPECT_EQ(loads[0].words, (Words{(4u << 16) | 61u, u32.value, plain.value, var.value}));
    // The mask 2 (Aligned) is followed by its literal 4, which makes 6 words instead of 4.
    EXPECT_EQ(loads[1].words, (Words{(6u << 16) | 61u, u32.value, aligned.value, var.value, 2u, 4u}));
    EXPECT_EQ(loads[2].words, (Words{(4u << 16) | 61u, u32.value, none.value, var.value}));
    EXPECT_EQ(Only(words, spv::Op::OpStore)[0].words, (Words{(4u << 16) | 62u, var.value, plain.value, 1u}));
    const auto samples = Only(words, spv::Op::OpImageSampleImplicitLod);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].words, (Words{(5u << 16) | 87u, vec4.value, sample.value, undef_image.value, coord.value}));
    EXPECT_EQ(samples[1].words,
              (Words{(5u << 16) | 87u, vec4.value, sample_none.value, undef_image.value, coord.value}));
    // The image operand mask 1 (Bias) is followed by the id of the bias constant, where the
    // alignment of a load is a literal.
    EXPECT_EQ(samples[2].words, (Words{(7u << 16) | 87u, vec4.value, sample_bias.value, undef_image.value,
                                       coord.value, 1u, bias.value}));
    EXPECT_EQ(Only(words, spv::Op::OpCompositeExtract)[0].words,
              (Words{(5u << 16) | 81u, f32.value, extract.value, sample.value, 3u}));
    EXPECT_EQ(Only(words, spv::Op::OpVectorShuffle)[0].words,
              (Words{(9u << 16) | 79u, vec4.value, shuffle.value, sample.value, sample.value, 0u, 5u, 2u, 7u}));
    const auto branch = Only(words, spv::Op::OpBranchConditional);
    ASSERT_EQ(branch.size(), 1u);
    EXPECT_EQ(branch[0].words.size(), 6u);
    EXPECT_EQ(branch[0].words[4], 3u);
    EXPECT_EQ(Only(words, spv::Op::OpDecorate)[0].words, (Words{(4u << 16) | 71u, var.value, 11u, 0u}));
    EXPECT_EQ(Only(words, spv::Op::OpMemberDecorate)[0].words.back(), 16u);
}

// Optional operands are positional: the source access of OpCopyMemory needs
// the target access before it, written as None when the caller gave none.
// Regression: a copy with only the source access Aligned 4 was encoded as
// [target, source, Aligned, 4], which reads as a target access.
TEST(SpvAsmInstructions, LaterOptionalOperandWritesTheEarlierOneAsNone) {
    Minimal m;
    const Id u32 = m.TypeInt(32, false);
    const Id pointer = m.TypePointer(spv::StorageClass::Private, u32);
    const Id target = m.AddGlobalVariable(pointer, spv::StorageClass::Private);
    const Id source = m.AddGlobalVariable(pointer, spv::StorageClass::Private);
    m.AddLabel();
    const SpvAsm::Operand alignment[]{4u};
    // Each access is a mask followed by a list of its operands. The target's mask is absent and
    // its list empty, while the source has both.
    m.OpCopyMemory(target, source, std::nullopt, {}, spv::MemoryAccessMask::Aligned, alignment);
    m.OpCopyMemory(target, source, spv::MemoryAccessMask::Volatile);
    m.OpCopyMemory(target, source);
    const auto copies = Only(m.Finish(), spv::Op::OpCopyMemory);
    ASSERT_EQ(copies.size(), 3u);
    // The 0 is the None mask standing in for the target access, followed by the source's Aligned
    // and 4.
    EXPECT_EQ(copies[0].words, (Words{(6u << 16) | 63u, target.value, source.value, 0u, 2u, 4u}));
    EXPECT_EQ(copies[1].words, (Words{(4u << 16) | 63u, target.value, source.value, 1u}));
    EXPECT_EQ(copies[2].words, (Words{(3u << 16) | 63u, target.value, source.value}));
}

TEST(SpvAsmInstructions, ListOperandsTakeContainersBracedListsAndPacks) {
    // The emit context keeps its lists in Boost small and static vectors.
    Minimal m;
    const Id u32 = m.TypeInt(32, false);
    const Id uvec3 = m.TypeVector(u32, 3);
    const Id a = m.Constant(u32, 1u);
    const Id b = m.Constant(u32, 2u);
    const Id c = m.Constant(u32, 3u);
    m.AddLabel();
    boost::container::small_vector<Id, 16> small{a, b, c};
    boost::container::static_vector<Id, 4> fixed{a, b, c};
    const std::vector<Id> vector{a, b, c};
    // A braced initializer list is evaluated from left to right, so results[i] belongs to the i-th
    // OpCompositeConstruct in the binary.
    const Id results[]{
        m.OpCompositeConstruct(uvec3, a, b, c),
        m.OpCompositeConstruct(uvec3, {a, b, c}),
        m.OpCompositeConstruct(uvec3, small),
        m.OpCompositeConstruct(uvec3, fixed),
        m.OpCompositeConstruct(uvec3, vector),
        m.OpCompositeConstruct(uvec3, std::span<const Id>(vector)),
    };
    const Words words = m.Finish();
    const auto constructs = Only(words, spv::Op::OpCompositeConstruct);
    ASSERT_EQ(constructs.size(), std::size(results));
    for (std::size_t i = 0; i < constructs.size(); ++i) {
        // Whatever form the list came in, its ids must be flattened into the instruction: header,
        // type, result and three constituents, 6 words in all.
        EXPECT_EQ(constructs[i].words, (Words{(6u << 16) | 80u, uvec3.value, results[i].value, a.value, b.value,
                                              c.value}))
            << "form " << i;
    }
}

TEST(SpvAsmInstructions, EntryPointAndExecutionModes) {
    Minimal m;
    const Id input = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Input, m.TypeInt(32, false)),
                                         spv::StorageClass::Input);
    m.AddLabel();
    m.OpReturn();
    m.OpFunctionEnd();
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, m.main, "main", input);
    m.AddExecutionMode(m.main, spv::ExecutionMode::LocalSize, 64u, 2u, 1u);
    m.AddExecutionMode(m.main, spv::ExecutionMode::DenormFlushToZero, 32u);
    const Words words = m.Assemble();
    // The 6 words are the header, model 5 (GLCompute), the function, two words for "main" and its
    // nul, and the interface variable. The interface ids come straight after the string, so a
    // missing nul word would turn the input's id into part of the name.
    EXPECT_EQ(Only(words, spv::Op::OpEntryPoint)[0].words,
              (Words{(6u << 16) | 15u, 5u, m.main.value, 0x6E69616Du, 0u, input.value}));
    const auto modes = Only(words, spv::Op::OpExecutionMode);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].words, (Words{(6u << 16) | 16u, m.main.value, 17u, 64u, 2u, 1u}));
    // Mode 4460 is DenormFlushToZero, and its literal 32 is the float width it applies to. Both
    // modes of the same entry point are kept, in the order of the calls.
    EXPECT_EQ(modes[1].words, (Words{(4u << 16) | 16u, m.main.value, 4460u, 32u}));
}

} // namespace
