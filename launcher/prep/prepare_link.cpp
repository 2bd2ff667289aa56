// The preparation's linker: the executable at image offset 0, each bundled
// module at the next 64 KiB boundary, relocations turned into boot-file
// records, imports numbered and bound to the modules' exports. Module files
// are untrusted: every range is checked in subtraction form so that a crafted
// size or address cannot wrap past the image.
#include "launcher/prep/prepare.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace tundra::prep {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The executable may use the first four types, and modules may also use the TLS module type. Other
// types stop the preparation, because skipping one would leave a wrong pointer in the image.
constexpr std::uint32_t kRX86_64_64 = 1;
constexpr std::uint32_t kRX86_64_GlobDat = 6;
constexpr std::uint32_t kRX86_64_JumpSlot = 7;
constexpr std::uint32_t kRX86_64_Relative = 8;
constexpr std::uint32_t kRX86_64_DtpMod64 = 16;

constexpr std::uint64_t kDtInit = 12;
constexpr std::uint64_t kPfExecute = 1;
constexpr std::uint8_t kSttObject = 1;
constexpr std::uint8_t kSttFunc = 2;
constexpr std::uint8_t kSttSection = 3;
constexpr std::uint8_t kStbGlobal = 1;
constexpr std::uint8_t kStbWeak = 2;
constexpr std::int64_t kMaxDataAddend = 4095;
// Cap of 1 MiB on the executable's TLS memsz. Module TLS has no cap of its own; it must fit inside
// one of the module's load segments.
constexpr std::uint64_t kMaxEbootTls = 0x100000;

// The # flag adds the prefix to nonzero values only: 255 gives "0xff" and 0 gives plain "0".
std::string hex(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%#" PRIx64, v);
    return buf;
}

// Relro segments are laid out and recorded like ordinary load segments. patch_fs_loads does not
// use this test and scans plain load segments only.
bool is_load(const Ph& ph) { return ph.type == kPtLoad || ph.type == kPtSceRelro; }

std::vector<Ph> load_segments(const std::vector<Ph>& phs) {
    std::vector<Ph> out;
    for (const Ph& ph : phs) {
        if (is_load(ph)) out.push_back(ph);
    }
    return out;
}

// [address, address + size) inside one segment's [vaddr, vaddr + memsz).
bool mapped_in(const std::vector<Ph>& segments, std::uint64_t address, std::uint64_t size) {
    for (const Ph& s : segments) {
        // size <= memsz is tested first so that memsz - size cannot wrap. With vaddr 0x4000 and
        // memsz 0x1000, 8 bytes at 0x4FF8 pass (0xFF8 <= 0xFF8) and at 0x4FF9 fail. A range that
        // runs across two adjacent segments is refused too.
        if (address >= s.vaddr && size <= s.memsz && address - s.vaddr <= s.memsz - size) return true;
    }
    return false;
}

// Largest vaddr + memsz; false when a sum wraps or passes the probe limit.
bool extent_of(const std::vector<Ph>& segments, std::uint64_t& extent) {
    // An empty list yields extent 0 and true, so a caller that needs at least one segment has to
    // test for that itself, as executable_image does.
    extent = 0;
    for (const Ph& s : segments) {
        if (s.memsz > kProbeLimit || s.vaddr > kProbeLimit - s.memsz) return false;
        extent = std::max(extent, s.vaddr + s.memsz);
    }
    return true;
}

void need(const Bytes& bytes, std::uint64_t offset, std::uint64_t size) {
    const std::uint64_t length = bytes.size();
    // Testing offset first keeps length - offset from wrapping. An empty range exactly at the end
    // passes.
    if (offset <= length && length - offset >= size) return;
    fail("out of bounds: " + hex(offset) + "+" + hex(size) + " / " + hex(length));
}

void put64(Bytes& image, std::uint64_t at, std::uint64_t value) {
    need(image, at, 8);
    // memcpy is used because a relocation target need not be 8-byte aligned.
    std::memcpy(image.data() + at, &value, 8);
}

