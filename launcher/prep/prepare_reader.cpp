// Reader of the game's executables: plain PS4 ELF files and SELF containers
// whose segments are stored plain. Pure functions of the bytes: reading the
// files is the preparation run's (prepare.cpp). Every read of the file goes through a
// bounds check written so that no sum can wrap: a crafted file must not make
// the preparation read or write past a buffer.
#include "launcher/prep/prepare.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <tuple>

#include "launcher/prep/self_format.h"

namespace tundra::prep {
namespace {

using Bytes = std::vector<std::uint8_t>;

using namespace self_format;

// Turns the bytes of an executable into a Module: its image, program headers, dynamic entries,
// symbols and relocations. The magic selects the plain or the container reader, and both return an
// image in which a program header's file offset is a direct index. The dynamic segment is then
// read for tags, and the tags locate tables inside the dynlib data segment. Module and library ids
// must be collected before the symbols, whose names refer to them. Any inconsistency ends the
// whole parse with an exception, so no partly filled Module gets out.
constexpr std::uint64_t kDtModuleInfo = 0x6100000D;
constexpr std::uint64_t kDtNeededModule = 0x6100000F;
constexpr std::uint64_t kDtExportLib = 0x61000013;
constexpr std::uint64_t kDtImportLib = 0x61000015;
// From here on the tags come in pairs, an offset and the size that belongs to it. table_of counts
// the offsets from the start of the dynlib data segment, not from the start of the file.
constexpr std::uint64_t kDtJmprel = 0x61000029;
constexpr std::uint64_t kDtPltrelsz = 0x6100002D;
constexpr std::uint64_t kDtRela = 0x6100002F;
constexpr std::uint64_t kDtRelasz = 0x61000031;
constexpr std::uint64_t kDtStrtab = 0x61000035;
constexpr std::uint64_t kDtStrsz = 0x61000037;
constexpr std::uint64_t kDtSymtab = 0x61000039;
constexpr std::uint64_t kDtSymtabsz = 0x6100003F;

using IdTable = std::map<std::string, std::pair<std::string, std::uint16_t>>;

std::string hex(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%#" PRIx64, v);
    return buf;
}

// offset + size within the buffer, in subtraction form.
void need(const Bytes& bytes, std::uint64_t offset, std::uint64_t size) {
    const std::uint64_t length = bytes.size();
    // With a length of 100, offset 90 and size 10 pass, size 11 does not, and offset 100 passes
    // only with size 0. The first test must stay first: it keeps length - offset from wrapping.
    if (offset <= length && length - offset >= size) return;
    fail("out of bounds: " + hex(offset) + "+" + hex(size) + " / " + hex(length));
}

// need() for base + rel when base + rel itself might not be representable.
void need_at(const Bytes& bytes, std::uint64_t base, std::uint64_t rel, std::uint64_t size) {
    // A sum that would wrap becomes UINT64_MAX, an offset no buffer reaches, so need refuses it
    // even for size 0.
    const std::uint64_t offset = rel > UINT64_MAX - base ? UINT64_MAX : base + rel;
    need(bytes, offset, size);
}

template <class T>
T rd(const Bytes& bytes, std::uint64_t offset) {
    need(bytes, offset, sizeof(T));
    T v;
    // memcpy because the offset may be unaligned for T. The bytes are taken in host order, so the
    // little-endian file needs a little-endian host.
    std::memcpy(&v, bytes.data() + offset, sizeof(T));
    return v;
}

Bytes sub(const Bytes& bytes, std::uint64_t offset, std::uint64_t size) {
    need(bytes, offset, size);
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

std::string cstr(const Bytes& bytes, std::uint64_t offset) {
    need(bytes, offset, 1);
    const auto* begin = bytes.data() + offset;
    // The search stops at the end of the buffer, so a last entry without its zero is refused
    // instead of being read past the table.
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(begin, 0, bytes.size() - offset));
    if (nul == nullptr) fail("unterminated string table entry");
    for (const auto* p = begin; p != nul; ++p) {
        if (*p >= 0x80) fail("non-ASCII symbol name");
    }
    return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(nul - begin));
}

// A missing tag is an error, while a tag that is present with value 0 is returned as it is.
std::uint64_t tag(const Module& m, std::uint64_t t) {
    const auto it = m.tags.find(t);
    if (it == m.tags.end()) fail("missing dynamic tag " + hex(t));
    return it->second;
}

// Returns the first header of the type, as a reference into phs, so the vector must not change
// while the result is in use.
const Ph& need_ph(const std::vector<Ph>& phs, std::uint32_t type, const char* what) {
    for (const Ph& ph : phs) {
        if (ph.type == type) return ph;
    }
    fail(std::string("missing ") + what + " program header");
}

bool needs_bytes(std::uint32_t type) {
    return type == kPtLoad || type == kPtDynamic || type == kPtSceDynlibData || type == kPtSceRelro;
}

std::uint64_t image_end(const std::vector<Ph>& phs) {
    std::uint64_t end = 0;
    for (const Ph& ph : phs) {
        // filesz is tested first so that the subtraction cannot wrap. Once this has passed, offset
        // + filesz is at most the limit for each header, which is why later code adds the two
        // without a check.
        if (ph.filesz > kProbeLimit || ph.offset > kProbeLimit - ph.filesz) fail("probe image exceeds 512 MiB limit");
        end = std::max(end, ph.offset + ph.filesz);
    }
    return end;
}

// at is where the ELF header starts: 0 in a plain file, past the segment entries in a container.
// The program header offset in the file counts from there too.
std::vector<Ph> read_ph(const Bytes& bytes, std::uint64_t at) {
    need(bytes, at, 64);
    // The magic, then class 2 (64-bit), data 1 (little-endian), version 1.
    static constexpr std::uint8_t kIdent[7] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    if (std::memcmp(bytes.data() + at, kIdent, sizeof kIdent) != 0 ||
        rd<std::uint16_t>(bytes, at + 18) != kMachineX86_64) {
        fail("expected little-endian x86-64 ELF");
    }
    const auto phentsize = rd<std::uint16_t>(bytes, at + 54);
    const auto phnum = rd<std::uint16_t>(bytes, at + 56);
    if (phentsize != 56 || phnum < 1 || phnum > 255) fail("unsupported program headers");
    const auto phoff = rd<std::uint64_t>(bytes, at + 32);
    std::vector<Ph> phs(phnum);
    for (std::uint64_t i = 0; i < phnum; ++i) {
        // Reached only when phoff + 56 * i would wrap; need is then given an offset that cannot
        // fit, so it throws.
        if (phoff > UINT64_MAX - 56 * i) need(bytes, UINT64_MAX, 56);
        const std::uint64_t rel = phoff + 56 * i;
        need_at(bytes, at, rel, 56);
        const std::uint64_t p = at + rel;
        Ph& ph = phs[i];
        ph.type = rd<std::uint32_t>(bytes, p);
        ph.flags = rd<std::uint32_t>(bytes, p + 4);
        ph.offset = rd<std::uint64_t>(bytes, p + 8);
        ph.vaddr = rd<std::uint64_t>(bytes, p + 16);
        ph.paddr = rd<std::uint64_t>(bytes, p + 24);
        ph.filesz = rd<std::uint64_t>(bytes, p + 32);
        ph.memsz = rd<std::uint64_t>(bytes, p + 40);
        ph.align = rd<std::uint64_t>(bytes, p + 48);
    }
    return phs;
}

Elf parse_plain(const Bytes& bytes) {
    Elf elf;
    const auto e_type = rd<std::uint16_t>(bytes, 16);
    elf.phs = read_ph(bytes, 0);
    if (e_type != 0xFE00 && e_type != 0xFE10 && e_type != 0xFE18) {
        fail("unexpected ELF type (want ET_SCE_EXEC/DYNEXEC/DYNAMIC)");
    }
    // Cuts off whatever follows the furthest segment end. A file shorter than that end is refused
    // here, whatever the type of the header that claims the bytes.
    elf.bytes = sub(bytes, 0, image_end(elf.phs));
    for (const Ph& ph : elf.phs) {
        if (needs_bytes(ph.type) && ph.filesz > 0) need(bytes, ph.offset, ph.filesz);
    }
    elf.entry = rd<std::uint64_t>(bytes, 24);
    return elf;
}

struct Range {
    std::uint64_t begin;
    std::uint64_t end;
};

// Rebuilds the plain image from a container: the embedded headers go to offset 0 and each stored
// segment to its program header's offset. With three segment entries the embedded ELF starts at 32
// + 32 * 3 = 128.
Elf parse_container(const Bytes& bytes) {
    const std::uint64_t n = rd<std::uint16_t>(bytes, kSelfSegmentCountOffset);
    const std::uint64_t e = embedded_elf_offset(n);
    Elf elf;
    elf.phs = read_ph(bytes, e);
    elf.entry = rd<std::uint64_t>(bytes, e + 24);
    const std::uint16_t phnum = static_cast<std::uint16_t>(elf.phs.size());
    // read_ph has checked e + phoff + 56 * phnum against the buffer, so this cannot wrap.
    const std::uint64_t headers = rd<std::uint64_t>(bytes, e + 32) + 56ull * phnum;
    image_end(elf.phs); // refuses headers past 512 MiB
    need(bytes, e, headers);

    // Every stored segment is checked against the file before anything is
    // sized: program headers alone may claim up to 512 MiB that no byte backs.
    struct Stored {
        std::uint64_t to;
        std::uint64_t from;
        std::uint64_t size;
    };
    std::vector<Stored> stored_segments;
    // The headers count as covered from the start, because a segment may lie wholly within them.
    std::vector<Range> covered{{0, headers}};
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t at = kSelfHeaderBytes + kSelfEntryBytes * k;
        const auto flags = rd<std::uint64_t>(bytes, at);
        const auto file_offset = rd<std::uint64_t>(bytes, at + 8);
        const auto stored = rd<std::uint64_t>(bytes, at + 16);
        const auto memory = rd<std::uint64_t>(bytes, at + 24);
        // Entries without the blocked flag are passed over before their other fields are looked
        // at. Flags of 0x300800 have the bit set and name program header 3.
        if ((flags & kSegmentBlocked) == 0) continue;
        if ((flags & (kSegmentEncrypted | kSegmentCompressed)) != 0) {
            fail("encrypted/compressed SELF segment is unsupported (this file is not a decrypted dump)");
        }
        const std::uint64_t index = segment_header_index(flags);
        if (index >= phnum) fail("invalid segment index");
        const Ph& ph = elf.phs[index];
        // All three sizes must agree, since the segment is later copied byte for byte with no
        // unpacking or padding.
        if (stored != ph.filesz || stored != memory) fail("unsupported blocked segment layout");
        need(bytes, file_offset, stored);
        // image_end has bounded ph.offset + filesz, so the end is exact.
        stored_segments.push_back({ph.offset, file_offset, stored});
        covered.push_back({ph.offset, ph.offset + stored});
    }

