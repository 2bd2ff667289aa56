#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/boot_file.h"

// The preparation: reads the game's executable and its two bundled system
// modules (plain PS4 ELF or SELF with plain segments), links them into one
// flat guest image and writes the boot file and import-name list that the
// runtime maps. Every file here is untrusted input; every failure is a
// std::runtime_error with a one-line message, "cancelled" for a stop.
namespace tundra::prep {

// ---- Module reader ----------------------------------------------------------

inline constexpr std::uint32_t kPtLoad = 1;
inline constexpr std::uint32_t kPtDynamic = 2;
inline constexpr std::uint32_t kPtTls = 7;
inline constexpr std::uint32_t kPtSceDynlibData = 0x61000000;
inline constexpr std::uint32_t kPtSceProcParam = 0x61000001;
inline constexpr std::uint32_t kPtSceRelro = 0x61000010;

inline constexpr std::uint16_t kShnUndef = 0;
inline constexpr std::uint16_t kShnAbs = 0xFFF1;

inline constexpr std::uint64_t kProbeLimit = 0x2000'0000; // 512 MiB

// One ELF64 program header, fields in file order.
struct Ph {
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint64_t offset = 0;
    std::uint64_t vaddr = 0;
    std::uint64_t paddr = 0;
    std::uint64_t filesz = 0;
    std::uint64_t memsz = 0;
    std::uint64_t align = 0;
};

// The ELF image of a container: program header P's bytes lie at P.offset.
struct Elf {
    std::vector<std::uint8_t> bytes;
    std::uint64_t entry = 0;
    std::vector<Ph> phs;
};

// Who provides a symbol, parsed from a "NID#library-id#module-id" name.
// kind 0: a NID with library and module; kind 1: none (empty texts, zero versions).
struct Identity {
    std::uint8_t kind = 1;
    std::string nid;
    std::string library;
    std::string module;
    std::uint16_t library_version = 0;
    std::uint16_t module_version = 0;

    // Ordered by kind, nid, library, library version, module, module version.
    friend bool operator<(const Identity& a, const Identity& b);
    friend bool operator==(const Identity& a, const Identity& b);
};

struct Sym {
    std::string name;
    std::uint8_t type = 0;    // 1 object, 2 function, 3 section
    std::uint8_t binding = 0; // 1 global, 2 weak
    std::uint16_t shndx = 0;  // 0 undefined, 0xFFF1 absolute
    std::uint64_t value = 0;
    std::uint64_t size = 0;
    Identity identity;
};

struct Rela {
    std::uint64_t offset = 0;
    std::uint64_t info = 0; // type in the low 32 bits, symbol index in the high 32
    std::int64_t addend = 0;
};

// One loaded executable or module.
struct Module {
    std::vector<std::uint8_t> bytes;
    std::uint64_t entry = 0;
    std::vector<Ph> phs;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> dynamic; // up to the first tag 0
    std::map<std::uint64_t, std::uint64_t> tags;                  // last value of each tag
    std::vector<Sym> symbols;                                     // index = ELF symbol index
    std::vector<Rela> relocations;                                // PLT table, then the general one
};

[[noreturn]] void fail(const std::string& message);

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
Elf parse_self(const std::vector<std::uint8_t>& bytes);
// The whole module reader over a file's bytes: container, dynamic section, ID
// tables, symbols and relocations.
Module parse_module(const std::vector<std::uint8_t>& bytes);
Module load_module(const std::filesystem::path& path);

// 6-bit ID text, most significant digit first: 0 "A", 63 "-", 64 "BA".
std::string id_text(std::uint64_t id);

// ---- Symbol names ------------------------------------------------------------

// The platform's 11-character NID of a symbol name.
std::string nid(std::string_view name);

// The readable symbol name for an import name's NID part, or empty.
std::string symbol_name_of(std::string_view import_name);

// import-names.tsv: "<import name>\t<symbol name>\n" per import, in index order.
std::string import_names_text(const std::vector<std::string>& import_names);

// ---- Linker ------------------------------------------------------------------

// The module files linked after the executable, in link order.
const std::vector<std::string>& linked_modules();

// NID "#" library for a kind-0 identity, else the symbol name itself.
std::string canonical(const Identity& identity, const std::string& symbol_name);

// Turns every `mov r64, fs:[0]` (64 48|4C 8B modrm 25 00000000) in the
// executable load segments of a module placed at base into a gs load.
void patch_fs_loads(std::vector<std::uint8_t>& image, const std::vector<Ph>& phs, std::uint64_t base);

// The working state of one preparation. The steps run in the order of the
// public functions below; prepare() reports progress between them.
class Linker {
public:
    struct Export {
        std::uint64_t address = 0; // image offset
        std::uint64_t kind = 0;    // 1 function, 2 data
        std::string module;        // file name of the providing module
    };

