/*
 * Runs boot files through the loader and checks its verdicts, log lines, memory layout and bound
 * import slots. The BootReader tests build small files with BootBuilder, write them to a temporary
 * folder and load them, mostly without running guest code. The LoadedMain tests load a linked
 * fixture instead, take it through traps, binding and protection, and then call guest functions in
 * it. The loader keeps its image, import names and log as state shared by the whole process, so
 * the fixtures unload after a test and the loops unload between rounds.
 */
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "formats/boot_file.h"
#include "loader_fixture.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"
#include "runtime/orvand_thunk.h"

using namespace loader_test;
namespace boot = tundra::boot;

namespace {

// Copies the bytes because the address need not be aligned: the handler address inside a trap stub
// starts at offset 10.
uint64_t read_u64(const void* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The unload in TearDown also runs when an ASSERT has left a test early, so an image does not
// reach the next test. Tests that unload by themselves, or whose load failed, reach it with
// nothing loaded, so the unload has to accept that.
class BootReader : public ::testing::Test {
protected:
    void TearDown() override { rt_boot_unload(); }
};

// One corrupted (or edge-case) boot file and the reader's verdict.
struct ReaderCase {
    const char* what;
    // Receives a builder that is well formed as constructed, so a case spells out only its own
    // deviation.
    std::function<void(BootBuilder&)> change;
    const char* message; // null: accepted
    // Cut this many bytes off the end of the file.
    size_t cut = 0;
};

// Import i is named "imp<i>#libkernel". The name list tests depend on this match between number
// and name; n = 0 gives a file without imports.
BootBuilder with_imports(int n) {
    BootBuilder b;
    for (int i = 0; i < n; ++i) b.add_import("imp" + std::to_string(i) + "#libkernel");
    return b;
}

TEST_F(BootReader, LimitsAndMessages) {
    // Many different range checks share this message, so a case proves that the file is refused,
    // not which check refused it. The neighbouring accepted cases pin down the exact boundary.
    const char* limits = "boot file limits exceeded";
    // The numbers assume the builder's image of 0x8000 bytes; the process parameters take 20, so
    // 0x8000 - 20 is their last valid place. A module record lists base, size, initialiser, TLS
    // template address, TLS block size, template size and module number. A template at 0x7FF0 with
    // 0x11 bytes ends at 0x8001 and is refused; with 0x10 bytes it ends on the image end and
    // passes, even with a block of 0x100, since only the template has to lie in the image.
    const ReaderCase cases[] = {
        {"a well-formed file", [](BootBuilder&) {}, nullptr},
        {"image size 0", [](BootBuilder& b) { b.header.image_size = 0; b.image.clear(); },
         limits},
        {"image size above 512 MiB",
         [](BootBuilder& b) { b.header.image_size = boot::kMaxImageSize + 1; }, limits},
        {"no segment", [](BootBuilder& b) { b.segments.clear(); }, limits},
        {"65 segments", [](BootBuilder& b) { b.segments.assign(65, {0, 0x10, 4}); }, limits},
        {"64 segments", [](BootBuilder& b) { b.segments.assign(64, {0, 0x10, 4}); }, nullptr},
        {"entry at the image size", [](BootBuilder& b) { b.header.entry = 0x8000; }, limits},
        {"entry on the last byte", [](BootBuilder& b) { b.header.entry = 0x7FFF; }, nullptr},
        {"1 000 001 relocations",
         [](BootBuilder& b) {
             // Only the count in the header is changed; no records are added. The limit must
             // therefore be tested before the records are read, or the reader would run out of
             // file and give another message.
             b.patch_header = [](boot::BootHeader& h) { h.relocation_count = boot::kMaxRelocations + 1; };
         },
         limits},
        {"no module", [](BootBuilder& b) { b.modules.clear(); }, limits},
        {"9 modules", [](BootBuilder& b) { b.modules.assign(9, b.modules[0]); }, limits},
        {"8 modules", [](BootBuilder& b) { b.modules.assign(8, b.modules[0]); }, nullptr},
        {"100 001 imports",
         [](BootBuilder& b) {
             // As with the relocations, the count alone is raised, so the refusal must come from
             // the header and not from a missing record.
             b.patch_header = [](boot::BootHeader& h) { h.import_count = boot::kMaxImports + 1; };
         },
         limits},
        // The reader must not hand out records that lie outside the image.
        {"process parameters past the image", [](BootBuilder& b) { b.header.procparam = 0x8000; },
         limits},
        {"process parameters cut by the image end",
         [](BootBuilder& b) { b.header.procparam = 0x8000 - 19; }, limits},
        {"process parameters ending on the image end",
         [](BootBuilder& b) { b.header.procparam = 0x8000 - 20; }, nullptr},
        {"module base past the image", [](BootBuilder& b) { b.modules[0].base = 0x10000; },
         limits},
        {"module extent past the image", [](BootBuilder& b) { b.modules[0].size = 0x8001; },
         limits},
        {"module initialiser outside the module",
         [](BootBuilder& b) { b.modules[0] = {0, 0x4000, 0x4000, 0, 0, 0, 0}; }, limits},
        {"module initialiser past the image",
         [](BootBuilder& b) { b.modules[0].init = ~0ull - 7; }, limits},
        {"module without load segments", [](BootBuilder& b) { b.modules[0] = {0x8000, 0, 0x8000, 0, 0, 0, 0}; },
         limits},
        {"module TLS template past the image",
         [](BootBuilder& b) { b.modules[0] = {0, 0x8000, 0, 0x7FF0, 0x20, 0x11, 2}; }, limits},
        {"module TLS template bigger than its block",
         [](BootBuilder& b) { b.modules[0] = {0, 0x8000, 0, 0x1000, 0x10, 0x20, 2}; }, limits},
        // A memsz near 2^64 once wrapped the TLS service's block size to 0.
        {"module TLS block of 2^64 - 1 bytes",
         [](BootBuilder& b) { b.modules[0] = {0, 0x8000, 0, 0x1000, ~0ull, 0x10, 2}; }, limits},
        {"module TLS block above 512 MiB",
         [](BootBuilder& b) { b.modules[0] = {0, 0x8000, 0, 0x1000, boot::kMaxTlsSize + 1, 0x10, 2}; },
         limits},
        {"module TLS block of 512 MiB",
         [](BootBuilder& b) { b.modules[0] = {0, 0x8000, 0, 0x1000, boot::kMaxTlsSize, 0x10, 2}; },
         nullptr},
        {"module TLS template on the image end",
         [](BootBuilder& b) { b.modules[0] = {0, 0x8000, 0, 0x7FF0, 0x100, 0x10, 2}; }, nullptr},
        {"truncated inside a module record", [](BootBuilder& b) { b.image.clear(); },
         "truncated boot file", 24 + 8 + 4},
        {"binding count equal to the import count",
         [](BootBuilder& b) {
             // Replaces the whole builder, so changes to its other fields have to follow this
             // assignment.
             b = with_imports(2);
             // A binding is import index, address in the image and kind. Two bindings for two
             // imports is the largest count allowed.
             b.bindings = {{0, 0x100, 1}, {1, 0x200, 2}};
         },
         nullptr},
        {"binding count above the import count",
         [](BootBuilder& b) {
             b = with_imports(2);
             // No binding is added; the stored count alone says 3 for a file with 2 imports.
             b.binding_count_override = 3;
         },
         "bad binding count"},
        {"binding index at the import count",
         [](BootBuilder& b) {
             b = with_imports(2);
             // With 2 imports the valid indices are 0 and 1, so 2 is the first one outside.
             b.bindings = {{2, 0x100, 1}};
         },
         "bad binding index"},
        {"segment starting at the image size with size 0",
         [](BootBuilder& b) { b.segments.push_back({0x8000, 0, 4}); }, nullptr},
        {"segment not on a guest page", [](BootBuilder& b) { b.segments[0].address = 0x2000; b.segments[0].size = 0x10; },
         "bad segment"},
        {"segment past the image", [](BootBuilder& b) { b.segments[0].address = 0xC000; b.segments[0].size = 0; },
         "bad segment"},
        {"segment longer than the image", [](BootBuilder& b) { b.segments[0].size = 0x8001; },
         "bad segment"},
        {"segment flags above 7", [](BootBuilder& b) { b.segments[0].flags = 8; }, "bad segment"},
        {"import names cut short",
         [](BootBuilder& b) {
             b = with_imports(3);
             // Without image bytes the import names are the tail of the file, so the 10 bytes cut
             // off come out of the last name.
             b.image.clear();
         },
         "truncated import names", 10},
        {"relocation on the last 8 bytes of a segment",
         [](BootBuilder& b) { b.relocs = {{0x8000 - 8, 0, 0x10, 0}}; }, nullptr},
        {"relocation 7 bytes before the end of a segment",
         [](BootBuilder& b) { b.relocs = {{0x8000 - 7, 0, 0x10, 0}}; }, "bad relocation"},
        {"relocation in a later segment",
         [](BootBuilder& b) {
             b.segments = {{0, 0x10, 4}, {0x4000, 0x4000, 6}};
             // A relocation is slot address, kind, import index or image offset, and addend. The
             // slot at 0x5000 lies in the second segment, so the search must not stop at the
             // first.
             b.relocs = {{0x5000, 0, 0, 0}};
         },
         nullptr},
        {"relocation between segments",
         [](BootBuilder& b) {
             b.segments = {{0, 0x10, 4}, {0x4000, 0x4000, 6}};
             // 0x100 is inside the image but in the gap between 0x10 and 0x4000, where no segment
             // owns the slot.
             b.relocs = {{0x100, 0, 0, 0}};
         },
         "bad relocation"},
        {"relocation in a segment of 4 bytes",
         [](BootBuilder& b) {
             // A slot takes 8 bytes and cannot fit. A check against size minus 8 would wrap around
             // for an unsigned size of 4 and let it through.
             b.segments = {{0, 4, 6}};
             b.relocs = {{0, 0, 0, 0}};
         },
         "bad relocation"},
        {"relocation kind 3", [](BootBuilder& b) { b.relocs = {{0x10, 3, 0, 0}}; },
         "bad relocation"},
        {"function relocation of import count",
         [](BootBuilder& b) {
             b = with_imports(2);
             // Kind 1 refers to an import by index, and index 2 is one past the last of two.
             b.relocs = {{0x10, 1, 2, 0}};
         },
         "bad relocation"},
        {"data relocation of a negative import",
         [](BootBuilder& b) {
             b = with_imports(2);
             // Tests the lower bound of the index: a signed comparison with the count alone would
             // accept -1.
             b.relocs = {{0x10, 2, -1, 0}};
         },
         "bad relocation"},
        {"relocations cut short",
         [](BootBuilder& b) {
             b.relocs = {{0x10, 0, 0, 0}, {0x18, 0, 0, 0}};
             // Puts the relocations at the end of the file, so that the cut of 4 bytes lands
             // inside the second record.
             b.image.clear();
         },
         "truncated boot file", 4},
        {"image cut short", [](BootBuilder&) {}, "truncated image", 1},
    };
    const std::string dir = temp_dir("reader");
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        BootBuilder b;
        c.change(b);
        std::string bytes = b.bytes();
        // The minimum keeps the new length from going below 0, which would wrap to a huge size.
        bytes.resize(bytes.size() - std::min(c.cut, bytes.size()));
        write_file(dir + "/boot-linked.bin", bytes);
        // The loader returns null for success and a message otherwise.
        const char* error = rt_boot_load((dir + "/boot-linked.bin").c_str());
        if (c.message)
            EXPECT_STREQ(error, c.message);
        else
            EXPECT_EQ(error, nullptr) << error;
        // Runs after refused files as well, so the next case starts from the same empty state.
        rt_boot_unload();
    }
}

TEST_F(BootReader, SignatureAndOpen) {
    const std::string dir = temp_dir("signature");
    const char* bad = "bad boot file signature (run tools/prepare)";
    const std::string good = BootBuilder().bytes();
    // The signature is the first 8 bytes. Seven of them, or a different last character, give the
    // signature message; the full eight with nothing behind them pass that check and fail on the
    // missing header.
    const std::pair<std::string, const char*> files[] = {
        {"", bad},
        {good.substr(0, 7), bad},
        {"ORVBOOT4" + good.substr(8), bad},
        {good.substr(0, 8), "truncated boot file"},
    };
    for (const auto& [bytes, message] : files) {
        write_file(dir + "/boot-linked.bin", bytes);
        EXPECT_STREQ(rt_boot_load((dir + "/boot-linked.bin").c_str()), message);
    }
    EXPECT_STREQ(rt_boot_load((dir + "/no-such-file.bin").c_str()), "cannot open boot file");
}

TEST_F(BootReader, LargestImageIsAccepted) {
    BootBuilder b(0);
    b.header.image_size = boot::kMaxImageSize;
    // The module and the segment grow with the image, so all three sizes are tested at the limit
    // together. One byte more is refused in LimitsAndMessages.
    b.modules[0] = {0, boot::kMaxImageSize, 0, 0, 0, 0, 0};
    b.segments[0] = {0, boot::kMaxImageSize, 4};
    const std::string dir = temp_dir("largest");
    const std::string path = dir + "/boot-linked.bin";
    write_file(path, b.bytes());
    // Extend the file with a hole instead of writing 512 MiB of zeros.
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // Seeking to the limit minus 1 beyond the end and writing one byte there makes the file longer
    // by exactly the image size.
    ASSERT_EQ(_fseeki64(f, static_cast<int64_t>(boot::kMaxImageSize) - 1, SEEK_END), 0);
    std::fputc(0, f);
    // The byte may still sit in the stream's buffer; closing the file before the load makes sure
    // the loader sees the full length.
    std::fclose(f);
    EXPECT_EQ(rt_boot_load(path.c_str()), nullptr);
    EXPECT_EQ(rt_boot_layout().image_size, boot::kMaxImageSize);
}

TEST_F(BootReader, ImportNameListLinesBelongToTheirOwnImport) {
    BootBuilder b = with_imports(8);
    const std::string dir = temp_dir("names");
    // Called only to create the subfolder; the path is put together again below.
    temp_dir("names/last");
    write_file(dir + "/boot-linked.bin", b.bytes());
    std::string list;
    list += "imp0#libkernel\tzero\n";
    list += "imp3#libkernel\tthree, but on line 1\n";   // line 1 is import 1's
    list += "imp2#libkernel\t\n";                       // empty: no name kept
    list += "imp0#libkernel\tnot three\n";              // names another import
    list += "imp4#libkernel\t" + std::string(600, 'x') + "\n"; // longer than a line may be
    list += "imp5#libkernel\tfive\n";
    list += "imp6#libkernel no tab here\n";             // skipped
    // "imp7#libkernel" and the tab are 15 bytes, the text is 495 and the LF is 1, which makes 511.
    list += "imp7#libkernel\t" + std::string(511 - 16, 'y') + "\n"; // exactly 511 bytes
    list += "imp1#libkernel\tone, past the import count\n";
    write_file(dir + "/import-names.tsv", list);
    // A last line of 511 bytes without its LF still counts.
    write_file(dir + "/last/import-names.tsv", "imp0#libkernel\t" + std::string(511 - 15, 'z'));
    ASSERT_EQ(rt_boot_load((dir + "/boot-linked.bin").c_str()), nullptr);
    EXPECT_STREQ(rt_import_name(0), "zero");
    // The rejected lines leave the placeholder: wrong name, empty text, wrong name, too long and
    // no tab. Import 8 does not exist, and asking for it must give the placeholder as well.
    for (int i : {1, 2, 3, 4, 6, 8}) EXPECT_STREQ(rt_import_name(i), "(unnamed NID)") << i;
    EXPECT_STREQ(rt_import_name(5), "five");
    EXPECT_EQ(std::string(rt_import_name(7)), std::string(511 - 16, 'y'));

    write_file(dir + "/last/boot-linked.bin", b.bytes());
    // Loads again with no unload in between. Import 0 must now take its name from the list in this
    // folder and no longer be "zero".
    ASSERT_EQ(rt_boot_load((dir + "/last/boot-linked.bin").c_str()), nullptr);
    EXPECT_EQ(std::string(rt_import_name(0)), std::string(511 - 15, 'z'));
}

TEST_F(BootReader, MissingNameListOnlyCostsTheNames) {
    const std::string dir = temp_dir("nolist");
    write_file(dir + "/boot-linked.bin", with_imports(2).bytes());
    const std::string log = dir + "/log.txt";
    // Opened before the load, because the note is written while the boot file is being loaded.
    rt_log_open(log.c_str());
    ASSERT_EQ(rt_boot_load((dir + "/boot-linked.bin").c_str()), nullptr);
    EXPECT_STREQ(rt_import_name(0), "(unnamed NID)");
    // The log is read back while the loader still has it open, so the note must already have
    // reached the file by then.
    EXPECT_NE(read_text(log).find("note: " + dir + "/import-names.tsv not found; imports will be "
                                  "reported by NID only"),
              std::string::npos);
}

TEST_F(BootReader, MappedLineGivesTheFileCounts) {
    BootBuilder b = with_imports(2);
    b.header.image_size = 0x5001; // the file's size, not the one rounded to the page
    // The module and the last segment (0x4000 + 0x1001) end exactly at 0x5001, the unrounded size,
    // and the image carries that many bytes.
    b.modules[0].size = 0x5001;
    b.segments = {{0, 0x10, 4}, {0x4000, 0x1001, 6}};
    b.image.assign(0x5001, '\0');
    b.relocs = {{0x4000, 0, 0x10, 0}, {0x4008, 0, 0x10, 0}, {0x4010, 0, 0x10, 0}};
    const std::string dir = temp_dir("mapped");
    write_file(dir + "/boot-linked.bin", b.bytes());
    const std::string log = dir + "/log.txt";
    rt_log_open(log.c_str());
    ASSERT_EQ(rt_boot_load((dir + "/boot-linked.bin").c_str()), nullptr);
    char line[160];
    // 20481 is 0x5001 in decimal. A size rounded up to the guest page would read 32768 instead.
    std::snprintf(line, sizeof line,
                  "image mapped at %p (20481 bytes, 2 segments, 3 relocations, 2 imports)\n",
                  static_cast<void*>(rt_image()));
    const std::string text = read_text(log);
    EXPECT_NE(text.find("orvand-boot: boot file " + dir + "/boot-linked.bin\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(line), std::string::npos) << text;
}

TEST_F(BootReader, UnterminatedImportNameStaysInItsRecord) {
    BootBuilder b = with_imports(2);
    // Fills the whole 128-byte name record and leaves no room for a terminator.
    b.import_names[0] = std::string(128, 'A');
    const std::string dir = temp_dir("unterminated");
    write_file(dir + "/boot-linked.bin", b.bytes());
    ASSERT_EQ(rt_boot_load((dir + "/boot-linked.bin").c_str()), nullptr);
    // The loader gives up the last byte to end the string. Without that, strlen would run on into
    // the next record.
    EXPECT_EQ(std::strlen(rt_boot_layout().import_names), 127u);
}

// Brings the linked fixture to the state in which guest code can run. Subclasses vary the host
// table and the import check through the virtual hooks, which SetUp can call because the object is
// fully constructed by then. A failed ASSERT in SetUp skips the test body, but TearDown still
// runs.
class LoadedMain : public ::testing::Test {
protected:
    void SetUp() override {
        use_test_tables(with_mod_twice());
        // The folder contains both the fixture's and the test's name, so the subclasses and their
        // tests do not read each other's logs.
        log_ = temp_dir(std::string(name()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "/log.txt";
        rt_log_open(log_.c_str());
        ASSERT_EQ(rt_boot_load(fixture("main/boot-linked.bin").c_str()), nullptr);
        // Traps, binding and protection run in this order because the first two write into the
        // image and the stub area, and protection then makes the code and stub pages unwritable.
        rt_boot_write_traps();
        counts_ = rt_boot_bind(check_imports());
        ASSERT_EQ(rt_boot_protect(), nullptr);
    }
    void TearDown() override {
        rt_boot_unload();
        // Leaves an index without rows, so the test's host functions cannot be bound by a later
        // test.
        rt_index_rebuild(nullptr, 0);
    }
    virtual bool with_mod_twice() const { return false; }
    virtual bool check_imports() const { return false; }
    virtual const char* name() const { return "main"; }
    std::string log() const { return read_text(log_); }
    // Reads the 8-byte pointer variable of that name from the loaded image. `at` throws for a
    // symbol the fixture does not have, instead of reading offset 0.
    uint64_t slot_of(const char* guest_pointer) {
        return read_u64(rt_image() + guest_symbols().at(guest_pointer));
    }

    std::string log_;
    RtBindCounts counts_{};
};

TEST_F(LoadedMain, BindsEveryKindOfImport) {
    const RtBootLayout l = rt_boot_layout();
    // test_add, test_mix, test_counter; mod_twice, mod_value; test_missing, raw_symbol_fn,
    // test_missing_data. test_missing has two relocations and counts once.
    EXPECT_EQ(counts_.host, 3u);
    EXPECT_EQ(counts_.modules, 2u);
    EXPECT_EQ(counts_.unimplemented, 3u);
    const std::string text = log();
    EXPECT_NE(text.find("imports bound: 3 host, 2 game modules, 3 unimplemented (trapped)"),
              std::string::npos);
    char mapped[128];
    std::snprintf(mapped, sizeof mapped, "image mapped at %p (", static_cast<void*>(l.image));
    EXPECT_NE(text.find(mapped), std::string::npos) << text;
    // The import check is off in this fixture, so the missing imports are counted but not listed
    // one by one.
    EXPECT_EQ(text.find("MISSING"), std::string::npos);

    using AddFn = long(__attribute__((sysv_abi)) *)(long, long);
    // Guest code uses the System V calling convention, while this is a Windows program. Without
    // the attribute the arguments would be passed in other registers than the guest reads.
    EXPECT_EQ(guest_fn<AddFn>("guest_call_add_first")(2, 40), 43);
    EXPECT_EQ(guest_fn<long(__attribute__((sysv_abi)) *)(long, long)>("guest_call_add")(2, 40), 42);
    // Mixes integer and floating-point arguments, which travel in separate register sets; both
    // must come through the thunk unchanged.
    EXPECT_EQ(guest_fn<double(__attribute__((sysv_abi)) *)(long, double, double, long)>(
                  "guest_call_mix")(3, 0.5, 0.25, 8),
              3.5);
    EXPECT_EQ(guest_fn<long(__attribute__((sysv_abi)) *)(long)>("guest_call_module")(21), 42);
    EXPECT_EQ(guest_fn<int(__attribute__((sysv_abi)) *)()>("guest_read_mod_value")(), 5);
    EXPECT_EQ(guest_fn<int(__attribute__((sysv_abi)) *)(int)>("guest_read_counter")(1), 11);
    // Data import with an addend of 8 bytes.
    EXPECT_EQ(guest_fn<int*(__attribute__((sysv_abi)) *)()>("guest_counter_third")(),
              &test_counter[2]);
    EXPECT_EQ(guest_fn<long(__attribute__((sysv_abi)) *)()>("guest_read_local")(), 77);
    // The first call through a thunk names the import and its guest caller.
    const std::string first = "FIRST CALL #" + std::to_string(import_index("test_add")) +
                              " test_add ";
    // Read again, because `text` was taken before the guest calls and cannot contain their lines.
    const std::string after = log();
    const size_t at = after.find(first);
    ASSERT_NE(at, std::string::npos) << after;
    const std::string line = after.substr(at, after.find('\n', at) - at);
    EXPECT_NE(line.find("#libkernel [runtime: unclassified] [no audit row: add one to "
                        "runtime/orvand_audit] from eboot.bin+0x"),
              std::string::npos)
        << line;
    // The expected ending is 7 characters long and shows the first argument, the 2 passed above.
    EXPECT_EQ(line.substr(line.size() - 7), " a0=0x2") << line;

    // Both relocations of test_missing point at its one trap stub.
    const int64_t missing = import_index("test_missing");
    // Stops here if the import was not found, because a negative index would give an address in
    // front of the stubs.
    ASSERT_GE(missing, 0);
    EXPECT_EQ(slot_of("missing_ptr"), reinterpret_cast<uint64_t>(l.traps + 32 * missing));
    // The image belongs at this fixed address whenever it is free;
    // FallsBackWhenTheFixedAddressIsTaken covers the other case.
    EXPECT_EQ(l.image, reinterpret_cast<uint8_t*>(0x2'0000'0000ull));
}

TEST_F(LoadedMain, TrapStubsAndPlacement) {
    const RtBootLayout l = rt_boot_layout();
    const uint64_t page = boot::kGuestPageSize;
    EXPECT_EQ(l.image_size % page, 0u);
    EXPECT_EQ(l.traps, l.image + l.image_size);
    EXPECT_EQ(l.data_traps, l.traps + page); // 8 imports x 32 bytes fit one page
    EXPECT_EQ(l.thunks, l.data_traps + page * (l.import_count + 1));
    // The division rounds the thunk area up to whole guest pages. For 8 imports the thunks need 8
    // x 40 + 8 = 328 bytes, which become one page.
    EXPECT_EQ(l.total_size, static_cast<uint64_t>(l.thunks - l.image) +
                                (rt_thunk_bytes(l.import_count) + page - 1) / page * page);
    // Stubs are 32 bytes apart in import order. Stub 5 holds its own import number in bytes 4 to 7
    // and the address of the handler in bytes 10 to 17; the bytes after offset 19 must be 0.
    const uint8_t* stub = l.traps + 32 * 5;
    const uint8_t head[] = {0x48, 0x89, 0xFE, 0xBF, 5, 0, 0, 0, 0x48, 0xB8};
    EXPECT_EQ(std::memcmp(stub, head, sizeof head), 0);
    EXPECT_EQ(read_u64(stub + 10), reinterpret_cast<uint64_t>(&unresolved));
    EXPECT_EQ(stub[18], 0xFF);
    EXPECT_EQ(stub[19], 0xE0);
    for (int i = 20; i < 32; ++i) EXPECT_EQ(stub[i], 0) << i;
}

// The structure is zeroed first, so a failed query returns 0, which equals none of the protections
// expected below.
DWORD protection_at(const void* p) {
    MEMORY_BASIC_INFORMATION mbi{};
    VirtualQuery(p, &mbi, sizeof mbi);
    return mbi.Protect;
}

TEST_F(LoadedMain, PageProtections) {
    const RtBootLayout l = rt_boot_layout();
    const auto sym = guest_symbols();
    EXPECT_EQ(protection_at(l.image + sym.at("guest_call_add")), DWORD(PAGE_EXECUTE_READ));
    EXPECT_EQ(protection_at(l.image + sym.at("sce_process_param")), DWORD(PAGE_READONLY));
    EXPECT_EQ(protection_at(l.image + sym.at("missing_ptr")), DWORD(PAGE_READWRITE));
    // The stubs can run but no longer be written, so they have to be complete before
    // rt_boot_protect.
    EXPECT_EQ(protection_at(l.traps), DWORD(PAGE_EXECUTE_READ));
    // No access at all: reading an unimplemented data import faults at once, and the page that
    // faulted tells which import it was.
    EXPECT_EQ(protection_at(l.data_traps), DWORD(PAGE_NOACCESS));
    EXPECT_EQ(protection_at(l.thunks), DWORD(PAGE_EXECUTE_READWRITE));
}

TEST_F(LoadedMain, ProcessParametersAndTls) {
    // This is an address in the mapped image, not the offset stored in the file, so it can be read
    // directly.
    const auto* pp = static_cast<const uint8_t*>(rt_procparam());
    EXPECT_EQ(pp, rt_image() + guest_symbols().at("sce_process_param"));
    uint32_t magic;
    std::memcpy(&magic, pp + 8, 4);
    EXPECT_EQ(magic, 0x4942524Fu);

    void* init = nullptr;
    uint64_t filesz = 0, memsz = 0;
    // The template belongs to module number 2. Its start is returned as a pointer into loaded
    // memory, from which the initial value of the variable is read below.
    ASSERT_EQ(rt_tls_template(2, &init, &filesz, &memsz), 1);
    EXPECT_EQ(filesz, 4u);
    EXPECT_EQ(memsz, 4u);
    int value;
    std::memcpy(&value, init, 4);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(rt_tls_template(1, &init, &filesz, &memsz), 0); // the executable's own number
    EXPECT_EQ(rt_tls_template(0, &init, &filesz, &memsz), 0); // marks "no TLS"
    // A number that no loaded module carries is refused in the same way.
    EXPECT_EQ(rt_tls_template(3, &init, &filesz, &memsz), 0);
}

TEST_F(LoadedMain, UnimplementedFunctionImportEndsTheRun) {
    const int64_t missing = import_index("test_missing");
    // The pattern is searched for in what the child process writes to stderr. The import number is
    // inserted because it depends on the order of imports in the fixture.
    const std::string pattern = "UNIMPLEMENTED IMPORT #" + std::to_string(missing) +
                                " \\S+#libkernel \\[test_missing\\] called from "
                                "eboot\\.bin\\+0x\\w+ \\(first arg 0x7\\) stage=load";
    // EXPECT_EXIT runs the call in a child process, since the trap ends the whole program. On
    // Windows that child starts the test afresh, SetUp included, and so loads the image again.
    EXPECT_EXIT(guest_fn<long(__attribute__((sysv_abi)) *)(long)>("guest_call_missing")(7),
                ::testing::ExitedWithCode(3), pattern);
    // Through the second relocation of the same import.
    EXPECT_EXIT(guest_fn<long(__attribute__((sysv_abi)) *)(long)>("guest_call_missing_ptr")(7),
                ::testing::ExitedWithCode(3), pattern);
    // A name without a library resolves to nothing and gets a trap too.
    EXPECT_EXIT(guest_fn<long(__attribute__((sysv_abi)) *)(long)>("guest_call_raw")(9),
                ::testing::ExitedWithCode(3),
                "UNIMPLEMENTED IMPORT #\\d+ raw_symbol_fn \\[raw_symbol_fn\\]");
}

TEST_F(LoadedMain, UnimplementedDataImportFaultsInItsTrapPage) {
    const int64_t missing = import_index("test_missing_data");
    EXPECT_EXIT(
        {
            os_install_fault_handler(fault);
            guest_fn<int(__attribute__((sysv_abi)) *)()>("guest_read_missing_data")();
        },
        ::testing::ExitedWithCode(4),
        "access to unimplemented DATA import #" + std::to_string(missing) +
            " \\S+#libkernel \\[test_missing_data\\]");
}

// Adds a host row for mod_twice, which the linked module exports too, so both sources compete for
// one import.
class LoadedMainHostFirst : public LoadedMain {
    bool with_mod_twice() const override { return true; }
    const char* name() const override { return "hostfirst"; }
};

TEST_F(LoadedMainHostFirst, HostRowWinsOverTheModuleExport) {
    // Compared with LoadedMain one import changes sides: host goes from 3 to 4 and modules from 2
    // to 1. The call then returns 1021 instead of the module's 42.
    EXPECT_EQ(counts_.host, 4u);
    EXPECT_EQ(counts_.modules, 1u);
    EXPECT_EQ(guest_fn<long(__attribute__((sysv_abi)) *)(long)>("guest_call_module")(21), 1021);
}

// Same image and tables as LoadedMain, but binding is asked to list the unresolved imports.
class LoadedMainChecked : public LoadedMain {
    bool check_imports() const override { return true; }
    const char* name() const override { return "checked"; }
};

TEST_F(LoadedMainChecked, MissingLinesOncePerImport) {
    const std::string text = log();
    auto count = [&text](const std::string& what) {
        size_t n = 0;
        // Moves on by one character after a hit, so overlapping matches count too.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("MISSING #"), 3u) << text;
    // test_missing is used by two relocations, yet it must be listed once.
    EXPECT_EQ(count("#libkernel [test_missing]\n"), 1u) << text;
    EXPECT_EQ(count("#libkernel [test_missing_data] (data)\n"), 1u) << text;
    // The name has no library part, so it appears without one.
    EXPECT_EQ(count("MISSING #" + std::to_string(import_index("raw_symbol_fn")) +
                    " raw_symbol_fn [raw_symbol_fn]\n"),
              1u)
        << text;
}

// Records without code: what each relocation slot receives.
TEST_F(BootReader, BindingKindMustMatchTheRelocation) {
    BootBuilder b = with_imports(4);
    // The second binding of import 1 replaces its first.
    b.bindings = {{0, 0x100, 2}, {1, 0x180, 1}, {2, 0x0, 1}, {1, 0x200, 1}};
    // Kind 1 is a function use, kind 2 a data use, and kind 0 an offset in the image itself.
    // Bindings carry the kind of the export, and a slot gets the exported address only when the
    // two agree.
    b.relocs = {
        {0x10, 1, 0, 0},   // function use of a data export: trapped
        {0x18, 2, 0, 16},  // data use of the data export, addend 16
        {0x20, 1, 1, 0},   // function export, from the later binding
        {0x28, 0, 0x300, 0},
        {0x30, 1, 2, 0},   // a binding at offset 0 binds nothing
        {0x38, 1, 2, 0},
    };
    const std::string dir = temp_dir("kinds");
    write_file(dir + "/boot-linked.bin", b.bytes());
    ASSERT_EQ(rt_boot_load((dir + "/boot-linked.bin").c_str()), nullptr);
    rt_boot_write_traps();
    const RtBindCounts c = rt_boot_bind(false);
    const RtBootLayout l = rt_boot_layout();
    const uint64_t base = reinterpret_cast<uint64_t>(l.image);
    EXPECT_EQ(read_u64(l.image + 0x10), reinterpret_cast<uint64_t>(l.traps));
    // Image base plus the export's offset plus the addend: 0x100 + 16 = 0x110 into the image.
    EXPECT_EQ(read_u64(l.image + 0x18), base + 0x100 + 16);
    EXPECT_EQ(read_u64(l.image + 0x20), base + 0x200);
    EXPECT_EQ(read_u64(l.image + 0x28), base + 0x300);
    // Import 2's stub starts at 2 x 32 = 64, and both of its slots must point there.
    EXPECT_EQ(read_u64(l.image + 0x30), reinterpret_cast<uint64_t>(l.traps + 64));
    EXPECT_EQ(read_u64(l.image + 0x38), reinterpret_cast<uint64_t>(l.traps + 64));
    EXPECT_EQ(c.host, 0u);
    // Import 0 counts on both sides: its data use is bound to the module while its function use is
    // trapped. With import 1 that makes 2 bound; with import 2, counted once for its two slots, 2
    // unimplemented. Import 3 has no relocation and is not counted.
    EXPECT_EQ(c.modules, 2u);
    EXPECT_EQ(c.unimplemented, 2u);
}

// The trap area is the smallest page multiple larger than 32 bytes per import;
// data traps take one page per import and one more; the thunks n x 40 + 8 bytes.
TEST_F(BootReader, AreaSizesFollowTheImportCount) {
    struct Row {
        int imports;
        uint64_t trap_pages, data_trap_pages, thunk_pages;
    };
    // A guest page is 16384 bytes. For the traps 511 x 32 = 16352 fits, while 512 x 32 fills the
    // page exactly and takes a second one. For the thunks 409 x 40 + 8 = 16368 fits and 410 x 40 +
    // 8 = 16408 does not. Without imports the three areas still take one page each.
    const Row rows[] = {
        {0, 1, 1, 1}, {409, 1, 410, 1}, {410, 1, 411, 2}, {511, 1, 512, 2}, {512, 2, 513, 2},
    };
    const std::string dir = temp_dir("areas");
    const uint64_t page = boot::kGuestPageSize;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.imports);
        write_file(dir + "/boot-linked.bin", with_imports(row.imports).bytes());
        ASSERT_EQ(rt_boot_load((dir + "/boot-linked.bin").c_str()), nullptr);
        const RtBootLayout l = rt_boot_layout();
        EXPECT_EQ(uint64_t(l.data_traps - l.traps), row.trap_pages * page);
        EXPECT_EQ(uint64_t(l.thunks - l.data_traps), row.data_trap_pages * page);
        EXPECT_EQ(l.image + l.total_size - l.thunks, int64_t(row.thunk_pages * page));
        rt_boot_unload();
    }
}

// import-names.tsv replaces the text after the last "/" or backslash of the
// boot path; a bare file name finds it in the working folder.
TEST_F(BootReader, ImportNameListIsFoundBesideTheBootFile) {
    const std::string dir = temp_dir("beside/inner");
    write_file(dir + "/boot-linked.bin", with_imports(1).bytes());
    write_file(dir + "/import-names.tsv", "imp0#libkernel\tfound\n");
    // A decoy one folder up. For "beside/inner\boot-linked.bin", cutting at the last "/" and
    // ignoring the later backslash would find this list and return the wrong name.
    write_file("loader-tmp/beside/import-names.tsv", "imp0#libkernel\twrong folder\n");
    const std::string forms[] = {
        "loader-tmp/beside/inner/boot-linked.bin",
        "loader-tmp\\beside\\inner\\boot-linked.bin",
        "loader-tmp\\beside/inner\\boot-linked.bin",
        "loader-tmp/beside\\inner/boot-linked.bin",
    };
    for (const std::string& path : forms) {
        SCOPED_TRACE(path);
        ASSERT_EQ(rt_boot_load(path.c_str()), nullptr);
        EXPECT_STREQ(rt_import_name(0), "found");
        rt_boot_unload();
    }
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The bare file name can only be tested from inside its folder, because it has no separator to
    // cut at.
    std::filesystem::current_path(dir);
    const char* error = rt_boot_load("boot-linked.bin");
    // Copied to a string, and skipped when the load failed, so that the checks can wait until the
    // working folder is restored; the relative paths of later tests depend on it.
    const std::string name = error ? "" : rt_import_name(0);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(name, "found");
}

TEST_F(BootReader, FallsBackWhenTheFixedAddressIsTaken) {
    // Occupies the loader's preferred address before the load. The no-replace flag makes this call
    // fail, instead of overwriting a mapping, if something is already there.
    void* taken = os_map_anon(reinterpret_cast<void*>(0x2'0000'0000ull), 0x10000,
                              OS_PROT_READ | OS_PROT_WRITE, OS_MAP_FIXED_NOREPLACE);
    ASSERT_NE(taken, nullptr);
    const std::string dir = temp_dir("fallback");
    write_file(dir + "/boot-linked.bin", BootBuilder().bytes());
    EXPECT_EQ(rt_boot_load((dir + "/boot-linked.bin").c_str()), nullptr);
    EXPECT_NE(rt_image(), nullptr);
    // The image must have gone elsewhere and left the existing mapping in place.
    EXPECT_NE(rt_image(), taken);
    rt_boot_unload();
    os_unmap(taken);
}

} // namespace
