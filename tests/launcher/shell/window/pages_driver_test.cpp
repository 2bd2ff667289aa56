// Drives the launcher program as it ships from outside, the way a user sees
// it: started from a copy of the install folder with the Wine prefix's own
// data folder, every page opened by a click on its navigation button, each
// control's text, visibility and enable state read through its window and the
// window's pixels read back from the screen, in several launcher states. For
// a ready game folder the same program is built with the fixture game's
// digests, as a release carries the supported build's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "launcher/launcher_core.h"
#include "launcher/prep/game_check.h"
#include "launcher/prep/sha256.h"
#include "launcher/shell/controls.h"
#include "launcher/shell/main.h"
#include "launcher/shell/paths.h"
#include "launcher/shell/runtime_info.h"
#include "launcher/shell/view_model.h"
#include "tests/launcher/prep/validate/test_files.h"
#include "tests/launcher/support/launcher_process.h"
#include "tests/launcher/support/window_helpers.h"

namespace tundra::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher_test::host_path;
using launcher_test::LauncherProcess;
using launcher_test::text_of;
using Problems = std::vector<std::string>;

std::string file_digest(const fs::path& p) {
    const std::string bytes = read_text(p, 1u << 26, false);
    return sha256_hex(bytes.data(), bytes.size());
}

std::string hex(COLORREF c) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

// Polls `problems` until it finds none; under load the launcher and the
// screen may take their time. False, with the last problems reported, after
// `limit`.
bool eventually(const std::function<Problems()>& problems, const std::string& what,
                std::chrono::seconds limit = 180s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Problems last;
    while (std::chrono::steady_clock::now() < deadline) {
        last = problems();
        if (last.empty()) return true;
        std::this_thread::sleep_for(100ms);
    }
    std::string all;
    for (const std::string& p : last) all += "\n  " + p;
    ADD_FAILURE() << what << ":" << all;
    return false;
}

// The window's client area as the screen shows it.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels; // 0x00RRGGBB, top-down

    COLORREF at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
        const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    bool any(const RECT& r, const std::function<bool(COLORREF)>& test) const {
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                if (test(at(x, y))) return true;
            }
        }
        return false;
    }
    bool save(const fs::path& file) const {
        std::vector<unsigned char> rgb(pixels.size() * 3);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            rgb[i * 3] = static_cast<unsigned char>(pixels[i] >> 16);
            rgb[i * 3 + 1] = static_cast<unsigned char>(pixels[i] >> 8);
            rgb[i * 3 + 2] = static_cast<unsigned char>(pixels[i]);
        }
        return stbi_write_png(file.string().c_str(), width, height, 3, rgb.data(), width * 3) != 0;
    }
};

Picture take_picture(HWND window) {
    Picture pic;
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    pic.width = client.right;
    pic.height = client.bottom;
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), pic.width, -pic.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, pic.width, pic.height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    const auto* p = static_cast<const std::uint32_t*>(bits);
    pic.pixels.assign(p, p + static_cast<std::size_t>(pic.width) * pic.height);
    for (std::uint32_t& px : pic.pixels) px &= 0xFFFFFF;
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    DeleteObject(bitmap);
    return pic;
}

