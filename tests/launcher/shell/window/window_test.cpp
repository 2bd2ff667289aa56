/*
 * Runs the launcher's real window inside the test process, with its data folder in a scratch
 * directory and its dialogs and message boxes answered by a FakeUi. A test first writes the
 * settings and game files it needs, then starts the launcher, sends the window the messages a
 * user, the system or a worker would cause, and compares the controls, the launcher state, the log
 * and launcher.ini. Work done by other threads comes back as window messages, so a test has to
 * pump messages until the state settles. The launcher state and the thread's message queue outlive
 * a single test, which is why the window and its quit message are cleared away at the end of each
 * one.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "launcher/prep/sha256.h"
#include "launcher/shell/controls.h"
#include "launcher/shell/layout.h"
#include "launcher/shell/main.h"
#include "launcher/shell/paint.h"
#include "launcher/shell/paths.h"
#include "launcher/shell/view_model.h"
#include "tests/launcher/prep/validate/test_files.h"
#include "tests/launcher/saves/online/fake_igd.h"
#include "tests/launcher/support/window_helpers.h"

namespace tundra::launcher {
namespace {

namespace fs = std::filesystem;
using setup::test::Bytes;
using setup::test::ScratchDir;

using launcher_test::FakeUi;

// Both crafted_rows() and write_game_folder() take the executable from here, so the hash in the
// table and the file on disk agree. The header is padded with a fixed byte to 50000 bytes, which
// makes the hash the same in every run.
Bytes eboot_elf() {
    Bytes b = setup::test::elf_header();
    b.resize(50000, 0x5A);
    return b;
}

// The module texts must stay equal to what write_game_folder() puts into libc.prx and
// libSceFios2.prx, and the title id and version equal to those in its param.sfo. If one side
// changes alone, the folder no longer matches and the tests that require a ready check fail.
std::vector<SupportedBuild> crafted_rows() {
    const Bytes eboot = eboot_elf();
    const std::string libc = "libc module", fios = "fios";
    return {{"CUSA04826", "01.02", "Test build", sha256_hex(eboot.data(), eboot.size()),
             sha256_hex(libc.data(), libc.size()), sha256_hex(fios.data(), fios.size())}};
}

bool contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Shared set-up for the tests below. The hooks hold pointers to ui_ and rows_ and a callback that
// captures the fixture, so these members are declared before hooks_ and outlive it.
class LauncherWindow : public ::testing::Test {
protected:
    // Only the path of the data folder is set; the folder itself is not created, so a test that
    // writes nothing sees a first run without earlier data. The default game folder likewise names
    // a place that does not exist, so that a first run does not select one unless the test
    // supplies it.
    void SetUp() override {
        data_ = dir_ / "data";
        hooks_.ui = &ui_;
        hooks_.data_dir = [this] { return data_; };
        hooks_.builds = &rows_;
        hooks_.default_game_folder = dir_ / "no-default-game";
    }

    // The window goes first, so that lines logged while it closes still reach this test's log;
    // only then is the log folder unset for the next test.
    void TearDown() override {
        close();
        set_log_folder({});
    }

    // A crafted game folder that validates; it matches crafted_rows() but
    // cannot be prepared (its executable is only a header).
    void write_game_folder(const std::string& rel) const {
        dir_.write(rel + "/eboot.bin", eboot_elf());
        dir_.write(rel + "/sce_sys/param.sfo", setup::test::game_psf("CUSA04826", "01.02", "gd"));
        dir_.write(rel + "/sce_module/libc.prx", "libc module");
        dir_.write(rel + "/sce_module/libSceFios2.prx", "fios");
    }

    // Call this before the start, because the settings are read there. It also creates the data
    // folder as a side effect.
    void write_settings(const std::string& text) const { dir_.write("data/launcher.ini", text); }

    // Runs the start without making a window. The result is 0 when the launcher may go on and 1
    // when it has to end, as with an unusable data folder.
    int start_only() { return start_launcher(GetModuleHandleW(nullptr), hooks_); }

    // Starts and waits for the first game check.
    void open() {
        // A failed ASSERT leaves only this function; the test that called open() is marked as
        // failed but carries on.
        ASSERT_EQ(start_only(), 0);
        // Hidden: under Wine the destruction of a shown window takes 2 s.
        window_ = create_launcher_window(SW_HIDE);
        ASSERT_NE(window_, nullptr);
        // The runtime-information query answers too, so that records sent by a
        // test are not overtaken by it.
        pump_until([] { return !launcher_state().checking && launcher_state().runtime_version != "(checking)"; });
    }

    // Handles window messages on this thread until done() holds, for at most 30 seconds, and lets
    // quit_ record a quit message met on the way. FAIL() returns from this function only, so after
    // a timeout the calling test continues with its next line.
    void pump_until(const std::function<bool()>& done) {
        if (!launcher_test::pump_messages_until(done, std::chrono::seconds(30), quit_)) FAIL() << "timed out";
    }

    // Destroys the window and waits for its quit message; once per window.
    void close() {
        // Makes a second call harmless: a test may close the window itself, and TearDown() calls
        // this again.
        if (window_ == nullptr) return;
        // A test may have ended the window already by WM_CLOSE. The quit message is still waiting
        // then, so only the destruction is skipped.
        if (IsWindow(window_)) DestroyWindow(window_);
        window_ = nullptr;
        // The quit message has to be taken out of the queue here. The next test runs on the same
        // thread and would otherwise meet it in its own pump.
        pump_until([this] { return quit_; });
        quit_ = false;
    }

    // Reads the file anew at every call, up to 1 MiB, so it shows what has been logged up to that
    // moment.
    std::string log() const { return read_text(data_ / "logs" / "launcher.log", 1 << 20, false); }

    ScratchDir dir_;
    fs::path data_;
    // Records every box, dialog and opened folder, and gives the answers the test has set
    // beforehand.
    FakeUi ui_;
    // The hooks point at this vector, so a test can change or replace the rows between two starts
    // without touching the hooks.
    std::vector<SupportedBuild> rows_ = crafted_rows();
    LauncherHooks hooks_;
    HWND window_ = nullptr;
    // True once the pump has met the quit message of the window; close() waits for it and then
    // resets it.
    bool quit_ = false;
};

std::wstring class_of(HWND w) {
    wchar_t name[64] = {};
    GetClassNameW(w, name, 64);
    return name;
}

// Text beyond 127 characters is cut off, since the list view writes at most the given buffer size
// including the terminator.
std::wstring list_text(HWND list, int row, int column) {
    wchar_t buf[128] = {};
    ListView_GetItemText(list, row, column, buf, 128);
    return buf;
}

// CB_GETLBTEXT is not told the buffer size, so this is only for items of at most 127 characters.
// For an index out of range nothing is written and the result is empty.
std::wstring combo_item(HWND combo, int index) {
    wchar_t buf[128] = {};
    SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(buf));
    return buf;
}

TEST_F(LauncherWindow, EveryControlAsSpecified) {
    open();
    const LauncherState& g = launcher_state();
    const std::vector<ControlSpec>& specs = control_specs();
    ASSERT_EQ(g.controls.size(), specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const ControlSpec& s = specs[i];
        SCOPED_TRACE(s.id);
        HWND w = GetDlgItem(window_, s.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(g.controls[i].window, w);
        EXPECT_EQ(g.controls[i].page, s.page);
        EXPECT_EQ(_wcsicmp(class_of(w).c_str(), s.class_name), 0) << class_of(w);
        const DWORD style = static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE));
        // A combo box hands its scroll bar style to its list.
        DWORD want = (s.style | WS_CHILD) & ~WS_VISIBLE;
        if (s.class_name == std::wstring(L"ComboBox")) want &= ~WS_VSCROLL;
        // Only the wanted bits are compared, because the system and the control classes add style
        // bits of their own. WS_VISIBLE is left out of them, since page and state decide about it,
        // and WS_CHILD is required whether or not the table names it.
        EXPECT_EQ(style & want, want);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w, GWL_EXSTYLE)) & s.ex_style, s.ex_style);
        // The listed controls get their text from the state as soon as the window is refreshed, so
        // their table text is gone by now. For a combo box the window text is the selection and
        // not a caption. A control whose text becomes dependent on the state must be added here.
        if (s.class_name != std::wstring(L"ComboBox") && s.id != 205 && s.id != 300 && s.id != 303 && s.id != 304 &&
            s.id != 403 && s.id != 406 && s.id != 459 && s.id != 607) {
            EXPECT_EQ(get_text(s.id), s.text); // texts that the refresh does not set
        }
    }
    EXPECT_EQ(std::wstring(kPageNames[6]), L"Troubleshooting");

    // Five window sizes, with the first selected when no settings file exists; the multiplication
    // sign is a real U+00D7 and not the letter x.
    HWND sizes = GetDlgItem(window_, 400);
    ASSERT_EQ(SendMessageW(sizes, CB_GETCOUNT, 0, 0), 5);
    EXPECT_EQ(combo_item(sizes, 0), L"1280 \u00D7 720");
    EXPECT_EQ(combo_item(sizes, 4), L"3840 \u00D7 2160");
    EXPECT_EQ(SendMessageW(sizes, CB_GETCURSEL, 0, 0), 0);
    HWND confirm = GetDlgItem(window_, 405);
    ASSERT_EQ(SendMessageW(confirm, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(combo_item(confirm, 1), L"Circle confirms (Japanese layout)");
    // With FALSE as its first argument PBM_GETRANGE returns the upper limit. Progress is therefore
    // shown in thousandths: 0.5 becomes position 500, as the worker message test checks.
    EXPECT_EQ(SendMessageW(GetDlgItem(window_, 204), PBM_GETRANGE, FALSE, 0), 1000);
    EXPECT_EQ(SendMessageW(GetDlgItem(window_, 402), TBM_GETRANGEMAX, 0, 0), 100);
    EXPECT_EQ(SendMessageW(GetDlgItem(window_, 402), TBM_GETPAGESIZE, 0, 0), 10);
    // The volume starts at 100, and the label beside the slider has to say the same.
    EXPECT_EQ(SendMessageW(GetDlgItem(window_, 402), TBM_GETPOS, 0, 0), 100);
    EXPECT_EQ(get_text(403), L"100 %");
    // The limits hold for typing only; they keep a player name to 16 characters and the peer list
    // to 200.
    EXPECT_EQ(SendMessageW(GetDlgItem(window_, 406), EM_GETLIMITTEXT, 0, 0), 16);
    EXPECT_EQ(SendMessageW(GetDlgItem(window_, 458), EM_GETLIMITTEXT, 0, 0), 200);
    EXPECT_EQ(get_text(406), L"Player");

    HWND list = GetDlgItem(window_, 500);
    ASSERT_EQ(ListView_GetItemCount(list), 15);
    EXPECT_EQ(Header_GetItemCount(ListView_GetHeader(list)), 3);
    EXPECT_EQ(list_text(list, 0, 0), L"Cross (\u00D7)");
    EXPECT_EQ(list_text(list, 3, 0), L"Triangle (\u25B3)");
    EXPECT_EQ(list_text(list, 10, 2), L"Esc or P");
    EXPECT_EQ(list_text(list, 14, 2), L"I J K L, or numpad 8 4 5 6");
    const DWORD ex = ListView_GetExtendedListViewStyle(list);
    // Asks only that these two extended styles are present; others may be set as well.
    EXPECT_EQ(ex & (LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT), DWORD(LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT));
}

// Goes through the pages by their navigation commands and compares every control's own visibility
// with the page it belongs to.
TEST_F(LauncherWindow, EachPageShowsOnlyItsControls) {
    open();
    const LauncherState& g = launcher_state();
    // These controls are on the first page but depend on more than the page. In the plain state
    // after open() all of them must be hidden.
    const std::vector<int> shown_by_state{201, 204, 208, 202, 206, 207, 203}; // no session, preparation or last exit
    for (int page = 0; page < kPageCount; ++page) {
        // The low word of the parameter is the control id and the high word 0 is BN_CLICKED, so
        // this equals a press on the navigation button; page 2, for example, has id 102.
        SendMessageW(window_, WM_COMMAND, 100 + page, 0);
        ASSERT_EQ(g.page, page);
        for (const ControlEntry& c : g.controls) {
            const int id = GetDlgCtrlID(c.window);
            // Page -1 marks controls that stay visible on every page.
            bool expected = c.page == -1 || c.page == page;
            if (page == 0 && std::find(shown_by_state.begin(), shown_by_state.end(), id) != shown_by_state.end()) {
                expected = false;
            }
            // The style bit is read directly because the launcher window itself is hidden here.
            // IsWindowVisible also looks at the parents and would answer false for every control.
            const bool visible = (GetWindowLongW(c.window, GWL_STYLE) & WS_VISIBLE) != 0;
            EXPECT_EQ(visible, expected) << "page " << page << " control " << id;
        }
    }
}

TEST_F(LauncherWindow, ControlsArePlacedByTheLayout) {
    open();
    RECT client;
    GetClientRect(window_, &client);
    // Computes the expected places with the launcher's own layout function, from the real client
    // size and DPI. The test therefore shows that the layout is applied, not that its numbers are
    // right.
    const Layout l = rects(client.right, client.bottom, launcher_state().dpi, false);
    for (const auto& [id, r] : l.controls) {
        if (id == 400 || id == 405 || id == 554) continue; // a closed drop-down list keeps its own height
        RECT wr;
        GetWindowRect(GetDlgItem(window_, id), &wr);
        // A RECT has the same memory layout as two POINTs, so both corners are converted from
        // screen to client coordinates in one call.
        MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&wr), 2);
        EXPECT_EQ((Rect{wr.left, wr.top, wr.right - wr.left, wr.bottom - wr.top}), r) << id;
    }
    EXPECT_EQ(ListView_GetColumnWidth(GetDlgItem(window_, 500), 0), l.list_columns[0]);
}

// The crafted folder passes the game check because its hashes are in the table, but its executable
// cannot be prepared. One test can thus follow the ready state and the failure of the worker.
TEST_F(LauncherWindow, ReadyCheckThenFailedPreparation) {
    write_game_folder("game");
    const fs::path game = dir_ / "game";
    write_settings("game_folder=" + u8(game) + "\n");
    open();
    const LauncherState& g = launcher_state();
    ASSERT_EQ(g.check.status, CheckStatus::ready) << g.check.summary;
    EXPECT_FALSE(g.prepared_valid);
    EXPECT_EQ(g.prepared_text, "not prepared yet; it is created when you press Play.");
    EXPECT_TRUE(contains(log(), "game check: Ready. [" + u8(game) + "]"));
    EXPECT_EQ(get_text(300), game.wstring());
    EXPECT_TRUE(contains(get_text(303), L"OK: matches the supported build: Test build\r\n"));
    EXPECT_EQ(get_text(304), L"Prepared data: not prepared yet; it is created when you press Play.");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, 305)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, 603)));

    SendMessageW(window_, WM_COMMAND, 305, 0);
    // SendMessageW returns after the command was handled, while the worker's end arrives as a
    // message that waits for the next pump. The busy state can therefore be checked here without a
    // race, however fast the worker fails.
    EXPECT_TRUE(g.preparing);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, 305)));
    pump_until([&] { return !g.preparing; });
    EXPECT_TRUE(contains(log(), "prepare: start -> " + u8(prepared_dir(data_, g.check))));
    EXPECT_TRUE(contains(log(), "prepare: failed: "));
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].owner, window_);
    EXPECT_EQ(ui_.boxes[0].caption, L"OrvandTundra");
    // rfind with position 0 can match only at the very beginning, so a result of 0 means that the
    // text starts with this string. The same idiom is used throughout these tests, because what
    // follows the prefix may vary.
    EXPECT_EQ(ui_.boxes[0].text.rfind(L"The game could not be prepared:\n\n", 0), 0u);
    EXPECT_EQ(g.prepared_text.rfind("failed: ", 0), 0u);
    EXPECT_FALSE(g.prepared_valid);
}

// Covers the two refusals: a preparation without a ready check, and a second check while one is
// running.
TEST_F(LauncherWindow, StartersRefuseWhileBusyOrNotReady) {
    open();
    LauncherState& g = launcher_state();
    ASSERT_EQ(g.check.status, CheckStatus::none);
    SendMessageW(window_, WM_COMMAND, 305, 0); // Prepare now without a ready check
    EXPECT_FALSE(g.preparing);
    EXPECT_FALSE(contains(log(), "prepare: start"));

    write_game_folder("game");
    // The window is already open, so the folder is set in memory; writing launcher.ini now would
    // not be noticed.
    g.settings.game_folder = u8(dir_ / "game");
    SendMessageW(window_, WM_COMMAND, 302, 0);
    ASSERT_TRUE(g.checking);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, 302)));
    EXPECT_EQ(get_text(303), L"Checking\u2026");
    start_check(); // refused: one check at a time
    // The end of the check is handled only in this pump, so the call above surely met a running
    // check.
    pump_until([&] { return !g.checking; });
    std::size_t lines = 0;
    const std::string text = log();
    // Searching on from at + 1 steps past the hit just counted. If the refused call had run a
    // check of its own, the count would be 3.
    for (std::size_t at = text.find("game check: "); at != std::string::npos; at = text.find("game check: ", at + 1)) ++lines;
    EXPECT_EQ(lines, 2u); // the one at the start and this one
    EXPECT_EQ(g.check.status, CheckStatus::ready);
}

// Closing in the middle of a preparation must end the worker before the window it reports to is
// gone, and must not show a failure box.
TEST_F(LauncherWindow, CloseStopsAPreparation) {
    write_game_folder("game");
    write_settings("game_folder=" + u8(dir_ / "game") + "\n");
    open();
    LauncherState& g = launcher_state();
    ASSERT_EQ(g.check.status, CheckStatus::ready);
    SendMessageW(window_, WM_COMMAND, 305, 0);
    ASSERT_TRUE(g.preparing);
    // WM_CLOSE is sent and not posted, so the window has been destroyed when the call returns.
    // window_ keeps the old handle on purpose: close() then skips the destruction but still
    // collects the quit message.
    SendMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window_));
    EXPECT_FALSE(g.prepare_worker.joinable()); // stopped and joined before the window went
    EXPECT_TRUE(ui_.boxes.empty());
}

// Plays the part of the worker threads: every result message is sent by hand, and the state, the
// controls and the log are compared after each one. The order matters, since later expectations
// build on what earlier messages left behind.
TEST_F(LauncherWindow, WorkerMessages) {
    open();
    LauncherState& g = launcher_state();
    {
        // The progress fields are shared with the preparation thread and guarded by this lock. The
        // block ends before the message is sent, because its handler reads the same fields on this
        // thread.
        std::lock_guard lock(g.progress_lock);
        g.progress = 0.5;
        g.progress_text = "Linking";
    }
    SendMessageW(window_, WM_PREPARE_PROGRESS, 0, 0);
    // Half of the bar's range of 1000.
    EXPECT_EQ(SendMessageW(GetDlgItem(window_, 204), PBM_GETPOS, 0, 0), 500);
    EXPECT_EQ(get_text(208), L"Linking\u2026");

    // The reason for a failure travels as a heap string whose ownership passes with the message,
    // so the test does not delete it. The text "cancelled" is treated apart from other failures:
    // it is logged, but no box appears.
    SendMessageW(window_, WM_PREPARE_DONE, 0, reinterpret_cast<LPARAM>(new std::string("cancelled")));
    EXPECT_EQ(g.prepared_text, "preparation was cancelled; it starts again when you press Play.");
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_TRUE(contains(log(), "prepare: failed: cancelled\n"));
    // A null payload means that the preparation succeeded.
    SendMessageW(window_, WM_PREPARE_DONE, 0, 0);
    EXPECT_TRUE(g.prepared_valid);
    EXPECT_EQ(g.prepared_text, "ready (made from exactly these game files).");
    EXPECT_TRUE(contains(log(), "prepare: done\n"));

    // The last member says whether the Vulkan loader was found; false must reach the state, the
    // log and the troubleshooting text.
    SendMessageW(window_, WM_RUNTIME_INFO, 0,
                 reinterpret_cast<LPARAM>(new RuntimeInfo{"OrvandTundra runtime 0.5.4", "ab12", false}));
    EXPECT_FALSE(g.vulkan_loader_present);
    EXPECT_TRUE(contains(log(), "runtime: OrvandTundra runtime 0.5.4 sha256 ab12 (Vulkan loader not found)\n"));
    EXPECT_TRUE(contains(get_text(607), L"\r\nRuntime: OrvandTundra runtime 0.5.4\r\nRuntime SHA-256: ab12\r\n"));
    // No runtime beside the test program: that comes first.
    EXPECT_EQ(get_text(205).rfind(L"The game runtime is missing from this installation", 0), 0u);

    // The message text goes to the status line and the log, the code to its own field.
    SendMessageW(window_, WM_ONLINE_DONE, 0,
                 reinterpret_cast<LPARAM>(new OnlineSetupResult{"Your room code is ready.", "ABCD-EFGH", false, {}}));
    EXPECT_EQ(g.room_code, "ABCD-EFGH");
    EXPECT_EQ(get_text(459), L"Your room code is ready.");
    EXPECT_EQ(get_text(454), L"ABCD-EFGH");
    EXPECT_TRUE(contains(log(), "online: Your room code is ready.\n"));

    auto* result = new CheckResult;
    result->check = failed_check("disk on fire");
    SendMessageW(window_, WM_CHECK_DONE, 0, reinterpret_cast<LPARAM>(result));
    EXPECT_EQ(g.check.status, CheckStatus::problem);
    EXPECT_EQ(get_text(303), L"Problem: disk on fire\r\n");
    // The brackets hold the checked folder; they are empty because no folder is set in this test.
    EXPECT_TRUE(contains(log(), "game check: The game folder could not be checked. []\n"));

    // An exit report while no session runs ends nothing.
    SendMessageW(window_, WM_GAME_EXITED, 3, 0);
    EXPECT_FALSE(contains(log(), "session end"));
    EXPECT_FALSE(g.last_exit.shown);
}

// Game windows of other processes (tests of the GPU library running beside
// this one) count too; the poll's answer is compared with the world's when
// the world held still around it.
void expect_poll_matches_the_world(HWND launcher) {
    // An attempt counts only if the search gave the same answer before and after the poll. If it
    // was false before and true after, a window appeared in between and either poll result could
    // be correct, so the attempt is repeated, up to 50 times.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // With 0 the search is not bound to one process, unlike the calls with a process id
        // further down.
        const bool before = find_game_window(0) != nullptr;
        SendMessageW(launcher, WM_TIMER, kStrayGameTimer, 0);
        const bool after = find_game_window(0) != nullptr;
        if (before != after) continue;
        EXPECT_EQ(launcher_state().stray_game_window, after);
        return;
    }
    ADD_FAILURE() << "game windows kept coming and going";
}

TEST_F(LauncherWindow, StrayGameWindowComesAndGoes) {
    open();
    expect_poll_matches_the_world(window_);

    // This window belongs to the test process itself, so the poll can be expected to say true
    // outright, whatever other processes are doing.
    HWND game = launcher_test::open_game_window();
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(find_game_window(GetCurrentProcessId()), game);
    // A different process id must not find this window; the filter has to work on the owner and
    // not merely on the presence of a game window.
    EXPECT_EQ(find_game_window(GetCurrentProcessId() + 4), nullptr);
    SendMessageW(window_, WM_TIMER, kStrayGameTimer, 0);
    EXPECT_TRUE(launcher_state().stray_game_window);
    DestroyWindow(game);
    EXPECT_EQ(find_game_window(GetCurrentProcessId()), nullptr);
    // After the window is gone a game window of another process may still exist, so plain false
    // cannot be expected here.
    expect_poll_matches_the_world(window_);
}

// The dialog manager turns Enter into an IDOK command and Escape into IDCANCEL. The launcher has
// to press the focused button for the first and do nothing for the second.
TEST_F(LauncherWindow, EnterPressesOnlyEnabledPushButtons) {
    open();
    const LauncherState& g = launcher_state();
    // The focused button decides what IDOK does: here it is the navigation button of page 2.
    SetFocus(GetDlgItem(window_, 102));
    SendMessageW(window_, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(g.page, 2);
    SetFocus(GetDlgItem(window_, 406)); // an edit field
    SendMessageW(window_, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(g.page, 2);
    SendMessageW(window_, WM_COMMAND, 100, 0);
    ASSERT_FALSE(IsWindowEnabled(GetDlgItem(window_, 200)));
    SetFocus(GetDlgItem(window_, 200)); // the disabled Play button
    SendMessageW(window_, WM_COMMAND, IDOK, 0);
    EXPECT_FALSE(contains(log(), "not built yet: launch_game"));
    SendMessageW(window_, WM_COMMAND, IDCANCEL, 0);
    // Escape neither closes the window nor changes the page.
    EXPECT_EQ(g.page, 0);
}

TEST_F(LauncherWindow, DpiChangeTo144) {
    open();
    // At 144 DPI everything is 1.5 times its size at 96, so this rectangle stands for 980 x 660.
    // The launcher has to take over the rectangle that comes with the message.
    RECT suggested{50, 50, 50 + 1470, 50 + 990};
    SendMessageW(window_, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(launcher_state().dpi, 144);
    RECT wr;
    GetWindowRect(window_, &wr);
    EXPECT_EQ(wr.right - wr.left, 1470);
    RECT client;
    GetClientRect(window_, &client);
    const Layout l = rects(client.right, client.bottom, 144, false);
    // One control from each of several areas is enough here; the full comparison is done at the
    // starting DPI in ControlsArePlacedByTheLayout.
    for (const int id : {100, 205, 303, 607}) {
        RECT cr;
        GetWindowRect(GetDlgItem(window_, id), &cr);
        MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&cr), 2);
        EXPECT_EQ((Rect{cr.left, cr.top, cr.right - cr.left, cr.bottom - cr.top}), l.controls.at(id)) << id;
    }
    MINMAXINFO info{};
    SendMessageW(window_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    // The smallest size grows with the DPI too: 900 x 620 at 96 becomes 1350 x 930 at 144.
    EXPECT_EQ(info.ptMinTrackSize.x, 1350);
    EXPECT_EQ(info.ptMinTrackSize.y, 930);
}

// When the folder cannot even be named, the start ends with code 1 and one box. The box has no
// owner because no window exists yet, and its text carries the exception's message.
TEST_F(LauncherWindow, UnusableDataFolderEndsWithItsBox) {
    hooks_.data_dir = []() -> fs::path { throw std::runtime_error("Cannot resolve the per-user Local AppData folder"); };
    EXPECT_EQ(start_only(), 1);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].owner, nullptr);
    EXPECT_EQ(ui_.boxes[0].caption, L"OrvandTundra");
    EXPECT_EQ(ui_.boxes[0].text, L"OrvandTundra cannot use its data folder:\nCannot resolve the per-user Local AppData folder");
    quit_ = true; // no window was made
}

// A bad value costs only its own line: the folder is ignored and logged, while the volume after it
// is still read.
TEST_F(LauncherWindow, BadUtf8SettingsStartWell) {
    write_settings("game_folder=C:\\games\\\xff\xfe\nvolume=40\n");
    open();
    const LauncherState& g = launcher_state();
    EXPECT_TRUE(contains(log(), "settings: ignored invalid value for game_folder\n"));
    EXPECT_EQ(g.settings.volume, 40);
    EXPECT_EQ(g.check.status, CheckStatus::none);
    EXPECT_TRUE(contains(log(), std::string("launcher 0.5.4 started from ") + u8(exe_dir()) + "\n"));

    // A folder text that is no UTF-8 set in memory makes a failed check, not a throw.
    launcher_state().settings.game_folder = "\xff";
    SendMessageW(window_, WM_COMMAND, 302, 0);
    // False directly after the command, without any pump: the failure is reported on the spot and
    // no worker result is awaited.
    EXPECT_FALSE(g.checking);
    EXPECT_EQ(g.check.status, CheckStatus::problem);
    EXPECT_EQ(g.check.summary, "The game folder could not be checked.");
    ASSERT_EQ(g.check.lines.size(), 1u);
    EXPECT_EQ(g.check.lines[0].rfind("Problem: ", 0), 0u);
}

// With nothing to save, a first run writes its settings file but makes no backup and logs no
// first-run line.
TEST_F(LauncherWindow, FirstRunWithoutDataFolder) {
    ASSERT_EQ(start_only(), 0);
    quit_ = true;
    EXPECT_TRUE(fs::exists(data_ / "launcher.ini"));
    for (const auto& e : fs::directory_iterator(data_)) {
        EXPECT_NE(e.path().filename().wstring().rfind(L"backup-", 0), 0u) << e.path();
    }
    EXPECT_FALSE(contains(log(), "first run: "));
    EXPECT_TRUE(contains(log(), "launcher 0.5.4 started from "));
}

// Earlier data without a launcher.ini makes the start a first run. Everything is copied to a
// backup folder, older backups excepted, and the window size is taken over from the old settings.
TEST_F(LauncherWindow, FirstRunBacksUpEarlierData) {
    dir_.write("data/logs/old.log", "old");
    dir_.write("data/sessions/s1/game.log", "g");
    dir_.write("data/backup-old/keep.txt", "k");
    dir_.write("data/config/settings.ini", "width=1920\nheight=1080\n");
    ASSERT_EQ(start_only(), 0);
    quit_ = true;
    std::vector<fs::path> backups;
    for (const auto& e : fs::directory_iterator(data_)) {
        const std::wstring name = e.path().filename().wstring();
        if (name.rfind(L"backup-before-launcher-0.5.4-", 0) == 0) backups.push_back(e.path());
    }
    ASSERT_EQ(backups.size(), 1u);
    // Only the length of what follows the prefix is checked, 15 characters, not its content.
    EXPECT_EQ(backups[0].filename().wstring().size(), std::wstring(L"backup-before-launcher-0.5.4-").size() + 15);
    EXPECT_EQ(read_text(backups[0] / "logs" / "old.log", 100, false), "old");
    EXPECT_EQ(read_text(backups[0] / "sessions" / "s1" / "game.log", 100, false), "g");
    EXPECT_TRUE(fs::exists(backups[0] / "config" / "settings.ini"));
    // Backups are not copied into a new backup; otherwise each one would contain all those before
    // it.
    EXPECT_FALSE(fs::exists(backups[0] / "backup-old"));
    EXPECT_EQ(read_text(data_ / "logs" / "old.log", 100, false), "old"); // originals stay
    EXPECT_TRUE(contains(log(), "first run: earlier data backed up to " + u8(backups[0]) + " (originals left in place)\n"));
    EXPECT_TRUE(contains(log(), "first run: window size imported from 0.2.2 settings\n"));
    // The old width and height end up joined as one value. The leading line break makes sure that
    // the whole key is matched and not the end of a longer one.
    EXPECT_TRUE(contains(read_text(data_ / "launcher.ini", 4096, false), "\nwindow=1920x1080\n"));

    // The next start is no first run.
    set_log_folder({});
    // The old log contains the lines of the first start. It is removed so that a first-run line
    // found below could come only from the second start.
    fs::remove(data_ / "logs" / "launcher.log");
    ASSERT_EQ(start_only(), 0);
    EXPECT_FALSE(contains(log(), "first run: "));
}

// The same folder is offered twice: first with a table row it does not match, then with the right
// one. It may be selected only the second time.
TEST_F(LauncherWindow, FirstRunTakesTheDefaultFolderOnlyWhenReady) {
    write_game_folder("E-drive/CUSA04826");
    hooks_.default_game_folder = dir_ / "E-drive" / "CUSA04826";
    // One differing module hash is enough to keep the folder from being ready, although its title
    // id and version still fit.
    rows_[0].fios_sha256 = std::string(64, '0'); // not this folder's build
    ASSERT_EQ(start_only(), 0);
    quit_ = true;
    EXPECT_EQ(launcher_state().settings.game_folder, "");
    EXPECT_FALSE(contains(log(), "first run: default game folder"));

    // Without the data folder the next start counts as a first run again.
    fs::remove_all(data_);
    set_log_folder({});
    // Replaced in place, so the pointer in the hooks still leads to the current rows.
    rows_ = crafted_rows();
    ASSERT_EQ(start_only(), 0);
    EXPECT_EQ(launcher_state().settings.game_folder, u8(hooks_.default_game_folder));
    EXPECT_TRUE(contains(log(), "first run: default game folder " + u8(hooks_.default_game_folder) +
                                    " validated and selected\n"));
    EXPECT_TRUE(contains(read_text(data_ / "launcher.ini", 4096, false),
                         "\ngame_folder=" + u8(hooks_.default_game_folder) + "\n"));
}

// First runs a real pass that ends at once, then sends results by hand, and finally checks that
// closing removes the port mappings that the state says exist.
TEST_F(LauncherWindow, OnlineSetupResultsAndTheMappingsAtExit) {
    using namespace online_test;
    FakeHttp router([](const std::string&) { return http_answer(200, ""); });
    write_settings("online=1\nupnp=1\n");
    // No network in the test: the pass answers at once, through the real poster.
    hooks_.online.local_ipv4 = [] { return std::string(); };
    open();
    LauncherState& g = launcher_state();
    SendMessageW(window_, WM_COMMAND, 455, 0);
    EXPECT_TRUE(g.online_busy);
    // Sent without a pump in between, so the first pass cannot have been reported as finished yet.
    SendMessageW(window_, WM_COMMAND, 455, 0); // refused while the pass runs
    pump_until([&] { return !g.online_busy; });
    EXPECT_EQ(g.online_message, "This PC has no network connection.");
    EXPECT_TRUE(contains(log(), "online: This PC has no network connection.\n"));

    // A result with a code, then one without: the earlier code stays.
    const online::Igd igd{router.url("/ctl"), kIp1};
    // The third member says that ports are mapped, and the fourth names the router to which the
    // deletions must go. Its control URL points at the fake router, which records the requests.
    SendMessageW(window_, WM_ONLINE_DONE, 0, reinterpret_cast<LPARAM>(new OnlineSetupResult{"first", "60N00-GNE8Z1", true, igd}));
    SendMessageW(window_, WM_ONLINE_DONE, 0, reinterpret_cast<LPARAM>(new OnlineSetupResult{"second", "", false, {}}));
    EXPECT_EQ(g.room_code, "60N00-GNE8Z1");
    EXPECT_EQ(g.online_message, "second");
    // The second result has no mappings of its own, but it must not erase the knowledge of the
    // earlier ones; otherwise nobody would delete them at exit.
    EXPECT_TRUE(g.ports_mapped);
    EXPECT_EQ(g.igd.control_url, igd.control_url);

    close();
    const std::vector<std::string> requests = router.requests();
    // Exactly two requests also shows that the pass without a network sent nothing to the router.
    // One deletion is sent for each port, 47391 first.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("DeletePortMapping"), std::string::npos);
    EXPECT_NE(requests[0].find("<NewExternalPort>47391<"), std::string::npos);
    EXPECT_NE(requests[1].find("<NewExternalPort>3658<"), std::string::npos);
}

// Closed while the set-up runs: its result, posted behind the window's end,
// is still what names the mappings to remove.
TEST_F(LauncherWindow, ClosingDuringTheOnlineSetUpRemovesItsMappings) {
    using namespace online_test;
    // Plays a router with one connection service: GET delivers the device description, the address
    // query gets an address, and everything else, the mapping requests included, succeeds with an
    // empty answer.
    FakeHttp router([](const std::string& request) {
        if (request.starts_with("GET ")) return http_answer(200, description(service(kIp1, "/ctl")));
        if (request.find("GetExternalIPAddress") != std::string::npos)
            return http_answer(200, "<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>");
        return http_answer(200, "");
    });
    // Answers the router search on the loopback address and names the fake router's description,
    // so the real discovery code runs without leaving this machine.
    FakeSsdp ssdp(1, {{"127.0.0.1", location_answer(router.url("/desc.xml"))}});
    write_settings("online=1\nupnp=1\n");
    hooks_.online.local_ipv4 = [] { return std::string("192.168.1.10"); };
    hooks_.online.ssdp_address = "127.0.0.1";
    hooks_.online.ssdp_port = ssdp.port();
    open();
    SendMessageW(window_, WM_COMMAND, 455, 0);
    close(); // no message handled between the start and the end
    std::vector<std::string> actions;
    for (const std::string& request : router.requests()) {
        for (const char* action : {"AddPortMapping", "DeletePortMapping"}) {
            // The leading # belongs to the SOAP action name, which is written as service type, #,
            // action. It separates the action itself from other places in which the word may
            // occur.
            if (request.find(std::string("#") + action) == std::string::npos) continue;
            const std::size_t port = request.find("<NewExternalPort>");
            ASSERT_NE(port, std::string::npos) << request;
            // 17 is the length of "<NewExternalPort>", so the number starts there and ends before
            // the next "<". If the tag is at 100 and the next "<" at 122, five characters from 117
            // are taken, such as 47391.
            actions.push_back(action + (" " + request.substr(port + 17, request.find('<', port + 17) - port - 17)));
        }
    }
    // The order matters as much as the content: both mappings are made before either is removed,
    // so nothing is left open on the router.
    EXPECT_EQ(actions, (std::vector<std::string>{"AddPortMapping 47391", "AddPortMapping 3658",
                                                 "DeletePortMapping 47391", "DeletePortMapping 3658"}));
}

// A known router alone is no reason to send anything: ports_mapped is still false, so closing must
// stay silent.
TEST_F(LauncherWindow, NoMappingsNoDeletions) {
    using namespace online_test;
    FakeHttp router([](const std::string&) { return http_answer(200, ""); });
    open();
    launcher_state().igd = online::Igd{router.url("/ctl"), kIp1};
    close();
    EXPECT_TRUE(router.requests().empty());
}

// A report must not be written into the game folder, even into a subfolder that does not exist
// yet. After the refusal the player is asked again, and the finished archive must not contain the
// folder or the player's name.
TEST_F(LauncherWindow, ReportRefusesTheGameFolderAndWritesTheArchive) {
    write_game_folder("Games/CUSA04826");
    const fs::path game = dir_.path() / "Games" / "CUSA04826";
    write_settings("game_folder=" + u8(game) + "\nplayer_name=Qvdmann\n");
    open();
    const fs::path inside = game / "sub" / "r.zip";
    const fs::path target = dir_.path() / "Documents" / "report.zip";
    fs::create_directories(target.parent_path());
    // Each save dialog takes the next entry, first the forbidden place and then the permitted one.
    // With both used up, the dialog further down counts as cancelled.
    ui_.save_places = {inside, target};
    // Answers the closing question whether to show the file in Explorer.
    ui_.answer = IDYES;
    SendMessageW(window_, WM_COMMAND, 602, 0);
    // The refusal, then the dialog again in the refused choice's folder.
    ASSERT_EQ(ui_.dialogs.size(), 2u);
    EXPECT_TRUE(ui_.dialogs[0].first.starts_with(L"OrvandTundra-report-")) << ui_.dialogs[0].first;
    // The first dialog suggests a file name but no folder; the second one keeps both from the
    // refused choice.
    EXPECT_TRUE(ui_.dialogs[0].second.empty());
    EXPECT_EQ(ui_.dialogs[1], (std::pair<std::wstring, fs::path>{L"r.zip", game / "sub"}));
    ASSERT_EQ(ui_.boxes.size(), 2u);
    EXPECT_TRUE(contains(ui_.boxes[0].text, L"can't be saved inside your game folder")) << ui_.boxes[0].text;
    EXPECT_EQ(ui_.boxes[1].text, L"The diagnostic report was saved:\n" + target.native() +
                                     L"\n\nIt is not uploaded anywhere. Show it in Explorer?");
    EXPECT_EQ(ui_.explorer, (std::vector<fs::path>{target}));
    EXPECT_TRUE(contains(log(), "report written: " + u8(target) + "\n"));
    const std::string zip = read_text(target, 1 << 20, false);
    // These four bytes are the signature at the start of a ZIP entry.
    EXPECT_TRUE(zip.starts_with("PK\x03\x04"));
    // A plain search through the archive's bytes finds this text only because it is stored
    // uncompressed. The search for the player name below depends on that too: with compressed
    // entries it would find nothing whether or not the name was there.
    EXPECT_NE(zip.find("game folder: <redacted>"), std::string::npos);
    EXPECT_EQ(zip.find("Qvdmann"), std::string::npos);
    EXPECT_FALSE(fs::exists(inside));

    // Cancelled: nothing happens.
    ui_.boxes.clear();
    SendMessageW(window_, WM_COMMAND, 602, 0);
    EXPECT_TRUE(ui_.boxes.empty());
}

// Builds a save that the launcher accepts, with the given points and the first characters owned,
// so that tests can tell two saves apart by their page text.
saves::Bytes valid_save(std::uint32_t points, int owned) {
    saves::Bytes b(200000, 0);
    // Points are stored with the lowest byte first: 777 is 0x309 and becomes 09 03 00 00.
    for (int i = 0; i < 4; ++i) b[0x5C5C + i] = std::uint8_t(points >> (8 * i));
    // One bit stands for each character, lowest bit first: 3 owned gives 0x07 in the first byte, 5
    // gives 0x1F.
    for (int i = 0; i < owned; ++i) b[0x5C6C + i / 8] |= std::uint8_t(1 << (i % 8));
    // Has to come last, because the checksum must fit the finished content.
    saves::fix_checksum(b);
    return b;
}

// Leads one save through the tools: none yet, found, import refused, imported, blocked by a
// running game, restored, and finally damaged. Each step starts from the files the previous one
// left.
TEST_F(LauncherWindow, SavesPageToolsAndRefusals) {
    open();
    LauncherState& g = launcher_state();
    // Showing the page reads the save and the backups again. This is needed whenever the test has
    // changed files behind the launcher's back.
    show_page(5); // the Saves page
    EXPECT_EQ(get_text(550).rfind(L"No save yet. Start the game once", 0), 0u) << get_text(550);
    // Without backups the list still has one entry, yet the restore button is disabled, so the
    // entry is not a backup.
    EXPECT_EQ(SendMessageW(GetDlgItem(window_, 554), CB_GETCOUNT, 0, 0), 1);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, 555)));

    // A save with its parameter file, and a file to import.
    const fs::path save = saves::save_file(g.user_dir);
    const saves::Bytes first = valid_save(12, 3);
    const std::string first_text(first.begin(), first.end());
    // write() takes paths relative to the scratch directory, whereas the launcher gives absolute
    // ones.
    dir_.write(u8(fs::relative(save, dir_.path())), first_text);
    dir_.write(u8(fs::relative(save.parent_path() / "sce_sys" / "param.bin", dir_.path())), "p");
    const saves::Bytes other = valid_save(777, 5);
    dir_.write("import/SAVE-DATA.DAT", std::string(other.begin(), other.end()));
    show_page(5); // the Saves page
    EXPECT_EQ(get_text(550), L"Current save: 12 O-Points, 3 of 46 battle characters owned.");

    // Import from a folder holding no save: refused with its reason.
    dir_.write("empty/readme.txt", "x");
    // One entry for each of the two imports below: the first folder has no save, the second has
    // one.
    ui_.import_choices = {dir_.path() / "empty", dir_.path() / "import"};
    SendMessageW(window_, WM_COMMAND, 552, 0);
    EXPECT_EQ(get_text(557), L"Not imported: no SAVE-DATA.DAT of 200000 bytes was found in that folder.");
    EXPECT_TRUE(contains(log(), "saves: not done: Not imported: no SAVE-DATA.DAT"));
    // Then the import, asked and done; the new backup is listed first and selected.
    ui_.answer = IDYES;
    SendMessageW(window_, WM_COMMAND, 552, 0);
    // Both imports came from the folder button, so the dialog was asked for a folder each time.
    EXPECT_EQ(ui_.import_folder_flags, (std::vector<bool>{true, true}));
    ASSERT_FALSE(ui_.boxes.empty());
    EXPECT_EQ(ui_.boxes.back().caption, L"Import save");
    EXPECT_EQ(get_text(550), L"Current save: 777 O-Points, 5 of 46 battle characters owned.");
    EXPECT_TRUE(get_text(557).rfind(L"Save imported (777 O-Points, 5 of 46 characters owned).", 0) == 0) << get_text(557);
    EXPECT_EQ(SendMessageW(GetDlgItem(window_, 554), CB_GETCURSEL, 0, 0), 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, 555)));

    // Refused while a game window that nobody here started exists: no question, no log line.
    const std::size_t boxes = ui_.boxes.size();
    const std::string log_before = log();
    // Set by hand in place of a real window. No messages are pumped until it is reset, so a timer
    // poll waiting in the queue cannot overwrite it.
    g.stray_game_window = true;
    for (const int id : {551, 553, 555}) {
        // The line is emptied before each tool, so that a message left by the previous one cannot
        // pass for this one's.
        set_text(557, L"");
        SendMessageW(window_, WM_COMMAND, id, 0);
        EXPECT_EQ(get_text(557), L"Close the game first: it would overwrite the save.") << id;
    }
    EXPECT_EQ(ui_.boxes.size(), boxes);
    EXPECT_EQ(log(), log_before);
    g.stray_game_window = false;

    // Restore the newest backup (the save before the import).
    SendMessageW(window_, WM_COMMAND, 555, 0);
    EXPECT_EQ(ui_.boxes.back().caption, L"Restore save");
    // The import had backed up the save it replaced, so the restore brings back 12 points and 3
    // characters.
    EXPECT_EQ(get_text(550), L"Current save: 12 O-Points, 3 of 46 battle characters owned.");

    // A huge save is described by its real size.
    {
        // The temporary stream is destroyed at the end of this statement, which closes the file
        // before its size is changed.
        std::ofstream(save, std::ios::binary | std::ios::trunc).put('x');
        // This is 2 to the power of 32. A size held in 32 bits would become 0, and the page would
        // then name the wrong number of bytes.
        fs::resize_file(save, 4294967296ull);
    }
    show_page(5); // the Saves page
    EXPECT_EQ(get_text(550), L"Your current save has a problem: this is not a Orvand Clash Arena+ save (wrong size: "
                             L"4294967296 bytes, expected 200000). You can restore a backup below.");
}

// A game window that appears while a tool's file dialog or question is open
// stops the tool before it writes.
TEST_F(LauncherWindow, SaveToolsCheckForTheGameAgainBeforeWriting) {
    // Each tool is tried with the game appearing at a certain moment while it waits for the
    // player. Its check on entry passes, so only a second check before writing can protect the
    // save.
    open();
    LauncherState& g = launcher_state();
    const fs::path save = saves::save_file(g.user_dir);
    const saves::Bytes current = valid_save(12, 3);
    const std::string current_text(current.begin(), current.end());
    dir_.write(u8(fs::relative(save, dir_.path())), current_text);
    const saves::Bytes other = valid_save(777, 5);
    const std::string other_text(other.begin(), other.end());
    dir_.write("import/SAVE-DATA.DAT", other_text);
    // A ready-made backup lets the restore tool get as far as its question; it has the same folder
    // levels below backups_root() as the launcher looks for.
    const fs::path backup = backups_root() / "20250101-000000-000-manual" / save.parent_path().filename() /
                            save.filename();
    dir_.write(u8(fs::relative(backup, dir_.path())), other_text);
    show_page(5); // the Saves page
    ui_.answer = IDYES;
    struct Case {
        const char* what;
        int id;
        int appears_at; // the game appears in this tool's n-th dialog or box
    };
    for (const Case& c : {Case{"import, in the file dialog", 551, 1}, Case{"import, in the question", 551, 2},
                          Case{"unlock", 553, 1}, Case{"restore", 555, 1}}) {
        SCOPED_TRACE(c.what);
        // Filled again for every case, since an import dialog uses its entry up.
        ui_.import_choices = {dir_.path() / "import" / "SAVE-DATA.DAT"};
        int opened = 0;
        // Runs while a fake dialog or box is open. With appears_at 2 the file dialog counts as 1
        // and changes nothing, and the question that follows counts as 2 and raises the flag.
        ui_.while_open = [&] {
            if (++opened == c.appears_at) g.stray_game_window = true;
        };
        set_text(557, L"");
        SendMessageW(window_, WM_COMMAND, c.id, 0);
        // The function refers to variables of this loop pass, so it must not remain set after
        // them.
        ui_.while_open = nullptr;
        // Equal counts show two things: the tool got as far as the intended dialog, and it opened
        // no further one after the game had appeared.
        EXPECT_EQ(opened, c.appears_at);
        EXPECT_EQ(get_text(557), L"Close the game first: it would overwrite the save.");
        EXPECT_EQ(read_text(save, 1 << 20, false), current_text);
        g.stray_game_window = false;
        // Brings the page back to its normal state for the next case.
        show_page(5);
    }
}

std::string ini(const fs::path& data) { return read_text(data / "launcher.ini", 1 << 16, false); }

// Goes through the button itself, unlike a command sent to the window: an automatic check box
// first changes its state and then notifies its parent.
void click(HWND window, int id) { SendMessageW(GetDlgItem(window, id), BM_CLICK, 0, 0); }

// Sends the notification an edit field gives when it loses the focus, which is the moment its text
// is taken over. No real change of focus is needed.
void kill_focus(HWND window, int id) {
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
}

// Every change has to reach launcher.ini at once, without a save button; the controls that depend
// on a setting must follow it as well.
TEST_F(LauncherWindow, SettingsChangesAreSaved) {
    open();
    click(window_, 401);
    EXPECT_TRUE(contains(ini(data_), "sound=0"));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, 402)));
    click(window_, 413);
    EXPECT_TRUE(contains(ini(data_), "fullscreen=1"));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, 415)));
    click(window_, 412);
    EXPECT_TRUE(contains(ini(data_), "frame_rate=60"));
    HWND sizes = GetDlgItem(window_, 400);
    SendMessageW(sizes, CB_SETCURSEL, 2, 0);
    // Setting a combo box selection from code sends no notification, so the one that a player's
    // choice would cause is sent by hand.
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(400, CBN_SELCHANGE), reinterpret_cast<LPARAM>(sizes));
    EXPECT_EQ(launcher_state().settings.window, window_sizes()[2]);
    HWND confirm = GetDlgItem(window_, 405);
    SendMessageW(confirm, CB_SETCURSEL, 1, 0);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(405, CBN_SELCHANGE), reinterpret_cast<LPARAM>(confirm));
    EXPECT_TRUE(contains(ini(data_), "confirm_button=circle"));

    // The surrounding blanks and the control character in the middle must be removed, both from
    // the field and from the file.
    set_text(406, L"  Ann\u0007a  ");
    kill_focus(window_, 406);
    EXPECT_EQ(get_text(406), L"Anna");
    EXPECT_TRUE(contains(ini(data_), "player_name=Anna"));

    // A drag updates the label at every step and writes the file once, at its end.
    const fs::path file = data_ / "launcher.ini";
    HWND volume = GetDlgItem(window_, 402);
    // With the file deleted, its absence after the drag proves that no step has written it.
    fs::remove(file);
    for (const int pos : {80, 60, 40}) {
        SendMessageW(volume, TBM_SETPOS, TRUE, pos);
        // Moving the slider from code does not notify the window either, so each step of the drag
        // is announced here.
        SendMessageW(window_, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, pos), reinterpret_cast<LPARAM>(volume));
        EXPECT_EQ(get_text(403), std::to_wstring(pos) + L" %");
    }
    EXPECT_FALSE(fs::exists(file));
    SendMessageW(window_, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(volume));
    // The end message carries no position; the value saved is the slider's last one.
    EXPECT_TRUE(contains(ini(data_), "volume=40"));
}

TEST_F(LauncherWindow, OnlineSwitchPeersAndCopy) {
    open();
    LauncherState& g = launcher_state();
    click(window_, 450);
    EXPECT_TRUE(g.settings.online);
    EXPECT_EQ(get_text(459), W(kOnlineOn));
    EXPECT_TRUE(contains(ini(data_), "online=1"));

    // One unusable entry and one good one: the good one is kept, and the other is dropped from the
    // field and named in the status line.
    set_text(458, L"nope, 127.0.0.1:47391");
    kill_focus(window_, 458);
    EXPECT_EQ(g.settings.lobby_peers, "127.0.0.1:47391");
    EXPECT_EQ(get_text(458), L"127.0.0.1:47391");
    EXPECT_EQ(get_text(459), L"Not a room code or address (ignored): nope");
    // When every entry is valid there is nothing to report, so the status line shows the stored
    // message again.
    g.online_message = "kept";
    set_text(458, L"127.0.0.2:47391");
    kill_focus(window_, 458);
    EXPECT_EQ(get_text(459), L"kept");

    g.room_code = "ROOM-CODE";
    // The code was set directly in the state, so the page must be refreshed before its copy button
    // is enabled.
    refresh_online_page();
    ASSERT_TRUE(IsWindowEnabled(GetDlgItem(window_, 456)));
    click(window_, 456);
    ASSERT_TRUE(OpenClipboard(window_));
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(data, nullptr);
    // The pointer is valid only between GlobalLock and GlobalUnlock, so the text is copied into a
    // string within this statement.
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GlobalLock(data))), L"ROOM-CODE");
    GlobalUnlock(data);
    CloseClipboard();

    click(window_, 450);
    EXPECT_EQ(get_text(459), L"Online play is off.");
    // Switching online play off changes the status line but does not discard the room code.
    EXPECT_EQ(get_text(454), L"ROOM-CODE");
}

TEST_F(LauncherWindow, TroubleshootingFolders) {
    write_game_folder("game");
    write_settings("game_folder=" + u8(dir_ / "game") + "\n");
    open();
    LauncherState& g = launcher_state();
    ASSERT_EQ(g.check.status, CheckStatus::ready);
    click(window_, 600);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, L"There are no session logs yet. They are created when you play.");
    EXPECT_EQ(ui_.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    click(window_, 601);
    // Opening the sessions folder creates it first, since it does not exist before the first game
    // session.
    EXPECT_TRUE(fs::is_directory(data_ / "sessions"));
    click(window_, 604);
    click(window_, 605);
    ASSERT_EQ(ui_.opened.size(), 3u);
    EXPECT_EQ(ui_.opened[0], g.sessions_dir);
    EXPECT_EQ(ui_.opened[1], data_);
    EXPECT_EQ(ui_.opened[2].filename(), L"LICENSES");

    const fs::path prepared = prepared_dir(data_, g.check);
    // Puts something at the place where the prepared data of this game would be, so that there is
    // a folder to keep or delete.
    dir_.write(fs::relative(prepared, dir_.path()) / "x.bin", "x");
    ui_.answer = IDNO;
    click(window_, 603);
    EXPECT_TRUE(fs::exists(prepared));
    ui_.answer = IDYES;
    click(window_, 603);
    // The box about missing logs and the two questions. Answering No left the folder alone; only
    // Yes removed it.
    ASSERT_EQ(ui_.boxes.size(), 3u);
    EXPECT_EQ(ui_.boxes[2].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1));
    EXPECT_FALSE(fs::exists(prepared));
    EXPECT_TRUE(contains(log(), "prepared data deleted by the player"));
    // Waits until no check is running any more, so that none is left over when the fixture closes
    // the window.
    pump_until([&] { return !g.checking; });
}

TEST_F(LauncherWindow, ChosenFolderThatNoUtf8CanSpellChangesNothing) {
    open();
    // A single surrogate is accepted by Windows in a file name but has no UTF-8 form, so it could
    // not be stored in the settings. The choice is dropped before it touches them or starts a
    // check.
    choose_game_folder(dir_ / std::wstring(1, wchar_t(0xD800)));
    EXPECT_EQ(launcher_state().settings.game_folder, "");
    EXPECT_FALSE(launcher_state().checking);
    // In contrast, a folder that merely does not exist is stored, and the check that follows has
    // to judge it.
    choose_game_folder(dir_ / "elsewhere");
    EXPECT_EQ(launcher_state().settings.game_folder, u8(dir_ / "elsewhere"));
    EXPECT_TRUE(contains(ini(data_), "game_folder=" + u8(dir_ / "elsewhere")));
    pump_until([] { return !launcher_state().checking; });
}

// The client area painted into a 32-bit memory bitmap.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // Points into the bitmap's own memory, which is valid only as long as the bitmap exists.
    std::uint32_t* bits = nullptr;
    int width = 0, height = 0;
    Canvas(int w, int h) : width(w), height(h) {
        BITMAPINFO info{};
        // The negative height puts the top row first in memory, so at() can use y * width + x.
        // Rows of 32-bit pixels need no padding.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* p = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<std::uint32_t*>(p);
        dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, bitmap);
    }
    // The order matters: a bitmap cannot be deleted while it is still selected into a device
    // context.
    ~Canvas() {
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    COLORREF at(int x, int y) const {
        // GDI may hold drawing calls back in a batch, so they must be completed before the memory
        // is read directly.
        GdiFlush();
        const std::uint32_t p = bits[static_cast<std::size_t>(y) * width + x];
        // The bitmap stores red in bits 16 to 23, whereas a COLORREF has red in the lowest byte;
        // the channels are put in that order so that the result compares with the colour
        // constants.
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
};

// Paints into memory and samples single pixels, which works although the window is hidden. Buttons
// are drawn through hand-made DRAWITEMSTRUCTs, one for each state of interest.
TEST_F(LauncherWindow, PaintSidebarNavigationAndPlayButton) {
    open();
    LauncherState& g = launcher_state();
    RECT client;
    GetClientRect(window_, &client);
    for (const int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        // Only the DPI in the state is changed, not the window's size, because the sidebar's width
        // is all that is of interest here.
        g.dpi = dpi;
        Canvas c(client.right, client.bottom);
        paint(c.dc);
        // 210 pixels at 96 DPI and 315 at 144. The pixels on both sides of the border are
        // compared, so an error of one pixel is noticed.
        const int edge = MulDiv(210, dpi, 96);
        EXPECT_EQ(c.at(edge - 1, client.bottom / 2), kSidebar);
        EXPECT_EQ(c.at(edge, client.bottom / 2), kContent);
    }
    g.dpi = 96;

    Canvas c(200, 60);
    DRAWITEMSTRUCT d{};
    d.CtlType = ODT_BUTTON;
    d.hDC = c.dc;
    d.rcItem = {0, 0, 200, 44};
    d.CtlID = 100; // Play, the selected page
    d.hwndItem = GetDlgItem(window_, 100);
    draw_item(&d);
    // The selected page has an accent strip at the left edge: x = 2 lies in it and x = 8 already
    // in the selected background.
    EXPECT_EQ(c.at(2, 22), kAccent);
    EXPECT_EQ(c.at(8, 22), kNavSelected);
    d.CtlID = 101;
    // The hover state counts pages and not control ids, so 1 belongs to control 101.
    g.hover = 1;
    draw_item(&d);
    EXPECT_EQ(c.at(2, 22), kNavHover);
    g.hover = -1;
    draw_item(&d);
    EXPECT_EQ(c.at(2, 22), kSidebar);

    d.CtlID = 200;
    d.hwndItem = GetDlgItem(window_, 200);
    // Both states at once: disabled must win over pressed.
    d.itemState = ODS_DISABLED | ODS_SELECTED;
    draw_item(&d);
    EXPECT_EQ(c.at(100, 4), kPlayDisabled);
    d.itemState = ODS_SELECTED;
    draw_item(&d);
    EXPECT_EQ(c.at(100, 4), kAccentPressed);
    d.itemState = 0;
    draw_item(&d);
    EXPECT_EQ(c.at(100, 4), kAccent);
    // The corner pixel keeps the page's background because the button is rounded.
    EXPECT_EQ(c.at(0, 0), kContent); // outside the rounded corner

    d.CtlID = 302;
    d.hwndItem = GetDlgItem(window_, 302);
    d.itemState = ODS_DISABLED | ODS_SELECTED;
    draw_item(&d);
    EXPECT_EQ(c.at(100, 4), RGB(232, 234, 239));

    // A push button's text is drawn to its 95th character: a 96th changes nothing.
    const auto drawn = [&](const std::wstring& text) {
        Canvas wide(700, 40);
        set_text(302, text);
        d.hDC = wide.dc;
        d.rcItem = {0, 0, 700, 40};
        d.itemState = 0;
        draw_item(&d);
        GdiFlush();
        return std::vector<std::uint32_t>(wide.bits, wide.bits + 700 * 40);
    };
    // The narrow letter keeps 95 characters within the 700 pixels, so that the limit on characters
    // and not the edge of the button does the cutting.
    const std::wstring cut(95, L'i');
    EXPECT_EQ(drawn(cut + L"W"), drawn(cut));
    // With 94 letters before it the W is the 95th character and has to be visible. This shows that
    // the comparison above is able to notice a difference.
    EXPECT_NE(drawn(cut.substr(1) + L"W"), drawn(cut.substr(1)));
}

TEST_F(LauncherWindow, FontsFollowTheDpi) {
    open();
    LauncherState& g = launcher_state();
    LOGFONTW f{};
    GetObjectW(g.fonts.body, sizeof f, &f);
    // A negative height asks for the size of the characters themselves, without the leading.
    EXPECT_EQ(f.lfHeight, -13);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(window_, 206), WM_GETFONT, 0, 0)), g.fonts.strong);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(window_, 208), WM_GETFONT, 0, 0)), g.fonts.small);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(window_, 303), WM_GETFONT, 0, 0)), g.fonts.body);
    RECT suggested{50, 50, 50 + 1470, 50 + 990};
    SendMessageW(window_, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    // The handle is read from the state again, because the DPI change has replaced the fonts.
    GetObjectW(g.fonts.body, sizeof f, &f);
    EXPECT_EQ(f.lfHeight, -20);
    GetObjectW(g.fonts.title, sizeof f, &f);
    EXPECT_EQ(f.lfHeight, -40);
}

// Windows asks for the colours of static texts, and of read-only edit fields too, through this
// message. The answer is a brush, while the text colour is set on the device context as a side
// effect.
TEST_F(LauncherWindow, StaticColoursFollowTheState) {
    open();
    HDC dc = GetDC(window_);
    EXPECT_EQ(reinterpret_cast<HBRUSH>(SendMessageW(window_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                    reinterpret_cast<LPARAM>(GetDlgItem(window_, 303)))),
              GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(reinterpret_cast<HBRUSH>(SendMessageW(window_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                    reinterpret_cast<LPARAM>(GetDlgItem(window_, 208)))),
              launcher_state().content_brush);
    EXPECT_EQ(GetTextColor(dc), kMutedText);
    ReleaseDC(window_, dc);
}

// The arrow keys go to the navigation buttons themselves and wrap around at both ends: up from
// page 0 leads to 6, down from 6 to 0.
TEST_F(LauncherWindow, NavigationKeysAndHover) {
    open();
    LauncherState& g = launcher_state();
    SendMessageW(GetDlgItem(window_, 100), WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(g.page, 6);
    SendMessageW(GetDlgItem(window_, 106), WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(g.page, 0);
    SendMessageW(GetDlgItem(window_, 100), WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(g.page, 1);

    // The parent receives WM_SETCURSOR with the control under the pointer in its first parameter,
    // which is how the launcher learns which button is hovered.
    SendMessageW(window_, WM_SETCURSOR, reinterpret_cast<WPARAM>(GetDlgItem(window_, 103)), HTCLIENT);
    EXPECT_EQ(g.hover, 3);
    SendMessageW(window_, WM_SETCURSOR, reinterpret_cast<WPARAM>(GetDlgItem(window_, 104)), HTCLIENT);
    EXPECT_EQ(g.hover, 4);
    SendMessageW(GetDlgItem(window_, 104), WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(g.hover, -1);
    SendMessageW(window_, WM_SETCURSOR, reinterpret_cast<WPARAM>(GetDlgItem(window_, 102)), HTCLIENT);
    // Moving on to a control outside the navigation must end the hover even if no leave message
    // arrives.
    SendMessageW(window_, WM_SETCURSOR, reinterpret_cast<WPARAM>(GetDlgItem(window_, 303)), HTCLIENT);
    EXPECT_EQ(g.hover, -1);
}

// Every pixel gets the same half-transparent colour with its channels not multiplied by alpha, so
// the test can calculate what the loaded icon must contain.
void write_png(const fs::path& file, int w, int h) {
    std::vector<unsigned char> rgba(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 200;
        rgba[i + 1] = 100;
        rgba[i + 2] = 50;
        rgba[i + 3] = 128;
    }
    ASSERT_NE(stbi_write_png(file.string().c_str(), w, h, 4, rgba.data(), w * 4), 0);
}

// An icon is accepted, converted and drawn to scale; oversized, damaged and missing files must
// leave no icon behind.
TEST_F(LauncherWindow, IconsThroughWic) {
    open();
    LauncherState& g = launcher_state();
    const fs::path wide = dir_ / "wide.png", huge = dir_ / "huge.png", broken = dir_ / "broken.png";
    write_png(wide, 512, 256);
    write_png(huge, 5000, 2);
    // The signature is that of a real PNG, so the file fails only when the decoder reads what
    // comes after it.
    dir_.write("broken.png", "\x89PNG\r\n\x1a\nnot really");
    load_icon(wide);
    ASSERT_NE(g.game_icon, nullptr);
    EXPECT_EQ(g.game_icon_size.cx, 512);
    EXPECT_EQ(g.game_icon_size.cy, 256);
    DIBSECTION section{};
    ASSERT_NE(GetObjectW(g.game_icon, sizeof section, &section), 0);
    const std::uint32_t pixel = *static_cast<const std::uint32_t*>(section.dsBm.bmBits);
    EXPECT_EQ(pixel >> 24, 128u);
    // 200 * 128 / 255 is about 100.4; the tolerance of 1 allows for a different rounding.
    EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), 200 * 128 / 255, 1); // premultiplied red

    RECT client;
    GetClientRect(window_, &client);
    Canvas c(client.right, client.bottom);
    paint(c.dc);
    const int left = 210 + 32;
    // The icon starts at x = 242, the sidebar's 210 plus a margin of 32, and at y = 28. Its 512 x
    // 256 pixels are fitted to a width of 128, so its height is 64 and this point is its centre.
    EXPECT_NE(c.at(left + 64, 28 + 32), kContent); // inside the 128 x 64 icon
    EXPECT_EQ(c.at(left + 64, 28 + 64 + 4), kContent); // below it

    for (const fs::path& bad : {huge, broken, dir_ / "missing.png"}) {
        // The good icon is still loaded when the first bad file comes, so a failed load must also
        // remove the previous icon.
        load_icon(bad);
        EXPECT_EQ(g.game_icon, nullptr) << bad;
    }
    load_icon(wide);
    // An empty path means no icon, and it clears the loaded one.
    load_icon({});
    EXPECT_EQ(g.game_icon, nullptr);
}


// Walks the seven pages by clicks on the navigation and keeps a picture of
// each beside the test program (launcher-pages\page-N.png).
TEST_F(LauncherWindow, WalkThePagesAndKeepAPicture) {
    open();
    LauncherState& g = launcher_state();
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // Outside the scratch directory, so that the pictures are still there after the run.
    const fs::path out = fs::path(exe).parent_path() / "launcher-pages";
    fs::create_directories(out);
    RECT client;
    GetClientRect(window_, &client);
    for (int page = 0; page < kPageCount; ++page) {
        SCOPED_TRACE(page);
        click(window_, 100 + page);
        ASSERT_EQ(g.page, page);
        Canvas c(client.right, client.bottom);
        paint(c.dc);
        EXPECT_EQ(c.at(5, client.bottom / 2), kSidebar);
        EXPECT_EQ(c.at(client.right - 5, client.bottom - 5), kContent);
        // The title is drawn in the main text colour somewhere in its band.
        bool title = false;
        for (int y = 30; y < 76 && !title; ++y) {
            // Looks for a single exact match. The edges of smoothed letters have mixed colours,
            // but the inside of a stroke has the pure one.
            for (int x = 242; x < 600 && !title; ++x) title = c.at(x, y) == kMainText;
        }
        EXPECT_TRUE(title);
        // Three bytes for each pixel without padding, hence the row length of width * 3 given to
        // the PNG writer below.
        std::vector<unsigned char> rgb(static_cast<std::size_t>(c.width) * c.height * 3);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const COLORREF p = c.at(x, y);
                unsigned char* d = &rgb[(static_cast<std::size_t>(y) * c.width + x) * 3];
                d[0] = GetRValue(p);
                d[1] = GetGValue(p);
                d[2] = GetBValue(p);
            }
        }
        const fs::path file = out / ("page-" + std::to_string(page) + ".png");
        EXPECT_NE(stbi_write_png(file.string().c_str(), c.width, c.height, 3, rgb.data(), c.width * 3), 0);
    }
}

} // namespace
} // namespace tundra::launcher
