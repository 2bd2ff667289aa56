/*
 * Tests the game folder check and the two worker functions that run the check and the preparation.
 * The folder tests write a small made-up game to a scratch folder, check it against a table whose
 * digests come from the same bytes, and compare the status, the summary and the text lines. The
 * worker tests replace the window message post with a recorder and then take over the heap object
 * passed in lparam. They call the workers directly, so each result is there when the call returns.
 */
#include <cstdint>
#include <memory>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_core.h"
#include "launcher/prep/game_check.h"
#include "launcher/prep/sha256.h"
#include "tests/launcher/prep/validate/test_files.h"

namespace tundra::launcher {
namespace {

namespace fs = std::filesystem;
using setup::test::Bytes;
using setup::test::ScratchDir;
using Texts = std::vector<std::string>;

// The bytes must be the same at each call, because the tests hash a fresh copy to get the digest
// of the file written earlier. resize fills only the part after the header with 0x5A.
Bytes eboot_elf() {
    Bytes b = setup::test::elf_header();
    b.resize(50000, 0x5A);
    return b;
}

// An empty at puts the game at the top of the scratch folder; a name puts all of it one level
// deeper. The module contents must agree with the texts hashed in crafted_rows, or the matching
// tests no longer match.
void write_game(const ScratchDir& dir, const fs::path& at = {}, const std::string& app_ver = "01.02") {
    dir.write(at / "eboot.bin", eboot_elf());
    dir.write(at / "sce_sys/param.sfo", setup::test::game_psf("CUSA04826", app_ver, "gd"));
    dir.write(at / "sce_sys/icon0.png", "png");
    dir.write(at / "sce_module/libc.prx", "libc module");
    dir.write(at / "sce_module/libSceFios2.prx", "fios");
}

// A string literal becomes a std::string first, so its terminating zero is not part of the hash.
std::string digest(const std::string& text) { return sha256_hex(text.data(), text.size()); }
std::string digest(const Bytes& b) { return sha256_hex(b.data(), b.size()); }

// The row the crafted folder matches.
std::vector<SupportedBuild> crafted_rows() {
    // The order is title ID, version, label, then the digests of eboot.bin, libc.prx and
    // libSceFios2.prx.
    return {{"CUSA04826", "01.02", "Test build", digest(eboot_elf()), digest("libc module"), digest("fios")}};
}

TEST(GameCheck, NoFolderChosen) {
    // An empty path means that nothing has been chosen yet, and it has a status of its own, apart
    // from a folder that does not exist.
    const GameCheck c = check_game_folder({});
    EXPECT_EQ(c.status, CheckStatus::none);
    EXPECT_EQ(c.summary, "Choose your game folder to get started.");
    EXPECT_EQ(c.lines, Texts{});
}

TEST(GameCheck, DeletedFolder) {
    ScratchDir dir;
    const fs::path gone = dir / "gone";
    const GameCheck c = check_game_folder(gone);
    EXPECT_EQ(c.status, CheckStatus::folder_missing);
    EXPECT_EQ(c.summary, "The game folder was not found. Choose it again on the Game folder page.");
    EXPECT_EQ(c.lines, Texts{"Problem: the folder does not exist or cannot be opened: " + u8(gone)});
}

TEST(GameCheck, FilesOneLevelTooDeep) {
    ScratchDir dir;
    // The empty sibling gives the hint two subfolders to choose from; it must name the one that
    // holds the game files.
    dir.mkdir("empty");
    write_game(dir, "CUSA04826-app");
    const GameCheck c = check_game_folder(dir.path());
    EXPECT_EQ(c.status, CheckStatus::problem);
    EXPECT_EQ(c.summary, "This folder is not a usable game dump. See the Game folder page for details.");
    ASSERT_GE(c.lines.size(), 3u);
    for (std::size_t i = 0; i + 2 < c.lines.size(); ++i) EXPECT_EQ(c.lines[i].rfind("Problem: ", 0), 0u) << c.lines[i];
    EXPECT_EQ(c.lines[c.lines.size() - 2],
              "Problem: sce_sys/param.sfo is missing - choose the folder that contains eboot.bin and sce_sys.");
    EXPECT_EQ(c.lines.back(), "Hint: the game files seem to be in the subfolder \"CUSA04826-app\". Choose that folder "
                              "instead: " + u8(dir / "CUSA04826-app"));
}

TEST(GameCheck, MissingModule) {
    ScratchDir dir;
    write_game(dir);
    fs::remove(dir / "sce_module/libSceFios2.prx");
    dir.write("sce_module/other.prx", "x"); // keeps the module folder a valid one
    // The table would match the files that are left. The missing module must still end in a
    // problem, with no inputs and no build, not in an unsupported build.
    const GameCheck c = check_game_folder(dir.path(), {}, crafted_rows());
    EXPECT_EQ(c.status, CheckStatus::problem);
    EXPECT_EQ(c.summary, "Required game files are missing. See the Game folder page.");
    EXPECT_EQ(c.lines, (Texts{"OK: game title: Orvand Clash Arena+", "OK: title ID CUSA04826, version 01.02",
                              "OK: eboot.bin is a readable ELF executable",
                              "Problem: sce_module/libSceFios2.prx is missing (it is part of the game dump and is "
                              "required)."}));
    EXPECT_TRUE(c.inputs.empty());
    EXPECT_EQ(c.build, nullptr);
}

TEST(GameCheck, MatchingBuildIsReady) {
    ScratchDir dir;
    write_game(dir);
    // The table is kept in a variable because the result's build pointer refers to a row inside
    // it, not to a copy. The table must therefore live as long as the pointer is used.
    const std::vector<SupportedBuild> rows = crafted_rows();
    const GameCheck c = check_game_folder(dir.path(), {}, rows);
    EXPECT_EQ(c.status, CheckStatus::ready);
    EXPECT_EQ(c.summary, "Ready.");
    EXPECT_EQ(c.build, &rows[0]);
    EXPECT_EQ(c.icon, dir / "sce_sys" / "icon0.png");
    EXPECT_EQ(c.title_id, "CUSA04826");
    EXPECT_EQ(c.app_ver, "01.02");
    EXPECT_EQ(c.content_id, "UP0000-CUSA04826_00-ORVANDCLASHARENA");
    ASSERT_EQ(c.inputs.size(), 4u);
    // Index 0 holds eboot.bin, and its digest is the one compared with the table row.
    EXPECT_EQ(c.inputs[0].digest, digest(eboot_elf()));
    EXPECT_EQ(c.lines, (Texts{"OK: game title: Orvand Clash Arena+", "OK: title ID CUSA04826, version 01.02",
                              "OK: eboot.bin is a readable ELF executable",
                              "OK: matches the supported build: Test build",
                              "OK: bundled modules libc.prx and libSceFios2.prx match that build",
                              "Note: the game folder is only read; nothing is written to it."}));
}

// Three ways to miss the table: another version, another module digest, and a row without digests.
// They share the status, the null build and the five lines; only the start of one line tells them
// apart.
TEST(GameCheck, UnsupportedBuilds) {
    struct Case {
        const char* what;
        std::string app_ver;
        std::vector<SupportedBuild> rows;
        // This is the start of c.lines[3], not of c.lines[0]. For a matching game the three lines
        // before it give the title, the title ID with the version, and the ELF check.
        std::string first_line_start;
    };
    std::vector<SupportedBuild> other_module = crafted_rows();
    // Only this digest differs from a matching row, so nothing else can be the reason for the
    // refusal.
    other_module[0].libc_sha256 = digest("another libc");
    const std::vector<Case> cases{
        {"another version", "01.03", crafted_rows(), "Problem: this exact build has not been tested"},
        {"another module", "01.02", other_module, "Problem: this exact build has not been tested"},
        {"no digests in this build", "01.02", {{"CUSA04826", "01.02", "Test build", "", "", ""}},
         "Note: this launcher was built without the SHA-256 digests of Test build"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScratchDir dir;
        write_game(dir, {}, k.app_ver);
        const GameCheck c = check_game_folder(dir.path(), {}, k.rows);
        EXPECT_EQ(c.status, CheckStatus::unsupported_build);
        EXPECT_EQ(c.build, nullptr);
        ASSERT_EQ(c.lines.size(), 5u);
        EXPECT_EQ(c.lines[3].rfind(k.first_line_start, 0), 0u) << c.lines[3];
        EXPECT_NE(c.lines[3].find("Your folder: CUSA04826 version " + k.app_ver + "."), std::string::npos);
        EXPECT_EQ(c.lines[4], "Note: eboot.bin SHA-256 " + digest(eboot_elf()));
    }
}

TEST(GameCheck, ThisBuildsTableHasOneRow) {
    const std::vector<SupportedBuild>& rows = supported_builds();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title_id, "CUSA04826");
    EXPECT_EQ(rows[0].app_ver, "01.02");
    EXPECT_EQ(rows[0].label, "Orvand Clash Arena+ (US, version 01.02)");
    // Each call must return the same object, since a check that uses this table hands out a
    // pointer to one of its rows.
    EXPECT_EQ(&rows, &supported_builds());
}

// What the workers posted.
struct Posted {
    unsigned message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
};

// Takes the place of the real message post: it records what is sent and answers with accept, where
// false plays a post that failed. The function from fn() holds a pointer to this object, so the
// Sink must outlive it. There is no lock, so posts must not come from several threads at once.
struct Sink {
    std::vector<Posted> posts;
    bool accept = true;
    PostMessageFn fn() {
        return [this](unsigned m, std::uintptr_t w, std::intptr_t l) {
            posts.push_back({m, w, l});
            return accept;
        };
    }
};

// Expects exactly one posted check result and takes ownership of its record, or returns null if
// nothing was posted. The list is cleared so that the next run on the same sink starts at zero.
// Use it only after an accepted post, because a refused one leaves lparam pointing to freed
// memory.
std::unique_ptr<CheckResult> take_check(Sink& sink) {
    EXPECT_EQ(sink.posts.size(), 1u);
    if (sink.posts.empty()) return nullptr;
    EXPECT_EQ(sink.posts[0].message, WM_CHECK_DONE);
    std::unique_ptr<CheckResult> r(reinterpret_cast<CheckResult*>(sink.posts[0].lparam));
    sink.posts.clear();
    return r;
}

TEST(CheckWorker, StopDuringValidation) {
    ScratchDir dir;
    write_game(dir);
    std::stop_source stop;
    // Stopping before the worker starts makes the outcome independent of timing.
    stop.request_stop();
    Sink sink;
    run_check(dir.path(), dir / "data", stop.get_token(), sink.fn(), crafted_rows());
    const std::unique_ptr<CheckResult> r = take_check(sink);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->check.status, CheckStatus::problem);
    EXPECT_EQ(r->check.summary, "The game folder could not be checked.");
    EXPECT_EQ(r->check.lines, Texts{"Problem: Validation cancelled"});
    // A cancelled check still posts a record, but its folder stays empty.
    EXPECT_TRUE(r->check.folder.empty());
    EXPECT_FALSE(r->prepared_valid);
}

TEST(CheckWorker, FailedPostIsNotHandedOver) {
    ScratchDir dir;
    Sink sink;
    sink.accept = false;
    run_check(dir / "gone", dir / "data", {}, sink.fn());
    ASSERT_EQ(sink.posts.size(), 1u); // the worker freed the record itself
    // Only the message number is read here; the record behind lparam no longer exists.
    EXPECT_EQ(sink.posts[0].message, WM_CHECK_DONE);
}

// The preparation's fixture game with a real PARAM.SFO: it validates, and
// its files can be prepared.
void copy_fixture_game(const ScratchDir& dir) {
    fs::copy(fs::path(PREP_FIXTURES) / "game", dir / "game", fs::copy_options::recursive);
    // This has to follow the copy: fs::copy without an overwrite option reports an error for a
    // file that already exists.
    dir.write("game/sce_sys/param.sfo", setup::test::game_psf("CUSA04826", "01.02", "gd"));
}

// Takes the digests from the copied files themselves, so the row matches whatever the fixture
// contains. Call it only after copy_fixture_game.
std::vector<SupportedBuild> fixture_rows(const fs::path& game) {
    const auto file_digest = [&](const char* rel) {
        const std::string bytes = read_text(game / rel, 1u << 30, false);
        return digest(bytes);
    };
    return {{"CUSA04826", "01.02", "Fixture build", file_digest("eboot.bin"), file_digest("sce_module/libc.prx"),
             file_digest("sce_module/libSceFios2.prx")}};
}

TEST(Workers, CheckPrepareAndCheckAgain) {
    ScratchDir dir;
    copy_fixture_game(dir);
    const fs::path game = dir / "game";
    const fs::path data = dir / "data";
    const std::vector<SupportedBuild> rows = fixture_rows(game);
    Sink sink;

    // A default stop token can never be stopped, so this run goes to its end.
    run_check(game, data, {}, sink.fn(), rows);
    std::unique_ptr<CheckResult> first = take_check(sink);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->check.status, CheckStatus::ready) << first->check.summary;
    EXPECT_FALSE(first->prepared_valid);
    EXPECT_EQ(first->prepared_text, "not prepared yet; it is created when you press Play.");

