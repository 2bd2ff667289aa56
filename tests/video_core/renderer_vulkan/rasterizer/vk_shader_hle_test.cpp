// The scatter-copy replacement: batching of its copy list, the checks on the
// records it reads from guest memory, and the copies themselves on the test
// machine's device through the buffer cache, read back and compared with the
// records applied on the CPU.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/records/info.h"
#include "tests/common/fatal_test.h"
#include "tests/video_core/buffer_cache/cache_fixture.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/rasterizer/vk_shader_hle.h"

namespace {

using Vulkan::ShaderHle::CopyBatch;
using Vulkan::ShaderHle::MaxBatchSpan;

struct Record {
    u32 dst_index;
    u32 src_index;
    u32 last;
};

Shader::BufferResource Sharp(u64 base, u32 stride, u32 num_records) {
    Shader::BufferResource resource{};
    resource.inline_sharp = {static_cast<u32>(base),
                             (static_cast<u32>(base >> 32) & 0xFF) | (stride << 16), num_records,
                             0};
    return resource;
}

TEST(ShaderHleBatchTest, BatchesKeepBothSpansWithin64MiBAndListOrder) {
    // Source and destination bases far apart, or one memory for both.
    constexpr u64 Apart = u64{1} << 39;
    struct Case {
        const char* name;
        u64 dst_base;
        std::vector<vk::BufferCopy> copies; // {src, dst, size}
        std::vector<CopyBatch> batches;
    };
    const std::vector<Case> cases = {
        {"sources 64 MiB + 1 apart", Apart,
         {{0, 0, 1}, {MaxBatchSpan, 1, 1}},
         {{0, 1, 0, 1, 0, 1, false}, {1, 1, MaxBatchSpan, 1, 1, 1, false}}},
        {"a span of exactly 64 MiB", Apart,
         {{0, 0, 1}, {MaxBatchSpan - 1, 1, 1}},
         {{0, 2, 0, MaxBatchSpan, 0, 2, false}}},
        {"destinations too far apart", Apart,
         {{0, 0, 4}, {4, MaxBatchSpan, 4}},
         {{0, 1, 0, 4, 0, 4, false}, {1, 1, 4, 4, MaxBatchSpan, 4, false}}},
        {"a later copy below the first", Apart,
         {{0x1000, 0x2000, 0x100}, {0x100, 0x200, 0x10}, {0x800, 0x3000, 0x100}},
         {{0, 3, 0x100, 0x1000, 0x200, 0x2F00, false}}},
        {"one copy larger than the limit stands alone", Apart,
         {{0, 0, 0x10}, {0x10, 0x10, MaxBatchSpan + 4}, {0x20, 0x20, 0x10}},
         {{0, 1, 0, 0x10, 0, 0x10, false},
          {1, 1, 0x10, MaxBatchSpan + 4, 0x10, MaxBatchSpan + 4, false},
          {2, 1, 0x20, 0x10, 0x20, 0x10, false}}},
        // One memory: a read of an earlier write, a write over an earlier
        // read and two writes of the same bytes each start a batch; disjoint
        // records share one.
        {"a read of what an earlier copy wrote", 0,
         {{0x0, 0x100, 0x10}, {0x108, 0x200, 0x10}},
         {{0, 1, 0x0, 0x10, 0x100, 0x10, false}, {1, 1, 0x108, 0x10, 0x200, 0x10, false}}},
        {"a write over what an earlier copy read", 0,
         {{0x0, 0x100, 0x10}, {0x200, 0x8, 0x10}},
         {{0, 1, 0x0, 0x10, 0x100, 0x10, false}, {1, 1, 0x200, 0x10, 0x8, 0x10, false}}},
        {"two writes of the same bytes", 0,
         {{0x0, 0x100, 0x10}, {0x200, 0x10C, 0x10}},
         {{0, 1, 0x0, 0x10, 0x100, 0x10, false}, {1, 1, 0x200, 0x10, 0x10C, 0x10, false}}},
        {"disjoint records in one memory", 0,
         {{0x0, 0x100, 0x10}, {0x200, 0x300, 0x10}},
         {{0, 2, 0x0, 0x210, 0x100, 0x210, false}}},
        {"a copy over its own source is staged alone", 0,
         {{0x0, 0x100, 0x10}, {0x400, 0x408, 0x10}, {0x500, 0x600, 0x10}},
         {{0, 1, 0x0, 0x10, 0x100, 0x10, false},
          {1, 1, 0x400, 0x10, 0x408, 0x10, true},
          {2, 1, 0x500, 0x10, 0x600, 0x10, false}}},
    };
    for (const Case& c : cases) {
        std::vector<CopyBatch> got;
        for (std::size_t first = 0; first < c.copies.size(); first += got.back().count) {
            got.push_back(Vulkan::ShaderHle::NextBatch(c.copies, first, 0, c.dst_base));
        }
        ASSERT_EQ(got.size(), c.batches.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const CopyBatch& g = got[i];
            const CopyBatch& e = c.batches[i];
            EXPECT_EQ(std::vector<u64>({g.first, g.count, g.src_offset, g.src_size, g.dst_offset,
                                        g.dst_size, g.staged}),
                      std::vector<u64>({e.first, e.count, e.src_offset, e.src_size, e.dst_offset,
                                        e.dst_size, e.staged}))
                << c.name << ", batch " << i;
        }
    }
}

// Guest memory for the list, the source and the destination.
constexpr u64 GuestBase = 0x61'0000'0000ull;
constexpr u64 ListAddress = GuestBase;
constexpr u64 DstAddress = GuestBase + 0x10000;
constexpr u64 SrcAddress = GuestBase + 0x20000;
// Room for a source element 64 MiB past the first.
constexpr u64 GuestSize = 0x20000 + MaxBatchSpan + 0x10000;

class ShaderHleTest : public CacheTest::CacheFixture {
protected:
    void SetUp() override {
        CacheFixture::SetUp();
        guest = std::make_unique<CacheTest::GuestBlock>(GuestBase, GuestSize);
        MakeCache();
    }
    void TearDown() override {
        CacheFixture::TearDown();
        guest.reset();
    }