// Checks a segment's file bytes before the image is sized from its memsz: a
// few bytes of header must not make the preparation clear 512 MiB first.
void check_segment_bytes(const Bytes& file, const Ph& s, const std::string& size_message) {
    if (s.filesz > s.memsz) fail(size_message);
    // The offset of a segment without file bytes is not looked at, so a purely zero-filled segment
    // may carry any offset.
    if (s.filesz > 0) need(file, s.offset, s.filesz);
}

// Copies a segment's file bytes to image offset `to`, both ranges checked.
void copy_segment(Bytes& image, std::uint64_t to, const Bytes& file, const Ph& s) {
    // Nothing is written past filesz: the remaining memsz - filesz bytes keep the zeros that the
    // image was sized with, which is what the segment's zero-initialised data needs.
    if (s.filesz == 0) return;
    need(file, s.offset, s.filesz);
    need(image, to, s.filesz);
    std::memcpy(image.data() + to, file.data() + s.offset, s.filesz);
}

// Rounds up by masking, which works only while kModuleAlign is a power of two. With 64 KiB,
// 0x12345 becomes 0x20000 and 0x20000 stays as it is.
std::uint64_t align_up(std::uint64_t v) { return (v + boot::kModuleAlign - 1) & ~(boot::kModuleAlign - 1); }

// The result points into phs, so it is valid only while that vector lives unchanged. Further
// headers of the same type are ignored.
const Ph* first_of(const std::vector<Ph>& phs, std::uint32_t type) {
    for (const Ph& ph : phs) {
        if (ph.type == type) return &ph;
    }
    return nullptr;
}

// A name without "#" comes back whole, since find then returns npos: "abc#B#C" gives "abc", and
// "abc" gives "abc".
std::string nid_part(const std::string& name) { return name.substr(0, name.find('#')); }

// What the runtime's reader demands of every segment record: a field it would
// refuse is named here, with its file, instead of failing a later start.
void check_segment_record(const std::string& file, const Ph& s, std::uint64_t image_address) {
    if (s.flags > boot::kMaxSegmentFlags) {
        fail(file + ": load segment p_flags " + hex(s.flags) + " is not a combination of read, write and execute");
    }
    // Module bases are multiples of 64 KiB, so testing the image address amounts to testing
    // p_vaddr, which is the value the message reports.
    if (image_address % boot::kGuestPageSize != 0) {
        fail(file + ": load segment p_vaddr " + hex(s.vaddr) + " is not on a 16 KiB page");
    }
}

// Kind of an import from its symbol type and addend, or 0 when unsupported.
// A data addend must also be non-negative: the boot file allows 0 to 4095 only.
std::uint64_t import_kind(const Sym& s, std::int64_t addend) {
    if (s.type == kSttObject && addend >= 0 && addend <= kMaxDataAddend) return boot::kRelocData;
    // Every type other than object counts as a function here, untyped symbols included. An object
    // with addend 16 is data, while a function with addend 8 falls through to 0 and makes the
    // caller fail.
    if (s.type != kSttObject && addend == 0) return boot::kRelocFunction;
    return 0;
}

} // namespace

// The order matters: it decides each module's base address and the TLS module number it receives.
const std::vector<std::string>& linked_modules() {
    static const std::vector<std::string> names{"libc.prx", "libSceFios2.prx"};
    return names;
}

std::string canonical(const Identity& identity, const std::string& symbol_name) {
    // The module name and both versions are left out, so two identities that differ only in those
    // share one text. The text is therefore a label; lookups use the whole Identity.
    if (identity.kind == 0) return identity.nid + "#" + identity.library;
    return symbol_name;
}

