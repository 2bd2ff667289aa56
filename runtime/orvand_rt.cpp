#include "runtime/orvand_rt.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "runtime/orvand_audit.h"
#include "runtime/orvand_gpu_host.h"

// SHA-1 (FIPS 180-1), only for NIDs: the platform's symbol identifiers are
// SHA-1 digests of the symbol name and a fixed suffix.

namespace {

uint32_t rol(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

uint32_t load_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// 16 bytes that the platform appends to every symbol name before hashing.
constexpr uint8_t kNidSuffix[16] = {0x51, 0x8D, 0x64, 0xA6, 0x35, 0xDE, 0xD8, 0xC1,
                                    0xE6, 0xB0, 0x39, 0xB1, 0xC3, 0xE5, 0x52, 0x30};

// base64 with "-" in place of "/" and no "=" fill.
constexpr char kNidAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";

}  // namespace

void sha1_init(Sha1* s) {
    s->h[0] = 0x67452301;
    s->h[1] = 0xEFCDAB89;
    s->h[2] = 0x98BADCFE;
    s->h[3] = 0x10325476;
    s->h[4] = 0xC3D2E1F0;
    s->len = 0;
    s->n = 0;
}

void sha1_block(Sha1* s, const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = s->h[0], b = s->h[1], c = s->h[2], d = s->h[3], e = s->h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    s->h[0] += a;
    s->h[1] += b;
    s->h[2] += c;
    s->h[3] += d;
    s->h[4] += e;
}

void sha1_update(Sha1* s, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    s->len += length;
    while (length > 0) {
        const size_t take = std::min<size_t>(64 - s->n, length);
        std::memcpy(s->buf + s->n, p, take);
        s->n += take;
        p += take;
        length -= take;
        if (s->n == 64) {
            sha1_block(s, s->buf);
            s->n = 0;
        }
    }
}

void sha1_final(Sha1* s, uint8_t digest[20]) {
    const uint64_t bits = s->len * 8;
    static constexpr uint8_t kPad[64] = {0x80};
    const size_t pad = s->n < 56 ? 56 - s->n : 120 - s->n;
    sha1_update(s, kPad, pad);
    uint8_t length_be[8];
    for (int i = 0; i < 8; ++i) length_be[i] = uint8_t(bits >> (56 - 8 * i));
    sha1_update(s, length_be, 8);
    for (int i = 0; i < 5; ++i) {
        digest[4 * i + 0] = uint8_t(s->h[i] >> 24);
        digest[4 * i + 1] = uint8_t(s->h[i] >> 16);
        digest[4 * i + 2] = uint8_t(s->h[i] >> 8);
        digest[4 * i + 3] = uint8_t(s->h[i]);
    }
}

void rt_nid(const char* name, char out[12]) {
    Sha1 s;
    sha1_init(&s);
    sha1_update(&s, name, std::strlen(name));
    sha1_update(&s, kNidSuffix, sizeof kNidSuffix);
    uint8_t digest[20];
    sha1_final(&s, digest);
    // The first 8 digest bytes, read little-endian and written big-endian: reversed.
    uint8_t b[9];
    for (int i = 0; i < 8; ++i) b[i] = digest[7 - i];
    b[8] = 0;
    int o = 0;
    for (int i = 0; i < 8; i += 3) {
        const uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8) |
                           (i + 2 < 8 ? b[i + 2] : 0);
        out[o++] = kNidAlphabet[(v >> 18) & 63];
        out[o++] = kNidAlphabet[(v >> 12) & 63];
        out[o++] = kNidAlphabet[(v >> 6) & 63];
        if (i + 2 < 8) out[o++] = kNidAlphabet[v & 63];
    }
    out[11] = 0;
}

// ---------------------------------------------------------------------------
// NID index over the host tables