// A control's rectangle in its parent's client coordinates.
RECT control_rect(HWND window, int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(window, id), &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

constexpr COLORREF kIconColour = RGB(10, 120, 200);

bool visible(HWND control) { return (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

std::wstring class_of(HWND w) {
    wchar_t name[64] = {};
    GetClassNameW(w, name, 64);
    return name;
}

// What one launcher state should show: the view model's rules applied to the
// state the driver set up, plus the few facts that only the window has.
struct Expected {
    ViewState view;
    std::wstring help_prefix; // the help text up to its "Saves: " path
    bool status_red = false;  // the status line (205) in the problem colour: a failed check
    bool icon = false;        // the game's icon (kIconColour) beside the Play page's header
};

// Differences between the launcher window's page `page` and what is expected.
Problems page_problems(HWND window, int page, const Expected& e) {
    Problems out;
    ViewState s = e.view;
    s.page = page;
    // Controls that only a session, a preparation or a last session show.
    const std::vector<int> by_state{201, 204, 208, 202, 206, 207, 203};
    for (const ControlSpec& spec : control_specs()) {
        HWND c = GetDlgItem(window, spec.id);
        if (c == nullptr) {
            out.push_back("no control " + std::to_string(spec.id));
            continue;
        }
        bool want = spec.page == -1 || spec.page == page;
        if (page == 0 && std::find(by_state.begin(), by_state.end(), spec.id) != by_state.end()) want = false;
        if (visible(c) != want) out.push_back("control " + std::to_string(spec.id) + (want ? " hidden" : " shown"));
    }
    std::vector<PageView> views{play_view(s), folder_view(s), online_view(s), settings_view(s.settings)};
    for (const PageView& v : views) {
        for (const ControlView& c : v) {
            HWND w = GetDlgItem(window, c.id);
            const std::string id = std::to_string(c.id);
            if (c.text && text_of(w) != *c.text) {
                out.push_back(id + " reads \"" + U(text_of(w)) + "\", not \"" + U(*c.text) + "\"");
            }
            if (c.enabled && (IsWindowEnabled(w) != FALSE) != *c.enabled) {
                out.push_back(id + (*c.enabled ? " disabled" : " enabled"));
            }
            if (c.visible && visible(w) != *c.visible) out.push_back(id + (*c.visible ? " hidden" : " shown"));
            if (c.checked && (SendMessageW(w, BM_GETCHECK, 0, 0) == BST_CHECKED) != *c.checked) {
                out.push_back(id + (*c.checked ? " unchecked" : " checked"));
            }
            if (c.selection) {
                const bool trackbar = class_of(w) == TRACKBAR_CLASSW;
                const LRESULT at = SendMessageW(w, trackbar ? TBM_GETPOS : CB_GETCURSEL, 0, 0);
                if (at != *c.selection) out.push_back(id + " at " + std::to_string(at));
            }
        }
    }
    const std::wstring help = text_of(GetDlgItem(window, 607));
    if (help.rfind(e.help_prefix, 0) != 0) out.push_back("help text \"" + U(help) + "\"");

    // The pixels: the palette at points that no text covers.
    const Picture pic = take_picture(window);
    const auto expect_colour = [&](const char* what, int x, int y, COLORREF want) {
        const COLORREF got = pic.at(x, y);
        if (got != want) {
            out.push_back(std::string(what) + " at " + std::to_string(x) + "," + std::to_string(y) + " is " +
                          hex(got) + ", not " + hex(want));
        }
    };
    expect_colour("sidebar", 5, control_rect(window, 100 + kPageCount - 1).bottom + 8, kSidebar);
    expect_colour("page area", pic.width - 5, pic.height - 5, kContent);
    for (int i = 0; i < kPageCount; ++i) {
        const RECT r = control_rect(window, 100 + i);
        const int mid = (r.top + r.bottom) / 2;
        expect_colour("navigation stripe", r.left + 2, mid, i == page ? kAccent : kSidebar);
        expect_colour("navigation fill", r.right - 2, mid, i == page ? kNavSelected : kSidebar);
    }
    // The title (or the game's name on Play) in the main text colour, nearly.
    const bool title = pic.any({242, 26, std::min(pic.width, 700), 66}, [](COLORREF c) {
        return GetRValue(c) < 70 && GetGValue(c) < 70 && GetBValue(c) < 80;
    });
    if (!title) out.push_back("no title in its band");
    for (const ControlSpec& spec : control_specs()) {
        HWND c = GetDlgItem(window, spec.id);
        if (spec.page != page || !visible(c) || spec.class_name != std::wstring(L"BUTTON") ||
            (GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) != BS_OWNERDRAW) {
            continue;
        }
        const RECT r = control_rect(window, spec.id);
        const bool on = IsWindowEnabled(c) != FALSE;
        const COLORREF fill = spec.id == 200 ? (on ? kAccent : kPlayDisabled) : (on ? kWhite : RGB(232, 234, 239));
        expect_colour(("button " + std::to_string(spec.id)).c_str(), (r.left + r.right) / 2, r.top + 2, fill);
    }
    if (page == 1) {
        for (const int id : {300, 303}) {
            const RECT r = control_rect(window, id);
            expect_colour(("field " + std::to_string(id)).c_str(), (r.left + r.right) / 2, r.bottom - 6, kWhite);
        }
    }
    if (page == 0) {
        const RECT r = control_rect(window, 205);
        const auto red = [](COLORREF c) {
            return GetRValue(c) - GetGValue(c) > 100 && GetRValue(c) - GetBValue(c) > 100;
        };
        const auto dark = [](COLORREF c) { return GetRValue(c) < 90 && GetGValue(c) < 90 && GetBValue(c) < 90; };
        if (e.status_red && !pic.any(r, red)) out.push_back("the status line is not red");
        if (!e.status_red && (pic.any(r, red) || !pic.any(r, dark))) out.push_back("the status line is not dark");
        // The icon, S(128) square at the page's left, pushes the status line right.
        const int left = 210 + 32; // Xvfb stays at 96 dpi
        if (e.icon) expect_colour("icon", left + 64, 28 + 64, kIconColour);
        if (r.left != (e.icon ? left + 128 + 24 : left)) out.push_back("status line at x " + std::to_string(r.left));
    }
    return out;
}

void click(HWND window, int id) { SendMessageW(GetDlgItem(window, id), BM_CLICK, 0, 0); }

class PagesDriver : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = default_data_dir();
        remove_data();
        fs::create_directories(data_);
        fs::copy(fs::path(PREP_FIXTURES) / "game", root_ / "game", fs::copy_options::recursive);
        root_.write("game/sce_sys/param.sfo", setup::test::game_psf("CUSA04826", "01.02", "gd"));
        const fs::path game = root_ / "game";
        fixture_rows_ = {{"CUSA04826", "01.02", "Orvand Clash Arena+ (US, version 01.02)",
                          file_digest(game / "eboot.bin"), file_digest(game / "sce_module/libc.prx"),
                          file_digest(game / "sce_module/libSceFios2.prx")}};
        wchar_t exe[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        pictures_ = fs::path(exe).parent_path() / "launcher-driver-pages";
        fs::create_directories(pictures_);
    }
    void TearDown() override { remove_data(); }

    void remove_data() {
        // Wine frees a folder a moment after the process that used it ended.
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::error_code ec;
            fs::remove_all(data_, ec);
            if (!ec) return;
            std::this_thread::sleep_for(100ms);
        }
    }

    // An install folder: `launcher` as OrvandTundra.exe, the licences, and the
    // fake runtime unless `runtime` is off.
    fs::path install(const std::string& name, const fs::path& launcher, bool runtime) const {
        const fs::path dir = root_ / name;
        fs::create_directories(dir / "runtime");
        fs::copy_file(launcher, dir / "OrvandTundra.exe");
        fs::copy(host_path(INSTALLED_LAUNCHER).parent_path() / "LICENSES", dir / "LICENSES",
                 fs::copy_options::recursive);
        if (runtime) fs::copy_file(FAKE_RUNTIME_EXE, dir / "runtime" / "orvand-runtime.exe");
        return dir;
    }

    // The state a launcher from `dir` with these settings should show once
    // its start-up work is done, with the game check `builds` would make.
    Expected expect(const fs::path& dir, const Settings& settings, const std::vector<SupportedBuild>& builds) const {
        Expected e;
        ViewState& s = e.view;
        s.settings = settings;
        const fs::path runtime = dir / "runtime" / "orvand-runtime.exe";
        s.runtime_present = fs::exists(runtime);
        const RuntimeInfo info = query_runtime_info(runtime);
        s.vulkan_loader_present = info.vulkan_loader;
        const GameCheck check =
            check_game_folder(settings.game_folder.empty() ? fs::path() : from_u8(settings.game_folder), {}, builds);
        s.status = check.status;
        s.summary = check.summary;
        s.title = check.title;
        s.title_id = check.title_id;
        s.app_ver = check.app_ver;
        s.lines = check.lines;
        if (check.status == CheckStatus::ready) {
            s.prepared_text = "not prepared yet; it is created when you press Play.";
        }
        s.can_play = check.status == CheckStatus::ready && s.runtime_present && s.vulkan_loader_present;
        s.online_message = kOnlineOff;
        e.help_prefix = help_text(info.version, info.sha256, data_.wstring(), L"");
        return e;
    }

    // Waits for the started launcher's window and for its Play page in the
    // expected state; null after a reported failure.
    HWND start(LauncherProcess& process, const Expected& e) {
        if (!process.started()) {
            ADD_FAILURE() << "the launcher did not start";
            return nullptr;
        }
        HWND window = launcher_test::window_of(process.pid(), kWindowClass, 120s);
        if (window == nullptr) {
            ADD_FAILURE() << "no launcher window";
            return nullptr;
        }
        // Above the windows of tests running beside this one, so that the
        // screen shows all of it, and the pointer far from it: no hover.
        SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        if (!eventually([&] { return page_problems(window, 0, e); }, "the Play page at the start")) return nullptr;
        return window;
    }

    // Every page by a click on its navigation button; the pictures of the
    // last walk are kept.
    void walk(HWND window, const Expected& e, const std::string& state) {
        for (int page = 0; page < kPageCount; ++page) {
            SCOPED_TRACE(state + ", page " + std::to_string(page));
            click(window, 100 + page);
            eventually([&] { return page_problems(window, page, e); }, state + ": page " + std::to_string(page));
            const fs::path file = pictures_ / ("page-" + std::to_string(page) + ".png");
            EXPECT_TRUE(take_picture(window).save(file)) << file;
        }
    }

    void close(LauncherProcess& process, HWND window) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(process.wait(60s), 0u);
    }

    std::string ini() const { return read_text(data_ / "launcher.ini", 1 << 16, false); }

    // Clicks `id` and waits until launcher.ini holds `line`.
    void toggle(HWND window, int id, const std::string& line) {
        click(window, id);
        const auto saved = [&] {
            const std::string text = ini();
            return text.find("\n" + line + "\n") != std::string::npos ? Problems{} : Problems{"launcher.ini: " + text};
        };
        eventually(saved, "launcher.ini after a click on " + std::to_string(id), 60s);
    }

    fs::path data_;
    setup::test::ScratchDir root_;
    std::vector<SupportedBuild> fixture_rows_;
    fs::path pictures_;
};

