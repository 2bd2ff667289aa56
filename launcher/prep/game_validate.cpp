/*
 * Checks one game folder without writing to it and collects the findings in a GameValidation,
 * which validation_json turns into text. validate_game_folder drives the run: it confirms the
 * folder, finds and reads param.sfo, hashes eboot.bin while keeping its head for inspection, lists
 * the bundled modules and compares the result with the supported builds. That comparison comes
 * last because it needs the title, version and hash gathered earlier. Lookups by name go through
 * find_child, which ignores ASCII case and refuses reparse points. Defects in the folder become
 * problems or warnings, while a requested stop leaves as an exception.
 */
#include "launcher/prep/game_validate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <windows.h>

#include "launcher/launcher_core.h"
#include "launcher/prep/sha256.h"

namespace tundra::setup {

namespace fs = std::filesystem;

namespace {

// ---- names and paths --------------------------------------------------------

// UTF-8 of a path from its UTF-16 form; ill-formed UTF-16 raises the standard
// library's filesystem conversion error, which leaves the validation.
std::string path_utf8(const fs::path& path) {
    return launcher::u8(path);
}

// Folds A to Z and leaves other bytes alone, so multi-byte UTF-8 sequences survive and the result
// does not depend on the locale. "EBOOT.BIN" becomes "eboot.bin", while an accented capital stays
// as it is.
std::string ascii_lower(std::string s) {
    for (char& c : s) {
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
    // One object owns the handle, since a copy would close it twice. open_read can still return a
    // UniqueHandle by value because the returned temporary is built directly in the caller's
    // variable.
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    // CreateFileW reports failure as INVALID_HANDLE_VALUE, while some other Win32 calls use null.
    // Both are rejected here, so the destructor closes nothing after a failed open.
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
            // The opening call has already delivered an entry into data_. This flag makes next()
            // hand that one out before it asks for another; without it the first entry would be
            // lost.
            pending_ = true;
        }
    }
    ~DirectoryReader() {
        // A search handle has to be released with FindClose, not CloseHandle, which is why
        // UniqueHandle is not used for it.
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
                    // The error code must be read right after the failing call, before another
                    // call can replace it. ERROR_NO_MORE_FILES is the normal end; another code
                    // marks the listing as broken off. Setting done_ keeps later calls from
                    // searching again.
                    failed_ = GetLastError() != ERROR_NO_MORE_FILES;
                    done_ = true;
                    return false;
                }
            }
            pending_ = false;
            if (std::wcscmp(data_.cFileName, L".") == 0 || std::wcscmp(data_.cFileName, L"..") == 0) {
                continue;
            }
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

// Tests the general reparse attribute rather than one kind of link, so junctions and mount points
// count as links too.
bool is_link(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A symbolic link to a folder carries both the directory and the reparse bit. Excluding links here
// keeps such an entry from being walked as if it were a real folder.
bool is_directory(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_link(attributes);
}

bool is_regular(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
           !is_link(attributes);
}

std::uint64_t size_of(DWORD high, DWORD low) {
    // The cast has to come before the shift, because DWORD has 32 bits and shifting it by 32 is
    // undefined. With high 1 and low 5 the result is 4294967296 + 5 = 4294967301.
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// Size of a regular file (links were refused before, so none is followed).
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
    const auto status = entry_status(path);
    if (!status || !is_regular(status->dwFileAttributes)) return std::nullopt;
    return size_of(status->nFileSizeHigh, status->nFileSizeLow);
}

// Opens for reading only. Writers are kept out while the file is read, and a
// link put in its place after the check is opened as itself, never followed.
UniqueHandle open_read(const fs::path& path) {
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
}

// Reads up to `size` bytes; returns how many arrived before the end or an error.
std::size_t read_some(HANDLE file, std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // ReadFile takes a 32-bit count, while size_t may be wider. Capping a request at 1 GiB
        // keeps the cast from cutting the number short; the loop fetches the rest.
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD got = 0;
        // A successful read of zero bytes means end of file. It must end the loop like an error
        // does, or the loop would never finish on a file shorter than asked for.
        if (!ReadFile(file, buffer + done, ask, &got, nullptr) || got == 0) break;
        done += got;
    }
    return done;
}

// Bounds the work in a folder with a huge number of entries. find_child gives up with a message
// when it meets entry 10001, while list_modules stops after 10000 and keeps what it has. The
// message in find_child spells the number out, so change both together.
constexpr std::size_t kMaxLookupEntries = 10000;

// The child of `folder` whose name, with A..Z folded to a..z, equals `name`
// (given in lower case). A symbolic link is refused with a message.
fs::path find_child(const fs::path& folder, std::string_view name, std::string& error) {
    DirectoryReader reader(folder);
    // An empty path with `error` untouched means the name was not found. Callers tell that from a
    // refusal by looking at `error`, so they must pass in an empty string.
    if (!reader.opened()) return {};
    WIN32_FIND_DATAW entry{};
    std::size_t looked_at = 0;
    while (reader.next(entry)) {
        if (looked_at == kMaxLookupEntries) {
            error = "directory has more than 10000 entries; lookup abandoned";
            return {};
        }
        ++looked_at;
        const fs::path child = folder / entry.cFileName;
        // Only the name on disk is folded, so a `name` containing a capital would never match. The
        // first match in the file system's order decides the result, even when it is then refused
        // as a link.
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
        return child;
    }
    return {};
}

// Lets callers pass on the error text of a lookup without testing it first; an empty text adds no
// problem.
void record(GameValidation& v, const std::string& error) {
    if (!error.empty()) v.problems.push_back(error);
}

void throw_if_stopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw std::runtime_error("Validation cancelled");
}

