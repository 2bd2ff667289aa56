// The rasterizer's dispatches, the compute programs it replaces, fast-clear
// elimination, DMA and debug labels, on the test machine's device over its
// own caches. The recompiler is a stand-in that hands out each program's
// resources and an empty compute module; what was recorded is counted at the
// command entry points, and what was written is read back.

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "common/emulator_settings.h"
#include "core/debug_state.h"
#include "core/memory.h"
#include "tests/common/fatal_test.h"
#include "tests/video_core/buffer_cache/cache_fixture.h"
#include "video_core/amdgpu/binary_info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/rasterizer/vk_shader_hle.h"
#include "video_core/renderer_vulkan/vk_pipeline_creator.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_program.h"

#include "dispatch_stage_comp.h"
#include "dispatch_write_comp.h"

// What the GPU library provides beside the memory view of the cache tests.
Core::DebugState DebugStateInstance;

namespace Core {

// Stores a bare pointer and takes no ownership.
void MemoryManager::SetRasterizer(VideoCore::RasterizerInterface* r) {
    rasterizer = r;
}

// Treats every range as fully mapped, so a range is never shortened here and the skips tested
// below have to come from the rasterizer's own checks.
u64 MemoryManager::ClampRangeSize(u64, u64 size) {
    return size;
}

} // namespace Core

namespace {

using VideoCore::TextureCache;

constexpr u32 EndPgm = 0xBF810000;

// Calls of the command entry points, counted and passed on.
struct Counts {
    u32 dispatches = 0;
    u32 indirect_dispatches = 0;
    u32 copies = 0;
    u32 fills = 0;
    u32 image_copies = 0;
    u32 clears = 0;
    u32 label_begins = 0;
    u32 label_ends = 0;
    u32 label_inserts = 0;
    // Colour of the latest inserted label; begin labels do not change it.
    std::array<float, 4> last_color{};
};
// Global because the entry points are plain function pointers with no room for a user argument.
// SetUp resets it for each test.
Counts g_counts;
// The dispatch table as it was before the counting functions went in. They have to call through
// this copy: through the default dispatcher they would call themselves without end.
vk::DispatchLoaderDynamic g_real;

// Direct and indirect dispatches have separate counters, as a test must tell which of the two was
// recorded.
void VKAPI_CALL CountDispatch(VkCommandBuffer cmd, u32 x, u32 y, u32 z) {
    ++g_counts.dispatches;
    g_real.vkCmdDispatch(cmd, x, y, z);
}
void VKAPI_CALL CountIndirectDispatch(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset) {
    ++g_counts.indirect_dispatches;
    g_real.vkCmdDispatchIndirect(cmd, buffer, offset);
}
// Counts calls, not regions: one call with several regions adds one.
void VKAPI_CALL CountCopy(VkCommandBuffer cmd, VkBuffer src, VkBuffer dst, u32 count,
                          const VkBufferCopy* regions) {
    ++g_counts.copies;
    g_real.vkCmdCopyBuffer(cmd, src, dst, count, regions);
}
void VKAPI_CALL CountFill(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset,
                          VkDeviceSize size, u32 value) {
    ++g_counts.fills;
    g_real.vkCmdFillBuffer(cmd, buffer, offset, size, value);
}
void VKAPI_CALL CountImageCopy(VkCommandBuffer cmd, VkImage src, VkImageLayout src_layout,
                               VkImage dst, VkImageLayout dst_layout, u32 count,
                               const VkImageCopy* regions) {
    ++g_counts.image_copies;
    g_real.vkCmdCopyImage(cmd, src, src_layout, dst, dst_layout, count, regions);
}
void VKAPI_CALL CountClear(VkCommandBuffer cmd, VkImage image, VkImageLayout layout,
                           const VkClearColorValue* color, u32 count,
                           const VkImageSubresourceRange* ranges) {
    ++g_counts.clears;
    g_real.vkCmdClearColorImage(cmd, image, layout, color, count, ranges);
}
void VKAPI_CALL CountLabelBegin(VkCommandBuffer cmd, const VkDebugUtilsLabelEXT* label) {
    ++g_counts.label_begins;
    g_real.vkCmdBeginDebugUtilsLabelEXT(cmd, label);
}
void VKAPI_CALL CountLabelEnd(VkCommandBuffer cmd) {
    ++g_counts.label_ends;
    g_real.vkCmdEndDebugUtilsLabelEXT(cmd);
}
void VKAPI_CALL CountLabelInsert(VkCommandBuffer cmd, const VkDebugUtilsLabelEXT* label) {
    ++g_counts.label_inserts;
    // The label is copied because its pointer need not stay valid after the call.
    std::memcpy(g_counts.last_color.data(), label->color, sizeof(label->color));
    g_real.vkCmdInsertDebugUtilsLabelEXT(cmd, label);
}

// A guest buffer descriptor; `data_format` in dword 3 bits 15-18.
Shader::BufferResource Sharp(u64 base, u32 stride, u32 num_records, bool written = false,
                             bool formatted = false, u32 data_format = 0) {
    Shader::BufferResource resource{};
    // Dword 0 holds the low 32 address bits; dword 1 holds bits 32 to 39 and, from bit 16, the
    // stride. BufferA with stride 4 gives 0x00100000 and 0x00040062. Address bits from 40 up are
    // dropped.
    resource.inline_sharp = {static_cast<u32>(base),
                             (static_cast<u32>(base >> 32) & 0xFF) | (stride << 16), num_records,
                             data_format << 15};
    resource.is_written = written;
    resource.is_formatted = formatted;
    return resource;
}

// What the stand-in recompiler finds in a program.
struct FakeProgram {
    // The order here is the binding order. The tests fill this struct by position, so moving a
    // member would silently change what they set: in {buffers, false, true} the last value is
    // uses_dma.
    std::vector<Shader::BufferResource> buffers;
    bool has_bitwise_xor = false;
    bool uses_dma = false;
    // The module; empty: the one that does nothing.
    std::span<const u32> code = {};
};

// Ignores the program words and looks the program up by its hash, which SetProgram writes into the
// binary info in guest memory. This way a test chooses buffers and flags without real guest shader
// code.
class FakeCompiler final : public Vulkan::ShaderCompiler {
public:
    std::vector<u32> Compile(std::span<const u32>, Shader::Pools&, Shader::Info& info,
                             Shader::RuntimeInfo&, const Shader::Profile&,
                             Shader::Backend::Bindings& bindings) override {
        // An unknown hash adds an empty entry, so it compiles as a program without buffers instead
        // of failing.
        const FakeProgram& program = table[info.pgm_hash];
        info.buffers.assign(program.buffers.begin(), program.buffers.end());
        info.has_bitwise_xor = program.has_bitwise_xor;
        info.uses_dma = program.uses_dma;
        info.RefreshFlatBuf();
        // Both counters move past the buffers just assigned, so that a following stage would not
        // reuse their slots.
        bindings.buffer_binding += static_cast<u32>(info.buffers.size());
        bindings.unified_binding += static_cast<u32>(info.buffers.size());
        if (!program.code.empty()) {
            return {program.code.begin(), program.code.end()};
        }
        return {std::begin(kDispatchStageComp), std::end(kDispatchStageComp)};
    }

