/*
 * Checks how EmitContext declares a shader's buffers, images, samplers and shared memory in
 * SPIR-V. A test fills StageRecords with hand-made resource descriptions, and Build turns them
 * into a module, optionally running a callback that emits code into the body. The result is then
 * examined from two sides: the assembled instructions, found by debug name or id through the
 * Reader, and the ids and fields the context keeps for later emission. The binding counters in the
 * records advance during the build, so they are read back afterwards. Descriptions that must be
 * refused run under FatalWith, which compares the text of the fatal message.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/backend/spirv/emit_context_fixture.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::Backend::SPIRV::Test {
namespace {

using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;
using SpirvTest::Reader;
using TestHost::FatalWith;

// The stage also decides the prefix of image names: modules built from this record use cs_, those
// of a fragment record fs_.
StageRecords Compute() {
    return StageRecords{SwStage::Compute, HwStage::Compute};
}

// `used` is a set of element types, and the context declares one view per type in it, so U32 | F32
// yields two variables for one buffer.
BufferResource Buffer(IR::Type used, bool written, u32 memory_type = 0,
                      BufferType type = BufferType::Guest) {
    BufferResource buffer;
    // Only the last dword varies between callers: memory type 3 becomes 0x18000000 and memory type
    // 2 becomes 0x10000000. The number is not masked, so it must fit the bits from 27 upwards.
    buffer.inline_sharp = {0x1000, 0, 64, memory_type << 27};
    buffer.used_types = used;
    buffer.is_written = written;
    buffer.buffer_type = type;
    return buffer;
}

// Descriptor dwords 1 and 3 carry what the context reads: [25:20] data
// format, [29:26] number format; [15:12] base level, [19:16] last level,
// [31:28] type.
ImageResource Image(ImageType type, DataFormat data_format = DataFormat::Format8_8_8_8,
                    NumberFormat num_format = NumberFormat::Unorm, u32 base_level = 0,
                    u32 last_level = 0) {
    ImageResource image;
    image.inline_sharp[1] = static_cast<u32>(data_format) << 20 | static_cast<u32>(num_format)
                                                                      << 26;
    // Base level 2 with last level 5 adds 0x2000 | 0x50000 = 0x52000, a span of four levels. No
    // field is masked here, so a level above 15 would spill into its neighbour.
    image.inline_sharp[3] = base_level << 12 | last_level << 16 | static_cast<u32>(type) << 28;
    return image;
}

// Also checks that the variable sits in descriptor set 0. The check does not stop the test, so a
// wrong set is reported and the binding is still returned for the caller's own comparison.
long long Binding(const Reader& r, u32 id) {
    EXPECT_EQ(r.Literal(id, spv::Decoration::DescriptorSet), 0);
    return r.Literal(id, spv::Decoration::Binding);
}

// ---- Buffers --------------------------------------------------------------

TEST(EmitContextBuffers, ViewsShareTheBufferBinding) {
    StageRecords records = Compute();
    // Two element types here and one in the next buffer make three variables, but just two
    // bindings.
    records.info.buffers.push_back(Buffer(IR::Type::U32 | IR::Type::F32, false));
    records.info.buffers.push_back(Buffer(IR::Type::U32, true));
    const BuiltModule module = Build(records);
    const Reader& r = module.reader;
    const EmitContext& c = *module.context;

    // Both views carry the same debug name, so they are fetched as a list. The size is asserted
    // first because the loop would pass without checking anything on an empty list. The number in
    // the name is not the binding: ssbo_1 has binding 0 and ssbo_2 has binding 1.
    const std::vector<u32> first = r.Named("ssbo_1");
    ASSERT_EQ(first.size(), 2u);
    for (const u32 view : first) {
        EXPECT_EQ(Binding(r, view), 0);
        EXPECT_TRUE(r.Has(view, spv::Decoration::NonWritable));
        EXPECT_EQ(r.StorageClassOf(view), spv::StorageClass::StorageBuffer);
    }
    EXPECT_EQ(r.VariableType(c.buffers[0].u32_view.first.value), "{u32[]}");
    EXPECT_EQ(r.VariableType(c.buffers[0].f32_view.first.value), "{f32[]}");
    // The first id of a view is the variable, the second the pointer type of a single element,
    // which an access chain into the array results in.
    EXPECT_EQ(r.TypeText(c.buffers[0].f32_view.second.value), "ptr(StorageBuffer,f32)");
    const u32 second = r.Variable("ssbo_2");
    EXPECT_EQ(Binding(r, second), 1);
    EXPECT_FALSE(r.Has(second, spv::Decoration::NonWritable));
    EXPECT_FALSE(r.Has(second, spv::Decoration::Coherent));
    EXPECT_EQ(c.buffers[0].binding, 0u);
    EXPECT_EQ(c.buffers[1].binding, 1u);
    // The second buffer never uses F32, so that view keeps its unset id.
    EXPECT_FALSE(c.buffers[1].f32_view.first);
    // The counters move once per buffer rather than once per view; counting views would give 3.
    EXPECT_EQ(records.bindings.unified_binding, 2u);
    EXPECT_EQ(records.bindings.buffer_binding, 2u);

    // One block type per element type, decorated once.
    const u32 block = r.PointeeOf(second);
    // The u32 views of both buffers must point to the very same type id, not just to types that
    // look alike.
    EXPECT_EQ(block, r.PointeeOf(c.buffers[0].u32_view.first.value));
    EXPECT_TRUE(r.Has(block, spv::Decoration::Block));
    EXPECT_EQ(r.MemberNameOf(block, 0), "data");
    EXPECT_EQ(r.MemberDecoration(block, 0, spv::Decoration::Offset), std::vector<u32>{0});
    EXPECT_EQ(r.Literal(r.Members(block)[0], spv::Decoration::ArrayStride), 4);
    const u32 u32_array = r.Members(block)[0];
    // SPIR-V does not allow the same decoration twice on one id. As the array type is shared by
    // two buffers, decorating it once per buffer would break that rule, so the decorations aimed
    // at it are counted: operand 0 is the target, operand 1 the decoration.
    std::size_t strides = 0;
    for (const auto* decorate : r.All(spv::Op::OpDecorate)) {
        strides += decorate->operands[0] == u32_array &&
                   decorate->operands[1] == static_cast<u32>(spv::Decoration::ArrayStride);
    }
    EXPECT_EQ(strides, 1u);
    // Three views, but two distinct element types, u32 and f32, hence two arrays on record.
    EXPECT_EQ(c.decorated_runtime_arrays.size(), 2u);
}

TEST(EmitContextBuffers, ElementTypesStridesAndNames) {
    StageRecords records = Compute();
    records.info.buffers.push_back(
        Buffer(IR::Type::U8 | IR::Type::U16 | IR::Type::U64, true, 0, BufferType::GdsBuffer));
    records.info.buffers.push_back(Buffer(IR::Type::U32, false, 0, BufferType::Flatbuf));
    records.info.buffers.push_back(Buffer(IR::Type::U32, true, 0, BufferType::SharedMemory));
    records.info.buffers.push_back(Buffer(IR::Type::F32, false, 0, BufferType::ClipPlanes));
    // The callback emits a load through the flat buffer, which is possible because a Flatbuf entry
    // is among the buffers. It is also the one load counted at the end of the test.
    const BuiltModule module = Build(records, [](EmitContext& c) {
        (void)c.EmitFlatbufferLoad(c.u32_one);
    });
    const Reader& r = module.reader;
    const EmitContext& c = *module.context;
    // System buffers get a fixed name in place of a numbered one, but still one variable per
    // element type: U8, U16 and U64 make three.
    EXPECT_EQ(r.Named("gds_buffer").size(), 3u);
    // The stride belongs to the runtime array, which is member 0 of the block, so the path goes
    // from variable to block to array. It must equal the element size: 1, 2 and 8 bytes for the
    // three views.
    EXPECT_EQ(r.Literal(r.Members(r.PointeeOf(c.buffers[0].u8_view.first.value))[0],
                        spv::Decoration::ArrayStride),
              1);
    EXPECT_EQ(r.Literal(r.Members(r.PointeeOf(c.buffers[0].u16_view.first.value))[0],
                        spv::Decoration::ArrayStride),
              2);
    EXPECT_EQ(r.Literal(r.Members(r.PointeeOf(c.buffers[0].u64_view.first.value))[0],
                        spv::Decoration::ArrayStride),
              8);
    EXPECT_EQ(r.Variable("srt_flatbuf"), c.buffers[1].u32_view.first.value);
    // This is the position in the context's buffer list: the GDS buffer takes 0, so the flat
    // buffer is at 1.
    EXPECT_EQ(c.flat_buffer_index, 1u);
    // Shared memory kept in a buffer is coherent.
    EXPECT_TRUE(r.Has(r.Variable("ssbo_shmem"), spv::Decoration::Coherent));
    EXPECT_TRUE(r.Has(r.Variable("clip_planes"), spv::Decoration::NonWritable));
    // One load in the whole module means that declaring the buffers emits none by itself.
    EXPECT_EQ(r.All(spv::Op::OpLoad).size(), 1u);
}

// For a guest buffer both conditions have to hold. The first row meets both, and each of the other
// two drops one: the write in the second, memory type 3 in the third.
TEST(EmitContextBuffers, CoherentOnlyWhenWrittenToCoherentMemory) {
    const struct {
        bool written;
        u32 memory_type;
        bool coherent;
    } cases[]{{true, 3, true}, {false, 3, false}, {true, 2, false}};
    for (const auto& t : cases) {
        StageRecords records = Compute();
        records.info.buffers.push_back(Buffer(IR::Type::U32, t.written, t.memory_type));
        const BuiltModule module = Build(records);
        EXPECT_EQ(module.reader.Has(module.reader.Variable("ssbo_1"), spv::Decoration::Coherent),
                  t.coherent)
            << t.written << " " << t.memory_type;
    }
}

TEST(EmitContextBuffers, FlatbufferLoadNeedsTheFlatBuffer) {
    StageRecords records = Compute();
    records.info.buffers.push_back(Buffer(IR::Type::U32, false));
    // The context is created directly instead of through Build, so that the failing call alone
    // runs inside the fatal check and an assertion in the constructor could not be mistaken for
    // it.
    EmitContext ctx{records.profile, records.runtime_info, records.info, records.bindings};
    EXPECT_TRUE(FatalWith(
        [&] {
            (void)ctx.EmitFlatbufferLoad(ctx.u32_zero);
        },
        "Assertion Failed!"));
}

// Slot n's offset is byte n mod 4 of component (n / 4) mod 4 of push member 8 + n / 16.
TEST(EmitContextBuffers, OffsetsFromThePushDataWhenTheDeviceNeedsThem) {
    // Runs the same records with and without the device's need, since the offsets must be absent
    // in the second case, not merely unused.
    for (const bool needed : {false, true}) {
        SCOPED_TRACE(needed);
        StageRecords records = Compute();
        records.profile.needs_buffer_offsets = needed;
        // The counter starts at 37, so the first buffer takes slot 37. That is member 8 + 37 / 16
        // = 10, component (37 / 4) mod 4 = 1 and byte 37 mod 4 = 1, a slot where no part of the
        // formula is zero.
        records.bindings.buffer_binding = 37;
        records.info.buffers.push_back(Buffer(IR::Type::U16 | IR::Type::U32 | IR::Type::U64, true));
        records.info.buffers.push_back(Buffer(IR::Type::U32, false, 0, BufferType::Flatbuf));
        const BuiltModule module = Build(records, [](EmitContext& c) {
            c.DefineBufferProperties();
        });
        const Reader& r = module.reader;
        const BufferDefinition& buffer = module.context->buffers[0];
        const BufferDefinition& flat = module.context->buffers[1];
        // The flat buffer gets no offset in either case, which is also why a single access chain
        // and a single extract are expected below.
        EXPECT_FALSE(flat.offset);
        if (!needed) {
            EXPECT_FALSE(buffer.offset || buffer.offset_words || buffer.offset_dwords ||
                         buffer.offset_qwords);
            EXPECT_TRUE(r.Named("buf37_off").empty());
            continue;
        }
        // The names carry the slot number, not the position in the list. Besides the byte offset
        // there is one scaled offset for each element width in use: word for U16, dword for U32,
        // qword for U64.
        EXPECT_EQ(r.Variable("buf37_off"), buffer.offset.value);
        EXPECT_EQ(r.Variable("buf37_word_off"), buffer.offset_words.value);
        EXPECT_EQ(r.Variable("buf37_dword_off"), buffer.offset_dwords.value);
        EXPECT_EQ(r.Variable("buf37_qword_off"), buffer.offset_qwords.value);
        const auto chains = r.All(spv::Op::OpAccessChain);
        ASSERT_EQ(chains.size(), 1u);
        // Operands 0 to 2 of an access chain are result type, result id and base, so the indices
        // start at operand 3: first the member, then the component.
        EXPECT_EQ(r.ConstantValue(chains[0]->operands[3]), 10u);
        EXPECT_EQ(r.ConstantValue(chains[0]->operands[4]), 1u);
        const auto extract = r.All(spv::Op::OpBitFieldUExtract);
        ASSERT_EQ(extract.size(), 1u);
        // Operand 3 is the bit offset and operand 4 the bit count. Byte 1 of the dword starts at
        // bit 8 and is 8 bits wide.
        EXPECT_EQ(r.ConstantValue(extract[0]->operands[3]), 8u);
        EXPECT_EQ(r.ConstantValue(extract[0]->operands[4]), 8u);
    }
}

// ---- Images and samplers --------------------------------------------------

TEST(EmitContextImages, BindingsFollowTheBuffersAndCountMipLevels) {
    StageRecords records{SwStage::Fragment, HwStage::Fragment};
    records.info.buffers.push_back(Buffer(IR::Type::U32, false));
    records.info.images.push_back(Image(ImageType::Color2D));
    // Levels 2 to 5 are four levels. With mip_storage set the image becomes an array with one
    // descriptor per level and takes that many bindings.
    ImageResource per_mip =
        Image(ImageType::Color2D, DataFormat::Format32, NumberFormat::Float, 2, 5);
    per_mip.mip_storage = 1;
    per_mip.is_written = true;
    records.info.images.push_back(per_mip);
    records.info.has_storage_images = true;
    records.info.images.push_back(Image(ImageType::Color3D));
    records.info.samplers.emplace_back();
    const BuiltModule module = Build(records);
    const Reader& r = module.reader;
    const EmitContext& c = *module.context;
    // The bindings run on across resource kinds: the buffer has 0, fs_img0 has 1, fs_img1 fills 2
    // to 5, fs_img2 follows at 6 and the sampler at 7, which leaves the counter at 8. Advancing by
    // one for the mip array would make fs_img2 overlap it.
    EXPECT_EQ(Binding(r, r.Variable("fs_img0")), 1);
    EXPECT_EQ(Binding(r, r.Variable("fs_img1")), 2);
    EXPECT_EQ(Binding(r, r.Variable("fs_img2")), 6);
    EXPECT_EQ(Binding(r, r.Variable("fs_samp0")), 7);
    EXPECT_EQ(records.bindings.unified_binding, 8u);
    // In OpTypeImage, sampled=2 marks an image used without a sampler, as storage, and sampled=1
    // one that is read through a sampler.
    EXPECT_EQ(r.VariableType(r.Variable("fs_img1")), "image(f32,2D,sampled=2,Unknown)[4]");
    EXPECT_EQ(r.VariableType(r.Variable("fs_img0")), "image(f32,2D,sampled=1,Unknown)");
    EXPECT_EQ(r.VariableType(r.Variable("fs_samp0")), "sampler");
    EXPECT_EQ(r.StorageClassOf(r.Variable("fs_samp0")), spv::StorageClass::UniformConstant);
    EXPECT_EQ(r.TypeText(c.images[0].sampled_type.value),
              "sampled(image(f32,2D,sampled=1,Unknown))");
    // A storage image is never combined with a sampler, so the field holds the scalar component
    // type here instead of a sampled image type.
    EXPECT_EQ(c.images[1].sampled_type, c.f32_types[0]);
    EXPECT_TRUE(c.images[1].is_storage);
    EXPECT_EQ(c.images[1].mip_storage, 1u);
    EXPECT_EQ(c.images[2].view_type, ImageType::Color3D);
    EXPECT_EQ(c.samplers.size(), 1u);
    // The texel pointer types exist for atomics, and none of these images is atomic.
    EXPECT_FALSE(c.image_u32_pointer);
}

// How the hardware addresses a descriptor type's texels, as the shader uses
// it (`is_array`: the instruction addresses slices): its coordinates (a
// cube's face and a used array's slice included, a multisampled image's
// fragment index not), whether the last one picks a layer, and whether the
// texels hold samples.
struct AddressFigures {
    // Examples: a cube has 3 coordinates and is layered, a 3D image has 3 and is not, so the count
    // alone would not tell them apart.
    u32 coordinates;
    bool layered;
    bool multisampled;
    bool operator==(const AddressFigures&) const = default;
    // gtest finds this operator by argument-dependent lookup, so a mismatch prints as "3
    // coordinates, layered" and not as raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const AddressFigures& figures) {
        return out << figures.coordinates << " coordinates" << (figures.layered ? ", layered" : "")
                   << (figures.multisampled ? ", multisampled" : "");
    }
};

// The guest's side of the comparison. A bool added to a number counts as 0 or 1, so Color2DArray
// gives {2, false, false} when the instruction does not address slices and {3, true, false} when
// it does.
AddressFigures AddressOf(ImageType type, bool is_array) {
    switch (type) {
    case ImageType::Color1D:
        return {1, false, false};
    case ImageType::Color1DArray:
        return {1u + is_array, is_array, false};
    case ImageType::Color2D:
        return {2, false, false};
    case ImageType::Color2DArray:
        return {2u + is_array, is_array, false};
    case ImageType::Color3D:
        return {3, false, false};
    // A cube is layered whatever is_array says, because its third coordinate picks the face. The
    // matching declaration is therefore an arrayed 2D image: Dim::Cube without the arrayed flag
    // would come out as {3, false, false} and fail.
    case ImageType::Cube:
        return {3, true, false};
    case ImageType::Color2DMsaa:
        return {2, false, true};
    case ImageType::Color2DMsaaArray:
        return {2u + is_array, is_array, true};
    default:
        // Reports the failure without ending the test. The zero coordinates returned with it would
        // not suit the callers' index arithmetic, so a new image type needs its case here first.
        ADD_FAILURE() << fmt::format("no figures for {}", type);
        return {};
    }
}

// The same figures of a declared OpTypeImage.
AddressFigures AddressOf(const Reader::Instruction& image_type) {
    // OpTypeImage has no result type, so operand 0 is its own id, 1 the texel type, 2 the
    // dimension, 3 the depth flag, 4 the arrayed flag and 5 the multisample flag.
    const auto dim = static_cast<spv::Dim>(image_type.operands[2]);
    const bool arrayed = image_type.operands[4] != 0;
    // What is neither 1D nor 2D counts as three coordinates, which covers 3D as well as cube
    // dimensions.
    const u32 dims = dim == spv::Dim::Dim1D ? 1 : dim == spv::Dim::Dim2D ? 2 : 3;
    return {dims + arrayed, arrayed, image_type.operands[5] != 0};
}

// The declared image must take the coordinates the guest's image instructions
// give for the descriptor; the module also asks the image's size with that
// many components, which spirv-val holds against the declaration.
TEST(EmitContextImages, ImageTypesTakeTheGuestsCoordinates) {
    for (const ImageType type :
         {ImageType::Color1D, ImageType::Color1DArray, ImageType::Color2D,
          ImageType::Color2DArray, ImageType::Color3D, ImageType::Cube, ImageType::Color2DMsaa,
          ImageType::Color2DMsaaArray}) {
        for (const bool is_array : {false, true}) {
            // Only the combination with is_array is left out: without it a multisampled array is
            // addressed as a plain multisampled 2D image and is checked like the others.
            if (type == ImageType::Color2DMsaaArray && is_array) {
                continue; // no host view; fatal below
            }
            SCOPED_TRACE(fmt::format("{} array {}", type, is_array));
            const AddressFigures guest = AddressOf(type, is_array);
            StageRecords records = Compute();
            ImageResource image = Image(type);
            image.is_array = is_array;
            records.info.images.push_back(image);
            const BuiltModule module = Build(records, [&](EmitContext& c) {
                const TextureDefinition& texture = c.images[0];
                const Id loaded = c.OpLoad(texture.image_type, texture.id);
                // Entry n - 1 holds the type with n components. A size query returns the layer
                // count as an extra component for arrayed images, so a layered 2D image needs the
                // three-component type, the same number as its coordinates.
                const Id size_type = c.u32_types[guest.coordinates - 1];
                // SPIR-V splits the query: the form with a level of detail is for images that are
                // not multisampled, while a multisampled image has no levels to choose from and
                // takes the form without one.
                if (guest.multisampled) {
                    (void)c.OpImageQuerySize(size_type, loaded);
                } else {
                    (void)c.OpImageQuerySizeLod(size_type, loaded, c.u32_zero);
                }
            });
            const Reader& r = module.reader;
            const Reader::Instruction* declared = r.Find(r.PointeeOf(r.Variable("cs_img0")));
            // Both assertions end the test before the operands are read from a null pointer or
            // from an instruction with another layout.
            ASSERT_NE(declared, nullptr);
            ASSERT_EQ(declared->op, spv::Op::OpTypeImage);
            EXPECT_EQ(AddressOf(*declared), guest);
            // The recorded view type, addressed as an array, has the same figures.
            EXPECT_EQ(AddressOf(module.context->images[0].view_type, true), guest);
        }
    }
    StageRecords records = Compute();
    ImageResource image = Image(ImageType::Color2DMsaaArray);
    image.is_array = true;
    records.info.images.push_back(image);
    EXPECT_TRUE(FatalWith(
        [&] {
            (void)Build(records);
        },
        "Unreachable code!\nInvalid texture type Color2DMsaaArray"));
}

// A cube read as a 2D array arrives as an arrayed Color2DArray; an unresolved or
// non-image descriptor is declared as the null 2D image.
TEST(EmitContextImages, PatchedCubesAndNullImages) {
    StageRecords records = Compute();
    ImageResource cube = Image(ImageType::Cube);
    // The descriptor itself still says Cube; the patch kind and is_array together lead to the
    // arrayed 2D declaration.
    cube.patch_kind = static_cast<u8>(SharpPatch::CubeTo2DArray);
    cube.is_array = true;
    records.info.images.push_back(cube);
    // The 3D type makes the fallback visible: had the descriptor's own type been used, the
    // declaration would say 3D and not 2D.
    ImageResource missing = Image(ImageType::Color3D);
    missing.sharp_flags = 1;
    missing.sharp_idx[0] = UnresolvedSlot;
    records.info.images.push_back(missing);
    records.info.images.push_back(Image(ImageType::Invalid));
    // Here the descriptor is resolved and has a valid type, yet a depth read of this 8_8_8_8
    // descriptor is also expected as the null 2D image. Again the 3D type shows that the
    // descriptor was not followed.
    ImageResource depth = Image(ImageType::Color3D, DataFormat::Format8_8_8_8);
    depth.is_depth = true;
    records.info.images.push_back(depth);
    const BuiltModule module = Build(records);
    const Reader& r = module.reader;
    EXPECT_EQ(r.VariableType(r.Variable("cs_img0")), "image(f32,2D,arrayed,sampled=1,Unknown)");
    for (const char* null_image : {"cs_img1", "cs_img2", "cs_img3"}) {
        EXPECT_EQ(r.VariableType(r.Variable(null_image)), "image(f32,2D,sampled=1,Unknown)")
            << null_image;
    }
}

// The texels' component type must be the one the host's view of the
// descriptor reads (the texture cache binds it under the remapped number
// format): an integer view hands out integers of its sign, every other view
// floats.
TEST(EmitContextImages, TexelFamilyIsWhatTheHostsViewReads) {
    const DataFormat data_formats[]{
        DataFormat::Format8,       DataFormat::Format16,          DataFormat::Format16_16,
        DataFormat::Format32,      DataFormat::Format32_32,       DataFormat::Format32_32_32,
        DataFormat::Format8_8_8_8, DataFormat::Format32_32_32_32,
    };
    const NumberFormat num_formats[]{
        NumberFormat::Unorm,   NumberFormat::Snorm,    NumberFormat::Uscaled, NumberFormat::Sscaled,
        NumberFormat::Uint,    NumberFormat::Sint,     NumberFormat::SnormNz, NumberFormat::Float,
        NumberFormat::Srgb,    NumberFormat::Ubnorm,   NumberFormat::UbnormNz, NumberFormat::Ubint,
        NumberFormat::Unscaled,
    };
    // Builds one module per pair, 13 number formats by 8 data formats, 104 in all; the trace names
    // the pair that failed.
    for (const NumberFormat num_format : num_formats) {
        for (const DataFormat data_format : data_formats) {
            SCOPED_TRACE(fmt::format("{} {}", num_format, data_format));
            // The data format is remapped first because the number format's remapping depends on
            // the result. The expectation is computed with these functions and not listed, so it
            // moves along when the mapping changes.
            const NumberFormat host = AmdGpu::RemapNumberFormat(
                num_format, AmdGpu::RemapDataFormat(data_format));
            const char* family = host == NumberFormat::Uint   ? "u32"
                                 : host == NumberFormat::Sint ? "i32"
                                                              : "f32";
            StageRecords records = Compute();
            records.info.images.push_back(Image(ImageType::Color2D, data_format, num_format));
            const BuiltModule module = Build(records);
            EXPECT_EQ(module.reader.VariableType(module.reader.Variable("cs_img0")),
                      fmt::format("image({},2D,sampled=1,Unknown)", family));
            // The flag the context keeps must agree with the declared type. The conversion to
            // std::string makes this a comparison of characters; two const char* would compare
            // addresses.
            EXPECT_EQ(module.context->images[0].is_integer, std::string{family} != "f32");
        }
    }
}

TEST(EmitContextImages, AtomicImagesDeclareTheirFormat) {
    StageRecords records = Compute();
    ImageResource image = Image(ImageType::Color2D, DataFormat::Format32, NumberFormat::Uint);
    // Vulkan accepts image atomics only on a few explicit formats, so the Unknown used for the
    // other images in these tests would not do; the 32-bit Uint descriptor has to become R32ui.
    image.is_atomic = true;
    image.is_written = true;
    records.info.images.push_back(image);
    const BuiltModule module = Build(records);
    EXPECT_EQ(module.reader.VariableType(module.reader.Variable("cs_img0")),
              fmt::format("image(u32,2D,sampled=2,{})", static_cast<u32>(spv::ImageFormat::R32ui)));
    // These are the pointer types that a texel pointer instruction results in. One atomic image
    // makes both available, the f32 one too, although this image holds integers.
    EXPECT_EQ(module.reader.TypeText(module.context->image_u32_pointer.value), "ptr(Image,u32)");
    EXPECT_EQ(module.reader.TypeText(module.context->image_f32_pointer.value), "ptr(Image,f32)");
}

// What a storage format holds, read off its name: channels, bits per texel
// and how a channel's bits are read.
enum class Channel { Unorm, Snorm, Float, Uint, Sint };
struct FormatFigures {
    u32 components;
    // Counts the whole texel and not one channel: Rg16f has 2 channels of 16 bits and is entered
    // as 32.
    u32 bits;
    Channel channel;
};

// Written out by hand so that the result of GetFormat is compared with an independent table.
// Formats not listed fail the test, so accepting a new storage format means adding a case here as
// well as a row in the test.
FormatFigures FiguresOf(spv::ImageFormat format) {
    using F = spv::ImageFormat;
    switch (format) {
    case F::R8:
        return {1, 8, Channel::Unorm};
    case F::R16f:
        return {1, 16, Channel::Float};
    case F::R16ui:
        return {1, 16, Channel::Uint};
    case F::Rg8:
        return {2, 16, Channel::Unorm};
    case F::R32ui:
        return {1, 32, Channel::Uint};
    case F::R32i:
        return {1, 32, Channel::Sint};
    case F::R32f:
        return {1, 32, Channel::Float};
    case F::Rg16f:
        return {2, 32, Channel::Float};
    case F::Rg16Snorm:
        return {2, 32, Channel::Snorm};
    // The channels differ in width: 11 + 11 + 10 = 32 bits.
    case F::R11fG11fB10f:
        return {3, 32, Channel::Float};
    case F::Rgba8:
        return {4, 32, Channel::Unorm};
    case F::Rgba8ui:
        return {4, 32, Channel::Uint};
    case F::Rg32f:
        return {2, 64, Channel::Float};
    case F::Rg32ui:
        return {2, 64, Channel::Uint};
    case F::Rgba16f:
        return {4, 64, Channel::Float};
    case F::Rgba16:
        return {4, 64, Channel::Unorm};
    case F::Rgba32ui:
        return {4, 128, Channel::Uint};
    case F::Rgba32f:
        return {4, 128, Channel::Float};
    default:
        ADD_FAILURE() << "no figures for storage format " << static_cast<u32>(format);
        return {};
    }
}

// Covers the five number formats that occur in the accepted rows; a row with another one is
// reported as a failure.
Channel ChannelOf(NumberFormat num_format) {
    switch (num_format) {
    case NumberFormat::Unorm:
        return Channel::Unorm;
    case NumberFormat::Snorm:
        return Channel::Snorm;
    case NumberFormat::Float:
        return Channel::Float;
    case NumberFormat::Uint:
        return Channel::Uint;
    case NumberFormat::Sint:
        return Channel::Sint;
    default:
        ADD_FAILURE() << fmt::format("no channel kind for {}", num_format);
        return {};
    }
}

// The storage format chosen for a descriptor must hold what the descriptor's
// own format holds: as many channels, as many bits per texel, read the same way.
TEST(EmitContextImages, StorageFormatsMatchTheDescriptorsFigures) {
    const struct {
        DataFormat data_format;
        NumberFormat num_format;
    } accepted[]{
        {DataFormat::Format8, NumberFormat::Unorm},
        {DataFormat::Format16, NumberFormat::Float},
        {DataFormat::Format16, NumberFormat::Uint},
        {DataFormat::Format8_8, NumberFormat::Unorm},
        {DataFormat::Format32, NumberFormat::Uint},
        {DataFormat::Format32, NumberFormat::Sint},
        {DataFormat::Format32, NumberFormat::Float},
        {DataFormat::Format16_16, NumberFormat::Float},
        {DataFormat::Format16_16, NumberFormat::Snorm},
        {DataFormat::Format10_11_11, NumberFormat::Float},
        {DataFormat::Format11_11_10, NumberFormat::Float},
        {DataFormat::Format8_8_8_8, NumberFormat::Unorm},
        {DataFormat::Format8_8_8_8, NumberFormat::Uint},
        {DataFormat::Format32_32, NumberFormat::Float},
        {DataFormat::Format32_32, NumberFormat::Uint},
        {DataFormat::Format16_16_16_16, NumberFormat::Float},
        {DataFormat::Format16_16_16_16, NumberFormat::Unorm},
        {DataFormat::Format32_32_32_32, NumberFormat::Uint},
        {DataFormat::Format32_32_32_32, NumberFormat::Float},
    };
    // For Format16_16 with Float the descriptor side gives 2 channels, 32 bits and Float, which
    // just Rg16f satisfies in FiguresOf. Both the 10_11_11 and the 11_11_10 row must end at
    // R11fG11fB10f, the one entry with three channels.
    for (const auto& row : accepted) {
        SCOPED_TRACE(fmt::format("{} {}", row.data_format, row.num_format));
        // GetFormat receives a descriptor in which nothing but the two format fields of dword 1 is
        // filled in.
        AmdGpu::Image sharp;
        sharp.dwords[1] = static_cast<u32>(row.data_format) << 20 | static_cast<u32>(row.num_format)
                                                                        << 26;
        const FormatFigures figures = FiguresOf(GetFormat(sharp));
        EXPECT_EQ(figures.components, AmdGpu::NumComponents(row.data_format));
        // For these uncompressed formats a block is a single texel, so bits per block and bits per
        // texel are the same number.
        EXPECT_EQ(figures.bits, AmdGpu::NumBitsPerBlock(row.data_format));
        EXPECT_EQ(figures.channel, ChannelOf(row.num_format));
    }
    // The message shows the formats as the host describes them.
    const struct {
        DataFormat data_format;
        NumberFormat num_format;
        const char* message;
    } unknown[]{
        {DataFormat::Format11_11_10, NumberFormat::Unorm,
         "data_format=Format10_11_11, num_format=Unorm"},
        {DataFormat::Format10_10_10_2, NumberFormat::Unorm,
         "data_format=Format2_10_10_10, num_format=Unorm"},
        {DataFormat::Format5_5_5_1, NumberFormat::Unorm,
         "data_format=Format1_5_5_5, num_format=Unorm"},
        {DataFormat::Format8, NumberFormat::Uint, "data_format=Format8, num_format=Uint"},
    };
    // The last row shows that the pair decides and not the data format alone: Format8 is accepted
    // as Unorm above and refused as Uint here.
    for (const auto& row : unknown) {
        AmdGpu::Image sharp;
        sharp.dwords[1] = static_cast<u32>(row.data_format) << 20 | static_cast<u32>(row.num_format)
                                                                        << 26;
        EXPECT_TRUE(FatalWith(
            [&] {
                (void)GetFormat(sharp);
            },
            std::string("Unreachable code!\nUnknown storage format ") + row.message));
    }
}

// ---- Shared memory --------------------------------------------------------

TEST(EmitContextSharedMemory, SeveralTypesAliasOneBlock) {
    StageRecords records = Compute();
    records.info.shared_types = IR::Type::U32 | IR::Type::U64;
    // Explicit layout is what permits blocks with offsets and strides in workgroup memory, and so
    // several typed views of the same bytes.
    records.profile.supports_workgroup_explicit_memory_layout = true;
    records.info.extra_shared_memory = 24;
    // The extra 24 bytes are added to these 1000. The total of 1024 bytes gives 1024 / 4 = 256 u32
    // elements and 1024 / 8 = 128 u64 elements, so both views span the same memory.
    records.runtime_info.hw.cs_info.shared_memory_size = 1000;
    const BuiltModule module = Build(records);
    const Reader& r = module.reader;
    const EmitContext& c = *module.context;
    const struct {
        const char* name;
        const char* type;
        long long stride;
    } views[]{{"shared_mem_u32", "{u32[256]}", 4}, {"shared_mem_u64", "{u64[128]}", 8}};
    for (const auto& view : views) {
        SCOPED_TRACE(view.name);
        const u32 id = r.Variable(view.name);
        EXPECT_EQ(r.StorageClassOf(id), spv::StorageClass::Workgroup);
        EXPECT_EQ(r.VariableType(id), view.type);
        // The two variables overlap, and without this decoration a write through one could be
        // assumed not to affect the other.
        EXPECT_TRUE(r.Has(id, spv::Decoration::Aliased));
        const u32 block = r.PointeeOf(id);
        EXPECT_TRUE(r.Has(block, spv::Decoration::Block));
        EXPECT_EQ(r.MemberDecoration(block, 0, spv::Decoration::Offset), std::vector<u32>{0});
        EXPECT_EQ(r.Literal(r.Members(block)[0], spv::Decoration::ArrayStride), view.stride);
    }
    // There are two pointer types per view: one to a single element, used for access, and one to
    // the whole block, the type of the variable.
    EXPECT_EQ(r.TypeText(c.shared_u64_pointer.value), "ptr(Workgroup,u64)");
    EXPECT_EQ(r.TypeText(c.shared_memory_u32_type.value), "ptr(Workgroup,{u32[256]})");
    // U16 is not among the shared types, so its ids stay unset.
    EXPECT_FALSE(c.shared_memory_u16 || c.shared_u16_pointer);
}

TEST(EmitContextSharedMemory, OneTypeIsAPlainArray) {
    StageRecords records = Compute();
    records.info.shared_types = IR::Type::U16;
    // An odd size is rounded up: 1001 bytes need 501 elements of two bytes, whereas 500 would
    // leave the last byte outside the array.
    records.runtime_info.hw.cs_info.shared_memory_size = 1001;
    const BuiltModule module = Build(records);
    const u32 id = module.reader.Variable("shared_mem_u16");
    EXPECT_EQ(module.reader.VariableType(id), "u16[501]");
    // With a single view nothing overlaps, so neither the block around the array nor the aliasing
    // decoration is needed.
    EXPECT_FALSE(module.reader.Has(id, spv::Decoration::Aliased));

    StageRecords none = Compute();
    EXPECT_TRUE(Build(none).reader.All(spv::Op::OpVariable).size() == 1); // push data only

    // Workgroup memory belongs to stages with workgroups, so shared types in a fragment stage must
    // stop the build.
    StageRecords fragment{SwStage::Fragment, HwStage::Fragment};
    fragment.info.shared_types = IR::Type::U32;
    EXPECT_TRUE(FatalWith(
        [&] {
            (void)Build(fragment);
        },
        "Assertion Failed!"));
}

} // namespace
} // namespace Shader::Backend::SPIRV::Test
