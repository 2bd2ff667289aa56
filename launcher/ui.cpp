/*
 * Implements the Ui interface with the real Windows calls, a message box and a shell "open", and
 * hands out one shared instance of it.
 */
#include "launcher/ui.h"

#include <shellapi.h>

namespace tundra::launcher {
namespace {

class SystemUi final : public Ui {
public:
    int message_box(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override {
        return MessageBoxW(owner, text.c_str(), caption.c_str(), type);
    }
    void shell_open(HWND owner, const std::filesystem::path& path) override {
        ShellExecuteW(owner, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
};

} // namespace

Ui& system_ui() {
    // Built on the first call and kept until the process ends, so callers may hold the reference
    // but must not delete it.
    static SystemUi ui;
    return ui;
}

} // namespace tundra::launcher
