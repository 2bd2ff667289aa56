#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace AmdGpu {
struct ComputeProgram;
struct Regs;
} // namespace AmdGpu

namespace Shader {
struct Info;
}

namespace VideoCore {
class BufferCache;
}

namespace Vulkan {

class Rasterizer;
class Runtime;

// Guest compute programs that the host carries out itself, recognised by
// their program hash. True when the dispatch is complete and nothing is to be
// recorded for it. Command-processor thread only (the copy list it reuses
// is process-wide). Indirect dispatches are never offered.
bool ExecuteShaderHLE(const Shader::Info& info, const AmdGpu::Regs& regs,
                      const AmdGpu::ComputeProgram& cs_program, Rasterizer& rasterizer);

namespace ShaderHle {

// The scatter-copy shader: buffer 0 lists 12-byte records (destination
// element, source element, element count - 1), one per thread group in x;
// buffer 1 is the source and buffer 2 the destination, both of the same
// element stride.
inline constexpr u64 ScatterCopyHash = 0xFEFEBF9F;
inline constexpr u32 CopyRecordSize = 12;

// Both the source span and the destination span of one batch stay within
// this many bytes, so that one pair of cache lookups serves it.
inline constexpr u64 MaxBatchSpan = 0x4000000;

// Copies [first, first + count) of a list, with the lowest offset and the
// span (highest end - lowest offset) on each side. `staged`: one copy whose
// source and destination overlap, to go through a staging buffer.
struct CopyBatch {
    std::size_t first;
    std::size_t count;
    u64 src_offset;
    u64 src_size;
    u64 dst_offset;
    u64 dst_size;
    bool staged;
};

// The batch that starts at copies[first] (first < copies.size()): it takes
// the following copies while both spans stay within MaxBatchSpan and, with
// the offsets taken from `src_base` and `dst_base`, no copy reads or writes
// guest memory that an earlier one of the batch writes, nor writes what an
// earlier one reads; one copy always forms a batch. Copying the batches in
// order then gives the records applied one after another.
[[nodiscard]] CopyBatch NextBatch(std::span<const vk::BufferCopy> copies, std::size_t first,
                                  u64 src_base, u64 dst_base);

// Reads `count` copy records from guest memory at `list_base` into `copies`
// (emptied first) as byte ranges of `stride`-byte elements, relative to
// `src_base` and `dst_base`. Records of no bytes are left out. False, with
// `copies` in no particular state, when the list or a copied range reaches
// past the GPU's address window, or a range is larger than a buffer lookup
// can take (4 GiB - 1): such a list is left to the guest's shader.
[[nodiscard]] bool ReadCopyList(u64 list_base, u32 count, u32 stride, u64 src_base, u64 dst_base,
                                std::vector<vk::BufferCopy>& copies);

// The scatter copy on the cache's buffers; false when its list is left to
// the guest's shader. A copy list whose stride is not 12, or a destination
// whose stride differs from the source's, is fatal.
bool ExecuteCopyShader(const Shader::Info& info, const AmdGpu::ComputeProgram& cs_program,
                       VideoCore::BufferCache& buffer_cache, Runtime& runtime);

} // namespace ShaderHle

} // namespace Vulkan
