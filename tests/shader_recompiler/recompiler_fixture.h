#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/recompiler.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/shader_recompiler/support/ir_evaluator.h"

namespace Shader::Test {

namespace Programs = Gcn::Test::Programs;

// What one lane's exports held, by (attribute, component).
using LaneOutputs = std::map<std::pair<IR::Attribute, u32>, u32>;

// A compute stage of 64 lanes (local id x = lane) through TranslateProgram,
// with the IR checked after every step.
class RecompilerFixture : public ::testing::Test {
protected:
    RecompilerFixture() {
        runtime_info.l_stage = info.l_stage = SwStage::Compute;
        runtime_info.stage = info.stage = HwStage::Compute;
        hooks.validate = true;
    }

    IR::Program Translate(std::span<const u32> code) {
        return TranslateProgram(code, pools, info, runtime_info, profile, hooks);
    }

    // Runs the program's blocks on 64 lanes and returns each lane's exports.
    static std::vector<LaneOutputs> Evaluate(const IR::Program& program) {
        IR::Test::Evaluator eval{64, 64};
        std::vector<u32> ids(64);
        for (u32 lane = 0; lane < 64; ++lane) {
            ids[lane] = lane;
        }
        eval.SetInput(IR::Attribute::LocalInvocationId, 0, ids);
        eval.SetInput(IR::Attribute::LocalInvocationId, 1, 0u);
        eval.SetInput(IR::Attribute::LocalInvocationId, 2, 0u);
        eval.Run(program.blocks);
        std::vector<LaneOutputs> outputs;
        for (u32 lane = 0; lane < 64; ++lane) {
            outputs.push_back(eval.Lane(lane).outputs);
        }
        return outputs;
    }

    // Exports v1..v<count> as Param0 components (of attributes Param0 and up)
    // at the end of every exit block, so that the results survive dead code
    // elimination.
    static void ExportVgprs(IR::Program& program, u32 count) {
        for (IR::Block* const block : program.blocks) {
            if (!block->ImmSuccessors().empty()) {
                continue;
            }
            IR::IREmitter ir{*block};
            for (u32 reg = 1; reg <= count; ++reg) {
                const auto attribute = static_cast<IR::Attribute>(
                    static_cast<u32>(IR::Attribute::Param0) + (reg - 1) / 4);
                ir.SetAttribute(attribute, ir.BitCast<IR::F32, IR::U32>(
                                               ir.GetVectorReg(IR::VectorReg{reg})),
                                (reg - 1) % 4);
            }
        }
    }

    Info info;
    Gcn::Test::ZeroedRecord<RuntimeInfo> runtime_record;
    RuntimeInfo& runtime_info = runtime_record.Get();
    Profile profile{};
    Pools pools{1024, 16};
    PassHooks hooks;
};

} // namespace Shader::Test
