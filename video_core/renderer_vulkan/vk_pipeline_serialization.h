#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/ir/passes/srt_walker.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/profile.h"
#include "shader_recompiler/specialization.h"

namespace Serialization {
class Archive;
}

namespace Vulkan {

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

} // namespace Vulkan
