/*
 * Implements the program's host layer on Windows: memory mapping, fault reports, files,
 * directories, threads and pad input. Mappings are made by try_anon or try_dm, directly or through
 * the window search, and both record the result in one table that os_unmap consults, so a release
 * has to go through here too. The address window has to be set before the mappings that should
 * land in it. A fault enters at vectored_handler, which fills an OsFault and offers it to the hook
 * and then to the callback. File calls turn UTF-8 paths into wide ones and Windows errors into
 * OS_E_ codes.
 */
#include "runtime/orvand_os.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <unistd.h>
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>


namespace {

// Windows places reservations and section views on 64 KiB boundaries, so the window search moves
// in steps of this size.
constexpr uint64_t k64K = 0x10000;

// The window is the half-open range from lo to hi, and hi equal to 0 means that none is set. The
// cursor is where the next search starts. All three are guarded by g_win_lock.
uint64_t g_win_lo = 0;
uint64_t g_win_hi = 0;
uint64_t g_win_cur = 0;
SRWLOCK g_win_lock = SRWLOCK_INIT;

// Made once; the first direct-memory maps may come from several threads at once.
std::atomic<HANDLE> g_dm{nullptr};

// Both are called on the faulting thread, inside the exception handler. The hook can have the
// faulting instruction run again; the callback can only report.
OsFaultCallback g_cb = nullptr;
OsFaultHook g_prehook = nullptr;
// Counts exceptions that are not treated as faults, so that a program raising them all the time
// cannot flood the log.
std::atomic<int> g_first_chance{0};
bool g_handler_added = false;

// The alignment must be a power of two: with 0x10000, 0x12345 becomes 0x20000 and 0x20000 stays as
// it is.
uint64_t round_up(uint64_t v, uint64_t a) {
    return (v + a - 1) & ~(a - 1);
}

// Bit 0 is read, bit 1 write and bit 2 execute; higher bits are dropped, so 0x13 is handled as 3.
// Windows has no write-only page, so write alone also grants read, and execute with write ends in
// the default case.
DWORD host_prot(int prot) {
    switch (prot & 7) {
    case 0: return PAGE_NOACCESS;
    case 1: return PAGE_READONLY;
    case 2:
    case 3: return PAGE_READWRITE;
    case 4: return PAGE_EXECUTE;
    case 5: return PAGE_EXECUTE_READ;
    default: return PAGE_EXECUTE_READWRITE;
    }
}

// ---- Memory ---------------------------------------------------------------

using TryMap = void* (*)(uint64_t address, size_t len, const void* ctx);

// Every mapping made here, by base address (true: a view of g_dm). An unmap
// releases only these: under Wine an address anywhere inside any view, the
// program's own image among them, would otherwise unmap that whole view.
// Never destroyed: guest threads may still unmap while the process exits.
std::map<uint64_t, bool>& maps() {
    // Built on first use. Callers hold g_maps_lock around the call and for as long as they use the
    // table or an iterator into it.
    static auto* m = new std::map<uint64_t, bool>;
    return *m;
}
SRWLOCK g_maps_lock = SRWLOCK_INIT;

// Null passes straight through, which lets the mapping functions return this call's result
// directly. The insertion can run out of memory; catching that here lets the lock be released
// before the mapping is undone.
void* remember(void* p, bool view) {
    if (!p) return nullptr;
    AcquireSRWLockExclusive(&g_maps_lock);
    bool kept = true;
    try {
        maps()[reinterpret_cast<uint64_t>(p)] = view;
    } catch (...) {
        kept = false;
    }
    ReleaseSRWLockExclusive(&g_maps_lock);
    if (kept) return p;
    // A mapping that could never be unmapped is not handed out.
    if (view)
        UnmapViewOfFile(p);
    else
        VirtualFree(p, 0, MEM_RELEASE);
    return nullptr;
}

// The context points to the int protection. Address 0 leaves the choice of place to the host; any
// other address is met exactly or the call returns null.
void* try_anon(uint64_t address, size_t len, const void* ctx) {
    const int prot = *static_cast<const int*>(ctx);
    void* want = reinterpret_cast<void*>(address);
    void* p = VirtualAlloc(want, len, MEM_RESERVE | MEM_COMMIT, host_prot(prot));
    // Reserving at 0x12341000 would give a block at 0x12340000, which a caller counting on its own
    // address must not receive. With no wanted address there is nothing to compare.
    if (p && want && p != want) {
        // The host rounded the address down to its granularity: not the place asked for.
        VirtualFree(p, 0, MEM_RELEASE);
        return nullptr;
    }
    return remember(p, false);
}

// True when the whole range lies in one free region. After a failed attempt this tells a place
// that was taken in the meantime from a request that cannot succeed.
bool place_free(uint64_t start, size_t len) {
    MEMORY_BASIC_INFORMATION mbi{};
    if (VirtualQuery(reinterpret_cast<void*>(start), &mbi, sizeof(mbi)) == 0) return false;
    return mbi.State == MEM_FREE &&
           reinterpret_cast<uint64_t>(mbi.BaseAddress) + mbi.RegionSize >= start + len;
}

// Next-fit placement inside the guest address window, two passes at most.
void* place_in_window(size_t len, TryMap attempt, const void* ctx) {
    // No window or no length gives null, and os_map_anon and os_dm_map then leave the place to the
    // host.
    if (g_win_hi == 0 || len == 0) return nullptr;
    // Held across the attempt as well, so two searches cannot choose the same gap. The attempt
    // takes g_maps_lock inside it, so code needing both locks must take this one first.
    AcquireSRWLockExclusive(&g_win_lock);
    uint64_t start = round_up(g_win_cur, k64K);
    // The first pass runs from the cursor to the end of the window, the second from its beginning,
    // which finds gaps released behind the cursor.
    for (int pass = 0; pass < 2; ++pass) {
        // The second condition stops the search when start + len wraps past the top of the 64-bit
        // range, where the sum would look small enough to fit.
        while (start + len <= g_win_hi && start + len > start) {
            MEMORY_BASIC_INFORMATION mbi{};
            if (VirtualQuery(reinterpret_cast<void*>(start), &mbi, sizeof(mbi)) == 0) break;
            const uint64_t region_end = reinterpret_cast<uint64_t>(mbi.BaseAddress) + mbi.RegionSize;
            if (mbi.State == MEM_FREE && region_end >= start + len) {
                if (void* p = attempt(start, len, ctx)) {
                    g_win_cur = round_up(start + len, k64K);
                    ReleaseSRWLockExclusive(&g_win_lock);
                    return p;
                }
                // Still free: the attempt failed for a reason other than the place
                // (a length that cannot be committed, a misaligned offset) and would
                // fail the same way at every other place of the window.
                if (place_free(start, len)) {
                    ReleaseSRWLockExclusive(&g_win_lock);
                    return nullptr;
                }
                // Something outside this lock took the place between the query and the attempt, so
                // the search goes on one step further.
                start += k64K;
            } else {
                // Skips the whole occupied or too small region at once: one ending at 0x7012000
                // moves the search to 0x7020000.
                start = round_up(region_end, k64K);
            }
        }
        start = round_up(g_win_lo, k64K);
    }
    ReleaseSRWLockExclusive(&g_win_lock);
    return nullptr;
}

// What try_dm needs besides the place: the protection bits and the byte offset into the section.
// Windows accepts only offsets that are multiples of the allocation granularity.
struct DmCtx {
    int prot;
    uint64_t phys;
};

// Works in two steps: map a view of the section, then commit its pages with the exact protection.
// If the second step fails the view is removed, so no half-made mapping is left behind.
void* try_dm(uint64_t address, size_t len, const void* ctx) {
    const auto* c = static_cast<const DmCtx*>(ctx);
    // The view's access is the ceiling for its page protection. Write access includes read, and a
    // mapping without any rights is still opened for reading and then closed off by the commit
    // below.
    DWORD access = (c->prot & OS_PROT_WRITE) ? FILE_MAP_WRITE : FILE_MAP_READ;
    if (c->prot & OS_PROT_EXEC) access |= FILE_MAP_EXECUTE;
    void* want = reinterpret_cast<void*>(address);
    // The offset travels as two 32-bit halves: 0x180010000 is passed as 1 and 0x80010000.
    void* view = MapViewOfFileEx(g_dm.load(), access, static_cast<DWORD>(c->phys >> 32),
                                 static_cast<DWORD>(c->phys), len, want);
    if (!view) return nullptr;
    // The section is only reserved, so touching a page that no view has committed would fault.
    // Committing through the view also sets the page protection.
    if (!VirtualAlloc(view, len, MEM_COMMIT, host_prot(c->prot))) {
        UnmapViewOfFile(view);
        return nullptr;
    }
    return remember(view, true);
}

// ---- Module lookup without the loader lock (safe inside the exception handler) ----

// The program's own name, taken before any fault can happen: its image usually
// has no export directory to read the name from.
uint64_t g_main_base = 0;
// Stays empty when the name cannot be had or converted; host_module then tries the export
// directory and the mapped file.
char g_main_name[256] = "";

// Runs before main. The loop leaves leaf just behind the last separator, so a full path is cut
// down to the file name.
__attribute__((constructor)) void remember_main_module() {
    g_main_base = reinterpret_cast<uint64_t>(GetModuleHandleW(nullptr));
    wchar_t path[MAX_PATH];
    const DWORD len = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const wchar_t* leaf = path;
    for (DWORD i = 0; i < len; ++i)
        if (path[i] == L'\\' || path[i] == L'/') leaf = path + i + 1;
    // An explicit length makes the conversion leave out the terminator, hence the spare byte in
    // the size and the zero written afterwards. A failed conversion returns 0 and leaves an empty
    // name.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, leaf, static_cast<int>(path + len - leaf),
                                          g_main_name, sizeof(g_main_name) - 1, nullptr, nullptr);
    g_main_name[bytes > 0 ? bytes : 0] = 0;
}