    // Lays out the executable's load segments at image offset = vaddr.
    void executable_image(Module eboot);
    void executable_relocations();
    // Whether libc.prx's _init_env is a lone RET; checks both recognised functions.
    void check_libc(const Elf& libc);
    // Import identities and names of the executable, then its fs-load rewrite.
    void executable_imports();
    // Places the next module at the next 64 KiB boundary and links it.
    void link_module(const std::string& name, Module module);
    void bind();
    void executable_tls();

    // The whole boot file in the layout of boot_file.h; throws "name too long".
    std::vector<std::uint8_t> boot_bytes() const;

    const std::vector<std::uint8_t>& image() const { return image_; }
    const std::vector<boot::Segment>& segments() const { return segments_; }
    const std::vector<boot::Reloc>& relocations() const { return relocations_; }
    const std::vector<std::string>& import_names() const { return import_names_; }
    const std::vector<boot::Module>& modules() const { return modules_; }
    const std::vector<boot::Binding>& bindings() const { return bindings_; }
    boot::BootHeader header() const;

private:
    std::uint64_t import_index_of(const Identity& identity, bool* added);

    Module eboot_;
    std::vector<Ph> eboot_load_;
    std::uint64_t eboot_extent_ = 0;
    std::vector<std::uint32_t> eboot_import_symbols_; // import index -> symbol index

    std::vector<std::uint8_t> image_;
    std::vector<boot::Segment> segments_;
    std::vector<boot::Reloc> relocations_;
    std::vector<std::string> import_names_;
    std::vector<std::pair<Identity, std::uint64_t>> identities_;
    std::map<Identity, std::size_t> identity_index_;
    std::vector<boot::Module> modules_;
    std::map<Identity, Export> exports_;
    std::map<std::pair<std::string, std::string>, std::vector<Export>> exports_by_nid_;
    std::vector<boot::Binding> bindings_;
    std::uint64_t next_tls_module_ = 2;
    std::uint64_t init_env_is_ret_ = 0;
    std::uint64_t procparam_ = 0;
    Ph eboot_tls_{};
};

// ---- Preparation run ------------------------------------------------------------

// One preparation input: path relative to the game folder ("/" separators),
// size in bytes, SHA-256 as 64 lowercase hex digits.
struct InputFile {
    std::string path;
    std::uint64_t size = 0;
    std::string digest;

    friend bool operator==(const InputFile&, const InputFile&) = default;
};

struct PrepareResult {
    std::vector<InputFile> inputs;
    std::uint64_t image_size = 0;
    std::uint64_t import_count = 0;
    std::uint64_t binding_count = 0;
    std::uint64_t relocation_count = 0;
    std::uint64_t segment_count = 0;
    std::string boot_digest;
};

using Progress = std::function<void(double fraction, const std::string& text)>;

// The four inputs, in record order.
const std::vector<std::string>& input_paths();

// Hashes the inputs in 1 MiB chunks; a stop request fails "cancelled".
std::vector<InputFile> hash_inputs(const std::filesystem::path& game_folder, std::stop_token stop = {});

// Runs the whole preparation and writes boot-linked.bin and import-names.tsv.
PrepareResult prepare(const std::filesystem::path& game_folder, const std::filesystem::path& output_folder,
                      const Progress& progress, std::stop_token stop = {});

} // namespace tundra::prep

namespace tundra::launcher {

// inputs.txt: the format line, one line per input and the boot digest.
std::string inputs_text(const std::vector<prep::InputFile>& inputs, const std::string& boot_digest);

// <data folder>/prepared/<title ID>_<version>_<first 12 digits of eboot.bin's digest>;
// bytes of the game's values other than A-Z, a-z, 0-9, ".", "-" and "_" become "_".
std::filesystem::path prepared_dir_for(const std::filesystem::path& data_folder, const std::string& title_id,
                                       const std::string& app_ver, const std::vector<prep::InputFile>& inputs);

// Removes inputs.txt, prepares and records the run in inputs.txt.
void prepare_game_from(const std::filesystem::path& game_folder, const std::filesystem::path& output_folder,
                       const prep::Progress& progress, std::stop_token stop);

// Whether the folder holds a complete preparation of exactly these inputs;
// reason receives "prepared" or why not. Never throws for file problems.
bool prepared_valid(const std::filesystem::path& output_folder, const std::vector<prep::InputFile>& current,
                    std::string* reason);

// The forms the game check uses; Check is the launcher's GameCheck (title_id,
// app_ver, inputs, folder).
template <class Check>
std::filesystem::path prepared_dir(const std::filesystem::path& data_folder, const Check& check) {
    return prepared_dir_for(data_folder, check.title_id, check.app_ver, check.inputs);
}

template <class Check>
void prepare_game(const Check& check, const std::filesystem::path& output_folder, const prep::Progress& progress,
                  std::stop_token stop) {
    prepare_game_from(check.folder, output_folder, progress, std::move(stop));
}

} // namespace tundra::launcher
