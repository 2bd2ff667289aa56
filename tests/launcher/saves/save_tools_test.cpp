/*
 * Runs the save tools (backup, import, unlock, restore and the search for a save to import) on
 * real files in a temporary folder. A fixture lays out the user folder, the backups folder and the
 * parameter file, helpers write and read whole files, and the tests compare both the message shown
 * to the user and the bytes left on disk. Many tests go through several stages on one fixture,
 * where a later stage relies on the files the earlier ones left, so their steps cannot be
 * reordered freely. The tools must back up the current save before they replace it, and a refused
 * operation must leave it as it was.
 */
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "launcher/saves/saves.h"
#include "tests/launcher/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using saves::Bytes;
using launcher_test::TempDir;

constexpr std::size_t kSize = 200000;

// Sets no unlock flags, so such a save is not fully unlocked however many characters it owns. The
// two arguments make saves easy to tell apart when they are compared byte for byte later.
Bytes valid_save(std::uint32_t points, int owned) {
    Bytes b(kSize, 0);
    for (int i = 0; i < 4; ++i) b[0x5C5C + i] = std::uint8_t(points >> (8 * i));
    for (int i = 0; i < owned; ++i) b[0x5C6C + i / 8] |= std::uint8_t(1 << (i % 8));
    saves::fix_checksum(b);
    return b;
}

// Creates missing parent folders, so a test can name a deep path directly, and replaces an
// existing file whole. The stream closes on return, so the bytes are there for the next call to
// read.
void write(const fs::path& p, const Bytes& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Goes through the tools' own reader. A failed read is recorded, but the test carries on with
// whatever is in `b`.
Bytes read(const fs::path& p) {
    Bytes b;
    EXPECT_TRUE(saves::read_all(p, b)) << p;
    return b;
}

// A user folder whose save folder holds a save and (optionally) its parameter file.
struct Fixture {
    // Members are initialized in the order they are declared: `dir` has to come before the paths
    // built from it, and `user` before `param`. The paths are only names at first; nothing is
    // created below them until a test writes there.
    TempDir dir;
    fs::path user = dir.path() / "user";
    fs::path backups = dir.path() / "save-backups";
    fs::path param = saves::save_dir(user) / "sce_sys" / "param.bin";

    // Without the parameter file an import into this user folder is refused, which is why it is
    // written by default.
    void make_save(const Bytes& save, bool with_param = true) {
        write(saves::save_file(user), save);
        if (with_param) write(param, Bytes{1, 2, 3});
    }
};

// A clock that stands still, handed to backup() as a function so that several backups get the same
// time stamp. It ends in 42 milliseconds to show the padding to "-042".
std::chrono::system_clock::time_point pinned() {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000042));
}

TEST(SaveTools, PathsAndStamp) {
    EXPECT_EQ(saves::save_dir("U"), fs::path("U") / "savedata" / "1" / "CUSA04826" / "SYSTEM-DATA");
    EXPECT_EQ(saves::save_file("U").filename(), "SAVE-DATA.DAT");
    const std::string s = saves::stamp(pinned());
    // Eight digits of date, a dash, six of time, a dash and three of milliseconds make 19
    // characters. An ASSERT, since substr(15) and s[8] need that length.
    ASSERT_EQ(s.size(), 19u) << s;
    EXPECT_EQ(s.substr(15), "-042");
    EXPECT_EQ(s[8], '-');
}

