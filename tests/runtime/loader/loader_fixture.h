#pragma once

// Helpers shared by the loader tests: fixture paths, the test host tables,
// guest symbols and a small boot-file builder.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "formats/boot_file.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"

namespace loader_test {

// Path of a generated fixture file, e.g. fixture("main/boot-linked.bin").
std::string fixture(const std::string& relative);
// A fresh folder for one test (files still open from an earlier use are left).
std::string temp_dir(const std::string& name);
std::string read_file(const std::string& path);
// A log or other text file with its line ends as LF (the log is written in text mode).
std::string read_text(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Offsets of the main guest's symbols (symbols.txt).
std::map<std::string, uint64_t> guest_symbols();

template <class F>
F guest_fn(const char* name) {
    return reinterpret_cast<F>(rt_image() + guest_symbols().at(name));
}

// Host implementations that the test tables give to the main guest.
extern int test_counter[4];
extern int host_add_calls;
__attribute__((sysv_abi)) long host_test_add(long a, long b);
__attribute__((sysv_abi)) double host_test_mix(long a, double x, double y, long b);
__attribute__((sysv_abi)) long host_mod_twice(long a);

// Puts the test tables in the index: test_add, test_mix, test_counter (data)
// and raw_symbol_fn; with_mod_twice adds a host row for the module's export.
void use_test_tables(bool with_mod_twice = false);

// Index of the import with this symbol name in the loaded image, or -1.
int64_t import_index(const char* symbol);

// Builds a boot file record by record, for the reader's checks.
struct BootBuilder {
    tundra::boot::BootHeader header{};
    std::vector<tundra::boot::Module> modules;
    std::vector<tundra::boot::Binding> bindings;
    uint64_t binding_count_override = UINT64_MAX;
    std::vector<tundra::boot::Segment> segments;
    std::vector<std::string> import_names;
    std::vector<tundra::boot::Reloc> relocs;
    std::string image;
    // Runs on the header after the counts were taken from the vectors.
    std::function<void(tundra::boot::BootHeader&)> patch_header;

    // One module, one RW segment over an image of `image_size` bytes, no imports.
    explicit BootBuilder(uint64_t image_size = 0x8000);
    void add_import(const std::string& name);
    std::string bytes() const;
};

// Starts orvand-runtime.exe with `args`; returns its exit code and output.
using runtime_test::ChildResult;
using runtime_test::run_runtime;

} // namespace loader_test