// Guard pages count as unreadable because touching one raises an exception and uses up the guard.
bool readable(const MEMORY_BASIC_INFORMATION& mbi) {
    return mbi.State == MEM_COMMIT && !(mbi.Protect & (PAGE_NOACCESS | PAGE_GUARD)) && mbi.Protect != 0;
}

// A DLL's own name from its export directory (the mapped-file query is far too
// slow under Wine for a stack walk).
bool export_name(uint64_t base, char* name, size_t n) {
    // Each check comes before the read that relies on it: the DOS signature and offset before the
    // NT headers, the directory count before the export entry, and the name's offset before its
    // text.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 || dos->e_lfanew > 0x1000) return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + static_cast<uint64_t>(dos->e_lfanew));
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
        nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT)
        return false;
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.VirtualAddress == 0 || dir.Size < sizeof(IMAGE_EXPORT_DIRECTORY)) return false;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    if (exports->Name == 0 || exports->Name >= nt->OptionalHeader.SizeOfImage) return false;
    const char* text = reinterpret_cast<const char*>(base + exports->Name);
    // The copy stops at the terminator, at n - 1 characters or at the end of the image, whichever
    // comes first. The buffer must hold at least one byte, and an empty name counts as a failure.
    size_t i = 0;
    for (; i + 1 < n && text[i] && base + exports->Name + i < base + nt->OptionalHeader.SizeOfImage; ++i)
        name[i] = text[i];
    name[i] = 0;
    return i > 0;
}

// Finds the loaded image an address belongs to. Heap, stack and other memory that is not part of
// an image gives false. The base is stored before the name is looked up, so it may be set even
// when the result is false.
bool host_module(uint64_t address, char* name, size_t n, uint64_t* base) {
    MEMORY_BASIC_INFORMATION mbi{};
    if (VirtualQuery(reinterpret_cast<void*>(address), &mbi, sizeof(mbi)) == 0) return false;
    if (mbi.State != MEM_COMMIT || mbi.Type != MEM_IMAGE || !mbi.AllocationBase) return false;
    *base = reinterpret_cast<uint64_t>(mbi.AllocationBase);
    if (*base == g_main_base && g_main_name[0]) {
        snprintf(name, n, "%s", g_main_name);
        return true;
    }
    // The address may lie in any section of the image, so its first page is queried separately
    // before the headers there are read.
    MEMORY_BASIC_INFORMATION head{};
    if (VirtualQuery(mbi.AllocationBase, &head, sizeof(head)) && readable(head) &&
        export_name(*base, name, n))
        return true;
    // The slow way, for images without a usable export name. The query returns a device path, of
    // which only the last part is kept.
    wchar_t path[MAX_PATH];
    const DWORD len = GetMappedFileNameW(GetCurrentProcess(), mbi.AllocationBase, path, MAX_PATH);
    if (len == 0) return false;
    const wchar_t* leaf = path;
    for (DWORD i = 0; i < len; ++i)
        if (path[i] == L'\\' || path[i] == L'/') leaf = path + i + 1;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, leaf, static_cast<int>(path + len - leaf),
                                          name, static_cast<int>(n) - 1, nullptr, nullptr);
    name[bytes > 0 ? bytes : 0] = 0;
    return true;
}

// ---- Log ---------------------------------------------------------------------

std::atomic<OsLogSink> g_log_sink{nullptr};

// Declared separately so that the format attribute makes the compiler check the arguments against
// the format string.
void os_logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void os_logf(const char* format, ...) {
    // A longer message is cut off at 1023 characters. The buffer is on the stack, so logging from
    // the exception handler needs no heap for it.
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    // The acquire pairs with the release in os_set_log_sink, so whatever was written before the
    // sink was installed is visible to it. The sink gets the text without a newline.
    if (const OsLogSink sink = g_log_sink.load(std::memory_order_acquire)) {
        sink(message);
    } else {
        fprintf(stderr, "%s\n", message);
    }
}

