#pragma once

#include <initializer_list>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/pools.h"

namespace Shader::Backend::SPIRV::Test {

// Builds IR instructions in a pool and emits each as it is made, so that a
// test writes an IR block as a sequence of calls.
class BlockEmitter {
public:
    explicit BlockEmitter(EmitContext& ctx_) : ctx{ctx_} {}

    IR::Value operator()(IR::Opcode op, std::initializer_list<IR::Value> args, u64 flags = 0) {
        IR::Inst* const inst = pools.inst_pool.Create(op, 0u);
        inst->SetFlags(flags);
        std::size_t i = 0;
        for (const IR::Value& arg : args) {
            inst->SetArg(i++, arg);
        }
        EmitInst(ctx, inst);
        return IR::Value{inst};
    }

    // A value of SPIR-V type `type` that no instruction of the block defines
    // (an OpUndef), for operands whose words a test looks for.
    IR::Value StandIn(Id type) {
        return Defined(ctx.OpUndef(type));
    }

    // The value of an id the test emitted itself, as an IR argument.
    IR::Value Defined(Id id) {
        IR::Inst* const inst = pools.inst_pool.Create(IR::Opcode::Void, 0u);
        inst->SetDefinition(id.value);
        return IR::Value{inst};
    }

    EmitContext& Context() {
        return ctx;
    }

private:
    EmitContext& ctx;
    Pools pools{64, 4};
};

inline IR::Value U32(u32 value) {
    return IR::Value{value};
}

} // namespace Shader::Backend::SPIRV::Test
