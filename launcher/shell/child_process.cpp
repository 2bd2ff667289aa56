#include "launcher/shell/child_process.h"

#include <vector>

namespace tundra::launcher {

DWORD start_child_process(const std::filesystem::path& program, const std::wstring& command, wchar_t* environment,
                          const std::filesystem::path& folder, HANDLE out, HANDLE err, PROCESS_INFORMATION& pi) {
    // A handle may stand in the list only once.
    HANDLE handles[2] = {out, err};
    const SIZE_T handle_bytes = (out == err ? 1 : 2) * sizeof(HANDLE);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return GetLastError();
    DWORD error = 0;
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, handle_bytes, nullptr,
                                   nullptr)) {
        error = GetLastError();
    } else {
        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = nullptr;
        si.StartupInfo.hStdOutput = out;
        si.StartupInfo.hStdError = err;
        si.lpAttributeList = attributes;
        std::wstring line = command; // CreateProcessW may write into it
        // No console: the output goes to the given handles, and a console's
        // host process would outlive the child in its working folder and keep
        // that folder from being removed.
        const DWORD flags = DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT |
                            (environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0);
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, environment,
                            folder.c_str(), &si.StartupInfo, &pi)) {
            error = GetLastError();
        } else if (pi.hProcess == nullptr) {
            error = ERROR_GEN_FAILURE;
        }
    }
    DeleteProcThreadAttributeList(attributes);
    return error;
}

} // namespace tundra::launcher
