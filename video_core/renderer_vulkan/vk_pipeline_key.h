#pragma once

#include <array>
#include <cstring>
#include <functional>

#include <xxhash.h>

#include "common/same_bytes.h"
#include "common/types.h"
#include "common/zero_fill.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Serialization {
class Archive;
}

namespace Vulkan {

// One colour target of a graphics key, read as a little-endian 64-bit word.
struct ColorBufferRecord {
    u32 data_format : 6;    // remapped colour data format
    u32 num_format : 4;     // remapped number format
    u32 num_conversion : 3; // AmdGpu::NumberConversion the shader applies
    u32 export_format : 4;  // AmdGpu::ShaderExportFormat
    u32 needs_scaled_minmax : 1;
    u32 : 14;
    std::array<u8, 4> swizzle; // CompSwizzle feeding each host component r, g, b, a
};
static_assert(sizeof(ColorBufferRecord) == 8);

// The state of a draw that selects its pipeline. Zero-filled before every
// refresh so that bytes no field covers stay 0: keys are hashed and compared
// as their 344 raw bytes, and stored raw in the on-disk cache.
struct GraphicsPipelineKey {
    std::array<u64, 6> stage_hashes;            // program key per logical stage, 0 when absent
    std::array<vk::Format, 32> vertex_formats;  // without dynamic vertex input only
    u32 patch_control_points;                   // tessellated draws only
    u32 num_color_attachments;                  // highest target the pixel shader writes + 1
    std::array<ColorBufferRecord, 8> color_buffers;
    std::array<u32, 8> blend_controls;          // raw CB_BLENDn_CONTROL of blending targets
    std::array<u32, 8> write_masks;             // in host component order
    u32 cb_shader_mask;
    u32 logic_op;                               // ROP3 code
    u8 num_samples;
    u8 depth_samples;
    std::array<u8, 8> color_samples;
    std::array<u8, 2> pad0;
    u32 mrt_mask;
    u8 depth_format : 2;
    u8 stencil_format : 1;
    u8 depth_clamp_enable : 1;
    u8 : 4;
    std::array<u8, 3> pad1;
    u8 prim_type : 5;
    u8 polygon_mode : 2;
    u8 clip_space : 1;
    u8 provoking_vtx_last : 1;
    u8 depth_clip_enable : 1;
    u8 : 6;
    std::array<u8, 2> pad2;

    void Clear() {
        Common::ZeroFill(*this);
    }
    [[nodiscard]] u64 Hash() const {
        return XXH3_64bits(this, sizeof(*this));
    }
    bool operator==(const GraphicsPipelineKey& other) const {
        return Common::SameBytes(*this, other);
    }

    // The key's 344 raw bytes (vk_pipeline_serialization.cpp).
    void Serialize(Serialization::Archive& ar) const;
    [[nodiscard]] bool Deserialize(Serialization::Archive& ar);
};
static_assert(sizeof(GraphicsPipelineKey) == 344);
static_assert(offsetof(GraphicsPipelineKey, vertex_formats) == 48);
static_assert(offsetof(GraphicsPipelineKey, patch_control_points) == 176);
static_assert(offsetof(GraphicsPipelineKey, color_buffers) == 184);
static_assert(offsetof(GraphicsPipelineKey, blend_controls) == 248);
static_assert(offsetof(GraphicsPipelineKey, write_masks) == 280);
static_assert(offsetof(GraphicsPipelineKey, cb_shader_mask) == 312);
static_assert(offsetof(GraphicsPipelineKey, num_samples) == 320);
static_assert(offsetof(GraphicsPipelineKey, color_samples) == 322);
static_assert(offsetof(GraphicsPipelineKey, mrt_mask) == 332);
static_assert(offsetof(GraphicsPipelineKey, pad1) == 337);
static_assert(offsetof(GraphicsPipelineKey, pad2) == 342);

struct GraphicsPipelineKeyHash {
    std::size_t operator()(const GraphicsPipelineKey& key) const {
        return key.Hash();
    }
};

// The program key of the compute program's permutation.
struct ComputePipelineKey {
    u64 value = 0;

    bool operator==(const ComputePipelineKey&) const = default;

    // The program key as a u64 (vk_pipeline_serialization.cpp).
    void Serialize(Serialization::Archive& ar) const;
    [[nodiscard]] bool Deserialize(Serialization::Archive& ar);
};

} // namespace Vulkan

template <>
struct std::hash<Vulkan::ComputePipelineKey> {
    std::size_t operator()(const Vulkan::ComputePipelineKey& key) const noexcept {
        return key.value;
    }
};
