/*
 * Puts the launcher's message boxes, file dialogs and Explorer calls on the Windows shell behind
 * the Ui interface. Both dialog methods create a COM dialog, configure it and hand it to
 * show_and_release, which shows it, reads the path and gives up the reference. The calling thread
 * must have COM initialised, otherwise the dialog cannot be created and the caller gets nothing,
 * just as after a cancel. The object holds no fields, and system_ui hands out the single instance.
 */
#include "launcher/shell/ui.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace tundra::launcher {
namespace {

// Shows a file dialog and takes the path the user chose, if any; the dialog is
// released either way.
std::optional<std::filesystem::path> show_and_release(IFileDialog* dialog, HWND owner) {
    // Stays empty when the user cancels, when a call fails, or when the chosen item has no file
    // system path.
    std::optional<std::filesystem::path> chosen;
    IShellItem* result = nullptr;
    if (SUCCEEDED(dialog->Show(owner)) && SUCCEEDED(dialog->GetResult(&result))) {
        PWSTR path = nullptr;
        if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) chosen = std::filesystem::path(path);
        // The shell allocates the string and the caller must free it; the path above has already
        // copied it, and a null pointer is allowed here.
        CoTaskMemFree(path);
        result->Release();
    }
    dialog->Release();
    return chosen;
}

class SystemUi final : public Ui {
public:
    int message_box(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override {
        return MessageBoxW(owner, text.c_str(), caption.c_str(), type);
    }
    void shell_open(HWND owner, const std::filesystem::path& path) override {
        ShellExecuteW(owner, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }

    std::optional<std::filesystem::path> save_zip_dialog(HWND owner, const std::wstring& title,
                                                         const std::wstring& file_name,
                                                         const std::filesystem::path& folder) override {
        // The system remembers this dialog's last folder under its own key.
        static const GUID kReportDialogGuid = {
            0x6A1F3C52, 0x9D4E, 0x4B7A, {0x8E, 0x21, 0x5C, 0x3B, 0x77, 0x0D, 0x91, 0xA4}};
        IFileSaveDialog* dialog = nullptr;
        if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))))
            return std::nullopt;
        const COMDLG_FILTERSPEC types[] = {{L"ZIP archive", L"*.zip"}};
        dialog->SetClientGuid(kReportDialogGuid);
        dialog->SetFileTypes(1, types);
        dialog->SetDefaultExtension(L"zip");
        dialog->SetFileName(file_name.c_str());
        dialog->SetTitle(title.c_str());
        IShellItem* start = nullptr;
        PWSTR documents = nullptr;
        // The caller's folder comes first, then Documents, then an empty path, which leaves the
        // starting place to the dialog.
        const std::filesystem::path place =
            !folder.empty() ? folder
            : SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &documents)) ? std::filesystem::path(documents)
                                                                                          : std::filesystem::path();
        CoTaskMemFree(documents);
        if (!place.empty() &&
            SUCCEEDED(SHCreateItemFromParsingName(place.c_str(), nullptr, IID_PPV_ARGS(&start)))) {
            // SetFolder opens the given folder regardless of earlier use, while SetDefaultFolder
            // counts only until the dialog has a remembered folder of its own.
            if (!folder.empty()) {
                dialog->SetFolder(start);
            } else {
                dialog->SetDefaultFolder(start);
            }
            // The dialog keeps its own reference to the item, so this one can go before the dialog
            // is shown.
            start->Release();
        }
        return show_and_release(dialog, owner);
    }

    std::optional<std::filesystem::path> open_save_dialog(HWND owner, bool folder) override {
        IFileOpenDialog* dialog = nullptr;
        if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))))
            return std::nullopt;
        FILEOPENDIALOGOPTIONS options = 0;
        // Reads the dialog's default options first, so the flags below are added to them and do
        // not replace them.
        dialog->GetOptions(&options);
        if (folder) {
            dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
            dialog->SetTitle(L"Choose a folder that contains a Orvand save (SAVE-DATA.DAT)");
        } else {
            dialog->SetOptions(options | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST | FOS_FORCEFILESYSTEM);
            dialog->SetTitle(L"Choose a Orvand save (SAVE-DATA.DAT)");
            const COMDLG_FILTERSPEC types[] = {{L"Orvand save (SAVE-DATA.DAT)", L"SAVE-DATA.DAT;*.DAT"},
                                               {L"All files", L"*.*"}};
            dialog->SetFileTypes(2, types);
        }
        return show_and_release(dialog, owner);
    }

    void show_in_explorer(HWND owner, const std::filesystem::path& file) override {
        // The quotes keep a path with spaces together, as in /select,"C:\My Reports\a.zip".
        const std::wstring parameters = L"/select,\"" + file.native() + L"\"";
        ShellExecuteW(owner, L"open", L"explorer.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL);
    }
};

} // namespace

Ui& system_ui() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static SystemUi ui;
    return ui;
}

} // namespace tundra::launcher
