#pragma once

#include <boost/container/static_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/resource_discover_pass.h"
#include "shader_recompiler/records/info.h"
#include "video_core/amdgpu/resource.h"

namespace Shader {
struct Profile;
}

namespace Shader::Optimization {

// How an emulated mip chain of a storage image is indexed.
enum class MipStorage : u16 {
    None = 0,
    Dynamic = 1, // the level is computed at run time
    Static = 2,  // the level is the constant static_mip
};

// The resource lists of one program, handed to the binding and access steps.
struct Descriptors {
    explicit Descriptors(Info& info_)
        : info{info_}, buffers{info_.buffers}, images{info_.images}, samplers{info_.samplers},
          fmasks{info_.fmasks} {}

    Info& info;
    boost::container::static_vector<BufferResource, 40>& buffers;
    boost::container::static_vector<ImageResource, 64>& images;
    boost::container::static_vector<SamplerResource, 16>& samplers;
    boost::container::static_vector<FMaskResource, 8>& fmasks;
};

// Builds the buffer, image, sampler and fmask lists of `info` from the
// discoveries, replaces every resource handle by the index of its entry and
// then rewrites the accesses' remaining operands. Identical descriptors share
// an entry. Appending to a full list throws boost::container::bad_alloc.
void ResourcePatchingPass(Info& info, const ResourceDiscoveries& discoveries,
                          const Profile& profile);

// The flat user-data location of a descriptor dword's source; 0xFFFF (with a
// warning) when it was not flattened.
u16 SharpLocationFromSource(const IR::Inst* source);

// Binds one image discovery: its image entry (and sampler entry when it samples).
void PatchImageSharp(const ResourceDiscovery& discovery, Info& info, Descriptors& descriptors,
                     const Profile& profile);

// Replaces a bound buffer access's address by its element address.
void PatchBufferArgs(IR::Inst& inst, Info& info);

// The address of `inst` in units of its element size, from the guest's index,
// offsets and the descriptor's stride and swizzle parameters.
IR::U32 CalculateBufferAddress(IR::IREmitter& ir, const IR::Inst& inst, const Info& info,
                               const AmdGpu::Buffer& buffer, u32 stride);

// Rewrites a bound image access into the operands of the host instructions.
void PatchImageArgs(IR::Inst& inst, Info& info);
void PatchImageSampleArgs(IR::Inst& inst, Info& info, const ImageResource& resource,
                          const AmdGpu::Image& image);

// Cube face coordinates (in [1, 2], face index + 8 * slice) as a 2D array
// access; other images keep them.
IR::Value FixCubeCoords(IR::IREmitter& ir, const AmdGpu::Image& image, const IR::Value& x,
                        const IR::Value& y, const IR::Value& face);

// Turns a global data share access into accesses of the GDS storage buffer.
void PatchGlobalDataShareAccess(IR::Inst& inst, Info& info, Descriptors& descriptors,
                                const Profile& profile);

} // namespace Shader::Optimization
