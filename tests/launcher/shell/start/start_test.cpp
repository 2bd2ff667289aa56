#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include "launcher/launcher_core.h"
#include "launcher/shell/layout.h"
#include "launcher/shell/main.h"
#include "launcher/shell/paths.h"
#include "tests/launcher/support/launcher_process.h"

namespace tundra::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher_test::LauncherProcess;
using launcher_test::text_of;
using launcher_test::window_of;

fs::path install_dir() { return launcher_test::host_path(ORVAND_INSTALL_DIR); }

// The texts of a message box's static controls.
std::wstring box_text(HWND box) {
    std::wstring all;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[32] = {};
        GetClassNameW(child, name, 32);
        if (_wcsicmp(name, L"Static") == 0) all += text_of(child);
    }
    return all;
}

// The full path of a module that the process has loaded, by its file name.
std::wstring module_path(DWORD pid, const wchar_t* name) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr) return {};
    HMODULE modules[512];
    DWORD bytes = 0;
    std::wstring found;
    if (K32EnumProcessModules(process, modules, sizeof modules, &bytes)) {
        for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < 512; ++i) {
            wchar_t path[MAX_PATH] = {};
            if (K32GetModuleFileNameExW(process, modules[i], path, MAX_PATH) == 0) continue;
            const std::wstring p = path;
            const std::size_t slash = p.find_last_of(L'\\');
            if (_wcsicmp(p.substr(slash + 1).c_str(), name) == 0) found = p;
        }
    }
    CloseHandle(process);
    return found;
}

class LauncherStart : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = default_data_dir();
        std::error_code ec;
        fs::remove_all(data_, ec);
        root_ = fs::temp_directory_path() / ("orvand-start-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(root_, ec);
        fs::create_directories(root_);
        for (const char* copy : {"first", "second"}) {
            fs::copy(install_dir(), root_ / copy, fs::copy_options::recursive);
        }
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
        fs::remove_all(data_, ec);
    }

    fs::path data_;
    fs::path root_;
};

TEST_F(LauncherStart, OpensItsWindowAndHandsOverToTheFirst) {
    const fs::path first_exe = root_ / "first" / "OrvandTundra.exe";
    LauncherProcess first(first_exe);
    ASSERT_TRUE(first.started());
    HWND window = window_of(first.pid(), kWindowClass, 30s);
    ASSERT_NE(window, nullptr) << "no launcher window";
    EXPECT_EQ(text_of(window), L"OrvandTundra");

    // The manifest's common controls 6: the side-by-side comctl32 of version 6.
    const std::wstring comctl = module_path(first.pid(), L"comctl32.dll");
    EXPECT_NE(comctl.find(L"6.0."), std::wstring::npos) << (comctl.empty() ? L"no comctl32 loaded" : comctl);
    const std::string ini = read_text(data_ / "launcher.ini", 4096, false);
    EXPECT_EQ(ini.rfind("# OrvandTundra launcher settings (written by the launcher; UTF-8)\n", 0), 0u) << ini;
    const std::string log = read_text(data_ / "logs" / "launcher.log", 1 << 20, false);
    EXPECT_NE(log.find(" launcher 0.5.4 started from "), std::string::npos) << log;
    EXPECT_NE(log.find("\\first\n"), std::string::npos) << log;

    // Every control where the layout puts it (Xvfb stays at 96 dpi).
    RECT client;
    GetClientRect(window, &client);
    const Layout l = rects(client.right, client.bottom, 96, false);
    for (const auto& [id, r] : l.controls) {
        if (id == 400 || id == 405 || id == 554) continue; // a closed drop-down list keeps its own height
        HWND control = GetDlgItem(window, id);
        ASSERT_NE(control, nullptr) << id;
        RECT wr;
        GetWindowRect(control, &wr);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&wr), 2);
        EXPECT_EQ((Rect{wr.left, wr.top, wr.right - wr.left, wr.bottom - wr.top}), r) << id;
    }

    // The same program again: it raises the first window and ends silently.
    {
        LauncherProcess again(first_exe);
        ASSERT_TRUE(again.started());
        EXPECT_EQ(again.wait(30s), 0u);
    }
    EXPECT_TRUE(IsWindow(window));

    // A launcher from another folder names the first one's path in its box.
    {
        LauncherProcess other(root_ / "second" / "OrvandTundra.exe");
        ASSERT_TRUE(other.started());
        HWND box = window_of(other.pid(), L"#32770", 30s);
        ASSERT_NE(box, nullptr) << "no message box; the second launcher's exit code: " << other.wait(0ms);
        EXPECT_EQ(text_of(box), L"OrvandTundra");
        EXPECT_EQ(GetWindow(box, GW_OWNER), window);
        const std::wstring text = box_text(box);
        EXPECT_EQ(text.rfind(L"Another OrvandTundra launcher is already open:\n", 0), 0u);
        EXPECT_NE(text.find(L"\\first\\OrvandTundra.exe\n\nOnly one launcher can run at a time."), std::wstring::npos);
        EXPECT_NE(text.find(L"(OrvandTundra 0.5.4) again."), std::wstring::npos);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(other.wait(30s), 0u);
    }

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.wait(30s), 0u);
}

TEST(LauncherProgram, IconVersionBlockAndManifest) {
    const fs::path exe = install_dir() / "OrvandTundra.exe";
    HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
    HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(image, manifest)));
    const std::string text(bytes, SizeofResource(image, manifest));
    for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", "level=\"asInvoker\"",
                             ">PerMonitorV2<", "<longPathAware", ">true</longPathAware>"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    FreeLibrary(image);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));
    const auto value = [&](const wchar_t* name) {
        void* data = nullptr;
        UINT length = 0;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueW(block.data(), key.c_str(), &data, &length) || length == 0) return std::wstring();
        return std::wstring(static_cast<const wchar_t*>(data));
    };
    EXPECT_EQ(value(L"FileDescription"), L"OrvandTundra launcher");
    EXPECT_EQ(value(L"OriginalFilename"), L"OrvandTundra.exe");
    EXPECT_TRUE(fs::exists(install_dir() / "runtime" / "orvand-runtime.exe"));
    EXPECT_TRUE(fs::is_directory(install_dir() / "LICENSES"));
}

} // namespace
} // namespace tundra::launcher
