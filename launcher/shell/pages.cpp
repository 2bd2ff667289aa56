// The pages' refresh from the view model and the commands of every page but
// Saves: Play, Game folder, Settings, Online and Troubleshooting.
#include "launcher/shell/main.h"

#include <cstring>
#include <exception>
#include <optional>
#include <system_error>

#include <commctrl.h>
#include <shobjidl.h>

#include "launcher/saves/online.h"
#include "launcher/shell/paths.h"
#include "launcher/shell/session.h"
#include "launcher/shell/view_model.h"

namespace tundra::launcher {
namespace {

namespace fs = std::filesystem;

// {2C8E7B10-41F5-4E9D-A36C-0F52D8196E3B}: the shell remembers this dialog's last folder under it.
constexpr GUID kFolderDialogGuid = {0x2C8E7B10, 0x41F5, 0x4E9D, {0xA3, 0x6C, 0x0F, 0x52, 0xD8, 0x19, 0x6E, 0x3B}};

// Looks the control up on each call, so no handle is stored; an id without a control gives null.
HWND item(int id) { return GetDlgItem(launcher_state().window, id); }

bool checked(int id) { return SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Copies a page's description onto its controls. A field left empty leaves that property of the
// control as it is, so a view may cover only part of a page. Neither BM_SETCHECK nor CB_SETCURSEL
// sends a click or selection notification to the parent, so a refresh does not come back through
// page_command as a user's change.
void apply(const PageView& views) {
    for (const ControlView& v : views) {
        HWND w = item(v.id);
        if (v.text) set_text(v.id, *v.text);
        if (v.checked) SendMessageW(w, BM_SETCHECK, *v.checked ? BST_CHECKED : BST_UNCHECKED, 0);
        // A selection means a position for a trackbar and an index for a combo box, which take
        // different messages, so the window class decides. The comparison ignores case, as window
        // class names do.
        if (v.selection) {
            wchar_t name[32] = {};
            GetClassNameW(w, name, 32);
            if (_wcsicmp(name, TRACKBAR_CLASSW) == 0) {
                SendMessageW(w, TBM_SETPOS, TRUE, *v.selection);
            } else {
                SendMessageW(w, CB_SETCURSEL, static_cast<WPARAM>(*v.selection), 0);
            }
        }
        if (v.enabled) enable(v.id, *v.enabled);
        if (v.visible) show(v.id, *v.visible);
    }
}

void open_folder(const fs::path& path) { launcher_ui().shell_open(launcher_state().window, path); }

void save_and_refresh_online() {
    save_settings_now();
    refresh_online_page();
}

void copy_room_code() {
    LauncherState& g = launcher_state();
    // An empty code returns before the clipboard is opened. Once it is open, every path below must
    // reach CloseClipboard, or other programs stay locked out.
    if (g.room_code.empty() || !OpenClipboard(g.window)) return;
    EmptyClipboard();
    const std::wstring text = W(g.room_code);
    // CF_UNICODETEXT data ends with a null character, hence the extra one: a text of 6 characters
    // takes (6 + 1) * 2 = 14 bytes.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* p = GlobalLock(block)) {
            memcpy(p, text.c_str(), bytes);
            GlobalUnlock(block);
            // On success the system owns the block and it must not be freed here; only a refused
            // block still belongs to this function.
            if (SetClipboardData(CF_UNICODETEXT, block) == nullptr) GlobalFree(block);
        } else {
            GlobalFree(block);
        }
    }
    CloseClipboard();
}

// Stores the cleaned peer list and puts it back into the edit, so the user sees exactly what is
// kept. The raw text is held in a local first, because the edit is overwritten before the rejected
// entries are looked up.
void commit_peers() {
    LauncherState& g = launcher_state();
    const std::string typed = U(get_text(458));
    g.settings.lobby_peers = sanitize_lobby_peers(typed);
    set_text(458, W(g.settings.lobby_peers));
    // The cleaned list has lost what was rejected, so the typed text names it.
    std::string rejected;
    // Called only for its second result, the rejected entries; the returned argument is not used
    // here.
    online::peers_to_lobby_arg(typed, &rejected);
    if (!rejected.empty()) g.online_message = "Not a room code or address (ignored): " + rejected;
    // Comes after the message is set, since refreshing the page passes the current message through
    // online_message_for.
    save_and_refresh_online();
}

void delete_prepared_data() {
    LauncherState& g = launcher_state();
    // The folder to remove is worked out from the check's result, so only a ready check may lead
    // to a deletion.
    if (g.check.status != CheckStatus::ready) return;
    const int answer = launcher_ui().message_box(
        g.window,
        L"Delete the prepared data? It is created again (a few seconds) the next time you press Play. Saves and "
        L"settings are not affected.",
        L"OrvandTundra", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1);
    if (answer != IDYES) return;
    std::error_code ec;
    fs::remove_all(prepared_dir(g.data_dir, g.check), ec);
    log_line("prepared data deleted by the player");
    // The check starts after the removal, so that it meets the data folder as it now is.
    start_check();
}

} // namespace

