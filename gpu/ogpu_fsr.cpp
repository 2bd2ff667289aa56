// The FidelityFX provider probe: whether the SDK loader beside the runtime
// works with the presenter's device, and what it offers.

#include "gpu/ogpu_fsr.h"

#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include "common/log.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/ogpu.h"
#include "video_core/renderer_vulkan/presenter/vk_presenter.h"

namespace {

// Starts with a text so that ogpu_fsr_report has something to return before the first probe. Both
// a full report and an early end overwrite it.
std::string g_report = "FidelityFX probe not run";

// Queries twice with one descriptor: first with null arrays to learn the count, then with arrays
// of that size to get ids and names. A failure becomes part of the returned text, so trouble with
// one effect does not keep the other out of the report.
std::string ListVersions(Ogpu::Ffx::QueryFn query, uint64_t create_type,
                         Ogpu::Ffx::VkDeviceContext* context, const char* label) {
    using namespace Ogpu::Ffx;
    uint64_t count = 0;
    QueryGetVersions desc{{kQueryGetVersions, nullptr}, create_type, context, &count, nullptr,
                          nullptr};
    if (const uint32_t code = query(nullptr, &desc.header); code != 0) {
        return std::string{label} + ": query failed (code " + std::to_string(code) + ")";
    }
    if (count == 0) {
        return std::string{label} + ": no provider for this device";
    }
    // The second query can write `count` again through the same pointer, so the array size is kept
    // apart. With 3 announced and 5 reported later, only the 3 entries that exist are read; with 2
    // reported later, only 2.
    const uint64_t announced = count;
    std::vector<uint64_t> ids(announced);
    std::vector<const char*> names(announced);
    desc.version_ids = ids.data();
    desc.version_names = names.data();
    if (const uint32_t code = query(nullptr, &desc.header); code != 0) {
        return std::string{label} + ": version list failed (code " + std::to_string(code) + ")";
    }
    std::string text = std::string{label} + ":";
    const uint64_t listed = count < announced ? count : announced;
    for (uint64_t i = 0; i < listed; ++i) {
        char entry[96];
        // snprintf cuts a long name to fit the 96 bytes, terminator included. Name "a" with id 31
        // gives " [a id 0x1f]".
        std::snprintf(entry, sizeof(entry), " [%s id 0x%llx]", names[i] ? names[i] : "?",
                      static_cast<unsigned long long>(ids[i]));
        text += entry;
    }
    return text + " (first = default)";
}

enum class EndLog { None, Info, Error };

// Stores the report of an early end and logs it.
int EndEarly(const char* report, EndLog log) {
    // Stored before logging, because the log lines print g_report. The result is the constant 1,
    // so ogpu_fsr_probe can return this call directly.
    g_report = report;
    if (log == EndLog::Info) {
        LOG_INFO(Lib, "{}", g_report);
    } else if (log == EndLog::Error) {
        LOG_ERROR(Lib, "{}", g_report);
    }
    return 1;
}

template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
    // The step through void* avoids compiler warnings about casting between unrelated function
    // pointer types. A missing export stays null, which callers test for.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

namespace Ogpu::Ffx {

std::string ProbeReport(QueryFn query, const VkDeviceContext& device_context) {
    // The version descriptor takes a non-const pointer, so a local copy is handed out instead of
    // the caller's const record.
    VkDeviceContext context = device_context;
    const std::string upscaler = ListVersions(query, kCreateUpscale, &context, "upscaler");
    const std::string frame_generation =
        ListVersions(query, kCreateFrameGeneration, &context, "frame generation");
    std::string ratios;
    for (uint32_t mode = 0; mode < 4; ++mode) {
        float ratio = 0.0f;
        // Chained behind the ratio query through its `next` pointer. Both records live on the
        // stack, so the chain holds only for this round's call.
        CreateBackendVk backend{{kCreateBackendVk, nullptr}, context.device,
                                context.physical_device, context.get_device_proc_addr};
        QueryUpscaleRatio desc{{kQueryUpscaleRatio, &backend.header}, mode, 0, &ratio};
        // A mode whose query fails is left out; if all four fail, the text says " unavailable". A
        // ratio of 1.5 for mode 0 adds " mode0=1.50x".
        if (query(nullptr, &desc.header) == 0) {
            char piece[48];
            std::snprintf(piece, sizeof(piece), " mode%u=%.2fx", mode, static_cast<double>(ratio));
            ratios += piece;
        }
    }
    if (ratios.empty()) {
        ratios = " unavailable";
    }
    return "FidelityFX probe (SDK 2.4.0 loader): " + upscaler + "; " + frame_generation +
           "; upscale ratios" + ratios;
}

} // namespace Ogpu::Ffx

extern "C" {

int ogpu_fsr_probe() {
    using namespace Ogpu::Ffx;
    Libraries::GnmDriver::Presenter* presenter = Libraries::GnmDriver::presenter;
    // This end is not logged; its text can only be read through ogpu_fsr_report.
    if (!presenter) {
        return EndEarly("FidelityFX probe: no presenter yet", EndLog::None);
    }
    wchar_t exe[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path{exe, length};
    // Keeps the folder with its trailing separator: for C:\Games\run.exe the last separator is at
    // index 8, so 9 characters remain and the DLL name is appended to them.
    const auto cut = path.find_last_of(L"\\/");
    path.resize(cut == std::wstring::npos ? 0 : cut + 1);
    path += L"amd_fidelityfx_loader_vk.dll";
    const HMODULE loader = LoadLibraryW(path.c_str());
    if (!loader) {
        return EndEarly("FidelityFX probe: amd_fidelityfx_loader_vk.dll is not next to the "
                        "runtime; FSR upscaling and frame generation are unavailable",
                        EndLog::Info);
    }
    // The loader stays loaded for the rest of the process.
    const auto create = Lookup<void*>(loader, "ffxCreateContext");
    const auto query = Lookup<QueryFn>(loader, "ffxQuery");
    // `create` is only tested for presence and never called here; the probe makes no context.
    if (!create || !query) {
        return EndEarly("FidelityFX probe: the loader DLL lacks the expected exports",
                        EndLog::Error);
    }
    VkDeviceContext context{};
    // With a presenter of another type the cast gives null, and both device handles keep the null
    // values set by the braces above.
    if (const auto* vk_presenter = dynamic_cast<const Vulkan::Presenter*>(presenter)) {
        context.device = vk_presenter->GetInstance().GetDevice();
        context.physical_device = vk_presenter->GetInstance().GetPhysicalDevice();
    }
    // GetModuleHandleW only finds a DLL the process has already loaded and adds no reference, so
    // there is nothing to release.
    const HMODULE vulkan = GetModuleHandleW(L"vulkan-1.dll");
    context.get_device_proc_addr =
        vulkan ? Lookup<PFN_vkGetDeviceProcAddr>(vulkan, "vkGetDeviceProcAddr") : nullptr;
    if (!context.get_device_proc_addr) {
        return EndEarly("FidelityFX probe: vkGetDeviceProcAddr not found", EndLog::Error);
    }
    g_report = ProbeReport(query, context);
    LOG_INFO(Lib, "{}", g_report);
    return 0;
}

const char* ogpu_fsr_report() {
    return g_report.c_str();
}

} // extern "C"