// ---- Exceptions -------------------------------------------------------------

void exception_log(const char* tag, EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* rec = info->ExceptionRecord;
    const CONTEXT* ctx = info->ContextRecord;
    // One buffer serves both calls of os_where below; each log line is finished before the next
    // one overwrites it.
    char where[512];
    os_logf("%s: exception 0x%08lx flags 0x%lx at %s (%u params)", tag, rec->ExceptionCode,
            rec->ExceptionFlags,
            os_where(reinterpret_cast<uint64_t>(rec->ExceptionAddress), where, sizeof(where)),
            static_cast<unsigned>(rec->NumberParameters));
    // For an access violation parameter 0 is the kind of access and parameter 1 the address.
    for (DWORD i = 0; i < rec->NumberParameters && i < 4; ++i)
        os_logf("  param[%lu] = 0x%llx", i,
                static_cast<unsigned long long>(rec->ExceptionInformation[i]));
    os_logf("  rip=%s rsp=0x%llx rbp=0x%llx rax=0x%llx rcx=0x%llx rdx=0x%llx",
            os_where(ctx->Rip, where, sizeof(where)), static_cast<unsigned long long>(ctx->Rsp),
            static_cast<unsigned long long>(ctx->Rbp), static_cast<unsigned long long>(ctx->Rax),
            static_cast<unsigned long long>(ctx->Rcx), static_cast<unsigned long long>(ctx->Rdx));
    // One read of the whole range; it stops at the first page that cannot be read.
    uint64_t words[256];
    // Up to 2048 bytes from the stack pointer, turned into a count of whole 8-byte words.
    const size_t n = os_safe_read(words, reinterpret_cast<const void*>(ctx->Rsp), sizeof(words)) / 8;
    int lines = 0;
    // This is a scan and not an unwind: words that point into a loaded image are printed as
    // possible return addresses, so leftovers of earlier calls can appear among them. It ends
    // after 14 hits.
    for (size_t k = 0; k < n && lines < 14; ++k) {
        char name[256];
        uint64_t base = 0;
        // Values up to 0x10000 are skipped first, because small numbers are common on a stack and
        // each lookup costs a system query.
        if (words[k] <= 0x10000 || !host_module(words[k], name, sizeof(name), &base)) continue;
        os_logf("  stack[%3d] -> %s+0x%llx", static_cast<int>(k), name,
                static_cast<unsigned long long>(words[k] - base));
        ++lines;
    }
}

// A thread that overflowed its stack has too little left for the report (the
// host then ends the process with no word said): the callback runs on this
// reserve instead, and the process ends there.
alignas(16) unsigned char g_reserve_stack[64 * 1024];
// Set by the first thread to overflow and never cleared, since the process ends on that path.
std::atomic<bool> g_reserve_taken{false};

// Runs on the reserve stack and must not return, as there is no frame to go back to. Buffered
// output is flushed by hand because _exit does not do it.
[[noreturn]] void reserve_stack_report(OsFault* f) {
    g_cb(f);
    fflush(nullptr);
    _exit(4);
}

[[noreturn]] void report_on_reserve_stack(OsFault* f) {
    // A second overflow waits: the first report ends the process.
    while (g_reserve_taken.exchange(true)) __builtin_ia32_pause();
    // Stacks grow downwards, so the starting point is the end of the array.
    uintptr_t top = reinterpret_cast<uintptr_t>(g_reserve_stack + sizeof(g_reserve_stack));
    top = (top & ~uintptr_t{15}) - 32; // 16-byte aligned, with the callee's home area
    // The operands sit in registers, so they stay valid once rsp has moved. rcx carries the first
    // argument of the Windows x64 convention. The call pushes 8 bytes onto the aligned top, giving
    // the callee the stack alignment that convention expects. The OsFault stays on the overflowed
    // stack, which is still readable.
    asm volatile("mov %[sp], %%rsp\n\t"
                 "call *%[fn]\n\t"
                 "ud2"
                 :
                 : [sp] "r"(top), [fn] "r"(&reserve_stack_report), "c"(f)
                 : "memory");
    __builtin_unreachable();
}

// Called ahead of frame-based handlers on the thread that raised the exception. It either resumes
// after the hook has dealt with an access violation, ends the process after a stack overflow when
// a callback is set, or reports and lets the search go on.
LONG CALLBACK vectored_handler(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    const EXCEPTION_RECORD* rec = info->ExceptionRecord;
    bool with_address = false;
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR: with_address = true; break;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT: break;
    default:
        switch (code) {
        case 0x40010006: // debugger print notifications
        case 0x4001000A:
        case 0x406D1388: // thread naming
        case EXCEPTION_BREAKPOINT:
        case EXCEPTION_SINGLE_STEP: break;
        default:
            // fetch_add returns the old count, so the values 0 to 63 are logged and later ones are
            // only counted.
            if (g_first_chance.fetch_add(1) < 64) exception_log("first-chance", info);
        }
        // These codes are not faults here, so neither the hook nor the callback sees them and the
        // program's own handlers get their turn.
        return EXCEPTION_CONTINUE_SEARCH;
    }
    OsFault f{};
    f.signal = static_cast<int>(code);
    // The first parameter is 0 for a read, 1 for a write and 8 for an execute attempt; the second
    // is the address accessed. For the other codes both fields stay 0.
    if (with_address && rec->NumberParameters >= 2) {
        f.code = static_cast<int>(rec->ExceptionInformation[0]);
        f.address = rec->ExceptionInformation[1];
    }
    const CONTEXT* c = info->ContextRecord;
    f.rip = c->Rip;
    f.rsp = c->Rsp;
    // The order is that of the x86-64 register numbers, rax 0, rcx 1, rdx 2, rbx 3 and so on, so a
    // register number taken from an instruction can index the array.
    const DWORD64 regs[16] = {c->Rax, c->Rcx, c->Rdx, c->Rbx, c->Rsp, c->Rbp, c->Rsi, c->Rdi,
                              c->R8,  c->R9,  c->R10, c->R11, c->R12, c->R13, c->R14, c->R15};
    for (int i = 0; i < 16; ++i) f.gpr[i] = regs[i];
    // The fields above are copies. Resuming reloads the registers from the context record, so a
    // hook that wants to change one has to do it through this pointer.
    f.native = info;
    // Resuming runs the instruction at rip again. The hook should return true only if it removed
    // the cause or moved rip, otherwise the same fault comes straight back.
    if (code == EXCEPTION_ACCESS_VIOLATION && g_prehook && g_prehook(&f))
        return EXCEPTION_CONTINUE_EXECUTION;
    if (g_cb && code == EXCEPTION_STACK_OVERFLOW) report_on_reserve_stack(&f);
    if (g_cb) g_cb(&f);
    // After the callback returns, other handlers still get the exception; if none takes it, it
    // ends in unhandled_filter.
    return EXCEPTION_CONTINUE_SEARCH;
}

