// The per-draw cost of the pipeline cache: RefreshGraphicsKey with both
// program lookups hitting a permutation, and the last draw's pipeline taken
// again, for a vertex and pixel draw whose vertex program reads two
// attributes through a fetch shader; beside the floor of any such cache,
// XXH3-64 of the 344-byte key and one robin-map find (goal: within 5x).

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <tsl/robin_map.h>

#include "gpu/ogpu.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "video_core/amdgpu/binary_info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

// Lays out two tiny guest programs and a fetch shader in memory, points the command processor's
// registers at them and asks a real pipeline cache for the same draw's pipeline again and again.
// Compilation and pipeline creation are replaced by stubs, and the first, untimed request takes
// the path through them, so the loop sees only hits. A second benchmark times just the hash of a
// key and a map lookup, as the lower bound to compare with.
Frontend::WindowSDL& BenchWindow();

namespace {

// The smallest valid module: an empty compute entry point.
std::vector<u32> ModuleWords() {
    // The high half of each instruction's first word is its length in words, so 0x0005000F opens a
    // five-word instruction. Keep it in step when adding operands, and keep the bound above the
    // highest id, here 4.
    return {
        0x07230203, 0x00010000, 0, 5, 0, // header, bound 5
        0x00020011, 1,                   // OpCapability Shader
        0x0003000E, 0, 1,                // OpMemoryModel Logical GLSL450
        0x0005000F, 5, 1, 0x6E69616D, 0, // OpEntryPoint GLCompute %1 "main"
        0x00060010, 1, 0x11, 1, 1, 1,    // OpExecutionMode %1 LocalSize 1 1 1
        0x00020013, 2,                   // %2 = OpTypeVoid
        0x00030021, 3, 2,                // %3 = OpTypeFunction %2
        0x00050036, 2, 1, 0, 3,          // %1 = OpFunction %2 None %3
        0x000200F8, 4,                   // %4 = OpLabel
        0x000100FD,                      // OpReturn
        0x00010038,                      // OpFunctionEnd
    };
}

class BenchCompiler final : public Vulkan::ShaderCompiler {
public:
    std::vector<u32> Compile(std::span<const u32>, Shader::Pools&, Shader::Info& info,
                             Shader::RuntimeInfo&, const Shader::Profile&,
                             Shader::Backend::Bindings&) override {
        info.mrt_mask = info.stage == Shader::HwStage::Fragment ? 1 : 0;
        // Only the vertex stage reports a fetch shader; the register base below is set for both
        // stages.
        info.has_fetch_shader = info.stage == Shader::HwStage::Vertex;
        info.fetch_shader_sgpr_base = 4;
        return ModuleWords();
    }
};

class BenchCreator final : public Vulkan::PipelineCreator {
public:
    Vulkan::GraphicsPipeline* CreateGraphicsPipeline(const Vulkan::GraphicsPipelineSources&) override {
        // A made-up non-null address: it passes the null check in the benchmark but points at no
        // object, so nothing may dereference it.
        return reinterpret_cast<Vulkan::GraphicsPipeline*>(std::uintptr_t{16});
    }
    Vulkan::ComputePipeline* CreateComputePipeline(Vulkan::ComputePipelineKey, const Shader::Info&,
                                                   vk::ShaderModule, bool) override {
        return reinterpret_cast<Vulkan::ComputePipeline*>(std::uintptr_t{16});
    }
};

// Copies directly and reports the full size, so it can't signal a bad address by a short count;
// the source must be readable.
std::size_t PlainRead(void* dest, const void* source, std::size_t size) {
    std::memcpy(dest, source, size);
    return size;
}

// Two programs in 256-byte aligned guest memory, one s_endpgm and a header each.
struct BenchPrograms {
    // Program addresses go into the registers without their low 8 bits, so both code arrays must
    // start on a 256-byte boundary. The fetch code and the vertex table are passed by full address
    // and need no such alignment.
    alignas(256) std::array<u32, 64> ps{};
    alignas(256) std::array<u32, 64> vs{};
    std::array<u32, 64> fetch{};
    std::array<u32, 8> vertex_table{};

