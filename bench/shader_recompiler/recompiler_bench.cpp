#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/host_hooks.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/recompiler.h"
#include "bench/shader_recompiler/stage_records.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"

namespace {

using namespace Shader;
namespace Programs = Gcn::Test::Programs;
using Clock = std::chrono::steady_clock;

// s_getpc_b64 s[2:3] (scalar registers) and s_endpgm.
constexpr u32 GetPc = 0xBE821F00u;
constexpr u32 EndPgm = 0xBF810000u;

/// The two kinds of long program measured.
enum class Shape {
    // A scalar write, a uniform scalar loop, a per-lane diamond and two nested
    // loops with a break, repeated: a block every few instructions.
    ControlFlow,
    // Vector arithmetic without a branch: one block.
    StraightLine,
};

// Repeats one unit of llvm-mc code (each program without its s_endpgm) until
// `num_instructions` are reached; branches stay inside the unit or reach the
// next one. Every instruction is one dword.
std::vector<u32> MakeShader(Shape shape, u32 num_instructions) {
    std::vector<u32> unit;
    if (shape == Shape::ControlFlow) {
        unit.push_back(GetPc);
        unit.insert(unit.end(), Programs::RcScalarLoop.begin(), Programs::RcScalarLoop.end() - 1);
        unit.insert(unit.end(), Programs::RcDiamond.begin(), Programs::RcDiamond.end() - 1);
        unit.insert(unit.end(), Programs::RcNestedBreak.begin(), Programs::RcNestedBreak.end() - 1);
    } else {
        unit.assign(Programs::RcStraightLine.begin(), Programs::RcStraightLine.end() - 1);
    }
    std::vector<u32> code;
    while (code.size() + unit.size() < num_instructions) {
        code.insert(code.end(), unit.begin(), unit.end());
    }
    // The rest is the start of the straight unit, which has no branches.
    for (size_t i = 0; code.size() + 1 < num_instructions; ++i) {
        code.push_back(shape == Shape::ControlFlow ? GetPc : unit[i]);
    }
    code.push_back(EndPgm);
    return code;
}

void Quiet(const char*) {}

/// One stage's code, records and pools, warmed by a first translation as the
/// pipeline cache's are. The code has no stage marker: its warning is kept
/// out of the log and the timing. Holds a pointer into itself: not movable.
class Translator {
public:
    Translator(const Translator&) = delete;
    Translator& operator=(const Translator&) = delete;

    Translator(Shape shape, u32 num_instructions) : code{MakeShader(shape, num_instructions)} {
        (void)Translate(PassHooks{});
        warm_capacity = PoolCapacity();
    }

    IR::Program Translate(const PassHooks& hooks) {
        const OgpuLogSink previous = ogpu_log_sink;
        ogpu_log_sink = &Quiet;
        IR::Program program = TranslateProgram(code, pools, records.info, *records.runtime_info,
                                               records.profile, hooks);
        ogpu_log_sink = previous;
        return program;
    }

    /// Instructions and blocks the pools had to add after the first
    /// translation (0 when warm).
    size_t PoolGrowth() const {
        return PoolCapacity() - warm_capacity;
    }

    size_t size() const {
        return code.size();
    }

private:
    size_t PoolCapacity() const {
        return pools.inst_pool.Capacity() + pools.block_pool.Capacity();
    }

    std::vector<u32> code;
    Bench::StageRecords records;
    Pools pools;
    size_t warm_capacity = 0;
};

// The whole pipeline on one stage, with the pools reused as the pipeline
// cache reuses them.
void BM_TranslateProgram(benchmark::State& state, Shape shape) {
    Translator translator{shape, static_cast<u32>(state.range(0))};
    const PassHooks hooks;
    for (auto _ : state) {
        IR::Program program = translator.Translate(hooks);
        benchmark::DoNotOptimize(program.blocks.data());
    }
    state.counters["pool_growth"] = static_cast<double>(translator.PoolGrowth());
    state.SetItemsProcessed(state.iterations() * static_cast<s64>(translator.size()));
}
BENCHMARK_CAPTURE(BM_TranslateProgram, control_flow, Shape::ControlFlow)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000);
BENCHMARK_CAPTURE(BM_TranslateProgram, straight_line, Shape::StraightLine)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000);

constexpr std::array<u32, 3> GrowthSizes{1000, 4000, 16000};

double Median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The step after which the most instructions are live.
constexpr std::string_view PeakStep = "SSA repair";

/// A walk over every instruction of every block, reading its opcode and its
/// operands' as the passes do: linear in the instructions, on the
/// translation's own memory.
struct Walk {
    double seconds = 0;
    size_t instructions = 0;
};

