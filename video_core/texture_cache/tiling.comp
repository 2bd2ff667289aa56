#version 460
// Moves one element of a guest surface between its tiled and its linear
// place. Built once per element width (BITS) and per micro or macro tiling
// (MACRO_TILED); the tiling parameters arrive as specialisation constants.
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
#extension GL_EXT_shader_8bit_storage : require
#extension GL_EXT_shader_16bit_storage : require

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#if BITS == 8
#define ELEMENT uint8_t
#elif BITS == 16
#define ELEMENT uint16_t
#elif BITS == 32 || BITS == 96
#define ELEMENT uint
#elif BITS == 64
#define ELEMENT uvec2
#elif BITS == 128
#define ELEMENT uvec4
#else
#error "unsupported element width"
#endif

// A 96-bit element is three consecutive words.
#if BITS == 96
#define WORDS 3
#else
#define WORDS 1
#endif

layout(std430, set = 0, binding = 0) buffer tiled_data {
    ELEMENT tiled[];
};
layout(std430, set = 0, binding = 1) buffer linear_data {
    ELEMENT linear[];
};

struct MipInfo {
    uint size;
    uint pitch;
    uint height;
    uint offset;
};

layout(scalar, set = 0, binding = 2) uniform TilingInfo {
    uint bank_swizzle;
    uint num_slices;
    uint num_mips;
    MipInfo mips[16];
} info;

layout(constant_id = 0) const uint NUM_SAMPLES = 1;
layout(constant_id = 1) const uint MICRO_TILE_MODE = 1;
layout(constant_id = 2) const uint MICRO_TILE_THICKNESS = 1;
layout(constant_id = 3) const uint IS_TILER = 0;
#if MACRO_TILED
layout(constant_id = 4) const uint ARRAY_MODE = 4;
layout(constant_id = 5) const uint PIPE_CONFIG = 12;
layout(constant_id = 6) const uint BANK_WIDTH = 1;
layout(constant_id = 7) const uint BANK_HEIGHT = 1;
layout(constant_id = 8) const uint NUM_BANKS = 16;
layout(constant_id = 9) const uint NUM_BANK_BITS = 4;
layout(constant_id = 10) const uint TILE_SPLIT_BYTES = 512;
layout(constant_id = 11) const uint MACRO_TILE_ASPECT = 2;
#endif

uint Bit(uint value, uint n) {
    return (value >> n) & 1u;
}

uint Move(uint value, uint from, uint to) {
    return Bit(value, from) << to;
}

uint PixelIndex(uint x, uint y, uint z) {
    if (MICRO_TILE_MODE == 0u) {
#if BITS == 8
        return Move(x, 0, 0) | Move(x, 1, 1) | Move(x, 2, 2) | Move(y, 1, 3) | Move(y, 0, 4) |
               Move(y, 2, 5);
#elif BITS == 16
        return Move(x, 0, 0) | Move(x, 1, 1) | Move(x, 2, 2) | Move(y, 0, 3) | Move(y, 1, 4) |
               Move(y, 2, 5);
#elif BITS == 32
        return Move(x, 0, 0) | Move(x, 1, 1) | Move(y, 0, 2) | Move(x, 2, 3) | Move(y, 1, 4) |
               Move(y, 2, 5);
#elif BITS == 64
        return Move(x, 0, 0) | Move(y, 0, 1) | Move(x, 1, 2) | Move(x, 2, 3) | Move(y, 1, 4) |
               Move(y, 2, 5);
#elif BITS == 128
        return Move(y, 0, 0) | Move(x, 0, 1) | Move(x, 1, 2) | Move(x, 2, 3) | Move(y, 1, 4) |
               Move(y, 2, 5);
#else
        return 0u; // no display order for this width
#endif
    }
    if (MICRO_TILE_MODE == 4u) {
        uint index = Move(x, 0, 0) | Move(y, 0, 1) | Move(x, 1, 2) | Move(z, 0, 3) |
                     Move(y, 1, 4) | Move(z, 1, 5) | Move(x, 2, 6) | Move(y, 2, 7);
        return MICRO_TILE_THICKNESS == 8u ? index | Move(z, 2, 8) : index;
    }
    return Move(x, 0, 0) | Move(y, 0, 1) | Move(x, 1, 2) | Move(y, 1, 3) | Move(x, 2, 4) |
           Move(y, 2, 5);
}