TEST(SaveTools, BackupsInOneMillisecondGetSuffixes) {
    Fixture f;
    EXPECT_EQ(saves::backup(f.user, f.backups, "before-import").message, "no save to back up");
    // With nothing to back up, not even the backups root is created.
    EXPECT_FALSE(fs::exists(f.backups));
    f.make_save(valid_save(1, 1));
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        // The time and the reason are the same in each round, so the folder names clash unless
        // backup() makes them differ.
        const saves::Result r = saves::backup(f.user, f.backups, "before-unlock", pinned);
        ASSERT_TRUE(r.ok) << r.message;
        names.push_back(r.backup_dir.filename().string());
        EXPECT_EQ(r.message, "backed up to " + names.back());
        // The parameter file is copied along with the save, in the same folder layout.
        EXPECT_TRUE(fs::exists(r.backup_dir / "SYSTEM-DATA" / "sce_sys" / "param.bin"));
    }
    const std::string base = saves::stamp(pinned()) + "-before-unlock";
    // The first keeps the plain name, and the count starts at 2 for the second.
    EXPECT_EQ(names, (std::vector<std::string>{base, base + "-2", base + "-3"}));
    // Listed newest first by name, so the suffixed ones lead.
    const auto listed = saves::list_backups(f.backups);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].filename().string(), base + "-3");
    EXPECT_EQ(listed[2].filename().string(), base);
}

TEST(SaveTools, FailedBackupChangesNothing) {
    Fixture f;
    f.make_save(valid_save(5, 2));
    write(f.backups, Bytes{0}); // the backups root is a file
    const Bytes before = read(saves::save_file(f.user));
    // This file does not exist. The unreadable choice is reported although the backup would fail
    // too, so the chosen file is read before a backup is tried.
    const saves::Result r = saves::import_save(f.dir.path() / "x.dat", f.user, f.backups);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "the chosen save could not be read");
    // A valid save that differs from the current one, so the import gets past its own checks and
    // reaches the backup step.
    write(f.dir.path() / "other.dat", valid_save(9, 9));
    const saves::Result b = saves::import_save(f.dir.path() / "other.dat", f.user, f.backups);
    EXPECT_FALSE(b.ok);
    EXPECT_TRUE(b.message.starts_with("the backup could not be written (")) << b.message;
    EXPECT_TRUE(b.message.ends_with("); nothing was changed")) << b.message;
    // Longer than the fixed text alone, so there must be a reason between the brackets.
    EXPECT_GT(b.message.size(), std::string("the backup could not be written (); nothing was changed").size());
    EXPECT_TRUE(b.backup_dir.empty());
    // The failed backup has to stop the import before it writes; the current save is still the one
    // with 5 points.
    EXPECT_EQ(read(saves::save_file(f.user)), before);
}