namespace {

struct Entry {
    char nid[12];
    const HostSymbol* sym;
};

Entry* g_entries = nullptr;
size_t g_entry_count = 0;
bool g_index_built = false;

// Where the last resolution on this thread came from, and the symbol it found.
thread_local const char* g_origin = "runtime";
thread_local const char* g_resolved_name = "";

// The host tables in index order: an earlier row wins over a later one with the same NID.
const SymbolSet kHostTables[] = {
    {kernel_symbols, &kernel_symbols_count},     {memory_symbols, &memory_symbols_count},
    {system_symbols, &system_symbols_count},     {input_symbols, &input_symbols_count},
    {av_symbols, &av_symbols_count},             {fs_symbols, &fs_symbols_count},
    {evf_symbols, &evf_symbols_count},           {platform_symbols, &platform_symbols_count},
    {net_symbols, &net_symbols_count},           {avplayer_symbols, &avplayer_symbols_count},
    {savedata_symbols, &savedata_symbols_count},
};

void build_index(const SymbolSet* sets, size_t set_count) {
    size_t total = 0;
    for (size_t i = 0; i < set_count; ++i) total += *sets[i].count;
    // Built once per process (tests rebuild it); the old index is kept alive on
    // purpose, since nothing frees it in the runtime either.
    Entry* entries = static_cast<Entry*>(std::calloc(total ? total : 1, sizeof(Entry)));
    if (!entries) std::abort();
    size_t n = 0;
    for (size_t i = 0; i < set_count; ++i) {
        for (size_t r = 0; r < *sets[i].count; ++r) {
            const HostSymbol* row = &sets[i].table[r];
            rt_nid(row->name, entries[n].nid);
            entries[n].sym = row;
            ++n;
        }
    }
    g_entries = entries;
    g_entry_count = n;
    g_index_built = true;
}

void ensure_index() {
    if (!g_index_built) build_index(kHostTables, sizeof kHostTables / sizeof kHostTables[0]);
}

}  // namespace

void rt_index_rebuild(const SymbolSet* sets, size_t set_count) {
    if (sets)
        build_index(sets, set_count);
    else
        build_index(kHostTables, sizeof kHostTables / sizeof kHostTables[0]);
}

void* rt_resolve(const char* nid_lib, const char* name, int is_data) {
    (void)name;  // the symbol name is for reports only; the key decides
    ensure_index();
    g_origin = "runtime";
    g_resolved_name = "";

    if (void* p = rt_ornet_resolve(nid_lib)) {
        g_origin = "lumonet";
        return p;
    }
    if (!is_data) {
        if (void* p = rt_gpu_resolve(nid_lib)) {
            g_origin = "gpu";
            g_resolved_name = rt_gpu_symbol_name(nid_lib);
            return p;
        }
    }

    const char* hash = std::strchr(nid_lib, '#');
    if (!hash) return nullptr;
    const size_t nid_len = size_t(hash - nid_lib);
    const char* lib = hash + 1;
    for (size_t i = 0; i < g_entry_count; ++i) {
        const Entry& e = g_entries[i];
        if (std::strlen(e.nid) != nid_len || std::memcmp(e.nid, nid_lib, nid_len) != 0) continue;
        if ((e.sym->is_data != 0) != (is_data != 0)) continue;
        if (e.sym->lib && std::strcmp(e.sym->lib, lib) != 0) continue;
        g_resolved_name = e.sym->name;
        return e.sym->fn;
    }
    return nullptr;
}

const char* rt_resolve_origin() {
    return g_origin;
}

const char* rt_resolve_name() {
    return g_resolved_name;
}

void* rt_find_host(const char* name) {
    ensure_index();
    for (size_t i = 0; i < g_entry_count; ++i)
        if (std::strcmp(g_entries[i].sym->name, name) == 0) return g_entries[i].sym->fn;
    return nullptr;
}

void rt_audit_dump(FILE* out) {
    ensure_index();
    for (size_t i = 0; i < g_entry_count; ++i) {
        const HostSymbol* row = g_entries[i].sym;
        const char* note = "";
        const char* status = rt_audit_status(nullptr, row->name, "runtime", &note);
        std::fprintf(out, "%s\t%s\t%s\t%s\t%s\n", row->name, row->lib ? row->lib : "",
                     g_entries[i].nid, status, note);
    }
    std::fflush(out);
}

// ---------------------------------------------------------------------------
// Host tables of areas that are not built yet. Each area defines its own
// table in its own source file and removes its empty one from here; the index
// and the audit then report its rows.

#define RT_EMPTY_HOST_TABLE(table)          \
    const HostSymbol table[1] = {};         \
    const size_t table##_count = 0;

RT_EMPTY_HOST_TABLE(kernel_symbols)
RT_EMPTY_HOST_TABLE(memory_symbols)
RT_EMPTY_HOST_TABLE(system_symbols)
RT_EMPTY_HOST_TABLE(input_symbols)
RT_EMPTY_HOST_TABLE(av_symbols)
RT_EMPTY_HOST_TABLE(fs_symbols)
RT_EMPTY_HOST_TABLE(evf_symbols)
RT_EMPTY_HOST_TABLE(platform_symbols)
RT_EMPTY_HOST_TABLE(net_symbols)
RT_EMPTY_HOST_TABLE(avplayer_symbols)
RT_EMPTY_HOST_TABLE(savedata_symbols)

#undef RT_EMPTY_HOST_TABLE