    for (std::size_t j = 0; j < elf.phs.size(); ++j) {
        const Ph& ph = elf.phs[j];
        if (ph.filesz == 0 || !needs_bytes(ph.type)) continue;
        bool inside = false;
        for (const Range& r : covered) {
            // The bytes must lie in a single range; two that merely adjoin do not count. A dynamic
            // header inside a stored load segment passes this way without an entry of its own.
            if (ph.offset >= r.begin && ph.offset + ph.filesz <= r.end) {
                inside = true;
                break;
            }
        }
        if (!inside) fail("required segment " + std::to_string(j) + " is unavailable");
    }

    // The image holds the bytes that exist: the headers and the stored
    // segments. Past the last of them a header has no bytes to give, and none
    // that the preparation needs (checked above), so no zeros stand in for them.
    std::uint64_t size = headers;
    for (const Stored& s : stored_segments) size = std::max(size, s.to + s.size);
    // Zero-filled, so gaps between the stored pieces read as zero. Segments are copied after the
    // headers and win where they overlap them.
    elf.bytes.assign(static_cast<std::size_t>(size), 0);
    std::memcpy(elf.bytes.data(), bytes.data() + e, static_cast<std::size_t>(headers));
    for (const Stored& s : stored_segments) {
        if (s.size > 0) std::memcpy(elf.bytes.data() + s.to, bytes.data() + s.from, s.size);
    }
    return elf;
}

