/*
 * Checks UTF-8 and UTF-16 conversion, lowering, splitting and host error texts against literal
 * results. Non-ASCII text is written as escapes, so the expectations do not depend on the encoding
 * of the source.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/string_util.h"

namespace {

TEST(Utf, RoundTripsNonAscii) {
    // Covers sequences of two, three and four bytes; the last character becomes a surrogate pair
    // in UTF-16.
    const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xae";
    const std::wstring wide = Common::UTF8ToUTF16W(utf8);
    EXPECT_EQ(wide, L"Gr\u00fc\u00dfe \u65e5\u672c \U0001F3AE");
    EXPECT_EQ(Common::UTF16ToUTF8(wide), utf8);
    EXPECT_EQ(Common::UTF8ToUTF16W(""), L"");
    EXPECT_EQ(Common::UTF16ToUTF8(L""), "");
}

TEST(Utf, InvalidInputIsReplacedNotFatal) {
    // The host converter without flags substitutes U+FFFD for what it
    // cannot read.
    EXPECT_EQ(Common::UTF8ToUTF16W("a\xff" "b"), L"a\ufffd" "b");
    EXPECT_EQ(Common::UTF8ToUTF16W("\xc3"), L"\ufffd"); // truncated sequence
    const std::wstring lone_surrogate{L'x', static_cast<wchar_t>(0xD800), L'y'};
    EXPECT_EQ(Common::UTF16ToUTF8(lone_surrogate), "x\xef\xbf\xbdy");
}

TEST(Utf, EmbeddedNulsAreKept) {
    // The explicit length is needed: built from the pointer alone, the string would end at the
    // NUL.
    const std::string text("a\0b", 3);
    EXPECT_EQ(Common::UTF8ToUTF16W(text), std::wstring(L"a\0b", 3));
}

TEST(Strings, Lowering) {
    // Only ASCII letters change; the two bytes of the capital umlaut stay as they are.
    EXPECT_EQ(Common::ToLower("Render.Vulkan 42 \xc3\x84"), "render.vulkan 42 \xc3\x84");
    std::string text = "MiXeD";
    Common::ToLowerInPlace(text);
    EXPECT_EQ(text, "mixed");
}

TEST(Strings, Split) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Common::SplitString("a,,b", ','), (V{"a", "", "b"}));
    // A delimiter at the end adds no empty piece, while one at the start or in the middle does.
    EXPECT_EQ(Common::SplitString("a,", ','), (V{"a"}));
    EXPECT_EQ(Common::SplitString(",a", ','), (V{"", "a"}));
    EXPECT_EQ(Common::SplitString("", ','), V{});
    EXPECT_EQ(Common::SplitString("100,5", ','), (V{"100", "5"}));
    EXPECT_EQ(Common::SplitString("abc", ','), (V{"abc"}));
}

TEST(Strings, U8stringView) {
    const std::u8string_view text = u8"pfad/\u00e4";
    const std::string_view view = Common::U8stringToString(text);
    EXPECT_EQ(view, "pfad/\xc3\xa4");
    // The view shares the source's memory, so it must not outlive it.
    EXPECT_EQ(static_cast<const void*>(view.data()), static_cast<const void*>(text.data()));
}

TEST(ErrorText, HostMessagesAndFallback) {
    const std::string not_found = Common::NativeErrorToString(2); // ERROR_FILE_NOT_FOUND
    ASSERT_FALSE(not_found.empty());
    EXPECT_NE(not_found, "(FormatMessageA failed to format error)");
    EXPECT_EQ(not_found.back(), '\n') << "the host's line end is kept";
    // A code for which the host has no message gives the fixed fallback text.
    EXPECT_EQ(Common::NativeErrorToString(0x3FFFFFFF), "(FormatMessageA failed to format error)");
}

} // namespace