uint ElementOffset(uint pixel_index) {
    const uint sample_index = 0u;
    if (MICRO_TILE_MODE == 2u) {
        return (sample_index * BITS + pixel_index * BITS * NUM_SAMPLES) / 8u;
    }
    return (sample_index * 64u * MICRO_TILE_THICKNESS * BITS + pixel_index * BITS) / 8u;
}

#if MACRO_TILED
const uint PIPES = PIPE_CONFIG == 0u ? 2u : 8u;
const uint PIPE_BITS = PIPE_CONFIG == 0u ? 1u : 3u;

uint PipeOf(uint tx, uint ty) {
    if (PIPE_CONFIG == 0u) {
        return Bit(tx, 0) ^ Bit(ty, 0);
    }
    if (PIPE_CONFIG == 10u) {
        return (Bit(tx, 1) ^ Bit(ty, 0) ^ Bit(tx, 2)) | (Bit(tx, 0) ^ Bit(ty, 1)) << 1 |
               (Bit(tx, 2) ^ Bit(ty, 2)) << 2;
    }
    return (Bit(tx, 0) ^ Bit(ty, 0) ^ Bit(tx, 1)) | (Bit(tx, 1) ^ Bit(ty, 1)) << 1 |
           (Bit(tx, 2) ^ Bit(ty, 2)) << 2;
}

uint BankOf(uint tx, uint ty) {
    if (NUM_BANKS == 16u) {
        return (Bit(tx, 0) ^ Bit(ty, 3)) | (Bit(tx, 1) ^ Bit(ty, 2) ^ Bit(ty, 3)) << 1 |
               (Bit(tx, 2) ^ Bit(ty, 1)) << 2 | (Bit(tx, 3) ^ Bit(ty, 0)) << 3;
    }
    if (NUM_BANKS == 8u) {
        return (Bit(tx, 0) ^ Bit(ty, 2)) | (Bit(tx, 1) ^ Bit(ty, 1) ^ Bit(ty, 2)) << 1 |
               (Bit(tx, 2) ^ Bit(ty, 0)) << 2;
    }
    if (NUM_BANKS == 4u) {
        return (Bit(tx, 0) ^ Bit(ty, 1)) | (Bit(tx, 1) ^ Bit(ty, 0)) << 1;
    }
    return Bit(tx, 0) ^ Bit(ty, 0);
}

bool Is2D() {
    return ARRAY_MODE == 4u || ARRAY_MODE == 7u || ARRAY_MODE == 8u;
}

bool Is3D() {
    return ARRAY_MODE == 12u || ARRAY_MODE == 13u || ARRAY_MODE == 14u;
}

bool IsPrt() {
    return ARRAY_MODE == 5u || ARRAY_MODE == 6u || ARRAY_MODE == 9u || ARRAY_MODE == 10u ||
           ARRAY_MODE == 11u || ARRAY_MODE == 15u;
}

bool HasTileSplitRotation() {
    return ARRAY_MODE == 4u || ARRAY_MODE == 6u || ARRAY_MODE == 11u || ARRAY_MODE == 12u;
}

