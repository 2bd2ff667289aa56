#include "runtime/orvand_boot_reader.h"

#include <cstring>

namespace {

namespace boot = tundra::boot;

// A cursor over the file's bytes; every take is checked against what is left.
struct Cursor {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool take(void* out, uint64_t n) {
        if (size - at < n) return false;
        if (n) std::memcpy(out, data + at, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
        return true;
    }
};

// A module record must describe a part of the image: the runtime calls its
// initialiser and copies its TLS template from it. An initialiser of 0 means the
// module has none (the preparation writes 0 for a module without DT_INIT).
bool module_in_image(const boot::Module& m, uint64_t size) {
    if (m.base > size || m.size > size - m.base) return false;
    if (m.init != 0 && (m.init < m.base || m.init - m.base >= m.size)) return false;
    if (m.tls_module == 0 && m.tls_address == 0 && m.tls_memsz == 0 && m.tls_filesz == 0)
        return true;
    // Both sizes are bounded: the TLS service sizes every thread's block from memsz.
    return m.tls_address <= size && m.tls_filesz <= size - m.tls_address &&
           m.tls_filesz <= m.tls_memsz && m.tls_memsz <= boot::kMaxTlsSize;
}

bool within_limits(const boot::BootHeader& h) {
    return h.image_size >= 1 && h.image_size <= boot::kMaxImageSize &&
           h.segment_count >= boot::kMinSegments && h.segment_count <= boot::kMaxSegments &&
           h.entry < h.image_size && h.relocation_count <= boot::kMaxRelocations &&
           h.module_count >= boot::kMinModules && h.module_count <= boot::kMaxModules &&
           h.import_count <= boot::kMaxImports && h.procparam <= h.image_size &&
           h.image_size - h.procparam >= boot::kProcParamBytes;
}

} // namespace

uint64_t rt_boot_records_bound(const uint8_t* head, size_t size) {
    constexpr uint64_t fixed = boot::kMagicSize + sizeof(boot::BootHeader);
    boot::BootHeader h{};
    if (size < fixed) return fixed;
    std::memcpy(&h, head + boot::kMagicSize, sizeof h);
    if (!within_limits(h)) return fixed;
    // The binding count is at most the import count; the limits keep this small.
    return boot::boot_file_size(h.module_count, h.import_count, h.segment_count, h.import_count,
                                h.relocation_count, 0);
}

const char* rt_boot_parse(const uint8_t* data, size_t size, RtBootRecords* out) {
    Cursor f{data, size};
    char magic[boot::kMagicSize];
    if (!f.take(magic, sizeof magic) || std::memcmp(magic, boot::kMagic, sizeof magic) != 0)
        return "bad boot file signature (run tools/prepare)";

    boot::BootHeader& h = out->header;
    if (!f.take(&h, sizeof h)) return "truncated boot file";
    if (!within_limits(h)) return "boot file limits exceeded";

    out->modules.resize(h.module_count);
    for (boot::Module& m : out->modules) {
        if (!f.take(&m, sizeof m)) return "truncated boot file";
        if (!module_in_image(m, h.image_size)) return "boot file limits exceeded";
    }

    uint64_t binding_count = 0;
    if (!f.take(&binding_count, 8)) return "truncated boot file";
    if (binding_count > h.import_count) return "bad binding count";
    out->bind_address.assign(h.import_count, 0);
    out->bind_kind.assign(h.import_count, 0);
    for (uint64_t b = 0; b < binding_count; ++b) {
        boot::Binding rec{};
        if (!f.take(&rec, sizeof rec)) return "truncated boot file";
        if (rec.index >= h.import_count) return "bad binding index";
        out->bind_address[rec.index] = rec.address;
        out->bind_kind[rec.index] = uint8_t(rec.kind);
    }

    out->segments.resize(h.segment_count);
    for (boot::Segment& s : out->segments) {
        if (!f.take(&s, sizeof s)) return "truncated boot file";
        if (s.address > h.image_size || h.image_size - s.address < s.size ||
            s.address % boot::kGuestPageSize != 0 || s.flags > boot::kMaxSegmentFlags)
            return "bad segment";
    }

    out->import_names.assign(h.import_count * boot::kImportNameSize + 1, 0);
    if (!f.take(out->import_names.data(), h.import_count * boot::kImportNameSize))
        return "truncated import names";
    // Each record is read as a C string: never let one run into the next.
    for (uint64_t i = 0; i < h.import_count; ++i)
        out->import_names[(i + 1) * boot::kImportNameSize - 1] = 0;

    out->relocs.resize(h.relocation_count);
    for (boot::Reloc& r : out->relocs) {
        if (!f.take(&r, sizeof r)) return "truncated boot file";
        bool held = false;
        for (const boot::Segment& s : out->segments) {
            if (r.target >= s.address && s.size >= 8 && r.target - s.address <= s.size - 8) {
                held = true;
                break;
            }
        }
        if (!held || r.kind > boot::kRelocData) return "bad relocation";
        if (r.kind != boot::kRelocImage && (r.value < 0 || uint64_t(r.value) >= h.import_count))
            return "bad relocation";
    }
    out->image_offset = f.at;
    return nullptr;
}

void rt_boot_parse_names(const char* text, size_t size, const char* import_names,
                         uint64_t import_count, std::vector<std::string>* symbols) {
    symbols->assign(import_count, std::string());
    size_t at = 0;
    for (uint64_t k = 0; k < import_count && at < size; ++k) {
        const char* line = text + at;
        const void* lf = std::memchr(line, '\n', size - at);
        const size_t content = lf ? static_cast<size_t>(static_cast<const char*>(lf) - line)
                                  : size - at;
        const size_t length = content + (lf ? 1 : 0); // the LF counts
        at += length;
        if (length > boot::kMaxImportNameLine) continue;
        // The line is a text: it ends at a NUL byte, if one comes before its end.
        const void* nul = std::memchr(line, 0, content);
        const size_t used = nul ? static_cast<size_t>(static_cast<const char*>(nul) - line) : content;
        const void* tab = std::memchr(line, '\t', used);
        if (!tab) continue;
        const size_t key = static_cast<size_t>(static_cast<const char*>(tab) - line);
        const char* name = import_names + k * boot::kImportNameSize;
        if (std::strlen(name) != key || std::memcmp(line, name, key) != 0) continue;
        (*symbols)[k].assign(line + key + 1, used - key - 1);
    }
}
