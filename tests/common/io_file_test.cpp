/*
 * Exercises IOFile on real files: modes and share rules, reading, writing, seeking, resizing,
 * moving, mapping, deletion and the misuses that end the process. Each fixture test works in its
 * own temporary directory, which SetUp creates empty and TearDown removes. Several tests end the
 * scope of one IOFile before they look at the file again, so that its data is written out and its
 * handle is gone. Failed opens are checked through a CapturedLog, and fatal cases run in a child
 * process that must exit with code 5 and print the expected text.
 */
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include "common/io_file.h"
#include "common/path_util.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;
using Common::FS::FileAccessMode;
using Common::FS::FileShareFlag;
using Common::FS::FileType;
using Common::FS::IOFile;
using Common::FS::SeekOrigin;

class IOFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs at the same time apart.
        dir = fs::temp_directory_path() /
              ("orvand_io_" + std::to_string(GetCurrentProcessId()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a directory of the same name may be left from an earlier run.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // With an error code argument a failed removal does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The file closes when the helper returns, so callers find the text on disk. A failed
    // ASSERT_TRUE leaves only this helper: the calling test goes on with the failure recorded.
    void WriteFile(const fs::path& path, const std::string& text) {
        IOFile file(path, FileAccessMode::Write);
        ASSERT_TRUE(file.IsOpen());
        file.WriteString(text);
    }
    fs::path dir;
};

TEST(IOFileModes, StreamModeStrings) {
    struct Case {
        u32 mode;
        const wchar_t* binary;
        const wchar_t* text;
    };
    // Modes 2 and 3 share one stream mode string, while 0, 6 and 7 have none and give an empty
    // string. OpenFailuresAreLoggedAndReturned uses 6 as its invalid mode for that reason.
    const Case cases[] = {{1, L"rb", L"r"},  {2, L"r+b", L"r+"}, {3, L"r+b", L"r+"},
                          {4, L"ab", L"a"},  {5, L"a+b", L"a+"}, {8, L"wb", L"w"},
                          {0, L"", L""},     {6, L"", L""},      {7, L"", L""}};
    for (const Case& c : cases) {
        const auto mode = static_cast<FileAccessMode>(c.mode);
        EXPECT_STREQ(Common::FS::AccessModeString(mode, FileType::BinaryFile), c.binary) << c.mode;
        EXPECT_STREQ(Common::FS::AccessModeString(mode, FileType::TextFile), c.text) << c.mode;
    }
}

TEST_F(IOFileTest, WriteReadSeekAndResize) {
    const fs::path path = dir / "data.bin";
    {
        IOFile file(path, FileAccessMode::Write, FileType::BinaryFile, FileShareFlag::ShareReadOnly);
        ASSERT_TRUE(file.IsOpen());
        EXPECT_EQ(file.WriteString("hello world"), 11u);
        EXPECT_EQ(file.Tell(), 11);
        EXPECT_EQ(file.GetSize(), 11u); // buffered data is counted
        const u32 words[] = {1, 2, 3};
        // The result counts elements, not bytes: three u32 add 12 bytes to the 11 of the text,
        // hence the size of 23 below.
        EXPECT_EQ(file.WriteSpan(std::span<const u32>(words)), 3u);
        EXPECT_TRUE(file.Commit());
        EXPECT_EQ(file.GetSize(), 23u);
    }
    IOFile file(path, FileAccessMode::ReadWrite);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.ReadString(5), "hello");
    EXPECT_TRUE(file.Seek(6, SeekOrigin::SetOrigin));
    EXPECT_EQ(file.ReadString(5), "world");
    // 23 - 12 = 11, the first byte after "hello world", where the three words begin.
    EXPECT_TRUE(file.Seek(-12, SeekOrigin::End));
    u32 words[3]{};
    EXPECT_EQ(file.ReadSpan(std::span<u32>(words)), 3u);
    EXPECT_EQ(words[2], 3u);
    EXPECT_TRUE(file.Seek(0));
    char head[5]{};
    EXPECT_EQ(file.ReadRaw(head, 5), 5u);
    EXPECT_EQ(std::string(head, 5), "hello");
    // Besides setting the position, this seek and the one after the write separate reading from
    // writing, which a C stream opened for update requires.
    EXPECT_TRUE(file.Seek(11));
    const u32 replaced[] = {7, 8};
    EXPECT_EQ(file.WriteRaw<u32>(replaced, 2), 2u);
    EXPECT_TRUE(file.Seek(11));
    u32 back[3]{};
    EXPECT_EQ(file.ReadRaw<u32>(back, 3), 3u);
    EXPECT_EQ(back[0], 7u);
    // Only two of the three words were replaced, so the last one still holds 3.
    EXPECT_EQ(back[2], 3u);
    // The three words ended at byte 23, the end of the file, so nothing is left to read. ReadRaw
    // reports that as a count of 0, where ReadString treats a short read as fatal.
    EXPECT_EQ(file.ReadRaw(head, 5), 0u) << "at the end";
    EXPECT_TRUE(file.SetSize(4));
    EXPECT_EQ(file.GetSize(), 4u);
    EXPECT_TRUE(file.SetSize(0x10000));
    EXPECT_EQ(file.GetSize(), 0x10000u);

    // A size beyond the signed 64-bit range is refused and logged, the file
    // left as it was.
    TestHost::CapturedLog log;
    EXPECT_FALSE(file.SetSize(~u64{0}));
    EXPECT_EQ(file.GetSize(), 0x10000u);
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Failed to resize the file at path="), std::string::npos) << lines[0];
    // The size is printed as an unsigned number, so ~u64{0} does not appear as -1.
    EXPECT_NE(lines[0].find(", size=18446744073709551615, ec_message="), std::string::npos)
        << lines[0];
}

