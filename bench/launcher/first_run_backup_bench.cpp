// The first-run backup of an earlier data folder (2,000 files, 200 MiB in
// logs, sessions and save folders) beside a plain recursive std::filesystem
// copy of the same folder, in the same run: the backup's own steps (skipping
// "backup-" entries, error codes, one copy per top-level entry) should cost
// at most a tenth more.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <windows.h>

#include "launcher/shell/paths.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr std::size_t kFileBytes = (200u << 20) / kFiles;

fs::path bench_root() {
    return fs::temp_directory_path() / ("orvand-bench-backup-" + std::to_string(GetCurrentProcessId()));
}

// Made once per run, removed at exit: data\<top>\<sub>\file-N.bin over four
// top-level folders.
const fs::path& earlier_data() {
    static const fs::path root = [] {
        const fs::path data = bench_root() / "data";
        std::error_code ec;
        fs::remove_all(bench_root(), ec);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(bench_root(), ignored);
        });
        std::vector<char> bytes(kFileBytes);
        std::uint32_t x = 0x9E3779B9u;
        for (char& b : bytes) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<char>(x >> 24);
        }
        const char* tops[] = {"logs", "sessions", "user", "shader-cache"};
        for (int i = 0; i < kFiles; ++i) {
            const fs::path dir = data / tops[i % 4] / ("part-" + std::to_string(i % 25));
            fs::create_directories(dir);
            std::ofstream(dir / ("file-" + std::to_string(i) + ".bin"), std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        return data;
    }();
    return root;
}

void remove_backups(const fs::path& data) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data, ec)) {
        if (e.path().filename().wstring().rfind(L"backup-", 0) == 0) fs::remove_all(e.path(), ec);
    }
}

void BM_FirstRunBackup(benchmark::State& state) {
    const fs::path& data = earlier_data();
    for (auto _ : state) {
        const fs::path backup = tundra::launcher::first_run_backup(data, "0.5.4");
        benchmark::DoNotOptimize(backup);
        state.PauseTiming();
        remove_backups(data);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_FirstRunBackup)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RecursiveCopy(benchmark::State& state) {
    const fs::path& data = earlier_data();
    const fs::path target = data.parent_path() / "copy";
    for (auto _ : state) {
        fs::copy(data, target, fs::copy_options::recursive);
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_RecursiveCopy)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