void patch_fs_loads(std::vector<std::uint8_t>& image, const std::vector<Ph>& phs, std::uint64_t base) {
    static constexpr std::uint8_t kModrm[8] = {0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x34, 0x3C};
    const std::uint64_t size = image.size();
    for (const Ph& ph : phs) {
        if (ph.type != kPtLoad || (ph.flags & kPfExecute) == 0) continue;
        // A segment that starts beyond the image is skipped, not reported. Testing base first
        // keeps size - base from wrapping.
        if (base > size || ph.vaddr > size - base) continue;
        const std::uint64_t begin = base + ph.vaddr;
        // The scan covers file bytes only, cut off at the end of the image, because the
        // zero-filled tail cannot hold the pattern.
        const std::uint64_t end = begin + std::min(ph.filesz, size - begin);
        if (end - begin < 9) continue;
        std::uint8_t* p = image.data();
        // Nine remaining bytes are required because the test reads up to p[i + 8]. A segment of
        // exactly 9 bytes is tested once, at its start.
        for (std::uint64_t i = begin; end - i >= 9;) {
            if (p[i] == 0x64 && (p[i + 1] == 0x48 || p[i + 1] == 0x4C) && p[i + 2] == 0x8B &&
                std::memchr(kModrm, p[i + 3], sizeof kModrm) != nullptr && p[i + 4] == 0x25 && p[i + 5] == 0 &&
                p[i + 6] == 0 && p[i + 7] == 0 && p[i + 8] == 0) {
                // Only the segment prefix changes, so the instruction keeps its length and no code
                // around it moves. The scan then resumes after the whole instruction.
                p[i] = 0x65;
                i += 9;
            } else {
                // Instructions have no fixed alignment, so after a mismatch the next byte must be
                // tried as a possible start.
                ++i;
            }
        }
    }
}

void Linker::executable_image(Module eboot) {
    eboot_ = std::move(eboot);
    eboot_load_ = load_segments(eboot_.phs);
    const bool bounded = extent_of(eboot_load_, eboot_extent_);
    // The entry must lie in a load segment. All three conditions have to hold before eboot_extent_
    // is used to size the image below.
    if (eboot_load_.empty() || !bounded || !mapped_in(eboot_load_, eboot_.entry, 1)) fail("invalid memory image");
    for (const Ph& s : eboot_load_) {
        check_segment_record("eboot.bin", s, s.vaddr);
        check_segment_bytes(eboot_.bytes, s, "segment file size exceeds memory size");
    }
    image_.assign(static_cast<std::size_t>(eboot_extent_), 0);
    for (const Ph& s : eboot_load_) copy_segment(image_, s.vaddr, eboot_.bytes, s);
}

void Linker::executable_relocations() {
    // Maps a symbol index to its import number, so that several relocations against one symbol
    // share one import.
    std::map<std::uint32_t, std::uint64_t> import_of_symbol;
    for (const Rela& r : eboot_.relocations) {
        if (!mapped_in(eboot_load_, r.offset, 8)) fail("relocation outside mapped segments: " + hex(r.offset));
        const auto type = static_cast<std::uint32_t>(r.info);
        if (type == kRX86_64_Relative) {
            // The executable sits at image offset 0, so the addend already is the target's image
            // offset. The image bytes stay untouched; the record carries the value.
            relocations_.push_back({r.offset, boot::kRelocImage, r.addend, 0});
            continue;
        }
        if (type != kRX86_64_64 && type != kRX86_64_GlobDat && type != kRX86_64_JumpSlot) {
            fail("unsupported relocation " + std::to_string(type));
        }
        const auto symbol = static_cast<std::uint32_t>(r.info >> 32);
        if (symbol >= eboot_.symbols.size()) fail("relocation symbol out of range");
        const Sym& s = eboot_.symbols[symbol];
        if (s.shndx == kShnAbs) {
            // An absolute value does not depend on where the image is mapped, so it is stored now
            // and needs no record.
            put64(image_, r.offset, s.value + static_cast<std::uint64_t>(r.addend));
        } else if (s.shndx != kShnUndef) {
            // The sum is formed in unsigned arithmetic, where a negative addend wraps to the right
            // result instead of overflowing a signed type.
            relocations_.push_back(
                {r.offset, boot::kRelocImage, static_cast<std::int64_t>(s.value + static_cast<std::uint64_t>(r.addend)), 0});
        } else {
            const std::uint64_t kind = import_kind(s, r.addend);
            if (kind == 0) fail("unsupported import addend");
            // The number offered is the list's current length: the first distinct symbol gets 0,
            // the next gets 1, and a repeated symbol keeps the one it has.
            auto [it, added] = import_of_symbol.emplace(symbol, eboot_import_symbols_.size());
            if (added) eboot_import_symbols_.push_back(symbol);
            // This import number is provisional. executable_imports later replaces it when another
            // import has the same identity.
            relocations_.push_back({r.offset, kind, static_cast<std::int64_t>(it->second), r.addend});
        }
    }
    for (const Ph& s : eboot_load_) segments_.push_back({s.vaddr, s.memsz, s.flags});
}