    // Keyed by shader hash. TearDown walks it to find the modules it has to destroy.
    std::map<u64, FakeProgram> table;
};

// Guest memory: programs, buffers, surfaces and a metadata surface.
constexpr u64 GuestBase = 0x62'0000'0000ull;
// 4 MiB; every address below has to stay inside it, including the surfaces the fast-clear test
// places up to 0x60000 past SurfaceAddress.
constexpr u64 GuestSize = 0x400000;
// Must be a multiple of 256, because the program registers hold the address shifted right by 8.
constexpr u64 CodeAddress = GuestBase;
constexpr u64 BufferA = GuestBase + 0x100000;
constexpr u64 BufferB = GuestBase + 0x140000;
constexpr u64 BufferC = GuestBase + 0x180000;
// Small inputs: the clear colour at the start and the indirect group counts at 0x20.
constexpr u64 ValueAddress = GuestBase + 0x1F0000;
constexpr u64 CmaskAddress = GuestBase + 0x200000;
constexpr u64 OtherCmaskAddress = GuestBase + 0x210000;
constexpr u64 SurfaceAddress = GuestBase + 0x300000;

// The cache tests' scheduler, runtime and staging buffers, under a
// rasterizer with its own caches.
class RasterizerDispatchTest : public CacheTest::CacheFixture {
protected:
    void SetUp() override {
        CacheFixture::SetUp();
        // Guest memory is mapped before the rasterizer and its caches exist, and TearDown releases
        // it after them.
        guest = std::make_unique<CacheTest::GuestBlock>(GuestBase, GuestSize);
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        creator = std::make_unique<Vulkan::DevicePipelineCreator>(*instance, *scheduler);
        Vulkan::RasterizerSeams seams;
        seams.compiler = &compiler;
        seams.creator = creator.get();
        seams.readbacks = 0;
        rasterizer = std::make_unique<Vulkan::Rasterizer>(*instance, *scheduler, *runtime,
                                                          liverpool.get(), seams);
        // The rasterizer needs the creator when it is built, but the pipeline cache the creator
        // works with exists only afterwards, so the two are joined in a second step.
        creator->Attach(rasterizer->GetPipelineCache());
        // The copy has to be taken before the functions below are replaced, or g_real would hold
        // the counting functions themselves.
        g_real = VULKAN_HPP_DEFAULT_DISPATCHER;
        // Reset after the rasterizer is built, so that neither its construction nor an earlier
        // test shows in the counts.
        g_counts = {};
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        d.vkCmdDispatch = &CountDispatch;
        d.vkCmdDispatchIndirect = &CountIndirectDispatch;
        d.vkCmdCopyBuffer = &CountCopy;
        d.vkCmdFillBuffer = &CountFill;
        d.vkCmdCopyImage = &CountImageCopy;
        d.vkCmdClearColorImage = &CountClear;
        d.vkCmdBeginDebugUtilsLabelEXT = &CountLabelBegin;
        d.vkCmdEndDebugUtilsLabelEXT = &CountLabelEnd;
        d.vkCmdInsertDebugUtilsLabelEXT = &CountLabelInsert;
    }
    void TearDown() override {
        // Work deferred by the rasterizer's caches runs while they live.
        scheduler->Finish();
        scheduler->PopPendingOperations();
        // The next SetUp copies this table into g_real, so the counting functions must not be left
        // in it.
        VULKAN_HPP_DEFAULT_DISPATCHER = g_real;
        // The pipeline cache keeps its modules for the run; a test's device goes sooner.
        std::vector<vk::ShaderModule> modules;
        // The handles are collected while the pipeline cache still exists and destroyed once the
        // rasterizer is gone. A program that was set but never compiled is not found and is passed
        // over.
        for (const auto& [hash, program] : compiler.table) {
            if (const Vulkan::Program* found = rasterizer->GetPipelineCache().FindProgram(hash)) {
                for (const auto& module : found->modules) {
                    modules.push_back(module.module);
                }
            }
        }
        rasterizer.reset();
        for (const vk::ShaderModule module : modules) {
            instance->GetDevice().destroyShaderModule(module);
        }
        // The rasterizer was given bare pointers to the creator and to the command processor
        // state, so both go after it.
        creator.reset();
        liverpool.reset();
        CacheFixture::TearDown();
        guest.reset();
        more_guest.reset();
    }

