// The linker: placement, relocation records, import numbering, bindings, TLS
// numbers, the fs-to-gs rewrite and the boot-file bytes, on modules built in
// memory so each rule can be checked in isolation.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "launcher/prep/prepare.h"
#include "tests/launcher/prep/elf_builder.h"

namespace tundra::boot {
// Found by argument lookup from the vector comparisons below.
bool operator==(const Reloc& a, const Reloc& b) {
    // All four fields take part, so the vector comparisons below also fail on a wrong kind or a
    // leftover addend, not just on a wrong target or value.
    return a.target == b.target && a.kind == b.kind && a.value == b.value && a.addend == b.addend;
}
} // namespace tundra::boot

namespace {

using namespace tundra::prep;
using prep_test::error_of;
namespace boot = tundra::boot;
using Bytes = std::vector<std::uint8_t>;

// The default flags 6 mean read and write; tests that need code pass 5, read and execute. With a
// filesz of 0 a segment needs no bytes in Module::bytes, which is how later cases add segments
// without growing the file data.
Ph load(std::uint64_t vaddr, std::uint64_t filesz, std::uint64_t memsz, std::uint32_t flags = 6,
        std::uint64_t offset = 0) {
    return {kPtLoad, flags, offset, vaddr, vaddr, filesz, memsz, 0x4000};
}

// An empty module name falls back to the library name, and both versions default to 1. Two calls
// that differ only in lv or mv therefore give different identities for the same NID and library,
// which the binding test relies on.
Identity ident(const std::string& nid, const std::string& library, const std::string& module = "",
               std::uint16_t lv = 1, std::uint16_t mv = 1) {
    Identity id;
    id.kind = 0;
    id.nid = nid;
    id.library = library;
    id.module = module.empty() ? library : module;
    id.library_version = lv;
    id.module_version = mv;
    return id;
}

// Leaves shndx, value and size at the defaults of Sym, which is what makes the symbol an import.
// Type 2 is a function and 1 a data object; binding 1 is global and 2 weak.
Sym undefined(const std::string& name, const Identity& id, std::uint8_t type = 2, std::uint8_t binding = 1) {
    Sym s;
    s.name = name;
    s.type = type;
    s.binding = binding;
    s.identity = id;
    return s;
}

// Starts from an undefined symbol and turns it into a definition by setting shndx. Passing kShnAbs
// makes the value absolute, so it is not moved with the module's base.
Sym defined(const std::string& name, const Identity& id, std::uint64_t value, std::uint64_t size,
            std::uint8_t type = 2, std::uint16_t shndx = 1) {
    Sym s = undefined(name, id, type, 1);
    s.shndx = shndx;
    s.value = value;
    s.size = size;
    return s;
}

// ELF64 keeps the symbol index in the upper 32 bits of r_info and the type in the lower 32: symbol
// 3 with type 6 gives 0x3'0000'0006.
Rela rela(std::uint64_t offset, std::uint32_t type, std::uint32_t symbol = 0, std::int64_t addend = 0) {
    return {offset, (std::uint64_t(symbol) << 32) | type, addend};
}

// One read-write load segment of `size` bytes at vaddr 0, file bytes alike.
Module module_of(std::uint64_t size) {
    Module m;
    m.bytes.assign(static_cast<std::size_t>(size), 0);
    m.phs = {load(0, size, size)};
    // Entry 0 is the null symbol, so symbols appended by a test start at index 1 and relocations
    // without a symbol can name index 0.
    m.symbols = {Sym{}};
    // Tag 12 is DT_INIT. The initialiser offset 0x10 has to lie inside the load segments, so a
    // module smaller than 0x11 bytes would be refused when linked.
    m.tags[12] = 0x10;
    return m;
}

Module eboot_of(std::uint64_t size) {
    Module m = module_of(size);
    m.entry = 0;
    // The process parameter header goes last, after the load segment at phs[0]. The refusal cases
    // depend on that order: they edit phs.back() or pop it to reach this header, and phs[0] to
    // reach the segment.
    m.phs.push_back({kPtSceProcParam, 4, 0, 0x40, 0x40, 0, 0x20, 8});
    return m;
}

// Copies the bytes because `at` need not be aligned, for example inside the boot file. There is no
// bounds check: at + 8 must not exceed the image size.
std::uint64_t word_at(const Bytes& image, std::uint64_t at) {
    std::uint64_t v;
    std::memcpy(&v, image.data() + at, 8);
    return v;
}

// Runs the linker's steps in the order the tests depend on. The executable's imports are numbered
// before a module is linked, so a module's new imports come after them, and bind() waits until the
// exports of the whole module list are known. The arguments are taken by value because the linker
// consumes them; a test that needs a module afterwards must copy it first.
void link_all(Linker& l, Module eboot, std::vector<std::pair<std::string, Module>> modules) {
    l.executable_image(std::move(eboot));
    l.executable_relocations();
    l.executable_imports();
    for (auto& [name, m] : modules) l.link_module(name, std::move(m));
    l.bind();
    l.executable_tls();
}


TEST(Linker, ModuleBasesFollowThe64KiBRule) {
    Linker l;
    // The executable ends at 0x12'3456, so libc goes to the next 64 KiB boundary, 0x13'0000. It
    // ends at 0x1B'0001, one byte past a boundary, which pushes libSceFios2 to 0x1C'0000. The
    // image ends with the last module's bytes, 0x1C'0100, and is not rounded up.
    link_all(l, eboot_of(0x12'3456), {{"libc.prx", module_of(0x8'0001)}, {"libSceFios2.prx", module_of(0x100)}});
    ASSERT_EQ(l.modules().size(), 2u);
    EXPECT_EQ(l.modules()[0].base, 0x13'0000u);
    EXPECT_EQ(l.modules()[0].size, 0x8'0001u);
    // The module row holds the linked address, base plus DT_INIT: 0x13'0000 + 0x10.
    EXPECT_EQ(l.modules()[0].init, 0x13'0010u);
    EXPECT_EQ(l.modules()[1].base, 0x1C'0000u);
    EXPECT_EQ(l.image().size(), 0x1C'0100u);
    EXPECT_EQ(l.header().image_size, 0x1C'0100u);
    EXPECT_EQ(l.header().procparam, 0x40u);
    ASSERT_EQ(l.segments().size(), 3u);
    EXPECT_EQ(l.segments()[1].address, 0x13'0000u);
    EXPECT_EQ(l.segments()[2].size, 0x100u);
}

// Covers the record kinds the executable can produce: kind 0 carries an address in the image, kind
// 1 a function import number and kind 2 a data import number with its addend. For imports the
// symbol's type picks between 1 and 2, not the relocation type: the type 1 relocation at 0x128
// names a function and gives kind 1.
TEST(Linker, ExecutableRelocationKinds) {
    Module e = eboot_of(0x1000);
    const Identity data_id = ident("datanid", "libSceFios2");
    e.symbols = {Sym{},
                 defined("abs", ident("absnid", "eboot"), 0x1234'5678, 0, 1, kShnAbs),
                 defined("local", ident("locnid", "eboot"), 0x800, 4, 1),
                 undefined("datanid#C#C", data_id, 1),
                 undefined("fnnid#B#B", ident("fnnid", "libc"), 2)};
    // Type 8 takes just the addend, while types 1 and 6 add it to the symbol value, so the slot at
    // 0x110 gets 0x800 + 8 = 0x808. The addend 4095 is the largest accepted for a data import, and
    // the slot at 0x1000 - 8 is the last one that fits the segment.
    e.relocations = {rela(0x100, 8, 0, 0x40),  rela(0x108, 1, 1, 2),       rela(0x110, 6, 2, 8),
                     rela(0x118, 6, 3, 4095), rela(0x120, 7, 4, 0),       rela(0x128, 1, 4, 0),
                     rela(0x1000 - 8, 6, 3, 0)};
    Linker l;
    link_all(l, std::move(e), {});
    // Six records come from seven relocations. The slot at 0x108 has none, because an absolute
    // value does not depend on where the image is loaded: 0x1234'5678 + 2 is stored directly.
    const std::vector<boot::Reloc> expected = {
        {0x100, 0, 0x40, 0}, {0x110, 0, 0x808, 0}, {0x118, 2, 0, 4095},
        {0x120, 1, 1, 0},    {0x128, 1, 1, 0},     {0x1000 - 8, 2, 0, 0}};
    EXPECT_EQ(l.relocations(), expected);
    EXPECT_EQ(word_at(l.image(), 0x108), 0x1234'567Au); // absolute symbols are written in
    ASSERT_EQ(l.import_names().size(), 2u);
    // Import names are built from the identity, NID then library, and not from the symbol name
    // with its encoded IDs. The numbers follow the first relocation that uses a symbol, so the
    // data object at 0x118 gets 0 and the function at 0x120 gets 1.
    EXPECT_EQ(l.import_names()[0], "datanid#libSceFios2");
    EXPECT_EQ(l.import_names()[1], "fnnid#libc");
}

TEST(Linker, ExecutableRefusals) {
    // Each edit receives a fresh 0x1000-byte executable. The message is compared as a whole,
    // prefix included, and "(no error)" marks a value right at a limit that must still be
    // accepted.
    struct Case {
        const char* what;
        std::function<void(Module&)> edit;
        std::string message;
    };
    const Identity id = ident("n", "libc");
    // Many cases sit one step past a limit. A slot at 0x1000 - 7 ends at 0x1001, and one at ~0ull
    // - 3 ends at 4 after wrapping, so comparing only the sum with the segment end would accept
    // it. The process parameter needs 20 bytes inside the image, whatever its p_memsz of 0x20
    // says: 0x1000 - 20 passes and 0x1000 - 19 fails.
    const Case cases[] = {
        {"data addend 4096", [&](Module& m) { m.symbols.push_back(undefined("d", id, 1)); m.relocations = {rela(0x10, 1, 1, 4096)}; },
         "unsupported import addend"},
        {"negative data addend", [&](Module& m) { m.symbols.push_back(undefined("d", id, 1)); m.relocations = {rela(0x10, 1, 1, -8)}; },
         "unsupported import addend"},
        {"function addend", [&](Module& m) { m.symbols.push_back(undefined("f", id, 2)); m.relocations = {rela(0x10, 7, 1, 1)}; },
         "unsupported import addend"},
        {"unknown type", [](Module& m) { m.relocations = {rela(0x10, 5)}; }, "unsupported relocation 5"},
        {"DTPMOD64 in the executable", [](Module& m) { m.relocations = {rela(0x10, 16)}; }, "unsupported relocation 16"},
        {"symbol index", [](Module& m) { m.relocations = {rela(0x10, 1, 9)}; }, "relocation symbol out of range"},
        {"slot past the segment", [](Module& m) { m.relocations = {rela(0x1000 - 7, 8)}; },
         "relocation outside mapped segments: 0xff9"},
        {"slot whose end wraps", [](Module& m) { m.relocations = {rela(~0ull - 3, 8)}; },
         "relocation outside mapped segments: 0xfffffffffffffffc"},
        {"no load segment", [](Module& m) { m.phs.erase(m.phs.begin()); }, "invalid memory image"},
        {"entry outside", [](Module& m) { m.entry = 0x1000; }, "invalid memory image"},
        {"segment end that wraps", [](Module& m) { m.phs[0].vaddr = ~0ull - 0x7FF; }, "invalid memory image"},
        {"extent above 512 MiB", [](Module& m) { m.phs.push_back(load(0x2000'0000, 0, 1)); }, "invalid memory image"},
        {"file size above memory size", [](Module& m) { m.phs[0].memsz = 0x800; m.phs.push_back(load(0x4000, 0, 0x800)); },
         "segment file size exceeds memory size"},
        // The runtime's reader refuses these fields: the preparation names them first.
        {"load flags above 7", [](Module& m) { m.phs[0].flags = 8; },
         "eboot.bin: load segment p_flags 0x8 is not a combination of read, write and execute"},
        {"load segment off the guest page", [](Module& m) { m.phs.push_back(load(0x2000, 0, 0x10)); },
         "eboot.bin: load segment p_vaddr 0x2000 is not on a 16 KiB page"},
        {"relro segment off the guest page", [](Module& m) { m.phs.push_back({kPtSceRelro, 4, 0, 0x800, 0x800, 0, 0x10, 0x4000}); },
         "eboot.bin: load segment p_vaddr 0x800 is not on a 16 KiB page"},
        {"process parameter cut by the image end", [](Module& m) { m.phs.back().vaddr = 0x1000 - 19; },
         "eboot.bin: process parameter p_vaddr 0xfed lies outside the image (0x1000 bytes)"},
        {"process parameter past the image", [](Module& m) { m.phs.back().vaddr = ~0ull; },
         "eboot.bin: process parameter p_vaddr 0xffffffffffffffff lies outside the image (0x1000 bytes)"},
        {"process parameter ending on the image end", [](Module& m) { m.phs.back().vaddr = 0x1000 - 20; }, "(no error)"},
        {"file bytes missing", [](Module& m) { m.bytes.resize(0x20); }, "out of bounds: 0+0x1000 / 0x20"},
        {"file offset that wraps", [](Module& m) { m.phs[0].offset = ~0ull - 0xF; }, "out of bounds: 0xfffffffffffffff0+0x1000 / 0x1000"},
        {"TLS larger than 1 MiB", [](Module& m) { m.phs.push_back({kPtTls, 4, 0, 0, 0, 0, 0x100001, 8}); },
         "unsupported eboot TLS layout"},
        {"TLS end that wraps", [](Module& m) { m.phs.push_back({kPtTls, 4, 0, ~0ull - 3, 0, 8, 8, 8}); },
         "unsupported eboot TLS layout"},
        {"TLS file part past the image", [](Module& m) { m.phs.push_back({kPtTls, 4, 0, 0xFF0, 0, 0x20, 0x20, 8}); },
         "unsupported eboot TLS layout"},
        {"no process parameter", [](Module& m) { m.phs.pop_back(); }, "missing process parameter program header"},
    };
    for (const Case& c : cases) {
        Module m = eboot_of(0x1000);
        c.edit(m);
        // A new linker for each case keeps the state of a link that stopped halfway out of the
        // next one.
        Linker l;
        EXPECT_EQ(error_of([&] { link_all(l, std::move(m), {}); }), c.message) << c.what;
    }
}

// Import numbers are shared by name, but the name list still gets an entry for a second symbol of
// the same name. Symbol 3 adds entry 2, yet its slot at 0x28 refers to entry 0, the first with
// that name.
TEST(Linker, ImportOrderAndSharing) {
    Module e = eboot_of(0x1000);
    const Identity fn = ident("fnnid", "libc");
    e.symbols = {Sym{}, undefined("fnnid#B#B", fn), undefined("othernid#B#B", ident("othernid", "libkernel")),
                 undefined("fnnid#B#B", fn)};
    // Symbols 1, 2, then 3 (same name as 1): three imports, two of them the same name.
    e.relocations = {rela(0x10, 7, 1), rela(0x18, 7, 2), rela(0x20, 7, 1), rela(0x28, 7, 3)};
    // The module's imports are matched by NID and library: "othernid#C#C" differs from the
    // executable's "othernid#B#B" in its encoded IDs but still reuses number 1. The import of
    // libSceFios2 is new and gets 3, since the repeated entry already occupies 2.
    Module libc = module_of(0x1000);
    const Identity fios_own = ident("fiosnid", "libSceFios2");
    libc.symbols = {Sym{}, undefined("othernid#C#C", ident("othernid", "libkernel")), undefined("new#D#D", fios_own),
                    undefined("", Identity{}, 0, 2)};
    libc.relocations = {rela(0x30, 7, 1), rela(0x38, 7, 2), rela(0x40, 1, 3, 0)};
    Linker l;
    link_all(l, std::move(e), {{"libc.prx", std::move(libc)}});
    const std::vector<std::string> names = {"fnnid#libc", "othernid#libkernel", "fnnid#libc", "fiosnid#libSceFios2"};
    EXPECT_EQ(l.import_names(), names);
    // Targets are offsets in the whole image, so the module's slots appear with its base 0x10000
    // added. The slot at 0x40 produces no record.
    const std::vector<boot::Reloc> expected = {{0x10, 1, 0, 0},          {0x18, 1, 1, 0},
                                               {0x20, 1, 0, 0},          {0x28, 1, 0, 0},
                                               {0x10000 + 0x30, 1, 1, 0}, {0x10000 + 0x38, 1, 3, 0}};
    EXPECT_EQ(l.relocations(), expected);
    // The undefined weak symbol without a NID is zeroed, not imported.
    EXPECT_EQ(word_at(l.image(), 0x10040), 0u);
}

// An executable import takes the identity of the first symbol-table entry of
// its name, even when a later entry of that name is the one relocated.
TEST(Linker, ImportIdentityIsThatOfTheFirstEntryOfItsName) {
    Module e = eboot_of(0x1000);
    e.symbols = {Sym{}, undefined("other", ident("othernid", "libc")), undefined("x", ident("firstnid", "libkernel")),
                 undefined("x", ident("secondnid", "libc")), undefined("y", Identity{})};
    // Symbol 3 is relocated first but its name "x" first appears at symbol 2, so the import
    // becomes firstnid#libkernel. Symbol "y" has no identity and keeps its plain name, which the
    // executable may do; in a module the same import is refused.
    e.relocations = {rela(0x10, 7, 3), rela(0x18, 7, 4), rela(0x20, 7, 2)};
    Linker l;
    link_all(l, std::move(e), {});
    const std::vector<std::string> names = {"firstnid#libkernel", "y", "firstnid#libkernel"};
    EXPECT_EQ(l.import_names(), names);
    const std::vector<boot::Reloc> expected = {{0x10, 1, 0, 0}, {0x18, 1, 1, 0}, {0x20, 1, 0, 0}};
    EXPECT_EQ(l.relocations(), expected);
}

TEST(Linker, ModuleRelocationsAndTls) {
    Module libc = module_of(0x2000);
    // The symbol "abs" shows that absolute values are not rebased: 0x77 plus addend 1 is stored as
    // 0x78. The slot of "x" holds an address, so it becomes a kind 0 record with b0 + 0x100 + 4.
    libc.symbols = {Sym{}, defined("x", ident("xnid", "libc"), 0x100, 8, 1), defined("abs", Identity{}, 0x77, 0, 1, kShnAbs)};
    libc.relocations = {rela(0x10, 8, 0, 0x20), rela(0x18, 1, 1, 4), rela(0x20, 6, 2, 1)};
    Module fios = module_of(0x2000);
    fios.phs.push_back({kPtTls, 4, 0x1000, 0x1000, 0, 0x10, 0x40, 16});
    // A symbol of type 3 (section) stands for the module's own TLS block. DTPMOD64 against it is
    // resolved while linking: the module number goes into the slot and no record is made.
    Sym section;
    section.type = 3;
    fios.symbols = {section};
    fios.relocations = {rela(0x1800, 16, 0, 0)};
    fios.tags.erase(12);
    Module third = module_of(0x1000);
    third.phs.push_back({kPtTls, 4, 0, 0x100, 0, 0, 0x10, 8});
    Linker l;
    link_all(l, eboot_of(0x1000), {{"libc.prx", std::move(libc)}, {"libSceFios2.prx", std::move(fios)}, {"third.prx", std::move(third)}});
    // Each module is shorter than 64 KiB and starts below the next boundary, so the bases are
    // 0x10000 apart.
    const std::uint64_t b0 = 0x10000, b1 = 0x20000, b2 = 0x30000;
    const std::vector<boot::Reloc> expected = {{b0 + 0x10, 0, b0 + 0x20, 0}, {b0 + 0x18, 0, b0 + 0x104, 0}};
    EXPECT_EQ(l.relocations(), expected);
    EXPECT_EQ(word_at(l.image(), b0 + 0x20), 0x78u);
    EXPECT_EQ(word_at(l.image(), b1 + 0x1800), 2u);
    const auto& rows = l.modules();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].tls_module, 0u);
    EXPECT_EQ(rows[0].tls_address, 0u);
    // Numbering starts at 2 even though this executable has no TLS segment. libc has no TLS either
    // and gets 0 without using up a number, so libSceFios2 is 2 and the third module 3.
    EXPECT_EQ(rows[1].tls_module, 2u);
    EXPECT_EQ(rows[1].tls_address, b1 + 0x1000);
    EXPECT_EQ(rows[1].tls_memsz, 0x40u);
    EXPECT_EQ(rows[1].tls_filesz, 0x10u);
    EXPECT_EQ(rows[2].tls_module, 3u);
    // Without DT_INIT there is no initialiser (0), not the module's base.
    EXPECT_EQ(rows[1].init, 0u);
    EXPECT_EQ(rows[2].init, b2 + 0x10);
    EXPECT_EQ(l.header().eboot_tls_memsz, 0u);
}

TEST(Linker, ModuleRefusals) {
    // The edit works on a module that will be placed at 0x10000 behind a 0x1000-byte executable.
    // Limits on the module itself are checked against its own addresses, while the 512 MiB limit
    // counts the base as well.
    struct Case {
        const char* what;
        std::function<void(Module&)> edit;
        std::string message;
    };
    Sym section;
    section.type = 3;
    // Worked limits: TLS at 0xFF0 with 0x20 bytes ends at 0x1010, past the segment. DT_INIT may be
    // 0xFFF but not 0x1000. The segment at 0x2000'0000 - 0x10000 fits by its own address, but with
    // the base 0x10000 added its single byte ends at 0x2000'0001. The second DTPMOD64 case has a
    // TLS segment, so the symbol alone causes the refusal.
    const Case cases[] = {
        {"slot past the segment", [](Module& m) { m.relocations = {rela(0xFFC, 8)}; }, "libc.prx: relocation outside image"},
        {"slot whose end wraps", [](Module& m) { m.relocations = {rela(~0ull - 1, 8)}; }, "libc.prx: relocation outside image"},
        {"symbol index", [](Module& m) { m.relocations = {rela(0x10, 6, 4)}; }, "libc.prx: relocation symbol out of range"},
        {"unknown type", [](Module& m) { m.relocations = {rela(0x10, 37)}; }, "libc.prx: unsupported relocation type 37"},
        {"import addend", [](Module& m) { m.symbols.push_back(undefined("f", ident("f", "libkernel"))); m.relocations = {rela(0x10, 7, 1, 8)}; },
         "libc.prx: unsupported import addend"},
        {"import without identity", [](Module& m) { m.symbols.push_back(undefined("raw", Identity{})); m.relocations = {rela(0x10, 7, 1)}; },
         "libc.prx: import without a library identity"},
        {"DTPMOD64 without TLS", [&](Module& m) { m.symbols = {section}; m.relocations = {rela(0x10, 16)}; },
         "libc.prx: unsupported external TLS relocation (module from an older SDK: use the one from the game update)"},
        {"DTPMOD64 against a named symbol",
         [](Module& m) { m.phs.push_back({kPtTls, 4, 0, 0, 0, 0, 8, 8}); m.symbols.push_back(undefined("t", ident("t", "libc"), 6)); m.relocations = {rela(0x10, 16, 1)}; },
         "libc.prx: unsupported external TLS relocation (module from an older SDK: use the one from the game update)"},
        {"TLS past its segment", [](Module& m) { m.phs.push_back({kPtTls, 4, 0, 0xFF0, 0, 0, 0x20, 8}); }, "libc.prx: unsupported TLS layout"},
        {"TLS end that wraps", [](Module& m) { m.phs.push_back({kPtTls, 4, 0, 0x10, 0, 0, ~0ull - 7, 8}); }, "libc.prx: unsupported TLS layout"},
        {"TLS file part above memory size", [](Module& m) { m.phs.push_back({kPtTls, 4, 0, 0, 0, 0x20, 0x10, 8}); }, "libc.prx: unsupported TLS layout"},
        {"segment file size", [](Module& m) { m.phs[0].memsz = 0x800; }, "libc.prx: invalid segment size"},
        {"DT_INIT at the module extent", [](Module& m) { m.tags[12] = 0x1000; },
         "libc.prx: DT_INIT 0x1000 lies outside the module's load segments (extent 0x1000)"},
        {"DT_INIT far past the module", [](Module& m) { m.tags[12] = ~0ull - 0x10; },
         "libc.prx: DT_INIT 0xffffffffffffffef lies outside the module's load segments (extent 0x1000)"},
        {"DT_INIT on the module's last byte", [](Module& m) { m.tags[12] = 0xFFF; }, "(no error)"},
        {"load flags above 7", [](Module& m) { m.phs[0].flags = 0xF; },
         "libc.prx: load segment p_flags 0xf is not a combination of read, write and execute"},
        {"load segment off the guest page", [](Module& m) { m.phs.push_back(load(0x3000, 0, 0x10)); },
         "libc.prx: load segment p_vaddr 0x3000 is not on a 16 KiB page"},
        {"segment end that wraps", [](Module& m) { m.phs.push_back(load(~0ull - 0xFF, 0, 0x200)); }, "linked image exceeds probe limit"},
        {"module above 512 MiB", [](Module& m) { m.phs.push_back(load(0x2000'0000 - 0x10000, 0, 1)); }, "linked image exceeds probe limit"},
        {"export outside", [](Module& m) { m.symbols.push_back(defined("e", ident("e", "libc"), 0x1000, 0)); }, "libc.prx: export outside load segments"},
        {"export end that wraps", [](Module& m) { m.symbols.push_back(defined("e", ident("e", "libc"), 0x10, ~0ull - 7)); }, "libc.prx: export outside load segments"},
        {"export twice", [](Module& m) { m.symbols.push_back(defined("e", ident("e", "libc"), 0x10, 4)); m.symbols.push_back(defined("e", ident("e", "libc"), 0x20, 4)); },
         "libc.prx: ambiguous export"},
    };
    for (const Case& c : cases) {
        Module m = module_of(0x1000);
        c.edit(m);
        Linker l;
        EXPECT_EQ(error_of([&] { link_all(l, eboot_of(0x1000), {{"libc.prx", std::move(m)}}); }), c.message) << c.what;
    }
}

// Walks the ways an import finds its export, from an exact identity down to looser matches. A
// looser match counts only when it leaves a single candidate; with two, the import stays unbound
// instead of taking the first.
TEST(Linker, BindingsFromExports) {
    Module e = eboot_of(0x1000);
    e.symbols = {Sym{},
                 undefined("a", ident("fn", "libc")),                       // exact
                 undefined("b", ident("dat", "libSceFios2"), 1),            // exact, data
                 undefined("c", ident("fn", "libSceLibcInternal")),         // libc fallback
                 undefined("d", ident("fn", "libc", "libc", 2)),            // same NID and library, one export
                 undefined("e", ident("dup", "libSceLibcInternal")),        // two libc exports: own library
                 undefined("f", ident("nobody", "libkernel")),              // unbound
                 undefined("g", ident("twice", "libkernel"))};              // two exports: unbound
    // Symbol i uses slot 8 * i and becomes import i - 1, so the index in a binding maps straight
    // back to the list above. Data objects use type 1 and functions type 7.
    for (std::uint32_t i = 1; i < e.symbols.size(); ++i) e.relocations.push_back(rela(8 * i, e.symbols[i].type == 1 ? 1 : 7, i));
    // The pairs "dup" and "twice" differ only in library version. That makes them separate
    // identities, so they pass the duplicate export check and can still leave an import with two
    // candidates.
    Module libc = module_of(0x1000);
    libc.symbols = {Sym{}, defined("fn", ident("fn", "libc"), 0x100, 4), defined("dup1", ident("dup", "libc", "libc", 1), 0x200, 4),
                    defined("dup2", ident("dup", "libc", "libc", 3), 0x300, 4),
                    defined("t1", ident("twice", "libkernel", "k", 1), 0x400, 4),
                    defined("t2", ident("twice", "libkernel", "k", 2), 0x500, 4)};
    Module fios = module_of(0x1000);
    // The export "dupi" names the module "x", so the import of "dup" from libSceLibcInternal does
    // not match it exactly. It is reached by NID and library, after libc's two exports of "dup"
    // have ruled out the fallback.
    fios.symbols = {Sym{}, defined("dat", ident("dat", "libSceFios2"), 0x80, 4, 1),
                    defined("dupi", ident("dup", "libSceLibcInternal", "x"), 0x90, 0)};
    Linker l;
    link_all(l, std::move(e), {{"libc.prx", std::move(libc)}, {"libSceFios2.prx", std::move(fios)}});
    struct B {
        std::uint64_t index, address, kind;
    };
    // Addresses are base plus symbol value: 0x10000 + 0x100 for "fn" and 0x20000 + 0x80 for "dat".
    // Kind 1 is a function and 2 a data object. Imports 5 and 6 are absent because unbound imports
    // get no binding.
    const B expected[] = {{0, 0x10100, 1}, {1, 0x20080, 2}, {2, 0x10100, 1}, {3, 0x10100, 1}, {4, 0x20090, 1}};
    ASSERT_EQ(l.bindings().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(l.bindings()[i].index, expected[i].index) << i;
        EXPECT_EQ(l.bindings()[i].address, expected[i].address) << i;
        EXPECT_EQ(l.bindings()[i].kind, expected[i].kind) << i;
    }
}

TEST(Linker, ExportsAcrossModulesMustBeUnique) {
    Module libc = module_of(0x1000);
    libc.symbols = {Sym{}, defined("x", ident("x", "libc"), 0x10, 4)};
    Module fios = module_of(0x1000);
    // Copied before libc is moved into the linker. The clash lies in the identity, although the
    // two exports end up at different addresses, and the error names the module linked second.
    fios.symbols = libc.symbols;
    Linker l;
    EXPECT_EQ(error_of([&] { link_all(l, eboot_of(0x1000), {{"libc.prx", std::move(libc)}, {"libSceFios2.prx", std::move(fios)}}); }),
              "libSceFios2.prx: ambiguous export");
}

TEST(PatchFsLoads, RewritesOnlyWholeLoadsInCode) {
    // The nine bytes are the fs prefix 64, REX.W, opcode 8B, ModRM and SIB for an absolute
    // address, and a zero 32-bit address. The rewrite changes just the prefix, 64 to 65, so the
    // instruction keeps its length and register.
    const Bytes load_rax = {0x64, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0};
    Bytes image(0x300, 0x90);
    // Writes over the NOP filler without a bounds check, so a planted sequence must end by 0x300.
    // The last one does exactly: 0x2F7 + 9 = 0x300.
    auto plant = [&](std::size_t at, Bytes b) { std::copy(b.begin(), b.end(), image.begin() + static_cast<std::ptrdiff_t>(at)); };
    plant(0x10, load_rax);
    plant(0x20, {0x64, 0x4C, 0x8B, 0x3C, 0x25, 0, 0, 0, 0});  // r15
    plant(0x30, {0x64, 0x48, 0x8B, 0x05, 0x25, 0, 0, 0, 0});  // other ModRM
    plant(0x40, {0x64, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 1});  // other address
    plant(0xF8, load_rax);                                    // runs past the segment's file part
    plant(0x210, load_rax);                                   // not executable
    plant(0x2F7, load_rax);                                   // segment clamped to the image's end
    // The first segment's file part ends at 0x100, so the load planted at 0xF8 would end at 0x101
    // and stays unchanged. The third claims to reach 0x3F0 and is cut at the image's end. The
    // second lacks the execute flag, which protects the bytes at 0x210.
    const std::vector<Ph> phs = {load(0, 0x100, 0x100, 5), load(0x200, 0x100, 0x100, 6), load(0x2F0, 0x100, 0x100, 5)};
    patch_fs_loads(image, phs, 0);
    EXPECT_EQ(image[0x10], 0x65);
    EXPECT_EQ(image[0x20], 0x65);
    EXPECT_EQ(image[0x30], 0x64);
    EXPECT_EQ(image[0x40], 0x64);
    EXPECT_EQ(image[0xF8], 0x64);
    EXPECT_EQ(image[0x210], 0x64);
    EXPECT_EQ(image[0x2F7], 0x65); // 9 bytes still fit before the image's end
    // A segment placed beyond the image is ignored, also when the sum would wrap.
    EXPECT_NO_THROW(patch_fs_loads(image, {load(~0ull - 4, 0x100, 0x100, 5)}, 0x10));
}

// The flag init_env_is_ret is set only for a defined function whose code is the single byte C3.
// The check reads the parsed ELF directly, so no image has to be linked first.
TEST(Linker, LibcInitEnvCheck) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> code;
        std::uint64_t value, size;
        std::uint8_t info;
        std::string result; // "0", "1" or the error
    };
    // The skipped symbols point at a valid lone RET, so a 1 there would show that the definition
    // or type test was missed. In the last case 0x100 lies within the segment's memory size of
    // 0x4000 but past its one stored byte, and a function must lie in the stored part.
    const Case cases[] = {
        {"lone RET", {0xC3}, 0, 1, 0x12, "1"},
        {"RET plus more", {0xC3, 0x90}, 0, 2, 0x12, "0"},
        {"other byte", {0x90}, 0, 1, 0x12, "0"},
        {"undefined symbol is skipped", {0xC3}, 0, 1, 0x12, "skip"},
        {"object symbol is skipped", {0xC3}, 0, 1, 0x11, "0"},
        {"outside the file part of code", {0xC3}, 0x100, 1, 0x12, "libc.prx: function outside its code segment"},
    };
    for (const Case& c : cases) {
        prep_test::TestElf t;
        t.code = c.code;
        t.syms.push_back({nid("_init_env") + "#A#A", c.info, std::uint16_t(c.result == "skip" ? 0 : 1), c.value, c.size});
        Linker l;
        // Parsed outside error_of, so a failure to build or parse the module fails the test itself
        // and cannot pass for an error from check_libc.
        const Elf libc = parse_self(t.build());
        const std::string err = error_of([&] { l.check_libc(libc); });
        if (c.result == "0" || c.result == "1" || c.result == "skip") {
            EXPECT_EQ(err, "(no error)") << c.what;
            EXPECT_EQ(l.header().init_env_is_ret, c.result == "1" ? 1u : 0u) << c.what;
        } else {
            EXPECT_EQ(err, c.result) << c.what;
        }
    }
    prep_test::TestElf missing;
    missing.omit_tags = {0x61000039};
    Linker l;
    EXPECT_EQ(error_of([&] { l.check_libc(parse_self(missing.build())); }), "libc.prx: missing dynamic tag");
}

TEST(Linker, BootBytesLayout) {
    Module e = eboot_of(0x4000);
    // A name of 127 characters is the longest that fits a 128-byte record with its closing zero.
    // It has no identity, so it is written unchanged and stays unbound, which leaves one binding,
    // for "fn".
    e.symbols = {Sym{}, undefined(std::string(127, 'n'), Identity{}), undefined("s", ident("fn", "libc"))};
    e.relocations = {rela(0x10, 7, 1), rela(0x18, 7, 2), rela(0x20, 8, 0, 0x30)};
    e.phs.push_back({kPtTls, 4, 0, 0x100, 0, 0x10, 0x20, 16});
    Module libc = module_of(0x1000);
    libc.symbols = {Sym{}, defined("fn", ident("fn", "libc"), 0x10, 4)};
    Linker l;
    link_all(l, std::move(e), {{"libc.prx", std::move(libc)}});
    const Bytes bytes = l.boot_bytes();
    ASSERT_EQ(bytes.size(), boot::boot_file_size(1, 1, 2, 2, 3, l.image().size()));
    EXPECT_EQ(std::memcmp(bytes.data(), "ORVBOOT5", 8), 0);
    // The header follows the 8-byte magic and is copied out, since a byte buffer gives no promise
    // of the alignment BootHeader needs.
    boot::BootHeader h;
    std::memcpy(&h, bytes.data() + 8, sizeof h);
    EXPECT_EQ(h.image_size, 0x11000u);
    EXPECT_EQ(h.import_count, 2u);
    EXPECT_EQ(h.eboot_tls_vaddr, 0x100u);
    EXPECT_EQ(h.eboot_tls_filesz, 0x10u);
    EXPECT_EQ(h.eboot_tls_memsz, 0x20u);
    EXPECT_EQ(h.eboot_tls_align, 16u);
    EXPECT_EQ(h.module_count, 1u);
    // Skips the magic, the 96-byte header and one 56-byte module row, to offset 160. The next step
    // passes the binding count, one 24-byte binding and two 24-byte segment records, reaching the
    // names at 248. Two names of 128 bytes put the relocations at 504. A change to a record size
    // has to be carried into these sums.
    std::size_t at = 8 + 96 + 56;
    EXPECT_EQ(word_at(bytes, at), 1u); // binding count
    at += 8 + 24 + 2 * 24;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + at)), std::string(127, 'n'));
    EXPECT_EQ(bytes[at + 127], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + at + 128)), "fn#libc");
    at += 256;
    EXPECT_EQ(word_at(bytes, at), 0x10u); // first relocation's target
    // The image comes last with nothing after it, so it is compared from the end of the file
    // backwards.
    EXPECT_TRUE(std::equal(l.image().begin(), l.image().end(), bytes.end() - static_cast<std::ptrdiff_t>(l.image().size())));

    Module longer = eboot_of(0x1000);
    longer.symbols = {Sym{}, undefined(std::string(128, 'n'), Identity{})};
    longer.relocations = {rela(0x10, 7, 1)};
    Linker l2;
    // Linking accepts the long name; the length is checked when the boot file is written. The call
    // stays outside error_of so that a link error is not mistaken for the expected one.
    link_all(l2, std::move(longer), {});
    EXPECT_EQ(error_of([&] { l2.boot_bytes(); }), "name too long");

    // More segment records than the runtime reads: 64 are written, 65 refused.
    for (const std::size_t extra : {63u, 64u}) {
        Module many = eboot_of(0x1000);
        // The executable already has one load segment, so 63 extra ones make 64. Steps of 0x4000
        // keep them on 16 KiB pages, and the highest ends at 0x10'0010, far below the 512 MiB
        // limit, so the segment count alone decides the result.
        for (std::size_t k = 1; k <= extra; ++k) many.phs.push_back(load(0x4000 * k, 0, 0x10));
        Linker l3;
        link_all(l3, std::move(many), {});
        EXPECT_EQ(error_of([&] { l3.boot_bytes(); }),
                  extra == 63 ? "(no error)" : "eboot.bin and its modules give 65 load segments; at most 64 can be loaded");
    }
}

} // namespace
