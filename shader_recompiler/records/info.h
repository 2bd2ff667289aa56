#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/records/copy_shader_data.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/type.h"
#include "shader_recompiler/records/runtime_info.h"
#include "video_core/amdgpu/resource.h"

namespace Serialization {
class Archive;
}

namespace Shader {

// Names that other code uses for members of these records, and the member
// each one means (the names here hold):
//   BufferResource: inline_dwords = inline_sharp, dword_slots = sharp_idx,
//     slot_mask = sharp_flags, sharp_patch = inline_addr_mode,
//     sharp_patch_bits = inline_addr_hi.
//   ImageResource: inline_dwords, dword_slots, slot_mask as above,
//     sharp_patch = patch_kind, is_storage = is_written.
//   SamplerResource: inline_dwords, dword_slots, slot_mask as above,
//     sharp_patch = patch_kind, aniso_image_slot = patch_idx.
//   Info: buffer_list = buffers, image_list = images, sampler_list = samplers,
//     fmask_list = fmasks, flat_user_data = flattened_ud_buf,
//     user_data_span = user_data, code_address = pgm_base,
//     tess_const_ptr_reg = tess_consts_ptr_base,
//     tess_const_dword_offset = tess_consts_dword_offset,
//     copy_shader = copy_shader_data, the constant-read kinds = dma_types,
//     the fetch register base = fetch_shader_sgpr_base, the patch mask =
//     uses_patches, reads its lane index = uses_lane_id, the geometry output
//     count = copy_shader_data.num_attributes, the input and output usage =
//     loads and stores, the interpolation qualifiers = fs_interpolation
//     (interpolation first, sampling second).
//   PersistentSrtInfo: walker_code = walker_code address, flat_size_dw =
//     flattened_bufsize_dw.
// Fields this record has beyond the first layout (stored layout version 2):
// ImageResource is_atomic, is_array, is_written, static_mip, mip_storage and
// SamplerResource is_depth, all in bytes that were padding.

enum class BufferType : u8 {
    Guest = 0,        // "ssbo_{}"
    Flatbuf = 1,      // "srt_flatbuf"
    BdaPagetable = 2, // "bda_pagetable"
    FaultBuffer = 3,  // "fault_buffer"
    GdsBuffer = 4,    // "gds_buffer"
    SharedMemory = 5, // "ssbo_shmem"
    ClipPlanes = 6,   // "clip_planes"
};

enum class InterpQualifier : u8 {
    None = 0,
    Smooth = 1,
    NoPerspective = 2,
    PerVertex = 3,
    Flat = 4,
    Centroid = 5,
    Sample = 6,
};

// Guest descriptor patterns a resource carries (applied where its descriptor
// is read back).
enum class SharpPatch : u8 {
    None = 0,
    StrideOr = 1,
    InlineCbuf = 2,
    CubeTo2DArray = 3,
    DisableAnisoLod0 = 4,
    ForceClampToWrap = 5,
    ForceClampToLastTexel = 6,
    ClearAnisoRatioAndThreshold = 7,
};

// Flat user-data slot meaning "not resolved".
inline constexpr u16 UnresolvedSlot = 0xFFFF;

struct Info;

struct BufferResource {
    std::array<u32, 4> inline_sharp{};
    std::array<u16, 4> sharp_idx{};
    u8 sharp_flags{}; // bit k: dword k comes from the flat buffer
    u8 pad0[3]{};
    IR::Type used_types{};
    BufferType buffer_type{};
    bool is_written{};
    bool is_formatted{};
    u8 inline_addr_mode{}; // 0 plain, 1 OR inline_addr_hi into the high word, 2 pgm_base-relative
    u32 inline_addr_hi{};

    // The descriptor with its patch applied (stride bits ORed into word 1, or
    // the program's code address added to the 40-bit base); the null buffer
    // when a slot is unresolved or the type field of word 3 is not 0.
    AmdGpu::Buffer GetSharp(const Info& info) const;
};
static_assert(sizeof(BufferResource) == 40);

struct ImageResource {
    std::array<u32, 8> inline_sharp{};
    std::array<u16, 8> sharp_idx{};
    u8 sharp_flags{};
    bool is_atomic{};
    bool is_depth{};
    bool is_array{};
    bool is_r128{}; // the descriptor is 4 dwords
    bool is_written{};
    u8 patch_kind{}; // SharpPatch: 0 or 3
    u8 static_mip{};
    u16 mip_storage{}; // 0 none, 1 dynamic (one image per mip), 2 static
    u8 pad0[6]{};

    // The descriptor (an r128 one as 8 words, its pitch taken from its width),
    // a cube turned into the 2D array of its faces when patched so; the null
    // image when a slot is unresolved or the type is invalid, and the null
    // depth image for a depth resource of a format other than 16 or 32 bits.
    AmdGpu::Image GetSharp(const Info& info) const;
};
static_assert(sizeof(ImageResource) == 64);

struct SamplerResource {
    std::array<u32, 4> inline_sharp{};
    std::array<u16, 4> sharp_idx{};
    u8 sharp_flags{};
    bool is_depth{};
    u8 patch_kind{}; // SharpPatch: 0 or 4-7
    u8 pad0{};
    u16 patch_idx = UnresolvedSlot; // flat slot of the image word DisableAnisoLod0 tests
    u8 pad1[2]{};
    u32 associated_image{};