    // Translates addresses of the main block only; memory in more_guest is not reached through it.
    u8* At(u64 address) const {
        return guest->At(address);
    }
    // The compute registers of the graphics queue, which a direct dispatch takes its program and
    // group counts from.
    AmdGpu::ComputeProgram& Compute() {
        return liverpool->mapped_queues[AmdGpu::Liverpool::GfxQueueId].compute_state;
    }
    // The compute program `hash`, with `groups` groups of 64 threads.
    void SetProgram(u64 hash, const FakeProgram& program, u32 groups) {
        // Pipelines are cached by hash, so a test that needs other resources uses a new hash;
        // changing the entry alone would not recompile a program already found.
        compiler.table[hash] = program;
        std::memcpy(At(CodeAddress), &EndPgm, 4);
        AmdGpu::BinaryInfo info{};
        std::memcpy(info.signature.data(), "OrbShdr", 7);
        // The length field starts at bit 8: four bytes of code, the single word written above,
        // with the binary info right behind it.
        info.length_word = 4u << 8;
        info.shader_hash = hash;
        std::memcpy(At(CodeAddress + 4), &info, sizeof(info));
        AmdGpu::ComputeProgram& cs = Compute();
        // The address goes into two registers in units of 256 bytes: 0x6200000000 becomes
        // 0x62000000 in the low one and 0 in the high one.
        cs.words[12] = static_cast<u32>(CodeAddress >> 8);
        cs.words[13] = static_cast<u32>(CodeAddress >> 40);
        // Words 7 to 9 are the threads per group, 64 x 1 x 1, and words 1 to 3 the number of
        // groups in each direction.
        cs.words[7] = 64;
        cs.words[8] = 1;
        cs.words[9] = 1;
        cs.words[1] = groups;
        cs.words[2] = 1;
        cs.words[3] = 1;
    }
    // Dispatches and reports whether a dispatch was recorded and counted.
    bool Dispatched() {
        // The debug counter runs on across tests, so only its change is looked at. False means
        // that the host or another command did the work. The two counts must agree, or the frame
        // statistics would differ from what was recorded.
        const u64 before = DebugStateInstance.dispatches.load();
        const u32 recorded = g_counts.dispatches;
        rasterizer->DispatchDirect();
        const bool counted = DebugStateInstance.dispatches.load() == before + 1;
        EXPECT_EQ(counted, g_counts.dispatches == recorded + 1) << "recorded and counted differ";
        return counted;
    }

    TextureCache& Textures() {
        return rasterizer->GetTextureCache();
    }
    // An image of the guest surface that the GPU wrote last.
    Common::SlotId GpuImage(const VideoCore::ImageInfo& info) {
        TextureCache::ImageDesc desc;
        desc.info = info;
        desc.view_info.format = info.pixel_format;
        desc.type = TextureCache::BindingType::Texture;
        const Common::SlotId id = Textures().FindImage(desc);
        // Assigning, not adding, the flag drops any other state, so the cache takes the image as
        // newer than guest memory although no GPU work was recorded.
        Textures().GetImage(id).flags = VideoCore::GpuModified;
        return id;
    }
    // A colour target whose CMASK lies at `cmask`, with no pending clear.
    void RegisterMetadata(u64 surface, u64 cmask) {
        // Binding the image as a render target is what registers its metadata. That leaves a clear
        // pending, so the mask is set to 0 at the end for the tests to start from.
        TextureCache::ImageDesc desc;
        desc.info = LinearInfo(surface, 64, 64);
        desc.info.cmask_address = cmask;
        desc.view_info.format = desc.info.pixel_format;
        desc.type = TextureCache::BindingType::RenderTarget;
        const Common::SlotId id = Textures().FindImage(desc);
        (void)Textures().FindRenderTarget(id, desc);
        Textures().GetMetaData(cmask)->clear_mask = 0;
    }
    static VideoCore::ImageInfo LinearInfo(u64 address, u32 width, u32 height, u32 pitch = 0,
                                           vk::Format format = vk::Format::eR8G8B8A8Unorm) {
        VideoCore::ImageInfo info;
        info.pixel_format = format;
        info.width = width;
        info.height = height;
        // A pitch of 0 stands for rows without padding.
        info.pitch = pitch == 0 ? width : pitch;
        info.num_bits = 32;
        info.guest_address = address;
        // Comes last because it derives the size from the fields above: 64 x 64 texels of 32 bits
        // give 16384 bytes.
        info.UpdateSize();
        return info;
    }

