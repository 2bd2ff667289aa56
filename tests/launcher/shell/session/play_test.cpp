/*
 * Runs the launcher's own window through whole game sessions, from the game check and preparation
 * over Play and Stop to the record, the log and the message about the end. A World made once for
 * the suite holds the fixture game and an install folder with the fake runtime; the Play fixture
 * adds settings, hooks and a fake user interface for each test. Buttons and timers are driven by
 * sending their messages, and waits go through pump_until(), because the launcher's state changes
 * while this thread pumps messages. Settings and hooks have to be complete before open(), and
 * fake() has to come before Play, since the runtime reads its orders from the environment it is
 * started with.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include "launcher/prep/sha256.h"
#include "launcher/shell/main.h"
#include "launcher/shell/paths.h"
#include "tests/launcher/prep/validate/test_files.h"
#include "tests/launcher/support/window_helpers.h"

namespace tundra::launcher {
namespace {

namespace fs = std::filesystem;
using setup::test::ScratchDir;

using launcher_test::FakeUi;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whole files: the built runtime with its debug information passes 100 MiB.
std::string file_digest(const fs::path& p) {
    const std::string bytes = read_text(p, 1u << 30, false);
    return sha256_hex(bytes.data(), bytes.size());
}

// The fake runtime writes raw UTF-16 without a byte order mark, and wchar_t has two bytes on
// Windows, so the bytes can be taken over directly. The length comes from the file size, which
// keeps the null characters inside an environment block.
std::wstring read_utf16(const fs::path& p) {
    const std::string bytes = read_text(p, 1u << 20, false);
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

// The preparation fixture's game (a check with its digests calls it ready), a
// data folder whose prepared data the first Play makes, and an install
// folder whose runtime is the fake. Shared by the tests of this suite, so the
// game is prepared once.
struct World {
    ScratchDir dir;
    std::vector<SupportedBuild> rows;
    // param.sfo is written after the copy, so its title id and version agree with the row below.
    // The row's digests are taken from the copied files themselves, so the check finds the game
    // ready whatever bytes the fixture holds.
    World() {
        fs::copy(fs::path(PREP_FIXTURES) / "game", dir / "game", fs::copy_options::recursive);
        dir.write("game/sce_sys/param.sfo", setup::test::game_psf("CUSA04826", "01.02", "gd"));
        rows = {{"CUSA04826", "01.02", "Fixture build", file_digest(dir / "game/eboot.bin"),
                 file_digest(dir / "game/sce_module/libc.prx"), file_digest(dir / "game/sce_module/libSceFios2.prx")}};
        fs::create_directories(dir / "install" / "runtime");
        fs::copy_file(FAKE_RUNTIME_EXE, dir / "install" / "runtime" / "orvand-runtime.exe");
    }
};

// Set only while the suite runs. A pointer, so that the folder is made and removed at the suite's
// start and end and not with the program's static objects.
World* world = nullptr;

// Wine frees a folder that was an ended process's working directory a moment
// after the process has been reported ended; removal waits for that.
void remove_when_free(const fs::path& p) {
    // At most 100 tries with 100 ms between them, about 10 seconds. A folder that does not exist
    // is no error for remove_all, so the first try returns for it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::error_code ec;
        fs::remove_all(p, ec);
        if (!ec) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "cannot remove " << p;
}

// One launcher run per test, or several when a test calls close() and open() again. ASSERT and
// FAIL in the helpers return only from the helper itself, not from the test that called it.
class Play : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world = new World; }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }

    // Removes the sessions and logs of the test before but leaves the rest of the data folder, so
    // the prepared game is used again. Tests rely on this when they count session folders or
    // expect that none was made.
    void SetUp() override {
        data_ = world->dir / "data";
        remove_when_free(data_ / kSessionsFolder);
        remove_when_free(data_ / kLogsFolder);
        settings_.game_folder = u8(world->dir / "game");
        hooks_.ui = &ui_;
        // Reads data_ through this object, so the launcher has to be closed before the object
        // goes; TearDown() does that.
        hooks_.data_dir = [this] { return data_; };
        hooks_.builds = &world->rows;
        // Nothing creates this folder, so no game can be found there in place of the fixture's.
        hooks_.default_game_folder = world->dir / "no-default-game";
        hooks_.runtime_exe = world->dir / "install" / "runtime" / "orvand-runtime.exe";
    }

    // The window goes first, while the log folder is still set, so that the end of a running
    // session can be logged. The environment belongs to the whole test program, so a variable left
    // set would reach the runtimes of later tests.
    void TearDown() override {
        close();
        set_log_folder({});
        for (const wchar_t* name : {L"FAKE_RUNTIME", L"FAKE_RUNTIME_LOG"}) SetEnvironmentVariableW(name, nullptr);
    }

    // Writes the settings, starts the window and waits for the game check and
    // the runtime information.
    void open() {
        // The settings reach the launcher through the file, so it has to be written before
        // start_launcher(); a change to settings_ after open() has no effect on this run.
        fs::create_directories(data_);
        save_settings(data_ / kSettingsFileName, settings_);
        ASSERT_EQ(start_launcher(GetModuleHandleW(nullptr), hooks_), 0);
        window_ = create_launcher_window(SW_HIDE);
        ASSERT_NE(window_, nullptr);
        const LauncherState& g = launcher_state();
        // The game check and the runtime query end separately, so both are waited for.
        // "(checking)" is the version text shown until the query has its answer.
        pump_until([&g] { return !g.checking && g.runtime_version != "(checking)"; });
        ASSERT_EQ(g.check.status, CheckStatus::ready) << g.check.summary;
    }

    // Pumps messages until done() holds or the time is up. The default for where is evaluated at
    // the call, so a timeout names the waiting line of the test and not this function. quit_ is
    // handed over for the pump to set, which close() waits for.
    void pump_until(const std::function<bool()>& done, int seconds = 60,
                    const std::source_location& where = std::source_location::current()) {
        if (!launcher_test::pump_messages_until(done, std::chrono::seconds(seconds), quit_)) {
            FAIL() << "timed out waiting at line " << where.line();
        }
    }

    void close() {
        // Makes a second call harmless: a test may close the launcher itself and TearDown() calls
        // this again.
        if (window_ == nullptr) return;
        LauncherState& g = launcher_state();
        // A game still running is ended first, and its end is handled while the window still
        // exists to receive it.
        if (g.game_running && g.game_process != nullptr) {
            TerminateProcess(g.game_process, 1);
            pump_until([&g] { return !g.game_running; });
        }
        if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
        window_ = nullptr;
        // The quit belonging to this window has to be taken out of the queue and quit_ cleared;
        // otherwise the next open() in the same test would meet a quit that is not its own.
        pump_until([this] { return quit_; });
        quit_ = false;
    }

    // Without log lines the variable is removed, so the lines of an earlier case do not show up in
    // the next session's log.
    void fake(const std::wstring& words, const std::wstring& log_lines = L"") {
        SetEnvironmentVariableW(L"FAKE_RUNTIME", words.c_str());
        SetEnvironmentVariableW(L"FAKE_RUNTIME_LOG", log_lines.empty() ? nullptr : log_lines.c_str());
    }

    // Game windows of other test programs refuse Play as any stray game
    // window does: wait until there is none, let the poll see that, press Play.
    void wait_for_no_game_window() {
        // With 0 a game window of any process counts; tests that want their own game's window pass
        // its process id. Other test programs may hold one for a while, hence the 3 minutes.
        pump_until([] { return find_game_window(0) == nullptr; }, 180);
        // The poll's timer message is sent by hand, so stray_game_window is up to date on return
        // and not only at the next tick.
        SendMessageW(window_, WM_TIMER, kStrayGameTimer, 0);
    }

    void press_play() {
        const LauncherState& g = launcher_state();
        // Another program can open a game window between the wait and the press, and Play is then
        // refused. Only that case is tried again, up to 20 times.
        for (int attempt = 0; attempt < 20; ++attempt) {
            wait_for_no_game_window();
            SendMessageW(window_, WM_COMMAND, 200, 0);
            // A first Play prepares the game and starts it when that is done.
            pump_until([&g] { return !g.preparing; });
            // Also returns when the start failed or the game has already ended, so callers have to
            // check for themselves what happened.
            if (g.game_running || !g.stray_game_window) return;
        }
        FAIL() << "game windows of other programs kept Play refused";
    }

    // Play, then the session's end. A runtime that ends at once may be gone
    // before Play's pump returns, so the start is read from the log.
    void play_to_the_end() {
        const LauncherState& g = launcher_state();
        press_play();
        ASSERT_NE(log().find(" session start "), std::string::npos) << log();
        pump_until([&g] { return !g.game_running; });
    }

    // For runtimes that stay, with a window or the word "wait"; one that ends at once could be
    // gone before the check.
    void play_until_running() {
        const LauncherState& g = launcher_state();
        press_play();
        ASSERT_TRUE(g.game_running) << log();
    }

    // Reads the file anew at each call, so a test sees what has been logged up to that moment.
    std::string log() const { return read_text(data_ / "logs" / "launcher.log", 1 << 20, false); }
    // The record of the latest session. The tests read it after the session's end, when it holds
    // the result.
    std::string record() const {
        return read_text(launcher_state().session_dir / "session.json", 1 << 20, false);
    }

    fs::path data_;
    Settings settings_;
    // Stands in for message boxes and for opening folders: it lists them in boxes and opened, and
    // answers questions with answer.
    FakeUi ui_;
    LauncherHooks hooks_;
    // Null while no launcher is open.
    HWND window_ = nullptr;
    bool quit_ = false;
};

TEST_F(Play, PreparesThenStartsWithTheCommandLineAndEnvironment) {
    settings_.sound = false;
    settings_.frame_rate = 60;
    settings_.match_refresh = true;
    settings_.online = true;
    settings_.upnp = false;
    // Text that names no peer: nothing of it appears among the arguments expected below.
    settings_.lobby_peers = "no peer here";
    settings_.confirm_button = "circle";
    settings_.player_name = "Ren";
    open();
    // Windows ignores letter case in variable names, so the launcher has to recognise its own
    // names in any case; these two must not reach the game. OGPU_X and ORVAND only resemble such
    // names and have to pass.
    SetEnvironmentVariableW(L"Orvand_Gpu_Log", L"1");
    SetEnvironmentVariableW(L"ogpu_trace_draws", L"1");
    SetEnvironmentVariableW(L"OGPU_X", L"kept");
    SetEnvironmentVariableW(L"ORVAND", L"kept too");
    SetEnvironmentVariableW(L"ORVAND_USER_NAME", L"Inherited");
    // Windows keeps the current folder of a drive in entries whose name begins with "=". Splitting
    // at the first "=" would give an empty name, so this entry shows whether it survives the copy.
    SetEnvironmentVariableW(L"=Z:", L"Z:\\tmp");
    // Exit code 0 without a window closed by the player: the headline is then "The game ended by
    // itself." and not "Game closed."
    fake(L"exit=0 banner", L"guest called _exit(0)");
    play_to_the_end();
    // Cleared before the checks, so that an ASSERT that ends the test early cannot leave them set.
    for (const wchar_t* name : {L"Orvand_Gpu_Log", L"ogpu_trace_draws", L"OGPU_X", L"ORVAND", L"ORVAND_USER_NAME",
                                L"=Z:"}) {
        SetEnvironmentVariableW(name, nullptr);
    }
    const LauncherState& g = launcher_state();
    EXPECT_TRUE(contains(log(), "prepare: done"));
    const fs::path session = g.session_dir;
    EXPECT_EQ(session.parent_path(), data_ / kSessionsFolder);
    EXPECT_TRUE(is_session_name(u8(session.filename())));

    // What the runtime was given, read back by the standard parser.
    const std::wstring recorded = read_utf16(session / "fake-cmdline.bin");
    EXPECT_EQ(recorded, g.command_line);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(recorded.c_str(), &argc);
    // The strings are copied and the program's own name is skipped, so the array can be freed on
    // the next line.
    std::vector<std::wstring> args(argv + 1, argv + argc);
    LocalFree(argv);
    const fs::path prepared = prepared_dir(data_, g.check);
    // The launcher's data and the game are given as full paths. game.log, gpu and captures are
    // relative and land in the session folder, the runtime's working directory, where the fake
    // also left its own files. The confirm button and the player name are not here: they go
    // through the environment.
    const std::vector<std::wstring> expected = {
        L"--boot", (prepared / "boot-linked.bin").wstring(), L"--game-root", (world->dir / "game").wstring(),
        L"--user-dir", (data_ / "user").wstring(), L"--log", L"game.log", L"--gpu-dir", L"gpu", L"--capture-dir",
        L"captures", L"--frame-stats", L"--window", L"1280x720", L"--no-audio", L"--frame-rate", L"60",
        L"--shader-cache", (data_ / "shader-cache").wstring(), L"--fsr", L"--online", L"--trace-np", L"--experiment",
        L"online-probe"};
    EXPECT_EQ(args, expected);
    EXPECT_TRUE(contains(log(), "session start " + u8(session) + " pid " + std::to_string(g.game_pid) + " : "));

    const std::wstring env = read_utf16(session / "fake-env.bin");
    std::vector<std::wstring> entries;
    // The block is a run of null-terminated entries closed by an empty one, so "A=1", "B=2" and an
    // empty entry give two strings. The loop stops at the empty entry.
    for (std::size_t at = 0; at < env.size() && env[at] != L'\0';) {
        const std::size_t end = env.find(L'\0', at);
        entries.push_back(env.substr(at, end - at));
        at = end + 1;
    }
    const auto has = [&entries](const std::wstring& e) {
        return std::find(entries.begin(), entries.end(), e) != entries.end();
    };
    EXPECT_TRUE(has(L"OGPU_X=kept"));
    EXPECT_TRUE(has(L"ORVAND=kept too"));
    EXPECT_TRUE(has(L"=Z:=Z:\\tmp"));
    // The launcher's own value for a name would not match this text, so only the inherited value
    // is ruled out here.
    EXPECT_FALSE(has(L"Orvand_Gpu_Log=1"));
    EXPECT_FALSE(has(L"ogpu_trace_draws=1"));
    EXPECT_FALSE(has(L"ORVAND_USER_NAME=Inherited"));
    // (Wine adds entries of its own to what a child sees, so the order is not checked here.)
    EXPECT_EQ(std::count(entries.begin(), entries.end(), L"ORVAND_ENTER_BUTTON=circle"), 1);
    // Counted by name, because the launcher's value has to replace the inherited one: with two
    // entries for a name, the game could read either.
    const auto user_names = std::count_if(entries.begin(), entries.end(),
                                          [](const std::wstring& e) { return e.rfind(L"ORVAND_USER_NAME=", 0) == 0; });
    EXPECT_EQ(user_names, 1);
    EXPECT_TRUE(has(L"ORVAND_USER_NAME=Ren"));

    EXPECT_TRUE(fs::exists(session / "stdout.txt"));
    EXPECT_TRUE(fs::exists(session / "stderr.txt"));
    // A console's host process would stay in the session folder after the
    // runtime's end and keep the folder from being removed.
    EXPECT_EQ(read_text(session / "fake-console.txt", 16, false), "no");
    EXPECT_TRUE(g.last_exit.shown);
    EXPECT_TRUE(g.last_exit.normal);
    EXPECT_EQ(g.last_exit.headline, "The game ended by itself.");
    // The time of day varies from run to run, so only its form is checked.
    EXPECT_TRUE(std::regex_match(g.last_exit.when, std::regex("at \\d\\d:\\d\\d UTC \\(exit code 0\\)")));
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_TRUE(contains(log(), "session end exit=0 : The game ended by itself.\n"));
    // The closing brace in the expected text shows that the explanation is the last member of the
    // record.
    EXPECT_TRUE(contains(record(), "  \"result\": \"normal\",\n  \"explanation\": \"The game ended by itself.\"\n}"));
}

TEST_F(Play, EveryExitCodeIsWordedRecordedAndOffered) {
    open();
    struct Case {
        unsigned long code;
        const wchar_t* words;
        const wchar_t* log;
        bool normal;
        std::string headline;
    };
    // Code 1 comes twice, because the log decides its meaning: with the runtime's banner the
    // process had started and was ended, without it the runtime refused its options. 0xE0000001 is
    // also the code of a game ended through Stop; here the launcher did not end it, so it is
    // worded like an unknown code.
    const Case cases[] = {
        {0, L"exit=0 window=close", L"", true, "Game closed."},
        {1, L"exit=1 banner", L"", false, "The game process was ended unexpectedly (exit code 1)."},
        {1, L"exit=1", L"", false, "The game runtime rejected its start options."},
        {2, L"exit=2 banner", L"FATAL: cannot open boot file x", false, "The game could not start."},
        {3, L"exit=3 banner", L"UNIMPLEMENTED IMPORT #1 lib [sceFoo] called from 0x1", false,
         "The game stopped: it asked for a console feature this version does not support yet."},
        {4, L"exit=4", L"FAULT access violation", false, "The game crashed."},
        {5, L"exit=5", L"GPU FATAL: device lost", false, "The game stopped because of a graphics error."},
        {6, L"exit=6", L"", false, "Graphics could not start."},
        {7, L"exit=7", L"", false, "The session ended at a test time limit."},
        {8, L"exit=8", L"", false, "The game stopped after detecting memory corruption (stack check)."},
        {0xE0000001, L"exit=0xE0000001", L"", false, "The game ended unexpectedly (exit code 0xE0000001)."},
        {0xC0000005, L"exit=0xC0000005", L"", false, "The game ended unexpectedly (exit code 0xC0000005)."},
    };
    const LauncherState& g = launcher_state();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headline + " code " + std::to_string(c.code));
        // One launcher serves all the cases, so what the fake interface collected is cleared
        // before each.
        ui_.boxes.clear();
        ui_.opened.clear();
        ui_.answer = IDYES;
        fake(c.words, c.log);
        if (std::wstring(c.words).find(L"window=close") != std::wstring::npos) {
            play_until_running();
            // Stop before the window exists would ask a question instead of sending the close
            // request.
            pump_until([&g] { return find_game_window(g.game_pid) != nullptr; });
            SendMessageW(window_, WM_COMMAND, 201, 0); // Stop: a polite close
            pump_until([&g] { return !g.game_running; });
        } else {
            play_to_the_end();
        }
        // Worded a second time from the same code and log, so that the state, the record and the
        // message box can each be compared with it.
        const ExitInfo info = describe_exit(static_cast<unsigned>(c.code), g.session_dir / "game.log", false);
        EXPECT_EQ(info.headline, c.headline);
        EXPECT_EQ(g.last_exit.normal, c.normal);
        EXPECT_EQ(g.last_exit.headline, c.headline);
        EXPECT_EQ(g.last_exit.detail, info.detail);
        EXPECT_EQ(g.last_exit.session_dir, g.session_dir);
        const std::string rec = record();
        char hex[16];
        // Eight digits with leading zeros: code 4 is written as 0x00000004.
        std::snprintf(hex, sizeof hex, "0x%08lX", c.code);
        EXPECT_TRUE(contains(rec, "  \"exit_code\": " + std::to_string(c.code) + ",\n  \"exit_code_hex\": \"" + hex +
                                      "\",\n  \"ended_by_launcher\": false,\n  \"result\": \"" +
                                      (c.normal ? "normal" : "problem") + "\",\n"))
            << rec;
        // Without a detail the record holds the headline alone, with no space after it.
        const std::string explanation = info.detail.empty() ? info.headline : info.headline + " " + info.detail;
        EXPECT_TRUE(contains(rec, "  \"explanation\": \"" + json_escape(explanation) + "\"\n}")) << rec;
        if (c.normal) {
            EXPECT_TRUE(ui_.boxes.empty());
        } else {
            ASSERT_EQ(ui_.boxes.size(), 1u);
            EXPECT_EQ(ui_.boxes[0].caption, L"OrvandTundra");
            EXPECT_EQ(ui_.boxes[0].text, W(info.headline + "\n\n" + info.detail + "\n\nOpen the session logs?"));
            EXPECT_EQ(ui_.boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON1));
            EXPECT_EQ(ui_.opened, std::vector<fs::path>{g.session_dir});
        }
    }
    // Twelve sessions, each its own folder.
    std::size_t folders = 0;
    for (const auto& e : fs::directory_iterator(data_ / kSessionsFolder)) folders += e.is_directory();
    // Several of these sessions can start within the same second, so the count also shows that
    // none reused another's folder.
    EXPECT_EQ(folders, std::size(cases));
}

TEST_F(Play, StopThatTheGameIgnoresEndsItOnYes) {
    open();
    const LauncherState& g = launcher_state();
    fake(L"window=ignore");
    play_until_running();
    pump_until([&g] { return find_game_window(g.game_pid) != nullptr; });
    SendMessageW(window_, WM_COMMAND, 201, 0);
    EXPECT_TRUE(contains(log(), "stop: WM_CLOSE sent to the game window\n"));
    // The 10 seconds are up.
    ui_.answer = IDNO;
    // The timer message is sent by hand, so the test does not wait the 10 seconds.
    SendMessageW(window_, WM_TIMER, kCloseTimer, 0);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].caption, L"Game not responding");
    EXPECT_EQ(ui_.boxes[0].text, L"The game has not closed after 10 seconds.\n\nEnd it now? Unsaved progress will be lost.");
    // The second button, No, is the default, so that pressing Enter does not throw away progress.
    EXPECT_EQ(ui_.boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2));
    EXPECT_TRUE(g.game_running); // No: the session goes on
    // After a No the player has to press Stop again: this starts a second close request, and the
    // timer then asks a second time.
    SendMessageW(window_, WM_COMMAND, 201, 0);
    ui_.answer = IDYES;
    SendMessageW(window_, WM_TIMER, kCloseTimer, 0);
    pump_until([&g] { return !g.game_running; });
    EXPECT_TRUE(contains(log(), "stop: ended by the player after the close request timed out\n"));
    EXPECT_TRUE(g.ended_by_launcher);
    EXPECT_EQ(g.last_exit.headline, "You ended the game session.");
    // 3758096385 is 0xE0000001 in decimal, the code the launcher ends the game with.
    EXPECT_TRUE(contains(g.last_exit.when, "(exit code 3758096385)"));
    // These are the two questions about ending the game. The end is recorded as a problem, but
    // since the player chose it, no box about it follows.
    EXPECT_EQ(ui_.boxes.size(), 2u); // no offer to open the logs
    const std::string rec = record();
    EXPECT_TRUE(contains(rec, "  \"exit_code\": 3758096385,\n  \"exit_code_hex\": \"0xE0000001\",\n"
                              "  \"ended_by_launcher\": true,\n  \"result\": \"problem\",\n"))
        << rec;
    EXPECT_TRUE(contains(log(), "session end exit=3758096385 (ended by the player) : You ended the game session.\n"));
    // A late timer after the end asks nothing.
    SendMessageW(window_, WM_TIMER, kCloseTimer, 0);
    EXPECT_EQ(ui_.boxes.size(), 2u);
}

TEST_F(Play, StopWithoutAGameWindowAsksFirst) {
    open();
    const LauncherState& g = launcher_state();
    // This runtime never opens a window, so there is nothing to send a close request to.
    fake(L"wait");
    play_until_running();
    ui_.answer = IDNO;
    SendMessageW(window_, WM_COMMAND, 201, 0);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].caption, L"End the game?");
    EXPECT_EQ(ui_.boxes[0].text, L"The game has no window to close yet (it may still be starting or not responding)."
                                 L"\n\nEnd the game now? Unsaved progress will be lost.");
    EXPECT_EQ(ui_.boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2));
    EXPECT_TRUE(g.game_running);
    // Answering No leaves no trace in the log; the line is written only when the game is really
    // ended.
    EXPECT_FALSE(contains(log(), "stop:"));
    ui_.answer = IDYES;
    SendMessageW(window_, WM_COMMAND, 201, 0);
    pump_until([&g] { return !g.game_running; });
    EXPECT_TRUE(contains(log(), "stop: ended by the player (no game window)\n"));
    EXPECT_EQ(g.last_exit.headline, "You ended the game session.");
}

TEST_F(Play, TwoStartsInOneSecondAndTheRestoreAtTheNextStart) {
    open();
    const LauncherState& g = launcher_state();
    // Every stamp of the next seconds is taken already, as by a start just before.
    std::vector<std::string> taken;
    // It also has to come before the stamps are taken: a wait of up to 3 minutes inside Play would
    // outlast the 30 seconds they cover.
    wait_for_no_game_window(); // so that Play starts at once
    for (int s = 0; s < 30; ++s) {
        const std::time_t t = std::time(nullptr) + s;
        std::tm tm{};
        // Session names are in UTC. This is Microsoft's gmtime_s, which takes the result first and
        // the time second.
        gmtime_s(&tm, &t);
        char name[32];
        std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", &tm);
        taken.push_back(name);
        fs::create_directories(data_ / kSessionsFolder / name);
    }
    fake(L"exit=4", L"FAULT at the end");
    ui_.answer = IDNO;
    play_to_the_end();
    const std::string name = u8(g.session_dir.filename());
    // The stamp has 8 digits, a hyphen and 6 digits, 15 characters in all, and "-2" makes 17.
    EXPECT_EQ(name.size(), 17u);
    EXPECT_EQ(name.substr(15), "-2");
    EXPECT_NE(std::find(taken.begin(), taken.end(), name.substr(0, 15)), taken.end());
    EXPECT_TRUE(ui_.opened.empty()); // No: nothing opened

    // The next launcher start shows that end again, once the empty folders
    // named after later seconds are gone.
    close();
    // The stamps taken for later seconds would count as newer sessions than the one that crashed.
    // Only the plain stamps are removed; the folder ending in "-2" stays.
    for (const std::string& t : taken) remove_when_free(data_ / kSessionsFolder / t);
    open();
    EXPECT_TRUE(g.last_exit.shown);
    EXPECT_EQ(g.last_exit.headline, "The game crashed.");
    EXPECT_EQ(g.last_exit.detail, "FAULT at the end");
    // The time is replaced by a general phrase, while the headline, the detail and the exit code
    // are found again from the session folder.
    EXPECT_EQ(g.last_exit.when, "in an earlier launcher session (exit code 4)");
}

TEST_F(Play, AStrayGameWindowRefusesPlay) {
    open();
    wait_for_no_game_window();
    ASSERT_TRUE(can_play());
    HWND game = launcher_test::open_game_window();
    ASSERT_NE(game, nullptr);
    // Called directly and not through the button: can_play() was true a moment ago, so
    // launch_game() has to look for a game window itself.
    launch_game();
    const LauncherState& g = launcher_state();
    EXPECT_TRUE(g.stray_game_window);
    EXPECT_FALSE(g.game_running);
    EXPECT_FALSE(can_play());
    // The refusal comes before a session folder is made.
    EXPECT_FALSE(fs::exists(data_ / kSessionsFolder));
    // Left open, this window would hold up wait_for_no_game_window() in the tests that follow.
    DestroyWindow(game);
}

TEST_F(Play, ARuntimeThatCannotStartIsReported) {
    const fs::path runtime = world->dir / "broken" / "runtime" / "orvand-runtime.exe";
    // The path is the same for both cases; each puts something there that Windows cannot start.
    hooks_.runtime_exe = runtime;
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a folder", [&] { fs::create_directories(runtime); }},
        {"not a program", [&] { world->dir.write("broken/runtime/orvand-runtime.exe", "just text"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The first case leaves a folder under the very name the second has to write as a file.
        fs::remove_all(world->dir / "broken", ec);
        c.make();
        ui_.boxes.clear();
        open();
        const LauncherState& g = launcher_state();
        press_play();
        EXPECT_FALSE(g.game_running);
        std::smatch m;
        const std::string text = log();
        // The code differs with the case and the system, so it is read from the log and the box is
        // then compared with the system's text for it.
        ASSERT_TRUE(std::regex_search(text, m, std::regex("launch failed: error (\\d+)\n"))) << text;
        const DWORD error = static_cast<DWORD>(std::stoul(m[1].str()));
        EXPECT_NE(error, 0u);
        wchar_t system_text[512] = {};
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), system_text, 512, nullptr);
        ASSERT_EQ(ui_.boxes.size(), 1u);
        // The system's text is taken at its full length n, so a line break at its end has to be in
        // the box as well.
        EXPECT_EQ(ui_.boxes[0].text, L"The game could not be started:\n" + std::wstring(system_text, n));
        EXPECT_EQ(ui_.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
        // The folder stays, with its empty output files and no record.
        EXPECT_TRUE(fs::exists(g.session_dir / "stdout.txt"));
        EXPECT_FALSE(fs::exists(g.session_dir / "session.json"));
        close();
        // The log folder is released and removed so that the next case cannot find this case's
        // "launch failed" line.
        set_log_folder({});
        fs::remove_all(data_ / kLogsFolder, ec);
    }
}

// The session folder goes away between its making and the runtime's start:
// an online set-up pass still running when Play starts the next one holds
// Play at that point, and that pass's address source removes the folder.
TEST_F(Play, ASessionFolderThatCannotBeWrittenIsNamed) {
    settings_.online = true;
    settings_.upnp = true;
    // Held by a shared pointer, so the test and each copy of the hook see the same flag, whichever
    // of them lives longest.
    auto armed = std::make_shared<std::atomic<bool>>(true);
    const fs::path sessions = data_ / kSessionsFolder;
    hooks_.online.local_ipv4 = [armed, sessions] {
        // Only the first call finds the flag set and goes on to remove the folder; later calls
        // return at once with no address.
        if (!armed->exchange(false)) return std::string();
        // At most 1200 waits of 100 ms, 2 minutes. While the sessions folder does not exist the
        // iterator reports an error, the inner loop does nothing and the next round tries again.
        for (int wait = 0; wait < 1200; ++wait) {
            std::error_code ec;
            for (fs::directory_iterator it(sessions, ec), end; !ec && it != end; it.increment(ec)) {
                if (fs::is_directory(it->path(), ec)) {
                    fs::remove_all(it->path(), ec);
                    // Returns straight after the removal, so the iterator is not moved on over a
                    // folder that has changed.
                    return std::string();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::string();
    };
    open();
    LauncherState& g = launcher_state();
    SendMessageW(window_, WM_COMMAND, 455, 0);
    g.online_busy = false; // so that Play starts a pass and waits for this one
    ui_.boxes.clear();
    press_play();
    // The flag was taken, so the hook did run and the failure below was not reached in some other
    // way.
    EXPECT_FALSE(armed->load());
    EXPECT_FALSE(g.game_running);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text,
              L"The game could not be started: the session folder cannot be written:\n" + g.session_dir.native());
    EXPECT_EQ(ui_.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    EXPECT_TRUE(contains(log(), "launch failed: the session folder cannot be written"));
    // The pass that Play began may still be running; it has to end before the launcher is closed.
    pump_until([&g] { return !g.online_busy; });
}

// Once with the real runtime from the install folder: the prepared fixture
// game runs to its end, and the record says what the process said.
TEST_F(Play, TheRealRuntimePlaysThePreparedGame) {
    // Set before open(), because the version and the digest are read from this file when the
    // launcher starts.
    hooks_.runtime_exe = REAL_RUNTIME_EXE;
    open();
    LauncherState& g = launcher_state();
    EXPECT_NE(g.runtime_version, "(not found)");
    EXPECT_EQ(g.runtime_sha256, file_digest(REAL_RUNTIME_EXE));
    ui_.answer = IDNO;
    press_play();
    ASSERT_TRUE(g.game_running) << log();
    // A handle of the test's own, opened while the game runs, keeps the exit code readable after
    // the launcher has let go of the process.
    HANDLE own = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, g.game_pid);
    pump_until([&g] { return !g.game_running; }, 240);
    DWORD code = 0;
    ASSERT_NE(own, nullptr);
    // The exit code is final only once the process has ended; asked earlier, Windows answers
    // STILL_ACTIVE.
    WaitForSingleObject(own, 10000);
    GetExitCodeProcess(own, &code);
    CloseHandle(own);
    const std::string game_log = read_text(g.session_dir / "game.log", 1 << 22, false);
    EXPECT_TRUE(contains(game_log, "OrvandTundra runtime ")) << game_log;
    const ExitInfo info = describe_exit(code, g.session_dir / "game.log", false);
    const std::string explanation = info.detail.empty() ? info.headline : info.headline + " " + info.detail;
    const std::string rec = record();
    // Compares the record with the code Windows itself reports, so the test needs no fixed exit
    // code.
    EXPECT_TRUE(contains(rec, "  \"exit_code\": " + std::to_string(code) + ",\n")) << rec;
    EXPECT_TRUE(contains(rec, "  \"explanation\": \"" + json_escape(explanation) + "\"\n}")) << rec;
    EXPECT_TRUE(contains(rec, "  \"runtime_sha256\": \"" + g.runtime_sha256 + "\",\n")) << rec;
    // Code 1 without the banner is how the runtime rejects its options, as in the table of exit
    // codes above.
    EXPECT_NE(code, 1u) << game_log; // the runtime took the launcher's options
}

} // namespace
} // namespace tundra::launcher
