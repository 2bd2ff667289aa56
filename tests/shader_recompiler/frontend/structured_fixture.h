#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/emit_control_flow_graph.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/ir/program.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/shader_recompiler/support/ir_text.h"

namespace Shader::Gcn::Test {

// A compute stage through the first IR build.
class FirstBuildFixture : public ::testing::Test {
protected:
    FirstBuildFixture() {
        runtime_info.l_stage = info.l_stage = SwStage::Compute;
        runtime_info.stage = info.stage = HwStage::Compute;
    }

    void Build(std::span<const u32> code) {
        const std::vector<GcnInst> insts = DecodeAll(code);
        program.ins_list.assign(insts.begin(), insts.end());
        cfg.emplace(cfg_pool, program.ins_list);
        EmitControlFlowGraph(program, pools, *cfg, runtime_info, profile);
    }

    Info info;
    ZeroedRecord<RuntimeInfo> runtime_record;
    RuntimeInfo& runtime_info = runtime_record.Get();
    Profile profile{};
    Pools pools{1024, 16};
    Common::ObjectPool<Block> cfg_pool{64};
    std::optional<CFG> cfg;
    IR::Program program{info};
};

// The first build, then structured as the driver's second build does it.
class StructuredBuild : public FirstBuildFixture {
protected:
    // The driver's steps before the second build: a first build holds no
    // phis, so only the edges and definition slots go.
    void Structure() {
        for (IR::Block* block : program.blocks) {
            block->Predecessors().clear();
            block->Successors().clear();
            block->SetDefinition(0);
        }
        program.syntax_list = BuildASL(pools, *cfg, info);
        program.blocks = GenerateBlocks(program.syntax_list);
    }

    // The blocks in list order with their successors, then the syntax list.
    std::string Text() const {
        std::map<const IR::Block*, size_t> block_to_index;
        for (size_t i = 0; i < program.blocks.size(); ++i) {
            block_to_index.emplace(program.blocks[i], i);
        }
        std::map<const IR::Inst*, size_t> inst_to_index;
        size_t inst_index = 0;
        std::string text;
        for (const IR::Block* block : program.blocks) {
            text += IR::DumpBlock(*block, block_to_index, inst_to_index, inst_index);
            text += "successors [";
            for (const IR::Block* successor : block->ImmSuccessors()) {
                text += fmt::format(" ${}", block_to_index.at(successor));
            }
            text += " ]\n";
        }
        for (const IR::AbstractSyntaxNode& node : program.syntax_list) {
            text += IR::DumpASLNode(node, block_to_index, inst_to_index) + '\n';
        }
        return IR::Test::StripAddresses(text);
    }
};

} // namespace Shader::Gcn::Test
