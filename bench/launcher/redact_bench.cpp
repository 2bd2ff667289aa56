// The report's redaction runs on the UI thread over up to ~100 MiB of logs:
// redact with a dozen secrets beside an ASCII lower-cased copy of the same bytes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "launcher/shell/report.h"

namespace {

const std::string& log_text() {
    static const std::string text = [] {
        std::string t;
        const std::string line = "[  1234.567] fs: open /savedata0/SAVE-DATA.DAT -> fd 7 (C:\\Users\\Someone\\x)\n";
        while (t.size() < (100u << 20)) t += line;
        return t;
    }();
    return text;
}

const std::vector<std::string> kSecrets = {
    "C:\\Users\\Qvdmann", "Qvdmann", "DESKTOP-7Q2K9", "E:\\Games\\CUSA04826", "Player2", "10.0.0.7:47391",
    "10.0.0.7", "C:\\Users\\Qvdmann\\AppData\\Local\\OrvandTundra", "60N00-GNE8Z1", "192.168.1.10:47391",
    "192.168.1.10", "C:\\Tools\\OrvandTundra"};

void BM_Redact(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tundra::launcher::redact(log_text(), kSecrets));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(log_text().size()));
}
BENCHMARK(BM_Redact)->Unit(benchmark::kMillisecond);

void BM_LowerCopy(benchmark::State& state) {
    for (auto _ : state) {
        std::string copy = log_text();
        for (char& c : copy)
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(log_text().size()));
}
BENCHMARK(BM_LowerCopy)->Unit(benchmark::kMillisecond);

} // namespace
