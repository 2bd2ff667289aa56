// The report's ZIP writer: exact bytes of small archives, a reader written here
// from the format's tables, and the archives left for the host's unzip -t.
#include "launcher/shell/zip_writer.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/launcher/shell/zip_reader.h"
#include "tests/launcher/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tundra::launcher;
using namespace launcher_test;

TEST(Zip, Crc32) {
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32(""), 0u);
    EXPECT_EQ(crc32("abc"), 0x352441C2u);
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += char(i * 7);
    EXPECT_EQ(crc32(bytes), bitwise_crc32(bytes));
}

TEST(Zip, EmptyArchiveAndOneEntryByteForByte) {
    TempDir dir;
    ZipWriter empty(dir.path() / "empty.zip");
    empty.finish();
    const std::string e = read_file(dir.path() / "empty.zip");
    EXPECT_EQ(e, std::string("PK\x05\x06", 4) + std::string(18, '\0'));

    ZipWriter one(dir.path() / "one.zip");
    one.add("a.txt", "abc");
    one.finish();
    const std::string z = read_file(dir.path() / "one.zip");
    const std::string crc("\xC2\x41\x24\x35", 4);
    const std::string common = std::string("\x14\x00\x00\x08\x00\x00\x00\x00\x21\x00", 10) + crc +
                               std::string("\x03\x00\x00\x00\x03\x00\x00\x00\x05\x00\x00\x00", 12);
    const std::string expected = std::string("PK\x03\x04", 4) + common + "a.txt" + "abc" +
                                 std::string("PK\x01\x02\x14\x00", 6) + common +
                                 std::string(14, '\0') + "a.txt" + std::string("PK\x05\x06", 4) +
                                 std::string("\x00\x00\x00\x00\x01\x00\x01\x00\x33\x00\x00\x00\x26\x00\x00\x00\x00\x00", 18);
    EXPECT_EQ(z.size(), 111u);
    EXPECT_EQ(z, expected);
    EXPECT_EQ(le(z, z.size() - 6, 4), 38u); // the directory's offset
}

TEST(Zip, SizeLimit) {
    struct Case {
        std::uint64_t archive, data;
        bool fits;
    } cases[] = {{0, 2147483647ull, true},          {0, 2147483648ull, false},
                 {2147483647ull, 0, true},          {2147483648ull, 0, false},
                 {2147483647ull, 2147483647ull, true}, {4294967296ull, 1, false}};
    for (const Case& c : cases) EXPECT_EQ(zip_entry_fits(c.archive, c.data), c.fits) << c.archive << " " << c.data;
}

TEST(Zip, ArchivesReadBackAndNothingWithoutFinish) {
    TempDir dir;
    {
        ZipWriter unfinished(dir.path() / "never.zip");
        unfinished.add("x", "y");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "never.zip"));
    EXPECT_FALSE(fs::exists(dir.path() / "never.zip.tmp"));

    std::string big;
    for (int i = 0; i < 300000; ++i) big += char('a' + i % 26);
    const std::vector<ReadEntry> entries = {
        {"report.txt", "OrvandTundra diagnostic report\n"},
        {"empty.txt", ""},
        {"sessions/1/game.log", big},
        {"\xC3\xA9t\xC3\xA9.txt", "utf-8 name"},
    };
    const fs::path target = (unzip_folder().empty() ? dir.path() : unzip_folder()) / "report.zip";
    ZipWriter zip(target);
    for (const ReadEntry& e : entries) zip.add(e.name, e.data);
    ASSERT_EQ(zip.entries().size(), 4u);
    EXPECT_EQ(zip.entries()[1].crc, 0u);
    zip.finish();
    const std::vector<ReadEntry> back = read_zip(read_file(target));
    ASSERT_EQ(back.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(back[i].name, entries[i].name);
        EXPECT_EQ(back[i].data, entries[i].data) << entries[i].name;
    }
}

} // namespace
