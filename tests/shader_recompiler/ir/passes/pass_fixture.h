#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/post_order.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/records/info.h"
#include "tests/shader_recompiler/support/ir_evaluator.h"
#include "tests/shader_recompiler/support/ir_text.h"

namespace Shader::Optimization::Test {

using namespace Shader::IR;

// A program built with the emitter, block by block, in list order; the first
// block is the entry.
class PassFixture : public ::testing::Test {
protected:
    Block* NewBlock() {
        Block* const block = pools.block_pool.Create(pools.inst_pool);
        program.blocks.push_back(block);
        return block;
    }

    // entry -> (left | right) -> join; the entry's condition is the caller's.
    void DiamondBlocks() {
        entry = NewBlock();
        left = NewBlock();
        right = NewBlock();
        join = NewBlock();
        entry->AddBranch(left);
        entry->AddBranch(right);
        left->AddBranch(join);
        right->AddBranch(join);
    }

    // Post order from the first block, after the edges are made.
    void Seal() {
        program.post_order_blocks = PostOrder(program.blocks.front());
    }

    std::string Text() const {
        return IR::Test::StripAddresses(DumpProgramText(program));
    }

    // Golden text with whitespace ignored.
    static std::string Squeeze(std::string text) {
        text.erase(std::remove_if(text.begin(), text.end(),
                                  [](unsigned char c) { return std::isspace(c); }),
                   text.end());
        return text;
    }

    void ExpectText(const std::string& expected) const {
        EXPECT_EQ(Squeeze(Text()), Squeeze(expected)) << Text();
    }

    // How many instructions of the program have the opcode.
    size_t Count(Opcode op) const {
        size_t count = 0;
        for (const Block* const block : program.blocks) {
            for (const Inst& inst : *block) {
                count += inst.GetOpcode() == op ? 1 : 0;
            }
        }
        return count;
    }

    void Validate(bool is_ssa) const {
        ValidateProgram(program, "test", is_ssa);
    }

    // The exports of every lane of a 64-lane run with lane ids as LaneId.
    std::vector<std::map<std::pair<Attribute, u32>, u32>> Run() const {
        IR::Test::Evaluator eval{64, 64};
        std::vector<u32> ids(64);
        for (u32 lane = 0; lane < 64; ++lane) {
            ids[lane] = lane;
        }
        eval.SetInput(Attribute::LocalInvocationId, 0, ids);
        eval.Run(program.blocks);
        std::vector<std::map<std::pair<Attribute, u32>, u32>> outputs;
        for (u32 lane = 0; lane < 64; ++lane) {
            outputs.push_back(eval.Lane(lane).outputs);
        }
        return outputs;
    }

    Info info;
    Pools pools{1024, 16};
    Program program{info};
    Block* entry{};
    Block* left{};
    Block* right{};
    Block* join{};
};

} // namespace Shader::Optimization::Test
