// The launcher's file helpers that the preparation relies on.
#include "launcher/launcher_core.h"
#include "launcher/shell/paths.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/launcher/prep/elf_builder.h"

namespace {

using namespace tundra::launcher;
using prep_test::TempDir;

// Binary mode keeps line ends as given, where text mode on Windows would turn "\n" into "\r\n".
// The parent folder must already exist.
void write(const std::filesystem::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

TEST(DataFolder, LocalAppDataAndExecutableFolder) {
    const std::filesystem::path data = tundra::default_data_dir();
    EXPECT_EQ(data.filename(), "OrvandTundra");
    EXPECT_TRUE(data.is_absolute()) << u8(data);
    // Only the parent has to exist; the data folder itself may not have been created yet.
    EXPECT_TRUE(std::filesystem::is_directory(data.parent_path())) << u8(data);
    // The name must be that of the running test program, so renaming the test target means
    // changing it here too.
    EXPECT_TRUE(std::filesystem::exists(exe_dir() / "launcher_prep_tests.exe")) << u8(exe_dir());
}

TEST(ReadText, HeadTailAndMissing) {
    TempDir dir;
    const auto file = dir.path() / "ten.txt";
    write(file, "0123456789");
    // The last argument picks the end to keep: with a limit of 4, true gives the tail "6789" and
    // false the head "0123". A limit above the file size returns the whole file.
    EXPECT_EQ(read_text(file, 4, true), "6789");
    EXPECT_EQ(read_text(file, 4, false), "0123");
    EXPECT_EQ(read_text(file, 100, true), "0123456789");
    EXPECT_EQ(read_text(file, 100, false), "0123456789");
    EXPECT_EQ(read_text(dir.path() / "missing.txt", 100, false), "");
    // Binary, no newline translation.
    write(file, "a\r\nb\n");
    EXPECT_EQ(read_text(file, 100, false), "a\r\nb\n");
}

TEST(WriteFileAtomic, CreatesFoldersAndReplaces) {
    TempDir dir;
    const auto target = dir.path() / "a" / "b" / "file.txt";
    write_file_atomic(target, "first");
    EXPECT_EQ(read_text(target, 100, false), "first");
    // The length is given because a plain literal would end at the zero byte: 6 letters, the zero
    // and the x make 8. The content must not be cut there.
    write_file_atomic(target, std::string("second\0x", 8));
    EXPECT_EQ(read_text(target, 100, false), std::string("second\0x", 8));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a" / "b" / "file.txt.tmp"));
}

TEST(WriteFileAtomic, ReplaceFailureNamesTargetAndLeavesNoTemporary) {
    TempDir dir;
    // A folder in the target's place cannot be replaced by a file.
    const auto target = dir.path() / "taken";
    // With something inside it, the folder cannot simply be removed to make way for the file.
    std::filesystem::create_directories(target / "inside");
    try {
        write_file_atomic(target, "x");
        // FAIL returns from the test, so the check after the catch block is reached only when the
        // call threw.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot replace " + u8(target));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "taken.tmp"));
}

TEST(WriteFileAtomic, OpenFailureNamesTemporary) {
    TempDir dir;
    // The parent is a file, so neither the folder nor the temporary file can be made.
    write(dir.path() / "file", "x");
    const auto target = dir.path() / "file" / "t.txt";
    try {
        write_file_atomic(target, "x");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + u8(target) + ".tmp");
    }
}

// A write that fails on its way (as on a full disk) leaves no file behind.
TEST(WriteWholeFile, AFailedWriteRemovesTheFile) {
    TempDir dir;
    const auto file = dir.path() / "part.tmp";
    // Setting badbit by hand puts the stream in the state of a failed write. This function reports
    // through its return value, empty for success, while write_file_atomic throws.
    const std::string failed = write_whole_file(file, [](std::ostream& out) {
        out << "the first half";
        out.setstate(std::ios::badbit);
    });
    EXPECT_EQ(failed, "write failed: " + u8(file));
    EXPECT_FALSE(std::filesystem::exists(file));

    EXPECT_EQ(write_whole_file(file, [](std::ostream& out) { out << "all of it"; }), "");
    EXPECT_EQ(read_text(file, 64, false), "all of it");
}

TEST(Trim, EdgesOnly) {
    EXPECT_EQ(trim("  \ta b \t\r\n"), "a b");
    // The two ends are treated differently: trailing line breaks are cut, but a leading one stays
    // and also protects the spaces behind it.
    EXPECT_EQ(trim("\r\n  a b"), "\r\n  a b");
    EXPECT_EQ(trim(" \t \n"), "");
}

TEST(Utf8Paths, RoundTripAndRefusals) {
    const std::string text = "Spiele/\xC3\xA9t\xC3\xA9/\xE2\x82\xAC";
    EXPECT_EQ(u8(from_u8(text)), text);
    EXPECT_EQ(u8(std::filesystem::path()), "");
    // A lead byte without its continuation byte is not valid UTF-8, and a lone surrogate has no
    // UTF-8 form. Both must throw instead of being replaced by some other character.
    EXPECT_THROW(from_u8("bad\xC3"), std::exception);
    EXPECT_THROW(u8(std::filesystem::path(std::wstring(1, wchar_t(0xD800)))), std::exception);
}

TEST(UtcStamp, Forms) {
    const std::string compact = utc_stamp(true);
    // The compact form has 8 date digits, a dash and 6 time digits, which makes 15. The full form
    // has 10 characters of date, T, 8 of time and Z, which makes 20.
    ASSERT_EQ(compact.size(), 15u);
    EXPECT_EQ(compact[8], '-');
    const std::string full = utc_stamp(false);
    ASSERT_EQ(full.size(), 20u);
    EXPECT_EQ(full.back(), 'Z');
    EXPECT_EQ(full[10], 'T');
}

TEST(LogLine, AppendsRotatesAndSurvivesBadFolder) {
    TempDir dir;
    const auto logs = dir.path() / "logs";
    set_log_folder(logs);
    log_line("hello");
    log_line("two\nlines");
    std::string text = read_text(logs / "launcher.log", 1 << 20, false);
    // Each call adds a 20-character stamp and a space, 21 in all, then the text and a newline: 6
    // for "hello" and 10 for "two\nlines". The second line of a text gets no stamp of its own.
    ASSERT_EQ(text.size(), 21u + 6 + 21 + 10);
    EXPECT_EQ(text.substr(20, 7), " hello\n");
    EXPECT_EQ(text.substr(text.size() - 11), " two\nlines\n");

    // Exactly 1 MiB is appended to; one byte more is rotated first.
    write(logs / "launcher.log", std::string(1048576, 'x'));
    log_line("kept");
    // The added 26 bytes are the 21 of the prefix and the 5 of "kept\n".
    EXPECT_EQ(std::filesystem::file_size(logs / "launcher.log"), 1048576u + 26);
    // An older generation is already there, so the rotation must replace it and not fail on the
    // existing name.
    write(logs / "launcher.old.log", "old generation");
    write(logs / "launcher.log", std::string(1048577, 'x'));
    log_line("fresh");
    EXPECT_EQ(std::filesystem::file_size(logs / "launcher.old.log"), 1048577u);
    EXPECT_EQ(read_text(logs / "launcher.log", 100, false).substr(20), " fresh\n");

    // Concurrent lines stay whole.
    std::thread a([] { for (int i = 0; i < 50; ++i) log_line("aaaaaaaaaaaaaaaa"); });
    std::thread b([] { for (int i = 0; i < 50; ++i) log_line("bbbbbbbbbbbbbbbb"); });
    a.join();
    b.join();
    text = read_text(logs / "launcher.log", 1 << 20, false);
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        const std::string body = text.substr(at + 21, nl - at - 21);
        EXPECT_TRUE(body == "fresh" || body == std::string(16, 'a') || body == std::string(16, 'b')) << body;
        at = nl + 1;
        ++lines;
    }
    // The count is 101: "fresh" and 50 lines from each thread. Together they take less than 4 KB,
    // far below the limit, so no rotation removes lines in between.
    EXPECT_EQ(lines, 101u);

    // A file where the logs folder should be: the line is lost quietly.
    write(dir.path() / "blocked", "x");
    set_log_folder(dir.path() / "blocked");
    EXPECT_NO_THROW(log_line("lost"));
    // The log folder is shared by the whole process, so it is reset before the temporary folder
    // goes away.
    set_log_folder({});
}

} // namespace
