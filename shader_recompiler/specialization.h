#pragma once

#include <bitset>
#include <optional>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/profile.h"
#include "shader_recompiler/records/runtime_info.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Serialization {
class Archive;
}

namespace Shader {

// How the bits of a number format reach a shader.
enum class NumberClass : u8 {
    Float = 0,
    Sint = 1,
    Uint = 2,
};

[[nodiscard]] NumberClass GetNumberClass(AmdGpu::NumberFormat format);

// One fetched vertex attribute as the draw's descriptor describes it.
struct VsAttribSpecialization {
    u32 step_rate{};     // 0 per vertex, 1 per instance
    u8 data_format{};    // remapped host order
    u8 num_format{};     // remapped
    NumberClass num_class{};
    u8 pad0{};
    AmdGpu::CompMapping dst_select{}; // in the remapped format's order

    bool operator==(const VsAttribSpecialization&) const = default;
};
static_assert(sizeof(VsAttribSpecialization) == 12);

// One buffer resource: what its descriptor changes in the generated code.
struct BufferSpecialization {
    u32 stride : 14 {};
    u32 is_formatted : 1 {};
    u32 is_swizzled : 1 {}; // addressed as a swizzled (storage-like) buffer
    u32 data_format : 6 {}; // typed buffers only, from here on
    u32 num_format : 4 {};
    u32 num_conversion : 4 {};
    u32 : 2;
    AmdGpu::CompMapping dst_select{};
    u32 pad0{};

    bool operator==(const BufferSpecialization& other) const {
        return stride == other.stride && is_formatted == other.is_formatted &&
               is_swizzled == other.is_swizzled && data_format == other.data_format &&
               num_format == other.num_format && num_conversion == other.num_conversion &&
               dst_select == other.dst_select;
    }
};
static_assert(sizeof(BufferSpecialization) == 12);

struct ImageSpecialization {
    AmdGpu::ImageType type{}; // a cube read as a 2D array counts as one
    NumberClass num_class{};
    u8 is_integer{};
    u8 is_storage{};
    u8 pad0{};
    AmdGpu::CompMapping dst_select{};
    AmdGpu::NumberConversion num_conversion{};
    u32 pad1{};

    bool operator==(const ImageSpecialization&) const = default;
};
static_assert(sizeof(ImageSpecialization) == 32 - 8);

struct FMaskSpecialization {
    u32 width{};
    u32 height{};

    bool operator==(const FMaskSpecialization&) const = default;
};
static_assert(sizeof(FMaskSpecialization) == 8);

// Bit 0 unnormalized coordinates, bit 1 forced degamma.
struct SamplerSpecialization {
    u8 bits{};

    bool operator==(const SamplerSpecialization& other) const {
        return (bits & 3) == (other.bits & 3);
    }
};
static_assert(sizeof(SamplerSpecialization) == 1);

// What a specialization was built from, as far as it can change between two
// uses of one program: the runtime record, the starting bindings, the code
// base, the live user data, the flat buffer, and the guest memory read beside
// them (the fetch shader's words and its attributes' vertex-buffer
// descriptors). Equal inputs build an equal specialization, so a lookup can
// keep the result of the last one while they stay equal. Held by the
// pipeline cache per stage slot; command-processor thread only.
class SpecializationInputs {
public:
    // Whether a specialization built now for `info` (with its user data, flat
    // buffer and code base as this use refreshed them), `runtime_info` and
    // `start` would read exactly what the recorded one read. False when
    // nothing is recorded.
    [[nodiscard]] bool Unchanged(const Info& info, const RuntimeInfo& runtime_info,
                                 const Backend::Bindings& start) const;

private:
    friend struct StageSpecialization;

    const Info* info = nullptr;
    u64 pgm_base = 0;
    RuntimeInfo runtime_info{};
    Backend::Bindings start{};
    std::vector<u32> user_data;
    std::vector<u32> flat_buffer;
    bool has_fetch_shader = false;
    std::vector<u32> fetch_words;
    std::vector<Gcn::VertexAttribute> attributes;
    std::vector<AmdGpu::Buffer> attribute_sharps;
};

// Everything of one use of a guest program that changes the code compiled
// for it: the stage's register state and what the bound resources look like.
// Two uses whose specializations compare equal share one module. Lives in its
// program's module list; built on the command-processor thread.
struct StageSpecialization {
    static constexpr u32 MaxEnabledResources = 128;

    const Info* info = nullptr;
    RuntimeInfo runtime_info{};
    std::bitset<MaxEnabledResources> enabled_resources{};
    std::optional<Gcn::FetchShaderData> fetch_shader_data;
    boost::container::small_vector<VsAttribSpecialization, 32> vs_attribs;
    boost::container::small_vector<BufferSpecialization, 16> buffers;
    boost::container::small_vector<ImageSpecialization, 16> images;
    boost::container::small_vector<FMaskSpecialization, 8> fmasks;
    boost::container::small_vector<SamplerSpecialization, 16> samplers;
    Backend::Bindings start{};

    // Reads the fetch shader and every resource descriptor of `info` for the
    // current user data (and flat buffer), and records what it read in
    // `inputs` when given. More than 128 enabled resources is fatal.
    StageSpecialization(const Info& info, RuntimeInfo runtime_info, const Profile& profile,
                        Backend::Bindings start, SpecializationInputs* inputs = nullptr);
    // An empty specialization for a stored one to be read into.
    StageSpecialization() = default;
    StageSpecialization(StageSpecialization&&) = default;
    StageSpecialization& operator=(StageSpecialization&&) = default;
    StageSpecialization(const StageSpecialization&) = delete;
    StageSpecialization& operator=(const StageSpecialization&) = delete;

    // False at the first difference that changes the generated code.
    [[nodiscard]] bool operator==(const StageSpecialization& other) const;

    // Stored form: the starting bindings, the runtime info raw, the resource
    // set as a 128-character string, the optional fetch data, then the five
    // specialization lists as vectors of raw images. The Info pointer is not
    // stored. Deserialize appends to the lists; false (the archive marked
    // corrupt) for a cut record, a bad set character or a count past the
    // bytes left.
    void Serialize(Serialization::Archive& ar) const;
    [[nodiscard]] bool Deserialize(Serialization::Archive& ar);

private:
    void SetEnabled(u32 position);
};

} // namespace Shader