// Works on the raw ELF instead of a parsed Module: it collects the dynamic tags, finds the string
// and symbol tables in the dynlib data and walks the symbols. Its lasting result is
// init_env_is_ret_, which header() passes on.
void Linker::check_libc(const Elf& libc) {
    std::map<std::uint64_t, std::uint64_t> tags;
    const Ph* dyn = first_of(libc.phs, kPtDynamic);
    if (dyn == nullptr) fail("missing dynamic program header");
    // Reads every entry the header's filesz covers, without stopping at tag 0, and a later value
    // of a tag replaces an earlier one.
    for (std::uint64_t pos = 0; pos < dyn->filesz; pos += 16) {
        need(libc.bytes, dyn->offset + pos, 16);
        std::uint64_t t, v;
        std::memcpy(&t, libc.bytes.data() + dyn->offset + pos, 8);
        std::memcpy(&v, libc.bytes.data() + dyn->offset + pos + 8, 8);
        tags[t] = v;
    }
    const Ph* data_ph = first_of(libc.phs, kPtSceDynlibData);
    if (data_ph == nullptr) fail("missing SCE dynlib data program header");
    // Must precede the copy below, whose iterators would otherwise run past the file's bytes.
    need(libc.bytes, data_ph->offset, data_ph->filesz);
    const Bytes dynlib(libc.bytes.begin() + static_cast<std::ptrdiff_t>(data_ph->offset),
                       libc.bytes.begin() + static_cast<std::ptrdiff_t>(data_ph->offset + data_ph->filesz));
    auto required = [&](std::uint64_t t) {
        const auto it = tags.find(t);
        if (it == tags.end()) fail("libc.prx: missing dynamic tag");
        return it->second;
    };
    // These offsets count from the start of the dynlib data, not of the file, so they are checked
    // against dynlib below.
    const std::uint64_t str_off = required(0x61000035), str_size = required(0x61000037);
    const std::uint64_t sym_off = required(0x61000039), sym_size = required(0x6100003F);
    need(dynlib, str_off, str_size);
    need(dynlib, sym_off, sym_size);
    const Bytes strings(dynlib.begin() + static_cast<std::ptrdiff_t>(str_off),
                        dynlib.begin() + static_cast<std::ptrdiff_t>(str_off + str_size));

    const std::string init_env = nid("_init_env");
    const std::string ios_init = nid("_ZNSt8ios_base4InitC1Ev");
    init_env_is_ret_ = 0;
    // One symbol record takes 24 bytes, and a shorter remainder is ignored: a table of 50 bytes
    // yields two symbols and leaves 2 bytes unread.
    for (std::uint64_t at = sym_off; sym_off + sym_size - at >= 24; at += 24) {
        std::uint32_t st_name;
        std::uint16_t shndx;
        std::uint64_t value, size;
        std::memcpy(&st_name, dynlib.data() + at, 4);
        const std::uint8_t info = dynlib[at + 4];
        std::memcpy(&shndx, dynlib.data() + at + 6, 2);
        std::memcpy(&value, dynlib.data() + at + 8, 8);
        std::memcpy(&size, dynlib.data() + at + 16, 8);
        // At least one byte must remain, so begin points into the table and the length given to
        // memchr is not zero. The search stops at the table's end, and a name without a terminator
        // fails.
        need(strings, st_name, 1);
        const auto* begin = strings.data() + st_name;
        const auto* nul = static_cast<const std::uint8_t*>(std::memchr(begin, 0, strings.size() - st_name));
        if (nul == nullptr) fail("unterminated string table entry");
        const std::string name = nid_part(std::string(reinterpret_cast<const char*>(begin), nul - begin));
        if (name != init_env && name != ios_init) continue;
        // The low four bits of info are the symbol type. Undefined entries are references to a
        // function elsewhere and have no code here to check.
        if (shndx == kShnUndef || (info & 0xF) != kSttFunc) continue;
        const Ph* code = nullptr;
        for (const Ph& ph : libc.phs) {
            // Compared with filesz rather than memsz, because the function's bytes are read from
            // the file and not from a laid-out image.
            if (ph.type == kPtLoad && (ph.flags & kPfExecute) != 0 && value >= ph.vaddr && value - ph.vaddr < ph.filesz) {
                code = &ph;
                break;
            }
        }
        if (code == nullptr) fail("libc.prx: function outside its code segment");
        if (name == init_env) {
            // Turns the virtual address into a file offset: value 0x1010 in a segment with vaddr
            // 0x1000 and offset 0x4000 gives 0x4010.
            const std::uint64_t at_file = value - code->vaddr + code->offset;
            need(libc.bytes, at_file, size);
            // 0xC3 is the one-byte near RET. The flag stays 0 if no defined _init_env function is
            // found.
            init_env_is_ret_ = (size == 1 && libc.bytes[at_file] == 0xC3) ? 1 : 0;
        }
    }
}