// The last stop for an exception nobody handled. It does not return, so the process ends with code
// 4, as it does after a stack overflow report.
LONG WINAPI unhandled_filter(EXCEPTION_POINTERS* info) {
    exception_log("UNHANDLED", info);
    fflush(nullptr);
    _exit(4);
}

// ---- Files ------------------------------------------------------------------

int map_error(DWORD e) {
    // Several Windows errors share one code, and an error not listed becomes OS_E_IO.
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return OS_E_NOENT;
    case ERROR_TOO_MANY_OPEN_FILES: return OS_E_MFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION: return OS_E_ACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return OS_E_NOSPC;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK: return OS_E_INVAL;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return OS_E_EXIST;
    case ERROR_DIR_NOT_EMPTY: return OS_E_NOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE: return OS_E_NAMETOOLONG;
    case ERROR_DIRECTORY: return OS_E_NOTDIR;
    default: return OS_E_IO;
    }
}

// Must directly follow the failed call, because another Windows call in between may replace the
// thread's last error.
int last_error() {
    return map_error(GetLastError());
}

void set_err(int* err, int value) {
    if (err) *err = value;
}

// Turns 100 ns ticks since 1601 into nanoseconds since 1970; the constant is the 11644473600
// seconds between them. Tick 116444736000000000 gives 0, and 10000000 ticks more give 1000000000.
// Times before 1970 come out negative.
int64_t filetime_ns(const FILETIME& t) {
    const uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    // Wrapping arithmetic, as the tick range allows.
    return static_cast<int64_t>(ticks * 100u - 11644473600000000000ull);
}

// Null and malformed UTF-8 fail, while an empty string succeeds with an empty result.
bool utf8_to_wide(const char* text, std::wstring* out) {
    out->clear();
    if (!text) return false;
    if (!*text) return true;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (n <= 0) return false;
    // The measured length includes the terminator: "abc" gives 4, so the string is sized to 4 for
    // the conversion and then cut back to 3.
    out->resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out->data(), n);
    out->resize(static_cast<size_t>(n - 1));
    return true;
}

// The capacity has to include the terminator, so "abc" needs 4 bytes. Nothing is written when the
// text does not fit or holds an unpaired surrogate.
bool wide_to_utf8(const wchar_t* text, char* out, size_t capacity) {
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr,
                                      nullptr);
    if (n <= 0 || static_cast<size_t>(n) > capacity) return false;
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out, n, nullptr, nullptr);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

size_t os_page_size() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize;
}

// The unit for mapping addresses and section offsets, which is coarser than the page size that
// protection works in.
size_t os_dm_granularity() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwAllocationGranularity;
}

// Moves the cursor back to the start of the new window. Mappings already made stay where they are,
// and passing 0 for hi turns the window off.
void os_va_window(uint64_t lo, uint64_t hi) {
    AcquireSRWLockExclusive(&g_win_lock);
    g_win_lo = lo;
    g_win_hi = hi;
    g_win_cur = lo;
    ReleaseSRWLockExclusive(&g_win_lock);
}

// Any mode but OS_MAP_ANYWHERE demands the hint itself and fails without one. Otherwise the order
// is the hint, the window, and last any place the host picks, which may lie outside the window.
void* os_map_anon(void* hint, size_t len, int prot, int mode) {
    if (len == 0) return nullptr;
    if (mode != OS_MAP_ANYWHERE) {
        if (!hint) return nullptr;
        return try_anon(reinterpret_cast<uint64_t>(hint), len, &prot);
    }
    if (hint)
        if (void* p = try_anon(reinterpret_cast<uint64_t>(hint), len, &prot)) return p;
    if (void* p = place_in_window(len, try_anon, &prot)) return p;
    return try_anon(0, len, &prot);
}

// Takes only the base address of a mapping and releases all of it; an address inside one gives -1.
int os_unmap(void* addr) {
    AcquireSRWLockExclusive(&g_maps_lock);
    int r = -1;
    const auto it = maps().find(reinterpret_cast<uint64_t>(addr));
    if (it != maps().end()) {
        // The release and the erase happen under one lock. Otherwise another thread could map and
        // record the same base in between, and its new entry would be erased. If the release fails
        // the entry stays.
        r = (it->second ? UnmapViewOfFile(addr) : VirtualFree(addr, 0, MEM_RELEASE)) ? 0 : -1;
        if (r == 0) maps().erase(it);
    }
    ReleaseSRWLockExclusive(&g_maps_lock);
    return r;
}

// Works on whole pages, so a range that touches part of a page changes all of it. VirtualProtect
// fails without a place for the old protection, hence the otherwise unused variable.
int os_protect(void* addr, size_t len, int prot) {
    DWORD old = 0;
    return VirtualProtect(addr, len, host_prot(prot), &old) ? 0 : -1;
}

// Returns 0 both when it made the section and when one was already there; in the second case the
// size passed in has no effect. Threads may race here without a lock, since the exchange lets one
// section win.
int os_dm_init(uint64_t size) {
    if (size == 0) return -1;
    // There is one section: once it exists, every caller's views alias it.
    if (g_dm.load()) return 0;
    // Reserved, not committed: pages cost nothing until a view commits them.
    HANDLE section =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE | SEC_RESERVE,
                           static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
    if (!section) return -1;
    HANDLE none = nullptr;
    if (!g_dm.compare_exchange_strong(none, section)) {
        // Another thread made the section first: views must all alias that one.
        CloseHandle(section);
    }
    return 0;
}

// Tries the hint first, whatever the mode. If that fails, or there was no hint, only
// OS_MAP_ANYWHERE goes on to the window and then to the host's choice. When no section exists yet,
// one of 0x180000000 bytes, 6 GiB, is made first.
void* os_dm_map(void* hint, size_t len, int prot, uint64_t phys, int mode) {
    if (len == 0) return nullptr;
    // A lost race to create the section still leaves one to map.
    if (!g_dm.load()) os_dm_init(0x180000000ull);
    if (!g_dm.load()) return nullptr;
    const DmCtx ctx{prot, phys};
    if (hint)
        if (void* p = try_dm(reinterpret_cast<uint64_t>(hint), len, &ctx)) return p;
    if (mode != OS_MAP_ANYWHERE) return nullptr;
    if (void* p = place_in_window(len, try_dm, &ctx)) return p;
    return try_dm(0, len, &ctx);
}

// The C runtime takes the size first and the alignment second. The alignment must be a power of
// two, and the block must be released with _aligned_free and not with free.
void* os_alloc_aligned(size_t alignment, size_t size) {
    return _aligned_malloc(size, alignment);
}