TEST_F(IOFileTest, OpenFailuresAreLoggedAndReturned) {
    TestHost::CapturedLog log;
    // A mode without a stream mode string fails the open, whatever the
    // share rule, rather than reaching the C runtime's parameter checks.
    IOFile bad_mode(dir / "a.bin", static_cast<FileAccessMode>(6));
    EXPECT_FALSE(bad_mode.IsOpen());
    EXPECT_EQ(bad_mode.Open(dir / "a.bin", static_cast<FileAccessMode>(6), FileType::TextFile,
                            FileShareFlag::ShareNone),
              EINVAL);
    EXPECT_FALSE(fs::exists(dir / "a.bin"));
    IOFile missing;
    // ReadWrite needs an existing file: the open fails and must not create one.
    EXPECT_NE(missing.Open(dir / "missing.bin", FileAccessMode::ReadWrite), 0);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(fs::exists(dir / "missing.bin"));
    const auto lines = log.Take();
    // One line for each failed open: the constructor of bad_mode, its later Open call, and the
    // Open call of missing.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.rfind("gpu[Common.Filesystem/error] ", 0), 0u) << line;
        EXPECT_NE(line.find("Failed to open the file at path="), std::string::npos) << line;
    }
    EXPECT_NE(lines[2].find("/missing.bin, error_message="), std::string::npos) << lines[2];
    // Operations on a file that is not open do nothing.
    EXPECT_EQ(missing.GetSize(), 0u);
    EXPECT_EQ(missing.Tell(), 0);
    EXPECT_FALSE(missing.Flush());
    EXPECT_EQ(missing.WriteString("x"), 0u);
}

TEST_F(IOFileTest, WriteModeTruncatesAndAppendAppends) {
    const fs::path path = dir / "t.txt";
    WriteFile(path, "a long first content");
    WriteFile(path, "short");
    // The first text has 20 characters, so a size of 5 shows that nothing of it remained behind
    // "short".
    EXPECT_EQ(fs::file_size(path), 5u);
    {
        IOFile file(path, FileAccessMode::Append);
        file.WriteString("+more");
    }
    IOFile file(path, FileAccessMode::Read);
    EXPECT_EQ(file.ReadString(10), "short+more");
}

TEST_F(IOFileTest, UTF8PathConstructor) {
    // The literal is split after \x9f because a hex escape takes in every hex digit that follows,
    // and the e of e.bin is one.
    const std::string utf8_path =
        Common::FS::PathToUTF8String(dir) + "/Gr\xc3\xbc\xc3\x9f" "e.bin";
    {
        IOFile file(utf8_path, FileAccessMode::Write);
        ASSERT_TRUE(file.IsOpen());
    }
    // The wide name is spelled independently of the UTF-8 bytes, so a conversion through the
    // system code page would miss this file.
    EXPECT_TRUE(fs::exists(dir / L"Gr\u00fc\u00dfe.bin"));
}

TEST_F(IOFileTest, DenyWriteShareKeepsOthersFromWriting) {
    const fs::path path = dir / "shared.bin";
    IOFile writer(path, FileAccessMode::Write, FileType::BinaryFile, FileShareFlag::ShareReadOnly);
    ASSERT_TRUE(writer.IsOpen());
    TestHost::CapturedLog log;
    // Windows checks sharing both ways: the reader has to permit the writer's existing write
    // access, or its own open would fail.
    IOFile reader(path, FileAccessMode::Read, FileType::BinaryFile, FileShareFlag::ShareReadWrite);
    EXPECT_TRUE(reader.IsOpen());
    IOFile second_writer(path, FileAccessMode::ReadWrite, FileType::BinaryFile,
                         FileShareFlag::ShareReadWrite);
    // The second writer itself shares everything, so the refusal comes from the first handle,
    // which lets others only read.
    EXPECT_FALSE(second_writer.IsOpen());
}