TEST_F(PagesDriver, NoFolderThenTheSettingsAndOnlineSwitches) {
    const fs::path dir = install("plain", host_path(INSTALLED_LAUNCHER), true);
    Settings settings;
    save_settings(data_ / "launcher.ini", settings);
    Expected e = expect(dir, settings, supported_builds());
    ASSERT_EQ(e.view.summary, "Choose your game folder to get started.");
    LauncherProcess launcher(dir / "OrvandTundra.exe");
    HWND window = start(launcher, e);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(text_of(GetDlgItem(window, 303)),
              L"No game folder chosen yet. Click Browse and select the folder that contains eboot.bin and sce_sys "
              L"(for example E:\\CUSA04826).");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, 200)));
    walk(window, e, "no folder");

    // Xvfb has no pointer to move, so the mouse's messages come from here: the
    // shade follows from one button to the next and goes when the mouse leaves.
    const auto nav_fill = [&](int index) {
        const RECT r = control_rect(window, 100 + index);
        return take_picture(window).at(r.right - 2, (r.top + r.bottom) / 2);
    };
    const auto hover = [&](int index) {
        SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(GetDlgItem(window, 100 + index)),
                     MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    };
    const auto shades = [&](COLORREF at3, COLORREF at4) {
        return [&, at3, at4] {
            Problems p;
            if (nav_fill(3) != at3) p.push_back("Online is " + hex(nav_fill(3)));
            if (nav_fill(4) != at4) p.push_back("Controls is " + hex(nav_fill(4)));
            return p;
        };
    };
    hover(3);
    eventually(shades(kNavHover, kSidebar), "hover on Online");
    hover(4);
    eventually(shades(kSidebar, kNavHover), "hover from Online to Controls");
    SendMessageW(GetDlgItem(window, 104), WM_MOUSELEAVE, 0, 0);
    eventually(shades(kSidebar, kSidebar), "the mouse left Controls");

    // Settings: each switch is saved at once and changes what depends on it.
    click(window, 102);
    toggle(window, 401, "sound=0");
    toggle(window, 413, "fullscreen=1");
    toggle(window, 412, "frame_rate=60");
    toggle(window, 404, "keyboard=0");
    e.view.settings.sound = false;
    e.view.settings.fullscreen = true;
    e.view.settings.frame_rate = 60;
    e.view.settings.keyboard = false;
    eventually([&] { return page_problems(window, 2, e); }, "Settings after the switches");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, 402)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, 415)));

    // Online: on and off again, with the status line following.
    click(window, 103);
    toggle(window, 450, "online=1");
    e.view.settings.online = true;
    eventually([&] { return page_problems(window, 3, e); }, "Online switched on");
    EXPECT_EQ(text_of(GetDlgItem(window, 459)), W(kOnlineOn));
    toggle(window, 452, "upnp=0");
    e.view.settings.upnp = false;
    toggle(window, 450, "online=0");
    e.view.settings.online = false;
    eventually([&] { return page_problems(window, 3, e); }, "Online switched off");
    EXPECT_EQ(text_of(GetDlgItem(window, 459)), L"Online play is off.");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, 455)));
    close(launcher, window);

    // The next start reads back what the switches saved.
    const Settings saved = load_settings(data_ / "launcher.ini", nullptr);
    EXPECT_FALSE(saved.sound);
    EXPECT_TRUE(saved.fullscreen);
    EXPECT_EQ(saved.frame_rate, 60);
    EXPECT_FALSE(saved.online);
    EXPECT_FALSE(saved.upnp);
}

