/*
 * Gives the file system tests two views of the same files. configure_roots makes a scratch folder
 * and points the runtime's guest roots into it. The host helpers then work on the real files,
 * while guest_write_file and guest_read_file go through the k_ entry points, so a test can write
 * on one side and check on the other.
 */
#include "fs_fixture.h"

#include <algorithm>
#include <cstdio>

#include <windows.h>

#include "runtime/orvand_fs.h"
#include "runtime/orvand_os.h"
#include "runtime/orvand_rt.h"
#include "tests/runtime/support/child_process.h"

using namespace runtime_test;

namespace fs_test {

namespace {

std::wstring wide(const std::string& path) {
    std::wstring w;
    os_wide_path(path.c_str(), &w);
    return w;
}

} // namespace

Roots configure_roots(const std::string& name) {
    Roots r;
    std::string flat = name;
    for (char& c : flat)
        if (c == '/') c = '_';
    r.base = scratch_dir("fs_" + flat);
    r.game = r.base + "/game";
    r.user = r.base + "/user";
    // The game folder must exist before a test puts files there, as write_host makes no folders.
    os_mkdir(r.game.c_str());
    rt_fs_configure(r.game.c_str(), r.user.c_str());
    return r;
}

void write_host(const std::string& path, const std::string& bytes) {
    FILE* f = _wfopen(wide(path).c_str(), L"wb");
    if (!f) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

std::string read_host(const std::string& path) {
    FILE* f = _wfopen(wide(path).c_str(), L"rb");
    if (!f) return {};
    std::string text;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    fclose(f);
    return text;
}

bool host_exists(const std::string& path) {
    OsStat st{};
    return os_stat(path.c_str(), &st) == OS_OK;
}

std::vector<std::string> host_list(const std::string& dir) {
    std::vector<std::string> names;
    if (OsDir* d = os_dir_open(dir.c_str(), nullptr)) {
        char name[256];
        int is_dir = 0;
        while (os_dir_next(d, name, sizeof name, &is_dir)) names.push_back(name);
        os_dir_close(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int32_t guest_write_file(const char* path, const std::string& bytes, int32_t extra_flags) {
    const int32_t fd = k_open(path, K_O_WRONLY | K_O_CREAT | K_O_TRUNC | extra_flags, 0666);
    if (fd < 0) return fd;
    const int64_t put = k_write(fd, bytes.data(), bytes.size());
    k_close(fd);
    // A failed k_write comes back as a 64-bit error. The cast keeps its low half, so
    // 0xFFFFFFFF80020016 becomes 0x80020016, the form k_open returns. A short write comes back as
    // its byte count.
    return put == int64_t(bytes.size()) ? 0 : int32_t(put);
}

std::string guest_read_file(const char* path) {
    const int32_t fd = k_open(path, 0, 0);
    // A failed open gives a marker text, so it cannot pass for an empty file.
    if (fd < 0) return "<open " + std::to_string(fd) + ">";
    std::string text;
    char buffer[1024];
    for (;;) {
        const int64_t got = k_read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, size_t(got));
    }
    k_close(fd);
    return text;
}

} // namespace fs_test
