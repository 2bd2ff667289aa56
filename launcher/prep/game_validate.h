#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// Game-folder checks of the launcher: the PARAM.SFO reader, the executable
// header inspection, the validation of a chosen folder, its JSON record and the
// supported-version manifest. Everything here only reads; nothing keeps state
// between calls, so any thread may call it.
namespace tundra::setup {

// ---- PARAM.SFO --------------------------------------------------------------

inline constexpr std::uint64_t kPsfMaxBytes = 1048576;

enum class PsfValueKind : std::uint32_t {
    utf8_special = 0, // format 0x0004, text without terminator
    utf8 = 1,         // format 0x0204, NUL-terminated text
    integer = 2,      // format 0x0404, u32
};

struct PsfEntry {
    std::string key;
    PsfValueKind kind = PsfValueKind::utf8;
    std::string text;
    std::uint32_t integer = 0;
};

struct PsfFile {
    std::vector<PsfEntry> entries; // index order; keys unique

    // Exact byte-for-byte key match, or null.
    const PsfEntry* find(std::string_view key) const;
};

// Parses a whole PARAM.SFO image. The file is untrusted: any inconsistency
// throws std::runtime_error with a one-line message naming the defect.
PsfFile parse_psf(std::span<const std::uint8_t> bytes);

// ---- Executable header ------------------------------------------------------

enum class ExecutableKind : std::uint32_t {
    missing = 0,
    elf = 1,
    self = 2,
    unknown = 3,
};

// What the inspection of eboot.bin's head finds, without its message lists.
struct ExecutableFields {
    ExecutableKind kind = ExecutableKind::missing;
    bool is_64bit = false;
    bool little_endian = false;
    std::uint16_t type = 0;
    std::uint16_t machine = 0;
    bool has_elf = false;
    std::uint16_t segment_count = 0;
    std::uint16_t segments_flagged_encrypted = 0;
    bool embedded_elf_readable = false;
    bool has_self = false;
};

struct ExecutableHeader : ExecutableFields {
    ExecutableHeader() { kind = ExecutableKind::unknown; }

    std::vector<std::string> warnings;
    std::vector<std::string> problems;
};

inline constexpr std::size_t kExecutableHeadBytes = 16384;

// Looks at the first 16 KiB of an executable (ELF or SELF). Never decrypts or
// reads segment payloads; every finding is a message, nothing throws.
ExecutableHeader inspect_executable_header(std::span<const std::uint8_t> head);

// ---- Game-folder validation -------------------------------------------------

enum class BuildSupport : std::uint32_t {
    unknown = 0,
    untested = 1,
    verified = 2,
};

struct BundledModule {
    std::string name;        // UTF-8, as found on disk
    std::uint64_t bytes = 0; // 0 when the size query failed
};

// One row of a supported-build list (see parse_supported_versions).
struct SupportedBuild {
    std::string title_id;
    std::string app_ver;
    std::string eboot_sha256; // empty matches any executable
    std::string status;       // "verified" or "untested"
    std::string note;
};

struct GameValidation {
    std::filesystem::path folder;
    bool param_sfo_present = false;
    bool param_sfo_valid = false;
    std::string title_id;
    std::string content_id;
    std::string app_ver;
    std::string title;
    std::string category;
    std::uint32_t system_ver = 0;
    bool has_system_ver = false;
    bool executable_present = false;
    ExecutableFields executable;
    std::uint64_t executable_bytes = 0; // all ones when the size query failed
    std::string executable_sha256;
    std::vector<BundledModule> bundled_modules; // sorted by name
    BuildSupport supported_build = BuildSupport::unknown;
    bool game_import_supported = false;
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
};

// Examines a game folder read-only, following no symbolic link (reparse point)
// inside it. Findings go into the record's problems and warnings. Throws
// std::runtime_error("Validation cancelled") when a stop is requested, and lets
// a file-name conversion error (std::filesystem::filesystem_error) pass.
GameValidation validate_game_folder(const std::filesystem::path& folder,
                                    const std::vector<SupportedBuild>& supported,
                                    std::stop_token stop = {});

// ---- Validation record and manifest -----------------------------------------

// The "tundra.game-validation.v1" JSON record: twelve lines, each ending in LF.
std::string validation_json(const GameValidation& validation);

// Four capitals and five digits ("CUSA04826").
bool is_title_id(std::string_view s);
// Two digits, ".", two digits ("01.02").
bool is_app_ver(std::string_view s);

// Parses the TAB-separated supported-version manifest (UTF-8, at most 1 MiB).
// Throws std::runtime_error naming the first bad line.
std::vector<SupportedBuild> parse_supported_versions(std::string_view text);

} // namespace tundra::setup
