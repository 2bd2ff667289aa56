/*
 * Connects a host program to the emulated GPU through a C interface. The host hands over its
 * callbacks with ogpu_set_host, then calls ogpu_init, which opens the window and runs the start
 * steps in order; symbols added on the way fill the table that ogpu_resolve reads. Guest mappings
 * reported by the host are kept in a list under one mutex and passed to the rasterizer, or
 * replayed when one attaches later. Faults travel from ogpu_handle_fault to the registered
 * handlers, and the Core methods at the end rest on the host's callbacks.
 */
#include "gpu/ogpu.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <windows.h>

#include "common/assert.h"
#include "common/host_hooks.h"
#include "common/log.h"
#include "common/singleton.h"
#include "core/address_space.h"
#include "core/debug_state.h"
#include "core/frontend/window_sdl.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/libraries/videoout/video_out.h"
#include "core/loader/symbols_resolver.h"
#include "core/memory.h"
#include "core/signals.h"
#include "gpu/ogpu_presenter.h"
#include "gpu/ogpu_window_win32.h"
#include "gpu/shim/video_core/cache_storage_dir.h"
#include "shader_recompiler/records/srt_walker_region.h"
#include "video_core/rasterizer_interface.h"
#include "video_core/renderdoc.h"

Core::DebugState DebugStateInstance;
Frontend::WindowSDL* g_window = nullptr;

namespace {

OgpuHost g_host{};
std::string g_data_dir = ".";
std::string g_capture_dir = ".";
std::unique_ptr<Frontend::WindowSDL> g_window_owner;
Core::Loader::SymbolsResolver g_resolver;
std::atomic<bool> g_widescreen_on{false};
float g_widescreen_scale = 1.0f;

// The start steps after the window exists. A step without a function ends the
// start through ogpu_fatal; the areas that provide them fill in the functions.
constexpr Ogpu::StartStep kStartSteps[] = {
    {"the kernel service thread",
     [](Core::Loader::SymbolsResolver*) { Libraries::Kernel::StartKernelService(); }},
    {"the kernel event-queue exports", &Libraries::Kernel::RegisterEventQueue},
    // Before any guest thread runs: walker loads may fault from the first draw.
    {"the resource-table walker region",
     [](Core::Loader::SymbolsResolver*) {
         Shader::InitSrtWalkerRegion();
         Core::SignalDispatch::Instance()->RegisterAccessViolationHandler(
             &Shader::SrtWalkerSignalHandler, 1);
     }},
    {"the Gnm driver exports",
     [](Core::Loader::SymbolsResolver* resolver) {
         Libraries::GnmDriver::SetPresenterFactory(&Ogpu::MakeVulkanPresenter);
         Libraries::GnmDriver::RegisterLib(resolver);
     }},
    // After the Gnm driver: the display port needs its presenter and the
    // rasterizer's texture cache.
    {"the VideoOut exports",
     [](Core::Loader::SymbolsResolver* resolver) {
         // The braces read the globals liverpool and presenter while this step runs, not when the
         // table is built, so the step before must already have set them.
         Libraries::VideoOut::RegisterLib(resolver, {Libraries::GnmDriver::liverpool,
                                                     Libraries::GnmDriver::presenter,
                                                     Ogpu::DisplayBuffers()});
     }},
};
std::span<const Ogpu::StartStep> g_start_steps = kStartSteps;

struct MapRecord {
    u64 base;
    u64 size;
};

std::mutex g_map_mutex;
std::vector<MapRecord> g_maps; // report order, guarded by g_map_mutex
// Counts every reported mapping and is not lowered by an unmap; atomic, so that ogpu_get_stats can
// read it without g_map_mutex.
std::atomic<u64> g_map_count{0};

// Export table: "NID#library" -> host address and symbol name; a key is in
// both maps or in neither. Filled only inside ogpu_init.
std::unordered_map<std::string, u64>& ExportTable() {
    static std::unordered_map<std::string, u64> table;
    return table;
}

std::unordered_map<std::string, std::string>& ExportNames() {
    static std::unordered_map<std::string, std::string> names;
    return names;
}

// A range the rasterizer may see: it ends below 1 TiB (and does not wrap).
bool GpuVisible(u64 base, u64 size) {
    // With base 0xFFFFFFFFFFFFF000 and size 0x2000 the sum wraps to 0x1000, below base, so the
    // range is refused instead of passing as low memory.
    const u64 end = base + size;
    return end >= base && end < Core::GpuVisibleEnd;
}

} // namespace

