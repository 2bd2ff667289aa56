#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/pools.h"

namespace IrTest {

/// Pools and blocks of one test; prints nothing by itself.
class IrFixture : public ::testing::Test {
protected:
    Shader::IR::Block* NewBlock() {
        return pools.block_pool.Create(pools.inst_pool);
    }

    Shader::Pools pools{64, 8};
};

/// The dump with the "[address] " prefix of every instruction line removed.
std::string StripAddresses(const std::string& text);

/// Dump of a block without addresses, for golden comparisons.
std::string Dump(const Shader::IR::Block& block);

/// The opcodes of a block, in order.
std::vector<Shader::IR::Opcode> Opcodes(const Shader::IR::Block& block);

} // namespace IrTest
