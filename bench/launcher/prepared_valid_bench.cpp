// Play checks the prepared data on the UI thread before every start: that
// check (prepared_valid on a 64 MiB boot file) beside the floor it cannot
// beat, reading the same bytes and hashing them with the launcher's SHA-256.
// The first should stay within 1.1x of the second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/boot_file.h"
#include "launcher/prep/prepare.h"
#include "launcher/prep/sha256.h"

namespace {

namespace fs = std::filesystem;

// Holds what prepared_valid is given: a folder with a 64 MiB boot file and an inputs.txt that
// records the inputs and the boot file's digest.
struct PreparedFolder {
    fs::path dir;
    std::vector<tundra::prep::InputFile> inputs;

    PreparedFolder() {
        dir = fs::temp_directory_path() / "orvand-bench-prepared-valid";
        fs::create_directories(dir);
        std::vector<char> bytes(64u << 20);
        std::uint32_t x = 0x9E3779B9u;
        // A fixed seed gives the same bytes in each run. The top byte is taken because the low
        // bits of such a generator repeat after short cycles.
        for (char& b : bytes) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<char>(x >> 24);
        }
        std::ofstream(dir / tundra::boot::kBootFileName, std::ios::binary).write(bytes.data(), bytes.size());
        // These inputs are not written to disk here. They only have to be the same in inputs.txt
        // and in the later call to prepared_valid.
        inputs = {{"eboot.bin", 1234, std::string(64, 'a')}, {"sce_module/libc.prx", 99, std::string(64, 'b')}};
        const std::string digest = tundra::sha256_hex(bytes.data(), bytes.size());
        std::ofstream(dir / "inputs.txt", std::ios::binary) << tundra::launcher::inputs_text(inputs, digest);
    }
    ~PreparedFolder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Built on first use, which both benchmarks do before their timed loops, and removed when the
// program exits.
PreparedFolder& folder() {
    static PreparedFolder f;
    return f;
}

void BM_PreparedValid(benchmark::State& state) {
    PreparedFolder& f = folder();
    for (auto _ : state) {
        std::string reason;
        const bool ok = tundra::launcher::prepared_valid(f.dir, f.inputs, &reason);
        // A rejected folder marks the run as failed, so that the time of an early refusal is not
        // reported as the cost of a full check.
        if (!ok) state.SkipWithError(reason.c_str());
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (64 << 20));
}
BENCHMARK(BM_PreparedValid)->Unit(benchmark::kMillisecond);

void BM_ReadAndHashBootFile(benchmark::State& state) {
    PreparedFolder& f = folder();
    std::vector<char> block(1u << 20);
    for (auto _ : state) {
        std::ifstream in(f.dir / tundra::boot::kBootFileName, std::ios::binary);
        tundra::PortableSha256 sha;
        // A short last block makes read fail but still leaves its size in gcount, so it is hashed
        // too. Here the file is exactly 64 blocks, and the 65th read gets nothing and ends the
        // loop.
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
            sha.update(block.data(), static_cast<std::uint64_t>(in.gcount()));
        }
        benchmark::DoNotOptimize(sha.finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (64 << 20));
}
BENCHMARK(BM_ReadAndHashBootFile)->Unit(benchmark::kMillisecond);

} // namespace
