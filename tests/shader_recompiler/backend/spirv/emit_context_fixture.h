#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "tests/shader_recompiler/backend/spirv/spirv_reader.h"

namespace Shader::Backend::SPIRV::Test {

// The records one module is built from, zeroed as the pipeline cache zeroes
// them but for the stage's workgroup size, geometry output or tessellation
// domain. Whatever a test's shader uses beyond that, the test records here:
// the module's capabilities and execution modes come from these records.
struct StageRecords {
    explicit StageRecords(SwStage logical, HwStage hardware);

    Profile profile{};
    RuntimeInfo runtime_info{};
    Info info;
    Bindings bindings;
    // What the prologue's instructions need that `info` has no flag for.
    ExtraUsage extra;

    void Read(IR::Attribute attribute, u8 components = 0xF) {
        info.loads[static_cast<std::size_t>(attribute)] = components;
    }
    void Write(IR::Attribute attribute, u8 components = 0xF) {
        info.stores[static_cast<std::size_t>(attribute)] = components;
    }
};

// A context closed as the module driver closes it, with an empty entry
// function (after `prologue`, run in its first block), and the driver's own
// entry point, execution modes, capabilities and extensions for the records.
// Each built module is also written to the folder that the spirv-val test
// checks.
struct BuiltModule {
    std::unique_ptr<EmitContext> context;
    std::vector<u32> words;
    SpirvTest::Reader reader;
};

BuiltModule Build(StageRecords& records, const std::function<void(EmitContext&)>& prologue = {});

// Writes a module and its manifest line into ModuleFolder, for spirv-val.
void Keep(const std::vector<u32>& words);

// Folder (below the test's working folder) of the modules and their manifest.
inline constexpr const char* ModuleFolder = "emit_context_modules";

} // namespace Shader::Backend::SPIRV::Test