    BenchPrograms() {
        Put(ps, 0x1111);
        Put(vs, 0x2222);
        const auto& code = Shader::Gcn::Test::Programs::FetchTwoAttributes;
        std::copy(code.begin(), code.end(), fetch.begin());
        // Two 32_32_32_32 float buffers.
        for (u32 n = 0; n < 2; ++n) {
            // Each pass fills one four-word descriptor: n = 1 writes words 4 to 7, the end of the
            // table.
            vertex_table[4 * n] = 0x10000;
            vertex_table[4 * n + 1] = 16u << 16;
            vertex_table[4 * n + 2] = 64;
            vertex_table[4 * n + 3] = 0xFAC | (7u << 12) | (14u << 15);
        }
    }
    static void Put(std::array<u32, 64>& code, u64 hash) {
        code[0] = 0xBF810000;
        AmdGpu::BinaryInfo info{};
        std::memcpy(info.signature.data(), "OrbShdr", 7);
        info.length_word = 4 << 8;
        info.shader_hash = hash;
        // The header directly follows the single instruction. It is copied bytewise because
        // code[1] is only guaranteed 4-byte alignment.
        std::memcpy(&code[1], &info, sizeof(info));
    }
};

void BM_PipelineCacheDrawLookup(benchmark::State& state) {
    static Vulkan::Instance instance{BenchWindow(), -1, false, false, {}};
    OgpuHost host{};
    host.safe_read = &PlainRead;
    ogpu_set_host(&host);
    Vulkan::Scheduler scheduler{instance};
    auto liverpool = std::make_unique<AmdGpu::Liverpool>();
    static BenchPrograms programs;
    AmdGpu::Regs& regs = liverpool->regs;
    const auto set_program = [&](u32 lo, const void* code) {
        // For code at 0x7FF612345600 the field is 0x7FF6123456, so the low register gets
        // 0xF6123456 and the next one 0x7F.
        const u64 field = reinterpret_cast<u64>(code) >> 8;
        regs[lo] = static_cast<u32>(field);
        regs[lo + 1] = static_cast<u32>(field >> 32);
    };
    set_program(0x2C08, programs.ps.data());
    set_program(0x2C48, programs.vs.data());
    const auto set_pointer = [&](u32 reg, const void* p) {
        const u64 address = reinterpret_cast<u64>(p);
        regs[reg] = static_cast<u32>(address);
        regs[reg + 1] = static_cast<u32>(address >> 32);
    };
    set_pointer(0x2C4C + 2, programs.vertex_table.data());
    // The offset of 4 matches the fetch_shader_sgpr_base that BenchCompiler reports; change both
    // together.
    set_pointer(0x2C4C + 4, programs.fetch.data());
    regs[0xA202] = 1 << 4;
    regs[0xA08E] = 0xF;
    regs[0xA318] = 0x100;
    regs[0xA31C] = 10 << 2;
    regs[0xA1C5] = 4;
    regs[0xC242] = 4;
    BenchCompiler compiler;
    BenchCreator creator;
    {
        // The inner scope ends the cache's life before the final Finish, and while the compiler
        // and creator it was given still exist.
        Vulkan::PipelineCache cache{instance, scheduler, liverpool.get(), 16, compiler, creator};
        if (cache.GetGraphicsPipeline({}) == nullptr) {
            state.SkipWithError("no pipeline");
            return;
        }
        for (auto _ : state) {
            benchmark::DoNotOptimize(cache.GetGraphicsPipeline({}));
        }
        // These are the hashes Put wrote into the two headers. The shader modules are destroyed by
        // hand because the static instance, and so its device, outlives this call.
        for (const u64 hash : {0x1111ull, 0x2222ull}) {
            for (const auto& module : cache.FindProgram(hash)->modules) {
                instance.GetDevice().destroyShaderModule(module.module);
            }
        }
    }
    scheduler.Finish();
}
BENCHMARK(BM_PipelineCacheDrawLookup);

void BM_KeyHashAndFind(benchmark::State& state) {
    Vulkan::GraphicsPipelineKey key{};
    key.Clear();
    tsl::robin_map<Vulkan::GraphicsPipelineKey, int, Vulkan::GraphicsPipelineKeyHash> map;
    // The 64 keys differ only in the first stage hash; the search key is then set to 17, so each
    // timed find is a hit.
    for (u32 i = 0; i < 64; ++i) {
        key.stage_hashes[0] = i;
        map.emplace(key, static_cast<int>(i));
    }
    key.stage_hashes[0] = 17;
    for (auto _ : state) {
        // Makes the compiler assume the key may have changed, so the hash is computed anew on each
        // pass. Handing that hash to find spares the map a second computation.
        benchmark::DoNotOptimize(key);
        benchmark::DoNotOptimize(map.find(key, key.Hash()));
    }
}
BENCHMARK(BM_KeyHashAndFind);

} // namespace
