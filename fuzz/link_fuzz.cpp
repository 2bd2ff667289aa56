// The preparation's linker over one module read from any bytes, used as the
// executable and as libc.prx; a boot file it writes must load in the runtime.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "launcher/prep/prepare.h"
#include "runtime/orvand_boot_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tundra::prep;
    const std::vector<std::uint8_t> bytes(data, data + size);
    try {
        Linker libc_check;
        libc_check.check_libc(parse_self(bytes));
    } catch (const std::runtime_error&) {
    }
    std::vector<std::uint8_t> boot;
    try {
        const Module m = parse_module(bytes);
        Linker l;
        l.executable_image(m);
        l.executable_relocations();
        l.executable_imports();
        l.link_module("libc.prx", m);
        l.bind();
        l.executable_tls();
        boot = l.boot_bytes();
    } catch (const std::runtime_error&) {
        return 0;
    }
    RtBootRecords rec;
    if (rt_boot_parse(boot.data(), boot.size(), &rec) != nullptr) __builtin_trap();
    if (boot.size() - rec.image_offset != rec.header.image_size) __builtin_trap();
    return 0;
}
