/*
 * Checks how user folders of each kind are derived from a data folder supplied by a callback, when
 * a derived folder is kept, and how the shader cache folder is named after an executable's size
 * and write time. The path table, the callback and the environment variable are shared by the
 * whole process, so the fixture resets them before each of its tests. The tests without the
 * fixture call the helpers directly and need none of that setup.
 */
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "common/host_hooks.h"
#include "common/path_util.h"
#include "test_host.h"

namespace {

using Common::FS::GetUserPath;
using Common::FS::PathType;

// Counts the questions put to the callback, which tells a kept answer from a computed one.
int g_data_dir_calls = 0;
const char* g_data_dir = "C:/orvand/gpu-data";

const char* FakeDataDir() {
    ++g_data_dir_calls;
    return g_data_dir;
}

// The returned length leaves out the terminator, so the string is built from exactly that many
// characters.
std::filesystem::path ThisExecutable() {
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    return std::filesystem::path(std::wstring(buffer, length));
}

// Each test starts from an empty path table and a known data folder.
class UserPaths : public ::testing::Test {
protected:
    // The slots are emptied first: a path kept from an earlier test would be returned without
    // asking the callback.
    void SetUp() override {
        for (u32 i = 0; i < Common::FS::NumPathTypes; ++i) {
            Common::FS::SetUserPath(static_cast<PathType>(i), {});
        }
        Common::Host::data_dir_callback = &FakeDataDir;
        g_data_dir = "C:/orvand/gpu-data";
        g_data_dir_calls = 0;
        // On Windows an empty value removes the variable, so a later read finds it unset rather
        // than empty.
        _putenv_s("ORVAND_SHADER_CACHE", "");
    }
    void TearDown() override {
        Common::Host::data_dir_callback = nullptr;
        for (u32 i = 0; i < Common::FS::NumPathTypes; ++i) {
            Common::FS::SetUserPath(static_cast<PathType>(i), {});
        }
    }
};

TEST_F(UserPaths, NamedKindsAndMisc) {
    const std::filesystem::path base = "C:/orvand/gpu-data";
    EXPECT_EQ(GetUserPath(PathType::Log), base / "log");
    EXPECT_EQ(GetUserPath(PathType::Screenshots), base / "screenshots");
    EXPECT_EQ(GetUserPath(PathType::Shader), base / "shader");
    EXPECT_EQ(GetUserPath(PathType::Temp), base / "temp");
    EXPECT_EQ(GetUserPath(PathType::Captures), base / "captures");
    // Numbers without a folder of their own all share "misc"; the streamed number tells which one
    // failed.
    for (u32 i : {5u, 6u, 7u, 9u, 10u, 11u, 12u, 13u, 15u, 20u, 31u}) {
        EXPECT_EQ(GetUserPath(static_cast<PathType>(i)), base / "misc") << i;
    }
    // The root keeps the base followed by one separator.
    EXPECT_EQ(Common::FS::GetUserPathString(PathType::Root), "C:/orvand/gpu-data/");
    // A sub-folder gets no separator at its end, unlike the root.
    EXPECT_EQ(Common::FS::GetUserPathString(PathType::Log), "C:/orvand/gpu-data/log");
}

TEST_F(UserPaths, ComputedOnceAndKept) {
    // Held as references, not copies, so that the addresses can be compared below.
    const std::filesystem::path& first = GetUserPath(PathType::Log);
    EXPECT_EQ(g_data_dir_calls, 1);
    g_data_dir = "D:/elsewhere";
    const std::filesystem::path& second = GetUserPath(PathType::Log);
    // The same address means the second call handed out the stored slot; the new data folder is
    // not looked at.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second, std::filesystem::path("C:/orvand/gpu-data") / "log");
    EXPECT_EQ(g_data_dir_calls, 1);

    // Clearing a slot makes it be computed again.
    Common::FS::SetUserPath(PathType::Log, {});
    EXPECT_EQ(GetUserPath(PathType::Log), std::filesystem::path("D:/elsewhere") / "log");
    Common::FS::SetUserPath(PathType::Log, "E:/chosen");
    // A path set by hand is returned as it is, with no "log" added.
    EXPECT_EQ(GetUserPath(PathType::Log), std::filesystem::path("E:/chosen"));
}

TEST_F(UserPaths, NoDataFolderMeansCurrentFolder) {
    Common::Host::data_dir_callback = nullptr;
    EXPECT_EQ(GetUserPath(PathType::Shader), std::filesystem::path(".") / "shader");
    // An empty answer counts like a missing callback. Another kind is asked for here because the
    // Shader slot is already filled.
    g_data_dir = "";
    Common::Host::data_dir_callback = &FakeDataDir;
    EXPECT_EQ(GetUserPath(PathType::Temp), std::filesystem::path(".") / "temp");
}

TEST_F(UserPaths, ShaderCacheUnsetIsTheCacheSubFolder) {
    EXPECT_EQ(GetUserPath(PathType::ShaderCache),
              std::filesystem::path("C:/orvand/gpu-data") / "cache");
}

TEST_F(UserPaths, ShaderCacheNamesTheExecutableBuild) {
    // Has to be set before the first query for this kind, since the result is then kept.
    _putenv_s("ORVAND_SHADER_CACHE", "C:/caches/orvand");
    const std::filesystem::path exe = ThisExecutable();
    const auto size = static_cast<u64>(std::filesystem::file_size(exe));
    const auto time =
        static_cast<u64>(std::filesystem::last_write_time(exe).time_since_epoch().count());
    // The longest name is 4 + 16 + 1 + 16 = 37 characters, plus the terminator.
    char name[64];
    std::snprintf(name, sizeof(name), "osc-%llx-%llx", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(time));
    EXPECT_EQ(GetUserPath(PathType::ShaderCache), std::filesystem::path("C:/caches/orvand") / name);
    const std::string text = Common::FS::GetUserPathString(PathType::ShaderCache);
    EXPECT_EQ(text.rfind("C:/caches/orvand/osc-", 0), 0u) << text;
    _putenv_s("ORVAND_SHADER_CACHE", "");
}

TEST(ShaderCacheFolder, NameIsLowerCaseHexWithoutLeadingZeros) {
    EXPECT_EQ(Common::FS::Detail::ShaderCacheFolderName(0x1A2B, 0x00FF), "osc-1a2b-ff");
    EXPECT_EQ(Common::FS::Detail::ShaderCacheFolderName(0, 0), "osc-0-0");
    // Both numbers are printed unsigned, so a set top bit gives 16 digits and no minus sign.
    EXPECT_EQ(Common::FS::Detail::ShaderCacheFolderName(~u64{0}, 0x8000000000000000ull),
              "osc-ffffffffffffffff-8000000000000000");
}

TEST(ShaderCacheFolder, MissingExecutableGivesZeros) {
    EXPECT_EQ(Common::FS::Detail::ShaderCacheFolder("R", {}),
              std::filesystem::path("R") / "osc-0-0");
    // A null or empty root gives an empty path, not a relative "osc-" folder.
    EXPECT_TRUE(Common::FS::Detail::ShaderCacheFolder(nullptr, "x.exe").empty());
    EXPECT_TRUE(Common::FS::Detail::ShaderCacheFolder("", "x.exe").empty());
}

TEST(ShaderCacheFolder, UnreadableExecutableGivesAllOnesSize) {
    const std::filesystem::path folder =
        Common::FS::Detail::ShaderCacheFolder("R", "Z:/no/such/orvand-runtime.exe");
    // The size query reports failure as all bits set, which prints as sixteen f's. The time part
    // is left unchecked.
    const std::string name = folder.filename().string();
    EXPECT_EQ(name.rfind("osc-ffffffffffffffff-", 0), 0u) << name;
}

TEST(ShaderCacheFolder, NonUtf8RootWarnsAndCountsAsUnset) {
    // Regression: such a value used to throw the path library's conversion
    // error out of GetUserPath into callers that do not catch.
    TestHost::CapturedLog log;
    EXPECT_TRUE(Common::FS::Detail::ShaderCacheFolder("C:/caches/\xff\xfe", "x.exe").empty());
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("gpu[Common/warning] ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("ORVAND_SHADER_CACHE"), std::string::npos) << lines[0];
}

TEST_F(UserPaths, NonUtf8ShaderCacheFallsBackToTheCacheSubFolder) {
    TestHost::CapturedLog log;
    // 0xC3 opens a two-byte sequence, but 0x28 cannot continue one, so the value is not UTF-8.
    _putenv_s("ORVAND_SHADER_CACHE", "C:/\xc3\x28");
    EXPECT_EQ(GetUserPath(PathType::ShaderCache),
              std::filesystem::path("C:/orvand/gpu-data") / "cache");
    EXPECT_EQ(log.Take().size(), 1u);
    _putenv_s("ORVAND_SHADER_CACHE", "");
}

TEST(PathHelpers, Utf8AndValidation) {
    // Backslashes come out as forward slashes. The expected literal is split before "e", which
    // would otherwise be read as one more hex digit of \x9f.
    EXPECT_EQ(Common::FS::PathToUTF8String(std::filesystem::path(L"C:\\Spiele\\Gr\u00fc\u00dfe")),
              "C:/Spiele/Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_FALSE(Common::FS::ValidatePath({}));
    EXPECT_TRUE(Common::FS::ValidatePath("a"));
    EXPECT_FALSE(Common::FS::FindGameByID(".", "CUSA04826", 3).has_value());
}

} // namespace
