#pragma once

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "launcher/prep/game_check.h"
#include "launcher/shell/settings.h"

// What the launcher window shows, as pure rules over a handle-free copy of
// its state: texts, visibility, enable states and colours per control id, and
// the painted header texts. The window layer only applies them.
namespace tundra::launcher {

// The palette.
inline constexpr COLORREF kSidebar = RGB(30, 32, 40);
inline constexpr COLORREF kNavHover = RGB(44, 47, 58);
inline constexpr COLORREF kNavSelected = RGB(52, 56, 70);
inline constexpr COLORREF kAccent = RGB(226, 72, 40);
inline constexpr COLORREF kAccentPressed = RGB(186, 52, 24);
inline constexpr COLORREF kPlayDisabled = RGB(178, 182, 192);
inline constexpr COLORREF kPlayDisabledText = RGB(60, 63, 72);
inline constexpr COLORREF kNavText = RGB(205, 208, 218);
inline constexpr COLORREF kNavFocus = RGB(120, 160, 255);
inline constexpr COLORREF kSidebarVersion = RGB(160, 165, 180);
inline constexpr COLORREF kSidebarNote = RGB(140, 145, 160);
inline constexpr COLORREF kContent = RGB(246, 247, 249);
inline constexpr COLORREF kMainText = RGB(28, 30, 36);
inline constexpr COLORREF kMutedText = RGB(96, 100, 112);
inline constexpr COLORREF kGood = RGB(24, 128, 64);
inline constexpr COLORREF kProblem = RGB(186, 36, 36);
inline constexpr COLORREF kWhite = RGB(255, 255, 255);

inline constexpr char kOnlineOff[] = "Online play is off.";
inline constexpr char kOnlineOn[] = "Online play is on. Press Play, then Online Battle > Friendly Match.";

// The launcher state the pages depend on, without window handles.
struct ViewState {
    bool runtime_present = true;
    bool vulkan_loader_present = true;
    bool checking = false;
    bool game_running = false;
    bool preparing = false;
    bool stray_game_window = false;
    bool can_play = false;
    int page = 0;

    CheckStatus status = CheckStatus::none;
    std::string summary, title, title_id, app_ver;
    std::vector<std::string> lines;
    bool prepared_valid = false;
    std::string prepared_text;

    bool last_shown = false;
    bool last_normal = false;
    std::string last_headline, last_detail, last_when;

    Settings settings;
    bool online_busy = false;
    std::string room_code;
    std::string online_message;
    bool peers_focused = false; // the keyboard focus is in the friend's-code field
};

// What one control gets; unset fields are left as they are.
struct ControlView {
    int id = 0;
    std::optional<std::wstring> text;
    std::optional<bool> visible;
    std::optional<bool> enabled;
    std::optional<bool> checked;
    std::optional<int> selection; // combo box index or trackbar position
};

using PageView = std::vector<ControlView>;

// The entry of `views` for id, or null.
const ControlView* find_view(const PageView& views, int id);

// The Play page: status line, Play button, last session and, while page 0 is
// current, what its busy state shows.
PageView play_view(const ViewState& s);
// The Game folder page and the prepared-data delete of Troubleshooting.
PageView folder_view(const ViewState& s);
// The default status line swaps to the "on" text while online play is on.
std::string online_message_for(bool online, const std::string& message);
PageView online_view(const ViewState& s);
// The Settings page as filled once from the settings.
PageView settings_view(const Settings& settings);
// The volume label: "100 %".
std::wstring volume_text(int volume);
// The Troubleshooting page's text.
std::wstring help_text(const std::string& runtime_version, const std::string& runtime_sha256,
                       const std::wstring& data_dir, const std::wstring& user_dir);

// Colours of a static control: white background for 300, 303 and 607 (whose
// text colour is left alone: nullopt), else the page area with a text colour.
struct StaticColours {
    bool white_background = false;
    std::optional<COLORREF> text;
};
StaticColours static_colours(int id, const ViewState& s);

struct ButtonColours {
    COLORREF fill, border, text;
};
// The Play button (border unused: it has no outline).
ButtonColours play_button_colours(bool disabled, bool pressed);
// Every other push button; a disabled one never shows as pressed.
ButtonColours push_button_colours(bool disabled, bool pressed);
// Navigation button i: fill and text colour, and whether it is selected.
struct NavColours {
    COLORREF fill, text;
    bool selected;
};
NavColours nav_colours(int index, int page, int hover);

// The Play page's header: the game's title and the line below it.
std::wstring header_title(const ViewState& s);
std::wstring header_subtitle(const ViewState& s);

} // namespace tundra::launcher
