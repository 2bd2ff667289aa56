#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <windows.h>

#include "launcher/shell/ui.h"

// Helpers of the tests that run the launcher window in their own process.
namespace launcher_test {

struct Box {
    HWND owner;
    std::wstring text;
    std::wstring caption;
    UINT type;
};

// Records what the launcher window shows and hands to the shell: every box is
// answered with `answer`, the file dialogs with the scripted choices.
class FakeUi final : public tundra::launcher::Ui {
public:
    std::vector<Box> boxes;
    std::vector<std::filesystem::path> opened;
    int answer = IDOK;
    // Runs while a box or a file dialog is open, as the window's timers do.
    std::function<void()> while_open;
    int message_box(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override {
        boxes.push_back({owner, text, caption, type});
        if (while_open) while_open();
        return answer;
    }
    void shell_open(HWND, const std::filesystem::path& path) override { opened.push_back(path); }
    // Scripted save places, one per dialog; empty: cancelled.
    std::vector<std::filesystem::path> save_places;
    std::vector<std::pair<std::wstring, std::filesystem::path>> dialogs; // file name and folder offered
    std::optional<std::filesystem::path> save_zip_dialog(HWND, const std::wstring&, const std::wstring& name,
                                                         const std::filesystem::path& folder) override {
        dialogs.emplace_back(name, folder);
        if (save_places.empty()) return std::nullopt;
        const std::filesystem::path next = save_places.front();
        save_places.erase(save_places.begin());
        return next;
    }
    std::vector<std::filesystem::path> explorer;
    void show_in_explorer(HWND, const std::filesystem::path& file) override { explorer.push_back(file); }
    // Scripted import choices; empty: cancelled.
    std::vector<std::filesystem::path> import_choices;
    std::vector<bool> import_folder_flags;
    std::optional<std::filesystem::path> open_save_dialog(HWND, bool folder) override {
        import_folder_flags.push_back(folder);
        if (while_open) while_open();
        if (import_choices.empty()) return std::nullopt;
        const std::filesystem::path next = import_choices.front();
        import_choices.erase(import_choices.begin());
        return next;
    }
};

// Runs this thread's messages until `done` holds; false after `limit`.
// `quit` is set when WM_QUIT comes by.
inline bool pump_messages_until(const std::function<bool()>& done, std::chrono::seconds limit, bool& quit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) quit = true;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A window of the game window's class in this process, as a runtime started
// by hand would show; null when it cannot be made.
inline HWND open_game_window() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OrvandTundraGameWindow";
    RegisterClassW(&wc); // fails harmlessly when registered before
    return CreateWindowExW(0, wc.lpszClassName, L"game", WS_OVERLAPPED, 0, 0, 64, 64, nullptr, nullptr, wc.hInstance,
                           nullptr);
}

} // namespace launcher_test
