#pragma once

#include "common/types.h"

namespace Shader::IR {

/// Flags word (low 32 bits) of buffer instructions; the high 32 bits of the
/// instruction's flags hold the guest instruction's byte offset.
union BufferInstInfo {
    u32 raw{};
    struct {
        u32 index_enable : 1;      // idxen
        u32 offset_enable : 1;     // offen
        u32 inst_offset : 12;      // instruction offset in bytes
        u32 system_coherent : 1;   // slc
        u32 globally_coherent : 1; // glc
        u32 typed : 1;             // converts through a data/number format
        u32 inst_data_fmt : 4;     // MTBUF dfmt
        u32 inst_num_fmt : 3;      // MTBUF nfmt
        u32 : 8;
    };
};
static_assert(sizeof(BufferInstInfo) == 4);

/// Flags word of image instructions.
union TextureInstInfo {
    u32 raw{};
    struct {
        u32 is_depth : 1;
        u32 has_bias : 1;
        u32 has_lod_clamp : 1;
        u32 force_level0 : 1;
        u32 has_lod : 1;
        u32 has_offset : 1;
        u32 gather_comp : 2;
        u32 has_derivatives : 1;
        u32 is_array : 1;
        u32 is_unnormalized : 1;
        u32 is_gather : 1;
        u32 is_r128 : 1;
        u32 : 3;
        u32 pc : 16; // byte offset of the guest instruction (sampling and gathering)
    };
};
static_assert(sizeof(TextureInstInfo) == 4);

} // namespace Shader::IR
