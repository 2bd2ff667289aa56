// The preparation run on the synthetic game folders, the prepared-data record
// and its validity states, cancellation, and the NID name table.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "formats/nid.h"
#include "launcher/launcher_core.h"
#include "launcher/prep/prepare.h"
#include "launcher/prep/sha256.h"
#include "tests/launcher/prep/elf_builder.h"
#include "tests/runtime/support/child_process.h"

namespace {

using namespace tundra::prep;
using prep_test::error_of;
namespace boot = tundra::boot;
using prep_test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Gives a test its own game folder to edit, so the shared fixtures stay as they are. `form` picks
// the fixture folder, but the copy is named game in each case. The copy options do not allow
// overwriting, so a second call with the same TempDir would throw at the first file already there.
std::filesystem::path copy_game(const TempDir& dir, const char* form = "game") {
    const auto game = dir.path() / "game";
    std::filesystem::copy(prep_test::fixtures() / form, game, std::filesystem::copy_options::recursive);
    return game;
}

// The parts of a boot file in the order in which they follow its 8-byte mark. parse_boot fills
// them front to back, so a change to the file layout has to be made in both places.
struct BootView {
    boot::BootHeader header{};
    std::vector<boot::Module> modules;
    std::vector<boot::Binding> bindings;
    std::vector<boot::Segment> segments;
    std::vector<std::string> names;
    std::vector<boot::Reloc> relocs;
    Bytes image;
};

// Reads a boot file the way the format lays it out.
BootView parse_boot(const Bytes& b) {
    BootView v;
    // Starts behind the 8-byte mark, which is compared separately below. `take` moves this one
    // offset on by the size of each record, so the reads have to stay in file order; a skipped or
    // swapped read would shift what comes after it.
    std::size_t at = 8;
    auto take = [&](void* out, std::size_t n) {
        EXPECT_LE(at + n, b.size());
        std::memcpy(out, b.data() + at, n);
        at += n;
    };
    EXPECT_EQ(std::memcmp(b.data(), "ORVBOOT5", 8), 0);
    take(&v.header, sizeof v.header);
    v.modules.resize(v.header.module_count);
    for (auto& m : v.modules) take(&m, sizeof m);
    // The number of bindings stands in the stream as 8 bytes of its own right after the modules,
    // while the counts of modules, segments, imports and relocations come from the header.
    std::uint64_t count = 0;
    take(&count, 8);
    v.bindings.resize(count);
    for (auto& x : v.bindings) take(&x, sizeof x);
    v.segments.resize(v.header.segment_count);
    for (auto& s : v.segments) take(&s, sizeof s);
    // Each import name fills a fixed 128-byte field. A zero in the last byte limits a name to 127
    // characters and lets the string built from the char array end inside the field.
    for (std::uint64_t i = 0; i < v.header.import_count; ++i) {
        char field[128];
        take(field, 128);
        EXPECT_EQ(field[127], 0);
        v.names.emplace_back(field);
    }
    v.relocs.resize(v.header.relocation_count);
    for (auto& r : v.relocs) take(&r, sizeof r);
    // What remains after the tables is the image. Comparing its size with the header also exposes
    // a wrong count or record size earlier in the file, because that would leave too many or too
    // few bytes here.
    v.image.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
    EXPECT_EQ(v.image.size(), v.header.image_size);
    return v;
}

bool contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// One run of the preparation is compared from three sides: the progress reports, the returned
// PrepareResult, and the files in the output folder, read back with parse_boot.
TEST(Prepare, LinksTheSyntheticGame) {
    TempDir dir;
    std::vector<std::pair<double, std::string>> steps;
    const PrepareResult r = prepare(prep_test::fixtures() / "game", dir.path() / "out",
                                    [&](double f, const std::string& t) { steps.emplace_back(f, t); });
    // The fractions are compared as exact doubles. That is why the second library step is written
    // as a sum: 0.55 + 0.15 rounds to the double just above the one for 0.7, so the literal 0.7
    // would not match. The two libraries share the range from 0.55 to 0.85 in equal parts.
    const std::vector<std::pair<double, std::string>> expected_steps = {
        {0.02, "Checking game files"},
        {0.25, "Reading the game executable"},
        {0.4, "Checking the game's C library"},
        {0.5, "Linking the game's bundled modules"},
        {0.55, "Linking libc.prx"},
        {0.55 + 0.15, "Linking libSceFios2.prx"},
        {0.85, "Binding imports"},
        {0.92, "Writing the prepared boot image"},
        {1.0, "Done"},
    };
    EXPECT_EQ(steps, expected_steps);

    // The executable comes first and param.sfo last, with the two libraries between them.
    // InputFailures relies on this order too. The assertion ends the test before the indexed reads
    // if an entry is missing.
    ASSERT_EQ(r.inputs.size(), 4u);
    EXPECT_EQ(r.inputs[0].path, "eboot.bin");
    EXPECT_EQ(r.inputs[3].path, "sce_sys/param.sfo");
    const Bytes eboot = prep_test::read_bytes(prep_test::fixtures() / "game" / "eboot.bin");
    EXPECT_EQ(r.inputs[0].size, eboot.size());
    // The digest covers the raw bytes of the file as it lies on disk, not the parsed contents.
    EXPECT_EQ(r.inputs[0].digest, tundra::sha256_hex(eboot.data(), eboot.size()));

    const Bytes bytes = prep_test::read_bytes(dir.path() / "out" / "boot-linked.bin");
    EXPECT_EQ(r.boot_digest, tundra::sha256_hex(bytes.data(), bytes.size()));
    // The counts in the result must add up to the exact file size, here with two linked modules.
    // This is an assertion because parse_boot copies as many records as the counts tell it to.
    ASSERT_EQ(bytes.size(), boot::boot_file_size(2, r.binding_count, r.segment_count, r.import_count,
                                                 r.relocation_count, r.image_size));
    const BootView v = parse_boot(bytes);
    EXPECT_EQ(v.header.image_size, r.image_size);
    EXPECT_EQ(v.header.init_env_is_ret, 1u);
    EXPECT_EQ(v.header.module_count, 2u);
    EXPECT_NE(v.header.procparam, 0u);
    EXPECT_LT(v.header.entry, v.header.image_size);

    // Executable imports in the order of its PLT table, then the general one;
    // the file library's imports follow.
    const std::vector<std::string> names = {nid("sceKernelUsleep") + "#libkernel", nid("lc_add") + "#libc",
                                            nid("fios_value") + "#libSceFios2", nid("__tls_get_addr") + "#libkernel",
                                            nid("lc_add") + "#libSceLibcInternal"};
    // A position in this list is the import's index, which bindings and relocations refer to.
    // lc_add appears twice because the library suffix is part of the identity: index 1 is the libc
    // import, index 4 the libSceLibcInternal one.
    EXPECT_EQ(v.names, names);

    // libc's lc_add serves the executable directly and the file library through
    // the libSceLibcInternal fallback; fios_value is bound as data.
    ASSERT_EQ(v.bindings.size(), 3u);
    // Only three of the five imports are bound. Indexes 0 and 3, both from libkernel, get no
    // binding in the file. The kind tells lc_add (1) from the data symbol fios_value (2).
    EXPECT_EQ(v.bindings[0].index, 1u);
    EXPECT_EQ(v.bindings[0].kind, 1u);
    EXPECT_EQ(v.bindings[1].index, 2u);
    EXPECT_EQ(v.bindings[1].kind, 2u);
    EXPECT_EQ(v.bindings[2].index, 4u);
    // Both lc_add imports must end at one address, the single export inside libc, which is module
    // 0. The two range checks below make sure that this address is an image address within that
    // module and not an offset relative to it.
    EXPECT_EQ(v.bindings[2].address, v.bindings[0].address);
    EXPECT_GT(v.bindings[0].address, v.modules[0].base);
    EXPECT_LT(v.bindings[0].address, v.modules[0].base + v.modules[0].size);

    // Module bases lie on 64 KiB steps, which is coarser than the page alignment asked of the
    // segments below.
    EXPECT_EQ(v.modules[0].base % 0x10000, 0u);
    EXPECT_EQ(v.modules[1].base % 0x10000, 0u);
    EXPECT_GT(v.modules[0].init, v.modules[0].base);
    // Zero marks a module without thread-local storage, as for libc. The file library has TLS
    // number 2 and 4 bytes of it; the scan for the DTPMOD64 slot further down looks for this same
    // number.
    EXPECT_EQ(v.modules[0].tls_module, 0u);
    EXPECT_EQ(v.modules[1].tls_module, 2u);
    EXPECT_EQ(v.modules[1].tls_memsz, 4u);
    // Only the start of a segment has to be page-aligned. Its size may be uneven, but its end must
    // stay inside the image.
    for (const auto& s : v.segments) {
        EXPECT_EQ(s.address % boot::kGuestPageSize, 0u);
        EXPECT_LE(s.address + s.size, v.header.image_size);
    }
    // For kinds 1 and 2 the value is an import index, so it has to be below the import count. The
    // cast to unsigned turns a negative value into a huge one, which then fails the same
    // comparison. For kind 0 the value is not an index and is left unchecked.
    for (const auto& rel : v.relocs) {
        EXPECT_LE(rel.kind, 2u);
        if (rel.kind != 0) {
            EXPECT_LT(static_cast<std::uint64_t>(rel.value), v.header.import_count);
        }
    }
    // The module's own TLS number is written into its DTPMOD64 slot.
    bool tls_slot = false;
    // Walks the file library in 8-byte words from its base, which finds the slot only if it is
    // 8-byte aligned. The bound `at + 8` keeps the last read inside the module.
    for (std::uint64_t at = v.modules[1].base; at + 8 <= v.modules[1].base + v.modules[1].size; at += 8) {
        std::uint64_t w;
        std::memcpy(&w, v.image.data() + at, 8);
        tls_slot |= w == 2;
    }
    EXPECT_TRUE(tls_slot);
    // The executable's fs:[0] load now reads through gs.
    EXPECT_FALSE(contains(v.image, {0x64, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0}));
    EXPECT_TRUE(contains(v.image, {0x65, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0}));

    // The name table lists the imports in the same order as the boot file, so a line number
    // matches an import index.
    const std::string tsv = tundra::launcher::read_text(dir.path() / "out" / "import-names.tsv", 1 << 20, false);
    EXPECT_EQ(tsv, import_names_text(names));
    // A NID found in the name table gets its readable name after the tab. lc_add is not in that
    // table, so its line keeps the tab and ends with an empty second column instead of being
    // dropped.
    EXPECT_NE(tsv.find(nid("sceKernelUsleep") + "#libkernel\tsceKernelUsleep\n"), std::string::npos);
    EXPECT_NE(tsv.find(nid("lc_add") + "#libc\t\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "boot-linked.bin.tmp"));
}

// The two programs meet only through the prepared files: the runtime must
// load, bind and run what the preparation wrote, also for a library without
// an initialiser (recorded as 0, which the runtime skips).
TEST(Prepare, RuntimeRunsThePreparedGame) {
    // Both forms go through the same steps, so the missing initialiser is the one expected
    // difference. It is checked twice: as a zero in the boot file and as a message in the
    // runtime's log.
    for (const char* form : {"game", "game_noinit"}) {
        SCOPED_TRACE(form);
        TempDir dir;
        const auto game = copy_game(dir, form);
        const auto out = dir.path() / "out";
        tundra::launcher::prepare_game_from(game, out, {}, {});
        const BootView boot = parse_boot(prep_test::read_bytes(out / "boot-linked.bin"));
        const bool noinit = std::string_view(form) == "game_noinit";
        // Stops before module 1 is indexed below if the preparation wrote another number of
        // modules.
        ASSERT_EQ(boot.modules.size(), 2u);
        EXPECT_EQ(boot.modules[1].init == 0, noinit); // the file library
        const std::string log = tundra::launcher::u8(dir.path() / "run.log");
        const runtime_test::ChildResult r = runtime_test::run_runtime(
            {"--boot", tundra::launcher::u8(out / "boot-linked.bin"), "--log", log,
             "--stop-at-first-gnm"});
        const std::string text = runtime_test::read_text(log);
        EXPECT_EQ(r.exit_code, 0u) << r.err << "\nlog:\n" << text;
        EXPECT_NE(text.find("] imports bound: "), std::string::npos) << text;
        EXPECT_NE(text.find("] guest called its exit function\n"), std::string::npos) << text;
        // Comparing the search result with noinit tests both directions: the message has to appear
        // for game_noinit and must be absent for the ordinary game.
        EXPECT_EQ(text.find("] module 1 has no initializer\n") != std::string::npos, noinit) << text;
    }
}

// The SELF container must leave no trace in the linked result, so both boot digests agree. The
// input digests are taken over the raw files and therefore differ, which means a record made from
// one form does not describe the other.
TEST(Prepare, SelfFormGivesTheSameBootFile) {
    TempDir dir;
    const PrepareResult plain = prepare(prep_test::fixtures() / "game", dir.path() / "a", {});
    const PrepareResult self = prepare(prep_test::fixtures() / "game_self", dir.path() / "b", {});
    EXPECT_EQ(plain.boot_digest, self.boot_digest);
    EXPECT_NE(plain.inputs[0].digest, self.inputs[0].digest);
}

TEST(Prepare, InputFailures) {
    TempDir dir;
    const auto game = copy_game(dir);
    // Opening with trunc and closing at once leaves the file in place with 0 bytes, which is
    // reported differently from a missing file.
    std::ofstream(game / "sce_sys" / "param.sfo", std::ios::trunc).close();
    std::vector<std::string> texts;
    EXPECT_EQ(error_of([&] { prepare(game, dir.path() / "out", [&](double, const std::string& t) { texts.push_back(t); }); }),
              "sce_sys/param.sfo is empty (0 bytes): the game files are incomplete");
    // One progress text shows that the empty file is noticed while the inputs are checked, before
    // the executable is read.
    EXPECT_EQ(texts, std::vector<std::string>{"Checking game files"});
    // param.sfo is still empty at this point. The missing library is reported all the same,
    // because param.sfo is the last input and the first problem in input order ends the check.
    std::filesystem::remove(game / "sce_module" / "libSceFios2.prx");
    EXPECT_EQ(error_of([&] { hash_inputs(game); }), "missing or unreadable: sce_module/libSceFios2.prx");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

// The first program header of `type` in the plain ELF at `path`, edited in place.
void edit_ph(const std::filesystem::path& path, std::uint32_t type, const std::function<void(Ph&)>& edit) {
    Bytes b = prep_test::read_bytes(path);
    // Offsets of the 64-bit ELF header: the program header table's position is at 32 and the
    // number of entries at 56. Each entry takes 56 bytes, which Ph has to mirror exactly, since it
    // is copied as raw bytes in both directions.
    std::uint64_t phoff = 0;
    std::uint16_t phnum = 0;
    std::memcpy(&phoff, b.data() + 32, 8);
    std::memcpy(&phnum, b.data() + 56, 2);
    for (std::uint16_t i = 0; i < phnum; ++i) {
        Ph ph;
        std::memcpy(&ph, b.data() + phoff + 56 * i, sizeof ph);
        if (ph.type != type) continue;
        edit(ph);
        std::memcpy(b.data() + phoff + 56 * i, &ph, sizeof ph);
        prep_test::write_bytes(path, b);
        return;
    }
    // FAIL returns from this helper alone; the test that called it goes on.
    FAIL() << "no program header of type " << type;
}

// Overwrites the value of the first DT_INIT (tag 12) in a plain ELF. The offsets that parse_self
// reports are applied to the file's own bytes, which fits the plain form but not a SELF. The
// reader keeps the last value of a repeated tag, so the edit takes effect where the tag occurs
// once.
void set_dt_init(const std::filesystem::path& path, std::uint64_t value) {
    Bytes b = prep_test::read_bytes(path);
    const Elf elf = parse_self(b);
    for (const Ph& ph : elf.phs) {
        if (ph.type != kPtDynamic) continue;
        // Entries are 16 bytes, an 8-byte tag followed by an 8-byte value, hence the write at `at
        // + 8`.
        for (std::uint64_t at = ph.offset; at + 16 <= ph.offset + ph.filesz; at += 16) {
            std::uint64_t t = 0;
            std::memcpy(&t, b.data() + at, 8);
            if (t != 12) continue;
            std::memcpy(b.data() + at + 8, &value, 8);
            prep_test::write_bytes(path, b);
            return;
        }
    }
    FAIL() << "no DT_INIT";
}

// Fields that the runtime's reader would refuse in the boot file stop the
// preparation with the file, the field and its value; nothing is written.
TEST(Prepare, FieldsTheRuntimeRefusesFailThePreparation) {
    // `edit` damages the copied game and returns the start of the expected error, since some
    // messages contain a value that is known only after the edit.
    struct Case {
        const char* what;
        std::function<std::string(const std::filesystem::path& game)> edit; // -> message prefix
    };
    const Case cases[] = {
        {"executable load flags above 7",
         [](const std::filesystem::path& game) {
             std::uint32_t flags = 0;
             // Sets bit 3, which lies outside the three permission bits, and keeps the result for
             // the message. Flags of 5, for example, become 13 and are printed as 0xd.
             edit_ph(game / "eboot.bin", kPtLoad, [&](Ph& ph) { flags = ph.flags |= 8; });
             char hex[16];
             std::snprintf(hex, sizeof hex, "%#x", flags);
             return "eboot.bin: load segment p_flags " + std::string(hex) +
                    " is not a combination of read, write and execute";
         }},
        {"module load segment off the guest page",
         [](const std::filesystem::path& game) {
             std::uint64_t vaddr = 0;
             // Adds 8 KiB, half a guest page, so an address on a page boundary no longer lies on
             // one. The new address, not the old, goes into the message.
             edit_ph(game / "sce_module" / "libSceFios2.prx", kPtLoad, [&](Ph& ph) { vaddr = ph.vaddr += 0x2000; });
             char hex[32];
             std::snprintf(hex, sizeof hex, "%#llx", static_cast<unsigned long long>(vaddr));
             return "libSceFios2.prx: load segment p_vaddr " + std::string(hex) + " is not on a 16 KiB page";
         }},
        {"DT_INIT outside the module",
         [](const std::filesystem::path& game) {
             set_dt_init(game / "sce_module" / "libc.prx", 0x7FFF'FFFF);
             // The expected text ends at the bracket because the extent that follows depends on
             // the fixture.
             return std::string("libc.prx: DT_INIT 0x7fffffff lies outside the module's load segments (extent ");
         }},
        {"process parameters outside the image",
         [](const std::filesystem::path& game) {
             edit_ph(game / "eboot.bin", kPtSceProcParam, [](Ph& ph) { ph.vaddr = 0x1FFF'0000; });
             return std::string("eboot.bin: process parameter p_vaddr 0x1fff0000 lies outside the image (");
         }},
    };
    // A fresh copy for each case keeps one edit from causing the error expected of another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto game = copy_game(dir);
        const std::string message = c.edit(game);
        const auto out = dir.path() / "out";
        const std::string error = error_of([&] { prepare(game, out, {}); });
        // Compares just as many characters as the case supplied; the full error is printed on a
        // mismatch.
        EXPECT_EQ(error.substr(0, message.size()), message) << error;
        for (const char* f : {"boot-linked.bin", "import-names.tsv", "boot-linked.bin.tmp"}) {
            EXPECT_FALSE(std::filesystem::exists(out / f)) << f;
        }
    }
}

TEST(Prepare, CancelLeavesNoOutput) {
    // The stop comes at the first step, in the middle of linking, and just before the files are
    // written. The progress callback requests it, so the moment is fixed by the step text and does
    // not depend on timing.
    for (const char* at : {"Checking game files", "Linking libc.prx", "Writing the prepared boot image"}) {
        TempDir dir;
        // A requested stop cannot be taken back, so each round needs a new source.
        std::stop_source stop;
        const auto out = dir.path() / "out";
        std::filesystem::create_directories(out);
        // An older record is put in place to show that it is gone after a cancelled run, even one
        // stopped at the first step. If it stayed, it would describe a preparation that did not
        // finish.
        std::ofstream(out / "inputs.txt") << "old record\n";
        EXPECT_EQ(error_of([&] {
                      tundra::launcher::prepare_game_from(
                          prep_test::fixtures() / "game", out,
                          [&](double, const std::string& t) { if (t == at) stop.request_stop(); }, stop.get_token());
                  }),
                  "cancelled")
            << at;
        for (const char* f : {"inputs.txt", "boot-linked.bin", "import-names.tsv", "boot-linked.bin.tmp"}) {
            EXPECT_FALSE(std::filesystem::exists(out / f)) << at << ": " << f;
        }
    }
    // A stop requested before the run is noticed before the first input.
    std::stop_source early;
    early.request_stop();
    EXPECT_EQ(error_of([&] { hash_inputs(prep_test::fixtures() / "game", early.get_token()); }), "cancelled");
}

TEST(Prepare, OutputFailures) {
    TempDir dir;
    const auto game = prep_test::fixtures() / "game";
    const auto file = dir.path() / "file";
    // A regular file stands where the output folder should be created.
    std::ofstream(file) << "x";
    EXPECT_EQ(error_of([&] { prepare(game, file, {}); }), "cannot create " + tundra::launcher::u8(file));

    // A folder where the boot file should go cannot be replaced; nothing half-written stays.
    const auto out = dir.path() / "out";
    std::filesystem::create_directories(out / "boot-linked.bin" / "inside");
    EXPECT_EQ(error_of([&] { prepare(game, out, {}); }),
              "cannot replace " + tundra::launcher::u8(out / "boot-linked.bin"));
    EXPECT_FALSE(std::filesystem::exists(out / "boot-linked.bin.tmp"));
    // The name table must not appear without its boot image, so failing to put the image in place
    // leaves neither file.
    EXPECT_FALSE(std::filesystem::exists(out / "import-names.tsv"));
}

// The record has a version line, one line per input with path, size and digest, and the boot
// image's digest last. Each line ends with a newline, the last one included; PreparedValid shows
// that a record without that final newline no longer counts as current.
TEST(InputsText, Format) {
    const std::vector<InputFile> inputs = {{"eboot.bin", 12, std::string(64, 'a')}, {"sce_sys/param.sfo", 3, std::string(64, 'b')}};
    EXPECT_EQ(tundra::launcher::inputs_text(inputs, "cafe"),
              "prepare=native-1 format=ORVBOOT5\n"
              "eboot.bin 12 " + std::string(64, 'a') + "\n"
              "sce_sys/param.sfo 3 " + std::string(64, 'b') + "\n"
              "boot-linked.bin cafe\n");
}

// Takes one output folder through its states in sequence: missing, current, stale, damaged record,
// damaged image. Each part builds on the files left by the one before, so the order matters.
TEST(PreparedValid, States) {
    using tundra::launcher::prepared_valid;
    TempDir dir;
    const auto game = copy_game(dir);
    // Neither of the two folder levels exists yet, so the first preparation has to create both.
    const auto out = dir.path() / "prepared" / "x";
    std::string reason;
    EXPECT_FALSE(prepared_valid(out, {}, &reason));
    EXPECT_EQ(reason, "not prepared yet");

    tundra::launcher::prepare_game_from(game, out, {}, {});
    const std::vector<InputFile> inputs = hash_inputs(game);
    EXPECT_TRUE(prepared_valid(out, inputs, &reason));
    EXPECT_EQ(reason, "prepared");
    // Preparing again replaces every file in place.
    tundra::launcher::prepare_game_from(game, out, {}, {});
    EXPECT_TRUE(prepared_valid(out, inputs, &reason));
    EXPECT_EQ(reason, "prepared");
    // The reason is optional; null is accepted here for a valid folder and at the end for an
    // invalid one.
    EXPECT_TRUE(prepared_valid(out, inputs, nullptr));

    // One byte of param.sfo changed: stale, though the boot file is untouched.
    {
        // Opening for reading and writing without trunc keeps the contents. The fourth byte is
        // replaced, so the size stays the same and the digest alone reveals the change.
        std::fstream f(game / "sce_sys" / "param.sfo", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(3);
        f.put('#');
    }
    EXPECT_FALSE(prepared_valid(out, hash_inputs(game), &reason));
    EXPECT_EQ(reason, "the game files changed since the last preparation");

    const std::string record = tundra::launcher::read_text(out / "inputs.txt", 65536, true);
    // Writes a record and returns the reason for it. It checks against `inputs`, hashed before
    // param.sfo was edited, so the original record still counts as matching here.
    auto with_record = [&](const std::string& text) {
        tundra::launcher::write_file_atomic(out / "inputs.txt", text);
        prepared_valid(out, inputs, &reason);
        return reason;
    };
    EXPECT_EQ(with_record(record), "prepared");
    EXPECT_EQ(with_record(record.substr(0, record.size() - 1)), "the game files changed since the last preparation");
    std::string other_format = record;
    // Both names have 8 characters, so only the version changes. A record from another version of
    // the preparation counts as stale although the game files are the same.
    other_format.replace(other_format.find("native-1"), 8, "native-2");
    EXPECT_EQ(with_record(other_format), "the game files changed since the last preparation");
    EXPECT_EQ(with_record("prepare=native-1 format=ORVBOOT5\n"), "incomplete preparation record");
    // Restores the good record, so the failures that follow come from the boot image alone.
    EXPECT_EQ(with_record(record), "prepared");

    // A damaged, truncated or missing boot image.
    const Bytes boot = prep_test::read_bytes(out / "boot-linked.bin");
    Bytes flipped = boot;
    // Flips one bit in the middle; the size stays right, so only the digest can show the damage.
    flipped[flipped.size() / 2] ^= 1;
    prep_test::write_bytes(out / "boot-linked.bin", flipped);
    EXPECT_FALSE(prepared_valid(out, inputs, &reason));
    EXPECT_EQ(reason, "the prepared boot image is damaged");
    prep_test::write_bytes(out / "boot-linked.bin", Bytes(boot.begin(), boot.end() - 1));
    EXPECT_FALSE(prepared_valid(out, inputs, &reason));
    EXPECT_EQ(reason, "the prepared boot image is damaged");
    std::filesystem::remove(out / "boot-linked.bin");
    EXPECT_FALSE(prepared_valid(out, inputs, &reason));
    EXPECT_EQ(reason, "the prepared boot image is damaged");
    // A record without a digest must not match the missing file's empty one
    // (regression: this once answered "prepared").
    EXPECT_EQ(with_record(tundra::launcher::inputs_text(inputs, "")), "the prepared boot image is damaged");
    EXPECT_FALSE(prepared_valid(out, inputs, nullptr));
}

// The name is built from title, version and the first 12 characters of the executable's digest.
// eboot.bin stands second in the list here, so it has to be found by its path and not by its
// position.
TEST(PreparedDir, NameFromTheCheck) {
    struct Check {
        std::string title_id = "CUSA04826";
        std::string app_ver = "01.02";
        std::vector<InputFile> inputs = {{"sce_sys/param.sfo", 1, std::string(64, 'f')},
                                         {"eboot.bin", 1, "0123456789abcdef" + std::string(48, '0')}};
        std::filesystem::path folder;
    } check;
    const std::filesystem::path data = "data";
    EXPECT_EQ(tundra::launcher::prepared_dir(data, check), data / "prepared" / "CUSA04826_01.02_0123456789ab");
    // Without eboot.bin the digest part is empty, but the underscore before it stays.
    check.inputs.pop_back();
    EXPECT_EQ(tundra::launcher::prepared_dir(data, check), data / "prepared" / "CUSA04826_01.02_");
}

// TITLE_ID and APP_VER come from the game's PARAM.SFO: whatever they hold, the
// prepared folder is one component directly under prepared\.
TEST(PreparedDir, ValuesFromTheGameStayOneComponent) {
    struct Case {
        std::string title_id, app_ver, name;
    };
    const std::string digest = "0123456789abcdef" + std::string(48, '0');
    // Characters that could form a path or are not plain ASCII become one underscore per byte,
    // while dots stay. The two bytes C3 89 thus give two underscores, and the six signs after CUSA
    // give six, followed by the one that joins the parts. The literal before dition is split
    // because d would otherwise be read as another hex digit.
    const Case cases[] = {
        {"..\\..\\evil", "01.02", ".._.._evil_01.02_0123456789ab"},
        {"../..", "..", ".._.._.._0123456789ab"},
        {"C:\\Windows", "01.02", "C__Windows_01.02_0123456789ab"},
        {"\\\\host\\share", "01.02", "__host_share_01.02_0123456789ab"},
        {"/abs", "01.02", "_abs_01.02_0123456789ab"},
        {"CUSA04826:stream", "01.02", "CUSA04826_stream_01.02_0123456789ab"},
        {"CUSA*?<>|\"", "0 1\x01\t", "CUSA_______0_1___0123456789ab"},
        {"\xC3\x89" "dition", "01.02", "__dition_01.02_0123456789ab"},
    };
    const std::filesystem::path data = "data";
    for (const Case& c : cases) {
        struct {
            std::string title_id, app_ver;
            std::vector<InputFile> inputs;
        } check{c.title_id, c.app_ver, {{"eboot.bin", 1, digest}}};
        const std::filesystem::path dir = tundra::launcher::prepared_dir(data, check);
        EXPECT_EQ(dir, data / "prepared" / c.name) << c.title_id;
        // Checks the path as the library splits it: a separator left in the name would move the
        // parent folder.
        EXPECT_EQ(dir.parent_path(), data / "prepared") << c.title_id;
    }
}

// The launcher puts the suffix together itself; it must give the runtime's NIDs.
TEST(NidTable, SameNidsAsTheRuntime) {
    for (const char* name : {"", "_init_env", "memmove", "_ZNSt8ios_base4InitC1Ev", "a name with blanks",
                             "sceGnmGetTheTessellationFactorRingBufferBaseAddress"}) {
        // Room for the 11 characters of a NID and the terminating zero, which the comparison with
        // a string needs.
        char runtime[12];
        tundra::nid::nid_of(name, std::strlen(name), runtime);
        EXPECT_EQ(nid(name), runtime) << name;
    }
}

TEST(NidTable, NamesAndLookups) {
    // Fixed values complement the comparison above, which would still pass if both implementations
    // changed in the same way.
    EXPECT_EQ(nid("_init_env"), "bzQExy189ZI");
    EXPECT_EQ(nid("sceGnmSubmitAndFlipCommandBuffers"), "xbxNatawohc");
    EXPECT_EQ(nid("sceVideoOutSetFlipRate"), "CBiu4mCE1DA");
    EXPECT_EQ(nid("sceKernelCreateEqueue"), "D0OdFMjp46I");
    // The lookup uses the part before the separator, so the library suffix does not affect it.
    EXPECT_EQ(symbol_name_of(nid("memmove") + "#libc"), "memmove");
    EXPECT_EQ(symbol_name_of(nid("vsnprintf")), "vsnprintf");   // whole-name lookup without "#"
    EXPECT_EQ(symbol_name_of("memmove"), "");                    // a raw name is not a NID
    EXPECT_EQ(symbol_name_of(nid("not_in_the_table") + "#libc"), "");
    EXPECT_EQ(import_names_text({"abc#lib", nid("strlen") + "#libc"}), "abc#lib\t\n" + nid("strlen") + "#libc\tstrlen\n");
}

} // namespace