// Finds the import index already given to an identity. When added comes back true the returned 0
// has no meaning, and the caller must choose an index and register the identity itself.
std::uint64_t Linker::import_index_of(const Identity& identity, bool* added) {
    // Identities without a NID all compare equal, so they must never match:
    // two raw-named imports are different symbols.
    if (identity.kind != 0) {
        *added = true;
        return 0;
    }
    const auto it = identity_index_.find(identity);
    if (it != identity_index_.end()) {
        *added = false;
        // The map holds a position in identities_, which is not the import index. For imports A,
        // A, B the list is (A, 0), (B, 2), so B at position 1 has index 2.
        return identities_[it->second].second;
    }
    *added = true;
    return 0;
}

void Linker::executable_imports() {
    // Imports of one identity share the first one's index, so that its binding
    // serves all of them; each keeps its own name entry.
    // The identity of an import is that of the first symbol bearing its name;
    // one index of first occurrences keeps a crafted table from costing
    // imports x symbols comparisons.
    std::unordered_map<std::string_view, std::size_t> first_named;
    first_named.reserve(eboot_.symbols.size());
    // emplace keeps the first entry for a name, so later duplicates change nothing. The keys are
    // views into eboot_.symbols, which must not change while the map is in use.
    for (std::size_t k = 0; k < eboot_.symbols.size(); ++k) first_named.emplace(eboot_.symbols[k].name, k);
    std::vector<std::uint64_t> renumber(eboot_import_symbols_.size());
    for (std::uint64_t i = 0; i < eboot_import_symbols_.size(); ++i) {
        const std::string& symbol_name = eboot_.symbols[eboot_import_symbols_[i]].name;
        Identity identity = eboot_.symbols[first_named.at(symbol_name)].identity;
        bool added = false;
        const std::uint64_t existing = import_index_of(identity, &added);
        if (added) {
            if (identity.kind == 0) identity_index_.emplace(identity, identities_.size());
            identities_.emplace_back(identity, i);
            renumber[i] = i;
        } else {
            // For imports A, A, B the table becomes 0, 0, 2: the second A points to the first, and
            // B keeps its own number.
            renumber[i] = existing;
        }
        // Added for duplicates too, so that position i in import_names_ still matches import
        // number i.
        import_names_.push_back(canonical(identity, symbol_name));
    }
    for (boot::Reloc& r : relocations_) {
        // Image records hold an address in value, not an import number, and must be left alone.
        // The loop covers all of relocations_, so it has to run before link_module adds records
        // that already carry final indexes.
        if (r.kind != boot::kRelocImage) r.value = static_cast<std::int64_t>(renumber[static_cast<std::size_t>(r.value)]);
    }
    patch_fs_loads(image_, eboot_.phs, 0);
}

