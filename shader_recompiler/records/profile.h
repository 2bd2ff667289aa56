#pragma once

#include "common/types.h"

namespace Shader {

// What the host GPU can do. Filled once by the pipeline cache from the device's
// features and properties and read by every later stage; stored raw as the
// shader cache's profile file (six 32-bit fields, 38 one-byte flags, 2 zero
// bytes), so the order and widths are fixed.
//
// Other code names some members differently; the names here hold:
//   max viewport width/height = the two halves of device_limit_64;
//   the device-address page table's page shift = creation_value;
//   64-bit float support = support_float64;
//   has_explicit_workgroup_layout = supports_workgroup_explicit_memory_layout;
//   the colour export bias flag = is_driver_28;
//   AMD GCN shader / trinary min-max = the two extension flags after the
//     image load/store lod flag;
//   shader clock, lower-left origin, clip-distance emulation = the extension
//     flag and the two zero bytes after the barycentric flag;
//   the buffer-offset flag (storage-buffer offset alignment above 4 bytes) =
//     needs_buffer_offsets.
struct Profile {
    union {
        u64 device_limit_64;
        struct {
            u32 max_viewport_width;
            u32 max_viewport_height;
        };
    };
    u32 max_shared_memory_size;
    u32 supported_spirv = 0x10600; // SPIR-V 1.6
    u32 subgroup_size;
    u32 creation_value; // the pipeline cache's creation argument: the page-table page shift

    bool support_int8;
    bool support_int16;
    bool support_int64;
    bool support_float16;
    bool support_float64;
    bool support_independent_denorm;
    bool support_independent_rounding;
    bool support_fp16_denorm_preserve;
    bool support_fp32_denorm_preserve;
    bool support_fp64_denorm_preserve;
    bool support_fp16_denorm_flush;
    bool support_fp32_denorm_flush;
    bool support_fp64_denorm_flush;
    bool support_fp16_round_to_zero;
    bool support_fp32_round_to_zero;
    bool support_fp64_round_to_zero;
    bool support_fp16_signed_zero_nan_inf_preserve;
    bool support_fp32_signed_zero_nan_inf_preserve;
    bool support_fp64_signed_zero_nan_inf_preserve;
    bool supports_image_load_store_lod;
    bool supports_amd_gcn_shader;
    bool supports_trinary_minmax;
    bool supports_buffer_fp32_atomic_min_max;
    bool supports_image_fp32_atomic_min_max;
    bool supports_buffer_int64_atomics;
    bool supports_shared_int64_atomics;
    bool supports_workgroup_explicit_memory_layout;
    bool supports_amd_shader_explicit_vertex_parameter;
    bool supports_fragment_shader_barycentric;
    bool supports_shader_clock;
    bool lower_left_origin_mode;  // always 0 on Vulkan
    bool clip_distance_emulation; // 0 unless the pipeline cache asks for it
    bool needs_manual_interpolation;
    bool needs_lds_barriers;
    bool needs_buffer_offsets;
    bool is_driver_28;
    bool is_nvidia_driver;
    bool supports_shader_stencil_export;
    u8 pad0[2];
};
static_assert(sizeof(Profile) == 64);

} // namespace Shader
