/*
 * Times the emission of 1000 arithmetic instructions as SPIR-V, once from IR through EmitInst and
 * once by direct calls on the EmitContext. Both sides take their opcodes from kSteps and their
 * operands from Immediate, so a change to one side must be made in the other or the difference
 * loses its meaning. Each iteration opens a new context through Fixture, then starts an integer
 * chain and a float chain from undefined values. The IR block is built once and reused, with its
 * two starts bound anew to each context.
 */
#include <array>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <spirv/unified1/GLSL.std.450.h>

#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/pools.h"
#include "bench/shader_recompiler/stage_records.h"

namespace {

using namespace Shader;
using Backend::SPIRV::EmitContext;
using Backend::SPIRV::Id;
using IR::Opcode;

// 125 rounds of the eight steps: 625 integer and 375 float instructions.
constexpr u32 kInstructions = 1000;

// One step of the arithmetic block: an integer chain and a float chain, each
// op taking the previous result of its chain and an immediate.
constexpr std::array<Opcode, 8> kSteps{
    Opcode::IAdd32,    Opcode::IMul32,     Opcode::BitwiseXor32, Opcode::ShiftLeftLogical32,
    Opcode::ISub32,    Opcode::FPAdd32,    Opcode::FPMul32,      Opcode::FPFma32,
};

// Picks the chain and the immediate's type in Block, so a new float opcode in kSteps must be added
// here as well.
bool IsFloat(Opcode op) {
    return op == Opcode::FPAdd32 || op == Opcode::FPMul32 || op == Opcode::FPFma32;
}

// Runs from 1 to 29 and starts again: 28 gives 29, 29 gives 1. It is never 0, and stays below 32,
// so it is also a valid shift count for a 32-bit value.
u32 Immediate(u32 i) {
    return i % 29 + 1;
}

// The context is built from records and bindings, so it is declared last and destroyed first.
struct Fixture {
    Bench::StageRecords records;
    Backend::Bindings bindings;
    std::unique_ptr<EmitContext> ctx;

    // A fresh context with an open function block, outside the timing.
    void Open(benchmark::State& state) {
        state.PauseTiming();
        // Frees the old context before the new one is built, so that two are never alive together.
        ctx.reset();
        ctx = std::make_unique<EmitContext>(records.profile, *records.runtime_info, records.info,
                                            bindings);
        // Arithmetic instructions must stand in a block of a function, so both are opened here.
        // The function is never ended, as the module is dropped without being assembled.
        ctx->OpFunction(ctx->void_type, spv::FunctionControlMask::MaskNone,
                        ctx->TypeFunction(ctx->void_type));
        ctx->current_label = ctx->AddLabel();
        state.ResumeTiming();
    }
};

// The block as IR: two stand-ins (OpUndef) start the chains, so that no
// instruction folds.
struct Block {
    // Must stay the first member: the initialisers of the two starts below already allocate from
    // it.
    Pools pools{kInstructions + 8, 4};
    IR::Inst* int_start = pools.inst_pool.Create(Opcode::Void, 0u);
    IR::Inst* float_start = pools.inst_pool.Create(Opcode::Void, 0u);
    std::vector<IR::Inst*> code;

    Block() {
        IR::Value ints{int_start};
        IR::Value floats{float_start};
        for (u32 i = 0; i < kInstructions; ++i) {
            const Opcode op = kSteps[i % kSteps.size()];
            IR::Inst* const inst = pools.inst_pool.Create(op, 0u);
            // A reference, so the assignment at the end of the loop moves the right chain on. Step
            // 0 adds 1 to int_start, step 1 multiplies that result by 2, and step 5 is the first
            // to use float_start, adding 6.0.
            IR::Value& chain = IsFloat(op) ? floats : ints;
            inst->SetArg(0, chain);
            if (IsFloat(op)) {
                inst->SetArg(1, IR::Value{static_cast<f32>(Immediate(i))});
                if (op == Opcode::FPFma32) {
                    inst->SetArg(2, IR::Value{0.5f});
                }
            } else {
                inst->SetArg(1, IR::Value{Immediate(i)});
            }
            chain = IR::Value{inst};
            code.push_back(inst);
        }
    }

