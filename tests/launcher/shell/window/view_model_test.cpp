/*
 * Checks the launcher's view model without opening a window: the tests set up a ViewState, a
 * Settings or plain arguments, call the view functions and compare the result with literal texts,
 * states and colours. A page view is a list of entries keyed by control id whose fields are
 * optional, so an unset field or an absent entry is a result of its own. Most checks read entries
 * through at(), which fills in unset fields; where absence itself is the point, find_view is
 * called directly. No state is shared between tests, but within one test the steps often change
 * the same ViewState, so a later check depends on the flags set before it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/shell/main.h"
#include "launcher/shell/view_model.h"

namespace tundra::launcher {
namespace {

// The view of id; a missing one fails and reads as an empty, hidden,
// disabled control so that the checks after it stay defined.
ControlView at(const PageView& v, int id) {
    const ControlView* found = find_view(v, id);
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and this
    // function has to return one.
    EXPECT_NE(found, nullptr) << id;
    ControlView view = found != nullptr ? *found : ControlView{};
    // From here on each unset field gets a plain value, so callers can dereference it without a
    // check. The price is that unset and false, or unset and empty, look the same to the caller.
    if (!view.text) view.text = L"";
    if (!view.visible) view.visible = false;
    if (!view.enabled) view.enabled = false;
    if (!view.checked) view.checked = false;
    if (!view.selection) view.selection = -1;
    return view;
}

// A folder that passed its check and has not been prepared. Everything else keeps ViewState's
// defaults, under which the runtime and the Vulkan loader count as present; otherwise the
// unchanged "ready" case below would show another message.
ViewState ready_state() {
    ViewState s;
    s.status = CheckStatus::ready;
    s.summary = "Ready";
    s.settings.game_folder = "C:\\Games\\CUSA04826";
    return s;
}

TEST(PlayView, StatusLineTakesTheFirstRuleThatApplies) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(ViewState&);
        std::wstring status;
    };
    // The rows stand in order of precedence, and most of them also set a flag that belongs to a
    // later row. "checking", for instance, sets game_running too and still expects the checking
    // text, which proves that checking is tested before running. The last row also covers the
    // conversion of the summary from UTF-8: the bytes C3 A9 become U+00E9.
    const std::vector<Case> cases = {
        {"runtime missing", [](ViewState& s) { s.runtime_present = false; s.vulkan_loader_present = false; s.checking = true; },
         L"The game runtime is missing from this installation (runtime\\orvand-runtime.exe). Please reinstall "
         L"OrvandTundra."},
        {"vulkan", [](ViewState& s) { s.vulkan_loader_present = false; s.checking = true; },
         L"Vulkan was not found. OrvandTundra needs a graphics driver with Vulkan 1.3 support. Update your graphics "
         L"driver."},
        {"checking", [](ViewState& s) { s.checking = true; s.game_running = true; }, L"Checking your game folder\u2026"},
        {"running", [](ViewState& s) { s.game_running = true; s.preparing = true; },
         L"Playing. Close the game window to end the session."},
        {"preparing", [](ViewState& s) { s.preparing = true; s.stray_game_window = true; },
         L"Preparing the game for first launch\u2026"},
        {"stray", [](ViewState& s) { s.stray_game_window = true; },
         L"A game session started earlier is still running. Close it before starting another one."},
        {"ready, prepared", [](ViewState& s) { s.prepared_valid = true; }, L"Ready to play."},
        {"ready", [](ViewState&) {}, L"Ready. The game will be prepared once when you press Play (a few seconds)."},
        {"summary", [](ViewState& s) { s.status = CheckStatus::problem; s.summary = "Problem \xC3\xA9"; },
         L"Problem \u00E9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each row, so that no flag carries over into the next one.
        ViewState s = ready_state();
        c.change(s);
        EXPECT_EQ(*at(play_view(s), 205).text, c.status);
    }
}

// One state is taken through idle, running and preparing, with the page left at its default, the
// Play page. The last session's fields stay set throughout.
TEST(PlayView, PlayButtonAndBusyControls) {
    ViewState s = ready_state();
    s.can_play = true;
    s.last_shown = true;
    s.last_normal = false;
    s.last_headline = "crashed";
    s.last_when = "2026-12-31 18:00";
    PageView v = play_view(s);
    EXPECT_EQ(*at(v, 200).text, L"Play");
    EXPECT_TRUE(*at(v, 200).enabled);
    EXPECT_FALSE(*at(v, 201).visible);
    EXPECT_FALSE(*at(v, 204).visible);
    EXPECT_TRUE(*at(v, 206).visible);
    EXPECT_EQ(*at(v, 206).text, L"Last session ended with a problem: crashed");
    EXPECT_EQ(*at(v, 207).text, L"Ended 2026-12-31 18:00.");

    // A detail goes on a line of its own before the end time; without one, as above, 207 starts
    // directly with "Ended".
    s.last_normal = true;
    s.last_detail = "Saved.";
    s.game_running = true;
    s.can_play = false;
    v = play_view(s);
    EXPECT_EQ(*at(v, 200).text, L"Playing\u2026");
    EXPECT_FALSE(*at(v, 200).enabled);
    EXPECT_TRUE(*at(v, 201).visible);
    EXPECT_FALSE(*at(v, 203).visible);
    EXPECT_EQ(*at(v, 206).text, L"Last session: crashed");
    EXPECT_EQ(*at(v, 207).text, L"Saved.\r\nEnded 2026-12-31 18:00.");

    // The preparation's controls take the place of the last session's: last_shown is still true
    // here, yet 206 is hidden.
    s.game_running = false;
    s.preparing = true;
    v = play_view(s);
    EXPECT_EQ(*at(v, 200).text, L"Preparing\u2026");
    for (const int id : {204, 208, 202}) EXPECT_TRUE(*at(v, id).visible) << id;
    EXPECT_FALSE(*at(v, 206).visible);

    s.page = 2; // visibility is the page's business only while it is current
    v = play_view(s);
    // Away from the Play page the entry is left out altogether rather than marked hidden, although
    // preparing is still set. at() would report that absence as a failure.
    EXPECT_EQ(find_view(v, 204), nullptr);
    s.last_shown = false;
    EXPECT_EQ(find_view(play_view(s), 206), nullptr);
}

TEST(FolderView, ReportPreparedLineAndEnables) {
    ViewState s;
    PageView v = folder_view(s);
    EXPECT_EQ(*at(v, 303).text, L"No game folder chosen yet. Click Browse and select the folder that contains "
                                 L"eboot.bin and sce_sys (for example E:\\CUSA04826).");
    EXPECT_EQ(*at(v, 304).text, L"Prepared data: available after a valid game folder is chosen.");
    EXPECT_EQ(*at(v, 300).text, L"");
    for (const int id : {305, 603}) EXPECT_FALSE(*at(v, id).enabled) << id;
    for (const int id : {301, 302}) EXPECT_TRUE(*at(v, id).enabled) << id;

    // Without report lines the summary fills the report field. Once there are lines they replace
    // it, and each ends in a line break, the last one included.
    s.status = CheckStatus::problem;
    s.summary = "Not the game";
    EXPECT_EQ(*at(folder_view(s), 303).text, L"Not the game");
    s.lines = {"OK: a", "Problem: b"};
    EXPECT_EQ(*at(folder_view(s), 303).text, L"OK: a\r\nProblem: b\r\n");

    s = ready_state();
    s.prepared_text = "ready (12 MB)";
    v = folder_view(s);
    EXPECT_EQ(*at(v, 304).text, L"Prepared data: ready (12 MB)");
    EXPECT_EQ(*at(v, 300).text, L"C:\\Games\\CUSA04826");
    for (const int id : {301, 302, 305, 603}) EXPECT_TRUE(*at(v, id).enabled) << id;

    // A running check locks 302 and 305 but leaves 301 and 603 usable, whereas a session or a
    // preparation, tested below, locks all four.
    s.checking = true;
    v = folder_view(s);
    EXPECT_EQ(*at(v, 303).text, L"Checking\u2026");
    EXPECT_TRUE(*at(v, 301).enabled);
    EXPECT_FALSE(*at(v, 302).enabled);
    EXPECT_FALSE(*at(v, 305).enabled);
    EXPECT_TRUE(*at(v, 603).enabled);

    for (const bool running : {true, false}) {
        // Starting again from the ready state leaves exactly one of the two flags set in each
        // round.
        s = ready_state();
        (running ? s.game_running : s.preparing) = true;
        v = folder_view(s);
        for (const int id : {301, 302, 305, 603}) EXPECT_FALSE(*at(v, id).enabled) << id;
    }
}

TEST(OnlineView, MessagesFocusAndEnables) {
    // Only the standing "off" message is exchanged when online play is on; a specific message such
    // as the room code's passes through unchanged.
    EXPECT_EQ(online_message_for(true, kOnlineOff), kOnlineOn);
    EXPECT_EQ(online_message_for(false, kOnlineOff), kOnlineOff);
    EXPECT_EQ(online_message_for(true, "Room code ready."), "Room code ready.");

    ViewState s;
    s.online_message = kOnlineOff;
    s.settings.lobby_peers = "ABCD-EFGH";
    PageView v = online_view(s);
    EXPECT_EQ(*at(v, 459).text, L"Online play is off.");
    EXPECT_EQ(*at(v, 458).text, L"ABCD-EFGH");
    for (const int id : {452, 455, 456, 458, 457, 453, 454}) EXPECT_FALSE(*at(v, id).enabled) << id;
    EXPECT_FALSE(*at(v, 450).checked);
    // 452 is disabled while online play is off but still shows its stored setting.
    EXPECT_TRUE(*at(v, 452).checked);

    // online_message still holds the "off" text, so 459 can read as on only if the view applies
    // the same exchange as online_message_for.
    s.settings.online = true;
    s.peers_focused = true;
    v = online_view(s);
    EXPECT_EQ(*at(v, 459).text, W(kOnlineOn));
    // Asked through find_view, since at() would turn the unset text into an empty one.
    EXPECT_FALSE(find_view(v, 458)->text.has_value()); // what the user types is kept
    for (const int id : {452, 455, 458, 457, 453, 454}) EXPECT_TRUE(*at(v, id).enabled) << id;
    EXPECT_FALSE(*at(v, 456).enabled);

    // The router request's text replaces the online message, and 456 is usable even during the
    // request while 455 is not.
    s.room_code = "WXYZ-1234";
    s.online_busy = true;
    v = online_view(s);
    EXPECT_EQ(*at(v, 459).text, L"Asking the router to open UDP ports 47391 and 3658 for this PC\u2026");
    EXPECT_EQ(*at(v, 454).text, L"WXYZ-1234");
    EXPECT_FALSE(*at(v, 455).enabled);
    EXPECT_TRUE(*at(v, 456).enabled);
}

TEST(HelpText, OrderAndValues) {
    const std::wstring text = help_text("1.2.3", "ab12", L"C:\\data", L"C:\\data\\user");
    EXPECT_EQ(text.rfind(L"Every play session gets its own log folder", 0), 0u);
    // The launcher's version is not an argument of help_text, so this literal has to change along
    // with it. The saves path must stay last: PagesDriver passes an empty one and compares the
    // result as a prefix of the window's text.
    const std::wstring tail = L"exercised.\r\n\r\nLauncher 0.5.4\r\nRuntime: 1.2.3\r\nRuntime SHA-256: ab12\r\n"
                              L"Data folder: C:\\data\r\nSaves: C:\\data\\user";
    // Fatal, because with a shorter text the unsigned subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_LT(text.find(L"The diagnostic report"), text.find(L"Delete prepared data"));
    EXPECT_LT(text.find(L"Delete prepared data"), text.find(L"Known limits"));
}

TEST(SettingsView, Fill) {
    Settings st;
    PageView v = settings_view(st);
    EXPECT_EQ(*at(v, 400).selection, 0);
    EXPECT_EQ(*at(v, 403).text, L"100 %");
    EXPECT_TRUE(*at(v, 402).enabled);
    EXPECT_EQ(*at(v, 402).selection, 100);
    EXPECT_FALSE(*at(v, 415).enabled);
    // 415 keeps its check mark while it is disabled.
    EXPECT_TRUE(*at(v, 415).checked);
    EXPECT_EQ(*at(v, 405).selection, 0);
    EXPECT_EQ(*at(v, 406).text, L"Player");

    st.window = window_sizes().back();
    st.sound = false;
    st.volume = 7;
    st.fullscreen = true;
    st.frame_rate = 60;
    st.confirm_button = "circle";
    v = settings_view(st);
    // The selection is an index into window_sizes(), so the last size gives the count minus one.
    EXPECT_EQ(*at(v, 400).selection, static_cast<int>(window_sizes().size()) - 1);
    EXPECT_EQ(*at(v, 403).text, L"7 %");
    EXPECT_FALSE(*at(v, 402).enabled);
    EXPECT_TRUE(*at(v, 415).enabled);
    EXPECT_TRUE(*at(v, 412).checked);
    EXPECT_EQ(*at(v, 405).selection, 1);

    // A size that is not in the list selects the first entry instead of leaving the box without a
    // selection.
    st.window = {1000, 700}; // not offered
    EXPECT_EQ(*at(settings_view(st), 400).selection, 0);
}

TEST(Colours, StaticTexts) {
    ViewState s;
    for (const int id : {300, 303, 607}) {
        EXPECT_TRUE(static_colours(id, s).white_background);
        // No text colour means that the view model does not choose one for these fields.
        EXPECT_FALSE(static_colours(id, s).text.has_value());
    }
    for (const int id : {208, 209, 306, 407, 501}) EXPECT_EQ(*static_colours(id, s).text, kMutedText);
    EXPECT_EQ(*static_colours(304, s).text, kMainText);
    EXPECT_FALSE(static_colours(304, s).white_background);
    s.last_normal = true;
    EXPECT_EQ(*static_colours(206, s).text, kGood);
    s.last_normal = false;
    EXPECT_EQ(*static_colours(206, s).text, kProblem);

    struct Case {
        CheckStatus status;
        int busy; // 0 idle, 1 running, 2 preparing, 3 checking
        COLORREF colour;
    };
    // The problem colour needs both a failed check and an idle launcher. While busy, 205 shows
    // progress instead of the check's result, so {problem, 3} sets only checking and expects the
    // main colour.
    const std::vector<Case> cases = {
        {CheckStatus::none, 0, kMainText},          {CheckStatus::folder_missing, 0, kProblem},
        {CheckStatus::problem, 0, kProblem},        {CheckStatus::unsupported_build, 0, kProblem},
        {CheckStatus::ready, 0, kMainText},         {CheckStatus::problem, 1, kMainText},
        {CheckStatus::problem, 2, kMainText},       {CheckStatus::problem, 3, kMainText},
    };
    for (const Case& c : cases) {
        ViewState t;
        t.status = c.status;
        t.game_running = c.busy == 1;
        t.preparing = c.busy == 2;
        t.checking = c.busy == 3;
        EXPECT_EQ(*static_colours(205, t).text, c.colour) << static_cast<int>(c.status) << " " << c.busy;
    }
}

TEST(Colours, ButtonsAndNavigation) {
    // The arguments are disabled, then pressed; disabled wins when both are true.
    EXPECT_EQ(play_button_colours(false, false).fill, kAccent);
    EXPECT_EQ(play_button_colours(false, true).fill, kAccentPressed);
    EXPECT_EQ(play_button_colours(true, true).fill, kPlayDisabled);
    EXPECT_EQ(play_button_colours(true, true).text, kPlayDisabledText);
    EXPECT_EQ(play_button_colours(false, false).text, kWhite);
    EXPECT_EQ(push_button_colours(false, false).fill, kWhite);
    EXPECT_EQ(push_button_colours(false, true).fill, RGB(222, 226, 235));
    EXPECT_EQ(push_button_colours(true, true).fill, RGB(232, 234, 239));
    EXPECT_EQ(push_button_colours(true, false).border, RGB(190, 194, 204));
    EXPECT_EQ(push_button_colours(true, false).text, RGB(120, 124, 136));
    // The arguments are the button's index, the current page and the hovered index, with -1 for
    // none. Selection wins over hover: (2, 2, 2) gives the selected fill, (3, 2, 3) the hover fill
    // and (4, 2, 3) the plain sidebar.
    EXPECT_EQ(nav_colours(2, 2, 2).fill, kNavSelected);
    EXPECT_TRUE(nav_colours(2, 2, -1).selected);
    EXPECT_EQ(nav_colours(3, 2, 3).fill, kNavHover);
    EXPECT_EQ(nav_colours(4, 2, 3).fill, kSidebar);
    EXPECT_EQ(nav_colours(4, 2, 3).text, kNavText);
}

TEST(Header, TitleAndSubtitle) {
    ViewState s;
    s.settings.game_folder.clear();
    // With no title from a game folder, the header falls back to this fixed name.
    EXPECT_EQ(header_title(s), L"Orvand Clash Arena+");
    EXPECT_EQ(header_subtitle(s), L"No game folder selected");
    s.settings.game_folder = "D:\\game";
    // Checking is tested before the status, but only once a folder is set.
    s.checking = true;
    EXPECT_EQ(header_subtitle(s), L"Checking the game folder\u2026");
    s.checking = false;
    s.status = CheckStatus::problem;
    EXPECT_EQ(header_subtitle(s), L"The chosen game folder needs attention (see Game folder)");
    s.status = CheckStatus::ready;
    // The title is UTF-8: EF BC 8B is the full-width plus sign, U+FF0B, and must not be flattened
    // to the ASCII one of the fallback name.
    s.title = "Orvand Clash Arena\xEF\xBC\x8B";
    s.title_id = "CUSA04826";
    s.app_ver = "01.02";
    EXPECT_EQ(header_title(s), L"Orvand Clash Arena\uFF0B");
    EXPECT_EQ(header_subtitle(s), L"CUSA04826  \u00B7  Version 01.02  \u00B7  Supported build");
    // An unsupported build still shows its id and version and loses only the last part.
    s.status = CheckStatus::unsupported_build;
    EXPECT_EQ(header_subtitle(s), L"CUSA04826  \u00B7  Version 01.02");
}

} // namespace
} // namespace tundra::launcher
