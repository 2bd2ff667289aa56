#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"

#include <cstring>

#include <fmt/format.h>
#include <xxhash.h>

#include "common/serdes.h"

namespace Vulkan {

namespace {

// Checksum and body length ahead of a checked record's body.
constexpr std::size_t CheckedHeaderSize = 2 * sizeof(u64);

// Fills the header that BuildChecked left room for.
std::vector<u8> SealChecked(Serialization::Archive& ar) {
    std::vector<u8> bytes = ar.TakeBytes();
    const u64 length = bytes.size() - CheckedHeaderSize;
    const u64 checksum = XXH3_64bits(bytes.data() + CheckedHeaderSize, length);
    std::memcpy(bytes.data(), &checksum, sizeof(checksum));
    std::memcpy(bytes.data() + sizeof(checksum), &length, sizeof(length));
    return bytes;
}

// Reads the header and checks the body against its checksum; the offset is
// left at the body's first byte.
bool CheckBody(Serialization::Archive& ar) {
    Serialization::Reader r{ar};
    u64 checksum = 0;
    u64 length = 0;
    if (!r.Read(checksum) || !r.Read(length)) {
        return false;
    }
    if (length > ar.Remaining() ||
        XXH3_64bits(ar.Bytes().data() + ar.Offset(), static_cast<std::size_t>(length)) !=
            checksum) {
        return ar.Fail();
    }
    return true;
}

} // namespace

std::vector<u8> BuildProfileRecord(const Shader::Profile& profile) {
    std::vector<u8> bytes(sizeof(profile));
    std::memcpy(bytes.data(), &profile, sizeof(profile));
    return bytes;
}

bool LoadProfileRecord(std::span<const u8> bytes, Shader::Profile& profile) {
    if (bytes.size() != sizeof(profile)) {
        return false;
    }
    std::memcpy(static_cast<void*>(&profile), bytes.data(), sizeof(profile));
    return true;
}

std::string ShaderMetaName(u64 program_key) {
    return fmt::format("{:#018x}", program_key);
}

std::vector<u8> BuildShaderMeta(const Shader::Info& info, const Shader::StageSpecialization& spec,
                                u64 program_key, u64 perm) {
    Serialization::Archive ar;
    Serialization::Writer w{ar};
    const u8 header[CheckedHeaderSize]{};
    w.Write(header, sizeof(header));
    w.Write(ShaderMetaVersion);
    w.Write(ShaderMetaVersion);
    w.Write(program_key);
    w.Write(perm);
    spec.Serialize(ar);
    info.Serialize(ar);
    return SealChecked(ar);
}

bool LoadShaderMeta(Serialization::Archive& ar, Shader::Info& info,
                    std::optional<Shader::Gcn::FetchShaderData>& fetch_data,
                    Shader::StageSpecialization& spec, u64& perm,
                    Shader::WalkerRegistrar register_walker) {
    if (!CheckBody(ar)) {
        return false;
    }
    Serialization::Reader r{ar};
    u32 version = 0;
    if (!r.Read(version) || version != ShaderMetaVersion) {
        return false;
    }
    if (!r.Read(version) || version != ShaderMetaVersion) {
        return false;
    }
    u64 program_key = 0;
    u64 stored_perm = 0;
    if (!r.Read(program_key) || !r.Read(stored_perm) || !spec.Deserialize(ar) ||
        !info.Deserialize(ar, register_walker)) {
        return false;
    }
    perm = stored_perm;
    spec.info = &info;
    fetch_data = spec.fetch_shader_data;
    return true;
}

} // namespace Vulkan
