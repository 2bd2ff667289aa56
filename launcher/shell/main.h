#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "launcher/prep/game_check.h"
#include "launcher/saves/online_setup.h"
#include "launcher/saves/saves.h"
#include "launcher/shell/runtime_info.h"
#include "launcher/shell/session.h"
#include "launcher/shell/settings.h"
#include "launcher/shell/ui.h"

// The launcher window: process start, the UI state record, the window
// procedure, the control set and the pages' refresh. Everything here runs on
// the one UI thread; workers only post messages to the window.
namespace tundra::launcher {

struct ViewState;

inline constexpr char kLauncherVersion[] = "0.5.4";
inline constexpr wchar_t kWindowClass[] = L"OrvandTundraLauncher";
inline constexpr wchar_t kMutexName[] = L"Local\\OrvandTundraLauncher.SingleInstance";
inline constexpr wchar_t kGameWindowClass[] = L"OrvandTundraGameWindow";

inline constexpr UINT_PTR kCloseTimer = 1;     // 10 s after a close request to the game
inline constexpr UINT_PTR kStrayGameTimer = 2; // every 2 s: a game window nobody here started

struct ControlEntry {
    HWND window = nullptr;
    int page = -1; // -1: navigation
};

// The UI state record. One instance, owned by the UI thread; the workers get
// copies of what they need and never touch it, except the progress fields
// under progress_lock.
struct LauncherState {
    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    int dpi = 96;
    HBRUSH content_brush = nullptr;
    HBRUSH sidebar_brush = nullptr;
    std::vector<ControlEntry> controls;
    int page = 0;
    int hover = -1;
    std::filesystem::path launcher_exe, runtime_exe;
    std::filesystem::path data_dir, settings_file, sessions_dir, user_dir, logs_dir;
    Settings settings;

    GameCheck check;
    bool checking = false;
    std::jthread check_worker;
    std::string prepared_text;
    bool prepared_valid = false;
    bool preparing = false;
    bool play_after_prepare = false;
    std::jthread prepare_worker;
    std::mutex progress_lock;
    double progress = 0;
    std::string progress_text;

    std::string runtime_version = "(checking)";
    std::string runtime_sha256;
    bool vulkan_loader_present = true;

    // The play session; see launch_game and on_game_exited.
    bool game_running = false;
    HANDLE game_process = nullptr;
    DWORD game_pid = 0;
    std::jthread watcher;
    bool ended_by_launcher = false;
    bool quit_after_game = false;
    std::filesystem::path session_dir;
    std::string started_utc;
    std::uint64_t start_tick = 0;
    std::wstring command_line;
    LastExit last_exit;
    bool stray_game_window = false;

    bool online_busy = false;
    std::jthread online_worker;
    bool ports_mapped = false;
    online::Igd igd; // the router service of the last set-up that found one
    std::string room_code;
    std::string online_message = "Online play is off.";

    HBITMAP game_icon = nullptr; // 32-bit top-down, premultiplied alpha
    SIZE game_icon_size{};
    struct Fonts {
        HFONT body = nullptr, strong = nullptr, title = nullptr, small = nullptr, nav = nullptr, play = nullptr,
              brand = nullptr;
    } fonts;
};

LauncherState& launcher_state();

// What differs between the program and an in-process test of it.
struct LauncherHooks {
    Ui* ui = nullptr;                                 // null: the system's
    std::function<std::filesystem::path()> data_dir;  // empty: default_data_dir()
    const std::vector<SupportedBuild>* builds = nullptr; // null: supported_builds()
    std::filesystem::path default_game_folder = L"E:\\CUSA04826";
    OnlineSetupEnv online; // the online set-up's address source and SSDP destination
    std::filesystem::path runtime_exe;                // empty: exe_dir()\runtime\orvand-runtime.exe
};

// The whole program: single instance, start-up, window, message loop. Returns
// the exit code.
int launcher_main(HINSTANCE instance, int show, const LauncherHooks& hooks);

// Start-up up to the window: COM, common controls, paths, first-run steps,
// settings, the start line. Returns 0, or 1 after the data-folder box.
int start_launcher(HINSTANCE instance, const LauncherHooks& hooks);
// Registers the class and makes, shows and focuses the window; null on failure.
HWND create_launcher_window(int show);
// Until WM_QUIT.
int run_message_loop();

LRESULT CALLBACK wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

void show(int id, bool visible);
void enable(int id, bool on);
void set_text(int id, const std::wstring& text);
std::wstring get_text(int id);

HWND add(int page, const wchar_t* class_name, const wchar_t* text, DWORD style, int id, DWORD ex_style);
void build_controls();
void place(int id, int x, int y, int width, int height);
void layout();

void show_page(int page);
void refresh_all();
void refresh_play_page();
void refresh_online_page();
void refresh_help_text();
void save_settings_now();
// The state the view model reads, taken from the state record.
ViewState view_state();
// The Settings page from the settings, once at WM_CREATE.
void fill_settings_page();
// The folder picker; a chosen folder goes to choose_game_folder.
void browse_folder();
// Stores the folder, saves and checks it; a path that cannot be spelled in
// UTF-8 changes nothing, as a cancel.
void choose_game_folder(const std::filesystem::path& path);
// WM_HSCROLL of the volume trackbar: label always, launcher.ini at the drag's end.
void on_volume_scroll(WPARAM wparam);
// WM_COMMAND of the page controls but Saves; false for ids it does not own.
bool page_command(int id, int code);

void start_check();
void start_prepare(bool play_after);
// One online set-up pass on its own thread, unless one runs; its result comes
// back as WM_ONLINE_DONE.
void start_online_setup();
// The diagnostic report (Troubleshooting's report button).
void create_report();

// The Saves page: its refresh, the session refusal, a tool's result, the
// import and the commands 551-556.
void refresh_saves_page();
bool saves_game_closed();
void saves_report(const saves::Result& result);
void saves_import(bool from_folder);
void saves_command(int id);

// The message boxes, dialogs and shell of the window (a test's fake or the system's).
Ui& launcher_ui();

// Whether Play can start a session now.
bool can_play();
// Play: a session, or the preparation first when the prepared data is not valid.
void launch_game();
// Stop: asks the game window to close; ends the process only when the user agrees.
void request_stop();

// The first top-level game window of the process (any process when pid is 0).
HWND find_game_window(DWORD pid);

// data folder\save-backups.
std::filesystem::path backups_root();

} // namespace tundra::launcher
