#include "tests/shader_recompiler/spirv_asm/spirv_asm_modules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

// Writes one module per instruction family into "spirv_asm_modules" below the
// working folder, plus a manifest; the ctest spirv_asm_validate then runs
// spirv-val on each of them on the host.
TEST(SpvAsmModules, WriteFamilyModulesForValidation) {
    const std::filesystem::path folder = "spirv_asm_modules";
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    ASSERT_TRUE(std::filesystem::create_directories(folder, error)) << error.message();
    // Binary, so that the host script reads plain "\n" line ends.
    std::ofstream manifest(folder / "manifest.txt", std::ios::binary);
    for (const SpvAsmTest::NamedModule& module : SpvAsmTest::BuildFamilyModules()) {
        ASSERT_GT(module.words.size(), 5u) << module.name;
        std::ofstream file(folder / (module.name + ".spv"), std::ios::binary);
        file.write(reinterpret_cast<const char*>(module.words.data()),
                   static_cast<std::streamsize>(module.words.size() * sizeof(std::uint32_t)));
        ASSERT_TRUE(file.good()) << module.name;
        manifest << module.name << ".spv\n";
    }
    ASSERT_TRUE(manifest.good());
}

TEST(SpvAsmModules, BuildingTwiceGivesTheSameWords) {
    const auto first = SpvAsmTest::BuildFamilyModules();
    const auto second = SpvAsmTest::BuildFamilyModules();
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].words, second[i].words) << first[i].name;
    }
}

} // namespace
