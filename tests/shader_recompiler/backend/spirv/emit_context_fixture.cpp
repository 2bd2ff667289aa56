/*
 * Builds small SPIR-V modules for tests and keeps each one on disk for a later validation run.
 * `StageRecords` zeroes the runtime records and sets the few values its stage needs, then a test
 * adds its own flags. `Build` turns the records into an assembled module, passes the words to
 * `Keep`, and returns context, words and reader together. `Keep` holds run-wide state: a
 * first-call flag and a counter for each file name.
 */
#include "tests/shader_recompiler/backend/spirv/emit_context_fixture.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "shader_recompiler/backend/spirv/emit_spirv.h"

namespace Shader::Backend::SPIRV::Test {

// The folder is emptied on the first module of the run.
void Keep(const std::vector<u32>& words) {
    // Both statics last for the whole process, so modules from different tests share one folder
    // without replacing each other.
    static bool fresh = true;
    static std::map<std::string, int> counts;
    const std::filesystem::path folder = ModuleFolder;
    std::error_code error;
    // The flag flips before the folder is touched, so later calls add to the folder even if this
    // first step failed.
    if (std::exchange(fresh, false)) {
        std::filesystem::remove_all(folder, error);
        std::filesystem::create_directories(folder, error);
        // A failed ASSERT leaves only `Keep`; `Build` still returns its module.
        ASSERT_FALSE(error) << error.message();
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        test ? fmt::format("{}_{}", test->test_suite_name(), test->name()) : "module";
    std::replace_if(
        name.begin(), name.end(),
        [](char c) {
            // Parameterized test names contain '/', which would be a path separator here. The cast
            // matters because `isalnum` is undefined for negative `char` values.
            return !std::isalnum(static_cast<unsigned char>(c));
        },
        '_');
    // A test's second module gets the suffix `_1.spv`. The counter is looked up by the name before
    // the suffix is added.
    name += fmt::format("_{}.spv", counts[name]++);
    std::ofstream file(folder / name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(words.data()),
               static_cast<std::streamsize>(words.size() * sizeof(u32)));
    ASSERT_TRUE(file.good()) << name;
    // Binary, so that the host script reads plain "\n" line ends.
    std::ofstream manifest(folder / "manifest.txt", std::ios::binary | std::ios::app);
    manifest << name << "\n";
    ASSERT_TRUE(manifest.good());
}

StageRecords::StageRecords(SwStage logical, HwStage hardware) {
    // Must come before the stage values below, which it would otherwise wipe.
    std::memset(static_cast<void*>(&runtime_info), 0, sizeof(runtime_info));
    runtime_info.l_stage = logical;
    runtime_info.stage = hardware;
    info.l_stage = logical;
    info.stage = hardware;
    // Tests of fatal messages quote this hash, so changing it means changing their expected texts.
    info.pgm_hash = 0x1234abcd;
    // What the guest's registers never leave zero for a shader of the stage.
    switch (logical) {
    case SwStage::Compute: {
        HwComputeRuntimeInfo& cs = runtime_info.hw.cs_info;
        cs.num_thread_x = 64;
        cs.num_thread_y = 1;
        cs.num_thread_z = 1;
        break;
    }
    case SwStage::Geometry: {
        HwGeometryRuntimeInfo& gs = runtime_info.hw.gs_info;
        gs.in_primitive = 4; // triangle list
        gs.out_primitive[0] = 2; // triangle strip
        gs.output_vertices = 3;
        gs.num_invocations = 1;
        break;
    }
    case SwStage::TessellationEval:
        runtime_info.logical.tes.tess_type = 1; // triangles
        break;
    default:
        break;
    }
}

BuiltModule Build(StageRecords& records, const std::function<void(EmitContext&)>& prologue) {
    // Held on the heap, so the context keeps its address when the `BuiltModule` is moved.
    auto context = std::make_unique<EmitContext>(records.profile, records.runtime_info,
                                                 records.info, records.bindings);
    EmitContext& ctx = *context;
    const Id main = ctx.OpFunction(ctx.void_type, spv::FunctionControlMask::MaskNone,
                                   ctx.TypeFunction(ctx.void_type));
    ctx.current_label = ctx.AddLabel();
    // Runs after the label, so instructions it emits have an open block to go into.
    if (prologue) {
        prologue(ctx);
    }
    ctx.OpReturn();
    ctx.OpFunctionEnd();
    DefineEntryPoint(ctx, main);
    SetupCapabilities(ctx, records.extra);
    std::vector<u32> words = ctx.Assemble();
    Keep(words);
    SpirvTest::Reader reader{words};
    return BuiltModule{std::move(context), std::move(words), std::move(reader)};
}

} // namespace Shader::Backend::SPIRV::Test