// Code compiled against the Windows import of CreateFileMapping2 calls through
// this cell and so reaches the late-bound wrapper.
extern "C" {
extern void* __imp_CreateFileMapping2;
void* __imp_CreateFileMapping2 = reinterpret_cast<void*>(&ogpu_CreateFileMapping2);
}

namespace Ogpu {

std::span<const StartStep> StartSteps() {
    return g_start_steps;
}

void SetStartSteps(std::span<const StartStep> steps) {
    // The span is kept, not the steps: the caller's array must live until ogpu_init has walked it.
    // An empty span puts the built-in steps back.
    g_start_steps = steps.empty() ? std::span<const StartStep>(kStartSteps) : steps;
}

} // namespace Ogpu

namespace Core::Loader {

void SymbolsResolver::AddSymbol(const char* nid, const char* library, const char* module,
                                SymbolType type, u64 value, const char* name) {
    (void)module;
    (void)type;
    std::string key = std::string(nid) + "#" + library;
    // The names map copies the key before the next statement moves it away; in the other order the
    // name would land under a moved-from key. A repeated key overwrites both entries, so the last
    // registration wins.
    ExportNames()[key] = name;
    ExportTable()[std::move(key)] = value;
}

} // namespace Core::Loader

// ---- Seam ------------------------------------------------------------------