// One fixture goes through the stages of an import, from no save at all to replacing a read-only
// one. `other` is the file being imported and is rewritten between the stages.
TEST(SaveTools, Import) {
    Fixture f;
    const fs::path other = f.dir.path() / "import" / "SAVE-DATA.DAT";
    write(other, valid_save(1234, 3));
    // No parameter file yet: the game has not made its save.
    EXPECT_EQ(saves::import_save(other, f.user, f.backups).message,
              "Start the game once first and let it create its save (choose Yes when it asks), "
              "close it, then import.");
    // A parameter file but no save: nothing to back up, then imported.
    write(f.param, Bytes{7});
    saves::Result r = saves::import_save(other, f.user, f.backups);
    EXPECT_TRUE(r.ok) << r.message;
    // The end of the sentence comes from the outcome of the backup, "no save to back up", which
    // here is no error: the import still succeeds and `backup_dir` stays empty.
    EXPECT_EQ(r.message, "Save imported (1234 O-Points, 3 of 46 characters owned). Your previous save "
                         "was no save to back up.");
    EXPECT_TRUE(r.backup_dir.empty());
    EXPECT_EQ(read(saves::save_file(f.user)), valid_save(1234, 3));
    // An import brings in the save only; the user's parameter file keeps its content.
    EXPECT_EQ(read(f.param), Bytes{7});
    // The save in use, directly and by another spelling of its path.
    for (const fs::path& same : {saves::save_file(f.user),
                                 f.user / "savedata" / "1" / "CUSA04826" / "SYSTEM-DATA" / ".." /
                                     "SYSTEM-DATA" / "save-data.dat"}) {
        // The second spelling goes through ".." and ends in lower case, so comparing the path
        // texts would not find it to be the same file.
        EXPECT_EQ(saves::import_save(same, f.user, f.backups).message, "That is already the save in use.")
            << same;
    }
    // A damaged file is refused by its inspection text.
    Bytes damaged = valid_save(1, 1);
    // Offset 100 lies in the summed data, so the flipped bit breaks the checksum while the size
    // stays right.
    damaged[100] ^= 1;
    write(other, damaged);
    EXPECT_EQ(saves::import_save(other, f.user, f.backups).message,
              "Not imported: the save's checksum does not match: it is damaged, still encrypted, or "
              "edited without fixing the checksum.");
    // A read-only save is replaced and left writable.
    write(other, valid_save(77, 4));
    SetFileAttributesW(saves::save_file(f.user).c_str(), FILE_ATTRIBUTE_READONLY);
    r = saves::import_save(other, f.user, f.backups);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.message.ends_with("Your previous save was backed up to " +
                                    r.backup_dir.filename().string() + "."));
    EXPECT_EQ(GetFileAttributesW(saves::save_file(f.user).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(read(saves::save_file(f.user)), valid_save(77, 4));
    // The backup holds the save before the import, writable.
    const fs::path kept = r.backup_dir / "SYSTEM-DATA" / "SAVE-DATA.DAT";
    // Holds the save with 1234 points from the earlier stage, not the imported one with 77, which
    // shows that the copy was made before the replacement.
    EXPECT_EQ(read(kept), valid_save(1234, 3));
    EXPECT_EQ(GetFileAttributesW(kept.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    // The temporary name beside the save must be gone once the import has succeeded.
    EXPECT_FALSE(fs::exists(fs::path(saves::save_file(f.user).native() + L".orvand-tmp")));
}

TEST(SaveTools, Unlock) {
    Fixture f;
    EXPECT_EQ(saves::unlock_all_characters(f.user, f.backups).message,
              "No save yet: start the game once and let it create its save, close it, then try again.");
    f.make_save(valid_save(10, 2));
    saves::Result r = saves::unlock_all_characters(f.user, f.backups);
    ASSERT_TRUE(r.ok) << r.message;
    // Names the backup folder, so that the user can find the state from before the edit.
    EXPECT_EQ(r.message, "Every character is unlocked and owned, and O-Points are 999,999. To undo, "
                         "restore the backup " + r.backup_dir.filename().string() + ".");
    const saves::SaveInfo info = saves::inspect(read(saves::save_file(f.user)));
    EXPECT_TRUE(info.all_unlocked);
    EXPECT_EQ(info.points, 999999u);
    // Already unlocked: no backup folder, nothing written.
    const auto written = fs::last_write_time(saves::save_file(f.user));
    const std::size_t backups = saves::list_backups(f.backups).size();
    r = saves::unlock_all_characters(f.user, f.backups);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Every character is already unlocked.");
    EXPECT_TRUE(r.backup_dir.empty());
    EXPECT_EQ(saves::list_backups(f.backups).size(), backups);
    EXPECT_EQ(fs::last_write_time(saves::save_file(f.user)), written);
}

// Here the backups are written by hand under fixed names, so the test does not depend on backup()
// to make them.
TEST(SaveTools, Restore) {
    Fixture f;
    // A backup whose save is damaged is refused before any backup is made.
    const fs::path broken = f.backups / "20240101-000000-000-before-import";
    Bytes damaged = valid_save(3, 3);
    // Byte 9 is just behind the eight-byte checksum record, so this damages the data and not the
    // record.
    damaged[9] ^= 4;
    write(broken / "SYSTEM-DATA" / "SAVE-DATA.DAT", damaged);
    EXPECT_TRUE(saves::restore(broken, f.user, f.backups).message.starts_with("Not restored: the save's checksum"));
    // Still only the broken one. It is listed because it contains a save file; whether that save
    // is valid is checked when it is restored.
    EXPECT_EQ(saves::list_backups(f.backups).size(), 1u);
    EXPECT_EQ(saves::restore(f.backups / "missing", f.user, f.backups).message, "that backup could not be read");

    // Without a current save; the backup's parameter file is copied when none exists.
    const fs::path good = f.backups / "20240102-000000-000-before-unlock";
    write(good / "SYSTEM-DATA" / "SAVE-DATA.DAT", valid_save(50, 5));
    write(good / "SYSTEM-DATA" / "sce_sys" / "param.bin", Bytes{9, 9});
    saves::Result r = saves::restore(good, f.user, f.backups);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "Restored 20240102-000000-000-before-unlock. The save you had before is no save "
                         "to back up.");
    EXPECT_EQ(read(saves::save_file(f.user)), valid_save(50, 5));
    // The user folder had no parameter file, so the backup's own was taken over.
    EXPECT_EQ(read(f.param), (Bytes{9, 9}));

    // A parameter file that exists is never replaced; the current save is backed up.
    write(f.param, Bytes{1});
    write(saves::save_file(f.user), valid_save(60, 6));
    r = saves::restore(good, f.user, f.backups);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(r.backup_dir.empty());
    EXPECT_EQ(read(f.param), Bytes{1});
    // The save with 60 points that was current just before this restore. Restoring can therefore
    // be undone in its turn.
    EXPECT_EQ(read(r.backup_dir / "SYSTEM-DATA" / "SAVE-DATA.DAT"), valid_save(60, 6));
    // Folders without a save and plain files are not backups.
    fs::create_directories(f.backups / "99999999-empty");
    write(f.backups / "99999999-file", Bytes{1});
    for (const fs::path& p : saves::list_backups(f.backups))
        EXPECT_TRUE(fs::exists(p / "SYSTEM-DATA" / "SAVE-DATA.DAT")) << p;
}

// Goes from a single file to whole folders. The result is a path, empty when nothing fits, and
// `problem` then tells the user why.
TEST(SaveTools, FindImportable) {
    TempDir dir;
    std::string problem;
    // A single file is taken by its size alone.
    write(dir.path() / "any.bin", Bytes(kSize, 1));
    EXPECT_EQ(saves::find_importable(dir.path() / "any.bin", &problem), dir.path() / "any.bin");
    write(dir.path() / "small.bin", Bytes(10, 1));
    EXPECT_TRUE(saves::find_importable(dir.path() / "small.bin", &problem).empty());
    EXPECT_EQ(problem, "the chosen file is not a Orvand save (SAVE-DATA.DAT is 200000 bytes)");
    EXPECT_TRUE(saves::find_importable(dir.path() / "none", &problem).empty());
    EXPECT_EQ(problem, "nothing was found at the chosen place");

    // Folders: encrypted-save signs alone, another size, depth limits.
    const fs::path enc = dir.path() / "enc";
    write(enc / "a" / "sdimg_SAVEDATA00", Bytes{1});
    // One byte short, so it cannot be taken itself. The same file stands in `other` without the
    // encrypted-save sign, which shows that the sign alone changes the message.
    write(enc / "b" / "SAVE-DATA.DAT", Bytes(kSize - 1, 0));
    EXPECT_TRUE(saves::find_importable(enc, &problem).empty());
    EXPECT_TRUE(problem.starts_with("this looks like an encrypted PS4 save.")) << problem;
    const fs::path other = dir.path() / "other";
    write(other / "b" / "SAVE-DATA.DAT", Bytes(kSize - 1, 0));
    EXPECT_TRUE(saves::find_importable(other, &problem).empty());
    EXPECT_EQ(problem, "no SAVE-DATA.DAT of 200000 bytes was found in that folder");
    // Beside a usable save the sign does not matter.
    write(enc / "c" / "save-data.dat", Bytes(kSize, 0));
    EXPECT_EQ(saves::find_importable(enc, &problem), enc / "c" / "save-data.dat");

    const fs::path deep = dir.path() / "deep";
    fs::path six = deep;
    // Six folders below the chosen one is the deepest place still searched; the same save one
    // level further down is not found.
    for (int i = 0; i < 6; ++i) six /= "d";
    write(six / "SAVE-DATA.DAT", Bytes(kSize, 0)); // depth 6
    EXPECT_EQ(saves::find_importable(deep, &problem), six / "SAVE-DATA.DAT");
    const fs::path deeper = dir.path() / "deeper";
    fs::path seven = deeper;
    for (int i = 0; i < 7; ++i) seven /= "d";
    write(seven / "SAVE-DATA.DAT", Bytes(kSize, 0)); // depth 7
    // The problem text is optional, so a caller may pass null.
    EXPECT_TRUE(saves::find_importable(deeper, nullptr).empty());

    // A title-ID path wins over a newer file elsewhere.
    const fs::path mixed = dir.path() / "mixed";
    const fs::path titled = mixed / "CUSA04826" / "SAVE-DATA.DAT";
    const fs::path newer = mixed / "CUSA99999" / "SAVE-DATA.DAT";
    write(titled, Bytes(kSize, 0));
    write(newer, Bytes(kSize, 0));
    // A day older than the other file, so choosing by age alone would give the wrong one.
    fs::last_write_time(titled, fs::last_write_time(newer) - std::chrono::hours(24));
    EXPECT_EQ(saves::find_importable(mixed, &problem), titled);
    // Among untitled ones the newest.
    const fs::path plain = dir.path() / "plain";
    write(plain / "x" / "SAVE-DATA.DAT", Bytes(kSize, 0));
    write(plain / "y" / "SAVE-DATA.DAT", Bytes(kSize, 0));
    // `x` was written first, so its time is moved an hour past that of `y`; the result then comes
    // from the time and not from the order of writing.
    fs::last_write_time(plain / "x" / "SAVE-DATA.DAT",
                        fs::last_write_time(plain / "y" / "SAVE-DATA.DAT") + std::chrono::hours(1));
    EXPECT_EQ(saves::find_importable(plain, &problem), plain / "x" / "SAVE-DATA.DAT");
}

// A huge file must neither be read whole nor taken: every tool names its real size.
TEST(SaveTools, HugeFilesAreRefusedByTheirSize) {
    Fixture f;
    // This is 2 to the power of 32. A size cut to 32 bits would read as 0, and the message would
    // name the wrong number.
    const std::uint64_t huge = 4294967296ull;
    // Writes one byte and then sets the length, so the test does not have to write 4 GiB itself.
    // The unnamed stream closes at the end of its statement, before the file is resized.
    const auto make_huge = [&](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).put('x');
        fs::resize_file(p, huge);
    };
    const std::string text =
        "this is not a Orvand Clash Arena+ save (wrong size: 4294967296 bytes, expected 200000).";

    const fs::path import = f.dir.path() / "huge.dat";
    make_huge(import);
    Bytes bytes;
    std::uint64_t size = 0;
    // Reading a file that is too long still succeeds: the true size comes back through the third
    // argument, while at most 200001 bytes are loaded. One byte more than a valid save is enough
    // to show that the file does not fit.
    ASSERT_TRUE(saves::read_all(import, bytes, &size));
    EXPECT_EQ(size, huge);
    EXPECT_LE(bytes.size(), 200001u);
    // Without the parameter file the import would stop at the advice to start the game first and
    // not get as far as the size.
    write(f.param, Bytes{1});
    EXPECT_EQ(saves::import_save(import, f.user, f.backups).message, "Not imported: " + text);

    // Now the current save is the huge one, so the unlock has to refuse it as well. The restore
    // after it is refused for the size of the backup's save.
    make_huge(saves::save_file(f.user));
    EXPECT_EQ(saves::unlock_all_characters(f.user, f.backups).message, "Not changed: " + text);
    const fs::path backup = f.backups / "20240101-000000-000-before-import";
    make_huge(backup / "SYSTEM-DATA" / "SAVE-DATA.DAT");
    EXPECT_EQ(saves::restore(backup, f.user, f.backups).message, "Not restored: " + text);
}

} // namespace