void fill_settings_page() { apply(settings_view(launcher_state().settings)); }

void refresh_play_page() {
    LauncherState& g = launcher_state();
    apply(play_view(view_state()));
    // The Play button is owner-drawn, so its new state shows only when draw_play runs again.
    InvalidateRect(item(200), nullptr, TRUE);
    const int dpi = g.dpi;
    // The painted header to the right of the sidebar, in 96 dpi units scaled to the window: at 144
    // dpi the left edge is 315 and the bottom 264. The right edge is simply large, as the invalid
    // area is clipped to the client area. The 210 must stay equal to the sidebar width in paint.
    const RECT header{MulDiv(210, dpi, 96), 0, 10000, MulDiv(176, dpi, 96)};
    InvalidateRect(g.window, &header, TRUE);
}

void refresh_all() {
    refresh_play_page();
    apply(folder_view(view_state()));
}

void refresh_online_page() {
    LauncherState& g = launcher_state();
    // The adjusted message is stored back before view_state is read, so the page shows the text
    // that matches the online setting.
    g.online_message = online_message_for(g.settings.online, g.online_message);
    apply(online_view(view_state()));
}

void refresh_help_text() {
    const LauncherState& g = launcher_state();
    set_text(607, help_text(g.runtime_version, g.runtime_sha256, g.data_dir.wstring(), g.user_dir.wstring()));
}

void browse_folder() {
    LauncherState& g = launcher_state();
    IFileOpenDialog* dialog = nullptr;
    // COM must already be initialised on this thread; otherwise creation fails and the button does
    // nothing.
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) return;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Adds to the dialog's default options instead of replacing them. FOS_FORCEFILESYSTEM limits
    // the choice to items with a real path, which SIGDN_FILESYSPATH below relies on.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetClientGuid(kFolderDialogGuid);
    dialog->SetTitle(L"Choose the game folder (the one that contains eboot.bin and sce_sys)");
    if (!g.settings.game_folder.empty()) {
        try {
            const fs::path start = from_u8(g.settings.game_folder);
            IShellItem* folder = nullptr;
            if (SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_PPV_ARGS(&folder)))) {
                // An explicit start folder takes precedence over the one the shell remembers under
                // the GUID, which then serves only when no usable folder is set.
                dialog->SetFolder(folder);
                folder->Release();
            }
        } catch (const std::exception&) {
            // A setting that names no path gives no start folder.
        }
    }
    fs::path chosen;
    // Cancelling also returns a failure code, so chosen stays empty and the settings are left
    // untouched.
    if (SUCCEEDED(dialog->Show(g.window))) {
        IShellItem* result = nullptr;
        if (SUCCEEDED(dialog->GetResult(&result))) {
            PWSTR path = nullptr;
            if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                // The shell allocated the string; it is copied into chosen before being freed.
                chosen = path;
                CoTaskMemFree(path);
            }
            result->Release();
        }
    }
    dialog->Release();
    if (!chosen.empty()) choose_game_folder(chosen);
}

void choose_game_folder(const fs::path& path) {
    LauncherState& g = launcher_state();
    std::string text;
    try {
        // Converted into a local first, so a failure leaves the previous game folder in the
        // settings.
        text = u8(path);
    } catch (const std::exception&) {
        return; // a name with an unpaired surrogate cannot be kept in the settings: as a cancel
    }
    g.settings.game_folder = text;
    save_settings_now();
    log_line("game folder chosen: " + g.settings.game_folder);
    start_check();
}