// A name "NID#lib#mod" has an identity; anything else has none.
Identity parse_identity(const std::string& name, const IdTable& libraries, const IdTable& modules) {
    Identity id;
    const std::size_t a = name.find('#');
    if (a == std::string::npos || a + 1 >= name.size()) return id;
    const std::size_t b = name.find('#', a + 1);
    // Exactly two '#' are required: "abc#B#C" splits into NID, library and module, while "abc#B"
    // and "a#B#C#D" are left without an identity.
    if (b == std::string::npos || name.find('#', b + 1) != std::string::npos) return id;
    const std::string lib = name.substr(a + 1, b - a - 1);
    const std::string mod = name.substr(b + 1);
    const auto li = libraries.find(lib);
    const auto mi = modules.find(mod);
    if (li == libraries.end() || mi == modules.end()) {
        fail("symbol refers to an unknown library/module id: " + name);
    }
    id.kind = 0;
    id.nid = name.substr(0, a);
    id.library = li->second.first;
    id.library_version = li->second.second;
    id.module = mi->second.first;
    id.module_version = mi->second.second;
    return id;
}

// The value packs the id in the top 16 bits, the version in the next 16 and the name's string
// table offset in the low 32. 0x0002010100000040 means id 2, stored as "C", version 0x0101 and the
// name at 0x40. An exact repeat is accepted.
void add_id(IdTable& table, std::uint64_t value, const Bytes& strings) {
    const std::string id = id_text(value >> 48);
    const std::string name = cstr(strings, value & 0xFFFFFFFFu);
    const auto version = static_cast<std::uint16_t>(value >> 32);
    const auto [it, inserted] = table.emplace(id, std::make_pair(name, version));
    if (!inserted && (it->second.first != name || it->second.second != version)) {
        fail("conflicting module/library IDs");
    }
}

