#pragma once

#include <array>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/value.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/profile.h"
#include "shader_recompiler/records/runtime_info.h"
#include "shader_recompiler/spirv_asm/spirv_asm.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::Backend::SPIRV {

using Id = SpvAsm::Id;

// Scalar and vector types of one component type, by component count - 1.
using VectorIds = std::array<Id, 4>;

// Emulated clip distances (devices without the ClipDistance built-in in the
// stages that need it) travel as one vec4 varying: ClipDist k is component k
// of the vector at this location. The vertex stage writes it, and the guest
// fragment shader and the discard fragment shader read it, all at the same
// place; the vertex stage's parameters move up by one location.
inline constexpr u32 EmulatedClipDistanceLocation = 0;
inline constexpr u32 MaxEmulatedClipDistances = 4;
// The vector component of an emulated clip distance; fatal for ClipDist4-7,
// which do not fit the vector.
u32 EmulatedClipDistanceComponent(Output output);

// One attribute slot of a stage interface.
struct AttributeInfo {
    // The variable; after DefineAmdPerVertexAttribs, the values at vertices 0-2.
    std::array<Id, 3> id{};
    Id pointer_type;   // pointer to one component
    Id component_type; // u32, s32 or f32
    u32 num_components = 0;
    bool is_integer = false;
    bool is_loaded = false;
    bool is_per_vertex = false;
};

// One buffer resource: a slot and one storage-buffer view per element type
// it is accessed with, all views on one binding.
struct BufferDefinition {
    u32 binding = 0; // the buffer slot
    BufferType buffer_type{};
    // Byte offset in the push data and the same in words, dwords and qwords
    // (DefineBufferProperties).
    Id offset;
    Id offset_words;
    Id offset_dwords;
    Id offset_qwords;
    // (variable, element pointer type) per element type; 0 when unused.
    std::pair<Id, Id> u8_view;
    std::pair<Id, Id> u16_view;
    std::pair<Id, Id> u32_view;
    std::pair<Id, Id> f32_view;
    std::pair<Id, Id> u64_view;
    std::pair<Id, Id> reserved_view;
};

// One image resource.
struct TextureDefinition {
    const VectorIds& data_types; // texel component family (u32, s32 or f32)
    Id id;
    Id sampled_type; // storage: the component scalar; else the sampled image type
    Id image_type;
    AmdGpu::ImageType view_type{};
    bool is_integer = false;
    bool is_storage = false;
    u16 mip_storage = 0; // 1: one image per mip level, an array of them
};

// The vocabulary of the SPIR-V emitters for one module: its types, common
// constants, the push-data block, the stage's interface variables, the
// resources and the helper functions. Built per module by the module driver
// on the thread that compiles the shader and destroyed with the module; the
// records and the binding counters it refers to belong to the caller and
// outlive it. An Id of 0 means "not declared in this module".
class EmitContext final : public SpvAsm::Module {
public:
    explicit EmitContext(const Profile& profile, const RuntimeInfo& runtime_info, Info& info,
                         Bindings& bindings);
    ~EmitContext() override;

    EmitContext(const EmitContext&) = delete;
    EmitContext& operator=(const EmitContext&) = delete;

    // The Id standing for an IR value: an instruction's stored result, or a
    // constant for an immediate.
    Id Def(const IR::Value& value);

    // A global variable decorated BuiltIn, listed in `interfaces`.
    Id DefineVariable(Id type, spv::BuiltIn builtin, spv::StorageClass storage_class,
                      Id initializer = Id{});
    // A Location-decorated interface variable, listed in `interfaces`.
    Id DefineInput(Id type, u32 location);
    Id DefineOutput(Id type, u32 location);

    // The u32 at dword `index` of the flat user-data buffer.
    Id EmitFlatbufferLoad(Id index);

    // Definitions the prologue emits into the entry block.
    void DefineWorkgroupIndex();
    void DefineAmdPerVertexAttribs();
    void DefineBufferProperties();

    // The SPIR-V image type of an image resource with texel component `sampled_type`.
    Id ImageType(const ImageResource& image, Id sampled_type);

    Info& info;
    const RuntimeInfo& runtime_info;
    const Profile& profile;
    HwStage stage{};
    SwStage logical_stage{};

    Id current_label;

    Id void_type;
    Id u8_type;
    Id s8_type;
    Id u16_type;
    Id s16_type;
    Id u64_type;
    VectorIds f16_types{};
    VectorIds f32_types{};
    VectorIds f64_types{};
    VectorIds s32_types{};
    VectorIds u32_types{};
    VectorIds bool_types{};

    Id full_result_s32x2;
    Id full_result_u32x2;
    Id frexp_result_f32;
    Id frexp_result_f64;

    Id two_pi_f32;
    Id true_value;
    Id false_value;
    Id u8_one;
    Id u8_zero;
    Id u16_zero;
    Id u32_one;
    Id u32_zero;
    Id f32_zero;
    Id u64_one;
    Id u64_zero;

