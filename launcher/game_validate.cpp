/*
 * Examines a game folder without changing it and gathers the findings in one GameValidation.
 * validate_game_folder finds and parses param.sfo, hashes eboot.bin while keeping its head for
 * inspection, lists the bundled modules and finally compares title, version and hash with the
 * supported rows, which needs the earlier results. Defects in the folder become problems or
 * warnings, and only problems make it structurally invalid. The parsers throw instead:
 * read_param_sfo turns a parse error into a problem, while cancellation and manifest errors reach
 * the caller. validation_json writes the result out as text.
 */
#include "launcher/game_validate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include <windows.h>

#include "launcher/launcher_core.h"
#include "launcher/self_format.h"
#include "launcher/sha256.h"

namespace tundra::setup {

namespace fs = std::filesystem;

namespace {

// ---- little-endian reads (callers check the bounds) -------------------------

std::uint16_t le16(const std::uint8_t* p) {
    // The bytes 04 02 give 0x0204, the value of kFormatText.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before its shift; as an int, a top byte of 0x80 or more
    // would reach the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// read_param_sfo catches exactly this exception type, so another type thrown from parse_psf would
// escape the validation.
[[noreturn]] void reject(const std::string& message) {
    throw std::runtime_error(message);
}

// Well-formed UTF-8 per Unicode's table of well-formed byte sequences: no
// overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    // Plain char may be signed, which would turn lead bytes from 0x80 up into negative numbers and
    // break the range tests.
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
        // The allowed range of the second byte. Some leads narrow it below; the bytes after it use
        // the full 80 to BF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // E0 80 80 would spell U+0000 in three bytes, and ED A0 80 would be the surrogate
            // U+D800.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // F0 80 80 80 would be overlong, and F4 90 80 80 would be U+110000, one past the last
            // code point.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // Reached by continuation bytes without a lead, by C0 and C1, and by F5 and above.
            return false;
        }
        // i is below n here, so the subtraction cannot wrap. A sequence cut off by the end of the
        // text fails before its missing bytes are read.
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

constexpr std::uint64_t kPsfMaxBytes = 1048576;
// Five 32-bit fields: magic, version, start of the key table, start of the data table and entry
// count.
constexpr std::uint64_t kPsfHeaderBytes = 20;
// Also bounds the index: 1024 entries of 16 bytes end at offset 16404.
constexpr std::uint64_t kPsfMaxEntries = 1024;
constexpr std::uint32_t kPsfMagic = 0x46535000; // "\0PSF"
constexpr std::uint32_t kPsfVersion = 0x00000101;
constexpr std::uint16_t kFormatSpecial = 0x0004;
constexpr std::uint16_t kFormatText = 0x0204;
constexpr std::uint16_t kFormatInteger = 0x0404;
// Counts the characters without the terminating NUL.
constexpr std::size_t kPsfMaxKey = 64;

// ---- executable head --------------------------------------------------------

constexpr std::size_t kHeadBytes = 16384;
constexpr std::size_t kElfHeadNeeded = 20; // through e_machine
using namespace self_format;

// Reads the identification and type fields of an ELF header at offset h
// (h + 20 bytes are present).
void elf_step(std::span<const std::uint8_t> head, std::size_t h, ExecutableHeader& out) {
    const std::uint8_t* elf = head.data() + h;
    out.has_elf = true;
    // Bytes 4 and 5 are the ELF class and data encoding: 2 is 64-bit, 1 is little-endian. The
    // 16-bit fields below are read as little-endian either way; for a big-endian image they come
    // out swapped, but that image gets the warning anyway.
    out.is_64bit = elf[4] == 2;
    out.little_endian = elf[5] == 1;
    out.type = le16(elf + 16);
    out.machine = le16(elf + 18);
    // Only a warning, so such an image does not make the folder structurally invalid.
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
    const std::uint16_t count = le16(head.data() + kSelfSegmentCountOffset);
    // The caller has made sure that at least kSelfHeaderBytes are present; with fewer, this
    // unsigned subtraction would wrap to a huge count.
    const std::size_t readable = (inspected - kSelfHeaderBytes) / kSelfEntryBytes;
    // The count comes from the file and can be as high as 65535, so the loop stops at the last
    // entry that lies whole inside the head.
    const std::size_t examined = std::min<std::size_t>(count, readable);
    std::uint16_t flagged = 0;
    for (std::size_t i = 0; i < examined; ++i) {
        const std::uint32_t flags = le32(head.data() + kSelfHeaderBytes + i * kSelfEntryBytes);
        if (flags & kSegmentEncrypted) ++flagged;
    }
    // Uses the declared count, not the examined one, because the ELF header's place depends on the
    // full table.
    const std::size_t elf_at = embedded_elf_offset(count);
    // The size test must stay first, since it is what allows the magic to be read at elf_at.
    if (inspected >= elf_at + kElfHeadNeeded && le32(head.data() + elf_at) == kElfMagic) {
        elf_step(head, elf_at, out);
        out.warnings.push_back("eboot.bin is a SELF container with a readable embedded ELF header (" +
                               std::to_string(count) + " segments, " + std::to_string(flagged) +
                               " carrying the 'encrypted' flag). Segment payloads were not "
                               "decrypted or examined; the flag alone does not establish whether "
                               "they are plaintext.");
        out.embedded_elf_readable = true;
    } else if (elf_at + kElfHeadNeeded > kHeadBytes) {
        // Here even a complete file could not show its ELF header within the inspected head, so
        // this is reported apart from one that is encrypted or cut short.
        out.problems.push_back("eboot.bin declares " + std::to_string(count) +
                               " SELF segments, placing its ELF header beyond the inspected 16 "
                               "KiB; not inspected");
    } else {
        out.problems.push_back(
            "eboot.bin is a SELF container whose embedded ELF header is not readable (encrypted or "
            "truncated). This project does not decrypt; a runtime needs a dump decrypted on the "
            "owner's console.");
    }
    out.segment_count = count;
    // Covers the examined entries only, so it can be lower than the number in the whole table when
    // the table runs past the head.
    out.segments_flagged_encrypted = flagged;
    out.has_self = true;
}

// ---- names and paths --------------------------------------------------------

// UTF-8 of a path from its UTF-16 form; ill-formed UTF-16 raises the standard
// library's filesystem conversion error, which leaves the validation.
std::string path_utf8(const fs::path& path) {
    return launcher::u8(path);
}

bool is_title_id(std::string_view s) {
    // The fixed length is tested first, so both loops can index without further checks.
    if (s.size() != 9) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        if (s[i] < 'A' || s[i] > 'Z') return false;
    }
    for (std::size_t i = 4; i < 9; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_app_ver(std::string_view s) {
    // Two digits, a dot and two digits: "01.00" passes, "1.00" fails on its length.
    return s.size() == 5 && is_digit(s[0]) && is_digit(s[1]) && s[2] == '.' && is_digit(s[3]) &&
           is_digit(s[4]);
}

std::string ascii_lower(std::string s) {
    for (char& c : s) {
        // Only ASCII letters change. UTF-8 bytes from 0x80 up stay as they are, so no multi-byte
        // character is damaged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// ---- Win32 file access ------------------------------------------------------
// The standard library on this target cannot tell a symbolic link from its
// target, so entries are looked at with the Win32 calls, which report a reparse
// point as such instead of following it.

class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() {
        if (valid()) CloseHandle(handle_);
    }
    // A copy would close the same handle twice.
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    // CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null; neither may be
    // passed to CloseHandle.
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Entries of one folder in the file system's order, without "." and "..".
class DirectoryReader {
public:
    explicit DirectoryReader(const fs::path& folder) {
        const fs::path pattern = folder / L"*";
        handle_ = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data_, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (handle_ == INVALID_HANDLE_VALUE) {
            // A folder with no entries at all (a drive root) is still a folder.
            opened_ = GetLastError() == ERROR_FILE_NOT_FOUND;
            done_ = true;
        } else {
            opened_ = true;
            // The search call has already fetched an entry into data_; this flag makes next hand
            // it out before it asks for more.
            pending_ = true;
        }
    }
    ~DirectoryReader() {
        if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
    }
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    bool opened() const { return opened_; }
    bool failed() const { return failed_; }

    // The next entry; false at the end or after an iteration error.
    bool next(WIN32_FIND_DATAW& out) {
        while (!done_) {
            if (!pending_) {
                if (!FindNextFileW(handle_, &data_)) {
                    // Running out of files is the normal end; any other error is kept so that
                    // failed() can tell the two apart.
                    failed_ = GetLastError() != ERROR_NO_MORE_FILES;
                    done_ = true;
                    return false;
                }
            }
            pending_ = false;
            if (std::wcscmp(data_.cFileName, L".") == 0 || std::wcscmp(data_.cFileName, L"..") == 0) {
                continue;
            }
            // Written only on success, so at the end the caller's record keeps its last entry.
            out = data_;
            return true;
        }
        return false;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data_{};
    bool opened_ = false;
    bool failed_ = false;
    bool done_ = false;
    bool pending_ = false;
};

// Attributes of the entry itself; a reparse point is reported, not followed.
std::optional<WIN32_FILE_ATTRIBUTE_DATA> entry_status(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return data;
}

bool is_link(DWORD attributes) {
    // Junctions and other kinds of reparse point count as links too, not just symbolic links.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_directory(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_link(attributes);
}

bool is_regular(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
           !is_link(attributes);
}

std::uint64_t size_of(DWORD high, DWORD low) {
    // Widened before the shift, since moving a 32-bit value by 32 is undefined. High 1 and low 0
    // give 4294967296 bytes.
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// Size of a regular file (links were refused before, so none is followed).
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
    const auto status = entry_status(path);
    // A missing entry, a folder and a link all give no size.
    if (!status || !is_regular(status->dwFileAttributes)) return std::nullopt;
    return size_of(status->nFileSizeHigh, status->nFileSizeLow);
}

// Opens for reading only. Writers are kept out while the file is read, and a
// link put in its place after the check is opened as itself, never followed.
UniqueHandle open_read(const fs::path& path) {
    // Fails when another process already has the file open for writing. The handle is built
    // straight in the caller's object, so the deleted copy constructor is not needed.
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
}

// Reads up to `size` bytes; returns how many arrived before the end or an error.
std::size_t read_some(HANDLE file, std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // ReadFile takes a 32-bit count, so a request is capped at 1 GiB and the cast loses
        // nothing.
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD got = 0;
        // Success with 0 bytes is the end of the file; without this test the loop would never
        // finish on a file that shrank.
        if (!ReadFile(file, buffer + done, ask, &got, nullptr) || got == 0) break;
        done += got;
    }
    return done;
}

constexpr std::size_t kMaxLookupEntries = 10000;

// The child of `folder` whose name, with A..Z folded to a..z, equals `name`
// (given in lower case). A symbolic link is refused with a message.
fs::path find_child(const fs::path& folder, std::string_view name, std::string& error) {
    // Three outcomes: a path when found, an empty path with `error` untouched when there is no
    // such child or the folder cannot be opened, and an empty path with a message when the lookup
    // was refused. Callers rely on the last two being different.
    DirectoryReader reader(folder);
    if (!reader.opened()) return {};
    WIN32_FIND_DATAW entry{};
    std::size_t looked_at = 0;
    while (reader.next(entry)) {
        // A folder with exactly 10000 entries is searched to its end; the 10001st entry stops the
        // lookup.
        if (looked_at == kMaxLookupEntries) {
            error = "directory has more than 10000 entries; lookup abandoned";
            return {};
        }
        ++looked_at;
        const fs::path child = folder / entry.cFileName;
        // Only the name on disk is folded, so a `name` with a capital in it would never match.
        if (ascii_lower(path_utf8(child.filename())) != name) continue;
        const auto status = entry_status(child);
        if (!status) {
            error = "cannot inspect " + std::string(name);
            return {};
        }
        if (is_link(status->dwFileAttributes)) {
            error = std::string(name) + " is a symbolic link; links are refused";
            return {};
        }
        // Keeps the spelling found on disk, which is what later messages show.
        return child;
    }
    return {};
}

void record(GameValidation& v, const std::string& error) {
    if (!error.empty()) v.problems.push_back(error);
}

void throw_if_stopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw std::runtime_error("Validation cancelled");
}

std::string text_of(const PsfFile& psf, std::string_view key) {
    const PsfEntry* entry = psf.find(key);
    // A missing key and an integer under that key both read as empty text, so the checks below
    // treat them as absent.
    if (!entry || entry->kind == PsfValueKind::integer) return {};
    return entry->text;
}

// Returns early on any failure, with param_sfo_valid not set and the text fields not filled.
// match_supported then finds no title and adds nothing.
void read_param_sfo(GameValidation& v, const fs::path& folder, const fs::path& param) {
    const std::string name = path_utf8(param.filename());
    const auto size = regular_file_size(param);
    if (!size) {
        v.problems.push_back("cannot determine size of " + name);
        return;
    }
    // Tested before the buffer is allocated, so the reported size cannot ask for more than 1 MiB.
    if (*size > kPsfMaxBytes) {
        v.problems.push_back(name + " exceeds the " + std::to_string(kPsfMaxBytes) + "-byte limit");
        return;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size));
    {
        // The inner block closes the file before parsing begins.
        const UniqueHandle file = open_read(param);
        if (!file.valid()) {
            v.problems.push_back("cannot open " + name);
            return;
        }
        // Catches a file that became shorter after its size was taken. An empty file passes here
        // and is refused by parse_psf for its missing header.
        if (read_some(file.get(), bytes.data(), bytes.size()) < bytes.size()) {
            v.problems.push_back("short read of " + name);
            return;
        }
    }
    PsfFile psf;
    try {
        psf = parse_psf(bytes);
    } catch (const std::runtime_error& e) {
        v.problems.push_back(std::string("param.sfo rejected: ") + e.what());
        return;
    }
    v.param_sfo_valid = true;
    v.title_id = text_of(psf, "TITLE_ID");
    v.content_id = text_of(psf, "CONTENT_ID");
    v.app_ver = text_of(psf, "APP_VER");
    v.title = text_of(psf, "TITLE");
    v.category = text_of(psf, "CATEGORY");
    // The kind is checked as well: text stored under SYSTEM_VER leaves has_system_ver unset, and
    // the record then shows null.
    if (const PsfEntry* sv = psf.find("SYSTEM_VER"); sv && sv->kind == PsfValueKind::integer) {
        v.system_ver = sv->integer;
        v.has_system_ver = true;
    }

    // From here on the file has parsed, so odd values give warnings only and do not affect
    // structural validity.
    if (v.title_id.empty()) {
        v.warnings.push_back("PARAM.SFO has no TITLE_ID");
    } else if (!is_title_id(v.title_id)) {
        v.warnings.push_back("TITLE_ID does not look like CUSA00000");
    }
    if (v.app_ver.empty()) {
        v.warnings.push_back("PARAM.SFO has no APP_VER");
    } else if (!is_app_ver(v.app_ver)) {
        v.warnings.push_back("APP_VER does not look like 01.00");
    }
    if (v.category == "gp") {
        std::string ignored;
        // Searched in the game folder itself, not in sce_sys. The message is dropped, so a refused
        // link counts as not present.
        if (!find_child(folder, "sce_discmap_patch.plt", ignored).empty()) {
            v.warnings.push_back(
                "CATEGORY is 'gp' and sce_discmap_patch.plt is present: this looks like a base game "
                "merged with its patch, so APP_VER is the patch version");
        } else {
            v.warnings.push_back(
                "CATEGORY is 'gp' (patch) without sce_discmap_patch.plt: this may be a patch alone; "
                "it needs its base game merged in");
        }
    } else if (!v.category.empty() && v.category != "gd") {
        v.warnings.push_back("CATEGORY is '" + v.category +
                             "', not 'gd' (base game) or 'gp' (patch)");
    }
}

constexpr std::uint64_t kEbootMaxBytes = 2147483648ull; // 2 GiB
constexpr std::size_t kChunkBytes = 1048576;

// Hashes eboot.bin in 1 MiB chunks and inspects its head from the same reads.
void read_eboot(GameValidation& v, const fs::path& eboot, const std::stop_token& stop) {
    const auto size = regular_file_size(eboot);
    // All bits set stands for an unknown size, which keeps it distinct from an empty file with 0
    // bytes.
    v.executable_bytes = size.value_or(~std::uint64_t{0});
    const UniqueHandle file = open_read(eboot);
    if (!size || !file.valid()) {
        v.problems.push_back("eboot.bin cannot be read");
        return;
    }
    // The size has been recorded by now, but the hash and the header fields are not filled.
    if (*size > kEbootMaxBytes) {
        v.problems.push_back("eboot.bin exceeds the 2 GiB sanity limit; it was not hashed");
        return;
    }
    std::vector<std::uint8_t> chunk(kChunkBytes);
    std::vector<std::uint8_t> head(kHeadBytes);
    std::size_t head_used = 0;
    PortableSha256 sha;
    std::uint64_t remaining = *size;
    // An empty file skips the loop: its hash is that of no data, and its empty head is reported as
    // an unrecognized signature.
    while (remaining > 0) {
        // Asked once for each chunk, so a cancel waits for at most 1 MiB of reading.
        throw_if_stopped(stop);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunkBytes));
        if (read_some(file.get(), chunk.data(), want) < want) {
            // Leaves without a hash, so a digest of partial content is never recorded.
            v.problems.push_back("eboot.bin ended before its reported size");
            return;
        }
        // The first chunk of a large file fills the head with 16384 bytes; for later chunks this
        // is 0 and the copy does nothing. A 5000-byte file gives a head of 5000.
        const std::size_t take = std::min(want, kHeadBytes - head_used);
        std::memcpy(head.data() + head_used, chunk.data(), take);
        head_used += take;
        sha.update(chunk.data(), want);
        remaining -= want;
    }
    v.executable_sha256 = PortableSha256::to_hex(sha.finish());
    // Passes only the bytes that were read, so the zero filling behind them is not taken for file
    // content.
    ExecutableHeader header =
        inspect_executable_header(std::span<const std::uint8_t>(head.data(), head_used));
    v.executable = header;
    v.warnings.insert(v.warnings.end(), header.warnings.begin(), header.warnings.end());
    v.problems.insert(v.problems.end(), header.problems.begin(), header.problems.end());
}

// The module folder is optional: if it is absent, refused or not a plain folder, the list stays
// empty and no message is added.
void list_modules(GameValidation& v, const fs::path& folder) {
    std::string dropped;
    const fs::path modules = find_child(folder, "sce_module", dropped);
    if (modules.empty()) return;
    const auto status = entry_status(modules);
    if (!status || !is_directory(status->dwFileAttributes)) return;
    DirectoryReader reader(modules);
    if (!reader.opened()) return;
    WIN32_FIND_DATAW entry{};
    // The limit counts all entries, including the folders and links skipped below, and the rest is
    // left out without a message.
    for (std::size_t n = 0; n < kMaxLookupEntries && reader.next(entry); ++n) {
        const fs::path child = modules / entry.cFileName;
        const auto child_status = entry_status(child);
        if (!child_status || !is_regular(child_status->dwFileAttributes)) continue;
        v.bundled_modules.push_back(
            {path_utf8(child.filename()),
             size_of(child_status->nFileSizeHigh, child_status->nFileSizeLow)});
    }
    // Sorted by name so that the record does not depend on the file system's order.
    std::sort(v.bundled_modules.begin(), v.bundled_modules.end(),
              [](const BundledModule& a, const BundledModule& b) { return a.name < b.name; });
}

void match_supported(GameValidation& v, const std::vector<SupportedBuild>& supported) {
    // Without a title there is nothing to compare, and read_param_sfo or its caller has already
    // reported why.
    if (v.title_id.empty()) return;
    bool title_listed = false;
    for (const SupportedBuild& row : supported) {
        if (row.title_id != v.title_id) continue;
        title_listed = true;
        if (row.app_ver != v.app_ver) continue;
        // A row without a digest accepts any executable. When eboot.bin was not hashed the value
        // is empty, so a row with a digest cannot match.
        if (!row.eboot_sha256.empty() && row.eboot_sha256 != v.executable_sha256) continue;
        // A verified match is final. An untested one keeps the search going, because a later row
        // with the same title and version may be verified.
        if (row.status == "verified") {
            v.supported_build = BuildSupport::verified;
            break;
        }
        v.supported_build = BuildSupport::untested;
    }
    if (v.supported_build == BuildSupport::unknown) {
        // The text tells a known title in another build from a title that no row names.
        v.warnings.push_back(title_listed ? "This title is listed, but not this APP_VER or executable hash"
                                          : "This TITLE_ID is not in the supported-build manifest");
    }
}

// ---- JSON record ------------------------------------------------------------

std::string json_string(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (const char c : s) {
        // With a signed char, UTF-8 bytes from 0x80 up would be negative and fall under the
        // control-character test below.
        const auto b = static_cast<unsigned char>(c);
        switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (b < 0x20 || b == 0x7F) {
                out += "\\u00";
                out += kHex[b >> 4];
                out += kHex[b & 15];
            } else {
                // Bytes of multi-byte characters pass unchanged, so the output is UTF-8 when the
                // input is.
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

const char* json_bool(bool b) {
    return b ? "true" : "false";
}

std::string json_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += json_string(items[i]);
    }
    return out + "]";
}

const char* kind_name(ExecutableKind kind) {
    switch (kind) {
    case ExecutableKind::elf: return "elf";
    case ExecutableKind::self: return "self";
    case ExecutableKind::unknown: return "unknown";
    default: return "missing";
    }
}

const char* support_name(BuildSupport support) {
    switch (support) {
    case BuildSupport::verified: return "verified";
    case BuildSupport::untested: return "untested";
    default: return "unknown";
    }
}

// ---- manifest ---------------------------------------------------------------

constexpr std::size_t kManifestMaxBytes = 1048576;
constexpr std::size_t kManifestMaxRows = 4096;

bool is_digest(std::string_view s) {
    // Capital hex digits are refused below, since match_supported compares digests as plain text.
    if (s.size() != 64) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}

std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        // Without a further tab the position is npos and substr takes the rest. "a\t\tb" gives
        // "a", "" and "b", and an empty line gives one empty field. The fields are views into the
        // line, so the manifest text must outlive them.
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

} // namespace

// ---- PARAM.SFO reader -------------------------------------------------------

const PsfEntry* PsfFile::find(std::string_view key) const {
    for (const PsfEntry& entry : entries) {
        // The pointer is into `entries` and holds only while that vector lives unchanged. Files
        // from parse_psf have no duplicate keys, so the first match is the only one.
        if (entry.key == key) return &entry;
    }
    return nullptr;
}

// Accepts a file whole or not at all: the first broken rule throws and no partial result gets out.
// The parts must lie in the order header, index, key table, data table, though gaps between them
// are allowed.
PsfFile parse_psf(std::span<const std::uint8_t> bytes) {
    // Every offset sum is taken in 64 bits so that crafted 32-bit fields cannot
    // wrap around past a bounds test.
    const std::uint64_t size = bytes.size();
    if (size > kPsfMaxBytes) reject("PARAM.SFO exceeds the 1 MiB limit");
    // Must come before the header fields are read, as le32 does not check bounds.
    if (size < kPsfHeaderBytes) reject("PARAM.SFO is truncated (header needs 20 bytes)");
    const std::uint8_t* data = bytes.data();
    if (le32(data) != kPsfMagic) reject("PARAM.SFO magic is not \\0PSF");
    if (le32(data + 4) != kPsfVersion) reject("PARAM.SFO version is not 1.1");
    const std::uint64_t key_table_start = le32(data + 8);
    const std::uint64_t data_table_start = le32(data + 12);
    const std::uint64_t entry_count = le32(data + 16);
    // Keeps the index size and the reserve below small whatever the file declares.
    if (entry_count > kPsfMaxEntries) reject("PARAM.SFO declares more than 1024 entries");
    // Three entries end at 20 + 48 = 68.
    const std::uint64_t index_end = kPsfHeaderBytes + 16 * entry_count;
    if (index_end > size) reject("PARAM.SFO index table exceeds the file");
    // After this, index end <= key table <= data table <= file size holds, so the two subtractions
    // below cannot wrap.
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
        // Each index entry has 16 bytes: key offset and format with 2 each, then length, reserved
        // length and data offset with 4 each.
        const std::uint8_t* index = data + kPsfHeaderBytes + 16 * i;
        const std::uint64_t key_offset = le16(index);
        const std::uint16_t format = le16(index + 2);
        const std::uint64_t length = le32(index + 4);
        const std::uint64_t max_length = le32(index + 8);
        const std::uint64_t data_offset = le32(index + 12);

        // An offset equal to the table size is refused too, so at least one byte is there for the
        // first read below.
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
            // Stops before a read past the table: for "ABCD" in the last 4 bytes, key_length
            // reaches 4 and the fifth byte is not touched.
            if (key_length == key_room) {
                reject("PARAM.SFO key is not NUL-terminated inside the key table");
            }
        }
        std::string key(reinterpret_cast<const char*>(key_start), key_length);
        for (const char c : key) {
            const auto b = static_cast<unsigned char>(c);
            // Leaves visible ASCII without the space, so a key can be put into the messages below
            // as it is.
            if (b < 0x21 || b > 0x7E) reject("PARAM.SFO key contains a non-printable character");
        }
        // Inserts a copy, because the key itself is moved into the entry further down.
        if (!seen.insert(key).second) reject("PARAM.SFO contains duplicate key " + key);
        // Together with the next test this keeps the used bytes inside the data table as well,
        // since they are never more than the reserved ones.
        if (length > max_length) reject("PARAM.SFO entry length exceeds its reserved length");
        // 0xFFFFFFF0 + 0x20 is 0x100000010 here and fails; in 32 bits the sum would be 0x10 and
        // could pass.
        if (data_offset + max_length > data_table_size) {
            reject("PARAM.SFO entry data lies outside the data table");
        }
        const std::uint8_t* value = data + data_table_start + data_offset;