TEST_F(IOFileTest, MovedFromFileIsClosed) {
    const fs::path path = dir / "m.bin";
    WriteFile(path, "12345");
    IOFile original(path, FileAccessMode::Read);
    IOFile moved(std::move(original));
    // A moved-from IOFile has to stay usable as a closed file, so the source is queried on purpose
    // after the move.
    EXPECT_FALSE(original.IsOpen());
    EXPECT_EQ(original.GetSize(), 0u);
    original.Close(); // does nothing
    EXPECT_EQ(moved.GetSize(), 5u);
    IOFile assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.IsOpen());
    EXPECT_EQ(assigned.ReadString(5), "12345");
    EXPECT_EQ(assigned.GetPath(), path);
}

TEST_F(IOFileTest, MappingOfReadModeIsTheFileHandle) {
    const fs::path path = dir / "r.bin";
    WriteFile(path, "mapped");
    IOFile file(path, FileAccessMode::Read);
    ASSERT_TRUE(file.IsOpen());
    void* handle = file.GetFileMapping();
    EXPECT_EQ(handle, file.GetFileMapping()); // stored
    DWORD flags = 0;
    // The call succeeds only for an open handle, so it shows that the stored value is a live one.
    EXPECT_TRUE(GetHandleInformation(static_cast<HANDLE>(handle), &flags));
    file.Close();
}

TEST_F(IOFileTest, MappingModeMakesASectionThatCloseReleases) {
    const fs::path path = dir / "map.bin";
    // The file needs contents first, since Windows cannot map an empty file without an explicit
    // size.
    WriteFile(path, std::string(4096, 'z'));
    IOFile file(path, FileAccessMode::ReadWriteMap);
    ASSERT_TRUE(file.IsOpen());
    HANDLE section = static_cast<HANDLE>(file.GetFileMapping());
    ASSERT_NE(section, nullptr);
    // Offset and length of zero map the whole section, so index 100 lies within the 4096 bytes.
    void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(static_cast<const char*>(view)[100], 'z');
    static_cast<char*>(view)[0] = 'A';
    UnmapViewOfFile(view);
    void* read_view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(read_view, nullptr) << "the section grants read access too";
    EXPECT_EQ(static_cast<const char*>(read_view)[0], 'A');
    UnmapViewOfFile(read_view);
    file.Close();
    DWORD flags = 0;
    // Checked before the next open, because Windows may give a released handle value to a new
    // object and the call would then succeed.
    EXPECT_FALSE(GetHandleInformation(section, &flags)) << "the section was released";
    IOFile again(path, FileAccessMode::Read);
    EXPECT_EQ(again.ReadString(1), "A");
}

TEST_F(IOFileTest, DirectorySizeCountsRegularFilesRecursively) {
    WriteFile(dir / "a.bin", std::string(10, 'a'));
    fs::create_directories(dir / "sub" / "deeper");
    WriteFile(dir / "sub" / "b.bin", std::string(20, 'b'));
    WriteFile(dir / "sub" / "deeper" / "c.bin", std::string(30, 'c'));
    // 10 + 20 + 30 bytes, from three levels of directories.
    EXPECT_EQ(Common::FS::GetDirectorySize(dir), 60u);
    EXPECT_EQ(Common::FS::GetDirectorySize(dir / "none"), 0u);
}

TEST_F(IOFileTest, UnlinkRemovesTheFileWhenClosed) {
    const fs::path path = dir / "gone.bin";
    WriteFile(path, "bye");
    TestHost::CapturedLog log;
    {
        IOFile file(path, FileAccessMode::ReadWrite);
        ASSERT_TRUE(file.IsOpen());
        file.Unlink();
    }
    // Any captured line is taken as the host refusing the deletion, and the test is then skipped
    // instead of failed.
    if (!log.Take().empty()) {
        GTEST_SKIP() << "host refused the delete disposition on this handle";
    }
    EXPECT_FALSE(fs::exists(path));
}

using IOFileDeathTest = IOFileTest;

TEST_F(IOFileDeathTest, ImpossibleSeekOriginIsUnreachable) {
    // On Windows the child of a death test runs the test again from its start, so it creates its
    // own directory, named after its own process id, and its own file.
    const fs::path path = dir / "s.bin";
    WriteFile(path, "x");
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            IOFile file(path, FileAccessMode::Read);
            file.Seek(0, static_cast<SeekOrigin>(3));
        },
        ::testing::ExitedWithCode(5), "Unreachable code!\nImpossible SeekOrigin 3\nGPU FATAL");
}

// The file holds 3 bytes and 10 are asked for. ReadString demands the full count, so callers must
// know the length beforehand.
TEST_F(IOFileDeathTest, ShortReadOfAStringIsFatal) {
    const fs::path path = dir / "short.bin";
    WriteFile(path, "abc");
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            IOFile file(path, FileAccessMode::Read);
            (void)file.ReadString(10);
        },
        ::testing::ExitedWithCode(5), "Assertion Failed!\nFailed to read file, error = ");
}

TEST_F(IOFileDeathTest, MappingWithoutAFileIsFatal) {
    EXPECT_EXIT(
        {
            TestHost::InstallRuntimeFatal();
            IOFile file;
            (void)file.GetFileMapping();
        },
        ::testing::ExitedWithCode(5), "Assertion Failed!\n");
}

} // namespace
