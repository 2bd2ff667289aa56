#pragma once

// Scratch game and user folders for the guest file system and save-data tests,
// and plain host file helpers that bypass the runtime.

#include <cstdint>
#include <string>
#include <vector>

namespace fs_test {

struct Roots {
    std::string base; // scratch folder holding both
    std::string game; // shown as /app0
    std::string user; // the writable mounts
};

// Fresh folders "<scratch>/game" and "<scratch>/user"; points the guest roots at them.
Roots configure_roots(const std::string& name);

void write_host(const std::string& path, const std::string& bytes);
// Whole file, byte for byte ("" when missing).
std::string read_host(const std::string& path);
bool host_exists(const std::string& path);
// Names in a host folder, sorted.
std::vector<std::string> host_list(const std::string& dir);

// Guest helpers: whole-file write and read through the kernel entry points.
int32_t guest_write_file(const char* path, const std::string& bytes, int32_t extra_flags = 0);
std::string guest_read_file(const char* path);

} // namespace fs_test
