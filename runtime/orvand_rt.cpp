/*
 * Turns symbol names into NIDs and answers import keys of the form "NID#library" with host
 * addresses. The first lookup hashes the names of the host tables into one flat index, and later
 * lookups scan it from the front, so table order decides between rows that share a NID. rt_resolve
 * asks the ornet layer, then the GPU library, then this index. It leaves the origin and symbol
 * name in thread-local variables, so rt_resolve_origin and rt_resolve_name must be called on the
 * same thread before its next resolution.
 */
#include "runtime/orvand_rt.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <iterator>

#include "runtime/orvand_audit.h"
#include "runtime/orvand_gpu_host.h"

void rt_nid(const char* name, char out[12]) {
    tundra::nid::nid_of(name, std::strlen(name), out);
}

// An 11-character NID, "#" and "libSceSaveData" make 26 characters, so that key needs 27 bytes
// with its NUL; a shorter buffer gets a cut key.
void rt_import_key(const char* name, const char* lib, char* out, size_t size) {
    char nid[12];
    rt_nid(name, nid);
    std::snprintf(out, size, "%s#%s", nid, lib);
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
    {av_symbols, &av_symbols_count},             {fs_symbols, &fs_symbol_count},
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
    // An empty set asks calloc for one entry, because calloc of zero may return null and would
    // look like a failure here.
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
    if (!g_index_built) build_index(kHostTables, std::size(kHostTables));
}

}  // namespace

void rt_index_rebuild(const SymbolSet* sets, size_t set_count) {
    if (sets)
        build_index(sets, set_count);
    else
        build_index(kHostTables, std::size(kHostTables));
}

void* rt_resolve(const char* nid_lib, const char* name, int is_data) {
    (void)name;  // the symbol name is for reports only; the key decides
    ensure_index();
    g_origin = "runtime";
    g_resolved_name = "";

    // An answer from this layer leaves the resolved name empty; the GPU library and the host
    // tables fill it in.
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
    // Without a "#" there is no library part to compare, so the index is not searched.
    if (!hash) return nullptr;
    const size_t nid_len = size_t(hash - nid_lib);
    const char* lib = hash + 1;
    for (size_t i = 0; i < g_entry_count; ++i) {
        const Entry& e = g_entries[i];
        // The lengths must agree first: memcmp alone would accept a key whose NID part is just a
        // prefix of the row's.
        if (std::strlen(e.nid) != nid_len || std::memcmp(e.nid, nid_lib, nid_len) != 0) continue;
        if ((e.sym->is_data != 0) != (is_data != 0)) continue;
        // A row with a null library serves any library. A row of another library is passed over
        // and the scan goes on, since the same NID may follow under the right one.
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

// Matches on the name alone: library and data flag are ignored, and the earliest row wins.
void* rt_find_host(const char* name) {
    ensure_index();
    for (size_t i = 0; i < g_entry_count; ++i)
        if (std::strcmp(g_entries[i].sym->name, name) == 0) return g_entries[i].sym->fn;
    return nullptr;
}

const SymbolSet* rt_host_tables(size_t* count) {
    *count = std::size(kHostTables);
    return kHostTables;
}

void rt_audit_dump(FILE* out) {
    ensure_index();
    for (size_t i = 0; i < g_entry_count; ++i) {
        const HostSymbol* row = g_entries[i].sym;
        // Preset so that the line has a printable note even if the status call leaves it alone.
        const char* note = "";
        const char* status = rt_audit_status(nullptr, row->name, "runtime", &note);
        std::fprintf(out, "%s\t%s\t%s\t%s\t%s\n", row->name, row->lib ? row->lib : "",
                     g_entries[i].nid, status, note);
    }
    std::fflush(out);
}