    std::vector<double> fractions;
    const prep::Progress progress = [&](double f, const std::string&) { fractions.push_back(f); };
    // The output folder comes from prepared_dir with the same data folder and check, which is how
    // the second check below finds the prepared files.
    run_prepare(first->check, prepared_dir(data, first->check), {}, progress, sink.fn());
    ASSERT_EQ(sink.posts.size(), 1u);
    EXPECT_EQ(sink.posts[0].message, WM_PREPARE_DONE);
    // A zero lparam means success; otherwise it carries a heap string with the reason, which the
    // receiver must delete. The dereference in the message below is evaluated only when the
    // pointer is not null.
    std::unique_ptr<std::string> error(reinterpret_cast<std::string*>(sink.posts[0].lparam));
    EXPECT_EQ(error, nullptr) << *error;
    sink.posts.clear();
    EXPECT_FALSE(fractions.empty());

    run_check(game, data, {}, sink.fn(), rows);
    const std::unique_ptr<CheckResult> second = take_check(sink);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->prepared_valid);
    EXPECT_EQ(second->prepared_text, "ready (made from exactly these game files).");
}

TEST(Workers, StoppedPreparationSaysCancelled) {
    ScratchDir dir;
    copy_fixture_game(dir);
    const std::vector<SupportedBuild> rows = fixture_rows(dir / "game");
    const GameCheck check = check_game_folder(dir / "game", {}, rows);
    ASSERT_EQ(check.status, CheckStatus::ready);
    std::stop_source stop;
    stop.request_stop();
    Sink sink;
    run_prepare(check, prepared_dir(dir / "data", check), stop.get_token(), [](double, const std::string&) {},
                sink.fn());
    ASSERT_EQ(sink.posts.size(), 1u);
    std::unique_ptr<std::string> error(reinterpret_cast<std::string*>(sink.posts[0].lparam));
    ASSERT_NE(error, nullptr);
    // A stopped preparation counts as an error with this fixed text, not as a success without a
    // message.
    EXPECT_EQ(*error, "cancelled");
}

} // namespace
} // namespace tundra::launcher
