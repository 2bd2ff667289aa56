/*
 * Builds small ELF images and a container form of them in memory, from the symbols, relocations,
 * tags and program headers set on a TestElf. build() gathers strings, symbols and relocations into
 * one blob and notes their offsets for the dynamic tags, then fixes the file layout and writes the
 * parts into it. build_self() calls build() and copies the first three segments behind a table of
 * its own. The tests can leave out tags or add their own to get damaged input.
 */
#include "tests/launcher/prep/elf_builder.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>

namespace prep_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Grows the buffer with zeros when the value ends past its end, so gaps read as zero. The type T
// sets how many bytes are written, which is why callers cast plain numbers to a fixed width.
template <class T>
void put(Bytes& b, std::size_t at, T v) {
    if (b.size() < at + sizeof v) b.resize(at + sizeof v);
    std::memcpy(b.data() + at, &v, sizeof v);
}

template <class T>
void append(Bytes& b, T v) {
    put(b, b.size(), v);
}

// Written field by field at the offsets of a 56-byte ELF64 program header, so the memory layout of
// Ph does not matter.
void put_ph(Bytes& b, std::size_t at, const tundra::prep::Ph& ph) {
    put(b, at, ph.type);
    put(b, at + 4, ph.flags);
    put(b, at + 8, ph.offset);
    put(b, at + 16, ph.vaddr);
    put(b, at + 24, ph.paddr);
    put(b, at + 32, ph.filesz);
    put(b, at + 40, ph.memsz);
    put(b, at + 48, ph.align);
}

// Rounds up to a multiple of 16: 17 becomes 32, while 16 stays 16.
std::size_t align16(std::size_t v) { return (v + 15) & ~std::size_t(15); }

} // namespace

std::string sym_name(const std::string& nid, std::uint64_t lib, std::uint64_t mod) {
    return nid + "#" + tundra::prep::id_text(lib) + "#" + tundra::prep::id_text(mod);
}

