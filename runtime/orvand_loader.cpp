#include "runtime/orvand_rt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "formats/boot_file.h"
#include "runtime/orvand_av.h"
#include "runtime/orvand_boot_reader.h"
#include "runtime/orvand_gpu_host.h"
#include "runtime/orvand_net.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_patches.h"
#include "runtime/orvand_platform.h"
#include "runtime/orvand_rooms.h"
#include "runtime/orvand_selftest.h"
#include "runtime/orvand_thunk.h"

// ---------------------------------------------------------------------------
// Process-wide settings and report state
// ---------------------------------------------------------------------------

int g_max_seconds = 0;
int g_sample_interval = 0;
int g_capture_flips = 0;
int g_capture_interval = 60;
int g_capture_max = 3;

int g_stage = 0;

const char* (*g_guest_thread_name)() = nullptr;
uint8_t* g_probe_counters = nullptr;

namespace {

FILE* g_log = nullptr;
timespec g_t0{};

} // namespace

// ---------------------------------------------------------------------------
// Boot-file loader
// (state and functions of the guest image; the start sequence below calls them)
// ---------------------------------------------------------------------------

namespace {

using Module = tundra::boot::Module;
using Segment = tundra::boot::Segment;
using Reloc = tundra::boot::Reloc;

uint8_t* image = nullptr;  // guest image base
uint64_t image_size = 0;   // rounded up to the guest page
uint64_t total_size = 0;   // the whole reserved block
uint64_t page = 0x4000;    // guest page size
uint8_t* traps = nullptr;  // 32-byte trap stub per import
uint8_t* data_traps = nullptr; // one inaccessible guest page per import, plus one
uint8_t* thunks = nullptr;
uint64_t import_count = 0;
uint64_t module_count = 0;
uint64_t seg_count = 0;
Module modules[8]{};
std::vector<Segment> segs;
const char* import_names = nullptr;   // import_count records of 128 bytes
const char* const* import_symbol = nullptr; // per import: symbol name or null
uint64_t g_entry = 0;     // entry offset
uint64_t g_procparam = 0; // offset of the process-parameter block

// Kept from reading until the imports are bound.
uint64_t file_image_size = 0; // the image length the file gives
std::vector<Reloc> relocs;
std::vector<uint64_t> bind_address; // per import: image offset from a binding record, or 0
std::vector<uint8_t> bind_kind;     // per import: the binding's kind (low byte)
std::vector<char> import_name_store;
std::vector<char*> import_symbol_store;

uint64_t round_up(uint64_t v, uint64_t to) {
    return (v + to - 1) / to * to;
}

size_t read_up_to(FILE* f, std::vector<uint8_t>& bytes, size_t from) {
    return from + fread(bytes.data() + from, 1, bytes.size() - from, f);
}

// import-names.tsv beside the boot file.
void read_import_names_list(const char* boot_path) {
    std::string path(boot_path);
    const size_t cut = path.find_last_of("/\\");
    path = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    path += tundra::boot::kImportNamesFileName;
    FILE* f = os_fopen(path.c_str(), "rb");
    if (!f) {
        rt_logf("note: %s not found; imports will be reported by NID only", path.c_str());
        return;
    }
    std::vector<uint8_t> text;
    for (size_t got = 0;;) {
        text.resize(got + 65536);
        got = read_up_to(f, text, got);
        if (got < text.size()) {
            text.resize(got);
            break;
        }
    }
    fclose(f);
    std::vector<std::string> symbols;
    rt_boot_parse_names(reinterpret_cast<const char*>(text.data()), text.size(), import_names,
                        import_count, &symbols);
    for (uint64_t k = 0; k < import_count; ++k)
        if (!symbols[k].empty()) import_symbol_store[k] = strdup(symbols[k].c_str());
}

// Reads the records (the pure reader checks them), then reserves the block
// and reads the image; returns null or the fatal message.
const char* read_boot_file(FILE* f, const char* path) {
    namespace boot = tundra::boot;
    std::vector<uint8_t> head(boot::kMagicSize + sizeof(boot::BootHeader));
    size_t got = read_up_to(f, head, 0);
    // Grown a step at a time: a header's counts alone must not size the buffer.
    const uint64_t bound = rt_boot_records_bound(head.data(), got);
    while (got == head.size() && head.size() < bound) {
        head.resize(static_cast<size_t>(std::min<uint64_t>(bound, head.size() + (1u << 20))));
        got = read_up_to(f, head, got);
    }
    RtBootRecords rec;
    if (const char* error = rt_boot_parse(head.data(), got, &rec)) return error;

    file_image_size = rec.header.image_size;
    g_entry = rec.header.entry;
    g_procparam = rec.header.procparam;
    import_count = rec.header.import_count;
    module_count = rec.header.module_count;
    seg_count = rec.header.segment_count;
    std::copy(rec.modules.begin(), rec.modules.end(), modules);
    bind_address = std::move(rec.bind_address);
    bind_kind = std::move(rec.bind_kind);
    segs = std::move(rec.segments);
    import_name_store = std::move(rec.import_names);
    import_names = import_name_store.data();
    relocs = std::move(rec.relocs);

    import_symbol_store.assign(import_count ? import_count : 1, nullptr);
    import_symbol = import_symbol_store.data();
    read_import_names_list(path);

    image_size = round_up(file_image_size, page);
    const uint64_t trap_bytes = (import_count * 32 / page + 1) * page;
    const uint64_t data_trap_bytes = page * (import_count + 1);
    const uint64_t thunk_bytes = round_up(rt_thunk_bytes(import_count), page);
    total_size = image_size + trap_bytes + data_trap_bytes + thunk_bytes;
    void* block = os_map_anon(reinterpret_cast<void*>(0x2'0000'0000ull), total_size,
                              OS_PROT_READ | OS_PROT_WRITE, OS_MAP_FIXED_NOREPLACE);
    if (!block) block = os_map_anon(nullptr, total_size, OS_PROT_READ | OS_PROT_WRITE, OS_MAP_ANYWHERE);
    if (!block) return "cannot reserve guest image";
    image = static_cast<uint8_t*>(block);
    traps = image + image_size;
    data_traps = traps + trap_bytes;
    thunks = data_traps + data_trap_bytes;

    rt_thunks_init(thunks, import_count);

    // The first image bytes may have come with the records.
    const uint64_t early = std::min<uint64_t>(got - rec.image_offset, file_image_size);
    memcpy(image, head.data() + rec.image_offset, static_cast<size_t>(early));
    if (fread(image + early, 1, file_image_size - early, f) != file_image_size - early)
        return "truncated image";
    return nullptr;
}

// Reads the boot file, reserves and fills the guest image.
void loader_read_boot_file(const char* path) {
    if (const char* error = rt_boot_load(path)) fail(error);
}

// Writes the trap stubs of every import.
void loader_write_traps() {
    rt_boot_write_traps();
}

// Applies the relocations and binds the imports; returns the number of
// unimplemented imports.
uint64_t loader_bind_imports(bool check_only) {
    return rt_boot_bind(check_only).unimplemented;
}

// Sets the page protections of the image, the traps and the thunks.
void loader_protect_image() {
    if (const char* error = rt_boot_protect()) fail(error);
}

} // namespace

