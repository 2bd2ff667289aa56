/*
 * Turns shader metadata, SPIR-V and pipeline keys into byte records for the on-disk cache and
 * reads them back. Apart from the raw profile image, a record grows in one archive: StartChecked
 * reserves a header, the Build function appends the body, and SealChecked fills the header in.
 * Loading runs the other way: CheckBody has to accept the header first, then the fields are read
 * in exactly the order they were written, since nothing in the bytes names them. The Register
 * functions save a finished record under its blob name in the shared storage.
 */
#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>
#include <xxhash.h>

#include "common/serdes.h"
#include "common/singleton.h"
#include "gpu/shim/video_core/cache_storage_dir.h"

namespace Vulkan {

namespace {

Storage::DataBase& CacheStorage() {
    return *Common::Singleton<Storage::DataBase>::Instance();
}

// Checksum and body length ahead of a checked record's body.
constexpr std::size_t CheckedHeaderSize = 2 * sizeof(u64);

// An archive with room for the header that SealChecked fills.
Serialization::Archive StartChecked() {
    Serialization::Archive ar;
    // Zero bytes hold the header's place, so the body starts at offset 16 and need not move once
    // its checksum is known.
    const u8 header[CheckedHeaderSize]{};
    Serialization::Writer{ar}.Write(header, sizeof(header));
    return ar;
}

// Takes an archive begun by StartChecked; with fewer than 16 bytes in it the length would wrap
// around. The checksum covers the body alone: 40 bytes in total give a length of 24 and a hash
// over bytes 16 to 39.
std::vector<u8> SealChecked(Serialization::Archive& ar) {
    std::vector<u8> bytes = ar.TakeBytes();
    const u64 length = bytes.size() - CheckedHeaderSize;
    const u64 checksum = XXH3_64bits(bytes.data() + CheckedHeaderSize, length);
    std::memcpy(bytes.data(), &checksum, sizeof(checksum));
    std::memcpy(bytes.data() + sizeof(checksum), &length, sizeof(length));
    return bytes;
}

// Reads the header and checks the body against its checksum; the offset is
// left at the body's first byte. Gives the body's length.
std::optional<std::size_t> CheckBody(Serialization::Archive& ar) {
    Serialization::Reader r{ar};
    u64 checksum = 0;
    u64 length = 0;
    if (!r.Read(checksum) || !r.Read(length)) {
        return std::nullopt;
    }
    // The length is tested before hashing, so a header that claims 100 bytes with 60 left fails
    // without XXH3 reading past the buffer. Comparing with the bytes remaining, instead of adding
    // the length to the offset, also keeps a huge length from overflowing.
    if (length > ar.Remaining() ||
        XXH3_64bits(ar.Bytes().data() + ar.Offset(), static_cast<std::size_t>(length)) !=
            checksum) {
        ar.Fail();
        return std::nullopt;
    }
    return static_cast<std::size_t>(length);
}

// A fixed-capacity list as its every slot (zero past the count) and a u64 count.
template <class List>
void WriteSlots(Serialization::Writer& w, const List& list) {
    using Element = typename List::value_type;
    // The slots take the same space whatever the count: a list of 3 in a capacity of 32 writes 3
    // elements, 29 zeroed ones and then the count 3.
    std::array<Element, List::static_capacity> slots{};
    std::copy(list.begin(), list.end(), slots.begin());
    w.Write(slots);
    w.Write(static_cast<u64>(list.size()));
}

template <class List>
bool ReadSlots(Serialization::Reader& r, List& list) {
    using Element = typename List::value_type;
    std::array<Element, List::static_capacity> slots{};
    u64 count = 0;
    if (!r.Read(slots) || !r.Read(count)) {
        return false;
    }
    // A full list is valid (32 of 32), but 33 would make the assign below read past the array and
    // exceed the list's own capacity. The list is untouched until this test has passed.
    if (count > slots.size()) {
        return r.Fail();
    }
    list.assign(slots.begin(), slots.begin() + count);
    return true;
}

} // namespace

std::vector<u8> BuildProfileRecord(const Shader::Profile& profile) {
    std::vector<u8> bytes(sizeof(profile));
    std::memcpy(bytes.data(), &profile, sizeof(profile));
    return bytes;
}

bool LoadProfileRecord(std::span<const u8> bytes, Shader::Profile& profile) {
    // This record has no header, so its size is tested instead; an exact match keeps the copy from
    // reading past the span or filling only part of the profile.
    if (bytes.size() != sizeof(profile)) {
        return false;
    }
    std::memcpy(static_cast<void*>(&profile), bytes.data(), sizeof(profile));
    return true;
}

std::string ShaderMetaName(u64 program_key) {
    // The width of 18 counts the "0x" prefix, which leaves 16 digits: key 0x1a becomes
    // 0x000000000000001a.
    return fmt::format("{:#018x}", program_key);
}

std::vector<u8> BuildShaderMeta(const Shader::Info& info, const Shader::StageSpecialization& spec,
                                u64 program_key, u64 perm) {
    Serialization::Archive ar = StartChecked();
    Serialization::Writer w{ar};
    w.Write(ShaderMetaVersion);
    w.Write(ShaderMetaVersion);
    w.Write(program_key);
    w.Write(perm);
    // The writer and both Serialize calls append to the same archive, so the order of these
    // statements is the record's layout. LoadShaderMeta has to follow any change to it, and
    // ShaderMetaVersion has to rise so that older records are skipped.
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
    // A differing version returns without calling Fail, because a stale record is not a damaged
    // one.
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
    // The caller's perm and fetch_data are set only after everything has been read, but info and
    // spec may be partly filled after a failure and should then be dropped. The program key is
    // read just to move past it.
    perm = stored_perm;
    // The specialization keeps a bare pointer, so info must stay at this address for as long as
    // spec uses it.
    spec.info = &info;
    fetch_data = spec.fetch_shader_data;
    return true;
}

std::string ShaderBinaryName(u64 shader_hash, u64 perm) {
    return fmt::format("{:#018x}_{}", shader_hash, perm);
}

std::vector<u8> BuildShaderBinary(std::span<const u32> spirv) {
    Serialization::Archive ar = StartChecked();
    Serialization::Writer{ar}.Write(spirv.data(), spirv.size_bytes());
    return SealChecked(ar);
}

bool LoadShaderBinary(std::vector<u8>&& bytes, std::vector<u32>& words) {
    words.clear();
    Serialization::Archive ar{std::move(bytes)};
    const std::optional<std::size_t> length = CheckBody(ar);
    if (!length) {
        return false;
    }
    // Whole words only: a body of 10 bytes gives 2 words, and the read below takes 8 bytes.
    words.resize(*length / sizeof(u32));
    return Serialization::Reader{ar}.Read(words.data(), words.size() * sizeof(u32));
}

void GraphicsPipelineKey::Serialize(Serialization::Archive& ar) const {
    // The key is stored as one image of the whole object, so a change to its members changes the
    // record's layout and needs a new PipelineRecordVersion.
    Serialization::Writer{ar}.Write(*this);
}

bool GraphicsPipelineKey::Deserialize(Serialization::Archive& ar) {
    return Serialization::Reader{ar}.Read(*this);
}

void ComputePipelineKey::Serialize(Serialization::Archive& ar) const {
    Serialization::Writer{ar}.Write(value);
}

bool ComputePipelineKey::Deserialize(Serialization::Archive& ar) {
    return Serialization::Reader{ar}.Read(value);
}

void GraphicsPipelineSupport::Serialize(Serialization::Archive& ar) const {
    Serialization::Writer w{ar};
    WriteSlots(w, vertex_attributes);
    WriteSlots(w, vertex_bindings);
    WriteSlots(w, divisors);
    // A copy is edited because the method is const and because pointers from this run mean nothing
    // in a later one; Deserialize rejects a state that has either of them set.
    vk::PipelineMultisampleStateCreateInfo state = multisampling;
    state.pNext = nullptr;
    state.pSampleMask = nullptr;
    w.Write(state);
    w.WriteVector<u32>(tcs);
    w.WriteVector<u32>(tes);
    w.WriteVector<u32>(fs);
}

bool GraphicsPipelineSupport::Deserialize(Serialization::Archive& ar) {
    Serialization::Reader r{ar};
    vk::PipelineMultisampleStateCreateInfo state{};
    if (!ReadSlots(r, vertex_attributes) || !ReadSlots(r, vertex_bindings) || !ReadSlots(r, divisors) ||
        !r.Read(state)) {
        return false;
    }
    // The pointers are this run's to set; a record never brings one.
    if (state.sType != vk::StructureType::ePipelineMultisampleStateCreateInfo ||
        state.pNext != nullptr || state.pSampleMask != nullptr) {
        return r.Fail();
    }
    // The three lists have already been replaced by now, so after a false return the object is a
    // mix of old and new and must not be used.
    multisampling = state;
    return r.ReadVector(tcs) && r.ReadVector(tes) && r.ReadVector(fs);
}

std::string GraphicsPipelineName(u64 key_hash) {
    // Graphics and compute records share one blob type; the "g_" and "c_" prefixes keep a graphics
    // hash and a compute key of equal value from taking the same name.
    return fmt::format("g_{:#018x}", key_hash);
}

std::string ComputePipelineName(ComputePipelineKey key) {
    return fmt::format("c_{:#018x}", key.value);
}

std::vector<u8> BuildGraphicsPipelineRecord(const GraphicsPipelineKey& key,
                                            const GraphicsPipelineSupport& support) {
    Serialization::Archive ar = StartChecked();
    Serialization::Writer w{ar};
    w.Write(PipelineRecordVersion);
    w.Write(PipelineKind::Graphics);
    key.Serialize(ar);
    support.Serialize(ar);
    return SealChecked(ar);
}

std::vector<u8> BuildComputePipelineRecord(ComputePipelineKey key) {
    Serialization::Archive ar = StartChecked();
    Serialization::Writer w{ar};
    w.Write(PipelineRecordVersion);
    w.Write(PipelineKind::Compute);
    key.Serialize(ar);
    // Writes no bytes; it keeps the same sequence of key and then support as the graphics record.
    ComputePipelineSupport{}.Serialize(ar);
    return SealChecked(ar);
}

bool OpenPipelineRecord(Serialization::Archive& ar, PipelineKind& kind) {
    if (!CheckBody(ar)) {
        return false;
    }
    Serialization::Reader r{ar};
    u32 version = 0;
    u32 stored_kind = 0;
    if (!r.Read(version) || version != PipelineRecordVersion || !r.Read(stored_kind)) {
        return false;
    }
    // Set only for a record that passed the checksum and version tests; the caller needs it to
    // choose which key type to deserialize next.
    kind = stored_kind == 0 ? PipelineKind::Graphics : PipelineKind::Compute;
    return true;
}

void RegisterShaderBinary(std::span<const u32> spirv, u64 shader_hash, u64 perm) {
    Storage::DataBase& storage = CacheStorage();
    // Tested before the record is built, so a closed storage costs neither the copy nor the hash.
    if (storage.IsOpened()) {
        storage.Save(Storage::BlobType::ShaderBinary, ShaderBinaryName(shader_hash, perm),
                     BuildShaderBinary(spirv));
    }
}

void RegisterShaderMeta(const Shader::Info& info,
                        const std::optional<Shader::Gcn::FetchShaderData>&,
                        const Shader::StageSpecialization& spec, u64 program_key, u64 perm) {
    Storage::DataBase& storage = CacheStorage();
    if (storage.IsOpened()) {
        storage.Save(Storage::BlobType::ShaderMeta, ShaderMetaName(program_key),
                     BuildShaderMeta(info, spec, program_key, perm));
    }
}

void RegisterPipelineData(const GraphicsPipelineKey& key, u64 key_hash,
                          const GraphicsPipelineSupport& support) {
    Storage::DataBase& storage = CacheStorage();
    if (storage.IsOpened()) {
        // The hash only names the blob; the full key is stored inside, since it could not be
        // recovered from its hash.
        storage.Save(Storage::BlobType::PipelineKey, GraphicsPipelineName(key_hash),
                     BuildGraphicsPipelineRecord(key, support));
    }
}

void RegisterPipelineData(ComputePipelineKey key, const ComputePipelineSupport&) {
    Storage::DataBase& storage = CacheStorage();
    if (storage.IsOpened()) {
        storage.Save(Storage::BlobType::PipelineKey, ComputePipelineName(key),
                     BuildComputePipelineRecord(key));
    }
}

} // namespace Vulkan
