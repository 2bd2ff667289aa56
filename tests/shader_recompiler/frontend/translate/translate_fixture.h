#pragma once

#include <new>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "tests/shader_recompiler/frontend/gcn_programs.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/ir/pools.h"
#include "tests/shader_recompiler/support/ir_evaluator.h"

namespace Shader::Gcn::Test {

// A record from zero bytes, as the pipeline cache makes it: RuntimeInfo has
// no default constructor (its stage union holds a span).
template <typename T>
struct ZeroedRecord {
    T& Get() {
        return *std::launder(reinterpret_cast<T*>(bytes));
    }
    alignas(T) unsigned char bytes[sizeof(T)]{};
};

// Records of one stage, zeroed as the pipeline cache makes them, a block
// and an evaluator to run it.
class TranslateFixture : public ::testing::Test {
protected:
    IR::Block* NewBlock() {
        return pools.block_pool.Create(pools.inst_pool);
    }

    // A translator whose emitter appends to `block`: it translates one
    // instruction that emits nothing.
    Translator& TranslatorAt(IR::Block* block) {
        translator.emplace(info, runtime_info, profile);
        GcnInst marker{};
        marker.category = InstCategory::DebugProfile;
        marker.length = 4;
        translator->Translate(block, 0, IR::Condition::True, std::span{&marker, 1});
        return *translator;
    }

    void Run(IR::Block* block) {
        IR::Block* const blocks[]{block};
        eval.Run(blocks);
    }

    Info info;
    ZeroedRecord<RuntimeInfo> runtime_record;
    RuntimeInfo& runtime_info = runtime_record.Get();
    Profile profile{};
    Pools pools{1024, 16};
    std::optional<Translator> translator;
    IR::Test::Evaluator eval{64, 64};
};

} // namespace Shader::Gcn::Test