void Linker::link_module(const std::string& name, Module m) {
    // The first module follows the executable's extent, each later one the end of its predecessor,
    // so modules_ must hold the previous row before the next call.
    const std::uint64_t base =
        modules_.empty() ? align_up(eboot_extent_) : align_up(modules_.back().base + modules_.back().size);
    const std::vector<Ph> load = load_segments(m.phs);
    std::uint64_t size = 0;
    if (!extent_of(load, size) || base > kProbeLimit || size > kProbeLimit - base) {
        fail("linked image exceeds probe limit");
    }
    // Guarantees that the resize below can only grow the image and never cuts off what is already
    // placed.
    if (base + size < image_.size()) fail(name + ": module overlaps the image");
    const std::string size_message = name + ": invalid segment size";
    for (const Ph& s : load) {
        check_segment_record(name, s, base + s.vaddr);
        check_segment_bytes(m.bytes, s, size_message);
    }
    image_.resize(static_cast<std::size_t>(base + size), 0);
    for (const Ph& s : load) {
        copy_segment(image_, base + s.vaddr, m.bytes, s);
        segments_.push_back({base + s.vaddr, s.memsz, s.flags});
    }

    const Ph* tls = first_of(m.phs, kPtTls);
    std::uint64_t tls_module = 0;
    if (tls != nullptr) {
        if (tls->memsz < tls->filesz || !mapped_in(load, tls->vaddr, tls->memsz)) fail(name + ": unsupported TLS layout");
        // Numbers start at 2 and are used up only by modules with a TLS header. If just the second
        // module has one, it gets 2.
        tls_module = next_tls_module_++;
    }

    for (const Rela& r : m.relocations) {
        if (!mapped_in(load, r.offset, 8)) fail(name + ": relocation outside image");
        const std::uint64_t target = base + r.offset;
        const auto type = static_cast<std::uint32_t>(r.info);
        const auto symbol = static_cast<std::uint32_t>(r.info >> 32);
        if (type == kRX86_64_64 || type == kRX86_64_GlobDat || type == kRX86_64_JumpSlot) {
            if (symbol >= m.symbols.size()) fail(name + ": relocation symbol out of range");
            const Sym& s = m.symbols[symbol];
            if (s.shndx == kShnAbs) {
                // The base is not added: an absolute symbol does not move with the module.
                put64(image_, target, s.value + static_cast<std::uint64_t>(r.addend));
            } else if (s.shndx != kShnUndef) {
                // Symbol values are relative to the module, so the base is added: base 0x20000,
                // value 0x100 and addend 8 give 0x20108.
                relocations_.push_back({target, boot::kRelocImage,
                                        static_cast<std::int64_t>(base + s.value + static_cast<std::uint64_t>(r.addend)), 0});
            } else if (s.identity.kind == 1 && s.binding == kStbWeak) {
                // A weak reference may stay unresolved. Without a NID there is nothing to bind it
                // by, so it becomes a null pointer and uses no import.
                put64(image_, target, 0);
            } else {
                const std::uint64_t kind = import_kind(s, r.addend);
                if (kind == 0) fail(name + ": unsupported import addend");
                bool added = false;
                // An identity that the executable or an earlier module already imports gives its
                // existing index, so one binding serves them all.
                std::uint64_t index = import_index_of(s.identity, &added);
                if (added) {
                    // Unlike the executable's imports, a module's import must have a NID and
                    // library, because canonical is given an empty symbol name below.
                    if (s.identity.kind == 1) fail(name + ": import without a library identity");
                    index = import_names_.size();
                    // Must come before the emplace_back, because the current size of identities_
                    // is the position the new entry will take.
                    identity_index_.emplace(s.identity, identities_.size());
                    identities_.emplace_back(s.identity, index);
                    import_names_.push_back(canonical(s.identity, ""));
                }
                relocations_.push_back({target, kind, static_cast<std::int64_t>(index), r.addend});
            }
        } else if (type == kRX86_64_Relative) {
            relocations_.push_back({target, boot::kRelocImage, static_cast<std::int64_t>(base + static_cast<std::uint64_t>(r.addend)), 0});
        } else if (type == kRX86_64_DtpMod64) {
            if (symbol >= m.symbols.size()) fail(name + ": relocation symbol out of range");
            const Sym& s = m.symbols[symbol];
            // Only a reference to the module's own TLS block is accepted: an unnamed section
            // symbol, no addend, and a TLS header that gave the module a number.
            if (!s.name.empty() || s.type != kSttSection || r.addend != 0 || tls_module == 0) {
                fail(name + ": unsupported external TLS relocation (module from an older SDK: use the one from the game update)");
            }
            // The number is already fixed at link time, so it is stored directly and needs no
            // record.
            put64(image_, target, tls_module);
        } else {
            fail(name + ": unsupported relocation type " + std::to_string(type));
        }
    }

    for (const Sym& s : m.symbols) {
        if (s.shndx == kShnUndef || (s.binding != kStbGlobal && s.binding != kStbWeak) || s.identity.kind != 0 ||
            (s.type != kSttObject && s.type != kSttFunc)) {
            continue;
        }
        // An export of size 0 is checked as one byte, so that its address still has to fall inside
        // a load segment.
        if (!mapped_in(load, s.value, s.size == 0 ? 1 : s.size)) fail(name + ": export outside load segments");
        const Export e{base + s.value, s.type == kSttObject ? boot::kBindData : boot::kBindFunction, name};
        // exports_ spans all linked modules, so the same full identity exported twice fails even
        // when the two come from different files.
        if (!exports_.emplace(s.identity, e).second) fail(name + ": ambiguous export");
        // This looser key drops the module and versions, so several exports may share it. bind
        // uses such a list only when it holds exactly one.
        exports_by_nid_[{s.identity.nid, s.identity.library}].push_back(e);
    }

    patch_fs_loads(image_, m.phs, base);

    // Without DT_INIT the module has no initialiser: 0, which the runtime skips,
    // rather than its base, which would run whatever code starts the module.
    const auto init = m.tags.find(kDtInit);
    if (init != m.tags.end() && init->second >= size) {
        fail(name + ": DT_INIT " + hex(init->second) + " lies outside the module's load segments (extent " +
             hex(size) + ")");
    }
    const std::uint64_t init_offset = init == m.tags.end() ? 0 : base + init->second;

    // The TLS fields stay 0 for a module without a TLS header.
    boot::Module row{base, size, init_offset, 0, 0, 0, 0};
    if (tls != nullptr) {
        row.tls_address = base + tls->vaddr;
        row.tls_memsz = tls->memsz;
        row.tls_filesz = tls->filesz;
        row.tls_module = tls_module;
    }
    modules_.push_back(row);
}

