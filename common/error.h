#pragma once

#include <string>

namespace Common {

// The host's English system message for `code`, line end included, or
// "(FormatMessageA failed to format error)".
[[nodiscard]] std::string NativeErrorToString(int code);

// NativeErrorToString of the calling thread's last host error.
[[nodiscard]] std::string GetLastErrorMsg();

} // namespace Common
