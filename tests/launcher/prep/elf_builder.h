#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/prep/prepare.h"

#include "tests/launcher/support/temp_dir.h"

namespace prep_test {

// The message of the std::runtime_error that fn throws, or "(no error)".
inline std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// A minimal module in the platform's ELF form, assembled in memory so that
// single fields can be broken on purpose: one RX load segment at vaddr 0
// holding `code`, a dynamic section and the SCE dynlib data with the string,
// symbol and relocation tables.
struct TestSym {
    std::string name;
    std::uint8_t info = 0x12; // global function
    std::uint16_t shndx = 1;
    std::uint64_t value = 0;
    std::uint64_t size = 0;
};

struct TestId {
    std::uint64_t tag;
    std::uint64_t id;
    std::uint16_t version;
    std::string name;
};

struct TestElf {
    std::uint16_t e_type = 0xFE18;
    std::uint64_t entry = 0;
    std::vector<std::uint8_t> code = std::vector<std::uint8_t>(0x100, 0x90);
    std::uint64_t load_memsz = 0x4000;
    std::vector<TestId> ids{{0x6100000D, 0, 1, "self"}, {0x61000013, 0, 1, "selflib"}};
    std::vector<TestSym> syms{{"", 0, 0, 0, 0}};
    std::vector<tundra::prep::Rela> plt;
    std::vector<tundra::prep::Rela> rela;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extra_tags; // after the table tags
    std::set<std::uint64_t> omit_tags;
    std::vector<tundra::prep::Ph> extra_phs; // appended as given
    std::uint64_t symtab_size_delta = 0;

    std::vector<std::uint8_t> build() const;
    // SELF with one blocked entry per stored segment, extra flags on every entry.
    std::vector<std::uint8_t> build_self(std::uint64_t extra_flags = 0) const;
};

// "NID#lib#mod" from a NID text and two ID numbers.
std::string sym_name(const std::string& nid, std::uint64_t lib, std::uint64_t mod);

using launcher_test::TempDir;

void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p);

// Where the synthetic game folders were built.
std::filesystem::path fixtures();

} // namespace prep_test