    // Needed after every Open and before the first EmitInst: the ids belong to one context, and
    // those of the previous one mean nothing in the new module.
    void Start(EmitContext& ctx) {
        int_start->SetDefinition(ctx.OpUndef(ctx.u32_types[0]).value);
        float_start->SetDefinition(ctx.OpUndef(ctx.f32_types[0]).value);
    }
};

// The dispatcher over the block.
void BM_EmitInstArithmetic1000(benchmark::State& state) {
    Fixture fixture;
    Block block;
    for (auto _ : state) {
        fixture.Open(state);
        EmitContext& ctx = *fixture.ctx;
        block.Start(ctx);
        for (IR::Inst* const inst : block.code) {
            Backend::SPIRV::EmitInst(ctx, inst);
        }
        benchmark::DoNotOptimize(block.code.back()->Definition());
    }
    state.SetItemsProcessed(state.iterations() * kInstructions);
}
BENCHMARK(BM_EmitInstArithmetic1000);

// The same SPIR-V issued straight to the assembler: what the dispatcher adds
// is the difference.
void BM_AssembleArithmetic1000Direct(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        fixture.Open(state);
        EmitContext& ctx = *fixture.ctx;
        const Id uint = ctx.u32_types[0];
        const Id float_type = ctx.f32_types[0];
        Id ints = ctx.OpUndef(uint);
        Id floats = ctx.OpUndef(float_type);
        // NoContraction forbids fusing a multiply with a following add. It costs one more
        // instruction for each float step.
        const auto exact = [&](Id result) {
            ctx.Decorate(result, spv::Decoration::NoContraction);
            return result;
        };
        for (u32 i = 0; i < kInstructions; ++i) {
            const Opcode op = kSteps[i % kSteps.size()];
            const u32 imm = Immediate(i);
            switch (op) {
            case Opcode::IAdd32:
                ints = ctx.OpIAdd(uint, ints, ctx.Constant(uint, imm));
                break;
            case Opcode::IMul32:
                ints = ctx.OpIMul(uint, ints, ctx.Constant(uint, imm));
                break;
            case Opcode::BitwiseXor32:
                ints = ctx.OpBitwiseXor(uint, ints, ctx.Constant(uint, imm));
                break;
            case Opcode::ShiftLeftLogical32:
                ints = ctx.OpShiftLeftLogical(uint, ints, ctx.Constant(uint, imm));
                break;
            case Opcode::ISub32:
                ints = ctx.OpISub(uint, ints, ctx.Constant(uint, imm));
                break;
            case Opcode::FPAdd32:
                floats = exact(ctx.OpFAdd(float_type, floats, ctx.Constant(float_type, static_cast<f32>(imm))));
                break;
            case Opcode::FPMul32:
                floats = exact(ctx.OpFMul(float_type, floats, ctx.Constant(float_type, static_cast<f32>(imm))));
                break;
            // Takes FPFma32, the one opcode of kSteps without its own case. Any opcode added there
            // without a case would also be emitted as an Fma.
            default: {
                const Id operands[]{floats, ctx.Constant(float_type, static_cast<f32>(imm)),
                                    ctx.Constant(float_type, 0.5f)};
                floats = exact(ctx.OpExtInst(float_type, SpvAsm::ExtSet::GlslStd450,
                                             GLSLstd450Fma, operands));
                break;
            }
            }
        }
        // Uses the ends of both chains, so that neither result counts as unused.
        benchmark::DoNotOptimize(ints.value + floats.value);
    }
    state.SetItemsProcessed(state.iterations() * kInstructions);
}
BENCHMARK(BM_AssembleArithmetic1000Direct);

} // namespace