TEST_F(PagesDriver, AMissingFolderAndAMissingRuntime) {
    {
        const fs::path dir = install("plain", host_path(INSTALLED_LAUNCHER), true);
        Settings settings;
        settings.game_folder = u8(root_ / "not-there");
        save_settings(data_ / "launcher.ini", settings);
        Expected e = expect(dir, settings, supported_builds());
        ASSERT_EQ(e.view.status, CheckStatus::folder_missing);
        e.status_red = true;
        LauncherProcess launcher(dir / "OrvandTundra.exe");
        HWND window = start(launcher, e);
        ASSERT_NE(window, nullptr);
        walk(window, e, "missing folder");
        close(launcher, window);
    }
    remove_data();
    fs::create_directories(data_);
    {
        const fs::path dir = install("no-runtime", host_path(INSTALLED_LAUNCHER), false);
        Settings settings;
        save_settings(data_ / "launcher.ini", settings);
        const Expected e = expect(dir, settings, supported_builds());
        ASSERT_FALSE(e.view.runtime_present);
        LauncherProcess launcher(dir / "OrvandTundra.exe");
        HWND window = start(launcher, e);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(text_of(GetDlgItem(window, 205)),
                  L"The game runtime is missing from this installation (runtime\\orvand-runtime.exe). Please "
                  L"reinstall OrvandTundra.");
        walk(window, e, "runtime missing");
        close(launcher, window);
    }
}

