#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Common {

// UTF-8 to UTF-16 and back through the host's converter; input it cannot
// convert gives an empty string.
[[nodiscard]] std::wstring UTF8ToUTF16W(std::string_view input);
[[nodiscard]] std::string UTF16ToUTF8(std::wstring_view input);

// Per byte, by the default locale's classification.
[[nodiscard]] std::string ToLower(std::string_view input);
void ToLowerInPlace(std::string& str);

// Fields between `delimiter`s: consecutive delimiters give empty fields, a
// trailing delimiter adds none, an empty text gives none.
[[nodiscard]] std::vector<std::string> SplitString(const std::string& str, char delimiter);

// The same bytes, viewed as char.
[[nodiscard]] std::string_view U8stringToString(std::u8string_view u8str);

} // namespace Common