// Returns the number of bytes copied, which is less than len when the range runs into unreadable
// memory and 0 when it starts there.
size_t os_safe_read(void* dst, const void* src, size_t len) {
    // Page by page, so that a read running into an unreadable page still returns
    // what came before it. The protection is checked first: Wine's process-memory
    // read would otherwise copy inaccessible pages too.
    size_t done = 0;
    while (done < len) {
        const uint64_t at = reinterpret_cast<uint64_t>(src) + done;
        MEMORY_BASIC_INFORMATION mbi{};
        if (VirtualQuery(reinterpret_cast<const void*>(at), &mbi, sizeof(mbi)) == 0 || !readable(mbi))
            break;
        const uint64_t region_end = reinterpret_cast<uint64_t>(mbi.BaseAddress) + mbi.RegionSize;
        // A request is cut at the end of its region, because the protection was checked only that
        // far. Reading 2048 bytes from 512 bytes before the end copies 512, then queries the next
        // region for the other 1536.
        const size_t want = len - done < region_end - at ? len - done : static_cast<size_t>(region_end - at);
        SIZE_T got = 0;
        if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(at),
                               static_cast<char*>(dst) + done, want, &got) &&
            GetLastError() != ERROR_PARTIAL_COPY)
            break;
        done += got;
        if (got < want) break;
    }
    return done;
}

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------

void os_set_log_sink(OsLogSink sink) {
    g_log_sink.store(sink, std::memory_order_release);
}

// The callback can be replaced by calling again, but the handler is registered only once; a second
// registration would report each fault twice. The argument 1 puts it at the front of the handler
// list.
void os_install_fault_handler(OsFaultCallback callback) {
    g_cb = callback;
    if (!g_handler_added) {
        g_handler_added = true;
        AddVectoredExceptionHandler(1, vectored_handler);
    }
    SetUnhandledExceptionFilter(unhandled_filter);
}

// Null switches the hook off.
void os_set_fault_prehook(OsFaultHook hook) {
    g_prehook = hook;
}

// Returns its own buffer so that it can stand in an argument list. An address at offset 0x1a0 of
// a.dll becomes "a.dll+0x1a0"; one outside any image is printed as a plain pointer.
char* os_where(uint64_t address, char* out, size_t n) {
    char name[256];
    uint64_t base = 0;
    if (host_module(address, name, sizeof(name), &base))
        snprintf(out, n, "%s+0x%llx", name, static_cast<unsigned long long>(address - base));
    else
        snprintf(out, n, "%p", reinterpret_cast<void*>(address));
    return out;
}

// ---------------------------------------------------------------------------
// Files and directories
// ---------------------------------------------------------------------------

bool os_wide_path(const char* path, std::wstring* out) {
    // Built in a local string, so the caller's string is left alone when the conversion fails.
    std::wstring w;
    if (!utf8_to_wide(path, &w)) return false;
    // A drive path gets the long-path prefix so that it may exceed MAX_PATH.
    if (w.size() >= 2 && w[1] == L':') w.insert(0, L"\\\\?\\");
    // Behind the long-path prefix Windows takes the path literally and no longer accepts forward
    // slashes, so they have to be replaced here.
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    *out = std::move(w);
    return true;
}

// Returns null on failure with the reason in err, which may be null. On success err is set to
// OS_OK.
OsFile os_file_open(const char* path, int access, int* err) {
    std::wstring w;
    if (!os_wide_path(path, &w)) {
        set_err(err, OS_E_INVAL);
        return nullptr;
    }
    DWORD desired = 0;
    if (access & OS_FILE_READ) desired |= GENERIC_READ;
    if (access & OS_FILE_WRITE) desired |= GENERIC_WRITE;
    const bool create = access & OS_FILE_CREATE;
    const bool trunc = access & OS_FILE_TRUNCATE;
    const bool excl = access & OS_FILE_EXCLUSIVE;
    // Exclusive creation wins over truncation, and the exclusive flag counts only together with
    // create. Create and truncate gives an empty file whether or not one existed; truncate alone
    // needs an existing file.
    DWORD disposition = OPEN_EXISTING;
    if (create && excl)
        disposition = CREATE_NEW;
    else if (create && trunc)
        disposition = CREATE_ALWAYS;
    else if (create)
        disposition = OPEN_ALWAYS;
    else if (trunc)
        disposition = TRUNCATE_EXISTING;
    // Sharing deletion lets the file be renamed or deleted while this handle is open. Without the
    // backup-semantics flag Windows would refuse to open directories at all.
    HANDLE h = CreateFileW(w.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Saved first, because the attribute query that follows can overwrite the last error.
        const DWORD e = GetLastError();
        // The host may refuse write access to a directory before it is opened.
        const DWORD attrs = GetFileAttributesW(w.c_str());
        if ((access & OS_FILE_WRITE) && e == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
            (attrs & FILE_ATTRIBUTE_DIRECTORY) && disposition != CREATE_NEW) {
            set_err(err, OS_E_ISDIR);
            return nullptr;
        }
        set_err(err, map_error(e));
        return nullptr;
    }
    // Backup semantics can hand out a directory even for writing, so such a handle is closed again
    // and reported as OS_E_ISDIR. Opening a directory for reading only is allowed.
    if (access & OS_FILE_WRITE) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            CloseHandle(h);
            set_err(err, OS_E_ISDIR);
            return nullptr;
        }
    }
    set_err(err, OS_OK);
    return h;
}

namespace {

// Positioned transfer in chunks a single call can take. `io` is ReadFile or
// WriteFile; a failure after some bytes moved returns what moved.
template <typename Io, typename Buffer>
int64_t transfer_at(Io io, OsFile handle, Buffer* buffer, size_t n, uint64_t offset, int* err) {
    // An empty transfer does not reach the host, and err keeps its old value.
    if (n == 0) return 0;
    size_t done = 0;
    while (done < n) {
        // Windows counts the bytes of one call in 32 bits. A transfer of 2.5 GiB is done as 1 GiB,
        // 1 GiB and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(n - done < 0x40000000 ? n - done : 0x40000000);
        // With an OVERLAPPED the call works at the given offset instead of the handle's file
        // pointer, so users of one handle need not agree on a position.
        OVERLAPPED ov{};
        const uint64_t at = offset + done;
        ov.Offset = static_cast<DWORD>(at);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD moved = 0;
        if (!io(handle, buffer + done, chunk, &moved, &ov)) {
            const DWORD e = GetLastError();
            // Reading at or past the end is no failure: the loop ends and the bytes so far are
            // returned, possibly 0.
            if (e == ERROR_HANDLE_EOF) break;
            if (done == 0) {
                set_err(err, map_error(e));
                return -1;
            }
            break;
        }
        // Success without progress would otherwise repeat the same call forever.
        if (moved == 0) break;
        done += moved;
    }
    set_err(err, OS_OK);
    return static_cast<int64_t>(done);
}

} // namespace

// The buffer is passed as char so that the offset added for each chunk counts bytes.
int64_t os_file_pread(OsFile handle, void* buffer, size_t n, uint64_t offset, int* err) {
    return transfer_at(ReadFile, handle, static_cast<char*>(buffer), n, offset, err);
}