    // The descriptor with the guest's modification applied; all zero (wrap,
    // point sampling) when a slot is unresolved.
    AmdGpu::Sampler GetSharp(const Info& info) const;
};
static_assert(sizeof(SamplerResource) == 36);

struct FMaskResource {
    u16 sharp_idx = UnresolvedSlot; // flat slot of the FMASK descriptor
};
static_assert(sizeof(FMaskResource) == 2);

// Where the stage's resource-table walker lives and how large the flat
// buffer it fills is.
struct PersistentSrtInfo {
    u64 walker_code{};      // address, 0 when none
    u64 walker_code_size{}; // bytes
    u32 flattened_bufsize_dw = 16;
};
static_assert(sizeof(PersistentSrtInfo) == 24);

// The part of Info that the shader cache stores raw: order and widths fixed.
struct InfoStoredBlock {
    boost::container::static_vector<BufferResource, 40> buffers;
    boost::container::static_vector<ImageResource, 64> images;
    boost::container::static_vector<SamplerResource, 16> samplers;
    boost::container::static_vector<FMaskResource, 8> fmasks;
    u32 ud_mask{};
    u32 fetch_shader_sgpr_base{};
    u32 extra_shared_memory{};
    u32 pad0{};
    u64 pgm_hash{};
    s32 tess_consts_dword_offset = -1;
    u32 tess_consts_ptr_base = 104; // 104: no register
    HwStage stage{};
    SwStage l_stage{};
    bool has_fetch_shader{};
    u8 mrt_mask{};
    bool has_bitwise_xor{};
    bool uses_dma{};
    u32 pad1{};
};
static_assert(sizeof(InfoStoredBlock) == 6368);

// The hull and domain stages' tessellation constants, as the guest stores
// them: strides and LDS region offsets of the control points and patch constants.
struct TessellationDataConstantBuffer {
    std::array<u32, 9> words;
};
static_assert(sizeof(TessellationDataConstantBuffer) == 36);

// A resource-table walker: fills the flat buffer from the user data.
using WalkerFunction = void(__attribute__((sysv_abi)) *)(const u32* user_data, u32* flat_buffer);

// Copies stored walker code, made for a flat buffer of `flat_size_dw` dwords,
// into the walker code region; returns its new address, or null when it
// refuses the bytes.
using WalkerRegistrar = const unsigned char* (*)(const unsigned char* code,
                                                  unsigned long long size, u32 flat_size_dw);

// The per-program result record: created empty by the pipeline cache for each
// new guest program, filled by the translator and the IR passes, read by the
// SPIR-V backend and the rasterizer, and stored in the shader cache. Passed by
// reference; it owns none of the other records.
struct Info : InfoStoredBlock {
    std::span<const u32> user_data;
    std::vector<u32> flattened_ud_buf;
    PersistentSrtInfo srt_info;
    std::array<u8, IR::NUM_ATTRIBUTES> loads{};
    std::array<u8, IR::NUM_ATTRIBUTES> stores{};
    IR::Type dma_types{};
    CopyShaderData copy_shader_data;
    u32 uses_patches{};
    u64 pgm_base{};

    bool has_storage_images{};
    bool has_discard{};
    bool has_image_gather{};
    bool has_image_query{};
    bool has_readconst{};
    bool uses_buffer_atomic_float_min_max{};
    bool uses_image_atomic_float_min_max{};
    bool uses_lane_id{};
    bool uses_shader_clock{};
    bool uses_group_quad{};
    bool uses_group_shuffle{};
    bool uses_group_ballot{};
    IR::Type shared_types{};
    bool uses_fp16{};
    bool uses_fp64{};
    bool uses_pack_10_11_11{};
    bool uses_unpack_10_11_11{};
    bool uses_buffer_int64_atomics{};
    bool uses_shared_int64_atomics{};
    bool stores_tess_level_outer{};
    bool stores_tess_level_inner{};
    bool translation_failed{};
    std::array<std::pair<InterpQualifier, InterpQualifier>, 32> fs_interpolation{};

    // Version of the stored form written by Serialize; a record of another
    // version reads as a cache miss.
    static constexpr u32 StoredLayoutVersion = 2;
    // Flat-buffer slots are u16 with 0xFFFF meaning none.
    static constexpr u32 MaxFlatBufferDwords = 0xFFFF;
    // Bound of stored walker code (the walker region's size).
    static constexpr u64 MaxWalkerCodeSize = 32ull << 20;

    Info() = default;
    // A new Info as the pipeline cache builds it for an unseen program.
    Info(HwStage stage, SwStage l_stage, u64 pgm_hash, std::span<const u32> user_data,
         u64 pgm_base);

    // Appends the stored form: the version word, the fixed block raw, the flat
    // buffer (u64 count, then the words) and the walker part (24 bytes, then
    // the walker code bytes when there are any).
    void Serialize(std::vector<u8>& out) const;

    // Reads the stored form at `offset` and advances it. Returns false, and
    // changes neither the record nor `offset`, for a record that is short,
    // of another version, or holds a list count, enumeration, flag or size
    // out of range (a cache miss). Walker code is handed to `register_walker`
    // only after everything else has been checked; its refusal is a miss too.
    bool Deserialize(std::span<const u8> in, std::size_t& offset,
                     WalkerRegistrar register_walker);

    // The same stored form at the archive's offset. A failure of any kind
    // marks the archive corrupt and leaves this record and the offset as
    // they were.
    void Serialize(Serialization::Archive& ar) const;
    [[nodiscard]] bool Deserialize(Serialization::Archive& ar, WalkerRegistrar register_walker);

    // Copies the tessellation constants from guest memory through the
    // descriptor at the recorded location (user-data registers, or the table
    // that the pointer in registers tess_consts_ptr_base and the next holds).
    // A location not yet recorded, outside the user data, or a failed guest
    // read is fatal.
    void ReadTessConstantBuffer(TessellationDataConstantBuffer& constants) const;

    // Resizes the flat buffer to srt_info.flattened_bufsize_dw words, copies
    // the user data (at most 16 words) to its start and runs the walker.
    void RefreshFlatBuf();
};

} // namespace Shader