    Id shared_u16_pointer;
    Id shared_u32_pointer;
    Id shared_u64_pointer;

    Id input_u32_pointer;
    Id input_f32_pointer;
    Id input_s32_pointer;
    Id output_u32_pointer;
    Id output_f32_pointer;
    Id output_s32_pointer;

    Id gl_in;

    boost::container::small_vector<Id, 16> interfaces;

    Id output_position;
    Id output_point_size;
    Id layer;
    Id viewport_index;
    Id primitive_id;
    Id vertex_index;
    Id instance_index;
    Id push_data_block;
    Id base_vertex;
    Id base_instance;
    Id frag_coord;
    Id front_facing;
    Id frag_depth;
    Id frag_stencil_ref;
    Id output_sample_mask;
    Id input_sample_mask;
    Id helper_invocation;
    Id sample_id;
    Id clip_distances;
    Id cull_distances;
    Id patch_vertices;
    Id output_tess_level_outer;
    Id output_tess_level_inner;
    Id tess_coord;
    std::array<Id, 30> patches{};
    Id workgroup_id;
    Id num_workgroups;
    Id workgroup_index;
    Id local_invocation_id;
    Id local_invocation_index;
    Id invocation_id;
    Id subgroup_local_invocation_id;
    Id subgroup_mask_lt;

    Id image_u32_pointer;
    Id image_f32_pointer;

    Id shared_memory_u16;
    Id shared_memory_u32;
    Id shared_memory_u64;
    Id shared_memory_u16_type;
    Id shared_memory_u32_type;
    Id shared_memory_u64_type;

    Id bary_coord_persp;
    Id bary_coord_smooth;
    Id bary_coord_smooth_centroid;
    Id bary_coord_smooth_sample;
    Id bary_coord_pull_model;
    Id bary_coord_nopersp;
    Id bary_coord_nopersp_sample;

    Bindings& bindings;
    boost::container::small_vector<Id, 16> decorated_runtime_arrays;
    boost::container::small_vector<BufferDefinition, 16> buffers;
    boost::container::small_vector<TextureDefinition, 8> images;
    boost::container::small_vector<Id, 4> samplers;
    // IR block's first label -> label of the SPIR-V block that ends it.
    std::unordered_map<u32, Id> block_exit_labels;

    u32 flat_buffer_index = 0;
    u32 page_table_index = 0;
    u32 fault_buffer_index = 0;

    Id physical_u32_pointer;
    Id sampler_type;
    Id sampler_pointer_type;

    Id input_attr_array;
    Id output_attr_array;
    std::array<AttributeInfo, 32> input_params{};
    std::array<AttributeInfo, 32> output_params{};
    std::array<AttributeInfo, 8> frag_outputs{};

    Id uf11_to_f32;
    Id f32_to_uf11;
    Id uf10_to_f32;
    Id f32_to_uf10;
    Id get_bda_pointer;
    Id read_const;
    Id read_const_dynamic;

private:
    Id DefineLocated(Id type, u32 location, spv::StorageClass storage_class);
    // "in_attrs": 32 control points of the vec4 attributes of `stride` bytes;
    // returns the attribute count.
    u32 DefineControlPointInputs(u32 stride);
    // The per-patch vec4s the patch mask names, from `first_location` on.
    void DefinePatches(u32 first_location, spv::StorageClass storage_class);
    void DefineArithmeticTypes();
    void DefinePushDataBlock();
    void DefineInputs();
    void DefineOutputs();
    void DefineVertexBlock();
    void DefineFragmentInputs();
    void DefineFragmentBarycentrics();
    void DefineVertexInputs();
    void DefineGeometryInputs();
    void DefineFragmentOutputs();
    void DefineSharedMemory();
    void DefineBuffers();
    std::pair<Id, Id> DefineBuffer(bool is_written, bool is_coherent, u32 element_shift,
                                   BufferType buffer_type, Id element_type);
    void DefineImagesAndSamplers();
    void DefineFunctions();
    Id DefineFloat32ToUfloatM5(u32 mantissa_bits, std::string_view name);
    Id DefineUfloatM5ToFloat32(u32 mantissa_bits, std::string_view name);
    Id DefineGetBdaPointer();
    Id DefineReadConst(bool dynamic);

    // The u32, s32 or f32 family an attribute of number format `format` uses.
    const VectorIds& GetAttributeType(AmdGpu::NumberFormat format) const;
    AttributeInfo GetAttributeInfo(AmdGpu::NumberFormat format, Id variable, u32 num_components,
                                   bool output, bool loaded = false, bool per_vertex = false);
};

// The SPIR-V storage-image format of an image descriptor.
spv::ImageFormat GetFormat(const AmdGpu::Image& image);

} // namespace Shader::Backend::SPIRV
