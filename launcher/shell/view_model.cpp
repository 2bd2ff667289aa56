/*
 * Works out what the launcher window should show, as plain data and without touching a window.
 * Each page function takes the current state and returns a PageView, a list with one entry per
 * control id, filled through small helpers that find or add the entry. What a function does not
 * set keeps ControlView's default. The remaining functions choose header wording, help text and
 * colours from their arguments alone. Nothing is stored between calls, so the same state gives the
 * same result.
 */
#include "launcher/shell/view_model.h"

#include "launcher/shell/main.h"

namespace tundra::launcher {
namespace {

// The one entry of id in the view, added when it is not there yet.
ControlView& entry(PageView& v, int id) {
    for (ControlView& c : v) {
        if (c.id == id) return c;
    }
    v.push_back(ControlView{});
    v.back().id = id;
    return v.back();
}

void text_of(PageView& v, int id, std::wstring text) { entry(v, id).text = std::move(text); }
void enabled_if(PageView& v, int id, bool on) { entry(v, id).enabled = on; }
void shown_if(PageView& v, int id, bool on) { entry(v, id).visible = on; }
void checked_if(PageView& v, int id, bool on) { entry(v, id).checked = on; }
void select(PageView& v, int id, int index) { entry(v, id).selection = index; }

// The first matching case wins, so the order is the priority. Faults of the installation hide
// everything else, and a leftover game window is mentioned before "Ready to play." The check's own
// summary is used only when nothing above applies.
std::wstring status_line(const ViewState& s) {
    if (!s.runtime_present) {
        return L"The game runtime is missing from this installation (runtime\\orvand-runtime.exe). Please reinstall "
               L"OrvandTundra.";
    }
    if (!s.vulkan_loader_present) {
        return L"Vulkan was not found. OrvandTundra needs a graphics driver with Vulkan 1.3 support. Update your "
               L"graphics driver.";
    }
    if (s.checking) return L"Checking your game folder\u2026";
    if (s.game_running) return L"Playing. Close the game window to end the session.";
    if (s.preparing) return L"Preparing the game for first launch\u2026";
    if (s.stray_game_window) {
        return L"A game session started earlier is still running. Close it before starting another one.";
    }
    if (s.status == CheckStatus::ready) {
        return s.prepared_valid ? L"Ready to play."
                                : L"Ready. The game will be prepared once when you press Play (a few seconds).";
    }
    return W(s.summary);
}

} // namespace

// The result points into views, so the list must outlive it and stay unchanged while it is used.
// Null means the page function said nothing about that control.
const ControlView* find_view(const PageView& views, int id) {
    for (const ControlView& v : views) {
        if (v.id == id) return &v;
    }
    return nullptr;
}

// Texts and the Play button's state are produced whichever page is open, but visibility only for
// page 0. On other pages these controls get no visibility from here.
PageView play_view(const ViewState& s) {
    PageView v;
    text_of(v, 205, status_line(s));
    text_of(v, 200, s.game_running ? L"Playing\u2026" : s.preparing ? L"Preparing\u2026" : L"Play");
    enabled_if(v, 200, s.can_play);
    if (s.page == 0) {
        const bool busy = s.game_running || s.preparing;
        shown_if(v, 201, s.game_running);
        for (const int id : {204, 208, 202}) shown_if(v, id, s.preparing);
        // The last session's result gives way to the progress controls while the game is being
        // prepared or is running.
        for (const int id : {206, 207, 203}) shown_if(v, id, s.last_shown && !busy);
    }
    if (s.last_shown) {
        text_of(v, 206, W((s.last_normal ? "Last session: " : "Last session ended with a problem: ") +
                                   s.last_headline));
        // The detail gets a line of its own and is left out when empty. With last_when "at 18:05
        // UTC (exit code 0)" the closing line reads "Ended at 18:05 UTC (exit code 0)."
        text_of(v, 207, W((s.last_detail.empty() ? "" : s.last_detail + "\r\n") + "Ended " + s.last_when +
                                   "."));
    }
    return v;
}

PageView folder_view(const ViewState& s) {
    PageView v;
    text_of(v, 300, W(s.settings.game_folder));
    std::wstring report;
    // A check in progress replaces the lines of the previous one. After a check its lines are
    // shown, or its summary when there are none.
    if (s.checking) {
        report = L"Checking\u2026";
    } else if (s.status != CheckStatus::none) {
        for (const std::string& line : s.lines) report += W(line) + L"\r\n";
        if (report.empty()) report = W(s.summary);
    } else {
        report = L"No game folder chosen yet. Click Browse and select the folder that contains eboot.bin and sce_sys "
                 L"(for example E:\\CUSA04826).";
    }
    text_of(v, 303, report);
    const bool ready = s.status == CheckStatus::ready;
    text_of(v, 304, ready ? W("Prepared data: " + s.prepared_text)
                                   : std::wstring(L"Prepared data: available after a valid game folder is chosen."));
    const bool busy = s.game_running || s.preparing;
    // Everything here is blocked while a game is prepared or running. Control 301 stays usable
    // during a check, 302 does not, and 305 and 603 also need a folder that passed.
    enabled_if(v, 305, ready && !busy && !s.checking);
    enabled_if(v, 301, !busy);
    enabled_if(v, 302, !busy && !s.checking);
    enabled_if(v, 603, ready && !busy);
    return v;
}

// Replaces the stored "off" message once online is switched on. Other messages, such as the
// outcome of a router request, pass through unchanged.
std::string online_message_for(bool online, const std::string& message) {
    if (online && message == kOnlineOff) return kOnlineOn;
    return message;
}

PageView online_view(const ViewState& s) {
    PageView v;
    const bool on = s.settings.online;
    checked_if(v, 450, on);
    checked_if(v, 452, s.settings.upnp);
    // While the user is typing in the peers box its text is left out of the view, so a refresh
    // does not overwrite the input.
    if (!s.peers_focused) text_of(v, 458, W(s.settings.lobby_peers));
    text_of(v, 454, W(s.room_code));
    text_of(v, 459, s.online_busy
                                 ? std::wstring(L"Asking the router to open UDP ports 47391 and 3658 for this PC\u2026")
                                 : W(online_message_for(on, s.online_message)));
    // Control 450 is not in this list: it is the online switch and must stay usable to turn online
    // on again.
    for (const int id : {452, 458, 457, 453, 454}) enabled_if(v, id, on);
    // Disabled during a router request, so a second one cannot be started from this button before
    // the first is done.
    enabled_if(v, 455, on && !s.online_busy);
    enabled_if(v, 456, on && !s.room_code.empty());
    return v;
}

std::wstring volume_text(int volume) { return std::to_wstring(volume) + L" %"; }

PageView settings_view(const Settings& settings) {
    PageView v;
    const std::vector<WindowSize>& sizes = window_sizes();
    // Stays 0 when the window size is not an offered one. 1366x768 is valid in launcher.ini, for
    // instance, and selects the first entry here; the setting itself is not changed.
    int index = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] == settings.window) index = static_cast<int>(i);
    }
    select(v, 400, index);
    checked_if(v, 401, settings.sound);
    // With sound off the volume control is disabled but still shows the stored value.
    enabled_if(v, 402, settings.sound);
    select(v, 402, settings.volume);
    text_of(v, 403, volume_text(settings.volume));
    checked_if(v, 404, settings.keyboard);
    checked_if(v, 412, settings.frame_rate == 60);
    checked_if(v, 413, settings.fullscreen);
    checked_if(v, 415, settings.match_refresh);
    // The box keeps its tick in windowed mode but can be changed only when fullscreen is on.
    enabled_if(v, 415, settings.fullscreen);
    checked_if(v, 416, settings.fsr);
    checked_if(v, 414, settings.widescreen);
    select(v, 405, settings.confirm_button == "circle" ? 1 : 0);
    text_of(v, 406, W(settings.player_name));
    return v;
}

