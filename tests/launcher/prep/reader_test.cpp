// The module reader: container forms, refusals of malformed or crafted files,
// and symbol identities.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "launcher/prep/prepare.h"
#include "tests/launcher/prep/elf_builder.h"

namespace {

using namespace tundra::prep;
using prep_test::error_of;
using prep_test::TempDir;
using prep_test::TestElf;
using prep_test::TestSym;
using Bytes = std::vector<std::uint8_t>;

// Overwrites sizeof(T) bytes at `at`, in the byte order of the host. The calls name T explicitly
// because a plain literal would be an int and would spill 4 bytes over a 2-byte field. The range
// has to lie inside the buffer.
template <class T>
void poke(Bytes& b, std::size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

// load_module takes a path, so the bytes go through a file first. Its errors for bad contents come
// back without the name m.prx, which lets the table test compare whole messages.
Module load_bytes(const Bytes& bytes) {
    TempDir dir;
    prep_test::write_bytes(dir.path() / "m.prx", bytes);
    return load_module(dir.path() / "m.prx");
}

// Offsets inside the TestElf layout.
constexpr std::size_t kPh0 = 64;
// The second program header, at 120 (0x78), behind the 64-byte ELF header and one 56-byte entry.
// In the TestElf layout it is the dynamic one, and the entry after it describes the dynlib data.
constexpr std::size_t kPh1 = 64 + 56;

// `make` builds the bytes when the case runs, and `message` is the complete error, not a prefix.
struct Refusal {
    const char* what;
    std::function<Bytes()> make;
    std::string message;
};

// The smallest SELF: its header, no segment entries, the ELF header and one
// program header (152 bytes in all) that claims bytes far into the image.
Bytes tiny_self(std::uint32_t type, std::uint64_t offset, std::uint64_t filesz) {
    // The 152 bytes are 32 for the SELF header, 64 for the ELF header and 56 for the program
    // header. Fields left at zero include the number of segment entries, so no entry supplies any
    // bytes for the program header.
    Bytes b(152, 0);
    poke<std::uint32_t>(b, 0, 0x1D3D154F);
    static constexpr std::uint8_t kIdent[7] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(b.data() + 32, kIdent, sizeof kIdent);
    // From here on the offsets are ELF header offsets plus 32: type, machine (62 is x86-64),
    // program header position, entry size and count.
    poke<std::uint16_t>(b, 32 + 16, 0xFE18);
    poke<std::uint16_t>(b, 32 + 18, 62);
    poke<std::uint64_t>(b, 32 + 32, 64);
    poke<std::uint16_t>(b, 32 + 54, 56);
    poke<std::uint16_t>(b, 32 + 56, 1);
    // The program header starts at 96, which is 32 + 64. Its file offset is at 8 and its file size
    // at 32 within the entry.
    poke<std::uint32_t>(b, 96, type);
    poke<std::uint64_t>(b, 96 + 8, offset);
    poke<std::uint64_t>(b, 96 + 32, filesz);
    return b;
}

// The cases call parse_self directly on bytes in memory. Most change one field of a good file, so
// that the expected check is the one that answers.
TEST(ModuleReader, RefusesMalformedContainers) {
    const Bytes good = TestElf{}.build();
    const Bytes good_self = TestElf{}.build_self();
    // The embedded ELF header starts at 128: the 32-byte SELF header and three entries of 32 bytes
    // each. Cutting the file 20 bytes later gives the size 148, or 0x94, in the last case.
    const std::size_t self_elf = 32 * 4; // three entries
    // Bounds errors read offset+length / available size. A file cut to 40 bytes gives 0+0x40 /
    // 0x28, and one cut 10 bytes into the second program header gives 0x78+0x38 / 0x82. The
    // wrapping cases use values near 2^64, where adding offset and length first would give a small
    // sum that seems to fit. In the SELF cases, 32 is the flag word of the first entry and 32 + 8
    // its file offset; 0x800 is the blocked bit, and the segment index starts at bit 20.
    const Refusal cases[] = {
        {"standard ET_EXEC", [&] { Bytes b = good; poke<std::uint16_t>(b, 16, 2); return b; },
         "unexpected ELF type (want ET_SCE_EXEC/DYNEXEC/DYNAMIC)"},
        {"standard ET_DYN", [&] { Bytes b = good; poke<std::uint16_t>(b, 16, 3); return b; },
         "unexpected ELF type (want ET_SCE_EXEC/DYNEXEC/DYNAMIC)"},
        {"other machine", [&] { Bytes b = good; poke<std::uint16_t>(b, 18, 3); return b; },
         "expected little-endian x86-64 ELF"},
        {"big-endian", [&] { Bytes b = good; b[5] = 2; return b; }, "expected little-endian x86-64 ELF"},
        {"32-bit class", [&] { Bytes b = good; b[4] = 1; return b; }, "expected little-endian x86-64 ELF"},
        {"program header size", [&] { Bytes b = good; poke<std::uint16_t>(b, 54, 64); return b; },
         "unsupported program headers"},
        {"no program headers", [&] { Bytes b = good; poke<std::uint16_t>(b, 56, 0); return b; },
         "unsupported program headers"},
        {"neither magic", [] { return Bytes{'M', 'Z', 0, 0, 1, 2, 3, 4}; }, "expected PS4 SELF or decrypted ELF"},
        {"three bytes", [] { return Bytes{0x7F, 'E', 'L'}; }, "expected PS4 SELF or decrypted ELF"},
        {"truncated ELF header", [&] { return Bytes(good.begin(), good.begin() + 40); },
         "out of bounds: 0+0x40 / 0x28"},
        {"truncated program headers", [&] { return Bytes(good.begin(), good.begin() + kPh1 + 10); },
         "out of bounds: 0x78+0x38 / 0x82"},
        {"file shorter than its segments", [&] { return Bytes(good.begin(), good.end() - 1); },
         "out of bounds: 0+" + [&] { char s[32]; std::snprintf(s, sizeof s, "%#zx / %#zx", good.size(), good.size() - 1); return std::string(s); }()},
        {"segment size that wraps", [&] { Bytes b = good; poke<std::uint64_t>(b, kPh0 + 32, ~0ull - 0xFFF); return b; },
         "probe image exceeds 512 MiB limit"},
        {"segment offset that wraps", [&] { Bytes b = good; poke<std::uint64_t>(b, kPh0 + 8, ~0ull - 0x10); return b; },
         "probe image exceeds 512 MiB limit"},
        {"image above 512 MiB", [&] { Bytes b = good; poke<std::uint64_t>(b, kPh0 + 32, 0x2000'0000ull - 0xFFF); return b; },
         "probe image exceeds 512 MiB limit"},
        {"program header offset that wraps", [&] { Bytes b = good; poke<std::uint64_t>(b, 32, ~0ull - 0x20); return b; },
         "out of bounds: 0xffffffffffffffdf+0x38 / " + [&] { char s[32]; std::snprintf(s, sizeof s, "%#zx", good.size()); return std::string(s); }()},
        {"encrypted SELF segment", [] { return TestElf{}.build_self(0x2); },
         "encrypted/compressed SELF segment is unsupported (this file is not a decrypted dump)"},
        {"compressed SELF segment", [] { return TestElf{}.build_self(0x8); },
         "encrypted/compressed SELF segment is unsupported (this file is not a decrypted dump)"},
        {"SELF segment index past the headers", [&] { Bytes b = good_self; poke<std::uint64_t>(b, 32, 0x800 | (7 << 20)); return b; },
         "invalid segment index"},
        {"SELF stored size differs", [&] { Bytes b = good_self; poke<std::uint64_t>(b, 32 + 24, 5); return b; },
         "unsupported blocked segment layout"},
        {"SELF entry without the blocked bit is ignored, even encrypted",
         [&] { Bytes b = good_self; poke<std::uint64_t>(b, 32, 0x2); return b; }, "required segment 0 is unavailable"},
        {"SELF stored bytes at an offset that wraps",
         [&] { Bytes b = good_self; poke<std::uint64_t>(b, 32 + 8, ~0ull - 7); return b; },
         "out of bounds: 0xfffffffffffffff8+0x100 / " + [&] { char s[32]; std::snprintf(s, sizeof s, "%#zx", good_self.size()); return std::string(s); }()},
        // Refused before the image is sized: this once cleared 512 MiB first.
        {"152-byte SELF whose load segment ends at 512 MiB",
         [] { return tiny_self(kPtLoad, 0x2000'0000 - 0x1000, 0x1000); }, "required segment 0 is unavailable"},
        {"SELF with a truncated embedded ELF header", [&] { return Bytes(good_self.begin(), good_self.begin() + self_elf + 20); },
         "out of bounds: 0x80+0x40 / 0x94"},
    };
    for (const Refusal& c : cases) {
        // Building outside error_of keeps an exception from the builder from passing as a refusal.
        const Bytes bytes = c.make();
        EXPECT_EQ(error_of([&] { parse_self(bytes); }), c.message) << c.what;
    }
}

// Program headers alone size nothing: the image holds the bytes that exist.
TEST(ModuleReader, SelfImageHoldsOnlyBytesThatExist) {
    // The header claims an offset just below 512 MiB but a size of 0, so there is nothing to fetch
    // and nothing to refuse, even for a load segment. The image must stay at 64 + 56 = 120 bytes
    // instead of growing to the claimed offset.
    for (const std::uint32_t type : {0u, kPtTls, kPtLoad}) {
        const Elf elf = parse_self(tiny_self(type, 0x2000'0000 - 1, 0));
        EXPECT_EQ(elf.bytes.size(), 120u) << type; // the ELF header and its one program header
    }
}

TEST(ModuleReader, RefusesMalformedTables) {
    // Edits the description before the file is built, so the builder lays out the changed tables
    // itself; `poke` is used where a finished header has to be wrong.
    auto with = [](const std::function<void(TestElf&)>& edit) {
        TestElf e;
        edit(e);
        return e.build();
    };
    // Several cases depend on the last of two equal tags winning: the extra tag replaces the value
    // the builder wrote. Relocations take 24 bytes each, so a size of 23 is refused. Adding ~0 to
    // the symbol table size wraps round and makes it one byte too short. ID texts count from A =
    // 0, so Z asks for ID 25, which the file does not define.
    const Refusal cases[] = {
        {"no dynamic header", [] { Bytes b = TestElf{}.build(); poke<std::uint32_t>(b, kPh1, 0x6FFFFFFF); return b; },
         "missing dynamic program header"},
        {"no dynlib data header", [] { Bytes b = TestElf{}.build(); poke<std::uint32_t>(b, kPh1 + 56, 0x6FFFFFFF); return b; },
         "missing SCE dynlib data program header"},
        {"no PLT relocation size", [&] { return with([](TestElf& e) { e.omit_tags = {0x6100002D}; }); },
         "missing dynamic tag 0x6100002d"},
        {"no string table size", [&] { return with([](TestElf& e) { e.omit_tags = {0x61000035, 0x61000037}; }); },
         "missing dynamic tag 0x61000037"},
        {"one ID, two names", [&] { return with([](TestElf& e) { e.ids.push_back({0x61000015, 0, 1, "other"}); }); },
         "conflicting module/library IDs"},
        {"one ID, two versions", [&] { return with([](TestElf& e) { e.ids.push_back({0x6100000F, 0, 2, "self"}); }); },
         "conflicting module/library IDs"},
        {"symbol table size", [&] { return with([](TestElf& e) { e.symtab_size_delta = ~0ull; }); },
         "bad symbol table size"},
        {"relocation table size; the last of two tags counts",
         [&] { return with([](TestElf& e) { e.plt = {{0x10, 8, 0}}; e.extra_tags = {{0x6100002D, 23}}; }); }, "bad relocation table size"},
        {"unknown library ID", [&] { return with([](TestElf& e) { e.syms.push_back({"abc#Z#A"}); }); },
         "symbol refers to an unknown library/module id: abc#Z#A"},
        {"adjacent separators look up an empty ID", [&] { return with([](TestElf& e) { e.syms.push_back({"abc##A"}); }); },
         "symbol refers to an unknown library/module id: abc##A"},
        {"non-ASCII name", [&] { return with([](TestElf& e) { e.syms.push_back({"caf\xC3\xA9"}); }); },
         "non-ASCII symbol name"},
        {"string table cut inside a name",
         [&] { return with([](TestElf& e) { e.syms.push_back({"zzzzzzzz"}); e.extra_tags = {{0x61000037, 17}}; }); },
         "unterminated string table entry"},
        {"dynlib table past its segment",
         [&] { return with([](TestElf& e) { e.extra_tags = {{0x61000039, ~0ull - 8}}; }); },
         "out of bounds: 0xfffffffffffffff7+0x18 / 0x28"},
    };
    for (const Refusal& c : cases) {
        const Bytes bytes = c.make();
        EXPECT_EQ(error_of([&] { load_bytes(bytes); }), c.message) << c.what;
    }
}

TEST(ModuleReader, FileProblems) {
    TempDir dir;
    // The message holds the file name without its folder.
    EXPECT_EQ(error_of([&] { load_module(dir.path() / "absent.prx"); }), "cannot read absent.prx");
    // An empty file gets its own message before any check for a container mark, in the same
    // wording as the empty param.sfo in the preparation.
    prep_test::write_bytes(dir.path() / "empty.prx", {});
    EXPECT_EQ(error_of([&] { load_module(dir.path() / "empty.prx"); }),
              "empty.prx is empty (0 bytes): the game files are incomplete");
}

// Unpacking a SELF has to rebuild the plain ELF byte for byte, so later steps need not know which
// form they were given. This is tested on a built file and then on the three fixture modules.
TEST(ModuleReader, SelfYieldsTheSameBytesAsThePlainElf) {
    TestElf e;
    e.code = {0xC3, 1, 2, 3};
    const Elf plain = parse_self(e.build());
    const Elf self = parse_self(e.build_self());
    EXPECT_EQ(self.bytes, plain.bytes);
    EXPECT_EQ(self.entry, plain.entry);
    // Compares the number of headers; their contents are already covered, since they are part of
    // the equal bytes.
    ASSERT_EQ(self.phs.size(), plain.phs.size());

    for (const char* file : {"eboot.bin", "sce_module/libc.prx", "sce_module/libSceFios2.prx"}) {
        const Elf a = parse_self(read_file(prep_test::fixtures() / "game" / file));
        const Elf b = parse_self(read_file(prep_test::fixtures() / "game_self" / file));
        EXPECT_EQ(a.bytes, b.bytes) << file;
        EXPECT_EQ(a.entry, b.entry) << file;
    }
}

// IDs are written as base-64 digits, highest first and without leading zeros, with A as 0 and the
// minus sign as 63. So 64 is 1 * 64 + 0, giving BA, and 0xFFFF is 15 * 4096 + 63 * 64 + 63, giving
// P and two minus signs.
TEST(ModuleReader, IdTexts) {
    EXPECT_EQ(id_text(0), "A");
    EXPECT_EQ(id_text(1), "B");
    EXPECT_EQ(id_text(63), "-");
    EXPECT_EQ(id_text(64), "BA");
    EXPECT_EQ(id_text(0xFFFF), "P--");
}

TEST(ModuleReader, SymbolIdentities) {
    TestElf e;
    // Each entry gives the tag, the ID, the version and the name. Modules and libraries are
    // numbered separately: ID 0 is used by both the module self and the library selflib.
    e.ids = {{0x6100000D, 0, 3, "self"}, {0x6100000F, 2, 7, "libkernel"}, {0x61000013, 0, 1, "selflib"},
             {0x61000015, 1, 5, "libKernelLib"}, {0x61000015, 64, 9, "wide"}};
    // In a name with two separators, the middle part is the library ID and the last part the
    // module ID. B and C therefore select library 1, libKernelLib, and module 2, libkernel.
    e.syms.push_back({"nidnidnidni#B#C", 0x10, 0});
    e.syms.push_back({"nidnidnidni#B#C#D"});
    e.syms.push_back({"single#B"});
    e.syms.push_back({"ends#"});
    e.syms.push_back({"plainname"});
    e.syms.push_back({"widenid#BA#A", 0x21, 1, 0x40, 8});
    const Module m = load_bytes(e.build());
    // Six symbols were added; the seventh is the one the builder places at index 0, so the added
    // ones start at 1.
    ASSERT_EQ(m.symbols.size(), 7u);
    const Identity& id = m.symbols[1].identity;
    EXPECT_EQ(id.kind, 0);
    EXPECT_EQ(id.nid, "nidnidnidni");
    EXPECT_EQ(id.library, "libKernelLib");
    EXPECT_EQ(id.library_version, 5);
    EXPECT_EQ(id.module, "libkernel");
    EXPECT_EQ(id.module_version, 7);
    // Binding is the upper half of the info byte and type the lower: 0x10 gives 1 and 0, and 0x21
    // further down gives 2 and 1.
    EXPECT_EQ(m.symbols[1].binding, 1);
    EXPECT_EQ(m.symbols[1].type, 0);
    EXPECT_EQ(m.symbols[1].shndx, 0);
    // Three separators, one, one at the very end, and none: without exactly two, the name is kept
    // as a plain one with an empty NID. It is not an error.
    for (int i : {2, 3, 4, 5}) {
        EXPECT_EQ(m.symbols[i].identity.kind, 1) << m.symbols[i].name;
        EXPECT_TRUE(m.symbols[i].identity.nid.empty());
    }
    // The ID text BA is 64, which shows that IDs longer than one digit are resolved.
    EXPECT_EQ(m.symbols[6].identity.library, "wide");
    EXPECT_EQ(m.symbols[6].identity.module, "self");
    EXPECT_EQ(m.symbols[6].type, 1);
    EXPECT_EQ(m.symbols[6].binding, 2);
    EXPECT_EQ(m.symbols[6].value, 0x40u);
    EXPECT_EQ(m.symbols[6].size, 8u);
}

TEST(ModuleReader, DynamicTagsAndRelocations) {
    TestElf e;
    // The info word holds the symbol index in its upper 32 bits and the relocation type in the
    // lower. This entry refers to symbol 1, the f added below.
    e.plt = {{0x10, (1ull << 32) | 7, 0}};
    e.rela = {{0x18, 8, 0x30}, {0x20, 8, -4}};
    e.syms.push_back({"f"});
    // A repeated tag keeps its last value; nothing after the first tag 0 is read.
    e.extra_tags = {{12, 0x11}, {12, 0x22}, {0, 0}, {12, 0x33}, {0x6100002D, 5}};
    const Module m = load_bytes(e.build());
    EXPECT_EQ(m.tags.at(12), 0x22u);
    // The terminator itself is not stored, so the last entry is the second tag 12.
    EXPECT_EQ(m.dynamic.back(), (std::pair<std::uint64_t, std::uint64_t>{12, 0x22}));
    // One PLT relocation and two general ones end up in a single list.
    ASSERT_EQ(m.relocations.size(), 3u);
    EXPECT_EQ(m.relocations[0].offset, 0x10u); // PLT table first
    EXPECT_EQ(m.relocations[1].addend, 0x30);
    EXPECT_EQ(m.relocations[2].addend, -4);
}

// Loads one module from a SELF and one from a plain ELF, so load_module is exercised on fixture
// files of both forms.
TEST(ModuleReader, FixtureModulesLoad) {
    const Module eboot = load_module(prep_test::fixtures() / "game_self" / "eboot.bin");
    const Module libc = load_module(prep_test::fixtures() / "game" / "sce_module" / "libc.prx");
    bool imports_lc_add = false;
    for (const Sym& s : eboot.symbols) {
        if (s.identity.kind == 0 && s.identity.nid == nid("lc_add")) {
            // Section index 0 marks a symbol the executable does not define itself, which makes
            // lc_add an import, and its library has to resolve to libc.
            imports_lc_add = s.shndx == 0 && s.identity.library == "libc";
        }
    }
    EXPECT_TRUE(imports_lc_add);
    EXPECT_FALSE(eboot.relocations.empty());
    // Tag 12 is DT_INIT, the entry that the preparation test overwrites in this same library.
    EXPECT_TRUE(libc.tags.count(12));
}

} // namespace
