/*
 * Runs the launcher from its single-instance check to the end of its message loop. launcher_main()
 * calls start_launcher() for paths and settings, then create_launcher_window(), whose WM_CREATE
 * builds the controls and starts the first check, then run_message_loop(). State lives in g and
 * belongs to the window thread; workers answer with posted messages, some carrying a heap object
 * that the handler frees. Playing goes from launch_game(), through start_prepare() if the data is
 * not ready, to a watcher thread whose WM_GAME_EXITED ends the session in on_game_exited().
 */
#include "launcher/shell/main.h"

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include "launcher/saves/online.h"
#include "launcher/shell/child_process.h"
#include "launcher/shell/controls.h"
#include "launcher/shell/layout.h"
#include "launcher/shell/paint.h"
#include "launcher/shell/paths.h"
#include "launcher/shell/report.h"
#include "launcher/shell/view_model.h"

namespace tundra::launcher {
namespace {

namespace fs = std::filesystem;

// Used from the window thread. progress and progress_text are also written by the prepare worker,
// and progress_lock guards them; otherwise the worker lambdas here capture copies, so they do not
// race with the handlers.
LauncherState g;
Ui* g_ui = nullptr;
// Null stands for supported_builds(). The list is not owned, and a running check holds a pointer
// to it, so one passed through the hooks must outlive the window.
const std::vector<SupportedBuild>* g_builds = nullptr;
OnlineSetupEnv g_online_env;

constexpr int kNavFirst = 100;
constexpr int kPlayButton = 200;
constexpr int kProgressBar = 204;
constexpr int kListView = 500;

Ui& ui() { return g_ui != nullptr ? *g_ui : system_ui(); }

HWND item(int id) { return GetDlgItem(g.window, id); }

// Wraps PostMessageW for a worker. False means the message was not queued, and then a heap object
// meant for the handler still belongs to the sender, as in start_online_setup().
PostMessageFn poster(HWND window) {
    return [window](unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
        return PostMessageW(window, message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)) != 0;
    };
}

const std::vector<SupportedBuild>& builds() { return g_builds != nullptr ? *g_builds : supported_builds(); }

// Plain fields back to their initial values, so that a start in a process that
// had a window before (the in-process tests) begins like the first.
void reset_state() {
    g.window = nullptr;
    g.dpi = 96;
    g.controls.clear();
    g.page = 0;
    g.hover = -1;
    g.settings = Settings{};
    g.check = GameCheck{};
    g.checking = false;
    g.prepared_text.clear();
    g.prepared_valid = false;
    g.preparing = false;
    g.play_after_prepare = false;
    g.progress = 0;
    g.progress_text.clear();
    g.runtime_version = "(checking)";
    g.runtime_sha256.clear();
    // Assumed present until on_runtime_info() brings the answer, so that a slow query does not
    // keep can_play() false.
    g.vulkan_loader_present = true;
    g.game_running = false;
    g.game_process = nullptr;
    g.game_pid = 0;
    g.ended_by_launcher = false;
    g.quit_after_game = false;
    g.session_dir.clear();
    g.started_utc.clear();
    g.start_tick = 0;
    g.command_line.clear();
    g.last_exit = LastExit{};
    g.stray_game_window = false;
    g.online_busy = false;
    g.ports_mapped = false;
    g.igd = online::Igd{};
    g.room_code.clear();
    g.online_message = "Online play is off.";
    g.game_icon = nullptr;
}

// Its status can be read and says it exists.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Asks the disk on each call, so a runtime removed or added while the launcher is open counts at
// the next look.
bool runtime_present() { return path_exists(g.runtime_exe); }

// The session control, defined with the public operations below.
void on_game_exited(unsigned long code);
void on_close_timeout();
void start_runtime_info();

void paint_window(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    HDC memory = CreateCompatibleDC(dc);
    // Made from the window's dc: a new memory dc holds a monochrome bitmap, and one compatible
    // with that would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, bitmap);
    paint(memory);
    BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    // A bitmap still selected into a dc cannot be deleted, so the old one goes back first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    EndPaint(window, &ps);
}

void on_create(HWND window) {
    // CreateWindowExW has not returned yet, so the handle is stored here; add(), item() and
    // layout() need it in the steps that follow.
    g.window = window;
    g.dpi = static_cast<int>(GetDpiForWindow(window));
    // reset_state() leaves the brushes alone, so a second window in the same process uses them
    // again instead of making new ones.
    if (g.content_brush == nullptr) g.content_brush = CreateSolidBrush(RGB(246, 247, 249));
    if (g.sidebar_brush == nullptr) g.sidebar_brush = CreateSolidBrush(RGB(30, 32, 40));
    // Comes before the steps that look controls up by id: item() gives null for a control that
    // does not exist yet, and its text or position would be lost.
    build_controls();
    make_fonts();
    fill_settings_page();
    refresh_online_page();
    refresh_help_text();
    layout();
    show_page(0);
    refresh_all();
    start_runtime_info();
    start_check();
    SetTimer(window, kStrayGameTimer, 2000, nullptr);
    g.last_exit = restore_last_exit(g.sessions_dir);
    refresh_all();
}

void on_check_done(CheckResult* result) {
    // The message can arrive before the worker function has returned, so wait for the thread to
    // finish before another check may take its place.
    if (g.check_worker.joinable()) g.check_worker.join();
    g.checking = false;
    g.check = std::move(result->check);
    g.prepared_valid = result->prepared_valid;
    g.prepared_text = result->prepared_text;
    // An icon is loaded for a ready game only; any other result passes an empty path. layout() has
    // to follow, because rects() shifts the status line when there is an icon.
    load_icon(g.check.status == CheckStatus::ready ? g.check.icon : fs::path());
    log_line("game check: " + g.check.summary + " [" + g.settings.game_folder + "]");
    layout();
    refresh_all();
    delete result;
}

void on_prepare_progress() {
    double progress = 0;
    std::string text;
    {
        // Copies both values and lets go of the lock before the window calls, so the worker is not
        // held up by drawing. Several queued messages may all read the newest step, which does no
        // harm.
        std::lock_guard lock(g.progress_lock);
        progress = g.progress;
        text = g.progress_text;
    }
    // The fraction maps to the 0 to 1000 range set in build_controls(): 0.425 becomes 425.
    SendMessageW(item(kProgressBar), PBM_SETPOS, static_cast<WPARAM>(progress * 1000), 0);
    set_text(208, W(text + "\u2026"));
}

// Takes ownership of error; null means success, so that path has nothing to delete.
void on_prepare_done(std::string* error) {
    if (g.prepare_worker.joinable()) g.prepare_worker.join();
    // Cleared before the message box, whose own message loop can run handlers that ask whether a
    // preparation is going on.
    g.preparing = false;
    if (error != nullptr) {
        log_line("prepare: failed: " + *error);
        g.prepared_valid = false;
        // This exact text marks a cancel and keeps the error box away; the same event reported in
        // other words would be shown as a failure.
        if (*error == "cancelled") {
            g.prepared_text = "preparation was cancelled; it starts again when you press Play.";
        } else {
            ui().message_box(g.window,
                             W("The game could not be prepared:\n\n" + *error +
                               "\n\nCheck the game folder page; your game folder was not changed."),
                             L"OrvandTundra", MB_OK | MB_ICONERROR);
            g.prepared_text = "failed: " + *error;
        }
        refresh_all();
        // Showing the current page again hides the progress bar and the Cancel button, because
        // show_page() reads g.preparing.
        show_page(g.page);
        delete error;
        return;
    }
    log_line("prepare: done");
    g.prepared_valid = true;
    g.prepared_text = "ready (made from exactly these game files).";
    refresh_all();
    show_page(g.page);
    // launch_game() runs its checks from the start, including the one on the prepared data, so
    // nothing is taken over from the click that began this.
    if (g.play_after_prepare) launch_game();
}

void on_runtime_info(RuntimeInfo* info) {
    g.runtime_version = info->version;
    g.runtime_sha256 = info->sha256;
    g.vulkan_loader_present = info->vulkan_loader;
    log_line("runtime: " + info->version + " sha256 " + info->sha256 +
             (info->vulkan_loader ? "" : " (Vulkan loader not found)"));
    refresh_help_text();
    refresh_all();
    delete info;
}

// What the window must remember of a pass to remove its mappings at exit.
void keep_mappings(const OnlineSetupResult& result) {
    // A pass that found no gateway must not wipe the one known from before, and ports_mapped is
    // not cleared here: on_destroy() needs both to remove the mappings.
    if (!result.igd.control_url.empty()) g.igd = result.igd;
    if (result.mapped) g.ports_mapped = true;
}

void on_online_done(OnlineSetupResult* result) {
    g.online_busy = false;
    g.online_message = result->message;
    keep_mappings(*result);
    if (!result->room_code.empty()) g.room_code = result->room_code;
    log_line("online: " + result->message);
    refresh_online_page();
    delete result;
}

void on_stray_timer() {
    // While a session of this launcher runs, its own window would match, so the search is skipped.
    // Process id 0 accepts the window of any process.
    const bool found = !g.game_running && find_game_window(0) != nullptr;
    if (found == g.stray_game_window) return;
    g.stray_game_window = found;
    refresh_all();
}

void on_close() {
    if (g.game_running) {
        const int answer = ui().message_box(
            g.window, L"The game is still running.\n\nClose the game and the launcher? (The game is asked to close normally.)",
            L"OrvandTundra", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
        if (answer == IDYES) {
            // The window stays open for now: on_game_exited() sees this flag and destroys it after
            // the process has ended and its record is written.
            g.quit_after_game = true;
            request_stop();
        }
        return;
    }
    if (g.preparing) g.prepare_worker.request_stop();
    DestroyWindow(g.window);
}

void on_destroy() {
    KillTimer(g.window, kStrayGameTimer);
    // These workers are joined while the window still exists, so they do not post to a dead
    // handle. The wait blocks this thread, hence the stop request first.
    if (g.prepare_worker.joinable()) {
        g.prepare_worker.request_stop();
        g.prepare_worker.join();
    }
    if (g.check_worker.joinable()) {
        g.check_worker.request_stop();
        g.check_worker.join();
    }
    // The online set-up watches no stop request and ends after its network steps.
    if (g.online_worker.joinable()) g.online_worker.join();
    // Its result was posted behind this message and would never be handled:
    // the mappings it made (with no expiry) must still be removed.
    MSG done;
    // Has to follow the join above, after which no further result can arrive. The unique_ptr frees
    // each result once its mappings are noted.
    while (PeekMessageW(&done, g.window, WM_ONLINE_DONE, WM_ONLINE_DONE, PM_REMOVE)) {
        const std::unique_ptr<OnlineSetupResult> result(reinterpret_cast<OnlineSetupResult*>(done.lParam));
        keep_mappings(*result);
    }
    // The mappings outlive a pass; they are the window's to remove. The
    // results are not shown: the window is going away.
    if (g.ports_mapped) {
        online::igd_delete_udp_mapping(g.igd, kRoomsPort, nullptr);
        online::igd_delete_udp_mapping(g.igd, kGamePort, nullptr);
    }
    // Ends run_message_loop(), so it stands after the last clean-up step.
    PostQuitMessage(0);
}

// Enter through IsDialogMessageW: presses the focused, enabled push button only.
void on_enter() {
    HWND focus = GetFocus();
    if (focus == nullptr || !IsChild(g.window, focus)) return;
    wchar_t name[16] = {};
    GetClassNameW(focus, name, 16);
    if (_wcsicmp(name, L"Button") != 0 || !IsWindowEnabled(focus)) return;
    // The low four bits hold the button type. Check boxes have another type there and so ignore
    // Enter.
    if ((GetWindowLongW(focus, GWL_STYLE) & 0xF) != BS_OWNERDRAW) return;
    SendMessageW(focus, BM_CLICK, 0, 0);
}

// Gets the ids that page_command() did not take. Ids 100 to 106 turn into pages 0 to 6; unknown
// ids have no effect.
void on_command(int id) {
    if (id == IDOK) return on_enter();
    if (id >= kNavFirst && id < kNavFirst + kPageCount) return show_page(id - kNavFirst);
    switch (id) {
    case 200: return launch_game();
    case 201: return request_stop();
    case 202:
        // This only asks; the progress display stays until WM_PREPARE_DONE clears g.preparing.
        if (g.preparing) g.prepare_worker.request_stop();
        return;
    case 302: return start_check();
    case 305: return start_prepare(false);
    case 455: return start_online_setup();
    case 602: return create_report();
    case 551:
    case 552:
    case 553:
    case 555:
    case 556: return saves_command(id);
    default: return;
    }
}

void second_instance(Ui& box) {
    HWND other = FindWindowW(kWindowClass, nullptr);
    // The other instance may hold the mutex and have no window yet; then this one leaves quietly.
    if (other == nullptr) return;
    wchar_t own[520] = {};
    GetModuleFileNameW(nullptr, own, 520);
    std::wstring other_path;
    DWORD pid = 0;
    GetWindowThreadProcessId(other, &pid);
    // This limited right is enough to read the image path. If it is refused, other_path stays
    // empty and the test below ends without a message.
    if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        wchar_t buf[520] = {};
        DWORD size = 520;
        if (QueryFullProcessImageNameW(process, 0, buf, &size)) other_path.assign(buf, size);
        CloseHandle(process);
    }
    ShowWindow(other, SW_RESTORE);
    SetForegroundWindow(other);
    // The same program started twice just brings its window forward; the message is for a copy at
    // another path, compared without regard to case.
    if (other_path.empty() || _wcsicmp(other_path.c_str(), own) == 0) return;
    box.message_box(other,
                    L"Another OrvandTundra launcher is already open:\n" + other_path +
                        L"\n\nOnly one launcher can run at a time. Close that one, then start this one (OrvandTundra " +
                        W(kLauncherVersion) + L") again.",
                    L"OrvandTundra", MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

} // namespace

LauncherState& launcher_state() { return g; }

// A snapshot by value, so the result does not change when g does later. can_play() and
// runtime_present() are worked out anew for it.
ViewState view_state() {
    ViewState s;
    s.runtime_present = runtime_present();
    s.vulkan_loader_present = g.vulkan_loader_present;
    s.checking = g.checking;
    s.game_running = g.game_running;
    s.preparing = g.preparing;
    s.stray_game_window = g.stray_game_window;
    s.can_play = can_play();
    s.page = g.page;
    s.status = g.check.status;
    s.summary = g.check.summary;
    s.title = g.check.title;
    s.title_id = g.check.title_id;
    s.app_ver = g.check.app_ver;
    s.lines = g.check.lines;
    s.prepared_valid = g.prepared_valid;
    s.prepared_text = g.prepared_text;
    s.last_shown = g.last_exit.shown;
    s.last_normal = g.last_exit.normal;
    s.last_headline = g.last_exit.headline;
    s.last_detail = g.last_exit.detail;
    s.last_when = g.last_exit.when;
    s.settings = g.settings;
    s.online_busy = g.online_busy;
    s.room_code = g.room_code;
    s.online_message = g.online_message;
    // Without the window test both sides could be null before the window exists, and null would
    // compare equal to null.
    s.peers_focused = g.window != nullptr && GetFocus() == item(458);
    return s;
}

void show(int id, bool visible) { ShowWindow(item(id), visible ? SW_SHOW : SW_HIDE); }
void enable(int id, bool on) { EnableWindow(item(id), on ? TRUE : FALSE); }
void set_text(int id, const std::wstring& text) { SetWindowTextW(item(id), text.c_str()); }

std::wstring get_text(int id) {
    HWND w = item(id);
    // The reported length leaves out the terminator and may be larger than the real one, so the
    // buffer gets one more place and the string is cut to what was copied: for abc n is 3, the
    // buffer 4 and the result 3.
    const int n = GetWindowTextLengthW(w);
    if (n <= 0) return {};
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    const int got = GetWindowTextW(w, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

// Creates one child with a provisional 10 by 10 size; layout() places it later. For a child window
// the menu argument carries the control id that GetDlgItem finds. A failed creation is stored as
// null, which show_page() skips.
HWND add(int page, const wchar_t* class_name, const wchar_t* text, DWORD style, int id, DWORD ex_style) {
    HWND w = CreateWindowExW(ex_style, class_name, text, style | WS_CHILD, 0, 0, 10, 10, g.window,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g.instance, nullptr);
    g.controls.push_back({w, page});
    return w;
}

void build_controls() {
    g.controls.clear();
    for (const ControlSpec& c : control_specs()) add(c.page, c.class_name, c.text, c.style, c.id, c.ex_style);
    for (const std::wstring& size : window_size_items()) {
        SendMessageW(item(400), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(size.c_str()));
    }
    SendMessageW(item(kProgressBar), PBM_SETRANGE32, 0, 1000);
    SendMessageW(item(402), TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    SendMessageW(item(402), TBM_SETPAGESIZE, 0, 10);
    for (const wchar_t* choice : kConfirmItems) {
        SendMessageW(item(405), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice));
    }
    SendMessageW(item(406), EM_LIMITTEXT, 16, 0);
    SendMessageW(item(458), EM_LIMITTEXT, 200, 0);

    HWND list = item(kListView);
    ListView_SetExtendedListViewStyle(list, LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT);
    for (int i = 0; i < 3; ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_WIDTH | LVCF_TEXT;
        column.cx = 150;
        column.pszText = const_cast<wchar_t*>(kButtonColumns[static_cast<std::size_t>(i)]);
        ListView_InsertColumn(list, i, &column);
    }
    int row = 0;
    for (const ButtonRow& r : kButtonRows) {
        LVITEMW entry{};
        entry.mask = LVIF_TEXT;
        entry.iItem = row;
        entry.pszText = const_cast<wchar_t*>(r.game);
        // The row must exist before its sub-items 1 and 2 can be set. The const_casts only satisfy
        // the struct and the macros, since these calls read the text.
        ListView_InsertItem(list, &entry);
        ListView_SetItemText(list, row, 1, const_cast<wchar_t*>(r.controller));
        ListView_SetItemText(list, row, 2, const_cast<wchar_t*>(r.keyboard));
        ++row;
    }
}

void place(int id, int x, int y, int width, int height) {
    // Leaving the z-order alone keeps the Tab order given by creation.
    SetWindowPos(item(id), nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void layout() {
    RECT client{};
    GetClientRect(g.window, &client);
    const Layout l = rects(client.right - client.left, client.bottom - client.top, g.dpi, g.game_icon != nullptr);
    for (const auto& [id, r] : l.controls) place(id, r.x, r.y, r.width, r.height);
    for (int i = 0; i < 3; ++i) {
        ListView_SetColumnWidth(item(kListView), i, l.list_columns[static_cast<std::size_t>(i)]);
    }
    InvalidateRect(g.window, nullptr, TRUE);
}

void show_page(int page) {
    g.page = page;
    for (const ControlEntry& c : g.controls) {
        // The general rule comes first: page -1 and the chosen page are shown. That includes Play
        // page controls with no use at the moment, so the block below must come after it to hide
        // them again.
        if (c.window != nullptr) ShowWindow(c.window, c.page == -1 || c.page == page ? SW_SHOW : SW_HIDE);
    }
    if (page == 0) {
        // The session and progress controls follow the state, which is why handlers that change it
        // call show_page() even when the page stays the same.
        show(201, g.game_running);
        show(204, g.preparing);
        show(208, g.preparing);
        show(202, g.preparing);
        show(206, g.last_exit.shown);
        show(207, g.last_exit.shown);
        show(203, g.last_exit.shown);
    }
    if (page == 5) refresh_saves_page();
    // The buttons are child windows, and with WS_CLIPCHILDREN a repaint of the parent leaves them
    // out, so each is invalidated by itself.
    for (int i = 0; i < kPageCount; ++i) InvalidateRect(item(kNavFirst + i), nullptr, TRUE);
    InvalidateRect(g.window, nullptr, TRUE);
}

// A failure is logged and shown but not passed on; the caller continues with the settings held in
// memory.
void save_settings_now() {
    try {
        save_settings(g.settings_file, g.settings);
    } catch (const std::exception& e) {
        log_line(std::string("settings: save failed: ") + e.what());
        ui().message_box(g.window, W(std::string("Your settings could not be saved:\n") + e.what()), L"OrvandTundra",
                         MB_OK | MB_ICONWARNING);
    }
}

void start_check() {
    // One check at a time; a request made during a check is dropped, not queued.
    if (g.checking) return;
    fs::path folder;
    try {
        folder = from_u8(g.settings.game_folder);
    } catch (const std::exception& e) {
        // A folder text that is no UTF-8 cannot name a path: the check fails
        // here rather than in a worker.
        g.check = failed_check(e.what());
        g.prepared_valid = false;
        g.prepared_text.clear();
        log_line("game check: " + g.check.summary + " [" + g.settings.game_folder + "]");
        refresh_all();
        return;
    }
    g.checking = true;
    refresh_all();
    // Copies for the worker, which must not read g while handlers may change it.
    const fs::path data = g.data_dir;
    const std::vector<SupportedBuild>* rows = &builds();
    const PostMessageFn post = poster(g.window);
    g.check_worker = std::jthread([folder, data, rows, post](std::stop_token stop) {
        run_check(folder, data, std::move(stop), post, *rows);
    });
}

void start_prepare(bool play_after) {
    // on_prepare_done() joins the old worker before it clears g.preparing, so past this line the
    // assignment to g.prepare_worker does not replace a running thread.
    if (g.check.status != CheckStatus::ready || g.preparing || g.game_running) return;
    g.play_after_prepare = play_after;
    g.preparing = true;
    {
        std::lock_guard lock(g.progress_lock);
        g.progress = 0;
        g.progress_text = "Starting";
    }
    SendMessageW(item(kProgressBar), PBM_SETPOS, 0, 0);
    refresh_all();
    show_page(g.page);
    const fs::path dir = prepared_dir(g.data_dir, g.check);
    log_line("prepare: start -> " + u8(dir));
    const PostMessageFn post = poster(g.window);
    // Runs on the worker thread. The values go through g under the lock and the message carries
    // none, so nothing has to be freed if it is lost. The post comes after the lock is released.
    const prep::Progress progress = [post](double fraction, const std::string& text) {
        {
            std::lock_guard lock(g.progress_lock);
            g.progress = fraction;
            g.progress_text = text;
        }
        post(WM_PREPARE_PROGRESS, 0, 0); // a lost progress step is harmless
    };
    // check is captured by copy, since a new folder check may replace g.check while this worker
    // runs.
    g.prepare_worker = std::jthread([check = g.check, dir, progress, post](std::stop_token stop) {
        run_prepare(check, dir, std::move(stop), progress, post);
    });
}

Ui& launcher_ui() { return ui(); }

// Troubleshooting's report button: choose a place outside the game folder,
// then build, redact and write the archive, and offer to show it.
void create_report() {
    const std::wstring proposed = W("OrvandTundra-report-" + utc_stamp(true) + ".zip");
    std::wstring name = proposed;
    fs::path folder;
    fs::path chosen;
    // Repeats until the choice lies outside the game folder or the dialog is cancelled. The next
    // round offers the name and folder just chosen, so the user need not enter them again.
    for (;;) {
        const std::optional<fs::path> picked =
            ui().save_zip_dialog(g.window, L"Save diagnostic report", name, folder);
        if (!picked) return;
        chosen = *picked;
        if (g.settings.game_folder.empty()) break;
        fs::path game;
        try {
            game = from_u8(g.settings.game_folder);
        } catch (const std::exception&) {
            break; // a folder that cannot be named cannot hold the choice either
        }
        if (!inside_game_folder(chosen, game)) break;
        ui().message_box(g.window,
                         L"The report can't be saved inside your game folder: that folder is only ever read.\n\n"
                         L"Please choose another place, for example Documents or Desktop.",
                         L"OrvandTundra", MB_OK | MB_ICONINFORMATION);
        name = chosen.filename().native();
        folder = chosen.parent_path();
    }
    const HCURSOR before = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    try {
        PrivacySources sources{exe_dir(), g.data_dir, g.user_dir, g.check.folder, g.settings};
        const std::vector<std::string> secrets = privacy_secrets(sources);
        ReportSummary summary;
        summary.created = utc_stamp(false);
        summary.runtime_version = g.runtime_version;
        summary.runtime_sha256 = g.runtime_sha256;
        summary.vulkan_loader = g.vulkan_loader_present;
        summary.game_folder = g.settings.game_folder;
        summary.check_summary = g.check.summary;
        summary.check_lines = g.check.lines;
        summary.prepared_text = g.prepared_text;
        summary.settings_json = diagnostic_settings_json(g.settings);
        if (g.last_exit.shown && !g.last_exit.headline.empty())
            summary.last_session = g.last_exit.headline + " " + g.last_exit.detail;
        write_report(chosen, report_text(summary), g.logs_dir, g.sessions_dir, secrets);
    } catch (const std::exception& e) {
        // Both ways out put the cursor back before a message box opens; otherwise the wait cursor
        // could stay up behind it.
        SetCursor(before);
        ui().message_box(g.window, L"The report could not be written:\n" + W(e.what()), L"OrvandTundra",
                         MB_OK | MB_ICONERROR);
        return;
    }
    SetCursor(before);
    log_line("report written: " + u8(chosen));
    const int answer = ui().message_box(
        g.window,
        L"The diagnostic report was saved:\n" + chosen.native() + L"\n\nIt is not uploaded anywhere. Show it in Explorer?",
        L"OrvandTundra", MB_YESNO | MB_ICONINFORMATION);
    if (answer == IDYES) ui().show_in_explorer(g.window, chosen);
}

void start_online_setup() {
    if (g.online_busy) return;
    g.online_busy = true;
    refresh_online_page();
    const bool upnp = g.settings.upnp;
    const PostMessageFn post = poster(g.window);
    // The earlier pass has posted its result already, so this returns at once.
    if (g.online_worker.joinable()) g.online_worker.join();
    // upnp and the environment are captured by value, so a settings change during the pass does
    // not reach it.
    g.online_worker = std::jthread([upnp, post, env = g_online_env] {
        std::unique_ptr<OnlineSetupResult> result = run_online_setup(upnp, env);
        // The handler owns the result once the post succeeds, and may even delete it before
        // release() runs; that is fine, as release() only forgets the pointer. If the post fails,
        // the unique_ptr frees the result.
        if (post(WM_ONLINE_DONE, 0, reinterpret_cast<std::intptr_t>(result.get()))) result.release();
    });
}

// Returns the first top-level window of the game's class, or null. A pid of 0 matches any process,
// so a caller can also find a game this launcher did not start.
HWND find_game_window(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    EnumWindows(
        [](HWND w, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t name[64] = {};
            if (GetClassNameW(w, name, 64) == 0 || wcscmp(name, kGameWindowClass) != 0) return TRUE;
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (s->pid != 0 && owner != s->pid) return TRUE;
            s->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// ---- Play session ------------------------------------------------------------

bool can_play() {
    // The flags come first, and the disk is asked only when they pass. launch_game() tests this
    // again, so a start that does not come from the button, as after a preparation, meets the same
    // conditions.
    return g.check.status == CheckStatus::ready && !g.checking && !g.preparing && !g.game_running &&
           !g.stray_game_window && runtime_present() && g.vulkan_loader_present;
}

namespace {

// Called at the start without an end, and again by on_game_exited() over the same file. A session
// whose launcher is gone before the game ends thus keeps its first record.
void write_session_json(bool ended, unsigned long code, const ExitInfo* info) {
    SessionRecord record{g.runtime_version,
                         g.runtime_sha256,
                         g.check.title_id,
                         g.check.app_ver,
                         g.check.build != nullptr ? g.check.build->label : std::string(),
                         diagnostic_settings_json(g.settings),
                         U(g.command_line),
                         g.started_utc};
    // Whole seconds, cut off: 65400 ms gives 65. Built each time but passed on only when the
    // session has ended.
    SessionEnd end{utc_stamp(false), (GetTickCount64() - g.start_tick) / 1000, code, g.ended_by_launcher, info};
    // Through a temporary file: a crash mid-write must not leave half a record.
    try {
        write_file_atomic(g.session_dir / L"session.json", session_json(record, ended ? &end : nullptr));
    } catch (const std::exception&) {
        // Best effort: the session goes on without its record.
    }
}

// Stamp-named, or stamp-N for the first N from 2 not taken.
fs::path new_session_dir() {
    fs::path candidate = g.sessions_dir / from_u8(utc_stamp(true));
    // A path whose status cannot be read counts as free here; create_directories() in
    // launch_game() then reports the error.
    for (unsigned n = 2; path_exists(candidate); ++n) {
        candidate = g.sessions_dir / from_u8(utc_stamp(true) + "-" + std::to_string(n));
    }
    return candidate;
}

std::wstring launcher_environment_for_runtime() {
    wchar_t* block = GetEnvironmentStringsW();
    std::wstring env = runtime_environment(block, g.settings);
    if (block != nullptr) FreeEnvironmentStringsW(block);
    return env;
}

std::wstring system_error_text(DWORD error) {
    wchar_t text[512] = {};
    // System texts may contain inserts such as %1, and no arguments are given, so the flag to
    // ignore them is needed. With no text found n is 0 and the result is empty.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, 512, nullptr);
    return std::wstring(text, n);
}

// The runtime's standard output and error in the session folder, inheritable,
// or INVALID_HANDLE_VALUE.
HANDLE inheritable_output(const fs::path& file) {
    // The handle list in start_child_process() needs handles marked inheritable. Read sharing lets
    // the files be opened for reading while the game runs, and CREATE_ALWAYS empties an old file.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Starts the runtime with its two output files, the only handles it inherits.
// Returns 0 and fills `pi`, or the error of the failed start.
DWORD start_runtime_process(HANDLE out, HANDLE err, PROCESS_INFORMATION& pi) {
    // Held in a local, because start_child_process() takes a writable pointer that must stay valid
    // during the call.
    std::wstring environment = launcher_environment_for_runtime();
    g.started_utc = utc_stamp(false);
    // Ticks, unlike the clock time above, do not jump when the system time is changed, so the
    // duration is measured with them.
    g.start_tick = GetTickCount64();
    return start_child_process(g.runtime_exe, g.command_line, environment.data(), g.session_dir, out, err, pi);
}

void start_watcher() {
    if (g.watcher.joinable()) {
        g.watcher.request_stop();
        g.watcher.join();
    }
    // The thread gets copies: g.game_process is cleared on the window thread, and on_game_exited()
    // closes the handle only after joining this thread.
    const HANDLE process = g.game_process;
    const HWND window = g.window;
    // The wait ends only with the process; the stop request is not watched.
    g.watcher = std::jthread([process, window] {
        WaitForSingleObject(process, INFINITE);
        DWORD code = 0;
        if (!GetExitCodeProcess(process, &code)) code = 0;
        PostMessageW(window, WM_GAME_EXITED, static_cast<WPARAM>(code), 0);
    });
}

// Ends the process on the user's Yes; the question's nested loop may already
// have seen the session end.
void end_game_on_yes(const wchar_t* text, const wchar_t* title, const char* log_text) {
    const int answer = ui().message_box(g.window, text, title, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    // If the session ended meanwhile, on_game_exited() has closed the handle, and there is no
    // process left to end.
    if (answer != IDYES || !g.game_running) return;
    g.ended_by_launcher = true;
    // May return before the process is gone. The watcher notices the end and the usual exit path
    // does the rest, so no state is cleared here.
    TerminateProcess(g.game_process, kEndedByLauncherCode);
    log_line(log_text);
}

void on_close_timeout() {
    // A window timer repeats; stopped first, it does not fire again while the question is open.
    KillTimer(g.window, kCloseTimer);
    if (!g.game_running) return;
    end_game_on_yes(L"The game has not closed after 10 seconds.\n\nEnd it now? Unsaved progress will be lost.",
                    L"Game not responding", "stop: ended by the player after the close request timed out");
}

void on_game_exited(unsigned long code) {
    // A stray report with no session (none was started here) changes nothing.
    if (!g.game_running && g.game_process == nullptr) return;
    KillTimer(g.window, kCloseTimer);
    // The watcher waits on the process handle, so it must be finished before the handle is closed.
    if (g.watcher.joinable()) g.watcher.join();
    if (g.game_process != nullptr) {
        CloseHandle(g.game_process);
        g.game_process = nullptr;
    }
    g.game_running = false;
    const ExitInfo info = describe_exit(static_cast<unsigned>(code), g.session_dir / L"game.log", g.ended_by_launcher);
    write_session_json(true, code, &info);
    g.last_exit = {true, info.normal, info.headline, info.detail, g.session_dir, exit_when(utc_stamp(false), code)};
    log_line("session end exit=" + std::to_string(code) + (g.ended_by_launcher ? " (ended by the player)" : "") +
             " : " + info.headline);
    refresh_all();
    show_page(0);
    if (g.quit_after_game) {
        DestroyWindow(g.window);
        return;
    }
    SetForegroundWindow(g.window);
    // A normal end and one the player asked for need no question; other exits offer the logs.
    if (info.normal || g.ended_by_launcher) return;
    const int answer = ui().message_box(g.window, W(info.headline + "\n\n" + info.detail + "\n\nOpen the session logs?"),
                                        L"OrvandTundra", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON1);
    if (answer == IDYES) ui().shell_open(g.window, g.session_dir);
}

void start_runtime_info() {
    const fs::path runtime = g.runtime_exe;
    const HWND window = g.window;
    // Detached, so closing the window does not wait for the query. The lambda holds its own path
    // and window handle, and frees the answer itself if the window is gone and the post fails.
    std::thread([runtime, window] {
        auto* info = new RuntimeInfo(query_runtime_info(runtime));
        if (!PostMessageW(window, WM_RUNTIME_INFO, 0, reinterpret_cast<LPARAM>(info))) delete info;
    }).detach();
}

} // namespace

void launch_game() {
    if (!can_play()) return;
    // Looks right now instead of relying on the timer, whose last look may be two seconds old.
    if (find_game_window(0) != nullptr) {
        g.stray_game_window = true;
        refresh_all();
        return;
    }
    const fs::path prepared = prepared_dir(g.data_dir, g.check);
    std::string state;
    // The data is tested against the checked inputs at every start. If it does not match,
    // start_prepare(true) does the work and on_prepare_done() calls this function again.
    if (!prepared_valid(prepared, g.check.inputs, &state)) {
        start_prepare(true);
        return;
    }
    std::error_code ec;
    fs::create_directories(g.sessions_dir, ec);
    // Runs before the new folder exists, so that one cannot be among those removed.
    prune_sessions(g.sessions_dir, kKeptSessions);
    g.session_dir = new_session_dir();
    // Two codes, because a success clears the code it is given and would hide an earlier failure.
    std::error_code session_ec, user_ec;
    fs::create_directories(g.session_dir, session_ec);
    fs::create_directories(g.user_dir, user_ec);
    if (session_ec || user_ec) {
        ui().message_box(g.window, L"Could not create the session folder:\n" + g.session_dir.wstring(), L"OrvandTundra",
                         MB_OK | MB_ICONERROR);
        return;
    }
    const RuntimePaths paths{g.runtime_exe, prepared / L"boot-linked.bin", g.check.folder, g.user_dir,
                             g.data_dir / kShaderCacheFolder};
    const std::string lobby = g.settings.online ? online::peers_to_lobby_arg(g.settings.lobby_peers, nullptr) : "";
    g.command_line = runtime_command_line(paths, g.settings, lobby);
    // The set-up runs beside the start, which does not wait for it. Ports already mapped are not
    // requested again.
    if (g.settings.online && g.settings.upnp && !g.ports_mapped && !g.online_busy) start_online_setup();

    const HANDLE out = inheritable_output(g.session_dir / L"stdout.txt");
    // Read at once, before the next call can overwrite it; the first of two failures is the one
    // reported.
    DWORD error = out == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    const HANDLE err = inheritable_output(g.session_dir / L"stderr.txt");
    if (error == 0 && err == INVALID_HANDLE_VALUE) error = GetLastError();
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
        // Started anyway, the runtime would fail with the system's text about
        // a parameter, which does not name the folder.
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
        log_line("launch failed: the session folder cannot be written (error " + std::to_string(error) +
                 "): " + u8(g.session_dir));
        ui().message_box(g.window, L"The game could not be started: the session folder cannot be written:\n" +
                                       g.session_dir.wstring(),
                         L"OrvandTundra", MB_OK | MB_ICONERROR);
        return;
    }
    PROCESS_INFORMATION pi{};
    error = start_runtime_process(out, err, pi);
    // The child has its own inherited copies, so the launcher's are closed whether the start
    // succeeded or not.
    CloseHandle(out);
    CloseHandle(err);
    if (error != 0) {
        log_line("launch failed: error " + std::to_string(error));
        ui().message_box(g.window, L"The game could not be started:\n" + system_error_text(error), L"OrvandTundra",
                         MB_OK | MB_ICONERROR);
        return;
    }
    // The thread handle is not needed. The process handle is kept for the watcher and
    // TerminateProcess, and on_game_exited() closes it.
    CloseHandle(pi.hThread);
    g.ended_by_launcher = false;
    g.game_process = pi.hProcess;
    g.game_pid = pi.dwProcessId;
    g.game_running = true;
    write_session_json(false, 0, nullptr);
    log_line("session start " + u8(g.session_dir) + " pid " + std::to_string(g.game_pid) + " : " + U(g.command_line));
    start_watcher();
    refresh_all();
    show_page(0);
}

void request_stop() {
    if (!g.game_running) return;
    if (HWND game = find_game_window(g.game_pid)) {
        // Posted, not sent, so a game that does not respond cannot block the launcher. A second
        // request restarts the ten seconds, as SetTimer replaces a timer of the same id.
        PostMessageW(game, WM_CLOSE, 0, 0);
        SetTimer(g.window, kCloseTimer, 10000, nullptr);
        log_line("stop: WM_CLOSE sent to the game window");
        return;
    }
    end_game_on_yes(L"The game has no window to close yet (it may still be starting or not responding).\n\nEnd the "
                    L"game now? Unsaved progress will be lost.",
                    L"End the game?", "stop: ended by the player (no game window)");
}

fs::path backups_root() { return g.data_dir / kSaveBackupsFolder; }

LRESULT CALLBACK wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE: on_create(window); return 0;
    case WM_CHECK_DONE: on_check_done(reinterpret_cast<CheckResult*>(lparam)); return 0;
    case WM_PREPARE_PROGRESS: on_prepare_progress(); return 0;
    case WM_PREPARE_DONE: on_prepare_done(reinterpret_cast<std::string*>(lparam)); return 0;
    case WM_GAME_EXITED: on_game_exited(static_cast<unsigned long>(wparam)); return 0;
    case WM_RUNTIME_INFO: on_runtime_info(reinterpret_cast<RuntimeInfo*>(lparam)); return 0;
    case WM_ONLINE_DONE: on_online_done(reinterpret_cast<OnlineSetupResult*>(lparam)); return 0;
    case WM_TIMER:
        if (wparam == kCloseTimer) {
            on_close_timeout();
        } else if (wparam == kStrayGameTimer) {
            on_stray_timer();
        }
        return 0;
    case WM_CLOSE: on_close(); return 0;
    case WM_DESTROY: on_destroy(); return 0;
    case WM_SIZE: layout(); return 0;
    case WM_DPICHANGED: {
        // Stored before SetWindowPos, which can send WM_SIZE and so run layout() inside the call.
        // The new fonts come next, then a layout that also covers an unchanged size.
        g.dpi = HIWORD(wparam);
        const RECT* r = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        make_fonts();
        layout();
        return 0;
    }
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        // Can arrive before WM_CREATE, when g.dpi is still the 96 from reset_state(). At 120 dpi
        // the smallest size is 1125 by 775.
        info->ptMinTrackSize.x = MulDiv(900, g.dpi, 96);
        info->ptMinTrackSize.y = MulDiv(620, g.dpi, 96);
        return 0;
    }
    case WM_PAINT: paint_window(window); return 0;
    // Reports the background as erased; paint_window() copies the whole client area in one step,
    // and erasing first would flicker.
    case WM_ERASEBKGND: return 1;
    case WM_CTLCOLORSTATIC:
        return reinterpret_cast<LRESULT>(static_colour(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam)));
    case WM_SETCURSOR:
        if (reinterpret_cast<HWND>(wparam) != window && set_cursor(reinterpret_cast<HWND>(wparam))) return TRUE;
        break;
    case WM_DRAWITEM: {
        const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
        draw_item(d);
        return TRUE;
    }
    case WM_COMMAND:
        // The page code is asked first, and on_command() gets only what it declines.
        if (!page_command(LOWORD(wparam), HIWORD(wparam))) on_command(LOWORD(wparam));
        return 0;
    case WM_HSCROLL:
        if (reinterpret_cast<HWND>(lparam) == item(402)) on_volume_scroll(wparam);
        return 0;
    default: break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int start_launcher(HINSTANCE instance, const LauncherHooks& hooks) {
    reset_state();
    g_ui = hooks.ui;
    g_builds = hooks.builds;
    g_online_env = hooks.online;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                  ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    g.instance = instance;
    g.launcher_exe = exe_dir() / L"OrvandTundra.exe";
    g.runtime_exe = hooks.runtime_exe.empty() ? exe_dir() / L"runtime" / L"orvand-runtime.exe" : hooks.runtime_exe;
    try {
        g.data_dir = hooks.data_dir ? hooks.data_dir() : default_data_dir();
        g.settings_file = g.data_dir / kSettingsFileName;
        g.sessions_dir = g.data_dir / kSessionsFolder;
        g.user_dir = g.data_dir / kUserFolder;
        g.logs_dir = g.data_dir / kLogsFolder;
        set_log_folder(g.logs_dir);
        const bool first_run = is_first_run(g.data_dir);
        // The backup comes before load_settings() and the save further down, so it is made before
        // this run writes any settings.
        if (first_run) first_run_backup(g.data_dir, kLauncherVersion);
        std::vector<std::string> warnings;
        g.settings = load_settings(g.settings_file, &warnings);
        for (const std::string& w : warnings) log_line(w);
        if (first_run) {
            import_earlier_window_size(g.data_dir, g.settings);
            std::error_code ec;
            // The default folder is taken only if the settings name none and it passes the check
            // as ready. That check runs right here, since no window exists yet to receive a
            // worker's answer.
            if (g.settings.game_folder.empty() && fs::is_directory(hooks.default_game_folder, ec) &&
                check_game_folder(hooks.default_game_folder, {}, builds()).status == CheckStatus::ready) {
                g.settings.game_folder = u8(hooks.default_game_folder);
                log_line("first run: default game folder " + g.settings.game_folder + " validated and selected");
            }
            save_settings_now();
        }
    } catch (const std::exception& e) {
        ui().message_box(nullptr, W(std::string("OrvandTundra cannot use its data folder:\n") + e.what()),
                         L"OrvandTundra", MB_OK | MB_ICONERROR);
        return 1;
    }
    log_line(std::string("launcher ") + kLauncherVersion + " started from " + u8(exe_dir()));
    return 0;
}

HWND create_launcher_window(int show_command) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wnd_proc;
    wc.hInstance = g.instance;
    wc.hIcon = LoadIconW(g.instance, MAKEINTRESOURCEW(1));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc); // fails harmlessly when a window of this process registered it before
    const int dpi = static_cast<int>(GetDpiForSystem());
    // WM_CREATE runs inside this call, so the navigation buttons exist when it returns and can be
    // subclassed. The size grows with the dpi: at 144 the width is 1470 and the height 990.
    HWND window = CreateWindowExW(0, kWindowClass, L"OrvandTundra", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                  CW_USEDEFAULT, CW_USEDEFAULT, MulDiv(980, dpi, 96), MulDiv(660, dpi, 96), nullptr,
                                  nullptr, g.instance, nullptr);
    if (window == nullptr) return nullptr;
    for (int i = 0; i < kPageCount; ++i) SetWindowSubclass(item(kNavFirst + i), nav_subclass, 1, 0);
    ShowWindow(window, show_command);
    UpdateWindow(window);
    SetFocus(item(kPlayButton));
    return window;
}

int run_message_loop() {
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Handles Tab and turns Enter into the IDOK command that on_command() passes to
        // on_enter(). Messages it has handled must not be dispatched again.
        if (IsDialogMessageW(g.window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

int launcher_main(HINSTANCE instance, int show_command, const LauncherHooks& hooks) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kMutexName);
    // The call gives a valid handle even when the mutex exists already, so the error code tells
    // the two cases apart and has to be read at once. If no mutex could be made, the launcher
    // starts anyway.
    if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        second_instance(hooks.ui != nullptr ? *hooks.ui : system_ui());
        CloseHandle(mutex);
        return 0;
    }
    int code = start_launcher(instance, hooks);
    // A failure skips the message loop but still reaches the clean-up below.
    if (code == 0 && create_launcher_window(show_command) == nullptr) code = 1;
    if (code == 0) code = run_message_loop();
    CoUninitialize();
    // Held until the very end, so a launcher started during shutdown still finds it.
    if (mutex != nullptr) CloseHandle(mutex);
    return code;
}

} // namespace tundra::launcher