// The wording repeats facts kept elsewhere, such as the 30 sessions of kKeptSessions, so a change
// there has to be made here by hand. Versions and folders are appended from the arguments.
std::wstring help_text(const std::string& runtime_version, const std::string& runtime_sha256,
                       const std::wstring& data_dir, const std::wstring& user_dir) {
    std::wstring text =
        L"Every play session gets its own log folder (game.log, session.json with the versions, settings, start/end "
        L"time and how it ended). The newest 30 sessions are kept.\r\n\r\n"
        L"The diagnostic report is a ZIP file you save yourself; it is never uploaded. It contains the launcher log "
        L"and the logs of the newest three sessions, including startup GPU information and frame timing. Known "
        L"names, local roots and configured peer addresses are replaced. Review it before sharing. It never contains "
        L"game files, prepared data, saves or captures.\r\n\r\n"
        L"Delete prepared data if the game fails to start after you changed the game folder; it is rebuilt on the "
        L"next Play.\r\n\r\n"
        L"Known limits of this version: movies are skipped; trophies are not available; online is an experimental "
        L"local-network test (Settings); only CUSA04826 version 01.02 is supported; only the title screen, menus, "
        L"Free Battle and the O-Adventure map have been exercised.\r\n\r\n";
    text += L"Launcher " + W(kLauncherVersion);
    text += L"\r\nRuntime: " + W(runtime_version);
    text += L"\r\nRuntime SHA-256: " + W(runtime_sha256);
    text += L"\r\nData folder: " + data_dir;
    text += L"\r\nSaves: " + user_dir;
    return text;
}

