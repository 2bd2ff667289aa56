#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "launcher/prep/game_validate.h"
#include "launcher/prep/sha256.h"
#include "tests/launcher/prep/validate/test_files.h"

namespace tundra::setup {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ScratchDir;
using Texts = std::vector<std::string>;

const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kNotListed = "This TITLE_ID is not in the supported-build manifest";
const std::string kOtherBuild = "This title is listed, but not this APP_VER or executable hash";

std::string digest_of(const Bytes& b) {
    return sha256_hex(b.data(), b.size());
}

Bytes eboot_elf() {
    Bytes b = test::elf_header();
    b.resize(50000, 0x5A); // several KiB beyond the inspected head
    return b;
}

// A complete game folder in the usual letter case.
void write_game(const ScratchDir& dir, const std::string& title_id = "CUSA04826",
                const std::string& app_ver = "01.02", const std::string& category = "gd") {
    dir.write("eboot.bin", eboot_elf());
    dir.write("sce_sys/param.sfo", test::game_psf(title_id, app_ver, category));
    dir.write("sce_sys/icon0.png", "png");
    dir.write("sce_module/libc.prx", "libc module");
    dir.write("sce_module/libSceFios2.prx", "fios");
}

// A folder the build made (the tests run under Wine, whose Z: drive is the
// build machine's root).
fs::path fixture(const std::string& rel) {
    std::string host = std::string(ORVAND_VALIDATE_FIXTURES) + "/" + rel;
    std::replace(host.begin(), host.end(), '/', '\\');
    return fs::path("Z:" + host);
}

SupportedBuild row(std::string app_ver, std::string digest, std::string status,
                   std::string title_id = "CUSA04826") {
    return {std::move(title_id), std::move(app_ver), std::move(digest), std::move(status), ""};
}

TEST(GameFolder, CompleteFolder) {
    ScratchDir dir;
    write_game(dir);
    const GameValidation v = validate_game_folder(dir.path(), {});
    EXPECT_EQ(v.folder, dir.path());
    EXPECT_TRUE(v.param_sfo_present);
    EXPECT_TRUE(v.param_sfo_valid);
    EXPECT_EQ(v.title_id, "CUSA04826");
    EXPECT_EQ(v.app_ver, "01.02");
    EXPECT_EQ(v.category, "gd");
    EXPECT_EQ(v.title, "Orvand Clash Arena+");
    EXPECT_EQ(v.content_id, "UP0000-CUSA04826_00-ORVANDCLASHARENA");
    EXPECT_TRUE(v.has_system_ver);
    EXPECT_EQ(v.system_ver, 0x05050000u);
    EXPECT_TRUE(v.executable_present);
    EXPECT_EQ(v.executable.kind, ExecutableKind::elf);
    EXPECT_TRUE(v.executable.has_elf);
    EXPECT_EQ(v.executable.machine, 62);
    EXPECT_EQ(v.executable_bytes, 50000u);
    EXPECT_EQ(v.executable_sha256, digest_of(eboot_elf()));
    ASSERT_EQ(v.bundled_modules.size(), 2u);
    // Byte order: 'S' sorts before 'c'.
    EXPECT_EQ(v.bundled_modules[0].name, "libSceFios2.prx");
    EXPECT_EQ(v.bundled_modules[0].bytes, 4u);
    EXPECT_EQ(v.bundled_modules[1].name, "libc.prx");
    EXPECT_EQ(v.bundled_modules[1].bytes, 11u);
    EXPECT_EQ(v.supported_build, BuildSupport::unknown);
    EXPECT_FALSE(v.game_import_supported);
    EXPECT_EQ(v.problems, Texts{});
    EXPECT_EQ(v.warnings, Texts{kNotListed});
}

TEST(GameFolder, NamesInOtherLetterCases) {
    ScratchDir dir;
    dir.write("EBOOT.BIN", eboot_elf());
    dir.write("SCE_SYS/PARAM.SFO", test::game_psf("CUSA04826", "01.02", "gd"));
    dir.write("Sce_Module/libc.prx", "x");
    const GameValidation v = validate_game_folder(dir.path(), {});
    EXPECT_TRUE(v.param_sfo_valid);
    EXPECT_TRUE(v.executable_present);
    EXPECT_EQ(v.executable_sha256, digest_of(eboot_elf()));
    ASSERT_EQ(v.bundled_modules.size(), 1u);
    EXPECT_EQ(v.problems, Texts{});
}

TEST(GameFolder, NotAFolder) {
    ScratchDir dir;
    dir.write("file.txt", "x");
    for (const fs::path& p : {dir / "file.txt", dir / "missing"}) {
        const GameValidation v = validate_game_folder(p, {});
        EXPECT_EQ(v.folder, p);
        EXPECT_EQ(v.problems, Texts{"The selected path is not a folder"});
        EXPECT_TRUE(v.warnings.empty());
        EXPECT_FALSE(v.param_sfo_present);
        EXPECT_FALSE(v.executable_present);
        EXPECT_EQ(v.executable.kind, ExecutableKind::missing);
        EXPECT_EQ(v.executable_bytes, 0u);
    }
}

struct ProblemCase {
    const char* name;
    void (*make)(const ScratchDir&);
    Texts problems;
    Texts warnings;
};

class FolderProblems : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(FolderProblems, InOrder) {
    ScratchDir dir;
    GetParam().make(dir);
    const GameValidation v = validate_game_folder(dir.path(), {});
    EXPECT_EQ(v.problems, GetParam().problems);
    EXPECT_EQ(v.warnings, GetParam().warnings);
}

const ProblemCase kProblemCases[] = {
    {"empty_folder", [](const ScratchDir&) {}, {"sce_sys folder not found", "eboot.bin not found"}, {}},
    {"no_param_sfo",
     [](const ScratchDir& d) {
         d.mkdir("sce_sys");
         d.write("eboot.bin", eboot_elf());
     },
     {"sce_sys/param.sfo not found"},
     {}},
    {"sce_sys_is_a_file",
     [](const ScratchDir& d) {
         d.write("sce_sys", "x");
         d.write("eboot.bin", eboot_elf());
     },
     {"sce_sys/param.sfo not found"},
     {}},
    {"param_sfo_too_big",
     [](const ScratchDir& d) {
         d.write("sce_sys/PARAM.SFO", Bytes(1048577, 0));
         d.write("eboot.bin", eboot_elf());
     },
     {"PARAM.SFO exceeds the 1048576-byte limit"},
     {}},
    {"param_sfo_is_a_folder",
     [](const ScratchDir& d) {
         d.mkdir("sce_sys/param.sfo");
         d.write("eboot.bin", eboot_elf());
     },
     {"cannot determine size of param.sfo"},
     {}},
    {"param_sfo_rejected",
     [](const ScratchDir& d) {
         d.write("sce_sys/param.sfo", "not a psf file at all");
         d.write("eboot.bin", eboot_elf());
     },
     {"param.sfo rejected: PARAM.SFO magic is not \\0PSF"},
     {}},
    {"keys_missing",
     [](const ScratchDir& d) {
         d.write("sce_sys/param.sfo", test::make_psf({test::psf_int("APP_VER", 1)}));
         d.write("eboot.bin", eboot_elf());
     },
     {},
     {"PARAM.SFO has no TITLE_ID", "PARAM.SFO has no APP_VER"}},
    {"odd_title_id_and_version",
     [](const ScratchDir& d) {
         d.write("sce_sys/param.sfo", test::game_psf("cusa04826", "1.02", ""));
         d.write("eboot.bin", eboot_elf());
     },
     {},
     {"TITLE_ID does not look like CUSA00000", "APP_VER does not look like 01.00", kNotListed}},
    {"patch_merged",
     [](const ScratchDir& d) {
         write_game(d, "CUSA04826", "01.02", "gp");
         d.write("sce_discmap_patch.plt", "x");
     },
     {},
     {"CATEGORY is 'gp' and sce_discmap_patch.plt is present: this looks like a base game merged "
      "with its patch, so APP_VER is the patch version",
      kNotListed}},
    {"patch_alone", [](const ScratchDir& d) { write_game(d, "CUSA04826", "01.02", "gp"); },
     {},
     {"CATEGORY is 'gp' (patch) without sce_discmap_patch.plt: this may be a patch alone; it needs "
      "its base game merged in",
      kNotListed}},
    {"other_category", [](const ScratchDir& d) { write_game(d, "CUSA04826", "01.02", "ac"); },
     {},
     {"CATEGORY is 'ac', not 'gd' (base game) or 'gp' (patch)", kNotListed}},
    // Empty: hashed, inspected as unknown, no problem.
    {"zero_byte_eboot",
     [](const ScratchDir& d) {
         write_game(d);
         d.write("eboot.bin", Bytes{});
     },
     {},
     {"eboot.bin has an unrecognized signature", kNotListed}},
    {"eboot_is_a_folder",
     [](const ScratchDir& d) {
         write_game(d);
         fs::remove(d / "eboot.bin");
         d.mkdir("eboot.bin");
     },
     {"eboot.bin cannot be read"},
     {kNotListed}},
    // The inspection's messages go after the PARAM.SFO ones, before the match.
    {"encrypted_self",
     [](const ScratchDir& d) {
         write_game(d, "CUSA0482", "01.02", "zz");
         Bytes self = test::self_image({2, 2});
         self.resize(8192, 0x77);
         d.write("eboot.bin", self);
     },
     {"eboot.bin is a SELF container whose embedded ELF header is not readable (encrypted or "
      "truncated). This project does not decrypt; a runtime needs a dump decrypted on the owner's "
      "console."},
     {"TITLE_ID does not look like CUSA00000", "CATEGORY is 'zz', not 'gd' (base game) or 'gp' (patch)",
      kNotListed}},
};

INSTANTIATE_TEST_SUITE_P(Table, FolderProblems, ::testing::ValuesIn(kProblemCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GameFolder, ZeroByteEboot) {
    ScratchDir dir;
    write_game(dir);
    dir.write("eboot.bin", Bytes{});
    const GameValidation v = validate_game_folder(dir.path(), {});
    EXPECT_TRUE(v.executable_present);
    EXPECT_EQ(v.executable_bytes, 0u);
    EXPECT_EQ(v.executable_sha256, kEmptyDigest);
    EXPECT_EQ(v.executable.kind, ExecutableKind::unknown);
}

TEST(GameFolder, EbootFolderSizeIsAllOnes) {
    ScratchDir dir;
    dir.mkdir("eboot.bin");
    const GameValidation v = validate_game_folder(dir.path(), {});
    EXPECT_TRUE(v.executable_present);
    EXPECT_EQ(v.executable_bytes, ~std::uint64_t{0});
    EXPECT_TRUE(v.executable_sha256.empty());
    EXPECT_EQ(v.executable.kind, ExecutableKind::missing);
}

// A file that another program holds open without sharing cannot be opened.
TEST(GameFolder, FilesLockedByAnotherProgram) {
    ScratchDir dir;
    write_game(dir);
    fs::remove(dir / "sce_sys/param.sfo");
    dir.write("sce_sys/Param.Sfo", test::game_psf("CUSA04826", "01.02", "gd"));
    std::vector<HANDLE> locks;
    for (const char* rel : {"sce_sys/Param.Sfo", "eboot.bin"}) {
        locks.push_back(CreateFileW((dir / rel).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(locks.back(), INVALID_HANDLE_VALUE);
    }
    const GameValidation v = validate_game_folder(dir.path(), {});
    for (HANDLE h : locks) CloseHandle(h);
    EXPECT_EQ(v.problems, (Texts{"cannot open Param.Sfo", "eboot.bin cannot be read"}));
    EXPECT_TRUE(v.param_sfo_present);
    EXPECT_FALSE(v.param_sfo_valid);
    EXPECT_EQ(v.executable_bytes, 50000u);
    EXPECT_TRUE(v.executable_sha256.empty());
}

TEST(GameFolder, ReadsNoMoreThan10000Entries) {
    EXPECT_EQ(validate_game_folder(fixture("entries_10000"), {}).problems,
              (Texts{"sce_sys folder not found", "eboot.bin not found"}));
    const std::string abandoned = "directory has more than 10000 entries; lookup abandoned";
    EXPECT_EQ(validate_game_folder(fixture("entries_10001"), {}).problems, (Texts{abandoned, abandoned}));
}

// ---- supported-build rows -----------------------------------------------------

struct MatchCase {
    const char* name;
    std::vector<SupportedBuild> rows; // "*" as a digest stands for eboot.bin's own
    BuildSupport expected;
    Texts warnings;
};

class BuildMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(BuildMatch, Rows) {
    ScratchDir dir;
    write_game(dir);
    std::vector<SupportedBuild> rows = GetParam().rows;
    for (SupportedBuild& r : rows) {
        if (r.eboot_sha256 == "*") r.eboot_sha256 = digest_of(eboot_elf());
    }
    const GameValidation v = validate_game_folder(dir.path(), rows);
    EXPECT_EQ(v.supported_build, GetParam().expected);
    EXPECT_EQ(v.warnings, GetParam().warnings);
    EXPECT_TRUE(v.problems.empty());
}

const MatchCase kMatchCases[] = {
    {"empty_list", {}, BuildSupport::unknown, {kNotListed}},
    {"other_title", {row("01.02", "", "verified", "CUSA00001")}, BuildSupport::unknown, {kNotListed}},
    {"other_version", {row("01.00", "*", "verified")}, BuildSupport::unknown, {kOtherBuild}},
    {"other_digest", {row("01.02", kEmptyDigest, "verified")}, BuildSupport::unknown, {kOtherBuild}},
    {"verified_digest", {row("01.02", "*", "verified")}, BuildSupport::verified, {}},
    {"verified_any_executable", {row("01.02", "", "verified")}, BuildSupport::verified, {}},
    {"untested", {row("01.02", "*", "untested")}, BuildSupport::untested, {}},
    {"untested_then_verified", {row("01.02", "*", "untested"), row("01.02", "*", "verified")},
     BuildSupport::verified, {}},
    {"verified_then_untested", {row("01.02", "*", "verified"), row("01.02", "*", "untested")},
     BuildSupport::verified, {}},
    {"other_version_then_match", {row("01.00", "", "verified"), row("01.02", "", "untested")},
     BuildSupport::untested, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, BuildMatch, ::testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GameFolder, EmptyDigestRowMatchesUnhashedExecutable) {
    ScratchDir dir;
    write_game(dir);
    fs::remove(dir / "eboot.bin");
    const GameValidation v =
        validate_game_folder(dir.path(), {row("01.02", "", "verified"), row("01.02", kEmptyDigest, "untested")});
    EXPECT_EQ(v.supported_build, BuildSupport::verified);
    EXPECT_EQ(v.problems, Texts{"eboot.bin not found"});
}

TEST(GameFolder, NoTitleIdMatchesNothing) {
    ScratchDir dir;
    dir.write("sce_sys/param.sfo", test::make_psf({test::psf_text("APP_VER", "01.02")}));
    dir.write("eboot.bin", eboot_elf());
    const GameValidation v = validate_game_folder(dir.path(), {row("01.02", "", "verified", "")});
    EXPECT_EQ(v.supported_build, BuildSupport::unknown);
    EXPECT_EQ(v.warnings, Texts{"PARAM.SFO has no TITLE_ID"});
}

// ---- symbolic links -------------------------------------------------------------

bool is_reparse_point(const fs::path& p) {
    const DWORD attributes = GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Deletes everything below dir except links (kept, never entered).
void clear_except_links(const fs::path& dir) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((dir / L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<fs::path> files;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const fs::path child = dir / name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            clear_except_links(child);
        } else {
            files.push_back(child);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    for (const fs::path& f : files) DeleteFileW(f.c_str());
}

// Links to folders, all pointing at <root>/target:
const char* const kFolderLinks[] = {"folder_link", "sys/Sce_Sys", "mod/sce_module",
                                    "inmod/sce_module/linked.prx"};
// Links to files (only where the test can make them):
const char* const kFileLinks[][2] = {{"files/eboot.bin", "target/file.bin"},
                                     {"files/sce_sys/param.sfo", "target/param.sfo"},
                                     {"inmod/sce_module/libSceFios2.prx", "target/file.bin"}};

// On Windows the test makes its links itself. Wine's CreateSymbolicLinkW
// reports success but makes nothing, so there the build made the folder links
// (Wine shows a host link to a folder as a reparse point, but a link to a file
// as the file itself, so file links cannot be checked under Wine).
class Links : public ::testing::Test {
protected:
    void SetUp() override {
        if (make_own_links()) {
            root_ = scratch_.path();
            file_links_ = true;
        } else {
            root_ = fixture("links");
            clear_except_links(root_);
        }
        for (const char* rel : kFolderLinks) {
            if (!is_reparse_point(root_ / rel)) GTEST_SKIP() << "no symbolic link at " << (root_ / rel);
        }
        write("target/file.bin", eboot_elf());
    }

    bool make_own_links() {
        scratch_.mkdir("target");
        for (const char* rel : kFolderLinks) {
            if (!scratch_.link(rel, scratch_ / "target", true) || !is_reparse_point(scratch_ / rel)) {
                return false;
            }
        }
        for (const auto& [rel, to] : kFileLinks) {
            if (!scratch_.link(rel, scratch_ / to, false) || !is_reparse_point(scratch_ / rel)) return false;
        }
        return true;
    }

    // Writes below root (through no link).
    void write(const fs::path& rel, const Bytes& bytes) const {
        const fs::path at = root_ / rel;
        fs::create_directories(at.parent_path());
        std::ofstream out(at, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }
    void write(const fs::path& rel, std::string_view text) const { write(rel, Bytes(text.begin(), text.end())); }

    ScratchDir scratch_;
    fs::path root_;
    bool file_links_ = false;
};

TEST_F(Links, FolderThatIsALink) {
    write("target/eboot.bin", eboot_elf());
    write("target/sce_sys/param.sfo", test::game_psf("CUSA04826", "01.02", "gd"));
    const GameValidation v = validate_game_folder(root_ / "folder_link", {});
    EXPECT_EQ(v.problems, Texts{"The selected path is not a folder"});
    EXPECT_FALSE(v.param_sfo_present);
    EXPECT_FALSE(v.executable_present);
}

TEST_F(Links, LinkedSceSysIsRefused) {
    write("sys/eboot.bin", eboot_elf());
    write("target/param.sfo", test::game_psf("CUSA04826", "01.02", "gd"));
    const GameValidation v = validate_game_folder(root_ / "sys", {});
    EXPECT_EQ(v.problems, Texts{"sce_sys is a symbolic link; links are refused"});
    EXPECT_FALSE(v.param_sfo_present);
    EXPECT_TRUE(v.title_id.empty());
    EXPECT_TRUE(v.executable_present);
}

TEST_F(Links, LinkedModuleFolderIsIgnored) {
    write("mod/eboot.bin", eboot_elf());
    write("mod/sce_sys/param.sfo", test::game_psf("CUSA04826", "01.02", "gd"));
    write("target/libc.prx", "x");
    const GameValidation v = validate_game_folder(root_ / "mod", {});
    EXPECT_TRUE(v.bundled_modules.empty());
    EXPECT_EQ(v.problems, Texts{});
}

TEST_F(Links, ModuleListSkipsLinksAndFolders) {
    write("inmod/eboot.bin", eboot_elf());
    write("inmod/sce_sys/param.sfo", test::game_psf("CUSA04826", "01.02", "gd"));
    write("inmod/sce_module/libc.prx", "libc module");
    fs::create_directories(root_ / "inmod/sce_module/subfolder");
    const GameValidation v = validate_game_folder(root_ / "inmod", {});
    ASSERT_EQ(v.bundled_modules.size(), 1u);
    EXPECT_EQ(v.bundled_modules[0].name, "libc.prx");
    EXPECT_EQ(v.bundled_modules[0].bytes, 11u);
}

TEST_F(Links, LinkedFilesAreRefused) {
    if (!file_links_) GTEST_SKIP() << "Wine shows a link to a file as the file itself";
    write("target/param.sfo", test::game_psf("CUSA04826", "01.02", "gd"));
    const GameValidation v = validate_game_folder(root_ / "files", {});
    EXPECT_EQ(v.problems, (Texts{"param.sfo is a symbolic link; links are refused",
                                 "sce_sys/param.sfo not found",
                                 "eboot.bin is a symbolic link; links are refused"}));
    EXPECT_FALSE(v.param_sfo_present);
    EXPECT_FALSE(v.executable_present);
    EXPECT_TRUE(v.executable_sha256.empty());
}

// ---- cancel ---------------------------------------------------------------------

std::string cancel_message(const fs::path& folder, std::stop_token stop) {
    try {
        validate_game_folder(folder, {}, stop);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(not cancelled)";
}

// Last access time of a file, read without opening it (an open could clash
// with the validation's share mode).
std::uint64_t access_time(const fs::path& file) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (std::uint64_t{data.ftLastAccessTime.dwHighDateTime} << 32) | data.ftLastAccessTime.dwLowDateTime;
}

// Sets the access time well before the modification time, so that the next
// read updates it (also under relatime).
void age_access_time(const fs::path& file) {
    HANDLE h = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME old{};
    old.dwHighDateTime = 0x01D00000; // about 2014
    EXPECT_TRUE(SetFileTime(h, nullptr, &old, nullptr));
    CloseHandle(h);
}

bool reads_update_access_time(const ScratchDir& dir) {
    dir.write("atime-probe", "probe");
    age_access_time(dir / "atime-probe");
    const std::uint64_t before = access_time(dir / "atime-probe");
    {
        std::ifstream in(dir / "atime-probe", std::ios::binary);
        char c;
        in.read(&c, 1);
    }
    return access_time(dir / "atime-probe") != before;
}

TEST(Cancel, StopRequestedBeforeTheCall) {
    ScratchDir dir;
    write_game(dir);
    std::stop_source source;
    source.request_stop();
    EXPECT_EQ(cancel_message(dir.path(), source.get_token()), "Validation cancelled");
}

TEST(Cancel, StopDuringHashing) {
    ScratchDir dir;
    if (!reads_update_access_time(dir)) GTEST_SKIP() << "this file system keeps no access times";
    write_game(dir);
    // Large enough that hashing lasts long after the watcher sees the first read.
    {
        Bytes big = eboot_elf();
        big.resize(256u << 20, 0x11);
        dir.write("eboot.bin", big);
    }
    const fs::path eboot = dir / "eboot.bin";
    age_access_time(eboot);
    const std::uint64_t before = access_time(eboot);

    std::stop_source source;
    std::atomic<bool> seen_read{false};
    std::jthread watcher([&](std::stop_token own) {
        while (!own.stop_requested()) {
            if (access_time(eboot) != before) {
                seen_read = true;
                source.request_stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const std::string message = cancel_message(dir.path(), source.get_token());
    watcher.request_stop();
    watcher.join();
    ASSERT_TRUE(seen_read) << "the watcher never saw eboot.bin being read";
    EXPECT_EQ(message, "Validation cancelled");
    // The file was closed on the way out: it can be deleted (it was opened
    // without delete sharing).
    EXPECT_TRUE(DeleteFileW(eboot.c_str()));
}

} // namespace
} // namespace tundra::setup