// Needs every module linked first, since it searches the exports they have collected. It goes
// through identities, not names, so duplicate imports get one binding between them.
void Linker::bind() {
    for (const auto& [identity, index] : identities_) {
        const Export* chosen = nullptr;
        // An exact match, versions included, takes precedence over the looser searches by NID and
        // library.
        const auto exact = exports_.find(identity);
        if (exact != exports_.end()) {
            chosen = &exact->second;
        } else if (identity.kind == 1) {
            continue;
        } else {
            // libSceLibcInternal names are first looked for among libc's exports.
            if (identity.library == "libSceLibcInternal") {
                const auto it = exports_by_nid_.find({identity.nid, "libc"});
                // With no match or more than one in libc, chosen stays null and the search goes on
                // under the import's own library name.
                if (it != exports_by_nid_.end() && it->second.size() == 1) chosen = &it->second.front();
            }
            if (chosen == nullptr) {
                const auto it = exports_by_nid_.find({identity.nid, identity.library});
                if (it != exports_by_nid_.end() && it->second.size() == 1) chosen = &it->second.front();
            }
        }
        // An import without a match is not an error here: it keeps its name entry and simply gets
        // no binding.
        if (chosen != nullptr) bindings_.push_back({index, chosen->address, chosen->kind});
    }
}