Walk WalkProgram(const IR::Program& program) {
    const Clock::time_point start = Clock::now();
    size_t instructions = 0;
    u64 sum = 0;
    for (const IR::Block* const block : program.blocks) {
        for (const IR::Inst& inst : block->Instructions()) {
            ++instructions;
            sum += static_cast<u64>(inst.GetOpcode());
            for (size_t i = 0; i < inst.NumArgs(); ++i) {
                if (const IR::Inst* const arg = inst.Arg(i).TryInstRecursive()) {
                    sum += static_cast<u64>(arg->GetOpcode());
                }
            }
        }
    }
    benchmark::DoNotOptimize(sum);
    return {std::chrono::duration<double>(Clock::now() - start).count(), instructions};
}

// How the cost grows with the program: each iteration translates 1,000,
// 4,000 and 16,000 instructions of one shape in turn (each size with its own
// pools), so that a loaded machine slows all three alike. x4k_1k and x16k_4k
// are the ratios of the median times; a linear cost gives 4, the goal is at
// most 4.5. After each timed translation an untimed one walks the program
// where the most instructions are live: walk_x16k_4k is how a linear walk
// grows on this machine's memory from 4,000 to 16,000 instructions, and
// insts_x16k_4k how the instructions walked grow.
void BM_TranslateGrowth(benchmark::State& state, Shape shape) {
    std::array<std::unique_ptr<Translator>, GrowthSizes.size()> translators;
    for (size_t i = 0; i < GrowthSizes.size(); ++i) {
        translators[i] = std::make_unique<Translator>(shape, GrowthSizes[i]);
    }
    const PassHooks hooks;
    Walk walk;
    PassHooks walk_hooks;
    walk_hooks.validate = false;
    walk_hooks.after_step = [&walk](std::string_view step, IR::Program& program) {
        if (step == PeakStep) {
            walk = WalkProgram(program);
        }
    };
    std::array<std::vector<double>, GrowthSizes.size()> seconds;
    std::array<std::vector<double>, GrowthSizes.size()> walk_seconds;
    std::array<size_t, GrowthSizes.size()> walked{};
    for (auto _ : state) {
        for (size_t i = 0; i < translators.size(); ++i) {
            {
                const Clock::time_point start = Clock::now();
                IR::Program program = translators[i]->Translate(hooks);
                benchmark::DoNotOptimize(program.blocks.data());
                seconds[i].push_back(std::chrono::duration<double>(Clock::now() - start).count());
            }
            state.PauseTiming();
            (void)translators[i]->Translate(walk_hooks);
            walk_seconds[i].push_back(walk.seconds);
            walked[i] = walk.instructions;
            state.ResumeTiming();
        }
    }
    std::array<double, GrowthSizes.size()> median{};
    for (size_t i = 0; i < GrowthSizes.size(); ++i) {
        median[i] = Median(seconds[i]);
    }
    state.counters["us_1k"] = median[0] * 1e6;
    state.counters["us_4k"] = median[1] * 1e6;
    state.counters["us_16k"] = median[2] * 1e6;
    state.counters["x4k_1k"] = median[1] / median[0];
    state.counters["x16k_4k"] = median[2] / median[1];
    state.counters["walk_x16k_4k"] = Median(walk_seconds[2]) / Median(walk_seconds[1]);
    state.counters["insts_x16k_4k"] =
        static_cast<double>(walked[2]) / static_cast<double>(std::max<size_t>(walked[1], 1));
    // The record every list walk strides over.
    state.counters["inst_bytes"] = static_cast<double>(sizeof(IR::Inst));
}
BENCHMARK_CAPTURE(BM_TranslateGrowth, control_flow, Shape::ControlFlow)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TranslateGrowth, straight_line, Shape::StraightLine)
    ->Unit(benchmark::kMillisecond);

// Where the time of one translation goes: a counter per step, in
// microseconds per translation (the decode and the release of the previous
// program count to the first build). A step that runs twice is counted as
// "<name> 2" the second time.
void BM_TranslateSteps(benchmark::State& state, Shape shape) {
    Translator translator{shape, static_cast<u32>(state.range(0))};
    std::map<std::string, double> seconds;
    std::map<std::string, u32> runs;
    Clock::time_point last;
    PassHooks hooks;
    hooks.after_step = [&](std::string_view step, IR::Program&) {
        const Clock::time_point now = Clock::now();
        std::string name{step};
        if (const u32 run = ++runs[name]; run > 1) {
            name += " " + std::to_string(run);
        }
        std::ranges::replace(name, ' ', '_');
        seconds[name] += std::chrono::duration<double>(now - last).count();
        last = Clock::now();
    };
    for (auto _ : state) {
        runs.clear();
        last = Clock::now();
        IR::Program program = translator.Translate(hooks);
        benchmark::DoNotOptimize(program.blocks.data());
    }
    for (const auto& [name, total] : seconds) {
        state.counters[name] = benchmark::Counter(total * 1e6, benchmark::Counter::kAvgIterations);
    }
}
BENCHMARK_CAPTURE(BM_TranslateSteps, control_flow, Shape::ControlFlow)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TranslateSteps, straight_line, Shape::StraightLine)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);

} // namespace
