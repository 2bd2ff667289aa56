/*
 * Runs the on-disk shader cache through its whole life in throwaway folders, checking both what
 * the calls return and which files are left. The fixture gives every test a root of its own and
 * points the environment variable and the user path at it, which has to happen before Open. Blobs
 * go in through Save and are certain to be on disk only after Close, so the tests look at files
 * written by Save after that call. Opening also tidies up, and the later tests place leftovers and
 * look-alikes first to see exactly what it deletes.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "common/path_util.h"
#include "gpu/shim/video_core/cache_storage_dir.h"
#include "shader_recompiler/records/profile.h"
#include "tests/common/test_host.h"

namespace {

// The cleanup knows a cache of this kind by its device profile record.
static_assert(sizeof(Shader::Profile) == Storage::ProfileRecordSize);

namespace fs = std::filesystem;
using Storage::BlobType;
using Storage::DataBase;

// The fill byte lets a test tell two blobs of equal size apart.
std::vector<u8> Bytes(std::size_t n, u8 fill = 0x5A) {
    return std::vector<u8>(n, fill);
}

// Inside this namespace the name hides the Win32 function WriteFile. The parent folder must
// already exist, since a stream creates none; size 0 gives an empty file.
void WriteFile(const fs::path& path, std::size_t size) {
    std::ofstream file{path, std::ios::binary | std::ios::trunc};
    const std::vector<u8> bytes = Bytes(size);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
}

// Lists one level only, subfolders included. The names are sorted because the order of a directory
// iterator is unspecified.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator{folder}) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh cache root under the temporary folder, with ORVAND_SHADER_CACHE
// naming it and the cache folder "osc-aa-bb" inside it.
class CacheStorage : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart, and the counter does the
        // same for tests within one process.
        static std::atomic<int> counter{0};
        root_ = fs::temp_directory_path() /
                ("orvand-cache-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(counter++));
        // Process ids are reused, so a folder of this name may be left from an earlier run.
        fs::remove_all(root_);
        fs::create_directories(root_);
        Use(root_);
    }
    void TearDown() override {
        Common::FS::SetUserPath(Common::FS::PathType::ShaderCache, {});
        // The overload with an error code does not throw, so a file that is still held cannot turn
        // the cleanup into an exception.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Keeps the variable, which names the root, and the user path, which names the cache folder
    // within it, in step. The cache folder itself is not created here; that is left to Open.
    void Use(const fs::path& root) {
        ASSERT_EQ(_putenv_s("ORVAND_SHADER_CACHE", root.string().c_str()), 0);
        folder_ = root / "osc-aa-bb";
        Common::FS::SetUserPath(Common::FS::PathType::ShaderCache, folder_);
    }

    fs::path root_;
    fs::path folder_;
};

TEST_F(CacheStorage, EmptyVariableLeavesItClosed) {
    ASSERT_EQ(_putenv_s("ORVAND_SHADER_CACHE", ""), 0);
    DataBase db;
    db.Open();
    EXPECT_FALSE(db.IsOpened());
    EXPECT_FALSE(db.Save(BlobType::ShaderProfile, "profile", Bytes(64)));
    // Starts with one byte so that the check below proves Load clears its output, not merely that
    // it adds nothing.
    std::vector<u8> out{1};
    db.Load(BlobType::ShaderProfile, "profile", out);
    EXPECT_TRUE(out.empty());
    // On a closed database the callback must not run at all, and the failed calls before it must
    // not have created the folder either.
    db.ForEachBlob(BlobType::ShaderProfile, [](std::vector<u8>&&) { ADD_FAILURE(); });
    EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(CacheStorage, FolderThatCannotBeMadeLeavesItClosed) {
    // A plain file sits where the parent folder should be, so creating the cache folder fails
    // whatever rights the user has.
    WriteFile(root_ / "file", 1);
    folder_ = root_ / "file" / "osc-aa-bb";
    Common::FS::SetUserPath(Common::FS::PathType::ShaderCache, folder_);
    TestHost::CapturedLog log;
    DataBase db;
    db.Open();
    EXPECT_FALSE(db.IsOpened());
    EXPECT_NE(log.Text().find("shader cache: cannot create "), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("; running without it"), std::string::npos);
}

TEST_F(CacheStorage, SavesOnceAndLoadsBack) {
    {
        TestHost::CapturedLog log;
        DataBase db;
        db.Open();
        ASSERT_TRUE(db.IsOpened());
        EXPECT_NE(log.Text().find("shader cache: " + Common::FS::PathToUTF8String(folder_)),
                  std::string::npos);
        // True means that the blob was accepted, not that a file was written: the repeated name
        // below also returns true.
        EXPECT_TRUE(db.Save(BlobType::ShaderProfile, "profile", Bytes(64, 1)));
        // The same name again finds the file present: dropped, not counted.
        EXPECT_TRUE(db.Save(BlobType::ShaderProfile, "profile", Bytes(64, 2)));
        EXPECT_TRUE(db.Save(BlobType::ShaderBinary, "0x00000000000000ab_0", Bytes(10, 3)));
        EXPECT_TRUE(db.Save(BlobType::PipelineKey, "c_1", std::vector<u32>{0x11223344, 7}));
        // Close finishes the queued writes and logs the totals. Four blobs were accepted and one
        // of them was a repeat, hence 3 written and 0 failed. From here on Save returns false.
        db.Close();
        EXPECT_FALSE(db.IsOpened());
        EXPECT_FALSE(db.Save(BlobType::PipelineKey, "c_2", Bytes(4)));
        EXPECT_NE(log.Text().find("shader cache: closed (3 blobs written, 0 failed)"),
                  std::string::npos)
            << log.Text();
    }
    // The blob type picks the extension: .spv for a binary, .key for a pipeline key and .bin for
    // the profile. The same name can thus be used for several types.
    EXPECT_EQ(Names(folder_),
              (std::vector<std::string>{"0x00000000000000ab_0.spv", "c_1.key", "profile.bin"}));

    // A new object on the same folder, so what it returns has to come from the files.
    DataBase db;
    db.Open();
    std::vector<u8> profile;
    db.Load(BlobType::ShaderProfile, "profile", profile);
    // Fill byte 1 shows that the first blob saved under the name was kept and the second one
    // dropped.
    EXPECT_EQ(profile, Bytes(64, 1));
    std::vector<u32> words;
    db.Load(BlobType::ShaderBinary, "0x00000000000000ab_0", words);
    EXPECT_EQ(words, (std::vector<u32>{0x03030303, 0x03030303})); // 10 bytes: 2 words
    db.Load(BlobType::PipelineKey, "c_1", words);
    EXPECT_EQ(words, (std::vector<u32>{0x11223344, 7}));
    // The vector still holds the two words of the load before; a missing blob has to empty it.
    db.Load(BlobType::PipelineKey, "missing", words);
    EXPECT_TRUE(words.empty());
}

TEST_F(CacheStorage, CloseWritesEverythingQueued) {
    TestHost::CapturedLog log;
    DataBase db;
    db.Open();
    for (int i = 0; i < 10; ++i) {
        // The sizes run from 1000 to 1009, so a blob written under the wrong name would show up in
        // the size check below.
        ASSERT_TRUE(db.Save(BlobType::ShaderMeta, "m" + std::to_string(i), Bytes(1000 + i)));
    }
    // Called straight after the last Save, with no wait in between: whatever is still queued has
    // to be written before it returns.
    db.Close();
    EXPECT_NE(log.Text().find("shader cache: closed (10 blobs written, 0 failed)"),
              std::string::npos)
        << log.Text();
    const std::vector<std::string> names = Names(folder_);
    ASSERT_EQ(names.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(fs::file_size(folder_ / ("m" + std::to_string(i) + ".meta")),
                  static_cast<std::uintmax_t>(1000 + i));
    }
}

TEST_F(CacheStorage, ForEachBlobPassesOverOtherFiles) {
    // Only a.key and f.key count, with 5 and 7 bytes. The others fail for one reason each: a
    // folder, a .tmp ending, another type's extension, no content, and an extension that merely
    // begins with .key.
    fs::create_directories(folder_ / "sub.key");
    WriteFile(folder_ / "a.key", 5);
    WriteFile(folder_ / "b.key.tmp", 5);
    WriteFile(folder_ / "c.meta", 5);
    WriteFile(folder_ / "d.key", 0);
    WriteFile(folder_ / "e.keys", 5);
    WriteFile(folder_ / "f.key", 7);
    DataBase db;
    db.Open();
    std::vector<std::size_t> sizes;
    db.ForEachBlob(BlobType::PipelineKey, [&](std::vector<u8>&& bytes) { sizes.push_back(bytes.size()); });
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{5, 7}));
    std::vector<u8> empty{1};
    // An empty file is handled like a missing one, and the output is cleared.
    db.Load(BlobType::PipelineKey, "d", empty);
    EXPECT_TRUE(empty.empty());
}

// A process that ended between a blob's file and its rename left the file.
TEST_F(CacheStorage, OpenRemovesTheFilesOfWritesCutShort) {
    // Two entries that must survive although .tmp is in their names: this one is a folder, and
    // d.tmp.key has .tmp in the middle instead of at the end.
    fs::create_directories(folder_ / "sub.tmp");
    WriteFile(folder_ / "a.key.tmp", 5);
    WriteFile(folder_ / "b.meta.tmp", 5);
    WriteFile(folder_ / "c.key", 5);
    WriteFile(folder_ / "d.tmp.key", 5);
    DataBase db;
    db.Open();
    ASSERT_TRUE(db.IsOpened());
    EXPECT_EQ(Names(folder_), (std::vector<std::string>{"c.key", "d.tmp.key", "sub.tmp"}));
    EXPECT_EQ(db.PendingWrites(), 0u);
    // Saves under the name whose unfinished file was just removed. The result has 3 bytes, so
    // nothing of the old 5 is left in it.
    ASSERT_TRUE(db.Save(BlobType::PipelineKey, "a", Bytes(3)));
    db.Close();
    EXPECT_EQ(db.PendingWrites(), 0u);
    EXPECT_EQ(fs::file_size(folder_ / "a.key"), 3u);
}

TEST_F(CacheStorage, OpenRemovesOnlyStaleCachesOfThisKind) {
    // Builds a folder that looks like a cache, with one blob in it. A profile size of 0 means that
    // no profile.bin is written.
    auto cache = [&](const char* name, std::size_t profile_size) {
        fs::create_directories(root_ / name);
        if (profile_size != 0) {
            WriteFile(root_ / name / "profile.bin", profile_size);
        }
        WriteFile(root_ / name / "x.spv", 8);
    };
    cache("osc-1a-2b", 64);   // another build's cache: removed
    cache("osc-x", 64);       // not a cache name
    cache("osc-3c-4d", 0);    // no profile record
    cache("osc-5e-6f", 63);   // not this cache's profile record
    cache("osc-aa-bb", 64);   // the current folder
    cache("osc-1a-2b-3c", 64);
    cache("osc", 64);
    // Deletion needs everything at once: a name of osc- and two parts, a real folder other than
    // the current one, a profile.bin of the record's size, and nothing but plain files inside.
    // This one fails only on the last point.
    fs::create_directories(root_ / "osc-7a-8b" / "sub"); // holds more than plain files
    WriteFile(root_ / "osc-7a-8b" / "profile.bin", 64);
    WriteFile(root_ / "osc-9a-9b", 64); // a file of such a name

    DataBase db;
    db.Open();
    ASSERT_TRUE(db.IsOpened());
    // Of the nine entries only osc-1a-2b is gone.
    EXPECT_EQ(Names(root_), (std::vector<std::string>{"osc", "osc-1a-2b-3c", "osc-3c-4d",
                                                      "osc-5e-6f", "osc-7a-8b", "osc-9a-9b",
                                                      "osc-aa-bb", "osc-x"}));
    EXPECT_EQ(Names(root_ / "osc-aa-bb"), (std::vector<std::string>{"profile.bin", "x.spv"}));
    // The profile is still there, so a folder that does not qualify is left whole and not emptied
    // halfway.
    EXPECT_EQ(Names(root_ / "osc-7a-8b"), (std::vector<std::string>{"profile.bin", "sub"}));
}

bool IsReparsePoint(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The invalid value has all bits set, so without the first test a missing path would look like
    // a link. The attributes read are those of the link, not of its target.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST_F(CacheStorage, OpenNeverFollowsALinkedCache) {
    std::string host = ORVAND_CACHE_LINK_FIXTURE;
    // Turns the fixture's path into a Windows one on drive Z:, which must therefore show the
    // host's root folder. Where it does not, no link is found and the test is skipped.
    std::replace(host.begin(), host.end(), '/', '\\');
    const fs::path links{"Z:" + host};
    if (!IsReparsePoint(links / "osc-3c-4d")) {
        GTEST_SKIP() << "no folder link at " << (links / "osc-3c-4d");
    }
    // The target is given just what makes a cache look stale, a profile of 64 bytes and a blob,
    // under a link with a proper cache name. If Open followed the link, these files would be
    // deleted.
    WriteFile(links / "target" / "profile.bin", 64);
    WriteFile(links / "target" / "x.spv", 8);
    Use(links);
    {
        DataBase db;
        db.Open();
        ASSERT_TRUE(db.IsOpened());
    }
    // Both ends are checked: neither the link nor anything behind it may be removed.
    EXPECT_TRUE(IsReparsePoint(links / "osc-3c-4d"));
    EXPECT_EQ(Names(links / "target"), (std::vector<std::string>{"profile.bin", "x.spv"}));
    std::error_code ec;
    // Use moved the cache folder out of root_, so TearDown does not reach it and it is removed
    // here.
    fs::remove_all(links / "osc-aa-bb", ec);
}

} // namespace