        PsfEntry entry;
        entry.key = std::move(key);
        if (format == kFormatInteger) {
            if (length != 4 || max_length != 4) reject("PARAM.SFO integer entry must be exactly 4 bytes");
            entry.kind = PsfValueKind::integer;
            entry.integer = le32(value);
        } else if (format == kFormatText || format == kFormatSpecial) {
            entry.kind = format == kFormatText ? PsfValueKind::utf8 : PsfValueKind::utf8_special;
            const auto* text = reinterpret_cast<const char*>(value);
            const std::size_t used = static_cast<std::size_t>(length);
            // Ends at the first NUL, or at the full length when there is none: "01.00" stored in 6
            // bytes gives the 5 characters is_app_ver expects.
            entry.text.assign(text, std::find(text, text + used, '\0'));
            if (!valid_utf8(entry.text)) {
                reject("PARAM.SFO text for " + entry.key + " is not valid UTF-8");
            }
        } else {
            // One unknown format refuses the whole file, even when nothing asks for that key.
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
    // Fewer than 4 bytes cannot hold a magic, and le32 would read past the end.
    if (n < 4) {
        out.warnings.push_back(kUnrecognized);
        return out;
    }
    const std::uint32_t magic = le32(head.data());
    if (magic == kElfMagic) {
        out.kind = ExecutableKind::elf;
        // When the header is too short, has_elf is not set, so the record shows null for the ELF
        // part while the kind still says elf.
        if (n >= kElfHeadNeeded) {
            elf_step(head, 0, out);
        } else {
            out.warnings.push_back("eboot.bin has an ELF signature but a truncated header");
        }
    } else if (magic == kSelfMagic) {
        out.kind = ExecutableKind::self;
        if (n >= kSelfHeaderBytes) {
            // Capped so that a caller passing more bytes gets the same answer as one passing the
            // first 16 KiB. The test above provides the header bytes self_step counts on.
            self_step(head, std::min(n, kHeadBytes), out);
        } else {
            out.has_self = true;
            // A problem rather than a warning, so a cut SELF header makes the folder structurally
            // invalid.
            out.problems.push_back("eboot.bin has a SELF signature but a truncated SELF header");
        }
    } else {
        out.warnings.push_back(kUnrecognized);
    }
    return out;
}

// ---- Game-folder validation -------------------------------------------------

GameValidation validate_game_folder(const fs::path& folder,
                                    const std::vector<SupportedBuild>& supported,
                                    std::stop_token stop) {
    GameValidation v;
    v.folder = folder;

    const auto status = entry_status(folder);
    // The folder itself must not be a link either. Nothing else is looked at after this failure.
    if (!status || !is_directory(status->dwFileAttributes)) {
        v.problems.push_back("The selected path is not a folder");
        return v;
    }

    std::string error;
    const fs::path sce_sys = find_child(folder, "sce_sys", error);
    record(v, error);
    fs::path param;
    if (!sce_sys.empty()) {
        error.clear();
        param = find_child(sce_sys, "param.sfo", error);
        record(v, error);
    } else if (v.problems.empty()) {
        // Only added when find_child gave no reason of its own, so a refused link is not also
        // called missing.
        v.problems.push_back("sce_sys folder not found");
    }

    v.param_sfo_present = !param.empty();
    if (!param.empty()) {
        read_param_sfo(v, folder, param);
    } else if (!sce_sys.empty()) {
        v.problems.push_back("sce_sys/param.sfo not found");
    }

    // Cancelling throws, so the caller gets no partly filled result.
    throw_if_stopped(stop);

    // An earlier lookup may have left its message here. It would then be recorded twice and would
    // hide "eboot.bin not found".
    error.clear();
    const fs::path eboot = find_child(folder, "eboot.bin", error);
    record(v, error);
    v.executable_present = !eboot.empty();
    if (!eboot.empty()) {
        read_eboot(v, eboot, stop);
    } else if (error.empty()) {
        v.problems.push_back("eboot.bin not found");
    }

    list_modules(v, folder);
    // Runs last because it needs the title and version from param.sfo and the finished hash.
    match_supported(v, supported);
    return v;
}

// ---- Validation record ------------------------------------------------------

std::string validation_json(const GameValidation& v) {
    const ExecutableFields& x = v.executable;
    // The record is put together by hand in a fixed key order. json_string adds its own quotes,
    // while the fixed words from kind_name and support_name get theirs from the literals here.
    std::string out = "{\n";
    out += "  \"schema\":\"tundra.game-validation.v1\",\n";
    out += "  \"folder\":" + json_string(path_utf8(v.folder)) + ",\n";

    out += "  \"param_sfo\":{\"present\":";
    out += json_bool(v.param_sfo_present);
    out += ",\"valid\":";
    out += json_bool(v.param_sfo_valid);
    out += ",\"title_id\":" + json_string(v.title_id);
    out += ",\"content_id\":" + json_string(v.content_id);
    out += ",\"app_ver\":" + json_string(v.app_ver);
    out += ",\"title\":" + json_string(v.title);
    out += ",\"category\":" + json_string(v.category);
    out += ",\"system_ver\":";
    // null keeps a missing version apart from a stored 0.
    out += v.has_system_ver ? std::to_string(v.system_ver) : "null";
    out += "},\n";

    out += "  \"executable\":{\"present\":";
    out += json_bool(v.executable_present);
    out += ",\"kind\":\"";
    out += kind_name(x.kind);
    out += "\",\"bytes\":" + std::to_string(v.executable_bytes);
    out += ",\"sha256\":" + json_string(v.executable_sha256);
    out += ",\"elf\":";
    // A SELF container with a readable embedded header fills this object and the "self" one below.
    if (x.has_elf) {
        out += "{\"is_64bit\":";
        out += json_bool(x.is_64bit);
        out += ",\"little_endian\":";
        out += json_bool(x.little_endian);
        out += ",\"type\":" + std::to_string(x.type);
        out += ",\"machine\":" + std::to_string(x.machine) + "}";
    } else {
        out += "null";
    }
    out += ",\"self\":";
    if (x.has_self) {
        out += "{\"segment_count\":" + std::to_string(x.segment_count);
        out += ",\"segments_flagged_encrypted\":" + std::to_string(x.segments_flagged_encrypted);
        out += ",\"embedded_elf_readable\":";
        out += json_bool(x.embedded_elf_readable);
        // Payloads are never decrypted or read, so this is always false.
        out += ",\"payloads_examined\":false}";
    } else {
        out += "null";
    }
    out += "},\n";

    out += "  \"bundled_modules\":[";
    for (std::size_t i = 0; i < v.bundled_modules.size(); ++i) {
        if (i) out += ',';
        out += "{\"name\":" + json_string(v.bundled_modules[i].name) +
               ",\"bytes\":" + std::to_string(v.bundled_modules[i].bytes) + "}";
    }
    out += "],\n";

    out += "  \"supported_build\":\"";
    out += support_name(v.supported_build);
    out += "\",\n";
    out += "  \"game_import_supported\":";
    out += json_bool(v.game_import_supported);
    out += ",\n";
    out += "  \"structurally_valid\":";
    // Worked out from the problem list at this point; warnings have no influence.
    out += json_bool(v.problems.empty());
    out += ",\n";
    out += "  \"problems\":" + json_array(v.problems) + ",\n";
    out += "  \"warnings\":" + json_array(v.warnings) + "\n";
    out += "}\n";
    return out;
}

// ---- Supported-version manifest ---------------------------------------------

std::vector<SupportedBuild> parse_supported_versions(std::string_view text) {
    if (text.size() > kManifestMaxBytes) reject("Supported-version manifest exceeds 1 MiB");
    // Checked once for the whole text, so the free-form note of a row needs no test of its own.
    if (!valid_utf8(text)) reject("Supported-version manifest is not valid UTF-8");

    std::vector<SupportedBuild> rows;
    std::unordered_set<std::string> seen;
    std::size_t line_number = 0;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // For "a\nb" the first round removes 2 characters; the second finds no line feed and takes
        // all that is left, which ends the loop.
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        // Counted before blank and comment lines are skipped, so the number in a message is the
        // line's place in the file.
        ++line_number;
        // Accepts files with CR LF line ends; otherwise the CR would become part of the last
        // field.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // '#' counts only in the first column. A line of spaces is not blank here and is refused
        // for its number of fields.
        if (line.empty() || line.front() == '#') continue;

        const std::string suffix = " (manifest line " + std::to_string(line_number) + ")";
        const std::vector<std::string_view> fields = split_tabs(line);
        // The fifth field is the optional note. A tab inside the note makes a sixth field and
        // refuses the manifest.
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
        // "-" and an empty field both become an empty digest, which match_supported takes as any
        // executable, and so they also collide in the duplicate test.
        row.eboot_sha256 = digest == "-" ? std::string_view{} : digest;
        row.status = fields[3];
        if (fields.size() == 5) row.note = fields[4];
        // '|' cannot occur in the three checked fields, so different builds cannot give the same
        // key. The status is left out: the same build listed once as verified and once as untested
        // is a duplicate.
        if (!seen.insert(row.title_id + "|" + row.app_ver + "|" + row.eboot_sha256).second) {
            reject("Duplicate build entry" + suffix);
        }
        // Tested before the row is added, so 4096 rows are accepted and the next one is refused.
        if (rows.size() == kManifestMaxRows) reject("Manifest exceeds 4096 entries");
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace tundra::setup
