/*
 * Gives the loader tests a host side to bind guests against, plus the files they load.
 * use_test_tables hands static symbol rows to the runtime's index, and the guests' calls then land
 * in the host functions here, which leave a trace in their results or in host_add_calls.
 * BootBuilder works without a guest: it gathers records in vectors, and bytes() turns them into
 * one boot file.
 */
#include "loader_fixture.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace loader_test {

int test_counter[4] = {10, 11, 12, 13};
int host_add_calls = 0;

__attribute__((sysv_abi)) long host_test_add(long a, long b) {
    // Nothing in these helpers resets the count, so a test has to clear it or compare against an
    // earlier value.
    ++host_add_calls;
    return a + b;
}

__attribute__((sysv_abi)) double host_test_mix(long a, double x, double y, long b) {
    // Each integer is paired with a different double, so swapped arguments show: a=2, x=1.5,
    // y=0.5, b=4 gives 3 + 2 = 5.
    return static_cast<double>(a) * x + y * static_cast<double>(b);
}

__attribute__((sysv_abi)) long host_mod_twice(long a) {
    // Differs on purpose from the guest module's 2 * a, so the result tells which one was bound:
    // for 3 this gives 1003, the module 6.
    return 1000 + a;
}

namespace {

const HostSymbol kTestRows[] = {
    {"test_add", "libkernel", reinterpret_cast<void*>(&host_test_add), 0},
    {"test_mix", nullptr, reinterpret_cast<void*>(&host_test_mix), 0},
    {"test_counter", "libkernel", test_counter, 1},
    // Never reached: the guest names it without a library, and such a key resolves to nothing.
    {"raw_symbol_fn", nullptr, reinterpret_cast<void*>(&host_test_add), 0},
};
const size_t kTestRowCount = sizeof kTestRows / sizeof kTestRows[0];

const HostSymbol kModRows[] = {
    {"mod_twice", "libkernel", reinterpret_cast<void*>(&host_mod_twice), 0},
};
const size_t kModRowCount = 1;

} // namespace

void use_test_tables(bool with_mod_twice) {
    const SymbolSet sets[] = {{kTestRows, &kTestRowCount}, {kModRows, &kModRowCount}};
    // The module row set comes last, so a count of 1 leaves it out and mod_twice gets no host row.
    rt_index_rebuild(sets, with_mod_twice ? 2 : 1);
}

std::string fixture(const std::string& relative) {
    return std::string(ORVAND_LOADER_FIXTURES) + "/" + relative;
}

std::string temp_dir(const std::string& name) {
    return runtime_test::fresh_dir("loader-tmp/" + name);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string read_text(const std::string& path) {
    return runtime_test::without_cr(read_file(path));
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::map<std::string, uint64_t> guest_symbols() {
    std::map<std::string, uint64_t> out;
    std::istringstream in(read_file(fixture("main/symbols.txt")));
    std::string name;
    uint64_t offset = 0;
    while (in >> name >> offset) out[name] = offset;
    return out;
}

int64_t import_index(const char* symbol) {
    const RtBootLayout l = rt_boot_layout();
    for (uint64_t i = 0; i < l.import_count; ++i)
        if (std::strcmp(rt_import_name(i), symbol) == 0) return static_cast<int64_t>(i);
    return -1;
}

BootBuilder::BootBuilder(uint64_t image_size) {
    header.image_size = image_size;
    header.entry = 0;
    header.procparam = 0;
    // The module and the segment both span the whole image; a test that changes image_size later
    // must adjust them too.
    modules.push_back({0, image_size, 0, 0, 0, 0, 0});
    segments.push_back({0, image_size, tundra::boot::kSegmentRead | tundra::boot::kSegmentWrite});
    image.assign(image_size, '\0');
}

void BootBuilder::add_import(const std::string& name) {
    import_names.push_back(name);
}

std::string BootBuilder::bytes() const {
    // Works on a copy, so the counts and the patch never reach the builder's own header and
    // bytes() can be called again.
    tundra::boot::BootHeader h = header;
    h.segment_count = segments.size();
    h.relocation_count = relocs.size();
    h.import_count = import_names.size();
    h.module_count = modules.size();
    if (patch_header) patch_header(h);
    std::string out(tundra::boot::kMagic, tundra::boot::kMagicSize);
    auto put = [&out](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    put(&h, sizeof h);
    for (const auto& m : modules) put(&m, sizeof m);
    // UINT64_MAX means no override, so that one value cannot be written as a false count.
    const uint64_t binding_count =
        binding_count_override != UINT64_MAX ? binding_count_override : bindings.size();
    put(&binding_count, 8);
    for (const auto& b : bindings) put(&b, sizeof b);
    for (const auto& s : segments) put(&s, sizeof s);
    for (const auto& n : import_names) {
        std::string field = n;
        // Pads short names with zeros and cuts long ones; a name that fills the field has no
        // terminator.
        field.resize(tundra::boot::kImportNameSize, '\0');
        out += field;
    }
    for (const auto& r : relocs) put(&r, sizeof r);
    return out + image;
}

} // namespace loader_test
