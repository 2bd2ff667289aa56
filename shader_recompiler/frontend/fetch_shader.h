#pragma once

#include <array>
#include <optional>
#include <vector>

#include "common/types.h"
#include "video_core/amdgpu/resource.h"

namespace Shader {
struct Info;
}

namespace Serialization {
class Archive;
}

namespace Shader::Gcn {

// One attribute load of a fetch shader.
struct VertexAttribute {
    u8 semantic;      // running number of the load within the fetch shader
    u8 dest_vgpr;     // first vector register written
    u8 num_elements;  // components written (1-4)
    u8 sgpr_base;     // first register of the pair the descriptor was loaded from
    u8 dword_offset;  // dword offset of that scalar load
    u8 instance_data; // index register: 0 per vertex, 3 the instance id
    u8 inst_offset;   // low 8 bits of the immediate offset
    u8 data_format;   // typed loads only; 0: take it from the descriptor
    u8 num_format;    // typed loads only

    bool operator==(const VertexAttribute&) const = default;
};
static_assert(sizeof(VertexAttribute) == 9);

// What a vertex stage's fetch sub-shader loads, and from where.
struct FetchShaderData {
    u32 size = 0; // bytes up to and including the S_SETPC_B64
    std::vector<VertexAttribute> attributes; // in the order of the loads
    u8 vertex_offset_sgpr = 255;   // added to v0; 255 when none
    u8 instance_offset_sgpr = 255; // added to v3; 255 when none

    // Stored form: size, the two registers, then the attributes as a vector
    // of 9-byte images (14 bytes with none).
    void Serialize(Serialization::Archive& ar) const;
    // Replaces this record; false (the archive marked corrupt) for a cut
    // record or an attribute count beyond the bytes left.
    [[nodiscard]] bool Deserialize(Serialization::Archive& ar);

    bool operator==(const FetchShaderData&) const = default;
};

// Longest fetch shader read: the parser copies at most this many bytes of
// guest code and refuses a fetch shader that does not return within them.
inline constexpr u32 MaxFetchShaderBytes = 4096;

// Address of the fetch shader's code: user-data words `sgpr_base` (low) and
// `sgpr_base` + 1 (high). Fatal when the pair lies outside the user data.
const u32* GetFetchShaderCode(const Info& info, u32 sgpr_base);

// The stage's fetch shader decoded from guest memory (through the host's
// guarded read); empty when the stage has none. Fatal for code that cannot be
// read, that does not return within MaxFetchShaderBytes, or that the
// description cannot express. `words`, when given, receives the words the
// record was decoded from (those up to the return): the same words at the
// same address decode to the same record.
std::optional<FetchShaderData> ParseFetchShader(const Info& info,
                                                std::vector<u32>* words = nullptr);

// An attribute's whole vertex-buffer descriptor, found as ReadAttributeSharpWords
// finds it, with a typed load's own data and number formats in place of the
// descriptor's. Fatal as that one.
AmdGpu::Buffer ReadAttributeSharp(const Info& info, const VertexAttribute& attribute);

// Dwords 2 and 3 of an attribute's vertex-buffer descriptor: from the user
// data itself when the attribute's register base is past the scalar
// registers, else from the table whose address the user data holds, read
// through the host's guarded read. Fatal when the descriptor lies outside
// the user data or cannot be read.
std::array<u32, 2> ReadAttributeSharpWords(const Info& info, const VertexAttribute& attribute);

} // namespace Shader::Gcn
