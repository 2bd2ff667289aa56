#include "common/error.h"

#include <windows.h>

namespace Common {

std::string NativeErrorToString(int code) {
    LPSTR err_str = nullptr;
    const DWORD res = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<LPSTR>(&err_str), 1, nullptr);
    if (res == 0 || err_str == nullptr) {
        if (err_str) {
            LocalFree(err_str);
        }
        return "(FormatMessageA failed to format error)";
    }
    std::string ret(err_str, res);
    LocalFree(err_str);
    return ret;
}

std::string GetLastErrorMsg() {
    return NativeErrorToString(static_cast<int>(GetLastError()));
}

} // namespace Common
