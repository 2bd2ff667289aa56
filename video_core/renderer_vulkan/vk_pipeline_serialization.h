#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/ir/passes/srt_walker.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/profile.h"
#include "shader_recompiler/specialization.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace Serialization {
class Archive;
}

namespace Vulkan {

// What a graphics pipeline derives from guest memory and generated shaders at
// its first creation (GraphicsPipeline::SerializationSupport): filled then by
// the pipeline, and handed back to it when it is rebuilt from the on-disk
// cache (preloading), before any guest memory exists. Apart from the pipeline
// so that the pipeline cache's seam can carry it.
struct GraphicsPipelineSupport {
    static constexpr std::size_t MaxVertexInputs = 32;

    boost::container::static_vector<vk::VertexInputAttributeDescription, MaxVertexInputs>
        vertex_attributes;
    boost::container::static_vector<vk::VertexInputBindingDescription, MaxVertexInputs>
        vertex_bindings;
    boost::container::static_vector<vk::VertexInputBindingDivisorDescriptionEXT, MaxVertexInputs>
        divisors;
    // Without chain or sample mask: both pointers stay null.
    vk::PipelineMultisampleStateCreateInfo multisampling{};
    // SPIR-V words; empty where the pipeline needs no such shader.
    std::vector<u32> tcs; // auxiliary tessellation control
    std::vector<u32> tes; // auxiliary tessellation evaluation
    std::vector<u32> fs;  // discard fragment shader

    // Each list as its 32 slots (zero past the count) and a u64 count, the
    // multisample state's raw image, then the three word vectors.
    void Serialize(Serialization::Archive& ar) const;
    // Appends to the word vectors; a count past 32 or the bytes left, or a
    // multisample state with a pointer or another structure type, is corrupt.
    [[nodiscard]] bool Deserialize(Serialization::Archive& ar);
};

// A compute pipeline takes nothing from guest memory at creation
// (ComputePipeline::SerializationSupport).
struct ComputePipelineSupport {
    void Serialize(Serialization::Archive&) const {}
    [[nodiscard]] bool Deserialize(Serialization::Archive&) {
        return true;
    }
};

// Blob name of the device profile record.
inline constexpr std::string_view ProfileRecordName = "profile";

// The device profile record: the profile's 64-byte raw image.
[[nodiscard]] std::vector<u8> BuildProfileRecord(const Shader::Profile& profile);

// Reads a device profile record; false, leaving `profile` as it was, unless
// the record is exactly one profile image long.
[[nodiscard]] bool LoadProfileRecord(std::span<const u8> bytes, Shader::Profile& profile);

// Version of the shader meta record; a record with another one in either
// version word is stale and skipped without an error.
inline constexpr u32 ShaderMetaVersion = 5;

// Blob name of a shader meta record: the program key as "0x" and sixteen
// lower-case hexadecimal digits.
[[nodiscard]] std::string ShaderMetaName(u64 program_key);

// A shader meta record: the XXH3-64 checksum of the body and the body's byte
// length, then the body (both version words, the program key, the
// permutation index, the specialization and the Info). The checksum lets a
// damaged file read as corrupt before any of its counts or code is trusted.
[[nodiscard]] std::vector<u8> BuildShaderMeta(const Shader::Info& info,
                                              const Shader::StageSpecialization& spec,
                                              u64 program_key, u64 perm);

// Reads a shader meta record at the archive's offset into a freshly built
// info and specialization. False for a stale record (no log) and for a
// corrupt one: a checksum that does not match, a record cut short, a bad
// set character or a count past the bytes left mark the archive corrupt
// (logged once). Walker code reaches `register_walker` only after the
// checksum and every length before it have been checked. On success the
// specialization points at `info` and `fetch_data` holds a copy of its
// fetch shader data.
[[nodiscard]] bool LoadShaderMeta(Serialization::Archive& ar, Shader::Info& info,
                                  std::optional<Shader::Gcn::FetchShaderData>& fetch_data,
                                  Shader::StageSpecialization& spec, u64& perm,
                                  Shader::WalkerRegistrar register_walker =
                                      Shader::RegisterWalkerCode);

// Blob name of a shader binary record: "0x" and sixteen hexadecimal digits of
// the program's shader hash, "_" and the permutation index.
[[nodiscard]] std::string ShaderBinaryName(u64 shader_hash, u64 perm);

// A shader binary record: the checksum header, then the SPIR-V words raw.
[[nodiscard]] std::vector<u8> BuildShaderBinary(std::span<const u32> spirv);

// The words of a shader binary record (1 to 3 bytes after the last whole word
// are dropped); false, with `words` empty, for a corrupt record.
[[nodiscard]] bool LoadShaderBinary(std::vector<u8>&& bytes, std::vector<u32>& words);

// Version of the pipeline records; another one makes a record stale.
inline constexpr u32 PipelineRecordVersion = 3;

enum class PipelineKind : u32 {
    Graphics = 0,
    Compute = 1,
};

// Blob names of the pipeline records: "g_" and the graphics key's hash, "c_"
// and the compute key, each as "0x" and sixteen hexadecimal digits.
[[nodiscard]] std::string GraphicsPipelineName(u64 key_hash);
[[nodiscard]] std::string ComputePipelineName(ComputePipelineKey key);

// Pipeline records: the checksum header, the version, the kind, the key and
// (graphics only) the support record.
[[nodiscard]] std::vector<u8> BuildGraphicsPipelineRecord(const GraphicsPipelineKey& key,
                                                          const GraphicsPipelineSupport& support);
[[nodiscard]] std::vector<u8> BuildComputePipelineRecord(ComputePipelineKey key);

// Checks a pipeline record's checksum and reads its version and kind, leaving
// the offset at the key. False for a stale record (no log) and a corrupt one
// (logged); any kind but graphics reads as compute.
[[nodiscard]] bool OpenPipelineRecord(Serialization::Archive& ar, PipelineKind& kind);

// Registration with the on-disk cache: each builds its record and queues it
// for the storage's writer thread; nothing is built while the storage is
// closed. Called on the thread that owns the pipeline cache.
void RegisterShaderBinary(std::span<const u32> spirv, u64 shader_hash, u64 perm);
// The fetch data is not stored apart: the specialization carries its own copy.
void RegisterShaderMeta(const Shader::Info& info,
                        const std::optional<Shader::Gcn::FetchShaderData>& fetch_data,
                        const Shader::StageSpecialization& spec, u64 program_key, u64 perm);
void RegisterPipelineData(const GraphicsPipelineKey& key, u64 key_hash,
                          const GraphicsPipelineSupport& support);
void RegisterPipelineData(ComputePipelineKey key, const ComputePipelineSupport& support);

} // namespace Vulkan
