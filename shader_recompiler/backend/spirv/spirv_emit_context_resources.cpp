// The memory resources of the emit context: shared memory, storage buffers
// with their typed views, images and samplers, numbered through the
// pipeline's binding counters in the order the pipeline layout binds them.

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/records/binding_order.h"

namespace Shader::Backend::SPIRV {

namespace {

using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;

// How an image of descriptor type `type` is declared.
struct ImageShape {
    spv::Dim dim;
    bool arrayed;
    bool multisampled;
    // The type matching the declared shape, which can differ from the descriptor's own type: a
    // Cube carries Color2DArray here. DefineImagesAndSamplers stores it in the texture definition.
    ImageType view_type;
};

// Both the SPIR-V image type and the recorded view type are derived from this one mapping, so the
// two cannot drift apart. `is_array` says how the shader addresses the image; it matters only for
// the array descriptor types, since a Cube is arrayed regardless of it.
ImageShape GetImageShape(ImageType type, bool is_array) {
    switch (type) {
    case ImageType::Cube:
        // Cubes are read as arrays of their six faces.
        return {spv::Dim::Dim2D, true, false, ImageType::Color2DArray};
    case ImageType::Color1D:
        return {spv::Dim::Dim1D, false, false, ImageType::Color1D};
    case ImageType::Color2D:
        return {spv::Dim::Dim2D, false, false, ImageType::Color2D};
    case ImageType::Color3D:
        return {spv::Dim::Dim3D, false, false, ImageType::Color3D};
    case ImageType::Color1DArray:
        // A shader that does not address layers gets the plain shape even though the descriptor is
        // an array, so its coordinates carry no layer component.
        return is_array ? ImageShape{spv::Dim::Dim1D, true, false, ImageType::Color1DArray}
                        : ImageShape{spv::Dim::Dim1D, false, false, ImageType::Color1D};
    case ImageType::Color2DArray:
        return is_array ? ImageShape{spv::Dim::Dim2D, true, false, ImageType::Color2DArray}
                        : ImageShape{spv::Dim::Dim2D, false, false, ImageType::Color2D};
    case ImageType::Color2DMsaa:
        return {spv::Dim::Dim2D, false, true, ImageType::Color2DMsaa};
    case ImageType::Color2DMsaaArray:
        // Only the non-arrayed use has a shape here. With `is_array` set, control leaves the
        // switch and reaches the unreachable message below.
        if (!is_array) {
            return {spv::Dim::Dim2D, false, true, ImageType::Color2DMsaa};
        }
        break;
    default:
        break;
    }
    UNREACHABLE_MSG("Invalid texture type {}", type);
}

} // namespace

// Finds the explicit SPIR-V format for an image's data and number format pair. ImageType asks for
// it only when the image is used atomically, so a pair without a row stops compilation only for
// such images.
spv::ImageFormat GetFormat(const AmdGpu::Image& image) {
    struct Row {
        DataFormat data_format;
        NumberFormat num_format;
        spv::ImageFormat format;
    };
    // Each pair of formats appears once, so the row order does not affect the result. Two data
    // formats may share a SPIR-V format, as the two packed 10 and 11 bit layouts do.
    static constexpr Row rows[]{
        {DataFormat::Format8, NumberFormat::Unorm, spv::ImageFormat::R8},
        {DataFormat::Format16, NumberFormat::Float, spv::ImageFormat::R16f},
        {DataFormat::Format16, NumberFormat::Uint, spv::ImageFormat::R16ui},
        {DataFormat::Format8_8, NumberFormat::Unorm, spv::ImageFormat::Rg8},
        {DataFormat::Format32, NumberFormat::Uint, spv::ImageFormat::R32ui},
        {DataFormat::Format32, NumberFormat::Sint, spv::ImageFormat::R32i},
        {DataFormat::Format32, NumberFormat::Float, spv::ImageFormat::R32f},
        {DataFormat::Format16_16, NumberFormat::Float, spv::ImageFormat::Rg16f},
        {DataFormat::Format16_16, NumberFormat::Snorm, spv::ImageFormat::Rg16Snorm},
        {DataFormat::Format10_11_11, NumberFormat::Float, spv::ImageFormat::R11fG11fB10f},
        {DataFormat::Format11_11_10, NumberFormat::Float, spv::ImageFormat::R11fG11fB10f},
        {DataFormat::Format8_8_8_8, NumberFormat::Unorm, spv::ImageFormat::Rgba8},
        {DataFormat::Format8_8_8_8, NumberFormat::Uint, spv::ImageFormat::Rgba8ui},
        {DataFormat::Format32_32, NumberFormat::Float, spv::ImageFormat::Rg32f},
        {DataFormat::Format32_32, NumberFormat::Uint, spv::ImageFormat::Rg32ui},
        {DataFormat::Format16_16_16_16, NumberFormat::Float, spv::ImageFormat::Rgba16f},
        {DataFormat::Format16_16_16_16, NumberFormat::Unorm, spv::ImageFormat::Rgba16},
        {DataFormat::Format32_32_32_32, NumberFormat::Uint, spv::ImageFormat::Rgba32ui},
        {DataFormat::Format32_32_32_32, NumberFormat::Float, spv::ImageFormat::Rgba32f},
    };
    const DataFormat data_format = image.GetDataFmt();
    // The rows are matched against the remapped number format, not the raw one in the descriptor,
    // while the data format is compared as read.
    const NumberFormat num_format = AmdGpu::RemapNumberFormat(image.GetNumberFmt(), data_format);
    for (const Row& row : rows) {
        if (row.data_format == data_format && row.num_format == num_format) {
            return row.format;
        }
    }
    UNREACHABLE_MSG("Unknown storage format data_format={}, num_format={}",
                    AmdGpu::RemapDataFormat(data_format), num_format);
}

// Builds the OpTypeImage for a resource. `sampled_type` is the scalar component type chosen by the
// caller, which must be the one later instructions use for this image's texels.
Id EmitContext::ImageType(const ImageResource& image, Id sampled_type) {
    const AmdGpu::Image sharp = image.GetSharp(info);
    const ImageShape shape = GetImageShape(sharp.GetType(), image.is_array);
    // Atomic access needs a concrete format in the type. Other images are declared Unknown, which
    // keeps them independent of the format table but relies on the device features for formatless
    // storage access when they are written.
    const spv::ImageFormat format = image.is_atomic ? GetFormat(sharp) : spv::ImageFormat::Unknown;
    // SPIR-V encodes 1 as an image used with a sampler and 2 as a storage image, so written images
    // must take 2.
    const int sampled = image.is_written ? 2 : 1;
    return TypeImage(sampled_type, shape.dim, 0, shape.arrayed, shape.multisampled, sampled,
                     format);
}

// Declares one Workgroup variable for each element width the shader uses and records its pointer
// types. With no shared access nothing is declared, and the stage check is not reached.
void EmitContext::DefineSharedMemory() {
    const u32 types =
        static_cast<u32>(info.shared_types & (IR::Type::U16 | IR::Type::U32 | IR::Type::U64));
    if (types == 0) {
        return;
    }
    ASSERT(stage == HwStage::Compute);
    // Total size in bytes: the extra amount requested by the shader info is added to the size from
    // the compute state.
    const u32 size = info.extra_shared_memory + runtime_info.hw.cs_info.shared_memory_size;
    // Several element types view one memory: explicitly laid out blocks.
    const bool aliased = std::popcount(types) > 1;
    struct View {
        IR::Type type;
        u32 element_size;
        Id element_type;
        const char* name;
        Id* variable;
        Id* variable_type;
        Id* element_pointer;
    };
    // Each row ties an element width to the context members that receive its results, so the loop
    // below can treat all widths alike. Members of unused widths are left untouched.
    const View views[]{
        {IR::Type::U16, 2, u16_type, "shared_mem_u16", &shared_memory_u16, &shared_memory_u16_type,
         &shared_u16_pointer},
        {IR::Type::U32, 4, u32_types[0], "shared_mem_u32", &shared_memory_u32,
         &shared_memory_u32_type, &shared_u32_pointer},
        {IR::Type::U64, 8, u64_type, "shared_mem_u64", &shared_memory_u64, &shared_memory_u64_type,
         &shared_u64_pointer},
    };
    for (const View& view : views) {
        if ((types & static_cast<u32>(view.type)) == 0) {
            continue;
        }
        // Rounds up so that a trailing partial element is still covered. For 10 bytes the u32 view
        // gets (10 + 3) / 4 = 3 elements and the u64 view (10 + 7) / 8 = 2.
        const Id length =
            Constant(u32_types[0], (size + view.element_size - 1) / view.element_size);
        Id type;
        if (aliased) {
            // Distinct types are needed because layout decorations attach to the type id. A shared
            // array type would pass its ArrayStride on to every other user of the same element
            // type and length.
            const Id array = TypeArrayDistinct(view.element_type, length);
            Decorate(array, spv::Decoration::ArrayStride, view.element_size);
            type = TypeStructDistinct({array});
            Decorate(type, spv::Decoration::Block);
            MemberDecorate(type, 0, spv::Decoration::Offset, 0u);
        } else {
            // A single view needs no explicit layout, so the array is the variable's type
            // directly. In the aliased form the array is member 0 of a block, and access chains
            // need that extra leading index.
            type = TypeArray(view.element_type, length);
        }
        const Id pointer_type = TypePointer(spv::StorageClass::Workgroup, type);
        const Id variable = AddGlobalVariable(pointer_type, spv::StorageClass::Workgroup);
        Name(variable, view.name);
        if (aliased) {
            // Tells the compiler that these variables may overlap, so it must not assume that a
            // store through one view leaves the others unchanged.
            Decorate(variable, spv::Decoration::Aliased);
        }
        // The variable is listed for the entry point's interface, as are the buffers, images and
        // samplers below.
        interfaces.push_back(variable);
        *view.variable = variable;
        *view.variable_type = pointer_type;
        *view.element_pointer = TypePointer(spv::StorageClass::Workgroup, view.element_type);
    }
}

// Creates one BufferDefinition per resource, in the order of `info.buffers`;
// DefineBufferProperties later pairs the two lists by index. Two counters advance together:
// `buffer_binding` numbers buffers alone, while `unified_binding` is shared with images and
// samplers.
void EmitContext::DefineBuffers() {
    for (const BufferResource& resource : info.buffers) {
        const AmdGpu::Buffer sharp = resource.GetSharp(info);
        const BufferType type = resource.buffer_type;
        // Taken before the emplace below, so it is the position this buffer is about to occupy.
        const u32 index = static_cast<u32>(buffers.size());
        if (type == BufferType::Flatbuf) {
            flat_buffer_index = index;
        } else if (type == BufferType::BdaPagetable) {
            page_table_index = index;
        } else if (type == BufferType::FaultBuffer) {
            fault_buffer_index = index;
        }
        const bool is_coherent = type == BufferType::SharedMemory || sharp.MemoryType() == 3;

        BufferDefinition& buffer = buffers.emplace_back();
        buffer.binding = bindings.buffer_binding++;
        buffer.buffer_type = type;
        // Declares a view only for element types the shader uses; the others keep their default
        // ids. `shift` is the log2 of the element size in bytes, so 3 stands for 8 byte elements.
        const auto define = [&](IR::Type used, u32 shift, Id element_type,
                                std::pair<Id, Id>& view) {
            if ((resource.used_types & used) != IR::Type::Void) {
                view = DefineBuffer(resource.is_written, is_coherent, shift, type, element_type);
            }
        };
        define(IR::Type::U64, 3, u64_type, buffer.u64_view);
        define(IR::Type::U32, 2, u32_types[0], buffer.u32_view);
        define(IR::Type::F32, 2, f32_types[0], buffer.f32_view);
        define(IR::Type::U16, 1, u16_type, buffer.u16_view);
        define(IR::Type::U8, 0, u8_type, buffer.u8_view);
        // Advanced once after all views, because the views of a buffer share one descriptor. It
        // also advances when no view was declared, so later resources keep their place.
        ++bindings.unified_binding;
    }
}

// Declares one typed view of a buffer and returns the variable with a pointer type to its
// elements. It reads the current binding counters without advancing them; that is left to
// DefineBuffers.
std::pair<Id, Id> EmitContext::DefineBuffer(bool is_written, bool is_coherent, u32 element_shift,
                                            BufferType buffer_type, Id element_type) {
    const Id array = TypeRuntimeArray(element_type);
    const Id block = TypeStruct(array);
    // Type ids are reused: two buffers with u32 views get the same array and block. The list makes
    // sure these are decorated once, since repeating a decoration such as ArrayStride on an id is
    // invalid SPIR-V.
    if (std::find(decorated_runtime_arrays.begin(), decorated_runtime_arrays.end(), array) ==
        decorated_runtime_arrays.end()) {
        Decorate(array, spv::Decoration::ArrayStride, 1u << element_shift);
        Decorate(block, spv::Decoration::Block);
        MemberName(block, 0, "data");
        MemberDecorate(block, 0, spv::Decoration::Offset, 0u);
        decorated_runtime_arrays.push_back(array);
    }
    const Id variable = AddGlobalVariable(TypePointer(spv::StorageClass::StorageBuffer, block),
                                          spv::StorageClass::StorageBuffer);
    const Id element_pointer = TypePointer(spv::StorageClass::StorageBuffer, element_type);
    Decorate(variable, spv::Decoration::Binding, bindings.unified_binding);
    Decorate(variable, spv::Decoration::DescriptorSet, 0u);
    if (!is_written) {
        Decorate(variable, spv::Decoration::NonWritable);
    } else if (is_coherent) {
        Decorate(variable, spv::Decoration::Coherent);
    }
    switch (buffer_type) {
    case BufferType::Flatbuf:
        Name(variable, "srt_flatbuf");
        break;
    case BufferType::BdaPagetable:
        Name(variable, "bda_pagetable");
        break;
    case BufferType::FaultBuffer:
        Name(variable, "fault_buffer");
        break;
    case BufferType::GdsBuffer:
        Name(variable, "gds_buffer");
        break;
    case BufferType::SharedMemory:
        Name(variable, "ssbo_shmem");
        break;
    case BufferType::ClipPlanes:
        Name(variable, "clip_planes");
        break;
    default:
        // The slot is already taken: the name counts buffers from 1.
        Name(variable, fmt::format("ssbo_{}", bindings.buffer_binding));
        break;
    }
    interfaces.push_back(variable);
    return {variable, element_pointer};
}

// Declares the images first and then the samplers, both continuing from the current value of
// `unified_binding`. Changing that order would shift the descriptor numbers away from the pipeline
// layout.
void EmitContext::DefineImagesAndSamplers() {
    bool any_atomic = false;
    for (const ImageResource& resource : info.images) {
        const AmdGpu::Image sharp = resource.GetSharp(info);
        const DataFormat data_format = sharp.GetDataFmt();
        // Float is the default for formats the switch leaves alone. The pointer always refers to
        // one of the context's own type families, so `is_integer` below can be decided by
        // comparing addresses.
        const VectorIds* family = &f32_types;
        switch (sharp.GetNumberFmt()) {
        case NumberFormat::Unorm:
            if (data_format == DataFormat::Format32 || data_format == DataFormat::Format32_32 ||
                data_format == DataFormat::Format32_32_32 ||
                data_format == DataFormat::Format32_32_32_32) {
                family = &u32_types;
            }
            break;
        case NumberFormat::Uscaled:
        case NumberFormat::Uint:
            family = &u32_types;
            break;
        case NumberFormat::Sscaled:
        case NumberFormat::Sint:
        case NumberFormat::SnormNz:
            family = &s32_types;
            break;
        case NumberFormat::Float:
            if (data_format == DataFormat::Format8) {
                family = &u32_types;
            }
            break;
        default:
            break;
        }
        const Id image_type = ImageType(resource, (*family)[0]);
        const bool per_mip = resource.mip_storage == 1;
        const u32 num_images = ImageBindingCount(resource, sharp);
        // With per-mip storage the variable is an array of images sized by the binding count,
        // otherwise a single image.
        const Id variable_type =
            per_mip ? TypeArray(image_type, Constant(u32_types[0], num_images)) : image_type;
        const Id id =
            AddGlobalVariable(TypePointer(spv::StorageClass::UniformConstant, variable_type),
                              spv::StorageClass::UniformConstant);
        Decorate(id, spv::Decoration::Binding, bindings.unified_binding);
        // Advances by the full count, not by one. An image at binding 5 with a count of 4 puts the
        // next resource at binding 9.
        bindings.unified_binding += num_images;
        Decorate(id, spv::Decoration::DescriptorSet, 0u);
        Name(id, fmt::format("{}_img{}", stage, images.size()));
        images.push_back(TextureDefinition{
            .data_types = *family,
            .id = id,
            .sampled_type = resource.is_written ? (*family)[0] : TypeSampledImage(image_type),
            .image_type = image_type,
            .view_type = GetImageShape(sharp.GetType(), resource.is_array).view_type,
            .is_integer = family != &f32_types,
            .is_storage = resource.is_written,
            .mip_storage = resource.mip_storage,
        });
        interfaces.push_back(id);
        any_atomic |= resource.is_atomic;
    }
    // Pointers of the Image storage class are what OpImageTexelPointer yields for atomic
    // operations, so they are declared only when some image needs them.
    if (any_atomic) {
        image_u32_pointer = TypePointer(spv::StorageClass::Image, u32_types[0]);
        image_f32_pointer = TypePointer(spv::StorageClass::Image, f32_types[0]);
    }
    if (info.samplers.empty()) {
        return;
    }
    sampler_type = TypeSampler();
    sampler_pointer_type = TypePointer(spv::StorageClass::UniformConstant, sampler_type);
    for (std::size_t i = 0; i < info.samplers.size(); ++i) {
        const Id id = AddGlobalVariable(sampler_pointer_type, spv::StorageClass::UniformConstant);
        Decorate(id, spv::Decoration::Binding, bindings.unified_binding++);
        Decorate(id, spv::Decoration::DescriptorSet, 0u);
        Name(id, fmt::format("{}_samp{}", stage, samplers.size()));
        samplers.push_back(id);
        interfaces.push_back(id);
    }
}

// Emits the code that unpacks buffer offsets from push constants. It creates instructions, not
// just declarations, so it must run inside a function body, after DefineBuffers and once
// `push_data_block` exists.
void EmitContext::DefineBufferProperties() {
    if (!profile.needs_buffer_offsets) {
        return;
    }
    const Id uint_type = u32_types[0];
    const Id push_u32_pointer = TypePointer(spv::StorageClass::PushConstant, uint_type);
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        BufferDefinition& buffer = buffers[i];
        // Only guest buffers receive an offset; the ids of the other kinds stay unset.
        if (buffer.buffer_type != BufferType::Guest) {
            continue;
        }
        // One offset byte per slot, four to a component of buf_offsets0-2.
        const u32 slot = buffer.binding;
        // Each vector holds 16 slots, starting at member 8 of the push data. Slot 21 selects
        // member 8 + 21 / 16 = 9 and component (21 / 4) % 4 = 1. The three vectors cover slots 0
        // to 47.
        const Id pointer =
            OpAccessChain(push_u32_pointer, push_data_block, Constant(uint_type, 8 + slot / 16),
                          Constant(uint_type, (slot / 4) % 4));
        // Picks the slot's byte out of the loaded component. Slot 21 has 21 % 4 = 1, so bits 8 to
        // 15 are extracted.
        buffer.offset =
            OpBitFieldUExtract(uint_type, OpLoad(uint_type, pointer),
                               Constant(uint_type, 8 * (slot % 4)), Constant(uint_type, 8u));
        Name(buffer.offset, fmt::format("buf{}_off", slot));
        const IR::Type used = info.buffers[i].used_types;
        if ((used & IR::Type::U16) != IR::Type::Void) {
            // The byte offset is converted once to element units, so accesses can add it straight
            // to an index. An offset of 16 bytes becomes 8 words, 4 dwords or 2 qwords.
            buffer.offset_words = OpShiftRightLogical(uint_type, buffer.offset, u32_one);
            Name(buffer.offset_words, fmt::format("buf{}_word_off", slot));
        }
        if ((used & IR::Type::U32) != IR::Type::Void) {
            buffer.offset_dwords =
                OpShiftRightLogical(uint_type, buffer.offset, Constant(uint_type, 2u));
            Name(buffer.offset_dwords, fmt::format("buf{}_dword_off", slot));
        }
        if ((used & IR::Type::U64) != IR::Type::Void) {
            buffer.offset_qwords =
                OpShiftRightLogical(uint_type, buffer.offset, Constant(uint_type, 3u));
            Name(buffer.offset_qwords, fmt::format("buf{}_qword_off", slot));
        }
    }
}

} // namespace Shader::Backend::SPIRV