// Controls 300, 303 and 607 are answered first and get no text colour. The others get one by id,
// with kMainText for ids not listed.
StaticColours static_colours(int id, const ViewState& s) {
    if (id == 300 || id == 303 || id == 607) return {true, std::nullopt};
    switch (id) {
    case 208:
    case 209:
    case 306:
    case 407:
    case 501: return {false, kMutedText};
    case 206: return {false, s.last_normal ? kGood : kProblem};
    case 205: {
        const bool failed = s.status == CheckStatus::folder_missing || s.status == CheckStatus::problem ||
                            s.status == CheckStatus::unsupported_build;
        // The problem colour is held back while something is in progress: with folder_missing from
        // the last check and a new check running, "Checking" appears in the normal colour.
        const bool idle = !s.game_running && !s.preparing && !s.checking;
        return {false, failed && idle ? kProblem : kMainText};
    }
    default: return {false, kMainText};
    }
}

ButtonColours play_button_colours(bool disabled, bool pressed) {
    // Disabled is tested first, so pressed has no effect on a disabled button.
    if (disabled) return {kPlayDisabled, kPlayDisabled, kPlayDisabledText};
    return {pressed ? kAccentPressed : kAccent, kAccent, kWhite};
}

ButtonColours push_button_colours(bool disabled, bool pressed) {
    if (disabled) return {RGB(232, 234, 239), RGB(190, 194, 204), RGB(120, 124, 136)};
    if (pressed) return {RGB(222, 226, 235), RGB(110, 115, 130), kMainText};
    return {kWhite, RGB(110, 115, 130), kMainText};
}

// The open page wins over the pointer: its entry looks the same whether hovered or not. A hover
// value that equals no index highlights nothing.
NavColours nav_colours(int index, int page, int hover) {
    if (index == page) return {kNavSelected, kWhite, true};
    return {index == hover ? kNavHover : kSidebar, kNavText, false};
}

std::wstring header_title(const ViewState& s) {
    return s.title.empty() ? std::wstring(L"Orvand Clash Arena+") : W(s.title);
}

std::wstring header_subtitle(const ViewState& s) {
    std::string text;
    if (s.settings.game_folder.empty()) {
        // An empty folder setting comes first, so a title id left in the state is not shown
        // without a folder.
        text = "No game folder selected";
    } else if (!s.title_id.empty()) {
        text = s.title_id + "  \u00B7  Version " + s.app_ver;
    } else {
        text = s.checking ? "Checking the game folder\u2026" : "The chosen game folder needs attention (see Game folder)";
    }
    // Added to whichever text was chosen above, giving for example "CUSA04826", "Version 01.02"
    // and "Supported build" separated by middle dots.
    if (s.status == CheckStatus::ready) text += "  \u00B7  Supported build";
    return W(text);
}

} // namespace tundra::launcher