// Size tag first, so a missing size is reported before a missing offset.
Bytes table_of(const Module& m, const Bytes& dynlib, std::uint64_t offset_tag, std::uint64_t size_tag) {
    const std::uint64_t size = tag(m, size_tag);
    const std::uint64_t offset = tag(m, offset_tag);
    return sub(dynlib, offset, size);
}

} // namespace

// Must not return: need, cstr and others go on as if the failed condition held.
void fail(const std::string& message) { throw std::runtime_error(message); }

// Writes the id in base 64, highest digit first: 0 gives "A", 63 gives "-", 64 gives "BA". The
// loop tests at its end so that 0 still yields a digit. Symbol names are matched against this
// text, so the alphabet's order matters.
std::string id_text(std::uint64_t id) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    std::string out;
    do {
        out.insert(out.begin(), kAlphabet[id & 63]);
        id >>= 6;
    } while (id != 0);
    return out;
}

bool operator<(const Identity& a, const Identity& b) {
    return std::tie(a.kind, a.nid, a.library, a.library_version, a.module, a.module_version) <
           std::tie(b.kind, b.nid, b.library, b.library_version, b.module, b.module_version);
}

// Derived from the ordering, so a member added to Identity counts for equality only once both ties
// in operator< list it.
bool operator==(const Identity& a, const Identity& b) { return !(a < b) && !(b < a); }

