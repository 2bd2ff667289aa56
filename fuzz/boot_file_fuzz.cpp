// The runtime's boot-file reader and its import-name list over any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/orvand_boot_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace boot = tundra::boot;
    RtBootRecords rec;
    const char* error = rt_boot_parse(data, size, &rec);
    if (!error) {
        // What the runtime later trusts without a second look: the TLS service
        // sizes a block from memsz, the initialisers run at init.
        for (const boot::Module& m : rec.modules) {
            if (m.tls_memsz > boot::kMaxTlsSize || m.tls_filesz > m.tls_memsz) __builtin_trap();
            if (m.init != 0 && (m.init >= rec.header.image_size)) __builtin_trap();
        }
        for (const boot::Reloc& r : rec.relocs) {
            if (r.target > rec.header.image_size - 8) __builtin_trap();
        }
    }
    // The same bytes as an import-name list, against the file's names or one of its own.
    static const char kOneName[boot::kImportNameSize] = "name#lib";
    std::vector<std::string> symbols;
    if (error)
        rt_boot_parse_names(reinterpret_cast<const char*>(data), size, kOneName, 1, &symbols);
    else
        rt_boot_parse_names(reinterpret_cast<const char*>(data), size, rec.import_names.data(),
                            rec.header.import_count, &symbols);
    return 0;
}