    void WriteRecords(const std::vector<Record>& records, u64 address = ListAddress) {
        std::memcpy(guest->At(address), records.data(), records.size() * sizeof(Record));
    }

    // The copy shader's info: the list, source and destination descriptors.
    Shader::Info CopyInfo(u32 stride, u32 list_stride = 12, u32 dst_stride = 0,
                          u64 src_address = SrcAddress) const {
        Shader::Info info{};
        info.pgm_hash = Vulkan::ShaderHle::ScatterCopyHash;
        info.buffers.push_back(Sharp(ListAddress, list_stride, 64));
        info.buffers.push_back(Sharp(src_address, stride, 0x100000));
        info.buffers.push_back(Sharp(DstAddress, dst_stride == 0 ? stride : dst_stride, 0x100));
        return info;
    }

    static AmdGpu::ComputeProgram Groups(u32 x) {
        AmdGpu::ComputeProgram program{};
        program.words[1] = x;
        program.words[2] = 1;
        program.words[3] = 1;
        return program;
    }

    bool Run(const Shader::Info& info, u32 groups) {
        return Vulkan::ShaderHle::ExecuteCopyShader(info, Groups(groups), *cache, *runtime);
    }

    // The destination's bytes as the GPU holds them.
    std::vector<u8> Destination(u64 size) {
        const auto [buffer, offset] =
            cache->ObtainBuffer(DstAddress, static_cast<u32>(size), false, false);
        return ReadBack(*buffer, offset, size);
    }

