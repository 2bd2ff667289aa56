// The Saves page (page 5): the current save's state, the backups and the save
// tools, refused while the game may be writing the save.
#include "launcher/shell/main.h"

#include <commctrl.h>

#include "launcher/saves/saves.h"

namespace tundra::launcher {
namespace {

namespace fs = std::filesystem;

// The backups in the order of the list control (554), newest first.
std::vector<fs::path> g_save_backups;

LauncherState& state() { return launcher_state(); }
HWND item(int id) { return GetDlgItem(state().window, id); }

// A session of this launcher, or a game window nobody here started (a runtime
// run by hand or left over), may write the save meanwhile.
bool game_may_write_save() {
    return state().game_running || state().stray_game_window;
}

int ask(const std::wstring& text, const std::wstring& caption) {
    return launcher_ui().message_box(state().window, text, caption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1);
}

} // namespace

void refresh_saves_page() {
    const LauncherState& g = state();
    saves::Bytes bytes;
    std::uint64_t size = 0;
    // Bounded: a huge file in the save folder must not fill memory here.
    if (!saves::read_all(saves::save_file(g.user_dir), bytes, &size)) size = 0;
    std::string text;
    if (size == 0) {
        text = "No save yet. Start the game once and let it create its save (choose Yes when it asks), then close it.";
    } else {
        saves::SaveInfo info = saves::inspect(bytes);
        // The bounded read holds only the start of a longer file: name its real size.
        if (size != bytes.size())
            info.problem = "this is not a Orvand Clash Arena+ save (wrong size: " + std::to_string(size) +
                           " bytes, expected 200000)";
        if (info.ok) {
            text = "Current save: " + std::to_string(info.points) + " O-Points, " + std::to_string(info.owned) +
                   " of 46 battle characters owned" + (info.all_unlocked ? " (every character unlocked)." : ".");
        } else {
            text = "Your current save has a problem: " + info.problem + ". You can restore a backup below.";
        }
    }
    if (game_may_write_save()) text += "\r\nClose the game to import, unlock or restore.";
    set_text(550, W(text));
    set_text(558, L"Import: choose a SAVE-DATA.DAT, or a folder that contains one (another OrvandTundra install, "
                  L"a lumoPS4 user folder, or a decrypted PS4 save). Encrypted PS4 saves must be decrypted first "
                  L"(for example with Apollo Save Tool). Every change makes a backup of your current save first. "
                  L"Unlock every character edits the save in its documented format and leaves every character "
                  L"unlocked and owned, with 999,999 O-Points. The game must be closed for any of this.");
    const bool closed = !game_may_write_save();
    for (const int id : {551, 552, 553}) enable(id, closed);
    g_save_backups = saves::list_backups(backups_root());
    const HWND list = item(554);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    if (g_save_backups.empty()) {
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"(no backups yet)"));
    } else {
        for (const fs::path& backup : g_save_backups)
            SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(backup.filename().c_str()));
    }
    SendMessageW(list, CB_SETCURSEL, 0, 0);
    enable(555, closed && !g_save_backups.empty());
}

// Asked before a tool's dialogs and again right before it writes: a game
// may have started while a dialog was open.
bool saves_game_closed() {
    if (!game_may_write_save()) return true;
    set_text(557, L"Close the game first: it would overwrite the save.");
    return false;
}

void saves_report(const saves::Result& result) {
    set_text(557, W(result.message));
    log_line(std::string("saves: ") + (result.ok ? "ok: " : "not done: ") + result.message);
    refresh_saves_page();
}

void saves_import(bool from_folder) {
    if (!saves_game_closed()) return;
    const std::optional<fs::path> chosen = launcher_ui().open_save_dialog(state().window, from_folder);
    if (!chosen || !saves_game_closed()) return;
    std::string why;
    const fs::path found = saves::find_importable(*chosen, &why);
    if (found.empty()) {
        saves::Result refused;
        refused.message = "Not imported: " + why + ".";
        return saves_report(refused);
    }
    if (ask(L"Replace your current save with\r\n" + found.native() +
                L" ?\r\n\r\nYour current save is backed up first and can be restored on this page.",
            L"Import save") != IDYES ||
        !saves_game_closed())
        return;
    saves_report(saves::import_save(found, state().user_dir, backups_root()));
}

void saves_command(int id) {
    const LauncherState& g = state();
    switch (id) {
    case 551: return saves_import(false);
    case 552: return saves_import(true);
    case 553:
        if (!saves_game_closed()) return;
        if (ask(L"Unlock every character and set O-Points to 999,999 in your save?\r\n\r\nYour current save is "
                L"backed up first and can be restored on this page.",
                L"Unlock every character") == IDYES &&
            saves_game_closed())
            saves_report(saves::unlock_all_characters(g.user_dir, backups_root()));
        return;
    case 555: {
        if (!saves_game_closed()) return;
        const LRESULT index = SendMessageW(item(554), CB_GETCURSEL, 0, 0);
        if (index < 0 || std::size_t(index) >= g_save_backups.size()) return;
        const fs::path backup = g_save_backups[std::size_t(index)];
        if (ask(L"Restore the backup " + backup.filename().native() + L" ?\r\n\r\nYour current save is backed up first.",
                L"Restore save") == IDYES &&
            saves_game_closed())
            saves_report(saves::restore(backup, g.user_dir, backups_root()));
        return;
    }
    case 556: {
        std::error_code ec;
        fs::create_directories(backups_root(), ec);
        launcher_ui().shell_open(g.window, backups_root());
        return;
    }
    default: return;
    }
}

} // namespace tundra::launcher
