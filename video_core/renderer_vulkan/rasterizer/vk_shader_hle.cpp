#include "video_core/renderer_vulkan/rasterizer/vk_shader_hle.h"

#include <algorithm>
#include <array>
#include <limits>

#include <boost/icl/interval_set.hpp>

#include "common/assert.h"
#include "common/log.h"
#include "core/memory.h"
#include "shader_recompiler/records/info.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"

namespace Vulkan {

namespace ShaderHle {

namespace {

// Records read from guest memory at a time.
constexpr u32 RecordsPerRead = 1024;

// A range that a buffer lookup can take and that ends inside the window.
bool IsCopyableRange(u64 base, u64 offset, u64 size) {
    return size <= std::numeric_limits<u32>::max() &&
           base + offset + size <= VideoCore::BufferCache::AddressEnd;
}

} // namespace

CopyBatch NextBatch(std::span<const vk::BufferCopy> copies, std::size_t first, u64 src_base,
                    u64 dst_base) {
    using Interval = boost::icl::right_open_interval<u64>;
    using IntervalSet = boost::icl::interval_set<u64, std::less, Interval>;
    const auto source = [&](const vk::BufferCopy& copy) {
        return Interval{src_base + copy.srcOffset, src_base + copy.srcOffset + copy.size};
    };
    const auto destination = [&](const vk::BufferCopy& copy) {
        return Interval{dst_base + copy.dstOffset, dst_base + copy.dstOffset + copy.size};
    };
    const vk::BufferCopy& head = copies[first];
    CopyBatch batch{first, 1, head.srcOffset, head.size, head.dstOffset, head.size, false};
    if (boost::icl::intersects(source(head), destination(head))) {
        batch.staged = true;
        return batch;
    }
    // One copy command reads every source before it writes: a later record
    // that reads what the batch writes, or writes what it reads or writes,
    // starts the next batch, so that the records act in list order.
    IntervalSet read{source(head)};
    IntervalSet written{destination(head)};
    u64 src_end = head.srcOffset + head.size;
    u64 dst_end = head.dstOffset + head.size;
    for (std::size_t i = first + 1; i < copies.size(); ++i) {
        const vk::BufferCopy& copy = copies[i];
        const u64 src_lo = std::min(batch.src_offset, copy.srcOffset);
        const u64 src_hi = std::max(src_end, copy.srcOffset + copy.size);
        const u64 dst_lo = std::min(batch.dst_offset, copy.dstOffset);
        const u64 dst_hi = std::max(dst_end, copy.dstOffset + copy.size);
        if (src_hi - src_lo > MaxBatchSpan || dst_hi - dst_lo > MaxBatchSpan) {
            break;
        }
        const Interval from = source(copy);
        const Interval to = destination(copy);
        if (boost::icl::intersects(written, from) || boost::icl::intersects(written, to) ||
            boost::icl::intersects(read, to) || boost::icl::intersects(from, to)) {
            break;
        }
        read.add(from);
        written.add(to);
        batch.src_offset = src_lo;
        batch.dst_offset = dst_lo;
        src_end = src_hi;
        dst_end = dst_hi;
        ++batch.count;
    }
    batch.src_size = src_end - batch.src_offset;
    batch.dst_size = dst_end - batch.dst_offset;
    return batch;
}

bool ReadCopyList(u64 list_base, u32 count, u32 stride, u64 src_base, u64 dst_base,
                  std::vector<vk::BufferCopy>& copies) {
    copies.clear();
    if (list_base + u64{count} * CopyRecordSize > VideoCore::BufferCache::AddressEnd) {
        return false;
    }
    // Grown once to the whole list; its storage outlives the call.
    copies.reserve(count);
    std::array<u32, RecordsPerRead * 3> words;
    Core::MemoryManager* memory = Core::MemoryManager::Instance();
    for (u32 done = 0; done < count;) {
        const u32 batch = std::min(count - done, RecordsPerRead);
        // The list is guest memory the shader would have read: what cannot be
        // read counts as zeros, as the memory view gives it.
        memory->CopySparseMemory(list_base + u64{done} * CopyRecordSize,
                                 reinterpret_cast<u8*>(words.data()), u64{batch} * CopyRecordSize);
        for (u32 i = 0; i < batch; ++i) {
            const u64 dst_offset = u64{words[3 * i]} * stride;
            const u64 src_offset = u64{words[3 * i + 1]} * stride;
            const u64 size = (u64{words[3 * i + 2]} + 1) * stride;
            if (size == 0) {
                continue;
            }
            if (!IsCopyableRange(src_base, src_offset, size) ||
                !IsCopyableRange(dst_base, dst_offset, size)) {
                return false;
            }
            copies.push_back(vk::BufferCopy{src_offset, dst_offset, size});
        }
        done += batch;
    }
    return true;
}

bool ExecuteCopyShader(const Shader::Info& info, const AmdGpu::ComputeProgram& cs_program,
                       VideoCore::BufferCache& buffer_cache, Runtime& runtime) {
    // A program of this hash without the three buffers is not the copy shader.
    if (info.buffers.size() < 3) {
        return false;
    }
    const AmdGpu::Buffer list = info.buffers[0].GetSharp(info);
    const AmdGpu::Buffer src = info.buffers[1].GetSharp(info);
    const AmdGpu::Buffer dst = info.buffers[2].GetSharp(info);
    ASSERT(dst.Stride() == src.Stride());
    ASSERT(list.Stride() == CopyRecordSize);

    // One list for the process, so that its storage is reused.
    static std::vector<vk::BufferCopy> copies;
    const u32 stride = src.Stride();
    if (!ReadCopyList(list.BaseAddress(), cs_program.Dim(0), stride, src.BaseAddress(),
                      dst.BaseAddress(), copies)) {
        return false;
    }
    for (std::size_t first = 0; first < copies.size();) {
        const CopyBatch batch = NextBatch(copies, first, src.BaseAddress(), dst.BaseAddress());
        // Every range was checked against the window and the lookup's size,
        // and a batch of several copies spans at most MaxBatchSpan bytes.
        const auto [src_buffer, src_buffer_offset] = buffer_cache.ObtainBuffer(
            src.BaseAddress() + batch.src_offset, static_cast<u32>(batch.src_size), false, false);
        const auto [dst_buffer, dst_buffer_offset] = buffer_cache.ObtainBuffer(
            dst.BaseAddress() + batch.dst_offset, static_cast<u32>(batch.dst_size), true, false);
        const std::span<vk::BufferCopy> part = std::span{copies}.subspan(first, batch.count);
        for (vk::BufferCopy& copy : part) {
            copy.srcOffset = copy.srcOffset - batch.src_offset + src_buffer_offset;
            copy.dstOffset = copy.dstOffset - batch.dst_offset + dst_buffer_offset;
        }
        LOG_TRACE(Render_Vulkan, "HLE buffer copy: src_size = {}, dst_size = {}", batch.src_size,
                  batch.dst_size);
        if (batch.staged) {
            // A record over its own source: read all of it before any write.
            vk::BufferCopy& copy = part.front();
            const StagingBufferRef staging =
                runtime.Staging().Request(copy.size, VideoCore::MemoryType::DeviceLocal);
            const vk::BufferCopy in{copy.srcOffset, staging.offset, copy.size};
            const vk::BufferCopy out{staging.offset, copy.dstOffset, copy.size};
            runtime.CopyBuffer(*src_buffer, *staging.buffer, std::span{&in, 1});
            runtime.CopyBuffer(*staging.buffer, *dst_buffer, std::span{&out, 1});
        } else {
            runtime.CopyBuffer(*src_buffer, *dst_buffer, part);
        }
        first += batch.count;
    }
    return true;
}

} // namespace ShaderHle

bool ExecuteShaderHLE(const Shader::Info& info, const AmdGpu::Regs&,
                      const AmdGpu::ComputeProgram& cs_program, Rasterizer& rasterizer) {
    if (info.pgm_hash != ShaderHle::ScatterCopyHash) {
        return false;
    }
    return ShaderHle::ExecuteCopyShader(info, cs_program, rasterizer.GetBufferCache(),
                                        rasterizer.GetRuntime());
}

} // namespace Vulkan