void on_volume_scroll(WPARAM wparam) {
    LauncherState& g = launcher_state();
    // The position is asked of the trackbar because wparam carries it only for the thumb
    // notifications, not for keys or page clicks.
    g.settings.volume = static_cast<int>(SendMessageW(item(402), TBM_GETPOS, 0, 0));
    set_text(403, volume_text(g.settings.volume));
    const int code = LOWORD(wparam);
    // A drag sends a stream of TB_THUMBTRACK codes. Those update the value and its label only; the
    // settings are written when the thumb is dropped or the movement ends.
    if (code == TB_THUMBPOSITION || code == TB_ENDTRACK) save_settings_now();
}

// Returns true for every id it knows, even when the notification is ignored. Cases that break
// share the save at the end; cases that return have saved by themselves or changed no setting
// here.
bool page_command(int id, int code) {
    LauncherState& g = launcher_state();
    Settings& s = g.settings;
    switch (id) {
    case 203:
        if (g.last_exit.shown) open_folder(g.last_exit.session_dir);
        return true;
    case 301: browse_folder(); return true;
    case 400: {
        // A combo box also notifies about focus, opening and closing; only a changed selection
        // matters.
        if (code != CBN_SELCHANGE) return true;
        const LRESULT index = SendMessageW(item(400), CB_GETCURSEL, 0, 0);
        const std::vector<WindowSize>& sizes = window_sizes();
        // Without a selection the index is CB_ERR, which is negative, so it must be ruled out
        // before the table is indexed.
        if (index < 0 || static_cast<std::size_t>(index) >= sizes.size()) return true;
        s.window = sizes[static_cast<std::size_t>(index)];
        break;
    }
    case 401:
        s.sound = checked(401);
        enable(402, s.sound);
        break;
    case 404: s.keyboard = checked(404); break;
    case 405:
        if (code != CBN_SELCHANGE) return true;
        // Index 1 is circle; any other result, including no selection, becomes cross.
        s.confirm_button = SendMessageW(item(405), CB_GETCURSEL, 0, 0) == 1 ? "circle" : "cross";
        break;
    case 406:
        // The name is cleaned when the edit loses focus, not at each key, so the text does not
        // change under the caret while typing.
        if (code != EN_KILLFOCUS) return true;
        s.player_name = sanitize_player_name(U(get_text(406)));
        set_text(406, W(s.player_name));
        break;
    case 412: s.frame_rate = checked(412) ? 60 : 30; break;
    case 413:
        s.fullscreen = checked(413);
        // Control 415 can be used only in fullscreen. Its stored value is not cleared, so it is
        // still there when fullscreen returns.
        enable(415, s.fullscreen);
        break;
    case 414: s.widescreen = checked(414); break;
    case 415: s.match_refresh = checked(415); break;
    case 416: s.fsr = checked(416); break;
    case 450:
        s.online = checked(450);
        g.online_message = s.online ? kOnlineOn : kOnlineOff;
        save_and_refresh_online();
        return true;
    case 452:
        s.upnp = checked(452);
        save_and_refresh_online();
        return true;
    case 456: copy_room_code(); return true;
    case 458:
        if (code == EN_KILLFOCUS) commit_peers();
        return true;
    case 600:
        if (const std::optional<fs::path> latest = latest_session(g.sessions_dir)) {
            open_folder(*latest);
        } else {
            launcher_ui().message_box(g.window, L"There are no session logs yet. They are created when you play.",
                                      L"OrvandTundra", MB_OK | MB_ICONINFORMATION);
        }
        return true;
    case 601: {
        std::error_code ec;
        // Before the first session the folder may not exist, so it is made for the shell to have
        // something to open.
        fs::create_directories(g.sessions_dir, ec);
        open_folder(g.sessions_dir);
        return true;
    }
    case 603: delete_prepared_data(); return true;
    case 604: open_folder(g.data_dir); return true;
    case 605: open_folder(g.launcher_exe.parent_path() / L"LICENSES"); return true;
    default: return false;
    }
    save_settings_now();
    return true;
}

} // namespace tundra::launcher
