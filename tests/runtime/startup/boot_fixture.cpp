/*
 * Builds a small boot file in memory, writes it together with a matching list of import names, and
 * hands back the boot file's path. The magic and header go out first, then the modules, bindings,
 * segment, import records and relocations, and the image last. The counts in the header must agree
 * with the records appended after it, so a new import or module means changing both.
 */
#include "boot_fixture.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/boot_file.h"

namespace {

template <class T>
void put(std::string* out, const T& value) {
    // Appends the raw bytes of the object, so T alone decides the size: the bindings entry is
    // spelled uint64_t{0} to take eight bytes, where a plain 0 would take four.
    out->append(reinterpret_cast<const char*>(&value), sizeof(value));
}

const char* library(int i) {
    switch (i) {
    case 5: return "libSceNpManager";
    case 6: return "libSceNet";
    case 8: return "libSceSsl";
    case 9: return "libSceNpFoo";
    default: return "libSceFoo";
    }
}

} // namespace

std::string write_boot_fixture(const std::string& dir) {
    namespace boot = tundra::boot;
    constexpr int kImports = 10;
    boot::BootHeader h{};
    h.image_size = 0x8000;
    h.segment_count = 1;
    h.relocation_count = kImports;
    h.import_count = kImports;
    h.module_count = 2;
    h.entry = 0x7000;
    std::string file(boot::kMagic, boot::kMagicSize);
    put(&file, h);
    put(&file, boot::Module{0, 0x4000, 0, 0, 0, 0, 0});
    put(&file, boot::Module{0x4000, 0x2000, 0x4000, 0, 0, 0, 0});
    put(&file, uint64_t{0}); // bindings
    put(&file, boot::Segment{0, 0x8000, boot::kSegmentRead | boot::kSegmentWrite | boot::kSegmentExecute});
    std::string names;
    for (int i = 0; i < kImports; ++i) {
        // The zeroed record goes into the file at its full fixed size, while std::string(record)
        // stops at the first zero byte, so the name list gets the text without padding.
        char record[boot::kImportNameSize] = {};
        snprintf(record, sizeof(record), "NID%d#%s", i, library(i));
        file.append(record, sizeof(record));
        if (i != 2) names += std::string(record) + "\tsym_" + std::to_string(i) + "\n";
        else names += "other\tnot_this_one\n";
    }
    // One slot per import at 0x6000 + 8 i; import 7 is a data import.
    for (int i = 0; i < kImports; ++i)
        put(&file, boot::Reloc{0x6000u + 8u * i, i == 7 ? boot::kRelocData : boot::kRelocFunction, i, 0});
    std::string image(0x8000, '\0');
    // Both initialisers return 0 (xor eax, eax; ret); the entry jumps to the exit
    // function it is handed in rsi (jmp rsi).
    for (size_t init : {0x0u, 0x4000u}) image.replace(init, 3, "\x31\xC0\xC3", 3);
    image.replace(0x7000, 2, "\xFF\xE6", 2);
    file += image;
    const std::string path = dir + "/boot-linked.bin";
    for (const auto& [name, bytes] : {std::pair{path, file}, std::pair{dir + "/import-names.tsv", names}}) {
        FILE* f = fopen(name.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return path;
}