void rt_boot_unload() {
    if (image) os_unmap(image);
    image = traps = data_traps = thunks = nullptr;
    image_size = total_size = file_image_size = 0;
    import_count = module_count = seg_count = 0;
    g_entry = g_procparam = 0;
    memset(modules, 0, sizeof modules);
    segs.clear();
    relocs.clear();
    bind_address.clear();
    bind_kind.clear();
    import_names = nullptr;
    import_symbol = nullptr;
    import_name_store.clear();
    for (char* s : import_symbol_store) free(s);
    import_symbol_store.clear();
}

const char* rt_boot_load(const char* path) {
    rt_boot_unload();
    rt_logf("orvand-boot: boot file %s", path);
    FILE* f = os_fopen(path, "rb");
    if (!f) return "cannot open boot file";
    const char* error = read_boot_file(f, path);
    fclose(f);
    if (error) {
        rt_boot_unload();
        return error;
    }
    rt_logf("image mapped at %p (%llu bytes, %llu segments, %llu relocations, %llu imports)",
            static_cast<void*>(image), static_cast<unsigned long long>(file_image_size),
            static_cast<unsigned long long>(seg_count),
            static_cast<unsigned long long>(relocs.size()),
            static_cast<unsigned long long>(import_count));
    return nullptr;
}

void rt_boot_write_traps() {
    const uint64_t target = reinterpret_cast<uint64_t>(&unresolved);
    for (uint64_t i = 0; i < import_count; ++i) {
        uint8_t* p = traps + 32 * i;
        const uint32_t index = static_cast<uint32_t>(i);
        memset(p, 0, 32);
        p[0] = 0x48; // mov rsi, rdi: the guest's first argument becomes the second
        p[1] = 0x89;
        p[2] = 0xFE;
        p[3] = 0xBF; // mov edi, index
        memcpy(p + 4, &index, 4);
        p[8] = 0x48; // mov rax, unresolved
        p[9] = 0xB8;
        memcpy(p + 10, &target, 8);
        p[18] = 0xFF; // jmp rax
        p[19] = 0xE0;
    }
}

RtBindCounts rt_boot_bind(bool check_imports) {
    namespace boot = tundra::boot;
    RtBindCounts counts{};
    // Per import: bit 0 counted as host, bit 1 as game modules, bit 2 as unimplemented.
    std::vector<uint8_t> counted(import_count, 0);
    // Per import and kind: resolved yet (bit 0 function, bit 1 data) and the answer.
    std::vector<uint8_t> asked(import_count, 0);
    std::vector<void*> answer(import_count * 2, nullptr);
    const uint64_t base = reinterpret_cast<uint64_t>(image);
    for (const Reloc& r : relocs) {
        uint64_t value = 0;
        if (r.kind == boot::kRelocImage) {
            value = base + static_cast<uint64_t>(r.value);
        } else {
            const uint64_t i = static_cast<uint64_t>(r.value);
            const int is_data = r.kind == boot::kRelocData ? 1 : 0;
            const char* key = import_names + i * boot::kImportNameSize;
            const char* symbol = import_symbol[i] ? import_symbol[i] : "";
            void*& host = answer[i * 2 + is_data];
            if (!(asked[i] & (1 << is_data))) {
                asked[i] |= uint8_t(1 << is_data);
                host = rt_resolve(key, symbol, is_data);
                if (host && !is_data)
                    host = rt_thunk_for(static_cast<uint32_t>(i), host, key, rt_resolve_name(),
                                        rt_resolve_origin());
            }
            if (host) {
                value = reinterpret_cast<uint64_t>(host) + static_cast<uint64_t>(r.addend);
                if (!(counted[i] & 1)) ++counts.host;
                counted[i] |= 1;
            } else if (bind_address[i] != 0 && bind_kind[i] == r.kind) {
                value = base + bind_address[i] + static_cast<uint64_t>(r.addend);
                if (!(counted[i] & 2)) ++counts.modules;
                counted[i] |= 2;
            } else {
                value = is_data ? reinterpret_cast<uint64_t>(data_traps) + i * page +
                                      static_cast<uint64_t>(r.addend)
                                : reinterpret_cast<uint64_t>(traps) + 32 * i;
                if (!(counted[i] & 4)) {
                    ++counts.unimplemented;
                    if (check_imports)
                        rt_logf("MISSING #%llu %s [%s]%s", static_cast<unsigned long long>(i),
                                key, rt_import_name(i), is_data ? " (data)" : "");
                }
                counted[i] |= 4;
            }
        }
        memcpy(image + r.target, &value, 8);
    }
    rt_logf("imports bound: %llu host, %llu game modules, %llu unimplemented (trapped)",
            static_cast<unsigned long long>(counts.host),
            static_cast<unsigned long long>(counts.modules),
            static_cast<unsigned long long>(counts.unimplemented));
    return counts;
}