    // Guest bytes as the GPU holds them.
    std::vector<u8> GpuBytes(u64 address, u32 size) {
        // The third argument tells whether the GPU will write the range. It is false here, so that
        // looking at a range does not mark it as changed; GpuFill passes true.
        const auto [buffer, offset] =
            rasterizer->GetBufferCache().ObtainBuffer(address, size, false, false);
        return ReadBack(*buffer, offset, size);
    }
    // Makes the range GPU-written, holding `value` words.
    void GpuFill(u64 address, u32 size, u32 value) {
        // Obtaining the range as written makes the cache treat the GPU copy as the newest, while
        // the guest bytes stay as they were.
        const auto [buffer, offset] =
            rasterizer->GetBufferCache().ObtainBuffer(address, size, true, false);
        runtime->FillBuffer(*buffer, offset, size, value);
    }

    std::unique_ptr<CacheTest::GuestBlock> guest;
    // Guest memory elsewhere, for a test that needs it; it outlives the caches.
    std::unique_ptr<CacheTest::GuestBlock> more_guest;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    FakeCompiler compiler;
    std::unique_ptr<Vulkan::DevicePipelineCreator> creator;
    // Holds pointers to the three members above it, so it must be the first of them to go.
    std::unique_ptr<Vulkan::Rasterizer> rasterizer;
};

// The same buffers are used under two hashes, so the hash alone decides between the host copy and
// a dispatch.
TEST_F(RasterizerDispatchTest, TheScatterCopyProgramRunsOnTheHostAndOthersDispatch) {
    const u32 records[] = {1, 2, 0}; // element 2 to element 1
    std::memcpy(At(BufferA), records, sizeof(records));
    const u32 elements[] = {0x11111111, 0x22222222, 0x33333333, 0x44444444,
                            0x55555555, 0x66666666, 0x77777777, 0x88888888};
    std::memcpy(At(BufferB), elements, sizeof(elements));
    const FakeProgram copy{
        {Sharp(BufferA, 12, 1), Sharp(BufferB, 8, 2), Sharp(BufferC, 8, 2, true)}};

    SetProgram(Vulkan::ShaderHle::ScatterCopyHash, copy, 1);
    EXPECT_FALSE(Dispatched());
    const std::vector<u8> copied = GpuBytes(BufferC, 16);
    // Element 1 of the target is bytes 8 to 15, element 2 of the source bytes 16 to 23: the words
    // 0x55555555 and 0x66666666.
    EXPECT_EQ(std::vector<u8>(copied.begin() + 8, copied.end()),
              std::vector<u8>(At(BufferB) + 16, At(BufferB) + 24));

    SetProgram(0x1234, copy, 1);
    EXPECT_TRUE(Dispatched());
}

// Without sparse residency a range across two chunks merges them into one
// new buffer. Here the middle buffer lies across the boundary and the other
// two in the lower chunk, so that whichever way the bindings run, one of
// those is bound from the lower chunk before the middle one merges it away:
// it must be bound again, or its writes go to a retired buffer.
TEST_F(RasterizerDispatchTest, BuffersAcrossAChunkBoundaryAreAllWrittenWhereTheyLive) {
    // A boundary of every chunk size the arenas choose (at most 4 GiB).
    constexpr u64 Boundary = 0x63'0000'0000ull;
    // Covers 64 KiB on each side of the boundary.
    more_guest = std::make_unique<CacheTest::GuestBlock>(Boundary - 0x10000, 0x20000);
    // The middle buffer has 128 words, 0x200 bytes, and so runs from 0x100 below the boundary to
    // 0x100 above it. The other two are 64 bytes each and end well below it.
    const std::array<u64, 3> bases{Boundary - 0x8000, Boundary - 0x100, Boundary - 0x4000};
    const std::array<u32, 3> words{16, 128, 16};
    FakeProgram writer{{}, false, false, kDispatchWriteComp};
    for (std::size_t b = 0; b < bases.size(); ++b) {
        writer.buffers.push_back(Sharp(bases[b], 4, words[b], true));
    }
    // Two groups of 64: a thread for every word of the largest.
    SetProgram(0x3000, writer, 2);
    EXPECT_TRUE(Dispatched());
    for (std::size_t b = 0; b < bases.size(); ++b) {
        std::vector<u32> expected(words[b]);
        for (u32 i = 0; i < words[b]; ++i) {
            // The value names both buffer and word: word 5 of buffer 1 is 0xA1000005. A swapped
            // binding or a write to a retired buffer therefore shows as a wrong value.
            expected[i] = (0xA0000000u + (static_cast<u32>(b) << 24)) | i;
        }
        const std::vector<u8> bytes = GpuBytes(bases[b], words[b] * 4);
        std::vector<u32> got(words[b]);
        std::memcpy(got.data(), bytes.data(), bytes.size());
        EXPECT_EQ(got, expected) << "buffer " << b;
    }
}

TEST_F(RasterizerDispatchTest, ADispatchThatReadsMemoryDirectlyHasTheNextSubmitScanForFaults) {
    // The last flag is uses_dma; it alone makes the dispatch ask for a fault scan.
    SetProgram(0x2000, {{Sharp(BufferA, 4, 64)}, false, true}, 1);
    EXPECT_TRUE(Dispatched());
    EXPECT_TRUE(rasterizer->PendingFaultScan());
    // The request has to outlive the flush, since the scan is made on submit.
    rasterizer->Flush();
    rasterizer->OnSubmit();
    EXPECT_FALSE(rasterizer->PendingFaultScan());
    // The same buffer without direct memory reads must not ask for a scan again.
    SetProgram(0x2001, {{Sharp(BufferA, 4, 64)}}, 1);
    EXPECT_TRUE(Dispatched());
    EXPECT_FALSE(rasterizer->PendingFaultScan());
}

TEST_F(RasterizerDispatchTest, IndirectDispatchesAreNeverReplacedByTheHost) {
    const u32 records[] = {0, 0, 0};
    std::memcpy(At(BufferA), records, sizeof(records));
    const u32 element = 0xDEADBEEF;
    std::memcpy(At(BufferB), &element, 4);
    // The group counts lie at an offset from the base address, so a dispatch that ignored the
    // offset would read other memory.
    const u32 groups[] = {1, 1, 1};
    std::memcpy(At(ValueAddress + 0x20), groups, sizeof(groups));
    // The hash is the one that a direct dispatch replaces with a host copy.
    SetProgram(Vulkan::ShaderHle::ScatterCopyHash,
               {{Sharp(BufferA, 12, 1), Sharp(BufferB, 4, 1), Sharp(BufferC, 4, 1, true)}}, 1);
    const u64 before = DebugStateInstance.dispatches.load();
    rasterizer->DispatchIndirect(ValueAddress, 0x20, sizeof(groups));
    EXPECT_EQ(g_counts.indirect_dispatches, 1u);
    EXPECT_EQ(DebugStateInstance.dispatches.load(), before + 1);
    // The module does nothing, so the target stays zero; a copy on the host would have left
    // 0xDEADBEEF there.
    EXPECT_EQ(GpuBytes(BufferC, 4), std::vector<u8>(4, 0)) << "copied on the host";
    // Arguments past the address window: skipped.
    rasterizer->DispatchIndirect((1ull << 40) - 8, 0, 12);
    // Twelve bytes of arguments starting 8 below the end of the window pass it by 4, so neither
    // counter moves.
    EXPECT_EQ(g_counts.indirect_dispatches, 1u);
    EXPECT_EQ(DebugStateInstance.dispatches.load(), before + 1);
}

TEST_F(RasterizerDispatchTest, ImageCopiesAreReplacedOnlyBetweenEqualLayouts) {
    // 64 x 64 texels of 32 bits: 16 KiB, 64 groups of 64 dwords.
    constexpr u32 size = 64 * 64 * 4;
    constexpr u64 CpuSource = GuestBase + 0x1C0000;
    struct Case {
        const char* name;
        u64 source;
        VideoCore::ImageInfo destination;
        bool replaced;
    };
    const Case cases[] = {
        {"equal images", BufferA, LinearInfo(BufferB, 64, 64), true},
        // The same bytes as 128-texel rows of 32 rows.
        {"another pitch", BufferA, LinearInfo(BufferC, 64, 32, 128), false},
        // Only what the GPU wrote can be copied on the GPU.
        {"a source the GPU did not write", CpuSource, LinearInfo(CpuSource + 0x8000, 64, 64),
         false},
    };
    (void)GpuImage(LinearInfo(BufferA, 64, 64));
    // This source is known to the cache as an image too, but without the GPU-written flag, so that
    // flag is the difference the last case tests.
    TextureCache::ImageDesc cpu_source;
    cpu_source.info = LinearInfo(CpuSource, 64, 64);
    cpu_source.view_info.format = cpu_source.info.pixel_format;
    (void)Textures().FindImage(cpu_source);
    u64 hash = 0x100;
    for (const Case& c : cases) {
        // All destinations take 16 KiB, even the one with 32 rows of 128 texels, so comparing
        // sizes alone could not tell the layouts apart.
        ASSERT_EQ(c.destination.guest_size, size) << c.name;
        (void)GpuImage(c.destination);
        const u32 copies_before = g_counts.image_copies;
        // A new hash for each case, since the buffers differ. The group count is 16384 / 256 = 64:
        // each group of 64 threads covers 256 bytes.
        SetProgram(++hash,
                   {{Sharp(c.source, 4, size / 4, false, true),
                     Sharp(c.destination.guest_address, 4, size / 4, true, true)}},
                   size / 256);
        // Exactly one of the two is recorded: the dispatch or the image copy.
        EXPECT_EQ(Dispatched(), !c.replaced) << c.name;
        EXPECT_EQ(g_counts.image_copies - copies_before, c.replaced ? 1u : 0u) << c.name;
    }
}

TEST_F(RasterizerDispatchTest, ImageClearsFillColourImagesAndLeaveDepthImagesToTheShader) {
    const std::array<float, 4> red = {1.0f, 0.0f, 0.0f, 1.0f};
    std::memcpy(At(ValueAddress), red.data(), sizeof(red));
    // 32-bit texels: 4 bytes x 32 groups x 128 = 16 KiB.
    constexpr u32 groups = 32;
    constexpr u32 size = 4 * groups * 128;
    constexpr u32 format32 = 4;
    // With stride 0 the record count is in bytes, so 16 covers the four floats of the colour. The
    // second buffer spans the whole image.
    const FakeProgram clear_a{
        {Sharp(ValueAddress, 0, 16), Sharp(BufferA, 4, size / 4, true, true, format32)}};
    const Common::SlotId colour = GpuImage(LinearInfo(BufferA, 64, 64));
    SetProgram(0x200, clear_a, groups);
    EXPECT_FALSE(Dispatched());
    EXPECT_EQ(g_counts.clears, 1u);
    VideoCore::Image& image = Textures().GetImage(colour);
    VideoCore::Buffer host{*instance, 0, size, VideoCore::MemoryType::HostCached, "image"};
    const vk::BufferImageCopy whole{
        0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {64, 64, 1}};
    VideoCore::RuntimeImageAdapter adapter{image};
    runtime->DownloadImage(adapter, host, std::span{&whole, 1});
    scheduler->Finish();
    // The buffer is host-cached: after the GPU has finished, the range must be invalidated before
    // the CPU reads it.
    host.Invalidate(0, size);
    for (u32 texel = 0; texel < 64 * 64; ++texel) {
        // The floats 1, 0, 0, 1 become the bytes FF 00 00 FF. The length is given because the
        // pattern contains zero bytes, and the assertion stops at the first wrong texel out of
        // 4096.
        ASSERT_EQ(std::memcmp(host.MappedData() + 4 * texel, "\xFF\x00\x00\xFF", 4), 0) << texel;
    }

    // Same extent and buffer size as the colour image, so the depth property is what keeps the
    // host from clearing it.
    VideoCore::ImageInfo depth = LinearInfo(BufferB, 64, 64, 0, vk::Format::eD32SfloatS8Uint);
    depth.properties.is_depth = 1;
    (void)GpuImage(depth);
    SetProgram(0x201,
               {{Sharp(ValueAddress, 0, 16), Sharp(BufferB, 4, size / 4, true, true, format32)}},
               groups);
    EXPECT_TRUE(Dispatched());
    EXPECT_EQ(g_counts.clears, 1u);
}

TEST_F(RasterizerDispatchTest, MetadataWritersAreClearsAndReadersNeverAre) {
    RegisterMetadata(SurfaceAddress, CmaskAddress);
    // The second surface starts 0x4000 on, exactly the 16 KiB of the first, so the two do not
    // overlap.
    RegisterMetadata(SurfaceAddress + 0x4000, OtherCmaskAddress);
    struct Case {
        const char* name;
        FakeProgram program;
        bool cleared;
    };
    // In the third case the flag after the buffers is has_bitwise_xor, which the recogniser takes
    // as a sign of address computation and not of a plain clear.
    const Case cases[] = {
        {"a writer", {{Sharp(CmaskAddress, 4, 256, true)}}, true},
        {"a reader of another surface that writes this one",
         {{Sharp(OtherCmaskAddress, 4, 256), Sharp(CmaskAddress, 4, 256, true)}},
         false},
        {"a writer with tiled addressing", {{Sharp(CmaskAddress, 4, 256, true)}, true}, false},
        {"a writer of plain memory", {{Sharp(BufferA, 4, 256, true)}}, false},
    };
    u64 hash = 0x300;
    for (const Case& c : cases) {
        // The writer case leaves all bits set, so the mask is put back before each case.
        Textures().GetMetaData(CmaskAddress)->clear_mask = 0;
        SetProgram(++hash, c.program, 1);
        EXPECT_EQ(Dispatched(), !c.cleared) << c.name;
        // A recognised clear marks every layer as pending; the other surface must stay untouched.
        EXPECT_EQ(Textures().GetMetaData(CmaskAddress)->clear_mask, c.cleared ? ~0u : 0u) << c.name;
        EXPECT_EQ(Textures().GetMetaData(OtherCmaskAddress)->clear_mask, 0u) << c.name;
    }
}

TEST_F(RasterizerDispatchTest, FastClearEliminationClearsThePendingLayers) {
    struct Case {
        const char* name;
        u32 slice_start;
        u32 slice_max;
        u32 mask_before;
        u32 mask_after;
        bool clears;
    };
    // Clearing layers 0 to 1 takes bits 0 and 1 from 0b111 and leaves 0b100. In the second case
    // bit 1 is not set, so nothing happens. In the third, bit 2 is set and the image is cleared,
    // but the range 2 to 1 is empty and no bit is removed.
    const Case cases[] = {
        {"layers 0-1 pending", 0, 1, 0b111, 0b100, true},
        {"no clear pending at the first layer", 1, 1, 0b001, 0b001, false},
        // An empty layer range still clears the image but keeps the bits.
        {"slice start above slice max", 2, 1, 0b100, 0b100, true},
    };
    u64 surface = SurfaceAddress;
    u64 cmask = CmaskAddress;
    for (const Case& c : cases) {
        // A linear-general surface: its views cover every layer, and the low
        // byte of the view register (the slice start) adds to its address.
        surface += 0x20000;
        // Surface and CMASK both move on with each case, so that images and metadata cached for
        // the case before play no part.
        cmask += 0x1000;
        AmdGpu::Regs& regs = liverpool->regs;
        const u32 target = AmdGpu::Reg::CbColor0Base;
        regs[target] = static_cast<u32>(surface >> 8);
        // Pitch and slice are stored in tiles less one: 64 / 8 - 1 = 7 and 64 * 64 / 64 - 1 = 63.
        regs[target + 1] = 64 / 8 - 1;       // pitch
        regs[target + 2] = 64 * 64 / 64 - 1; // slice
        // The last layer sits from bit 13: layers 0 to 1 give 0x2000.
        regs[target + 3] = c.slice_start | (c.slice_max << 13);
        // 8_8_8_8 unorm, linear general, fast clear.
        regs[target + 4] = (10u << 2) | (1u << 7) | (1u << 13);
        regs[target + 7] = static_cast<u32>(cmask >> 8);
        regs[target + 11] = 0xFF0000FF;
        // The first pass finds the target, which registers its CMASK with
        // every layer pending.
        rasterizer->EliminateFastClear();
        VideoCore::MetaDataInfo* meta = Textures().GetMetaData(cmask);
        ASSERT_NE(meta, nullptr) << c.name;
        // Replaces the mask left by the first pass with the one under test.
        meta->clear_mask = c.mask_before;
        // Taken after the first pass, so that a clear recorded there is not counted.
        const u32 clears_before = g_counts.clears;
        rasterizer->EliminateFastClear();
        EXPECT_EQ(meta->clear_mask, c.mask_after) << c.name;
        EXPECT_EQ(g_counts.clears - clears_before, c.clears ? 1u : 0u) << c.name;
    }
}

// As long as the GPU has written neither range, copying in guest memory is enough and no command
// needs to be recorded.
TEST_F(RasterizerDispatchTest, CleanGuestCopiesAndFillsStayOnTheHost) {
    for (u32 i = 0; i < 64; ++i) {
        At(BufferA)[i] = static_cast<u8>(i * 7);
    }
    rasterizer->CopyBuffer(BufferB, BufferA, 64, false, false);
    EXPECT_EQ(std::memcmp(At(BufferB), At(BufferA), 64), 0);
    rasterizer->FillBuffer(BufferC, 16, 0xCAFEF00D, false);
    // A fill of size 0 must write nothing, which the fifth expected word, still 0, shows.
    rasterizer->FillBuffer(BufferC + 16, 0, 0x12345678, false);
    const u32 expected[5] = {0xCAFEF00D, 0xCAFEF00D, 0xCAFEF00D, 0xCAFEF00D, 0};
    EXPECT_EQ(std::memcmp(At(BufferC), expected, sizeof(expected)), 0);
    scheduler->Finish();
    EXPECT_EQ(g_counts.copies + g_counts.fills, 0u) << "no GPU work";
    // A host copy must not mark the target as GPU data, or later copies from it would take the GPU
    // path.
    EXPECT_FALSE(rasterizer->GetBufferCache().IsRegionGpuModified(BufferB, 64));
    // A fill of a metadata surface is its clear.
    RegisterMetadata(SurfaceAddress, CmaskAddress);
    rasterizer->FillBuffer(CmaskAddress, 256, 0, false);
    // A fill is recognised as a clear just like a compute program that writes the surface.
    EXPECT_EQ(Textures().GetMetaData(CmaskAddress)->clear_mask, ~0u);
}

TEST_F(RasterizerDispatchTest, CopiesAndFillsOfGpuDataGoThroughTheGpu) {
    // The guest bytes are now out of date, so a copy made on the host would carry old data to
    // BufferB.
    GpuFill(BufferA, 0x100, 0xA5A5A5A5);
    rasterizer->CopyBuffer(BufferB, BufferA, 0x100, false, false);
    EXPECT_EQ(GpuBytes(BufferB, 0x100), std::vector<u8>(0x100, 0xA5));
    // Covers bytes 0x40 to 0x7F; the bytes before them are compared too, to show that the fill
    // stays in its range.
    rasterizer->FillBuffer(BufferA + 0x40, 0x40, 0x5A5A5A5A, false);
    const std::vector<u8> filled = GpuBytes(BufferA, 0x100);
    EXPECT_EQ(std::vector<u8>(filled.begin() + 0x40, filled.begin() + 0x80),
              std::vector<u8>(0x40, 0x5A));
    EXPECT_EQ(std::vector<u8>(filled.begin(), filled.begin() + 0x40), std::vector<u8>(0x40, 0xA5));
    // Through the global data share and back out of it.
    rasterizer->FillBuffer(8, 4, 0x600DF00D, true);
    // The target comes first: offset 8 of the share is copied to offset 16.
    rasterizer->CopyBuffer(16, 8, 4, true, true);
    scheduler->Finish();
    // The value is read on the host, hence the Finish before it.
    EXPECT_EQ(rasterizer->ReadDataFromGds(16), 0x600DF00Du);
}

TEST_F(RasterizerDispatchTest, FillsOfUnalignedSizesAreFatal) {
    // Here the size is unaligned, in the second call the address; each must be refused by itself.
    EXPECT_TRUE(TestHost::FatalWith([&] { rasterizer->FillBuffer(BufferA, 6, 0, false); },
                                    "FillBuffer address and size must be a multiple of 4 bytes"));
    EXPECT_TRUE(TestHost::FatalWith([&] { rasterizer->FillBuffer(BufferA + 2, 4, 0, false); },
                                    "FillBuffer address and size must be a multiple of 4 bytes"));
}

TEST_F(RasterizerDispatchTest, RangesOutsideTheGdsOrTheAddressWindowAreSkipped) {
    constexpr u64 WindowEnd = 1ull << 40;
    // The share ends at 0x10000: 0xFFFC + 8 is 0x10004. The copy below ends at 0x10010 and the
    // read at 0x10002, where the result is 0.
    rasterizer->FillBuffer(0xFFFC, 8, 1, true);
    rasterizer->CopyBuffer(0xFFF0, 0, 0x20, true, true);
    EXPECT_EQ(rasterizer->ReadDataFromGds(0xFFFE), 0u);
    rasterizer->FillBuffer(WindowEnd - 4, 8, 1, false);
    // The target leaves the window here and the source in the next call, so both ends of a copy
    // are checked.
    rasterizer->CopyBuffer(WindowEnd - 4, BufferA, 8, false, false);
    rasterizer->CopyBuffer(BufferA, WindowEnd - 4, 8, false, false);
    // Ranges whose end wraps around.
    rasterizer->CopyBuffer(~u64{0} - 3, BufferA, 8, false, false);
    // The address is 0xFFFFFFFFFFFFFFFC, and adding 8 wraps to 4. A check that compared only this
    // sum with the limit would accept it.
    rasterizer->CopyBuffer(~u64{0} - 3, 0, 8, true, true);
    scheduler->Finish();
    EXPECT_EQ(g_counts.copies + g_counts.fills, 0u);
    const std::vector<std::string> lines = Log();
    // Four each: a fill, a copy, a read and the wrapped copy for the share; a fill, two copies and
    // the wrapped copy for the window.
    EXPECT_EQ(VulkanTest::LinesWith(lines, "leaves the GDS: skipped").size(), 4u);
    EXPECT_EQ(VulkanTest::LinesWith(lines, "leaves the GPU address window: skipped").size(), 4u);
}

// Run twice: as it stands, and with ORVAND_VK_MARKERS set.
TEST_F(RasterizerDispatchTest, LabelsAreRecordedOnlyWithTheMarkerSetting) {
    rasterizer->ScopeMarkerBegin("scope", false);
    rasterizer->ScopedMarkerInsert("host", false);
    rasterizer->ScopedMarkerInsertColor("guest", 0x80FF4000, true);
    rasterizer->ScopeMarkerEnd(false);
    if (!EmulatorSettingsImpl::IsVkHostMarkersEnabled()) {
        EXPECT_EQ(g_counts.label_begins + g_counts.label_ends + g_counts.label_inserts, 0u);
        return;
    }
    EXPECT_EQ(g_counts.label_begins, 1u);
    EXPECT_EQ(g_counts.label_ends, 1u);
    EXPECT_EQ(g_counts.label_inserts, 2u);
    // The colour is packed as ARGB: 0x80FF4000 has alpha 128, red 255, green 64 and blue 0, and
    // the label takes it as RGBA floats. It is the last label inserted, so its colour is the one
    // kept.
    EXPECT_EQ(g_counts.last_color, (std::array<float, 4>{1.0f, 64 / 255.0f, 0.0f, 128 / 255.0f}));
}

} // namespace