void Linker::executable_tls() {
    if (const Ph* tls = first_of(eboot_.phs, kPtTls)) {
        // Only the filesz bytes of initial data must lie in the image; memsz may reach further, up
        // to the cap. filesz is compared with the extent first so that the subtraction cannot
        // wrap.
        if (tls->memsz < tls->filesz || tls->memsz > kMaxEbootTls || tls->filesz > eboot_extent_ ||
            tls->vaddr > eboot_extent_ - tls->filesz) {
            fail("unsupported eboot TLS layout");
        }
        eboot_tls_ = *tls;
    }
    const Ph* param = first_of(eboot_.phs, kPtSceProcParam);
    if (param == nullptr) fail("missing process parameter program header");
    // The runtime reads the record's first bytes at this image offset.
    if (param->vaddr > image_.size() || image_.size() - param->vaddr < boot::kProcParamBytes) {
        fail("eboot.bin: process parameter p_vaddr " + hex(param->vaddr) + " lies outside the image (" +
             hex(image_.size()) + " bytes)");
    }
    procparam_ = param->vaddr;
}

// Every field is taken from the current state, so the result is complete only after the linking
// steps have run.
boot::BootHeader Linker::header() const {
    boot::BootHeader h{};
    h.image_size = image_.size();
    h.entry = eboot_.entry;
    h.segment_count = segments_.size();
    h.relocation_count = relocations_.size();
    h.import_count = import_names_.size();
    h.init_env_is_ret = init_env_is_ret_;
    h.procparam = procparam_;
    h.eboot_tls_vaddr = eboot_tls_.vaddr;
    h.eboot_tls_filesz = eboot_tls_.filesz;
    h.eboot_tls_memsz = eboot_tls_.memsz;
    h.eboot_tls_align = eboot_tls_.align;
    h.module_count = modules_.size();
    return h;
}

std::vector<std::uint8_t> Linker::boot_bytes() const {
    for (const std::string& n : import_names_) {
        if (n.size() > boot::kMaxImportNameLength) fail("name too long");
    }
    // The runtime's reader refuses larger counts: a written boot file must load.
    const auto count_within = [](const char* what, std::size_t count, std::uint64_t limit) {
        if (count > limit) {
            fail("eboot.bin and its modules give " + std::to_string(count) + " " + what + "; at most " +
                 std::to_string(limit) + " can be loaded");
        }
    };
    count_within("load segments", segments_.size(), boot::kMaxSegments);
    count_within("relocations", relocations_.size(), boot::kMaxRelocations);
    count_within("imports", import_names_.size(), boot::kMaxImports);
    Bytes out;
    // Only an estimate to avoid repeated growth while appending; the output is correct whatever it
    // comes to.
    out.reserve(image_.size() + 32 * relocations_.size() + 128 * import_names_.size() + 4096);
    auto put = [&out](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    // Records are written as their raw bytes in memory, so the struct layouts in boot_file.h are
    // the file format. Changing a field or the order of these writes changes the format, and the
    // reader has to change with it.
    put(boot::kMagic, boot::kMagicSize);
    const boot::BootHeader h = header();
    put(&h, sizeof h);
    for (const boot::Module& m : modules_) put(&m, sizeof m);
    const std::uint64_t binding_count = bindings_.size();
    // header() sets no binding count, so the count is written here, just ahead of the records it
    // describes.
    put(&binding_count, 8);
    for (const boot::Binding& b : bindings_) put(&b, sizeof b);
    for (const boot::Segment& s : segments_) put(&s, sizeof s);
    for (const std::string& n : import_names_) {
        // The field is zeroed so that shorter names are padded with zeros. The copy relies on the
        // length check at the top of this method to stay within the field.
        char field[boot::kImportNameSize] = {};
        std::memcpy(field, n.data(), n.size());
        put(field, sizeof field);
    }
    for (const boot::Reloc& r : relocations_) put(&r, sizeof r);
    put(image_.data(), image_.size());
    return out;
}

} // namespace tundra::prep
