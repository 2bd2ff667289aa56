/*
 * Checks that the launcher's built-in table accepts the fixture game when no table is passed in.
 * This needs a build whose single row carries the digests of the fixture files; in a build without
 * them the first checks fail. The result must point into that built-in table.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "launcher/prep/game_check.h"
#include "tests/launcher/prep/validate/test_files.h"

namespace tundra::launcher {
namespace {

namespace fs = std::filesystem;

TEST(FixtureBuild, ItsOwnTableCallsTheFixtureGameReady) {
    ASSERT_EQ(supported_builds().size(), 1u);
    EXPECT_TRUE(supported_builds()[0].has_digests());

    setup::test::ScratchDir dir;
    fs::copy(fs::path(PREP_FIXTURES) / "game", dir / "game", fs::copy_options::recursive);
    dir.write("game/sce_sys/param.sfo", setup::test::game_psf("CUSA04826", "01.02", "gd"));
    const GameCheck c = check_game_folder(dir / "game");
    EXPECT_EQ(c.status, CheckStatus::ready) << c.summary;
    EXPECT_EQ(c.summary, "Ready.");
    EXPECT_EQ(c.build, &supported_builds()[0]);
    ASSERT_FALSE(c.lines.empty());
    EXPECT_EQ(c.lines.back(), "Note: the game folder is only read; nothing is written to it.");
}

} // namespace
} // namespace tundra::launcher