const char* rt_boot_protect() {
    if (os_protect(image, image_size, 0) != 0) return "protect image";
    for (const Segment& s : segs) {
        // A segment of no bytes has no page of its own to set.
        if (s.size == 0) continue;
        int prot = 0;
        if (s.flags & tundra::boot::kSegmentRead) prot |= OS_PROT_READ;
        if (s.flags & tundra::boot::kSegmentWrite) prot |= OS_PROT_WRITE;
        if (s.flags & tundra::boot::kSegmentExecute) prot |= OS_PROT_EXEC;
        if (os_protect(image + s.address, round_up(s.size, page), prot) != 0)
            return "protect segment";
    }
    os_protect(traps, static_cast<size_t>(data_traps - traps), OS_PROT_READ | OS_PROT_EXEC);
    os_protect(data_traps, static_cast<size_t>(thunks - data_traps), 0);
    os_protect(thunks, static_cast<size_t>(image + total_size - thunks),
               OS_PROT_READ | OS_PROT_WRITE | OS_PROT_EXEC);
    return nullptr;
}

uint8_t* rt_image() {
    return image;
}

void* rt_procparam() {
    return image ? image + g_procparam : nullptr;
}

int rt_tls_template(uint64_t module_id, void** init, uint64_t* filesz, uint64_t* memsz) {
    // 0 marks a module without TLS, never a TLS module number.
    if (module_id == 0) return 0;
    for (uint64_t m = 0; m < module_count; ++m) {
        if (modules[m].tls_module != module_id) continue;
        *init = image + modules[m].tls_address;
        *filesz = modules[m].tls_filesz;
        *memsz = modules[m].tls_memsz;
        return 1;
    }
    return 0;
}

RtBootLayout rt_boot_layout() {
    RtBootLayout l{};
    l.image = image;
    l.image_size = image_size;
    l.total_size = total_size;
    l.traps = traps;
    l.data_traps = data_traps;
    l.thunks = thunks;
    l.import_count = import_count;
    l.module_count = module_count;
    l.entry = g_entry;
    l.modules = modules;
    l.import_names = import_names;
    return l;
}

// ---------------------------------------------------------------------------
// Log
// ---------------------------------------------------------------------------

void rt_log_open(const char* path) {
    if (g_log) fclose(g_log);
    g_log = os_fopen(path, "w");
    if (g_log) setvbuf(g_log, nullptr, _IOLBF, 4096);
    clock_gettime(CLOCK_MONOTONIC, &g_t0);
    // The OS layer's reports (faults, exceptions) join this log.
    os_set_log_sink(rt_log_line);
}

void rt_log_line(const char* message) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double ms = static_cast<double>(now.tv_sec - g_t0.tv_sec) * 1000.0 +
                      static_cast<double>(now.tv_nsec - g_t0.tv_nsec) / 1000000.0;
    // "[%9.3f] %s\n", formatted once and without the floating-point printf, which
    // may allocate: the fault report logs from inside the exception handler.
    const long long thousandths = llround(ms * 1000.0);
    char line[1100];
    snprintf(line, sizeof(line), "[%5lld.%03lld] %.1023s\n", thousandths / 1000, thousandths % 1000,
             message);
    fputs(line, stderr);
    if (g_log) {
        fputs(line, g_log);
        fflush(g_log);
    }
}

void rt_logf(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    rt_log_line(message);
}

// Set by the guest main thread, read by the reports on whichever thread fails.
void rt_set_stage(int s) {
    __atomic_store_n(&g_stage, s, __ATOMIC_RELAXED);
}

// ---------------------------------------------------------------------------
// Locating helpers
// ---------------------------------------------------------------------------

const char* rt_import_name(uint64_t i) {
    if (!import_symbol || i >= import_count || !import_symbol[i] || !import_symbol[i][0])
        return "(unnamed NID)";
    return import_symbol[i];
}

char* rt_locate(uint64_t address, char* out, size_t n) {
    const uint64_t base = reinterpret_cast<uint64_t>(image);
    if (image && address >= base && address - base < image_size) {
        const uint64_t offset = address - base;
        const char* label = "eboot.bin";
        uint64_t from = 0;
        for (uint64_t m = 0; m < module_count; ++m) {
            if (offset >= modules[m].base && offset - modules[m].base < modules[m].size) {
                label = m == 0 ? "libc.prx" : "libSceFios2.prx";
                from = modules[m].base;
            }
        }
        snprintf(out, n, "%s+0x%llx", label, static_cast<unsigned long long>(offset - from));
        return out;
    }
    char where[512];
    os_where(address, where, sizeof(where));
    snprintf(out, n, "host/other %s", where);
    return out;
}

// ---------------------------------------------------------------------------
// Fatal reports and exits
// ---------------------------------------------------------------------------

void rt_exit(int code) {
    // Every end completes the dumps, so a WAV file is never left with a short header.
    rt_audio_flush_dump();
    fflush(nullptr);
    _exit(code);
}

namespace {

// The file system keeps the old save whole until a write commits; waiting
// lets a commit that is in flight on another thread finish.
int saves_in_flight() {
    return rt_fs_save_writers() + rt_savedata_calls_elsewhere();
}

constexpr size_t kMaxExitWaits = 8;
RtExitWait g_exit_waits[kMaxExitWaits] = {
    {&saves_in_flight, "a save was still being written after 2 s; ending without it (the save as "
                       "last committed is kept)"},
};
std::atomic<size_t> g_exit_wait_count{1};

} // namespace

