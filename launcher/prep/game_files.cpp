// The pure readers of the game's own files: PARAM.SFO, the executable's head
// and the supported-version manifest. Functions of the bytes alone, so that
// they build and are fuzzed natively; file access is game_validate.cpp's.
#include "launcher/prep/game_validate.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "launcher/prep/self_format.h"

namespace tundra::setup {

namespace {

// ---- little-endian reads (callers check the bounds) -------------------------

std::uint16_t le16(const std::uint8_t* p) {
    // The low byte comes first: bytes 04 02 give 0x0204.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Leaves the parser by exception, so a caller gets either a complete result or none.
[[noreturn]] void reject(const std::string& message) {
    throw std::runtime_error(message);
}

// Well-formed UTF-8 per Unicode's table of well-formed byte sequences: no
// overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        // Only the second byte's range depends on the lead. E0 needs A0 or more and F0 needs 90 or
        // more, else the form is overlong; ED stops at 9F, because ED A0 80 would be the surrogate
        // U+D800; F4 stops at 8F, the end of Unicode. Leads 80 to C1 and F5 to FF fall to the last
        // branch.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // Must precede the reads below. Text ending in E2 82 has two bytes left where three are
        // needed and is refused here; i < n keeps the subtraction from wrapping.
        if (n - i < length) return false;
        if (p[i + 1] < low || p[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

// ---- PARAM.SFO --------------------------------------------------------------

constexpr std::uint64_t kPsfHeaderBytes = 20;
constexpr std::uint64_t kPsfMaxEntries = 1024;
constexpr std::uint32_t kPsfMagic = 0x46535000; // "\0PSF"
constexpr std::uint32_t kPsfVersion = 0x00000101;
constexpr std::uint16_t kFormatSpecial = 0x0004;
constexpr std::uint16_t kFormatText = 0x0204;
constexpr std::uint16_t kFormatInteger = 0x0404;
// Counts the characters without the closing NUL.
constexpr std::size_t kPsfMaxKey = 64;

// ---- executable head --------------------------------------------------------

constexpr std::size_t kElfHeadNeeded = 20; // through e_machine
using namespace self_format;

// Reads the identification and type fields of an ELF header at offset h
// (h + 20 bytes are present).
void elf_step(std::span<const std::uint8_t> head, std::size_t h, ExecutableHeader& out) {
    const std::uint8_t* elf = head.data() + h;
    out.has_elf = true;
    // Byte 4 of the ELF identification is the class (2 is 64-bit) and byte 5 the byte order (1 is
    // little-endian).
    out.is_64bit = elf[4] == 2;
    out.little_endian = elf[5] == 1;
    // Read as little-endian whatever byte 5 says. A big-endian file gets swapped values here, but
    // also the warning below, since little_endian is false.
    out.type = le16(elf + 16);
    out.machine = le16(elf + 18);
    if (out.machine != kMachineX86_64 || !out.is_64bit || !out.little_endian) {
        out.warnings.push_back(
            h == 0 ? "eboot.bin is an ELF but not a 64-bit little-endian x86-64 image; it is not a "
                     "PS4 executable"
                   : "The ELF embedded in eboot.bin is not a 64-bit little-endian x86-64 image");
    }
}

// SELF container: the flags of every segment entry in the inspected head, then
// the embedded ELF header.
void self_step(std::span<const std::uint8_t> head, std::size_t inspected, ExecutableHeader& out) {
    // The caller has made sure that the whole SELF header is present, so this read is in bounds
    // and the subtraction below cannot go under zero.
    const std::uint16_t count = le16(head.data() + kSelfSegmentCountOffset);
    const std::size_t readable = (inspected - kSelfHeaderBytes) / kSelfEntryBytes;
    // The count comes from the file and may exceed what was read, so the loop is held to the whole
    // entries present. The flagged total therefore covers only those entries, while the messages
    // and segment_count give the declared count.
    const std::size_t examined = std::min<std::size_t>(count, readable);
    std::uint16_t flagged = 0;
    for (std::size_t i = 0; i < examined; ++i) {
        const std::uint32_t flags = le32(head.data() + kSelfHeaderBytes + i * kSelfEntryBytes);
        if (flags & kSegmentEncrypted) ++flagged;
    }
    // Uses the declared count, not the examined one, because the embedded header's place depends
    // on the full entry table.
    const std::size_t elf_at = embedded_elf_offset(count);
    // The size test must come first: it covers the four signature bytes and the 20 bytes that
    // elf_step reads without a test of its own.
    if (inspected >= elf_at + kElfHeadNeeded && le32(head.data() + elf_at) == kElfMagic) {
        elf_step(head, elf_at, out);
        out.warnings.push_back("eboot.bin is a SELF container with a readable embedded ELF header (" +
                               std::to_string(count) + " segments, " + std::to_string(flagged) +
                               " carrying the 'encrypted' flag). Segment payloads were not "
                               "decrypted or examined; the flag alone does not establish whether "
                               "they are plaintext.");
        out.embedded_elf_readable = true;
    } else if (elf_at + kElfHeadNeeded > kExecutableHeadBytes) {
        // Reached when the declared count alone puts the header past the limit, so even a complete
        // head could not show it. The last branch is for a place within the limit that was cut off
        // or lacks the ELF signature.
        out.problems.push_back("eboot.bin declares " + std::to_string(count) +
                               " SELF segments, placing its ELF header beyond the inspected 16 "
                               "KiB; not inspected");
    } else {
        out.problems.push_back(
            "eboot.bin is a SELF container whose embedded ELF header is not readable (encrypted or "
            "truncated). This project does not decrypt; a runtime needs a dump decrypted on the "
            "owner's console.");
    }
    // Recorded after the failing branches too, so the container's figures accompany the problem
    // text.
    out.segment_count = count;
    out.segments_flagged_encrypted = flagged;
    out.has_self = true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// ---- manifest ---------------------------------------------------------------

constexpr std::size_t kManifestMaxBytes = 1048576;
constexpr std::size_t kManifestMaxRows = 4096;

bool is_digest(std::string_view s) {
    if (s.size() != 64) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}

// Keeps empty fields, so n tabs always give n + 1 fields: "A", tab, tab, "B" becomes "A", "" and
// "B". The views point into the caller's text and must not outlive it.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

} // namespace

bool is_title_id(std::string_view s) {
    if (s.size() != 9) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        if (s[i] < 'A' || s[i] > 'Z') return false;
    }
    for (std::size_t i = 4; i < 9; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// The length test comes first and guards the indexing. "01.02" passes; "1.02" does not.
bool is_app_ver(std::string_view s) {
    return s.size() == 5 && is_digit(s[0]) && is_digit(s[1]) && s[2] == '.' && is_digit(s[3]) &&
           is_digit(s[4]);
}

// ---- PARAM.SFO reader -------------------------------------------------------

const PsfEntry* PsfFile::find(std::string_view key) const {
    // The parser refuses duplicate keys, so the first hit in a parsed file is the only one. The
    // pointer goes into entries and is lost when that vector changes or the file is destroyed.
    for (const PsfEntry& entry : entries) {
        if (entry.key == key) return &entry;
    }
    return nullptr;
}

PsfFile parse_psf(std::span<const std::uint8_t> bytes) {
    // Every offset sum is taken in 64 bits so that crafted 32-bit fields cannot
    // wrap around past a bounds test.
    const std::uint64_t size = bytes.size();
    if (size > kPsfMaxBytes) reject("PARAM.SFO exceeds the 1 MiB limit");
    // Guards all the fixed header reads below, the last of which ends at byte 20.
    if (size < kPsfHeaderBytes) reject("PARAM.SFO is truncated (header needs 20 bytes)");
    const std::uint8_t* data = bytes.data();
    if (le32(data) != kPsfMagic) reject("PARAM.SFO magic is not \\0PSF");
    if (le32(data + 4) != kPsfVersion) reject("PARAM.SFO version is not 1.1");
    const std::uint64_t key_table_start = le32(data + 8);
    const std::uint64_t data_table_start = le32(data + 12);
    const std::uint64_t entry_count = le32(data + 16);
    if (entry_count > kPsfMaxEntries) reject("PARAM.SFO declares more than 1024 entries");
    // The index has 16 bytes per entry: three entries end it at 20 + 48 = 68. This test lets the
    // loop read the index without further checks.
    const std::uint64_t index_end = kPsfHeaderBytes + 16 * entry_count;
    if (index_end > size) reject("PARAM.SFO index table exceeds the file");
    // Afterwards index_end <= key_table_start <= data_table_start <= size holds, so neither table
    // size below can wrap under zero and the tables cannot overlap the index.
    if (data_table_start < key_table_start || data_table_start > size ||
        key_table_start < index_end) {
        reject("PARAM.SFO table offsets are inconsistent");
    }
    const std::uint64_t key_table_size = data_table_start - key_table_start;
    const std::uint64_t data_table_size = size - data_table_start;

    PsfFile file;
    file.entries.reserve(static_cast<std::size_t>(entry_count));
    std::set<std::string, std::less<>> seen;
    for (std::uint64_t i = 0; i < entry_count; ++i) {
        // Index entry layout: key offset and format in two bytes each, then length, reserved
        // length and data offset in four bytes each.
        const std::uint8_t* index = data + kPsfHeaderBytes + 16 * i;
        const std::uint64_t key_offset = le16(index);
        const std::uint16_t format = le16(index + 2);
        const std::uint64_t length = le32(index + 4);
        const std::uint64_t max_length = le32(index + 8);
        const std::uint64_t data_offset = le32(index + 12);

        // Leaves at least one byte of key room, so the first read in the loop below is inside the
        // key table.
        if (key_offset >= key_table_size) reject("PARAM.SFO key offset lies outside the key table");
        const std::uint8_t* key_start = data + key_table_start + key_offset;
        const std::uint64_t key_room = key_table_size - key_offset;
        std::size_t key_length = 0;
        for (;;) {
            if (key_start[key_length] == 0) {
                if (key_length == 0) reject("PARAM.SFO contains an empty key");
                break;
            }
            ++key_length;
            // The length test comes first: 64 characters and a NUL are fine
            // even when the table ends right after them.
            if (key_length == kPsfMaxKey + 1) reject("PARAM.SFO key exceeds 64 characters");
            // Stops before the next read would leave the table: with five bytes of room holding
            // TITLE and no NUL, the length reaches 5 and the key is refused before index 5 is
            // read.
            if (key_length == key_room) {
                reject("PARAM.SFO key is not NUL-terminated inside the key table");
            }
        }
        std::string key(reinterpret_cast<const char*>(key_start), key_length);
        for (const char c : key) {
            const auto b = static_cast<unsigned char>(c);
            // The range leaves out the blank (0x20) as well as control and non-ASCII bytes, so a
            // key can stand in the messages below as it is.
            if (b < 0x21 || b > 0x7E) reject("PARAM.SFO key contains a non-printable character");
        }
        if (!seen.insert(key).second) reject("PARAM.SFO contains duplicate key " + key);
        if (length > max_length) reject("PARAM.SFO entry length exceeds its reserved length");
        // Tests the reserved length, which covers the used length checked just before. In a
        // 32-byte data table, offset 28 with 8 reserved bytes gives 36 and is refused even if only
        // 4 are used.
        if (data_offset + max_length > data_table_size) {
            reject("PARAM.SFO entry data lies outside the data table");
        }
        const std::uint8_t* value = data + data_table_start + data_offset;

        PsfEntry entry;
        // The local key is moved from here on, so the later messages use entry.key.
        entry.key = std::move(key);
        if (format == kFormatInteger) {
            // Exactly four bytes also makes the le32 read below stay within the entry.
            if (length != 4 || max_length != 4) reject("PARAM.SFO integer entry must be exactly 4 bytes");
            entry.kind = PsfValueKind::integer;
            entry.integer = le32(value);
        } else if (format == kFormatText || format == kFormatSpecial) {
            entry.kind = format == kFormatText ? PsfValueKind::utf8 : PsfValueKind::utf8_special;
            const auto* text = reinterpret_cast<const char*>(value);
            const std::size_t used = static_cast<std::size_t>(length);
            // The text ends at the first NUL or, without one, at the used length: "01.02" plus NUL
            // with length 6 gives five characters. Bytes after that NUL are dropped and not
            // checked as UTF-8.
            entry.text.assign(text, std::find(text, text + used, '\0'));
            if (!valid_utf8(entry.text)) {
                reject("PARAM.SFO text for " + entry.key + " is not valid UTF-8");
            }
        } else {
            reject("PARAM.SFO entry " + entry.key + " has an unknown data format");
        }
        file.entries.push_back(std::move(entry));
    }
    return file;
}

// ---- Executable header inspection -------------------------------------------

ExecutableHeader inspect_executable_header(std::span<const std::uint8_t> head) {
    static constexpr char kUnrecognized[] = "eboot.bin has an unrecognized signature";
    ExecutableHeader out;
    const std::size_t n = head.size();
    // Too short for the four signature bytes; the kind keeps its default.
    if (n < 4) {
        out.warnings.push_back(kUnrecognized);
        return out;
    }
    const std::uint32_t magic = le32(head.data());
    if (magic == kElfMagic) {
        out.kind = ExecutableKind::elf;
        // A cut-off ELF header is only a warning and leaves has_elf unset, whereas a cut-off SELF
        // header below counts as a problem.
        if (n >= kElfHeadNeeded) {
            elf_step(head, 0, out);
        } else {
            out.warnings.push_back("eboot.bin has an ELF signature but a truncated header");
        }
    } else if (magic == kSelfMagic) {
        out.kind = ExecutableKind::self;
        if (n >= kSelfHeaderBytes) {
            // The cap holds even if the caller passes a longer buffer; self_step's message about
            // the inspected 16 KiB relies on it.
            self_step(head, std::min(n, kExecutableHeadBytes), out);
        } else {
            // Set here because self_step, which otherwise sets it, is not run.
            out.has_self = true;
            out.problems.push_back("eboot.bin has a SELF signature but a truncated SELF header");
        }
    } else {
        out.warnings.push_back(kUnrecognized);
    }
    return out;
}

// ---- Supported-version manifest ---------------------------------------------

std::vector<SupportedBuild> parse_supported_versions(std::string_view text) {
    // The first fault in the manifest rejects all of it; rows read before the fault are not
    // returned.
    if (text.size() > kManifestMaxBytes) reject("Supported-version manifest exceeds 1 MiB");
    if (!valid_utf8(text)) reject("Supported-version manifest is not valid UTF-8");

    std::vector<SupportedBuild> rows;
    std::unordered_set<std::string> seen;
    std::size_t line_number = 0;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // The line is consumed before it is looked at, so a skipped line still moves on. A last
        // line without LF takes all the remaining text, which ends the loop.
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        // Blank and comment lines count too, so the number in a message is the line's real place
        // in the text.
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A comment needs # in the first column. A line of blanks only is not empty and fails the
        // field count.
        if (line.empty() || line.front() == '#') continue;

        const std::string suffix = " (manifest line " + std::to_string(line_number) + ")";
        const std::vector<std::string_view> fields = split_tabs(line);
        // The fifth field is the optional note; a tab inside it would make a sixth field and
        // reject the row.
        if (fields.size() != 4 && fields.size() != 5) {
            reject("Expected 4 or 5 tab-separated fields" + suffix);
        }
        if (!is_title_id(fields[0])) reject("TITLE_ID must be four capitals and five digits" + suffix);
        if (!is_app_ver(fields[1])) reject("APP_VER must look like 01.00" + suffix);
        const std::string_view digest = fields[2];
        if (digest != "-" && !digest.empty() && !is_digest(digest)) {
            reject("EBOOT_SHA256 must be 64 lowercase hex digits or '-'" + suffix);
        }
        if (fields[3] != "verified" && fields[3] != "untested") {
            reject("Status must be 'verified' or 'untested'" + suffix);
        }

        SupportedBuild row;
        row.title_id = fields[0];
        row.app_ver = fields[1];
        // A dash and an empty field both become an empty digest, so the duplicate test below
        // treats them as the same.
        row.eboot_sha256 = digest == "-" ? std::string_view{} : digest;
        row.status = fields[3];
        if (fields.size() == 5) row.note = fields[4];
        // Status and note are not part of the key, so one build listed as both verified and
        // untested is a duplicate. The separator is unambiguous, since the checked title ID,
        // version and digest cannot contain it.
        if (!seen.insert(row.title_id + "|" + row.app_ver + "|" + row.eboot_sha256).second) {
            reject("Duplicate build entry" + suffix);
        }
        // Tested before the push: row 4096 is accepted and the next one refused. Skipped lines do
        // not count.
        if (rows.size() == kManifestMaxRows) reject("Manifest exceeds 4096 entries");
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace tundra::setup