TEST_F(PagesDriver, AStrayGameWindowComesAndGoes) {
    const fs::path dir = install("plain", host_path(INSTALLED_LAUNCHER), true);
    Settings settings;
    save_settings(data_ / "launcher.ini", settings);
    Expected e = expect(dir, settings, supported_builds());
    HWND game = launcher_test::open_game_window();
    ASSERT_NE(game, nullptr);
    e.view.stray_game_window = true;
    LauncherProcess launcher(dir / "OrvandTundra.exe");
    HWND window = start(launcher, e);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(text_of(GetDlgItem(window, 205)),
              L"A game session started earlier is still running. Close it before starting another one.");
    walk(window, e, "stray game window");
    DestroyWindow(game);
    e.view.stray_game_window = false;
    eventually([&] { return page_problems(window, 6, e); }, "after the game window went");
    close(launcher, window);
}

TEST_F(PagesDriver, AReadyGameFolder) {
    const fs::path dir = install("fixture", host_path(FIXTURE_LAUNCHER), true);
    Settings settings;
    settings.game_folder = u8(root_ / "game");
    save_settings(data_ / "launcher.ini", settings);
    // An opaque icon of one colour, 256 pixels square.
    const std::vector<unsigned char> icon = [] {
        std::vector<unsigned char> rgb;
        for (int i = 0; i < 256 * 256; ++i) {
            rgb.insert(rgb.end(), {GetRValue(kIconColour), GetGValue(kIconColour), GetBValue(kIconColour)});
        }
        return rgb;
    }();
    const fs::path icon_file = root_ / "game/sce_sys/icon0.png";
    ASSERT_NE(stbi_write_png(icon_file.string().c_str(), 256, 256, 3, icon.data(), 256 * 3), 0);
    Expected e = expect(dir, settings, fixture_rows_);
    ASSERT_EQ(e.view.status, CheckStatus::ready) << e.view.summary;
    e.icon = true;
    LauncherProcess launcher(dir / "OrvandTundra.exe");
    HWND window = start(launcher, e);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(text_of(GetDlgItem(window, 205)),
              L"Ready. The game will be prepared once when you press Play (a few seconds).");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, 200)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, 305)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, 603)));
    walk(window, e, "ready");
    close(launcher, window);
}

} // namespace
} // namespace tundra::launcher