uint TiledOffset(uint pitch, uint height, uint x, uint y, uint slice) {
    uint element_offset = ElementOffset(PixelIndex(x, y, slice));
    uint micro_tile_bytes = 64u * MICRO_TILE_THICKNESS * BITS * NUM_SAMPLES / 8u;
    uint slices_per_tile = 1u;
    uint tile_split_slice = 0u;
    if (micro_tile_bytes > TILE_SPLIT_BYTES && MICRO_TILE_THICKNESS == 1u) {
        slices_per_tile = micro_tile_bytes / TILE_SPLIT_BYTES;
        tile_split_slice = element_offset / TILE_SPLIT_BYTES;
        element_offset %= TILE_SPLIT_BYTES;
        micro_tile_bytes = TILE_SPLIT_BYTES;
    }
    const uint macro_pitch = 8u * BANK_WIDTH * PIPES * MACRO_TILE_ASPECT;
    const uint macro_height = 8u * BANK_HEIGHT * NUM_BANKS / MACRO_TILE_ASPECT;
    const uint macro_tile_bytes =
        micro_tile_bytes * (macro_pitch / 8u) * (macro_height / 8u) / (PIPES * NUM_BANKS);
    const uint macro_tiles_per_row = pitch / macro_pitch;
    const uint slice_bytes = macro_tiles_per_row * (height / macro_height) * macro_tile_bytes;
    const uint macro_tile_index = (y / macro_height) * macro_tiles_per_row + x / macro_pitch;
    const uint slice_group = slice / MICRO_TILE_THICKNESS;

    const uint offset = slice_bytes * (tile_split_slice + slices_per_tile * slice_group) +
                        macro_tile_index * macro_tile_bytes + element_offset +
                        (((y / 8u) % BANK_HEIGHT) * BANK_WIDTH + ((x / 8u) / PIPES) % BANK_WIDTH) *
                            micro_tile_bytes;
    if (IsPrt()) {
        x %= macro_pitch;
        y %= macro_height;
    }
    uint pipe = PipeOf(x / 8u, y / 8u);
    if (Is3D()) {
        pipe ^= (max(1u, PIPES / 2u - 1u) * slice_group) % PIPES;
    }
    pipe &= PIPES - 1u;

    uint bank = BankOf(x / 8u / (BANK_WIDTH * PIPES), y / 8u / BANK_HEIGHT);
    uint slice_rotation = 0u;
    if (Is2D()) {
        slice_rotation = (NUM_BANKS / 2u - 1u) * slice_group;
    } else if (Is3D()) {
        slice_rotation = max(1u, PIPES / 2u - 1u) * slice_group / PIPES;
    }
    const uint split_rotation =
        HasTileSplitRotation() ? (NUM_BANKS / 2u + 1u) * tile_split_slice : 0u;
    bank = ((bank ^ (info.bank_swizzle + slice_rotation)) ^ split_rotation) & (NUM_BANKS - 1u);

    return (offset & 255u) | pipe << 8 | bank << (8u + PIPE_BITS) |
           (offset >> 8) << (8u + PIPE_BITS + NUM_BANK_BITS);
}
#else
uint TiledOffset(uint pitch, uint height, uint x, uint y, uint slice) {
    const uint thickness = MICRO_TILE_THICKNESS;
    const uint slice_bytes = (pitch * height * thickness * BITS * NUM_SAMPLES + 7u) / 8u;
    const uint micro_tile_bytes = 64u * thickness * BITS * NUM_SAMPLES / 8u;
    return (slice / thickness) * slice_bytes +
           ((y / 8u) * (pitch / 8u) + x / 8u) * micro_tile_bytes +
           ElementOffset(PixelIndex(x, y, slice));
}
#endif

void main() {
    const uint linear_index = gl_GlobalInvocationID.x;
    uint t = linear_index;
    uint mip = 0u;
    while (mip < info.num_mips && t >= info.mips[mip].size / (BITS / 8u)) {
        t -= info.mips[mip].size / (BITS / 8u);
        ++mip;
    }
    if (mip >= info.num_mips) {
        return; // past the last mip
    }
    const uint pitch = info.mips[mip].pitch;
    const uint height = info.mips[mip].height;
    const uint x = t % pitch;
    const uint y = (t / pitch) % height;
    const uint slice = t / (pitch * height);
    const uint tiled_offset = info.mips[mip].offset + TiledOffset(pitch, height, x, y, slice);
    const uint tiled_index = tiled_offset / (BITS / 8u) * WORDS;
    for (uint w = 0u; w < WORDS; ++w) {
        if (IS_TILER != 0u) {
            tiled[tiled_index + w] = linear[linear_index * WORDS + w];
        } else {
            linear[linear_index * WORDS + w] = tiled[tiled_index + w];
        }
    }
}