int64_t os_file_pwrite(OsFile handle, const void* buffer, size_t n, uint64_t offset, int* err) {
    return transfer_at(WriteFile, handle, static_cast<const char*>(buffer), n, offset, err);
}

int os_file_size(OsFile handle, uint64_t* size) {
    LARGE_INTEGER li{};
    if (!GetFileSizeEx(handle, &li)) return -1;
    *size = static_cast<uint64_t>(li.QuadPart);
    return 0;
}

// Cuts the file or extends it to the size. The file pointer is left at the new end, which does not
// matter to the positioned reads and writes above.
int os_file_truncate(OsFile handle, uint64_t size) {
    LARGE_INTEGER li{};
    li.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(handle, li, nullptr, FILE_BEGIN)) return -1;
    return SetEndOfFile(handle) ? 0 : -1;
}

int os_file_sync(OsFile handle) {
    return FlushFileBuffers(handle) ? 0 : -1;
}

void os_file_close(OsFile handle) {
    if (handle) CloseHandle(handle);
}

// Returns the OS_E_ code itself, unlike os_file_size, which gives -1. The structure is filled in
// only on success.
int os_stat(const char* path, OsStat* st) {
    std::wstring w;
    if (!os_wide_path(path, &w)) return OS_E_INVAL;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) return last_error();
    st->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    st->is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    st->atime_ns = filetime_ns(data.ftLastAccessTime);
    st->mtime_ns = filetime_ns(data.ftLastWriteTime);
    // This is the creation time, and not the time of the last status change that Unix means by
    // ctime.
    st->ctime_ns = filetime_ns(data.ftCreationTime);
    return OS_OK;
}

FILE* os_fopen(const char* path, const char* mode) {
    std::wstring w;
    // 15 characters and the terminator just fill the 16-element array below.
    if (!mode || strlen(mode) > 15 || !os_wide_path(path, &w)) return nullptr;
    wchar_t wmode[16];
    size_t i = 0;
    for (; mode[i]; ++i) wmode[i] = static_cast<unsigned char>(mode[i]);
    wmode[i] = 0;
    return _wfopen(w.c_str(), wmode);
}

int os_mkdir(const char* path) {
    std::wstring w;
    if (!os_wide_path(path, &w)) return OS_E_INVAL;
    return CreateDirectoryW(w.c_str(), nullptr) ? OS_OK : last_error();
}

int os_unlink(const char* path) {
    std::wstring w;
    if (!os_wide_path(path, &w)) return OS_E_INVAL;
    return DeleteFileW(w.c_str()) ? OS_OK : last_error();
}

// Removes only empty directories; one with entries gives OS_E_NOTEMPTY.
int os_rmdir(const char* path) {
    std::wstring w;
    if (!os_wide_path(path, &w)) return OS_E_INVAL;
    return RemoveDirectoryW(w.c_str()) ? OS_OK : last_error();
}

// Replaces an existing file at the target, but not an existing directory. The move must stay on
// one volume, since copying is not permitted in the flags.
int os_rename(const char* from, const char* to) {
    std::wstring a, b;
    if (!os_wide_path(from, &a) || !os_wide_path(to, &b)) return OS_E_INVAL;
    return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING) ? OS_OK : last_error();
}

// Windows returns the first entry together with the search handle, so it has to be kept here until
// the first call of os_dir_next.
struct OsDir {
    HANDLE find;
    WIN32_FIND_DATAW data;
    bool pending; // data holds an entry not yet handed out
};

OsDir* os_dir_open(const char* path, int* err) {
    std::string pattern = path ? path : "";
    if (pattern.empty() || (pattern.back() != '/' && pattern.back() != '\\')) pattern += '/';
    pattern += '*';
    std::wstring w;
    if (!os_wide_path(pattern.c_str(), &w)) {
        set_err(err, OS_E_INVAL);
        return nullptr;
    }
    auto* dir = new OsDir{};
    dir->find = FindFirstFileW(w.c_str(), &dir->data);
    if (dir->find == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        delete dir;
        set_err(err, map_error(e));
        return nullptr;
    }
    dir->pending = true;
    set_err(err, OS_OK);
    return dir;
}

