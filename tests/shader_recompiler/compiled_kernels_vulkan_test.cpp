// Kernels as a compiler writes them (tests/shader_recompiler/kernels, built
// by llc for this GPU generation) through the recompiler and the module
// driver onto the test device, beside a CPU reference of each kernel's IR.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/recompiler.h"
#include "tests/shader_recompiler/backend/spirv/compute_runner.h"
#include "tests/shader_recompiler/backend/spirv/emit_context_fixture.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/video_core/support/vulkan_fixture.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace Shader::Test {
namespace {

namespace Kernels {
#define COMPILED_KERNEL(name, ...) constexpr u32 name[] = {__VA_ARGS__};
#include "tests/shader_recompiler/compiled_kernels.inc"
#undef COMPILED_KERNEL
} // namespace Kernels

// A raw buffer of 32-bit uint elements: dst_sel xyzw, nfmt uint, dfmt 32.
constexpr u32 BufferWord3 = 0x00024FAC;
// The user data sit after four vectors of the push block.
constexpr u32 PushUserData = 16;

class CompiledKernels : public VulkanTest::InstanceTest {
protected:
    // Translates `code` as a compute stage of `threads` threads whose s[0:3]
    // describe `buffer` (then `more_user_data`), runs one workgroup and
    // returns the buffer after it.
    std::vector<u32> Run(std::span<const u32> code, u32 threads, const std::vector<u32>& buffer,
                         u32 shared_bytes = 0, std::span<const u32> more_user_data = {}) {
        std::vector<u32> user_data{0, 0, static_cast<u32>(buffer.size() * 4), BufferWord3};
        user_data.insert(user_data.end(), more_user_data.begin(), more_user_data.end());
        Info info{HwStage::Compute, SwStage::Compute, 0x5eed, user_data, 0};
        Gcn::Test::ZeroedRecord<RuntimeInfo> runtime_record;
        RuntimeInfo& runtime_info = runtime_record.Get();
        runtime_info.l_stage = SwStage::Compute;
        runtime_info.stage = HwStage::Compute;
        runtime_info.num_user_data = static_cast<u32>(user_data.size());
        runtime_info.hw.cs_info.num_thread_x = threads;
        runtime_info.hw.cs_info.num_thread_y = 1;
        runtime_info.hw.cs_info.num_thread_z = 1;
        runtime_info.hw.cs_info.shared_memory_size = shared_bytes;
        Profile profile{};
        profile.subgroup_size = instance->GetSubgroupSize();
        profile.max_shared_memory_size =
            instance->GetProperties().limits.maxComputeSharedMemorySize;
        profile.support_int64 = true;
        profile.support_float64 = instance->GetFeatures().shaderFloat64 != VK_FALSE;
        Pools pools{1024, 64};
        const IR::Program program = TranslateProgram(code, pools, info, runtime_info, profile);
        Backend::Bindings bindings;
        const std::vector<u32> words =
            Backend::SPIRV::EmitSPIRV(profile, runtime_info, program, bindings);
        Backend::SPIRV::Test::Keep(words);
        EXPECT_EQ(info.buffers.size(), 1u);
        Backend::SPIRV::Test::ComputeRunner::PushData push{};
        // Only the registers read at run time have a slot, in register order.
        for (u32 reg = 0; reg < user_data.size(); ++reg) {
            if (info.ud_mask & (1u << reg)) {
                const u32 below = std::popcount(info.ud_mask & ((1u << reg) - 1));
                push[PushUserData + below] = user_data[reg];
            }
        }
        Backend::SPIRV::Test::ComputeRunner runner{*instance};
        const std::vector<std::vector<u32>> after = runner.Run(words, {buffer}, push);
        return after.empty() ? std::vector<u32>{} : after[0];
    }