std::vector<std::uint8_t> TestElf::build() const {
    // The leading zero byte makes offset 0 the empty string, which str returns for an empty name.
    Bytes strings(1, 0);
    std::map<std::string, std::uint32_t> offsets;
    // Stores each distinct string once and returns its offset: "ab" as the first goes to 1 and the
    // next string to 4.
    auto str = [&](const std::string& s) -> std::uint32_t {
        if (s.empty()) return 0;
        const auto it = offsets.find(s);
        if (it != offsets.end()) return it->second;
        const auto at = static_cast<std::uint32_t>(strings.size());
        strings.insert(strings.end(), s.begin(), s.end());
        strings.push_back(0);
        offsets.emplace(s, at);
        return at;
    };

    std::vector<std::pair<std::uint64_t, std::uint64_t>> tags;
    // The ID sits from bit 48, the version from bit 32 and the name offset in the low 32 bits. ID
    // 2, version 0x101 and offset 1 give 0x0002010100000001.
    for (const TestId& id : ids) tags.emplace_back(id.tag, (id.id << 48) | (std::uint64_t(id.version) << 32) | str(id.name));

    Bytes blob;
    Bytes symtab;
    for (const TestSym& s : syms) {
        // The fields follow the order of an ELF64 symbol, with the constant zero as its "other"
        // byte.
        append(symtab, str(s.name));
        append(symtab, s.info);
        append(symtab, std::uint8_t(0));
        append(symtab, s.shndx);
        append(symtab, s.value);
        append(symtab, s.size);
    }
    // The names must all be in the string table by now, because the blob takes a copy. Its padding
    // is not counted in the size tag, which uses strings.size().
    blob = strings;
    blob.resize(align16(blob.size()));
    const std::uint64_t symtab_at = blob.size();
    blob.insert(blob.end(), symtab.begin(), symtab.end());
    // Returns where the entries start, counted from the start of the blob and not of the file.
    auto add_relas = [&blob](const std::vector<tundra::prep::Rela>& rs) {
        const std::uint64_t at = blob.size();
        for (const auto& r : rs) {
            append(blob, r.offset);
            append(blob, r.info);
            append(blob, r.addend);
        }
        return at;
    };
    const std::uint64_t plt_at = add_relas(plt);
    const std::uint64_t rela_at = add_relas(rela);

    // The values are offsets within the blob or sizes in bytes. symtab_size_delta changes only the
    // stated size, so a test can make it disagree with the data.
    const std::pair<std::uint64_t, std::uint64_t> table_tags[] = {
        {0x61000035, 0},
        {0x61000037, strings.size()},
        {0x61000039, symtab_at},
        {0x6100003F, symtab.size() + symtab_size_delta},
        {0x61000029, plt_at},
        {0x6100002D, 24 * plt.size()},
        {0x6100002F, rela_at},
        {0x61000031, 24 * rela.size()},
    };
    for (const auto& t : table_tags) {
        if (!omit_tags.count(t.first)) tags.push_back(t);
    }
    tags.insert(tags.end(), extra_tags.begin(), extra_tags.end());
    // The zero pair ends the table, so the extra tags have to go in before it.
    tags.emplace_back(0, 0);

    // The headers must end before the code at 0x1000: (4096 - 64) / 56 allows 72 of them, so at
    // most 69 extra ones.
    const std::size_t phnum = 3 + extra_phs.size();
    const std::size_t code_at = 0x1000;
    // The tag list must be complete here, since its length moves the blob. With 20 bytes of code
    // and 10 tags, the tags start at 0x1020 and the blob at 0x10C0.
    const std::size_t dyn_at = align16(code_at + code.size());
    const std::size_t blob_at = align16(dyn_at + 16 * tags.size());

    Bytes out(blob_at + blob.size(), 0);
    static constexpr std::uint8_t kIdent[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 9};
    std::memcpy(out.data(), kIdent, sizeof kIdent);
    put(out, 16, e_type);
    put(out, 18, std::uint16_t(62));
    put(out, 20, std::uint32_t(1));
    put(out, 24, entry);
    put(out, 32, std::uint64_t(64));
    put(out, 52, std::uint16_t(64));
    put(out, 54, std::uint16_t(56));
    put(out, 56, static_cast<std::uint16_t>(phnum));

    put_ph(out, 64, {tundra::prep::kPtLoad, 5, code_at, 0, 0, code.size(), load_memsz, 0x4000});
    put_ph(out, 64 + 56, {tundra::prep::kPtDynamic, 6, dyn_at, 0, 0, 16 * tags.size(), 16 * tags.size(), 8});
    put_ph(out, 64 + 112, {tundra::prep::kPtSceDynlibData, 4, blob_at, 0, 0, blob.size(), 0, 16});
    // Extra headers are written as given; no data is laid out for them.
    for (std::size_t i = 0; i < extra_phs.size(); ++i) put_ph(out, 64 + 56 * (3 + i), extra_phs[i]);

    std::memcpy(out.data() + code_at, code.data(), code.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        put(out, dyn_at + 16 * i, tags[i].first);
        put(out, dyn_at + 16 * i + 8, tags[i].second);
    }
    std::memcpy(out.data() + blob_at, blob.data(), blob.size());
    return out;
}

// The layout is a 32-byte header, three 32-byte entries, the ELF headers at 128, then the segment
// data. Extra program headers are copied along but get no entry.
std::vector<std::uint8_t> TestElf::build_self(std::uint64_t extra_flags) const {
    const Bytes elf = build();
    const std::uint16_t phnum = 3;
    const std::size_t n = phnum;
    const std::size_t e = 32 * (n + 1);
    const std::size_t headers = 64 + 56 * (3 + extra_phs.size());
    Bytes out(e + headers, 0);
    put(out, 0, std::uint32_t(0x1D3D154F));
    put(out, 24, static_cast<std::uint16_t>(n));
    // The copied program headers keep their offsets into the plain ELF; where the data lies in the
    // container is told only by the entries.
    std::memcpy(out.data() + e, elf.data(), headers);
    for (std::size_t k = 0; k < n; ++k) {
        std::uint64_t offset, filesz;
        std::memcpy(&offset, elf.data() + 64 + 56 * k + 8, 8);
        std::memcpy(&filesz, elf.data() + 64 + 56 * k + 32, 8);
        const std::size_t at = align16(out.size());
        out.resize(at);
        out.insert(out.end(), elf.begin() + static_cast<std::ptrdiff_t>(offset),
                   elf.begin() + static_cast<std::ptrdiff_t>(offset + filesz));
        // The segment index starts at bit 20, so k = 2 gives 0x200800 before extra_flags is added.
        put(out, 32 + 32 * k, std::uint64_t(0x800 | (k << 20) | extra_flags));
        put(out, 32 + 32 * k + 8, std::uint64_t(at));
        put(out, 32 + 32 * k + 16, filesz);
        put(out, 32 + 32 * k + 24, filesz);
    }
    return out;
}

void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path fixtures() { return std::filesystem::path(PREP_FIXTURES); }

} // namespace prep_test