// Returns 1 with an entry and 0 at the end; a failing search also counts as the end. The caller
// owns the name buffer, whose capacity includes the terminator.
int os_dir_next(OsDir* dir, char* name, size_t capacity, int* is_dir) {
    for (;;) {
        if (!dir->pending && !FindNextFileW(dir->find, &dir->data)) return 0;
        dir->pending = false;
        const wchar_t* n = dir->data.cFileName;
        if (!wcscmp(n, L".") || !wcscmp(n, L"..")) continue;
        // A name that does not fit the buffer or cannot be written as UTF-8 is skipped, and the
        // listing goes on with the next one.
        if (!wide_to_utf8(n, name, capacity)) continue;
        if (is_dir) *is_dir = (dir->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
        return 1;
    }
}

void os_dir_close(OsDir* dir) {
    if (!dir) return;
    FindClose(dir->find);
    delete dir;
}

// Tests the entry itself and not what it points to. Junctions and other reparse points also give
// 1; a missing path gives 0.
int os_is_link(const char* path) {
    std::wstring w;
    if (!os_wide_path(path, &w)) return 0;
    const DWORD attrs = GetFileAttributesW(w.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Threads, events and the process
// ---------------------------------------------------------------------------

OsEvent os_event_create() {
    // Auto-reset and initially unset: a signal releases one waiter and is then used up. A signal
    // sent before the wait is kept, but two such signals count as one.
    return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

void os_event_wait(OsEvent event) {
    WaitForSingleObject(event, INFINITE);
}

void os_event_signal(OsEvent event) {
    SetEvent(event);
}

void os_event_close(OsEvent event) {
    if (event) CloseHandle(event);
}

uint32_t os_thread_id() {
    return GetCurrentThreadId();
}

// Ends the calling thread on the spot; destructors of objects on its C++ stack do not run.
void os_exit_thread(uint32_t code) {
    ExitThread(code);
}

int os_setenv(const char* name, const char* value) {
    // On Windows an empty value removes the variable instead of setting it to an empty string.
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

// Appends to the list without clearing it first. An argument that cannot be written as UTF-8 is
// added as an empty word, so the positions of the others do not shift.
bool os_command_line_utf8(std::vector<std::string>* words) {
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide) return false;
    for (int i = 0; i < n; ++i) {
        std::string word;
        const int bytes =
            WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide[i], -1, nullptr, 0, nullptr, nullptr);
        if (bytes > 0) {
            word.resize(static_cast<size_t>(bytes));
            WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide[i], -1, word.data(), bytes,
                                nullptr, nullptr);
            word.resize(static_cast<size_t>(bytes - 1));
        }
        words->push_back(std::move(word));
    }
    LocalFree(wide);
    return true;
}

// The library stays loaded and the request is not withdrawn, so the finer timer lasts until the
// process ends.
bool os_timer_resolution_1ms() {
    HMODULE winmm = LoadLibraryW(L"winmm.dll");
    if (!winmm) return false;
    using TimeBeginPeriod = UINT(WINAPI*)(UINT);
    auto begin = reinterpret_cast<TimeBeginPeriod>(
        reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod")));
    return begin && begin(1) == 0;
}

// Suspends the thread, copies three registers and the top of its stack, and lets it run again;
// every path after a successful suspend has to resume it.
int os_thread_sample(pthread_t thread, OsThreadSample* sample) {
    HANDLE h = static_cast<HANDLE>(pthread_gethandle(thread));
    // A thread that suspends itself never wakes up to read its own registers.
    if (!h || GetThreadId(h) == GetCurrentThreadId()) return -1;
    if (SuspendThread(h) == static_cast<DWORD>(-1)) return -1;
    CONTEXT ctx{};
    ctx.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    // From the suspend to the resume no lock or heap may be used, because the stopped thread could
    // be holding that very lock. os_safe_read works without either.
    if (!GetThreadContext(h, &ctx)) {
        ResumeThread(h);
        return -1;
    }
    sample->rip = ctx.Rip;
    sample->rsp = ctx.Rsp;
    sample->rbp = ctx.Rbp;
    const size_t got = os_safe_read(sample->words, reinterpret_cast<const void*>(ctx.Rsp),
                                    sizeof(sample->words));
    sample->nwords = static_cast<int>(got / 8);
    ResumeThread(h);
    return 0;
}

// ---------------------------------------------------------------------------
// Pad input: XInput and the keyboard

namespace {

// XInput button bits.
constexpr uint16_t kXiUp = 0x0001, kXiDown = 0x0002, kXiLeft = 0x0004, kXiRight = 0x0008;
constexpr uint16_t kXiStart = 0x0010, kXiBack = 0x0020, kXiLeftThumb = 0x0040,
                   kXiRightThumb = 0x0080, kXiLeftShoulder = 0x0100, kXiRightShoulder = 0x0200,
                   kXiA = 0x1000, kXiB = 0x2000, kXiX = 0x4000, kXiY = 0x8000;
constexpr uint8_t kXiTriggerThreshold = 30;

// One row of the table that translates XInput button bits into pad button bits.
struct XiButton {
    uint16_t xinput;
    uint32_t pad;
};
constexpr XiButton kXiButtons[] = {
    {kXiA, PADBTN_CROSS},          {kXiB, PADBTN_CIRCLE},          {kXiX, PADBTN_SQUARE},
    {kXiY, PADBTN_TRIANGLE},       {kXiLeftShoulder, PADBTN_L1},   {kXiRightShoulder, PADBTN_R1},
    {kXiStart, PADBTN_OPTIONS},    {kXiBack, PADBTN_TOUCHPAD},     {kXiLeftThumb, PADBTN_L3},
    {kXiRightThumb, PADBTN_R3},    {kXiUp, PADBTN_UP},             {kXiDown, PADBTN_DOWN},
    {kXiLeft, PADBTN_LEFT},        {kXiRight, PADBTN_RIGHT},
};

// Centre inside [lo, hi]; else x grows to the right, y grows downwards.
uint8_t stick_x(int16_t v, int lo, int hi) {
    // Maps -32768 to 0 and 32767 to 255. The dead zone is cut out without rescaling, so with a
    // limit of 7848 the value 7849 gives 158, a jump from the centre's 128.
    return v >= lo && v <= hi ? 0x80 : static_cast<uint8_t>((int(v) + 32768) / 256);
}
// XInput's y grows upwards, so the value is mirrored: 32767 gives 0 and -32768 gives 255.
uint8_t stick_y(int16_t v, int lo, int hi) {
    return v >= lo && v <= hi ? 0x80 : static_cast<uint8_t>((32767 - int(v)) / 256);
}

// A pull of 29 counts as released, while 30 is passed on as 30 and not rescaled to start at 0.
uint8_t trigger(uint8_t v) {
    return v >= kXiTriggerThreshold ? v : 0;
}

using XInputGetStateFn = DWORD(WINAPI*)(DWORD, void*);
using XInputSetStateFn = DWORD(WINAPI*)(DWORD, void*);

// Has the memory layout of XInput's own state structure, which the library fills through an
// untyped pointer.
struct XiState {
    DWORD packet;
    OsXInputGamepad pad;
};
struct XiVibration {
    WORD left, right;
};
// The library writes and reads these structures by their fixed sizes, so a change of layout has to
// fail the build.
static_assert(sizeof(XiState) == 16 && sizeof(XiVibration) == 4);

constexpr ULONGLONG kXiProbeIntervalMs = 500;

// Touched only by the thread that reads the pad (the game reads from one).
struct XInput {
    // Set even when no library is found, so the search is not repeated on each poll.
    int tried = 0;
    XInputGetStateFn get = nullptr;
    XInputSetStateFn set = nullptr;
    int slot = -1;           // the remembered controller slot, -1 none
    ULONGLONG last_probe = 0;
    // Tells whether last_probe holds a real time yet; while it is 0 the next read probes without
    // waiting.
    int probed = 0;
};
XInput g_xi;
OsKeyboard g_keyboard;

void xinput_load() {
    if (g_xi.tried) return;
    g_xi.tried = 1;
    for (const char* name : {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"}) {
        HMODULE m = LoadLibraryA(name);
        if (!m) continue;
        g_xi.get = reinterpret_cast<XInputGetStateFn>(
            reinterpret_cast<void*>(GetProcAddress(m, "XInputGetState")));
        g_xi.set = reinterpret_cast<XInputSetStateFn>(
            reinterpret_cast<void*>(GetProcAddress(m, "XInputSetState")));
        // Without the state function no slot is ever found, so the vibration function is dropped
        // as well.
        if (!g_xi.get) g_xi.set = nullptr;
        return;
    }
}

// 1 with the remembered slot's state; probes the four slots at most every 500 ms
// while none is remembered.
int xinput_read(OsXInputGamepad* pad) {
    xinput_load();
    if (!g_xi.get) return 0;
    XiState st{};
    if (g_xi.slot >= 0) {
        if (g_xi.get(DWORD(g_xi.slot), &st) == ERROR_SUCCESS) {
            *pad = st.pad;
            return 1;
        }
        g_xi.slot = -1; // forgotten: the next read probes again
        // Also clears the waiting time, so a controller that only dropped out briefly is looked
        // for at the next read.
        g_xi.probed = 0;
        return 0;
    }
    const ULONGLONG now = GetTickCount64();
    // Asking XInput about empty slots is slow, so it is not done on each poll when no controller
    // is connected.
    if (g_xi.probed && now - g_xi.last_probe < kXiProbeIntervalMs) return 0;
    g_xi.probed = 1;
    g_xi.last_probe = now;
    for (int slot = 0; slot < 4; ++slot) {
        if (g_xi.get(DWORD(slot), &st) == ERROR_SUCCESS) {
            g_xi.slot = slot;
            *pad = st.pad;
            return 1;
        }
    }
    return 0;
}

// The mapped keys in the order of the discard pass.
enum Key : int {
    // The values are indices into kVirtualKeys and into the array of key states.
    kEnter, kSpace, kBackspace, kF, kR, kQ, kE, kLShift, kLCtrl, kP, kEscape, kT, kV, kB,
    kUp, kDown, kLeft, kRight, kA, kD, kW, kS, kNum4, kNum6, kNum8, kNum5, kI, kJ, kK, kL,
    kKeyCount
};
// Must keep the order of the enum: a key added to only one of the two lists would shift the
// meaning of those after it.
constexpr int kVirtualKeys[kKeyCount] = {
    VK_RETURN, VK_SPACE, VK_BACK, 'F', 'R', 'Q', 'E', VK_LSHIFT, VK_LCONTROL, 'P', VK_ESCAPE,
    'T', 'V', 'B', VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT, 'A', 'D', 'W', 'S', VK_NUMPAD4,
    VK_NUMPAD6, VK_NUMPAD8, VK_NUMPAD5, 'I', 'J', 'K', 'L',
};

struct KeyButton {
    Key key;
    uint32_t pad;
};
// Two keys may share a button, as Enter and Space do. The rows for L2 and R2 set only the button
// bits; the analogue values are filled in by os_keyboard_poll.
constexpr KeyButton kKeyButtons[] = {
    {kEnter, PADBTN_CROSS},   {kSpace, PADBTN_CROSS},     {kBackspace, PADBTN_CIRCLE},
    {kF, PADBTN_SQUARE},      {kR, PADBTN_TRIANGLE},      {kQ, PADBTN_L1},
    {kE, PADBTN_R1},          {kLShift, PADBTN_L2},       {kLCtrl, PADBTN_R2},
    {kP, PADBTN_OPTIONS},     {kEscape, PADBTN_OPTIONS},  {kT, PADBTN_TOUCHPAD},
    {kV, PADBTN_L3},          {kB, PADBTN_R3},            {kUp, PADBTN_UP},
    {kDown, PADBTN_DOWN},     {kLeft, PADBTN_LEFT},       {kRight, PADBTN_RIGHT},
};

// 0 when `low` is held, else 255 when `high` is, else the centre.
uint8_t key_axis(bool low, bool high) {
    // With both directions held the low one wins, so A and D together push the stick fully left.
    return low ? 0 : high ? 255 : 0x80;
}

// Wraps the system call in a plain function that os_keyboard_poll can take as its query, which
// leaves that function open to other key sources.
int16_t async_key_state(int virtual_key) {
    return GetAsyncKeyState(virtual_key);
}

} // namespace

OsPadState os_xinput_map(const OsXInputGamepad& pad) {
    OsPadState s = kOsPadNeutral;
    for (const XiButton& b : kXiButtons)
        if (pad.buttons & b.xinput) s.buttons |= b.pad;
    s.l2 = trigger(pad.left_trigger);
    s.r2 = trigger(pad.right_trigger);
    // Tested after the threshold, so the button bit and the analogue value agree: 29 gives
    // neither, 30 gives both.
    if (s.l2) s.buttons |= PADBTN_L2;
    if (s.r2) s.buttons |= PADBTN_R2;
    // The dead zones are those XInput recommends (7849 left, 8689 right), and y
    // keeps the asymmetry of its inverted axis.
    s.lx = stick_x(pad.lx, -7848, 7848);
    // Just outside the zone, 7848 gives 97 and -7850 gives 158.
    s.ly = stick_y(pad.ly, -7849, 7847);
    s.rx = stick_x(pad.rx, -8688, 8688);
    s.ry = stick_y(pad.ry, -8689, 8687);
    return s;
}

int os_keyboard_poll(OsKeyboard* keyboard, int focused, OsKeyQuery query, OsPadState* out) {
    *out = kOsPadNeutral;
    // Without focus no key is queried and the pad reads neutral. Clearing the flag makes the first
    // poll after focus returns a discarding one.
    if (!focused) {
        keyboard->focused = 0;
        return OS_PAD_KEYBOARD;
    }
    bool down[kKeyCount];
    // Runs before the focus check below on purpose: the discarding poll has to query the keys too,
    // or old presses would show up in the next one.
    for (int k = 0; k < kKeyCount; ++k) {
        // Each key is queried once per poll: the query clears its pressed-since bit.
        const uint16_t st = static_cast<uint16_t>(query(kVirtualKeys[k]));
        // The top bit means held now, the lowest bit pressed since the last query, so a tap that
        // began and ended between two polls still counts once.
        down[k] = (st & 0x8001) != 0;
    }
    if (!keyboard->focused) {
        // Presses made in other windows are discarded.
        keyboard->focused = 1;
        return OS_PAD_KEYBOARD;
    }
    for (const KeyButton& b : kKeyButtons)
        if (down[b.key]) out->buttons |= b.pad;
    // The keyboard has no partial pull, so a held trigger key reads as fully pressed.
    if (down[kLShift]) out->l2 = 255;
    if (down[kLCtrl]) out->r2 = 255;
    out->lx = key_axis(down[kA], down[kD]);
    out->ly = key_axis(down[kW], down[kS]);
    out->rx = key_axis(down[kNum4] || down[kJ], down[kNum6] || down[kL]);
    out->ry = key_axis(down[kNum8] || down[kI], down[kNum5] || down[kK]);
    return OS_PAD_KEYBOARD;
}

// The sources are asked in a fixed order and the first one that answers supplies the whole state;
// inputs are not merged. The return value names that source. The keyboard is reached only when no
// controller answers and the caller allows it.
int os_pad_poll(OsPadState* state, int allow_keyboard, int focused) {
    *state = kOsPadNeutral;
    if (os_sonypad_poll(state)) return OS_PAD_SONY;
    OsXInputGamepad pad{};
    if (xinput_read(&pad)) {
        *state = os_xinput_map(pad);
        return OS_PAD_XINPUT;
    }
    if (allow_keyboard) return os_keyboard_poll(&g_keyboard, focused, async_key_state, state);
    return OS_PAD_NONE;
}

void os_pad_rumble(int large, int small) {
    os_sonypad_rumble(large, small);
    // Needs a slot found by an earlier poll, so rumble requested before then does not reach an
    // XInput controller.
    if (g_xi.set && g_xi.slot >= 0) {
        // Spreads 0 to 255 over XInput's 16-bit range: 255 becomes 65535 and 128 becomes 32896.
        // The left motor is the heavy one, so it takes the large value.
        XiVibration v{static_cast<WORD>(large * 257), static_cast<WORD>(small * 257)};
        g_xi.set(DWORD(g_xi.slot), &v);
    }
}