    std::unique_ptr<CacheTest::GuestBlock> guest;
};

TEST_F(ShaderHleTest, RecordsCopyTheirElementRangesIntoTheDestination) {
    constexpr u32 stride = 8;
    for (u32 i = 0; i < 0x800; ++i) {
        const u32 word = i * 2654435761u;
        std::memcpy(guest->At(SrcAddress + 4 * i), &word, 4);
    }
    // Out of order, a single element (last 0), and a run of four.
    const std::vector<Record> records = {{10, 3, 0}, {0, 100, 3}, {6, 7, 1}};
    WriteRecords(records);
    std::vector<u8> expected(16 * stride, 0);
    for (const Record& r : records) {
        std::memcpy(expected.data() + r.dst_index * stride,
                    guest->At(SrcAddress + r.src_index * stride), (r.last + 1) * stride);
    }
    ASSERT_TRUE(Run(CopyInfo(stride), static_cast<u32>(records.size())));
    EXPECT_EQ(Destination(expected.size()), expected);
}

// Source and destination in one memory: the records act one after another,
// a record over its own source as a move, and no copy command has a source
// and a destination that overlap (the validation layer would say so).
TEST_F(ShaderHleTest, RecordsInOneMemoryActInListOrder) {
    constexpr u32 stride = 4;
    constexpr u32 elements = 16;
    for (u32 i = 0; i < elements; ++i) {
        const u32 word = (i + 1) * 2654435761u;
        std::memcpy(guest->At(DstAddress + 4 * i), &word, 4);
    }
    // Element 0 into 1, then 1 (now 0's) into 2; 4-7 moved up by one; 10 into
    // 12 twice over with 11 between.
    const std::vector<Record> records = {{1, 0, 0}, {2, 1, 0}, {5, 4, 3}, {12, 10, 0}, {12, 11, 0}};
    WriteRecords(records);
    std::vector<u8> expected(guest->At(DstAddress), guest->At(DstAddress) + elements * stride);
    for (const Record& r : records) {
        std::memmove(expected.data() + r.dst_index * stride, expected.data() + r.src_index * stride,
                     (r.last + 1) * stride);
    }
    ASSERT_TRUE(Run(CopyInfo(stride, 12, 0, DstAddress), static_cast<u32>(records.size())));
    EXPECT_EQ(Destination(expected.size()), expected);
}

TEST_F(ShaderHleTest, SourcesFurtherApartThan64MiBTakeTwoCopies) {
    // Stride 1: the second source element lies 64 MiB + 1 byte past the first.
    guest->At(SrcAddress)[0] = 0x5A;
    guest->At(SrcAddress + MaxBatchSpan + 1)[0] = 0xA5;
    WriteRecords({{0, 0, 0}, {1, static_cast<u32>(MaxBatchSpan + 1), 0}});
    ASSERT_TRUE(Run(CopyInfo(1), 2));
    EXPECT_EQ(Destination(2), (std::vector<u8>{0x5A, 0xA5}));
    EXPECT_EQ(VulkanTest::LinesWith(Log(), "HLE buffer copy: src_size = 1, dst_size = 1").size(),
              2u);
}

TEST_F(ShaderHleTest, NoGroupsCopyNothing) {
    WriteRecords({{0, 0, 0}});
    std::memset(guest->At(DstAddress), 0x11, 16);
    ASSERT_TRUE(Run(CopyInfo(4), 0));
    EXPECT_TRUE(VulkanTest::LinesWith(Log(), "HLE buffer copy").empty());
    EXPECT_FALSE(cache->IsRegionGpuModified(DstAddress, 16));
}

TEST_F(ShaderHleTest, StrideMismatchesAreFatal) {
    WriteRecords({{0, 0, 0}});
    EXPECT_TRUE(TestHost::FatalWith([&] { (void)Run(CopyInfo(4, 16), 1); }, "Assertion Failed!"));
    EXPECT_TRUE(
        TestHost::FatalWith([&] { (void)Run(CopyInfo(4, 12, 8), 1); }, "Assertion Failed!"));
}

TEST_F(ShaderHleTest, ListsThatReachPastTheWindowOrALookupAreLeftToTheShader) {
    struct Case {
        const char* name;
        std::vector<Record> records;
        u32 stride;
    };
    const std::vector<Case> cases = {
        // (2^32 - 1 + 1) x 2 bytes: more than one lookup takes.
        {"a record of 8 GiB", {{0, 0, 0xFFFFFFFF}}, 2},
        // Source element 2^32 - 1 of 0x3FFF bytes, from 0x61'0002'0000: past 2^40.
        {"a source past the window", {{0, 0, 0}, {0, 0xFFFFFFFF, 0}}, 0x3FFF},
    };
    for (const Case& c : cases) {
        WriteRecords(c.records);
        EXPECT_FALSE(Run(CopyInfo(c.stride), static_cast<u32>(c.records.size()))) << c.name;
        EXPECT_FALSE(cache->IsRegionGpuModified(DstAddress, 0x1000)) << c.name;
    }
}

TEST_F(ShaderHleTest, ReadingTheListChecksEveryRange) {
    constexpr u64 WindowEnd = VideoCore::BufferCache::AddressEnd;
    std::vector<vk::BufferCopy> copies;
    // Element size 0 copies nothing.
    WriteRecords({{1, 2, 3}});
    ASSERT_TRUE(Vulkan::ShaderHle::ReadCopyList(ListAddress, 1, 0, SrcAddress, DstAddress, copies));
    EXPECT_TRUE(copies.empty());
    // A range may end exactly at the window's end, not past it.
    WriteRecords({{0, 0, 0}, {1, 1, 0}});
    ASSERT_TRUE(
        Vulkan::ShaderHle::ReadCopyList(ListAddress, 1, 16, WindowEnd - 16, DstAddress, copies));
    EXPECT_EQ(copies, (std::vector<vk::BufferCopy>{{0, 0, 16}}));
    EXPECT_FALSE(
        Vulkan::ShaderHle::ReadCopyList(ListAddress, 2, 16, WindowEnd - 16, DstAddress, copies));
    EXPECT_FALSE(
        Vulkan::ShaderHle::ReadCopyList(ListAddress, 2, 16, SrcAddress, WindowEnd - 16, copies));
    // A list whose own end lies past the window is not read at all.
    EXPECT_FALSE(
        Vulkan::ShaderHle::ReadCopyList(WindowEnd - 12, 2, 4, SrcAddress, DstAddress, copies));
}

} // namespace
