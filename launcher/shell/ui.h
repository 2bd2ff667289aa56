#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <windows.h>

namespace tundra::launcher {

// What the launcher shows or hands to the shell outside its own window:
// message boxes and folders opened in the file manager. The program uses the
// system's; tests put a fake in its place to answer and record.
class Ui {
public:
    virtual ~Ui() = default;
    // MessageBoxW: returns the button pressed (IDOK, IDYES, ...).
    virtual int message_box(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) = 0;
    // ShellExecuteW "open" of a folder; the result is not checked.
    virtual void shell_open(HWND owner, const std::filesystem::path& path) = 0;
    // The system's file-save dialog for a ZIP archive, opened in `folder` (the
    // system's remembered one when empty) with `file_name`; nothing when
    // cancelled or when the dialog cannot be made.
    virtual std::optional<std::filesystem::path> save_zip_dialog(HWND owner, const std::wstring& title,
                                                                 const std::wstring& file_name,
                                                                 const std::filesystem::path& folder) = 0;
    // The system's file-open dialog for a save to import: a folder when
    // `folder` is set, else a file; nothing when cancelled.
    virtual std::optional<std::filesystem::path> open_save_dialog(HWND owner, bool folder) = 0;
    // Explorer with the file selected.
    virtual void show_in_explorer(HWND owner, const std::filesystem::path& file) = 0;
};

Ui& system_ui();

} // namespace tundra::launcher