Elf parse_self(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() >= 4 && rd<std::uint32_t>(bytes, 0) == kElfMagic) return parse_plain(bytes);
    // The size is tested before the read so that a tiny file gets this message and not an
    // out-of-bounds one.
    if (bytes.size() < 4 || rd<std::uint32_t>(bytes, 0) != kSelfMagic) fail("expected PS4 SELF or decrypted ELF");
    return parse_container(bytes);
}

Module parse_module(const std::vector<std::uint8_t>& bytes) {
    Elf elf = parse_self(bytes);
    Module m;
    m.bytes = std::move(elf.bytes);
    m.entry = elf.entry;
    m.phs = std::move(elf.phs);

    const Ph& dyn = need_ph(m.phs, kPtDynamic, "dynamic");
    // The container reader has bounded offset + filesz by the image size.
    for (std::uint64_t pos = 0; pos < dyn.filesz; pos += 16) {
        const auto t = rd<std::uint64_t>(m.bytes, dyn.offset + pos);
        const auto v = rd<std::uint64_t>(m.bytes, dyn.offset + pos + 8);
        if (t == 0) break;
        // The list keeps order and repeats, which matters because several modules or libraries
        // share one tag. The map beside it keeps only the last value, enough for tags that occur
        // once.
        m.dynamic.emplace_back(t, v);
        m.tags[t] = v;
    }

    const Ph& data_ph = need_ph(m.phs, kPtSceDynlibData, "SCE dynlib data");
    const Bytes dynlib = sub(m.bytes, data_ph.offset, data_ph.filesz);
    const Bytes strings = table_of(m, dynlib, kDtStrtab, kDtStrsz);

    IdTable modules;
    IdTable libraries;
    for (const auto& [t, v] : m.dynamic) {
        // Modules and libraries have separate tables because the same id may stand for one of
        // each.
        if (t == kDtModuleInfo || t == kDtNeededModule) add_id(modules, v, strings);
        if (t == kDtExportLib || t == kDtImportLib) add_id(libraries, v, strings);
    }

    const Bytes symtab = table_of(m, dynlib, kDtSymtab, kDtSymtabsz);
    if (symtab.size() % 24 != 0) fail("bad symbol table size");
    m.symbols.reserve(symtab.size() / 24);
    for (std::uint64_t at = 0; at < symtab.size(); at += 24) {
        Sym s;
        const auto st_name = rd<std::uint32_t>(symtab, at);
        const auto st_info = rd<std::uint8_t>(symtab, at + 4);
        s.shndx = rd<std::uint16_t>(symtab, at + 6);
        s.value = rd<std::uint64_t>(symtab, at + 8);
        s.size = rd<std::uint64_t>(symtab, at + 16);
        s.name = cstr(strings, st_name);
        // The low four bits are the type and the high four the binding: 0x12 is type 2, a
        // function, with binding 1, global.
        s.type = st_info & 0xF;
        s.binding = st_info >> 4;
        s.identity = parse_identity(s.name, libraries, modules);
        m.symbols.push_back(std::move(s));
    }

    // Both tables end up in one list, the Jmprel entries first. All four tags must be present,
    // though a size of 0 is fine and adds nothing.
    for (const auto& [offset_tag, size_tag] : {std::pair{kDtJmprel, kDtPltrelsz}, std::pair{kDtRela, kDtRelasz}}) {
        const Bytes table = table_of(m, dynlib, offset_tag, size_tag);
        if (table.size() % 24 != 0) fail("bad relocation table size");
        for (std::uint64_t at = 0; at < table.size(); at += 24) {
            m.relocations.push_back({rd<std::uint64_t>(table, at), rd<std::uint64_t>(table, at + 8),
                                     rd<std::int64_t>(table, at + 16)});
        }
    }
    return m;
}

} // namespace tundra::prep
