#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/ogpu.h"
#include "tests/common/fatal_test.h"
#include "video_core/amdgpu/binary_info.h"

namespace {

using AmdGpu::BinaryInfo;
using AmdGpu::SearchBinaryInfo;
using TestHost::FatalWith;

constexpr u32 MovVccHi = 0xBEEB03FF;
constexpr u32 EndPgm = 0xBF810000;

// Guest memory as the host's guarded read sees it: reads stop where the
// readable prefix of the buffer ends, as at an unmapped page.
class BinaryInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        OgpuHost host{};
        host.log = ogpu_log_sink;
        host.safe_read = &FakeRead;
        ogpu_set_host(&host);
        memory.assign(AmdGpu::BinaryInfoSearchDwords + 64, EndPgm);
        readable = memory.size() * 4;
    }
    void TearDown() override {
        OgpuHost host{};
        host.log = ogpu_log_sink;
        ogpu_set_host(&host);
    }

    void PutHeader(u32 dword, u64 hash, u32 code_bytes) {
        BinaryInfo info{};
        std::memcpy(info.signature.data(), "OrbShdr", 7);
        info.length_word = code_bytes << 8;
        info.shader_hash = hash;
        std::memcpy(&memory[dword], &info, sizeof(info));
    }

    static std::size_t FakeRead(void* dest, const void* source, std::size_t size) {
        const auto* begin = reinterpret_cast<const u8*>(memory.data());
        const auto* from = static_cast<const u8*>(source);
        if (from < begin || from >= begin + readable) {
            return 0;
        }
        const std::size_t count = std::min<std::size_t>(size, begin + readable - from);
        std::memcpy(dest, from, count);
        return count;
    }

    static inline std::vector<u32> memory;
    static inline std::size_t readable = 0;
};

TEST_F(BinaryInfoTest, HeaderAtThePointedDwordWins) {
    // s_mov_b32 vcc_hi, 5: the header at dword 5 * 2 + 2; a decoy further on.
    memory[0] = MovVccHi;
    memory[1] = 5;
    PutHeader(12, 0xAAAA, 48);
    PutHeader(40, 0xBBBB, 160);
    const BinaryInfo info = SearchBinaryInfo(memory.data());
    EXPECT_EQ(info.shader_hash, 0xAAAAu);
    EXPECT_EQ(info.CodeDwords(), 12u);
}

// Found by the scan: the literal points elsewhere, points far outside the
// window, or there is no literal at all.
TEST_F(BinaryInfoTest, ScanFindsTheHeaderWhenThePointerMisses) {
    for (const u32 literal : {3u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
        memory.assign(memory.size(), EndPgm);
        memory[0] = MovVccHi;
        memory[1] = literal;
        PutHeader(300, 0xCCCC, 1200);
        EXPECT_EQ(SearchBinaryInfo(memory.data()).shader_hash, 0xCCCCu) << literal;
    }
    memory[0] = EndPgm;
    PutHeader(AmdGpu::BinaryInfoSearchDwords - 6, 0xDDDD, 4);
    memory[300] = EndPgm;
    EXPECT_EQ(SearchBinaryInfo(memory.data()).shader_hash, 0xDDDDu);
}

// Where the caller expects the header changes the reads, never the result:
// the first header of the window, before, at or after the expected dword.
TEST_F(BinaryInfoTest, ExpectedDwordFindsWhatTheScanFinds) {
    struct Case {
        std::vector<u32> headers;
        u32 expected;
        u64 found;
    };
    const std::vector<Case> cases{
        {{10, 40}, 10, 10}, {{10, 40}, 40, 10}, {{10, 40}, 5, 10}, {{40}, 5, 40},
        {{300}, 12, 300},   {{1}, 255, 1},      {{1}, 256, 1},    {{10}, 0, 10},
    };
    for (const Case& c : cases) {
        memory.assign(memory.size(), EndPgm);
        for (const u32 dword : c.headers) {
            PutHeader(dword, dword, 4);
        }
        EXPECT_EQ(SearchBinaryInfo(memory.data(), c.expected).shader_hash, c.found)
            << "expected at " << c.expected;
    }
}

TEST_F(BinaryInfoTest, NoHeaderInTheWindowIsFatal) {
    // Just past the 64 KiB searched.
    PutHeader(AmdGpu::BinaryInfoSearchDwords, 0xEEEE, 4);
    EXPECT_TRUE(FatalWith([&] { (void)SearchBinaryInfo(memory.data()); },
                          "Unreachable code!\nShader binary info not found."));
}

// Code that ends at an unmapped page: the unreadable part reads as zeros,
// the scan goes on instead of faulting, and a header before the gap is found.
TEST_F(BinaryInfoTest, UnmappedMemoryReadsAsZeros) {
    readable = 4096;
    memory[0] = MovVccHi;
    memory[1] = 4000; // into the unreadable part
    EXPECT_TRUE(FatalWith([&] { (void)SearchBinaryInfo(memory.data()); },
                          "Shader binary info not found."));
    PutHeader(100, 0x1111, 400);
    EXPECT_EQ(SearchBinaryInfo(memory.data()).shader_hash, 0x1111u);
}

} // namespace
