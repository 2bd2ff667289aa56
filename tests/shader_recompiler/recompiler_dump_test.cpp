#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "common/path_util.h"
#include "tests/shader_recompiler/recompiler_fixture.h"
#include "tests/shader_recompiler/support/ir_text.h"

namespace Shader::Test {
namespace {

using IR::Test::ReadText;

std::string g_data_dir;

using Dumps = RecompilerFixture;

TEST_F(Dumps, OneTranslationWritesFourDumpsInOrder) {
    // Read once per process: set before the first dump.
    ASSERT_EQ(_putenv_s("ORVAND_DUMP_SHADERS", "1"), 0);
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / fmt::format("recompiler_dump_test_{}", std::rand());
    std::filesystem::remove_all(root);
    g_data_dir = Common::FS::PathToUTF8String(root);
    Common::Host::data_dir_callback = [] { return g_data_dir.c_str(); };
    info.pgm_hash = 0x1234abcd;

    (void)Translate(Programs::RcLoop);

    const std::filesystem::path dumps = root / "shader" / "dumps";
    const auto program_text = [&](std::string_view suffix) {
        return ReadText(dumps / fmt::format("cs_0x000000001234abcd.{}irprogram.txt", suffix));
    };
    const auto asl_text = [&](std::string_view suffix) {
        return ReadText(dumps / fmt::format("cs_0x000000001234abcd.{}asl.txt", suffix));
    };
    // Before the lowering the loop has its phi; the first three come before
    // the syntax list exists; only the last follows dead code elimination,
    // which takes the register writes that nothing reads.
    for (const std::string_view suffix : {"pre-res-discover.", "pre-res-patch.", "pre-lower-phi."}) {
        SCOPED_TRACE(suffix);
        EXPECT_NE(program_text(suffix).find("Phi"), std::string::npos);
        EXPECT_NE(program_text(suffix).find("SetVectorRegister"), std::string::npos);
        EXPECT_EQ(asl_text(suffix), "");
    }
    EXPECT_EQ(program_text("pre-res-discover."), program_text("pre-res-patch."));
    const std::string final_text = program_text("");
    EXPECT_NE(final_text.find("Phi"), std::string::npos);
    EXPECT_EQ(final_text.find("Void"), std::string::npos);
    EXPECT_EQ(final_text.find("SetVectorRegister"), std::string::npos);
    EXPECT_NE(asl_text("").find("Loop"), std::string::npos);

    Common::Host::data_dir_callback = nullptr;
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace Shader::Test
