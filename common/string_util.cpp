/*
 * Converts text between UTF-8 and the UTF-16 that Windows calls take, and adds small helpers for
 * case, splitting and views. Both conversions call the system converter twice, first to measure
 * and then to fill a buffer of exactly that size.
 */
#include "common/string_util.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <sstream>

#include <windows.h>

namespace Common {

std::wstring UTF8ToUTF16W(std::string_view input) {
    // The converter takes an int length and reports an error for 0, so both cases leave before the
    // cast.
    if (input.empty() || input.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int in_size = static_cast<int>(input.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, input.data(), in_size, nullptr, 0);
    if (size <= 0) {
        return {};
    }
    std::wstring output(static_cast<std::size_t>(size), L'\0');
    if (size != MultiByteToWideChar(CP_UTF8, 0, input.data(), in_size, output.data(), size)) {
        return {};
    }
    return output;
}

std::string UTF16ToUTF8(std::wstring_view input) {
    if (input.empty() || input.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int in_size = static_cast<int>(input.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, input.data(), in_size, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string output(static_cast<std::size_t>(size), '\0');
    if (size != WideCharToMultiByte(CP_UTF8, 0, input.data(), in_size, output.data(), size,
                                    nullptr, nullptr)) {
        return {};
    }
    return output;
}

std::string ToLower(std::string_view input) {
    std::string str(input);
    ToLowerInPlace(str);
    return str;
}

void ToLowerInPlace(std::string& str) {
    std::transform(str.begin(), str.end(), str.begin(), [](char c) {
        // A plain char above 0x7F may be negative, which tolower does not accept; hence the
        // unsigned cast.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
}

std::vector<std::string> SplitString(const std::string& str, char delimiter) {
    std::istringstream iss(str);
    std::vector<std::string> output;
    // getline clears field before filling it, so reuse after the move is fine. "a,,b," yields "a",
    // "" and "b".
    for (std::string field; std::getline(iss, field, delimiter);) {
        output.push_back(std::move(field));
    }
    return output;
}

// The view borrows the caller's bytes, which must outlive it.
std::string_view U8stringToString(std::u8string_view u8str) {
    return std::string_view{reinterpret_cast<const char*>(u8str.data()), u8str.size()};
}

} // namespace Common