void rt_exit_wait_add(RtExitWait wait) {
    const size_t n = g_exit_wait_count.load();
    if (n == kMaxExitWaits) {
        fail("too many kinds of writes for the exit to wait for");
    }
    g_exit_waits[n] = wait;
    g_exit_wait_count.store(n + 1);
}

void rt_exit_after_writes(int code) {
    const size_t count = g_exit_wait_count.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (true) {
        bool busy = false;
        for (size_t i = 0; i < count; ++i) {
            busy |= g_exit_waits[i].pending() > 0;
        }
        if (!busy) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            for (size_t i = 0; i < count; ++i) {
                if (g_exit_waits[i].pending() > 0) {
                    rt_logf("exit: %s", g_exit_waits[i].abandoned);
                }
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rt_exit_finishing_gpu(code);
}

void rt_exit_finishing_gpu(int code) {
    rt_gpu_finish_for_exit();
    rt_exit(code);
}

void fail(const char* message) {
    rt_logf("FATAL: %s", message);
    rt_exit(2);
}

namespace {

const char* const kRegNames[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                   "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

const char* stage_name(int s) {
    switch (s) {
    case 0: return "load";
    case 1: return "module-init";
    case 2: return "entry";
    default: return "?";
    }
}

bool in_image(uint64_t v) {
    const uint64_t base = reinterpret_cast<uint64_t>(image);
    return image && v >= base && v - base < image_size;
}

// The import's 128-byte name record (NID#library), or "" when there is none.
const char* import_name_record(uint64_t i) {
    if (!import_names || i >= import_count) return "";
    return import_names + i * 128;
}

} // namespace

// Runs inside the host exception handler on the faulting thread: no allocation,
// only the standard streams.
void fault(OsFault* f) {
    // A fault inside this report would re-enter it forever: end at once instead.
    static std::atomic<uint32_t> reporter{0};
    uint32_t none = 0;
    if (!reporter.compare_exchange_strong(none, os_thread_id()) && reporter.load() == os_thread_id())
        _exit(4);
    char where[512];
    rt_logf("FAULT %s %#x (access %d) address %p at %s stage=%d", "exception",
            static_cast<unsigned>(f->signal), f->code, reinterpret_cast<void*>(f->address),
            rt_locate(f->rip, where, sizeof(where)), __atomic_load_n(&g_stage, __ATOMIC_RELAXED));
    const uint64_t dt = reinterpret_cast<uint64_t>(data_traps);
    if (data_traps && f->address >= dt && f->address - dt < page * (import_count + 1)) {
        const uint64_t i = (f->address - dt) / page;
        rt_logf("  access to unimplemented DATA import #%u %s [%s]", static_cast<unsigned>(i),
                import_name_record(i), rt_import_name(i));
    }
    for (int r = 0; r < 16; ++r)
        rt_logf("  %-3s = 0x%016llx", kRegNames[r], static_cast<unsigned long long>(f->gpr[r]));
    rt_logf("  rip = 0x%016llx", static_cast<unsigned long long>(f->rip));
    const char* thread = g_guest_thread_name ? g_guest_thread_name() : nullptr;
    rt_logf("  faulting thread: %s", thread ? thread : "(not a guest thread)");

    // One read for both walks; it stops at the first word that cannot be read.
    uint64_t words[128];
    const int n = static_cast<int>(
        os_safe_read(words, reinterpret_cast<const void*>(f->rsp), sizeof(words)) / 8);
    for (int k = 0; k < n && k < 24; ++k)
        if (in_image(words[k]))
            rt_logf("  stack[%2d] -> %s", k, rt_locate(words[k], where, sizeof(where)));
    int lines = 0;
    for (int k = 0; k < n && lines < 12; ++k) {
        if (words[k] <= 0xFFFF || in_image(words[k])) continue;
        char host[512];
        os_where(words[k], host, sizeof(host));
        if (!strchr(host, '+')) continue;
        rt_logf("  host stack[%3d] -> %s", k, host);
        ++lines;
    }
    rt_exit(4);
}

__attribute__((sysv_abi)) uint64_t unresolved(uint64_t index, uint64_t arg0) {
    const uint64_t ret = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    const char* name = import_name_record(index);
    const char* hash = strchr(name, '#');
    const char* library = hash ? hash + 1 : name;
    char where[512];
    rt_locate(ret, where, sizeof(where));
    if (g_probe_counters && index < import_count &&
        (!strncmp(library, "libSceNp", 8) || !strncmp(library, "libSceNet", 9) ||
         !strcmp(library, "libSceSsl") || !strcmp(library, "libSceHttp") ||
         !strcmp(library, "libSceRudp"))) {
        // Guest threads may race here: count atomically, and never past a few
        // above 3, so the byte cannot wrap back to a logged count.
        uint8_t* counter = &g_probe_counters[index];
        if (__atomic_load_n(counter, __ATOMIC_RELAXED) >= 3) return 0xFFFFFFFF80550006ull;
        const int call = __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
        if (call > 3) return 0xFFFFFFFF80550006ull;
        rt_logf("ONLINE PROBE (experiment, not an implementation) %s [%s] called from %s (first "
                "arg 0x%llx) -> 0x80550006%s",
                name, rt_import_name(index), where, static_cast<unsigned long long>(arg0),
                call == 3 ? " (further calls are not logged)" : "");
        return 0xFFFFFFFF80550006ull;
    }
    rt_logf("UNIMPLEMENTED IMPORT #%u %s [%s] called from %s (first arg 0x%llx) stage=%s",
            static_cast<unsigned>(index), name, rt_import_name(index), where,
            static_cast<unsigned long long>(arg0),
            stage_name(__atomic_load_n(&g_stage, __ATOMIC_RELAXED)));
    rt_exit(3);
}

__attribute__((sysv_abi)) void guest_exit() {
    rt_logf("guest called its exit function");
    rt_exit_after_writes(0);
}

// ---------------------------------------------------------------------------
// Guest entry and module initialisers
// ---------------------------------------------------------------------------

namespace {

// What the platform's process start-up hands to the entry (read by the guest).
struct EntryParams {
    uint64_t argc;
    const char* argv[2];
};
EntryParams g_entry_params = {1, {"/app0/eboot.bin", nullptr}};

using ModuleInit = __attribute__((sysv_abi)) int (*)(uint64_t, void*, void*);
using GuestEntry = __attribute__((sysv_abi)) void (*)(EntryParams*, void (*)());

constexpr size_t kGuestMainStack = 0x800000; // 8 MiB

void guest_main_body() {
    rt_set_stage(1);
    for (uint64_t m = 0; m < module_count; ++m) {
        if (modules[m].init == 0) {
            rt_logf("module %llu has no initializer", static_cast<unsigned long long>(m));
            continue;
        }
        rt_logf("module %llu initializer at image+0x%llx", static_cast<unsigned long long>(m),
                static_cast<unsigned long long>(modules[m].init));
        const int r = reinterpret_cast<ModuleInit>(image + modules[m].init)(0, nullptr, nullptr);
        rt_logf("module %llu initializer returned %d", static_cast<unsigned long long>(m), r);
        if (r != 0) fail("module initializer failed");
    }
    rt_ornet_start();
    rt_set_stage(2);
    rt_logf("entering original x86-64 code at image+0x%llx", static_cast<unsigned long long>(g_entry));
    reinterpret_cast<GuestEntry>(image + g_entry)(&g_entry_params,
                                                  reinterpret_cast<void (*)()>(&guest_exit));
    fail("entry returned");
}

// Thread routine of the guest main thread. It returns only when the guest ends
// this thread with scePthreadExit.
void* guest_main(void*) {
    rt_thread_attach_main();
    const uint16_t x87 = 0x037F; // all exceptions masked, 64-bit precision, round to nearest
    asm volatile("fldcw %0" : : "m"(x87));
    return rt_thread_run_main(guest_main_body);
}

// Starts the guest main thread and waits for it. The game's other threads may
// run on after it ended itself, so the process ends only through one of the
// exits (exit function, _exit, window close, a fatal report).
[[noreturn]] void run_guest_main() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The stack is committed in full when the thread is made: guest code may lack stack probes.
    pthread_attr_setstacksize(&attr, kGuestMainStack);
    pthread_t thread;
    const int r = pthread_create(&thread, &attr, guest_main, nullptr);
    pthread_attr_destroy(&attr);
    if (r != 0) fail("cannot start guest main thread");
    pthread_join(thread, nullptr);
    rt_logf("guest main thread ended itself; the game's other threads run on");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace

// ---------------------------------------------------------------------------
// Code patches (orvand_patches.cpp holds the patches themselves)
// ---------------------------------------------------------------------------

namespace {

// Patches in the order the start-up gives: frame rate, widescreen, trace.
void loader_apply_patches(int frame_rate, int widescreen, int trace_projection) {
    const PatchImage im{image, segs.data(), segs.size(), relocs.data(), relocs.size()};
    native_rate_patch(frame_rate, im);
    const bool wide = widescreen && widescreen_patch(rt_gpu_widescreen(0), im);
    if (trace_projection) projection_trace_patch(wide, im);
}

} // namespace

// ---------------------------------------------------------------------------
// Monitor thread
// ---------------------------------------------------------------------------

namespace {

int monitor_sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
}

// Not &rt_exit itself: gcc 12 under mingw fails on this file when the address
// of that noreturn function is taken.
void monitor_exit(int code) {
    rt_exit_finishing_gpu(code);
}

constexpr MonitorHooks kMonitorHooks = {&monitor_sleep, &rt_gpu_stats, &rt_gpu_capture,
                                        &rt_gpu_timing_tick, &monitor_exit};

} // namespace

void monitor_main(const MonitorHooks* hooks) {
    const MonitorHooks& h = hooks ? *hooks : kMonitorHooks;
    uint64_t logged[5] = {};
    int64_t captured = 0;
    for (int s = 1;; ++s) {
        if (h.sleep_ms(1000)) return;
        uint64_t stats[5];
        h.stats(stats);
        if (memcmp(stats, logged, sizeof stats) != 0) {
            memcpy(logged, stats, sizeof stats);
            char when[16];
            snprintf(when, sizeof when, "t=%ds", s);
            rt_gpu_log_stats(when, stats);
        }
        // At most one capture a second, however far the flips ran ahead.
        const int64_t flips = static_cast<int64_t>(stats[2]);
        if (g_capture_flips > 0 && flips >= g_capture_flips && captured < g_capture_max &&
            flips >= g_capture_flips + captured * g_capture_interval) {
            h.capture(1);
            ++captured;
            rt_logf("capture requested at flip %llu", static_cast<unsigned long long>(stats[2]));
        }
        h.timing_tick(s);
        if (g_sample_interval != 0 && s % g_sample_interval == 0) {
            rt_sample_threads();
            rt_thunk_report();
            rt_fs_report();
        }
        if (g_max_seconds != 0 && s >= g_max_seconds) {
            rt_logf("--max-seconds %d reached; stopping (exit 7)", g_max_seconds);
            rt_audio_flush_dump();
            fflush(nullptr);
            h.exit(7);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Options and start sequence
// ---------------------------------------------------------------------------

namespace {

constexpr char kUsage[] =
    "usage: %s --boot boot-linked.bin [--log file] [--check-imports] [--stop-at-first-gnm] "
    "[--selftest-host] [--audit-dump]\n"
    "       [--game-root dir] [--user-dir dir] [--gpu-dir dir] [--capture-dir dir] [--window WxH] "
    "[--fullscreen] [--match-refresh] [--widescreen] [--trace-projection] [--shader-cache dir] "
    "[--fsr] [--fsr-sharpness 0-2] [--max-seconds n] [--capture-flips n]\n"
    "       [--capture-interval flips] [--capture-max n] [--pad-script file] [--no-keyboard] "
    "[--no-audio] [--volume 0-100] [--dump-audio prefix] [--pad-none] [--sample-threads seconds] "
    "[--count-imports] [--trace-draws first,count] [--experiment names] [--frame-rate 30|60] "
    "[--frame-stats] [--ffx-probe] [--flip-rate n] [--flip-rate-after s] [--vblank-hz n] "
    "[--present-mode Fifo|Mailbox|Immediate] [--online] [--lumonet] [--lumonet-server "
    "host[:port]] [--lobby-port n] [--lobby-peer ip[,ip]] [--trace-net] [--trace-np]\n";

enum class Opt {
    version, boot, log, check_imports, stop_at_gnm, selftest_host, selftest_ornet, audit_dump,
    game_root, user_dir, gpu_dir, capture_dir, title_id, window, fullscreen, match_refresh,
    widescreen, trace_projection, shader_cache, fsr, fsr_sharpness, max_seconds, capture_flips,
    capture_interval, capture_max, pad_script, no_keyboard, no_audio, volume, dump_audio, pad_none,
    sample_threads, count_imports, trace_draws, experiment, frame_rate, frame_stats, ffx_probe,
    flip_rate, flip_rate_after, vblank_hz, present_mode, online, lumonet, lumonet_server,
    lobby_port, lobby_peer, trace_net, trace_np,
};

struct OptionRow {
    const char* name;
    bool takes_arg;
    Opt id;
};

constexpr OptionRow kOptions[] = {
    {"--version", false, Opt::version},
    {"--boot", true, Opt::boot},
    {"--log", true, Opt::log},
    {"--check-imports", false, Opt::check_imports},
    {"--stop-at-first-gnm", false, Opt::stop_at_gnm},
    {"--selftest-host", false, Opt::selftest_host},
    {"--selftest-ornet", false, Opt::selftest_ornet},
    {"--audit-dump", false, Opt::audit_dump},
    {"--game-root", true, Opt::game_root},
    {"--user-dir", true, Opt::user_dir},
    {"--gpu-dir", true, Opt::gpu_dir},
    {"--capture-dir", true, Opt::capture_dir},
    {"--title-id", true, Opt::title_id},
    {"--window", true, Opt::window},
    {"--fullscreen", false, Opt::fullscreen},
    {"--match-refresh", false, Opt::match_refresh},
    {"--widescreen", false, Opt::widescreen},
    {"--trace-projection", false, Opt::trace_projection},
    {"--shader-cache", true, Opt::shader_cache},
    {"--fsr", false, Opt::fsr},
    {"--fsr-sharpness", true, Opt::fsr_sharpness},
    {"--max-seconds", true, Opt::max_seconds},
    {"--capture-flips", true, Opt::capture_flips},
    {"--capture-interval", true, Opt::capture_interval},
    {"--capture-max", true, Opt::capture_max},
    {"--pad-script", true, Opt::pad_script},
    {"--no-keyboard", false, Opt::no_keyboard},
    {"--no-audio", false, Opt::no_audio},
    {"--volume", true, Opt::volume},
    {"--dump-audio", true, Opt::dump_audio},
    {"--pad-none", false, Opt::pad_none},
    {"--sample-threads", true, Opt::sample_threads},
    {"--count-imports", false, Opt::count_imports},
    {"--trace-draws", true, Opt::trace_draws},
    {"--experiment", true, Opt::experiment},
    {"--frame-rate", true, Opt::frame_rate},
    {"--frame-stats", false, Opt::frame_stats},
    {"--ffx-probe", false, Opt::ffx_probe},
    {"--flip-rate", true, Opt::flip_rate},
    {"--flip-rate-after", true, Opt::flip_rate_after},
    {"--vblank-hz", true, Opt::vblank_hz},
    {"--present-mode", true, Opt::present_mode},
    {"--online", false, Opt::online},
    {"--lumonet", false, Opt::lumonet},
    {"--lumonet-server", true, Opt::lumonet_server},
    {"--lobby-port", true, Opt::lobby_port},
    {"--lobby-peer", true, Opt::lobby_peer},
    {"--trace-net", false, Opt::trace_net},
    {"--trace-np", false, Opt::trace_np},
};
static_assert(std::size(kOptions) == 49);

// putenv keeps the pointer it is given, so these outlive the call.
char g_env_lumonet[300];
char g_env_vblank[64];
char g_env_present[64];

// Paths derived from the log path.
char g_user_dir[4096];
char g_gpu_dir[4096];
char g_capture_dir[4096];
char g_selftest_dir[4096];

// The longest suffix of a path derived from the log path (".captures").
constexpr size_t kDerivedSuffix = 9;

const char* derive(char (&buffer)[4096], const char* logpath, const char* suffix) {
    snprintf(buffer, sizeof(buffer), "%s%s", logpath, suffix);
    return buffer;
}

void set_timer_resolution() {
    const bool ok = os_timer_resolution_1ms();
    rt_logf("timer resolution: %s",
            ok ? "1 ms (timeBeginPeriod)" : "Windows default (timeBeginPeriod unavailable)");
}

} // namespace

timespec g_start{};

__attribute__((constructor)) void kernel_init() {
    clock_gettime(CLOCK_MONOTONIC, &g_start);
}

int rt_parse_options(int argc, char** argv, RtOptions* o) {
    const char* prog = argc > 0 && argv[0] ? argv[0] : "orvand-runtime";
    if (argc < 2) {
        fputs("--boot is required\n", stderr);
        return 1;
    }
    auto usage = [&] {
        fprintf(stderr, kUsage, prog);
        return 1;
    };
    for (int i = 1; i < argc; ++i) {
        const OptionRow* row = nullptr;
        for (const OptionRow& r : kOptions)
            if (!strcmp(argv[i], r.name)) row = &r;
        if (!row) return usage();
        const char* v = nullptr;
        if (row->takes_arg) {
            if (i + 1 >= argc) return usage();
            v = argv[++i];
        }
        switch (row->id) {
        case Opt::version:
            printf("OrvandTundra runtime %s\n", kRuntimeVersion);
            return 0;
        case Opt::boot: o->boot = v; break;
        case Opt::log:
            // Every derived path must fit its buffer, or it would name another place.
            if (strlen(v) + kDerivedSuffix >= 4096) return usage();
            o->logpath = v;
            break;
        case Opt::check_imports: o->check_only = 1; break;
        case Opt::stop_at_gnm: o->stop_at_gnm = 1; break;
        case Opt::selftest_host: o->selftest = 1; break;
        case Opt::selftest_ornet: o->selftest = 2; break;
        case Opt::audit_dump: o->audit_dump = 1; break;
        case Opt::game_root: o->game_root = v; break;
        case Opt::user_dir: o->user_dir = v; break;
        case Opt::gpu_dir: o->gpu_dir = v; break;
        case Opt::capture_dir: o->capture_dir = v; break;
        case Opt::title_id:
            o->title_id = v;
            rt_set_title_id(v);
            break;
        case Opt::window: sscanf(v, "%dx%d", &o->win_w, &o->win_h); break;
        case Opt::fullscreen: o->fullscreen = 1; break;
        case Opt::match_refresh: o->match_refresh = 1; break;
        case Opt::widescreen: o->widescreen = 1; break;
        case Opt::trace_projection: o->trace_projection = 1; break;
        case Opt::shader_cache: os_setenv("ORVAND_SHADER_CACHE", v); break;
        case Opt::fsr: os_setenv("ORVAND_FSR", "1"); break;
        case Opt::fsr_sharpness: {
            double x = strtod(v, nullptr);
            if (std::isnan(x) || x < 0) x = 0; // NaN would make the conversion undefined
            if (x > 2) x = 2;
            char milli[16];
            snprintf(milli, sizeof(milli), "%d", static_cast<int>(x * 1000 + 0.5));
            os_setenv("ORVAND_FSR_ATTENUATION_MILLI", milli);
            break;
        }
        case Opt::max_seconds: g_max_seconds = atoi(v); break;
        case Opt::capture_flips: g_capture_flips = atoi(v); break;
        case Opt::capture_interval: g_capture_interval = atoi(v); break;
        case Opt::capture_max: g_capture_max = atoi(v); break;
        case Opt::pad_script: o->pad_script = v; break;
        case Opt::no_keyboard:
            o->no_keyboard = 1;
            rt_input_set_keyboard(0);
            break;
        case Opt::no_audio:
            o->no_audio = 1;
            rt_audio_set_device_enabled(0);
            break;
        case Opt::volume:
            o->volume = atoi(v);
            rt_audio_set_volume(o->volume);
            break;
        case Opt::dump_audio:
            o->dump_audio = v;
            rt_audio_set_dump(v);
            break;
        case Opt::pad_none:
            o->pad_none = 1;
            rt_input_set_none(1);
            break;
        case Opt::sample_threads: g_sample_interval = atoi(v); break;
        case Opt::count_imports: rt_thunk_set_counting(1); break;
        case Opt::trace_draws: os_setenv("OGPU_TRACE_DRAWS", v); break;
        case Opt::experiment: o->experiments = v; break;
        case Opt::frame_rate: o->frame_rate = atoi(v); break;
        case Opt::frame_stats: o->frame_stats = 1; break;
        case Opt::ffx_probe: o->ffx_probe = 1; break;
        case Opt::flip_rate: o->flip_rate = atoi(v); break;
        case Opt::flip_rate_after: o->flip_rate_after = atoi(v); break;
        case Opt::vblank_hz:
            // A value too long for its environment buffer is refused, not cut.
            if (strlen("ORVAND_VBLANK_HZ=") + strlen(v) >= sizeof(g_env_vblank)) return usage();
            o->vblank_hz = v;
            break;
        case Opt::present_mode:
            if (strlen("ORVAND_PRESENT_MODE=") + strlen(v) >= sizeof(g_env_present)) return usage();
            o->present_mode = v;
            break;
        case Opt::online: o->online = 1; break;
        case Opt::lumonet:
            o->lumonet = 1;
            o->online = 1;
            break;
        case Opt::lumonet_server:
            if (strlen("ORVAND_LUMONET_SERVER=") + strlen(v) >= sizeof(g_env_lumonet)) return usage();
            snprintf(g_env_lumonet, sizeof(g_env_lumonet), "ORVAND_LUMONET_SERVER=%s", v);
            putenv(g_env_lumonet);
            break;
        case Opt::lobby_port: o->lobby_port = static_cast<uint16_t>(atoi(v)); break;
        case Opt::lobby_peer: o->lobby_peers = v; break;
        case Opt::trace_net: o->trace_net = 1; break;
        case Opt::trace_np: o->trace_np = 1; break;
        }
    }
    return -1;
}

int rt_main(int argc, char** argv) {
    std::vector<std::string> words;
    std::vector<char*> word_ptrs;
    if (os_command_line_utf8(&words)) {
        for (std::string& w : words) word_ptrs.push_back(w.data());
        word_ptrs.push_back(nullptr);
        argc = static_cast<int>(words.size());
        argv = word_ptrs.data();
    }

    RtOptions o;
    const int scanned = rt_parse_options(argc, argv, &o);
    if (scanned >= 0) return scanned;
    if (o.audit_dump) {
        rt_audit_dump(stdout);
        fflush(stdout);
        return 0;
    }
    if (o.selftest) {
        rt_log_open(o.logpath);
        derive(g_selftest_dir, o.logpath, ".selftest");
        // Nothing else of the start runs. The end is immediate: threads the
        // checks started may still be running.
        rt_exit(o.selftest == 1 ? rt_selftest_host(g_selftest_dir)
                                : rt_selftest_ornet(g_selftest_dir));
    }
    if (!o.boot) {
        fputs("--boot is required\n", stderr);
        return 1;
    }

    // 1. Log.
    rt_log_open(o.logpath);
    rt_logf("OrvandTundra runtime %s", kRuntimeVersion);
    // 2. Timer resolution.
    set_timer_resolution();
    // 3. Input script and experiments.
    // Bad lines are logged and skipped; the good ones still drive the pad.
    if (o.pad_script) (void)rt_input_load_script(o.pad_script);
    if (o.experiments) rt_set_experiments(o.experiments);
    // 4. Network layer, platform-service trace, LAN room directory and frame timing.
    rt_net_configure(o.online || o.lumonet, o.trace_net);
    rt_np_configure(o.trace_np);
    rt_rooms_configure(o.lobby_port, o.lobby_peers);
    rt_gpu_timing_configure(o.frame_stats, o.flip_rate, o.flip_rate_after);
    // 5. Display experiments through the environment.
    if (o.vblank_hz) {
        snprintf(g_env_vblank, sizeof(g_env_vblank), "ORVAND_VBLANK_HZ=%s", o.vblank_hz);
        putenv(g_env_vblank);
        rt_logf("experiment: vblank %s Hz", o.vblank_hz);
    }
    if (o.present_mode) {
        snprintf(g_env_present, sizeof(g_env_present), "ORVAND_PRESENT_MODE=%s", o.present_mode);
        putenv(g_env_present);
        rt_logf("experiment: present mode %s", o.present_mode);
    }
    // 6. Flip-rate replacement.
    if (o.flip_rate >= 0)
        rt_logf("experiment: --flip-rate %d replaces the flip rate the game asks for%s", o.flip_rate,
                o.flip_rate_after > 0 ? " (from --flip-rate-after seconds on)" : "");
    // 7. Online mode and the guest file system (game_root, user_dir).
    const char* user_dir = o.user_dir ? o.user_dir : derive(g_user_dir, o.logpath, ".user");
    if (o.lumonet) {
        const char* server = getenv("ORVAND_LUMONET_SERVER");
        rt_logf("--lumonet: online through a lumoNet server (%s); matches are peer-to-peer. No "
                "PlayStation Network service is contacted.",
                server && *server ? server : "no server set");
    } else if (o.online) {
        rt_logf("--online: the network layer is active. The game gets real UDP sockets on this "
                "host; no PlayStation Network service is contacted and no account is used.");
    }
    rt_fs_configure(o.game_root, user_dir);
    // Only --lumonet sets it, and only once the file system is configured.
    if (o.lumonet) os_setenv("ORVAND_ONLINE", "1");
    // 8. Guest address window; unbuffered standard output.
    os_va_window(0x800000000ull, 0x10000000000ull);
    setvbuf(stdout, nullptr, _IONBF, 0);
    // 9. Guest page size.
    page = 0x4000;
    if (os_page_size() > page) fail("host page size exceeds the guest page size");
    // 10. Boot file and guest image; trap stubs.
    loader_read_boot_file(o.boot);
    loader_write_traps();
    // The trap reads these to answer unbound network imports (at least one byte,
    // so that an image without imports still counts as probed).
    if (rt_experiment("online-probe")) {
        g_probe_counters = static_cast<uint8_t*>(calloc(import_count ? import_count : 1, 1));
        if (!g_probe_counters) fail("out of memory for the online-probe counters");
    }
    // 11. GPU library.
    if (!o.check_only && !o.stop_at_gnm) {
        const char* gpu_dir = o.gpu_dir ? o.gpu_dir : derive(g_gpu_dir, o.logpath, ".gpu");
        const char* capture_dir =
            o.capture_dir ? o.capture_dir : derive(g_capture_dir, o.logpath, ".captures");
        const int display = (o.fullscreen ? RT_DISPLAY_FULLSCREEN : 0) |
                            (o.match_refresh ? RT_DISPLAY_MATCH_REFRESH : 0);
        if (rt_gpu_start("Orvand Clash Arena+", gpu_dir, capture_dir, o.win_w, o.win_h, display)) {
            rt_logf("GPU library did not start; run with --stop-at-first-gnm for the loader-only "
                    "diagnostic");
            fflush(nullptr);
            return 6;
        }
        if (o.ffx_probe) rt_gpu_fsr_probe();
    }
    // 12. ornet layer.
    if (o.lumonet && !o.check_only) rt_ornet_setup(o.game_root);
    // 13. Relocations and imports.
    const uint64_t unimplemented = loader_bind_imports(o.check_only != 0);
    if (o.check_only) return unimplemented ? 1 : 0;
    // 14. Code patches: frame rate, widescreen, projection trace.
    loader_apply_patches(o.frame_rate, o.widescreen, o.trace_projection);
    // 15. Page protections.
    loader_protect_image();
    // 16. Fault handler.
    os_install_fault_handler(fault);
    // 17. Monitor thread.
    if (o.stop_at_gnm)
        rt_logf("diagnostic mode: GPU library not started (stops at the first Gnm call)");
    else
        std::thread(monitor_main, nullptr).detach();
    // 18. Guest main thread (it starts at g_entry); main waits for it.
    run_guest_main();
}