// An absent key and an integer entry both give an empty string, so a field stored with the wrong
// type is treated like a missing one by the checks that follow.
std::string text_of(const PsfFile& psf, std::string_view key) {
    const PsfEntry* entry = psf.find(key);
    if (!entry || entry->kind == PsfValueKind::integer) return {};
    return entry->text;
}

void read_param_sfo(GameValidation& v, const fs::path& folder, const fs::path& param) {
    const std::string name = path_utf8(param.filename());
    const auto size = regular_file_size(param);
    if (!size) {
        v.problems.push_back("cannot determine size of " + name);
        return;
    }
    if (*size > kPsfMaxBytes) {
        v.problems.push_back(name + " exceeds the " + std::to_string(kPsfMaxBytes) + "-byte limit");
        return;
    }
    // The buffer is allocated only after the size has passed the limit, so the size of a file on
    // disk cannot force an allocation above kPsfMaxBytes.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size));
    {
        const UniqueHandle file = open_read(param);
        if (!file.valid()) {
            v.problems.push_back("cannot open " + name);
            return;
        }
        // The size was queried before the file was opened, so the file may have shrunk in between.
        // A partial image is reported here and never reaches the parser.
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
    // Set only once parsing has succeeded. On the earlier returns the text fields stay empty, and
    // match_supported then skips the comparison because there is no title ID.
    v.param_sfo_valid = true;
    v.title_id = text_of(psf, "TITLE_ID");
    v.content_id = text_of(psf, "CONTENT_ID");
    v.app_ver = text_of(psf, "APP_VER");
    v.title = text_of(psf, "TITLE");
    v.category = text_of(psf, "CATEGORY");
    // The separate flag is needed because 0 is also a possible stored value. The JSON record
    // writes null when the flag is off and the number otherwise.
    if (const PsfEntry* sv = psf.find("SYSTEM_VER"); sv && sv->kind == PsfValueKind::integer) {
        v.system_ver = sv->integer;
        v.has_system_ver = true;
    }

    // From here on the findings are warnings, not problems: an odd title ID, version or category
    // leaves the folder structurally valid, since that verdict depends on the problem list alone.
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
        // Only the presence of the file matters for the choice of wording. A lookup error, such as
        // a refused link, counts as absent, and its text is dropped.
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
    // All ones marks a size that could not be read, so it cannot be confused with an empty file.
    // The value is stored before the early returns, so the record also has the size of a file that
    // was too large to hash.
    v.executable_bytes = size.value_or(~std::uint64_t{0});
    const UniqueHandle file = open_read(eboot);
    if (!size || !file.valid()) {
        v.problems.push_back("eboot.bin cannot be read");
        return;
    }
    if (*size > kEbootMaxBytes) {
        v.problems.push_back("eboot.bin exceeds the 2 GiB sanity limit; it was not hashed");
        return;
    }
    std::vector<std::uint8_t> chunk(kChunkBytes);
    std::vector<std::uint8_t> head(kExecutableHeadBytes);
    std::size_t head_used = 0;
    PortableSha256 sha;
    std::uint64_t remaining = *size;
    while (remaining > 0) {
        throw_if_stopped(stop);
        // The last chunk is cut to what remains. A file of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5
        // MiB; an empty file skips the loop and is hashed as zero bytes.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunkBytes));
        if (read_some(file.get(), chunk.data(), want) < want) {
            v.problems.push_back("eboot.bin ended before its reported size");
            return;
        }
        // Fills the head from the start of the file and then copies nothing more. A 1 MiB first
        // chunk gives 16384 bytes and later chunks give 0; a 5000-byte file leaves head_used at
        // 5000, and only those bytes are inspected.
        const std::size_t take = std::min(want, kExecutableHeadBytes - head_used);
        std::memcpy(head.data() + head_used, chunk.data(), take);
        head_used += take;
        sha.update(chunk.data(), want);
        remaining -= want;
    }
    v.executable_sha256 = PortableSha256::to_hex(sha.finish());
    ExecutableHeader header =
        inspect_executable_header(std::span<const std::uint8_t>(head.data(), head_used));
    // This copies just the ExecutableFields base of the header. The message lists belong to the
    // derived type and would be lost, so the next two statements append them to the record.
    v.executable = header;
    v.warnings.insert(v.warnings.end(), header.warnings.begin(), header.warnings.end());
    v.problems.insert(v.problems.end(), header.problems.begin(), header.problems.end());
}

void list_modules(GameValidation& v, const fs::path& folder) {
    // Bundled modules are optional for this check. A missing, refused or unreadable sce_module
    // leaves the list empty and adds no problem.
    std::string dropped;
    const fs::path modules = find_child(folder, "sce_module", dropped);
    if (modules.empty()) return;
    const auto status = entry_status(modules);
    if (!status || !is_directory(status->dwFileAttributes)) return;
    DirectoryReader reader(modules);
    if (!reader.opened()) return;
    WIN32_FIND_DATAW entry{};
    for (std::size_t n = 0; n < kMaxLookupEntries && reader.next(entry); ++n) {
        const fs::path child = modules / entry.cFileName;
        const auto child_status = entry_status(child);
        // Subfolders, devices and links are left out, as are entries whose status cannot be read.
        if (!child_status || !is_regular(child_status->dwFileAttributes)) continue;
        v.bundled_modules.push_back(
            {path_utf8(child.filename()),
             size_of(child_status->nFileSizeHigh, child_status->nFileSizeLow)});
    }
    // The file system's order can differ between volumes, so sorting keeps the record stable for
    // the same files. The comparison is by bytes, which puts "B.prx" before "a.prx".
    std::sort(v.bundled_modules.begin(), v.bundled_modules.end(),
              [](const BundledModule& a, const BundledModule& b) { return a.name < b.name; });
}

void match_supported(GameValidation& v, const std::vector<SupportedBuild>& supported) {
    if (v.title_id.empty()) return;
    bool title_listed = false;
    for (const SupportedBuild& row : supported) {
        if (row.title_id != v.title_id) continue;
        title_listed = true;
        if (row.app_ver != v.app_ver) continue;
        // A row without a hash accepts any executable. If eboot.bin was not hashed,
        // executable_sha256 is empty, so a row that names a hash cannot match but a row without
        // one still can.
        if (!row.eboot_sha256.empty() && row.eboot_sha256 != v.executable_sha256) continue;
        if (row.status == "verified") {
            v.supported_build = BuildSupport::verified;
            break;
        }
        // The search goes on after an untested match, because a later row for the same build may
        // be verified. With an untested row first and a matching verified row second, the result
        // is verified whatever the order.
        v.supported_build = BuildSupport::untested;
    }
    if (v.supported_build == BuildSupport::unknown) {
        v.warnings.push_back(title_listed ? "This title is listed, but not this APP_VER or executable hash"
                                          : "This TITLE_ID is not in the supported-build manifest");
    }
}

// ---- JSON record ------------------------------------------------------------

// The record also escapes DEL, which JSON itself allows unescaped.
std::string json_string(std::string_view s) {
    return "\"" + launcher::json_escape_bytes(s, true) + "\"";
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

} // namespace

// ---- Game-folder validation -------------------------------------------------

GameValidation validate_game_folder(const fs::path& folder,
                                    const std::vector<SupportedBuild>& supported,
                                    std::stop_token stop) {
    GameValidation v;
    v.folder = folder;

    const auto status = entry_status(folder);
    // A chosen path that is itself a link fails this test too, since is_directory excludes reparse
    // points.
    if (!status || !is_directory(status->dwFileAttributes)) {
        v.problems.push_back("The selected path is not a folder");
        return v;
    }

    std::string error;
    const fs::path sce_sys = find_child(folder, "sce_sys", error);
    record(v, error);
    fs::path param;
    if (!sce_sys.empty()) {
        // find_child writes `error` only when it has something to report. Without clearing it, a
        // message from the previous lookup would be recorded a second time.
        error.clear();
        param = find_child(sce_sys, "param.sfo", error);
        record(v, error);
    } else if (v.problems.empty()) {
        // Reached only when the lookup left no message, so a refused link is not also reported as
        // missing.
        v.problems.push_back("sce_sys folder not found");
    }

    v.param_sfo_present = !param.empty();
    if (!param.empty()) {
        read_param_sfo(v, folder, param);
    } else if (!sce_sys.empty()) {
        v.problems.push_back("sce_sys/param.sfo not found");
    }

    throw_if_stopped(stop);

    error.clear();
    const fs::path eboot = find_child(folder, "eboot.bin", error);
    record(v, error);
    v.executable_present = !eboot.empty();
    if (!eboot.empty()) {
        read_eboot(v, eboot, stop);
    } else if (error.empty()) {
        // A refused or uninspectable eboot.bin has already been recorded with its own message;
        // this one is for a lookup that simply found nothing.
        v.problems.push_back("eboot.bin not found");
    }

    list_modules(v, folder);
    match_supported(v, supported);
    return v;
}

// ---- Validation record ------------------------------------------------------

std::string validation_json(const GameValidation& v) {
    const ExecutableFields& x = v.executable;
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
    out += v.has_system_ver ? std::to_string(v.system_ver) : "null";
    out += "},\n";

    out += "  \"executable\":{\"present\":";
    out += json_bool(v.executable_present);
    out += ",\"kind\":\"";
    out += kind_name(x.kind);
    // A size that could not be read appears as 18446744073709551615, and a missing executable as
    // 0, so readers should look at "present" as well.
    out += "\",\"bytes\":" + std::to_string(v.executable_bytes);
    out += ",\"sha256\":" + json_string(v.executable_sha256);
    out += ",\"elf\":";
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
    // The verdict is derived from the problem list instead of being stored, so the two cannot
    // disagree. Warnings do not affect it.
    out += json_bool(v.problems.empty());
    out += ",\n";
    out += "  \"problems\":" + json_array(v.problems) + ",\n";
    out += "  \"warnings\":" + json_array(v.warnings) + "\n";
    out += "}\n";
    return out;
}

} // namespace tundra::setup
