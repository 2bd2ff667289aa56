#pragma once

#include <array>
#include <iostream>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/srt_walker.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/records/info.h"

namespace Shader::Optimization::Test {

// One program of one block built with the emitter, with an Info whose user
// data the test fills; prints the IR when a case fails.
class ResourcePassFixture : public ::testing::Test {
protected:
    ResourcePassFixture() {
        InitSrtWalkerRegion();
        program.blocks = {block};
        program.post_order_blocks = {block};
        info.user_data = user_data;
    }

    void TearDown() override {
        if (HasFailure()) {
            std::cout << IR::DumpProgramText(program);
        }
    }

    // The 64-bit host address `table` in user-data registers reg and reg + 1.
    void SetPointer(u32 reg, const void* table) {
        const u64 address = reinterpret_cast<u64>(table);
        user_data[reg] = static_cast<u32>(address);
        user_data[reg + 1] = static_cast<u32>(address >> 32);
    }

    // U32x2 of the pointer in user-data registers reg and reg + 1.
    IR::Value Pointer(u32 reg) {
        return ir.CompositeConstruct(ir.GetUserData(IR::ScalarReg(reg)),
                                     ir.GetUserData(IR::ScalarReg(reg + 1)));
    }

    Shader::Pools pools{64, 8};
    IR::Block* block = pools.block_pool.Create(pools.inst_pool);
    std::array<u32, 16> user_data{};
    Info info{HwStage::Vertex, SwStage::Vertex, 0x1234, {}, 0};
    IR::Program program{info};
    IR::IREmitter ir{*block};
};

} // namespace Shader::Optimization::Test
