/*
 * Checks the groundwork that EmitContext lays in a module: arithmetic types and constants, the
 * push data block, the conversion of IR immediates, the helper functions, and the location and
 * components of emulated clip distances. Tests that need a finished module pass StageRecords to
 * Build and compare what the Reader finds in it with the ids held by the context. The tests of Def
 * and of the fatal exit construct the context themselves, because they call it while it is still
 * open or expect its constructor to fail.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/backend/spirv/emit_context_fixture.h"

namespace Shader::Backend::SPIRV::Test {
namespace {

using TestHost::FatalWith;

StageRecords Compute() {
    return StageRecords{SwStage::Compute, HwStage::Compute};
}

TEST(EmitContextTypes, ArithmeticTypesAndConstants) {
    StageRecords records = Compute();
    const BuiltModule module = Build(records);
    const SpirvTest::Reader& r = module.reader;
    const EmitContext& ctx = *module.context;

    // Types are found by their debug names and compared as text, where x4 marks a vector of four
    // and braces a struct.
    const struct {
        const char* name;
        const char* type;
    } named[]{
        {"void_id", "void"},
        {"bool_id", "bool"},
        {"u8_id", "u8"},
        {"i8_id", "i8"},
        {"u16_id", "u16"},
        {"i16_id", "i16"},
        {"f32_id", "f32"},
        {"i32_id", "i32"},
        {"u32_id", "u32"},
        {"u64_id", "u64"},
        {"f32vec2_id", "f32x2"},
        {"i32vec3_id", "i32x3"},
        {"u32vec4_id", "u32x4"},
        {"bvec4_id", "boolx4"},
        {"input_f32", "ptr(Input,f32)"},
        {"output_s32", "ptr(Output,i32)"},
        {"full_result_i32x2", "{i32,i32}"},
        {"full_result_u32x2", "{u32,u32}"},
        {"frexp_result_f32", "{f32,i32}"},
    };
    for (const auto& n : named) {
        EXPECT_EQ(r.TypeText(r.Variable(n.name)), n.type) << n.name;
    }
    // Without f16 and f64 use, neither family exists.
    for (const char* absent :
         {"f16_id", "f64_id", "f16vec2_id", "f64vec4_id", "frexp_result_f64"}) {
        EXPECT_TRUE(r.Named(absent).empty()) << absent;
    }
    // A family that was not requested keeps unset ids, so code that uses one must have its flag
    // set in the records before the context is constructed.
    EXPECT_EQ(ctx.f16_types, VectorIds{});
    EXPECT_EQ(ctx.f64_types, VectorIds{});
    EXPECT_FALSE(ctx.frexp_result_f64);

    // The bit pattern of 2 * pi as a 32-bit float, about 6.2831855. Comparing bits leaves no room
    // for a rounding difference.
    EXPECT_EQ(r.ConstantValue(ctx.two_pi_f32.value), 0x40C90FDBu);
    EXPECT_EQ(r.ConstantValue(ctx.u32_one.value), 1u);
    EXPECT_EQ(r.TypeText(r.Find(ctx.u8_one.value)->operands[0]), "u8");
    EXPECT_EQ(r.Find(ctx.true_value.value)->op, spv::Op::OpConstantTrue);
    // The whole list is compared, so an additional string in the module would fail here too.
    EXPECT_EQ(r.Strings(), std::vector<std::string>{"0x1234abcd"});
    // Neither direct memory access nor constant reads: Logical, no helpers.
    const auto models = r.All(spv::Op::OpMemoryModel);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0]->operands[0], static_cast<u32>(spv::AddressingModel::Logical));
    EXPECT_FALSE(ctx.get_bda_pointer || ctx.read_const || ctx.read_const_dynamic);
}

TEST(EmitContextTypes, SixteenAndSixtyFourBitFloatFamilies) {
    StageRecords records = Compute();
    records.info.uses_fp16 = true;
    records.info.uses_fp64 = true;
    const BuiltModule module = Build(records);
    const SpirvTest::Reader& r = module.reader;
    // The first entry alone names std::pair; it fixes the element type of the list, with both
    // strings as const char*, and the other entries are converted to it.
    for (const auto& [name, type] : {std::pair{"f16_id", "f16"},
                                     {"f64_id", "f64"},
                                     {"f16vec3_id", "f16x3"},
                                     {"f64vec4_id", "f64x4"},
                                     {"frexp_result_f64", "{f64,i32}"}}) {
        EXPECT_EQ(r.TypeText(r.Variable(name)), type) << name;
    }
}

// The host's push-constant record mirrors this block byte for byte.
TEST(EmitContextTypes, PushDataBlockHoldsElevenMembersIn120Bytes) {
    StageRecords records = Compute();
    const BuiltModule module = Build(records);
    const SpirvTest::Reader& r = module.reader;
    const u32 variable = r.Variable("push_data");
    EXPECT_EQ(variable, module.context->push_data_block.value);
    EXPECT_EQ(r.StorageClassOf(variable), spv::StorageClass::PushConstant);
    const u32 block = r.PointeeOf(variable);
    EXPECT_EQ(r.NameOf(block), "AuxData");
    EXPECT_TRUE(r.Has(block, spv::Decoration::Block));

    // Four floats fill bytes 0 to 15, four register vectors run to 79, and the offsets take the
    // remaining 40 bytes. At one byte per buffer slot that is room for slots 0 to 39. The total
    // stays below the 128 bytes of push constants that Vulkan guarantees.
    const struct {
        const char* name;
        const char* type;
        u32 offset;
        u32 size;
    } members[]{
        {"xoffset", "f32", 0, 4},          {"yoffset", "f32", 4, 4},
        {"xscale", "f32", 8, 4},           {"yscale", "f32", 12, 4},
        {"ud_regs0", "u32x4", 16, 16},     {"ud_regs1", "u32x4", 32, 16},
        {"ud_regs2", "u32x4", 48, 16},     {"ud_regs3", "u32x4", 64, 16},
        {"buf_offsets0", "u32x4", 80, 16}, {"buf_offsets1", "u32x4", 96, 16},
        {"buf_offsets2", "u32x2", 112, 8},
    };
    const std::vector<u32> types = r.Members(block);
    // Has to be an assertion that ends the test, as the loop indexes the table with the module's
    // member count.
    ASSERT_EQ(types.size(), std::size(members));
    for (u32 i = 0; i < types.size(); ++i) {
        SCOPED_TRACE(members[i].name);
        EXPECT_EQ(r.MemberNameOf(block, i), members[i].name);
        EXPECT_EQ(r.TypeText(types[i]), members[i].type);
        EXPECT_EQ(r.MemberDecoration(block, i, spv::Decoration::Offset),
                  std::vector<u32>{members[i].offset});
    }
    // Compares the table with itself, not with the module. Together with the offsets checked above
    // it ties the last member, 112 + 8, to the size of 120.
    EXPECT_EQ(members[10].offset + members[10].size, 120u);
    // From SPIR-V 1.4 on, the entry point must list the global variables it uses from all storage
    // classes, not just inputs and outputs.
    const auto interface = r.EntryPointInterface();
    EXPECT_NE(std::find(interface.begin(), interface.end(), variable), interface.end());
}

TEST(EmitContextDef, ImmediatesBecomeConstantsOfTheirType) {
    StageRecords records = Compute();
    records.info.uses_fp64 = true;
    EmitContext ctx{records.profile, records.runtime_info, records.info, records.bindings};
    // An empty value is no error: it gives an unset id, which callers can test.
    EXPECT_FALSE(ctx.Def(IR::Value{}));
    EXPECT_EQ(ctx.Def(IR::Value{true}), ctx.true_value);
    EXPECT_EQ(ctx.Def(IR::Value{false}), ctx.false_value);
    // Equal ids are expected, not merely equal values: an immediate resolves to the constant the
    // context already holds.
    EXPECT_EQ(ctx.Def(IR::Value{u32{1}}), ctx.u32_one);
    EXPECT_EQ(ctx.Def(IR::Value{u64{0}}), ctx.u64_zero);
    EXPECT_EQ(ctx.Def(IR::Value{0.0f}), ctx.f32_zero);
    // Asking again gives the same constant.
    EXPECT_EQ(ctx.Def(IR::Value{u32{77}}), ctx.Def(IR::Value{u32{77}}));
    const Id f64 = ctx.Def(IR::Value{2.5});
    const Id text = ctx.Def(IR::Value{"format {}"});
    IR::Inst inst{IR::Opcode::Void, 0};
    // A value that refers to an instruction yields the id stored as its definition. The number is
    // arbitrary and is compared only, never emitted into the module.
    inst.SetDefinition(4321);
    EXPECT_EQ(ctx.Def(IR::Value{&inst}), Id{4321});

    // An empty function serves as the body. It uses none of the constants requested above, and
    // they must be in the assembled words all the same.
    ctx.OpFunction(ctx.void_type, spv::FunctionControlMask::MaskNone,
                   ctx.TypeFunction(ctx.void_type));
    ctx.AddLabel();
    ctx.OpReturn();
    ctx.OpFunctionEnd();
    const std::vector<u32> words = ctx.Assemble();
    const SpirvTest::Reader r{words};
    ASSERT_NE(r.Find(f64.value), nullptr);
    EXPECT_EQ(r.TypeText(r.Find(f64.value)->operands[0]), "f64");
    // A 64-bit literal is stored low word first. After result type and id, operand 2 is the low
    // word, zero for 2.5, and operand 3 the high word of 0x4004000000000000.
    EXPECT_EQ(r.Find(f64.value)->operands[3], 0x40040000u); // 2.5, high word
    EXPECT_EQ(r.Find(text.value)->op, spv::Op::OpString);
    // Asking after assembly still returns the id that is already in the words, so it can be looked
    // up in them.
    EXPECT_EQ(r.Find(ctx.Def(IR::Value{u32{77}}).value)->operands[2], 77u);

    // Types without a constant form here.
    for (const IR::Value& value : {IR::Value{u8{1}}, IR::Value{u16{1}}}) {
        EXPECT_TRUE(FatalWith(
            [&] {
                (void)ctx.Def(value);
            },
            fmt::format("Unreachable code!\nImmediate type {}", value.Type())));
    }
}

BufferResource SystemBuffer(IR::Type used, BufferType type) {
    BufferResource buffer;
    buffer.inline_sharp = {0x1000, 0, 64, 0};
    buffer.used_types = used;
    // Buffers not marked as written are declared NonWritable, which would contradict the atomic
    // that records faults; the other kinds used here are only read.
    buffer.is_written = type == BufferType::FaultBuffer;
    buffer.buffer_type = type;
    return buffer;
}

TEST(EmitContextFunctions, HelpersAreDefinedForTheirUses) {
    StageRecords records{SwStage::Compute, HwStage::Compute};
    Info& info = records.info;
    info.uses_pack_10_11_11 = true;
    info.uses_unpack_10_11_11 = true;
    // Direct memory access brings in the address and constant read helpers. They work through the
    // flat buffer, the page table and the fault buffer, so all three are supplied.
    info.uses_dma = true;
    info.dma_types = IR::Type(3);
    info.buffers.push_back(SystemBuffer(IR::Type::U32, BufferType::Flatbuf));
    info.buffers.push_back(SystemBuffer(IR::Type::U64, BufferType::BdaPagetable));
    info.buffers.push_back(SystemBuffer(IR::Type::U32, BufferType::FaultBuffer));
    records.profile.creation_value = 12;
    const BuiltModule module = Build(records);
    const SpirvTest::Reader& r = module.reader;
    const EmitContext& ctx = *module.context;
    const std::pair<Id, const char*> helpers[]{
        {ctx.f32_to_uf11, "f32_to_uf11"},       {ctx.f32_to_uf10, "f32_to_uf10"},
        {ctx.uf11_to_f32, "uf11_to_f32"},       {ctx.uf10_to_f32, "uf10_to_f32"},
        {ctx.get_bda_pointer, "get_bda_pointer"}, {ctx.read_const, "read_const"},
        {ctx.read_const_dynamic, "read_const_dynamic"},
    };
    for (const auto& [id, name] : helpers) {
        // Ends the test on an unset id, since the instruction looked up for it is dereferenced two
        // lines further on.
        ASSERT_TRUE(id.IsValid()) << name;
        EXPECT_EQ(r.NameOf(id.value), name);
        EXPECT_EQ(r.Find(id.value)->op, spv::Op::OpFunction) << name;
    }
    // Fault bits are set atomically, so that concurrent faults keep theirs.
    EXPECT_EQ(r.All(spv::Op::OpAtomicOr).size(), 1u);
    // Helpers that turn 64-bit addresses into pointers need this addressing model; a module
    // without them stays Logical, as the first test expects.
    const auto models = r.All(spv::Op::OpMemoryModel);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0]->operands[0],
              static_cast<u32>(spv::AddressingModel::PhysicalStorageBuffer64));
}

// The fatal path ends the process as the runtime does.
TEST(EmitContextDeathTest, FatalCheckEndsWithCodeFive) {
    // gtest runs this in a child process, so both the installed fatal handler and the exit stay
    // out of the test process. The fragment stage reads a barycentric attribute that the default
    // profile offers no way to supply, which makes the constructor fail.
    const auto build = [] {
        TestHost::InstallRuntimeFatal();
        StageRecords records{SwStage::Fragment, HwStage::Fragment};
        records.Read(IR::Attribute::BaryCoordSmooth, 1);
        EmitContext ctx(records.profile, records.runtime_info, records.info, records.bindings);
    };
    EXPECT_EXIT(build(), ::testing::ExitedWithCode(5),
                "reads BaryCoordSmooth, but the device has neither");
}

TEST(EmulatedClipDistances, ShareOneVectorAtLocationZero) {
    EXPECT_EQ(EmulatedClipDistanceLocation, 0u);
    for (u32 k = 0; k < MaxEmulatedClipDistances; ++k) {
        // Adding k to ClipDist0 relies on the clip distances being consecutive enumerators. Each
        // one maps to the component with its own number, so ClipDist2 would be component 2.
        EXPECT_EQ(EmulatedClipDistanceComponent(
                      static_cast<Output>(static_cast<u32>(Output::ClipDist0) + k)),
                  k);
    }
    // A vector ends at component 3, so distance 4 is the first without a place. An output of
    // another kind is refused with a message of its own.
    EXPECT_TRUE(FatalWith(
        [] {
            (void)EmulatedClipDistanceComponent(Output::ClipDist4);
        },
        "emulated clip distance 4 does not fit"));
    EXPECT_TRUE(FatalWith(
        [] {
            (void)EmulatedClipDistanceComponent(Output::CullDist0);
        },
        "is not a clip distance"));
}

} // namespace
} // namespace Shader::Backend::SPIRV::Test
