/*
 * Holds the launcher window's controls and fixed list texts as tables. make_specs() lists the
 * navigation buttons first and then the pages' controls; control_specs() builds that list on its
 * first call and hands out the same one afterwards. build_controls() creates one window per entry,
 * show_page() picks the visible ones by page number, and rects() places them by id, so an id or
 * page changed here must change there too. The remaining tables fill the list view and two of the
 * combo boxes.
 */
#include "launcher/shell/controls.h"

#include <commctrl.h>

#include "launcher/shell/settings.h"

namespace tundra::launcher {
namespace {

// Owner-drawn, so the window paints these through WM_DRAWITEM. The type also matters to
// on_enter(), which lets Enter press a button only when its type bits equal BS_OWNERDRAW; a push
// button of another type would not react to Enter.
constexpr DWORD kPush = WS_TABSTOP | BS_OWNERDRAW;
// The control flips its own tick on a click. Enter does not toggle it, since its type bits differ
// from BS_OWNERDRAW.
constexpr DWORD kCheck = WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kLabel = 0;
// An ampersand shows as itself; under kLabel it would be taken as the mark of an access key and
// vanish from the text.
constexpr DWORD kText = SS_NOPREFIX;
// An extended style: it belongs in the ex_style field and would mean something else among the
// ordinary style bits.
constexpr DWORD kEdge = WS_EX_CLIENTEDGE;

const wchar_t* const kButton = L"BUTTON";
const wchar_t* const kStatic = L"STATIC";
const wchar_t* const kEdit = L"EDIT";
const wchar_t* const kCombo = L"ComboBox";

std::vector<ControlSpec> make_specs() {
    std::vector<ControlSpec> s;
    // Page i gets button id 100 + i, and on_command() subtracts 100 again to find the page: i = 3
    // makes id 103 with the text Online. These buttons alone start with WS_VISIBLE; the controls
    // of the pages stay hidden until show_page() shows them.
    for (int i = 0; i < kPageCount; ++i) s.push_back({100 + i, -1, kButton, WS_VISIBLE | kPush, 0, kPageNames[i]});
    // Ids must be unique, because item() looks a control up by id alone, and must stay clear of
    // IDOK, which on_command() takes as the Enter key. A new row also needs a rectangle in
    // rects(); without one the control keeps the 10 by 10 size add() gives it. Tab moves through
    // the controls in the order of these rows.
    const std::vector<ControlSpec> pages{
        {205, 0, kStatic, kText, 0, L""},
        {200, 0, kButton, kPush, 0, L"Play"},
        {201, 0, kButton, kPush, 0, L"Stop game"},
        {204, 0, PROGRESS_CLASSW, PBS_SMOOTH, 0, L""},
        {208, 0, kStatic, kText, 0, L""},
        {202, 0, kButton, kPush, 0, L"Cancel"},
        {206, 0, kStatic, kText, 0, L""},
        {207, 0, kStatic, kText, 0, L""},
        {203, 0, kButton, kPush, 0, L"Open session logs"},
        {209, 0, kStatic, kText, 0,
         L"Controls: an Xbox-compatible controller, a DualSense / DualShock 4, or the keyboard (see Controls). Input "
         L"reaches the game only while its window is active. Close the game window to end a session."},
        {307, 1, kStatic, kText, 0, L"Folder of your own game dump (contains eboot.bin, sce_sys and sce_module):"},
        {300, 1, kEdit, WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY, kEdge, L""},
        {301, 1, kButton, kPush, 0, L"Browse\u2026"},
        {302, 1, kButton, kPush, 0, L"Check again"},
        {303, 1, kEdit, WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY, kEdge, L""},
        {304, 1, kStatic, kText, 0, L""},
        {305, 1, kButton, kPush, 0, L"Prepare now"},
        {306, 1, kStatic, kText, 0,
         L"Your game folder is only read, never changed. Prepared data, saves, settings and logs are stored in your "
         L"user profile (%LOCALAPPDATA%\\OrvandTundra)."},
        {408, 2, kStatic, kLabel, 0, L"Window size"},
        {400, 2, kCombo, WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, 0, L""},
        {401, 2, kButton, kCheck, 0, L"Play game sound"},
        {409, 2, kStatic, kLabel, 0, L"Volume"},
        {402, 2, TRACKBAR_CLASSW, WS_TABSTOP | TBS_NOTICKS, 0, L""},
        {403, 2, kStatic, kLabel, 0, L""},
        {404, 2, kButton, kCheck, 0, L"Use the keyboard as a controller when no controller is connected"},
        {412, 2, kButton, kCheck, 0, L"60 fps (experimental: battle speed is correct; some animations may still be off)"},
        {413, 2, kButton, kCheck, 0, L"Fullscreen (borderless; Alt+Enter or F11 switches in game)"},
        {415, 2, kButton, kCheck, 0,
         L"Smooth pacing: in fullscreen, run the monitor at 120 Hz if its refresh rate is not a multiple of 60"},
        {416, 2, kButton, kCheck, 0,
         L"AMD FSR 1 upscaling: sharper picture (the game renders at 1280x720 and is scaled to your window)"},
        {414, 2, kButton, kCheck, 0,
         L"Ultrawide / widescreen: fill screens wider than 16:9 (experimental; the HUD is stretched)"},
        {410, 2, kStatic, kLabel, 0, L"Confirm button"},
        {405, 2, kCombo, WS_TABSTOP | CBS_DROPDOWNLIST, 0, L""},
        {411, 2, kStatic, kLabel, 0, L"Player name"},
        {406, 2, kEdit, WS_TABSTOP | ES_AUTOHSCROLL, kEdge, L""},
        {407, 2, kStatic, kText, 0,
         L"Settings are saved at once and apply the next time you press Play. The player name is what the game sees "
         L"as your console user name. The window size is used when fullscreen is off. Ultrawide shows more of the "
         L"scene to the sides; menus and the HUD are stretched. Online play is on the Online page."},
        {450, 3, kButton, kCheck, 0, L"Enable online play (experimental, still in testing)"},
        {451, 3, kStatic, kText, 0,
         L"Online play is peer-to-peer: your game and your friend's game talk to each other directly. There is no "
         L"OrvandTundra server and nothing contacts PlayStation Network. Players on the same network find each "
         L"other's rooms automatically."},
        {452, 3, kButton, kCheck, 0,
         L"Open my ports on the router automatically (UPnP) so players on the internet can join me"},
        {453, 3, kStatic, kLabel, 0, L"Your room code"},
        {454, 3, kEdit, WS_TABSTOP | ES_READONLY | ES_CENTER, kEdge, L""},
        {455, 3, kButton, kPush, 0, L"Get my room code"},
        {456, 3, kButton, kPush, 0, L"Copy"},
        {457, 3, kStatic, kLabel, 0, L"Friend's room code"},
        {458, 3, kEdit, WS_TABSTOP | ES_AUTOHSCROLL, kEdge, L""},
        {459, 3, kStatic, kText, 0, L""},
        {460, 3, kStatic, kText, 0,
         L"How to play over the internet: the host gets a room code here and sends it to the other player, who "
         L"types it into \"Friend's room code\" (several codes can be separated by commas). Both press Play and go "
         L"to Online Battle > Friendly Match: the host creates a room, the other player uses Search for a Room. If "
         L"the router has no UPnP, forward UDP ports 47391 and 3658 to this PC by hand and give your public address "
         L"instead of a code. Still in testing: joining a room is not finished yet, so a match cannot start yet."},
        {500, 4, WC_LISTVIEWW, WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER, kEdge, L""},
        {501, 4, kStatic, kText, 0,
         L"Controllers: DualSense / DualShock 4 (USB or Bluetooth, no DS4Windows or Steam Input needed) and "
         L"Xbox-compatible (XInput) controllers work directly; a PlayStation controller is used first. Reconnecting "
         L"is picked up within a second. When no controller is connected, the keyboard is used (if enabled in "
         L"Settings). Input reaches the game only while the game window is active. Which button confirms in menus "
         L"is set on the Settings page."},
        {550, 5, kStatic, kText, 0, L""},
        {551, 5, kButton, kPush, 0, L"Import a save file\u2026"},
        {552, 5, kButton, kPush, 0, L"Import from a folder\u2026"},
        {553, 5, kButton, kPush, 0, L"Unlock every character"},
        {554, 5, kCombo, WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, 0, L""},
        {555, 5, kButton, kPush, 0, L"Restore this backup"},
        {556, 5, kButton, kPush, 0, L"Open backups folder"},
        {557, 5, kStatic, kText, 0, L""},
        // The import note is the Saves page's; until that page lands it stays empty.
        {558, 5, kStatic, kText, 0, L""},
        {600, 6, kButton, kPush, 0, L"Open latest session logs"},
        {601, 6, kButton, kPush, 0, L"Open log folder"},
        {602, 6, kButton, kPush, 0, L"Create diagnostic report\u2026"},
        {604, 6, kButton, kPush, 0, L"Open data folder"},
        {603, 6, kButton, kPush, 0, L"Delete prepared data"},
        {605, 6, kButton, kPush, 0, L"Licenses and notices"},
        {607, 6, kEdit, WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY, kEdge, L""},
    };
    s.insert(s.end(), pages.begin(), pages.end());
    return s;
}

} // namespace

// The position is the page number used in ControlSpec::page, in show_page() and in the navigation
// ids, so reordering the names alone would put them on the wrong pages.
const std::array<const wchar_t*, kPageCount> kPageNames{
    L"Play", L"Game folder", L"Settings", L"Online", L"Controls", L"Saves", L"Troubleshooting"};

const std::vector<ControlSpec>& control_specs() {
    // Built once, on the first call; the reference stays valid until the process ends. Entries
    // hold bare pointers to text, which works because the texts are string literals and class name
    // constants.
    static const std::vector<ControlSpec> specs = make_specs();
    return specs;
}

const std::array<const wchar_t*, 3> kButtonColumns{L"Game (PS4) button", L"Controller (Xbox layout)", L"Keyboard"};

// The size is fixed at 15: with a row taken out and the size left alone, the last entry would hold
// null pointers. build_controls() inserts the rows in this order.
const std::array<ButtonRow, 15> kButtonRows{{
    {L"Cross (\u00D7)", L"A", L"Enter or Space"},
    {L"Circle (\u25CB)", L"B", L"Backspace"},
    {L"Square (\u25A1)", L"X", L"F"},
    {L"Triangle (\u25B3)", L"Y", L"R"},
    {L"L1", L"Left bumper (LB)", L"Q"},
    {L"R1", L"Right bumper (RB)", L"E"},
    {L"L2", L"Left trigger (LT)", L"Left Shift"},
    {L"R2", L"Right trigger (RT)", L"Left Ctrl"},
    {L"L3 (left stick press)", L"Left stick press", L"V"},
    {L"R3 (right stick press)", L"Right stick press", L"B"},
    {L"OPTIONS", L"Menu (Start)", L"Esc or P"},
    {L"Touch pad button", L"View (Back)", L"T"},
    {L"Directional buttons", L"D-pad", L"Arrow keys"},
    {L"Left stick", L"Left stick", L"W A S D"},
    {L"Right stick", L"Right stick", L"I J K L, or numpad 8 4 5 6"},
}};

// Combo box 405 has no CBS_SORT style, so the items keep this order and the selected index equals
// the index here.
const std::array<const wchar_t*, 2> kConfirmItems{L"Cross confirms (Western layout)",
                                                  L"Circle confirms (Japanese layout)"};

std::vector<std::wstring> window_size_items() {
    std::vector<std::wstring> items;
    // Keeps the order of window_sizes(), so item n of combo box 400 stands for entry n of that
    // list; skipping or sorting entries here would break that match.
    for (const WindowSize& w : window_sizes()) {
        items.push_back(std::to_wstring(w.width) + L" \u00D7 " + std::to_wstring(w.height));
    }
    return items;
}

} // namespace tundra::launcher
