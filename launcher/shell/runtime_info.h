#pragma once

#include <filesystem>
#include <string>

// What the launcher finds out about its runtime once per run: the version it
// reports, the digest of its program file and whether Vulkan can be loaded.
namespace tundra::launcher {

// Posted with WM_RUNTIME_INFO; the window takes it over and deletes it.
struct RuntimeInfo {
    std::string version = "(not found)"; // all --version output, trailing CR/LF removed
    std::string sha256;                  // 64 lower-case hex digits, empty when unreadable
    bool vulkan_loader = true;           // vulkan-1.dll loads from the system folder
};

// The query itself, on the calling thread: the Vulkan probe, `runtime_exe
// --version` through a pipe (a runtime that keeps its output open for 5 s or
// writes more than 64 KiB is ended and its version stays unknown; at most 5 s
// of waiting for the end after the output closed) and the program's SHA-256.
// Never fails: what it cannot find stays at the start values.
RuntimeInfo query_runtime_info(const std::filesystem::path& runtime_exe);

} // namespace tundra::launcher