extern "C" {

void ogpu_set_host(const OgpuHost* host) {
    // The table is copied, so the caller's struct may go away afterwards, but the functions it
    // points to must stay callable. This has to precede ogpu_init, whose logging and start steps
    // reach the host through these hooks.
    g_host = *host;
    ogpu_log_sink = g_host.log;
    // The GPU side's common code reaches its host only through these hooks.
    Common::Host::fatal_callback = g_host.fatal;
    Common::Host::data_dir_callback = &ogpu_data_dir;
    Common::Host::capture_dir_callback = &ogpu_capture_dir;
    Common::Host::fd_alloc_callback = g_host.fd_alloc;
    Common::Host::fd_free_callback = g_host.fd_free;
    Common::Host::guest_read_callback = g_host.safe_read;
    Common::Host::create_file_mapping_callback = &ogpu_CreateFileMapping2;
    Common::Host::is_neo_mode_callback = g_host.is_neo_mode;
    Common::Host::errno_cell_callback = g_host.errno_cell;
    Common::Host::read_tsc_callback = g_host.read_tsc;
    Common::Host::tsc_frequency_callback = g_host.tsc_frequency;
    Common::Host::process_time_us_callback = g_host.process_time_us;
    Common::Host::compiled_sdk_version_callback = g_host.compiled_sdk_version;
}

int ogpu_init(const OgpuConfig* config) {
    g_data_dir = config->data_dir ? config->data_dir : ".";
    g_capture_dir = config->capture_dir ? config->capture_dir : ".";
    LOG_INFO(Lib, "creating window {}x{}{}", config->width, config->height,
             config->fullscreen ? " (borderless fullscreen)" : "");
    ogpu_window_start_fullscreen = config->fullscreen != 0;
    ogpu_window_match_refresh = config->match_refresh != 0;
    // The old window is destroyed before its successor is built; assigning the new one directly
    // would keep both alive for a moment. Clearing g_window first keeps it from pointing at a
    // destroyed window.
    g_window = nullptr;
    g_window_owner.reset();
    g_window_owner = std::make_unique<Frontend::WindowSDL>(
        config->width, config->height, config->title ? config->title : "OrvandTundra");
    g_window = g_window_owner.get();
    if (!g_window->IsOpen()) {
        LOG_CRITICAL(Lib, "window creation failed");
        return 1;
    }
    for (const Ogpu::StartStep& step : g_start_steps) {
        if (!step.run) {
            ogpu_fatal(fmt::format("{} is not built yet", step.name).c_str());
        }
        step.run(&g_resolver);
    }
    LOG_INFO(Lib, "GPU library ready: {} exports", ExportTable().size());
    return 0;
}

uint64_t ogpu_resolve(const char* key) {
    const auto& table = ExportTable();
    const auto it = table.find(key);
    return it == table.end() ? 0 : it->second;
}

const char* ogpu_symbol_name(const char* key) {
    const auto& names = ExportNames();
    const auto it = names.find(key);
    // The pointer refers to the string inside the map. Its nodes do not move on a rehash, so it
    // stays valid until the same key is registered again. An unknown key gives an empty string,
    // not null.
    return it == names.end() ? "" : it->second.c_str();
}

uint32_t ogpu_symbol_count() {
    return static_cast<uint32_t>(ExportTable().size());
}

float* ogpu_widescreen(int enable) {
    // Passing 0 just fetches the pointer and does not switch widescreen off. The returned cell is
    // live: ogpu_widescreen_present rewrites it as the sizes change.
    if (enable) {
        g_widescreen_on.exchange(true);
    }
    return &g_widescreen_scale;
}

int ogpu_request_capture(int n) {
    // Read once, so that all captures of one call agree. With widescreen on, n = 2 queues four
    // screenshots, a game-only and an overlay one per round, and the result 1 reports the pairs.
    const bool widescreen = g_widescreen_on.load();
    for (int i = 0; i < n; ++i) {
        VideoCore::RequestScreenshot(VideoCore::ScreenshotRequest::GameOnly);
        if (widescreen) {
            VideoCore::RequestScreenshot(VideoCore::ScreenshotRequest::WithOverlays);
        }
    }
    return widescreen ? 1 : 0;
}

int ogpu_pending_writes() {
    return static_cast<int>(VideoCore::PendingScreenshotWrites() +
                            Common::Singleton<Storage::DataBase>::Instance()->PendingWrites());
}

void ogpu_get_stats(OgpuStats* out) {
    out->draws = DebugStateInstance.draws.load(std::memory_order_relaxed);
    out->dispatches = DebugStateInstance.dispatches.load(std::memory_order_relaxed);
    out->flips_requested = DebugStateInstance.flips.load(std::memory_order_relaxed);
    out->gnm_frames = DebugStateInstance.gnm_frames.load(std::memory_order_relaxed);
    out->mem_maps = g_map_count.load(std::memory_order_relaxed);
}

void ogpu_shutdown() {
    Libraries::Kernel::StopKernelService();
    g_window = nullptr;
    g_window_owner.reset();
}

int ogpu_finish_for_exit(uint32_t timeout_ms) {
    Libraries::GnmDriver::Presenter* presenter = Libraries::GnmDriver::presenter;
    // The condition groups as (no presenter or finished), then 1 or 0: without a presenter there
    // is nothing to wait for and the answer is 1.
    return !presenter || presenter->FinishForExit(std::chrono::milliseconds(timeout_ms)) ? 1 : 0;
}

void ogpu_fatal(const char* message) {
    Common::Host::Fatal(message);
}

int ogpu_fd_alloc() {
    return Common::Host::FdAlloc();
}

void ogpu_fd_free(int fd) {
    Common::Host::FdFree(fd);
}

const OgpuHost* ogpu_host_ptr() {
    return &g_host;
}

const char* ogpu_data_dir() {
    return g_data_dir.c_str();
}

const char* ogpu_capture_dir() {
    return g_capture_dir.c_str();
}

float ogpu_widescreen_present(int w1, int h1, int w2, int h2) {
    if (!g_widescreen_on.load() || w1 <= 0 || h1 <= 0 || w2 <= 0 || h2 <= 0) {
        return 0.0f;
    }
    const float output_aspect = static_cast<float>(w2) / static_cast<float>(h2);
    const float game_aspect = static_cast<float>(w1) / static_cast<float>(h1);
    // How much wider the output is than the game's picture: 1920x1080 shown on 2560x1080 gives
    // 2.370 / 1.778 = 1.333, which is both stored and returned.
    const float r = output_aspect / game_aspect;
    // Narrower outputs and near-equal shapes count as no widening: 1920x1080 on 1366x768 gives
    // about 1.0005. The stored scale then returns to 1, while the result is 0.
    if (r < 1.01f) {
        g_widescreen_scale = 1.0f;
        return 0.0f;
    }
    const float scale = r > 4.0f ? 4.0f : r;
    g_widescreen_scale = scale;
    return scale;
}

// ---- Guest memory views ------------------------------------------------------

void ogpu_mem_map(uint64_t base, uint64_t size) {
    Core::MemoryManager* memory = Core::MemoryManager::Instance();
    // The lock covers the list and the rasterizer call together, as in SetRasterizer: a
    // GPU-visible mapping is either listed when a rasterizer attaches and replayed, or comes later
    // and is forwarded, never both. MapMemory must not report mappings back through here, because
    // the mutex is not recursive.
    std::scoped_lock lock{g_map_mutex};
    g_maps.push_back({base, size});
    g_map_count.fetch_add(1);
    if (memory->Rasterizer() && GpuVisible(base, size)) {
        memory->Rasterizer()->MapMemory(base, size);
    }
}

void ogpu_mem_unmap(uint64_t base, uint64_t size) {
    Core::MemoryManager* memory = Core::MemoryManager::Instance();
    const u64 end = base + size;
    std::scoped_lock lock{g_map_mutex};
    std::erase_if(g_maps, [&](const MapRecord& r) {
        return r.base >= base && r.base + r.size <= end;
    });
    if (memory->Rasterizer() && GpuVisible(base, size)) {
        memory->Rasterizer()->UnmapMemory(base, size);
    }
}

int ogpu_handle_fault(void* context, void* address) {
    return Core::SignalDispatch::Instance()->DispatchAccessViolation(context, address) ? 1 : 0;
}

void* ogpu_CreateFileMapping2(void* file, void* security_attributes, unsigned long desired_access,
                              unsigned long page_protection, unsigned long allocation_attributes,
                              uint64_t maximum_size, const wchar_t* name,
                              void* extended_parameters, unsigned long parameter_count) {
    using Fn = HANDLE(WINAPI*)(HANDLE, SECURITY_ATTRIBUTES*, ULONG, ULONG, ULONG, ULONG64, PCWSTR,
                               MEM_EXTENDED_PARAMETER*, ULONG);
    // Looked up once, at the first call, under C++'s thread-safe static initialisation. Finding it
    // by name instead of importing it lets the library load where kernelbase.dll lacks the
    // function.
    static const Fn create_file_mapping2 = []() -> Fn {
        const HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
        return kernelbase ? reinterpret_cast<Fn>(reinterpret_cast<void*>(
                                GetProcAddress(kernelbase, "CreateFileMapping2")))
                          : nullptr;
    }();
    if (create_file_mapping2) {
        return create_file_mapping2(static_cast<HANDLE>(file),
                                    static_cast<SECURITY_ATTRIBUTES*>(security_attributes),
                                    desired_access, page_protection, allocation_attributes,
                                    maximum_size, name,
                                    static_cast<MEM_EXTENDED_PARAMETER*>(extended_parameters),
                                    parameter_count);
    }
    // Windows before 10 1803 and Wine 8: the older call makes the same section
    // as long as no extended parameters are asked for (the access right is
    // given when a view is mapped).
    if (parameter_count != 0) {
        // The older call has no place for extended parameters, so the request fails with an error
        // code instead of silently dropping them.
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    // The older call takes the section attributes in the same word as the page protection, and the
    // size in two halves: 0x140000000 (5 GiB) becomes high 1 and low 0x40000000.
    return CreateFileMappingW(static_cast<HANDLE>(file),
                              static_cast<SECURITY_ATTRIBUTES*>(security_attributes),
                              page_protection | allocation_attributes,
                              static_cast<DWORD>(maximum_size >> 32),
                              static_cast<DWORD>(maximum_size & 0xFFFFFFFFu), name);
}

} // extern "C"

namespace Core {

void MemoryManager::SetRasterizer(VideoCore::RasterizerInterface* r) {
    std::scoped_lock lock{g_map_mutex};
    rasterizer = r;
    // Null detaches the rasterizer but leaves the list as it is, so that one attached later still
    // receives the mappings.
    if (!rasterizer) {
        return;
    }
    for (const MapRecord& record : g_maps) {
        if (GpuVisible(record.base, record.size)) {
            rasterizer->MapMemory(record.base, record.size);
        }
    }
}

void MemoryManager::CopySparseMemory(u64 address, u8* destination, u64 size) {
    // The reader returns how many bytes it copied and the rest is zeroed: if 0x1000 of 0x3000
    // bytes were read, the last 0x2000 are cleared. Without a reader the whole destination becomes
    // zero.
    const u64 copied =
        g_host.safe_read
            ? g_host.safe_read(destination, reinterpret_cast<const void*>(address), size)
            : 0;
    if (copied < size) {
        std::memset(destination + copied, 0, size - copied);
    }
}

bool MemoryManager::TryWriteBacking(void* address, const void* data, u64 size) {
    (void)address;
    (void)data;
    (void)size;
    return false;
}

u64 MemoryManager::ClampRangeSize(u64 address, u64 size) {
    // The size comes back as given in either case; from 1 GiB up this is logged. Callers must not
    // take the result as ending at a mapping's edge.
    if (size >= 0x40000000ull) {
        LOG_WARNING(Kernel_Vmm,
                    "ClampRangeSize({:#x}, {:#x}): mapping extent unknown, size not clamped",
                    address, size);
    }
    return size;
}

void AddressSpace::Protect(u64 address, u64 size, MemoryPermission permission) {
    // Keeps the low three permission bits for the host, whose protect returns 0 on success. A
    // missing callback goes the same way as a failed one, to the assertion.
    const int prot = static_cast<int>(static_cast<u32>(permission) & 7);
    if (g_host.protect &&
        g_host.protect(reinterpret_cast<void*>(address), static_cast<size_t>(size), prot) == 0) {
        return;
    }
    ASSERT_MSG(false, "page protection failed for {:#x}+{:#x} (prot {})", address, size, prot);
}

void SignalDispatch::RegisterAccessViolationHandler(AccessViolationHandler handler, u32 priority) {
    // Entries compare by priority alone, so inserting at a priority already taken changes nothing:
    // the first handler stays and the new one is not added.
    access_handlers.insert({handler, priority});
}

void SignalDispatch::RegisterIllegalInstructionHandler(IllegalInstructionHandler handler,
                                                       u32 priority) {
    illegal_handlers.insert({handler, priority});
}

bool SignalDispatch::DispatchAccessViolation(void* context, void* fault_address) const {
    for (const auto& entry : access_handlers) {
        // The first handler to return true ends the walk; one at priority 2 sees a fault only
        // after priority 1 has declined it.
        if (entry.handler(context, fault_address)) {
            return true;
        }
    }
    return false;
}

bool SignalDispatch::DispatchIllegalInstruction(void* context) const {
    for (const auto& entry : illegal_handlers) {
        if (entry.handler(context)) {
            return true;
        }
    }
    return false;
}

} // namespace Core