    // Runs a kernel of 64 threads that writes `per_thread` words per thread
    // and checks every word against `reference(tid, k)`.
    void Expect(std::span<const u32> code, u32 per_thread,
                const std::function<u32(u32 tid, u32 k)>& reference,
                std::vector<u32> buffer = {}) {
        constexpr u32 Threads = 64;
        buffer.resize(Threads * per_thread, 0xDEADBEEFu);
        const std::vector<u32> after = Run(code, Threads, buffer);
        ASSERT_EQ(after.size(), buffer.size());
        for (u32 tid = 0; tid < Threads; ++tid) {
            for (u32 k = 0; k < per_thread; ++k) {
                EXPECT_EQ(after[tid * per_thread + k], reference(tid, k))
                    << "thread " << tid << " word " << k;
            }
        }
    }
};

// s_or_b64 s[4:5], s[4:5], exec in a loop, before any 64-bit write of s[4:5]:
// the read joins the two user-data halves (bits that EXEC then covers).
TEST_F(CompiledKernels, BreakMaskInAPairOfUserData) {
    ASSERT_TRUE(instance);
    constexpr std::array<u32, 2> halves{0x12345678, 0x9ABCDEF0};
    std::vector<u32> buffer(64, 0xDEADBEEFu);
    const std::vector<u32> after =
        Run(Gcn::Test::Programs::RcPairMask, 64, buffer, 0, halves);
    ASSERT_EQ(after.size(), buffer.size());
    for (u32 tid = 0; tid < 64; ++tid) {
        EXPECT_EQ(after[tid], std::max(1u, tid & 7)) << "thread " << tid;
    }
}

TEST_F(CompiledKernels, LoopWithTwoExits) {
    ASSERT_TRUE(instance);
    Expect(Kernels::LoopBreak, 1, [](u32 tid, u32) {
        const u32 n = tid & 15;
        u32 acc = 0;
        for (u32 i = 0;; ++i) {
            acc += i * i;
            if (acc > tid || i + 1 >= n) {
                return acc;
            }
        }
    });
}

TEST_F(CompiledKernels, NestedIfs) {
    ASSERT_TRUE(instance);
    Expect(Kernels::NestedIf, 1, [](u32 tid, u32) {
        u32 r = tid;
        if (tid & 1) {
            r = tid * 3 + ((tid & 2) ? 7 : 0);
        }
        return tid > 40 ? r + 100 : r;
    });
}

TEST_F(CompiledKernels, DivisionByARegister) {
    ASSERT_TRUE(instance);
    Expect(Kernels::Divide, 4, [](u32 tid, u32 k) {
        const u32 a = tid * 977 + 12345;
        const u32 b = (tid & 15) + 1;
        const s32 na = -static_cast<s32>(a);
        const s32 sb = static_cast<s32>(b);
        const std::array<u32, 4> words{a / b, a % b, static_cast<u32>(na / sb),
                                       static_cast<u32>(na % sb)};
        return words[k];
    });
}

TEST_F(CompiledKernels, SixtyFourBitArithmetic) {
    ASSERT_TRUE(instance);
    Expect(Kernels::Int64, 2, [](u32 tid, u32 k) {
        const u64 t = tid;
        const u64 x = t * 0x9E3779B97F4A7C15ull + (t << 40);
        const u64 y = x ^ (x >> 29);
        const u64 a = static_cast<u64>(static_cast<s64>(x << 7) >> 3);
        const u64 z = y - a;
        return static_cast<u32>(k == 0 ? z : z >> 32);
    });
}

TEST_F(CompiledKernels, SortingNetwork) {
    ASSERT_TRUE(instance);
    std::vector<u32> input(64 * 4);
    u32 state = 0x12345678;
    for (u32& word : input) {
        state = state * 1664525u + 1013904223u;
        word = state;
    }
    Expect(
        Kernels::Sort, 4,
        [&](u32 tid, u32 k) {
            std::array<s32, 4> values;
            for (u32 i = 0; i < 4; ++i) {
                values[i] = static_cast<s32>(input[tid * 4 + i]);
            }
            std::sort(values.begin(), values.end());
            return static_cast<u32>(values[k]);
        },
        input);
}

TEST_F(CompiledKernels, Hash) {
    ASSERT_TRUE(instance);
    Expect(Kernels::Hash, 1, [](u32 tid, u32) {
        const u32 key = tid * 16777619u + 1;
        u32 h = 2166136261u;
        for (u32 i = 0; i < 4; ++i) {
            h = (h ^ ((key >> (8 * i)) & 0xFF)) * 16777619u;
        }
        h ^= h >> 16;
        h *= 2246822507u;
        return h ^ (h >> 13);
    });
}

// Two words per thread in shared memory (ds_write2st64), a counter cleared by
// thread 0 alone, a tree reduction with a barrier in each round of a uniform
// loop, an atomic add and a paired read-back: across one to four waves.
TEST_F(CompiledKernels, SharedMemoryReductionAcrossWaves) {
    ASSERT_TRUE(instance);
    struct Case {
        std::span<const u32> code;
        u32 threads;
    };
    for (const Case& c : {Case{Kernels::LdsReduce64, 64}, Case{Kernels::LdsReduce128, 128},
                          Case{Kernels::LdsReduce256, 256}}) {
        SCOPED_TRACE(c.threads);
        u32 total = 0;
        for (u32 tid = 0; tid < c.threads; ++tid) {
            total += tid * 7 + 3 + (tid ^ 5);
        }
        const u32 count = c.threads * (c.threads - 1) / 2;
        // 512 words of data, then the counter, whatever the group size.
        const std::vector<u32> after =
            Run(c.code, c.threads, std::vector<u32>(c.threads * 2, 0xDEADBEEFu), 513 * 4);
        ASSERT_EQ(after.size(), c.threads * 2);
        for (u32 tid = 0; tid < c.threads; ++tid) {
            EXPECT_EQ(after[2 * tid], total) << "thread " << tid;
            EXPECT_EQ(after[2 * tid + 1], count) << "thread " << tid;
        }
    }
}

} // namespace
} // namespace Shader::Test
